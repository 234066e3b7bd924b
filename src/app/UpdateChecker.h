#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace pendra {

// Knows whether a newer release exists. It reads an appcast (an RSS feed whose items name a version
// and a download page) over https, compares versions with this build's, and only informs: the user is
// sent to the download page. It probes quietly every 900 s and when the application becomes active,
// while no update is known. Without a feed address (the "UPDATE_FEED_URL" configuration key, https
// only) there is no updater: nothing is checked and "Check for Updates..." stays disabled.
class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUpdateAvailable READ isUpdateAvailable NOTIFY isUpdateAvailableChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static constexpr int kProbeIntervalMs = 900 * 1000;
    // The release the user skipped, kept for the next start.
    static inline const QString kSkippedVersionKey = QStringLiteral("skippedUpdateVersion");

    struct Release {
        QVersionNumber version;
        QString displayVersion;
        QUrl downloadPage;
    };

    // feed: the appcast's address; an empty or non-https one means no updater.
    UpdateChecker(
        QNetworkAccessManager* network, const QUrl& feed, const QVersionNumber& current, QObject* parent = nullptr);

    // The feed address from the configuration.
    static QUrl configuredFeed();
    // The newest release of an appcast that is newer than current and has an https page; none otherwise.
    // newerWithoutHttpsPage, when given, tells whether a newer release was passed over for want of one;
    // unreadableVersion, whether a release was passed over because its version could not be read.
    static std::optional<Release> newestRelease(const QByteArray& appcast, const QVersionNumber& current,
        bool* newerWithoutHttpsPage = nullptr, bool* unreadableVersion = nullptr);
    // Whether the bytes are an RSS document (one cut short included) rather than, say, an error page.
    static bool isAppcast(const QByteArray& appcast);
    // Whether the document ends before its elements close: the file or the transfer was cut short.
    static bool isCutShort(const QByteArray& appcast);

    bool hasUpdater() const { return m_feed.isValid(); }
    bool isUpdateAvailable() const { return m_isUpdateAvailable; }
    bool canCheckForUpdates() const;
    std::optional<QString> availableVersion() const;
    std::optional<Release> availableRelease() const { return m_release; }

    // The quiet probe: nothing shown, and nothing asked while an update is known.
    void probe();
    // The interactive check: the outcome is reported through checkFinished.
    void checkForUpdates();
    // The user chose to skip the known release: the button goes until a newer one appears, also after a restart.
    void skipAvailableUpdate();
    // How long a request may take before it is given up (30 s); a test seam.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

signals:
    void isUpdateAvailableChanged();
    void canCheckForUpdatesChanged();
    // After an interactive check: found (with its release), none, or failed (with a short reason).
    void checkFinished(bool found, const QString& failure);

private:
    void fetch();
    void setAvailable(const std::optional<Release>& release);

    QPointer<QNetworkAccessManager> m_network;
    QUrl m_feed;
    QVersionNumber m_current;
    QVersionNumber m_skipped;
    QTimer* m_probeTimer = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::optional<Release> m_release;
    bool m_isUpdateAvailable = false;
    // Someone waits for the answer of the request under way.
    bool m_interactive = false;
    int m_transferTimeoutMs = 30000;
};

} // namespace pendra
