/*
 * Sends console lines into a list guarded by a mutex. The sink holds a copy of the state pointer,
 * so the destructor takes the sink away before it deletes the state; contains() searches the copy
 * that lines() returns.
 */
#include "support/TestSupport.h"

#include "platform/Console.h"

#include <QMutex>

namespace pendra::test {

struct ConsoleCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

ConsoleCapture::ConsoleCapture()
    : m_state(new State)
{
    setConsoleSink([state = m_state](const QString& line) {
        QMutexLocker lock(&state->mutex);
        state->lines.append(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    setConsoleSink({});
    delete m_state;
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->lines;
}

bool ConsoleCapture::contains(const QString& fragment) const
{
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString& l) { return l.contains(fragment); });
}

} // namespace pendra::test
