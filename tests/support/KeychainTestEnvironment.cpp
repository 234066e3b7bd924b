/*
 * Points a test process at its own configuration folder and keychain test mode, and reports
 * whether a keychain can be reached.
 */
#include "support/KeychainTestEnvironment.h"

#include "platform/Keychain.h"

namespace pendra::test {

KeychainTestEnvironment::KeychainTestEnvironment()
{
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    Keychain::setTestModeEnabled(true);
}

QString KeychainTestEnvironment::problem(bool* skip) const
{
    *skip = false;
    // The bus is checked first, because without one the service check below could not tell a skip
    // from a failure.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        *skip = true;
        return QStringLiteral("No D-Bus session bus: run the tests through scripts/test-env");
    }
    if (!Keychain::isAvailable())
        return QStringLiteral(
            "No Secret Service answers on the session bus; these tests need gnome-keyring (scripts/test-env)");
    return {};
}

} // namespace pendra::test
