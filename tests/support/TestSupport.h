#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace pendra::test {

// Collects the console lines written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    bool contains(const QString& fragment) const;

private:
    struct State;
    State* m_state;
};

} // namespace pendra::test
