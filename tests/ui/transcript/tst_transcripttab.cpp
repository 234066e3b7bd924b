/*
 * Exercises the note screen's transcript and description tabs as real, shown widgets, on notes
 * inserted into a throwaway workspace. A test sets up a note, builds the tab over it, shows it,
 * then reads the tab's state and finds its child widgets by object name. The transcript tab has
 * four outcomes here: loading, empty, stored or edited text, and live recording, the last one fed
 * by a fake transcription server. The remaining tests cover the room kept for the action bar, how
 * the description follows its note, text contrast in both themes, and the background showing
 * through. Workspace and model are rebuilt around every data row, so rows share no notes.
 */
#include "platform/UserDefaults.h"
#include "store/Note.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/TranscriptLoadingView.h"
#include "ui/transcript/AnimatedEllipsis.h"
#include "ui/transcript/DescriptionTabView.h"
#include "ui/transcript/TranscriptBubbleModel.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "ui/transcript/TranscriptTabView.h"
#include "support/WorkspaceFixture.h"

#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace pendra;
using namespace pendra::test;
using State = TranscriptTabView::State;

// QObject has to be the first base for moc. The fixture is a private base and supplies the
// context, store, model, recorder rig and fake server that the tests use without declaring them.
class TestTranscriptTab : public QObject, WorkspaceFixture {
    Q_OBJECT

    Note* addNote(const std::optional<QString>& type, const QString& transcript = {})
    {
        // The note is inserted but not saved; a test that needs it in the store saves the context
        // itself.
        auto* note = context()->insert<Note>();
        note->setNoteType(type);
        note->setTimestamp(QDateTime::currentDateTimeUtc());
        // With no transcript given, the field is not written at all, so the note differs from one
        // whose transcript was set to an empty string.
        if (!transcript.isEmpty())
            note->setTranscription(transcript);
        return note;
    }

    static std::optional<QString> typeFrom(const QString& text)
    {
        return text == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(text);
    }

private slots:
    // When this check fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(setUpOnce()); }

    void init()
    {
        // QVERIFY returns on failure, so no model is built over a workspace that did not start.
        QVERIFY(startWorkspace());
        // The factory hands back a null service, so these tests run without meeting detection.
        makeModel([] { return std::unique_ptr<MeetingDetectionService>(); });
    }

    // Runs after the test function has returned. The tabs are locals there, so they are destroyed
    // before the workspace and the model they point to.
    void cleanup() { stopWorkspace(); }

    void states_data()
    {
        QTest::addColumn<QString>("noteType");
        QTest::addColumn<QString>("editable");
        QTest::addColumn<QString>("summary");
        // The enum travels as an int here and is cast the same way in the comparison.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line"); // loading message or empty detail
        QTest::addColumn<bool>("detail"); // the import detail line is shown
        QTest::addColumn<bool>("reserves");
        const QString resume
            = QStringLiteral("Click the Resume button in the expanded transcript view to start recording audio.");
        const QString imported
            = QStringLiteral("This note was imported from external content and doesn't have an audio transcript.");
        QTest::newRow("youtube loading content")
            << "youtube"
            << "Loading content..."
            << "" << int(State::loading) << "Importing YouTube Transcript..." << true << false;
        QTest::newRow("url loading transcript")
            << "url"
            << "Loading transcript..."
            << "" << int(State::loading) << "Importing Web Page..." << true << false;
        // A recorded note shares the placeholder with the imported ones but gets the general
        // message and no import detail line.
        QTest::newRow("recorded note loading") << "transcription"
                                               << "Loading content..."
                                               << "" << int(State::loading) << "Loading..." << false << false;
        // The placeholder has to match exactly: one trailing space turns it into ordinary
        // transcript text.
        QTest::newRow("placeholder with a trailing space is text")
            << "transcription"
            << "Loading content... "
            << "" << int(State::transcript) << "" << false << true;
        // Types are compared case-sensitively. "YouTube" is not the imported type "youtube", so
        // the note gets the recorded note's resume hint and keeps room for the bar.
        QTest::newRow("other case counts as recorded") << "YouTube"
                                                       << ""
                                                       << "" << int(State::empty) << resume << false << true;
        QTest::newRow("no type counts as recorded") << "<none>"
                                                    << ""
                                                    << "" << int(State::empty) << resume << false << true;
        QTest::newRow("markdown note") << "markdown"
                                       << ""
                                       << "" << int(State::empty)
                                       << "This is a markdown note without audio transcription." << false << true;
        QTest::newRow("white space only") << "transcription"
                                          << " \n\t"
                                          << "" << int(State::empty) << resume << false << true;
        // Unlike the empty recorded and markdown notes above, an empty imported note reserves no
        // room.
        QTest::newRow("imported, empty") << "url"
                                         << ""
                                         << "" << int(State::empty) << imported << false << false;
        // For imported notes that have text, the summary decides the room: none reserves it, "##
        // Done" gives it up, and the "Generating summary..." placeholder counts as no summary and
        // reserves it again.
        QTest::newRow("imported with text, no summary") << "youtube"
                                                        << "Imported words"
                                                        << "" << int(State::transcript) << "" << false << true;
        QTest::newRow("imported with a real summary") << "url"
                                                      << "Imported words"
                                                      << "## Done" << int(State::transcript) << "" << false << false;
        QTest::newRow("imported with the placeholder summary")
            << "url"
            << "Imported words"
            << "Generating summary..." << int(State::transcript) << "" << false << true;
    }
    void states()
    {
        QFETCH(QString, noteType);
        QFETCH(QString, editable);
        QFETCH(QString, summary);
        QFETCH(int, state);
        QFETCH(QString, line);
        QFETCH(bool, detail);
        QFETCH(bool, reserves);
        // The note itself gets no transcript; the text under test reaches the tab only through
        // setEditableTranscript below.
        Note* note = addNote(typeFrom(noteType));
        if (!summary.isEmpty())
            note->setSummary(summary);
        TranscriptTabView tab(note, m_model.get());
        tab.setEditableTranscript(editable);
        tab.resize(600, 500);
        // Needed for the checks below, because isVisible() is false for any child of a window that
        // is not shown.
        tab.show();
        // Read without waiting, so the tab has to settle its state synchronously.
        QCOMPARE(int(tab.state()), state);
        QCOMPARE(tab.reservesActionBarSpace(), reserves);
        if (state == int(State::loading)) {
            auto* loading = tab.findChild<TranscriptLoadingView*>(QStringLiteral("transcriptTabLoading"));
            QVERIFY(loading->isVisible());
            QCOMPARE(loading->message(), line);
            QCOMPARE(loading->findChild<QLabel*>(QStringLiteral("transcriptLoadingDetail"))->isVisible(), detail);
            QVERIFY(!loading->timerView());
        } else if (state == int(State::empty)) {
            QVERIFY(tab.findChild<QWidget*>(QStringLiteral("transcriptTabEmpty"))->isVisible());
            auto* emptyDetail = tab.findChild<QLabel*>(QStringLiteral("transcriptTabEmptyDetail"));
            QCOMPARE(emptyDetail->text(), line);
            // Centred under the title, with every line it wraps into.
            QTRY_VERIFY(emptyDetail->height() >= emptyDetail->heightForWidth(emptyDetail->width()));
        } else {
            QVERIFY(tab.findChild<QWidget*>(QStringLiteral("transcriptTabParagraphs"))->isVisible());
        }
        // The spacer widget must agree with reservesActionBarSpace(). The loading rows above all
        // expect no room, so the second condition matters only if a loading row that reserves is
        // added.
        QCOMPARE(tab.findChild<QWidget*>(QStringLiteral("transcriptTabActionBarSpace"))->isVisible(),
            reserves && state != int(State::loading));
    }

    void storedUtterancesWinOverTheEditableText()
    {
        Note* note = addNote(QStringLiteral("transcription"));
        TranscriptUtterance spoken;
        spoken.id = QStringLiteral("u1");
        spoken.text = QStringLiteral("Stored words");
        // 65 seconds is one minute and five seconds, hence the "1:05" label expected below.
        spoken.start = 65;
        note->setTranscriptUtterances({ spoken });
        TranscriptTabView tab(note, m_model.get());
        // Deliberately different text in two paragraphs, so the single row and its words show
        // which source was used.
        tab.setEditableTranscript(QStringLiteral("Unsaved edit\n\nof the text"));
        tab.show();
        QCOMPARE(tab.state(), State::transcript);
        TranscriptBubbleModel* model = tab.paragraphsView()->model();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->bubble(0).text, QStringLiteral("Stored words"));
        QCOMPARE(model->bubble(0).timestampLabel, std::optional<QString>("1:05"));
        QVERIFY(!tab.paragraphsView()->ellipsis()->isVisible());
    }

    // While an imported note's summary is being made the bar shows "Generating..." over the tab's foot: the room
    // stays until a real summary ends the bar.
    void generatingSummaryKeepsRoomForTheBar()
    {
        Note* note = addNote(QStringLiteral("youtube"));
        m_store->saveContext();
        TranscriptTabView tab(note, m_model.get());
        tab.setEditableTranscript(QStringLiteral("Imported words"));
        QVERIFY(tab.reservesActionBarSpace());
        // Attached after the first check, so it counts only changes from here on.
        QSignalSpy reserved(&tab, &TranscriptTabView::reservedSpaceChanged);
        // The returned request number identifies this generation and is passed back when the state
        // is cleared.
        const quint64 request = m_model->markSummaryGenerationStarted(note->objectID());
        QVERIFY(tab.reservesActionBarSpace());
        note->setSummary(QStringLiteral("## The page in short"));
        m_model->clearSummaryGenerationState(note->objectID(), request);
        QVERIFY(!tab.reservesActionBarSpace());
        // Marking, setting the summary and clearing together give exactly one signal: the start of
        // generation changes nothing, since the room was already reserved.
        QCOMPARE(reserved.size(), 1);
    }

    // While this note records, the tab follows the recorder: final words as bubbles, the newest
    // words in a grey bubble, the ellipsis at the end; when it stops, the stored transcript.
    void liveBubblesWithInterimWords()
    {
        serveTranscriptionSession();
        QVERIFY(waitFor([&](auto done) { m_model->startNewNote(NewNoteKind::transcription, std::nullopt, done); }));
        // Both conditions matter: the recorder has to be running, and the model has to expose the
        // note, whose pointer is read next.
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorder->isRecording() && m_model->newNoteBeingRecorded(), 10000);
        Note* note = m_model->newNoteBeingRecorded();
        // A control: a second note under the same model, which must stay untouched by the
        // recording.
        Note* other = addNote(QStringLiteral("transcription"), QStringLiteral("Another note's words"));

        TranscriptTabView tab(note, m_model.get());
        TranscriptTabView otherTab(other, m_model.get());
        otherTab.setEditableTranscript(QStringLiteral("Another note's words"));
        tab.resize(600, 500);
        tab.show();
        otherTab.show();
        QCOMPARE(tab.state(), State::live);
        QVERIFY(!tab.reservesActionBarSpace());
        QVERIFY(tab.paragraphsView()->ellipsis()->isVisible());
        // Another note shows its own text, not the recording.
        QCOMPARE(otherTab.state(), State::transcript);
        QVERIFY(!otherTab.paragraphsView()->ellipsis()->isVisible());

        // The true flag makes this a final result, and its start of 2.0 seconds gives the "0:02"
        // label checked below.
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(
            QStringLiteral("Welcome everyone to the planning call today."), true, 2.0, 2.5, 0));
        // The result is released only once the client is connected and can receive it.
        QTRY_VERIFY_WITH_TIMEOUT(m_live->isClientConnected(), 10000);
        QVERIFY(m_live->releaseNextResult());
        TranscriptBubbleModel* model = tab.paragraphsView()->model();
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() >= 1, 10000);
        QCOMPARE(model->bubble(0).text, QStringLiteral("Welcome everyone to the planning call today."));
        QCOMPARE(model->bubble(0).timestampLabel, std::optional<QString>("0:02"));

        // With the flag false the words are provisional: they must appear as a second, interim
        // bubble after the final one, which keeps row 0.
        m_live->enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("first item on the"), false, 5.0, 1.0, 0));
        QVERIFY(m_live->releaseNextResult());
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 2 && model->bubble(1).isInterim, 10000);
        QCOMPARE(model->bubble(1).text, QStringLiteral("first item on the"));
        // Still its own single paragraph, so no live words leaked into the other note's tab.
        QCOMPARE(otherTab.paragraphsView()->model()->rowCount(), 1);

        bool stopped = false;
        // Stopping is asynchronous; the callback sets the flag, and the next line keeps the event
        // loop turning until it does.
        m_rig->recorder->stop(nullptr, [&](const QString&) { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
        // Polled, because the tab may leave the live state a little after the stop callback.
        QTRY_VERIFY(tab.state() != State::live);
        QVERIFY(!tab.paragraphsView()->ellipsis()->isVisible());
    }

    void descriptionTab_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("shown");
        QTest::newRow("none") << "<none>" << false;
        // White space alone counts as no description: the empty view shows and the text widget
        // holds nothing.
        QTest::newRow("white space only") << " \n\t\n" << false;
        QTest::newRow("leading blank lines kept") << "\n\nLine one <b>not bold</b>" << true;
    }
    void descriptionTab()
    {
        QFETCH(QString, description);
        QFETCH(bool, shown);
        Note* note = addNote(QStringLiteral("url"));
        note->setSourceDescription(typeFrom(description));
        DescriptionTabView tab(note);
        tab.resize(500, 400);
        tab.show();
        auto* text = tab.findChild<QTextEdit*>(QStringLiteral("descriptionTabText"));
        QCOMPARE(text->isVisible(), shown);
        QCOMPARE(tab.findChild<QWidget*>(QStringLiteral("descriptionTabEmpty"))->isVisible(), !shown);
        QVERIFY(text->isReadOnly());
        // As plain text: markup shows as typed.
        QCOMPARE(text->toPlainText(), shown ? description : QString());
        QVERIFY(tab.height() >= DescriptionTabView::kMinimumHeight);
        // The tab follows the note.
        note->setSourceDescription(QStringLiteral("Now there is one"));
        // No second show() and no waiting: the tab must react to the note's change at once, also
        // in rows that began with the empty view.
        QVERIFY(text->isVisible());
        QCOMPARE(text->toPlainText(), QStringLiteral("Now there is one"));
    }

    // The empty states' faded lines stay readable, light and dark: at least the 4.5:1 contrast of body
    // text over the screen's background.
    void emptyStatesAreReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void emptyStatesAreReadable()
    {
        QFETCH(bool, dark);
        using AppearanceMode = ThemeManager::AppearanceMode;
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        // The theme manager is shared by the whole process. The guard puts the mode back even when
        // a check below returns early, so later tests do not inherit it.
        const auto restore
            = qScopeGuard([] { ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::system); });
        QCOMPARE(ThemeManager::isDarkMode(), dark);
        TranscriptTabView transcript(addNote(QStringLiteral("transcription")), m_model.get());
        DescriptionTabView description(addNote(QStringLiteral("youtube")));
        transcript.show();
        description.show();
        QVERIFY(transcript.findChild<QWidget*>(QStringLiteral("transcriptTabEmpty"))->isVisible());
        QVERIFY(description.findChild<QWidget*>(QStringLiteral("descriptionTabEmpty"))->isVisible());
        // Read after the mode is set, as the colour is compared for the theme in force.
        const QColor background = palette::secondaryBackground();
        for (QWidget* tab : { static_cast<QWidget*>(&transcript), static_cast<QWidget*>(&description) })
            for (const char* name : { "transcriptTabEmptyTitle", "transcriptTabEmptyDetail", "descriptionTabEmptyTitle",
                     "descriptionTabEmptyDetail" }) {
                auto* label = tab->findChild<QLabel*>(QLatin1String(name));
                // All four names are tried on both tabs, and each tab lacks the other's labels.
                if (!label)
                    continue;
                // Applies pending styling first, so that the palette read next holds the colour
                // actually drawn.
                label->ensurePolished();
                // The faded colour is blended over the background before measuring, since contrast
                // depends on what the eye sees.
                const QColor shown = palette::over(label->palette().color(QPalette::WindowText), background);
                const double ratio = palette::contrast(shown, background);
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(ratio)));
            }
    }

    void descriptionStandsOnTheScreensBackground()
    {
        Note* note = addNote(QStringLiteral("youtube"));
        note->setSourceDescription(QStringLiteral("Chapters\n0:00 Intro"));
        // The screen paints its own background, which its children's palette knows nothing of.
        struct Screen : QWidget {
            QColor fill { 200, 0, 200 };
            void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fill); }
        } host;
        const QColor fill = host.fill;
        auto* layout = new QVBoxLayout(&host);
        // Without margins the tab covers the whole host, so the fill can reach a sampled pixel
        // only through the tab.
        layout->setContentsMargins(0, 0, 0, 0);
        // The host owns both the layout and the tab and deletes them when it goes out of scope.
        auto* tab = new DescriptionTabView(note, &host);
        layout->addWidget(tab);
        host.resize(500, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto* text = tab->findChild<QTextEdit*>(QStringLiteral("descriptionTabText"));
        QVERIFY(text && text->isVisible());
        const QImage shot = host.grab().toImage();
        // Below the text and right of it: nothing of the tab's own between the text and the screen.
        const QRect words(text->mapTo(&host, QPoint(0, 0)), text->size());
        // In the 500 by 400 host this samples x = 480, right of the short first line; the next
        // check samples y = 380, well below the two lines of text.
        QCOMPARE(shot.pixelColor(host.width() - 20, words.top() + 2), fill);
        QCOMPARE(shot.pixelColor(words.left() + 4, host.height() - 20), fill);
    }
};

// Supplies a main() that creates the application object widgets need and then runs the private
// slots.
QTEST_MAIN(TestTranscriptTab)
#include "tst_transcripttab.moc"
