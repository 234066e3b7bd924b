/*
 * Installs a process-wide Qt message handler that appends to the list of the living LogCapture and
 * passes each message on. The handler is a plain function, so it reaches that list through a
 * global pointer, set in the constructor and cleared in the destructor under one mutex.
 */
#include "support/LogCapture.h"

#include <QLoggingCategory>
#include <QMutex>

#include <algorithm>

namespace pendra::test {

namespace {
    QMutex captureMutex;
    QStringList* activeMessages = nullptr;
    QtMessageHandler previousHandler = nullptr;

    void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        {
            QMutexLocker lock(&captureMutex);
            // The category is stored in front of the text, as in "pendra.store: saved", so
            // contains() can match on either part.
            if (activeMessages)
                activeMessages->append(
                    QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
        }
        if (previousHandler)
            previousHandler(type, context, message);
    }
} // namespace

struct LogCapture::State {
    QStringList messages;
};

LogCapture::LogCapture(const QString& filterRules)
    : m_state(std::make_unique<State>())
{
    QLoggingCategory::setFilterRules(filterRules);
    QMutexLocker lock(&captureMutex);
    activeMessages = &m_state->messages;
    previousHandler = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture()
{
    {
        QMutexLocker lock(&captureMutex);
        qInstallMessageHandler(previousHandler);
        activeMessages = nullptr;
        previousHandler = nullptr;
    }
    QLoggingCategory::setFilterRules(QString());
}

QStringList LogCapture::messages() const
{
    QMutexLocker lock(&captureMutex);
    // The copy is made under the lock, so callers can walk it while other threads go on logging.
    return m_state->messages;
}

bool LogCapture::contains(const QString& fragment) const
{
    const auto all = messages();
    return std::any_of(all.begin(), all.end(), [&](const QString& m) { return m.contains(fragment); });
}

} // namespace pendra::test
