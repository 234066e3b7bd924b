/*
 * Drives a note's chat sheet with key and mouse events and checks what it shows, stores, copies,
 * exports and sends. Tests that need a note insert one of their own, often with messages, into a
 * store shared by all tests, then open a ChatSheet whose view model gets its answers from a fake
 * backend. Row rectangles go from the list through rowOption() to the bubble delegate, which says
 * where a bubble lies and so where to click. Answers come through the event loop, so their effects
 * are awaited with QTRY macros. Routes and recorded requests are cleared before each test.
 */
#include "ui/chat/ChatMessageListModel.h"
#include "ui/chat/ChatSheet.h"
#include "ui/chat/MacMessageBubble.h"
#include "ui/chat/MacSuggestionChip.h"
#include "ui/chat/UrlOpener.h"

#include "chat/ChatViewModel.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"
#include "support/FocusRingCheck.h"
#include "support/ToolTipText.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QToolTip>
#include <QHelpEvent>
#include <QJsonArray>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QWindow>

#include <limits>

using namespace pendra;
using namespace pendra::test;

namespace {

// The route the sheet posts its questions to; a test registers its answer here before it sends
// one.
const QString kChatPath = QStringLiteral("/api/chat");

// Builds the body of a successful reply. Several tests have a local variable named answer, which
// hides this function, so a call made there has to be written ::answer.
QJsonObject answer(const QString& text)
{
    return QJsonObject { { QStringLiteral("answer"), text } };
}

// Searches the top-level windows by object name and returns null when there is no match.
// Visibility is part of the test because a closed box can exist a little longer until it is
// deleted.
QMessageBox* openAlert(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == name && box->isVisible())
            return box;
    return nullptr;
}

// Clicks the first button whose text matches exactly. If there is none the test is marked as
// failed, but QFAIL returns only from this function, so the caller still runs on.
void press(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text)
            return button->click();
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

// A device that keeps the text painted on it, so a test can tell which lines were drawn.
class DrawnText : public QPaintDevice {
public:
    explicit DrawnText(QSize size)
        : m_size(size)
    {
    }
    // Qt declares this function const yet wants a pointer to a changeable engine, which is why the
    // engine below is mutable.
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QString& text() const { return m_engine.text; }

protected:
    // Gives QPainter the size and resolution of the device. The millimetres follow from 96 dots
    // per inch, where 960 pixels are 10 inches or 254 mm, so a width of 480 gives 127 mm. The
    // default of 96 answers the remaining questions, the resolution among them.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        // With a ratio of 1, the scaled form of the metric is just Qt's own scale factor.
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 96;
        }
    }

private:
    // Announces all features, so that QPainter passes its calls on instead of emulating some of
    // them. Shapes and pixmaps are dropped and text is kept. begin() does not clear the text, so
    // it adds up over the life of the device.
    class Engine : public QPaintEngine {
    public:
        Engine()
            : QPaintEngine(AllFeatures)
        {
        }
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override { }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { }
        void drawPath(const QPainterPath&) override { }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { }
        // Each item ends with a line feed, so that the end of one and the start of the next cannot
        // form a match that was never drawn as such.
        void drawTextItem(const QPointF&, const QTextItem& item) override { text += item.text() + u'\n'; }
        Type type() const override { return User; }
        QString text;
    };
    QSize m_size;
    mutable Engine m_engine;
};

} // namespace

class TestChatSheet : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakeBackend m_backend;
    // Started once by initTestCase() and shared by the tests. Being the last member it is
    // destroyed first, before the backend and the temporary directory that holds its store.
    std::unique_ptr<SharedPersistenceController> m_controller;

    ManagedObjectContext* context() { return m_controller->viewContext(); }

    // Each call inserts a new note with a new id, which keeps the conversations of different tests
    // apart in the shared store. The note is saved before its id is handed out.
    QUuid savedNoteID()
    {
        auto* note = context()->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Weekly sync"));
        context()->save();
        return *note->id();
    }

    // Shows the sheet as a window of its own, without a parent; the caller owns it, so it goes at
    // the end of the caller's scope. Tests store their messages first, so that the sheet opens
    // with them.
    std::unique_ptr<ChatSheet> openSheet(const QUuid& noteID, const QString& title = QStringLiteral("Weekly sync"))
    {
        auto sheet = std::make_unique<ChatSheet>(
            ChatViewModel::create(noteID, QStringLiteral("Summary and transcript"), QStringLiteral("tok"), context()),
            title);
        sheet->show();
        return sheet;
    }

    // Children are found by object name here and all through the tests. A name that no longer
    // matches gives null.
    static QPlainTextEdit* field(ChatSheet& sheet) { return sheet.findChild<QPlainTextEdit*>("chatInputField"); }
    static QToolButton* button(ChatSheet& sheet, const char* name) { return sheet.findChild<QToolButton*>(name); }

    // The fill of the send button's circle, beside its arrow.
    static QColor sendButtonColour(ChatSheet& sheet)
    {
        QToolButton* send = button(sheet, "chatSendButton");
        const QImage shown = send->grab().toImage();
        // The point lies 7 pixels left of the middle and 6 above it. The grabbed image is in
        // device pixels, so the point is scaled too: at ratio 2, a button 32 wide gives x = 16 - 7
        // = 9 and reads the image at 18.
        const QPointF circle(send->width() / 2.0 - 7, send->height() / 2.0 - 6);
        return shown.pixelColor((circle * shown.devicePixelRatio()).toPoint());
    }

    // Reads the model's messages and not its rows. While an answer is awaited the model has one
    // row more, the typing dots, which does not appear here.
    static QStringList rowTexts(ChatSheet& sheet)
    {
        QStringList texts;
        for (const auto& message : sheet.listModel()->messages())
            texts.append(message.content);
        return texts;
    }

    // The option a list row is painted with: the list's, at the row's place.
    static QStyleOptionViewItem rowOption(QListView* list, const QModelIndex& row)
    {
        // The rectangle is in viewport coordinates, so an option has to be made anew after the
        // list has scrolled or its layout has changed.
        QStyleOptionViewItem option;
        option.widget = list;
        option.rect = list->visualRect(row);
        return option;
    }

    // Writes to the store directly, without the view model, so no request is sent.
    void storeMessage(const QUuid& noteID, const QString& role, const QString& content)
    {
        auto* row = context()->insert<NoteChatMessage>();
        row->setId(QUuid::createUuid());
        row->setNoteId(noteID);
        row->setRole(role);
        row->setContent(content);
        // Adds a second for each message the store counts, whichever note it belongs to. Messages
        // stored within the same millisecond thus get rising times and keep their order.
        row->setTimestamp(QDateTime::currentDateTime().addSecs(context()->count(NoteChatMessage::fetchRequest())));
        context()->save();
    }

private slots:
    // Text in a bubble is selected by dragging over it and copied with the copy shortcut; a press
    // outside the text clears the selection; a double-click selects a word.
    void bubbleTextCanBeSelectedAndCopied()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Which flag guards export?"));
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("Export stays behind **beta_export** for now."));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 2);
        MacMessageBubble* bubbles = sheet->bubbleDelegate();
        const QModelIndex answer = list->model()->index(1, 0);
        const QStyleOptionViewItem option = rowOption(list, answer);
        const QRect bubble = bubbles->bubbleRect(option, answer);
        // One pixel inside the left edge of the text and 6 above its bottom edge, so the press
        // falls on the last line of text. The top of an answer's bubble would be the wrong place,
        // as the share button has its row there.
        const QPoint start(
            bubble.left() + MacMessageBubble::kPadding + 1, bubble.bottom() - MacMessageBubble::kPadding - 6);
        const QPoint end(bubble.right() - MacMessageBubble::kPadding - 1, start.y());

        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, start);
        // A move event names no button of its own but lists the left one as held. That is what
        // makes it a drag and not a mere passing of the pointer.
        QMouseEvent move(QEvent::MouseMove, QPointF(end), list->viewport()->mapToGlobal(QPointF(end)), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, end);
        QVERIFY(bubbles->hasSelection());
        const QString selected = bubbles->selectedText();
        // The asterisks are absent: a selection holds the text as rendered. Copying a whole
        // message gives its source instead, with the marks, as conversationIsReadFromTheKeyboard()
        // checks.
        QVERIFY2(selected.startsWith(QStringLiteral("Export stays behind beta_export")), qPrintable(selected));

        QGuiApplication::clipboard()->clear();
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected);

        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(list->viewport()->width() - 2, 2));
        QVERIFY(!bubbles->hasSelection());

        const QModelIndex question = list->model()->index(0, 0);
        const QRect asked = bubbles->bubbleRect(rowOption(list, question), question);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
            QPoint(asked.left() + MacMessageBubble::kPadding + 4, asked.center().y()));
        QCOMPARE(bubbles->selectedText(), QStringLiteral("Which"));

        // After a clear, the copy shortcut copies the message the keyboard is on, not the text selected in a
        // message that went with the cleared conversation.
        sheet->clearChat();
        m_backend.on("POST", kChatPath, FakeResponse::json(::answer(QStringLiteral("Fresh answer"))));
        QTest::keyClicks(field(*sheet), QStringLiteral("Again?"));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        // Waits for the new question and its answer, so that row 1 exists when it is made current
        // below.
        QTRY_COMPARE(sheet->listModel()->messages().size(), 2);
        list->setCurrentIndex(list->model()->index(1, 0));
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Fresh answer"));
    }
    // Text selected in a bubble, by dragging or by a double-click, is what a middle click pastes, as with the
    // desktop's other texts; the copy clipboard keeps what it held. The selection a middle click pastes is
    // checked where there is one: the run on the test session's X display.
    void selectedTextIsWhatAMiddleClickPastes()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const bool middleClick = clipboard->supportsSelection();
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("Export stays behind **beta_export** for now."));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        MacMessageBubble* bubbles = sheet->bubbleDelegate();
        const QModelIndex answer = list->model()->index(0, 0);
        const QRect bubble = bubbles->bubbleRect(rowOption(list, answer), answer);
        const QPoint start(
            bubble.left() + MacMessageBubble::kPadding + 1, bubble.bottom() - MacMessageBubble::kPadding - 6);
        const QPoint end(bubble.right() - MacMessageBubble::kPadding - 1, start.y());

        // Both clipboards start with text that is not in the bubble. A later match then shows that
        // the drag set the selection, and the last check shows that the copy clipboard was left
        // alone.
        clipboard->setText(QStringLiteral("Copied before"));
        if (middleClick)
            clipboard->setText(QStringLiteral("Selected elsewhere"), QClipboard::Selection);
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(end), list->viewport()->mapToGlobal(QPointF(end)), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, end);
        QVERIFY(bubbles->hasSelection());
        if (middleClick)
            QTRY_COMPARE(clipboard->text(QClipboard::Selection), bubbles->selectedText());

        // Three pixels right of where the drag began, still inside the first word, Export.
        const QPoint word = start + QPoint(3, 0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, word);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, word);
        QCOMPARE(bubbles->selectedText(), QStringLiteral("Export"));
        if (middleClick)
            QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("Export"));
        QCOMPARE(clipboard->text(), QStringLiteral("Copied before"));
    }

    // After a click in an answer, what the user types is the next question: it goes into the question field,
    // and the copy shortcut still copies the selection.
    void typingAfterAClickInABubbleAsksTheNextQuestion()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("Export stays behind **beta_export** for now."));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex answer = list->model()->index(0, 0);
        const QRect bubble = sheet->bubbleDelegate()->bubbleRect(rowOption(list, answer), answer);
        const QPoint word(
            bubble.left() + MacMessageBubble::kPadding + 4, bubble.bottom() - MacMessageBubble::kPadding - 6);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, word);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, word);
        // The click has taken the focus to the list, so what is typed next really starts in the
        // conversation and not in the field.
        QCOMPARE(sheet->focusWidget(), list);

        // Ctrl+C goes to the list like the letters below, but has to be taken as a command and not
        // passed on as typing.
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Export"));
        // The keys go to the list itself, even after the first one has moved the focus. Each of
        // them has to be handed on for the whole question to arrive in the field.
        QTest::keyClicks(list, QStringLiteral("Who owns it?"));
        QCOMPARE(field(*sheet)->toPlainText(), QStringLiteral("Who owns it?"));
        QCOMPARE(sheet->focusWidget(), field(*sheet));
    }

    // From the keyboard alone: Shift+Tab from the question field reaches the conversation at its newest
    // message, ringed, and read out; Up goes to the question before; the copy shortcut copies the ringed
    // message as written and the menu key opens an answer's share menu.
    void conversationIsReadFromTheKeyboard()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Which flag guards export?"));
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("Export stays behind **beta_export**."));
        auto sheet = openSheet(id);
        // A widget has the focus only in an active window, so the sheet is activated before any
        // check of hasFocus().
        QApplication::setActiveWindow(sheet.get());
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 2);
        QTRY_VERIFY(field(*sheet)->hasFocus());
        // Taken while the question field has the focus. The image after Shift+Tab must differ from
        // it, which shows that the ring is painted.
        const QImage unfocused = list->viewport()->grab().toImage();

        QTest::keyClick(field(*sheet), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().row(), 1);
        QVERIFY(list->viewport()->grab().toImage() != unfocused);
        // focusChild() is where assistive software learns which item has the keyboard. Its name
        // must be the current message, not a description of the list.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
        QVERIFY(face && face->focusChild());
        QCOMPARE(face->focusChild()->text(QAccessible::Name), QStringLiteral("Export stays behind **beta_export**."));

        QGuiApplication::clipboard()->clear();
        // Nothing is selected with the mouse here, so the shortcut falls back to the current
        // message and copies its source, asterisks included.
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Export stays behind **beta_export**."));
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 0);
        QTest::keySequence(list, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Which flag guards export?"));

        // A question has no share menu; an answer's opens from the keyboard.
        QContextMenuEvent onQuestion(QContextMenuEvent::Keyboard, QPoint());
        // The event comes from the keyboard and carries an empty position, so the list has to go
        // by its current row, which is 0 here, and not by a point.
        QApplication::sendEvent(list, &onQuestion);
        QVERIFY(!sheet->findChild<QMenu*>(QStringLiteral("chatShareMenu")));
        QTest::keyClick(list, Qt::Key_Down);
        QContextMenuEvent onAnswer(QContextMenuEvent::Keyboard, QPoint());
        QApplication::sendEvent(list, &onAnswer);
        QMenu* menu = sheet->findChild<QMenu*>(QStringLiteral("chatShareMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }

    // Tab reaches the ready-made questions; Space puts one into the question field and the keyboard there.
    void suggestionsArePickedFromTheKeyboard()
    {
        auto sheet = openSheet(savedNoteID());
        QApplication::setActiveWindow(sheet.get());
        QTRY_VERIFY(field(*sheet)->hasFocus());
        QWidget* chip = nullptr;
        // Presses Tab until a chip has the focus, without fixing how many stops come before it.
        // Ten steps bound the loop if no chip can be reached, and the check below then reports it.
        for (int step = 0; step < 10 && !chip; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            chip = qobject_cast<MacSuggestionChip*>(QApplication::focusWidget());
        }
        QVERIFY(chip);
        QTest::keyClick(chip, Qt::Key_Space);
        QCOMPARE(field(*sheet)->toPlainText(), static_cast<MacSuggestionChip*>(chip)->text());
        QVERIFY(field(*sheet)->hasFocus());
    }

    // Sent with the send button from the keyboard, the question leaves the keyboard in the question field
    // for the next one, not on the control after the button (the one that clears the conversation).
    void sendButtonLeavesTheKeyboardInTheQuestionField()
    {
        m_backend.on("POST", kChatPath, FakeResponse::json(answer("A")));
        auto sheet = openSheet(savedNoteID());
        QApplication::setActiveWindow(sheet.get());
        QTRY_VERIFY(field(*sheet)->hasFocus());
        QTest::keyClicks(field(*sheet), QStringLiteral("Why?"));
        QTest::keyClick(field(*sheet), Qt::Key_Tab);
        // Tab skips disabled widgets, so this also shows that the typed text has enabled the
        // button.
        QCOMPARE(QApplication::focusWidget(), button(*sheet, "chatSendButton"));
        QTest::keyClick(button(*sheet, "chatSendButton"), Qt::Key_Space);
        QCOMPARE(rowTexts(*sheet), QStringList { QStringLiteral("Why?") });
        // Sending empties the field, which disables the button that has the focus, and Qt would
        // then pass the focus on to the next widget. The check is made right after the press and
        // again when the answer is in.
        QVERIFY(field(*sheet)->hasFocus());
        QTRY_COMPARE(rowTexts(*sheet), (QStringList { QStringLiteral("Why?"), QStringLiteral("A") }));
        QVERIFY(field(*sheet)->hasFocus());
    }

    // Cleared from the keyboard, the conversation leaves the keyboard in the question field, not on the
    // button that closes the sheet.
    void clearingFromTheKeyboardLeavesItInTheQuestionField()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Q"));
        auto sheet = openSheet(id);
        QApplication::setActiveWindow(sheet.get());
        QTRY_VERIFY(field(*sheet)->hasFocus());
        button(*sheet, "chatClearButton")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button(*sheet, "chatClearButton"), Qt::Key_Space);
        QMessageBox* box = nullptr;
        // The macro evaluates its condition repeatedly until the box is there; the assignment
        // inside keeps the pointer that ended the wait.
        QTRY_VERIFY((box = openAlert(QStringLiteral("clearChatConfirmation"))));
        press(box, QStringLiteral("Clear"));
        QTRY_VERIFY(!openAlert(QStringLiteral("clearChatConfirmation")));
        QVERIFY(rowTexts(*sheet).isEmpty());
        // The clear button is hidden once the conversation is empty, so the focus cannot stay
        // where it was.
        QTRY_VERIFY(field(*sheet)->hasFocus());
    }

    // Tab goes round the empty sheet's controls, from the question field to the ready-made questions and
    // the header's close button and back, each a control that shows it has the keyboard; the area that
    // holds the questions is no stop of its own.
    void tabGoesRoundTheEmptySheet()
    {
        auto sheet = openSheet(savedNoteID());
        QApplication::setActiveWindow(sheet.get());
        QTRY_VERIFY(field(*sheet)->hasFocus());
        QStringList stops;
        // Notes each stop until the focus is back in the question field, or gives up after 20 if
        // it never returns. A widget without an object name is listed by its class, so an
        // unexpected stop can be recognised in the failure text.
        do {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* at = QApplication::focusWidget();
            stops << (at->objectName().isEmpty() ? QString::fromLatin1(at->metaObject()->className())
                                                 : at->objectName());
        } while (QApplication::focusWidget() != field(*sheet) && stops.size() < 20);
        // Five stops. The clear button, hidden for an empty conversation, and the send button,
        // disabled for an empty question, are not among them.
        QCOMPARE(stops.join(QLatin1Char(' ')),
            QStringLiteral("chatCloseButton chatSuggestionChip chatSuggestionChip chatSuggestionChip chatInputField"));
    }

    // The sheet's icon buttons and the error banner's Dismiss show a ring when Tab reaches them.
    void iconButtonsShowKeyboardFocus()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Hello?"));
        auto sheet = openSheet(id);
        QApplication::setActiveWindow(sheet.get());
        QTest::keyClicks(field(*sheet), QStringLiteral("Next?"));
        // Completes what the four buttons need before they can take the focus: the stored message
        // shows the clear button, the typed text enables Send, and this error brings up Dismiss.
        sheet->viewModel().setErrorMessage(QStringLiteral("Rate limit reached. Try again in a minute."));
        for (const char* name : { "chatClearButton", "chatCloseButton", "chatSendButton", "chatDismissErrorButton" }) {
            auto* control = sheet->findChild<QAbstractButton*>(QLatin1String(name));
            QTRY_VERIFY2(control && control->isVisible() && control->isEnabled(), name);
            // Each button is compared with itself, grabbed just before it gets the focus, so only
            // the focus can account for the difference.
            const QImage before = control->grab().toImage();
            control->setFocus(Qt::TabFocusReason);
            QVERIFY2(edgesDiffer(before, control->grab().toImage()), name);
        }
    }

    // A click on a link in an answer opens it; a selection dragged over the text that ends on a link does not.
    void linksOpenOnAClickButNotAtTheEndOfASelection()
    {
        QList<QUrl> opened;
        // Records the address and reports success, so no browser starts. The guard below takes the
        // replacement out again even when a check returns early from the test.
        UrlOpener::setOpenerForTesting([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        const auto desktopOpener = qScopeGuard([] { UrlOpener::setOpenerForTesting({}); });
        const QUuid id = savedNoteID();
        storeMessage(
            id, QStringLiteral("assistant"), QStringLiteral("The plan is in [the tracker](https://example.com/t)."));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex answer = list->model()->index(0, 0);
        const QStyleOptionViewItem option = rowOption(list, answer);
        // The rendered document of the message, laid out for the row's width. It turns a position
        // in the text into pixels, so the test does not have to guess where the link is painted.
        QTextDocument* text
            = sheet->bubbleDelegate()->document(sheet->listModel()->messages().first(), option.rect.width());
        const QRect bubble = sheet->bubbleDelegate()->bubbleRect(option, answer);
        // The text starts below the share button's row.
        const QPointF origin(bubble.left() + MacMessageBubble::kPadding,
            bubble.bottom() + 1 - MacMessageBubble::kPadding - text->size().height());
        // find() returns the match as a selection whose position is its end, just behind the last
        // letter of tracker. The point 4 pixels to the left of that is therefore still on the
        // link.
        const QTextCursor link = text->find(QStringLiteral("tracker"));
        // A block's layout counts from the start of the block and the cursor from the start of the
        // document, hence the subtraction here and in cursorToX() below.
        const QTextLine line = link.block().layout()->lineForTextPosition(link.position() - link.block().position());
        const qreal middle = line.y() + line.height() / 2;
        const QPoint onLink
            = (origin + QPointF(line.cursorToX(link.position() - link.block().position()) - 4, middle)).toPoint();
        // At the same height as the link and 2 pixels into the line, so the drag stays on one line
        // and runs from its first letter to the link.
        const QPoint first = (origin + QPointF(2, middle)).toPoint();

        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, first);
        QMouseEvent move(QEvent::MouseMove, QPointF(onLink), list->viewport()->mapToGlobal(QPointF(onLink)),
            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &move);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onLink);
        QVERIFY(sheet->bubbleDelegate()->selectedText().startsWith(QStringLiteral("The plan is in the tr")));
        QVERIFY(opened.isEmpty());

        // Pressed and released at the very point where the drag ended, so the missing movement is
        // what makes the difference.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onLink);
        QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://example.com/t")) });
    }

    // Runs once, before the other tests. The user's data is moved to the temporary directory
    // before the store is started there, and the fake backend takes its place before any sheet can
    // send.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        isolateUserData(m_dir);
        m_backend.useAsBackend();
        m_controller = startController(m_dir.filePath(QStringLiteral("store")));
    }

    // Runs before each test and each data row, so requests().size() counts the current one alone.
    // The store is not emptied; new notes keep the tests apart there.
    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
    }

    void headerNamesTheNote_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("titled") << "Weekly sync"
                                << "Ask AI about \"Weekly sync\"";
        QTest::newRow("untitled") << ""
                                  << "Ask AI about \"Untitled\"";
        QTest::newRow("markup stays text") << "<b>Plan</b> & more"
                                           << "Ask AI about \"<b>Plan</b> & more\"";
        // Each run of line breaks becomes a single space, and the one at the end is dropped. The
        // break, carriage return included, must not survive, since the header is one line.
        QTest::newRow("line breaks") << "Plan\nfor Q3\r\n\nreview\n"
                                     << "Ask AI about \"Plan for Q3 review\"";
        // Set apart, so its own "?" stays at its end (the left) instead of joining the closing quote.
        QTest::newRow("right-to-left") << "מה נשמע?"
                                       << "Ask AI about \"\u200E\u2068מה נשמע?\u2069\"";
    }
    void headerNamesTheNote()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // The text is checked first without a sheet, then in the label and the tool tip, so a
        // failure tells whether the wording or the display is off.
        QCOMPARE(ChatSheet::headerTitle(title), shown);
        auto sheet = openSheet(savedNoteID(), title);
        auto* label = sheet->findChild<QLabel*>("chatTitle");
        // A label left to itself would take a title with tags for rich text and hide the tags.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QTRY_COMPARE(label->text(), shown);
        // Compared as it is shown and not as it is stored, because Qt renders a tool tip that
        // looks like markup as rich text.
        QCOMPARE(shownToolTip(label->toolTip()), shown);
    }

    void emptyConversationOffersSuggestions()
    {
        auto sheet = openSheet(savedNoteID());
        QVERIFY(sheet->findChild<QWidget*>("chatEmptyState")->isVisible());
        QVERIFY(!button(*sheet, "chatClearButton")->isVisible());
        QVERIFY(!button(*sheet, "chatSendButton")->isEnabled());
        // The grey fill of the disabled button. Below, when there is text to send, the same point
        // must have the accent colour.
        QCOMPARE(sendButtonColour(*sheet).name(), QColor(142, 142, 147).name());
        QTRY_VERIFY(field(*sheet)->hasFocus());

        // Blank text cannot be sent, not even with Return.
        QTest::keyClicks(field(*sheet), QStringLiteral("   "));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        QVERIFY(!button(*sheet, "chatSendButton")->isEnabled());
        // The three blanks are still there, so Return has neither cleared the field nor added a
        // line to it.
        QCOMPARE(field(*sheet)->toPlainText(), QStringLiteral("   "));

        // A chip replaces what was typed and sends nothing.
        const QList<MacSuggestionChip*> chips = sheet->findChildren<MacSuggestionChip*>();
        QCOMPARE(chips.size(), 3);
        QCOMPARE(chips.at(2)->text(), QStringLiteral("List any action items"));
        // Every chip and the line above them get the height they ask for.
        for (const MacSuggestionChip* chip : chips)
            QCOMPARE(chip->height(), chip->sizeHint().height());
        auto* subtitle = sheet->findChild<QLabel*>(QStringLiteral("chatEmptySubtitle"));
        // A label that wraps needs the height heightForWidth() gives for its present width; with
        // less, its last line would be cut off.
        QVERIFY(subtitle->height() >= subtitle->heightForWidth(subtitle->width()));
        QTest::mouseClick(chips.at(2), Qt::LeftButton);
        QCOMPARE(field(*sheet)->toPlainText(), QStringLiteral("List any action items"));
        // The field and the view model each hold the question, and a chip has to change both.
        QCOMPARE(sheet->viewModel().inputText(), QStringLiteral("List any action items"));
        QVERIFY(button(*sheet, "chatSendButton")->isEnabled());
        QCOMPARE(sendButtonColour(*sheet).name(), ThemeManager::themeAccent().name());
        QVERIFY(m_backend.requests().isEmpty());
    }

    // A chip pressed over a question being typed replaces it, and Undo brings the typed question back.
    void aChipOverATypedQuestionCanBeUndone()
    {
        auto sheet = openSheet(savedNoteID());
        QPlainTextEdit* input = field(*sheet);
        QTRY_VERIFY(input->hasFocus());
        QTest::keyClicks(input, QStringLiteral("Who owns the budget?"));
        auto* chip = sheet->findChildren<MacSuggestionChip*>().first();
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(input->toPlainText(), QStringLiteral("Summarize the key points"));
        QCOMPARE(sheet->viewModel().inputText(), QStringLiteral("Summarize the key points"));

        // Undo has something to go back to only if the chip's text went in as an edit.
        // QPlainTextEdit::setPlainText() would have emptied the undo history.
        QTest::keySequence(input, QKeySequence::Undo);
        QCOMPARE(input->toPlainText(), QStringLiteral("Who owns the budget?"));
        QCOMPARE(sheet->viewModel().inputText(), QStringLiteral("Who owns the budget?"));
        QVERIFY(m_backend.requests().isEmpty());
    }

    // The question field grows with its text, the lines it wraps included, and shows all of it up to five
    // lines; past them it keeps the height of five lines and scrolls.
    void questionFieldGrowsWithItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("one line") << "What matters?";
        QTest::newRow("three typed lines") << "One\nTwo\nThree";
        QTest::newRow("a line wrapped at its words")
            << "Question:\ncould you tell me which of the decisions we took today still need someone to own them";
        QTest::newRow("five lines") << "1\n2\n3\n4\n5";
        QTest::newRow("eight lines") << "1\n2\n3\n4\n5\n6\n7\n8";
    }
    void questionFieldGrowsWithItsText()
    {
        QFETCH(QString, text);
        auto sheet = openSheet(savedNoteID());
        QPlainTextEdit* input = field(*sheet);
        int previous = input->height();
        // Measures the greatest height allowed, that of five lines. After the clear the field must
        // have shrunk to its first height, which the loop then takes as the starting point.
        input->setPlainText(QStringLiteral("1\n2\n3\n4\n5"));
        const int fiveLines = input->height();
        input->clear();
        QCOMPARE(input->height(), previous);
        // Goes through the text one character at a time, so that each length is checked and not
        // only the last. In the row of eight lines, the eighth character is a line break that
        // opens the fifth line, so the full height is reached there.
        for (qsizetype typed = 1; typed <= text.size(); ++typed) {
            input->setPlainText(text.first(typed));
            QCoreApplication::processEvents();
            const bool fits = input->document()->lineCount() <= 5;
            // A scroll bar whose maximum is 0 has nothing to scroll. lineCount() counts wrapped
            // lines as well in this field, so the limit holds for a long paragraph as for typed
            // line breaks.
            QCOMPARE(input->verticalScrollBar()->maximum() == 0, fits);
            QVERIFY(input->height() >= previous);
            QVERIFY(input->height() <= fiveLines);
            // Holds in both directions: five or more lines have exactly the full height, and four
            // or fewer must stay below it.
            QCOMPARE(input->height() == fiveLines, input->document()->lineCount() >= 5);
            previous = input->height();
        }
    }

    void questionsGetRenderedAnswersAndKeepTheirHistory()
    {
        const QUuid id = savedNoteID();
        // The answers are given out in this order. The delays leave time to look at the sheet
        // while it waits, before each answer comes.
        m_backend.onSequence("POST", kChatPath,
            { FakeResponse::json(answer(QStringLiteral("**Three** points:\n\n- one\n- <i>two</i>"))).after(400),
                FakeResponse::json(answer(QStringLiteral("Second answer"))).after(200) });
        {
            // Lives in a scope of its own. It is gone before the sheet is opened again below,
            // which can then have the conversation only from the store.
            auto sheet = openSheet(id);
            QTest::keyClicks(field(*sheet), QStringLiteral("What matters?"));
            QTest::keyClick(field(*sheet), Qt::Key_Return);
            // The field empties at once; the question shows with the typing row below it.
            QCOMPARE(field(*sheet)->toPlainText(), QString());
            QCOMPARE(rowTexts(*sheet), QStringList { "What matters?" });
            QVERIFY(sheet->listModel()->isTyping());
            QVERIFY(!sheet->findChild<QWidget*>("chatEmptyState")->isVisible());
            // The dots are read out as what they stand for.
            QAccessibleInterface* typing
                = QAccessible::queryAccessibleInterface(sheet->messageList())->tableInterface()->cellAt(1, 0);
            QVERIFY(typing);
            QCOMPARE(typing->text(QAccessible::Name), QStringLiteral("Waiting for the answer…"));
            // A further question can be typed while the answer is awaited, but not sent: the
            // button stays disabled in spite of the text.
            QTest::keyClicks(field(*sheet), QStringLiteral("Next"));
            QVERIFY(!button(*sheet, "chatSendButton")->isEnabled());

            QTRY_VERIFY(!sheet->listModel()->isTyping());
            // The typing row has given way to the answer, so there are two rows and not three.
            QCOMPARE(sheet->listModel()->rowCount(), 2);
            const auto reply = sheet->listModel()->messages().last();
            QCOMPARE(reply.role, ChatService::ChatMessage::MessageRole::assistant);
            // Rendered: the emphasis marks are gone, the raw HTML shows as written.
            QTextDocument* rendered = sheet->bubbleDelegate()->document(reply, 480);
            QCOMPARE(rendered->toPlainText(), QStringLiteral("Three points:\none\n<i>two</i>"));
            QVERIFY(!m_backend.requests().first().json().object().contains("conversationHistory"));

            QVERIFY(button(*sheet, "chatSendButton")->isEnabled());
            QTest::mouseClick(button(*sheet, "chatSendButton"), Qt::LeftButton);
            QTRY_COMPARE(sheet->listModel()->messages().size(), 4);
            // The history holds the first question and its answer, and not the question being
            // asked, which would make it 3. The first request, with nothing before it, leaves the
            // field out altogether.
            QCOMPARE(m_backend.requests().at(1).json().object().value("conversationHistory").toArray().size(), 2);
            QVERIFY(button(*sheet, "chatClearButton")->isVisible());
        }
        // Opened again: the stored conversation, without asking anything.
        auto reopened = openSheet(id);
        QCOMPARE(rowTexts(*reopened),
            (QStringList { "What matters?", "**Three** points:\n\n- one\n- <i>two</i>", "Next", "Second answer" }));
        QCOMPARE(m_backend.requests().size(), 2);
    }

    // A conversation longer than the list places in one go: each new question, and then its answer, is
    // scrolled into view, and a change of theme or of height keeps the place the user reads at.
    void longConversationsFollowNewMessagesAndKeepThePlace()
    {
        const QUuid id = savedNoteID();
        const QDateTime start = QDateTime::currentDateTime().addDays(-1);
        // Inserted here and not with storeMessage(), so that 150 rows take one save. The times
        // start a day ago, one second apart, so the question asked later sorts behind them.
        for (int i = 0; i < 150; ++i) {
            auto* row = context()->insert<NoteChatMessage>();
            row->setId(QUuid::createUuid());
            row->setNoteId(id);
            row->setRole(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"));
            row->setContent(QStringLiteral("Message %1 of a long conversation").arg(i));
            row->setTimestamp(start.addSecs(i));
        }
        context()->save();
        m_backend.on("POST", kChatPath, FakeResponse::json(answer(QStringLiteral("The newest answer"))).after(100));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        // Makes sure the test has its subject: only with more rows than one batch is the list laid
        // out in several steps.
        QVERIFY(150 > list->batchSize());
        QScrollBar* bar = list->verticalScrollBar();
        // A row counts as shown only when it fits the viewport from top to bottom. A row that has
        // not been laid out yet has an invalid rectangle and does not count.
        const auto shown = [list](int row) {
            const QRect rect = list->visualRect(list->model()->index(row, 0));
            return rect.isValid() && rect.top() >= 0 && rect.bottom() < list->viewport()->height();
        };
        QTRY_VERIFY(shown(0));
        // A valid rectangle for the last row means that all batches have been laid out. The scroll
        // range is read below and should not grow any more by then.
        QTRY_VERIFY(list->visualRect(list->model()->index(149, 0)).isValid());
        // The slim scroll bar of the app's other lists, not the toolkit's wide one with its arrow buttons.
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->width(), 8);

        const auto lightAgain
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light); });
        // 400 pixels above the end, so that the place is not at either end of the range, where it
        // could be kept by chance.
        bar->setValue(bar->maximum() - 400);
        const int place = bar->value();
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::dark);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), place);
        sheet->resize(sheet->width(), sheet->height() + 100);
        // The layout the taller list has scheduled, run now.
        list->doItemsLayout();
        QCOMPARE(bar->value(), place);

        QTest::keyClicks(field(*sheet), QStringLiteral("And now?"));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        // Rows 0 to 149 are the stored messages, so 150 is the new question. Row 151 holds the
        // typing dots first and the answer after them, and it has to be in sight in the end.
        QTRY_VERIFY(shown(150));
        QTRY_COMPARE(sheet->listModel()->messages().size(), 152);
        QTRY_VERIFY(!sheet->listModel()->isTyping());
        QTRY_VERIFY(shown(151));
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A long answer is drawn only as far as the list shows it: drawn whole at every repaint, it made scrolling
    // through it crawl.
    void aLongAnswerDrawsOnlyTheLinesInSight()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Everything?"));
        QString text;
        // The empty line after each sentence makes it a paragraph of its own in Markdown, so the
        // answer has 200 separate lines.
        for (int line = 1; line <= 200; ++line)
            text += QStringLiteral("Line %1 of the answer\n\n").arg(line);
        storeMessage(id, QStringLiteral("assistant"), text);
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        const QModelIndex answerRow = list->model()->index(1, 0);
        QTRY_VERIFY(list->visualRect(answerRow).isValid());
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        // Makes sure that the answer is far taller than the view. In a view that could hold it,
        // drawing the last line would be correct.
        QVERIFY(list->visualRect(answerRow).height() > 4 * list->viewport()->height());

        DrawnText drawn(list->viewport()->size());
        {
            // The inner scope ends the painter before the device's text is read.
            QPainter painter(&drawn);
            sheet->bubbleDelegate()->paint(&painter, rowOption(list, answerRow), answerRow);
        }
        QVERIFY(drawn.text().contains(QStringLiteral("Line 1 of the answer")));
        QVERIFY(!drawn.text().contains(QStringLiteral("Line 200 of the answer")));
    }

    // The bubbles are laid out again when the sheet only gets narrower: taller rows never overlap and the
    // end of the conversation can still be scrolled to.
    void bubblesStayApartWhenTheSheetNarrows()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Could you list every decision we took? ").repeated(4));
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("Each of them is in the summary. ").repeated(12));
        storeMessage(id, QStringLiteral("user"), QStringLiteral("Thanks"));
        auto sheet = openSheet(id);
        // Starts wide and then changes the width alone, so a new layout has to come from the
        // narrower width and cannot be a side effect of a new height.
        sheet->resize(800, 600);
        QListView* list = sheet->messageList();
        // True when each row ends above the top of the next. bottom() is the last pixel inside a
        // rectangle, so a next row that starts at the same value already overlaps by one pixel.
        const auto apart = [list] {
            for (int row = 0; row + 1 < list->model()->rowCount(); ++row)
                if (list->visualRect(list->model()->index(row, 0)).bottom()
                    >= list->visualRect(list->model()->index(row + 1, 0)).top())
                    return false;
            return true;
        };
        QTRY_VERIFY(apart());
        sheet->resize(420, 600);
        QTRY_VERIFY(apart());
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->maximum());
        // Uses the end of the scroll range. If the range still came from the lower, wider rows, it
        // would stop before the last message is fully in view.
        QVERIFY(list->visualRect(list->model()->index(2, 0)).bottom() < list->viewport()->height());
    }

    // On a short screen at twice the scale (a 1366×768 display shown as 683×384) the sheet fits the screen whole,
    // and its header, the conversation or its suggestions, the question field and Send all stay usable on it.
    void sheetFitsAShortScreen_data()
    {
        QTest::addColumn<int>("messages");
        QTest::newRow("empty") << 0;
        QTest::newRow("a conversation") << 6;
    }
    void sheetFitsAShortScreen()
    {
        QFETCH(int, messages);
        QScreen* small = nullptr;
        // Looks the screen up by name and not by its place in the list, so the order in which the
        // platform reports its screens does not matter.
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == QStringLiteral("short"))
                small = screen;
        QVERIFY2(small, "the test runs with a second, short screen (screens.json)");
        const QRect area = small->availableGeometry();
        QCOMPARE(area.height(), 384);
        const QUuid id = savedNoteID();
        for (int i = 0; i < messages; ++i)
            storeMessage(id, i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                QStringLiteral("Message %1 of the conversation").arg(i));
        QWidget window;
        window.setScreen(small);
        window.setGeometry(area.adjusted(0, 20, 0, 0));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Declared after the window and so destroyed before it. In the other order, the window
        // would delete a child that lives on the stack.
        ChatSheet sheet(ChatViewModel::create(id, QStringLiteral("Summary"), QStringLiteral("tok"), context()),
            "Weekly sync", &window);
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.screen(), small);
        // Placed by the dialog over its window; the frame's own margins are the window system's.
        QVERIFY(area.contains(sheet.geometry()));
        QVERIFY(sheet.frameGeometry().height() <= area.height());
        QVERIFY(sheet.minimumHeight() < area.height());
        // Translates the widget's corner into the sheet's coordinates, since the widgets sit at
        // different depths of the layout, and asks for the whole rectangle to be inside.
        const auto wholeInside = [&sheet](const QWidget* widget) {
            const QRect rect(widget->mapTo(&sheet, QPoint(0, 0)), widget->size());
            return widget->isVisible() && sheet.rect().contains(rect);
        };
        QTRY_VERIFY(wholeInside(button(sheet, "chatCloseButton")));
        QVERIFY(wholeInside(field(sheet)));
        // The empty field has exactly its minimum height, so the short sheet has neither stretched
        // it nor given it room that the messages need.
        QCOMPARE(field(sheet)->height(), field(sheet)->minimumHeight());
        QVERIFY(wholeInside(button(sheet, "chatSendButton")));
        // A layout short of room takes it from its widgets; Send must keep the size it asks for.
        QCOMPARE(button(sheet, "chatSendButton")->size(), button(sheet, "chatSendButton")->sizeHint());
        auto* messageArea = sheet.findChild<QWidget*>("chatMessageArea");
        QVERIFY(messageArea->height() >= 100);
        const QRect conversation(messageArea->mapTo(&sheet, QPoint(0, 0)), messageArea->size());
        // The message area must end above the question field and, in the next check, begin lower
        // than the close button does, so the three keep their order from top to bottom.
        QVERIFY(conversation.bottom() < field(sheet)->mapTo(&sheet, QPoint(0, 0)).y());
        QVERIFY(conversation.top() > button(sheet, "chatCloseButton")->mapTo(&sheet, QPoint(0, 0)).y());
    }

    // Taken to a screen of twice the scale, the sheet draws its icons again for it: the ones made for the
    // first screen blurred there.
    void iconsAreSharpOnAScreenOfAnotherScale()
    {
        QScreen* wide = nullptr;
        QScreen* small = nullptr;
        // The conditional picks the variable to assign to: the screen named short goes to small
        // and any other one to wide.
        for (QScreen* screen : QGuiApplication::screens())
            (screen->name() == QStringLiteral("short") ? small : wide) = screen;
        QVERIFY2(small && wide, "the test runs with a second screen of twice the scale (screens.json)");
        QWidget window;
        window.setScreen(wide);
        window.setGeometry(wide->availableGeometry().adjusted(0, 20, 0, 0));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ChatSheet sheet(
            ChatViewModel::create(savedNoteID(), QStringLiteral("Summary"), QStringLiteral("tok"), context()),
            "Weekly sync", &window);
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.viewModel().setErrorMessage(QStringLiteral("Rate limit reached."));
        // An icon must offer its size multiplied by the ratio, so one of 16 by 16 needs 32 by 32
        // at ratio 2. A label's pixmap must carry the ratio itself; labels without a pixmap are
        // passed over.
        const auto sharp = [&sheet](qreal ratio) {
            for (QToolButton* button : sheet.findChildren<QToolButton*>())
                if (!button->icon().availableSizes().contains(button->iconSize() * ratio))
                    return false;
            for (QLabel* label : sheet.findChildren<QLabel*>())
                if (!label->pixmap().isNull() && label->pixmap().devicePixelRatio() != ratio)
                    return false;
            return true;
        };
        QVERIFY(sharp(1));
        // Moves the window to the other screen. The icons are checked directly afterwards, without
        // a wait, so they have to be redrawn within this call.
        sheet.windowHandle()->setScreen(small);
        QCOMPARE(sheet.devicePixelRatioF(), 2.0);
        QVERIFY(sharp(2));
    }

    void failuresShowInTheBannerUntilDismissed()
    {
        // The backend gives its own wording in the error field, and the banner is expected to show
        // exactly that, whatever the status code.
        m_backend.on("POST", kChatPath,
            FakeResponse::json(QJsonObject { { "error", "Rate limit reached. Try again in a minute." } }, 429)
                .after(100));
        auto sheet = openSheet(savedNoteID());
        auto* banner = sheet->findChild<QWidget*>("chatErrorBanner");
        QVERIFY(!banner->isVisible());
        QTest::keyClicks(field(*sheet), QStringLiteral("Hello?"));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(sheet->findChild<QTextEdit*>("chatErrorText")->toPlainText(),
            QStringLiteral("Rate limit reached. Try again in a minute."));
        // Return in the conversation, where a click has put the focus, leaves the message alone.
        QTest::mouseClick(sheet->messageList()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_VERIFY(sheet->messageList()->hasFocus());
        // A key the list does not use goes up to the dialog, where Return clicks the default push
        // button. Dismiss is a push button and must not be that default.
        QTest::keyClick(sheet->messageList(), Qt::Key_Return);
        QVERIFY(banner->isVisible());
        QTest::mouseClick(sheet->findChild<QPushButton*>("chatDismissErrorButton"), Qt::LeftButton);
        QVERIFY(!banner->isVisible());
        // The question stays in the conversation although it got no answer, and dismissing the
        // banner does not take it away.
        QCOMPARE(rowTexts(*sheet), QStringList { "Hello?" });
    }

    // A failure that comes while the user follows the end of a conversation leaves the newest message in sight
    // above the banner, and the banner shows the whole of the failure, a long unbroken one too (an address, a
    // token) wrapped inside it with "Dismiss" beside it.
    void bannerKeepsTheNewestMessageAndTheWholeFailureInSight_data()
    {
        // The rows go from one short line to the extremes: a word with 160 characters and no blank
        // behind its address, which can only be broken inside, and 36 lines, which need more
        // height than the banner should have.
        QTest::addColumn<QString>("failure");
        QTest::newRow("one line") << "Rate limit reached.";
        QTest::newRow("several lines")
            << QStringLiteral("The service could not answer this question right now. ").repeated(4);
        QTest::newRow("unbroken") << QStringLiteral("Blocked:") + QStringLiteral("https://example.com/")
                + QStringLiteral("a1b2c3d4").repeated(20);
        QTest::newRow("a stack trace") << QStringLiteral("Traceback:\n")
                + QStringLiteral("  at handler\n").repeated(35);
    }
    void bannerKeepsTheNewestMessageAndTheWholeFailureInSight()
    {
        QFETCH(QString, failure);
        const QUuid id = savedNoteID();
        for (int i = 0; i < 12; ++i)
            storeMessage(id, i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                QStringLiteral("Message %1 of a conversation longer than the sheet").arg(i));
        m_backend.on("POST", kChatPath, FakeResponse::json(QJsonObject { { "error", failure } }, 500).after(100));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        QTest::keyClicks(field(*sheet), QStringLiteral("And the last point?"));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        auto* banner = sheet->findChild<QWidget*>("chatErrorBanner");
        QTRY_VERIFY(banner->isVisible());
        QTRY_VERIFY(!sheet->listModel()->isTyping());
        // Rows 0 to 11 are the stored messages, so 12 is the question just asked. The failure adds
        // no row for an answer.
        const auto newestShown = [list] {
            const QRect newest = list->visualRect(list->model()->index(12, 0));
            return newest.top() >= 0 && newest.bottom() < list->viewport()->height();
        };
        QTRY_VERIFY(newestShown());

        auto* text = sheet->findChild<QWidget*>("chatErrorText");
        auto* dismiss = sheet->findChild<QPushButton*>("chatDismissErrorButton");
        QVERIFY(banner->geometry().right() <= sheet->width() - 1);
        QVERIFY(dismiss->isVisible());
        // Together with the next check this sets the order from left to right: the text ends
        // before Dismiss begins, and Dismiss ends inside the banner.
        QVERIFY(dismiss->geometry().right() < banner->width());
        QVERIFY(text->geometry().right() < dismiss->geometry().left());
        // The banner's height follows its text's once the layout it asked for has run.
        QTRY_VERIFY(text->height() >= text->heightForWidth(text->width()));
        // A preferred width beyond the banner's would show that the unbroken text asks for a
        // single long line instead of being wrapped.
        QVERIFY(text->sizeHint().width() <= banner->width());
        // A failure of many lines scrolls in the banner, which leaves the conversation most of the room.
        auto* textBar = static_cast<QTextEdit*>(text)->verticalScrollBar();
        // Either the whole text fits and there is nothing to scroll, or the bar is visible, so
        // hidden lines are never left without a sign of them.
        QVERIFY(textBar->maximum() == 0 || textBar->isVisible());
        QVERIFY(list->height() > banner->height());
    }

    void clearingNeedsConfirmation()
    {
        const QUuid id = savedNoteID();
        m_backend.on("POST", kChatPath, FakeResponse::json(answer(QStringLiteral("A"))).after(50));
        auto sheet = openSheet(id);
        QTest::keyClicks(field(*sheet), QStringLiteral("Q"));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        QTRY_VERIFY(!sheet->listModel()->isTyping());
        // The question and its answer. The two cancelled attempts below must leave exactly these
        // rows.
        QCOMPARE(sheet->listModel()->rowCount(), 2);

        QTest::mouseClick(button(*sheet, "chatClearButton"), Qt::LeftButton);
        QMessageBox* confirmation = openAlert("clearChatConfirmation");
        QVERIFY(confirmation);
        QCOMPARE(confirmation->informativeText(), QStringLiteral("Are you sure you want to clear the chat history?"));
        press(confirmation, QStringLiteral("Cancel"));
        QCOMPARE(sheet->listModel()->rowCount(), 2);
        // Return answers with Cancel, not with the destructive Clear.
        QTest::mouseClick(button(*sheet, "chatClearButton"), Qt::LeftButton);
        QTRY_VERIFY(openAlert("clearChatConfirmation"));
        QTest::keyClick(openAlert("clearChatConfirmation"), Qt::Key_Return);
        QTRY_VERIFY(!openAlert("clearChatConfirmation"));
        QCOMPARE(sheet->listModel()->rowCount(), 2);

        QTest::mouseClick(button(*sheet, "chatClearButton"), Qt::LeftButton);
        QTRY_VERIFY(openAlert("clearChatConfirmation"));
        press(openAlert("clearChatConfirmation"), QStringLiteral("Clear"));
        QCOMPARE(sheet->listModel()->rowCount(), 0);
        QVERIFY(sheet->findChild<QWidget*>("chatEmptyState")->isVisible());
        QVERIFY(!button(*sheet, "chatClearButton")->isVisible());
        // Asks the store itself. If only the list had been emptied, the messages would be back
        // when the sheet is next opened.
        FetchRequest<NoteChatMessage> stored;
        stored.predicate = Predicate::equal(QStringLiteral("noteId"), id);
        QTRY_VERIFY(context()->fetch(stored).isEmpty());
    }

    // The share button of an answer names itself when the pointer rests on it; its text and a question do not.
    void shareButtonNamesItself()
    {
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("What now?"));
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("Ship it."));
        auto sheet = openSheet(id);
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        QListView* list = sheet->messageList();
        const QModelIndex question = list->model()->index(0, 0), answer = list->model()->index(1, 0);
        QTRY_VERIFY(list->visualRect(answer).isValid());
        // Sends the tool tip event itself instead of resting the pointer and waiting for the
        // delay. An empty string means that no tip is visible.
        const auto toolTipAt = [list](const QPoint& at) {
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        MacMessageBubble* bubble = sheet->bubbleDelegate();
        const QRect answerBubble = bubble->bubbleRect(rowOption(list, answer), answer);
        // One point 14 pixels in from the bottom left corner of the answer, away from the share
        // button, and the middle of the question.
        const QList<QPoint> unnamed { QPoint(answerBubble.left() + 14, answerBubble.bottom() - 14),
            bubble->bubbleRect(rowOption(list, question), question).center() };
        // Each round first brings up the tip of the share button, so the second point has to make
        // a visible tip go away and not just show none. Qt hides a tip with a short delay, hence
        // the wait.
        for (const QPoint& at : unnamed) {
            QCOMPARE(toolTipAt(bubble->shareButtonRect(rowOption(list, answer), answer).center()),
                QStringLiteral("Share response"));
            toolTipAt(at);
            QTRY_VERIFY(!QToolTip::isVisible());
        }
    }

    // A row is laid out, drawn and clicked at one width, whatever the sheet's: the share button opens its menu
    // where it is drawn, the bubbles keep even gaps and the newest one can be scrolled fully into sight.
    void bubblesAreHitWhereTheyAreDrawn_data()
    {
        QTest::addColumn<int>("width");
        for (int width : { 400, 457, 500, 640 })
            QTest::addRow("%d wide", width) << width;
    }
    void bubblesAreHitWhereTheyAreDrawn()
    {
        QFETCH(int, width);
        const QUuid id = savedNoteID();
        storeMessage(
            id, QStringLiteral("user"), QStringLiteral("What did we decide about the launch and who does what?"));
        storeMessage(id, QStringLiteral("assistant"),
            QStringLiteral("The team agreed to ship the beta next Tuesday. ").repeated(6));
        storeMessage(
            id, QStringLiteral("user"), QStringLiteral("Line one of a long question that goes on\ntwo\nthree"));
        storeMessage(id, QStringLiteral("assistant"),
            QStringLiteral("Design finishes the onboarding screens first. ").repeated(3));
        auto sheet = openSheet(id);
        sheet->resize(width, 700);
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
        QListView* list = sheet->messageList();
        const int rows = list->model()->rowCount();
        QTRY_VERIFY(list->visualRect(list->model()->index(rows - 1, 0)).isValid());
        // Lays out all rows for the new width now, since the rectangles below are read without
        // waiting.
        list->doItemsLayout();

        // The distance from the last pixel of one row to the first of the next, so rows that touch
        // give 1. Whatever it is for the first pair, the other pairs must have the same.
        const int gap = list->visualRect(list->model()->index(1, 0)).top()
            - list->visualRect(list->model()->index(0, 0)).bottom();
        for (int row = 1; row + 1 < rows; ++row)
            QCOMPARE(list->visualRect(list->model()->index(row + 1, 0)).top()
                    - list->visualRect(list->model()->index(row, 0)).bottom(),
                gap);
        list->scrollTo(list->model()->index(rows - 1, 0), QAbstractItemView::PositionAtBottom);
        // With the last row at the bottom edge, the list must be at the very end of its range.
        // Otherwise the row heights and the scroll range would come from different widths.
        QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

        // The share glyph as drawn: the marks in the band of the answer's top row, where no text is.
        list->scrollTo(list->model()->index(1, 0), QAbstractItemView::PositionAtTop);
        const QRect answer = list->visualRect(list->model()->index(1, 0));
        const QImage shown = list->viewport()->grab().toImage();
        // Read 4 pixels inside the left edge and just below the rounded corner, so that it is the
        // fill of the bubble and not what lies behind it.
        const QRgb background = shown.pixel(answer.left() + 4, answer.top() + MacMessageBubble::kCornerRadius + 4);
        QRect glyph;
        // Joins every pixel in this band whose grey value is more than 60 away from the fill:
        // marks at (300, 20) and (310, 28) give a rectangle of 11 by 9. The click then goes to the
        // middle of what was painted and not to shareButtonRect(), so drawing and clicking are
        // compared independently.
        for (int y = answer.top() + 4;
             y < answer.top() + MacMessageBubble::kPadding + MacMessageBubble::kShareIconSize + 2; ++y)
            for (int x = answer.left() + MacMessageBubble::kCornerRadius; x < shown.width(); ++x)
                if (qAbs(qGray(shown.pixel(x, y)) - qGray(background)) > 60)
                    glyph |= QRect(x, y, 1, 1);
        QVERIFY(glyph.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, glyph.center());
        QMenu* menu = sheet->findChild<QMenu*>(QStringLiteral("chatShareMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }

    void answersAreExportedAndCopiedAsTheirSource()
    {
        // A fixed id and time make the file name predictable. It consists of the date, the time as
        // 050607 and the first eight digits of the id in capitals.
        ChatService::ChatMessage message { QUuid(QStringLiteral("{0a1b2c3d-0000-4000-8000-000000000000}")),
            ChatService::ChatMessage::MessageRole::assistant, QStringLiteral("# Heading\n\n*ünïcode* ✓\n"),
            QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)) };
        QCOMPARE(
            MacMessageBubble::exportBaseFileName(message), QStringLiteral("AI-Response-2026-03-04_050607-0A1B2C3D"));

        QTemporaryDir out;
        QStringList proposed;
        // Takes the place of the save dialog: it notes the proposed name and answers with a path
        // in the temporary directory, so the export is written without anyone choosing.
        MacMessageBubble::setSaveLocationChooserForTesting([&](const QString& name) {
            proposed.append(name);
            return out.filePath(name);
        });
        QWidget parent;
        MacMessageBubble::exportResponse(message, QStringLiteral("txt"), QString(), &parent);
        MacMessageBubble::exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), &parent);
        // The suffix goes between the base name and the extension, which keeps the Markdown file
        // apart from the text file of the same answer.
        QCOMPARE(proposed,
            (QStringList {
                "AI-Response-2026-03-04_050607-0A1B2C3D.txt", "AI-Response-2026-03-04_050607-0A1B2C3D-Markdown.md" }));
        for (const QString& name : proposed) {
            QFile file(out.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Both formats hold the message's source byte for byte in UTF-8, the line feed at its
            // end included; the text file is not stripped of its marks.
            QCOMPARE(file.readAll(), message.content.toUtf8());
        }

        // A link at the chosen name is replaced by the export, not written through to where it points.
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("x.md"));
        // The target does not exist. Writing through the link would create it, which the check
        // after the export would notice.
        QVERIFY(QFile::link(outside, out.filePath(QStringLiteral("link.md"))));
        MacMessageBubble::setSaveLocationChooserForTesting(
            [&](const QString&) { return out.filePath(QStringLiteral("link.md")); });
        MacMessageBubble::exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), &parent);
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo(out.filePath(QStringLiteral("link.md"))).isSymLink());
        QFile replaced(out.filePath(QStringLiteral("link.md")));
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(replaced.readAll(), message.content.toUtf8());

        // An earlier file the user made private stays private when the export replaces it.
        const QString earlier = out.filePath(QStringLiteral("private.md"));
        QFile previous(earlier);
        QVERIFY(previous.open(QIODevice::WriteOnly) && previous.write("earlier\n") > 0);
        previous.close();
        QVERIFY(previous.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        MacMessageBubble::setSaveLocationChooserForTesting([&](const QString&) { return earlier; });
        MacMessageBubble::exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), &parent);
        QFile exported(earlier);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(exported.readAll(), message.content.toUtf8());
        // Qt reports the current user's access in ReadUser and WriteUser besides the owner's bits,
        // so these two are masked out. What is left must be reading and writing for the owner,
        // with nothing for group or others.
        QCOMPARE(exported.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // A target that cannot be written: the failure is shown and nothing is left behind.
        MacMessageBubble::setSaveLocationChooserForTesting(
            [&](const QString& name) { return out.filePath(QStringLiteral("missing/") + name); });
        parent.show();
        MacMessageBubble::exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), &parent);
        QMessageBox* failure = openAlert("exportFailedAlert");
        QVERIFY(failure);
        QCOMPARE(failure->windowTitle(), QStringLiteral("Export Failed"));
        QVERIFY(failure->informativeText().startsWith(QStringLiteral("Failed to save response: ")));
        // Longer than the fixed beginning, so the alert also names a cause.
        QVERIFY(failure->informativeText().size() > QStringLiteral("Failed to save response: ").size());
        failure->close();
        // The export must not create the missing folder in order to succeed.
        QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("missing"))));
        // Removes the replacement, so that later tests get the real save dialog, which
        // answerExportDialogOpensInDocuments() looks for.
        MacMessageBubble::setSaveLocationChooserForTesting({});

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        MacMessageBubble::copyToPasteboard(message);
        QCOMPARE(QGuiApplication::clipboard()->text(), message.content);
    }

    // An answer's file name is written with the digits 0-9 whatever the locale's own, as every other export's is,
    // so that the names sort and read the same on every machine.
    void answerFileNamesUseTheSameDigitsInEveryLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Arabic-Indic digits") << "ar_EG";
        QTest::newRow("Persian digits") << "fa_IR";
        QTest::newRow("Bengali digits") << "bn_BD";
    }
    void answerFileNamesUseTheSameDigitsInEveryLocale()
    {
        QFETCH(QString, locale);
        // A QLocale built without arguments is a copy of the present default, so it has to be made
        // before the default is changed. The guard sets it back even when the comparison fails.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        const ChatService::ChatMessage message { QUuid(QStringLiteral("{0a1b2c3d-0000-4000-8000-000000000000}")),
            ChatService::ChatMessage::MessageRole::assistant, QStringLiteral("Answer"),
            QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)) };
        QCOMPARE(
            MacMessageBubble::exportBaseFileName(message), QStringLiteral("AI-Response-2026-03-04_050607-0A1B2C3D"));
    }

    // The save dialog of an answer opens in the user's documents folder with the answer's own name.
    void answerExportDialogOpensInDocuments()
    {
        const QString documents = m_dir.filePath(QStringLiteral("My Documents"));
        QVERIFY(QDir().mkpath(documents));
        // On Linux, Qt reads the place of the documents folder from this file in the configuration
        // directory.
        QFile userDirs(m_dir.filePath(QStringLiteral("config/user-dirs.dirs")));
        QVERIFY(QDir().mkpath(QFileInfo(userDirs).path()));
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        // The path contains a blank and goes between the quotes that the format uses, as bytes in
        // the encoding of file names.
        userDirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents) + "\"\n");
        userDirs.close();
        // Makes sure that Qt has picked up the file. Without this, a dialog that opens in the
        // wrong folder could not be told from a setup that had no effect.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents);

        ChatService::ChatMessage message { QUuid::createUuid(), ChatService::ChatMessage::MessageRole::assistant,
            QStringLiteral("Answer"), QDateTime::currentDateTime() };
        QWidget parent;
        parent.show();
        MacMessageBubble::exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), &parent);
        // exportResponse() has returned while the dialog is open, so the dialog is found as a
        // child of the widget that was passed in and is examined from outside.
        auto* dialog = parent.findChild<QFileDialog*>(QStringLiteral("exportChatResponseDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), documents);
        // selectedFiles() gives full paths, so only the name is compared. value(0) gives an empty
        // string when nothing is selected, which fails the comparison and not the program.
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
            MacMessageBubble::exportBaseFileName(message) + QStringLiteral("-Markdown.md"));
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("saveDialogMessage"));
        QVERIFY(text);
        QCOMPARE(text->text(), QStringLiteral("Choose where to save this response"));
        QVERIFY(dialog->toolTip().isEmpty());
        dialog->reject();
    }

    // The note screen goes while an answer's save dialog is open (the tray or a notification showed another
    // note) and takes its chat sheet with it: the file the user then chooses is still written, and a failure
    // still shown in the window.
    void answerExportOutlivesItsChatSheet_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("written") << false;
        QTest::newRow("failure shown") << true;
    }
    void answerExportOutlivesItsChatSheet()
    {
        QFETCH(bool, fails);
        const ChatService::ChatMessage message { QUuid::createUuid(), ChatService::ChatMessage::MessageRole::assistant,
            QStringLiteral("Answer"), QDateTime::currentDateTime() };
        QWidget window;
        window.resize(900, 720);
        window.show();
        // The sheet deletes itself when it closes, owing to the attribute set below. The QPointer
        // becomes null at that moment, which the test waits for.
        QPointer<ChatSheet> sheet = new ChatSheet(
            ChatViewModel::create(savedNoteID(), QStringLiteral("Summary"), QStringLiteral("tok"), context()),
            "Weekly sync", &window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        MacMessageBubble::exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), sheet);
        // findChild() searches all levels, so finding the dialog under the window does not yet
        // tell whose child it is. That it is still there after the sheet has gone does.
        QPointer<QFileDialog> dialog = window.findChild<QFileDialog*>(QStringLiteral("exportChatResponseDialog"));
        QVERIFY(dialog);
        sheet->reject();
        QTRY_VERIFY(!sheet);
        QVERIFY(dialog);
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("Answer.md"));
        dialog->setDirectory(out.path());
        // Typed as the user would: the name field has the focus, where a selected file does not replace its text.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("Answer.md"));
        QCOMPARE(dialog->selectedFiles(), QStringList { path });
        // Removes the folder when the dialog already names a file in it, so the choice is accepted
        // and the writing fails.
        if (fails)
            QVERIFY(QDir(out.path()).removeRecursively());
        // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
        // possible, and being virtual it still runs the file dialog's version.
        static_cast<QDialog*>(dialog.data())->accept();
        if (fails) {
            QTRY_VERIFY(openAlert("exportFailedAlert"));
            // The alert belongs to the window, since the sheet that started the export no longer
            // exists.
            QCOMPARE(openAlert("exportFailedAlert")->parentWidget(), &window);
            return;
        }
        QFile file(path);
        // Read without waiting, so the file must be complete when accept() returns.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), message.content.toUtf8());
    }

    // A right-to-left layout mirrors the conversation: questions at the left edge, answers and the typing dots
    // at the right with their share button in the top left corner; a line of numbers in an answer aligns
    // right with its words, while a line written in a left-to-right script keeps running from the left.
    void bubblesMirrorInARightToLeftLayout_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("left to right") << Qt::LeftToRight;
        QTest::newRow("right to left") << Qt::RightToLeft;
    }
    void bubblesMirrorInARightToLeftLayout()
    {
        QFETCH(Qt::LayoutDirection, direction);
        const bool rightToLeft = direction == Qt::RightToLeft;
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("user"), QStringLiteral("ما هي الخطة؟"));
        storeMessage(id, QStringLiteral("assistant"),
            QStringLiteral("الخطة في الملخص، مع كل القرارات التي اتخذناها. ").repeated(3)
                + QStringLiteral("\n\n2026-03-04\n\nShip on Friday."));
        // The backend never answers, which keeps the typing row in place to the end of the test.
        m_backend.on("POST", kChatPath, FakeResponse::silent());
        auto sheet = openSheet(id);
        sheet->setLayoutDirection(direction);
        sheet->resize(600, 500);
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 2);
        QTest::keyClicks(field(*sheet), QStringLiteral("Und?"));
        QTest::keyClick(field(*sheet), Qt::Key_Return);
        QTRY_VERIFY(sheet->listModel()->isTyping());
        // The last row, 3: two stored messages, the question just sent, and then the dots.
        const int typingRow = list->model()->rowCount() - 1;

        MacMessageBubble* bubbles = sheet->bubbleDelegate();
        // Returns the rectangle of the row together with that of its bubble, so that the bubble
        // can be compared with the edges of its own row.
        const auto placed = [&](int row) {
            const QModelIndex index = list->model()->index(row, 0);
            const QStyleOptionViewItem option = rowOption(list, index);
            return std::pair(option.rect, bubbles->bubbleRect(option, index));
        };
        const auto atLeft = [](const std::pair<QRect, QRect>& at) { return at.second.left() == at.first.left(); };
        const auto atRight = [](const std::pair<QRect, QRect>& at) { return at.second.right() == at.first.right(); };
        // Rows 0 and 2 are the questions. The answer in row 1 and the typing dots must be at the
        // opposite edge, which the second loop checks.
        for (int row : { 0, 2 }) {
            const auto question = placed(row);
            QVERIFY2(rightToLeft ? atLeft(question) : atRight(question), qPrintable(QString::number(row)));
        }
        for (int row : { 1, typingRow }) {
            const auto leading = placed(row);
            QVERIFY2(rightToLeft ? atRight(leading) : atLeft(leading), qPrintable(QString::number(row)));
        }

        const auto answer = placed(1);
        const QRect share
            = bubbles->shareButtonRect(rowOption(list, list->model()->index(1, 0)), list->model()->index(1, 0));
        QVERIFY(answer.second.contains(share));
        // One comparison for both directions: the button is left of the bubble's middle exactly
        // when the layout runs from right to left.
        QCOMPARE(share.center().x() < answer.second.center().x(), rightToLeft);

        QTextDocument* text = bubbles->document(sheet->listModel()->messages().at(1), answer.first.width(), direction);
        // Finds a paragraph by its beginning and returns the part of its first line that the text
        // really fills, which shows its alignment. An empty rectangle means that there is no such
        // paragraph.
        const auto lineOf = [text](const QString& start) {
            for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
                if (block.text().startsWith(start))
                    return block.layout()->lineAt(0).naturalTextRect();
            return QRectF();
        };
        // Text that ends within 2 pixels of the full width counts as aligned right, which leaves
        // room for rounding.
        const qreal right = text->textWidth() - 2;
        QVERIFY(lineOf(QStringLiteral("الخطة")).right() > right);
        // Digits have no strong direction of their own, so this line follows the layout. The
        // Arabic line above ends at the right in both.
        QCOMPARE(lineOf(QStringLiteral("2026")).right() > right, rightToLeft);
        const QRectF latin = lineOf(QStringLiteral("Ship"));
        // The width is checked as well, because the empty rectangle for a missing paragraph starts
        // at 0 and would otherwise pass as aligned left.
        QVERIFY(latin.width() > 0 && latin.left() < 1);
    }

    // A link in an answer reads on the answer's bubble in every accent and appearance, as the summary's links
    // do: the light accents (yellow above all) on the light bubble, the darker ones on the dark bubble.
    void answerLinksReadOnTheirBubble_data()
    {
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::addColumn<bool>("dark");
        using ThemeColor = ThemeManager::ThemeColor;
        QTest::newRow("yellow, light") << ThemeColor::yellow << false;
        QTest::newRow("orange, light") << ThemeColor::orange << false;
        QTest::newRow("purple, dark") << ThemeColor::purple << true;
        QTest::newRow("magenta, dark") << ThemeColor::magenta << true;
    }
    void answerLinksReadOnTheirBubble()
    {
        QFETCH(ThemeManager::ThemeColor, accent);
        QFETCH(bool, dark);
        ThemeManager& theme = ThemeManager::shared();
        // Kept for the guard below, as the theme is shared by all tests. The guard puts the colour
        // back and sets the appearance to the system's even when a check returns early.
        const auto before = theme.currentThemeColor();
        theme.setCurrentThemeColor(accent);
        using AppearanceMode = ThemeManager::AppearanceMode;
        theme.setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        const auto restore = qScopeGuard([&theme, before] {
            theme.setCurrentAppearanceMode(AppearanceMode::system);
            theme.setCurrentThemeColor(before);
        });
        const QUuid id = savedNoteID();
        storeMessage(id, QStringLiteral("assistant"), QStringLiteral("See [the agenda](https://example.com/agenda)."));
        auto sheet = openSheet(id);
        QListView* list = sheet->messageList();
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex answer = list->model()->index(0, 0);
        const QStyleOptionViewItem option = rowOption(list, answer);
        const QRect bubble = sheet->bubbleDelegate()->bubbleRect(option, answer);
        // The bubble as painted, beside its text.
        const QPoint beside = list->viewport()->mapTo(sheet.get(), QPoint(bubble.left() + 3, bubble.center().y()));
        // Three pixels inside the bubble's left edge there is only padding. The point is already
        // in the sheet's coordinates and is multiplied by the ratio because the grabbed image is
        // in device pixels.
        const QColor surface = sheet->grab().toImage().pixelColor(beside * sheet->devicePixelRatioF());

        QTextDocument* text
            = sheet->bubbleDelegate()->document(sheet->listModel()->messages().first(), option.rect.width());
        // Stays empty if the answer is rendered without a link, which the check after the loop
        // reports. The loop goes through the fragments, runs of text in one format, and takes the
        // colour of those that are anchors.
        std::optional<QColor> link;
        for (QTextBlock block = text->begin(); block.isValid(); block = block.next())
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                if (fragment.fragment().charFormat().isAnchor())
                    link = fragment.fragment().charFormat().foreground().color();
        QVERIFY(link);
        // 4.5 to 1 is the contrast that the WCAG ask for as a minimum for text of normal size. The
        // failure text names both colours and the ratio reached.
        QVERIFY2(palette::contrast(*link, surface) >= 4.5,
            qPrintable(QStringLiteral("%1 on %2: %3")
                           .arg(link->name(), surface.name())
                           .arg(palette::contrast(*link, surface))));
    }

    void typingDotsRiseInTurn()
    {
        // Each dot follows the one before it by 0.15 s and they never stay still.
        QCOMPARE(MacMessageBubble::dotOffset(0, 0.0), 0.0);
        // The first dot is at its highest, 4 pixels up, at 0.5 s. The others get there at 0.5 +
        // 0.15 = 0.65 s and 0.5 + 2 × 0.15 = 0.8 s. The offset is negative because y grows
        // downwards.
        QCOMPARE(MacMessageBubble::dotOffset(0, 0.5), -4.0);
        QCOMPARE(MacMessageBubble::dotOffset(1, 0.65), -4.0);
        QCOMPARE(MacMessageBubble::dotOffset(2, 0.8), -4.0);
        // Half way up, the dot must be strictly between its two ends, so it glides and does not
        // jump.
        QVERIFY(MacMessageBubble::dotOffset(0, 0.25) < 0 && MacMessageBubble::dotOffset(0, 0.25) > -4);
    }
};

// Gives the test a main() with a QApplication, which widgets need before the first of them is
// created.
QTEST_MAIN(TestChatSheet)
#include "tst_chatsheet.moc"
