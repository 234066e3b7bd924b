#include "platform/ErrorReporter.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/LoopbackHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcErrorReports, "pendra.errorreporter")

    bool isLowerHex(const QString& text)
    {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        });
    }

    bool isDecimal(const QString& text)
    {
        return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
    }

    QString reportsFilePath(bool create)
    {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (base.isEmpty())
            return {};
        const QString folder = QDir(base).filePath(QStringLiteral("reports"));
        if (create && AtomicFile::makePrivateFolder(folder))
            return {};
        return QDir(folder).filePath(QStringLiteral("events.jsonl"));
    }

    // The latest lines of the file, at most kMaxEventsFileBytes of them.
    QList<QByteArray> readReportLines(const QString& path)
    {
        QList<QByteArray> lines;
        QFile existing(path);
        if (!existing.open(QIODevice::ReadOnly))
            return lines;
        if (existing.size() > ErrorReporter::kMaxEventsFileBytes)
            existing.seek(existing.size() - ErrorReporter::kMaxEventsFileBytes);
        lines = existing.read(ErrorReporter::kMaxEventsFileBytes).split('\n');
        if (existing.size() > ErrorReporter::kMaxEventsFileBytes && !lines.isEmpty())
            lines.removeFirst(); // cut in the middle
        lines.removeAll(QByteArray());
        return lines;
    }

    void writeReportLines(const QString& path, const QList<QByteArray>& lines)
    {
        if (const auto failure = AtomicFile::write(path, lines.join('\n') + '\n'))
            qCWarning(lcErrorReports, "Could not write the error report: %s", qPrintable(failure->message));
    }

    QString reportTime(double secondsSinceEpoch)
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secondsSinceEpoch * 1000)), Qt::UTC)
            .toString(Qt::ISODateWithMs);
    }

    QString clientVersion()
    {
        const QString version = QCoreApplication::applicationVersion();
        return version.isEmpty() ? QStringLiteral("0") : version;
    }

    // Paths under the user's home folder name the user: they leave as "~/…".
    QJsonValue withoutHomePath(const QJsonValue& value, const QRegularExpression& home)
    {
        if (value.isString()) {
            QString text = value.toString();
            return text.replace(home, QStringLiteral("~"));
        }
        if (value.isArray()) {
            QJsonArray array;
            for (const auto& element : value.toArray())
                array.append(withoutHomePath(element, home));
            return array;
        }
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            QJsonObject result;
            for (auto it = object.begin(); it != object.end(); ++it)
                result.insert(it.key(), withoutHomePath(it.value(), home));
            return result;
        }
        return value;
    }

    QJsonValue scrubbedReport(const QJsonValue& value, bool scrub)
    {
        const QString home = QDir::homePath();
        if (!scrub || home.isEmpty() || home == QLatin1String("/"))
            return value;
        static const QRegularExpression pattern(QRegularExpression::escape(home) + QStringLiteral("(?![\\w.-])"));
        return withoutHomePath(value, pattern);
    }

    QJsonObject reportSdk()
    {
        return { { QStringLiteral("name"), QStringLiteral("pendra") }, { QStringLiteral("version"), clientVersion() } };
    }

    // The service's form of an event stored as a line of the report file.
    QJsonObject serviceEvent(const QJsonObject& stored)
    {
        QJsonObject event { { QStringLiteral("event_id"), stored.value(QStringLiteral("event_id")) },
            { QStringLiteral("timestamp"), stored.value(QStringLiteral("timestamp")) },
            { QStringLiteral("platform"), QStringLiteral("native") },
            { QStringLiteral("level"), stored.value(QStringLiteral("level")) },
            { QStringLiteral("message"),
                QJsonObject { { QStringLiteral("formatted"), stored.value(QStringLiteral("message")) } } },
            { QStringLiteral("tags"), stored.value(QStringLiteral("tags")) },
            { QStringLiteral("extra"), stored.value(QStringLiteral("extra")) },
            { QStringLiteral("breadcrumbs"),
                QJsonObject { { QStringLiteral("values"), stored.value(QStringLiteral("breadcrumbs")) } } },
            { QStringLiteral("release"), QStringLiteral("pendra@") + clientVersion() },
            { QStringLiteral("sdk"), reportSdk() } };
        if (!stored.value(QStringLiteral("fingerprint")).toArray().isEmpty())
            event.insert(QStringLiteral("fingerprint"), stored.value(QStringLiteral("fingerprint")));
        return event;
    }

    QByteArray envelopeOf(const QJsonObject& header, const QJsonObject& itemHeader, const QByteArray& payload)
    {
        QJsonObject item = itemHeader;
        item.insert(QStringLiteral("length"), payload.size());
        return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n'
            + QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
    }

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

    // Log items name the warning level "warn"; events and breadcrumbs spell it out.
    QString logLevelName(ErrorReporter::Level level)
    {
        return level == ErrorReporter::Level::Warning ? QStringLiteral("warn") : levelName(level);
    }

    // A peer's reply quoted in a log line: short and on one line.
    QString quotedReply(const QByteArray& body)
    {
        const QString text = QString::fromUtf8(body.left(200)).simplified();
        return text.isEmpty() ? QString() : QStringLiteral(": ") + text;
    }

} // namespace

// Sends the reporter's pending events, then its pending log entries, one request at a time, on the
// thread the reporter was started on.
class ErrorReportUploader : public QObject {
public:
    ErrorReportUploader(ErrorReporter& reporter, ErrorReporter::Dsn dsn, Clock& clock, bool scrub)
        : m_reporter(reporter)
        , m_dsn(std::move(dsn))
        , m_clock(clock)
        , m_scrub(scrub)
    {
    }

    ~ErrorReportUploader() override
    {
        m_timeout.cancel();
        m_retry.cancel();
        QMutexLocker lock(&m_reporter.m_mutex);
        if (m_reporter.m_uploader == this)
            m_reporter.m_uploader = nullptr;
    }

    // Sends what is pending unless a request is under way or a retry is already due later.
    void sendSoon()
    {
        if (m_reply || m_retry.isPending() || m_stopped)
            return;
        sendNext();
    }

private:
    enum class Answer { accepted, retryLater, keyRefused, itemRefused };

    void sendNext()
    {
        if (m_reply || m_stopped)
            return;
        if (const auto pending = m_reporter.firstPendingEvent()) {
            const QJsonObject stored = QJsonDocument::fromJson(pending->json).object();
            const QByteArray payload = QJsonDocument(scrubbedReport(serviceEvent(stored), m_scrub).toObject())
                                           .toJson(QJsonDocument::Compact);
            QJsonObject header = envelopeHeader();
            header.insert(QStringLiteral("event_id"), pending->eventId);
            m_eventId = pending->eventId;
            post(envelopeOf(header, { { QStringLiteral("type"), QStringLiteral("event") } }, payload));
            return;
        }
        m_logs = m_reporter.takePendingLogs();
        if (m_logs.isEmpty())
            return;
        QJsonArray items;
        for (const auto& log : std::as_const(m_logs)) {
            items.append(QJsonObject { { QStringLiteral("timestamp"), log.timestamp },
                { QStringLiteral("level"), logLevelName(log.level) },
                { QStringLiteral("body"), scrubbedReport(log.body, m_scrub) },
                { QStringLiteral("attributes"),
                    QJsonObject { { QStringLiteral("category"),
                        QJsonObject { { QStringLiteral("value"), log.category },
                            { QStringLiteral("type"), QStringLiteral("string") } } } } } });
        }
        const QByteArray payload
            = QJsonDocument(QJsonObject { { QStringLiteral("items"), items } }).toJson(QJsonDocument::Compact);
        post(envelopeOf(envelopeHeader(),
            { { QStringLiteral("type"), QStringLiteral("log") }, { QStringLiteral("item_count"), items.size() },
                { QStringLiteral("content_type"), QStringLiteral("application/vnd.sentry.items.log+json") } },
            payload));
    }

    QJsonObject envelopeHeader() const
    {
        return { { QStringLiteral("dsn"), m_dsn.text }, { QStringLiteral("sent_at"), reportTime(m_clock.now()) },
            { QStringLiteral("sdk"), reportSdk() } };
    }

    void post(const QByteArray& envelope)
    {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(m_dsn.envelopeURL);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
        request.setRawHeader("X-Sentry-Auth",
            QStringLiteral("Sentry sentry_version=7, sentry_key=%1, sentry_client=pendra/%2")
                .arg(m_dsn.publicKey, clientVersion())
                .toUtf8());
        // The key goes to the configured host only.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        m_timedOut = false;
        m_reply = m_network->post(request, envelope);
        connect(m_reply, &QNetworkReply::finished, this, [this, reply = m_reply] { finished(reply); });
        m_timeout = m_clock.schedule(ErrorReporter::kRequestTimeout, this, [this] {
            if (m_reply) {
                m_timedOut = true;
                m_reply->abort();
            }
        });
    }

    void finished(QNetworkReply* reply)
    {
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        reply->deleteLater();
        m_timeout.cancel();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString what = m_eventId.isEmpty() ? QStringLiteral("log entries") : QStringLiteral("an error report");
        const QString eventId = std::exchange(m_eventId, QString());
        QList<ErrorReporter::PendingLog> logs = std::exchange(m_logs, {});

        if (status >= 200 && status < 300) {
            if (!eventId.isEmpty())
                m_reporter.settlePendingEvent(eventId);
            m_failures = 0;
            sendNext();
            return;
        }
        if (status == 0 || status == 408 || status == 429 || status >= 500) {
            m_reporter.returnPendingLogs(std::move(logs));
            ++m_failures;
            double delay = std::min(
                ErrorReporter::kFirstRetryDelay * std::pow(2.0, m_failures - 1), ErrorReporter::kMaxRetryDelay);
            if (const auto asked = retryAfter(reply))
                delay = *asked;
            const QString cause = status == 0 ? (m_timedOut ? QStringLiteral("no answer in time")
                                                            : QStringLiteral("no answer: ") + reply->errorString())
                                              : QStringLiteral("HTTP %1").arg(status);
            qCWarning(lcErrorReports).noquote()
                << QStringLiteral("Could not send %1 (%2); trying again in %3 s.").arg(what, cause).arg(delay);
            m_retry = m_clock.schedule(delay, this, [this] { sendNext(); });
            return;
        }
        const QString reason = quotedReply(reply->readAll());
        if (status == 401 || status == 403 || status < 400) {
            // Our key or address is wrong for the service: nothing more is sent in this run, and what is
            // pending goes with a corrected configuration.
            m_reporter.returnPendingLogs(std::move(logs));
            m_stopped = true;
            qCWarning(lcErrorReports).noquote()
                << QStringLiteral("The error-reporting service refused the key or address (HTTP %1%2); reports "
                                  "stay on this machine until the next start.")
                       .arg(status)
                       .arg(reason);
            return;
        }
        qCWarning(lcErrorReports).noquote()
            << QStringLiteral("The error-reporting service refused %1 (HTTP %2%3); it is not sent again%4.")
                   .arg(what)
                   .arg(status)
                   .arg(reason, eventId.isEmpty() ? QString() : QStringLiteral(" and stays in the local report file"));
        if (!eventId.isEmpty())
            m_reporter.settlePendingEvent(eventId, status);
        sendNext();
    }

    // How long the service asked us to wait, in seconds or as a date.
    std::optional<double> retryAfter(QNetworkReply* reply) const
    {
        const QByteArray value = reply->rawHeader("Retry-After").trimmed();
        if (value.isEmpty())
            return std::nullopt;
        bool isNumber = false;
        double seconds = value.toDouble(&isNumber);
        if (!isNumber) {
            // HTTP writes its dates in GMT ("Wed, 21 Oct 2026 07:28:00 GMT"), a zone name Qt's RFC 2822
            // reading does not take: it is read as the offset it stands for.
            QString text = QString::fromLatin1(value);
            if (text.endsWith(QLatin1String(" GMT")))
                text = text.chopped(3) + QLatin1String("+0000");
            const QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
            if (!date.isValid())
                return std::nullopt;
            seconds = double(date.toMSecsSinceEpoch()) / 1000.0 - m_clock.now();
        }
        if (!std::isfinite(seconds))
            return std::nullopt;
        return std::clamp(seconds, 1.0, ErrorReporter::kMaxRetryAfter);
    }

    ErrorReporter& m_reporter;
    const ErrorReporter::Dsn m_dsn;
    Clock& m_clock;
    const bool m_scrub;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QString m_eventId;
    QList<ErrorReporter::PendingLog> m_logs;
    ScheduledCall m_timeout;
    ScheduledCall m_retry;
    bool m_timedOut = false;
    bool m_stopped = false;
    int m_failures = 0;
};

ErrorReporter::ErrorReporter() = default;

ErrorReporter::~ErrorReporter()
{
    ErrorReportUploader* uploader = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        uploader = m_uploader;
    }
    delete uploader;
}

ErrorReporter& ErrorReporter::shared()
{
    static ErrorReporter reporter;
    return reporter;
}

ErrorReporter::DsnParse ErrorReporter::parseDsn(const QString& text)
{
    const auto problem = [](const QString& why) { return DsnParse { std::nullopt, why }; };
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty())
        return problem(QStringLiteral("it is empty"));
    if (!url.isValid() || url.host().isEmpty())
        return problem(QStringLiteral("it is not a web address with a host"));
    if (url.scheme() != QLatin1String("https")
        && !(url.scheme() == QLatin1String("http") && isLoopbackHost(url.host())))
        return problem(QStringLiteral("it must be an https address (http only on this machine)"));
    if (!url.password().isEmpty())
        return problem(QStringLiteral("it carries a secret key"));
    const QString key = url.userName();
    if (key.size() != 32 || !isLowerHex(key))
        return problem(QStringLiteral("its public key is not 32 lower-case hexadecimal digits"));
    if (url.hasQuery() || url.hasFragment())
        return problem(QStringLiteral("it has a query or a fragment"));
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (slash < 0 || !isDecimal(project))
        return problem(QStringLiteral("its project is not a number"));

    Dsn dsn;
    dsn.text = text.trimmed();
    dsn.publicKey = key;
    dsn.projectId = project;
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    dsn.envelopeURL = endpoint;
    return { dsn, {} };
}

double ErrorReporter::tracesSampleRate(const QString& rootOperationName)
{
    return rootOperationName.startsWith(QLatin1String("recording.")) ? 1.0 : 0.1;
}

void ErrorReporter::start(Options options)
{
    start(std::move(options), Clock::system());
}

void ErrorReporter::start(Options options, Clock& clock)
{
    std::optional<Dsn> dsn;
    if (!options.dsn.trimmed().isEmpty()) {
        DsnParse parse = parseDsn(options.dsn);
        if (!parse.dsn)
            qCWarning(lcErrorReports).noquote()
                << QStringLiteral("Error reports stay on this machine: the DSN cannot be used (%1).")
                       .arg(parse.problem);
        dsn = std::move(parse.dsn);
    }
    ErrorReportUploader* previous = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        previous = m_uploader;
    }
    delete previous;

    ErrorReportUploader* uploader = nullptr;
    if (dsn && QCoreApplication::instance()) {
        uploader = new ErrorReportUploader(*this, *dsn, clock, !options.sendDefaultPii);
        // Gone with the application, whose event loop it needs.
        uploader->setParent(QCoreApplication::instance());
        clock.schedule(kFirstUploadDelay, uploader, [uploader] { uploader->sendSoon(); });
    }
    QMutexLocker lock(&m_mutex);
    m_options = std::move(options);
    m_uploader = uploader;
    if (!uploader)
        m_pendingLogs.clear();
}

ErrorReporter::Options ErrorReporter::options() const
{
    QMutexLocker lock(&m_mutex);
    return m_options;
}

bool ErrorReporter::isUploading() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploader != nullptr;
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
        return { { QStringLiteral("event_id"), event.eventId }, { QStringLiteral("level"), levelName(event.level) },
            { QStringLiteral("message"), event.message },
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
    if (event.eventId.isEmpty())
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    QMutexLocker lock(&m_mutex);
    QMap<QString, QString> tags = m_scope.tags();
    tags.insert(event.tags);
    event.tags = tags;
    event.breadcrumbs = m_breadcrumbs;
    m_events.append(event);
    while (m_events.size() > kMaxEvents)
        m_events.removeFirst();

    const QString path = reportsFilePath(true);
    if (path.isEmpty())
        return;
    // The file is rewritten whole, so a full disk never leaves half an event in it; it keeps the latest events.
    QList<QByteArray> lines = readReportLines(path);
    QJsonObject line = eventJson(event);
    if (m_uploader)
        line.insert(QStringLiteral("pending"), true);
    lines.append(QJsonDocument(line).toJson(QJsonDocument::Compact));
    while (lines.size() > kMaxEvents)
        lines.removeFirst();
    writeReportLines(path, lines);
    notifyUploader();
}

void ErrorReporter::captureLog(Level level, const QString& category, const QString& body)
{
    if (level < Level::Warning)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_options.enableLogs || !m_uploader)
        return;
    m_pendingLogs.append({ level, category, body, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 });
    while (m_pendingLogs.size() > kMaxPendingLogs)
        m_pendingLogs.removeFirst();
    notifyUploader();
}

void ErrorReporter::notifyUploader()
{
    // Called under the lock, which the uploader's destructor takes too: it is alive while this posts.
    if (auto* uploader = m_uploader)
        QMetaObject::invokeMethod(
            uploader, [uploader] { uploader->sendSoon(); }, Qt::QueuedConnection);
}

std::optional<ErrorReporter::PendingEvent> ErrorReporter::firstPendingEvent() const
{
    QMutexLocker lock(&m_mutex);
    const QString path = reportsFilePath(false);
    if (path.isEmpty())
        return std::nullopt;
    for (const QByteArray& line : readReportLines(path)) {
        if (!line.contains("\"pending\""))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString eventId = object.value(QStringLiteral("event_id")).toString();
        if (object.value(QStringLiteral("pending")).toBool() && !eventId.isEmpty())
            return PendingEvent { eventId, line };
    }
    return std::nullopt;
}

void ErrorReporter::settlePendingEvent(const QString& eventId, int refusedWithStatus)
{
    QMutexLocker lock(&m_mutex);
    const QString path = reportsFilePath(false);
    if (path.isEmpty())
        return;
    QList<QByteArray> lines = readReportLines(path);
    const QByteArray id = eventId.toUtf8();
    for (QByteArray& line : lines) {
        if (!line.contains(id))
            continue;
        QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("event_id")).toString() != eventId)
            continue;
        object.remove(QStringLiteral("pending"));
        if (refusedWithStatus)
            object.insert(QStringLiteral("refused"), refusedWithStatus);
        line = QJsonDocument(object).toJson(QJsonDocument::Compact);
        writeReportLines(path, lines);
        return;
    }
}

QList<ErrorReporter::PendingLog> ErrorReporter::takePendingLogs()
{
    QMutexLocker lock(&m_mutex);
    return std::exchange(m_pendingLogs, {});
}

void ErrorReporter::returnPendingLogs(QList<PendingLog> logs)
{
    QMutexLocker lock(&m_mutex);
    logs.append(m_pendingLogs);
    m_pendingLogs = std::move(logs);
    while (m_pendingLogs.size() > kMaxPendingLogs)
        m_pendingLogs.removeFirst();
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
