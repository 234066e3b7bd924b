/*
 * Checks the sign-in screen from the outside: it clicks, types and grabs pixels, then compares
 * labels, addresses and requests. Two replacements stand around the view: a fake backend answers
 * the health check that showing the screen sends, and a URL opener records addresses in place of a
 * browser. Site address, palette and theme are shared by the whole process, so init() puts them
 * back before each test or data row. A test that needs another health answer must set the route
 * before it shows the view, because the request leaves at that point.
 */
#include "backend/BackendConfiguration.h"
#include "backend/BackendRequest.h"
#include "platform/AppIdentity.h"
#include "platform/UserDefaults.h"
#include "support/FakeBackend.h"
#include "support/TestSupport.h"
#include "ui/common/SignInView.h"
#include "ui/common/ThemeManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pendra;
using namespace pendra::test;

// Lets a FakeResponse travel in a test data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

// The fixed part of the outage message. Tests append the details they expect, so a change of the
// wording is made here once.
const QString kOutagePrefix
    = QStringLiteral("Pendra is currently experiencing technical difficulty and we will be back online shortly. "
                     "If you have any questions, please contact ")
    + kSupportEmailAddress + QStringLiteral(".\n\nDetails: ");

// Stands for the desktop's colour scheme. Just the window and its text colour are set, which is
// enough to tell a dark desktop from a light one.
QPalette desktopPalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
    palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(0, 0, 0));
    return palette;
}

// Compares channel by channel, since painting can shift a colour by a step or two. Alpha is left
// out, so a shadow can be compared with an opaque accent and have its opacity checked separately.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Gives failure messages the measured colour, which a bare QVERIFY would not show.
QString describe(const QColor& colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

} // namespace

class TestSignInView : public QObject {
    Q_OBJECT
    // Set before the first use of the defaults, so the theme starts from empty settings.
    QTemporaryDir m_config;
    // Keeps the requests it receives, so tests can wait for a health check and look at its
    // headers.
    FakeBackend m_backend;
    // Addresses given to the opener, in order. An empty list means that no attempt to open the
    // browser was made.
    QList<QUrl> m_opened;
    // The answer the opener gives, false standing for a browser that would not start. The opener
    // reads it at each call, so a test can change it after the view is made.
    bool m_browserOpens = true;

public:
    TestSignInView() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

private:
    // Returns a view that is not yet shown, and so has not asked for the backend's health. The
    // opener refers back to this test object, which outlives the views made here.
    std::unique_ptr<SignInView> makeView(int buttonWidth = SignInView::kDefaultButtonWidth)
    {
        auto view = std::make_unique<SignInView>(ThemeManager::shared(), buttonWidth);
        view->setUrlOpener([this](const QUrl& url) {
            m_opened.append(url);
            return m_browserOpens;
        });
        view->resize(800, 640);
        return view;
    }

    // Looks the button up by object name and gives null if there is none. The first test verifies
    // that it is found, and the others use it directly.
    static QPushButton* button(SignInView& view)
    {
        return view.findChild<QPushButton*>(QStringLiteral("signInWithGoogleButton"));
    }

    static QLabel* label(SignInView& view, const QString& name) { return view.findChild<QLabel*>(name); }

    // The variable is set first and the configuration reset after it, so that the next reader
    // starts from the new address.
    static void useSite(const QByteArray& address)
    {
        qputenv("PENDRA_SITE_URL", address);
        resetBackendConfigurationForTesting();
    }

private slots:
    // The server has to be listening before the application is pointed at it.
    void initTestCase()
    {
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
    }

    // Runs before every test function and every data row, and undoes what the last one left
    // behind: routes, opened addresses, a browser that does not open, a dark palette or another
    // accent.
    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
        // A healthy answer by default, because each shown view asks. Without it an outage alert
        // could come up in tests that are about something else.
        m_backend.on("GET", "/api/health", FakeResponse::text("ok"));
        m_opened.clear();
        m_browserOpens = true;
        useSite("https://pendra.example");
        QApplication::setPalette(desktopPalette(false));
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::purple);
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light);
    }

    void showsTheNameTaglineAndButton()
    {
        auto view = makeView();
        auto* icon = label(*view, QStringLiteral("signInAppIcon"));
        QVERIFY(icon);
        // The pixmap is checked as well, since a label of fixed size would pass this line with no
        // picture in it.
        QCOMPARE(icon->size(), QSize(180, 180));
        QVERIFY(!icon->pixmap().isNull());

        auto* name = label(*view, QStringLiteral("signInAppName"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("Pendra"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(name->font().pixelSize(), 44);
        QVERIFY(name->font().bold());
        // The rounded display face when the desktop has it, else the bold system face at the same size.
        const bool hasDisplayFace = QFontDatabase::families().contains(QStringLiteral("Comfortaa"))
            && QFontDatabase::styles(QStringLiteral("Comfortaa")).contains(QStringLiteral("Bold"));
        // Both sides are booleans, so the check works in both directions. On a desktop that has
        // the family but no Bold style, the label must not use that family.
        QCOMPARE(name->font().family() == QStringLiteral("Comfortaa"), hasDisplayFace);

        auto* tagline = label(*view, QStringLiteral("signInTagline"));
        QVERIFY(tagline);
        QCOMPARE(tagline->text(), QStringLiteral("Show up. Leave the notes to us."));
        QCOMPARE(tagline->textFormat(), Qt::PlainText);
        QCOMPARE(tagline->font().pixelSize(), 16);

        QPushButton* continueButton = button(*view);
        QVERIFY(continueButton);
        QCOMPARE(continueButton->text(), QStringLiteral("Continue"));
        // 300 is the default width; the line with 260 shows that the constructor's argument
        // changes it while the height stays 46.
        QCOMPARE(continueButton->size(), QSize(300, 46));
        QCOMPARE(continueButton->font().pixelSize(), 16);
        // The temporary view lives until the whole comparison is done, so the button is still
        // there when its size is read.
        QCOMPARE(button(*makeView(260))->size(), QSize(260, 46));
    }

    void continueOpensTheSignInPage_data()
    {
        QTest::addColumn<QByteArray>("site");
        QTest::addColumn<QString>("address");
        QTest::newRow("site") << QByteArray("https://pendra.example")
                              << "https://pendra.example/signin?redirectTo=/mac-app-success";
        // The path is appended to the address as it stands, so a trailing slash gives two in a
        // row: "/web/" and "/signin" become "/web//signin".
        QTest::newRow("site with a path and a trailing slash, kept as set") << QByteArray(
            "http://127.0.0.1:8080/web/") << "http://127.0.0.1:8080/web//signin?redirectTo=/mac-app-success";
    }
    void continueOpensTheSignInPage()
    {
        QFETCH(QByteArray, site);
        QFETCH(QString, address);
        useSite(site);
        auto view = makeView();
        view->show();
        // Created after the view is shown, so it collects just what the clicks print.
        ConsoleCapture console;
        QTest::mouseClick(button(*view), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 1);
        // A second click opens the page again: the button stays usable after a successful attempt,
        // for someone who has closed the browser tab.
        QTest::mouseClick(button(*view), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_opened.at(0).toString(QUrl::FullyEncoded), address);
        QCOMPARE(m_opened.at(1), m_opened.at(0));
        // The list counts entries equal to the whole line, one for each click.
        QCOMPARE(console.lines().count(QStringLiteral("🌐 Opening sign-in URL: ") + address), 2);
        QVERIFY(!label(*view, QStringLiteral("signInErrorLabel"))->isVisible());
    }

    void unusableSiteAddressOpensNothing_data()
    {
        QTest::addColumn<QByteArray>("site");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("space before the address") << QByteArray(" https://pendra.example");
        QTest::newRow("no scheme") << QByteArray("pendra.example");
        QTest::newRow("space inside the host") << QByteArray("https://pendra example");
        // This one is a well-formed URL and is refused all the same, so a check for validity alone
        // would not be enough.
        QTest::newRow("not a web address") << QByteArray("file:///usr/share/applications");
    }
    void unusableSiteAddressOpensNothing()
    {
        QFETCH(QByteArray, site);
        useSite(site);
        auto view = makeView();
        view->show();
        ConsoleCapture console;
        QTest::mouseClick(button(*view), Qt::LeftButton);
        QVERIFY(m_opened.isEmpty());
        // The complete output is compared, so a stray line about opening the page would fail too.
        // The message carries the address as put together: for "pendra.example" it ends in
        // "pendra.example/signin?redirectTo=/mac-app-success".
        QCOMPARE(console.lines(),
            QStringList { QStringLiteral("❌ Failed to create sign-in URL: ") + QString::fromUtf8(site)
                + QStringLiteral("/signin?redirectTo=/mac-app-success") });
    }

    void browserThatDoesNotOpenLeavesTheAddressOnScreen()
    {
        // The opener still gets the address and records it, but reports failure, which is what
        // brings up the message.
        m_browserOpens = false;
        auto view = makeView();
        // A wide window, where the whole message would fit on one line were the label as wide.
        view->resize(1200, 640);
        view->show();
        QTest::mouseClick(button(*view), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 1);
        QLabel* message = label(*view, QStringLiteral("signInErrorLabel"));
        QVERIFY(message->isVisible());
        QVERIFY(message->text().endsWith(QStringLiteral("https://pendra.example/signin?redirectTo=/mac-app-success")));
        // Every line of it is on screen, the address on the last one included.
        QTRY_VERIFY(message->height() >= message->heightForWidth(message->width()));

        // A sign-in that starts afresh clears it.
        view->setAuthenticationError(QString());
        QVERIFY(!message->isVisible());
    }

    // Continue starts a new attempt: the last attempt's error goes, and only what this one meets is shown.
    void continueClearsTheLastError_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<bool>("browserOpens");
        QTest::addColumn<QString>("shown");
        const QString noBrowser = QStringLiteral("Could not open your web browser. To sign in, open this address: "
                                                 "https://pendra.example/signin?redirectTo=/mac-app-success");
        const QString timedOut = QStringLiteral("Authentication timed out. Please try signing in again.");
        QTest::newRow("sign-in error, browser opens") << timedOut << true << QString();
        QTest::newRow("sign-in error, no browser") << timedOut << false << noBrowser;
        QTest::newRow("no browser before, browser opens now") << QString() << true << QString();
    }
    void continueClearsTheLastError()
    {
        QFETCH(QString, earlier);
        QFETCH(bool, browserOpens);
        QFETCH(QString, shown);
        auto view = makeView();
        view->show();
        QLabel* message = label(*view, QStringLiteral("signInErrorLabel"));
        // An empty earlier error stands for the other way to get a message: a first attempt whose
        // browser did not open.
        if (earlier.isEmpty()) {
            m_browserOpens = false;
            QTest::mouseClick(button(*view), Qt::LeftButton);
        } else {
            view->setAuthenticationError(earlier);
        }
        QVERIFY(message->isVisible());
        // Connected after the earlier attempt, so it counts the second one alone.
        QSignalSpy started(view.get(), &SignInView::signInStarted);

        m_browserOpens = browserOpens;
        // Presses the button from the keyboard, where other tests use the mouse.
        QTest::keyClick(button(*view), Qt::Key_Space);
        // The signal comes once in every row, also in the one where the browser fails to open.
        QCOMPARE(started.size(), 1);
        // The text about the browser is not an authentication error: this property stays empty
        // even while that text is in the label.
        QCOMPARE(view->authenticationError(), QString());
        QCOMPARE(message->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(message->text(), shown);
    }

    void loadingDisablesTheButton()
    {
        auto view = makeView();
        view->show();
        view->setLoading(true);
        QVERIFY(view->isLoading());
        QVERIFY(!button(*view)->isEnabled());
        QTest::mouseClick(button(*view), Qt::LeftButton);
        // A disabled button ignores the click above by itself. The direct call goes past the
        // button, so the method has to check the loading state too.
        view->openWebSignIn();
        QVERIFY(m_opened.isEmpty());

        view->setLoading(false);
        QVERIFY(button(*view)->isEnabled());
        QTest::mouseClick(button(*view), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 1);
    }

    // Tab reaches "Continue" and draws a ring round it that stands out from its fill; a click draws none.
    void continueShowsKeyboardFocus_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Compares grabbed pictures of the button in three states: without focus, focused by mouse and
    // focused by Tab. The order matters, since the mouse picture is first taken before any key has
    // been pressed.
    void continueShowsKeyboardFocus()
    {
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        auto view = makeView();
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QPushButton* continueButton = button(*view);
        // The left end of the capsule's middle row, against the fill a little further in.
        const auto edgeStandsOut = [continueButton] {
            // At normal scale the picture is 300 by 46, so the samples lie at x 1 and x 30 in row
            // 23. The differences of the three channels are summed, and more than 120 counts as a
            // visible ring.
            const QImage image = continueButton->grab().toImage();
            const int row = image.height() / 2;
            const QColor edge = image.pixelColor(1, row);
            const QColor fill = image.pixelColor(image.width() / 10, row);
            return std::abs(edge.red() - fill.red()) + std::abs(edge.green() - fill.green())
                + std::abs(edge.blue() - fill.blue())
                > 120;
        };
        QVERIFY(!edgeStandsOut());
        continueButton->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(continueButton->hasFocus());
        QVERIFY(!edgeStandsOut());
        // Kept as the reference for a clicked button, to be compared after the keyboard has been
        // used.
        const QImage clicked = continueButton->grab().toImage();
        continueButton->clearFocus();
        // The key goes to the view, so focus has to reach the button through the tab order.
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QTRY_VERIFY(continueButton->hasFocus());
        QVERIFY(edgeStandsOut());
        // Once the keyboard has been used, a click still draws just the plain button: no frame of the style's.
        continueButton->clearFocus();
        continueButton->setFocus(Qt::MouseFocusReason);
        // Compares every pixel and not just the two samples, so a faint frame elsewhere on the
        // button is caught as well.
        QCOMPARE(continueButton->grab().toImage(), clicked);
        // The missing ring is a matter of drawing: the button has the focus and still answers to
        // Space.
        QTest::keyClick(continueButton, Qt::Key_Space);
        QCOMPARE(m_opened.size(), 1);
    }

    // The screen comes up, as the main window brings it in over the page before it, with "Continue"
    // focused: Return or Enter goes straight to the sign-in page, with no Tab first.
    void returnPressesContinue_data()
    {
        QTest::addColumn<bool>("fromAFocusedPage");
        QTest::addColumn<int>("key");
        QTest::newRow("at launch, Return") << false << int(Qt::Key_Return);
        QTest::newRow("at launch, Enter") << false << int(Qt::Key_Enter);
        QTest::newRow("after a page with a focused field, Return") << true << int(Qt::Key_Return);
    }
    void returnPressesContinue()
    {
        QFETCH(bool, fromAFocusedPage);
        QFETCH(int, key);
        QMainWindow window;
        auto* stack = new QStackedWidget;
        window.setCentralWidget(stack);
        auto* before = new QWidget;
        auto* field = new QLineEdit(before);
        // When hidden, the field cannot hold the focus, which gives the situation at launch, where
        // no widget had it before.
        field->setVisible(fromAFocusedPage);
        stack->addWidget(before);
        window.resize(800, 640);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (fromAFocusedPage) {
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
        }

        // Declared after the window and so destroyed before it. The view leaves the stack on its
        // own then; in the other order the stack would delete it as a child and the pointer would
        // delete it again.
        auto view = makeView();
        stack->addWidget(view.get());
        stack->setCurrentWidget(view.get());
        // The new page is made current before the old one is taken out. Removing a page does not
        // delete it, and the stack remains its parent.
        stack->removeWidget(before);
        before->hide();
        QTRY_VERIFY(button(*view)->hasFocus());
        // Sent to the window and not to the button, so that Qt delivers it to whatever has the
        // focus. Sent to the button, it would hide a focus that had gone elsewhere.
        QTest::keyClick(window.windowHandle(), Qt::Key(key));
        QCOMPARE(m_opened.size(), 1);
    }

    void authenticationErrorShowsAsPlainText()
    {
        auto view = makeView();
        view->show();
        QLabel* message = label(*view, QStringLiteral("signInErrorLabel"));
        QVERIFY(message);
        QVERIFY(!message->isVisible());

        // The tags have to be shown as typed. A label left to detect the format itself would take
        // this text as rich text and swallow them.
        const QString error = QStringLiteral("<b>Authentication timed out.</b> Please try signing in again.");
        view->setAuthenticationError(error);
        QCOMPARE(view->authenticationError(), error);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), error);
        QCOMPARE(message->textFormat(), Qt::PlainText);

        view->setAuthenticationError(QString());
        QVERIFY(!message->isVisible());
    }

    void buttonTakesTheThemeAccent_data()
    {
        QTest::addColumn<ThemeColor>("color");
        QTest::addColumn<bool>("darkText");
        QTest::newRow("purple") << ThemeColor::purple << false;
        // White reads on purple alone: on orange it falls to 2:1, on magenta to 3.8:1.
        QTest::newRow("orange") << ThemeColor::orange << true;
        QTest::newRow("magenta") << ThemeColor::magenta << true;
        QTest::newRow("yellow") << ThemeColor::yellow << true;
        QTest::newRow("light blue") << ThemeColor::lightBlue << true;
    }
    void buttonTakesTheThemeAccent()
    {
        QFETCH(ThemeColor, color);
        QFETCH(bool, darkText);
        auto view = makeView();
        view->show();
        // A change while the screen is up repaints it.
        ThemeManager::shared().setCurrentThemeColor(color);
        const QColor accent = ThemeManager::accentColor(color);

        const QImage image = button(*view)->grab().toImage();
        // Fourteen pixels in is inside the capsule but far from the centred label, so the sample
        // is plain fill.
        const QColor fill = image.pixelColor(14, image.height() / 2);
        QVERIFY2(near(fill, accent), qPrintable(describe(fill) + QStringLiteral(" vs ") + describe(accent)));

        // The label's ink: the pixel of the text's box that differs most from the fill.
        QColor ink = fill;
        // The box is 80 pixels wide around the middle and leaves out 12 rows at top and bottom: x
        // 110 to 189 and y 12 to 33 in a picture of 300 by 46. Smoothed glyph edges are mixtures
        // of ink and fill, so the most distant pixel is the purest ink.
        int farthest = 0;
        for (int y = 12; y < image.height() - 12; ++y) {
            for (int x = image.width() / 2 - 40; x < image.width() / 2 + 40; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const int distance = std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green())
                    + std::abs(pixel.blue() - fill.blue());
                if (distance > farthest) {
                    farthest = distance;
                    ink = pixel;
                }
            }
        }
        // Lightness runs from 0 to 255, so both limits ask for nearly black or nearly white ink
        // and a grey in between fails either way.
        if (darkText)
            QVERIFY2(ink.lightness() < 60, qPrintable(describe(ink)));
        else
            QVERIFY2(ink.lightness() > 220, qPrintable(describe(ink)));

        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button(*view)->graphicsEffect());
        QVERIFY(shadow);
        // With a tolerance of 0 the shadow must have exactly the accent's channels. Its opacity is
        // compared on its own, loosely because a colour stores it in whole steps.
        QVERIFY(near(shadow->color(), accent, 0));
        QVERIFY(std::abs(shadow->color().alphaF() - 0.25) < 0.01);
        QCOMPARE(shadow->offset(), QPointF(0, 5));
    }

    void followsTheAppearance_data()
    {
        QTest::addColumn<AppearanceMode>("mode");
        QTest::addColumn<bool>("darkDesktop");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light under a dark desktop") << AppearanceMode::light << true << false;
        QTest::newRow("dark under a light desktop") << AppearanceMode::dark << false << true;
        QTest::newRow("system, light desktop") << AppearanceMode::system << false << false;
        QTest::newRow("system, dark desktop") << AppearanceMode::system << true << true;
    }
    // The mode is set first and the desktop's palette second, so the rows with a fixed mode show
    // that a later desktop change does not override it.
    void followsTheAppearance()
    {
        QFETCH(AppearanceMode, mode);
        QFETCH(bool, darkDesktop);
        QFETCH(bool, dark);
        auto view = makeView();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        ThemeManager::shared().setCurrentAppearanceMode(mode);
        // The desktop switches while the screen is up; the application forwards it to the theme.
        QApplication::setPalette(desktopPalette(darkDesktop));
        // Waits until the new palette has reached the view, so that the theme is told about the
        // change after it has happened.
        QTRY_COMPARE(view->palette().color(QPalette::Window), desktopPalette(darkDesktop).color(QPalette::Window));
        // Nothing forwards the change in this program, so the test makes the call itself. In
        // system mode the theme depends on it to follow the desktop.
        ThemeManager::shared().systemAppearanceDidChange();

        // The top-leading corner lies outside every glow: it shows the base gradient's first colour.
        const QColor corner = view->grab().toImage().pixelColor(0, 0);
        // In whole steps these are about (25, 30, 51) and (250, 252, 255). The desktop's own
        // window colours, 30 and 239 in each channel, are more than 3 away in at least one
        // channel, so a view that merely showed the desktop's background would fail.
        const QColor expected = dark ? QColor::fromRgbF(0.1f, 0.12f, 0.2f) : QColor::fromRgbF(0.98f, 0.99f, 1.0f);
        QVERIFY2(near(corner, expected), qPrintable(describe(corner)));

        QCOMPARE(label(*view, QStringLiteral("signInAppName"))->palette().color(QPalette::WindowText),
            dark ? ThemeManager::darkPrimaryText() : ThemeManager::lightPrimaryText());
        QCOMPARE(label(*view, QStringLiteral("signInTagline"))->palette().color(QPalette::WindowText),
            dark ? ThemeManager::darkSecondaryText() : ThemeManager::lightSecondaryText());
        auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button(*view)->graphicsEffect());
        // The button's shadow is stronger in the dark appearance: 0.45 against 0.25.
        QVERIFY(std::abs(shadow->color().alphaF() - (dark ? 0.45 : 0.25)) < 0.01);
    }

    void outageRaisesTheAlert_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("details");
        QTest::newRow("503 with a body") << FakeResponse::text("maintenance", 503) << "Status code: 503. maintenance";
        // Markup sent by the server must reach the user as plain characters, ampersand included.
        QTest::newRow("503 with markup") << FakeResponse::text("<b>down</b> & out", 503)
                                         << "Status code: 503. <b>down</b> & out";
        // A success status is not enough: an empty answer counts as an outage too.
        QTest::newRow("200 without a body")
            << FakeResponse::empty(200) << "API returned a 200 OK but the response body was empty or unreadable.";
        // What follows the colon is left open, which is why the message is compared by its
        // beginning.
        QTest::newRow("connection dropped") << FakeResponse::hangUp() << "Network error: ";
    }
    void outageRaisesTheAlert()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, details);
        // Replaces the healthy route from init(), and has to do so before show() sends the check.
        m_backend.on("GET", "/api/health", response);
        auto view = makeView();
        view->show();
        QTRY_VERIFY(view->showHealthAlert());
        auto* alert = view->findChild<QMessageBox*>();
        QVERIFY(alert);
        QTRY_VERIFY(alert->isVisible());
        // The heading is in the box itself: dialogs may be drawn without a title bar.
        QCOMPARE(alert->windowTitle(), QStringLiteral("Service Unavailable"));
        QCOMPARE(alert->text(), QStringLiteral("Service Unavailable"));
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        QCOMPARE(alert->informativeText(), view->healthAlertMessage());
        QVERIFY2(alert->informativeText().startsWith(kOutagePrefix + details), qPrintable(alert->informativeText()));
        // This is the name Qt itself gives the label inside the box. The label has a text format
        // of its own, so the check on the box above does not cover it.
        QCOMPARE(alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);
        QCOMPARE(alert->buttons().size(), 1);
        // A button's text can carry an ampersand that marks its shortcut key, depending on the
        // desktop.
        QCOMPARE(alert->buttons().first()->text().remove(QLatin1Char('&')), QStringLiteral("OK"));

        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QVERIFY(!view->showHealthAlert());
        // The flag goes down with the click, while the box may be deleted later from the event
        // loop, so this check waits.
        QTRY_VERIFY(!view->findChild<QMessageBox*>());
    }

    void noAlert_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<bool>("hideFirst");
        QTest::newRow("healthy backend") << FakeResponse::text("ok") << false;
        // The answer is held back so that the screen can be hidden between the request and the
        // reply.
        QTest::newRow("screen gone before the outage answer")
            << FakeResponse::text("maintenance", 503).after(300) << true;
    }
    void noAlert()
    {
        QFETCH(FakeResponse, response);
        QFETCH(bool, hideFirst);
        m_backend.on("GET", "/api/health", response);
        // The check's reply ends (answered, or dropped with the screen) before its completion runs.
        QSignalSpy replies(sharedURLSession(), &QNetworkAccessManager::finished);
        auto view = makeView();
        view->show();
        // The request has to be at the server before the view is hidden; hidden any earlier, there
        // might be no check to drop.
        QVERIFY(m_backend.waitForRequests(1));
        if (hideFirst)
            view->hide();
        // The absence of an alert means little while the reply is still under way, so the test
        // first waits for it to end, whether answered or dropped.
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 10000);
        QVERIFY(!view->showHealthAlert());
        QVERIFY(!view->findChild<QMessageBox*>());
    }

    // Signed in while the outage alert is up: the alert goes with the screen instead of staying over
    // the next one, which checks the backend for itself.
    void outageAlertLeavesWithTheScreen()
    {
        m_backend.on("GET", "/api/health", FakeResponse::text("maintenance", 503));
        QStackedWidget window;
        auto* view = new SignInView(ThemeManager::shared());
        window.addWidget(view);
        auto* next = new QWidget;
        window.addWidget(next);
        window.resize(800, 640);
        window.show();
        QTRY_VERIFY(view->showHealthAlert());
        // This pointer turns null when the box is deleted, so the check further down accepts a
        // hidden box as well as a deleted one.
        QPointer<QMessageBox> alert = view->findChild<QMessageBox*>();
        QTRY_VERIFY(alert && alert->isVisible());

        window.setCurrentWidget(next);
        QTRY_VERIFY(!alert || !alert->isVisible());
        // The flag must follow the box, or the view would still claim an alert that nobody can
        // see.
        QVERIFY(!view->showHealthAlert());
    }

    void checksEachTimeTheScreenIsShown()
    {
        QMainWindow window;
        auto* view = new SignInView(ThemeManager::shared());
        // Connected before the view is put into the window, so the first announcement is counted.
        QSignalSpy presenting(view, &SignInView::presentingWindowChanged);
        window.setCentralWidget(view);
        window.show();
        QVERIFY(m_backend.waitForRequests(1));
        QCOMPARE(presenting.size(), 1);
        QCOMPARE(presenting.first().first().value<QWidget*>(), &window);
        QCOMPARE(view->presentingWindow(), &window);

        // Shown again in the same window, the view checks the backend a second time but does not
        // announce the window again, because that has not changed.
        view->hide();
        view->show();
        QVERIFY(m_backend.waitForRequests(2));
        QCOMPARE(m_backend.requests("GET", QStringLiteral("/api/health")).size(), 2);
        // The check runs before anyone is signed in, so it must go out without credentials.
        QVERIFY(!m_backend.requests().first().hasHeader("Authorization"));
        QCOMPARE(presenting.size(), 1);
    }

    void longDetailsAreCut_data()
    {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("shown");
        const QString twoHundred(200, QLatin1Char('x'));
        QTest::newRow("200 characters stay") << twoHundred << twoHundred;
        QTest::newRow("250 characters") << QString(250, QLatin1Char('y')) << QString(200, QLatin1Char('y')) + "...";
        // Characters as the user sees them: an accent or an emoji is never split.
        const QString accented = QStringLiteral("e\u0301");
        // The letter and its accent are two code units but one character for the user. 199 letters
        // and one accented letter make 200, so the second accented one is cut whole and "..."
        // takes its place.
        QTest::newRow("accents") << QString(199, QLatin1Char('a')) + accented + accented
                                 << QString(199, QLatin1Char('a')) + accented + "...";
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // Each family is three emoji held together by two joiners, eight code units in all. 200 of
        // them are 1600 units and still not cut, which a limit counted in code units would get
        // wrong.
        QTest::newRow("emoji, 200 of them stay") << family.repeated(200) << family.repeated(200);
        QTest::newRow("empty") << QString() << QString();
    }
    void longDetailsAreCut()
    {
        QFETCH(QString, details);
        QFETCH(QString, shown);
        QCOMPARE(SignInView::healthAlertMessageFor(details), kOutagePrefix + shown);

        auto view = makeView();
        // The result is handed in directly and the view is never shown, so no request to the
        // backend is involved.
        view->handleHealthCheckResult(false, details);
        QVERIFY(view->showHealthAlert());
        QCOMPARE(view->healthAlertMessage(), kOutagePrefix + shown);
        // A healthy result that comes later leaves the message as it was, and the details passed
        // with it change nothing.
        view->handleHealthCheckResult(true, details);
        QCOMPARE(view->healthAlertMessage(), kOutagePrefix + shown);
    }
};

QTEST_MAIN(TestSignInView)
#include "tst_signinview.moc"
