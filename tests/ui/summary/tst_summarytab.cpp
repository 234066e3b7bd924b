/*
 * Drives a SummaryTabView through its empty, generating, rendered and editing states with mouse
 * and key events, against a fake backend and a clock moved by hand. The tests play the part of the
 * screen around the tab: they push in the summary text, the generating flag, an error or an edit
 * request, then read back the state and the child widgets, which they find by object name. A new
 * store, note, streaming model and tab are built before every test, while the backend, the network
 * session, the folder and the list of opened links last for the whole run and are emptied or
 * reused.
 */
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "summaries/SummarizationStreamingService.h"
#include "support/FakeBackend.h"
#include "support/ManualClock.h"
#include "ui/common/SummaryLoadingTimerView.h"
#include "ui/common/TranscriptLoadingView.h"
#include "ui/summary/InlineEditableSummaryTextView.h"
#include "ui/summary/SelectableSummaryTextView.h"
#include "ui/summary/SummaryTabView.h"

#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace pendra;
using namespace pendra::test;
using State = SummaryTabView::State;

namespace {

// The tests rely on differences from this start, not on its value: the loading timer reads 0:00
// here and 1:05 after 65 more seconds.
constexpr double kStart = 1'700'000'000;

std::unique_ptr<PersistentContainer> openStore(const QString& path)
{
    auto container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    container->persistentStoreDescriptions().first().url = path;
    // Loading synchronously lets init() insert a note as soon as this function has returned.
    container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    container->loadPersistentStores(
        nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>&) {});
    return container;
}

// Compact JSON keeps the payload on one line, which an event stream needs because a raw line break
// would end the data field; breaks inside a text are escaped by the JSON itself. The delay is
// handed on to the fake event.
SseEvent sse(const QJsonObject& object, int afterMs = 0)
{
    return SseEvent::message(QJsonDocument(object).toJson(QJsonDocument::Compact), {}, afterMs);
}

// The point in the rendered view's viewport where text starts.
QPoint pointOf(SelectableSummaryTextView* view, const QString& text)
{
    // The text has to be in the rendered document, not just in the Markdown source. A missing text
    // gives -1, which would put the cursor at 0.
    const int at = int(view->document()->toPlainText().indexOf(text));
    QTextCursor cursor(view->document());
    // One character in, so the point lies inside the word and not on its left edge: "draft" in
    // "First draft" starts at 6, and position 7 is between its first two letters.
    cursor.setPosition(at + 1);
    return view->cursorRect(cursor).center();
}

// Pastes a given clipboard content the way the editor's paste does.
class PastingEditor : public InlineEditableSummaryTextView {
public:
    // QTextEdit keeps these two hooks protected. Opening them up lets a test hand over its own
    // data without touching the system clipboard.
    void paste(const QMimeData* data) { insertFromMimeData(data); }
    bool canPasteData(const QMimeData* data) const { return canInsertFromMimeData(data); }
};

} // namespace

// QTest runs init() and cleanup() around each data row as well as each plain test, so rows do not
// see each other's tab.
class TestSummaryTab : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
        QVERIFY(m_dir.isValid());
        // The opener is static and holds for the whole run, so clicked links land in m_opened
        // instead of a browser, and init() has to empty the list.
        SelectableSummaryTextView::setUrlOpenerForTesting([this](const QUrl& url) { m_opened.append(url); });
    }
    // Builds from the bottom up, because the model needs the clock, and the tab needs the note,
    // the model and the clock.
    void init()
    {
        // The backend outlives a single test. Without this, old routes could answer and old
        // requests would spoil the request count in hostileSummaryRendersInert().
        m_backend.clearRoutes();
        m_backend.clearRequests();
        m_opened.clear();
        // One file per test function. The rows of a data-driven test share the file, but each
        // works on the note it inserts.
        m_store = openStore(m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".sqlite"));
        m_note = m_store->viewContext()->insert<Note>();
        m_clock = std::make_unique<ManualClock>(kStart);
        m_streaming = std::make_unique<StreamingSummaryViewModel>(
            [this](const QString& token) {
                // The service, the model and the tab all get the same clock, so one advance()
                // moves time for all three.
                return new SummarizationStreamingService(&m_session, token, 1, 0, {}, {}, m_clock.get());
            },
            StreamingSummaryViewModel::kDefaultInactivityTimeoutNanoseconds, m_clock.get());
        m_tab = std::make_unique<SummaryTabView>(m_note, m_streaming.get(), m_clock.get());
        m_tab->resize(700, 600);
        m_tab->show();
        // isVisible() is false for the children of a window that is not shown, so the checks below
        // depend on this.
        QVERIFY(QTest::qWaitForWindowExposed(m_tab.get()));
    }
    void cleanup()
    {
        // The tab was given raw pointers to the note and the model, so it goes before both. The
        // clock stays until the next init() replaces it, after its users are gone.
        m_tab.reset();
        m_streaming.reset();
        m_store.reset();
    }

    // The screen marks the generation, the stream runs against the backend, and the tab shows only the
    // loading view with a counting timer until the screen stores the result.
    void streamedSummaryLoadsThenRenders()
    {
        // The two deltas add up to the summary that the last event carries in full. The 50 ms gaps
        // spread the events out, so partial text can be seen before the stream is done.
        m_backend.on("POST", "/api/summarize/stream",
            FakeResponse::eventStream(
                { sse({ { "type", "delta" }, { "text", "## Decisions\n" } }),
                    sse({ { "type", "delta" }, { "text", "- ship **Friday**" } }, 50),
                    sse({ { "type", "done" }, { "summary", "## Decisions\n- ship **Friday**" }, { "title", "Launch" } },
                        50) },
                true));
        m_tab->setEditableSummary(QString());
        // The flag alone brings up the loading view; the stream has not been started yet.
        m_tab->setGeneratingSummary(true);
        QCOMPARE(m_tab->state(), State::generating);
        // Stays empty until the stream reports its end, so the test can wait on it. The callback
        // writes to this local by reference.
        std::optional<Result<SummaryResult, BackendError>> result;
        m_streaming->startStreamingSummary(QStringLiteral("tok"), QStringLiteral("we ship on friday"), std::nullopt,
            QStringLiteral("default-summary"), [&](const Result<SummaryResult, BackendError>& r) { result = r; });

        auto* loading = m_tab->findChild<TranscriptLoadingView*>(QStringLiteral("noteDetailSummaryLoading"));
        QVERIFY(loading && loading->isVisible());
        QVERIFY(loading->timerView());
        QCOMPARE(loading->timerView()->text(), QStringLiteral("0:00 elapsed"));
        QCOMPARE(*loading->timeoutInterval(), 600.0);
        // 65 seconds make one minute and five seconds. The label is read straight after, so the
        // clock has to update it during advance(), without the event loop.
        m_clock->advance(65);
        QCOMPARE(loading->timerView()->text(), QStringLiteral("1:05 elapsed"));
        // At least one tick, because a single jump of 65 seconds need not give one tick per
        // second.
        QVERIFY(loading->timerView()->tickCount() >= 1);

        // Streamed text arrives, yet the tab still shows only the loading view.
        QTRY_VERIFY(m_streaming->displayedText().contains(QStringLiteral("Decisions")));
        // Checked once the model holds partial text, which shows that arriving text does not take
        // the tab out of the generating state.
        QCOMPARE(m_tab->state(), State::generating);
        QVERIFY(!m_tab->findChild<SelectableSummaryTextView*>(QStringLiteral("noteDetailSummaryContent"))->isVisible());

        QTRY_VERIFY(result.has_value());
        QVERIFY(result->ok());
        // The text goes in before the flag is cleared. The other way round, the tab would have
        // neither text nor a generation for a moment, which is its empty state.
        m_tab->setEditableSummary(result->value().summary);
        m_tab->setGeneratingSummary(false);
        QCOMPARE(m_tab->state(), State::rendered);
        auto* content = m_tab->findChild<SelectableSummaryTextView*>(QStringLiteral("noteDetailSummaryContent"));
        QVERIFY(content->isVisible());
        QVERIFY(!loading->isVisible());
        // The heading marks and the asterisks are gone, and the dash has become a bullet (U+2022)
        // with a space.
        QCOMPARE(content->document()->toPlainText(), QStringLiteral("Decisions\n\u2022 ship Friday"));
        // The height is reported after layout, so it is waited for.
        QTRY_VERIFY(content->reportedHeight() >= SelectableSummaryTextView::kMinimumContentHeight);
    }

    void doubleClickEditsAndEscapeKeepsTheEdit()
    {
        m_tab->setEditableSummary(QStringLiteral("First draft"));
        QSignalSpy edits(m_tab.get(), &SummaryTabView::editableSummaryEdited);
        // Created before the double click, so it counts both the switch into raw mode and the one
        // back.
        QSignalSpy rawMode(m_tab.get(), &SummaryTabView::showRawMarkdownChanged);
        auto* content = m_tab->findChild<SelectableSummaryTextView*>(QStringLiteral("noteDetailSummaryContent"));
        QTest::mouseDClick(content->viewport(), Qt::LeftButton, {}, pointOf(content, QStringLiteral("draft")));
        QCOMPARE(m_tab->state(), State::editing);
        auto* editor = m_tab->findChild<InlineEditableSummaryTextView*>(QStringLiteral("noteDetailSummaryEditor"));
        QVERIFY(editor->isVisible());
        QVERIFY(m_tab->findChild<QPushButton*>(QStringLiteral("noteDetailSummaryDoneButton"))->isVisible());
        // The word under the pointer was not selected: the click asked to edit.
        QVERIFY(!content->textCursor().hasSelection());
        // Focus may arrive only once the event loop runs, so it is waited for.
        QTRY_VERIFY(editor->hasFocus());
        QVERIFY(m_tab->isSummaryEditorFocused());

        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral(", revised"));
        // The text ", revised" has nine characters and each key reports one edit, carrying the
        // whole text. Opening the editor reported none.
        QCOMPARE(edits.size(), 9);
        QCOMPARE(edits.last().first().toString(), QStringLiteral("First draft, revised"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QCOMPARE(m_tab->state(), State::rendered);
        QCOMPARE(m_tab->editableSummary(), QStringLiteral("First draft, revised"));
        QCOMPARE(content->document()->toPlainText(), QStringLiteral("First draft, revised"));
        QVERIFY(!m_tab->isSummaryEditorFocused());
        QCOMPARE(rawMode.size(), 2); // on for the edit, back off after it
        QVERIFY(!m_tab->showRawMarkdown());
    }

    void undoAndPlainPaste()
    {
        m_tab->setEditableSummary(QStringLiteral("Text"));
        // A changed counter asks for the editor without a mouse click.
        m_tab->setInlineEditRequestCounter(1);
        auto* editor = m_tab->findChild<InlineEditableSummaryTextView*>(QStringLiteral("noteDetailSummaryEditor"));
        QTRY_VERIFY(editor->hasFocus());
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral(" typed"));
        QCOMPARE(m_tab->editableSummary(), QStringLiteral("Text typed"));
        // Typed characters in a row form one undo step, so a single undo takes off all of "
        // typed". The tab's own text has to follow the editor's undo and redo.
        editor->undo();
        QCOMPARE(m_tab->editableSummary(), QStringLiteral("Text"));
        editor->redo();
        QCOMPARE(m_tab->editableSummary(), QStringLiteral("Text typed"));
        // Setting the text it already holds leaves the caret where it is.
        editor->moveCursor(QTextCursor::Start);
        m_tab->setEditableSummary(QStringLiteral("Text typed"));
        QCOMPARE(editor->textCursor().position(), 0);

        // Styled text and images on the clipboard paste as their plain text.
        PastingEditor pasting;
        pasting.setText(QStringLiteral("Text"));
        pasting.moveCursor(QTextCursor::End);
        QMimeData rich;
        // The clipboard offers HTML, an image and plain text at once. Only the plain text is
        // taken, so "Text" becomes "Text pasted".
        rich.setHtml(QStringLiteral("<b>bold</b><img src=\"http://evil.test/x.png\">"));
        rich.setImageData(QImage(4, 4, QImage::Format_RGB32));
        rich.setText(QStringLiteral(" pasted"));
        pasting.paste(&rich);
        QCOMPARE(pasting.text(), QStringLiteral("Text pasted"));
        QMimeData imageOnly;
        imageOnly.setImageData(QImage(4, 4, QImage::Format_RGB32));
        // With no text on offer there is nothing to paste, so the editor declines the data.
        QVERIFY(!pasting.canPasteData(&imageOnly));
    }

    void rawMarkdownModeKeepsTheEditor()
    {
        m_tab->setEditableSummary(QStringLiteral("# Raw"));
        m_tab->setShowRawMarkdown(true);
        QCOMPARE(m_tab->state(), State::editing);
        auto* done = m_tab->findChild<QPushButton*>(QStringLiteral("noteDetailSummaryDoneButton"));
        // When the screen has switched raw mode on, Done gives up the focus but leaves the editor
        // open. An edit begun by a double click or a request closes instead.
        QTest::mouseClick(done, Qt::LeftButton);
        QCOMPARE(m_tab->state(), State::editing);
        QVERIFY(!m_tab->isSummaryEditorFocused());
        QVERIFY(m_tab->showRawMarkdown());
    }

    void editRequests()
    {
        m_tab->setEditableSummary(QStringLiteral("Body"));
        m_tab->setInlineEditRequestCounter(1);
        QCOMPARE(m_tab->state(), State::editing);
        QTRY_VERIFY(m_tab->isSummaryEditorFocused());
        // A second request while editing changes nothing but the stored counter.
        m_tab->setInlineEditRequestCounter(2);
        QCOMPARE(m_tab->state(), State::editing);
        QTest::mouseClick(
            m_tab->findChild<QPushButton*>(QStringLiteral("noteDetailSummaryDoneButton")), Qt::LeftButton);
        QCOMPARE(m_tab->state(), State::rendered);
        // The requests so far have been dealt with, so appearing again must not reopen the editor.
        m_tab->appear();
        QCOMPARE(m_tab->state(), State::rendered);

        // The screen makes a new tab for a request raised while another tab was shown.
        SummaryTabView later(m_note, m_streaming.get(), m_clock.get());
        later.setEditableSummary(QStringLiteral("Body"));
        // The counter is set before the tab is shown, and by the time appear() returns the request
        // has to have opened the editor.
        later.setInlineEditRequestCounter(3);
        later.show();
        later.appear();
        QCOMPARE(later.state(), State::editing);
        QTRY_VERIFY(later.isSummaryEditorFocused());
    }

    // The placeholder counts with white space around it, and it also counts when only the note
    // holds it, even though the edited text is real. An error with no summary under it shows no
    // banner.
    void placeholderAndEmptyShowNothing_data()
    {
        QTest::addColumn<QString>("editable");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("placeholder in the text") << "\n  Generating summary... \n"
                                                 << ""
                                                 << "";
        QTest::newRow("placeholder in the note") << "Real text"
                                                 << " Generating summary...\n"
                                                 << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("white space") << "  \n\t"
                                     << ""
                                     << "";
        QTest::newRow("error without text") << ""
                                            << ""
                                            << "Quota exceeded";
    }
    void placeholderAndEmptyShowNothing()
    {
        QFETCH(QString, editable);
        QFETCH(QString, stored);
        QFETCH(QString, error);
        m_note->setSummary(stored);
        m_tab->setEditableSummary(editable);
        // The data column holds a plain string, so an empty one stands for no error.
        m_tab->setSummaryGenerationError(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(m_tab->state(), State::empty);
        QVERIFY(!m_tab->findChild<QWidget*>(QStringLiteral("noteDetailSummaryErrorBanner"))->isVisible());
        QVERIFY(!m_tab->findChild<QWidget*>(QStringLiteral("noteDetailSummaryContent"))->isVisible());
        QVERIFY(!m_tab->findChild<QWidget*>(QStringLiteral("noteDetailSummaryLoading"))->isVisible());
    }

    void errorBannerIsPlainText()
    {
        m_tab->setEditableSummary(QStringLiteral("Older summary"));
        m_tab->setSummaryGenerationError(QStringLiteral("<img src=x onerror=alert(1)> failed"));
        auto* text = m_tab->findChild<QLabel*>(QStringLiteral("noteDetailSummaryErrorText"));
        QVERIFY(text->isVisible());
        // A QLabel guesses the format by default and could read the tags as markup. Plain text
        // shows them letter by letter.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), QStringLiteral("<img src=x onerror=alert(1)> failed"));
        // While generating, nothing but the loading view.
        m_tab->setGeneratingSummary(true);
        QVERIFY(!text->isVisible());
    }

    // A summary from the backend cannot reach a local file, a script, our own scheme or the network.
    void hostileSummaryRendersInert()
    {
        // One case per line: a raw image tag, links with the file, javascript and app schemes, and
        // one ordinary web link that is meant to work.
        m_tab->setEditableSummary(QStringLiteral(
            "<img src=http://evil.test/pixel.png> tracking\n[passwd](file:///etc/passwd)\n[run](javascript:alert(1))\n"
            "[mine](com.pendra.notes://auth-callback#access_token=x)\n[site](https://example.com/page)"));
        auto* content = m_tab->findChild<SelectableSummaryTextView*>(QStringLiteral("noteDetailSummaryContent"));
        QVERIFY(content->document()->toPlainText().startsWith(
            QStringLiteral("<img src=http://evil.test/pixel.png> tracking\npasswd\nrun\nmine\nsite")));
        for (const QString& word :
            { QStringLiteral("evil"), QStringLiteral("passwd"), QStringLiteral("run"), QStringLiteral("mine") })
            QTest::mouseClick(content->viewport(), Qt::LeftButton, {}, pointOf(content, word));
        QVERIFY(m_opened.isEmpty());
        // This click shows that the clicks do hit the links, so the empty list above means they
        // were refused, not missed.
        QTest::mouseClick(content->viewport(), Qt::LeftButton, {}, pointOf(content, QStringLiteral("site")));
        QCOMPARE(m_opened, QList<QUrl> { QUrl(QStringLiteral("https://example.com/page")) });
        // QTextDocument asks this function for images; a null answer leaves it with nothing to
        // draw.
        QVERIFY(
            content->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://evil.test/x"))).isNull());
        QCOMPARE(m_backend.requests().size(), 0);
    }

    void sameRenderingIsNotMeasuredAgain()
    {
        m_tab->setEditableSummary(QStringLiteral("One line"));
        auto* content = m_tab->findChild<SelectableSummaryTextView*>(QStringLiteral("noteDetailSummaryContent"));
        const int version = content->contentVersion();
        const int measured = content->measurementCount();
        // First the very object the view holds, then an equal one built afresh. Both must be
        // recognised as unchanged, so the comparison has to go by content.
        content->setRenderedSummary(content->renderedSummary());
        content->setRenderedSummary(
            SummaryMarkdownRenderer::renderUncached(QStringLiteral("One line"), SummaryRenderStyle::current()));
        QCOMPARE(content->contentVersion(), version);
        QCOMPARE(content->measurementCount(), measured);
        QTRY_COMPARE(content->reportedHeight(), SelectableSummaryTextView::kMinimumContentHeight);
        // A long summary grows past the minimum; narrowing the view makes it taller still.
        QString longText;
        for (int i = 0; i < 60; ++i)
            longText += QStringLiteral("- point number %1 of a long list of points\n").arg(i);
        m_tab->setEditableSummary(longText);
        QTRY_VERIFY(content->reportedHeight() > SelectableSummaryTextView::kMinimumContentHeight);
        const int wide = content->reportedHeight();
        // The tab was 700 wide. At 260 the points wrap onto more lines, so the same text needs
        // more height.
        m_tab->resize(260, 600);
        QTRY_VERIFY(content->reportedHeight() > wide);
        // The minimum height follows the reported one, so a layout cannot squeeze the text.
        QTRY_VERIFY(content->minimumHeight() >= content->reportedHeight());
    }

private:
    FakeBackend m_backend;
    QTemporaryDir m_dir;
    QNetworkAccessManager m_session;
    // Members are destroyed in reverse order, so the tab, the model and the clock go before the
    // store, and the store before the folder that holds its file.
    std::unique_ptr<PersistentContainer> m_store;
    Note* m_note = nullptr;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<StreamingSummaryViewModel> m_streaming;
    std::unique_ptr<SummaryTabView> m_tab;
    QList<QUrl> m_opened;
};

// The main function made here sets up the QApplication that widgets need. A Q_OBJECT class defined
// in a .cpp file also needs its moc output included below.
QTEST_MAIN(TestSummaryTab)
#include "tst_summarytab.moc"
