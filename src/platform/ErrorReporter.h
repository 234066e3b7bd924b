#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

namespace pendra {

class Clock;
class ErrorReportUploader;

// The error-reporting client: a bounded trail of breadcrumbs and the current scope's tags,
// carried by every event it reports. Events are kept on this machine; once started with a DSN they
// are also sent to the service, and those it has not accepted yet are sent again later.
class ErrorReporter {
public:
    enum class Level { Debug, Info, Warning, Error, Fatal };

    struct Breadcrumb {
        Level level = Level::Info;
        QString category;
        QString message;
        QVariantMap data;
        QDateTime timestamp;
    };

    // The scope handed to configureScope; tags set here travel with later events.
    class Scope {
    public:
        void setTag(const QString& key, const QString& value) { m_tags.insert(key, value); }
        void removeTag(const QString& key) { m_tags.remove(key); }
        QMap<QString, QString> tags() const { return m_tags; }

    private:
        QMap<QString, QString> m_tags;
    };

    // One reported event: its own tags over the scope's, and the breadcrumbs that led to it.
    struct Event {
        QString eventId; // 32 lower-case hex digits; made by capture when empty
        Level level = Level::Error;
        QString message;
        QStringList fingerprint;
        QMap<QString, QString> tags;
        QVariantMap extra;
        QDateTime timestamp;
        QList<Breadcrumb> breadcrumbs;
    };

    // How the profiler runs: started and stopped by hand, or while a sampled trace runs.
    enum class ProfileLifecycle { manual, trace };

    // Set once, before start. Nothing in the application records traces or profiles yet: the sampler and
    // the profiling settings are kept with the options, and no profiler runs.
    struct Options {
        // Where reports go: https://<32 lower-case hex digits>@<host>/<numeric project>. Empty: nowhere.
        QString dsn;
        // Off: events carry no user, no address and no path under the user's home folder.
        bool sendDefaultPii = false;
        // The sample rate of a trace, from the name of its root operation.
        std::function<double(const QString& rootOperationName)> tracesSampler;
        double profileSessionSampleRate = 0;
        ProfileLifecycle profileLifecycle = ProfileLifecycle::manual;
        // Structured log entries of warning level and above are sent along with the events.
        bool enableLogs = false;
    };

    // The parts of a DSN that reports need.
    struct Dsn {
        QString text; // as configured
        QString publicKey;
        QString projectId;
        QUrl envelopeURL; // scheme, host and port of the DSN, path "<prefix>/api/<project>/envelope/"
    };
    // The DSN, or why it cannot be used (the reason never repeats the key).
    struct DsnParse {
        std::optional<Dsn> dsn;
        QString problem;
    };
    // https to any host, http only to this machine (the key never travels in the clear).
    static DsnParse parseDsn(const QString& text);

    // The trace sampler the application starts with: every recording trace, a tenth of the others.
    static double tracesSampleRate(const QString& rootOperationName);

    // A failed upload is tried again after kFirstRetryDelay, doubling up to kMaxRetryDelay (or as long
    // as the service asks). Events left from an earlier run go kFirstUploadDelay after start.
    static constexpr double kFirstUploadDelay = 10;
    static constexpr double kRequestTimeout = 30;
    static constexpr double kFirstRetryDelay = 60;
    static constexpr double kMaxRetryDelay = 3600;
    static constexpr double kMaxRetryAfter = 86400;
    static constexpr int kMaxPendingLogs = 100;

    static constexpr int kMaxBreadcrumbs = 100;
    static constexpr int kMaxEvents = 100;
    static constexpr qint64 kMaxEventsFileBytes = 16 * 1024 * 1024;

    ErrorReporter();
    ~ErrorReporter();
    ErrorReporter(const ErrorReporter&) = delete;
    ErrorReporter& operator=(const ErrorReporter&) = delete;

    static ErrorReporter& shared();

    // Takes the options and, with a usable DSN, sends events from then on; on the calling thread's
    // event loop, which must be the main thread. Cheap: nothing is read or sent before the loop runs.
    // A DSN that cannot be used leaves reports on this machine and says so once.
    void start(Options options, Clock& clock);
    void start(Options options);
    Options options() const;
    // Whether events are sent to the service.
    bool isUploading() const;

    void addBreadcrumb(Breadcrumb breadcrumb);
    QList<Breadcrumb> breadcrumbs() const;
    void clearBreadcrumbs();

    // Runs fn with the current scope under the reporter's lock; fn must not call back into the reporter.
    void configureScope(const std::function<void(Scope&)>& fn);
    QMap<QString, QString> tags() const;

    // Records the event with the scope's tags and the breadcrumbs so far, and adds it as one JSON line to
    // "reports/events.jsonl" under Application Support (the latest kMaxEvents are kept, readable by the user only).
    // When uploading, the line is marked "pending" until the service has accepted the event.
    void capture(Event event);
    // A structured log entry; kept for the service (the latest kMaxPendingLogs) when log capture is on,
    // the level is warning or above and events are being sent.
    void captureLog(Level level, const QString& category, const QString& body);
    // The events captured in this process, oldest first (bounded).
    QList<Event> events() const;
    void clearEvents();

private:
    friend class ErrorReportUploader;

    struct PendingEvent {
        QString eventId;
        QByteArray json; // the line as stored
    };
    struct PendingLog {
        Level level = Level::Warning;
        QString category;
        QString body;
        double timestamp = 0;
    };
    std::optional<PendingEvent> firstPendingEvent() const;
    // The stored line of the event is no longer pending; a refusal is noted in it.
    void settlePendingEvent(const QString& eventId, int refusedWithStatus = 0);
    QList<PendingLog> takePendingLogs();
    void returnPendingLogs(QList<PendingLog> logs);
    void notifyUploader();

    mutable QMutex m_mutex;
    QList<Breadcrumb> m_breadcrumbs;
    Scope m_scope;
    QList<Event> m_events;
    Options m_options;
    QList<PendingLog> m_pendingLogs;
    ErrorReportUploader* m_uploader = nullptr; // cleared by the uploader when it goes
};

} // namespace pendra
