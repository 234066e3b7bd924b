#pragma once

#include "store/ManagedObjectID.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusMessage;

namespace pendra {

// The application's one contact with the desktop's notification service (org.freedesktop.Notifications):
// the meeting-detected notification with "Record" and "Dismiss", and "Summary ready". A "Record" (or a
// click on a meeting notification) becomes the in-process notification "createNewNoteFromMeeting".
//
// The service's action and close signals are broadcast on the bus: they are taken only from the
// service's owner, only for notifications sent here, and only once per notification. Main thread only.
//
// A meeting notification outlives the run that sent it (it stays until answered): the ones still shown
// are kept in the user's defaults with the bus they were sent on, so that "Record" after a restart still
// records while the same notification service shows them.
class NotificationHelper : public QObject {
    Q_OBJECT
public:
    static inline const QString meetingNotificationIdentifier = QStringLiteral("meeting-detected");
    static inline const QString recordMeetingActionIdentifier = QStringLiteral("record-meeting-action");
    static inline const QString dismissActionIdentifier = QStringLiteral("dismiss-action");
    static inline const QString summaryNotificationPrefix = QStringLiteral("summary-complete-");
    static inline const QString createNewNoteFromMeetingNotification = QStringLiteral("createNewNoteFromMeeting");

    // The helper on the session bus, made on first use.
    static NotificationHelper& shared();
    // A helper on the given bus.
    explicit NotificationHelper(const QDBusConnection& bus, QObject* parent = nullptr);

    // The note whose detail is on screen in the main window; no "Summary ready" is sent for it.
    const std::optional<ManagedObjectID>& activeNoteObjectID() const { return m_activeNoteObjectID; }
    void setActiveNoteObjectID(std::optional<ManagedObjectID> id) { m_activeNoteObjectID = std::move(id); }
    // Clears the field only when it still holds id.
    void clearActiveNoteObjectID(const ManagedObjectID& id);

    // Whether notifications can be shown: the notification service answers on the bus. The completion
    // runs on the main thread while context lives (an error is printed first).
    void requestAuthorization(QObject* context, std::function<void(bool granted)> completion);
    // The same question without printing: used before offering a meeting.
    void getAuthorizationStatus(QObject* context, std::function<void(bool authorized)> completion);

    // "<app> meeting detected" with "Record" and "Dismiss".
    void showMeetingNotification(const QString& appName);
    // "Summary ready" for a note, unless it is the note on screen.
    void showSummaryReadyNotification(
        const std::optional<QString>& title, const std::optional<ManagedObjectID>& noteID);

    // The title a summary notification quotes: trimmed, or "Untitled Note" when empty.
    static QString summaryDisplayTitle(const std::optional<QString>& title);

signals:
    // The user chose "Record" or clicked a meeting or "Summary ready" notification: the application is to
    // come to the front, as the desktop does not raise it for an action.
    void applicationActivationRequested();

private slots:
    void handleActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void handleNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    struct Sent {
        QString owner;
        bool isMeeting = false;
        QString meetingApp;
        QString notificationId;
    };
    struct Content {
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        bool isMeeting = false;
        QString meetingApp;
        QString notificationId;
    };

    void sendMeetingNotification(const QString& appName);
    // Takes in the meeting notifications an earlier run left shown on this bus, once the bus is known.
    void restoreShownMeetings(const QString& busId);
    void storeShownMeetings() const;
    // Asks for the service's capabilities, then sends: the body is escaped when the service reads markup.
    void send(Content content);
    bool takeSignal(uint id, const QDBusMessage& message, Sent* sent);

    QDBusConnection m_bus;
    std::optional<ManagedObjectID> m_activeNoteObjectID;
    QHash<uint, Sent> m_sent;
    // The bus's own identity (org.freedesktop.DBus.GetId); empty until it has answered.
    QString m_busId;
};

} // namespace pendra
