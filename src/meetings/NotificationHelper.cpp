/*
 * Shows desktop notifications over D-Bus and turns the user's answers into a Qt signal and an
 * in-process notification. A send makes two asynchronous calls, GetCapabilities and then Notify,
 * and the id in the second reply becomes the key of an entry in m_sent. The service's later
 * signals pass through takeSignal, which removes that entry, so a notification is answered once.
 * Meeting entries are also mirrored in the user defaults, but only after the bus has told its id,
 * which is when those of an earlier run are read back.
 */
#include "meetings/NotificationHelper.h"

#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

namespace pendra {

namespace {

    const QString kService = QStringLiteral("org.freedesktop.Notifications");
    const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
    // The action key a notification service reports for a click on the notification itself.
    const QString kDefaultAction = QStringLiteral("default");
    // The meeting notifications still shown, for the next run.
    const QString kShownMeetingsKey = QStringLiteral("shownMeetingNotifications");
    // More are never on screen at once; a service that never reports closing them stops growing the list.
    constexpr qsizetype kMaxShownMeetings = 20;

    // Runs fn with the pending call's reply once it arrives, while context lives.
    void whenAnswered(const QDBusPendingCall& call, QObject* context, std::function<void(const QDBusMessage&)> fn)
    {
        // The watcher is a child of context, so destroying context before the reply also drops the
        // watcher and fn never runs.
        auto* watcher = new QDBusPendingCallWatcher(call, context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, fn = std::move(fn)] {
            // Deletion has to wait for the event loop: the watcher is still emitting finished, and
            // its reply is read next.
            watcher->deleteLater();
            fn(watcher->reply());
        });
    }

} // namespace

NotificationHelper& NotificationHelper::shared()
{
    // Lives for the rest of the process, as the desktop may answer a notification at any time.
    static NotificationHelper* helper = new NotificationHelper(QDBusConnection::sessionBus());
    return *helper;
}

NotificationHelper::NotificationHelper(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    // The trailing QDBusMessage in both slot signatures makes Qt pass the signal's own message
    // along, and takeSignal needs its service() to tell who sent it.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(handleActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(handleNotificationClosed(uint, uint, QDBusMessage)));
    // Notification ids and owner names start again on another bus (a new login): only this bus's count.
    const auto getId = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    // Until this answer arrives m_busId is empty and storeShownMeetings writes nothing, so a
    // meeting sent early cannot overwrite the stored list before it has been read.
    whenAnswered(m_bus.asyncCall(getId), this, [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            restoreShownMeetings(reply.arguments().constFirst().toString());
    });
}

void NotificationHelper::restoreShownMeetings(const QString& busId)
{
    if (busId.isEmpty())
        return;
    m_busId = busId;
    // Missing or malformed text parses to an empty array, and the loop then has nothing to do.
    const QJsonArray stored
        = QJsonDocument::fromJson(UserDefaults::standard().string(kShownMeetingsKey).toUtf8()).array();
    for (const QJsonValue& value : stored) {
        const QJsonObject entry = value.toObject();
        const uint id = uint(entry.value(QLatin1String("id")).toInteger());
        // A missing id reads as 0 and is skipped. An id already in m_sent was sent by this run
        // before the bus answered, and that newer entry wins over the stored one.
        if (entry.value(QLatin1String("bus")).toString() != busId || id == 0 || m_sent.contains(id))
            continue;
        // The flag is true for each restored entry because storeShownMeetings writes meetings
        // only.
        m_sent.insert(id,
            Sent { entry.value(QLatin1String("owner")).toString(), true,
                entry.value(QLatin1String("meetingApp")).toString(),
                entry.value(QLatin1String("notificationId")).toString() });
    }
    // Writing back drops the entries of other buses and adds meetings that were sent before the
    // bus id was known.
    storeShownMeetings();
}

void NotificationHelper::storeShownMeetings() const
{
    if (m_busId.isEmpty())
        return;
    QList<uint> ids;
    for (auto it = m_sent.cbegin(); it != m_sent.cend(); ++it) {
        if (it->isMeeting)
            ids.append(it.key());
    }
    // The newest (highest ids) are kept.
    std::sort(ids.begin(), ids.end());
    // The hash has no order, hence the sort before the cut. With 23 meetings mid(3) keeps the last
    // 20; m_sent still holds all 23, so this run goes on handling answers to the older ones.
    if (ids.size() > kMaxShownMeetings)
        ids = ids.mid(ids.size() - kMaxShownMeetings);
    QJsonArray entries;
    for (const uint id : std::as_const(ids)) {
        // On a const hash operator[] returns a copy, and binding it to this reference keeps it
        // alive for the iteration.
        const Sent& sent = m_sent[id];
        // JSON values have no unsigned type, so the id is widened to qint64; a uint above
        // 2147483647 would not fit an int.
        entries.append(QJsonObject { { QStringLiteral("bus"), m_busId }, { QStringLiteral("id"), qint64(id) },
            { QStringLiteral("owner"), sent.owner }, { QStringLiteral("meetingApp"), sent.meetingApp },
            { QStringLiteral("notificationId"), sent.notificationId } });
    }
    UserDefaults& defaults = UserDefaults::standard();
    if (entries.isEmpty())
        defaults.remove(kShownMeetingsKey);
    else
        defaults.setValue(kShownMeetingsKey, QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
}

void NotificationHelper::clearActiveNoteObjectID(const ManagedObjectID& id)
{
    // A caller whose note has since been replaced by another leaves the newer one in place.
    if (m_activeNoteObjectID == id)
        m_activeNoteObjectID.reset();
}

void NotificationHelper::requestAuthorization(QObject* context, std::function<void(bool)> completion)
{
    // The watcher belongs to this helper, not to context, so the callback checks for itself.
    // hadContext tells a null context, which still gets its answer, from one destroyed in the
    // meantime, which gets none.
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    const auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    whenAnswered(m_bus.asyncCall(call), this,
        [guard, hadContext, completion = std::move(completion)](const QDBusMessage& reply) {
            // The capabilities themselves are not looked at: a normal reply of whatever content
            // counts as granted, and an error reply as refused.
            const bool granted = reply.type() == QDBusMessage::ReplyMessage;
            if (!granted)
                console(QStringLiteral("Error requesting notification permission: ") + reply.errorMessage());
            if (completion && (!hadContext || guard))
                completion(granted);
        });
}

void NotificationHelper::getAuthorizationStatus(QObject* context, std::function<void(bool)> completion)
{
    // As in requestAuthorization, a null context still gets its answer and a destroyed one does
    // not.
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    const auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    whenAnswered(m_bus.asyncCall(call), this,
        [guard, hadContext, completion = std::move(completion)](const QDBusMessage& reply) {
            if (completion && (!hadContext || guard))
                completion(reply.type() == QDBusMessage::ReplyMessage);
        });
}

void NotificationHelper::showMeetingNotification(const QString& appName)
{
    console(QStringLiteral("🔔 NotificationHelper.showMeetingNotification called for: ") + appName);
    sendMeetingNotification(appName);
}

void NotificationHelper::sendMeetingNotification(const QString& appName)
{
    Content content;
    content.summary = appName + QStringLiteral(" meeting detected");
    content.body = QStringLiteral("Would you like to record this meeting?");
    // The list alternates key and label, so entries must be added in pairs. The first pair handles
    // a click on the notification itself and has the same effect as the Record button.
    content.actions = { kDefaultAction, QStringLiteral("Record"), recordMeetingActionIdentifier,
        QStringLiteral("Record"), dismissActionIdentifier, QStringLiteral("Dismiss") };
    // Critical: the offer stays until the user answers it, with the alerting sound.
    content.hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
    content.hints.insert(QStringLiteral("sound-name"), QStringLiteral("dialog-warning"));
    content.hints.insert(QStringLiteral("category"), QStringLiteral("x-pendra.") + meetingNotificationIdentifier);
    // This flag decides later whether the entry is stored for the next run and what a click on it
    // does.
    content.isMeeting = true;
    content.meetingApp = appName;
    // This text id goes to the console and to the receivers of the in-process notification. It is
    // separate from the number the service assigns, which is the key in m_sent.
    content.notificationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    console(QStringLiteral("📋 Creating notification request with ID: ") + content.notificationId);
    send(std::move(content));
}

QString NotificationHelper::summaryDisplayTitle(const std::optional<QString>& title)
{
    // A missing title and one of blanks alone both end up empty: "  " gives "Untitled Note", while
    // " Plan " gives "Plan".
    const QString trimmed = title ? title->trimmed() : QString();
    return trimmed.isEmpty() ? QStringLiteral("Untitled Note") : trimmed;
}

// Without a noteID, or with no active note, there is nothing to compare and the notification is
// sent.
void NotificationHelper::showSummaryReadyNotification(
    const std::optional<QString>& title, const std::optional<ManagedObjectID>& noteID)
{
    // The user is looking at that note.
    if (noteID && m_activeNoteObjectID && *noteID == *m_activeNoteObjectID)
        return;
    Content content;
    content.summary = QStringLiteral("Summary ready");
    content.body = QStringLiteral("\"") + summaryDisplayTitle(title) + QStringLiteral("\" finished summarizing.");
    // Without a default action the desktop only dismisses the notification when it is clicked.
    content.actions = { kDefaultAction, QStringLiteral("Open") };
    // Urgency travels as a byte, so the uchar type matters: a plain int would go out as a 32-bit
    // integer. 1 is normal, where a meeting uses 2.
    content.hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    content.hints.insert(QStringLiteral("sound-name"), QStringLiteral("complete"));
    content.notificationId = summaryNotificationPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    send(std::move(content));
}

void NotificationHelper::send(Content content)
{
    // Nothing is cached between sends, so each notification costs two round trips and send returns
    // before either is answered.
    const auto capabilities
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    whenAnswered(m_bus.asyncCall(capabilities), this, [this, content = std::move(content)](const QDBusMessage& reply) {
        const bool isMeeting = content.isMeeting;
        // The flag is captured by value because a copy of this lambda goes into the Notify
        // callback, which runs after the present one has returned.
        auto fail = [isMeeting](const QDBusMessage& error) {
            if (isMeeting) {
                console(QStringLiteral("❌ Error showing notification: ") + error.errorMessage());
                console(QStringLiteral("   Error domain: ") + error.errorName());
                console(QStringLiteral("   Error code: ") + QString::number(int(error.type())));
                console(QStringLiteral("   Error description: ") + error.errorMessage());
            } else {
                console(QStringLiteral("❌ Error showing summary completion notification: ") + error.errorMessage());
            }
        };
        if (reply.type() != QDBusMessage::ReplyMessage) {
            fail(reply);
            return;
        }
        // A reply without arguments gives an empty list here, and the body then goes out unescaped
        // as for a plain-text service. With body-markup, a title <b>Plan</b> is sent as
        // &lt;b&gt;Plan&lt;/b&gt; and shows literally.
        const QStringList serverCapabilities = reply.arguments().value(0).toStringList();
        // A service that reads markup would otherwise render a title from outside as links or images.
        const QString body
            = serverCapabilities.contains(QStringLiteral("body-markup")) ? content.body.toHtmlEscaped() : content.body;
        QVariantMap hints = content.hints;
        hints.insert(QStringLiteral("desktop-entry"), kAppIdentifier);
        auto notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The arguments are positional and typed, which is why the numbers are cast. uint(0) asks
        // for a new notification rather than replacing one, and int(-1) leaves the display time to
        // the service.
        notify << kAppName << uint(0) << kAppIdentifier << content.summary << body << content.actions << hints
               << int(-1);
        // The owner stays empty until the reply names it, so the callback below is mutable.
        Sent sent { QString(), content.isMeeting, content.meetingApp, content.notificationId };
        whenAnswered(m_bus.asyncCall(notify), this, [this, sent, isMeeting, fail](const QDBusMessage& answer) mutable {
            if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
                fail(answer);
                return;
            }
            const uint id = answer.arguments().constFirst().toUInt();
            // A reply carries the sender's unique bus name, in a form like ":1.42". Signals carry
            // the same form, so the two can be compared, which the well-known name in kService
            // would not allow.
            sent.owner = answer.service();
            m_sent.insert(id, sent);
            if (isMeeting) {
                storeShownMeetings();
                console(QStringLiteral("✅ Notification request added successfully!"));
            }
        });
    });
}

bool NotificationHelper::takeSignal(uint id, const QDBusMessage& message, Sent* sent)
{
    // An entry restored without an owner has an empty one. The isEmpty check keeps it from
    // matching a message whose service is empty too.
    const auto it = m_sent.constFind(id);
    // Only the service that showed the notification speaks for it.
    if (it == m_sent.constEnd() || it->owner.isEmpty() || it->owner != message.service())
        return false;
    *sent = *it;
    // Erasing destroys the entry, so it was copied out first. A NotificationClosed that follows an
    // ActionInvoked for the same id finds nothing and is ignored.
    m_sent.erase(it);
    if (sent->isMeeting)
        storeShownMeetings();
    return true;
}

void NotificationHelper::handleActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    Sent sent;
    // The entry is used up before the key is examined, so Dismiss and unknown keys also remove it
    // from m_sent and from the stored list.
    if (!takeSignal(id, message, &sent))
        return;
    if (!sent.isMeeting) {
        // A click on "Summary ready" opens Pendra, where the summary is.
        if (actionKey == kDefaultAction)
            emit applicationActivationRequested();
        return;
    }
    if (actionKey != recordMeetingActionIdentifier && actionKey != kDefaultAction)
        return;
    emit applicationActivationRequested();
    QVariantMap userInfo;
    // The name may be empty, for instance in a restored entry that lacks it, so receivers get
    // "Meeting" instead of an empty text.
    userInfo.insert(
        QStringLiteral("meetingApp"), sent.meetingApp.isEmpty() ? QStringLiteral("Meeting") : sent.meetingApp);
    if (!sent.notificationId.isEmpty())
        userInfo.insert(QStringLiteral("notificationId"), sent.notificationId);
    NotificationCenter::defaultCenter().post(createNewNoteFromMeetingNotification, {}, userInfo);
}

void NotificationHelper::handleNotificationClosed(uint id, uint, const QDBusMessage& message)
{
    Sent sent;
    // Only the removal matters here and the copy is dropped. A closed meeting thus leaves the
    // stored list and is not restored by the next run.
    takeSignal(id, message, &sent);
}

} // namespace pendra
