#include "platform/ErrorReporter.h"

#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace pendra {

ErrorReporter& ErrorReporter::shared()
{
    static ErrorReporter reporter;
    return reporter;
}

void ErrorReporter::addBreadcrumb(Breadcrumb breadcrumb)
{
    if (!breadcrumb.timestamp.isValid())
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.append(std::move(breadcrumb));
    while (m_breadcrumbs.size() > kMaxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

QList<ErrorReporter::Breadcrumb> ErrorReporter::breadcrumbs() const
{
    QMutexLocker lock(&m_mutex);
    return m_breadcrumbs;
}

void ErrorReporter::clearBreadcrumbs()
{
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.clear();
}

void ErrorReporter::configureScope(const std::function<void(Scope&)>& fn)
{
    QMutexLocker lock(&m_mutex);
    fn(m_scope);
}

QMap<QString, QString> ErrorReporter::tags() const
{
    QMutexLocker lock(&m_mutex);
    return m_scope.tags();
}

namespace {

    QString levelName(ErrorReporter::Level level)
    {
        switch (level) {
        case ErrorReporter::Level::Debug:
            return QStringLiteral("debug");
        case ErrorReporter::Level::Info:
            return QStringLiteral("info");
        case ErrorReporter::Level::Warning:
            return QStringLiteral("warning");
        case ErrorReporter::Level::Error:
            return QStringLiteral("error");
        case ErrorReporter::Level::Fatal:
            return QStringLiteral("fatal");
        }
        return QStringLiteral("error");
    }

    QJsonObject eventJson(const ErrorReporter::Event& event)
    {
        QJsonObject tags;
        for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it)
            tags.insert(it.key(), it.value());
        QJsonArray crumbs;
        for (const auto& crumb : event.breadcrumbs) {
            crumbs.append(QJsonObject { { QStringLiteral("level"), levelName(crumb.level) },
                { QStringLiteral("category"), crumb.category }, { QStringLiteral("message"), crumb.message },
                { QStringLiteral("data"), QJsonObject::fromVariantMap(crumb.data) },
                { QStringLiteral("timestamp"), crumb.timestamp.toString(Qt::ISODateWithMs) } });
        }
        return { { QStringLiteral("level"), levelName(event.level) }, { QStringLiteral("message"), event.message },
            { QStringLiteral("fingerprint"), QJsonArray::fromStringList(event.fingerprint) },
            { QStringLiteral("tags"), tags }, { QStringLiteral("extra"), QJsonObject::fromVariantMap(event.extra) },
            { QStringLiteral("timestamp"), event.timestamp.toString(Qt::ISODateWithMs) },
            { QStringLiteral("breadcrumbs"), crumbs } };
    }

} // namespace

void ErrorReporter::capture(Event event)
{
    if (!event.timestamp.isValid())
        event.timestamp = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    QMap<QString, QString> tags = m_scope.tags();
    tags.insert(event.tags);
    event.tags = tags;
    event.breadcrumbs = m_breadcrumbs;
    m_events.append(event);
    while (m_events.size() > kMaxEvents)
        m_events.removeFirst();

    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty())
        return;
    const QString folder = QDir(base).filePath(QStringLiteral("reports"));
    if (AtomicFile::makePrivateFolder(folder))
        return;
    // The file is rewritten whole, so a full disk never leaves half an event in it; it keeps the latest events.
    const QString path = QDir(folder).filePath(QStringLiteral("events.jsonl"));
    QList<QByteArray> lines;
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        if (existing.size() > kMaxEventsFileBytes)
            existing.seek(existing.size() - kMaxEventsFileBytes);
        lines = existing.read(kMaxEventsFileBytes).split('\n');
        if (existing.size() > kMaxEventsFileBytes && !lines.isEmpty())
            lines.removeFirst(); // cut in the middle
        lines.removeAll(QByteArray());
    }
    lines.append(QJsonDocument(eventJson(event)).toJson(QJsonDocument::Compact));
    while (lines.size() > kMaxEvents)
        lines.removeFirst();
    if (const auto failure = AtomicFile::write(path, lines.join('\n') + '\n'))
        qWarning("Could not write the error report: %s", qPrintable(failure->message));
}

QList<ErrorReporter::Event> ErrorReporter::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

void ErrorReporter::clearEvents()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

} // namespace pendra
