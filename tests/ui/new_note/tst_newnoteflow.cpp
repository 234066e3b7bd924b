/*
 * Drives the ways to start a note as a user would: the welcome screen's button, the note screen's
 * "+", their menu, the first-use question and the two address sheets. Two stored settings decide
 * what a press does: ask the question, open the menu or record at once. From the menu a sheet
 * opens, and its address goes through the model to a fake backend, so replies have to be
 * registered before an import starts. Each test function and data row gets its own workspace and
 * model in init, and cleanup closes dialogs before the workspace goes. Much of the work finishes
 * on later turns of the event loop, so results are waited for.
 */
#include "support/WorkspaceFixture.h"

#include "platform/ProcessList.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/FocusRingCheck.h"
#include "support/ThemeLook.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "ui/common/NewNoteMenuButton.h"
#include "ui/common/NewNotePrimaryButtonLabel.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/PopupOverlay.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/new_note/NewNoteOptionsPopoverView.h"
#include "ui/new_note/NoteDetailNewNoteButton.h"
#include "ui/new_note/URLInputSheet.h"
#include "ui/new_note/URLInputValidation.h"
#include "ui/new_note/WelcomeNewNoteOverlay.h"
#include "ui/new_note/WelcomeView.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace pendra;
using namespace pendra::test;

namespace {

// Used both to register a reply and to count the requests that arrived, so the two can't drift
// apart.
const QString kYouTubePath = QStringLiteral("/api/youtube/transcript");
const QString kParsePath = QStringLiteral("/api/parse-url");
const QString kSummary = QStringLiteral("Imported summary");

// The summary that follows an import, streamed to its end so nothing is left in flight.
FakeResponse summaryStream()
{
    // The JSON is written compactly because a data line in an event stream ends at a line break.
    const QJsonObject done { { "type", "done" }, { "summary", kSummary }, { "tags", QJsonArray { "import" } } };
    return FakeResponse::eventStream({ SseEvent::message(QJsonDocument(done).toJson(QJsonDocument::Compact)) });
}

// Looks for the named frame first and then for the editor inside it. Returns null when the frame
// is not there, so a renamed object shows up as a missing editor.
QLineEdit* urlEditor(URLInputSheet* sheet)
{
    auto* frame
        = sheet->findChild<QWidget*>(sheet->kind() == URLInputSheet::Kind::youTube ? QStringLiteral("youtubeURLInput")
                                                                                   : QStringLiteral("webURLInput"));
    return frame ? frame->findChild<QLineEdit*>() : nullptr;
}

// The object names differ by kind only in their prefix: "ImportButton" becomes
// youtubeURLImportButton on one sheet and webURLImportButton on the other.
QPushButton* sheetButton(URLInputSheet* sheet, const QString& name)
{
    const QString prefix
        = sheet->kind() == URLInputSheet::Kind::youTube ? QStringLiteral("youtubeURL") : QStringLiteral("webURL");
    return sheet->findChild<QPushButton*>(prefix + name);
}

// The sheet of that kind open over the application now, if any.
URLInputSheet* openSheet()
{
    // An open sheet is a window of its own, so it is found among the top-level widgets. Visibility
    // is checked because a closed sheet can still exist until the event loop deletes it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* sheet = qobject_cast<URLInputSheet*>(widget); sheet && sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

// Goes by object name as well as type, so another message box is not taken for the first-use
// question. The result is null while no question is showing, which lets callers poll it.
QMessageBox* openPrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->isVisible() && box->objectName() == QLatin1String("newNoteFlowSetupPrompt"))
            return box;
    }
    return nullptr;
}

// An empty configured removes the key, which means the question was never answered; that is a
// different state from a stored false. The recording choice is written in either case.
void storeMode(std::optional<bool> configured, bool recordByDefault)
{
    UserDefaults& defaults = UserDefaults::standard();
    if (configured)
        defaults.setValue(NewNoteFlow::kHasConfiguredModeKey, *configured);
    else
        defaults.remove(NewNoteFlow::kHasConfiguredModeKey);
    defaults.setValue(NewNoteFlow::kStartWithRecordingByDefaultKey, recordByDefault);
}

} // namespace

// QObject has to be the first base for moc. The fixture is a private base, and its model, backend
// and recorder rig are used here directly as members.
class TestNewNoteFlow : public QObject, WorkspaceFixture {
    Q_OBJECT

    int noteCount() const { return context()->count(Note::fetchRequest()); }

    void serveYouTube()
    {
        // The delay leaves a stretch in which the import is under way, as with a real server. The
        // summary route is registered too, because an imported transcript is summarised straight
        // afterwards.
        m_backend.on("POST", kYouTubePath,
            FakeResponse::json(
                QJsonObject { { "title", "Video" }, { "description", "About it" }, { "transcript", "Spoken words" } })
                .after(150));
        m_backend.on("POST", "/api/summarize/stream", summaryStream());
    }

    // The welcome screen as the notes list hosts it: its import requests open the sheets.
    std::unique_ptr<WelcomeView> makeWelcome()
    {
        // The lambdas keep the raw pointer, which stays the same when the unique_ptr is returned
        // to the caller. The view is also the context of both connections, so they end with it.
        auto view = std::make_unique<WelcomeView>(m_model.get());
        connect(view.get(), &WelcomeView::importYouTubeRequested, view.get(),
            [this, w = view.get()] { NewNoteFlow::presentImportSheet(URLInputSheet::Kind::youTube, w, *m_model); });
        connect(view.get(), &WelcomeView::importWebPageRequested, view.get(),
            [this, w = view.get()] { NewNoteFlow::presentImportSheet(URLInputSheet::Kind::webPage, w, *m_model); });
        view->resize(900, 640);
        view->show();
        return view;
    }

    // Waits until the recorder records the new note the flow started.
    bool waitForRecordingNote()
    {
        // All three conditions are needed: the note can exist before the recorder runs, and a note
        // from an import has another type. The result is false after 15 seconds, so callers have
        // to check it.
        return QTest::qWaitFor(
            [&] {
                Note* note = m_model->newNoteBeingRecorded();
                return note && note->noteType() == std::optional<QString>("transcription")
                    && m_rig->recorder->isRecording();
            },
            15000);
    }

    // A test that fails returns early and can leave its dialog open. openSheet and openPrompt
    // search the whole application, so the next test would find that dialog in place of its own.
    void closeLeftovers()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget) && widget->isVisible())
                widget->close();
        }
    }

private slots:
    void initTestCase() { QVERIFY(setUpOnce()); }

    void init()
    {
        QVERIFY(startWorkspace());
        // Both settings are removed so that no test inherits an answered question. A test that
        // needs an answer stores it with storeMode.
        UserDefaults::standard().remove(NewNoteFlow::kHasConfiguredModeKey);
        UserDefaults::standard().remove(NewNoteFlow::kStartWithRecordingByDefaultKey);
        makeModel();
        serveTranscriptionSession();
    }

    void cleanup()
    {
        // Dialogs go first, while the model and workspace they were opened for still exist.
        closeLeftovers();
        stopWorkspace();
    }

    // MARK: the sheets' checks

    void urlChecks_data()
    {
        // The message column is filled in valid rows as well, since validationMessage returns the
        // format hint whenever the field is not empty. Whether it is shown is the separate
        // messageBeforeSubmit column, and imported is compared only for valid rows.
        QTest::addColumn<URLInputSheet::Kind>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("messageBeforeSubmit");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("imported");
        const auto yt = URLInputSheet::Kind::youTube;
        const auto web = URLInputSheet::Kind::webPage;
        const QString ytEmpty = QStringLiteral("Please enter a YouTube URL to import.");
        const QString ytHint
            = QStringLiteral("Enter a valid YouTube link (youtube.com/watch?v=\u2026 or youtu.be/\u2026)");
        const QString webHint = QStringLiteral("URL must start with http:// or https://");
        // Spaces, a line break and a tab are trimmed away, so this counts as an empty field: not
        // valid, but with no message until a submit is tried.
        QTest::newRow("blanks count as empty") << yt << " \n\t " << false << false << ytEmpty << QString();
        QTest::newRow("a word shows the hint at once") << yt << "youtube" << false << true << ytHint << QString();
        QTest::newRow("shorts fail") << yt << "https://www.youtube.com/shorts/abc" << false << true << ytHint
                                     << QString();
        // The host is recognised in capitals, yet the address is passed on with its case kept,
        // because the video's id depends on case.
        QTest::newRow("capitals and blanks: trimmed, case kept")
            << yt << "  HTTPS://WWW.YOUTUBE.COM/watch?v=AbC  " << true << false << ytHint
            << "HTTPS://WWW.YOUTUBE.COM/watch?v=AbC";
        // Each v item is kept in its order and the others are dropped, so
        // v=abc&list=PL1&t=30&v=def becomes v=abc&v=def.
        QTest::newRow("watch page keeps only v")
            << yt << "https://www.youtube.com/watch?v=abc&list=PL1&t=30&v=def" << true << false << ytHint
            << "https://www.youtube.com/watch?v=abc&v=def";
        // The v item need not be the first one. The host stays m.youtube.com; only the query is
        // cut down.
        QTest::newRow("video item after another passes, kept alone")
            << yt << "https://m.youtube.com/watch?app=desktop&v=abc&t=30" << true << false << ytHint
            << "https://m.youtube.com/watch?v=abc";
        // The "#" starts the fragment, so the v=abc after it is not part of the query and does not
        // count.
        QTest::newRow("watch page without a video item fails")
            << yt << "https://www.youtube.com/watch?list=PL1#&v=abc" << false << true << ytHint << QString();
        // A short link has the video's id in its path, so the whole query can go.
        QTest::newRow("short link loses its query")
            << yt << "https://youtu.be/abc?si=xyz&t=4" << true << false << ytHint << "https://youtu.be/abc";
        // An empty v item and a missing scheme are both let through, and the address is passed on
        // as typed.
        QTest::newRow("bare watch form passes as typed")
            << yt << "youtube.com/watch?v=" << true << false << ytHint << "youtube.com/watch?v=";
        // The text "youtu.be/" in the path is enough for this address to pass. As the host is not
        // a YouTube one, the query ?a=1 is left alone.
        QTest::newRow("other host unchanged") << yt << "https://example.com/youtu.be/x?a=1" << true << false << ytHint
                                              << "https://example.com/youtu.be/x?a=1";
        QTest::newRow("web: capital scheme passes unchanged")
            << web << " HTTPS://Example.com/A?b=1 " << true << false << webHint << "HTTPS://Example.com/A?b=1";
        // The web check looks only at how the address begins, so a bare scheme is valid.
        QTest::newRow("web: scheme alone passes") << web << "http://" << true << false << webHint << "http://";
        QTest::newRow("web: other scheme") << web << "ftp://example.com" << false << true << webHint << QString();
        QTest::newRow("web: no scheme") << web << "example.com/page" << false << true << webHint << QString();
        QTest::newRow("web: empty") << web << "" << false << false << QStringLiteral("Please enter a URL to import.")
                                    << QString();
    }
    void urlChecks()
    {
        QFETCH(URLInputSheet::Kind, kind);
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(bool, messageBeforeSubmit);
        QFETCH(QString, message);
        QFETCH(QString, imported);
        // The sheet is never shown: the checks depend only on its kind and its text.
        URLInputSheet sheet(kind);
        sheet.setUrlString(typed);
        QCOMPARE(sheet.isValid(), valid);
        QCOMPARE(sheet.showsValidationMessage(), messageBeforeSubmit);
        QCOMPARE(sheet.validationMessage(), message);
        if (valid)
            QCOMPARE(sheet.importedURL(), imported);
    }

    // MARK: the sheets import once, only on request

    void sheetImportsOnlyOnReturnOrImport_data()
    {
        // Each action is a list of steps separated by spaces. The rows with two submits still
        // expect one import, and the rows that leave the sheet in another way expect none.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("imports");
        QTest::newRow("Return") << "return" << 1;
        QTest::newRow("Return twice") << "return return" << 1;
        QTest::newRow("Return, then Import") << "return import" << 1;
        QTest::newRow("Import twice") << "import import" << 1;
        QTest::newRow("Cancel (the field loses the focus)") << "cancel" << 0;
        QTest::newRow("Escape") << "escape" << 0;
        QTest::newRow("window closed") << "close" << 0;
        QTest::newRow("Tab away, then Escape") << "tab escape" << 0;
    }
    void sheetImportsOnlyOnReturnOrImport()
    {
        QFETCH(QString, action);
        QFETCH(int, imports);
        QWidget window;
        window.resize(800, 600);
        window.show();
        QStringList received;
        // Allocated on the heap because the attribute makes Qt delete the sheet when it closes.
        // The QPointer turns null at that moment, which is how the end of the sheet is noticed.
        auto* sheet = new YouTubeURLInputView(&window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<URLInputSheet> alive(sheet);
        sheet->setOnImport([&](const QString& url) { received.append(url); });
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QLineEdit* editor = urlEditor(sheet);
        QVERIFY(editor);
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("https://youtu.be/abc?t=3"));
        // The field keeps what was typed, including ?t=3. The address is shortened only when it is
        // handed to the import, as the last check shows.
        QCOMPARE(sheet->urlString(), QStringLiteral("https://youtu.be/abc?t=3"));
        // The buttons are looked up once, before any step. Closing deletes the sheet through the
        // event loop and not at once, so the second step in "return import" still has a button
        // object to press.
        QPushButton* import = sheetButton(sheet, QStringLiteral("ImportButton"));
        QPushButton* cancel = sheetButton(sheet, QStringLiteral("CancelButton"));
        QVERIFY(import && cancel);
        for (const QString& step : action.split(QLatin1Char(' '))) {
            if (step == QLatin1String("return"))
                QTest::keyClick(editor, Qt::Key_Return);
            else if (step == QLatin1String("import"))
                import->click();
            else if (step == QLatin1String("cancel"))
                QTest::mouseClick(cancel, Qt::LeftButton);
            else if (step == QLatin1String("escape"))
                QTest::keyClick(sheet, Qt::Key_Escape);
            else if (step == QLatin1String("close"))
                sheet->close();
            else if (step == QLatin1String("tab")) {
                // Leaving the field with Tab must neither import nor close the sheet; an import
                // tied to the end of editing would be caught here.
                QTest::keyClick(editor, Qt::Key_Tab);
                QVERIFY(!editor->hasFocus());
                QVERIFY(sheet->isVisible());
            }
            // In rows with an import the sheet has to be gone from view after the first step, so
            // the second step reaches a sheet that has already been submitted.
            if (imports == 1 && step != action.split(QLatin1Char(' ')).last())
                QVERIFY(!alive || !alive->isVisible()); // closed by the first submit
        }
        QTRY_VERIFY(!alive); // closed and gone
        QCOMPARE(received.size(), imports);
        if (imports)
            QCOMPARE(received.first(), QStringLiteral("https://youtu.be/abc"));
    }

    // An address pasted from the clipboard reaches the import whole, however long it is.
    void longPastedAddressIsImportedWhole()
    {
        // QLineEdit holds 32767 characters unless told otherwise, and this address has 23 + 40000
        // + 6 = 40029. The "&end=1" at its end would be the first thing lost.
        const QString url
            = QStringLiteral("https://example.com/?q=") + QString(40000, QLatin1Char('a')) + QStringLiteral("&end=1");
        QStringList received;
        WebURLInputView sheet;
        sheet.setOnImport([&](const QString& imported) { received.append(imported); });
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QApplication::clipboard()->setText(url);
        QLineEdit* editor = urlEditor(&sheet);
        editor->setFocus();
        // Pasted with the keyboard, so the text takes the editor's own path, where its length
        // limit applies, and not the way through setUrlString.
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(received, QStringList { url });
    }

    // A sheet goes with the workspace that opened it (at sign-out, or when a restored store brings a new
    // one), instead of staying over the next screen with an Import that makes nothing.
    void sheetLeavesWithItsWorkspace_data()
    {
        QTest::addColumn<URLInputSheet::Kind>("kind");
        QTest::newRow("YouTube") << URLInputSheet::Kind::youTube;
        QTest::newRow("web page") << URLInputSheet::Kind::webPage;
    }
    void sheetLeavesWithItsWorkspace()
    {
        QFETCH(URLInputSheet::Kind, kind);
        QWidget window;
        window.resize(700, 500);
        window.show();
        QPointer<URLInputSheet> sheet = NewNoteFlow::presentImportSheet(kind, &window, *m_model);
        QTRY_VERIFY(sheet && sheet->isVisible());
        // Destroys the model while the sheet is open. The sheet's parent window stays, so the
        // sheet can't be going merely because its parent went.
        m_model.reset();
        QTRY_VERIFY(!sheet);
    }

    // A recording that starts while an import sheet is open (a meeting's, or Quick Record from the tray) is not
    // cut off by the sheet's Import, which ends any running recording first: the sheet goes, as the new-note
    // menus do, and the recording runs on.
    void sheetLeavesWhenARecordingStarts_data()
    {
        QTest::addColumn<URLInputSheet::Kind>("kind");
        QTest::addColumn<QString>("url");
        QTest::newRow("YouTube") << URLInputSheet::Kind::youTube << "https://youtu.be/abc";
        QTest::newRow("web page") << URLInputSheet::Kind::webPage << "https://example.com/a";
    }
    void sheetLeavesWhenARecordingStarts()
    {
        QFETCH(URLInputSheet::Kind, kind);
        QFETCH(QString, url);
        // Both routes would answer, so an import that did start would show up as a request and a
        // second note instead of failing unnoticed.
        serveYouTube();
        m_backend.on("POST", kParsePath, FakeResponse::json(QJsonObject { { "title", "Page" }, { "text", "Words" } }));
        QWidget window;
        window.resize(700, 500);
        window.show();
        QPointer<URLInputSheet> sheet = NewNoteFlow::presentImportSheet(kind, &window, *m_model);
        QTRY_VERIFY(sheet && sheet->isVisible());
        sheet->setUrlString(url);
        // Started on the model directly, without the sheet or a button, as a recording from
        // elsewhere would be.
        m_model->startNewNote(NewNoteKind::transcription, std::nullopt);
        QVERIFY(waitForRecordingNote());
        Note* recording = m_model->newNoteBeingRecorded();
        // The sheet may already be gone after the wait, and the QPointer is null then. If it is
        // still there, it gets a valid address submitted, the hardest case for the running
        // recording.
        if (sheet)
            sheet->submit(); // what Import or Return would do, were the sheet still there
        QTRY_VERIFY(!sheet);
        QCoreApplication::processEvents(); // an import asked for starts on the next turn
        QVERIFY(m_rig->recorder->isRecording());
        // A recording that is being stopped can still report itself as recording for a moment, so
        // the stop is checked as well.
        QVERIFY(!m_rig->recorder->isStoppingProcessActive());
        QCOMPARE(m_model->newNoteBeingRecorded(), recording);
        QCOMPARE(noteCount(), 1);
        QVERIFY(m_backend.requests("POST", kYouTubePath).isEmpty());
        QVERIFY(m_backend.requests("POST", kParsePath).isEmpty());
    }

    // The first-use question goes with the screen that asked it (at sign-out), storing nothing, instead of
    // staying over the next screen with answers that no longer start anything.
    void setupPromptLeavesWithItsScreen_data()
    {
        QTest::addColumn<bool>("welcomeScreen");
        QTest::newRow("welcome screen") << true;
        QTest::newRow("note screen") << false;
    }
    void setupPromptLeavesWithItsScreen()
    {
        QFETCH(bool, welcomeScreen);
        // With no stored answer the press has to ask, so the question is open when the screen
        // goes.
        storeMode(std::nullopt, false);
        QWidget window; // the main window, which outlives its screens
        window.resize(900, 640);
        auto* welcome = new WelcomeView(m_model.get(), &window);
        welcome->resize(window.size());
        auto* plus = new NoteDetailNewNoteButton(m_model.get(), &window, &window);
        window.show();
        // The two screens have different types, so one side is cast to give the conditional a
        // common QWidget pointer.
        QWidget* screen = welcomeScreen ? static_cast<QWidget*>(welcome) : plus;
        QTest::mouseClick(
            welcomeScreen ? static_cast<QWidget*>(welcome->newNoteButton()) : plus->button(), Qt::LeftButton);
        QPointer<QMessageBox> prompt;
        QTRY_VERIFY((prompt = openPrompt()));
        // Only the screen that asked is deleted; the window and the other screen stay. The
        // question therefore can't rely on the window to take it away.
        delete screen;
        // Hidden or deleted are both accepted, since what matters is that it no longer stands over
        // the next screen.
        QTRY_VERIFY(!prompt || !prompt->isVisible());
        // Going away must not count as an answer, so the next press asks again.
        QVERIFY(!UserDefaults::standard().contains(NewNoteFlow::kHasConfiguredModeKey));
    }

    // A recording that starts while "How should + work?" is open (a meeting's, say) is not cut off by the answer,
    // which is kept for the next press.
    void setupAnswerLeavesARecordingThatStartedMeanwhile_data()
    {
        QTest::addColumn<bool>("welcomeScreen");
        QTest::newRow("welcome screen") << true;
        QTest::newRow("note screen") << false;
    }
    void setupAnswerLeavesARecordingThatStartedMeanwhile()
    {
        QFETCH(bool, welcomeScreen);
        storeMode(std::nullopt, false);
        QWidget window;
        window.resize(900, 640);
        auto* welcome = new WelcomeView(m_model.get(), &window);
        welcome->resize(window.size());
        auto* plus = new NoteDetailNewNoteButton(m_model.get(), &window, &window);
        window.show();
        QTest::mouseClick(
            welcomeScreen ? static_cast<QWidget*>(welcome->newNoteButton()) : plus->button(), Qt::LeftButton);
        QPointer<QMessageBox> prompt;
        QTRY_VERIFY((prompt = openPrompt()));
        // The recording begins after the question has opened, so the answer below meets a state
        // that did not exist when the question was asked.
        m_model->startNewNote(NewNoteKind::transcription, std::nullopt);
        QVERIFY(waitForRecordingNote());
        Note* recording = m_model->newNoteBeingRecorded();
        // This is the answer that normally starts a recording of its own, and so the one that
        // could end the running one.
        auto* answer = prompt->findChild<QPushButton*>(QStringLiteral("newNoteFlowStartRecordingButton"));
        QVERIFY(answer);
        QTest::mouseClick(answer, Qt::LeftButton);
        // A start asked for by the answer runs on the next turn of the event loop, and queues its stop of the
        // running recording on the recorder: the recorder's next queued call comes after it.
        QCoreApplication::processEvents();
        bool recorderCaughtUp = false;
        QMetaObject::invokeMethod(
            m_rig->recorder.get(), [&] { recorderCaughtUp = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(recorderCaughtUp);
        // The choice itself was stored although nothing was started, so the next press records
        // without asking.
        QVERIFY(NewNoteFlow::startNewNoteWithRecordingByDefault());
        QVERIFY(m_rig->recorder->isRecording());
        QVERIFY(!m_rig->recorder->isStoppingProcessActive());
        // The same note must still be the one being recorded. Together with the count of one, this
        // rules out a recording that was stopped and started again.
        QCOMPARE(m_model->newNoteBeingRecorded(), recording);
        QCOMPARE(noteCount(), 1);
    }

    // An invalid submit keeps the sheet open with the message; the empty-field message stays once a
    // submit was tried; a new presentation starts clean.
    void invalidSubmitKeepsTheSheetOpen()
    {
        const QColor red(0xff, 0x3b, 0x30);
        // The first sheet lives in its own block and is destroyed at the block's end, so the
        // second one shows whether anything was carried over.
        int imports = 0;
        {
            WebURLInputView sheet;
            sheet.setOnImport([&](const QString&) { ++imports; });
            sheet.show();
            auto* message = sheet.findChild<QWidget*>(QStringLiteral("webURLValidationMessage"));
            auto* text = sheet.findChild<QLabel*>(QStringLiteral("webURLValidationText"));
            QVERIFY(message && text);
            QVERIFY(!message->isVisible());
            QCOMPARE(sheet.fieldBorderColor().alphaF(), 0.55f);

            // Submitting the empty field. This is the only step that makes the empty-field message
            // appear; before it, an empty field shows none.
            sheetButton(&sheet, QStringLiteral("ImportButton"))->click();
            QVERIFY(sheet.isVisible());
            QVERIFY(sheet.hasAttemptedSubmit());
            QVERIFY(message->isVisible());
            QCOMPARE(text->text(), QStringLiteral("Please enter a URL to import."));
            // Only red, green and blue are compared, so the border may have any opacity.
            QCOMPARE(sheet.fieldBorderColor().rgb(), red.rgb());

            // Three letters are enough to change the message from the empty-field text to the
            // format hint.
            QTest::keyClicks(urlEditor(&sheet), QStringLiteral("exa"));
            QCOMPARE(text->text(), QStringLiteral("URL must start with http:// or https://"));
            // The field is empty again, as at the start, but the message stays because a submit
            // was already tried.
            urlEditor(&sheet)->clear();
            QVERIFY(message->isVisible());
            QCOMPARE(text->text(), QStringLiteral("Please enter a URL to import."));

            QTest::keyClicks(urlEditor(&sheet), QStringLiteral("https://example.com/a"));
            QVERIFY(!message->isVisible());
            QCOMPARE(sheet.fieldBorderColor().alphaF(), 0.85f);
        }
        QCOMPARE(imports, 0);
        WebURLInputView again;
        QVERIFY(again.urlString().isEmpty());
        QVERIFY(!again.hasAttemptedSubmit());
        QVERIFY(!again.showsValidationMessage());
    }

    // The message comes and goes as the user types; the window keeps its size all the while, and the
    // message, the info box and the buttons still fit inside it.
    void sheetKeepsItsSizeWithTheMessage_data()
    {
        QTest::addColumn<URLInputSheet::Kind>("kind");
        QTest::newRow("YouTube") << URLInputSheet::Kind::youTube;
        QTest::newRow("web page") << URLInputSheet::Kind::webPage;
    }
    void sheetKeepsItsSizeWithTheMessage()
    {
        QFETCH(URLInputSheet::Kind, kind);
        URLInputSheet sheet(kind);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const QString prefix
            = kind == URLInputSheet::Kind::youTube ? QStringLiteral("youtubeURL") : QStringLiteral("webURL");
        auto* message = sheet.findChild<QWidget*>(prefix + QStringLiteral("ValidationMessage"));
        auto* info = sheet.findChild<QWidget*>(prefix + QStringLiteral("Info"));
        QPushButton* import = sheetButton(&sheet, QStringLiteral("ImportButton"));
        QVERIFY(message && info && import);
        QCoreApplication::processEvents();
        // The size without a message, taken once the layout has settled. Each later state is
        // compared with it and not with the state before, so small changes can't add up.
        const QSize resting = sheet.size();
        // Whole in view (nothing clipped or scrolled away), the info above the buttons.
        const auto whole = [](QWidget* widget) { return widget->visibleRegion().boundingRect() == widget->rect(); };
        // The visible region is cut by each parent, so it equals the widget's own rectangle only
        // if nothing hides a part of it. The buttons have to end more than 20 px above the sheet's
        // bottom, and the message, when shown, above the info box.
        const auto fitsInside = [&] {
            return whole(info) && whole(import) && info->mapTo(&sheet, QPoint(0, info->height())).y() < import->y()
                && import->geometry().bottom() < sheet.height() - 20
                && (message->isHidden() || (whole(message) && message->geometry().bottom() < info->geometry().top()));
        };
        QVERIFY(fitsInside());

        import->click(); // the empty-field message
        QCoreApplication::processEvents();
        QVERIFY(message->isVisible());
        QCOMPARE(sheet.size(), resting);
        QVERIFY(fitsInside());

        QTest::keyClicks(urlEditor(&sheet), QStringLiteral("not a link")); // the format hint, the longer one
        QCoreApplication::processEvents();
        QVERIFY(message->isVisible());
        QCOMPARE(sheet.size(), resting);
        QVERIFY(fitsInside());

        // Selecting everything makes the typed text replace the bad one. This address is valid for
        // both kinds, so one text serves both rows.
        urlEditor(&sheet)->selectAll();
        QTest::keyClicks(urlEditor(&sheet), QStringLiteral("https://youtu.be/abc"));
        QCoreApplication::processEvents();
        QVERIFY(!message->isVisible());
        QCOMPARE(sheet.size(), resting);
        QVERIFY(fitsInside());
    }

    // Text from the clipboard stays text: markup in a pasted address is neither rendered nor run.
    void sheetButtonsShowKeyboardFocus_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Cancel") << QStringLiteral("CancelButton");
        QTest::newRow("Import") << QStringLiteral("ImportButton");
    }
    void sheetButtonsShowKeyboardFocus()
    {
        QFETCH(QString, button);
        URLInputSheet sheet(URLInputSheet::Kind::webPage);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QPushButton* target = sheetButton(&sheet, button);
        QVERIFY(target && !target->hasFocus());
        const QRect before = target->geometry();
        // Taken while the button has no focus; both later pictures are compared with it at one
        // pixel on the left border, halfway down.
        const QImage resting = target->grab().toImage();
        const QPoint edge(1, target->height() / 2);
        // A click's focus lights nothing; keyboard focus draws a ring where the resting button has its
        // thin border, and nothing moves.
        target->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->grab().toImage().pixel(edge), resting.pixel(edge));
        // Focus has to be lost first. A setFocus call on a widget that already has it sends no new
        // event, so the Tab reason would never arrive.
        target->clearFocus();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        const QImage focused = target->grab().toImage();
        // A ring that needed more room would move or resize the button, so its geometry is
        // compared as well as its picture.
        QCOMPARE(target->geometry(), before);
        QVERIFY(focused.pixel(edge) != resting.pixel(edge));
    }

    void infoSymbolsShowInEveryAccent_data()
    {
        QTest::addColumn<URLInputSheet::Kind>("kind");
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::addColumn<bool>("dark");
        // Two kinds, five accents and two looks give twenty rows, each named after its three
        // values so that a failure tells which accent is at fault.
        for (const auto kind : { URLInputSheet::Kind::youTube, URLInputSheet::Kind::webPage })
            for (const ThemeManager::ThemeColor accent : ThemeManager::allThemeColors())
                for (const bool dark : { false, true })
                    QTest::addRow("%s %s %s", kind == URLInputSheet::Kind::youTube ? "YouTube" : "web page",
                        qPrintable(ThemeManager::rawName(accent)), dark ? "dark" : "light")
                        << kind << accent << dark;
    }
    // The symbols beside the import sheet's notes stand out from their panel in every accent, light and
    // dark, where yellow on the light panel fell to 1.1:1 and could not be seen.
    void infoSymbolsShowInEveryAccent()
    {
        QFETCH(URLInputSheet::Kind, kind);
        QFETCH(ThemeManager::ThemeColor, accent);
        QFETCH(bool, dark);
        const auto restore = useLook(accent, dark);
        URLInputSheet sheet(kind);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const QImage drawn = sheet.grab().toImage();
        int found = 0;
        // The symbols are told from the text labels by their "symbol" property, and labels without
        // it are skipped.
        for (const QLabel* icon : sheet.findChildren<QLabel*>()) {
            if (!icon->property("symbol").isValid())
                continue;
            ++found;
            // The label's position in the sheet is used as a position in the picture, which fits a
            // device pixel ratio of 1.
            const QRect area(icon->mapTo(&sheet, QPoint(0, 0)), icon->size());
            // The label is wider than its symbol: its corner shows the panel.
            const QColor panel = drawn.pixelColor(area.topLeft());
            // Contrast starts at 1, the value for two equal colours. The best pixel decides, since
            // a symbol's softened edges contrast less than its solid parts.
            double best = 1;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    best = std::max(best, palette::contrast(drawn.pixelColor(x, y), panel));
            QVERIFY2(
                best >= 3, qPrintable(QStringLiteral("%1: %2").arg(icon->property("symbol").toString()).arg(best)));
        }
        // Without this the test would pass with no symbol checked, for example if the property
        // were renamed.
        QVERIFY(found > 0);
    }

    void messageAndFieldShowPlainText()
    {
        YouTubeURLInputView sheet;
        sheet.setUrlString(QStringLiteral("<b>not a link</b>"));
        auto* text = sheet.findChild<QLabel*>(QStringLiteral("youtubeURLValidationText"));
        QVERIFY(text);
        // QLabel's own default guesses the format from the text and would show this as bold. With
        // plain text the tags are displayed as typed.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // Not just the message: each label that holds text has to be plain, whatever it is for.
        for (const QLabel* label : sheet.findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }

    // MARK: the welcome screen

    void welcomeModes_data()
    {
        QTest::addColumn<bool>("hasNotes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("getStarted");
        QTest::addColumn<QString>("caption");
        QTest::newRow("no notes") << false << "Welcome to Pendra"
                                  << "Show up. Leave the notes to us." << true << "Create Your First Note";
        QTest::newRow("notes, none selected") << true << "Select a note"
                                              << "Choose a note from the list to view or edit" << false << "New Note";
    }
    void welcomeModes()
    {
        QFETCH(bool, hasNotes);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(bool, getStarted);
        QFETCH(QString, caption);
        WelcomeView view(m_model.get());
        // The opposite value is set first, so the second call is a real change in both rows,
        // whichever value the view starts with.
        view.setHasNotes(!hasNotes);
        view.setHasNotes(hasNotes);
        view.resize(700, 600);
        view.show();
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("welcomeTitle"))->text(), title);
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("welcomeSubtitle"))->text(), subtitle);
        QCOMPARE(view.findChild<QWidget*>(QStringLiteral("welcomeGetStartedBox"))->isVisible(), getStarted);
        // The caption is read from the accessible name, so this also checks what a screen reader
        // announces for the button.
        QCOMPARE(view.newNoteButton()->accessibleName(), caption);
        QVERIFY(view.newNoteButton()->isEnabled());
    }

    void keyboardRingStandsOnTheAccentCard_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::addColumn<bool>("dark");
        // Purple carries white text and yellow dark text, so the pair covers both kinds of accent.
        // With two looks and two buttons that makes eight rows.
        for (const auto accent : { ThemeManager::ThemeColor::purple, ThemeManager::ThemeColor::yellow })
            for (const bool dark : { false, true }) {
                const QByteArray look = ThemeManager::rawName(accent).toUtf8() + (dark ? " dark" : " light");
                QTest::addRow("welcome button, %s", look.constData()) << false << accent << dark;
                QTest::addRow("Record & Transcribe, %s", look.constData()) << true << accent << dark;
            }
    }
    // The accent cards of the welcome screen's button and of "Record & Transcribe" show the keyboard's focus
    // on their own rim, where it reads in every accent, light and dark, and nothing in the room kept for their
    // shadows.
    void keyboardRingStandsOnTheAccentCard()
    {
        QFETCH(bool, record);
        QFETCH(ThemeManager::ThemeColor, accent);
        QFETCH(bool, dark);
        const auto restore = useLook(accent, dark);
        auto welcome = makeWelcome();
        QVERIFY(QTest::qWaitForWindowActive(welcome.get()));
        NewNoteMenuButton* button = welcome->newNoteButton();
        // The menu is opened by a direct call, so the row doesn't depend on the stored choice that
        // a press on the button would follow.
        if (record) {
            welcome->showNewNoteOptions();
            button = welcome->newNoteMenu()->recordButton();
        }
        // The button may have been given focus when its window or menu opened, and then the
        // resting picture would already hold the ring.
        button->clearFocus();
        QTRY_VERIFY(!button->hasFocus());
        const QImage resting = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        QCOMPARE(focused.size(), resting.size());
        // The two pictures have the same size, checked just above, so they can be compared pixel
        // by pixel. The greatest difference has to reach 2, and the message prints it when it
        // doesn't.
        const double strongest = strongestChange(resting, focused);
        QVERIFY2(strongest >= 2, qPrintable(QString::number(strongest)));
        // The edges of the shadow's room, beside and below the card.
        for (const QPoint& room : { QPoint(1, resting.height() / 2), QPoint(resting.width() - 2, resting.height() / 2),
                 QPoint(resting.width() / 2, resting.height() - 2) })
            QCOMPARE(focused.pixelColor(room), resting.pixelColor(room));
    }

    // The record card and the two import rows stand in one column, as wide as each other, 8 px apart.
    void menuRowsLineUp()
    {
        NewNoteOptionsPopoverView menu;
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        auto* label = qobject_cast<NewNotePrimaryButtonLabel*>(menu.recordButton()->label());
        QVERIFY(label);
        // The record button also covers the room for its shadow, so its card is measured through
        // the label. The import rows have no such room, and their own geometry is moved into the
        // menu's coordinates.
        const QRect record(label->mapTo(&menu, label->cardRect().topLeft()), label->cardRect().size());
        const QRect youTube
            = menu.youTubeButton()->geometry().translated(menu.youTubeButton()->parentWidget()->mapTo(&menu, QPoint()));
        const QRect webPage
            = menu.webPageButton()->geometry().translated(menu.webPageButton()->parentWidget()->mapTo(&menu, QPoint()));
        const QRect card = menu.cardRect();
        for (const QRect& row : { record, youTube, webPage }) {
            QCOMPARE(row.left(), card.left() + 12);
            // Both right edges are QRect edges that name the last pixel inside, so the difference
            // of 12 needs no correction.
            QCOMPARE(row.right(), card.right() - 12);
        }
        // QRect's bottom is the last pixel inside the rectangle, hence the extra 1. If the record
        // card ends at 99 and the next row starts at 108, the pixels 100 to 107 lie between them:
        // 108 - 99 - 1 = 8.
        QCOMPARE(youTube.top() - record.bottom() - 1, 8);
        QCOMPARE(webPage.top() - youTube.bottom() - 1, 8);
        QCOMPARE(card.bottom() - webPage.bottom(), 14);
    }

    void plusButtonRingShowsInEveryAccent_data()
    {
        QTest::addColumn<ThemeManager::ThemeColor>("accent");
        QTest::addColumn<bool>("dark");
        for (const ThemeManager::ThemeColor accent : ThemeManager::allThemeColors())
            for (const bool dark : { false, true })
                QTest::addRow("%s %s", qPrintable(ThemeManager::rawName(accent)), dark ? "dark" : "light")
                    << accent << dark;
    }
    // The keyboard's ring on the note screen's round "+" shows on its accent disc in every accent, light and dark.
    void plusButtonRingShowsInEveryAccent()
    {
        QFETCH(ThemeManager::ThemeColor, accent);
        QFETCH(bool, dark);
        const auto restore = useLook(accent, dark);
        QWidget noteScreen;
        noteScreen.resize(400, 300);
        auto* plus = new NoteDetailNewNoteButton(m_model.get(), &noteScreen, &noteScreen);
        plus->move(16, 12);
        noteScreen.show();
        QVERIFY(QTest::qWaitForWindowActive(&noteScreen));
        // The ring is drawn by the round button inside the widget, so the focus and the pictures
        // are taken there and not on the widget around it.
        QAbstractButton* button = plus->button();
        button->clearFocus();
        QTRY_VERIFY(!button->hasFocus());
        const QImage resting = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        const double strongest = strongestChange(resting, focused);
        QVERIFY2(strongest >= 2, qPrintable(QString::number(strongest)));
    }

    // The narrowest detail pane the main window allows, and the one it opens with at its minimum size.
    void getStartedBoxKeepsItsTextWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("pane minimum") << 340;
        QTest::newRow("window minimum") << 400;
        QTest::newRow("wide") << 800;
    }
    void getStartedBoxKeepsItsTextWhole()
    {
        QFETCH(int, width);
        WelcomeView view(m_model.get());
        view.setHasNotes(false);
        view.resize(width, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* box = view.findChild<QWidget*>(QStringLiteral("welcomeGetStartedBox"));
        // The box's position is mapped into the view, as the box may sit inside other widgets; its
        // whole rectangle has to lie within the pane.
        QVERIFY(view.rect().contains(QRect(box->mapTo(&view, QPoint(0, 0)), box->size())));
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            if (label->text().isEmpty())
                continue;
            const QFontMetrics metrics(label->font());
            // Measures the text as the label lays it out, with the same width, alignment and
            // wrapping but almost unlimited height. A text that needs more height than the label
            // has would be cut off at its last line.
            const QRect needed = metrics.boundingRect(QRect(0, 0, label->width(), 10000),
                int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
            QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(), qPrintable(label->text()));
            QVERIFY(box->rect().contains(label->geometry()));
        }
        // Each dot stands beside the first line of its text.
        const QList<QLabel*> dots = box->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        for (QLabel* dot : dots) {
            // The dots are recognised by their size of 6 by 6 px, so other direct labels are
            // passed over.
            if (dot->size() != QSize(6, 6))
                continue;
            // Picks the text whose height spans the dot's middle. A dot has no text of its own, so
            // it can't find itself.
            const auto beside = std::find_if(labels.begin(), labels.end(), [&](QLabel* label) {
                return !label->text().isEmpty() && label->geometry().top() <= dot->geometry().center().y()
                    && label->geometry().bottom() >= dot->geometry().center().y();
            });
            QVERIFY(beside != labels.end());
            // Half a line below the label's top is the middle of its first line, however many
            // lines follow. With the top at 40 and a line height of 16 that is 48, and the dot's
            // centre may lie from 47 to 49.
            const int firstLineMiddle = (*beside)->geometry().top() + (*beside)->fontMetrics().height() / 2;
            QVERIFY2(qAbs(dot->geometry().center().y() - firstLineMiddle) <= 1, qPrintable((*beside)->text()));
        }
    }

    // MARK: the first-use choice

    void firstUseChoice_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QVariant>("configured");
        QTest::addColumn<QVariant>("recordByDefault");
        // Two screens with four ways to answer give eight rows. An invalid QVariant means that the
        // key must not exist afterwards, which Cancel and Escape share.
        for (const char* screen : { "welcome", "note" }) {
            QTest::addRow("%s: start recording", screen)
                << screen << "newNoteFlowStartRecordingButton" << QVariant(true) << QVariant(true);
            QTest::addRow("%s: show options", screen)
                << screen << "newNoteFlowShowOptionsButton" << QVariant(true) << QVariant(false);
            QTest::addRow("%s: cancel", screen) << screen << "newNoteFlowCancelButton" << QVariant() << QVariant();
            QTest::addRow("%s: escape", screen) << screen << "escape" << QVariant() << QVariant();
        }
    }
    void firstUseChoice()
    {
        QFETCH(QString, screen);
        QFETCH(QString, answer);
        QFETCH(QVariant, configured);
        QFETCH(QVariant, recordByDefault);
        std::unique_ptr<WelcomeView> welcome;
        QWidget noteScreen;
        NoteDetailNewNoteButton* plus = nullptr;
        // Both screens offer the same two things, a press and a question whether the menu is open.
        // With these wrapped, the rest of the test runs unchanged for either one.
        std::function<void()> press;
        std::function<bool()> menuOpen;
        if (screen == QLatin1String("welcome")) {
            welcome = makeWelcome();
            press = [&] { QTest::mouseClick(welcome->newNoteButton(), Qt::LeftButton); };
            menuOpen = [&] { return welcome->isShowingNewNoteOptions(); };
        } else {
            noteScreen.resize(900, 640);
            plus = new NoteDetailNewNoteButton(m_model.get(), &noteScreen, &noteScreen);
            plus->move(16, 12);
            noteScreen.show();
            press = [&] { QTest::mouseClick(plus->button(), Qt::LeftButton); };
            menuOpen = [&] { return plus->isShowingNewNoteOptions(); };
        }

        press();
        QMessageBox* prompt = nullptr;
        QTRY_VERIFY((prompt = openPrompt()));
        QCOMPARE(prompt->text(), QStringLiteral("How should + work?"));
        QCOMPARE(prompt->textFormat(), Qt::PlainText);
        QCOMPARE(prompt->informativeText(), NewNoteFlow::newNoteFlowSetupMessage());
        // The question comes before the menu, not together with it.
        QVERIFY(!menuOpen());
        QCOMPARE(noteCount(), 0); // nothing starts, nothing is stored until the user answers
        QVERIFY(!UserDefaults::standard().contains(NewNoteFlow::kHasConfiguredModeKey));
        if (answer == QLatin1String("escape"))
            QTest::keyClick(prompt, Qt::Key_Escape);
        else
            QTest::mouseClick(prompt->findChild<QPushButton*>(answer), Qt::LeftButton);
        QTRY_VERIFY(!openPrompt());

        const UserDefaults& defaults = UserDefaults::standard();
        // Presence of the key is compared first. Reading a missing key as a bool would give false
        // and look like a stored answer.
        QCOMPARE(defaults.contains(NewNoteFlow::kHasConfiguredModeKey), configured.isValid());
        if (configured.isValid()) {
            QCOMPARE(defaults.boolValue(NewNoteFlow::kHasConfiguredModeKey), configured.toBool());
            QCOMPARE(defaults.boolValue(NewNoteFlow::kStartWithRecordingByDefaultKey), recordByDefault.toBool());
        }
        // An invalid QVariant converts to false, so the Cancel and Escape rows pass this branch
        // and the next one and end in the last.
        if (recordByDefault.toBool()) {
            QVERIFY(waitForRecordingNote());
            QVERIFY(!menuOpen());
            // While it records, "+" starts nothing more.
            if (welcome) {
                QTRY_VERIFY(!welcome->newNoteButton()->isEnabled());
                // A disabled button takes no click, so the handler is called directly to show that
                // it refuses on its own account.
                welcome->handleNewNoteTap();
                QVERIFY(!welcome->isShowingNewNoteOptions());
            } else {
                QTRY_VERIFY(!plus->button()->isVisible());
                // The round button hides while recording, but the widget around it keeps its 40 by
                // 40 px, so what is laid out beside it does not move.
                QCOMPARE(plus->size(), QSize(40, 40));
                plus->handleNewNoteTap();
            }
            QVERIFY(!openPrompt());
            QCOMPARE(noteCount(), 1);
        } else if (configured.isValid()) {
            // "Show options" does not only store the choice: the menu the user asked for opens at
            // once.
            QVERIFY(menuOpen());
            QCOMPARE(noteCount(), 0);
        } else {
            QVERIFY(!menuOpen());
            QCOMPARE(noteCount(), 0);
            press(); // not chosen: asked again
            QTRY_VERIFY(openPrompt());
        }
    }

    // The stored choice, whoever wrote it (this screen, the other one, the settings), drives "+".
    void storedChoiceDrivesThePlusButton_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("recordByDefault");
        for (const char* screen : { "welcome", "note" }) {
            QTest::addRow("%s: records at once", screen) << screen << true;
            QTest::addRow("%s: opens the menu", screen) << screen << false;
        }
    }
    void storedChoiceDrivesThePlusButton()
    {
        QFETCH(QString, screen);
        QFETCH(bool, recordByDefault);
        // The choice is written straight to the settings before either screen exists, so nothing
        // but the stored value can lead to the result.
        storeMode(true, recordByDefault);
        std::unique_ptr<WelcomeView> welcome;
        QWidget noteScreen;
        NoteDetailNewNoteButton* plus = nullptr;
        std::function<bool()> menuOpen;
        NewNoteOptionsPopoverView* menu = nullptr;
        if (screen == QLatin1String("welcome")) {
            welcome = makeWelcome();
            QTest::mouseClick(welcome->newNoteButton(), Qt::LeftButton);
            menuOpen = [&] { return welcome->isShowingNewNoteOptions(); };
            // Fetched after the press, when the menu has been opened if the choice asks for it. In
            // the rows that record at once the pointer is not used.
            menu = welcome->newNoteMenu();
        } else {
            noteScreen.resize(900, 640);
            plus = new NoteDetailNewNoteButton(m_model.get(), &noteScreen, &noteScreen);
            plus->move(16, 12);
            noteScreen.show();
            QTest::mouseClick(plus->button(), Qt::LeftButton);
            menuOpen = [&] { return plus->isShowingNewNoteOptions(); };
            menu = plus->newNoteMenu();
        }
        // With a stored answer the question must stay away, whichever of the two choices it was.
        QVERIFY(!openPrompt());
        if (recordByDefault) {
            QVERIFY(!menuOpen());
            QVERIFY(waitForRecordingNote());
            return;
        }
        QVERIFY(menuOpen());
        QVERIFY(menu);
        QCOMPARE(noteCount(), 0);
        // "Record & Transcribe" closes the menu and records.
        QTest::mouseClick(menu->recordButton(), Qt::LeftButton, {}, QPoint(30, 20));
        // Checked without waiting: the menu has to be closed as soon as the click returns, before
        // the recording is up.
        QVERIFY(!menuOpen());
        QVERIFY(waitForRecordingNote());
        if (plus) // the note screen's menu also goes when a recording starts
            QTRY_VERIFY(!plus->button()->isVisible());
    }

    // A click outside the open menu (on the welcome screen: also on the button under the backdrop)
    // only closes it.
    void backdropClosesTheMenuWithoutANote()
    {
        storeMode(true, false);
        auto welcome = makeWelcome();
        QTest::mouseClick(welcome->newNoteButton(), Qt::LeftButton);
        QVERIFY(welcome->isShowingNewNoteOptions());
        // The menu's geometry includes the room for its shadow. Taking that off leaves the visible
        // card, which is what has to stand clear of the button.
        const QRect menu
            = welcome->newNoteMenuOverlay()->menuGeometry().marginsRemoved(NewNoteOptionsPopoverView::kShadowMargins);
        const QRect button(welcome->newNoteButton()->mapTo(welcome.get(), QPoint()), welcome->newNoteButton()->size());
        // Above the button, centred over it, inside the screen.
        QVERIFY2(
            menu.bottom() < button.top(), qPrintable(QStringLiteral("%1 %2").arg(menu.bottom()).arg(button.top())));
        // One pixel of difference is allowed, because halving an odd width has to round.
        QVERIFY(qAbs(menu.center().x() - button.center().x()) <= 1);
        // While the menu is open its overlay lies over the whole screen, so the click is sent to
        // the overlay at the place where the button is underneath.
        QTest::mouseClick(welcome->newNoteMenuOverlay(), Qt::LeftButton, {}, button.center());
        QTRY_VERIFY(!welcome->isShowingNewNoteOptions());
        // A click that had got through to the button would have asked, opened the menu again or
        // started a note, so each of these is ruled out.
        QVERIFY(!openPrompt());
        QCOMPARE(noteCount(), 0);
    }

    // A note arriving from another device, or the last one going, while the welcome screen's menu is open
    // changes the screen around the button: the menu stayed where the button had been, far from it.
    void welcomeMenuStaysOverItsButtonWhenTheScreenChanges_data()
    {
        QTest::addColumn<bool>("hasNotes");
        QTest::newRow("first note arrives") << false;
        QTest::newRow("last note goes") << true;
    }
    void welcomeMenuStaysOverItsButtonWhenTheScreenChanges()
    {
        QFETCH(bool, hasNotes);
        storeMode(true, false);
        auto welcome = makeWelcome();
        welcome->setHasNotes(hasNotes);
        QTest::mouseClick(welcome->newNoteButton(), Qt::LeftButton);
        QVERIFY(welcome->isShowingNewNoteOptions());
        // The menu grows to full size when it opens. Measuring before the scale has reached 1.0
        // would record a gap that doesn't last.
        QTRY_COMPARE(welcome->newNoteMenuOverlay()->menuScale(), 1.0);
        QWidget* button = welcome->newNoteButton();
        const auto buttonTop = [&] { return button->mapTo(welcome.get(), QPoint()).y(); };
        // Computed anew at each call, because both the button and the menu are expected to move.
        const auto gap = [&] { return buttonTop() - welcome->newNoteMenu()->geometry().bottom(); };
        const int open = gap();
        const int before = buttonTop();
        welcome->setHasNotes(!hasNotes);
        // The button has to move first. Otherwise the gap would match simply because nothing had
        // happened yet, and the test would show nothing.
        QTRY_VERIFY(buttonTop() != before);
        QTRY_COMPARE(gap(), open);
    }

    // The notes list keeps its welcome screen while a note is shown: a menu left open there must not come
    // back by itself, nor offer "Record & Transcribe" while a recording runs (it would cut that one off).
    void welcomeMenuClosesWhenTheScreenCannotUseIt_data()
    {
        QTest::addColumn<bool>("recordingStarts");
        QTest::newRow("a note takes the pane") << false;
        QTest::newRow("a recording starts elsewhere") << true;
    }
    void welcomeMenuClosesWhenTheScreenCannotUseIt()
    {
        QFETCH(bool, recordingStarts);
        storeMode(true, false);
        // A stacked widget hides each page but the current one, which is how the welcome screen
        // loses the pane without being destroyed. Adding the pages hands them to it, so they need
        // no owner here.
        QStackedWidget pane; // the list's detail pane
        pane.resize(900, 640);
        auto* welcome = new WelcomeView(m_model.get());
        auto* noteScreen = new QWidget;
        pane.addWidget(welcome);
        pane.addWidget(noteScreen);
        pane.show();
        QTest::mouseClick(welcome->newNoteButton(), Qt::LeftButton);
        QVERIFY(welcome->isShowingNewNoteOptions());
        if (recordingStarts) {
            m_model->startNewNote(NewNoteKind::transcription, std::nullopt);
            QVERIFY(waitForRecordingNote());
        } else {
            pane.setCurrentWidget(noteScreen);
        }
        // In the recording row the welcome screen never left, and this call does nothing. In the
        // other row it returns, and the menu must not return with it.
        pane.setCurrentWidget(welcome);
        QVERIFY(!welcome->isShowingNewNoteOptions());
        // The state and the widget are checked apart, since a menu counted as closed could still
        // be left on the screen.
        QVERIFY(!welcome->newNoteMenu()->isVisible());
    }

    void welcomeMenuPlacement_data()
    {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QRectF>("button");
        QTest::addColumn<QPointF>("origin");
        const QSizeF menu(300, 220);
        Q_UNUSED(menu);
        // The button's centre is at x 400, so a menu 300 wide starts at 250. Its bottom is to end
        // 12 px above the button: 400 - 12 - 220 = 168.
        QTest::newRow("centred above") << QSizeF(800, 600) << QRectF(300, 400, 200, 40) << QPointF(250, 168);
        // Above this button the menu would start at 100 - 12 - 220 = -132, so it is held at the 16
        // px margin and overlaps the button.
        QTest::newRow("too close to the top") << QSizeF(800, 600) << QRectF(300, 100, 200, 40) << QPointF(250, 16);
        // Centring would give 160 - 150 = 10 and the right margin would allow no more than 320 -
        // 300 - 16 = 4. The left margin wins with 16, so the menu's start stays in view.
        QTest::newRow("narrow screen") << QSizeF(320, 600) << QRectF(60, 400, 200, 40) << QPointF(16, 168);
        // Centring would give 740 - 150 = 590, which runs off the screen; the right margin limits
        // it to 800 - 300 - 16 = 484.
        QTest::newRow("near the right edge") << QSizeF(800, 600) << QRectF(700, 400, 80, 40) << QPointF(484, 168);
    }
    void welcomeMenuPlacement()
    {
        QFETCH(QSizeF, screen);
        QFETCH(QRectF, button);
        QFETCH(QPointF, origin);
        const QSizeF menu(300, 220);
        // Both functions are static and work from sizes alone, so the placement is checked without
        // showing a window.
        QCOMPARE(WelcomeNewNoteOverlay::menuLeadingX(screen.width(), button, menu), origin.x());
        QCOMPARE(WelcomeNewNoteOverlay::menuTopY(screen.height(), button, menu), origin.y());
    }

    // MARK: imports from the menus, end to end

    void youTubeImportFromTheWelcomeScreen_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("requests");
        QTest::newRow("Return twice") << "return return" << 1;
        QTest::newRow("Return, then Import") << "return import" << 1;
        QTest::newRow("Cancel") << "cancel" << 0;
        QTest::newRow("Escape") << "escape" << 0;
    }
    void youTubeImportFromTheWelcomeScreen()
    {
        QFETCH(QString, action);
        QFETCH(int, requests);
        // The replies are registered before the first click, so no request can arrive at a route
        // that is still missing.
        serveYouTube();
        storeMode(true, false);
        auto welcome = makeWelcome();
        QTest::mouseClick(welcome->newNoteButton(), Qt::LeftButton);
        QVERIFY(welcome->isShowingNewNoteOptions());
        QTest::mouseClick(welcome->newNoteMenu()->youTubeButton(), Qt::LeftButton, {}, QPoint(30, 20));
        // Choosing a row closes the menu at once, so the sheet does not open on top of it.
        QVERIFY(!welcome->isShowingNewNoteOptions());
        URLInputSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet()));
        QCOMPARE(sheet->kind(), URLInputSheet::Kind::youTube);
        // Keeps watch over the sheet while it is used: it is deleted on closing, after which only
        // this pointer may be asked.
        QPointer<URLInputSheet> alive(sheet);
        QLineEdit* editor = urlEditor(sheet);
        editor->setFocus();
        // The playlist item is there to be dropped; both the note's address and the request have
        // to carry v=abc alone.
        QTest::keyClicks(editor, QStringLiteral("https://www.youtube.com/watch?v=abc&list=PL9"));
        for (const QString& step : action.split(QLatin1Char(' '))) {
            if (step == QLatin1String("return"))
                QTest::keyClick(editor, Qt::Key_Return);
            else if (step == QLatin1String("import"))
                sheetButton(sheet, QStringLiteral("ImportButton"))->click();
            else if (step == QLatin1String("cancel"))
                QTest::mouseClick(sheetButton(sheet, QStringLiteral("CancelButton")), Qt::LeftButton);
            else if (step == QLatin1String("escape"))
                QTest::keyClick(sheet, Qt::Key_Escape);
        }
        QTRY_VERIFY(!alive);

        if (requests == 0) {
            // A web page import started afterwards is the first and only thing that reaches the backend.
            m_backend.on("POST", kParsePath, FakeResponse::json(QJsonObject { { "text", "Page" } }));
            m_backend.on("POST", "/api/summarize/stream", summaryStream());
            // A request that never comes can't be waited for. Instead a second import is run to
            // its end, and anything the cancelled sheet had set off before it would show in the
            // counts below.
            QVERIFY(waitFor([&](auto done) {
                m_model->startNewNote(NewNoteKind::url, QStringLiteral("https://example.com/a"), done);
            }));
            QCOMPARE(m_backend.requests("POST", kYouTubePath).size(), 0);
            QCOMPARE(noteCount(), 1);
            return;
        }
        // The note exists before its transcript does, so both are waited for together. The limit
        // is 15 seconds, because the reply is delayed on purpose.
        QTRY_VERIFY_WITH_TIMEOUT(m_model->newNoteBeingRecorded()
                && m_model->newNoteBeingRecorded()->transcription() == std::optional<QString>("Spoken words"),
            15000);
        Note* note = m_model->newNoteBeingRecorded();
        QCOMPARE(note->noteType(), std::optional<QString>("youtube"));
        QCOMPARE(note->sourceURL(), std::optional<QString>("https://www.youtube.com/watch?v=abc"));
        // The new note has to be the only one selected, so the user sees what was imported.
        QCOMPARE(m_model->selectedNoteIDs(), QSet<ManagedObjectID> { note->objectID() });
        // The mark for a loading transcript is taken off apart from the text arriving, so it is
        // given its own wait.
        QTRY_VERIFY(m_model->loadingTranscriptNoteIDs().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(note->summary() == std::optional<QString>(kSummary), 15000);
        // Counted after the summary has arrived, when a second submit would have had time to send
        // its request too.
        QCOMPARE(m_backend.requests("POST", kYouTubePath).size(), requests);
        QCOMPARE(m_backend.requests("POST", kYouTubePath).first().json().object().value("url").toString(),
            QStringLiteral("https://www.youtube.com/watch?v=abc"));
        QCOMPARE(noteCount(), 1);
    }

    void webPageImportFromTheNoteScreen()
    {
        m_backend.on("POST", kParsePath,
            FakeResponse::json(QJsonObject { { "title", "Page" }, { "text", "The page text." } }).after(100));
        m_backend.on("POST", "/api/summarize/stream", summaryStream());
        storeMode(true, false);
        QWidget noteScreen;
        noteScreen.resize(900, 640);
        auto* plus = new NoteDetailNewNoteButton(m_model.get(), &noteScreen, &noteScreen);
        plus->move(16, 12);
        noteScreen.show();
        QCOMPARE(plus->button()->objectName(), QStringLiteral("noteDetailNewNoteButton"));
        QCOMPARE(plus->button()->toolTip(), QStringLiteral("New Note Options"));
        QTest::mouseClick(plus->button(), Qt::LeftButton);
        const QRect menu = plus->newNoteMenuOverlay()->menuGeometry();
        // The button stands close to the left edge, at x 16, so a menu centred on it would run off
        // the screen. Here the menu opens below the button, while on the welcome screen it opens
        // above.
        QVERIFY(menu.left() >= CustomNewNoteOverlay::kHorizontalPadding); // kept inside the screen's edge
        QVERIFY(menu.top() > plus->geometry().bottom());
        QTest::mouseClick(plus->newNoteMenu()->webPageButton(), Qt::LeftButton, {}, QPoint(30, 20));
        URLInputSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet()));
        QCOMPARE(sheet->kind(), URLInputSheet::Kind::webPage);
        // The blanks around the address are typed on purpose; the request below has to hold it
        // without them.
        QTest::keyClicks(urlEditor(sheet), QStringLiteral("  https://example.com/a  "));
        sheetButton(sheet, QStringLiteral("ImportButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_model->newNoteBeingRecorded()
                && m_model->newNoteBeingRecorded()->transcription() == std::optional<QString>("The page text."),
            15000);
        Note* note = m_model->newNoteBeingRecorded();
        QCOMPARE(note->noteType(), std::optional<QString>("url"));
        QTRY_VERIFY_WITH_TIMEOUT(note->summary() == std::optional<QString>(kSummary), 15000);
        QCOMPARE(m_backend.requests("POST", kParsePath).size(), 1);
        // The whole body is compared, so an extra field would fail as well. The outer parentheses
        // are needed because the macro would otherwise split its arguments at the comma inside the
        // braces.
        QCOMPARE(m_backend.requests("POST", kParsePath).first().json().object(),
            (QJsonObject { { "url", "https://example.com/a" } }));
    }
};

// Creates the QApplication that the widgets need and then runs the slots. The class is defined in
// this source file, so its moc output has to be included after it.
QTEST_MAIN(TestNewNoteFlow)
#include "tst_newnoteflow.moc"
