#include "app/MainContentView.h"
#include "app/MainWindow.h"
#include "app/PendraApp.h"
#include "app/PendraAppDelegate.h"
#include "app/PreloaderView.h"
#include "app/RootView.h"
#include "app/StatusItem.h"
#include "app/TerminationSignals.h"
#include "app/UpdateButton.h"
#include "app/UpdateChecker.h"
#include "backend/BackendConfiguration.h"
#include "meetings/NotificationHelper.h"
#include "platform/ErrorReporter.h"
#include "platform/NotificationCenter.h"
#include "platform/AppIdentity.h"
#include "platform/UserDefaults.h"
#include "audio/AudioRecordingPermission.h"
#include "audio/ProcessTapRecorder.h"
#include "session/AuthCallbackData.h"
#include "session/AuthURLRouter.h"
#include "session/KeychainManager.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "workspace/NotesListViewModel.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBackend.h"
#include "support/FocusRingCheck.h"
#include "support/ManualClock.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatSheet.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/Palette.h"
#include "ui/common/SignInView.h"
#include "ui/common/ThemeManager.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QEnterEvent>
#include <QEventLoop>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <xcb/xcb.h>

using namespace pendra;
using namespace pendra::test;

namespace {

// A data folder of one test's own, where the store is looked for while it lives.
struct ScratchDataHome {
    QTemporaryDir data;
    const QByteArray before = qgetenv("XDG_DATA_HOME");

    ScratchDataHome() { qputenv("XDG_DATA_HOME", data.path().toUtf8()); }
    ~ScratchDataHome() { qputenv("XDG_DATA_HOME", before); }
    QString storeFile() const { return data.filePath(QStringLiteral("Pendra/PendraNotes.sqlite")); }
    // Puts bytes that are no database where the store is looked for.
    bool damageStore(const QByteArray& garbage = QByteArray("not a database ").repeated(200)) const
    {
        QFile file(storeFile());
        return QDir().mkpath(QFileInfo(storeFile()).absolutePath()) && file.open(QIODevice::WriteOnly)
            && file.write(garbage) == garbage.size();
    }
};

// A certificate for 127.0.0.1 that the test trusts, so that an update feed can be served over https here.
const char kFeedCertificate[] = "-----BEGIN CERTIFICATE-----\n"
                                "MIIBXTCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w\n"
                                "LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM\n"
                                "CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABDhNy5Jny/RSmxRU\n"
                                "m4UBQ1XqBJq6gcJTfPkV3DTWl1U2Q8t7kJltJ8sS97Y+QrHZE5I6VhPJy/yf/mLq\n"
                                "2TmYh72jQzBBMA8GA1UdEQQIMAaHBH8AAAEwDwYDVR0TAQH/BAUwAwEB/zAdBgNV\n"
                                "HQ4EFgQUWJK3nyu2AKRQcMb3oT0XzYDLtwQwCgYIKoZIzj0EAwIDSQAwRgIhAON2\n"
                                "VtReaefmwuQfwQ93RY+wo7XOl5HlHcfE/+Q2JkAfAiEAyGrwIIEQrtUxCwi1e8T3\n"
                                "oukq1BMG0SyVI6y2T3TgbZI=\n"
                                "-----END CERTIFICATE-----\n";
const char kFeedKey[] = "-----BEGIN PRIVATE KEY-----\n"
                        "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgVCXKfNhkVP3TvmNq\n"
                        "ZOxlPv5ozxuR6R+VfilUwAKyrw+hRANCAAQ4TcuSZ8v0UpsUVJuFAUNV6gSauoHC\n"
                        "U3z5Fdw01pdVNkPLe5CZbSfLEve2PkKx2ROSOlYTycv8n/5i6tk5mIe9\n"
                        "-----END PRIVATE KEY-----\n";

// Serves one appcast over https on 127.0.0.1 to every request.
class LocalFeed : public QObject {
public:
    explicit LocalFeed(const QByteArray& appcast)
        : m_appcast(appcast)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(QByteArray(kFeedCertificate)));
        tls.setPrivateKey(QSslKey(QByteArray(kFeedKey), QSsl::Ec));
        m_server.setSslConfiguration(tls);
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(m_server.serverPort())); }
    void setAppcast(const QByteArray& appcast) { m_appcast = appcast; }

private:
    void serve(QTcpSocket* socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& request = m_requests[socket];
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            m_requests.remove(socket);
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(m_appcast.size()) + "\r\n\r\n" + m_appcast);
            socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
    QByteArray m_appcast;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// Trusts the feed's certificate and names it as the update feed while it lives.
class ConfiguredFeed {
public:
    explicit ConfiguredFeed(const LocalFeed& feed)
        : m_plain(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_plain;
        trusting.addCaCertificate(QSslCertificate(QByteArray(kFeedCertificate)));
        QSslConfiguration::setDefaultConfiguration(trusting);
        qputenv("UPDATE_FEED_URL", feed.url().toEncoded());
    }
    ~ConfiguredFeed()
    {
        qunsetenv("UPDATE_FEED_URL");
        QSslConfiguration::setDefaultConfiguration(m_plain);
    }

private:
    QSslConfiguration m_plain;
};

const QByteArray kAppcastOf99
    = "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
      "<link>https://pendra.example/releases/99.0</link><enclosure "
      "url=\"https://dl.example.com/p.tar.gz\" sparkle:shortVersionString=\"99.0\"/></item>"
      "</channel></rss>";

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Moves and resizes a shown window from outside, as a window manager does for the user's drag: the application
// only hears of it.
void placeAsTheDesktopWould(QWidget& window, const QRect& place)
{
    xcb_connection_t* xcb = x11Connection();
    if (!xcb) {
        window.setGeometry(place);
        return;
    }
    const uint32_t values[]
        = { uint32_t(place.x()), uint32_t(place.y()), uint32_t(place.width()), uint32_t(place.height()) };
    xcb_configure_window(xcb, xcb_window_t(window.winId()),
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(xcb);
}

// Whether the window's size hints (WM_NORMAL_HINTS) ask the window manager for the window's own position.
bool namesItsPlaceToTheWindowManager(const QWidget& window)
{
    xcb_connection_t* xcb = x11Connection();
    if (!xcb)
        return false;
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        xcb, 0, xcb_window_t(window.winId()), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(xcb, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    const uint32_t flags = *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const uint32_t userPosition = 1;
    const uint32_t programPosition = 4;
    return flags & (userPosition | programPosition);
}

QList<QMessageBox*> visibleUpdateAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("updateAlert") && window->isVisible())
            alerts << qobject_cast<QMessageBox*>(window);
    return alerts;
}

// Both looks, for a test that reads the "dark" column.
void lightAndDarkRows()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The whole app in the look asked for, until the returned guard goes.
[[nodiscard]] auto appInLook(bool dark)
{
    const AppearanceMode before = ThemeManager::shared().currentAppearanceMode();
    ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
    PendraApp::applyAppearance();
    return qScopeGuard([before] {
        ThemeManager::shared().setCurrentAppearanceMode(before);
        PendraApp::applyAppearance();
    });
}

} // namespace

class TestAppShell : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // The signed-in screen checks the backend's health: a local stand-in answers it, so no test reaches
    // the hosted service, and a test sees an outage alert only when it serves one.
    FakeBackend m_backend;
    std::unique_ptr<PendraAppDelegate> m_delegate;

    QList<QUrl> m_openedUrls;

    PendraAppDelegate& delegate()
    {
        if (!m_delegate) {
            m_delegate = std::make_unique<PendraAppDelegate>();
            m_delegate->setExit([] {});
            // As on a desktop with a tray, where a closed window waits to be brought back.
            m_delegate->setTrayAvailability([] { return true; });
        }
        return *m_delegate;
    }

    // An authentication client of the local stand-in that keeps no session record of its own, which
    // would outlive the test under a key that no configuration names.
    static AuthClientPtr signInClient(const FakeAuthServer& server, Clock& clock)
    {
        return AuthClient::create(QUrl(server.url()), FakeAuthServer::anonKey(), nullptr, clock);
    }

    // The chat of a new note, opened from the note's screen in the signed-in window.
    static ChatSheet* openNoteChat(MainWindow& window, QPointer<Note>& note)
    {
        RootView* root = window.mainContentView()->rootView();
        if (!QTest::qWaitFor([root] { return root->notesListViewModel() != nullptr; }, 10000))
            return nullptr;
        NotesListViewModel* model = root->notesListViewModel();
        note = model->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("Launch planning"));
        note->setNoteType(QStringLiteral("transcription"));
        note->setSummary(QStringLiteral("The beta ships on Tuesday."));
        model->viewContext()->save();
        model->selectNote(note);
        NoteDetailPlaceholderView* screen = nullptr;
        if (!QTest::qWaitFor([&] { return (screen = window.findChild<NoteDetailPlaceholderView*>()) != nullptr; }))
            return nullptr;
        screen->askAI();
        return window.findChild<ChatSheet*>(QStringLiteral("noteDetailChatSheet"));
    }

    // "Repair Now" pressed in the corruption alert, and the alert that tells how the repair ended (a repair
    // takes its time: it backs the store up first).
    static QMessageBox* repairNowOutcome(MainWindow& window)
    {
        window.corruptionAlert()->findChild<QAbstractButton*>(QStringLiteral("repairNowButton"))->click();
        QMessageBox* outcome = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return (outcome = window.findChild<QMessageBox*>(QStringLiteral("repairOutcomeAlert"))) != nullptr;
                },
                30000))
            return nullptr;
        return outcome;
    }

    static void ask(ChatSheet& chat, const QString& question)
    {
        QTest::keyClicks(chat.findChild<QPlainTextEdit*>(QStringLiteral("chatInputField")), question);
        QTest::mouseClick(chat.findChild<QAbstractButton*>(QStringLiteral("chatSendButton")), Qt::LeftButton);
    }

    // A sign-in link's "data" for a session.
    static QString callbackData(const AuthCallbackData& data)
    {
        return QString::fromLatin1(
            data.encode().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

public slots:
    // Where the desktop would open an https page during the test.
    void receiveOpenedUrl(const QUrl& url) { m_openedUrls << url; }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
        // No authentication service: the stored session can never be restored, so the window stays on
        // the loading screen until the time limit or the user ends it.
        qputenv("SUPABASE_URL", "");
        qputenv("SUPABASE_ANON_KEY", "");
        PendraApp::setApplicationIdentity();
        QVERIFY(m_backend.isListening());
        m_backend.on("GET", "/api/health", FakeResponse::text("ok"));
        m_backend.useAsBackend();
    }

    void cleanupTestCase() { m_delegate.reset(); }

    // A release one test skips is offered again in the next.
    void cleanup() { UserDefaults::standard().remove(UpdateChecker::kSkippedVersionKey); }

    // The application object starts the error reporter; the DSN is deployment configuration, empty when
    // built in, so nothing is sent unless the deployment gives one.
    void applicationStartsTheErrorReporter_data()
    {
        QTest::addColumn<QByteArray>("dsn"); // null: not in the environment
        QTest::addColumn<bool>("uploading");
        QTest::newRow("built in") << QByteArray() << false;
        QTest::newRow("from the environment")
            << QByteArray("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42") << true;
        QTest::newRow("not usable") << QByteArray("http://0123456789abcdef0123456789abcdef@example.com/42") << false;
    }
    void applicationStartsTheErrorReporter()
    {
        QFETCH(QByteArray, dsn);
        QFETCH(bool, uploading);
        if (dsn.isNull())
            qunsetenv("SENTRY_DSN");
        else
            qputenv("SENTRY_DSN", dsn);
        ManualClock clock;
        {
            PendraApp app(std::nullopt, clock);
            auto& reporter = ErrorReporter::shared();
            QCOMPARE(reporter.isUploading(), uploading);
            const auto options = reporter.options();
            QVERIFY(!options.sendDefaultPii);
            QVERIFY(options.tracesSampler);
            QCOMPARE(options.tracesSampler(QStringLiteral("recording.session")), 1.0);
            QCOMPARE(options.tracesSampler(QStringLiteral("app.launch")), 0.1);
            QCOMPARE(options.profileSessionSampleRate, 1.0);
            QVERIFY(options.profileLifecycle == ErrorReporter::ProfileLifecycle::trace);
            QVERIFY(options.enableLogs);
        }
        qunsetenv("SENTRY_DSN");
        ErrorReporter::shared().start({}); // lets go of the test's clock
    }

    // While the application object lives, Return presses the focused button of any window, not the
    // window's default button.
    void applicationMakesReturnPressTheFocusedButton()
    {
        QDialog sheet;
        auto* layout = new QVBoxLayout(&sheet);
        auto* done = new QPushButton(QStringLiteral("Done"), &sheet);
        done->setDefault(true);
        layout->addWidget(done);
        auto* other = new QToolButton(&sheet);
        layout->addWidget(other);
        QSignalSpy closed(done, &QAbstractButton::clicked);
        QSignalSpy pressed(other, &QAbstractButton::clicked);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        other->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(other->hasFocus());
        ManualClock clock;
        {
            PendraApp app(std::nullopt, clock);
            QTest::keyClick(other, Qt::Key_Return);
            QCOMPARE(pressed.size(), 1);
            QCOMPARE(closed.size(), 0);
        }
        ErrorReporter::shared().start({}); // lets go of the test's clock
    }

    // At quit the application object goes after the event loop has ended: the sign-in client (and the
    // network manager whose thread it keeps running) goes with it, not on a turn of the loop that never
    // comes.
    void closingTheApplicationLetsGoOfTheSignInClient()
    {
        FakeAuthServer auth;
        auth.useAsAuthService();
        const auto noAuthService = qScopeGuard([] {
            qputenv("SUPABASE_URL", "");
            qputenv("SUPABASE_ANON_KEY", "");
        });
        ManualClock clock;
        QPointer<AuthClient> client;
        {
            PendraApp app(std::nullopt, clock);
            QVERIFY(app.start());
            client = app.appDelegate()->urlRouter().supabaseClient().get();
            QVERIFY(client);
        }
        QVERIFY(client.isNull());
        ErrorReporter::shared().start({}); // lets go of the test's clock
    }

    // The desktop's session manager ends a session by telling the toolkit to quit: that leads into the quit
    // path, which saves and then ends the process, rather than ending the event loop at once.
    void theSessionManagersQuitTakesTheQuitPath()
    {
        ManualClock clock;
        {
            PendraApp app(std::nullopt, clock);
            QVERIFY(app.start());
            int exits = 0;
            app.appDelegate()->setExit([&] { ++exits; });
            QEventLoop loop;
            bool loopRanOn = false;
            QTimer::singleShot(0, &loop, [&] {
                QEvent quit(QEvent::Quit);
                QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
                // Runs on the loop's next turn only if the quit did not end it.
                QTimer::singleShot(0, &loop, [&] {
                    loopRanOn = true;
                    loop.quit();
                });
            });
            loop.exec();
            QVERIFY(loopRanOn);
            QCOMPARE(exits, 1);
        }
        ErrorReporter::shared().start({}); // lets go of the test's clock
    }

    // The session manager asks for the data to be committed whenever it saves the desktop's session, also when the
    // session goes on (a session saved by hand, a logout another app cancels): the edits are stored and Pendra
    // runs on, with any recording; its quit, when one follows, is what ends Pendra.
    void savingTheDesktopSessionStoresEditsAndKeepsRunning()
    {
        ManualClock clock;
        {
            PendraApp app(std::nullopt, clock);
            QVERIFY(app.start());
            PendraAppDelegate* delegate = app.appDelegate();
            int exits = 0;
            delegate->setExit([&] { ++exits; });
            SharedPersistenceController& store = delegate->persistenceController();
            QTRY_VERIFY_WITH_TIMEOUT(store.isLoadFinished() && store.viewContext(), 10000);
            ManagedObjectContext* context = store.viewContext();
            auto* note = context->insert<Note>();
            note->setTitle(QStringLiteral("Kept through a session save"));
            // Only the toolkit makes a session manager; the handler reads nothing of the one it is handed.
            alignas(QSessionManager) std::byte manager[sizeof(QSessionManager)] {};
            emit qGuiApp->commitDataRequest(*reinterpret_cast<QSessionManager*>(manager));
            QVERIFY(!context->hasChanges());
            QVERIFY(!delegate->isQuitting());
            QCOMPARE(exits, 0);
            context->deleteObject(note);
            context->save();
        }
        ErrorReporter::shared().start({}); // lets go of the test's clock
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("textOnly");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << QStringList { "pendra" } << false << QString();
        QTest::newRow("callback") << QStringList { "pendra", "com.pendra.notes://auth-success?data=x" } << false
                                  << QStringLiteral("com.pendra.notes://auth-success?data=x");
        // A damaged sign-in link still reaches the sign-in, which says what is wrong with it.
        QTest::newRow("damaged callback") << QStringList { "pendra", "com.pendra.notes://auth-success?data=ab%ZZ" }
                                          << false << QStringLiteral("com.pendra.notes://auth-success?data=ab%25ZZ");
        QTest::newRow("damaged address of another scheme")
            << QStringList { "pendra", "https://example.com/a b" } << false << QString();
        QTest::newRow("help") << QStringList { "pendra", "--help" } << true << QString();
        QTest::newRow("version") << QStringList { "pendra", "-v" } << true << QString();
        QTest::newRow("unknown option") << QStringList { "pendra", "--frobnicate" } << true << QString();
        QTest::newRow("two urls") << QStringList { "pendra", "a:b", "c:d" } << true << QString();
        // Qt's own options are the toolkit's: a session manager restores the app with "-session", and
        // "-platform xcb" runs it under XWayland.
        QTest::newRow("session restore") << QStringList { "pendra", "-session", "10d2c4e1a5_1734300000" } << false
                                         << QString();
        QTest::newRow("platform and callback")
            << QStringList { "pendra", "-platform", "xcb", "com.pendra.notes://auth-success?data=x" } << false
            << QStringLiteral("com.pendra.notes://auth-success?data=x");
        QTest::newRow("platform with equals") << QStringList { "pendra", "--platform=xcb" } << false << QString();
        QTest::newRow("style and display")
            << QStringList { "pendra", "-style", "fusion", "-display", ":1", "-reverse" } << false << QString();
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, textOnly);
        QFETCH(QString, url);
        const auto parsed = PendraApp::parseCommandLine(arguments);
        QCOMPARE(parsed.textOnly, textOnly);
        QCOMPARE(parsed.url ? parsed.url->toString() : QString(), url);
    }

    // Only the full 15 s declare the sign-in failed; a restore that ends earlier leaves no error.
    void signInTimeLimit_data()
    {
        QTest::addColumn<bool>("restoreEndsEarly");
        QTest::newRow("restore hangs") << false;
        QTest::newRow("restore ends at 5 s") << true;
    }
    void signInTimeLimit()
    {
        QFETCH(bool, restoreEndsEarly);
        // The session manager's own watchdog runs on a clock of its own that stands still here.
        ManualClock managerClock;
        SharedAuthManager auth(managerClock);
        ManualClock clock;
        MainWindow window(delegate(), auth, clock);
        QCOMPARE(window.content(), MainWindow::Content::loading);
        clock.advance(5);
        if (restoreEndsEarly)
            auth.setIsAuthCheckInProgress(false);
        clock.advance(9.9);
        QCOMPARE(auth.authenticationError().has_value(), false);
        clock.advance(0.2);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QCOMPARE(auth.authenticationError(),
            restoreEndsEarly ? std::nullopt : std::optional<QString>(MainWindow::kSignInTimedOut));
        QCOMPARE(
            window.signInView()->authenticationError(), restoreEndsEarly ? QString() : MainWindow::kSignInTimedOut);
    }

    void loadingScreenOffersAWayOutAfterEightSeconds()
    {
        ManualClock managerClock;
        SharedAuthManager auth(managerClock);
        ManualClock clock;
        KeychainManager keychain;
        keychain.storeTokens(QStringLiteral("stale-access"), QStringLiteral("stale-refresh"), 4102444800.0);
        UserDefaults::standard().setValue(keychain.tokenExpiresAtKey, 4102444800.0);
        // The authentication client's copy of the same session.
        QVERIFY(!PendraSupabaseAuthStorage().store(QStringLiteral("supabase.auth.token"),
            R"({"access_token":"stale-access","refresh_token":"stale-refresh","expires_at":4102444800})"));
        QVERIFY(PendraSupabaseAuthStorage::storedSessionTokens());
        MainWindow window(delegate(), auth, clock);
        PreloaderView* loading = window.preloaderView();
        clock.advance(7.9);
        QVERIFY(!loading->showTimeoutMessage());
        clock.advance(0.2);
        QVERIFY(loading->showTimeoutMessage());
        auto* button = loading->findChild<QAbstractButton*>(QStringLiteral("preloaderContinueToSignIn"));
        QVERIFY(button);
        button->click();
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QVERIFY(!keychain.getToken(QStringLiteral("access_token")));
        QVERIFY(!keychain.getToken(QStringLiteral("refresh_token")));
        QVERIFY(!keychain.getToken(keychain.tokenExpiresAtKey));
        QVERIFY(!UserDefaults::standard().contains(keychain.tokenExpiresAtKey));
        QVERIFY(!PendraSupabaseAuthStorage::storedSessionTokens());
        clock.advance(20); // the time limit was cancelled with the loading screen
        QVERIFY(!auth.authenticationError());
    }

    // Tab reaches "Continue to Sign In" and shows a ring on it; a click shows none.
    void continueToSignInShowsKeyboardFocus()
    {
        ManualClock managerClock;
        SharedAuthManager auth(managerClock);
        ManualClock clock;
        PreloaderView loading(auth, clock);
        loading.resize(600, 400);
        loading.show();
        loading.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&loading));
        loading.appear();
        clock.advance(8.1);
        auto* button = loading.findChild<QAbstractButton*>(QStringLiteral("preloaderContinueToSignIn"));
        QVERIFY(button && button->isVisible());
        const QImage resting = button->grab().toImage();
        button->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY(!edgesDiffer(button->grab().toImage(), resting));
        button->clearFocus();
        QTest::keyClick(&loading, Qt::Key_Tab);
        QTRY_VERIFY(button->hasFocus());
        QVERIFY(edgesDiffer(button->grab().toImage(), resting));
        QCOMPARE(button->size(), resting.size() / resting.devicePixelRatio());
    }

    void corruptionAlertShowsTheReportedProblem_data()
    {
        QTest::addColumn<QVariant>("object");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << QVariant(QStringLiteral("database disk image is malformed"))
                              << QStringLiteral("database disk image is malformed");
        QTest::newRow("text with markup") << QVariant(QStringLiteral("file is <b>not</b> a database & more"))
                                          << QStringLiteral("file is <b>not</b> a database & more");
        QTest::newRow("number") << QVariant(11) << QStringLiteral("An unknown database issue was detected");
        QTest::newRow("nothing") << QVariant() << QStringLiteral("An unknown database issue was detected");
        // SQLite reports up to a hundred problems in one answer: the alert shows the report's start.
        QString report = QStringLiteral("*** in database main ***");
        for (int cell = 99; cell > 0; --cell)
            report += QStringLiteral("\nOn tree page 229 cell %1: Rowid 127 out of order").arg(cell);
        QTest::newRow("long integrity report") << QVariant(report) << report.left(300) + QStringLiteral("…");
    }
    void corruptionAlertShowsTheReportedProblem()
    {
        QFETCH(QVariant, object);
        QFETCH(QString, shown);
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        NotificationCenter::defaultCenter().post(QStringLiteral("DatabaseCorruptionDetected"), object);
        QVERIFY(!window.corruptionAlert()); // not before the window has appeared
        window.show();
        NotificationCenter::defaultCenter().post(QStringLiteral("DatabaseCorruptionDetected"), object);
        QMessageBox* alert = window.corruptionAlert();
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->windowTitle(), QStringLiteral("Database Corruption Detected"));
        QCOMPARE(alert->text(), QStringLiteral("Database Corruption Detected"));
        QVERIFY(alert->informativeText().endsWith(QStringLiteral("\n\nError: ") + shown));
        QCOMPARE(alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);
        QStringList buttons;
        for (QAbstractButton* button : alert->buttons())
            buttons.append(button->text());
        buttons.sort();
        QCOMPARE(buttons, (QStringList { QStringLiteral("Later"), QStringLiteral("Repair Now") }));
        // The alert and its buttons fit on the screen.
        QVERIFY2(alert->height() <= alert->screen()->availableGeometry().height(),
            qPrintable(QStringLiteral("%1 px high").arg(alert->height())));
        alert->reject();
        window.hide();
    }

    // Damage the store reports before the window first shows, while the window is made or even before, is
    // announced as the window shows instead of going unseen.
    void corruptionFoundBeforeTheWindowShowsIsAnnounced_data()
    {
        QTest::addColumn<bool>("beforeTheWindowIsMade");
        QTest::addColumn<QString>("shown");
        QTest::newRow("while the window is made") << false << "database disk image is malformed";
        QTest::newRow("before the window is made") << true << "An unknown database issue was detected";
    }
    void corruptionFoundBeforeTheWindowShowsIsAnnounced()
    {
        QFETCH(bool, beforeTheWindowIsMade);
        QFETCH(QString, shown);
        ScratchDataHome home;
        if (beforeTheWindowIsMade)
            QVERIFY(home.damageStore());
        PendraAppDelegate launched;
        launched.setExit([] {});
        QTRY_VERIFY(launched.persistenceController().isLoadFinished());
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        if (!beforeTheWindowIsMade)
            NotificationCenter::defaultCenter().post(QStringLiteral("DatabaseCorruptionDetected"), shown);
        QVERIFY(!window.corruptionAlert());

        window.show();
        QMessageBox* alert = window.corruptionAlert();
        QVERIFY(alert && alert->isVisible());
        QVERIFY(alert->informativeText().endsWith(QStringLiteral("\n\nError: ") + shown));
        alert->reject();
        launched.setMainWindow(nullptr);
        window.hide();
    }

    // "Install Update" fades from its grey to the lighter one while hovered and back when the pointer
    // leaves, starting from the grey it shows rather than jumping.
    void updateButtonFadesBetweenItsGreys()
    {
        UpdateButton button;
        button.show();
        QCOMPARE(button.fill(), UpdateButton::restingFill());
        const auto drawn = [&] { return button.grab().toImage().pixelColor(3, button.height() / 2); };

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&button, &enter);
        QVERIFY(button.isHovering());
        QCOMPARE(button.fill(), UpdateButton::restingFill());
        QTRY_COMPARE(button.fill(), UpdateButton::hoverFill());
        QCOMPARE(drawn().rgb(), UpdateButton::hoverFill().rgb());

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        QVERIFY(!button.isHovering());
        QTRY_COMPARE(button.fill(), UpdateButton::restingFill());
        QCOMPARE(drawn().rgb(), UpdateButton::restingFill().rgb());
    }

    void menusOfferUpdatesAndQuit()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        // No feed is configured here: there is no updater, so the command is disabled.
        QVERIFY(!window.checkForUpdatesAction()->isEnabled());
        auto* quit = window.findChild<QAction*>(QStringLiteral("quitAction"));
        QVERIFY(quit);
        QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QStringList fileMenu;
        for (QAction* action : window.menuBar()->actions().first()->menu()->actions())
            fileMenu.append(action->text());
        QVERIFY(!fileMenu.contains(QStringLiteral("New")));
        // Edit > Delete has no key of its own, so the Delete key stays with a focused text field;
        // without a notes list it does nothing.
        auto* remove = window.findChild<QAction*>(QStringLiteral("deleteAction"));
        QVERIFY(remove);
        QVERIFY(remove->shortcut().isEmpty());
        remove->trigger();
    }

    // Edit > Delete is offered only with something to delete: the signed-in user's selected notes, or the
    // text of a focused field. Signed out it is disabled, also while the screen left behind at the sign-out
    // still has a note selected.
    void editDeleteOnlyWithSomethingToDelete()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* remove = window.findChild<QAction*>(QStringLiteral("deleteAction"));
        QMenu* edit = window.menuBar()->actions().at(1)->menu();
        QCOMPARE(edit->title(), QStringLiteral("&Edit"));
        const auto offered = [&] {
            emit edit->aboutToShow();
            return remove->isEnabled();
        };
        QVERIFY(!offered());
        auth.setIsAuthCheckInProgress(false);
        QVERIFY(!offered());

        auth.setIsUserSignedIn(true);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
        NotesListViewModel* model = root->notesListViewModel();
        auto* note = model->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("Quarterly review"));
        note->setNoteType(QStringLiteral("transcription"));
        note->setTimestamp(QDateTime::currentDateTimeUtc());
        model->viewContext()->save();
        model->setSelectedNoteIDs({});
        window.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &window);
        QVERIFY(!offered());
        auto* field = window.mainContentView()->findChild<QLineEdit*>();
        QVERIFY(field);
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QVERIFY(offered());
        window.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &window);
        model->selectNote(note);
        // The list takes in the new note on a later turn.
        QTRY_VERIFY(offered());

        auth.setIsUserSignedIn(false);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QVERIFY(!offered());
        remove->trigger();
        QCoreApplication::processEvents();
        for (QMessageBox* box : window.findChildren<QMessageBox*>())
            QVERIFY2(!box->isVisible(), qPrintable(box->text()));
        window.hide();
    }

    // File > Settings... opens the settings of the signed-in user; before that it has nothing to open,
    // and signing out closes them with the rest of the signed-in content.
    void settingsCommandOnlyWhileSignedIn()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        auto* settings = window.findChild<QAction*>(QStringLiteral("settingsAction"));
        QCOMPARE(window.content(), MainWindow::Content::loading);
        QVERIFY(!settings->isEnabled());
        auth.setIsAuthCheckInProgress(false);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QVERIFY(!settings->isEnabled());
        auth.setIsUserSignedIn(true);
        QCOMPARE(window.content(), MainWindow::Content::signedIn);
        QVERIFY(settings->isEnabled());
        settings->trigger();
        QPointer<SettingsView> sheet = window.findChild<SettingsView*>();
        QVERIFY(sheet && sheet->isVisible());
        auth.setIsUserSignedIn(false);
        QVERIFY(!settings->isEnabled());
        QTRY_VERIFY(!sheet || !sheet->isVisible());
    }

    // Ctrl+Q quits while the settings sheet, or an alert over it, is open: the sheet blocks the window whose File
    // menu has the key.
    void ctrlQQuitsFromTheSettingsSheet_data()
    {
        QTest::addColumn<bool>("alertOverTheSheet");
        QTest::newRow("settings sheet") << false;
        QTest::newRow("alert over the settings") << true;
    }
    void ctrlQQuitsFromTheSettingsSheet()
    {
        QFETCH(bool, alertOverTheSheet);
        ManualClock clock;
        SharedAuthManager auth(clock);
        PendraAppDelegate quitting;
        int exits = 0;
        quitting.setExit([&] { ++exits; });
        MainWindow window(quitting, auth, clock);
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.findChild<QAction*>(QStringLiteral("settingsAction"))->trigger();
        QPointer<QWidget> active = window.findChild<SettingsView*>();
        QVERIFY(active);
        if (alertOverTheSheet) {
            auto* box = new QMessageBox(
                QMessageBox::Warning, QStringLiteral("Pendra"), QStringLiteral("Over it"), QMessageBox::Ok, active);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            active = box;
        }
        active->activateWindow();
        QTRY_VERIFY(active->isActiveWindow());
        QTest::keyClick(active, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(exits, 1);
        window.hide();
    }

    // A note's chat leaves with the signed-in content: left open, it stood over the sign-in screen with the
    // signed-out user's conversation, in the way of Continue.
    void signingOutClosesTheNotesChat()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setAccessToken(QStringLiteral("access-of-user-a-0123456789"));
        auth.setIsUserSignedIn(true);
        QPointer<Note> note;
        QPointer<ChatSheet> chat = openNoteChat(window, note);
        QVERIFY(chat && chat->isVisible());

        auth.setIsUserSignedIn(false);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QTRY_VERIFY(!chat || !chat->isVisible());
        if (note)
            delegate().persistenceController().deleteNoteWithSync(note);
        window.hide();
    }

    // The notice of a recording stopped for inactivity leaves with the signed-in content too: left open, it
    // stood over the sign-in screen, offering to resume a recording that had gone with the signed-out user.
    void signingOutClosesTheInactivityNotice()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setAccessToken(QStringLiteral("access-of-user-a-0123456789"));
        auth.setIsUserSignedIn(true);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
        root->notesListViewModel()->setShowInactivityModal(true);
        QPointer<QDialog> notice;
        QTRY_VERIFY(
            (notice = window.findChild<QDialog*>(QStringLiteral("noteDetailInactivitySheet"))) && notice->isVisible());

        auth.setIsUserSignedIn(false);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QTRY_VERIFY(!notice || !notice->isVisible());
        window.hide();
    }

    // A question the backend refuses for its token (one that ran out while the computer slept, say) renews
    // the session as any backend request does, and the next question goes with the renewed token: without
    // that, every question met "Please sign in to use chat" while the window showed the user signed in.
    void chatRefusedForItsTokenRenewsTheSession()
    {
        ManualClock clock;
        FakeAuthServer server;
        FakeBackend backend;
        backend.on("GET", "/api/health", FakeResponse::text("ok"));
        backend.useAsBackend();
        auto restore = qScopeGuard([this] { m_backend.useAsBackend(); });
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setSupabaseClient(signInClient(server, clock));
        QTRY_VERIFY(!auth.isAuthCheckInProgress());
        const auto issued = server.createSession({ QStringLiteral("USER-A"), QStringLiteral("a@example.com"), {} });
        AuthCallbackData data;
        data.accessToken = issued.accessToken;
        data.refreshToken = issued.refreshToken;
        data.expiresAt = double(issued.expiresAt);
        data.user.id = issued.user.id;
        QUrl link(kAppIdentifier + QStringLiteral("://auth-success"));
        link.setQuery(QStringLiteral("data=") + callbackData(data));
        auth.handleAuthCallback(link);
        QTRY_COMPARE(window.content(), MainWindow::Content::signedIn);
        QTRY_VERIFY(!auth.isAuthCheckInProgress());
        const QByteArray refused = "Bearer " + auth.accessToken().toUtf8();
        backend.onRequest("POST", "/api/chat", [refused](const RecordedRequest& request) {
            return request.header("Authorization") == refused
                ? FakeResponse::json(QJsonObject { { "error", "Token expired" } }, 401)
                : FakeResponse::json(QJsonObject { { "answer", "Renewed answer" } });
        });
        QPointer<Note> note;
        QPointer<ChatSheet> chat = openNoteChat(window, note);
        QVERIFY(chat);

        ask(*chat, QStringLiteral("Why?"));
        QTRY_COMPARE(
            chat->viewModel().errorMessage(), std::optional<QString>(QStringLiteral("Please sign in to use chat")));
        QTRY_VERIFY("Bearer " + auth.accessToken().toUtf8() != refused);
        QVERIFY(auth.isUserSignedIn());
        ask(*chat, QStringLiteral("And now?"));
        QTRY_COMPARE(chat->viewModel().messages().last().content, QStringLiteral("Renewed answer"));
        QCOMPARE(chat->viewModel().errorMessage(), std::nullopt);

        chat->reject();
        if (note)
            delegate().persistenceController().deleteNoteWithSync(note);
        auth.clearStoredTokens();
        window.hide();
    }

    // A sign-in link opened while signed in (an old one from the browser's history, a broken one, a forged
    // one, or a second sign-in) is settled behind the signed-in screen: the screen, its workspace and its
    // recorder stay instead of being torn down behind the loading screen.
    void signInLinkWhileSignedInKeepsTheScreen_data()
    {
        QTest::addColumn<QString>("link"); // "none", "not base64", "expired", "forged", "another account"
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("userId");
        QTest::newRow("no data") << "none" << QStringLiteral("Invalid callback URL: missing data parameter")
                                 << QStringLiteral("USER-A");
        QTest::newRow("not base64") << "not base64" << QStringLiteral("Invalid callback data: could not decode base64")
                                    << QStringLiteral("USER-A");
        QTest::newRow("expired") << "expired" << QStringLiteral("Received expired authentication token from callback.")
                                 << QStringLiteral("USER-A");
        QTest::newRow("forged") << "forged"
                                << QStringLiteral(
                                       "This sign-in link was refused. You are still signed in as a@example.com.")
                                << QStringLiteral("USER-A");
        QTest::newRow("another account") << "another account" << QString() << QStringLiteral("USER-B");
    }
    void signInLinkWhileSignedInKeepsTheScreen()
    {
        QFETCH(QString, link);
        QFETCH(QString, error);
        QFETCH(QString, userId);
        ManualClock clock;
        FakeAuthServer server;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setSupabaseClient(signInClient(server, clock));
        QTRY_VERIFY(!auth.isAuthCheckInProgress());
        auth.setUserId(QStringLiteral("USER-A"));
        auth.setUserEmail(QStringLiteral("a@example.com"));
        auth.setAccessToken(QStringLiteral("access-of-user-a-0123456789"));
        auth.setIsUserSignedIn(true);
        QPointer<MainContentView> content = window.mainContentView();
        QVERIFY(content);
        QTRY_VERIFY(content->rootView()->recorder());
        QPointer<ProcessTapRecorder> recorder = content->rootView()->recorder();

        AuthCallbackData data;
        data.accessToken = QStringLiteral("link-access-token-0123456789");
        data.refreshToken = QStringLiteral("link-refresh-token");
        data.expiresAt = clock.now() + 3600;
        data.user.id = QStringLiteral("USER-B");
        if (link == QLatin1String("expired"))
            data.expiresAt = clock.now() - 60;
        if (link == QLatin1String("another account")) {
            const auto issued = server.createSession({ QStringLiteral("USER-B"), QStringLiteral("b@example.com"), {} });
            data.accessToken = issued.accessToken;
            data.refreshToken = issued.refreshToken;
            data.expiresAt = double(issued.expiresAt);
        }
        QUrl url(kAppIdentifier + QStringLiteral("://auth-success"));
        if (link == QLatin1String("not base64"))
            url.setQuery(QStringLiteral("data=%%%"));
        else if (link != QLatin1String("none"))
            url.setQuery(QStringLiteral("data=") + callbackData(data));
        auth.handleAuthCallback(url);
        QCOMPARE(window.content(), MainWindow::Content::signedIn);
        QTRY_VERIFY(!auth.isAuthCheckInProgress());
        QTRY_COMPARE(auth.userId(), userId);
        QCOMPARE(window.content(), MainWindow::Content::signedIn);
        QCOMPARE(window.mainContentView(), content.data());
        QCOMPARE(content->rootView()->recorder(), recorder.data());
        QCOMPARE(auth.authenticationError().value_or(QString()), error);
        QVERIFY(auth.isUserSignedIn());
        // The error is shown over the signed-in screen, which has no place of its own for it.
        QMessageBox* alert = window.authenticationAlert();
        QCOMPARE(alert && alert->isVisible(), !error.isEmpty());
        if (alert) {
            QCOMPARE(alert->text(), QStringLiteral("Sign-In Problem"));
            QCOMPARE(alert->informativeText(), error);
            alert->close();
        }
        auth.clearStoredTokens();
        window.hide();
    }

    // Signing out goes straight to the sign-in screen: the check the new authentication client makes has no
    // session to restore, and runs behind it instead of flashing the loading screen. A sign-in link opened
    // there still shows the loading screen while its session is confirmed.
    void signingOutGoesStraightToTheSignInScreen()
    {
        ManualClock clock;
        FakeAuthServer server;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setAccessToken(QStringLiteral("access-of-user-a-0123456789"));
        auth.setIsUserSignedIn(true);
        QCOMPARE(window.content(), MainWindow::Content::signedIn);
        auto* stack = window.findChild<QStackedWidget*>();
        QList<QWidget*> shown;
        connect(stack, &QStackedWidget::currentChanged, this, [&] { shown.append(stack->currentWidget()); });
        QSignalSpy checks(&auth, &SharedAuthManager::isAuthCheckInProgressChanged);

        auth.signOut();
        QTRY_VERIFY(checks.contains(QVariantList { true }));
        clock.advance(2);
        QVERIFY(!auth.isAuthCheckInProgress());
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QCOMPARE(shown, QList<QWidget*> { window.signInView() });

        // The authentication client the application makes after a sign-out.
        auth.setSupabaseClient(signInClient(server, clock));
        QTRY_VERIFY(!auth.isAuthCheckInProgress());
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        const auto issued = server.createSession({ QStringLiteral("USER-B"), QStringLiteral("b@example.com"), {} });
        AuthCallbackData data;
        data.accessToken = issued.accessToken;
        data.refreshToken = issued.refreshToken;
        data.expiresAt = double(issued.expiresAt);
        data.user.id = issued.user.id;
        QUrl link(kAppIdentifier + QStringLiteral("://auth-success"));
        link.setQuery(QStringLiteral("data=") + callbackData(data));
        auth.handleAuthCallback(link);
        QCOMPARE(window.content(), MainWindow::Content::loading);
        QTRY_COMPARE(window.content(), MainWindow::Content::signedIn);
        auth.clearStoredTokens();
        window.hide();
    }

    // Continue on the sign-in screen starts afresh: the session manager forgets the last attempt's error
    // with the screen, so meeting the same failure again shows it again.
    void continueEndsTheLastSignInError()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        auth.setIsAuthCheckInProgress(false);
        SignInView* signIn = window.signInView();
        signIn->setUrlOpener([](const QUrl&) { return true; });
        auth.setAuthenticationError(QStringLiteral("Authentication timed out. Please try signing in again."));
        QCOMPARE(signIn->authenticationError(), *auth.authenticationError());

        signIn->openWebSignIn();
        QCOMPARE(auth.authenticationError(), std::nullopt);
        auth.setAuthenticationError(QStringLiteral("Authentication timed out. Please try signing in again."));
        QCOMPARE(signIn->authenticationError(), *auth.authenticationError());
    }

    // Signed out while the signed-in screen's outage alert is up: the alert goes with that screen, and
    // the sign-in screen raises its own, so one alert is left and not two alike.
    void outageAlertLeavesWithTheSignedInScreen()
    {
        FakeBackend backend;
        backend.on("GET", "/api/health", FakeResponse::text("maintenance", 503));
        backend.useAsBackend();
        auto restore = qScopeGuard([this] { m_backend.useAsBackend(); });
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsUserSignedIn(true);
        auth.setIsAuthCheckInProgress(false);
        RootView* root = window.mainContentView()->rootView();
        const auto visibleAlerts = [&window] {
            QList<QMessageBox*> shown;
            for (QMessageBox* alert : window.findChildren<QMessageBox*>(QStringLiteral("serviceUnavailableAlert")))
                if (alert->isVisible())
                    shown.append(alert);
            return shown;
        };
        QTRY_COMPARE(visibleAlerts().size(), 1);
        QPointer<QMessageBox> rootAlert = visibleAlerts().first();
        QCOMPARE(rootAlert->parentWidget(), root);

        auth.setIsUserSignedIn(false);
        QTRY_VERIFY(!rootAlert || !rootAlert->isVisible());
        QTRY_COMPARE(visibleAlerts().size(), 1);
        QCOMPARE(visibleAlerts().first()->parentWidget(), window.signInView());
        window.hide();
    }

    // An outage found while the window waits in the tray (a session came meanwhile) is told when the window is
    // brought back, over it, not in an alert standing alone on the desktop.
    void outageFoundInTheTrayWaitsForTheWindow()
    {
        FakeBackend backend;
        backend.on("GET", "/api/health", FakeResponse::text("maintenance", 503));
        backend.useAsBackend();
        auto restore = qScopeGuard([this] { m_backend.useAsBackend(); });
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        window.close();
        QVERIFY(!window.isVisible());
        auth.setIsUserSignedIn(true);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY(root->showHealthAlert());
        const auto shownAlert = [&window]() -> QMessageBox* {
            for (QMessageBox* alert : window.findChildren<QMessageBox*>(QStringLiteral("serviceUnavailableAlert")))
                if (alert->isVisible())
                    return alert;
            return nullptr;
        };
        QVERIFY(!shownAlert());

        window.show();
        QTRY_VERIFY(shownAlert());
        QCOMPARE(shownAlert()->parentWidget(), root);
        QVERIFY(shownAlert()->informativeText().contains(QStringLiteral("maintenance")));
        shownAlert()->accept();
        QVERIFY(!root->showHealthAlert());
        auth.setIsUserSignedIn(false);
        window.hide();
    }

    // Signing out ends the imports still waiting: their notes say so at once, while the screen that is left
    // lives on until its recorder has stopped, and an answer coming meanwhile raises no alert over the sign-in
    // screen.
    void signingOutEndsTheImportsWaiting()
    {
        FakeBackend backend;
        backend.on("POST", "/api/youtube/transcript", FakeResponse::silent());
        backend.useAsBackend();
        auto restore = qScopeGuard([this] { m_backend.useAsBackend(); });
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setAccessToken(QStringLiteral("access-of-user-a-0123456789"));
        auth.setIsUserSignedIn(true);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY(root->notesListViewModel());
        NotesListViewModel* workspace = root->notesListViewModel();
        workspace->startNewNote(NewNoteKind::youtube, QStringLiteral("https://youtu.be/slow"));
        QVERIFY(backend.waitForRequests(1));
        QCOMPARE(workspace->loadingTranscriptNoteIDs().size(), 1);
        QPointer<Note> note = qobject_cast<Note*>(delegate().persistenceController().viewContext()->existingObject(
            *workspace->loadingTranscriptNoteIDs().cbegin()));
        QVERIFY(note);

        auth.setIsUserSignedIn(false);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QCOMPARE(note->transcription(), std::optional<QString>(NotesListViewModel::kImportCutShortText));
        QVERIFY(workspace->loadingTranscriptNoteIDs().isEmpty());
        QVERIFY(!workspace->showYouTubeTranscriptErrorAlert());
        if (note)
            delegate().persistenceController().deleteNoteWithSync(note);
        window.hide();
    }

    // A signed-out screen stays only while its recorder stops: the next sign-in releases it, so signing
    // out and in again does not pile up hidden screens with their workspaces.
    void signingInAgainReleasesTheStoppedScreen()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        QPointer<MainContentView> first = window.mainContentView();
        QVERIFY(first);
        QTRY_VERIFY(first->rootView()->recorder());

        auth.setIsUserSignedIn(false);
        QCOMPARE(window.content(), MainWindow::Content::signedOut);
        QTRY_VERIFY(!first || !first->rootView()->recorder());
        auth.setIsUserSignedIn(true);
        QVERIFY(!first);
        QCOMPARE(window.findChildren<MainContentView*>(), { window.mainContentView() });

        // One signed in again before its recorder has stopped is kept until a later sign-in finds it stopped.
        QPointer<MainContentView> second = window.mainContentView();
        QTRY_VERIFY(second->rootView()->recorder());
        auth.setIsUserSignedIn(false);
        QVERIFY(second->rootView()->recorder()); // the stop ends on a later turn
        auth.setIsUserSignedIn(true);
        QVERIFY(second);
        QTRY_VERIFY(!second->rootView()->recorder());
        auth.setIsUserSignedIn(false);
        auth.setIsUserSignedIn(true);
        QVERIFY(!second);
        window.hide();
    }

    // A session that comes while the window waits in the tray (closed on the loading or the sign-in screen) gets
    // its screen set up at once: the tray's Quick Record has a recorder to start, and the window brought back
    // shows the notes, not a "Loading..." that never ends.
    void signedInWhileInTheTrayShowsTheNotes_data()
    {
        QTest::addColumn<bool>("closedWhileLoading");
        QTest::newRow("closed on the loading screen") << true;
        QTest::newRow("closed on the sign-in screen") << false;
    }

    void signedInWhileInTheTrayShowsTheNotes()
    {
        QFETCH(bool, closedWhileLoading);
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        if (!closedWhileLoading)
            auth.setIsAuthCheckInProgress(false);
        window.close();
        QVERIFY(!window.isVisible());
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        QCOMPARE(window.content(), MainWindow::Content::signedIn);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY(root->recorder());

        window.show();
        QTRY_VERIFY(root->currentContent() != root->findChild<QWidget*>(QStringLiteral("audioInitializingView")));
        auth.setIsUserSignedIn(false);
        window.hide();
    }

    // A screen left at sign-out keeps the signed-out user's backend client while its recorder stops: the next
    // user's token is not the one to end that recording's session with.
    void aSignedOutScreenKeepsItsUsersToken()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setAccessToken(QStringLiteral("token-A"));
        auth.setIsUserSignedIn(true);
        QPointer<MainContentView> content = window.mainContentView();
        QTRY_VERIFY(content->rootView()->recorder());
        const auto first = content->rootView()->recorder()->transcriber();
        QVERIFY(first);
        auth.setAccessToken(QStringLiteral("token-A2")); // renewed while signed in
        const auto renewed = content->rootView()->recorder()->transcriber();
        QVERIFY(renewed && renewed != first);

        auth.setIsUserSignedIn(false);
        QVERIFY(content->rootView()->recorder());
        auth.setAccessToken(QStringLiteral("token-B"));
        QCOMPARE(content->rootView()->recorder()->transcriber(), renewed);
        window.hide();
    }

    // Made while the desktop has no tray (a panel that starts after Pendra at login), the icon is still asked for, so
    // the tray that comes later shows it.
    void trayIconWaitsForATrayThatComesLater()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        StatusItem item;
        QVERIFY(item.trayIcon()->isVisible());
    }

    void statusMenuQuickRecordPostsOneRequest()
    {
        StatusItem item;
        QCOMPARE(item.toolTip(), StatusItem::kQuickRecord);
        // A tray host finds the glyph by its theme name; one without it shows the drawn white glyph.
        const QIcon icon = item.trayIcon()->icon();
        QCOMPARE(icon.name(), QStringLiteral("audio-input-microphone-symbolic"));
        const QImage drawn = icon.pixmap(22).toImage();
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (qAlpha(drawn.pixel(x, y)) == 255) {
                    ++opaque;
                    QCOMPARE(drawn.pixelColor(x, y), QColor(Qt::white));
                }
        QVERIFY(opaque > 0);
        QStringList titles;
        for (QAction* action : item.menu()->actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(titles, (QStringList { "Quick Record", "-", "Open Pendra", "-", "Quit Pendra" }));
        QList<Notification> posted;
        QObject context;
        NotificationCenter::defaultCenter().observe(QStringLiteral("createNewNoteFromMeeting"), &context,
            [&](const Notification& notification) { posted.append(notification); });
        item.primaryRecordingAction()->trigger();
        QCOMPARE(posted.size(), 1);
        QCOMPARE(
            posted[0].userInfo, (QVariantMap { { QStringLiteral("meetingApp"), QStringLiteral("Quick Record") } }));
        QCOMPARE(item.primaryRecordingAction()->text(), StatusItem::kQuickRecord);
    }

    // A quit may wait for a recording to stop; the tray's Quick Record starts no new one meanwhile.
    void trayStartsNoRecordingWhileQuitting()
    {
        PendraAppDelegate quitting;
        quitting.setExit([] {});
        quitting.applicationDidFinishLaunching();
        QVERIFY(quitting.statusItem());
        int requests = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("createNewNoteFromMeeting"), &context, [&](const Notification&) { ++requests; });
        quitting.requestQuit();
        QAction* primary = quitting.statusItem()->primaryRecordingAction();
        QVERIFY(!primary->isEnabled());
        // Opening the tray menu refreshes the entry; it stays disabled.
        quitting.statusItem()->refreshStatusItem();
        QVERIFY(!primary->isEnabled());
        primary->trigger();
        QCOMPARE(requests, 0);
    }

    // The entry a quit disables reads as disabled, light or dark: greyer than the entries that still work, not
    // drawn like them nor doubled by a bright engraving.
    void disabledTrayEntryLooksDisabled_data() { lightAndDarkRows(); }

    void disabledTrayEntryLooksDisabled()
    {
        QFETCH(bool, dark);
        const auto look = appInLook(dark);
        PendraAppDelegate quitting;
        quitting.setExit([] {});
        quitting.applicationDidFinishLaunching();
        quitting.requestQuit();
        QMenu* menu = quitting.statusItem()->menu();
        menu->popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        // The contrast of the row's strongest ink with the menu behind it.
        const auto ink = [&](QAction* action) {
            const QRect row = menu->actionGeometry(action);
            const QColor background = image.pixelColor(row.right() - 2, row.center().y());
            double strongest = 1;
            for (int y = row.top(); y <= row.bottom(); ++y) {
                for (int x = row.left(); x <= row.right(); ++x)
                    strongest = std::max(strongest, palette::contrast(image.pixelColor(x, y), background));
            }
            return strongest;
        };
        QAction* disabled = quitting.statusItem()->primaryRecordingAction();
        QVERIFY(!disabled->isEnabled());
        const double open = ink(menu->findChild<QAction*>(QStringLiteral("statusMenuOpen")));
        const double quickRecord = ink(disabled);
        QVERIFY2(quickRecord < 0.75 * open, qPrintable(QStringLiteral("%1 against %2").arg(quickRecord).arg(open)));
        QVERIFY2(quickRecord > 1.5, qPrintable(QString::number(quickRecord)));
        menu->close();
    }

    // The lines that group the tray menu's entries (Quick Record apart from Quit Pendra) show in both modes: the
    // style drew them a shade darker than the dark menu, where they could not be seen.
    void trayMenuSeparatorsShow_data() { lightAndDarkRows(); }

    void trayMenuSeparatorsShow()
    {
        QFETCH(bool, dark);
        const auto look = appInLook(dark);
        StatusItem item;
        QMenu* menu = item.menu();
        menu->popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        const QRect open = menu->actionGeometry(menu->findChild<QAction*>(QStringLiteral("statusMenuOpen")));
        const QColor background = image.pixelColor(open.right() - 2, open.center().y());
        int separators = 0;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                continue;
            ++separators;
            const QRect line = menu->actionGeometry(action);
            double strongest = 1;
            for (int y = line.top(); y <= line.bottom(); ++y)
                strongest = std::max(strongest, palette::contrast(image.pixelColor(line.center().x(), y), background));
            QVERIFY2(strongest > 1.4, qPrintable(QString::number(strongest)));
        }
        QCOMPARE(separators, 2);
        menu->close();
    }

    // Quick Record from the tray while nobody is signed in opens the window at the sign-in screen instead
    // of doing nothing; once someone is signed in it asks for a recording.
    void trayQuickRecordWhileSignedOutOpensTheWindow()
    {
        PendraAppDelegate app;
        app.setExit([] {});
        app.applicationDidFinishLaunching();
        ManualClock clock;
        SharedAuthManager auth(clock);
        auth.setIsAuthCheckInProgress(false);
        app.configure(&auth);
        QWidget window;
        app.setMainWindow(&window);
        int requests = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("createNewNoteFromMeeting"), &context, [&](const Notification&) { ++requests; });
        QAction* primary = app.statusItem()->primaryRecordingAction();

        primary->trigger();
        QCOMPARE(requests, 0);
        QTRY_VERIFY(window.isVisible());
        window.hide();

        auth.setIsUserSignedIn(true);
        primary->trigger();
        QCOMPARE(requests, 1);
        QCoreApplication::processEvents();
        QVERIFY(!window.isVisible());
    }

    // With the audio setup screen up (the sound server cannot be reached) nothing could record: Quick Record
    // brings the window forward, where that screen says what to do, and records once the server is back.
    void trayQuickRecordWithoutSoundOpensTheWindow()
    {
        const std::optional<QByteArray> server = qEnvironmentVariableIsSet("PULSE_SERVER")
            ? std::optional<QByteArray>(qgetenv("PULSE_SERVER"))
            : std::nullopt;
        const auto restore = [server] {
            if (server)
                qputenv("PULSE_SERVER", *server);
            else
                qunsetenv("PULSE_SERVER");
        };
        const auto restoreAtEnd = qScopeGuard(restore);
        qputenv("PULSE_SERVER", "unix:/nonexistent/pendra-no-sound-server");
        PendraAppDelegate app;
        app.setExit([] {});
        app.applicationDidFinishLaunching();
        QCOMPARE(app.audioRecordingPermission().status(), AudioRecordingPermission::Status::unknown);
        ManualClock clock;
        SharedAuthManager auth(clock);
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        app.configure(&auth);
        QWidget window;
        app.setMainWindow(&window);
        int requests = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("createNewNoteFromMeeting"), &context, [&](const Notification&) { ++requests; });
        QAction* primary = app.statusItem()->primaryRecordingAction();

        primary->trigger();
        QCOMPARE(requests, 0);
        QTRY_VERIFY(window.isVisible());
        window.hide();

        restore();
        primary->trigger();
        QCOMPARE(requests, 1);
        QCOMPARE(app.audioRecordingPermission().status(), AudioRecordingPermission::Status::authorized);
    }

    // The refresh timer counts only the time awake: when the computer wakes, the session's timer is armed
    // again from the stored expiry.
    void wakingFromSleepLooksAtTheSessionAgain()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QDBusConnection logind = bus.connect(QStringLiteral("logind"));
        QVERIFY(logind.interface()->registerService(QStringLiteral("org.freedesktop.login1")).isValid());
        ManualClock clock;
        SharedAuthManager auth(clock);
        PendraAppDelegate app;
        app.setExit([] {});
        app.setSleepBus(bus.connect(QStringLiteral("app")));
        KeychainManager keychain;
        QVERIFY(keychain.saveToken(QString::number(clock.now() + 3600, 'f', 3), keychain.tokenExpiresAtKey));
        auth.scheduleTokenRefreshTimer();
        QCOMPARE(auth.tokenRefreshTimer().delaySeconds(), 1800.0);
        app.configure(&auth);
        app.applicationDidFinishLaunching();

        clock.jump(3000); // asleep: ten minutes of the session are left
        QDBusMessage woke = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        woke << false;
        QVERIFY(logind.send(woke));
        QTRY_VERIFY(qAbs(auth.tokenRefreshTimer().delaySeconds() - 300) < 1);
        keychain.deleteToken(keychain.tokenExpiresAtKey);
    }

    // Ctrl+Q quits from the open tray menu, also while the main window, whose File menu has the same key, is shown.
    void ctrlQInTheOpenTrayMenuQuits_data()
    {
        QTest::addColumn<bool>("windowShown");
        QTest::newRow("window shown") << true;
        QTest::newRow("window closed") << false;
    }
    void ctrlQInTheOpenTrayMenuQuits()
    {
        QFETCH(bool, windowShown);
        ManualClock clock;
        SharedAuthManager auth(clock);
        PendraAppDelegate quitting;
        int exits = 0;
        quitting.setExit([&] { ++exits; });
        MainWindow window(quitting, auth, clock);
        if (windowShown) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        StatusItem item;
        item.setOnQuit([&] { quitting.requestQuit(); });
        item.menu()->popup(QPoint(40, 40));
        QVERIFY(QTest::qWaitForWindowExposed(item.menu()));
        QTest::keyClick(item.menu(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(exits, 1);
        QTRY_VERIFY(!item.menu()->isVisible());
    }

    // Bringing the window forward closes duplicate main windows only: never a panel or a dialog.
    void closeDuplicateWindowsKeepsPanelsAndDialogs()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        auto* keeper = new MainWindow(delegate(), auth, clock);
        QPointer<MainWindow> duplicate = new MainWindow(delegate(), auth, clock);
        QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        QDialog dialog;
        for (QWidget* w : QList<QWidget*> { keeper, duplicate.data(), &panel, &dialog })
            w->show();
        delegate().setMainWindow(keeper);
        delegate().closeDuplicateWindows();
        QVERIFY(keeper->isVisible());
        QTRY_VERIFY(!duplicate);
        QVERIFY(panel.isVisible());
        QVERIFY(dialog.isVisible());
        delete keeper;
    }

    void bringingTheWindowForwardKeepsItsState_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("closed") << int(Qt::WindowNoState) << int(Qt::WindowNoState);
        QTest::newRow("minimised") << int(Qt::WindowMinimized) << int(Qt::WindowNoState);
        QTest::newRow("minimised from maximised")
            << int(Qt::WindowMinimized | Qt::WindowMaximized) << int(Qt::WindowMaximized);
        QTest::newRow("minimised from full screen")
            << int(Qt::WindowMinimized | Qt::WindowFullScreen) << int(Qt::WindowFullScreen);
    }
    void bringingTheWindowForwardKeepsItsState()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        delegate().setMainWindow(&window);
        window.show();
        window.setWindowState(Qt::WindowStates(before));
        if (before == Qt::WindowNoState)
            window.close();
        delegate().bringMainWindowToFront();
        QTRY_VERIFY(window.isVisible() && !window.isMinimized());
        QCOMPARE(int(window.windowState() & ~Qt::WindowActive), after);
        delegate().setMainWindow(nullptr);
    }

    // A store that cannot be opened leaves the signed-in window saying so, with the ways on (repair, quit),
    // instead of an empty notes list that passes for having no notes and loses whatever is made in it; the
    // file is left as it was, "Later" on the damage alert included.
    void unopenableStoreIsShownNotAnEmptyList_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("shown");
        QTest::newRow("damaged file") << true << "damaged";
        QTest::newRow("folder in its place") << false << "could not be opened";
    }
    void unopenableStoreIsShownNotAnEmptyList()
    {
        QFETCH(bool, damaged);
        QFETCH(QString, shown);
        ScratchDataHome home;
        const QString storeFile = home.storeFile();
        const QByteArray garbage = QByteArray("not a database, but the user's notes all the same ").repeated(200);
        QVERIFY(damaged ? home.damageStore(garbage) : QDir().mkpath(storeFile));

        PendraAppDelegate launched;
        launched.setExit([] {});
        launched.setTrayAvailability([] { return true; });
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        QTRY_VERIFY(launched.persistenceController().isLoadFinished());
        if (damaged) {
            QTRY_VERIFY(window.corruptionAlert() && window.corruptionAlert()->isVisible());
            window.corruptionAlert()->findChild<QAbstractButton*>(QStringLiteral("laterButton"))->click();
        }
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY(root->recorder());
        QTRY_COMPARE(root->currentContent()->objectName(), QStringLiteral("storeUnavailableView"));
        QVERIFY(!root->notesListViewModel());
        auto* message = root->currentContent()->findChild<QLabel*>(QStringLiteral("storeUnavailableMessage"));
        QVERIFY(message && message->text().contains(shown));
        QCOMPARE(message->textFormat(), Qt::PlainText);
        // Wrapped in full, not cut to its first line.
        QVERIFY(message->height() >= message->heightForWidth(message->width()));

        // A repair is offered for a damaged file only, and asks first, as the alert put off with "Later" did.
        auto* repair
            = root->currentContent()->findChild<QAbstractButton*>(QStringLiteral("storeUnavailableRepairButton"));
        QVERIFY(repair);
        QCOMPARE(repair->isVisible(), damaged);
        if (damaged) {
            repair->click();
            QVERIFY(window.corruptionAlert()->isVisible());
            window.corruptionAlert()->findChild<QAbstractButton*>(QStringLiteral("laterButton"))->click();
        }
        // Quick Record in the tray has no workspace to record into: it brings this screen forward instead.
        launched.applicationDidFinishLaunching();
        int requests = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("createNewNoteFromMeeting"), &context, [&](const Notification&) { ++requests; });
        window.close();
        launched.statusItem()->primaryRecordingAction()->trigger();
        QCOMPARE(requests, 0);
        QTRY_VERIFY(window.isVisible());

        QSignalSpy quits(&launched, &PendraAppDelegate::quitFinished);
        root->currentContent()->findChild<QAbstractButton*>(QStringLiteral("storeUnavailableQuitButton"))->click();
        QCOMPARE(quits.count(), 1);
        if (damaged) {
            QFile file(storeFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), garbage);
        }
        launched.setMainWindow(nullptr);
        window.hide();
    }

    // A repair of a file that cannot be opened that fails (no room for its backup) leaves the repair on offer,
    // so that it can be run again once the cause is put right, without quitting first.
    void failedRepairOfAnUnopenableStoreIsOfferedAgain()
    {
        ScratchDataHome home;
        QVERIFY(home.damageStore());
        // The backups' folder cannot be made: a file holds its name.
        const QString backups = home.data.filePath(QStringLiteral("Pendra/PendraNotes-Backups"));
        QVERIFY(QFile(backups).open(QIODevice::WriteOnly));

        PendraAppDelegate launched;
        launched.setExit([] {});
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        QTRY_VERIFY(window.corruptionAlert() && window.corruptionAlert()->isVisible());
        QMessageBox* outcome = repairNowOutcome(window);
        QVERIFY(outcome);
        QCOMPARE(outcome->text(), QStringLiteral("The repair did not finish."));
        outcome->close();
        delete outcome;

        RootView* root = window.mainContentView()->rootView();
        QTRY_COMPARE(root->currentContent()->objectName(), QStringLiteral("storeUnavailableView"));
        auto* message = root->currentContent()->findChild<QLabel*>(QStringLiteral("storeUnavailableMessage"));
        QVERIFY(message->text().startsWith(QStringLiteral("The repair did not finish: ")));
        auto* repair
            = root->currentContent()->findChild<QAbstractButton*>(QStringLiteral("storeUnavailableRepairButton"));
        QTRY_VERIFY(repair->isVisible());

        QVERIFY(QFile::remove(backups));
        repair->click();
        QVERIFY(window.corruptionAlert()->isVisible());
        outcome = repairNowOutcome(window);
        QVERIFY(outcome);
        QCOMPARE(outcome->text(), QStringLiteral("The repair is done."));
        QVERIFY(!repair->isVisible());
        QVERIFY(!QDir(backups).isEmpty());
        outcome->close();
        launched.setMainWindow(nullptr);
        window.hide();
    }

    // "Repair Now" tells how the repair ended, and a repair already under way (one started in the settings,
    // say) is told as such rather than as a repair that went well.
    void repairNowTellsItsOutcome_data()
    {
        QTest::addColumn<bool>("anotherUnderWay");
        QTest::addColumn<QString>("told");
        QTest::newRow("alone") << false << "The repair is done.";
        QTest::newRow("another under way") << true << "A database repair is already in progress.";
    }
    void repairNowTellsItsOutcome()
    {
        QFETCH(bool, anotherUnderWay);
        QFETCH(QString, told);
        ScratchDataHome home;
        QVERIFY(home.damageStore());

        PendraAppDelegate launched;
        launched.setExit([] {});
        QTRY_VERIFY(launched.persistenceController().isLoadFinished());
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        window.show();
        QTRY_VERIFY(window.corruptionAlert() && window.corruptionAlert()->isVisible());
        bool otherDone = false;
        QObject context;
        if (anotherUnderWay)
            launched.persistenceController().repairDatabase(&context, [&] { otherDone = true; });
        QMessageBox* outcome = repairNowOutcome(window);
        QVERIFY(outcome);
        QCOMPARE(outcome->text(), told);
        if (anotherUnderWay)
            QTRY_VERIFY_WITH_TIMEOUT(otherDone, 30000);
        outcome->close();
        launched.setMainWindow(nullptr);
        window.hide();
    }

    // A repair takes away a store that had opened, under the notes list built over it: the window then says a
    // restart brings the notes back, instead of an empty list whose new notes could never be saved.
    void repairOfAnOpenStoreAsksForARestart()
    {
        ScratchDataHome home;
        PendraAppDelegate launched;
        launched.setExit([] {});
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);

        bool done = false;
        QObject context;
        launched.persistenceController().repairDatabase(&context, [&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QVERIFY(launched.persistenceController().requiresAppRestart());
        QCOMPARE(root->currentContent()->objectName(), QStringLiteral("storeUnavailableView"));
        QVERIFY(!root->notesListViewModel());
        auto* message = root->currentContent()->findChild<QLabel*>(QStringLiteral("storeUnavailableMessage"));
        QVERIFY(message && message->text().contains(QStringLiteral("Quit and reopen Pendra")));
        launched.setMainWindow(nullptr);
        window.hide();
    }

    // Closed to the tray and brought back, the window keeps the place and size the user gave it through the
    // desktop. On X11 it names its place to the window manager, which would otherwise place it anew as a window
    // opened for the first time (the test display runs none, so the hint is what is checked there).
    void windowComesBackWhereTheUserLeftIt()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        delegate().setMainWindow(&window);
        auto forget = qScopeGuard([&] { delegate().setMainWindow(nullptr); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Within the test screen (800×600 offscreen), where the window is kept whole.
        const QRect placed(QPoint(40, 30), QSize(740, 540));
        placeAsTheDesktopWould(window, placed);
        QTRY_COMPARE(window.geometry(), placed);

        window.close();
        QVERIFY(!window.isVisible());
        delegate().bringMainWindowToFront();
        QTRY_VERIFY(window.isVisible());
        QCOMPARE(window.geometry(), placed);
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            QVERIFY(namesItsPlaceToTheWindowManager(window));
    }

    // "Record" on a meeting notification, or a click on it, brings the closed window back, as the tray's Open does.
    void meetingNotificationAnswerBringsTheWindowForward()
    {
        PendraAppDelegate launched;
        launched.setExit([] {});
        launched.applicationDidFinishLaunching();
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        QVERIFY(!window.isVisible());
        emit NotificationHelper::shared().applicationActivationRequested();
        QTRY_VERIFY(window.isVisible());
        launched.setMainWindow(nullptr);
    }

    void closingTheWindowOnlyHidesItAndAsksEditorsToSave()
    {
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(delegate(), auth, clock);
        int saves = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("PendraForceAllEditorsSave"), &context, [&](const Notification&) { ++saves; });
        window.show();
        QVERIFY(window.close() == false);
        QVERIFY(!window.isVisible());
        QCOMPARE(saves, 1);
    }

    // On a desktop without a tray nothing would bring a hidden window back: closing it quits, on the one quit path,
    // instead of leaving Pendra running out of reach.
    void closingTheWindowWithoutATrayQuits()
    {
        PendraAppDelegate launched;
        int exits = 0;
        launched.setExit([&] { ++exits; });
        launched.applicationDidFinishLaunching();
        launched.setTrayAvailability([] { return false; });
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(launched, auth, clock);
        launched.setMainWindow(&window);
        auto forget = qScopeGuard([&] { launched.setMainWindow(nullptr); });
        int saves = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("PendraForceAllEditorsSave"), &context, [&](const Notification&) { ++saves; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.close() == false);
        QVERIFY(!window.isVisible());
        QTRY_COMPARE(exits, 1);
        QVERIFY(launched.isQuitting());
        QCOMPARE(saves, 1);
    }

    void quittingWithNothingRecordingSavesAndExitsOnce()
    {
        PendraAppDelegate quitting;
        int exits = 0;
        quitting.setExit([&] { ++exits; });
        QSignalSpy finished(&quitting, &PendraAppDelegate::quitFinished);
        quitting.requestQuit();
        quitting.requestQuit();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(exits, 1);
        // The launch's last step comes after the first frame, which a quit can beat: it makes no tray.
        quitting.applicationDidFinishLaunching();
        QVERIFY(!quitting.statusItem());
    }

    // A request to end the process, the terminal's hang-up included, reaches the quit path on the GUI thread
    // instead of ending the process with a recording or an edit in flight; a hang-up the launch asked to
    // ignore (nohup) stays ignored.
    void endingSignalsReachTheQuitPath_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("ignoredBefore");
        QTest::addColumn<bool>("reaches");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << true;
        QTest::newRow("SIGINT") << int(SIGINT) << false << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false << true;
        QTest::newRow("SIGHUP under nohup") << int(SIGHUP) << true << false;
    }

    void endingSignalsReachTheQuitPath()
    {
        QFETCH(int, number);
        QFETCH(bool, ignoredBefore);
        QFETCH(bool, reaches);
        ::signal(number, ignoredBefore ? SIG_IGN : SIG_DFL);
        auto restore = qScopeGuard([number] { ::signal(number, SIG_DFL); });
        {
            TerminationSignals handled;
            QSignalSpy requested(&handled, &TerminationSignals::terminationRequested);
            QCOMPARE(::raise(number), 0);
            if (reaches) {
                QTRY_COMPARE(requested.count(), 1);
                QCOMPARE(requested.first().first().toInt(), number);
            } else {
                QCoreApplication::processEvents();
                QCOMPARE(requested.count(), 0);
            }
        }
        struct sigaction after = {};
        ::sigaction(number, nullptr, &after);
        QCOMPARE(after.sa_handler == SIG_IGN, ignoredBefore);
    }

    // A store that cannot grow (a file-size limit, like a full disk) fails the save at quit instead of ending
    // the process with the user's edit: the user is asked, and Retry stores the edit once there is room.
    void quitUnderAFileSizeLimitAsksAndRetryStoresTheEdit()
    {
        const QString summary = QStringLiteral("Written while the disk was full. ").repeated(400);
        {
            TerminationSignals handled;
            PendraAppDelegate quitting;
            QSignalSpy storeReady(&quitting.persistenceController(), &SharedPersistenceController::storeReady);
            QVERIFY(storeReady.wait(10000));
            ManagedObjectContext* context = quitting.persistenceController().viewContext();
            auto* note = context->insert<Note>();
            note->setTitle(QStringLiteral("Full disk"));
            note->setSummary(summary);

            rlimit roomy {};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &roomy), 0);
            rlimit tight = roomy;
            tight.rlim_cur = 4096;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
            auto lift = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &roomy); });
            QStringList failures;
            quitting.setSaveFailureAnswer([&](const QString& error) {
                failures << error;
                ::setrlimit(RLIMIT_FSIZE, &roomy);
                return true;
            });
            int exits = 0;
            quitting.setExit([&] { ++exits; });
            quitting.requestQuit();
            QCOMPARE(failures.size(), 1);
            QVERIFY(!failures.first().isEmpty());
            QCOMPARE(exits, 1);
            QVERIFY(!context->hasChanges());
        }
        SharedPersistenceController reopened(false, QString());
        QSignalSpy loaded(&reopened, &SharedPersistenceController::healthCheckFinished);
        QVERIFY(loaded.wait(10000));
        const QList<Note*> notes = reopened.viewContext()->fetch(Note::fetchRequest());
        QVERIFY(std::any_of(notes.begin(), notes.end(), [&](Note* note) { return note->summary() == summary; }));
    }

    void appcastNamesTheNewestHttpsRelease_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("version");
        const QByteArray head = "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>";
        const auto item = [](const char* version, const char* link) {
            return QByteArray("<item><title>x</title><link>") + link
                + "</link><enclosure url=\"https://dl.example.com/p.tar.gz\" sparkle:shortVersionString=\"" + version
                + "\"/></item>";
        };
        QTest::newRow("newer") << head + item("0.2.0", "https://pendra.example/releases/0.2.0") + "</channel></rss>"
                               << QStringLiteral("0.2.0");
        QTest::newRow("newest of several")
            << head + item("0.3.1", "https://a.example/3") + item("0.2.0", "https://a.example/2") + "</channel></rss>"
            << QStringLiteral("0.3.1");
        QTest::newRow("same version") << head + item("0.1.0", "https://a.example/1") + "</channel></rss>" << QString();
        QTest::newRow("plain http page") << head
                + "<item><link>http://a.example/9</link><enclosure url=\"http://a.example/p\" "
                  "sparkle:shortVersionString=\"9.0\"/></item></channel></rss>"
                                         << QString();
        QTest::newRow("not xml") << QByteArray("{\"version\": \"9.0\"}") << QString();
        // The release's version string names it, not its build number on the enclosure after it.
        const auto elementItem = [](const char* version) {
            return QByteArray("<item><link>https://a.example/r</link><sparkle:shortVersionString>") + version
                + "</sparkle:shortVersionString><enclosure url=\"https://dl.example.com/p.tar.gz\" "
                  "sparkle:version=\"12\"/></item>";
        };
        QTest::newRow("same version, build on the enclosure")
            << head + elementItem("0.1.0") + "</channel></rss>" << QString();
        QTest::newRow("newer version, build on the enclosure")
            << head + elementItem("0.2.0") + "</channel></rss>" << QStringLiteral("0.2.0");
        // A release on a channel of its own (a beta) is for those who joined that channel, not for everyone.
        const QByteArray beta = "<item><sparkle:channel>beta</sparkle:channel><link>https://a.example/b</link>"
                                "<enclosure url=\"http://a.example/p\" sparkle:shortVersionString=\"0.4.0\"/></item>";
        QTest::newRow("only a beta") << head + beta + "</channel></rss>" << QString();
        QTest::newRow("beta beside a release")
            << head + beta + item("0.2.0", "https://a.example/2") + "</channel></rss>" << QStringLiteral("0.2.0");
    }
    void appcastNamesTheNewestHttpsRelease()
    {
        QFETCH(QByteArray, feed);
        QFETCH(QString, version);
        const auto release = UpdateChecker::newestRelease(feed, QVersionNumber(0, 1, 0));
        QCOMPARE(release ? release->displayVersion : QString(), version);
        if (release)
            QCOMPARE(release->downloadPage.scheme(), QStringLiteral("https"));
    }

    // At start the delegate says whether a Google client identifier is configured.
    void googleClientIdAtStart_data()
    {
        QTest::addColumn<QByteArray>("value"); // null: not set
        QTest::addColumn<QString>("line");
        QTest::newRow("set") << QByteArray("1234-abc.apps.googleusercontent.com")
                             << QStringLiteral("Value found: 1234-abc.apps.googleusercontent.com");
        QTest::newRow("not set") << QByteArray() << QStringLiteral("Value not found.");
    }
    void googleClientIdAtStart()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, line);
        const bool wasSet = qEnvironmentVariableIsSet("GOOGLE_CLIENT_ID");
        const QByteArray before = qgetenv("GOOGLE_CLIENT_ID");
        const auto restore = qScopeGuard([wasSet, before] {
            if (wasSet)
                qputenv("GOOGLE_CLIENT_ID", before);
            else
                qunsetenv("GOOGLE_CLIENT_ID");
        });
        if (value.isNull())
            qunsetenv("GOOGLE_CLIENT_ID");
        else
            qputenv("GOOGLE_CLIENT_ID", value);
        ConsoleCapture console;
        PendraAppDelegate starting;
        starting.setExit([] {});
        QVERIFY(console.lines().contains(line));
    }

    // "Check for Updates..." that finds a release: each answer in its dialog says in the console what the
    // user chose.
    void updateDialogLogsTheUserChoice_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::newRow("download") << QStringLiteral("Download")
                                  << QStringLiteral("⬇️ User chose to install update 99.0");
        QTest::newRow("later") << QStringLiteral(
            "Later") << QStringLiteral("👋 User dismissed update dialog — keeping Install Update button visible");
        QTest::newRow("skip") << QStringLiteral("Skip This Version")
                              << QStringLiteral("⏭️ User skipped update 99.0");
    }
    void updateDialogLogsTheUserChoice()
    {
        QFETCH(QString, button);
        QFETCH(QString, line);
        const QSslConfiguration plain = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = plain;
        trusting.addCaCertificate(QSslCertificate(QByteArray(kFeedCertificate)));
        QSslConfiguration::setDefaultConfiguration(trusting);
        LocalFeed feed(
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
            "<link>https://pendra.example/releases/99.0</link><enclosure url=\"https://dl.example.com/p.tar.gz\" "
            "sparkle:shortVersionString=\"99.0\"/></item></channel></rss>");
        qputenv("UPDATE_FEED_URL", feed.url().toEncoded());
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "receiveOpenedUrl");
        const auto restore = qScopeGuard([plain] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
            qunsetenv("UPDATE_FEED_URL");
            QSslConfiguration::setDefaultConfiguration(plain);
        });
        m_openedUrls.clear();

        PendraAppDelegate checking;
        checking.setExit([] {});
        ConsoleCapture console;
        checking.checkForUpdates();
        const auto alert = [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QLatin1String("updateAlert") && window->isVisible())
                    return qobject_cast<QMessageBox*>(window);
            return static_cast<QMessageBox*>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(alert(), 10000);
        QAbstractButton* choice = nullptr;
        for (QAbstractButton* candidate : alert()->buttons())
            if (candidate->text() == button)
                choice = candidate;
        QVERIFY(choice);
        choice->click();
        QTRY_VERIFY(!alert());
        const QStringList choices { QStringLiteral("⬇️ User chose to install update"),
            QStringLiteral("👋 User dismissed update dialog"), QStringLiteral("⏭️ User skipped update") };
        for (const QString& each : choices)
            QCOMPARE(console.contains(each), line.startsWith(each));
        QVERIFY(console.contains(line));
        QCOMPARE(m_openedUrls,
            button == QLatin1String("Download")
                ? QList<QUrl> { QUrl(QStringLiteral("https://pendra.example/releases/99.0")) }
                : QList<QUrl>());
    }

    // "Download" where no app takes the page says so and gives its address, where nothing happened.
    void downloadNobodyOpensIsTold()
    {
        LocalFeed feed(kAppcastOf99);
        const ConfiguredFeed configured(feed);
        UrlOpener::setOpenerForTesting([](const QUrl&) { return false; });
        const auto restore = qScopeGuard([] { UrlOpener::setOpenerForTesting({}); });
        PendraAppDelegate checking;
        checking.setExit([] {});
        checking.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!visibleUpdateAlerts().isEmpty(), 10000);
        QAbstractButton* download = nullptr;
        for (QAbstractButton* button : visibleUpdateAlerts().first()->buttons())
            if (button->text() == QLatin1String("Download"))
                download = button;
        QVERIFY(download);
        download->click();
        const auto failure = [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->objectName() == QLatin1String("updateDownloadAlert") && window->isVisible())
                    return qobject_cast<QMessageBox*>(window);
            return static_cast<QMessageBox*>(nullptr);
        };
        QTRY_VERIFY(failure());
        QCOMPARE(failure()->text(), QStringLiteral("Couldn’t Open the Download Page"));
        QVERIFY(failure()->informativeText().endsWith(QStringLiteral("https://pendra.example/releases/99.0")));
        failure()->close();
    }

    // "Install Update" floats in the window's top-right corner, where the open note's toolbar has its
    // buttons: they move aside for it and stay whole in the window, also at its smallest size, and take
    // the corner back once the update is skipped.
    void installUpdateLeavesTheNoteToolbarUncovered_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("roomy") << QSize(1100, 720);
        QTest::newRow("smallest") << QSize(720, 520);
    }
    void installUpdateLeavesTheNoteToolbarUncovered()
    {
        QFETCH(QSize, size);
        LocalFeed feed(kAppcastOf99);
        const ConfiguredFeed configured(feed);
        PendraAppDelegate updating;
        updating.setExit([] {});
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(updating, auth, clock);
        window.resize(size);
        window.show();
        auth.setIsAuthCheckInProgress(false);
        auth.setIsUserSignedIn(true);
        RootView* root = window.mainContentView()->rootView();
        QTRY_VERIFY_WITH_TIMEOUT(root->notesListViewModel(), 10000);
        NotesListViewModel* model = root->notesListViewModel();
        auto* note = model->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("Launch planning"));
        note->setNoteType(QStringLiteral("transcription"));
        note->setSummary(QStringLiteral("The beta ships on Tuesday."));
        model->viewContext()->save();
        model->selectNote(note);
        QWidget* toolbar = nullptr;
        QTRY_VERIFY(
            (toolbar = window.findChild<QWidget*>(QStringLiteral("noteDetailToolbar"))) && toolbar->isVisible());
        auto* button = window.findChild<QWidget*>(QStringLiteral("installUpdateButton"));
        QVERIFY(button);
        // Where a widget lies in the root view, which fills the window below its menu bar.
        const auto inWindow = [root](QWidget* w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
        // What is wrong with the toolbar's buttons: one under the update button or another button, or one cut
        // off by the window.
        const auto faults = [&] {
            QStringList found;
            QList<QRect> taken;
            for (QAbstractButton* b : toolbar->findChildren<QAbstractButton*>()) {
                if (!b->isVisible())
                    continue;
                const QRect r = inWindow(b);
                if (std::any_of(taken.cbegin(), taken.cend(), [&](const QRect& other) { return other.intersects(r); }))
                    found << b->objectName() + QStringLiteral(" over another button");
                taken << r;
                if (button->isVisible() && r.intersects(inWindow(button)))
                    found << b->objectName() + QStringLiteral(" under the update button");
                if (!root->rect().contains(r))
                    found << b->objectName() + QStringLiteral(" cut off");
            }
            return found.join(QStringLiteral(", "));
        };
        // The window's coming forward may have probed already.
        updating.updateChecker().probe();
        QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), 10000);
        const QRect corner = inWindow(button);
        QCOMPARE(root->width() - corner.right() - 1, RootView::kUpdateButtonTrailingInset);
        QCOMPARE(corner.top(), 12);
        QTRY_COMPARE(faults(), QString());
        auto* more = window.findChild<QWidget*>(QStringLiteral("noteDetailMoreMenuButton"));
        QVERIFY(more);
        QTRY_VERIFY(inWindow(more).right() < corner.left());

        updating.updateChecker().skipAvailableUpdate();
        QTRY_VERIFY(!button->isVisible());
        QTRY_VERIFY(inWindow(more).right() >= corner.left());
        QCOMPARE(faults(), QString());
        window.hide();
    }

    // An error page or a broken download is no appcast: it must not read as "no newer release".
    void feedThatIsNoAppcast_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<bool>("appcast");
        QTest::newRow("appcast") << kAppcastOf99 << true;
        QTest::newRow("appcast without items") << QByteArray("<?xml version=\"1.0\"?><rss><channel/></rss>") << true;
        QTest::newRow("appcast cut short") << kAppcastOf99.left(kAppcastOf99.indexOf("</item>")) << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("json") << QByteArray("{\"version\": \"9.0\"}") << false;
        QTest::newRow("html error page") << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>") << false;
        QTest::newRow("broken xml") << QByteArray("<rss><channel></item></rss>") << false;
    }
    void feedThatIsNoAppcast()
    {
        QFETCH(QByteArray, feed);
        QFETCH(bool, appcast);
        QCOMPARE(UpdateChecker::isAppcast(feed), appcast);
    }

    // "Check for Updates..." against a feed that serves something else says it could not check, and an update
    // found before stays offered.
    void checkAgainstAFeedThatIsNoAppcastFails()
    {
        LocalFeed feed(kAppcastOf99);
        const ConfiguredFeed configured(feed);
        QNetworkAccessManager network;
        UpdateChecker checker(&network, UpdateChecker::configuredFeed(), QVersionNumber(0, 1));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QVERIFY(checker.isUpdateAvailable());

        feed.setAppcast("<html><body><h1>502 Bad Gateway</h1></body></html>");
        checker.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(finished.last().at(1).toString(), QStringLiteral("The update information could not be read."));
        QVERIFY(checker.isUpdateAvailable());
        QCOMPARE(checker.availableVersion(), QStringLiteral("99.0"));
    }

    // A check against a feed that names no newer release it can offer, yet does not show this build to be the
    // newest (cut short before a release, a newer one on a plain http page only, or one whose version cannot be
    // read), says that it could not check, never "You're up to date", and an update found before stays offered; one
    // that names a release still does.
    void checkAgainstAFeedThatCannotTell_data()
    {
        QTest::addColumn<QByteArray>("appcast");
        QTest::addColumn<bool>("found");
        const QByteArray end = "</item>";
        QTest::newRow("cut short within its release") << kAppcastOf99.left(kAppcastOf99.indexOf(end)) << false;
        QTest::newRow("cut short after its release")
            << kAppcastOf99.left(kAppcastOf99.indexOf(end) + end.size()) + "<item><link>https://pen" << true;
        QTest::newRow("newer release on a plain http page only")
            << QByteArray("<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                          "<link>http://pendra.example/releases/100.0</link><enclosure url=\"http://dl.example.com/p\" "
                          "sparkle:shortVersionString=\"100.0\"/></item></channel></rss>")
            << false;
        const QByteArray unreadable
            = "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
              "<link>https://pendra.example/releases/v100.0</link><enclosure url=\"https://dl.example.com/p\" "
              "sparkle:shortVersionString=\"v100.0\"/></item></channel></rss>";
        QTest::newRow("release whose version cannot be read") << unreadable << false;
    }
    void checkAgainstAFeedThatCannotTell()
    {
        QFETCH(QByteArray, appcast);
        QFETCH(bool, found);
        LocalFeed feed(kAppcastOf99);
        const ConfiguredFeed configured(feed);
        QNetworkAccessManager network;
        UpdateChecker checker(&network, UpdateChecker::configuredFeed(), QVersionNumber(0, 1));
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QVERIFY(checker.isUpdateAvailable());

        feed.setAppcast(appcast);
        checker.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().at(0).toBool(), found);
        QCOMPARE(finished.last().at(1).toString().isEmpty(), found);
        QVERIFY(checker.isUpdateAvailable());
        QCOMPARE(checker.availableVersion(), QStringLiteral("99.0"));
    }

    // A check that Pendra gives up on a server that never answers says so, instead of the "Operation canceled" of a
    // request the user never cancelled.
    void checkOfASilentServerSaysItDidNotAnswer()
    {
        QTcpServer mute; // takes the connection and never says a word
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        QNetworkAccessManager network;
        UpdateChecker checker(&network, QUrl(QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(mute.serverPort())),
            QVersionNumber(0, 1));
        checker.setTransferTimeout(200);
        QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
        checker.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().at(0).toBool(), false);
        QCOMPARE(finished.last().at(1).toString(), QStringLiteral("The update server did not answer in time."));
    }

    // "Skip This Version" holds after a restart: the quiet probes no longer offer the skipped release, while
    // "Check for Updates..." still names it instead of calling this build the newest.
    void skippedReleaseStaysSkippedAfterARestart()
    {
        LocalFeed feed(kAppcastOf99);
        const ConfiguredFeed configured(feed);
        QNetworkAccessManager network;
        const auto probe = [](UpdateChecker& checker) {
            QSignalSpy asked(&checker, &UpdateChecker::canCheckForUpdatesChanged);
            checker.probe();
            return QTest::qWaitFor([&] { return asked.count() >= 2; }, 10000); // sent, then answered
        };
        {
            UpdateChecker first(&network, UpdateChecker::configuredFeed(), QVersionNumber(0, 1));
            QVERIFY(probe(first));
            QVERIFY(first.isUpdateAvailable());
            first.skipAvailableUpdate();
        }
        UpdateChecker restarted(&network, UpdateChecker::configuredFeed(), QVersionNumber(0, 1));
        QVERIFY(probe(restarted));
        QVERIFY(!restarted.isUpdateAvailable());

        QSignalSpy finished(&restarted, &UpdateChecker::checkFinished);
        restarted.checkForUpdates();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.last().at(0).toBool(), true);
        QCOMPARE(restarted.availableVersion(), QStringLiteral("99.0"));
    }

    // The quiet probe that runs whenever the window comes forward may wait on a slow server for up to 30 s:
    // "Check for Updates..." stays offered meanwhile and joins that request; only the user's own check,
    // until it answers, takes it away.
    void checkForUpdatesStaysOfferedWhileAProbeWaits()
    {
        QTcpServer mute; // takes the connection and never says a word
        QVERIFY(mute.listen(QHostAddress::LocalHost));
        qputenv("UPDATE_FEED_URL", QStringLiteral("https://127.0.0.1:%1/appcast.xml").arg(mute.serverPort()).toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("UPDATE_FEED_URL"); });
        PendraAppDelegate checking;
        checking.setExit([] {});
        ManualClock clock;
        SharedAuthManager auth(clock);
        MainWindow window(checking, auth, clock);
        QAction* command = window.checkForUpdatesAction();
        QVERIFY(command->isEnabled());
        checking.updateChecker().probe();
        QTRY_VERIFY(mute.hasPendingConnections());
        QVERIFY(command->isEnabled());
        command->trigger();
        QVERIFY(!command->isEnabled());
    }

    // A double click on "Install Update" asks twice before the feed answers: the first request is not cancelled
    // and one dialog tells what it found.
    void twoUpdateRequestsInARowShowOneAnswer()
    {
        LocalFeed feed(kAppcastOf99);
        const ConfiguredFeed configured(feed);
        PendraAppDelegate checking;
        checking.setExit([] {});
        checking.checkForUpdates();
        checking.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!visibleUpdateAlerts().isEmpty(), 10000);
        const QList<QMessageBox*> alerts = visibleUpdateAlerts();
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts.first()->text(), QStringLiteral("Pendra 99.0 is available."));
        alerts.first()->close();
        QTRY_VERIFY(visibleUpdateAlerts().isEmpty());
    }

    void updateCheckerWithoutAnHttpsFeedHasNoUpdater()
    {
        UpdateChecker plain(nullptr, QUrl(QStringLiteral("http://updates.example/appcast.xml")), QVersionNumber(0, 1));
        QVERIFY(!plain.hasUpdater());
        QVERIFY(!plain.canCheckForUpdates());
        UpdateChecker none(nullptr, QUrl(), QVersionNumber(0, 1));
        QSignalSpy finished(&none, &UpdateChecker::checkFinished);
        none.checkForUpdates();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!none.isUpdateAvailable());
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_appshell.moc"
