#include "app/UpdateChecker.h"

#include "platform/BundleConfig.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QXmlStreamReader>

#include <memory>
#include <utility>

namespace pendra {

namespace {
    constexpr qint64 kMaxFeedBytes = 1 << 20;
    const QString kSparkleNamespace = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

    bool isHttps(const QUrl& url)
    {
        return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
    }
} // namespace

UpdateChecker::UpdateChecker(
    QNetworkAccessManager* network, const QUrl& feed, const QVersionNumber& current, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_feed(isHttps(feed) ? feed : QUrl())
    , m_current(current)
    , m_skipped(QVersionNumber::fromString(UserDefaults::standard().string(kSkippedVersionKey)))
{
    if (!hasUpdater())
        return;
    m_probeTimer = new QTimer(this);
    m_probeTimer->setInterval(kProbeIntervalMs);
    connect(m_probeTimer, &QTimer::timeout, this, [this] {
        if (!m_isUpdateAvailable)
            console(QStringLiteral("🔍 Periodic probe — checking for updates"));
        probe();
    });
    m_probeTimer->start();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive || m_isUpdateAvailable)
                return;
            console(QStringLiteral("🔍 App became active — probing for updates"));
            probe();
        });
    }
}

QUrl UpdateChecker::configuredFeed()
{
    const auto value = bundleConfigValue(QStringLiteral("UPDATE_FEED_URL"));
    return value ? QUrl(*value, QUrl::StrictMode) : QUrl();
}

bool UpdateChecker::canCheckForUpdates() const
{
    // A quiet probe under way does not count: a check asked for meanwhile joins its request.
    return hasUpdater() && !m_interactive;
}

std::optional<QString> UpdateChecker::availableVersion() const
{
    if (!m_release)
        return std::nullopt;
    return m_release->displayVersion;
}

std::optional<UpdateChecker::Release> UpdateChecker::newestRelease(
    const QByteArray& appcast, const QVersionNumber& current, bool* newerWithoutHttpsPage, bool* unreadableVersion)
{
    std::optional<Release> best;
    QXmlStreamReader xml(appcast);
    Release item;
    bool inItem = false;
    // The item's version string was read: its build number, in whichever form, no longer names it.
    bool itemHasVersionString = false;
    // The item is a release of a channel of its own (a beta), offered only to those who joined it.
    bool itemOnChannel = false;
    bool passedOver = false;
    bool unreadable = false;
    const auto consider = [&] {
        if (itemOnChannel)
            return;
        // A version written otherwise ("v2.0", "beta") may name a newer release as well as an older one.
        if (item.version.isNull() && !item.displayVersion.trimmed().isEmpty())
            unreadable = true;
        if (item.version.isNull() || item.version <= current)
            return;
        if (!isHttps(item.downloadPage)) {
            passedOver = true;
            return;
        }
        if (!best || item.version > best->version)
            best = item;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("item")) {
                inItem = true;
                item = {};
                itemHasVersionString = false;
                itemOnChannel = false;
            } else if (inItem && name == QLatin1String("enclosure")) {
                const auto attributes = xml.attributes();
                const QString version
                    = attributes.value(kSparkleNamespace, QStringLiteral("shortVersionString")).toString();
                const QString build = attributes.value(kSparkleNamespace, QStringLiteral("version")).toString();
                const QString shown = version.isEmpty() && !itemHasVersionString ? build : version;
                itemHasVersionString = itemHasVersionString || !version.isEmpty();
                if (!shown.isEmpty()) {
                    item.displayVersion = shown.left(40);
                    item.version = QVersionNumber::fromString(shown);
                }
                if (item.downloadPage.isEmpty())
                    item.downloadPage = QUrl(attributes.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
            } else if (inItem && (name == QLatin1String("shortVersionString") || name == QLatin1String("version"))
                && xml.namespaceUri() == kSparkleNamespace) {
                const bool isVersionString = name == QLatin1String("shortVersionString");
                const QString shown = xml.readElementText().trimmed();
                if (isVersionString && !shown.isEmpty())
                    itemHasVersionString = true;
                if (item.displayVersion.isEmpty() || isVersionString) {
                    item.displayVersion = shown.left(40);
                    item.version = QVersionNumber::fromString(shown);
                }
            } else if (inItem && name == QLatin1String("channel") && xml.namespaceUri() == kSparkleNamespace) {
                itemOnChannel = !xml.readElementText().trimmed().isEmpty();
            } else if (inItem && name == QLatin1String("link")) {
                // The release page wins over the file itself: the user downloads from there.
                const QUrl page(xml.readElementText().trimmed(), QUrl::StrictMode);
                if (isHttps(page))
                    item.downloadPage = page;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item")) {
            consider();
            inItem = false;
        }
    }
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return std::nullopt;
    if (newerWithoutHttpsPage)
        *newerWithoutHttpsPage = passedOver;
    if (unreadableVersion)
        *unreadableVersion = unreadable;
    return best;
}

bool UpdateChecker::isAppcast(const QByteArray& appcast)
{
    QXmlStreamReader xml(appcast);
    while (!xml.atEnd() && !xml.isStartElement())
        xml.readNext();
    if (!xml.isStartElement() || xml.name() != QLatin1String("rss"))
        return false;
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError() || xml.error() == QXmlStreamReader::PrematureEndOfDocumentError;
}

bool UpdateChecker::isCutShort(const QByteArray& appcast)
{
    QXmlStreamReader xml(appcast);
    while (!xml.atEnd())
        xml.readNext();
    return xml.error() == QXmlStreamReader::PrematureEndOfDocumentError;
}

void UpdateChecker::probe()
{
    if (!hasUpdater() || m_isUpdateAvailable || m_reply)
        return;
    fetch();
}

void UpdateChecker::checkForUpdates()
{
    if (!hasUpdater()) {
        emit checkFinished(false, QStringLiteral("No update feed is configured."));
        return;
    }
    // A request already under way answers this one too: a second click must not cancel the first.
    m_interactive = true;
    emit canCheckForUpdatesChanged();
    if (!m_reply)
        fetch();
}

void UpdateChecker::skipAvailableUpdate()
{
    if (!m_release)
        return;
    console(QStringLiteral("⏭️ User skipped update ") + m_release->displayVersion);
    m_skipped = m_release->version;
    UserDefaults::standard().setValue(kSkippedVersionKey, m_skipped.toString());
    setAvailable(std::nullopt);
}

void UpdateChecker::fetch()
{
    if (!m_network)
        return;
    QNetworkRequest request(m_feed);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_network->get(request);
    emit canCheckForUpdatesChanged();
    QNetworkReply* reply = m_reply;
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
        if (received > kMaxFeedBytes && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge] {
        reply->deleteLater();
        m_reply = nullptr;
        const bool interactive = std::exchange(m_interactive, false);
        emit canCheckForUpdatesChanged();
        if (reply->error() != QNetworkReply::NoError) {
            // Only this checker cancels a request, when the feed runs past its size or its time: the user did
            // not cancel anything, as the reply's own "Operation canceled" would say.
            QString reason = reply->errorString().left(200);
            if (reply->error() == QNetworkReply::OperationCanceledError)
                reason = *tooLarge ? QStringLiteral("The update information is too large.")
                                   : QStringLiteral("The update server did not answer in time.");
            if (interactive)
                emit checkFinished(false, reason);
            return;
        }
        const QByteArray appcast = reply->read(kMaxFeedBytes);
        // An error page or a broken feed says nothing about releases: what was known stays known.
        if (!isAppcast(appcast)) {
            console(QStringLiteral("⚠️ The update feed is not an appcast."));
            if (interactive)
                emit checkFinished(false, QStringLiteral("The update information could not be read."));
            return;
        }
        bool newerWithoutHttpsPage = false;
        bool unreadableVersion = false;
        auto release = newestRelease(appcast, m_current, &newerWithoutHttpsPage, &unreadableVersion);
        // A newer release is out but the user cannot be sent to it safely: this build is not the newest.
        if (!release && newerWithoutHttpsPage) {
            console(QStringLiteral("⚠️ The update feed names a newer release without an https page."));
            if (interactive)
                emit checkFinished(false, QStringLiteral("The update information gives no secure download page."));
            return;
        }
        // Nor does a release whose version cannot be read tell that this build is the newest.
        if (!release && unreadableVersion) {
            console(QStringLiteral("⚠️ The update feed names a release whose version cannot be read."));
            if (interactive)
                emit checkFinished(false, QStringLiteral("The update information could not be read."));
            return;
        }
        // The newer release may be listed past the cut: a feed cut short tells of no release but the ones it
        // names, and never that this build is the newest.
        if (!release && isCutShort(appcast)) {
            console(QStringLiteral("⚠️ The update feed was cut short."));
            if (interactive)
                emit checkFinished(false, QStringLiteral("The update information could not be read."));
            return;
        }
        // A skipped release is no longer offered by the quiet probes; a check the user asks for still names it,
        // rather than calling this build the newest.
        if (release && !interactive && !m_skipped.isNull() && release->version <= m_skipped)
            release.reset();
        if (release)
            console(QStringLiteral("🔄 Update available: ") + release->displayVersion);
        else
            console(QStringLiteral("✅ No update available"));
        setAvailable(release);
        if (interactive)
            emit checkFinished(release.has_value(), QString());
    });
}

void UpdateChecker::setAvailable(const std::optional<Release>& release)
{
    m_release = release;
    const bool available = release.has_value();
    if (available == m_isUpdateAvailable)
        return;
    m_isUpdateAvailable = available;
    emit isUpdateAvailableChanged();
}

} // namespace pendra
