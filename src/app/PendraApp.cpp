#include "app/PendraApp.h"

#include "app/MainWindow.h"
#include "app/PendraAppDelegate.h"
#include "app/SingleInstance.h"
#include "app/StartupTrace.h"
#include "app/TerminationSignals.h"
#include "platform/AppIdentity.h"
#include "platform/BundleConfig.h"
#include "platform/ClientLibraries.h"
#include "platform/Console.h"
#include "platform/ErrorReporter.h"
#include "platform/PulseAudioProbe.h"
#include "platform/UserDefaults.h"
#include "session/AuthURLRouter.h"
#include "session/SharedAuthManager.h"
#include "session/StartupDataSanitizer.h"
#include "ui/common/ReturnPressesFocusedButton.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstring>
#include <thread>

#ifndef PENDRA_VERSION
#define PENDRA_VERSION "0.0.0"
#endif

namespace pendra {

namespace {

    void describeOptions(QCommandLineParser& parser)
    {
        parser.setApplicationDescription(QStringLiteral("Pendra: notes from your meetings, recorded and transcribed."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addPositionalArgument(QStringLiteral("url"),
            QStringLiteral("A sign-in callback URL (%1:...), handed to the running Pendra.").arg(kAppIdentifier),
            QStringLiteral("[url]"));
        // The toolkit's own options, which QApplication takes out of the arguments: a session manager
        // restores the app with "-session <id>", and "-platform xcb" runs it under XWayland. They are
        // single-dash words, as Qt spells them.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const char* name :
            { "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowicon",
                "icon", "qwindowtitle", "title", "session", "display", "name", "style", "stylesheet" }) {
            QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
        for (const char* name : { "reverse", "widgetcount", "nograb", "dograb", "sync" }) {
            QCommandLineOption option(QString::fromLatin1(name));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }

    // What the first frame needs that is shared by every thread, set up while the main thread waits
    // for the session bus and the keyring: the font list (the minimal window draws no text, the
    // loading view does) and the image-format plugins, which Qt loads all at once the first time an
    // icon file is read (the menu bar's extension button reads one).
    void prepareFirstFrame()
    {
        QFontMetricsF(QGuiApplication::font()).horizontalAdvance(QStringLiteral("Loading..."));
        QBuffer nothing;
        QImageReader(&nothing, "png").canRead();
    }

    // A callback URL carries the session's tokens, and the arguments of a running process can be read by every
    // user of the machine (/proc/<pid>/cmdline) for as long as it runs: once read, they are wiped there.
    void concealCallbackArguments(int argc, char* argv[])
    {
        const QString prefix = kAppIdentifier + QLatin1Char(':');
        for (int i = 1; i < argc; ++i) {
            if (QString::fromLocal8Bit(argv[i]).startsWith(prefix, Qt::CaseInsensitive))
                std::memset(argv[i], 0, std::strlen(argv[i]));
        }
    }

} // namespace

void PendraApp::setApplicationIdentity()
{
    QCoreApplication::setApplicationName(kAppName);
    QCoreApplication::setApplicationVersion(QStringLiteral(PENDRA_VERSION));
    QGuiApplication::setDesktopFileName(kAppIdentifier);
}

PendraApp::CommandLine PendraApp::parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    describeOptions(parser);
    CommandLine result;
    if (!parser.parse(arguments) || parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))
        || parser.isSet(QStringLiteral("help-all")) || parser.positionalArguments().size() > 1) {
        result.textOnly = true;
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        const QString text = parser.positionalArguments().first();
        QUrl url(text, QUrl::StrictMode);
        // A sign-in link damaged on its way (a stray "%", a space) would bring Pendra up saying nothing: read
        // leniently, it reaches the sign-in, which tells the user what is wrong with it.
        if (!url.isValid() && text.startsWith(kAppIdentifier + QLatin1Char(':'), Qt::CaseInsensitive))
            url = QUrl(text, QUrl::TolerantMode);
        if (url.isValid() && !url.scheme().isEmpty())
            result.url = url;
    }
    return result;
}

int PendraApp::run(int argc, char* argv[])
{
    startup_trace::mark("main");
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = parseCommandLine(arguments);
    if (commandLine.textOnly) {
        // Answered on the terminal, without a display.
        QCoreApplication core(argc, argv);
        setApplicationIdentity();
        QCommandLineParser parser;
        describeOptions(parser);
        parser.process(core);
        if (parser.positionalArguments().size() > 1)
            parser.showHelp(1);
        return 0;
    }
    concealCallbackArguments(argc, argv);

    QApplication application(argc, argv);
    startup_trace::mark("application object made");
    // The keyring and sound-server client libraries are needed within the next hundred milliseconds
    // (the sanitizer, the permission probe): loading them on a thread of their own overlaps that with
    // the single-instance claim, which mostly waits for the session bus. The permission's first look at
    // the sound server is taken there too. Started any earlier, the loading competes with the
    // connection to the display and its plugins for the dynamic loader and slows it more than it saves.
    std::jthread preload([] {
        loadClientLibraries();
        PulseAudioProbe::runEarly();
    });
    std::jthread firstFrame(prepareFirstFrame);
    setApplicationIdentity();
    QApplication::setQuitOnLastWindowClosed(false);
    PendraApp app(commandLine.url);
    if (!app.start())
        return 0;
    return QApplication::exec();
}

PendraApp::PendraApp(std::optional<QUrl> url, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_clock(clock)
{
    // Only reads the configuration: the first report, if any, is sent once the event loop runs.
    ErrorReporter::Options options;
    options.dsn = bundleConfigValue(QStringLiteral("SENTRY_DSN")).value_or(QString());
    options.sendDefaultPii = false;
    options.tracesSampler = &ErrorReporter::tracesSampleRate;
    options.profileSessionSampleRate = 1.0;
    options.profileLifecycle = ErrorReporter::ProfileLifecycle::trace;
    options.enableLogs = true;
    ErrorReporter::shared().start(std::move(options), clock);
    ErrorReporter::shared().configureScope([](ErrorReporter::Scope& scope) {
        scope.setTag(QStringLiteral("app.version"), QCoreApplication::applicationVersion());
    });
    // Return presses the focused button in every window, as on the Linux desktops.
    QCoreApplication::instance()->installEventFilter(new ReturnPressesFocusedButton(this));
}

PendraApp::~PendraApp()
{
    delete m_window;
    if (QThread::currentThread()->loopLevel() > 0)
        return;
    // At quit the event loop has already ended, so what the delegate and the session manager hand to
    // deleteLater as they go (the sign-in client, whose network manager keeps a thread of its own
    // running) would outlive the application object and run on through the process's exit: they go
    // here, in the order the children would, and those deletions run now.
    while (!children().isEmpty())
        delete children().constFirst();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

MainWindow* PendraApp::mainWindow() const
{
    return m_window;
}

bool PendraApp::start()
{
    // A second copy hands over before it opens the store or the keyring.
    m_instance = new SingleInstance(QDBusConnection::sessionBus(), UserDefaults::appGroup(), m_clock, this);
    const bool developmentRun = qEnvironmentVariable("OS_ACTIVITY_DT_MODE") == QLatin1String("YES");
    if (m_instance->claim(m_url, developmentRun) == SingleInstance::Outcome::handedOver)
        return false;
    startup_trace::mark("single instance claimed");

    // Stored sessions with a negative expiry go before anything can restore them. Nothing reads the
    // keyring until the window shows (the session manager's restore starts there), and the keyring pass
    // mostly waits for the Secret Service: it runs on a thread of its own while the window is built, and
    // the delegate's pass follows it before the window shows.
    StartupDataSanitizer::sanitizeUserDefaults();
    std::thread keychainPass(&StartupDataSanitizer::sanitizeKeychain);

    m_delegate = new PendraAppDelegate(m_clock, this, PendraAppDelegate::KeychainPass::byLaunch);
    startup_trace::mark("delegate made");
    m_authManager = new SharedAuthManager(m_clock, this);
    startup_trace::mark("session manager made");
    if (m_url)
        m_delegate->urlRouter().handleOpenedURLText(m_url->toString(QUrl::FullyEncoded));
    connect(m_instance, &SingleInstance::urlReceived, m_delegate, [this](const QUrl& url) {
        m_delegate->handleIncomingURL(url);
        m_delegate->bringMainWindowToFront();
    });
    connect(m_instance, &SingleInstance::activationRequested, m_delegate, &PendraAppDelegate::bringMainWindowToFront);

    // Taken before the first palette of our own replaces the desktop's.
    ThemeManager::setDesktopPalette(QGuiApplication::palette());
    applyAppearance();
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, [] { applyAppearance(); });

    startup_trace::mark("appearance applied");
    m_window = new MainWindow(*m_delegate, *m_authManager, m_clock);
    startup_trace::mark("main window made");
    m_delegate->setMainWindow(m_window);

    auto* signals_ = new TerminationSignals(this);
    connect(signals_, &TerminationSignals::terminationRequested, m_delegate, &PendraAppDelegate::requestQuit);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The session manager asks for this whenever it saves the session, which need not end it (a saved
        // session, a logout another app cancels): the edits are stored, and its quit, when one follows, ends Pendra.
        connect(
            gui, &QGuiApplication::commitDataRequest, m_delegate,
            [this](QSessionManager&) { m_delegate->commitData(); }, Qt::DirectConnection);
    }
    // The desktop's session manager ends the session by telling the toolkit to quit, which would end the
    // event loop at once: a recording's stop and the last save would be cut off.
    QCoreApplication::instance()->installEventFilter(this);
    keychainPass.join();
    startup_trace::mark("application's keyring pass run");
    StartupDataSanitizer::sanitizeKeychain();
    startup_trace::mark("delegate's keyring pass run");
    m_window->show();
    startup_trace::mark("main window shown");
    QTimer::singleShot(0, this, [] { startup_trace::mark("event loop running"); });
    finishLaunchingAfterFirstFrame();
    return true;
}

void PendraApp::finishLaunchingAfterFirstFrame()
{
    // The tray and the folder sync are not needed for the first frame, and registering the tray with
    // the desktop's tray host takes a few bus round trips: they come on the turn after the window is
    // first exposed (its first frame is painted while the exposure is handled), or after a short while
    // should no exposure come.
    if (QWindow* window = m_window->windowHandle())
        window->installEventFilter(this);
    QTimer::singleShot(kFirstFrameWait, this, &PendraApp::finishLaunching);
}

void PendraApp::finishLaunching()
{
    if (m_launchFinished)
        return;
    m_launchFinished = true;
    if (m_window && m_window->windowHandle())
        m_window->windowHandle()->removeEventFilter(this);
    m_delegate->applicationDidFinishLaunching();
    startup_trace::mark("launch finished");
}

bool PendraApp::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && m_delegate
        && !m_delegate->hasFinishedQuitting()) {
        m_delegate->requestQuit();
        return true;
    }
    if (event->type() == QEvent::Expose && m_window && watched == m_window->windowHandle()
        && m_window->windowHandle()->isExposed())
        QTimer::singleShot(0, this, &PendraApp::finishLaunching);
    return QObject::eventFilter(watched, event);
}

void PendraApp::applyAppearance()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    if (QApplication::style()->name() != QLatin1String("fusion"))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const bool dark = ThemeManager::isDarkMode();
    QPalette palette = QApplication::style()->standardPalette();
    if (dark) {
        const QColor window = ThemeManager::darkBackground();
        const QColor base = ThemeManager::darkSecondaryBackground();
        const QColor text = ThemeManager::darkPrimaryText();
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, base.lighter(115));
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::ToolTipBase, base);
        palette.setColor(QPalette::ToolTipText, text);
        palette.setColor(QPalette::PlaceholderText, ThemeManager::darkSecondaryText());
        palette.setColor(QPalette::Disabled, QPalette::Text, ThemeManager::darkSecondaryText());
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, ThemeManager::darkSecondaryText());
        palette.setColor(QPalette::Disabled, QPalette::WindowText, ThemeManager::darkSecondaryText());
    } else {
        palette.setColor(QPalette::Window, ThemeManager::lightBackground());
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, ThemeManager::lightPrimaryText());
        palette.setColor(QPalette::WindowText, ThemeManager::lightPrimaryText());
        palette.setColor(QPalette::PlaceholderText, ThemeManager::lightSecondaryText());
        // Set without a group, the text colours above stand for disabled text too: greyed out like dark mode's.
        palette.setColor(QPalette::Disabled, QPalette::Text, ThemeManager::lightSecondaryText());
        palette.setColor(QPalette::Disabled, QPalette::WindowText, ThemeManager::lightSecondaryText());
    }
    // The style draws disabled text a second time one pixel lower in this colour, an engraving that reads as a
    // bright double on the dark page.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    palette.setColor(QPalette::Highlight, ThemeManager::themeAccent());
    palette.setColor(QPalette::HighlightedText, palette::textOnAccent());
    palette.setColor(QPalette::Link, palette::accentOn(palette.color(QPalette::Window)));
    QApplication::setPalette(palette);
    // Alerts carry a paragraph of explanation: give it room instead of a tall narrow column. The
    // heading above it is bold, as a title bar would have set it apart.
    QString sheet = QStringLiteral("QMessageBox QLabel#qt_msgbox_informativelabel { min-width: 380px; }"
                                   "QMessageBox QLabel#qt_msgbox_label { font-weight: bold; }");
    // The style draws a menu's separator a shade darker than the menu, which is lost on a dark one: the
    // line is drawn in the border colour instead, in the style's place (1 px, then 1 px of space).
    if (dark)
        sheet += QStringLiteral("QMenu::separator { height: 1px; margin: 0px 5px 1px 5px; background: %1; }")
                     .arg(palette::css(palette::withOpacity(palette::border(), 0.6)));
    app->setStyleSheet(sheet);
}

} // namespace pendra
