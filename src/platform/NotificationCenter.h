#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

namespace pendra {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// Named notifications between components. Posts may come from any thread; observers always run on
// the main thread (synchronously when the post is made there, queued otherwise).
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using Token = quint64;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // The observer is dropped automatically when context is destroyed.
    Token observe(const QString& name, QObject* context, Handler handler);
    void removeObserver(Token token);
    void post(const QString& name, QVariant object = {}, QVariantMap userInfo = {});

private:
    explicit NotificationCenter(QObject* parent = nullptr);
    void deliver(const Notification& notification);

    struct Observer {
        QString name;
        QPointer<QObject> context;
        bool hasContext = false;
        Handler handler;
    };
    QMutex m_mutex;
    QHash<Token, Observer> m_observers;
    Token m_nextToken = 1;
};

} // namespace pendra
