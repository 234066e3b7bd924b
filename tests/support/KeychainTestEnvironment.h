#pragma once

#include <QString>
#include <QTemporaryDir>

namespace pendra::test {

// Private defaults and keychain for one test process: the user-defaults files go to a temporary
// XDG_CONFIG_HOME (set before the first use of UserDefaults) and keychain items carry a schema of
// this process only, so parallel test programs never see each other's items.
class KeychainTestEnvironment {
public:
    KeychainTestEnvironment();
    // Empty when the keychain can be used; otherwise why not. skip is true when there is no session
    // bus at all (the test may skip), false when a bus exists but no Secret Service answers on it.
    QString problem(bool* skip) const;

private:
    QTemporaryDir m_config;
};

} // namespace pendra::test
