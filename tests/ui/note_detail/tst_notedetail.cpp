#include "support/WorkspaceFixture.h"

#include "platform/NotificationCenter.h"
#include "platform/ProcessList.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "store/Folder.h"
#include "store/PersistentContainer.h"
#include "store/Tag.h"
#include "store/TranscriptTextHelpers.h"
#include "summaries/StreamingSummaryViewModel.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "support/TestSupport.h"
#include "support/FocusRingCheck.h"
#include "support/ThemeLook.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatSheet.h"
#include "ui/common/Palette.h"
#include "ui/common/PopupOverlay.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/ReturnPressesFocusedButton.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/TranscriptLoadingView.h"
#include "ui/common/ThemedTextEditor.h"
#include "ui/common/TagView.h"
#include "ui/common/ThemedTextField.h"
#include "ui/note_detail/DetailTabPanel.h"
#include "ui/note_detail/NoteDetailParts.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/new_note/URLInputValidation.h"
#include "ui/note_detail/NoteExport.h"
#include "ui/summary/RecordingStopTemplateSheet.h"
#include "ui/transcript/TranscriptBubbleDelegate.h"
#include "ui/transcript/TranscriptBubbleListView.h"
#include "ui/transcript/TranscriptBubbleModel.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "ui/transcript/TranscriptTabView.h"
#include "support/ToolTipText.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include <sys/stat.h>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kStream = QStringLiteral("/api/summarize/stream");

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FakeResponse summaryStream(const QString& summary, const QString& title, const QJsonArray& tags)
{
    const QJsonObject done { { "type", "done" }, { "summary", summary }, { "title", title }, { "tags", tags } };
    return FakeResponse::eventStream({ SseEvent::message(compact({ { "type", "delta" }, { "text", summary.left(4) } })),
        SseEvent::message(compact({ { "type", "delta" }, { "text", summary.mid(4) } }), {}, 20),
        SseEvent::message(compact(done), {}, 20) });
}

template <typename T> T* child(QWidget* root, const QString& name)
{
    return root->findChild<T*>(name);
}

// The summary notifications posted while it lives, by name.
struct SummaryPosts : QObject {
    QStringList names;
    SummaryPosts()
    {
        for (const QString& name :
            { NotesListViewModel::kSummaryGenerationComplete, NotesListViewModel::kSummaryGenerationFailed })
            NotificationCenter::defaultCenter().observe(
                name, this, [this, name](const Notification&) { names << name; });
    }
};

} // namespace

Q_DECLARE_METATYPE(pendra::test::FakeResponse)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestNoteDetail : public QObject, WorkspaceFixture {
    Q_OBJECT

    std::unique_ptr<NoteDetailPlaceholderView> m_view;

    Note* addNote(const std::optional<QString>& title, const std::optional<QString>& summary = std::nullopt,
        const std::optional<QString>& transcription = std::nullopt)
    {
        auto* note = context()->insert<Note>();
        note->setTitle(title);
        note->setSummary(summary);
        note->setTranscription(transcription);
        note->setNoteType(QStringLiteral("transcription"));
        note->setTimestamp(std::nullopt);
        m_store->saveContext();
        return note;
    }

    // The more menu's row of that name on screen (the menu builds its rows afresh; old ones go on a later turn).
    static MenuItemView* shownRow(QWidget* root, const QString& name)
    {
        for (auto* row : root->findChildren<MenuItemView*>(name))
            if (row->isVisible())
                return row;
        return nullptr;
    }

    // Opens the editor of the summary (tab 0) or the transcript (tab 2), waits until it has the keyboard and
    // puts the cursor after the text; null if it never took the keyboard.
    static ThemedTextEditor* editAtEnd(NoteDetailPlaceholderView* view, int tab)
    {
        DetailTabPanel* panel = view->tabPanel();
        ThemedTextEditor* editor = tab == 0 ? panel->summaryEditor() : panel->transcriptEditor();
        if (tab == 0)
            view->requestSummaryInlineEdit();
        else
            panel->editTranscript();
        if (!QTest::qWaitFor([editor] { return editor->isVisible() && editor->hasFocus(); }))
            return nullptr;
        editor->moveCursor(QTextCursor::End);
        return editor;
    }

    // The screen for note, shown and appeared, on the given tab.
    NoteDetailPlaceholderView* show(Note* note, int tab = 0)
    {
        m_model->setSelectedDetailTab(tab);
        m_view = std::make_unique<NoteDetailPlaceholderView>(note, m_model.get(), nullptr, &m_clock);
        m_view->resize(900, 720);
        m_view->show();
        m_view->activateWindow();
        if (!QTest::qWaitForWindowActive(m_view.get()))
            qWarning("the screen's window did not become active");
        m_view->appear();
        return m_view.get();
    }

    // A video description of `count` chapter lines, longer than the screen from about 40.
    static QString chapterLines(int count)
    {
        QString description;
        for (int i = 1; i <= count; ++i)
            description += QStringLiteral("%1:00 Chapter %1, about the plan, the pricing and the beta.\n").arg(i);
        return description;
    }

    // A note with this description, shown on its Description tab with the description's text holding the
    // keyboard; the screen's scroll area and that text are handed back. False if it does not come to that.
    bool focusLongDescription(const QString& description, QScrollArea*& screen, QTextEdit*& text)
    {
        Note* note = addNote(QStringLiteral("Long description"), QStringLiteral("Short."));
        note->setSourceDescription(description);
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 1);
        screen = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        text = child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
        if (!screen || !text
            || !QTest::qWaitFor([&] { return text->isVisible() && screen->verticalScrollBar()->maximum() > 0; }))
            return false;
        text->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([text] { return text->hasFocus(); });
    }

    // The screen for a note with a transcript and no summary, on the Summary tab (0) or the Transcript tab (2).
    // The Summary tab is there for such a note only to say why its first summary failed.
    NoteDetailPlaceholderView* showWithoutSummary(int tab)
    {
        Note* note = addNote(QStringLiteral("Plan"), std::nullopt, QStringLiteral("We will ship."));
        if (tab == 0)
            m_model->keepSummaryFailure(note->objectID(), QStringLiteral("Summary generation timed out."));
        return show(note, tab);
    }

    // The screen for note as the notes list opens it: the note selected on its own, then its screen shown and
    // appearing.
    NoteDetailPlaceholderView* openFromList(Note* note)
    {
        if (m_view)
            m_view->disappear();
        m_view.reset();
        m_model->selectNote(note);
        m_view = std::make_unique<NoteDetailPlaceholderView>(note, m_model.get(), nullptr, &m_clock);
        m_view->resize(900, 720);
        m_view->show();
        m_view->appear();
        return m_view.get();
    }

    // The screen for note on the first tab; with appearFirst it appears before it is shown and laid out.
    NoteDetailPlaceholderView* showMaybeAppearingFirst(Note* note, bool appearFirst)
    {
        if (!appearFirst)
            return show(note, 0);
        m_view = std::make_unique<NoteDetailPlaceholderView>(note, m_model.get(), nullptr, &m_clock);
        m_view->appear();
        m_view->resize(900, 720);
        m_view->show();
        return m_view.get();
    }

    // What the store file holds for the note, read through a second controller.
    std::optional<QString> storedValue(Note* note, const QString& key)
    {
        auto other = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, storePath());
        QSignalSpy loaded(other.get(), &SharedPersistenceController::healthCheckFinished);
        if (!loaded.wait(kStoreWait))
            return QStringLiteral("<store did not load>");
        auto* copy = qobject_cast<Note*>(other->viewContext()->existingObject(note->objectID()));
        if (!copy)
            return QStringLiteral("<missing>");
        const QVariant v = copy->value(key);
        return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpOnce());
        qApp->installEventFilter(new ReturnPressesFocusedButton(qApp));
    }

    void init()
    {
        QVERIFY(startWorkspace());
        m_backend.on("GET", "/api/templates",
            FakeResponse::json(QJsonObject { { "templates",
                QJsonArray {
                    QJsonObject { { "key", "meeting" }, { "title", "Meeting" }, { "description", "Minutes" } } } } }));
        m_store->setAccessToken(QStringLiteral("tok"));
        makeModel();
        UserDefaults::standard().setValue(QStringLiteral("showTags"), true);
        UserDefaults::standard().setValue(QStringLiteral("showSourceURL"), true);
    }

    void cleanup()
    {
        if (m_view)
            m_view->disappear();
        m_view.reset();
        stopWorkspace();
    }

    // MARK: saving the editors

    void summaryAutoSavesTwoSecondsAfterTheLastChange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("text") << "Decisions: ship on Friday."
                              << "Decisions: ship on Friday.";
        QTest::newRow("cleared becomes no summary") << ""
                                                    << "<none>";
        QTest::newRow("blanks are kept") << "   "
                                         << "   ";
    }
    void summaryAutoSavesTwoSecondsAfterTheLastChange()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Note* note = addNote(QStringLiteral("Sync"), QStringLiteral("Old summary"));
        auto* view = show(note, 0);
        // The summary shows rendered; "Edit Summary" opens its editor.
        QVERIFY(view->tabPanel()->summaryRendered()->isVisible());
        QVERIFY(view->tabPanel()->summaryRendered()->toPlainText().contains(QStringLiteral("Old summary")));
        view->requestSummaryInlineEdit();
        ThemedTextEditor* editor = view->tabPanel()->summaryEditor();
        QVERIFY(editor->isVisible());
        // Typing in bursts less than two seconds apart saves once, two seconds after the last change.
        editor->setFocused(true);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("x"));
        m_clock.advance(1.5);
        editor->setPlainText(typed);
        QCOMPARE(view->editableSummary(), typed);
        QVERIFY(view->isSummaryEdited());
        m_clock.advance(1.9);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Old summary")));
        m_clock.advance(0.2);
        const auto expected = stored == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(stored);
        QCOMPARE(note->summary(), expected);
        QVERIFY(!context()->hasChanges());
        QCOMPARE(storedValue(note, QStringLiteral("summary")), expected);
    }

    // Hovering the rendered summary tells how to edit it, and a double-click there opens the editor.
    void renderedSummarySaysHowToEditIt()
    {
        Note* note = addNote(QStringLiteral("Hover"), QStringLiteral("Old summary"));
        auto* view = show(note, 0);
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QVERIFY(rendered->isVisible());
        const QPoint at(10, 6);
        QHelpEvent help(QEvent::ToolTip, at, rendered->viewport()->mapToGlobal(at));
        QApplication::sendEvent(rendered->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(shownToolTip(QToolTip::text()), QStringLiteral("Double-click to edit summary"));
        QToolTip::hideText();
        QTest::mouseDClick(rendered->viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(view->tabPanel()->summaryEditor()->isVisible());
    }

    void renderedSummarySelectsOnAWashOfTheAccent_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::newRow("light, purple") << false << ThemeManager::ThemeColor::purple;
        QTest::newRow("dark, purple") << true << ThemeManager::ThemeColor::purple;
        QTest::newRow("light, accent changed to yellow") << false << ThemeManager::ThemeColor::yellow;
    }

    // Text selected in the rendered summary stands on a wash of the accent in the text's own colour, in light
    // and dark and after the accent changes: it was a solid block of the window's highlight, the accent
    // headings turned white on it.
    void renderedSummarySelectsOnAWashOfTheAccent()
    {
        QFETCH(bool, dark);
        QFETCH(ThemeManager::ThemeColor, accent);
        auto restore = qScopeGuard([] {
            ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
            ThemeManager::shared().setCurrentThemeColor(ThemeManager::ThemeColor::purple);
        });
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("## Plan\n- ship")), 0);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        ThemeManager::shared().setCurrentThemeColor(accent);
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QVERIFY(rendered->isVisible());
        QColor wash = ThemeManager::themeAccent();
        wash.setAlphaF(0.3f);
        const QColor text
            = palette::readableOn(palette::primaryText(), palette::over(wash, palette::secondaryBackground()));
        QTRY_COMPARE(rendered->palette().color(QPalette::Highlight).name(), wash.name());
        QVERIFY(qAbs(rendered->palette().color(QPalette::Highlight).alphaF() - 0.3) < 0.01);
        QCOMPARE(
            rendered->palette().color(QPalette::HighlightedText).name(QColor::HexArgb), text.name(QColor::HexArgb));
    }

    // The rendered summary copied and pasted into a document keeps its headings, emphasis and links but not the
    // screen's colours: in dark mode those are light, and the pasted words stood near-white on the document's
    // white page.
    void copiedSummaryTakesTheColoursOfWhereItIsPasted_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void copiedSummaryTakesTheColoursOfWhereItIsPasted()
    {
        QFETCH(bool, dark);
        auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        auto* view
            = show(addNote(QStringLiteral("Plan"),
                       QStringLiteral("## Decisions\n- Ship on **Friday**, see [the notes](https://example.com/n)")),
                0);
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QTRY_VERIFY(rendered->isVisible());
        rendered->setFocus();
        rendered->selectAll();
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(rendered, QKeySequence::Copy);
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QVERIFY(copied->text().contains(QStringLiteral("Ship on Friday, see the notes")));
        // An OpenDocument copy, which office programs take first, would bring the colours back.
        QVERIFY(!copied->hasFormat(QStringLiteral("application/vnd.oasis.opendocument.text")));
        QTextDocument pasted;
        pasted.setHtml(copied->html());
        bool bold = false;
        bool link = false;
        for (QTextBlock block = pasted.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // A link takes the reader's own link colour.
                QVERIFY2(format.isAnchor() || !format.hasProperty(QTextFormat::ForegroundBrush),
                    qPrintable(it.fragment().text()));
                bold = bold || (it.fragment().text() == QLatin1String("Friday") && format.fontWeight() >= QFont::Bold);
                link = link || format.anchorHref() == QLatin1String("https://example.com/n");
            }
        }
        QVERIFY(bold);
        QVERIFY(link);
    }

    // Done above the summary editor, or Escape in it, ends editing as leaving it does: the edit is saved
    // and the summary shows rendered again. With a modifier Escape is not the editor's to end anything.
    void doneOrEscapeEndsSummaryEditing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ends");
        QTest::newRow("Done") << "done" << true;
        QTest::newRow("Escape") << "escape" << true;
        QTest::newRow("Shift+Escape") << "shift-escape" << false;
    }
    void doneOrEscapeEndsSummaryEditing()
    {
        QFETCH(QString, how);
        QFETCH(bool, ends);
        Note* note = addNote(QStringLiteral("Edit"), QStringLiteral("Old summary"));
        auto* view = show(note, 0);
        auto* done = child<QAbstractButton>(view, QStringLiteral("noteDetailSummaryDoneButton"));
        QVERIFY(done && !done->isVisible());
        view->requestSummaryInlineEdit();
        ThemedTextEditor* editor = view->tabPanel()->summaryEditor();
        QTRY_VERIFY(editor->isVisible() && editor->hasFocus());
        QVERIFY(done->isVisible());
        QCOMPARE(done->text(), QStringLiteral("Done"));
        editor->moveCursor(QTextCursor::Start);
        QTest::keyClicks(editor, QStringLiteral("New "));
        if (how == QLatin1String("done"))
            QTest::mouseClick(done, Qt::LeftButton);
        else
            QTest::keyClick(
                editor, Qt::Key_Escape, how == QLatin1String("escape") ? Qt::NoModifier : Qt::ShiftModifier);
        if (!ends) {
            QVERIFY(editor->hasFocus());
            QVERIFY(editor->isVisible());
            return;
        }
        QTRY_VERIFY(view->tabPanel()->summaryRendered()->isVisible());
        QVERIFY(!editor->isVisible());
        QVERIFY(!done->isVisible());
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("New Old summary")));
        QCOMPARE(
            storedValue(note, QStringLiteral("summary")), std::optional<QString>(QStringLiteral("New Old summary")));
        QVERIFY(view->tabPanel()->summaryRendered()->toPlainText().contains(QStringLiteral("New Old summary")));
        // The keyboard stays on the summary, so Tab goes on from where the user was.
        QVERIFY(view->tabPanel()->summaryRendered()->hasFocus());
    }

    // A summary cleared to be written anew keeps its editor and its tab through the auto-save that stores it as
    // none: the pause to think no longer sends the user to the transcript, with their next words going nowhere.
    // Left empty, the summary is gone and the transcript shows.
    void clearedSummaryKeepsItsEditorUntilTheUserIsDone_data()
    {
        QTest::addColumn<QString>("rewritten");
        QTest::newRow("written anew") << "Fresh start";
        QTest::newRow("left empty") << "";
    }
    void clearedSummaryKeepsItsEditorUntilTheUserIsDone()
    {
        QFETCH(QString, rewritten);
        Note* note = addNote(QStringLiteral("Edit"), QStringLiteral("Old summary"), QStringLiteral("Some words."));
        auto* view = show(note, 0);
        ThemedTextEditor* editor = editAtEnd(view, 0);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        m_clock.advance(3);
        QCOMPARE(note->summary(), std::nullopt);
        QCOMPARE(view->selectedTab(), 0);
        QVERIFY(editor->isVisible() && editor->hasFocus());
        QVERIFY(child<QWidget>(view, QStringLiteral("noteDetailSummaryTab"))->isVisible());
        QTest::keyClicks(editor, rewritten);
        QTest::mouseClick(child<QAbstractButton>(view, QStringLiteral("noteDetailSummaryDoneButton")), Qt::LeftButton);
        QTRY_VERIFY(!editor->isVisible());
        QCOMPARE(note->summary(), rewritten.isEmpty() ? std::nullopt : std::optional(rewritten));
        QCOMPARE(view->selectedTab(), rewritten.isEmpty() ? 2 : 0);
        QCOMPARE(child<QWidget>(view, QStringLiteral("noteDetailSummaryTab"))->isVisible(), !rewritten.isEmpty());
    }

    // A context menu over the summary editor, or another window holding the keyboard for a while, leaves
    // the editing as it was: the editor stays on screen, its menu's Paste lands in it, and the keyboard
    // comes back to it. Closing the window ends the editing, as leaving the editor does.
    void summaryEditingOutlastsAMenuOrAnotherWindow_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("context menu") << "menu";
        QTest::newRow("another window") << "window";
        QTest::newRow("window closed") << "closed";
    }
    void summaryEditingOutlastsAMenuOrAnotherWindow()
    {
        QFETCH(QString, what);
        Note* note = addNote(QStringLiteral("Edit"), QStringLiteral("Old summary"));
        auto* view = show(note, 0);
        ThemedTextEditor* editor = editAtEnd(view, 0);
        QVERIFY(editor);
        QWidget other;
        QPointer<QWidget> popup;
        if (what == QLatin1String("menu")) {
            QApplication::clipboard()->setText(QStringLiteral(" and more"));
            const QPoint at(4, 4);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
            QApplication::sendEvent(editor->viewport(), &event);
            popup = QApplication::activePopupWidget();
            QVERIFY(popup);
        } else if (what == QLatin1String("window")) {
            other.resize(200, 100);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        } else {
            view->hide();
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        if (what == QLatin1String("closed")) {
            QVERIFY(!view->isSummaryEditorFocused());
            view->show();
            view->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(view));
            QTRY_VERIFY(view->tabPanel()->summaryRendered()->isVisible());
            QVERIFY(!editor->isVisible());
            QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Old summary")));
            return;
        }
        QVERIFY(editor->isVisible());
        QVERIFY(view->isSummaryEditorFocused());
        QVERIFY(!view->tabPanel()->summaryRendered()->isVisible());
        if (popup) {
            auto* paste = popup->findChild<QAction*>(QStringLiteral("edit-paste"));
            QVERIFY(paste && paste->isEnabled());
            paste->trigger();
            popup->close();
        } else {
            other.hide();
            view->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(view));
        }
        QTRY_VERIFY(editor->hasFocus());
        QVERIFY(editor->isVisible());
        QCOMPARE(view->editableSummary(),
            what == QLatin1String("menu") ? QStringLiteral("Old summary and more") : QStringLiteral("Old summary"));
    }

    // A double click on a line far down a long summary or transcript opens the editor with the caret at the
    // start of that line, on screen, rather than at the start of the text.
    void doubleClickedLineOpensTheEditorThere_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("summary") << 0;
        QTest::newRow("transcript") << 2;
    }
    void doubleClickedLineOpensTheEditorThere()
    {
        QFETCH(int, tab);
        QStringList lines;
        for (int i = 0; i < 120; ++i)
            lines << QStringLiteral("Point %1 was agreed and the whole team signed it off today.").arg(i);
        const QString text = lines.join(tab == 0 ? QStringLiteral("\n") : QStringLiteral("\n\n"));
        Note* note = addNote(QStringLiteral("Long"), tab == 0 ? std::optional(text) : std::nullopt, text);
        auto* view = show(note, tab);
        QScrollArea* screen = view->scrollArea();
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        TranscriptBubbleListView* list = view->tabPanel()->transcriptTab()->paragraphsView()->listView();
        QWidget* shown = tab == 0 ? rendered->viewport() : static_cast<QWidget*>(list);
        QTRY_VERIFY(shown->isVisible() && screen->verticalScrollBar()->maximum() > 2000);
        screen->verticalScrollBar()->setValue(screen->verticalScrollBar()->maximum() / 2);
        const QPoint clicked = shown->mapFrom(screen->viewport(), screen->viewport()->rect().center());
        const QString under = tab == 0 ? rendered->cursorForPosition(clicked).block().text()
                                       : list->model()->bubble(list->rowAt(clicked.y())).text;
        const int point = QRegularExpression(QStringLiteral("^Point (\\d+) ")).match(under).captured(1).toInt();
        QVERIFY2(point > 20, qPrintable(under));
        QTest::mouseDClick(shown, Qt::LeftButton, {}, clicked);
        ThemedTextEditor* editor = tab == 0 ? view->tabPanel()->summaryEditor() : view->tabPanel()->transcriptEditor();
        QTRY_VERIFY(editor->isVisible() && editor->hasFocus());
        QCOMPARE(editor->textCursor().block().text(), lines.at(point));
        QCOMPARE(editor->textCursor().positionInBlock(), 0);
        QTRY_VERIFY(screen->viewport()->rect().contains(
            editor->cursorRect().translated(editor->viewport()->mapTo(screen->viewport(), QPoint()))));
    }

    // The transcript editor keeps Tab as text, so Escape is the keyboard's way out: the edit is saved, the
    // bubbles show again and the keyboard is left on Edit, which opens the editor again.
    void escapeEndsTranscriptEditing()
    {
        Note* note = addNote(QStringLiteral("Call"), std::nullopt, QStringLiteral("hello there"));
        auto* view = show(note, 2);
        auto* edit = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptEditButton"));
        ThemedTextEditor* editor = view->tabPanel()->transcriptEditor();
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edit, Qt::Key_Space);
        QTRY_VERIFY(editor->isVisible() && editor->hasFocus());
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Tab);
        QTest::keyClicks(editor, QStringLiteral("friend"));
        QVERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(view->tabPanel()->transcriptTab()->isVisible());
        QVERIFY(!editor->isVisible());
        QCOMPARE(note->transcription(), std::optional<QString>(QStringLiteral("hello there\tfriend")));
        QCOMPARE(storedValue(note, QStringLiteral("transcription")),
            std::optional<QString>(QStringLiteral("hello there\tfriend")));
        QVERIFY(edit->isVisible() && edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_Space);
        QTRY_VERIFY(editor->isVisible() && editor->hasFocus());
    }

    // Typing undone before the editing ends (a letter typed and deleted again) leaves nothing to save, and the
    // editing still ends: the summary shows rendered, the transcript its bubbles, and the note stays as it was.
    void editingEndsWhenItsTypingWasUndone_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("summary") << 0;
        QTest::newRow("transcript") << 2;
    }
    void editingEndsWhenItsTypingWasUndone()
    {
        QFETCH(int, tab);
        Note* note = addNote(QStringLiteral("Undo"), QStringLiteral("Old summary"), QStringLiteral("hello there"));
        auto* view = show(note, tab);
        DetailTabPanel* panel = view->tabPanel();
        ThemedTextEditor* editor = editAtEnd(view, tab);
        QVERIFY(editor);
        QWidget* page = tab == 0 ? panel->summaryRendered() : static_cast<QWidget*>(panel->transcriptTab());
        QTest::keyClicks(editor, QStringLiteral("x"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(page->isVisible());
        QVERIFY(!editor->isVisible());
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Old summary")));
        QCOMPARE(note->transcription(), std::optional<QString>(QStringLiteral("hello there")));
    }

    // An edit changes only what the user typed: the rest of the text, non-breaking spaces included, is stored
    // as it was, and typing undone leaves the note as it was.
    void editingKeepsTheTextAroundTheEdit_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("summary") << 0 << QStringLiteral("!") << QStringLiteral("!");
        QTest::newRow("transcript") << 2 << QStringLiteral("!") << QStringLiteral("!");
        QTest::newRow("summary undone") << 0 << QString() << QString();
        QTest::newRow("transcript undone") << 2 << QString() << QString();
    }
    void editingKeepsTheTextAroundTheEdit()
    {
        QFETCH(int, tab);
        QFETCH(QString, typed);
        QFETCH(QString, suffix);
        const QString summary = QStringLiteral("Prix\u00a0: 10\u00a0€");
        const QString transcript = QStringLiteral("hello\u00a0there");
        Note* note = addNote(QStringLiteral("Spaces"), summary, transcript);
        auto* view = show(note, tab);
        ThemedTextEditor* editor = editAtEnd(view, tab);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("x"));
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!editor->isVisible());
        const QString field = tab == 0 ? QStringLiteral("summary") : QStringLiteral("transcription");
        const QString expected = (tab == 0 ? summary : transcript) + suffix;
        QCOMPARE(tab == 0 ? note->summary() : note->transcription(), std::optional<QString>(expected));
        QCOMPARE(storedValue(note, field), std::optional<QString>(expected));
    }

    // Resume Transcription continues from the note's stored text: a click on it while the transcript is
    // being edited (the button does not take the keyboard) stores the edit first, so the run keeps it.
    void resumeKeepsTheTranscriptBeingEdited()
    {
        Note* note = addNote(QStringLiteral("Resume"), std::nullopt, QStringLiteral("hello there"));
        auto* view = show(note, 2);
        auto* edit = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptEditButton"));
        auto* resume = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        ThemedTextEditor* editor = view->tabPanel()->transcriptEditor();
        edit->click();
        QTRY_VERIFY(editor->isVisible() && editor->hasFocus());
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, QStringLiteral(" friend"));
        QTRY_VERIFY(resume->isVisible());
        QTest::mouseClick(resume, Qt::LeftButton);
        QCOMPARE(note->transcription(), std::optional<QString>(QStringLiteral("hello there friend")));
        QCOMPARE(storedValue(note, QStringLiteral("transcription")),
            std::optional<QString>(QStringLiteral("hello there friend")));
    }

    // A recording resumed from the open transcript editor takes the page over: the editor closes and the
    // arriving words show, so an old copy typed into meanwhile cannot replace them once the recording stops.
    void resumeClosesTheTranscriptEditor()
    {
        serveTranscriptionSession();
        Note* note = addNote(QStringLiteral("Resume"), std::nullopt, QStringLiteral("hello there"));
        auto* view = show(note, 2);
        auto* edit = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptEditButton"));
        auto* resume = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        ThemedTextEditor* editor = view->tabPanel()->transcriptEditor();
        edit->click();
        QTRY_VERIFY(editor->isVisible() && editor->hasFocus());
        QTRY_VERIFY(resume->isVisible());
        QTest::mouseClick(resume, Qt::LeftButton);
        QTRY_VERIFY(view->isNoteBeingRecorded());
        QTRY_VERIFY(view->tabPanel()->transcriptTab()->isVisible());
        QCOMPARE(view->tabPanel()->transcriptTab()->state(), TranscriptTabView::State::live);
        QVERIFY(!editor->isVisible());
        QVERIFY(!editor->hasFocus());
        QVERIFY(!view->isTranscriptEditorFocused());
        // Stopped, the page shows the transcript's bubbles again, not the editor left behind.
        bool stopped = false;
        view->handleStopButton([&] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
        QTRY_VERIFY(!view->isNoteBeingRecorded());
        QTRY_VERIFY(view->tabPanel()->transcriptTab()->isVisible());
        QVERIFY(!editor->isVisible());
    }

    // Stopping a recording resumed on a note that has a summary keeps that summary, as a stop from the
    // recording widget or the tray does: the words added are in the transcript, and the user chooses whether
    // to summarise again.
    void stopKeepsTheSummaryOfAResumedNote()
    {
        serveTranscriptionSession();
        Note* note = addNote(QStringLiteral("Resume"), QStringLiteral("Kept summary."), QStringLiteral("hello there"));
        auto* view = show(note, 2);
        auto* resume = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        QTRY_VERIFY(resume->isVisible());
        QTest::mouseClick(resume, Qt::LeftButton);
        QTRY_VERIFY(view->isNoteBeingRecorded());
        QVERIFY(speak(QStringLiteral("again"), 0.2));
        QTRY_VERIFY(view->liveTranscriptText().contains(QStringLiteral("again")));
        bool stopped = false;
        view->handleStopButton([&] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
        QVERIFY(note->transcription().value_or(QString()).contains(QStringLiteral("again")));
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Kept summary.")));
        QCOMPARE(view->editableSummary(), QStringLiteral("Kept summary."));
        QCOMPARE(storedValue(note, QStringLiteral("summary")), std::optional<QString>(QStringLiteral("Kept summary.")));
    }

    // Resume Transcription and Generate Summary float over the transcript's foot with their whole labels, centred,
    // side by side or, in the narrowest note pane (the detail column's minimum, 340 px), one above the other; the
    // transcript's last line scrolls up clear of them.
    void transcriptActionBarKeepsItsLabels_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 900;
        QTest::newRow("narrowest") << 340;
    }
    void transcriptActionBarKeepsItsLabels()
    {
        QFETCH(int, width);
        QString transcript;
        for (int i = 1; i <= 30; ++i)
            transcript += QStringLiteral("Paragraph %1 about the launch plan and the beta.\n\n").arg(i);
        Note* note = addNote(QStringLiteral("Launch"), std::nullopt, transcript.trimmed());
        note->setTranscriptUtterances(splitTranscriptParagraphs(transcript.trimmed()));
        m_store->saveContext();
        auto* view = show(note, 2);
        view->resize(width, 600);
        auto* bar = child<QWidget>(view, QStringLiteral("noteDetailTranscriptActionBar"));
        auto* resume = child<CapsuleButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        auto* summarize = child<CapsuleButton>(view, QStringLiteral("noteDetailTranscriptSummarizeButton"));
        QTRY_VERIFY(bar->isVisible() && resume->isVisible() && summarize->isVisible());
        QCoreApplication::processEvents();
        const QRect shown = bar->geometry().intersected(view->rect());
        QRect buttons;
        for (CapsuleButton* button : { resume, summarize }) {
            const QRect place(button->mapTo(view, QPoint()), button->size());
            QVERIFY2(button->width() >= button->labelledWidth() && shown.contains(place),
                qPrintable(QStringLiteral("%1 %2 px of %3 at x %4 in a bar %5 px wide")
                               .arg(button->text())
                               .arg(button->width())
                               .arg(button->labelledWidth())
                               .arg(place.x())
                               .arg(shown.width())));
            QVERIFY(!buttons.intersects(place));
            buttons |= place;
        }
        // Centred under the transcript, whose column is as wide as the bar.
        QVERIFY2(qAbs(QRectF(buttons).center().x() - QRectF(shown).center().x()) <= 1,
            qPrintable(QStringLiteral("buttons from x %1 to %2 in a bar from %3 to %4")
                           .arg(buttons.left())
                           .arg(buttons.right())
                           .arg(shown.left())
                           .arg(shown.right())));
        auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        TranscriptParagraphsView* paragraphs = view->tabPanel()->transcriptTab()->paragraphsView();
        const int last = paragraphs->model()->rowCount() - 1;
        TranscriptBubbleListView* list = paragraphs->listView();
        QTRY_VERIFY(list->rowRect(last).bottom() < list->height());
        // Scrolled to the end.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const int lastLineBottom = list->mapTo(view, list->rowRect(last).bottomLeft()).y();
        QVERIFY2(lastLineBottom < buttons.top(),
            qPrintable(
                QStringLiteral("last line ends at %1, buttons start at %2").arg(lastLineBottom).arg(buttons.top())));
    }

    // The action bar stays centred under the transcript when the scroll bar comes or goes after the screen was laid
    // out, rather than keeping the room of a scroll bar no longer there (its buttons off centre) or lying under one.
    void transcriptActionBarFollowsTheScrollBar()
    {
        QString transcript;
        for (int i = 1; i <= 30; ++i)
            transcript += QStringLiteral("Paragraph %1 about the launch plan and the beta.\n\n").arg(i);
        Note* note = addNote(QStringLiteral("Launch"), std::nullopt, transcript.trimmed());
        auto* view = show(note, 2);
        auto* bar = child<QWidget>(view, QStringLiteral("noteDetailTranscriptActionBar"));
        auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        QScrollBar* scrollBar = scroll->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible() && scrollBar->isVisible());
        QTRY_COMPARE(bar->width(), scroll->viewport()->width());
        for (const int height : { 4000, 600 }) {
            view->resize(900, height);
            QTRY_COMPARE(scrollBar->isVisible(), height == 600);
            QCOMPARE(bar->width(), scroll->viewport()->width());
        }
    }

    // Scrolled into a long transcript, the lines under Resume Transcription and Generate Summary fade into the
    // screen's background down to its foot instead of running on between and behind the buttons, light and dark,
    // with the buttons side by side or one above the other.
    void transcriptFadesOutUnderTheActionBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        QTest::newRow("wide, light") << 900 << false;
        QTest::newRow("wide, dark") << 900 << true;
        QTest::newRow("narrowest, light") << 340 << false;
        QTest::newRow("narrowest, dark") << 340 << true;
    }
    void transcriptFadesOutUnderTheActionBar()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        const auto restoreTheme
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        QString transcript;
        for (int i = 1; i <= 40; ++i)
            transcript += QStringLiteral("Paragraph %1 about the launch plan and the beta.\n\n").arg(i);
        Note* note = addNote(QStringLiteral("Launch"), std::nullopt, transcript.trimmed());
        auto* view = show(note, 2);
        view->resize(width, 600);
        auto* bar = child<QWidget>(view, QStringLiteral("noteDetailTranscriptActionBar"));
        auto* resume = child<CapsuleButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        auto* summarize = child<CapsuleButton>(view, QStringLiteral("noteDetailTranscriptSummarizeButton"));
        QTRY_VERIFY(bar->isVisible() && resume->isVisible() && summarize->isVisible());
        auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        QCoreApplication::processEvents();
        const QImage shot = view->grab().toImage();
        const QColor page = palette::secondaryBackground();
        const int scrollbar = scroll->verticalScrollBar()->isVisible() ? scroll->verticalScrollBar()->width() : 0;
        QRect buttons;
        for (CapsuleButton* button : { resume, summarize })
            buttons |= QRect(button->mapTo(view, QPoint()), button->size());
        // Where the buttons stand the fade is nearly opaque; at the foot it is the page itself.
        const auto off = [&](int y, int tolerance) -> QString {
            for (int x = 0; x < view->width() - std::max(16, scrollbar); ++x) {
                const QPoint at(int(x * shot.devicePixelRatio()), int(y * shot.devicePixelRatio()));
                if (buttons.adjusted(-2, -2, 2, 2).contains(QPoint(x, y)))
                    continue;
                const QColor seen = shot.pixelColor(at);
                if (qAbs(seen.red() - page.red()) > tolerance || qAbs(seen.green() - page.green()) > tolerance
                    || qAbs(seen.blue() - page.blue()) > tolerance)
                    return QStringLiteral("%1 at (%2, %3), page %4").arg(seen.name()).arg(x).arg(y).arg(page.name());
            }
            return {};
        };
        for (int y = view->height() - 3; y < view->height(); ++y) {
            const QString seen = off(y, 3);
            QVERIFY2(seen.isEmpty(), qPrintable(seen));
        }
        for (int y = buttons.top(); y <= buttons.bottom(); y += 4) {
            const QString seen = off(y, 48);
            QVERIFY2(seen.isEmpty(), qPrintable(seen));
        }

        // Scrolled to its end, the last line reads as the lines above it do.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QImage end = view->grab().toImage();
        TranscriptBubbleListView* list = view->tabPanel()->transcriptTab()->paragraphsView()->listView();
        const auto ink = [&](int row) {
            const QRect rect(list->mapTo(view, list->rowRect(row).topLeft()), list->rowRect(row).size());
            int strongest = 0;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    const QColor seen
                        = end.pixelColor(int(x * end.devicePixelRatio()), int(y * end.devicePixelRatio()));
                    strongest = std::max(strongest, qAbs(qGray(seen.rgb()) - qGray(page.rgb())));
                }
            return strongest;
        };
        const int last = list->rowCount() - 1;
        QVERIFY2(ink(last) >= ink(last - 4) * 9 / 10,
            qPrintable(QStringLiteral("last line %1, a line above %2").arg(ink(last)).arg(ink(last - 4))));
    }

    // An imported page without a real summary is offered Generate Summary, or "Generating..." while its summary is
    // being made (right after the import): scrolled to its end, its last line stands clear of the button.
    void importedTranscriptEndsClearOfTheSummaryButton_data()
    {
        QTest::addColumn<QString>("noteType");
        QTest::addColumn<bool>("generating");
        QTest::newRow("web page, no summary yet") << "url" << false;
        QTest::newRow("web page, summary being made") << "url" << true;
        QTest::newRow("video, summary being made") << "youtube" << true;
    }
    void importedTranscriptEndsClearOfTheSummaryButton()
    {
        QFETCH(QString, noteType);
        QFETCH(bool, generating);
        QString text;
        for (int i = 1; i <= 30; ++i)
            text += QStringLiteral("Paragraph %1 of the imported page.\n\n").arg(i);
        Note* note = addNote(QStringLiteral("Imported"), std::nullopt, text.trimmed());
        note->setNoteType(noteType);
        if (generating)
            note->setSummary(QString(NotesListViewModel::kSummaryPlaceholder));
        m_store->saveContext();
        const quint64 request = generating ? m_model->markSummaryGenerationStarted(note->objectID()) : 0;
        const auto endGeneration = qScopeGuard([&] {
            if (request)
                m_model->clearSummaryGenerationState(note->objectID(), request);
        });
        auto* view = show(note, 2);
        view->resize(900, 600);
        auto* summarize = child<CapsuleButton>(view, QStringLiteral("noteDetailTranscriptSummarizeButton"));
        QTRY_VERIFY(summarize->isVisible());
        QCOMPARE(summarize->isEnabled(), !generating);
        TranscriptBubbleListView* list = view->tabPanel()->transcriptTab()->paragraphsView()->listView();
        const int last = list->model()->rowCount() - 1;
        QTRY_VERIFY(last > 0 && list->rowRect(last).bottom() < list->height());
        QScrollBar* scroll = view->scrollArea()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        QCoreApplication::processEvents();
        const int lastLineBottom = list->mapTo(view, list->rowRect(last).bottomLeft()).y();
        const int buttonTop = summarize->mapTo(view, QPoint()).y();
        QVERIFY2(lastLineBottom < buttonTop,
            qPrintable(
                QStringLiteral("last line ends at %1, the button starts at %2").arg(lastLineBottom).arg(buttonTop)));
    }

    void forcedSaveAtQuitWritesBothCopiesAtOnce()
    {
        Note* note = addNote(QStringLiteral("Quit"), QStringLiteral("S0"), QStringLiteral("T0"));
        auto* view = show(note, 0);
        view->setSummaryEditorFocused(true);
        view->editSummary(QStringLiteral("S1 typed"));
        view->editTranscript(QStringLiteral("T1 typed"));
        QVERIFY(view->hasPendingSummaryAutoSave());
        ConsoleCapture console;
        // The application quits: the event loop does not run again after the post.
        NotificationCenter::defaultCenter().post(NoteDetailPlaceholderView::kForceAllEditorsSave);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("S1 typed")));
        QCOMPARE(note->transcription(), std::optional<QString>(QStringLiteral("T1 typed")));
        QVERIFY(!context()->hasChanges());
        QVERIFY(!view->hasPendingSummaryAutoSave());
        QVERIFY(!view->isSummaryEditorFocused());
        m_clock.advance(5);
        QVERIFY(!console.contains(QStringLiteral("Auto-saving summary")));
        // A screen that has gone answers no later save.
        view->disappear();
        view->editSummary(QStringLiteral("after disappearing"));
        NotificationCenter::defaultCenter().post(NoteDetailPlaceholderView::kForceAllEditorsSave);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("S1 typed")));
    }

    void transcriptEditRebuildsUtterancesFromParagraphs()
    {
        Note* note = addNote(QStringLiteral("Call"), std::nullopt, QStringLiteral("hello there general"));
        note->setTranscriptUtterances({ TranscriptUtterance { "u1", "hello there general", 1.0, 2.5, 1, 0.9, false } });
        m_store->saveContext();
        auto* view = show(note, 2);
        // The transcript shows as bubbles; "Edit" puts the editor in their place.
        TranscriptTabView* tab = view->tabPanel()->transcriptTab();
        ThemedTextEditor* editor = view->tabPanel()->transcriptEditor();
        QVERIFY(tab->isVisible());
        QCOMPARE(tab->state(), TranscriptTabView::State::transcript);
        QVERIFY(!editor->isVisible());
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailTranscriptEditButton")), Qt::LeftButton);
        QVERIFY(editor->isVisible());
        QVERIFY(!tab->isVisible());
        QVERIFY(!editor->isReadOnly());
        QVERIFY(view->isTranscriptEditorFocused());
        QCOMPARE(editor->toPlainText(), QStringLiteral("hello there general"));
        editor->setPlainText(QStringLiteral("First point here.\n\nSecond point there."));
        // The note's views hear of the save once everything is written, never of the new text with the old
        // utterances.
        QStringList heard;
        const auto watch = connect(note, &ManagedObject::changed, this, [&] {
            QStringList texts;
            for (const auto& u : note->transcriptUtterances())
                texts << u.text;
            heard << note->transcription().value_or(QString()) + QStringLiteral(" | ")
                    + texts.join(QStringLiteral(" / "));
        });
        // Clicking elsewhere saves at once and shows the bubbles again, made from the edited paragraphs.
        view->tabPanel()->setFocus();
        QVERIFY(!view->isTranscriptEditorFocused());
        disconnect(watch);
        QCOMPARE(heard,
            QStringList { QStringLiteral("First point here.\n\nSecond point there. | First point here. / Second point "
                                         "there.") });
        QTRY_VERIFY(tab->isVisible());
        QVERIFY(!editor->isVisible());
        QStringList bubbles;
        for (const auto& bubble : tab->paragraphsView()->model()->finals())
            bubbles << bubble.text;
        QCOMPARE(bubbles, QStringList({ "First point here.", "Second point there." }));
        QCOMPARE(
            note->transcription(), std::optional<QString>(QStringLiteral("First point here.\n\nSecond point there.")));
        const QList<TranscriptUtterance> utterances = note->transcriptUtterances();
        QStringList texts;
        for (const auto& u : utterances) {
            texts << u.text;
            QVERIFY(!u.start.has_value());
            QVERIFY(!u.speaker.has_value());
        }
        QCOMPARE(texts, QStringList({ "First point here.", "Second point there." }));
        QVERIFY(!context()->hasChanges());
        // Only spaces: stored as they are, the utterances emptied.
        view->editTranscript(QStringLiteral("   "));
        view->saveTranscriptEdits();
        QCOMPARE(note->transcription(), std::optional<QString>(QStringLiteral("   ")));
        QVERIFY(note->transcriptUtterancesJSON().value_or(QString()).isEmpty()
            || note->transcriptUtterancesJSON() == QStringLiteral("[]"));
    }

    // An editor copy is written back only when the user edited it since it was loaded.
    void newerTextIsNeverOverwrittenByAnUneditedCopy()
    {
        Note* note = addNote(QStringLiteral("Sync"), QStringLiteral("Mine"), QStringLiteral("T"));
        auto* view = show(note, 0);
        view->setSummaryEditorFocused(true);
        // A summary arrives from elsewhere (another window, the mirror) while the editor has focus but no edits.
        note->setSummary(QStringLiteral("Arrived"));
        m_store->saveContext();
        QCOMPARE(view->editableSummary(), QStringLiteral("Arrived"));
        view->setSummaryEditorFocused(false);
        m_clock.advance(3);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Arrived")));
        // With edits the user's text stays and wins at focus loss.
        view->setSummaryEditorFocused(true);
        view->editSummary(QStringLiteral("Typed"));
        note->setSummary(QStringLiteral("Arrived again"));
        m_store->saveContext();
        QCOMPARE(view->editableSummary(), QStringLiteral("Typed"));
        view->setSummaryEditorFocused(false);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Typed")));
        // The save-current-note notification writes nothing for an unedited transcript copy.
        note->setTranscription(QStringLiteral("Newer transcript"));
        m_store->saveContext();
        NotificationCenter::defaultCenter().post(NotesListViewModel::kSaveCurrentNote);
        QCOMPARE(note->transcription(), std::optional<QString>(QStringLiteral("Newer transcript")));
    }

    void titleFieldKeepsWhatTheUserTypes()
    {
        Note* note = addNote(QStringLiteral("Draft"));
        auto* view = show(note, 2);
        auto* field = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"));
        QVERIFY(field);
        field->editor()->setFocus();
        view->setManualTitle(QStringLiteral("Plan "));
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Plan")));
        QCOMPARE(view->manualTitle(), QStringLiteral("Plan "));
        view->setManualTitle(QStringLiteral("Plan B"));
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Plan B")));
        view->commitManualTitle();
        QVERIFY(!context()->hasChanges());
        // A blank field never blanks the stored title.
        view->setManualTitle(QStringLiteral("   "));
        view->commitManualTitle();
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Plan B")));
        // A title set elsewhere reaches the field.
        note->setTitle(std::nullopt);
        QCOMPARE(view->manualTitle(), QStringLiteral("Untitled Note"));
    }

    // A title that arrives from another machine while the user types one leaves the typing alone, and the
    // typed title is what the note keeps; with nothing typed, the field follows the note.
    void titleArrivingWhileTypingKeepsTheTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("typing") << "Q3 plan"
                                << "Draft Q3 plan";
        QTest::newRow("nothing typed") << ""
                                       << "Renamed elsewhere";
    }
    void titleArrivingWhileTypingKeepsTheTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        Note* note = addNote(QStringLiteral("Draft"));
        auto* view = show(note, 2);
        auto* field = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"));
        QWidget* editor = field->editor();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClicks(editor, typed.isEmpty() ? QString() : QStringLiteral(" ") + typed.left(3));

        const ManagedObjectID id = note->objectID();
        auto elsewhere = m_store->container().newBackgroundContext();
        elsewhere->performAndWait([&] {
            qobject_cast<Note*>(elsewhere->existingObject(id))->setTitle(QStringLiteral("Renamed elsewhere"));
            elsewhere->save();
        });
        // The store's newer title reaches the note; the field keeps what is being typed.
        QTRY_COMPARE(note->title(), std::optional<QString>(QStringLiteral("Renamed elsewhere")));
        QCOMPARE(field->text(), typed.isEmpty() ? kept : QStringLiteral("Draft ") + typed.left(3));

        if (!typed.isEmpty())
            QTest::keyClicks(editor, typed.mid(3));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(field->text(), kept);
        QCOMPARE(note->title(), std::optional<QString>(kept));
        QCOMPARE(storedValue(note, QStringLiteral("title")), std::optional<QString>(kept));
    }

    // A title cleared to blank is not taken: once the user is done with the field (Return, or the keyboard
    // goes elsewhere) it shows the title the note keeps, not an empty field beside the old title in the list.
    void blankedTitleShowsTheKeptTitleAgain_data()
    {
        QTest::addColumn<bool>("returnKey");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Return") << true << "Pricing review"
                                << "Pricing review";
        QTest::newRow("keyboard leaves") << false << "Pricing review"
                                         << "Pricing review";
        QTest::newRow("untitled note, Return") << true << ""
                                               << "Untitled Note";
    }
    void blankedTitleShowsTheKeptTitleAgain()
    {
        QFETCH(bool, returnKey);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        Note* note = addNote(title.isEmpty() ? std::nullopt : std::optional<QString>(title));
        auto* view = show(note, 2);
        auto* field = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"));
        QWidget* editor = field->editor();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, QStringLiteral("  "));
        QCOMPARE(field->text(), QStringLiteral("  "));
        if (returnKey)
            QTest::keyClick(editor, Qt::Key_Return);
        else
            child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton"))->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!editor->hasFocus());
        QCOMPARE(note->title(), title.isEmpty() ? std::nullopt : std::optional<QString>(title));
        QCOMPARE(field->text(), shown);
        QCOMPARE(view->manualTitle(), shown);
        QVERIFY(!context()->hasChanges());
    }

    // A title typed without Return is stored when the screen goes (another note is opened, the user signs
    // out), the window closes or the user turns to another window, with the field still holding it.
    static void addMoveOnRows()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("screen goes") << "disappear";
        QTest::newRow("window closes") << "force save";
    }
    void typedTitleIsStoredWhenTheUserMovesOn_data()
    {
        addMoveOnRows();
        QTest::newRow("another window") << "leave window";
    }
    void typedTitleIsStoredWhenTheUserMovesOn()
    {
        QFETCH(QString, how);
        Note* note = addNote(QStringLiteral("Draft"));
        auto* view = show(note, 2);
        QWidget* editor = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->editor();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("Pricing review"));
        QCOMPARE(view->manualTitle(), QStringLiteral("Pricing review"));
        QWidget other;
        if (how == QLatin1String("disappear")) {
            view->disappear();
        } else if (how == QLatin1String("leave window")) {
            other.show();
            other.activateWindow();
            QTRY_VERIFY(!view->isActiveWindow());
        } else {
            NotificationCenter::defaultCenter().post(NoteDetailPlaceholderView::kForceAllEditorsSave);
        }
        QVERIFY(!context()->hasChanges());
        QCOMPARE(storedValue(note, QStringLiteral("title")), std::optional<QString>(QStringLiteral("Pricing review")));
        QCOMPARE(view->manualTitle(), QStringLiteral("Pricing review"));
    }

    // So is an address pasted into the source field without Return.
    void pastedAddressIsStoredWhenTheUserMovesOn_data() { addMoveOnRows(); }
    void pastedAddressIsStoredWhenTheUserMovesOn()
    {
        QFETCH(QString, how);
        Note* note = addNote(QStringLiteral("Talk"));
        note->setNoteType(QStringLiteral("url"));
        m_store->saveContext();
        auto* view = show(note, 2);
        QWidget* editor = child<ThemedTextField>(view, QStringLiteral("noteDetailSourceURLField"))->editor();
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("https://example.com/talk"));
        if (how == QLatin1String("disappear"))
            view->disappear();
        else
            NotificationCenter::defaultCenter().post(NoteDetailPlaceholderView::kForceAllEditorsSave);
        QVERIFY(!context()->hasChanges());
        QCOMPARE(storedValue(note, QStringLiteral("sourceURL")),
            std::optional<QString>(QStringLiteral("https://example.com/talk")));
    }

    // MARK: layout

    // A title that fits on one line takes one line's height; a longer one wraps to two lines at most. A host
    // may have the screen appear before it is laid out at its width.
    void titleTakesTheLinesItsTextNeeds_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("appearFirst");
        QTest::addColumn<int>("lines");
        const QString wraps = QStringLiteral("Weekly planning with the whole team about the beta launch and pricing");
        const QString tooLong = QStringLiteral("Weekly planning ").repeated(12).trimmed();
        QTest::newRow("short") << "Launch planning" << false << 1;
        QTest::newRow("short, appeared before shown") << "Launch planning" << true << 1;
        QTest::newRow("wraps once, appeared before shown") << wraps << true << 2;
        QTest::newRow("longer than two lines") << tooLong << false << 2;
    }
    void titleTakesTheLinesItsTextNeeds()
    {
        QFETCH(QString, title);
        QFETCH(bool, appearFirst);
        QFETCH(int, lines);
        Note* note = addNote(title);
        NoteDetailPlaceholderView* view = showMaybeAppearingFirst(note, appearFirst);
        auto* field = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"));
        auto* editor = qobject_cast<QTextEdit*>(field->editor());
        QVERIFY(editor);
        QTRY_COMPARE(editor->toPlainText(), title);
        const QTextLayout* laid = editor->document()->firstBlock().layout();
        // The text wraps at the field's full width.
        QTRY_COMPARE(int(editor->document()->textWidth()), editor->viewport()->width());
        QTRY_VERIFY(editor->viewport()->width() > 800);
        QCOMPARE(std::min(laid->lineCount(), 2), lines);
        const QTextLine last = laid->lineAt(lines - 1);
        const int textHeight = int(std::ceil(last.y() + last.height()));
        // No blank band under the text: the field is as tall as its lines (and a pixel or two).
        QTRY_VERIFY2(field->height() >= textHeight && field->height() <= textHeight + 3,
            qPrintable(QStringLiteral("field %1 px for %2 px of text").arg(field->height()).arg(textHeight)));
    }

    // The rendered summary is as tall as its text at its own width, also after the window's width changed
    // and when the screen appeared before it was laid out, and the screen scrolls down to its last line.
    void renderedSummaryTakesTheHeightOfItsText_data()
    {
        QTest::addColumn<bool>("appearFirst");
        QTest::addColumn<int>("newWidth");
        QTest::newRow("shown") << false << 900;
        QTest::newRow("narrowed") << false << 520;
        QTest::newRow("widened") << false << 1300;
        QTest::newRow("appeared before shown, then narrowed") << true << 520;
    }
    void renderedSummaryTakesTheHeightOfItsText()
    {
        QFETCH(bool, appearFirst);
        QFETCH(int, newWidth);
        QString summary;
        for (int i = 1; i <= 12; ++i)
            summary += QStringLiteral("## Topic %1\n\nThe team went through the plan for the beta, the pricing and "
                                      "what customers asked about, and agreed on the next steps.\n\n")
                           .arg(i);
        Note* note = addNote(QStringLiteral("Long summary"), summary);
        NoteDetailPlaceholderView* view = showMaybeAppearingFirst(note, appearFirst);
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QTRY_VERIFY(rendered->isVisible());
        view->resize(newWidth, 720);
        const auto fits = [rendered] {
            const QTextDocument* text = rendered->document();
            return int(text->textWidth()) == rendered->viewport()->width()
                && rendered->height() == int(text->size().height()) + 8;
        };
        QTRY_VERIFY2(fits(),
            qPrintable(QStringLiteral("view %1x%2, text %3 wide and %4 tall")
                           .arg(rendered->viewport()->width())
                           .arg(rendered->height())
                           .arg(rendered->document()->textWidth())
                           .arg(rendered->document()->size().height())));
        QVERIFY(rendered->toPlainText().contains(QStringLiteral("Topic 12")));
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        QWidget* shown = view->scrollArea()->viewport();
        // Scrolled to the end as the screen takes its height, the summary's last line shows.
        const auto lastLineShows = [&] {
            bar->setValue(bar->maximum());
            return rendered->mapTo(shown, QPoint(0, rendered->height())).y() <= shown->height();
        };
        QTRY_VERIFY(lastLineShows());
    }

    // With the keyboard on a summary longer than the screen, the keys that scroll a page move the screen
    // through it, towards its last line and back to its first.
    void keysScrollALongSummary_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fromTheEnd");
        QTest::newRow("page down") << int(Qt::Key_PageDown) << int(Qt::NoModifier) << false;
        QTest::newRow("down") << int(Qt::Key_Down) << int(Qt::NoModifier) << false;
        QTest::newRow("space") << int(Qt::Key_Space) << int(Qt::NoModifier) << false;
        QTest::newRow("end") << int(Qt::Key_End) << int(Qt::NoModifier) << false;
        QTest::newRow("control end") << int(Qt::Key_End) << int(Qt::ControlModifier) << false;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << int(Qt::NoModifier) << true;
        QTest::newRow("up") << int(Qt::Key_Up) << int(Qt::NoModifier) << true;
        QTest::newRow("shift space") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << true;
        QTest::newRow("home") << int(Qt::Key_Home) << int(Qt::NoModifier) << true;
    }
    void keysScrollALongSummary()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, fromTheEnd);
        QString summary;
        for (int i = 1; i <= 12; ++i)
            summary += QStringLiteral("## Topic %1\n\nThe team went through the plan for the beta, the pricing and "
                                      "what customers asked about, and agreed on the next steps.\n\n")
                           .arg(i);
        NoteDetailPlaceholderView* view = show(addNote(QStringLiteral("Long summary"), summary));
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(rendered->isVisible() && bar->maximum() > 0);
        const int start = fromTheEnd ? bar->maximum() : 0;
        bar->setValue(start);
        rendered->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rendered->hasFocus());
        QTest::keyClick(rendered, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(fromTheEnd ? bar->value() < start : bar->value() > start,
            qPrintable(QStringLiteral("at %1 of %2").arg(bar->value()).arg(bar->maximum())));
        QVERIFY(rendered->hasFocus());
    }

    // Each tab is a page of its own though they share the screen's scroll area: one not yet seen opens at
    // its top, not at the place the last one was left, and each is found again where it was left.
    void eachTabKeepsItsOwnPlace()
    {
        QString summary;
        QString transcript;
        for (int i = 1; i <= 14; ++i)
            summary += QStringLiteral("## Topic %1\n\nThe team went through the plan for the beta, the pricing and "
                                      "what customers asked about, and agreed on the next steps.\n\n")
                           .arg(i);
        for (int i = 1; i <= 40; ++i)
            transcript += QStringLiteral("Paragraph %1 of what was said in the meeting about the beta.\n\n").arg(i);
        Note* note = addNote(QStringLiteral("Two long tabs"), summary, transcript.trimmed());
        NoteDetailPlaceholderView* view = show(note, 2);
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        const auto click = [view](const char* tab) {
            QTest::mouseClick(child<QAbstractButton>(view, QString::fromLatin1(tab)), Qt::LeftButton);
        };
        // The transcript read to its end.
        QTRY_VERIFY(view->tabPanel()->shownPage() == QStringLiteral("transcript") && bar->maximum() > 200);
        const auto atTheEnd = [bar] {
            bar->setValue(bar->maximum());
            return bar->value() > 200;
        };
        QTRY_VERIFY(atTheEnd());
        const int transcriptEnd = bar->value();

        click("noteDetailSummaryTab");
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QTRY_VERIFY(rendered->isVisible() && bar->maximum() > 200);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        // Part of the summary read, with the keys that scroll a page.
        rendered->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rendered, Qt::Key_PageDown);
        const int summaryPlace = bar->value();
        QVERIFY(summaryPlace > 0 && summaryPlace != transcriptEnd);

        click("noteDetailTranscriptTab");
        QTRY_COMPARE(bar->value(), transcriptEnd);
        click("noteDetailSummaryTab");
        QTRY_COMPARE(bar->value(), summaryPlace);
    }

    // An editor opened on a long text shows all of it, and the screen scrolls through it: the editor
    // scrolls nothing of its own, and it has no scroll bar.
    void editorsTakeTheHeightOfTheirText_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("newWidth");
        QTest::newRow("summary") << 0 << 900;
        QTest::newRow("transcript") << 2 << 900;
        QTest::newRow("transcript, narrowed") << 2 << 520;
    }
    void editorsTakeTheHeightOfTheirText()
    {
        QFETCH(int, tab);
        QFETCH(int, newWidth);
        QString text;
        for (int i = 1; i <= 120; ++i)
            text += QStringLiteral("Paragraph %1 of a long meeting, about the plan, the pricing and the beta.\n\n")
                        .arg(i);
        Note* note = tab == 0 ? addNote(QStringLiteral("Long"), text) : addNote(QStringLiteral("Long"), {}, text);
        NoteDetailPlaceholderView* view = show(note, tab);
        ThemedTextEditor* editor = nullptr;
        if (tab == 0) {
            view->requestSummaryInlineEdit();
            editor = view->tabPanel()->summaryEditor();
        } else {
            view->tabPanel()->editTranscript();
            editor = view->tabPanel()->transcriptEditor();
        }
        QTRY_VERIFY(editor->isVisible());
        view->resize(newWidth, 720);
        auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        const auto fits = [editor] {
            return editor->height() >= int(editor->document()->size().height())
                && editor->verticalScrollBar()->maximum() == 0;
        };
        QTRY_VERIFY2(fits(),
            qPrintable(QStringLiteral("editor %1 tall, text %2 tall")
                           .arg(editor->height())
                           .arg(editor->document()->size().height())));
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QCOMPARE(editor->toPlainText(), text);

        // The screen follows the caret to the end of the text, and the words typed there show.
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral(" The end."));
        const auto caretShown = [editor, scroll] {
            const QRect caret
                = editor->cursorRect().translated(editor->viewport()->mapTo(scroll->viewport(), QPoint()));
            return scroll->viewport()->rect().contains(caret);
        };
        QTRY_VERIFY(caretShown());
        QVERIFY(editor->toPlainText().endsWith(QStringLiteral(" The end.")));
        if (tab == 2) {
            // Not under the action bar that floats over the transcript's lower edge.
            const QRect caret
                = editor->cursorRect().translated(editor->viewport()->mapTo(scroll->viewport(), QPoint()));
            QVERIFY2(caret.bottom() <= scroll->viewport()->height() - TranscriptTabView::kActionBarSpace,
                qPrintable(QStringLiteral("caret at %1 of %2").arg(caret.bottom()).arg(scroll->viewport()->height())));
        }
    }

    // A long description shows whole in the screen, which scrolls through it: the tab scrolls nothing of
    // its own. The other tabs do not keep its height.
    void descriptionTakesTheHeightOfItsText_data()
    {
        QTest::addColumn<int>("newWidth");
        QTest::newRow("shown") << 900;
        QTest::newRow("narrowed") << 520;
    }
    void descriptionTakesTheHeightOfItsText()
    {
        QFETCH(int, newWidth);
        QString description;
        for (int i = 1; i <= 80; ++i)
            description
                += QStringLiteral("%1:00 Chapter %1, about the plan, the pricing and the beta launch.\n").arg(i);
        Note* note = addNote(QStringLiteral("Long description"), QStringLiteral("Short."));
        note->setSourceDescription(description);
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 1);
        view->resize(newWidth, 720);
        auto* screen = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        auto* own = view->findChild<QScrollArea*>(QStringLiteral("descriptionTabScroll"));
        auto* text = child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
        QVERIFY(screen && own && text);
        QTRY_VERIFY(text->isVisible());
        QTRY_VERIFY2(own->verticalScrollBar()->maximum() == 0 && own->viewport()->height() >= text->height(),
            qPrintable(QStringLiteral("tab shows %1 of %2 px").arg(own->viewport()->height()).arg(text->height())));
        // The text view shows all of its text: it scrolls nothing either.
        QTRY_VERIFY2(text->document()->size().height() <= text->viewport()->height(),
            qPrintable(QStringLiteral("text view shows %1 of %2 px")
                           .arg(text->viewport()->height())
                           .arg(text->document()->size().height())));
        QVERIFY(screen->verticalScrollBar()->maximum() > 0);
        QCOMPARE(text->toPlainText(), description);

        m_model->setSelectedDetailTab(0);
        QTRY_COMPARE(view->tabPanel()->shownPage(), QStringLiteral("summary"));
        QTRY_COMPARE(screen->verticalScrollBar()->maximum(), 0);
    }

    // A keyboard user reading a long description moves its caret and selects with it (to the end, back up
    // a line, to the start): the screen scrolls along, so the caret and the text it selects stay in view.
    void screenFollowsTheCaretInTheDescription()
    {
        const QString description = chapterLines(80);
        QScrollArea* screen = nullptr;
        QTextEdit* text = nullptr;
        QVERIFY(focusLongDescription(description, screen, text));
        const auto caretShown = [text, screen] {
            const QRect caret = text->cursorRect().translated(text->viewport()->mapTo(screen->viewport(), QPoint()));
            return screen->viewport()->rect().contains(caret);
        };
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(caretShown());
        QVERIFY(screen->verticalScrollBar()->value() > 0);
        QCOMPARE(text->textCursor().selectedText().size(), description.size());
        QTest::keyClick(text, Qt::Key_Up, Qt::ShiftModifier);
        QTRY_VERIFY(caretShown());
        QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(caretShown());
    }

    // Page Down and Page Up in a long description move its caret by about what the screen shows, and the
    // screen scrolls along: they do not take it to the text's last or first line at once.
    void pageKeysMoveTheDescriptionCaretByAScreen()
    {
        QScrollArea* screen = nullptr;
        QTextEdit* text = nullptr;
        QVERIFY(focusLongDescription(chapterLines(200), screen, text));
        const auto line = [text] { return text->textCursor().block().blockNumber(); };
        const int lastLine = text->document()->blockCount() - 1;
        QTest::keyClick(text, Qt::Key_PageDown);
        const int firstPage = line();
        QVERIFY2(firstPage > 0 && firstPage < lastLine / 2, qPrintable(QString::number(firstPage)));
        QTRY_VERIFY(screen->verticalScrollBar()->value() > 0);
        QTest::keyClick(text, Qt::Key_PageDown);
        QVERIFY2(line() > firstPage && line() < lastLine, qPrintable(QString::number(line())));
        QTest::keyClick(text, Qt::Key_PageUp);
        QCOMPARE(line(), firstPage);
    }

    // The tag list shown under a short note: the screen is as tall as the rows the tags fill at its width, not
    // as tall as one tag to a row would make it, which left it scrolling into empty space however wide it was.
    void shortNoteWithItsTagsShownNeedsNoScrollBar()
    {
        Note* note = addNote(QStringLiteral("Beta launch talk"), QStringLiteral("The beta ships on Tuesday."));
        note->setFolder(Folder::getOrCreate(QStringLiteral("Customer calls"), context()));
        for (int i = 0; i < 9; ++i)
            note->addTagByName(QStringLiteral("launch-topic-%1").arg(i), context());
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailTagCountButton")), Qt::LeftButton);
        QVERIFY(view->isTagsExpanded());
        auto* screen = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        QVERIFY(screen);
        auto* list = child<QWidget>(view, QStringLiteral("noteDetailTagList"));
        QWidget* page = screen->widget();
        QWidget* last = page->layout()->itemAt(page->layout()->count() - 1)->widget();
        // Laid out with the tags: the page's last piece reaches its foot.
        QTRY_VERIFY(list->isVisible() && list->height() > 0 && last->geometry().bottom() == page->height() - 1);
        // The screen takes the page's new height from the events that layout posts.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents();
        QVERIFY2(screen->verticalScrollBar()->maximum() == 0,
            qPrintable(QStringLiteral("the screen scrolls by %1 px").arg(screen->verticalScrollBar()->maximum())));
    }

    // A short note fits the screen on every tab, whichever tab it was opened on: no scroll bar, neither the
    // screen's nor the description's own.
    void shortNoteNeedsNoScrollBar_data()
    {
        QTest::addColumn<int>("openedOn");
        QTest::addColumn<int>("tab");
        QTest::newRow("summary") << 0 << 0;
        QTest::newRow("description") << 1 << 1;
        QTest::newRow("transcript") << 2 << 2;
        QTest::newRow("description after the summary") << 0 << 1;
        QTest::newRow("summary after the transcript") << 2 << 0;
    }
    void shortNoteNeedsNoScrollBar()
    {
        QFETCH(int, openedOn);
        QFETCH(int, tab);
        Note* note = addNote(QStringLiteral("Beta launch talk"), QStringLiteral("The beta ships on Tuesday."),
            QStringLiteral("Thanks everyone for joining."));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=abc123"));
        note->setSourceDescription(
            QStringLiteral("A talk about shipping betas.\n\nChapters\n0:00 Intro\n2:15 Scoping"));
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, openedOn);
        m_model->setSelectedDetailTab(tab);
        const QString page = QStringList { "summary", "description", "transcript" }.at(tab);
        QTRY_COMPARE(view->tabPanel()->shownPage(), page);
        auto* screen = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        auto* own = view->findChild<QScrollArea*>(QStringLiteral("descriptionTabScroll"));
        QVERIFY(screen && own);
        QTRY_VERIFY2(screen->verticalScrollBar()->maximum() == 0,
            qPrintable(QStringLiteral("the screen scrolls by %1 px").arg(screen->verticalScrollBar()->maximum())));
        QCOMPARE(own->verticalScrollBar()->maximum(), 0);
    }

    // A short note that fits the screen still fits it while it records: the room kept under the words for the
    // recording pill comes out of the page's empty space, not as a scroll bar beside a few words.
    void shortNoteFitsTheScreenWhileItRecords()
    {
        serveTranscriptionSession();
        Note* note = addNote(QStringLiteral("Standup"), std::nullopt, QStringLiteral("hello there"));
        auto* view = show(note, 2);
        view->resize(900, 600);
        auto* screen = child<QScrollArea>(view, QStringLiteral("noteDetailScrollArea"));
        auto* resume = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        QTRY_VERIFY(resume->isVisible());
        QTRY_COMPARE(screen->verticalScrollBar()->maximum(), 0);
        QTest::mouseClick(resume, Qt::LeftButton);
        QTRY_VERIFY(view->isNoteBeingRecorded());
        QVERIFY(speak(QStringLiteral("and welcome"), 0.2));
        QTRY_VERIFY(view->liveTranscriptText().contains(QStringLiteral("welcome")));
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents();
        QVERIFY2(screen->verticalScrollBar()->maximum() == 0,
            qPrintable(QStringLiteral("the screen scrolls by %1 px").arg(screen->verticalScrollBar()->maximum())));
        QVERIFY(!screen->verticalScrollBar()->isVisible());
        bool stopped = false;
        view->handleStopButton([&] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
    }

    // In the narrowest note pane the header's date, folder and tag control wrap onto a second line rather than
    // widen the page past the pane, where the tag control and the end of every line of the summary were cut off.
    void headerWrapsInTheNarrowestPane_data()
    {
        QTest::addColumn<bool>("tagged");
        QTest::newRow("Add Tag") << false;
        QTest::newRow("tag count") << true;
    }
    void headerWrapsInTheNarrowestPane()
    {
        QFETCH(bool, tagged);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Summary"));
        if (tagged) {
            note->addTagByName(QStringLiteral("beta"), context());
            m_store->saveContext();
        }
        auto* view = show(note, 0);
        view->resize(340, 600);
        auto* control = child<QWidget>(
            view, tagged ? QStringLiteral("noteDetailTagCountButton") : QStringLiteral("noteDetailAddTagButton"));
        QTRY_VERIFY(control->isVisible());
        QWidget* viewport = view->scrollArea()->viewport();
        QTRY_VERIFY(child<QWidget>(view, QStringLiteral("noteDetailColumn"))->width() <= viewport->width());
        QVERIFY(viewport->rect().contains(QRect(control->mapTo(viewport, QPoint(0, 0)), control->size())));
    }

    // A long source link is cut short in the middle to the screen's width, also after the window narrows,
    // instead of holding the note wider than the screen, where its right side was cut off.
    void longSourceLinkFitsTheScreen_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 900;
        QTest::newRow("narrowed") << 420;
    }
    void longSourceLinkFitsTheScreen()
    {
        QFETCH(int, width);
        Note* note = addNote(QStringLiteral("Pricing page ideas"), QStringLiteral("Three tiers."));
        note->setNoteType(QStringLiteral("url"));
        const QString url = QStringLiteral("https://example.com/") + QString(300, QLatin1Char('a')) + "/end";
        note->setSourceURL(url);
        m_store->saveContext();
        auto* view = show(note, 0);
        view->resize(width, 720);
        auto* link = child<QLabel>(view, QStringLiteral("noteDetailSourceURLLink"));
        auto* screen = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        QVERIFY(link && screen);
        QTRY_VERIFY(link->isVisible());
        QWidget* page = screen->viewport();
        const auto textEnd = [&] {
            return link->mapTo(page, link->contentsRect().topLeft()).x()
                + link->fontMetrics().horizontalAdvance(link->text());
        };
        QTRY_VERIFY2(screen->widget()->width() <= page->width() && textEnd() <= page->width(),
            qPrintable(QStringLiteral("the link ends at %1 px on a page of %2 px, the note is %3 px wide")
                           .arg(textEnd())
                           .arg(page->width())
                           .arg(screen->widget()->width())));
        QVERIFY(link->text().startsWith(QStringLiteral("https://example.com/")));
        QVERIFY(link->text().endsWith(QStringLiteral("/end")));
    }

    // Reached with Tab, the source link's ring goes round its text instead of striking through its first and
    // last letters, and the text still starts where the title's does.
    void sourceLinkRingLeavesItsTextClear()
    {
        Note* note = addNote(QStringLiteral("Pricing page ideas"), QStringLiteral("Three tiers."));
        note->setNoteType(QStringLiteral("url"));
        note->setSourceURL(QStringLiteral("https://example.com/pricing"));
        m_store->saveContext();
        auto* view = show(note, 0);
        auto* link = child<QLabel>(view, QStringLiteral("noteDetailSourceURLLink"));
        QTRY_VERIFY(link && link->isVisible());
        const QImage resting = link->grab().toImage();
        link->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(keyboard_focus::showsRing(link));
        const QImage focused = link->grab().toImage();
        const QString crossing = ringCrossing(resting, focused, resting.pixel(0, 0));
        QVERIFY2(crossing.isEmpty(), qPrintable(crossing));
        auto* title = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"));
        QCOMPARE(link->mapTo(view, link->contentsRect().topLeft()).x(), title->editor()->mapTo(view, QPoint()).x());
    }

    // Reaching the rendered summary with Tab rings it beside its text: the ring crosses no letter or bullet,
    // and the text still starts where the title does.
    void summaryRingLeavesItsTextClear()
    {
        Note* note = addNote(QStringLiteral("Launch"),
            QStringLiteral("## Plan\n\nThe beta ships on Tuesday.\n\n- Finish the design\n- Write the guide"));
        auto* view = show(note, 0);
        auto* rendered = child<QTextEdit>(view, QStringLiteral("noteDetailSummaryRendered"));
        QTRY_VERIFY(rendered && rendered->isVisible());
        const QImage resting = rendered->grab().toImage();
        rendered->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(keyboard_focus::showsRing(rendered));
        const QImage focused = rendered->grab().toImage();
        const QString crossing
            = ringCrossing(resting, focused, resting.pixel(resting.width() / 2, resting.height() - 1));
        QVERIFY2(crossing.isEmpty(), qPrintable(crossing));
        auto* title = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"));
        QCOMPARE(rendered->viewport()->mapTo(view, QPoint()).x(), title->editor()->mapTo(view, QPoint()).x());
    }

    // A word or link in the description too long for a line breaks inside itself, also after the window
    // narrows, instead of holding the note wider than the screen, where its right side was cut off.
    void longWordInTheDescriptionBreaksToTheScreen_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("width");
        const QString link = QStringLiteral("https://example.com/") + QString(300, QLatin1Char('a')) + "/end";
        QTest::newRow("link") << link << 900;
        QTest::newRow("link, narrowed") << link << 420;
        QTest::newRow("word, narrowed") << QString(200, QChar(0x05D0)) << 420;
    }
    void longWordInTheDescriptionBreaksToTheScreen()
    {
        QFETCH(QString, word);
        QFETCH(int, width);
        Note* note = addNote(QStringLiteral("Pricing page ideas"), QStringLiteral("Three tiers."));
        note->setNoteType(QStringLiteral("url"));
        note->setSourceDescription(QStringLiteral("Links:\n") + word + QStringLiteral("\nThanks."));
        m_store->saveContext();
        auto* view = show(note, 1);
        view->resize(width, 720);
        auto* screen = view->findChild<QScrollArea*>(QStringLiteral("noteDetailScrollArea"));
        auto* own = view->findChild<QScrollArea*>(QStringLiteral("descriptionTabScroll"));
        auto* text = child<QWidget>(view, QStringLiteral("descriptionTabText"));
        QVERIFY(screen && own && text);
        QTRY_VERIFY(text->isVisible());
        QWidget* page = screen->viewport();
        QTRY_VERIFY2(screen->widget()->width() <= page->width()
                && text->mapTo(page, QPoint(text->width(), 0)).x() <= page->width()
                && own->horizontalScrollBar()->maximum() == 0,
            qPrintable(QStringLiteral("the text ends at %1 px on a page of %2 px, the note is %3 px wide")
                           .arg(text->mapTo(page, QPoint(text->width(), 0)).x())
                           .arg(page->width())
                           .arg(screen->widget()->width())));
        // All of it shows: the tab is as tall as its broken lines.
        const int lineHeight = text->fontMetrics().lineSpacing();
        const int lines = text->fontMetrics().horizontalAdvance(word) / text->width() + 3;
        QVERIFY2(text->height() >= lines * lineHeight,
            qPrintable(QStringLiteral("%1 px tall for %2 lines").arg(text->height()).arg(lines)));
        QTRY_COMPARE(own->verticalScrollBar()->maximum(), 0);
    }

    // However narrow the screen, down to the narrowest the window gives it, every toolbar button gets the room
    // it asks for, none covers another and all are centred on one line: where the tabs' labels leave no room, the tabs
    // show their icons only, and their labels still name them.
    void toolbarFitsNarrowScreens_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("labelled");
        QTest::newRow("wide") << 900 << true;
        QTest::newRow("narrowest window") << 440 << false;
        QTest::newRow("narrowest pane") << 340 << false;
    }
    void toolbarFitsNarrowScreens()
    {
        QFETCH(int, width);
        QFETCH(bool, labelled);
        Note* note = addNote(QStringLiteral("Beta launch talk"), QStringLiteral("Short."), QStringLiteral("Hello."));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceDescription(QStringLiteral("Chapters"));
        m_store->saveContext();
        auto* view = show(note, 1);
        view->resize(width, 720);
        auto* toolbar = child<QWidget>(view, QStringLiteral("noteDetailToolbar"));
        QTRY_COMPARE(toolbar->width(), width);
        QList<QWidget*> buttons;
        for (QWidget* button : toolbar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (button->isVisible())
                buttons << button;
        // New note, the three tabs, Ask AI and More Actions.
        QVERIFY(buttons.size() >= 6);
        for (QWidget* button : std::as_const(buttons)) {
            QTRY_VERIFY2(button->width() >= button->sizeHint().width(),
                qPrintable(QStringLiteral("%1: %2 px of %3")
                               .arg(button->objectName())
                               .arg(button->width())
                               .arg(button->sizeHint().width())));
            QVERIFY(QRect(QPoint(), toolbar->size()).contains(button->geometry()));
            // All sit on one centre line (twice the centre, to keep the half pixel of odd heights).
            const QRect place = button->geometry();
            QVERIFY2(qAbs(2 * place.y() + place.height() - toolbar->height()) <= 1,
                qPrintable(QStringLiteral("%1: %2 px high from %3 px, in a %4 px bar")
                               .arg(QString::fromLatin1(button->metaObject()->className()))
                               .arg(place.height())
                               .arg(place.y())
                               .arg(toolbar->height())));
            for (QWidget* other : std::as_const(buttons))
                QVERIFY2(other == button || !other->geometry().intersects(button->geometry()),
                    qPrintable(button->objectName() + QStringLiteral(" covers ") + other->objectName()));
        }
        for (const char* name : { "noteDetailSummaryTab", "noteDetailDescriptionTab", "noteDetailTranscriptTab" }) {
            auto* tab = child<CapsuleButton>(toolbar, QLatin1String(name));
            QCOMPARE(tab->isCompact(), !labelled);
            QVERIFY(!tab->text().isEmpty());
        }
    }

    void filledCapsuleRingShowsInEveryAccent_data()
    {
        QTest::addColumn<bool>("chosenTab");
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::addColumn<bool>("dark");
        for (const bool chosenTab : { true, false })
            for (const ThemeManager::ThemeColor accent : ThemeManager::allThemeColors())
                for (const bool dark : { false, true })
                    QTest::addRow("%s, %s %s", chosenTab ? "chosen tab" : "accent action",
                        qPrintable(ThemeManager::rawName(accent)), dark ? "dark" : "light")
                        << chosenTab << accent << dark;
    }
    // The keyboard's ring on a filled capsule (the chosen tab, an accent action) shows on its fill in every
    // accent, light and dark.
    void filledCapsuleRingShowsInEveryAccent()
    {
        QFETCH(bool, chosenTab);
        QFETCH(ThemeManager::ThemeColor, accent);
        QFETCH(bool, dark);
        const auto restore = useLook(accent, dark);
        QWidget screen;
        screen.resize(300, 100);
        auto* button = chosenTab ? new CapsuleButton(
                           CapsuleButton::Look::tab, QStringLiteral("doc-text"), QStringLiteral("Summary"), &screen)
                                 : new CapsuleButton(CapsuleButton::Look::filledAction, QStringLiteral("sparkles"),
                                     QStringLiteral("Generate Summary"), &screen);
        button->setSelected(chosenTab);
        button->resize(button->sizeHint());
        button->move(20, 20);
        screen.show();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        button->clearFocus();
        QTRY_VERIFY(!button->hasFocus());
        const QImage resting = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(keyboard_focus::showsRing(button));
        const QImage focused = button->grab().toImage();
        const double strongest = strongestChange(resting, focused);
        QVERIFY2(strongest >= 2, qPrintable(QString::number(strongest)));
    }

    // Tab goes from the header into the description's text and on out of it, with no stop on the box
    // around the text, where the focus would show nowhere.
    void tabWalksIntoAndOutOfTheDescription()
    {
        Note* note = addNote(QStringLiteral("Beta launch talk"), QStringLiteral("Short."));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=abc123"));
        note->setSourceDescription(QStringLiteral("Chapters\n0:00 Intro"));
        m_store->saveContext();
        auto* view = show(note, 1);
        auto* text = child<QWidget>(view, QStringLiteral("descriptionTabText"));
        QTRY_VERIFY(text && text->isVisible());
        child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->editor()->setFocus(Qt::TabFocusReason);
        QStringList stops;
        for (int i = 0; i < 20 && QApplication::focusWidget() != text; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            stops << QApplication::focusWidget()->objectName();
        }
        QVERIFY2(QApplication::focusWidget() == text, qPrintable(stops.join(QLatin1String(", "))));
        QVERIFY2(!stops.contains(QStringLiteral("descriptionTabScroll")), qPrintable(stops.join(QLatin1String(", "))));
        QTest::keyClick(text, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != text);
        QVERIFY(QApplication::focusWidget()->objectName() != QStringLiteral("descriptionTabScroll"));
    }

    // The text of every tab starts where the title's text starts.
    void textStartsLineUpWithTheTitle_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("shown");
        // How far from the screen's left edge it starts: the text column, or halfway to it for the bubbles'
        // tint, which hangs out to the left of their text.
        QTest::addColumn<int>("from");
        const int column = NoteDetailPlaceholderView::kTextInset;
        QTest::newRow("summary rendered") << 0 << "rendered" << column;
        QTest::newRow("summary editor") << 0 << "editor" << column;
        QTest::newRow("summary editor placeholder") << 0 << "editor placeholder" << column;
        QTest::newRow("description") << 1 << "description" << column;
        QTest::newRow("transcript bubbles") << 2 << "bubbles" << column;
        QTest::newRow("transcript bubbles' tint") << 2 << "tint" << column / 2;
        QTest::newRow("transcript editor") << 2 << "editor" << column;
        QTest::newRow("transcript editor placeholder") << 2 << "editor placeholder" << column;
    }
    void textStartsLineUpWithTheTitle()
    {
        QFETCH(int, tab);
        QFETCH(QString, shown);
        QFETCH(int, from);
        Note* note = addNote(QStringLiteral("Launch planning"),
            QStringLiteral("The team agreed to ship the beta.\n\n## Decisions\n- Ship on Tuesday"),
            QStringLiteral("Thanks everyone for joining.\n\nThe beta goes out next Tuesday."));
        note->setTranscriptUtterances(
            { TranscriptUtterance { "u1", "Thanks everyone for joining.", 0.0, 2.0, 0, 0.9, false },
                TranscriptUtterance { "u2", "The beta goes out next Tuesday.", 14.0, 16.0, 1, 0.9, false } });
        note->setSourceDescription(QStringLiteral("A talk about shipping betas."));
        m_store->saveContext();
        auto* view = show(note, tab);
        DetailTabPanel* panel = view->tabPanel();
        // Where a text editor's first line starts, in the screen's coordinates.
        const auto textStart = [view](QTextEdit* edit) {
            const QTextBlock first = edit->document()->firstBlock();
            const qreal x = first.layout()->position().x() + first.layout()->lineAt(0).x();
            return edit->viewport()->mapTo(view, QPoint(int(x), 0)).x();
        };
        auto* title
            = qobject_cast<QTextEdit*>(child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->editor());
        QVERIFY(title);
        QWidget* measured = nullptr;
        std::function<int()> start;
        // Where an editor draws its placeholder, in the screen's coordinates.
        const auto placeholderStart = [view](ThemedTextEditor* edit) {
            return edit->viewport()->mapTo(view, edit->placeholderRect().topLeft()).x();
        };
        if (tab == 0 && shown == "rendered") {
            measured = panel->summaryRendered();
            start = [&] { return textStart(panel->summaryRendered()); };
        } else if (tab == 0) {
            view->requestSummaryInlineEdit();
            measured = panel->summaryEditor();
            if (shown == "editor placeholder")
                start = [&] { return placeholderStart(panel->summaryEditor()); };
            else
                start = [&] { return textStart(panel->summaryEditor()); };
        } else if (tab == 1) {
            auto* text = child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
            measured = text;
            start = [=] { return textStart(text); };
        } else if (shown == "bubbles" || shown == "tint") {
            TranscriptParagraphsView* paragraphs = panel->transcriptTab()->paragraphsView();
            measured = paragraphs->listView();
            const int padding = shown == "bubbles" ? TranscriptBubbleDelegate::kHorizontalPadding : 0;
            start = [=] {
                const QRect bubble = paragraphs->delegate()->bubbleRect(
                    paragraphs->model()->index(0, 0), paragraphs->listView()->rowRect(0));
                return paragraphs->listView()->mapTo(view, bubble.topLeft()).x() + padding;
            };
        } else {
            panel->editTranscript();
            measured = panel->transcriptEditor();
            if (shown == "editor placeholder")
                start = [&] { return placeholderStart(panel->transcriptEditor()); };
            else
                start = [&] { return textStart(panel->transcriptEditor()); };
        }
        QTRY_VERIFY(measured->isVisible());
        QTRY_COMPARE(start(), from);
        QCOMPARE(textStart(title), NoteDetailPlaceholderView::kTextInset);
    }

    // Right-to-left text (Hebrew, Arabic) starts at the text column's right end, under the title's.
    void rightToLeftTextEndsLineUpWithTheTitle_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("summary") << 0;
        QTest::newRow("description") << 1;
    }
    void rightToLeftTextEndsLineUpWithTheTitle()
    {
        QFETCH(int, tab);
        const QString hebrew = QStringLiteral("\u05E1\u05D9\u05DB\u05D5\u05DD \u05D4\u05E4\u05D2\u05D9\u05E9\u05D4");
        Note* note = addNote(hebrew, hebrew);
        note->setSourceDescription(hebrew);
        m_store->saveContext();
        auto* view = show(note, tab);
        // Where an editor's first line ends on the right, in the screen's coordinates.
        const auto textEnd = [view](QTextEdit* edit) {
            const QTextBlock first = edit->document()->firstBlock();
            const QTextLine line = first.layout()->lineAt(0);
            const qreal x = first.layout()->position().x() + line.cursorToX(0);
            return edit->viewport()->mapTo(view, QPoint(int(std::round(x)), 0)).x();
        };
        auto* title
            = qobject_cast<QTextEdit*>(child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->editor());
        QTextEdit* text = tab == 0 ? view->tabPanel()->summaryRendered()
                                   : child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
        QTRY_VERIFY(text->isVisible());
        const int end = view->width() - NoteDetailPlaceholderView::kTextInset;
        QTRY_COMPARE(textEnd(title), end);
        QTRY_COMPARE(textEnd(text), end);
    }

    // The Description tab of an imported note shows its description as stored, leading blank lines
    // included, or the empty state when there is none, in the theme's colours.
    void descriptionTabShowsTheDescriptionAsStored_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("dark");
        QTest::newRow("leading blank lines") << "\n\nChapters\n0:00 Intro\n" << false << false;
        QTest::newRow("leading blank lines, dark") << "\n\nChapters\n0:00 Intro\n" << false << true;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("spaces and newlines, dark") << " \n\t\n" << false << true;
        QTest::newRow("missing") << "" << true << false;
    }
    void descriptionTabShowsTheDescriptionAsStored()
    {
        QFETCH(QString, description);
        QFETCH(bool, missing);
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        const auto restoreTheme
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        Note* note = addNote(QStringLiteral("Beta launch talk"));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=abc123"));
        note->setSourceDescription(missing ? std::nullopt : std::optional<QString>(description));
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 1);
        // A note opened without a description shows another tab; its description page is still drawn right.
        view->setSelectedTab(1);
        QCOMPARE(view->tabPanel()->shownPage(), QStringLiteral("description"));
        auto* text = child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
        auto* empty = child<QWidget>(view, QStringLiteral("descriptionTabEmpty"));
        QVERIFY(text && empty);
        const bool shown = !description.trimmed().isEmpty();
        QTRY_COMPARE(text->isVisible(), shown);
        QCOMPARE(empty->isVisible(), !shown);
        // The colour a label draws its text in, its style sheets included.
        const auto drawnIn = [](QLabel* label) {
            label->ensurePolished();
            return label->palette().color(QPalette::WindowText).name(QColor::HexArgb);
        };
        // A colour as a style sheet gives it: the opacity in whole steps of 1/255.
        const auto styled = [](const QColor& colour) {
            return QColor(colour.red(), colour.green(), colour.blue(), int(colour.alphaF() * 255))
                .name(QColor::HexArgb);
        };
        if (shown) {
            QCOMPARE(text->toPlainText(), description);
            text->ensurePolished();
            QCOMPARE(text->palette().color(QPalette::Text).name(QColor::HexArgb), styled(palette::primaryText()));
            return;
        }
        QStringList texts;
        for (QLabel* label : empty->findChildren<QLabel*>()) {
            QVERIFY(label->isVisible());
            texts << label->text();
        }
        QCOMPARE(texts,
            QStringList({ QStringLiteral("No description available"),
                QStringLiteral("This video doesn't have a description.") }));
        const QList<QLabel*> labels = empty->findChildren<QLabel*>();
        // The faded secondary colour, made opaque enough to read.
        QCOMPARE(drawnIn(labels[0]), styled(palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.7))));
        QCOMPARE(drawnIn(labels[1]), styled(palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.5))));
    }

    // The transcript tab's waiting and empty states keep their faded secondary colours on the note screen, light
    // and dark, beside the screen's own labels in the primary colour.
    void transcriptWaitingAndEmptyStatesAreFaded_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("dark");
        QTest::newRow("importing") << "Loading transcript..." << false;
        QTest::newRow("importing, dark") << "Loading transcript..." << true;
        QTest::newRow("nothing imported") << "" << false;
        QTest::newRow("nothing imported, dark") << "" << true;
    }
    void transcriptWaitingAndEmptyStatesAreFaded()
    {
        QFETCH(QString, transcript);
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        const auto restoreTheme
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        Note* note = addNote(QStringLiteral("Beta launch talk"), std::nullopt, transcript);
        note->setNoteType(QStringLiteral("youtube"));
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 2);
        const QColor secondary = palette::secondaryText();
        const QList<std::pair<QString, QColor>> expected = transcript.isEmpty()
            ? QList<std::pair<QString, QColor>> { { QStringLiteral("transcriptTabEmptyTitle"),
                                                      palette::readableOn(palette::withOpacity(secondary, 0.7)) },
                  { QStringLiteral("transcriptTabEmptyDetail"),
                      palette::readableOn(palette::withOpacity(secondary, 0.5)) } }
            : QList<std::pair<QString, QColor>> { { QStringLiteral("transcriptLoadingMessage"), secondary },
                  { QStringLiteral("transcriptLoadingDetail"),
                      palette::readableOn(palette::withOpacity(secondary, 0.8)) } };
        for (const auto& [name, colour] : expected) {
            auto* label = view->tabPanel()->transcriptTab()->findChild<QLabel*>(name);
            QVERIFY(label);
            QTRY_VERIFY(label->isVisible());
            label->ensurePolished();
            const QColor shown = label->palette().color(QPalette::WindowText);
            QVERIFY2(shown.rgb() == colour.rgb() && qAbs(shown.alphaF() - colour.alphaF()) < 0.01,
                qPrintable(name + QLatin1Char(' ') + shown.name(QColor::HexArgb)));
        }
    }

    // What the user selected in the description stays selected while the note changes around it (a title typed,
    // a summary arriving), whatever characters the description holds.
    void descriptionSelectionOutlastsNoteChanges_data()
    {
        QTest::addColumn<QString>("description");
        QTest::newRow("plain") << "Chapters\n0:00 Intro";
        QTest::newRow("no-break space") << QStringLiteral("Chapters\n0:00\u00A0Intro");
        QTest::newRow("windows line endings") << "Chapters\r\n0:00 Intro";
        QTest::newRow("line separator") << QStringLiteral("Chapters\u20280:00 Intro");
    }
    void descriptionSelectionOutlastsNoteChanges()
    {
        QFETCH(QString, description);
        Note* note = addNote(QStringLiteral("Beta launch talk"));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceDescription(description);
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 1);
        auto* text = child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
        QVERIFY(text);
        QTRY_VERIFY(text->isVisible());
        QTextCursor cursor = text->textCursor();
        cursor.setPosition(2);
        cursor.setPosition(7, QTextCursor::KeepAnchor);
        text->setTextCursor(cursor);
        note->setTitle(QStringLiteral("Beta launch talk, part one"));
        note->setSummary(QStringLiteral("The talk covers the beta launch."));
        QCOMPARE(text->textCursor().selectedText(), QStringLiteral("apter"));
    }

    void descriptionSelectionIsAWashOfTheAccent_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("switched to dark") << true;
    }
    // Selected description text stands on a wash of the theme's accent, as the summary's does, before and after a
    // switch of appearance: the screen's own style sheet gave the text back the desktop's solid blue selection.
    void descriptionSelectionIsAWashOfTheAccent()
    {
        QFETCH(bool, dark);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        Note* note = addNote(QStringLiteral("Beta launch talk"));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceDescription(QStringLiteral("Chapters and the people who spoke"));
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 1);
        auto* text = child<QTextEdit>(view, QStringLiteral("descriptionTabText"));
        QVERIFY(text);
        QTRY_VERIFY(text->isVisible());
        if (dark)
            ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::dark);
        text->selectAll();
        QColor wash = ThemeManager::themeAccent();
        wash.setAlphaF(0.3f);
        const QColor expected = palette::over(wash, palette::secondaryBackground());
        const QRect line = text->cursorRect(QTextCursor(text->document()));
        const QImage shot = view->grab(QRect(text->viewport()->mapTo(view, QPoint(0, line.top())),
                                           QSize(text->width(), line.height())))
                                .toImage();
        int washed = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                washed += std::abs(c.red() - expected.red()) <= 3 && std::abs(c.green() - expected.green()) <= 3
                    && std::abs(c.blue() - expected.blue()) <= 3;
            }
        QVERIFY2(washed > 300, qPrintable(QString::number(washed)));
    }

    void dateAndTimeReadOnThePage_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // The date and time under the title read as body text does (4.5:1) on the note screen, light and dark;
    // a fixed grey fell to 2.4:1 on the light page.
    void dateAndTimeReadOnThePage()
    {
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        const auto restoreTheme
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        NoteDetailPlaceholderView* view = show(addNote(QStringLiteral("Weekly sync")), 0);
        for (const QString& name : { QStringLiteral("noteDetailDate"), QStringLiteral("noteDetailTime") }) {
            auto* label = child<QLabel>(view, name);
            QVERIFY(label);
            label->ensurePolished();
            const QColor page = palette::secondaryBackground();
            const QColor text = palette::over(label->palette().color(QPalette::WindowText), page);
            QVERIFY2(palette::contrast(text, page) >= 4.5, qPrintable(name + QLatin1Char(' ') + text.name()));
        }
    }

    // A note left open while the computer changes time zone (a laptop woken after a flight) shows its date and time
    // in the new zone within a minute, as the notes list beside it does.
    void dateAndTimeFollowAChangeOfZone()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QByteArray savedZone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "UTC");
        const auto restore = qScopeGuard([&] {
            QLocale::setDefault(before);
            if (hadZone)
                qputenv("TZ", savedZone);
            else
                qunsetenv("TZ");
        });
        Note* note = addNote(QStringLiteral("Weekly sync"));
        note->setTimestamp(QDateTime(QDate(2026, 3, 4), QTime(20, 30), Qt::UTC));
        m_store->saveContext();
        NoteDetailPlaceholderView* view = show(note, 0);
        auto* date = child<QLabel>(view, QStringLiteral("noteDetailDate"));
        auto* time = child<QLabel>(view, QStringLiteral("noteDetailTime"));
        QVERIFY(date && time);
        QCOMPARE(date->text(), QStringLiteral("Mar 4, 2026"));
        QCOMPARE(time->text(), QStringLiteral("8:30 PM"));

        qputenv("TZ", "Asia/Tokyo");
        m_clock.advance(60);
        QCOMPARE(date->text(), QStringLiteral("Mar 5, 2026"));
        QCOMPARE(time->text(), QStringLiteral("5:30 AM"));
    }

    // MARK: export and copy

    void fullNoteFormattedExportThroughTheSaveDialog()
    {
        Note* note = addNote(QStringLiteral("  Weekly sync "), QStringLiteral("Done."), QStringLiteral("Hi."));
        note->addTagByName(QStringLiteral("b"), context());
        note->addTagByName(QStringLiteral("a"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        QVERIFY(view->showActionsPopover());
        auto* save = child<MenuItemView>(view, QStringLiteral("noteDetailMenuSave"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QTRY_VERIFY(child<MenuItemView>(view, QStringLiteral("exportMarkdownButton")));
        QTest::mouseClick(child<MenuItemView>(view, QStringLiteral("exportMarkdownButton")), Qt::LeftButton);
        QVERIFY(!view->showActionsPopover());
        QFileDialog* dialog = view->exportDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->defaultSuffix(), QStringLiteral("md"));
        QVERIFY(dialog->nameFilters().join(QLatin1Char(';')).contains(QStringLiteral("*.md")));
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("Weekly sync.md"));
        auto* message = dialog->findChild<QLabel*>(QStringLiteral("saveDialogMessage"));
        QVERIFY(message);
        QCOMPARE(message->text(), QStringLiteral("Choose where to save your note"));
        QVERIFY(dialog->toolTip().isEmpty());
        const QString path
            = QDir(testFolder(m_home, QStringLiteral("export"))).filePath(QStringLiteral("Weekly sync.md"));
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
            QByteArray("# Weekly sync\n\n**Tags:** #a #b\n\n## Summary\n\nDone.\n\n## Transcript\n\nHi.\n"));
        QCOMPARE(note_export::plainTextExportText(*note),
            QStringLiteral(
                "Weekly sync\n===========\n\nTags: a, b\n\nSUMMARY\n-------\nDone.\n\nTRANSCRIPT\n----------\nHi.\n"));
    }

    // Without a documents folder (a desktop that never made one), the save dialog opens in the home folder:
    // saved there at once, the export is written instead of failing for a folder that is not there.
    void exportDialogOpensInAFolderThatExists()
    {
        const QString home = testFolder(m_home, QStringLiteral("home"));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        QVERIFY(!QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        auto* view = show(note, 0);
        view->presentExportSavePanel(note_export::markdownExportText(*note), QStringLiteral("md"), {});
        QFileDialog* dialog = view->exportDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir(home).absolutePath());
        static_cast<QDialog*>(dialog)->accept();
        QVERIFY(QFileInfo::exists(QDir(home).filePath(QStringLiteral("Plan.md"))));
        QVERIFY(!view->window()->findChild<QMessageBox*>(QStringLiteral("noteDetailExportFailedAlert")));
    }

    // The note screen goes while its save dialog is open (the tray or a notification showed another note):
    // the file the user then chooses is still written, and a failure still shown in the window.
    void exportOutlivesItsNoteScreen_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("written") << false;
        QTest::newRow("failure shown") << true;
    }
    void exportOutlivesItsNoteScreen()
    {
        QFETCH(bool, fails);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        QWidget window;
        window.resize(900, 720);
        auto* view = new NoteDetailPlaceholderView(note, m_model.get(), &window, &m_clock);
        window.show();
        view->appear();
        view->presentExportSavePanel(note_export::markdownExportText(*note), QStringLiteral("md"), {});
        QPointer<QFileDialog> dialog = view->exportDialog();
        QVERIFY(dialog);
        view->disappear();
        delete view;
        QVERIFY(dialog);
        const QString folder = testFolder(m_home, QStringLiteral("export"));
        const QString path
            = QDir(folder).filePath(fails ? QStringLiteral("missing/Plan.md") : QStringLiteral("Plan.md"));
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog.data())->accept();
        if (fails) {
            QTRY_VERIFY(window.findChild<QMessageBox*>(QStringLiteral("noteDetailExportFailedAlert")));
            return;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), note_export::markdownExportText(*note).toUtf8());
    }

    // A link at the chosen name (here one whose target does not exist yet) is replaced by the export: nothing is
    // written where it points, outside the folder the user chose. The export is a document like any other the
    // user saves, not one of the app's private files.
    void exportReplacesALinkAtTheChosenName()
    {
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        auto* view = show(note, 0);
        const QString outside = QDir(testFolder(m_home, QStringLiteral("outside"))).filePath(QStringLiteral("x.md"));
        const QString path = QDir(testFolder(m_home, QStringLiteral("export"))).filePath(QStringLiteral("Plan.md"));
        QVERIFY(QFile::link(outside, path));
        view->presentExportSavePanel(note_export::markdownExportText(*note), QStringLiteral("md"), {});
        QFileDialog* dialog = view->exportDialog();
        QVERIFY(dialog);
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(!QFileInfo(path).isSymLink());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), note_export::markdownExportText(*note).toUtf8());
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st { };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), int(0666 & ~mask));
        QVERIFY(!view->window()->findChild<QMessageBox*>(QStringLiteral("noteDetailExportFailedAlert")));
    }

    // An export saved over an earlier file (the user confirms the replacement) keeps who may read that file: one
    // the user made private stays private, one shared with a group stays shared.
    void exportKeepsTheReplacedFilesPermissions_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("private") << 0600;
        QTest::newRow("shared with the group") << 0664;
        QTest::newRow("read-only") << 0444;
    }
    void exportKeepsTheReplacedFilesPermissions()
    {
        QFETCH(int, mode);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        auto* view = show(note, 0);
        const QString path = QDir(testFolder(m_home, QStringLiteral("export"))).filePath(QStringLiteral("Plan.md"));
        QFile::remove(path);
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier export\n");
        earlier.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        view->presentExportSavePanel(note_export::markdownExportText(*note), QStringLiteral("md"), {});
        QPointer<QFileDialog> dialog = view->exportDialog();
        QVERIFY(dialog);
        dialog->selectFile(path);
        // The dialog asks before it replaces a file; the user says yes.
        bool asked = false;
        QObject scope; // the answer goes with this test
        QTimer::singleShot(0, &scope, [&asked] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            asked = true;
            box->button(QMessageBox::Yes)->click();
        });
        static_cast<QDialog*>(dialog.data())->accept();
        QVERIFY(asked);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), note_export::markdownExportText(*note).toUtf8());
        struct stat st { };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
        QVERIFY(!view->window()->findChild<QMessageBox*>(QStringLiteral("noteDetailExportFailedAlert")));
    }

    // The more menu opened with Space on its Tab-focused button: Tab walks its rows, lit like the pointer's,
    // and Space or Return picks one; a submenu row keeps the focus when its rows open; Escape closes the menu.
    // The focus goes back to the menu's button when the menu closes.
    void moreMenuFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("copy") << "noteDetailMenuCopy" << int(Qt::Key_Space) << false;
        QTest::newRow("save to file") << "noteDetailMenuSave" << int(Qt::Key_Space) << true;
        QTest::newRow("copy with Return") << "noteDetailMenuCopy" << int(Qt::Key_Return) << false;
        QTest::newRow("save to file with Return") << "noteDetailMenuSave" << int(Qt::Key_Return) << true;
        QTest::newRow("escape") << "noteDetailMenuCopy" << int(Qt::Key_Escape) << false;
    }
    void moreMenuFromTheKeyboard()
    {
        QFETCH(QString, row);
        QFETCH(int, key);
        QFETCH(bool, staysOpen);
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("Short summary.")), 0);
        auto* more = child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton"));
        more->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(more->hasFocus());
        QTest::keyClick(more, Qt::Key_Space);
        QVERIFY(view->showActionsPopover());
        auto* target = child<MenuItemView>(view, row);
        QVERIFY(target);
        const QImage resting = target->grab().toImage();
        for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        QVERIFY(target->grab().toImage() != resting);
        QApplication::clipboard()->clear();
        QTest::keyClick(target, Qt::Key(key));
        if (staysOpen) {
            QVERIFY(view->showActionsPopover());
            QTRY_VERIFY(child<MenuItemView>(view, QStringLiteral("exportMarkdownButton")));
            QTRY_COMPARE(QApplication::focusWidget()->objectName(), row);
            return;
        }
        m_clock.advance(1);
        QTRY_VERIFY(!child<PopupOverlay>(view, QStringLiteral("noteDetailMoreMenuOverlay"))->isPresented());
        QCOMPARE(QApplication::focusWidget(), more);
        QCOMPARE(
            QApplication::clipboard()->text(), key != Qt::Key_Escape ? QStringLiteral("Short summary.") : QString());
    }

    // A disabled row takes neither Space nor Return: nothing is picked, and the key goes no further, to a
    // default button.
    void disabledMenuRowTakesNoKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
    }
    void disabledMenuRowTakesNoKey()
    {
        QFETCH(int, key);
        QDialog sheet;
        auto* layout = new QVBoxLayout(&sheet);
        auto* done = new QPushButton(QStringLiteral("Done"), &sheet);
        done->setDefault(true);
        layout->addWidget(done);
        auto* row = new MenuItemView(QStringLiteral("doc-on-doc"), QStringLiteral("Copy"), &sheet);
        row->setDisabledRow(true);
        layout->addWidget(row);
        QSignalSpy picked(row, &QAbstractButton::clicked);
        QSignalSpy closed(done, &QAbstractButton::clicked);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        row->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(row->hasFocus());
        QTest::keyClick(row, Qt::Key(key));
        QCOMPARE(picked.size(), 0);
        QCOMPARE(closed.size(), 0);
    }

    void moreMenuStandsOnItsOwnCard()
    {
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("Short summary.")), 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailMoreMenuOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuOpacity(), 1.0);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        auto* column = child<QWidget>(view, QStringLiteral("noteDetailMoreMenuColumn"));
        QVERIFY(column && column->isVisible());
        const QImage shot = view->grab().toImage();
        const QRect menu(column->mapTo(view, QPoint(0, 0)), column->size());
        // Inside the menu above its first row, and on the page well below the menu.
        const QColor card = shot.pixelColor(menu.center().x(), menu.top() + 4);
        const QColor page = shot.pixelColor(menu.center().x(), menu.bottom() + 40);
        QCOMPARE(card.alpha(), 255);
        QVERIFY2(card != page, qPrintable(card.name() + QLatin1Char(' ') + page.name()));
        QCOMPARE(shot.pixelColor(menu.center().x(), menu.bottom() - 4), card);
        // A shadow just below the card, and the card pinned to the screen's top-right corner.
        QVERIFY(shot.pixelColor(menu.center().x(), menu.bottom() + 4).lightness() < page.lightness());
        QCOMPARE(view->width() - (menu.right() + 1), CustomMoreMenuOverlay::kTrailingInset);
        QCOMPARE(menu.top(), CustomMoreMenuOverlay::kTopInset);
    }

    // Opening the export rows (or the template list beside the menu) grows the menu's card around every
    // row it then holds, the first time and every time.
    void moreMenuGrowsAroundItsRows_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("export, no summary") << QString() << "noteDetailMenuSave"
                                            << QStringList { "exportPlainTextButton", "exportMarkdownButton",
                                                   "exportTranscriptButton", "noteDetailMenuDelete" };
        QTest::newRow("export, summary") << "Short summary."
                                         << "noteDetailMenuSave"
                                         << QStringList { "exportSummaryButton", "noteDetailEditSummaryMenuItem",
                                                "noteDetailMenuDelete" };
        QTest::newRow("templates") << "Short summary."
                                   << "noteDetailMenuTemplate"
                                   << QStringList { "noteDetailMenuCopy", "noteDetailMenuDelete" };
    }
    void moreMenuGrowsAroundItsRows()
    {
        QFETCH(QString, summary);
        QFETCH(QString, opener);
        QFETCH(QStringList, rows);
        auto* view
            = show(addNote(QStringLiteral("Plan"), summary.isEmpty() ? std::nullopt : std::optional<QString>(summary),
                       QStringLiteral("Hi.")),
                summary.isEmpty() ? 2 : 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailMoreMenuOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        // The menu builds its rows afresh on each click; the old ones go on the next turn.
        const auto clickOpener = [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::mouseClick(child<MenuItemView>(view, opener), Qt::LeftButton);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        clickOpener(); // open
        clickOpener(); // shut
        clickOpener(); // open again
        auto* menu = child<QWidget>(view, QStringLiteral("noteDetailMoreMenu"));
        auto* column = child<QWidget>(view, QStringLiteral("noteDetailMoreMenuColumn"));
        for (const QString& name : rows) {
            auto* row = child<MenuItemView>(view, name);
            QVERIFY2(row, qPrintable(name));
            QTRY_VERIFY2(row->isVisible(), qPrintable(name));
            QTRY_VERIFY2(
                column->rect().contains(QRect(row->mapTo(column, QPoint(0, 0)), row->size())), qPrintable(name));
        }
        QTRY_VERIFY(menu->rect().contains(column->geometry()));
        QTRY_COMPARE(menu->size(), menu->sizeHint());
    }

    // Transcript Only is offered for a transcript the note has, not for the stand-in of one still being imported
    // (whose export would only say that there is none).
    void transcriptOnlyExportNeedsATranscript_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("offered");
        QTest::newRow("web page loading") << "url"
                                          << "Loading content..." << false;
        QTest::newRow("YouTube transcript loading") << "youtube"
                                                    << "Loading transcript..." << false;
        QTest::newRow("imported page") << "url"
                                       << "The page text." << true;
    }
    void transcriptOnlyExportNeedsATranscript()
    {
        QFETCH(QString, type);
        QFETCH(QString, transcript);
        QFETCH(bool, offered);
        Note* note = addNote(QStringLiteral("Plan"), std::nullopt, transcript);
        note->setNoteType(type);
        m_store->saveContext();
        auto* view = show(note, 2);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        QTRY_VERIFY(child<MenuItemView>(view, QStringLiteral("noteDetailMenuSave")));
        QTest::mouseClick(child<MenuItemView>(view, QStringLiteral("noteDetailMenuSave")), Qt::LeftButton);
        QTRY_VERIFY(child<MenuItemView>(view, QStringLiteral("exportMarkdownButton")));
        QCOMPARE(bool(child<MenuItemView>(view, QStringLiteral("exportTranscriptButton"))), offered);
    }

    // A long template list stays usable: the template submenu keeps within the screen and scrolls its
    // templates, and the keyboard brings the last one into view; a short list shows whole. On a screen too
    // narrow for the submenu beside the menu, the submenu overlaps the menu instead of running off the left.
    void templateSubmenuScrollsALongList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("short list") << 4 << 900 << 720;
        QTest::newRow("short list, narrow screen") << 4 << 400 << 720;
        QTest::newRow("long list") << 40 << 900 << 720;
        QTest::newRow("long list, short window") << 40 << 900 << 420;
    }
    void templateSubmenuScrollsALongList()
    {
        QFETCH(int, count);
        QFETCH(int, width);
        QFETCH(int, height);
        QJsonArray templates;
        for (int i = 1; i <= count; ++i)
            templates.append(QJsonObject { { "key", QStringLiteral("t%1").arg(i) },
                { "title", QStringLiteral("Template %1").arg(i) }, { "description", "" } });
        m_backend.on("GET", "/api/templates", FakeResponse::json(QJsonObject { { "templates", templates } }));
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("Short summary.")), 0);
        view->resize(width, height);
        QTRY_COMPARE(view->availableTemplates().size(), count);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailMoreMenuOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        QTest::mouseClick(child<MenuItemView>(view, QStringLiteral("noteDetailMenuTemplate")), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* submenu = child<TemplateSubmenu>(view, QStringLiteral("noteDetailTemplateSubmenu"));
        QVERIFY(submenu);
        const auto onScreen = [view](QWidget* w) { return QRect(w->mapTo(view, QPoint(0, 0)), w->size()); };
        QTRY_VERIFY2(submenu->isVisible() && view->rect().contains(onScreen(submenu)),
            qPrintable(QStringLiteral("the submenu stands at %1,%2 to %3,%4 on a screen of %5 by %6 px")
                           .arg(onScreen(submenu).left())
                           .arg(onScreen(submenu).top())
                           .arg(onScreen(submenu).right() + 1)
                           .arg(onScreen(submenu).bottom() + 1)
                           .arg(view->width())
                           .arg(view->height())));
        QVERIFY(child<QWidget>(submenu, QStringLiteral("templateSubmenuRegenerate"))->isVisible());
        QTRY_VERIFY(view->rect().contains(onScreen(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuColumn")))));
        QScrollArea* choices = submenu->choices();
        auto* last = child<QWidget>(submenu, QStringLiteral("templateSubmenuRow-t%1").arg(count));
        QVERIFY(choices && last);
        const auto inView = [&] {
            return choices->viewport()->rect().contains(
                QRect(last->mapTo(choices->viewport(), QPoint(0, 0)), last->size()));
        };
        if (count < 10) {
            QTRY_VERIFY(inView());
            QCOMPARE(choices->verticalScrollBar()->maximum(), 0);
            return;
        }
        QVERIFY(!inView());
        last->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(inView());
    }

    void templateNamedWithAmpersand_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("one") << QStringLiteral("Q&A") << Qt::Key_A;
        QTest::newRow("two in a row") << QStringLiteral("R&&D") << Qt::Key_D;
        QTest::newRow("first and last") << QStringLiteral("&Sales&") << Qt::Key_S;
    }

    // A template's "&" is part of its name, not a key: its row in the template submenu is named for a
    // screen reader as typed, and Alt with the letter after it chooses nothing.
    void templateNamedWithAmpersand()
    {
        QFETCH(QString, title);
        QFETCH(Qt::Key, key);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        TemplateSubmenu submenu(
            *note, { Template { QStringLiteral("named"), title, QString(), std::nullopt } }, [](const QString&) {});
        submenu.show();
        QVERIFY(QTest::qWaitForWindowActive(&submenu));
        auto* row = child<QAbstractButton>(&submenu, QStringLiteral("templateSubmenuRow-named"));
        QVERIFY(row);
        QCOMPARE(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name), title);
        submenu.setFocus(Qt::OtherFocusReason);
        QSignalSpy pressed(row, &QAbstractButton::pressed);
        QTest::keyClick(&submenu, key, Qt::AltModifier);
        QCOMPARE(pressed.count(), 0);
    }

    void cutShortTemplateNamesShowInFullAsTooltips_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("cut");
        const QString longTitle = QStringLiteral("<b>Customer</b> discovery interview for the enterprise pilot, long");
        QTest::newRow("fits") << QStringLiteral("Meeting") << QStringLiteral("templateSubmenuRow-named") << false;
        QTest::newRow("choice cut short") << longTitle << QStringLiteral("templateSubmenuRow-named") << true;
        QTest::newRow("regenerate line cut short") << longTitle << QStringLiteral("templateSubmenuRegenerate") << true;
    }

    // A template name cut short in the template submenu, on its own row or in the Regenerate row's line,
    // shows in full, as written, in the row's tooltip; a name that fits brings none.
    void cutShortTemplateNamesShowInFullAsTooltips()
    {
        QFETCH(QString, title);
        QFETCH(QString, row);
        QFETCH(bool, cut);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        note->setSummaryType(QStringLiteral("named"));
        TemplateSubmenu submenu(
            *note, { Template { QStringLiteral("named"), title, QString(), std::nullopt } }, [](const QString&) {});
        submenu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&submenu));
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        auto* button = child<QWidget>(&submenu, row);
        QVERIFY(button);
        const QPoint at = button->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
        QApplication::sendEvent(button, &help);
        QCOMPARE(QToolTip::isVisible(), cut);
        if (cut)
            QVERIFY(shownToolTip(QToolTip::text()).contains(title));
        QToolTip::hideText();
    }

    void lineBreaksInATemplateNameShowAsSpaces_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("row");
        QTest::newRow("line feed, choice")
            << QStringLiteral("Weekly\nsync") << QStringLiteral("templateSubmenuRow-named");
        QTest::newRow("carriage return and line feed, regenerate line")
            << QStringLiteral("Weekly\r\nsync") << QStringLiteral("templateSubmenuRegenerate");
        QTest::newRow("line separator, choice")
            << QStringLiteral("Weekly\u2028sync") << QStringLiteral("templateSubmenuRow-named");
    }

    // A template name from the backend with a line break in it draws in the template submenu, on its own row
    // and in the Regenerate row's line, as the same name on one line: not as two lines squeezed into one row.
    void lineBreaksInATemplateNameShowAsSpaces()
    {
        QFETCH(QString, title);
        QFETCH(QString, row);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        note->setSummaryType(QStringLiteral("named"));
        const auto shown = [&](const QString& name) {
            TemplateSubmenu submenu(
                *note, { Template { QStringLiteral("named"), name, QString(), std::nullopt } }, [](const QString&) {});
            submenu.show();
            if (!QTest::qWaitForWindowExposed(&submenu))
                return QImage();
            auto* button = child<QWidget>(&submenu, row);
            return button ? button->grab().toImage() : QImage();
        };
        const QImage withBreak = shown(title);
        const QImage onOneLine = shown(QStringLiteral("Weekly sync"));
        QVERIFY(!onOneLine.isNull());
        QVERIFY(withBreak == onOneLine);
        QCOMPARE(TemplateSubmenu::currentTemplateName(
                     *note, { Template { QStringLiteral("named"), title, QString(), std::nullopt } }),
            QStringLiteral("Weekly sync"));
    }

    // The more menu opened while the templates are on their way names the note's template by its title
    // once the list arrives, without being opened again.
    void moreMenuFollowsTemplatesArrivingLate()
    {
        m_backend.on("GET", "/api/templates",
            FakeResponse::json(QJsonObject { { "templates",
                                   QJsonArray { QJsonObject { { "key", "meeting" }, { "title", "Meeting" },
                                       { "description", "Minutes" } } } } })
                .after(1500));
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        note->setSummaryType(QStringLiteral("meeting"));
        m_store->saveContext();
        auto* view = show(note, 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        const auto templateRow = [view] {
            for (auto* row : view->findChildren<MenuItemView*>(QStringLiteral("noteDetailMenuTemplate")))
                if (row->isVisible())
                    return row;
            return static_cast<MenuItemView*>(nullptr);
        };
        QTRY_VERIFY(templateRow());
        QVERIFY(view->availableTemplates().isEmpty());
        QCOMPARE(templateRow()->subtitle(), std::optional<QString>(QStringLiteral("Auto")));
        QTRY_VERIFY_WITH_TIMEOUT(!view->availableTemplates().isEmpty(), 10000);
        QVERIFY(view->showActionsPopover());
        QTRY_VERIFY(templateRow() && templateRow()->subtitle() == std::optional<QString>(QStringLiteral("Meeting")));
    }

    // The open more menu keeps up with the note: a summary that arrives brings the Template and Edit Summary
    // rows, an import that finishes makes its transcript copyable, where the rows stayed as they were when the
    // menu opened until it was opened again.
    void moreMenuFollowsTheNoteWhileOpen_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("row");
        QTest::newRow("summary arrives") << "Hi."
                                         << "Short summary."
                                         << "noteDetailEditSummaryMenuItem";
        QTest::newRow("import finishes") << "Loading transcript..."
                                         << ""
                                         << "noteDetailMenuCopy";
    }
    void moreMenuFollowsTheNoteWhileOpen()
    {
        QFETCH(QString, transcript);
        QFETCH(QString, summary);
        QFETCH(QString, row);
        Note* note = addNote(QStringLiteral("Plan"), std::nullopt, transcript);
        note->setNoteType(QStringLiteral("youtube"));
        m_store->saveContext();
        auto* view = show(note, 2);
        // The templates' arrival builds the rows again by itself.
        QTRY_VERIFY(!view->availableTemplates().isEmpty());
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        const auto offered = [&] {
            MenuItemView* item = shownRow(view, row);
            return item && !item->isDisabledRow();
        };
        QTRY_VERIFY(shownRow(view, QStringLiteral("noteDetailMenuDelete")));
        QVERIFY(!offered());
        if (!summary.isEmpty())
            note->setSummary(summary);
        note->setTranscription(QStringLiteral("The video's words."));
        m_store->saveContext();
        QVERIFY(view->showActionsPopover());
        QTRY_VERIFY(offered());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(shownRow(view, row), Qt::LeftButton);
        QVERIFY(!view->showActionsPopover());
        if (row == QLatin1String("noteDetailMenuCopy"))
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("The video's words."));
        else
            QCOMPARE(view->selectedTab(), 0);
    }

    // The menu opened on a recording before its first words offers Copy once they arrive.
    void liveCopyIsOfferedOnceWordsArrive()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        auto* view = show(note, 2);
        QVERIFY(view->isNoteBeingRecorded());
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        QTRY_VERIFY(shownRow(view, QStringLiteral("noteDetailMenuCopy")));
        QVERIFY(shownRow(view, QStringLiteral("noteDetailMenuCopy"))->isDisabledRow());
        const QString spoken = QStringLiteral("we agreed to ship on friday");
        QVERIFY(speak(spoken, 0.2));
        QTRY_VERIFY(shownRow(view, QStringLiteral("noteDetailMenuCopy"))
            && !shownRow(view, QStringLiteral("noteDetailMenuCopy"))->isDisabledRow());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(shownRow(view, QStringLiteral("noteDetailMenuCopy")), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), spoken);
        int finished = 0;
        view->handleStopButton([&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    }

    // The desktop can switch between light and dark while the menu is open: its rules and the template
    // submenu's heading take the new colours with the cards they stand on.
    void moreMenuFollowsTheAppearance()
    {
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("Short summary.")), 0);
        QTRY_VERIFY(!view->availableTemplates().isEmpty());
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        QTRY_VERIFY(shownRow(view, QStringLiteral("noteDetailMenuTemplate")));
        QTest::mouseClick(shownRow(view, QStringLiteral("noteDetailMenuTemplate")), Qt::LeftButton);
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::dark);
        auto* menu = child<QWidget>(view, QStringLiteral("noteDetailMoreMenu"));
        QVERIFY(menu);
        const auto takesTheNewColours = [&] {
            int rules = 0;
            int headings = 0;
            for (QWidget* w : menu->findChildren<QWidget*>()) {
                if (!w->isVisible())
                    continue;
                if (auto* label = qobject_cast<QLabel*>(w);
                    label && label->text() == QLatin1String("Change Template")) {
                    label->ensurePolished();
                    if (label->palette().color(QPalette::WindowText).rgb() != palette::secondaryText().rgb())
                        return false;
                    ++headings;
                } else if (w->maximumHeight() == 1 && w->autoFillBackground()) {
                    if (w->palette().color(QPalette::Window) != palette::withOpacity(palette::border(), 0.6))
                        return false;
                    ++rules;
                }
            }
            return rules >= 3 && headings == 1;
        };
        QTRY_VERIFY(takesTheNewColours());
    }

    // A template with a long name beside "Template": the name is cut short and the row's title stays
    // whole, drawn exactly as on a row without a subtitle.
    void menuRowKeepsItsTitleBesideALongSubtitle()
    {
        MenuItemView bare(QStringLiteral("sparkles"), QStringLiteral("Template"));
        MenuItemView named(QStringLiteral("sparkles"), QStringLiteral("Template"));
        named.setSubtitle(QStringLiteral("Product Requirements Document Review"));
        for (MenuItemView* row : { &bare, &named }) {
            row->setHasSubmenu(true, false);
            row->resize(CustomMoreMenu::kMainMenuWidth, 30);
        }
        const QRect titleArea(0, 0, CustomMoreMenu::kMainMenuWidth / 2 - 16, 30);
        QCOMPARE(named.grab().toImage().copy(titleArea), bare.grab().toImage().copy(titleArea));
    }

    // The add-tag popover stays whole on a narrow screen, whichever tag control opens it: it was placed
    // for a width below its own minimum, so its right part ran off the screen.
    void addTagPopoverStaysOnANarrowScreen_data()
    {
        QTest::addColumn<bool>("withTags");
        QTest::newRow("Add Tag") << false;
        QTest::newRow("tag count") << true;
    }
    void addTagPopoverStaysOnANarrowScreen()
    {
        QFETCH(bool, withTags);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        note->setFolder(Folder::getOrCreate(QStringLiteral("Customer calls and partner meetings"), context()));
        if (withTags)
            note->addTagByName(QStringLiteral("beta"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        view->resize(560, 460);
        QTRY_COMPARE(view->width(), 560);
        view->setShowAddTagPopover(true);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailAddTagOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        const QRect card = QRect(popover->mapTo(view, QPoint(0, 0)), popover->size())
                               .marginsRemoved(AddTagPopoverView::kShadowMargins);
        QVERIFY2(view->rect().contains(card),
            qPrintable(QStringLiteral("the card spans x %1 to %2 of %3")
                           .arg(card.left())
                           .arg(card.right())
                           .arg(view->width())));
    }

    // A tag added from the tag list's add control: the control is made anew with the list, and the popover
    // fading out jumped from under it to the screen's top corner; it now fades where it stood.
    void addTagPopoverFadesWhereItStood()
    {
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Short summary."));
        note->addTagByName(QStringLiteral("beta"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailTagCountButton")), Qt::LeftButton);
        auto* plus = child<QWidget>(view, QStringLiteral("noteDetailAddTagControl"));
        QVERIFY(plus);
        QTest::mouseClick(plus, Qt::LeftButton);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailAddTagOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        const QRect open = overlay->menuGeometry();
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        popover->field()->setText(QStringLiteral("gamma"));
        emit popover->field()->textEdited(QStringLiteral("gamma"));
        QTest::mouseClick(popover->addButton(), Qt::LeftButton);
        QCOMPARE(note->tagNames(), (QStringList { "beta", "gamma" }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(overlay->isPresented());
        QCOMPARE(overlay->menuGeometry(), open);
    }

    // The window made narrower while the popover is open moves its control (a long title takes a second
    // line, the tags wrap): the popover stayed where the control had been, over the page.
    void addTagPopoverFollowsItsControlWhenTheWindowResizes_data()
    {
        QTest::addColumn<bool>("fromTagList");
        QTest::newRow("Add Tag") << false;
        QTest::newRow("tag list's add control") << true;
    }
    void addTagPopoverFollowsItsControlWhenTheWindowResizes()
    {
        QFETCH(bool, fromTagList);
        Note* note = addNote(QStringLiteral("Quarterly planning review with the product and engineering leads"),
            QStringLiteral("Short summary."));
        if (fromTagList)
            for (const QString& tag : { QStringLiteral("planning"), QStringLiteral("quarterly-review"),
                     QStringLiteral("engineering-leads"), QStringLiteral("product") })
                note->addTagByName(tag, context());
        m_store->saveContext();
        auto* view = show(note, 0);
        view->resize(1100, 720);
        QTRY_COMPARE(view->width(), 1100);
        QWidget* anchor = nullptr;
        if (fromTagList) {
            QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailTagCountButton")), Qt::LeftButton);
            anchor = child<QWidget>(view, QStringLiteral("noteDetailAddTagControl"));
            QVERIFY(anchor);
            QTest::mouseClick(anchor, Qt::LeftButton);
        } else {
            anchor = child<QWidget>(view, QStringLiteral("noteDetailAddTagButton"));
            view->setShowAddTagPopover(true);
        }
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailAddTagOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        const auto cardTop = [&] { return popover->geometry().top() + AddTagPopoverView::kShadowMargins.top(); };
        const auto anchorBottom = [&] { return anchor->mapTo(view, QPoint(0, anchor->height())).y(); };
        QCOMPARE(cardTop(), anchorBottom() + 5);
        const int before = anchorBottom();
        view->resize(520, 720);
        QTRY_VERIFY(anchorBottom() != before);
        QTRY_COMPARE(cardTop(), anchorBottom() + 5);
        QCOMPARE(popover->geometry(), overlay->menuGeometry());
    }

    void addTagPopoverLiftsOffThePage()
    {
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("Short summary.")), 0);
        view->setShowAddTagPopover(true);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailAddTagOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuOpacity(), 1.0);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        const QRect card = QRect(popover->mapTo(view, QPoint(0, 0)), popover->size())
                               .marginsRemoved(AddTagPopoverView::kShadowMargins);
        const QImage shot = view->grab().toImage();
        // A shadow just below the card, fading into the page further down.
        const QColor page = shot.pixelColor(card.center().x(), card.bottom() + 40);
        QVERIFY(shot.pixelColor(card.center().x(), card.bottom() + 4).lightness() < page.lightness());
        QCOMPARE(shot.pixelColor(card.center().x(), card.bottom() - 2).lightness(),
            shot.pixelColor(card.center().x(), card.top() + 2).lightness());
    }

    // The desktop can turn dark while the popover is open: its tag field turns with it instead of staying a
    // white box in a dark card.
    void addTagPopoverFollowsTheAppearance()
    {
        auto* view = show(addNote(QStringLiteral("Plan"), QStringLiteral("Short summary.")), 0);
        view->setShowAddTagPopover(true);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailAddTagOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuOpacity(), 1.0);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        auto* box = child<QWidget>(popover, QStringLiteral("addTagFieldBox"));
        QVERIFY(box);
        const auto boxLightness = [&] { return box->grab().toImage().pixelColor(3, 3).lightness(); };
        QVERIFY(boxLightness() > 200);
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::dark);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        QCOMPARE(boxLightness(), palette::background().lightness());
    }

    // Dialogs may have no title bar: the screen's alerts show their heading as the box's text and the
    // message under it, as plain text. The export's message ends with the system's reason.
    void alertsShowTheirHeading_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("whole");
        QTest::newRow("failed export") << "noteDetailExportFailedAlert"
                                       << "Export Failed"
                                       << "The note could not be saved to \"<b>Plan & co.txt\".\n\n"
                                       << false;
        QTest::newRow("length limit") << "noteDetailLengthLimitAlert"
                                      << "Transcription Limit Reached"
                                      << "This transcription has reached the maximum length (~3 hours). The "
                                         "recording has been automatically saved."
                                      << true;
    }

    void alertsShowTheirHeading()
    {
        QFETCH(QString, alert);
        QFETCH(QString, heading);
        QFETCH(QString, message);
        QFETCH(bool, whole);
        Note* note = addNote(QStringLiteral("<b>Plan</b> & co"), QStringLiteral("S"));
        auto* view = show(note, 0);
        if (alert == QLatin1String("noteDetailExportFailedAlert")) {
            view->presentExportSavePanel(note_export::plainTextExportText(*note), QStringLiteral("txt"), {});
            QFileDialog* dialog = view->exportDialog();
            QVERIFY(dialog);
            QCOMPARE(dialog->defaultSuffix(), QStringLiteral("txt"));
            dialog->selectFile(m_home.filePath(QStringLiteral("no/such/folder/<b>Plan & co.txt")));
            static_cast<QDialog*>(dialog)->accept();
        } else {
            m_model->setShowTranscriptionLengthLimitAlert(true);
        }
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = view->window()->findChild<QMessageBox*>(alert)));
        QCOMPARE(box->windowTitle(), heading);
        QCOMPARE(box->text(), heading);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        if (whole)
            QCOMPARE(box->informativeText(), message);
        else
            QVERIFY2(box->informativeText().startsWith(message) && box->informativeText().size() > message.size(),
                qPrintable(box->informativeText()));
        QCOMPARE(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);
        QCOMPARE(box->buttons().size(), 1);
    }

    // A meeting of ten minutes and more, up to the length cap's three hours: the status capsule shows the
    // time whole, and Stop stays inside the capsule.
    void longTimesFitTheStatusPill_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("minutes and seconds of two digits") << 754.0 << "12m 34s";
        QTest::newRow("three-digit minutes") << 10799.0 << "179m 59s";
    }

    void longTimesFitTheStatusPill()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        serveTranscriptionSession();
        m_rig->recorder->setInactivityTimeout(seconds + 60);
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        auto* view = show(m_model->newNoteBeingRecorded(), 2);
        auto* pill = child<QWidget>(view, QStringLiteral("noteDetailRecordingStatusPill"));
        QVERIFY(pill->isVisible());
        m_rig->clock.advance(seconds);
        auto* time = child<QLabel>(view, QStringLiteral("noteDetailElapsedTime"));
        QCOMPARE(time->text(), text);
        const int textWidth = time->fontMetrics().horizontalAdvance(text);
        QTRY_VERIFY2(time->width() >= textWidth,
            qPrintable(QStringLiteral("%1 px for %2 px of text").arg(time->width()).arg(textWidth)));
        auto* stop = child<QAbstractButton>(view, QStringLiteral("noteDetailStopButton"));
        QVERIFY(time->geometry().right() < stop->geometry().left());
        QVERIFY(pill->rect().contains(stop->geometry()));
    }

    // The Transcription Stopped sheet shows its heading and message whole, with room around them and its
    // buttons side by side; in the usual font the message stands on one line, and a large font makes the
    // sheet taller instead of cutting anything off.
    void inactivitySheetHasRoomForItsText_data()
    {
        QTest::addColumn<int>("fontPixels");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("usual font") << 0 << true;
        QTest::newRow("large font") << 22 << false;
    }
    void inactivitySheetHasRoomForItsText()
    {
        QFETCH(int, fontPixels);
        QFETCH(bool, oneLine);
        const QFont before = QApplication::font();
        const auto restoreFont = qScopeGuard([before] { QApplication::setFont(before); });
        if (fontPixels) {
            QFont large = before;
            large.setPixelSize(fontPixels);
            QApplication::setFont(large);
        }
        // A paused recording, so that the sheet offers both of its answers.
        m_model->setNewNoteBeingRecorded(addNote(QStringLiteral("Weekly"), {}, QStringLiteral("Said before.")));
        m_model->setIsTranscriptionPaused(true);
        m_model->setShowInactivityModal(true);
        auto* view = show(addNote(QStringLiteral("Standup")), 0);
        QDialog* sheet = nullptr;
        QTRY_VERIFY((sheet = view->window()->findChild<QDialog*>(QStringLiteral("noteDetailInactivitySheet")))
            && sheet->isVisible());
        auto* title = child<QLabel>(sheet, QStringLiteral("inactivityTitle"));
        auto* message = child<QLabel>(sheet, QStringLiteral("inactivityMessage"));
        auto* ok = child<QWidget>(sheet, QStringLiteral("inactivityOKButton"));
        auto* resume = child<QWidget>(sheet, QStringLiteral("inactivityResumeButton"));
        QVERIFY(title && message && ok && resume);
        QVERIFY(sheet->height() >= 220);
        QStringList faults;
        if (title->contentsRect().width() < title->fontMetrics().horizontalAdvance(title->text()))
            faults << QStringLiteral("the heading is cut");
        if (message->heightForWidth(message->contentsRect().width()) > message->contentsRect().height())
            faults << QStringLiteral("the message is cut");
        if (oneLine && message->contentsRect().width() < message->fontMetrics().horizontalAdvance(message->text()))
            faults << QStringLiteral("the message is broken over lines");
        const QRect inside = sheet->rect().marginsRemoved(QMargins(16, 16, 16, 16));
        QList<QRect> taken;
        for (QWidget* part : { static_cast<QWidget*>(title), static_cast<QWidget*>(message), ok, resume }) {
            const QRect at(part->mapTo(sheet, QPoint(0, 0)), part->size());
            if (!inside.contains(at))
                faults << part->objectName() + QStringLiteral(" at the sheet's edge");
            if (std::any_of(taken.cbegin(), taken.cend(), [&](const QRect& other) { return other.intersects(at); }))
                faults << part->objectName() + QStringLiteral(" over another part");
            taken << at;
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral(", "))));
        sheet->reject();
        QTRY_VERIFY(!m_model->showInactivityModal());
    }

    // Inactivity stops a recording: one with words is paused and Resume Transcription goes on with it; one
    // without a word is discarded with its empty note, so the notice offers only OK, not a Resume that would
    // do nothing.
    void inactivityNoticeOffersResumeOnlyForAPausedRecording_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::newRow("words") << "Let us begin.";
        QTest::newRow("no words") << "";
    }
    void inactivityNoticeOffersResumeOnlyForAPausedRecording()
    {
        QFETCH(QString, spoken);
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        auto* view = show(addNote(QStringLiteral("Standup")), 0);
        if (!spoken.isEmpty()) {
            QVERIFY(speak(spoken, 0.2));
            QTRY_COMPARE(m_rig->recorder->transcription(), spoken);
        }
        // Only a silence heard over an open live stream counts as inactivity.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_rig->recorder->liveTranscriptionState() == ProcessTapRecorder::LiveTranscriptionState::connected, 10000);
        m_rig->clock.advance(NotesListViewModel::inactivityTimeoutDuration + 1);
        QTRY_VERIFY_WITH_TIMEOUT(m_model->showInactivityModal(), 15000);
        QCOMPARE(bool(note) && !note->isDeleted(), !spoken.isEmpty());
        QDialog* sheet = nullptr;
        QTRY_VERIFY((sheet = view->window()->findChild<QDialog*>(QStringLiteral("noteDetailInactivitySheet")))
            && sheet->isVisible());
        auto* ok = child<QPushButton>(sheet, QStringLiteral("inactivityOKButton"));
        auto* resume = child<QPushButton>(sheet, QStringLiteral("inactivityResumeButton"));
        QVERIFY(ok->isVisible());
        QCOMPARE(resume->isVisible(), !spoken.isEmpty());
        QCOMPARE(ok->isDefault(), spoken.isEmpty());
        if (spoken.isEmpty()) {
            QTest::mouseClick(ok, Qt::LeftButton);
            QTRY_VERIFY(!m_model->showInactivityModal());
            QVERIFY(!m_rig->recorder->isRecording());
            return;
        }
        QTest::mouseClick(resume, Qt::LeftButton);
        QTRY_VERIFY(!m_model->showInactivityModal());
        QTRY_VERIFY(m_rig->recorder->isRecording());
        QCOMPARE(m_model->newNoteBeingRecorded(), note.data());
        QVERIFY(!m_model->isTranscriptionPaused());
    }

    // A recording paused for inactivity or at the length cap while no note screen was up (nothing selected):
    // the notice comes with the next screen that appears, once, and closing it lowers the flag.
    void pauseNoticeWaitsForTheNextNoteScreen_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::newRow("inactivity") << "noteDetailInactivitySheet";
        QTest::newRow("length limit") << "noteDetailLengthLimitAlert";
    }

    void pauseNoticeWaitsForTheNextNoteScreen()
    {
        QFETCH(QString, notice);
        const bool inactivity = notice == QLatin1String("noteDetailInactivitySheet");
        const auto flag = [&] {
            return inactivity ? m_model->showInactivityModal() : m_model->showTranscriptionLengthLimitAlert();
        };
        if (inactivity)
            m_model->setShowInactivityModal(true);
        else
            m_model->setShowTranscriptionLengthLimitAlert(true);
        auto* view = show(addNote(QStringLiteral("Standup")), 0);
        const auto shown = [view, &notice] {
            QList<QWidget*> visible;
            for (QWidget* widget : view->window()->findChildren<QWidget*>(notice))
                if (widget->isVisible())
                    visible << widget;
            return visible;
        };
        QTRY_COMPARE(shown().size(), 1);
        // Named for a screen reader, and in a window manager's title bar, by its heading.
        QCOMPARE(QAccessible::queryAccessibleInterface(shown().constFirst())->text(QAccessible::Name),
            inactivity ? QStringLiteral("Transcription Stopped") : QStringLiteral("Transcription Limit Reached"));

        // Another screen that appears in the same window meanwhile adds no second one.
        NoteDetailPlaceholderView second(addNote(QStringLiteral("Retro")), m_model.get(), view, &m_clock);
        second.appear();
        QCoreApplication::processEvents();
        QCOMPARE(shown().size(), 1);

        QVERIFY(flag());
        static_cast<QDialog*>(shown().constFirst())->reject();
        QTRY_VERIFY(!flag());
        second.disappear();
    }

    void proposedFileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("plain") << "Weekly sync"
                               << ""
                               << "Weekly sync.md";
        QTest::newRow("no title") << "<none>"
                                  << " - Summary"
                                  << "Untitled - Summary.md";
        QTest::newRow("blank title") << "   "
                                     << ""
                                     << "Untitled.md";
        QTest::newRow("path characters") << "a/b:c?d"
                                         << ""
                                         << "a-b-c-d.md";
        QTest::newRow("leading full stops") << "...hidden plan"
                                            << ""
                                            << "hidden plan.md";
        QTest::newRow("only full stops") << ". . ."
                                         << " - Transcript"
                                         << "Untitled - Transcript.md";
        QTest::newRow("line breaks and tabs") << QString::fromUtf8("Plan\nB\tC\u2028D") << ""
                                              << "Plan-B-C-D.md";
        QTest::newRow("direction overrides and isolates")
            << QString::fromUtf8("Report\u202Etxt.exe \u2067\u05EA\u05D5\u05DB\u05E0\u05D9\u05EA\u2069") << ""
            << QString::fromUtf8("Reporttxt.exe \u05EA\u05D5\u05DB\u05E0\u05D9\u05EA.md");
        QTest::newRow("right-to-left title")
            << QString::fromUtf8("\u05EA\u05D5\u05DB\u05E0\u05D9\u05EA 2") << " - Summary"
            << QString::fromUtf8("\u05EA\u05D5\u05DB\u05E0\u05D9\u05EA 2 - Summary.md");
        QTest::newRow("trailing full stops") << "Plan v1..."
                                             << ""
                                             << "Plan v1.md";
        QTest::newRow("trailing full stop before suffix") << "Plan."
                                                          << " - Summary"
                                                          << "Plan - Summary.md";
        QTest::newRow("long title cut between characters")
            << QString(120, QChar(0x00E9)) + QString::fromUtf8("😀😀") << "" << QString(100, QChar(0x00E9)) + ".md";
    }
    void proposedFileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, suffix);
        QFETCH(QString, proposed);
        Note* note = addNote(title == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(title));
        const QString name = note_export::proposedFileName(*note, suffix, QStringLiteral("md"));
        QCOMPARE(name, proposed);
        QVERIFY(name.toUtf8().size() < 255);
    }

    // A title that holds line breaks (a generated one may) stays one heading line in every export, instead of
    // ending the heading at the break and leaving the rest of the title as body text.
    void exportHeadingsKeepTheTitleOnOneLine_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("line feed") << "Plan\nB";
        QTest::newRow("carriage return and line feed") << "Plan\r\nB";
        QTest::newRow("blank line") << "Plan\n\n  B";
        QTest::newRow("line separator") << QString::fromUtf8("Plan\u2028B");
    }
    void exportHeadingsKeepTheTitleOnOneLine()
    {
        QFETCH(QString, title);
        Note* note = addNote(title);
        QCOMPARE(note_export::markdownExportText(*note), QStringLiteral("# Plan B\n\n"));
        QCOMPARE(note_export::plainTextExportText(*note), QStringLiteral("Plan B\n======\n\n"));
        QCOMPARE(note_export::sectionExportText(*note, QStringLiteral("Summary"), std::nullopt),
            QStringLiteral("# Plan B - Summary\n\n*No summary available*\n"));
    }

    // While a summary is written, or a transcript or page still loads, the note holds a stand-in text in its
    // place: an export made then leaves that section out instead of giving the stand-in as the note's content.
    void exportsLeaveOutStandInTexts_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("summary being written") << "Generating summary..."
                                               << "";
        QTest::newRow("recording") << "Transcription in progress..."
                                   << "Transcription in progress...";
        QTest::newRow("page loading") << ""
                                      << "Loading content...";
    }
    void exportsLeaveOutStandInTexts()
    {
        QFETCH(QString, summary);
        QFETCH(QString, transcript);
        Note* note = addNote(QStringLiteral("Plan"), summary, transcript);
        QCOMPARE(note_export::markdownExportText(*note), QStringLiteral("# Plan\n\n"));
        QCOMPARE(note_export::plainTextExportText(*note), QStringLiteral("Plan\n====\n\n"));
        QCOMPARE(note_export::sectionExportText(*note, QStringLiteral("Summary"), note->summary()),
            QStringLiteral("# Plan - Summary\n\n*No summary available*\n"));
        QCOMPARE(note_export::sectionExportText(*note, QStringLiteral("Transcript"), note->transcription()),
            QStringLiteral("# Plan - Transcript\n\n*No transcript available*\n"));
    }

    // A web page's text (or a video's description) may come with carriage returns as its line ends: the exported
    // file ends every line with a line feed alone, where those lines ended in CR LF (or a bare CR, which most
    // tools do not take for a line end at all) among the file's own LF lines.
    void exportsEndEveryLineWithALineFeed_data()
    {
        QTest::addColumn<QString>("lineEnd");
        QTest::newRow("CR LF") << "\r\n";
        QTest::newRow("CR alone") << "\r";
    }
    void exportsEndEveryLineWithALineFeed()
    {
        QFETCH(QString, lineEnd);
        Note* note
            = addNote(QStringLiteral("Page"), QStringLiteral("Point one") + lineEnd + QStringLiteral("Point two"),
                QStringLiteral("First line") + lineEnd + lineEnd + QStringLiteral("Second line") + lineEnd);
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceDescription(QStringLiteral("About") + lineEnd + QStringLiteral("the video"));
        QCOMPARE(note_export::markdownExportText(*note),
            QStringLiteral("# Page\n\n## Summary\n\nPoint one\nPoint two\n\n## Description\n\nAbout\nthe video\n\n"
                           "## Transcript\n\nFirst line\n\nSecond line\n"));
        QCOMPARE(note_export::plainTextExportText(*note),
            QStringLiteral("Page\n====\n\nSUMMARY\n-------\nPoint one\nPoint two\n\nDESCRIPTION\n-----------\nAbout\n"
                           "the video\n\nTRANSCRIPT\n----------\nFirst line\n\nSecond line\n"));
        QCOMPARE(note_export::sectionExportText(*note, QStringLiteral("Transcript"), note->transcription()),
            QStringLiteral("# Page - Transcript\n\nFirst line\n\nSecond line\n"));
    }

    // The created line of an export, whole or of one section, gives the date in the order and words of the user's
    // locale.
    void exportDatesFollowTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("created");
        QTest::newRow("American") << "en_US"
                                  << "December 15, 2026 at 2:30 PM";
        QTest::newRow("German") << "de_DE"
                                << "15. Dezember 2026 at 14:30";
        QTest::newRow("Japanese") << "ja_JP" << QString::fromUtf8("2026年12月15日 at 14:30");
        QTest::newRow("weekday last") << "hu_HU"
                                      << "2026. december 15. at 14:30";
    }
    void exportDatesFollowTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, created);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        Note* note = addNote(QStringLiteral("Plan"));
        note->setTimestamp(QDateTime(QDate(2026, 12, 15), QTime(14, 30)));
        QCOMPARE(note_export::markdownExportText(*note),
            QStringLiteral("# Plan\n\n*Created: ") + created + QStringLiteral("*\n\n"));
        // A section exported on its own gives the same date, named for what it is: when the note was made.
        QCOMPARE(note_export::sectionExportText(*note, QStringLiteral("Summary"), QStringLiteral("Points")),
            QStringLiteral("# Plan - Summary\n\n*Created: ") + created + QStringLiteral("*\n\nPoints\n"));
    }

    void copyPutsTheSelectedTabOnTheClipboard()
    {
        Note* note
            = addNote(QStringLiteral("C"), QStringLiteral("  Summary text \n"), QStringLiteral("Stored transcript"));
        auto* view = show(note, 0);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        view->copyCurrentTabContent();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("  Summary text \n"));
        view->setSelectedTab(2);
        view->editTranscript(QStringLiteral("Unsaved edit"));
        view->copyCurrentTabContent();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Unsaved edit"));
        // Nothing to copy leaves the clipboard alone.
        view->setSelectedTab(1);
        view->copyCurrentTabContent();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Unsaved edit"));
    }

    // Words typed into the summary a moment before (its pause-in-typing save not yet due) are in what Copy and
    // the export give, where they held the summary as it was before the typing.
    void copyAndExportTakeTheLatestTyping_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("copy") << "noteDetailMenuCopy";
        QTest::newRow("export") << "exportMarkdownButton";
    }
    void copyAndExportTakeTheLatestTyping()
    {
        QFETCH(QString, row);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Old summary"));
        auto* view = show(note, 0);
        ThemedTextEditor* editor = editAtEnd(view, 0);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral(" fixed"));
        QCOMPARE(view->editableSummary(), QStringLiteral("Old summary fixed"));
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        QTRY_VERIFY(shownRow(view, QStringLiteral("noteDetailMenuSave")));
        if (row != QLatin1String("noteDetailMenuCopy")) {
            QTest::mouseClick(shownRow(view, QStringLiteral("noteDetailMenuSave")), Qt::LeftButton);
            QTRY_VERIFY(shownRow(view, row));
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(shownRow(view, row), Qt::LeftButton);
        if (row == QLatin1String("noteDetailMenuCopy")) {
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Old summary fixed"));
            return;
        }
        QFileDialog* dialog = view->exportDialog();
        QVERIFY(dialog);
        const QString path = QDir(testFolder(m_home, QStringLiteral("export"))).filePath(QStringLiteral("Plan.md"));
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("# Plan\n\n## Summary\n\nOld summary fixed\n\n"));
    }

    // The more menu's Copy is offered only when the selected tab has something to copy: with nothing there (no
    // summary yet, or one still being written) it is disabled, where picking it closed the menu, copied nothing
    // and left whatever the clipboard held to be pasted as if it were the note's.
    void copyIsOfferedOnlyWithSomethingToCopy_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("copied");
        QTest::newRow("summary") << "Short summary." << 0 << "Short summary.";
        QTest::newRow("transcript only, on the summary tab") << "<none>" << 0 << "";
        QTest::newRow("blank summary") << " \n " << 0 << "";
        QTest::newRow("summary being written") << "Generating summary..." << 0 << "";
        QTest::newRow("transcript only, on the transcript tab") << "<none>" << 2 << "Stored transcript";
    }
    void copyIsOfferedOnlyWithSomethingToCopy()
    {
        QFETCH(QString, summary);
        QFETCH(int, tab);
        QFETCH(QString, copied);
        Note* note = addNote(QStringLiteral("C"),
            summary == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(summary),
            QStringLiteral("Stored transcript"));
        // Without a summary the Summary tab shows only to say why the first one failed.
        if (tab == 0 && (summary == QLatin1String("<none>") || summary.trimmed().isEmpty()))
            m_model->keepSummaryFailure(note->objectID(), QStringLiteral("Summary generation timed out."));
        auto* view = show(note, tab);
        QCOMPARE(view->selectedTab(), tab);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        auto* copy = child<MenuItemView>(view, QStringLiteral("noteDetailMenuCopy"));
        QVERIFY(copy);
        QCOMPARE(copy->isDisabledRow(), copied.isEmpty());
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? QStringLiteral("before") : copied);
    }

    // Edit Summary opens the summary's editor at once; while a new summary is being made (the old one still
    // stored) it is not offered, where it did nothing and the editor came up over the new summary once it arrived.
    void editSummaryIsOfferedWhenItCanEdit_data()
    {
        QTest::addColumn<bool>("generating");
        QTest::newRow("summary shown") << false;
        QTest::newRow("new summary being made") << true;
    }
    void editSummaryIsOfferedWhenItCanEdit()
    {
        QFETCH(bool, generating);
        Note* note = addNote(QStringLiteral("E"), QStringLiteral("## Decisions\n\nShip it."), QStringLiteral("Words."));
        const quint64 request = generating ? m_model->markSummaryGenerationStarted(note->objectID()) : 0;
        const auto endGeneration = qScopeGuard([&] {
            if (request)
                m_model->clearSummaryGenerationState(note->objectID(), request);
        });
        auto* view = show(note, 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
        QVERIFY(child<MenuItemView>(view, QStringLiteral("noteDetailMenuDelete")));
        auto* edit = child<MenuItemView>(view, QStringLiteral("noteDetailEditSummaryMenuItem"));
        QCOMPARE(bool(edit), !generating);
        if (!edit)
            return;
        QTest::mouseClick(edit, Qt::LeftButton);
        QTRY_VERIFY(view->tabPanel()->summaryEditor()->isVisible());
        QTRY_VERIFY(view->tabPanel()->summaryEditor()->hasFocus());
    }

    // Ask AI opens the chat about this note once, with the note's content; closing it lets it open again.
    void askAIOpensTheChatOnce()
    {
        Note* note = addNote(QString(), QStringLiteral("Summary text"), QStringLiteral("Stored transcript"));
        auto* view = show(note, 0);
        view->askAI();
        view->askAI();
        const auto sheets = view->window()->findChildren<ChatSheet*>(QStringLiteral("noteDetailChatSheet"));
        QCOMPARE(sheets.size(), 1);
        ChatSheet* sheet = sheets.first();
        QCOMPARE(sheet->noteTitle(), QStringLiteral("Untitled"));
        QCOMPARE(sheet->viewModel().noteContent(), view->chatNoteContent());
        QVERIFY(sheet->viewModel().noteID().has_value());
        QCOMPARE(sheet->viewModel().noteID(), note->id());
        QVERIFY(view->showingChatSheet());
        QPointer<ChatSheet> gone(sheet);
        sheet->reject();
        QVERIFY(!view->showingChatSheet());
        QTRY_VERIFY(gone.isNull());
        view->askAI();
        QTRY_COMPARE(view->window()->findChildren<ChatSheet*>(QStringLiteral("noteDetailChatSheet")).size(), 1);
    }

    // Ask AI pressed right after typing in the summary or transcript editor asks about the note with that typing,
    // as Copy and Save to File take it, not about the note as it was before the next pause in the typing.
    void askAITakesTheLatestTyping_data()
    {
        QTest::addColumn<int>("tab");
        QTest::newRow("summary") << 0;
        QTest::newRow("transcript") << 2;
    }
    void askAITakesTheLatestTyping()
    {
        QFETCH(int, tab);
        Note* note = addNote(QStringLiteral("Plan"), QStringLiteral("Old summary"), QStringLiteral("Old transcript"));
        auto* view = show(note, tab);
        ThemedTextEditor* editor = editAtEnd(view, tab);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral(" fixed"));
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailChatButton")), Qt::LeftButton);
        auto* sheet = view->window()->findChild<ChatSheet*>(QStringLiteral("noteDetailChatSheet"));
        QVERIFY(sheet);
        QCOMPARE(sheet->viewModel().noteContent(),
            tab == 0 ? QStringLiteral("Summary:\nOld summary fixed\n\nTranscript:\nOld transcript")
                     : QStringLiteral("Summary:\nOld summary\n\nTranscript:\nOld transcript fixed"));
        sheet->reject();
    }

    // Ask AI on a note whose import is still loading, or whose summary is still being written, asks about what
    // the note holds, not about the stand-in text shown meanwhile.
    void askAILeavesOutStandIns_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("asked");
        QTest::newRow("video loading") << "youtube"
                                       << ""
                                       << "Loading transcript..."
                                       << "No content available";
        QTest::newRow("page loading") << "url"
                                      << ""
                                      << "Loading content..."
                                      << "No content available";
        QTest::newRow("summary being written") << "transcription"
                                               << "Generating summary..."
                                               << "Stored transcript"
                                               << "Transcript:\nStored transcript";
    }
    void askAILeavesOutStandIns()
    {
        QFETCH(QString, type);
        QFETCH(QString, summary);
        QFETCH(QString, transcript);
        QFETCH(QString, asked);
        Note* note = addNote(QStringLiteral("Import"), summary, transcript);
        note->setNoteType(type);
        note->setSourceURL(QStringLiteral("https://example.com/watch"));
        m_store->saveContext();
        auto* view = show(note, 0);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailChatButton")), Qt::LeftButton);
        auto* sheet = view->window()->findChild<ChatSheet*>(QStringLiteral("noteDetailChatSheet"));
        QVERIFY(sheet);
        QCOMPARE(sheet->viewModel().noteContent(), asked);
        sheet->reject();
    }

    // A chat left open while the session renews its token asks with the renewed one: the backend refuses
    // the token it replaced, and the question failed with "Please sign in to use chat".
    void openChatAsksWithTheRenewedToken()
    {
        m_backend.onRequest("POST", "/api/chat", [](const RecordedRequest& request) {
            return request.header("Authorization") == "Bearer renewed"
                ? FakeResponse::json(QJsonObject { { "answer", "Fresh answer" } })
                : FakeResponse::json(QJsonObject { { "error", "Invalid token" } }, 401);
        });
        Note* note = addNote(QStringLiteral("Chat"), QStringLiteral("Summary text"));
        auto* view = show(note, 0);
        view->askAI();
        auto* sheet = view->window()->findChild<ChatSheet*>(QStringLiteral("noteDetailChatSheet"));
        QVERIFY(sheet);
        m_auth->setAccessToken(QStringLiteral("renewed"));
        m_store->setAccessToken(QStringLiteral("renewed"));

        QTest::keyClicks(sheet->findChild<QPlainTextEdit*>(QStringLiteral("chatInputField")), QStringLiteral("Why?"));
        QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("chatSendButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->viewModel().isLoading(), 15000);
        QCOMPARE(sheet->viewModel().errorMessage(), std::nullopt);
        QCOMPARE(sheet->viewModel().messages().last().content, QStringLiteral("Fresh answer"));
        sheet->reject();
    }

    // MARK: tags

    // Each stored tag is one chip, whatever its name holds (a tag another device wrote may have a comma or
    // spaces), and removing the chip removes that tag.
    void tagsAreShownAndRemovedWhole()
    {
        Note* note = addNote(QStringLiteral("Tags"));
        for (const QString& name : { QStringLiteral("Q1, Q2"), QStringLiteral(" R&D ") }) {
            auto* tag = context()->insert<Tag>();
            tag->setId(QUuid::createUuid());
            tag->setName(name);
            tag->setCanonicalName(Note::getCanonicalTag(name));
            note->addTagsObject(tag);
        }
        m_store->saveContext();
        auto* view = show(note, 2);
        QCOMPARE(view->currentTags(), (QStringList { " R&D ", "Q1, Q2" }));
        view->removeTag(QStringLiteral("Q1, Q2"));
        QCOMPARE(note->tagNames(), QStringList { " R&D " });
        QCOMPARE(view->currentTags(), QStringList { " R&D " });
    }

    void addTagCleansTheFieldAndKeepsTheLimit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("existing");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("space becomes dash") << "my tag"
                                            << "my-tag" << 0 << QStringList { "my-tag" };
        QTest::newRow("punctuation removed") << "Q&A notes!"
                                             << "QA-notes" << 0 << QStringList { "QA-notes" };
        QTest::newRow("padded") << "  Work  "
                                << "--Work--" << 0 << QStringList { "--Work--" };
        QTest::newRow("other scripts") << QString::fromUtf8("日本語") << QString::fromUtf8("日本語") << 0
                                       << QStringList { QString::fromUtf8("日本語") };
        QTest::newRow("dash alone adds nothing") << "-"
                                                 << "-" << 0 << QStringList {};
        QTest::newRow("ten tags is the limit") << "extra"
                                               << "extra" << 10 << QStringList {};
        QTest::newRow("nine leave room") << "extra"
                                         << "extra" << 9 << QStringList { "extra" };
    }
    void addTagCleansTheFieldAndKeepsTheLimit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QFETCH(int, existing);
        QFETCH(QStringList, tags);
        Note* note = addNote(QStringLiteral("Tags"));
        QStringList expected;
        for (int i = 0; i < existing; ++i) {
            note->addTagByName(QStringLiteral("t%1").arg(QChar('a' + i)), context());
            expected << QStringLiteral("t%1").arg(QChar('a' + i));
        }
        m_store->saveContext();
        auto* view = show(note, 2);
        QTest::mouseClick(
            child<QWidget>(
                view, existing ? QStringLiteral("noteDetailTagCountButton") : QStringLiteral("noteDetailAddTagButton")),
            Qt::LeftButton);
        if (existing)
            QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailAddTagControl"))
                    ? child<QWidget>(view, QStringLiteral("noteDetailAddTagControl"))
                    : child<QWidget>(view, QStringLiteral("noteDetailTagCountButton")),
                Qt::LeftButton);
        if (!view->showAddTagPopover())
            view->setShowAddTagPopover(true);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        popover->field()->setText(typed);
        emit popover->field()->textEdited(typed);
        QCOMPARE(view->newTagText(), field);
        QCOMPARE(popover->field()->text(), field);
        QTest::mouseClick(popover->addButton(), Qt::LeftButton);
        expected += tags;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(note->tagNames(), expected);
        QCOMPARE(view->currentTags(), expected);
        QVERIFY(view->newTagText().isEmpty());
        QVERIFY(!view->isEditingTags());
        QVERIFY(!view->showAddTagPopover());
        QVERIFY(!context()->hasChanges());
    }

    // The tag field's placeholder shows whole: it was cut to "Enter tag name (letters,
    // numbers, d…".
    void addTagPlaceholderShowsWhole()
    {
        auto* view = show(addNote(QStringLiteral("Placeholder")), 0);
        view->setShowAddTagPopover(true);
        auto* overlay = child<PopupOverlay>(view, QStringLiteral("noteDetailAddTagOverlay"));
        QVERIFY(overlay);
        QTRY_COMPARE(overlay->menuScale(), 1.0);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        auto* line = qobject_cast<QLineEdit*>(popover->field()->editor());
        QVERIFY(line);
        QCOMPARE(line->placeholderText(), QStringLiteral("Enter tag name (letters, numbers, dashes)"));
        // The room a line edit gives its text: its contents less the text margins and 2 px at either side.
        const int room = line->contentsRect().marginsRemoved(line->textMargins()).width() - 4;
        QVERIFY2(line->fontMetrics().horizontalAdvance(line->placeholderText()) <= room,
            qPrintable(QStringLiteral("%1 px of room").arg(room)));
        const QRect card = QRect(popover->mapTo(view, QPoint(0, 0)), popover->size())
                               .marginsRemoved(AddTagPopoverView::kShadowMargins);
        QVERIFY(view->rect().contains(card));
    }

    // A character typed in the middle of the tag is cleaned where it stands: the caret stays after it (or
    // where it was, when it was dropped) instead of jumping to the end of the field.
    void addTagFieldKeepsTheCaretWhileCleaning_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("caret");
        QTest::newRow("space becomes a dash") << " "
                                              << "road-map" << 5;
        QTest::newRow("punctuation dropped") << "!"
                                             << "roadmap" << 4;
        QTest::newRow("letter kept") << "s"
                                     << "roadsmap" << 5;
    }
    void addTagFieldKeepsTheCaretWhileCleaning()
    {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QFETCH(int, caret);
        auto* view = show(addNote(QStringLiteral("Caret")), 0);
        view->setShowAddTagPopover(true);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        auto* line = qobject_cast<QLineEdit*>(popover->field()->editor());
        QVERIFY(line);
        line->setFocus(Qt::OtherFocusReason);
        QTest::keyClicks(line, QStringLiteral("roadmap"));
        line->setCursorPosition(4);
        QTest::keyClicks(line, typed);
        QCOMPARE(view->newTagText(), field);
        QCOMPARE(line->text(), field);
        QCOMPARE(line->cursorPosition(), caret);
        QTest::keyClicks(line, QStringLiteral("x"));
        QCOMPARE(view->newTagText(), field.left(caret) + QLatin1Char('x') + field.mid(caret));
    }

    // A screen reader reads the rendered summary as the summary, with its text, and each tag chip as its
    // tag, with a remove button that says which tag it removes.
    void summaryAndTagsReadOutToScreenReaders()
    {
        Note* note = addNote(QStringLiteral("Read out"), QStringLiteral("## Plan\n- Ship on **Tuesday**"));
        note->addTagByName(QStringLiteral("launch"), context());
        note->addTagByName(QStringLiteral("beta-two"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        QTextEdit* rendered = view->tabPanel()->summaryRendered();
        QTRY_VERIFY(rendered->isVisible());
        QAccessibleInterface* summary = QAccessible::queryAccessibleInterface(rendered);
        QVERIFY(summary);
        QCOMPARE(summary->text(QAccessible::Name), QStringLiteral("Summary"));
        QVERIFY(summary->textInterface());
        const QString read = summary->textInterface()->text(0, summary->textInterface()->characterCount());
        QVERIFY2(read.contains(QStringLiteral("Plan")) && read.contains(QStringLiteral("Ship on Tuesday")),
            qPrintable(read));

        view->setIsTagsExpanded(true);
        view->setIsEditingTags(true);
        auto* list = child<QWidget>(view, QStringLiteral("noteDetailTagList"));
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name), QStringLiteral("Tags"));
        QStringList chips;
        for (const QString& name : { QStringLiteral("launch"), QStringLiteral("beta-two") }) {
            QWidget* chip = nullptr;
            QTRY_VERIFY((chip = child<QWidget>(view, QStringLiteral("noteDetailTagChip-") + name)));
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chip);
            QAccessibleInterface* remove = QAccessible::queryAccessibleInterface(
                chip->findChild<QWidget*>(QStringLiteral("tagChipRemoveButton")));
            chips << face->text(QAccessible::Name) + QStringLiteral(" (") + face->text(QAccessible::Description)
                    + QStringLiteral("), ") + remove->text(QAccessible::Name);
        }
        QCOMPARE(chips,
            QStringList({ QStringLiteral("launch (Tag), Remove tag launch"),
                QStringLiteral("beta-two (Tag), Remove tag beta-two") }));
    }

    // A tag too long for the screen's width is cut short on its chip, which names it in full as its tooltip:
    // the screen never asks for more width than a narrow window gives, and the chip stays inside the list.
    void longTagGivesWay()
    {
        const QString longTag
            = QStringLiteral("quarterly-planning-review-with-the-entire-leadership-team-").repeated(3);
        Note* note = addNote(QStringLiteral("Tags"));
        note->addTagByName(longTag, context());
        note->addTagByName(QStringLiteral("beta"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        view->setIsTagsExpanded(true);
        view->setIsEditingTags(true);
        auto* list = child<QWidget>(view, QStringLiteral("noteDetailTagList"));
        QTRY_VERIFY(list->isVisible());
        QVERIFY(view->minimumSizeHint().width() <= 480);
        view->resize(480, 720);
        // The chips of the editing list replace the first ones on a later turn.
        TagView* chip = nullptr;
        QTRY_VERIFY((chip = child<TagView>(view, QStringLiteral("noteDetailTagChip-") + longTag)) && chip->isEditing()
            && chip->isVisible() && chip->geometry().right() <= list->contentsRect().right());
        QVERIFY(chip->width() < chip->sizeHint().width());
        QVERIFY(chip->removeButton()->isVisible());
        QCOMPARE(shownToolTip(chip->toolTip()), longTag);
        auto* shortChip = child<TagView>(view, QStringLiteral("noteDetailTagChip-beta"));
        QCOMPARE(shortChip->width(), shortChip->sizeHint().width());
        QCOMPARE(shortChip->toolTip(), QString());
    }

    // Tags from the keyboard: Space on Add Tag opens the field, Return adds the tag and the keyboard comes
    // back to the tag control shown in its place; removing a tag with Space leaves the keyboard on the next
    // tag's remove button, and removing the last leaves it on the tags control, never on nothing.
    void tagsAreAddedAndRemovedFromTheKeyboard()
    {
        Note* note = addNote(QStringLiteral("Keyboard tags"));
        auto* view = show(note, 0);
        auto* add = child<QAbstractButton>(view, QStringLiteral("noteDetailAddTagButton"));
        auto* count = child<QAbstractButton>(view, QStringLiteral("noteDetailTagCountButton"));
        QVERIFY(add->isVisible());
        add->setFocus(Qt::TabFocusReason);
        QTest::keyClick(add, Qt::Key_Space);
        auto* popover = child<AddTagPopoverView>(view, QStringLiteral("noteDetailAddTagPopover"));
        QVERIFY(popover);
        QTRY_VERIFY(popover->field()->editor()->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("alpha"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(note->tagNames(), QStringList { QStringLiteral("alpha") });
        QTRY_VERIFY(!view->showAddTagPopover());
        QTRY_VERIFY(count->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(count));

        note->addTagByName(QStringLiteral("beta"), context());
        m_store->saveContext();
        QTest::keyClick(count, Qt::Key_Space);
        QVERIFY(view->isEditingTags());
        const auto removeButton = [view](const QString& tag) -> QWidget* {
            QWidget* chip = child<QWidget>(view, QStringLiteral("noteDetailTagChip-") + tag);
            return chip ? chip->findChild<QWidget*>(QStringLiteral("tagChipRemoveButton")) : nullptr;
        };
        QTRY_VERIFY(removeButton(QStringLiteral("alpha")) && removeButton(QStringLiteral("alpha"))->isVisible());
        QTRY_VERIFY(removeButton(QStringLiteral("beta")) && removeButton(QStringLiteral("beta"))->isVisible());
        removeButton(QStringLiteral("alpha"))->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_COMPARE(note->tagNames(), QStringList { QStringLiteral("beta") });
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() == removeButton(QStringLiteral("beta")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(note->tagNames().isEmpty());
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->isVisible()
            && (QApplication::focusWidget() == add || QApplication::focusWidget() == count
                || QApplication::focusWidget()->objectName() == QLatin1String("noteDetailAddTagControl")));
    }

    // A click on the tag list beside its chips switches tag editing; a right or middle click there, or a
    // press taken off the list before it is let go, leaves it as it was.
    void clickOnTheTagListSwitchesEditing_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("letGoOver");
        QTest::addColumn<bool>("switches");
        QTest::newRow("left click") << int(Qt::LeftButton) << true << true;
        QTest::newRow("right click") << int(Qt::RightButton) << true << false;
        QTest::newRow("middle click") << int(Qt::MiddleButton) << true << false;
        QTest::newRow("let go off the list") << int(Qt::LeftButton) << false << false;
    }
    void clickOnTheTagListSwitchesEditing()
    {
        QFETCH(int, button);
        QFETCH(bool, letGoOver);
        QFETCH(bool, switches);
        Note* note = addNote(QStringLiteral("Tags"));
        note->addTagByName(QStringLiteral("alpha"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        view->setIsTagsExpanded(true);
        auto* list = child<QWidget>(view, QStringLiteral("noteDetailTagList"));
        QTRY_VERIFY(list && list->isVisible());
        const bool editing = view->isEditingTags();
        const QPoint beside(list->width() - 3, list->height() / 2);
        QVERIFY(list->childAt(beside) == nullptr);
        const auto mouseButton = Qt::MouseButton(button);
        QTest::mousePress(list, mouseButton, {}, beside);
        QTest::mouseRelease(list, mouseButton, {}, letGoOver ? beside : QPoint(list->width() + 40, -30));
        QCOMPARE(view->isEditingTags(), switches ? !editing : editing);
    }

    void duplicateTagIsRefused()
    {
        Note* note = addNote(QStringLiteral("Tags"));
        note->addTagByName(QStringLiteral("work"), context());
        m_store->saveContext();
        auto* view = show(note, 2);
        ConsoleCapture console;
        view->setNewTagText(QStringLiteral("Work"));
        view->addNewTag();
        QCOMPARE(note->tagNames(), QStringList { "work" });
        QVERIFY(console.contains(QStringLiteral("Tag 'Work' (canonical: work) is a duplicate of an existing tag.")));
        view->removeTag(QStringLiteral("work"));
        QVERIFY(note->tagNames().isEmpty());
        QVERIFY(!context()->hasChanges());
    }

    // MARK: summaries

    void failedRegenerationKeepsTheHandEditedSummary_data()
    {
        QTest::addColumn<FakeResponse>("failure");
        QTest::newRow("server error") << FakeResponse::json(QJsonObject { { "error", "boom" } }, 500);
        QTest::newRow("hang-up") << FakeResponse::hangUp();
        QTest::newRow("error event") << FakeResponse::eventStream(
            { SseEvent::message(compact({ { "type", "delta" }, { "text", "Par" } })),
                SseEvent::message(compact({ { "type", "error" }, { "message", "model overloaded" } }), {}, 10) });
    }
    void failedRegenerationKeepsTheHandEditedSummary()
    {
        QFETCH(FakeResponse, failure);
        m_backend.on("POST", kStream, failure);
        Note* note
            = addNote(QStringLiteral("Kept"), QStringLiteral("My hand-edited summary"), QStringLiteral("Words."));
        note->setSummaryType(QStringLiteral("meeting"));
        m_store->saveContext();
        auto* view = show(note, 0);
        SummaryPosts posted;
        view->regenerateSummary(QStringLiteral("default-summary"));
        QVERIFY(m_model->isGeneratingSummary());
        QVERIFY(view->isGeneratingHere());
        // The stored summary is not emptied while the stream runs, so the mirror never sees an empty one.
        QCOMPARE(storedValue(note, QStringLiteral("summary")),
            std::optional<QString>(QStringLiteral("My hand-edited summary")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("My hand-edited summary")));
        QCOMPARE(note->summaryType(), std::optional<QString>(QStringLiteral("meeting")));
        QCOMPARE(view->editableSummary(), QStringLiteral("My hand-edited summary"));
        QVERIFY(view->summaryGenerationError().has_value());
        QVERIFY(!context()->hasChanges());
        QCOMPARE(posted.names, QStringList { NotesListViewModel::kSummaryGenerationFailed });
        QCOMPARE(storedValue(note, QStringLiteral("summary")),
            std::optional<QString>(QStringLiteral("My hand-edited summary")));
        QCOMPARE(storedValue(note, QStringLiteral("summaryType")), std::optional<QString>(QStringLiteral("meeting")));
    }

    // A regeneration asked for while the summary editor still holds typing not yet saved keeps that typing:
    // it is what the note had when a failed stream puts the note back.
    void regenerationKeepsTheTypingItInterrupts()
    {
        m_backend.on("POST", kStream, FakeResponse::json(QJsonObject { { "error", "boom" } }, 500).after(500));
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* note = addNote(QStringLiteral("Typing"), QStringLiteral("Old summary"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        ThemedTextEditor* editor = editAtEnd(view, 0);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral(" and mine"));
        QVERIFY(view->isSummaryEdited());
        view->regenerateSummary(QStringLiteral("meeting"));
        m_clock.advance(2.5);
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Old summary and mine")));
        QCOMPARE(view->editableSummary(), QStringLiteral("Old summary and mine"));
        QVERIFY(!context()->hasChanges());
        QCOMPARE(storedValue(note, QStringLiteral("summary")),
            std::optional<QString>(QStringLiteral("Old summary and mine")));
    }

    // A generation asked for while the summary editor is open ends the editing: the hidden editor keeps no
    // keyboard, so typing meanwhile goes nowhere instead of over the summary, and when the generation ends the
    // summary shows rendered, not as Markdown in the editor.
    void generationEndsSummaryEditing_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<QString>("shown");
        QTest::newRow("new summary")
            << summaryStream(QStringLiteral("## New\n- shipped"), QStringLiteral("T"), {}).after(500)
            << QStringLiteral("shipped");
        QTest::newRow("failed") << FakeResponse::json(QJsonObject { { "error", "boom" } }, 500).after(500)
                                << QStringLiteral("Old summary and mine");
    }
    void generationEndsSummaryEditing()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(QString, shown);
        m_backend.on("POST", kStream, reply);
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* note = addNote(QStringLiteral("Typing"), QStringLiteral("Old summary"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        ThemedTextEditor* editor = editAtEnd(view, 0);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral(" and mine"));
        view->regenerateSummary(QStringLiteral("meeting"));
        QVERIFY(m_model->isGeneratingSummary());
        QVERIFY(!editor->hasFocus());
        QVERIFY(!view->isSummaryEditorFocused());
        if (QWidget* focus = QApplication::focusWidget())
            QTest::keyClicks(focus, QStringLiteral("zz"));
        m_clock.advance(2.5);
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QTRY_VERIFY(view->tabPanel()->summaryRendered()->isVisible());
        QVERIFY(!editor->isVisible());
        QVERIFY(view->tabPanel()->summaryRendered()->toPlainText().contains(shown));
        QVERIFY(!note->summary().value_or(QString()).contains(QStringLiteral("zz")));
    }

    // Why the last generation failed shows above the summary in an orange strip with a warning sign, the
    // message in the secondary text colour, light and dark alike.
    void failedGenerationShowsTheWarningBanner_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void failedGenerationShowsTheWarningBanner()
    {
        QFETCH(bool, dark);
        ThemeManager::shared().setCurrentAppearanceMode(
            dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        m_backend.on("POST", kStream, FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* note = addNote(QStringLiteral("Kept"), QStringLiteral("Earlier summary"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        view->regenerateSummary(QStringLiteral("default-summary"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        auto* banner = child<QWidget>(view, QStringLiteral("noteDetailSummaryErrorBanner"));
        QVERIFY(banner);
        QTRY_VERIFY(banner->isVisible());
        auto* text = child<QLabel>(banner, QStringLiteral("noteDetailSummaryErrorText"));
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->text(), *view->summaryGenerationError());
        text->ensurePolished();
        QCOMPARE(text->palette().color(QPalette::WindowText), palette::secondaryText());
        // The strip's fill is orange over the page: more red than blue, beside the text.
        const QImage shot = banner->grab().toImage();
        const QColor fill = shot.pixelColor(banner->width() - 4, banner->height() / 2);
        QVERIFY2(fill.red() > fill.blue() + 8, qPrintable(fill.name()));
        // The summary it failed to replace stays readable below.
        QVERIFY(view->tabPanel()->summaryRendered()->isVisible());
    }

    // A generation that brings no summary, whether it failed or came back blank, leaves what the note had
    // (summary, template, title, tags) and says so on the Summary tab, also when there was no summary to
    // show the message above. A note without a transcript is told so, rather than to try again.
    void generationWithoutASummaryKeepsTheNoteAndSaysSo_data()
    {
        QTest::addColumn<FakeResponse>("reply");
        QTest::addColumn<std::optional<QString>>("previous");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("said"); // when given
        const FakeResponse blank = FakeResponse::eventStream({ SseEvent::message(compact({ { "type", "done" },
            { "summary", " \n" }, { "title", "Other title" }, { "tags", QJsonArray { "extra" } } })) });
        QTest::newRow("blank answer over a summary")
            << blank << std::optional<QString>(QStringLiteral("Earlier")) << "Words." << QString();
        QTest::newRow("blank first answer") << blank << std::optional<QString>() << "Words." << QString();
        QTest::newRow("failed first summary") << FakeResponse::json(QJsonObject { { "error", "boom" } }, 500)
                                              << std::optional<QString>() << "Words." << QString();
        QTest::newRow("blank transcript under a summary")
            << blank << std::optional<QString>(QStringLiteral("Earlier")) << " \n "
            << "This note has no transcript to summarize.";
    }
    void generationWithoutASummaryKeepsTheNoteAndSaysSo()
    {
        QFETCH(FakeResponse, reply);
        QFETCH(std::optional<QString>, previous);
        QFETCH(QString, transcript);
        QFETCH(QString, said);
        m_backend.on("POST", kStream, reply);
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* note = addNote(QStringLiteral("Kept title"), previous, transcript);
        note->addTagByName(QStringLiteral("mine"), context());
        m_store->saveContext();
        auto* view = show(note, 0);
        SummaryPosts posted;
        view->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(posted.names, QStringList { NotesListViewModel::kSummaryGenerationFailed });
        QCOMPARE(note->summary(), previous);
        QCOMPARE(note->summaryType(), std::nullopt);
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Kept title")));
        QCOMPARE(note->tagNames(), QStringList { "mine" });
        QVERIFY(!context()->hasChanges());
        QVERIFY(view->summaryGenerationError().has_value());
        auto* text = child<QLabel>(view, QStringLiteral("noteDetailSummaryErrorText"));
        QVERIFY(text);
        QTRY_VERIFY(text->isVisible());
        QCOMPARE(text->text(), *view->summaryGenerationError());
        if (!said.isEmpty())
            QCOMPARE(text->text(), said);
    }

    // A first summary that fails while the user reads another tab keeps the Summary tab, which says why: the
    // tab went away with its message, and the spinning tab simply vanished without a word.
    void failedFirstSummaryKeepsItsTabToSayWhy()
    {
        m_backend.on("POST", kStream, FakeResponse::json(QJsonObject { { "error", "boom" } }, 500).after(500));
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        auto* view = show(addNote(QStringLiteral("Plan"), std::nullopt, QStringLiteral("We will ship.")), 2);
        auto* summaryTab = child<QAbstractButton>(view, QStringLiteral("noteDetailSummaryTab"));
        QVERIFY(summaryTab);
        QVERIFY(!summaryTab->isVisible());
        view->regenerateSummary(QStringLiteral("default-summary"));
        QTRY_VERIFY(summaryTab->isVisible());
        QTest::mouseClick(child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptTab")), Qt::LeftButton);
        QCOMPARE(view->selectedTab(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QVERIFY(summaryTab->isVisible());
        QTest::mouseClick(summaryTab, Qt::LeftButton);
        QCOMPARE(view->selectedTab(), 0);
        auto* text = child<QLabel>(view, QStringLiteral("noteDetailSummaryErrorText"));
        QVERIFY(text);
        QTRY_VERIFY(text->isVisible());
        QCOMPARE(text->text(), *view->summaryGenerationError());
    }

    // A note opened while the Summary tab is the chosen one shows that tab only when the toolbar offers it:
    // a note without a summary showed "No summary yet" under a toolbar with no Summary tab at all.
    void noteOpenedOnTheSummaryTabShowsItOnlyWhenOffered_data()
    {
        QTest::addColumn<std::optional<QString>>("summary");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<int>("tab");
        QTest::newRow("no summary") << std::optional<QString>() << false << false << 2;
        QTest::newRow("blank summary") << std::optional<QString>(QStringLiteral(" \n")) << false << false << 2;
        QTest::newRow("summary") << std::optional<QString>(QStringLiteral("## Plan")) << false << false << 0;
        QTest::newRow("failed first summary") << std::optional<QString>() << true << false << 0;
        QTest::newRow("summary on its way") << std::optional<QString>() << false << true << 0;
    }
    void noteOpenedOnTheSummaryTabShowsItOnlyWhenOffered()
    {
        QFETCH(std::optional<QString>, summary);
        QFETCH(bool, failed);
        QFETCH(bool, generating);
        QFETCH(int, tab);
        Note* note = addNote(QStringLiteral("Plan"), summary, QStringLiteral("We will ship."));
        if (failed)
            m_model->keepSummaryFailure(note->objectID(), QStringLiteral("Summary generation timed out."));
        const quint64 request = generating ? m_model->markSummaryGenerationStarted(note->objectID()) : 0;
        auto* view = show(note, 0);
        QCOMPARE(m_model->selectedDetailTab(), tab);
        QCOMPARE(view->tabPanel()->shownPage(), tab == 0 ? QStringLiteral("summary") : QStringLiteral("transcript"));
        auto* summaryTab = child<QAbstractButton>(view, QStringLiteral("noteDetailSummaryTab"));
        QVERIFY(summaryTab);
        QCOMPARE(summaryTab->isVisible(), tab == 0);
        QCOMPARE(child<QWidget>(view, QStringLiteral("noteDetailSummaryEmptyText"))->isVisible(), failed);
        if (generating)
            m_model->clearSummaryGenerationState(note->objectID(), request);
    }

    // The Description tab, chosen on a video's note, carries over to the next note shown (one added to the
    // selection, say): a note without a description showed "No description available" in place of its
    // summary, under a toolbar with none of its tabs marked as shown.
    void noteOpenedOnTheDescriptionTabShowsItOnlyWhenOffered_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<std::optional<QString>>("summary");
        QTest::addColumn<int>("tab");
        QTest::newRow("video with a description")
            << "youtube" << std::optional<QString>(QStringLiteral("Chapters")) << std::optional<QString>() << 1;
        QTest::newRow("recording with a summary")
            << "transcription" << std::optional<QString>() << std::optional<QString>(QStringLiteral("## Plan")) << 0;
        QTest::newRow("recording without a summary")
            << "transcription" << std::optional<QString>() << std::optional<QString>() << 2;
        QTest::newRow("video with a blank description") << "youtube" << std::optional<QString>(QStringLiteral(" \n"))
                                                        << std::optional<QString>(QStringLiteral("## Plan")) << 0;
    }
    void noteOpenedOnTheDescriptionTabShowsItOnlyWhenOffered()
    {
        QFETCH(QString, type);
        QFETCH(std::optional<QString>, description);
        QFETCH(std::optional<QString>, summary);
        QFETCH(int, tab);
        Note* note = addNote(QStringLiteral("Plan"), summary, QStringLiteral("We will ship."));
        note->setNoteType(type);
        note->setSourceDescription(description);
        m_store->saveContext();
        auto* view = show(note, 1);
        QCOMPARE(m_model->selectedDetailTab(), tab);
        static const QStringList pages { QStringLiteral("summary"), QStringLiteral("description"),
            QStringLiteral("transcript") };
        QCOMPARE(view->tabPanel()->shownPage(), pages.at(tab));
        QCOMPARE(child<QWidget>(view, QStringLiteral("noteDetailDescriptionTab"))->isVisible(), tab == 1);
    }

    // The Summary tab offers Generate Summary only for a note with a transcript to summarise: for a blank one (an
    // empty recording, a blank web page) the summary could only fail, saying to try again.
    void summaryTabOffersGenerateOnlyWithATranscript_data()
    {
        QTest::addColumn<std::optional<QString>>("transcript");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no transcript") << std::optional<QString>() << false;
        QTest::newRow("blank transcript") << std::optional<QString>(QStringLiteral(" \n ")) << false;
        QTest::newRow("transcript") << std::optional<QString>(QStringLiteral("We will ship.")) << true;
    }
    void summaryTabOffersGenerateOnlyWithATranscript()
    {
        QFETCH(std::optional<QString>, transcript);
        QFETCH(bool, offered);
        Note* note = addNote(QStringLiteral("Plan"), std::nullopt, transcript);
        m_model->keepSummaryFailure(note->objectID(), QStringLiteral("Summary generation timed out."));
        auto* view = show(note, 0);
        QCOMPARE(view->tabPanel()->shownPage(), QStringLiteral("summary"));
        QVERIFY(child<QWidget>(view, QStringLiteral("noteDetailSummaryEmptyText"))->isVisible());
        QCOMPARE(child<QWidget>(view, QStringLiteral("noteDetailSummaryGenerateButton"))->isVisible(), offered);
    }

    void summaryStreamsIntoTheNoteWithTitleAndAtMostTenTags()
    {
        m_backend.on("POST", kStream,
            summaryStream(QStringLiteral("## Plan\n- ship"), QStringLiteral("Launch plan"),
                QJsonArray { "Alpha", "!!!", "beta two", "c", "d" }));
        Note* note = addNote(QStringLiteral("Untitled Note"), std::nullopt, QStringLiteral("We will ship."));
        for (int i = 0; i < 8; ++i)
            note->addTagByName(QStringLiteral("t%1").arg(i), context());
        m_store->saveContext();
        auto* view = show(note, 2);
        SummaryPosts posted;
        // "Generate Summary" under the transcript lays the template picker over the whole screen; the
        // backend's templates join it when they arrive.
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailTranscriptSummarizeButton")), Qt::LeftButton);
        auto sheet = [view] { return view->findChild<RecordingStopTemplateSheet*>(); };
        QTRY_VERIFY(sheet() && sheet()->libraryTemplateCount() == 1);
        QCOMPARE(sheet()->geometry(), view->rect());
        QCOMPARE(sheet()->selectedTemplateKey(), RecordingStopTemplateSheet::kAutoKey);
        QTest::mouseClick(child<QWidget>(sheet(), QStringLiteral("templateLibraryToggle")), Qt::LeftButton);
        QWidget* meeting = nullptr;
        for (auto* row : sheet()->findChildren<QWidget*>(QStringLiteral("templateRow"))) {
            if (row->property("templateKey").toString() == QLatin1String("meeting"))
                meeting = row;
        }
        QVERIFY(meeting);
        QTest::mouseClick(meeting, Qt::LeftButton);
        QTest::mouseClick(child<QWidget>(sheet(), QStringLiteral("templateGenerateButton")), Qt::LeftButton);
        QTRY_VERIFY(!sheet());
        QVERIFY(!view->showTemplateSelectionPopover());
        QCOMPARE(view->selectedTab(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("## Plan\n- ship")));
        QCOMPARE(note->summaryType(), std::optional<QString>(QStringLiteral("meeting")));
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Launch plan")));
        QCOMPARE(note->tags().size(), 10);
        QVERIFY(note->tagNames().contains(QStringLiteral("Alpha")));
        QVERIFY(note->tagNames().contains(QStringLiteral("beta-two")));
        for (const QString& name : note->tagNames())
            QVERIFY(!name.isEmpty());
        QCOMPARE(view->editableSummary(), QStringLiteral("## Plan\n- ship"));
        QVERIFY(!context()->hasChanges());
        QCOMPARE(posted.names, QStringList { NotesListViewModel::kSummaryGenerationComplete });
        const auto streams = m_backend.requests("POST", kStream);
        QCOMPARE(streams.size(), 1);
        QVERIFY(streams.first().body.contains("meeting"));
    }

    // A regenerated summary names the note afresh, but not over a title the user gave it while the summary was
    // being made.
    void regeneratedSummaryKeepsATitleTypedMeanwhile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("renamed meanwhile") << QStringLiteral("Board review") << QStringLiteral("Board review");
        QTest::newRow("left as it was") << QString() << QStringLiteral("Generated title");
    }
    void regeneratedSummaryKeepsATitleTypedMeanwhile()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        m_backend.on("POST", kStream, FakeResponse::eventStream({}, true));
        Note* note = addNote(QStringLiteral("Weekly sync"), QStringLiteral("Old summary"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        view->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
        if (!typed.isEmpty()) {
            QWidget* editor = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->editor();
            editor->setFocus();
            QTRY_VERIFY(editor->hasFocus());
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, typed);
            QTest::keyClick(editor, Qt::Key_Return);
            QCOMPARE(storedValue(note, QStringLiteral("title")), std::optional<QString>(typed));
        }
        m_backend.pushEvent(SseEvent::message(compact({ { "type", "done" }, { "summary", "New summary" },
            { "title", "Generated title" }, { "tags", QJsonArray {} } })));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("New summary")));
        QCOMPARE(note->title(), std::optional<QString>(kept));
        QCOMPARE(storedValue(note, QStringLiteral("title")), std::optional<QString>(kept));
        QCOMPARE(child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->text(), kept);
    }

    void templatePickerGivesTheKeyboardBack_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("closeButton");
        QTest::newRow("summary's Generate Summary, Escape")
            << QStringLiteral("noteDetailSummaryGenerateButton") << 0 << false;
        QTest::newRow("transcript's Generate Summary, Escape")
            << QStringLiteral("noteDetailTranscriptSummarizeButton") << 2 << false;
        QTest::newRow("summary's Generate Summary, close button")
            << QStringLiteral("noteDetailSummaryGenerateButton") << 0 << true;
    }

    // The template picker opened from the keyboard and put away without generating leaves the keyboard on
    // the button that opened it, ring and all, where it was left nowhere and Tab started again at the top.
    void templatePickerGivesTheKeyboardBack()
    {
        QFETCH(QString, opener);
        QFETCH(int, tab);
        QFETCH(bool, closeButton);
        auto* view = showWithoutSummary(tab);
        auto* button = child<QAbstractButton>(view, opener);
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(keyboard_focus::showsRing(button));
        QTest::keyClick(button, Qt::Key_Space);
        auto sheet = [view] { return view->findChild<RecordingStopTemplateSheet*>(); };
        QTRY_VERIFY(sheet() && sheet()->isAncestorOf(QApplication::focusWidget()));
        if (closeButton) {
            QWidget* close = child<QWidget>(sheet(), QStringLiteral("templateSheetCloseButton"));
            QVERIFY(close);
            QTest::mouseClick(close, Qt::LeftButton);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        QTRY_VERIFY(!sheet());
        QCOMPARE(QApplication::focusWidget(), button);
        QVERIFY(keyboard_focus::showsRing(button));
        QVERIFY(m_backend.requests("POST", kStream).isEmpty());
    }

    // Generate chosen in the picker from the keyboard takes the button that opened it away (the screen turns to
    // the summary's progress): the keyboard stays on the note screen instead of being left nowhere.
    void generatingFromThePickerKeepsTheKeyboard_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("tab");
        QTest::newRow("summary's Generate Summary") << QStringLiteral("noteDetailSummaryGenerateButton") << 0;
        QTest::newRow("transcript's Generate Summary") << QStringLiteral("noteDetailTranscriptSummarizeButton") << 2;
    }
    void generatingFromThePickerKeepsTheKeyboard()
    {
        QFETCH(QString, opener);
        QFETCH(int, tab);
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("New summary"), QStringLiteral("T"), {}));
        auto* view = showWithoutSummary(tab);
        auto* button = child<QAbstractButton>(view, opener);
        QVERIFY(button);
        QTRY_VERIFY(button->isVisible());
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        auto sheet = [view] { return view->findChild<RecordingStopTemplateSheet*>(); };
        QTRY_VERIFY(sheet() && sheet()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!sheet());
        QVERIFY(m_model->isGeneratingSummary());
        const auto keyboardOnTheScreen = [view] {
            QWidget* focus = view->window()->focusWidget();
            return focus && focus->isVisible() && (focus == view || view->isAncestorOf(focus));
        };
        QVERIFY(keyboardOnTheScreen());
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QVERIFY(keyboardOnTheScreen());
    }

    // Generate pressed while the templates are still on their way generates with the chosen template and
    // closes the picker, also when the list arrives between the press and the release.
    void generatePressedWhileTemplatesLoadGenerates_data()
    {
        QTest::addColumn<bool>("releasedAfterArrival");
        QTest::newRow("clicked before they arrive") << false;
        QTest::newRow("held until they arrive") << true;
    }
    void generatePressedWhileTemplatesLoadGenerates()
    {
        QFETCH(bool, releasedAfterArrival);
        m_backend.on("GET", "/api/templates",
            FakeResponse::json(QJsonObject { { "templates",
                                   QJsonArray { QJsonObject { { "key", "meeting" }, { "title", "Meeting" },
                                       { "description", "Minutes" } } } } })
                .after(1500));
        m_backend.on(
            "POST", kStream, summaryStream(QStringLiteral("Late summary"), QStringLiteral("Late"), QJsonArray {}));
        Note* note = addNote(QStringLiteral("Waiting"), std::nullopt, QStringLiteral("We will ship."));
        auto* view = show(note, 2);
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailTranscriptSummarizeButton")), Qt::LeftButton);
        auto sheet = [view] { return view->findChild<RecordingStopTemplateSheet*>(); };
        QTRY_VERIFY(sheet());
        QTRY_VERIFY(!m_backend.requests("GET", "/api/templates").isEmpty());
        QVERIFY(view->availableTemplates().isEmpty());
        QTest::mousePress(child<QWidget>(sheet(), QStringLiteral("templateGenerateButton")), Qt::LeftButton);
        if (releasedAfterArrival) {
            QTRY_VERIFY_WITH_TIMEOUT(sheet() && sheet()->libraryTemplateCount() == 1, 10000);
            QCOMPARE(sheet()->selectedTemplateKey(), RecordingStopTemplateSheet::kAutoKey);
        }
        QTest::mouseRelease(child<QWidget>(sheet(), QStringLiteral("templateGenerateButton")), Qt::LeftButton);
        QTRY_VERIFY(!sheet());
        QVERIFY(!view->showTemplateSelectionPopover());
        QTRY_VERIFY_WITH_TIMEOUT(note->summary() == std::optional<QString>(QStringLiteral("Late summary")), 15000);
        const auto streams = m_backend.requests("POST", kStream);
        QCOMPARE(streams.size(), 1);
        QVERIFY(streams.first().body.contains("default-summary"));
    }

    // A failed regeneration leaves the stored summary alone: one that arrived meanwhile (from the mirror of
    // another machine, say) is not put back to what the note had when the request began.
    void failedRegenerationKeepsASummaryStoredMeanwhile()
    {
        m_backend.on("POST", kStream,
            FakeResponse::eventStream(
                { SseEvent::message(compact({ { "type", "delta" }, { "text", "Half" } })) }, true));
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* note = addNote(QStringLiteral("Synced"), QStringLiteral("Before"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        view->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
        note->setSummary(QStringLiteral("Written elsewhere"));
        m_store->saveContext();
        m_backend.pushEvent(SseEvent::message(compact({ { "type", "done" }, { "error", "overloaded" } })));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QVERIFY(view->summaryGenerationError().has_value());
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Written elsewhere")));
        QCOMPARE(view->editableSummary(), QStringLiteral("Written elsewhere"));
        QCOMPARE(
            storedValue(note, QStringLiteral("summary")), std::optional<QString>(QStringLiteral("Written elsewhere")));
    }

    // Only a note's latest request writes: the stream a newer request replaced ends without effect.
    void supersededRequestWritesNothing()
    {
        m_backend.onSequence("POST", kStream,
            { FakeResponse::eventStream(
                  { SseEvent::message(compact({ { "type", "delta" }, { "text", "first" } })) }, true),
                summaryStream(QStringLiteral("Second summary"), QStringLiteral("T"), QJsonArray {}) });
        Note* note = addNote(QStringLiteral("Twice"), QStringLiteral("Before"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        view->regenerateSummary(QStringLiteral("default-summary"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
        QVERIFY(m_model->isGeneratingSummary());
        SummaryPosts posted;
        view->regenerateSummary(QStringLiteral("meeting"));
        // The first stream's cancellation arrives first; the newer request keeps its generating state.
        QTRY_VERIFY_WITH_TIMEOUT(note->summary() == std::optional<QString>(QStringLiteral("Second summary")), 15000);
        QCOMPARE(posted.names, QStringList { NotesListViewModel::kSummaryGenerationComplete });
        QCOMPARE(note->summaryType(), std::optional<QString>(QStringLiteral("meeting")));
        QTRY_VERIFY(!m_model->isGeneratingSummary());
        QVERIFY(!view->summaryGenerationError().has_value());
    }

    // Notes generate side by side: an import's summary started while another note regenerates leaves that
    // note's "Generating Summary..." view in place, and each note's screen shows its own.
    void importSummaryBesideARegenerationShowsOnEachNote()
    {
        m_backend.on("POST", kStream, FakeResponse::eventStream({}, true));
        Note* regenerated = addNote(QStringLiteral("Regenerated"), QStringLiteral("Before"), QStringLiteral("Words."));
        Note* imported = addNote(QStringLiteral("Imported"), std::nullopt, QStringLiteral("Page text."));
        auto* view = show(regenerated, 0);
        view->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
        m_model->createSummary(imported, QString(), QStringLiteral("default-summary"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 2, 10000);
        QVERIFY(view->isGeneratingHere());
        auto loadingShown = [this] {
            auto* loading = child<QWidget>(m_view.get(), QStringLiteral("noteDetailSummaryLoading"));
            return loading && loading->isVisible();
        };
        QTRY_VERIFY(loadingShown());
        view->disappear();
        view = show(imported, 0);
        QVERIFY(view->isGeneratingHere());
        QTRY_VERIFY(loadingShown());
        m_backend.pushEvent(SseEvent::message(compact({ { "type", "done" }, { "summary", "Done" } })));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(regenerated->summary(), std::optional<QString>(QStringLiteral("Done")));
        QCOMPARE(imported->summary(), std::optional<QString>(QStringLiteral("Done")));
    }

    // An import's summary that comes after the user regenerated the note changes nothing: neither its
    // summary, template and tags nor, when it fails, a put-back of what the note had before the import.
    void lateImportSummaryLeavesANewerRegeneration_data()
    {
        QTest::addColumn<QByteArray>("lateEnd");
        QTest::newRow("late summary") << compact({ { "type", "done" }, { "summary", "Imported summary" },
            { "title", "Imported title" }, { "tags", QJsonArray { "late" } } });
        QTest::newRow("late failure") << compact({ { "type", "done" }, { "error", "overloaded" } });
    }
    void lateImportSummaryLeavesANewerRegeneration()
    {
        QFETCH(QByteArray, lateEnd);
        // The import's stream stays open until the test ends it; its reconnection fails.
        int importStreams = 0;
        m_backend.onRequest("POST", kStream, [&importStreams](const RecordedRequest& request) {
            if (request.json().object().value(QStringLiteral("template")).toString() == QLatin1String("youtube"))
                return ++importStreams == 1 ? FakeResponse::eventStream({}, true)
                                            : FakeResponse::json(QJsonObject { { "error", "boom" } }, 500);
            return summaryStream(QStringLiteral("Regenerated"), QStringLiteral("Regenerated title"), QJsonArray {});
        });
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* note = addNote(QStringLiteral("Video"), std::nullopt, QStringLiteral("Video words."));
        bool importDone = false;
        m_model->createSummary(note, QString(), QStringLiteral("youtube"), [&](bool) { importDone = true; });
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
        QCOMPARE(note->summary(), std::optional<QString>(NotesListViewModel::kSummaryPlaceholder));
        auto* view = show(note, 0);
        SummaryPosts posted;
        view->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(note->summary() == std::optional<QString>(QStringLiteral("Regenerated")), 15000);
        QTRY_VERIFY(!m_model->isGeneratingSummary());
        m_backend.pushEvent(SseEvent::message(lateEnd));
        QTRY_VERIFY_WITH_TIMEOUT(importDone, 15000);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Regenerated")));
        QCOMPARE(note->summaryType(), std::optional<QString>(QStringLiteral("meeting")));
        QVERIFY(!note->tagNames().contains(QStringLiteral("late")));
        QCOMPARE(posted.names, QStringList { NotesListViewModel::kSummaryGenerationComplete });
        QVERIFY(!view->summaryGenerationError().has_value());
        QCOMPARE(view->editableSummary(), QStringLiteral("Regenerated"));
        QCOMPARE(storedValue(note, QStringLiteral("summary")), std::optional<QString>(QStringLiteral("Regenerated")));
    }

    // Deleting a note stops the summary being made for it, whether the screen regenerates it or an import
    // asked for it: the request ends at once, nothing is posted, the note stays deleted and the import
    // reaches its end.
    void deletingANoteStopsItsSummary_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("regeneration") << false;
        QTest::newRow("import's summary") << true;
    }
    void deletingANoteStopsItsSummary()
    {
        QFETCH(bool, import);
        m_backend.on("POST", kStream,
            FakeResponse::eventStream(
                { SseEvent::message(compact({ { "type", "delta" }, { "text", "Half" } })) }, true));
        Note* note = addNote(QStringLiteral("Doomed"), QStringLiteral("Before"), QStringLiteral("Words."));
        const ManagedObjectID id = note->objectID();
        bool importDone = false;
        if (import)
            m_model->createSummary(note, QString(), QStringLiteral("youtube"), [&](bool) { importDone = true; });
        else
            show(note, 0)->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
        SummaryPosts posted;
        QVERIFY(waitFor([&](auto done) { m_model->deleteContextNote(note, done); }));
        QTRY_VERIFY(!m_model->isGeneratingSummary());
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 0, 10000);
        QTRY_COMPARE(importDone, import);
        QVERIFY(posted.names.isEmpty());
        QVERIFY(m_backend.requests("POST", "/api/summarize").isEmpty());
        QVERIFY(!context()->existingObject(id));
    }

    // A summary answered 401 hands the session to the authentication-failure handling (refresh, or sign-out
    // when the session is dead), whether the screen regenerates it or an import asks for it; the note keeps
    // its summary and the screen says why.
    void unauthorizedSummaryStartsSessionRecovery_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("regeneration") << false;
        QTest::newRow("import's summary") << true;
    }
    void unauthorizedSummaryStartsSessionRecovery()
    {
        QFETCH(bool, import);
        const FakeResponse expired = FakeResponse::json(QJsonObject { { "error", "jwt expired" } }, 401);
        m_backend.on("POST", kStream, expired);
        m_backend.on("POST", "/api/summarize", expired);
        Note* note = addNote(QStringLiteral("Kept"), QStringLiteral("Earlier"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        QVERIFY(!m_auth->lastAuthFailureTime());
        if (import)
            m_model->createSummary(note, QString(), QStringLiteral("youtube"));
        else
            view->regenerateSummary(QStringLiteral("default-summary"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QVERIFY(m_auth->lastAuthFailureTime());
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("Earlier")));
        QCOMPARE(view->summaryGenerationError(),
            std::optional<QString>(QStringLiteral("Your session expired. Please sign in again and retry.")));
    }

    // A generation that ends without a summary while the user looks at another note says so when its note
    // is opened again, and the note keeps what it had: one summary streams at a time, so another note's
    // generation stops it; the server may fail half-way; an import's own summary may fail.
    void summaryEndedWhileAnotherNoteShowsSaysSoOnItsNote_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("before");
        const QString failed = QString::fromUtf8("Couldn’t generate a summary right now. Please try again.");
        const QString stopped = QStringLiteral(
            "Summary generation stopped because a summary of another note was started. Please try again.");
        const std::optional<QString> summary = QStringLiteral("First before");
        QTest::newRow("another note's summary started") << "stopped" << stopped << summary;
        QTest::newRow("server failed half-way") << "failed" << failed << summary;
        QTest::newRow("import's summary failed") << "import" << failed << summary;
        // Opened from the list, a note without a summary showed its transcript, the message taken as seen unshown.
        QTest::newRow("first summary, another note's started") << "stopped" << stopped << std::optional<QString>();
        QTest::newRow("first summary, server failed half-way") << "failed" << failed << std::optional<QString>();
    }
    void summaryEndedWhileAnotherNoteShowsSaysSoOnItsNote()
    {
        QFETCH(QString, ending);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, before);
        m_backend.on("POST", "/api/summarize", FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
        Note* first = addNote(QStringLiteral("First"), before, QStringLiteral("Words."));
        Note* second = addNote(QStringLiteral("Second"), QStringLiteral("Second before"), QStringLiteral("More."));
        NoteDetailPlaceholderView* view = nullptr;
        if (ending == QLatin1String("import")) {
            m_backend.on("POST", kStream, FakeResponse::json(QJsonObject { { "error", "boom" } }, 500));
            view = show(second);
            QVERIFY(waitFor([&](auto done) {
                m_model->createSummary(first, QString(), QStringLiteral("youtube"), [done](bool) { done(); });
            }));
        } else {
            m_backend.onSequence("POST", kStream,
                { FakeResponse::eventStream(
                      { SseEvent::message(compact({ { "type", "delta" }, { "text", "Half" } })) }, true),
                    summaryStream(QStringLiteral("Second summary"), QStringLiteral("T"), QJsonArray {}) });
            show(first)->regenerateSummary(QStringLiteral("default-summary"));
            QTRY_VERIFY_WITH_TIMEOUT(m_backend.openStreamCount() == 1, 10000);
            view = show(second);
            if (ending == QLatin1String("stopped")) {
                view->regenerateSummary(QStringLiteral("meeting"));
                QTRY_VERIFY_WITH_TIMEOUT(
                    second->summary() == std::optional<QString>(QStringLiteral("Second summary")), 15000);
            } else {
                m_backend.pushEvent(SseEvent::message(compact({ { "type", "done" }, { "error", "overloaded" } })));
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QVERIFY(!view->summaryGenerationError().has_value());
        QCOMPARE(first->summary(), before);
        view = openFromList(first);
        QCOMPARE(view->summaryGenerationError(), std::optional<QString>(message));
        QCOMPARE(m_model->selectedDetailTab(), 0);
        auto* text = child<QLabel>(view, QStringLiteral("noteDetailSummaryErrorText"));
        QVERIFY(text);
        QTRY_VERIFY(text->isVisible());
        QCOMPARE(text->text(), message);
        QCOMPARE(view->editableSummary(), before.value_or(QString()));
        // Once seen, it is not shown again.
        view = show(first);
        QVERIFY(!view->summaryGenerationError().has_value());
    }

    // A summary that the plain request brings after the stream broke off is stored as a streamed one is:
    // without the blank lines around it, and its title without the blanks around it.
    void summaryOfTheFallbackIsStoredTrimmed()
    {
        m_backend.on("POST", kStream,
            FakeResponse::eventStream(
                { SseEvent::message(compact({ { "type", "delta" }, { "text", "Half" } })) }, true));
        m_backend.on("POST", "/api/summarize",
            FakeResponse::json(QJsonObject {
                { "summary", "\n\n## Plan\n- ship\n" }, { "title", "  Launch plan \n" }, { "tags", QJsonArray {} } }));
        Note* note = addNote(QStringLiteral("Untitled Note"), QStringLiteral("Before"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        view->regenerateSummary(QStringLiteral("meeting"));
        // Dropped only once the words reached the app: a stream that breaks before any arrive is opened again.
        QTRY_VERIFY_WITH_TIMEOUT(m_model->streamingSummaryViewModel()->hasReceivedFirstSummaryCopy(), 10000);
        m_backend.dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QCOMPARE(m_backend.requests("POST", "/api/summarize").size(), 1);
        QCOMPARE(note->summary(), std::optional<QString>(QStringLiteral("## Plan\n- ship")));
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Launch plan")));
        QCOMPARE(view->editableSummary(), QStringLiteral("## Plan\n- ship"));
        QCOMPARE(storedValue(note, QStringLiteral("title")), std::optional<QString>(QStringLiteral("Launch plan")));
    }

    // While a summary streams in, the tab shows only the loading view, never the Markdown source arriving
    // nor the summary it replaces; the finished summary is rendered with its headings in the accent.
    void streamedSummaryShowsOnlyTheLoadingViewThenItsRendering()
    {
        m_backend.onSequence("POST", kStream,
            { FakeResponse::eventStream(
                  { SseEvent::message(compact({ { "type", "delta" }, { "text", "## Summary\n- item" } })) }, true),
                summaryStream(QStringLiteral("## Plan\n- ship"), QStringLiteral("T"), QJsonArray {}) });
        Note* note = addNote(QStringLiteral("Streaming"), QStringLiteral("Old summary"), QStringLiteral("Words."));
        auto* view = show(note, 0);
        DetailTabPanel* panel = view->tabPanel();
        view->regenerateSummary(QStringLiteral("default-summary"));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_model->streamingSummaryViewModel()->displayedText().contains(QStringLiteral("- item")), 10000);
        QCoreApplication::processEvents();
        auto* loading = child<TranscriptLoadingView>(panel, QStringLiteral("noteDetailSummaryLoading"));
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (label->isVisible() && !(loading && loading->isAncestorOf(label)))
                QVERIFY2(!label->text().contains(QStringLiteral("item")), qPrintable(label->text()));
        }
        QVERIFY(loading && loading->isVisible());
        QCOMPARE(loading->message(), QStringLiteral("Generating Summary..."));
        QVERIFY(loading->startedAt().has_value());
        QVERIFY(!panel->summaryRendered()->isVisible());
        QVERIFY(!panel->summaryEditor()->isVisible());

        view->regenerateSummary(QStringLiteral("meeting"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isGeneratingSummary(), 15000);
        QTRY_VERIFY(panel->summaryRendered()->isVisible());
        QVERIFY(!loading->isVisible());
        const QTextDocument* rendered = panel->summaryRendered()->document();
        const QTextBlock heading = rendered->firstBlock();
        QCOMPARE(heading.text(), QStringLiteral("Plan"));
        QCOMPARE(heading.begin().fragment().charFormat().foreground().color(), ThemeManager::themeAccent());
        QVERIFY(rendered->toPlainText().contains(QStringLiteral("ship")));
    }

    // The Recording button opens the note being recorded on its transcript. The host replaces the screen as
    // soon as the selection changes, so the button's screen is gone before the jump is over.
    void recordingButtonOpensTheRecordingNote()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> recording = m_model->newNoteBeingRecorded();
        QVERIFY(recording);
        QTRY_VERIFY(m_model->activeRecordingNote());
        Note* other = addNote(QStringLiteral("Other"), QStringLiteral("Summary."), QStringLiteral("Words."));
        m_model->setSelectedNoteIDs({ other->objectID() });
        auto* view = show(other, 0);
        // The detail column's part: one screen per selected note.
        QObject host;
        connect(m_model.get(), &NotesListViewModel::selectedNoteIDsChanged, &host, [this] {
            if (m_view)
                m_view->disappear();
            m_view.reset();
        });
        auto* jump = child<QAbstractButton>(view, QStringLiteral("noteDetailJumpToRecordingTab"));
        QTRY_VERIFY(jump->isVisible());
        jump->click();
        QVERIFY(!m_view);
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID>({ recording->objectID() }));
        QCOMPARE(m_model->selectedDetailTab(), 2);
        bool stopped = false;
        show(recording, 2)->handleStopButton([&] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
    }

    // MARK: recording

    void stopStoresTheTranscriptOnce_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("replaceScreen");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("sessionAnswered");
        QTest::newRow("words") << "Hello there"
                               << "" << false << true << true;
        QTest::newRow("screen replaced during the stop") << "Hello there"
                                                         << "" << true << true << true;
        QTest::newRow("nothing said, default title") << ""
                                                     << "" << false << false << true;
        QTest::newRow("nothing said, typed title") << ""
                                                   << "Standup" << false << true << true;
        // The stop then ends the recording at once, within the press's own turn of the event loop.
        QTest::newRow("stopped before the session starts") << ""
                                                           << "" << false << false << false;
    }
    void stopStoresTheTranscriptOnce()
    {
        QFETCH(QString, spoken);
        QFETCH(QString, title);
        QFETCH(bool, replaceScreen);
        QFETCH(bool, kept);
        QFETCH(bool, sessionAnswered);
        serveTranscriptionSession();
        if (!sessionAnswered)
            m_backend.on("POST", "/api/transcription/start", FakeResponse::silent());
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        if (!title.isEmpty()) {
            note->setTitle(title);
            m_store->saveContext();
        }
        auto* view = show(note, 0);
        QCOMPARE(view->selectedTab(), 2);
        QVERIFY(view->isNoteBeingRecorded());
        QVERIFY(child<QWidget>(view, QStringLiteral("noteDetailRecordingStatusPill"))->isVisible());
        QVERIFY(!child<QWidget>(view, QStringLiteral("noteDetailChatButton"))->isVisible());
        QVERIFY(!view->isTranscriptUserEditable());
        if (!spoken.isEmpty()) {
            QVERIFY(speak(spoken, 0.2));
            QTRY_COMPARE(view->liveTranscriptText(), spoken);
        }
        ConsoleCapture console;
        int finished = 0;
        // Whoever the stop reports to goes on at once: the note is already gone or kept then.
        std::optional<bool> keptWhenDone;
        view->handleStopButton([&] {
            ++finished;
            keptWhenDone = bool(note) && !note->isDeleted();
        });
        QVERIFY(m_model->isTranscriptionPaused());
        // Further presses while the stop runs do nothing.
        QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailStopButton")), Qt::LeftButton);
        view->handleStopButton([&] { ++finished; });
        if (replaceScreen) {
            // The user picks another note while the recorder finishes.
            Note* other = addNote(QStringLiteral("Other"), QStringLiteral("S"));
            view->disappear();
            m_view.reset();
            show(other, 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 15000);
        QCOMPARE(console.lines().filter(QStringLiteral("Stop button pressed")).size(), 1);
        QVERIFY(!m_rig->recorder->isRecording());
        QVERIFY(!m_model->newNoteBeingRecorded());
        QVERIFY(!m_model->isTranscriptionPaused());
        QVERIFY(!m_model->isGeneratingSummary());
        QCOMPARE(keptWhenDone, std::optional<bool>(kept));
        QCOMPARE(bool(note) && !note->isDeleted(), kept);
        if (!kept)
            return;
        QCOMPARE(note->transcription(), spoken.isEmpty() ? std::nullopt : std::optional<QString>(spoken));
        QVERIFY(!note->summary().has_value());
        QVERIFY(!context()->hasChanges());
        QVERIFY(m_backend.requests("POST", kStream).isEmpty());
        if (!replaceScreen && !spoken.isEmpty()) {
            QCOMPARE(m_view->editableTranscript(), spoken);
            QCOMPARE(m_model->selectedDetailTab(), 2);
            QVERIFY(!child<QWidget>(m_view.get(), QStringLiteral("noteDetailRecordingStatusPill"))->isVisible());
            QVERIFY(child<QWidget>(m_view.get(), QStringLiteral("noteDetailTranscriptSummarizeButton"))->isVisible());
        }
    }

    // The live service sends its last words seconds after Stop. The transcript offers no editor until they are
    // in the note, where an edit saved meanwhile would be written over; a title typed meanwhile stays, and an
    // edit made once the stop is over is kept with the last words.
    void editsDuringTheStopKeepTheLastWords()
    {
        const QString spoken = QStringLiteral("Hello there.");
        const QString last = QStringLiteral("And the last words.");
        serveTranscriptionSession();
        ManualClock serviceClock(1000);
        m_live->setClock(serviceClock);
        m_live->setFinalizeDelay(std::chrono::seconds(3));
        const auto restore = qScopeGuard([this] {
            m_live->setFinalizeDelay(std::chrono::milliseconds(0));
            m_live->setClock(Clock::system());
        });
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        auto* view = show(note, 2);
        QVERIFY(speak(spoken, 0.2));
        QTRY_COMPARE(view->liveTranscriptText(), spoken);
        m_live->enqueueResultAtFinalize(FakeLiveTranscriptionServer::makeResult(last, true, 1.0, 1.5, 0));

        bool stopped = false;
        view->handleStopButton([&] { stopped = true; });
        QTRY_COMPARE_WITH_TIMEOUT(m_live->textMessageCount(QStringLiteral("CloseStream")), 1, 10000);
        QVERIFY(!m_rig->recorder->isRecording());
        auto* edit = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptEditButton"));
        QVERIFY(!edit->isVisible());
        QVERIFY(!view->isTranscriptUserEditable());
        view->tabPanel()->editTranscript();
        QVERIFY(!view->tabPanel()->transcriptEditor()->isVisible());
        QWidget* title = child<ThemedTextField>(view, QStringLiteral("noteDetailTitle"))->editor();
        title->setFocus();
        QTRY_VERIFY(title->hasFocus());
        QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(title, QStringLiteral("Kickoff"));
        QTest::keyClick(title, Qt::Key_Return);

        serviceClock.advance(3);
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
        QVERIFY(note);
        const QString whole = note->transcription().value_or(QString());
        QVERIFY2(whole.contains(spoken) && whole.contains(last), qPrintable(whole));
        QCOMPARE(note->title(), std::optional<QString>(QStringLiteral("Kickoff")));
        QTRY_VERIFY(edit->isVisible());
        ThemedTextEditor* editor = editAtEnd(view, 2);
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral(" Edited."));
        m_clock.advance(2.1);
        const std::optional<QString> edited(whole + QStringLiteral(" Edited."));
        QCOMPARE(note->transcription(), edited);
        QCOMPARE(storedValue(note, QStringLiteral("transcription")), edited);
        QCOMPARE(storedValue(note, QStringLiteral("title")), std::optional<QString>(QStringLiteral("Kickoff")));
    }

    // A summary asked for while the stop still waits for the live service's last words would be made without
    // them: nothing offers one until they are in the note (Generate Summary without a summary, the more menu's
    // Template row with one), and one made then covers the whole recording.
    void summaryWaitsForTheStopsLastWords_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("control");
        QTest::newRow("under the transcript") << ""
                                              << "noteDetailTranscriptSummarizeButton";
        QTest::newRow("on the summary tab") << ""
                                            << "noteDetailSummaryGenerateButton";
        QTest::newRow("template menu") << "Earlier summary."
                                       << "noteDetailMenuTemplate";
    }
    void summaryWaitsForTheStopsLastWords()
    {
        QFETCH(QString, summary);
        QFETCH(QString, control);
        const QString last = QStringLiteral("And the last words.");
        serveTranscriptionSession();
        ManualClock serviceClock(1000);
        m_live->setClock(serviceClock);
        m_live->setFinalizeDelay(std::chrono::seconds(3));
        const auto restore = qScopeGuard([this] {
            m_live->setFinalizeDelay(std::chrono::milliseconds(0));
            m_live->setClock(Clock::system());
        });
        QPointer<Note> note = addNote(QStringLiteral("Plan"),
            summary.isEmpty() ? std::nullopt : std::optional<QString>(summary), QStringLiteral("Earlier words."));
        auto* view = show(note, 2);
        QVERIFY(waitFor([&](auto done) { m_model->resumeTranscriptionOnNote(note, done); }));
        QTRY_VERIFY(m_rig->recorder->isRecording());
        m_live->enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Hello there."), true, 0.2, 0.8, 0));
        QVERIFY(QTest::qWaitFor([&] { return m_live->isClientConnected(); }, 10000));
        QVERIFY(m_live->releaseNextResult());
        QTRY_VERIFY(view->liveTranscriptText().contains(QStringLiteral("Hello there.")));
        m_live->enqueueResultAtFinalize(FakeLiveTranscriptionServer::makeResult(last, true, 1.0, 1.5, 0));
        bool stopped = false;
        view->handleStopButton([&] { stopped = true; });
        QTRY_COMPARE_WITH_TIMEOUT(m_live->textMessageCount(QStringLiteral("CloseStream")), 1, 10000);
        const int tab = control == QLatin1String("noteDetailSummaryGenerateButton") ? 0 : 2;
        view->setSelectedTab(tab);
        if (control == QLatin1String("noteDetailMenuTemplate")) {
            QTest::mouseClick(child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton")), Qt::LeftButton);
            QTRY_VERIFY(shownRow(view, QStringLiteral("noteDetailMenuDelete")));
        }
        const auto offered = [&] {
            if (control == QLatin1String("noteDetailMenuTemplate"))
                return shownRow(view, control) != nullptr;
            return child<QWidget>(view, control)->isVisible();
        };
        QVERIFY(!offered());

        serviceClock.advance(3);
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
        // The stop turns the screen to the transcript.
        view->setSelectedTab(tab);
        QTRY_VERIFY(offered());
        m_backend.on("POST", kStream, summaryStream(QStringLiteral("## Plan"), QStringLiteral("Plan"), QJsonArray {}));
        view->regenerateSummary(QStringLiteral("default-summary"));
        QTRY_COMPARE(m_backend.requests("POST", kStream).size(), 1);
        const QString sent
            = m_backend.requests("POST", kStream).first().json()[QStringLiteral("transcription")].toString();
        QVERIFY2(sent.contains(QStringLiteral("Earlier words.")) && sent.contains(last), qPrintable(sent));
    }

    // MARK: pure rules

    void normalizeYouTubeURL_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("watch page keeps v") << "https://www.youtube.com/watch?v=abc&t=10&list=PL"
                                            << "https://www.youtube.com/watch?v=abc";
        QTest::newRow("short link loses its query") << "https://youtu.be/abc?si=xyz&t=5"
                                                    << "https://youtu.be/abc";
        QTest::newRow("mobile site, v second") << "https://m.youtube.com/watch?feature=share&v=abc"
                                               << "https://m.youtube.com/watch?v=abc";
        QTest::newRow("playlist without v") << "https://www.youtube.com/playlist?list=PL"
                                            << "https://www.youtube.com/playlist?";
        QTest::newRow("capital host unchanged") << "https://WWW.YouTube.com/watch?v=abc&t=1"
                                                << "https://WWW.YouTube.com/watch?v=abc&t=1";
        QTest::newRow("no scheme unchanged") << "youtube.com/watch?v=abc&t=1"
                                             << "youtube.com/watch?v=abc&t=1";
        QTest::newRow("other host") << "https://example.com/?v=1&x=2"
                                    << "https://example.com/?v=1&x=2";
    }
    void normalizeYouTubeURL()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(pendra::normalizeYouTubeURL(input), output);
    }

    void sourceLinkOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https") << "https://example.com/page" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("bar in the query") << "https://fonts.googleapis.com/css?family=Roboto|Open+Sans" << true;
        QTest::newRow("space and quotes") << "https://example.com/a b?q=\"x\"" << true;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("other scheme") << "smb://server/share" << false;
        QTest::newRow("markup") << "<b>notes</b> & more" << false;
    }
    void sourceLinkOpensOnlyWebAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, openable);
        Note* note = addNote(QStringLiteral("Page"));
        note->setNoteType(QStringLiteral("url"));
        note->setSourceURL(address);
        m_store->saveContext();
        auto* view = show(note, 2);
        auto* field = child<URLFieldContent>(view, QStringLiteral("noteDetailSourceURL"));
        QVERIFY(field);
        QVERIFY(field->isDisplayState());
        QCOMPARE(field->link()->property("openable").toBool(), openable);
        QCOMPARE(field->link()->textFormat(), Qt::PlainText);
        QCOMPARE(shownToolTip(field->link()->toolTip()), address);
        QList<QUrl> opened;
        UrlOpener::setOpenerForTesting([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        const auto desktopOpener = qScopeGuard([] { UrlOpener::setOpenerForTesting({}); });
        QTest::mouseClick(field->link(), Qt::LeftButton);
        QCOMPARE(opened.size(), openable ? 1 : 0);
    }

    // Only a left click opens the address: a right-click, or a press dragged off the link before it is let go,
    // opened the browser as well.
    void sourceLinkOpensOnlyOnAClick()
    {
        Note* note = addNote(QStringLiteral("Page"));
        note->setNoteType(QStringLiteral("url"));
        note->setSourceURL(QStringLiteral("https://example.com/page"));
        m_store->saveContext();
        auto* view = show(note, 2);
        auto* field = child<URLFieldContent>(view, QStringLiteral("noteDetailSourceURL"));
        QVERIFY(field && field->isDisplayState());
        QList<QUrl> opened;
        UrlOpener::setOpenerForTesting([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        const auto desktopOpener = qScopeGuard([] { UrlOpener::setOpenerForTesting({}); });
        QWidget* link = field->link();
        QTest::mouseClick(link, Qt::RightButton);
        QTest::mouseClick(link, Qt::MiddleButton);
        QTest::mousePress(link, Qt::LeftButton);
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 20, link->height() / 2));
        QVERIFY(opened.isEmpty());
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://example.com/page")) });
    }

    // Return in the paste field stores the address and ends the editing as in any field: the keyboard
    // leaves the field for the window. It went on to the summary or the transcript's Edit button under the
    // link that took the field's place, which lit up with a focus frame.
    void returnStoresTheAddressAndEndsTheEditing_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("summary");
        QTest::newRow("summary below") << 0 << "Short.";
        QTest::newRow("transcript below") << 2 << "";
    }

    void returnStoresTheAddressAndEndsTheEditing()
    {
        QFETCH(int, tab);
        QFETCH(QString, summary);
        Note* note = addNote(QStringLiteral("Page"), summary.isEmpty() ? std::nullopt : std::optional(summary),
            QStringLiteral("Words."));
        note->setNoteType(QStringLiteral("url"));
        m_store->saveContext();
        auto* view = show(note, tab);
        auto* field = child<URLFieldContent>(view, QStringLiteral("noteDetailSourceURL"));
        QVERIFY(field);
        QWidget* editor = field->field()->editor();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClicks(editor, QStringLiteral("https://example.com/page"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(note->sourceURL(), std::optional<QString>(QStringLiteral("https://example.com/page")));
        QTRY_VERIFY(field->isDisplayState());
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), view->window());
    }

    void sourceLinkWorksFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    // An imported note's address works from the keyboard as under the pointer: Tab reaches the link with a
    // ring, Return or Space opens it, and its clear button, shown while the keyboard is there, comes next
    // and clears the address, leaving the keyboard in the field for a new one. The pointer alone could open
    // or clear it.
    void sourceLinkWorksFromTheKeyboard()
    {
        QFETCH(int, key);
        QList<QUrl> opened;
        UrlOpener::setOpenerForTesting([&opened](const QUrl& url) {
            opened.append(url);
            return true;
        });
        const auto desktopOpener = qScopeGuard([] { UrlOpener::setOpenerForTesting({}); });
        Note* note = addNote(QStringLiteral("Video"));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=abc"));
        m_store->saveContext();
        auto* view = show(note, 2);
        auto* field = child<URLFieldContent>(view, QStringLiteral("noteDetailSourceURL"));
        QVERIFY(field && field->isDisplayState());
        QTRY_VERIFY(field->link()->isVisible());
        QVERIFY(!field->clearButton()->isVisible());
        child<QWidget>(view, QStringLiteral("noteDetailMoreMenuButton"))->setFocus(Qt::TabFocusReason);
        for (int step = 0; step < 12 && QApplication::focusWidget() != field->link(); ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field->link());
        QVERIFY(keyboard_focus::showsRing(field->link()));
        QTRY_VERIFY(field->clearButton()->isVisible());
        QTest::keyClick(field->link(), Qt::Key(key));
        QCOMPARE(opened, QList<QUrl> { QUrl(QStringLiteral("https://www.youtube.com/watch?v=abc")) });
        QTest::keyClick(field->link(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), field->clearButton());
        QTest::keyClick(field->clearButton(), Qt::Key(key));
        QTRY_VERIFY(!note->sourceURL().has_value() || note->sourceURL()->isEmpty());
        QTRY_VERIFY(field->field()->isVisible());
        QCOMPARE(QApplication::focusWidget(), field->field()->editor());
    }

    // In a short window a recording whose words still fit on the page offers no jump to the latest words: the
    // page scrolls only for the room kept under the tabs, and the jump led to that empty room, away from the words.
    void noJumpWhileTheWordsAreInSight_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::newRow("listening") << QString();
        QTest::newRow("a few words") << QStringLiteral("we agreed to ship on friday");
    }
    void noJumpWhileTheWordsAreInSight()
    {
        QFETCH(QString, spoken);
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        auto* view = show(note, 2);
        view->resize(700, 360);
        auto* area = child<QScrollArea>(view, QStringLiteral("noteDetailScrollArea"));
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 20);
        if (!spoken.isEmpty()) {
            QVERIFY(speak(spoken, 0.2));
            QTRY_COMPARE(view->liveTranscriptText(), spoken);
        }
        area->verticalScrollBar()->setValue(0);
        m_clock.advance(0.1);
        QVERIFY(view->isNoteBeingRecorded());
        QVERIFY(!view->shouldShowScrollToLatestControl());
        QVERIFY(!child<QWidget>(view, QStringLiteral("noteDetailJumpToLatestButton"))->isVisible());
        int finished = 0;
        view->handleStopButton([&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    }

    // Beside the controls floating over the transcript's foot (Resume Transcription and Generate Summary, or the
    // live caption while recording) the pointer reaches the transcript, so the wheel scrolls it there too; the
    // controls themselves still take it.
    void transcriptTakesThePointerBesideTheFloatingControls_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::newRow("stopped") << false;
        QTest::newRow("recording") << true;
    }
    void transcriptTakesThePointerBesideTheFloatingControls()
    {
        QFETCH(bool, recording);
        QString transcript;
        for (int i = 1; i <= 30; ++i)
            transcript += QStringLiteral("Paragraph %1 about the launch plan and the beta.\n\n").arg(i);
        Note* note = addNote(QStringLiteral("Launch"), std::nullopt, transcript.trimmed());
        auto* view = show(note, 2);
        auto* resume = child<QAbstractButton>(view, QStringLiteral("noteDetailTranscriptResumeButton"));
        QTRY_VERIFY(resume->isVisible());
        QList<QWidget*> controls { resume,
            child<QWidget>(view, QStringLiteral("noteDetailTranscriptSummarizeButton")) };
        QWidget* row = child<QWidget>(view, QStringLiteral("noteDetailTranscriptActionBar"));
        if (recording) {
            serveTranscriptionSession();
            QTest::mouseClick(resume, Qt::LeftButton);
            QTRY_VERIFY(view->isNoteBeingRecorded());
            QVERIFY(speak(QStringLiteral("we agreed to ship on friday"), 0.2));
            auto* bubble = child<QWidget>(view, QStringLiteral("noteDetailLiveBubble"));
            QTRY_VERIFY(bubble->isVisible());
            row = child<QWidget>(view, QStringLiteral("noteDetailLiveOverlay"));
            controls = { bubble, child<QWidget>(view, QStringLiteral("noteDetailJumpToLatestButton")) };
        }
        QTRY_VERIFY(row->isVisible());
        QCoreApplication::processEvents();
        auto* scroll = child<QScrollArea>(view, QStringLiteral("noteDetailScrollArea"));
        const int middle = row->geometry().center().y();
        for (const int x : { 8, view->width() / 4, view->width() * 3 / 4 }) {
            const QPoint at(x, middle);
            bool onControl = false;
            for (QWidget* control : std::as_const(controls))
                onControl = onControl || QRect(control->mapTo(view, QPoint()), control->size()).contains(at);
            if (onControl)
                continue;
            QWidget* under = view->childAt(at);
            QVERIFY2(under && scroll->isAncestorOf(under),
                qPrintable(QStringLiteral("(%1, %2) reaches %3")
                               .arg(x)
                               .arg(middle)
                               .arg(under ? under->objectName() + QLatin1Char(' ') + under->metaObject()->className()
                                          : QStringLiteral("nothing"))));
        }
        for (QWidget* control : std::as_const(controls)) {
            if (!control->isVisible() || control->testAttribute(Qt::WA_TransparentForMouseEvents))
                continue;
            QWidget* under = view->childAt(control->mapTo(view, control->rect().center()));
            QVERIFY(under == control || control->isAncestorOf(under));
        }
        if (!recording)
            return;
        int finished = 0;
        view->handleStopButton([&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    }

    // A display switch of the settings shows or hides its part of a note already open, both ways, at once.
    void displaySwitchesReachAnOpenNote_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("part");
        QTest::newRow("Show Tags") << "showTags"
                                   << "noteDetailAddTagButton";
        QTest::newRow("Show Source URL") << "showSourceURL"
                                         << "noteDetailSourceURL";
    }
    void displaySwitchesReachAnOpenNote()
    {
        QFETCH(QString, key);
        QFETCH(QString, part);
        Note* note = addNote(QStringLiteral("Page"));
        note->setNoteType(QStringLiteral("url"));
        m_store->saveContext();
        auto* view = show(note, 0);
        auto* shown = child<QWidget>(view, part);
        QVERIFY(shown);
        QVERIFY(!shown->isHidden());
        UserDefaults::standard().setValue(key, false);
        QVERIFY(shown->isHidden());
        UserDefaults::standard().setValue(key, true);
        QVERIFY(!shown->isHidden());
    }

    // Live captions switched off during a recording leave the Transcript tab without its caption at once, also
    // while the jump to the latest words is offered; switched on again, the caption is back. The caption stands
    // centred over the page.
    void liveCaptionsSwitchReachesTheRecordingNote()
    {
        const auto forget = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showLiveCaptions")); });
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        QPointer<Note> note = m_model->newNoteBeingRecorded();
        QVERIFY(note);
        auto* view = show(note, 2);
        view->resize(700, 360);
        const QString spoken = QStringLiteral("we agreed to ship the release on friday ").repeated(40).trimmed();
        QVERIFY(speak(spoken, 0.2));
        QTRY_COMPARE(view->liveTranscriptText(), spoken);
        auto* caption = child<QWidget>(view, QStringLiteral("noteDetailLiveBubble"));
        QVERIFY(view->isNoteBeingRecorded());
        QTRY_VERIFY(caption->isVisible());
        // Centred over the page like the recording pill below it, with or without the jump button beside it.
        const auto centred = [&] {
            const QWidget* page = child<QScrollArea>(view, QStringLiteral("noteDetailScrollArea"))->viewport();
            const qreal middle = QRectF(QRect(page->mapTo(view, QPoint()), page->size())).center().x();
            return qAbs(QRectF(QRect(caption->mapTo(view, QPoint()), caption->size())).center().x() - middle) <= 1;
        };
        QTRY_VERIFY(centred());
        UserDefaults::standard().setValue(QStringLiteral("showLiveCaptions"), false);
        QVERIFY(!caption->isVisible());
        // Scrolled up from the latest words, the page offers the jump back to them.
        child<QScrollArea>(view, QStringLiteral("noteDetailScrollArea"))->verticalScrollBar()->setValue(0);
        m_clock.advance(0.1);
        QVERIFY(view->shouldShowScrollToLatestControl());
        QVERIFY(!caption->isVisible());
        UserDefaults::standard().setValue(QStringLiteral("showLiveCaptions"), true);
        QVERIFY(caption->isVisible());
        QTRY_VERIFY(centred());
        int finished = 0;
        view->handleStopButton([&] { ++finished; });
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    }

    // The clear control that hovering the source link brings stands out from the page in either appearance.
    void sourceLinkClearControlIsVisible_data()
    {
        QTest::addColumn<ThemeManager::AppearanceMode>("mode");
        QTest::newRow("light") << ThemeManager::AppearanceMode::light;
        QTest::newRow("dark") << ThemeManager::AppearanceMode::dark;
    }
    void sourceLinkClearControlIsVisible()
    {
        QFETCH(ThemeManager::AppearanceMode, mode);
        ThemeManager::shared().setCurrentAppearanceMode(mode);
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light); });
        Note* note = addNote(QStringLiteral("Video"));
        note->setNoteType(QStringLiteral("youtube"));
        note->setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=abc"));
        m_store->saveContext();
        auto* view = show(note, 2);
        auto* field = child<URLFieldContent>(view, QStringLiteral("noteDetailSourceURL"));
        QVERIFY(field && field->isDisplayState());
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), field->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(field, &enter);
        auto* clear = child<QWidget>(view, QStringLiteral("noteDetailSourceURLClear"));
        QTRY_VERIFY(clear->isVisible());
        const QImage shot = view->grab(QRect(clear->mapTo(view, QPoint(0, 0)), clear->size())).toImage();
        const int page = palette::secondaryBackground().lightness();
        int farthest = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                farthest = std::max(farthest, std::abs(shot.pixelColor(x, y).lightness() - page));
        QVERIFY2(farthest > 60, qPrintable(QString::number(farthest)));
    }

    // The Transcript tab's waiting display and its empty state stand in the middle of the page under the
    // header, like the Summary tab's, instead of at its top with the rest of the page left blank.
    void transcriptTabStatesFillThePage_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("shown");
        QTest::newRow("web page importing") << "url"
                                            << "Loading content..."
                                            << "transcriptTabLoading";
        QTest::newRow("video without transcript") << "youtube"
                                                  << ""
                                                  << "transcriptTabEmpty";
        QTest::newRow("recording without words") << "transcription"
                                                 << ""
                                                 << "transcriptTabEmpty";
    }
    void transcriptTabStatesFillThePage()
    {
        QFETCH(QString, type);
        QFETCH(QString, transcript);
        QFETCH(QString, shown);
        Note* note = addNote(QStringLiteral("Note"));
        note->setNoteType(type);
        note->setTranscription(transcript);
        m_store->saveContext();
        auto* view = show(note, 2);
        auto* state = child<QWidget>(view, shown);
        auto* space = child<QWidget>(view, QStringLiteral("transcriptTabActionBarSpace"));
        // The tab's page: its host's, under the Edit row.
        QWidget* page = child<QWidget>(view, QStringLiteral("transcriptTabView"))->parentWidget()->parentWidget();
        QTRY_VERIFY(state->isVisible());
        // Down to the page's end, less the room kept for the action bar.
        const auto gap = [&] {
            const int reserved = space->isVisible() ? space->height() : 0;
            return page->height() - (state->mapTo(page, QPoint(0, state->height())).y() + reserved);
        };
        QTRY_VERIFY2(qAbs(gap()) <= 1, qPrintable(QString::number(gap())));
    }

    void durationText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0m 0s";
        QTest::newRow("just under a minute") << 59.9 << "0m 59s";
        QTest::newRow("a minute") << 60.0 << "1m 0s";
        QTest::newRow("no hours") << 3725.0 << "62m 5s";
    }
    void durationText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(NoteDetailPlaceholderView::durationText(seconds), text);
    }
};

QTEST_MAIN(TestNoteDetail)
#include "tst_notedetail.moc"
