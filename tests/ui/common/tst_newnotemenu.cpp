/*
 * Drives the new-note menu's button, its two kinds of label and the live transcript bubble on
 * their own, without a surrounding window. Hover and press are sent as synthetic events, so the
 * real pointer plays no part, and the results are read from the widgets' accessors or, for the
 * shadow and the card's text, from the pixels of a rendered image. The configuration directory is
 * redirected before the other slots run. The theme is shared by the whole process, so the test
 * that changes it puts it back.
 */
#include "ui/common/LiveTranscriptDeltaBubble.h"
#include "ui/common/NewNoteMenuButton.h"
#include "ui/common/NewNoteMenuOptionRow.h"
#include "ui/common/NewNotePrimaryButtonLabel.h"
#include "ui/common/ThemeManager.h"

#include <QEnterEvent>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace pendra;

class TestNewNoteMenu : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;

private slots:
    // Qt Test calls this once before the other slots, so the variable is set before they create
    // any widget or reach the theme. The temporary directory is removed together with the test
    // object.
    void initTestCase() { qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8()); }

    void bubbleShowsTheNewestWordsOnOneLine_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("shown");
        QTest::newRow("white space collapses")
            << QStringLiteral("  hello \n\n   world  ") << QStringLiteral("hello world");
        QTest::newRow("only white space") << QStringLiteral(" \n \t ") << QString();
        // 100 repeats of five letters make 500 characters. The last 140 are 28 whole repeats, so
        // the cut falls between two of them.
        QTest::newRow("last 140 of 500") << QStringLiteral("abcde").repeated(100)
                                         << QStringLiteral("abcde").repeated(28);
        // Accented letters written as two code points and flags count as one character each.
        QTest::newRow("whole graphemes") << QStringLiteral("x") + QStringLiteral("e\u0301").repeated(140)
                                         << QStringLiteral("e\u0301").repeated(140);
        // A flag is two code points, or four UTF-16 units. Counting graphemes drops just the first
        // of 141 flags; counting units would leave 35.
        QTest::newRow("flags") << QStringLiteral("\U0001F1EB\U0001F1F7").repeated(141)
                               << QStringLiteral("\U0001F1EB\U0001F1F7").repeated(140);
    }
    void bubbleShowsTheNewestWordsOnOneLine()
    {
        QFETCH(QString, words);
        QFETCH(QString, shown);
        QCOMPARE(LiveTranscriptDeltaBubble::shownText(words), shown);
        LiveTranscriptDeltaBubble bubble;
        bubble.setLatestWords(words);
        // A widget starts out hidden, so a row with text passes only if setting the words shows
        // the bubble.
        QCOMPARE(bubble.isHidden(), shown.isEmpty());
    }

    void bubbleCutsTheOldestWordsAndLetsClicksThrough()
    {
        LiveTranscriptDeltaBubble bubble;
        // 30 times 12 characters plus "newest" make 366, well over the 140 that are kept.
        bubble.setLatestWords(QStringLiteral("early words ").repeated(30) + QStringLiteral("newest"));
        QVERIFY(bubble.sizeHint().width()
            <= LiveTranscriptDeltaBubble::kMaximumWidth + bubble.contentsMargins().left() + 24);
        bubble.resize(bubble.sizeHint());
        const QString displayed = bubble.displayedText();
        // U+2026 is the ellipsis. It has to stand at the front, since the oldest words are cut and
        // the newest must stay readable.
        QVERIFY2(
            displayed.startsWith(QChar(0x2026)) && displayed.endsWith(QStringLiteral("newest")), qPrintable(displayed));
        // With this attribute Qt passes mouse events to whatever lies beneath the bubble.
        QVERIFY(bubble.testAttribute(Qt::WA_TransparentForMouseEvents));
        bubble.setBubbleVisible(false);
        QVERIFY(bubble.isHidden());
    }

    // Right under the capsule the shadow stands at its full strength: black at 0.2 over the page.
    void bubbleShadowIsFullStrengthUnderTheCapsule()
    {
        LiveTranscriptDeltaBubble bubble;
        bubble.setLatestWords(QStringLiteral("hello world"));
        bubble.resize(bubble.sizeHint());
        QImage page(bubble.size(), QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::white);
        // Empty render flags leave out the window background, which would otherwise be painted
        // over the white page and spoil the measurement.
        bubble.render(&page, QPoint(), QRegion(), QWidget::RenderFlags());
        // The capsule ends where the bottom shadow margin begins; two pixels further down is
        // inside the shadow.
        const int belowCapsule = bubble.height() - LiveTranscriptDeltaBubble::kShadowMargins.bottom() + 2;
        // Black at opacity a over white leaves each channel at 1 - a, so a red value of 0.8 reads
        // back as 0.2.
        const double alpha = 1.0 - page.pixelColor(bubble.width() / 2, belowCapsule).redF();
        QVERIFY2(std::abs(alpha - 0.2) < 0.02, qPrintable(QString::number(alpha)));
    }

    void buttonBrightensOnHoverAndShrinksWhilePressed_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<double>("brightness");
        QTest::newRow("primary") << true << 0.08;
        QTest::newRow("option") << false << 0.05;
    }
    void buttonBrightensOnHoverAndShrinksWhilePressed()
    {
        QFETCH(bool, primary);
        QFETCH(double, brightness);
        QWidget* label = primary ? static_cast<QWidget*>(new NewNotePrimaryButtonLabel(
                             QStringLiteral("Record & Transcribe"), QStringLiteral("Capture audio and transcribe")))
                                 : new NewNoteMenuOptionRow(QStringLiteral("globe"), QStringLiteral("Import Web Page"),
                                     QStringLiteral("Extract text from URL"));
        NewNoteMenuButton button(label, primary);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        button.resize(button.sizeHint());
        button.show();
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(button.accessibleName(),
            primary ? QStringLiteral("Record & Transcribe") : QStringLiteral("Import Web Page"));

        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&button, &enter);
        QCOMPARE(button.targetBrightness(), brightness);
        // The press goes to the label and not to the button, as a real one would, because the
        // label covers it.
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(button.targetScale(), 0.97);
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(button.targetScale(), 1.0);
        QCOMPARE(clicked.count(), 1); // clicks on the label reach the button
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        QCOMPARE(button.targetBrightness(), 0.0);
    }

    void optionRowHighlightFollowsThePointer()
    {
        NewNoteMenuOptionRow row(QStringLiteral("play-rectangle"), QStringLiteral("Import YouTube"),
            QStringLiteral("Get transcript from video"));
        row.show();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&row, &enter);
        QVERIFY(row.isHovering());
        // The progress moves over time, so this keeps the event loop running and retries until the
        // value arrives or the wait times out.
        QTRY_COMPARE(row.hoverProgress(), 1.0);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&row, &leave);
        QTRY_COMPARE(row.hoverProgress(), 0.0);
    }

    // White on the yellow accent cannot be read: the primary card's title and subtitle are drawn dark on it.
    void primaryCardDrawsNoWhiteTextOnTheYellowAccent()
    {
        auto& theme = ThemeManager::shared();
        // The colour in use is captured before the change and set again when the slot ends, also
        // when a failed check returns early.
        const auto restore
            = qScopeGuard([&theme, before = theme.currentThemeColor()] { theme.setCurrentThemeColor(before); });
        theme.setCurrentThemeColor(ThemeManager::ThemeColor::yellow);
        NewNotePrimaryButtonLabel label(
            QStringLiteral("Record & Transcribe"), QStringLiteral("Capture audio and transcribe"));
        label.resize(label.sizeHint());
        // Grabs just the card's rectangle, so the pixel coordinates below start at the card's own
        // corner.
        const QImage card = label.grab(label.cardRect()).toImage();
        // The text column: past the padding, the badge and the spacing, short of the waveform.
        const int left = 12 + 32 + 12;
        // The text starts at 12 + 32 + 12 = 56. The width gives up those 56 pixels and 36 more on
        // the right, and the height 9 at the top and 9 at the bottom.
        const QRect text(left, 9, card.width() - left - 12 - 12 - 12, card.height() - 18);
        int whitish = 0;
        int dark = 0;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence the
        // inclusive loops.
        for (int y = text.top(); y <= text.bottom(); ++y) {
            for (int x = text.left(); x <= text.right(); ++x) {
                const QColor pixel = card.pixelColor(x, y);
                whitish += pixel.blue() > 128; // the yellow has no blue; white ink brings it
                dark += pixel.lightness() < 80;
            }
        }
        QCOMPARE(whitish, 0);
        // Without this check a card that drew no text at all would pass, having no white pixels
        // either.
        QVERIFY2(dark > 40, qPrintable(QString::number(dark)));
    }
};

QTEST_MAIN(TestNewNoteMenu)
#include "tst_newnotemenu.moc"
