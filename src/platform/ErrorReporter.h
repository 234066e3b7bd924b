#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace pendra {

// The error-reporting client: a bounded trail of breadcrumbs and the current scope's tags,
// carried by every event it reports.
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
        Level level = Level::Error;
        QString message;
        QStringList fingerprint;
        QMap<QString, QString> tags;
        QVariantMap extra;
        QDateTime timestamp;
        QList<Breadcrumb> breadcrumbs;
    };

    static constexpr int kMaxBreadcrumbs = 100;
    static constexpr int kMaxEvents = 100;
    static constexpr qint64 kMaxEventsFileBytes = 16 * 1024 * 1024;

    static ErrorReporter& shared();

    void addBreadcrumb(Breadcrumb breadcrumb);
    QList<Breadcrumb> breadcrumbs() const;
    void clearBreadcrumbs();

    // Runs fn with the current scope under the reporter's lock; fn must not call back into the reporter.
    void configureScope(const std::function<void(Scope&)>& fn);
    QMap<QString, QString> tags() const;

    // Records the event with the scope's tags and the breadcrumbs so far, and adds it as one JSON line to
    // "reports/events.jsonl" under Application Support (the latest kMaxEvents are kept, readable by the user only).
    void capture(Event event);
    // The events captured in this process, oldest first (bounded).
    QList<Event> events() const;
    void clearEvents();

private:
    mutable QMutex m_mutex;
    QList<Breadcrumb> m_breadcrumbs;
    Scope m_scope;
    QList<Event> m_events;
};

} // namespace pendra
