#include "platform/NotificationCenter.h"

#include "platform/MainThread.h"

#include <QCoreApplication>

#include <utility>

namespace pendra {

NotificationCenter::NotificationCenter(QObject* parent)
    : QObject(parent)
{
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = [] {
        auto* c = new NotificationCenter;
        if (auto* app = QCoreApplication::instance())
            c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

NotificationCenter::Token NotificationCenter::observe(const QString& name, QObject* context, Handler handler)
{
    QMutexLocker lock(&m_mutex);
    const Token token = m_nextToken++;
    m_observers.insert(token, Observer { name, context, context != nullptr, std::move(handler) });
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    QMutexLocker lock(&m_mutex);
    m_observers.remove(token);
}

void NotificationCenter::post(const QString& name, QVariant object, QVariantMap userInfo)
{
    Notification notification { name, std::move(object), std::move(userInfo) };
    if (isMainThread()) {
        deliver(notification);
        return;
    }
    // A notification about an object that is gone by the time it would arrive is dropped: its observers
    // would take it for news about whatever object is made next at the same address.
    QPointer<QObject> sender = notification.object.value<QObject*>();
    const bool hasSender = !sender.isNull();
    // Moved rather than copied: a copy left on this thread could be the last owner of a payload the main
    // thread has read, and free it here.
    runOnMain(this, [this, notification = std::move(notification), sender, hasSender] {
        if (hasSender && !sender)
            return;
        deliver(notification);
    });
}

void NotificationCenter::deliver(const Notification& notification)
{
    // Handlers are copied out first so that one may observe or remove observers while it runs.
    QList<std::pair<Token, Observer>> targets;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_observers.begin(); it != m_observers.end();) {
            if (it->hasContext && !it->context) {
                it = m_observers.erase(it);
                continue;
            }
            if (it->name == notification.name)
                targets.append({ it.key(), it.value() });
            ++it;
        }
    }
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [token, observer] : targets) {
        {
            QMutexLocker lock(&m_mutex);
            if (!m_observers.contains(token))
                continue;
        }
        if (observer.hasContext && !observer.context)
            continue;
        observer.handler(notification);
    }
}

} // namespace pendra
