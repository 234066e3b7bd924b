#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "backend/APIModels.h"
#include "platform/FedAudioCapture.h"
#include "platform/UserDefaults.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "support/ManualClock.h"
#include "ui/common/RecordingIndicator.h"
#include "ui/recording_widget/RecordingWidgetController.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetView.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kX = QStringLiteral("recordingWidgetPositionX");
const QString kY = QStringLiteral("recordingWidgetPositionY");

std::unique_ptr<PersistentContainer> openStore(const QString& path)
{
    auto container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    container->persistentStoreDescriptions().first().url = path;
    container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    container->loadPersistentStores(
        nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>&) {});
    return container;
}

// A recorder over a fed capture and a controller on a clock the test moves.
struct Rig {
    ManualClock clock;
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;
    RecordingWidgetController controller { nullptr, &clock };
    int taps = 0;

    Rig()
    {
        tap = std::make_unique<ProcessTap>(
            TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, 48000));
        recorder = std::make_unique<ProcessTapRecorder>(tap.get());
    }
    ~Rig()
    {
        controller.stopMonitoring();
        if (recorder->isRecording())
            stopAndWait();
    }

    void monitor()
    {
        controller.startMonitoring(recorder.get(), [this] { ++taps; });
    }
    void startRecording()
    {
        recorder->start(true);
        QTRY_VERIFY(recorder->isRecording());
    }
    void stopAndWait()
    {
        bool done = false;
        recorder->stop(nullptr, [&](const QString&) { done = true; });
        QTRY_VERIFY(done);
    }
    void poll() { clock.advance(RecordingWidgetController::monitorInterval); }
    void deliverDefaultsChanges()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
};

// The values of a window's property: atom names, or for another type the raw values as numbers.
QByteArrayList x11Atoms(xcb_connection_t* xcb, xcb_window_t window, const char* property, uint32_t type = XCB_ATOM_ATOM)
{
    auto* atom = xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, uint16_t(qstrlen(property)), property), nullptr);
    const xcb_atom_t name = atom ? atom->atom : XCB_NONE;
    std::free(atom);
    auto* reply = xcb_get_property_reply(xcb, xcb_get_property(xcb, 0, window, name, type, 0, 64), nullptr);
    QByteArrayList values;
    if (reply && reply->format == 32) {
        const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
            if (type != XCB_ATOM_ATOM) {
                values << QByteArray::number(items[i]);
                continue;
            }
            auto* text = xcb_get_atom_name_reply(xcb, xcb_get_atom_name(xcb, items[i]), nullptr);
            if (text)
                values << QByteArray(xcb_get_atom_name_name(text), xcb_get_atom_name_name_length(text));
            std::free(text);
        }
    }
    std::free(reply);
    return values;
}

StreamingTranscriptionResponse finalResult(const QString& text, double start, double end)
{
    StreamingTranscriptionResponse response;
    response.transcript = text;
    response.is_final = true;
    response.start = start;
    response.end = end;
    return response;
}

} // namespace

class TestRecordingWidget : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

public:
    TestRecordingWidget()
    {
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    }

private slots:
    void init()
    {
        UserDefaults::standard().remove(kX);
        UserDefaults::standard().remove(kY);
        UserDefaults::standard().remove(RecordingWidgetController::showRecordingWidgetKey);
    }

    void formattedElapsedTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0m 0s";
        QTest::newRow("fraction cut") << 59.9 << "0m 59s";
        QTest::newRow("past an hour") << 3725.0 << "62m 5s";
        QTest::newRow("not a number") << std::nan("") << "0m 0s";
    }

    void formattedElapsedTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(RecordingWidgetView::formattedElapsedTime(seconds), text);
    }

    // A meeting of ten minutes and more, up to the length cap's three hours: the time is shown whole, and
    // Stop stays inside the widget.
    void longTimesFitTheWidget_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("minutes and seconds of two digits") << 754.0 << "12m 34s";
        QTest::newRow("three-digit minutes") << 10799.0 << "179m 59s";
    }

    void longTimesFitTheWidget()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        ManualClock clock;
        auto tap = std::make_unique<ProcessTap>(
            TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, 48000));
        ProcessTapRecorder recorder(tap.get(), nullptr, &clock);
        recorder.setInactivityTimeout(seconds + 60);
        recorder.start(true);
        QTRY_VERIFY(recorder.isRecording());
        RecordingWidgetViewModel model(&recorder, [] {});
        RecordingWidgetView view(&model, [] {});
        view.show();
        model.startTimer();
        clock.advance(seconds);
        model.updateFromRecorder();
        auto* time = view.findChild<QLabel*>(QStringLiteral("recordingWidgetTime"));
        QCOMPARE(time->text(), text);
        QTRY_VERIFY2(time->width() >= time->fontMetrics().horizontalAdvance(text),
            qPrintable(QStringLiteral("%1 px for %2 px of text")
                           .arg(time->width())
                           .arg(time->fontMetrics().horizontalAdvance(text))));
        auto* stop = view.findChild<QAbstractButton*>(QStringLiteral("recordingWidgetStopButton"));
        QVERIFY(time->geometry().right() < stop->geometry().left());
        QVERIFY(view.rect().contains(stop->geometry()));
        bool stopped = false;
        recorder.stop(nullptr, [&](const QString&) { stopped = true; });
        QTRY_VERIFY(stopped);
    }

    // Stop is as tall as its label and padding ask, as on the note screen, and stands centred in the widget.
    void stopKeepsItsHeight()
    {
        RecordingWidgetView view(nullptr, {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* stop = view.findChild<QAbstractButton*>(QStringLiteral("recordingWidgetStopButton"));
        QCOMPARE(stop->height(), stop->sizeHint().height());
        QVERIFY(view.rect().contains(stop->geometry()));
        QVERIFY(qAbs(stop->geometry().center().y() - view.rect().center().y()) <= 1);
    }

    // The widget stays while the user works in another application: it is an ordinary window kept out of the
    // task bar and above the others, not a tool window, which desktops hide along with its application.
    void panelStaysWithOtherApplicationsInFront()
    {
        RecordingWidgetViewModel model(nullptr, {});
        RecordingWidgetPanel panel(&model, {});
        panel.showWithoutActivating();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.windowType(), Qt::Window);
        // What the window manager reads, on the test session's X display.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (QGuiApplication::platformName() == QLatin1String("xcb") && x11 && x11->connection()) {
            xcb_connection_t* xcb = x11->connection();
            const auto window = xcb_window_t(panel.winId());
            QVERIFY(!x11Atoms(xcb, window, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_UTILITY"));
            QVERIFY(x11Atoms(xcb, window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW).isEmpty());
            const QByteArrayList states = x11Atoms(xcb, window, "_NET_WM_STATE");
            for (const char* state : { "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR" })
                QVERIFY2(states.contains(state), state);
        }
    }

    // The widget follows the recording: shown as soon as the recorder reports it started, gone once it
    // ends; the poll's clock never moves here.
    void widgetFollowsRecording()
    {
        Rig rig;
        rig.monitor();
        QVERIFY(!rig.controller.panel());
        rig.startRecording();
        QTRY_VERIFY(rig.controller.panel());
        RecordingWidgetPanel* panel = rig.controller.panel();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->size(), QSize(220, 48));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        auto* indicator = panel->findChild<RecordingIndicator*>(QStringLiteral("recordingWidgetIndicator"));
        QVERIFY(indicator);
        QCOMPARE(indicator->content(), RecordingIndicator::Content::recordingBars);
        QVERIFY(indicator->isAnimating());
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("recordingWidgetTime"))->text(), QStringLiteral("0m 0s"));

        // Restarting monitoring while shown replaces the widget at once, without taking the focus.
        QPointer<RecordingWidgetPanel> first = panel;
        rig.monitor();
        QVERIFY(rig.controller.panel());
        QVERIFY(rig.controller.panel() != first.data());
        QVERIFY(QApplication::activeWindow() != rig.controller.panel());
        QTRY_VERIFY(!first);

        rig.stopAndWait();
        QTRY_VERIFY(!rig.controller.panel());
    }

    void settingSwitchesWidget()
    {
        Rig rig;
        UserDefaults::standard().setValue(RecordingWidgetController::showRecordingWidgetKey, false);
        rig.monitor();
        rig.startRecording();
        rig.poll();
        QVERIFY(!rig.controller.panel());
        // A value that is not a Bool counts as on.
        UserDefaults::standard().setValue(
            RecordingWidgetController::showRecordingWidgetKey, QStringLiteral("sometimes"));
        rig.deliverDefaultsChanges();
        QVERIFY(rig.controller.panel());
        // Switched off by hand in the settings file, where the settings window shows it off too.
        UserDefaults::standard().setValue(RecordingWidgetController::showRecordingWidgetKey, QStringLiteral("0"));
        rig.deliverDefaultsChanges();
        QVERIFY(!rig.controller.panel());
        UserDefaults::standard().remove(RecordingWidgetController::showRecordingWidgetKey);
        rig.deliverDefaultsChanges();
        QVERIFY(rig.controller.panel());
        UserDefaults::standard().setValue(RecordingWidgetController::showRecordingWidgetKey, false);
        rig.deliverDefaultsChanges();
        QVERIFY(!rig.controller.panel());
        UserDefaults::standard().remove(RecordingWidgetController::showRecordingWidgetKey);
        rig.deliverDefaultsChanges();
        QVERIFY(rig.controller.panel());
        rig.controller.stopMonitoring();
        QVERIFY(!rig.controller.panel());
        rig.poll();
        QVERIFY(!rig.controller.panel());
    }

    // Stop ends the recording through the owner, which writes the final transcript into the recording's
    // note and saves it.
    void stopSavesFinalTranscript()
    {
        QTemporaryDir dir;
        const QString storePath = dir.filePath(QStringLiteral("PendraNotes.sqlite"));
        auto store = openStore(storePath);
        auto* note = store->viewContext()->insert<Note>();
        note->setTitle(QStringLiteral("Zoom Meeting"));
        store->viewContext()->save();

        Rig rig;
        int stops = 0;
        // Stands in for the workspace's stop: the same path as the note screen's Stop.
        rig.controller.setStopAction([&] {
            ++stops;
            rig.recorder->stop(nullptr, [&](const QString& transcript) {
                note->setTranscription(transcript.trimmed());
                store->viewContext()->save();
            });
        });
        rig.monitor();
        rig.startRecording();
        rig.recorder->handleTranscriptReceived(finalResult(QStringLiteral("Hello from the meeting."), 0, 1.8));
        rig.poll();
        RecordingWidgetPanel* panel = rig.controller.panel();
        QVERIFY(panel);
        auto* stop = panel->findChild<QAbstractButton*>(QStringLiteral("recordingWidgetStopButton"));
        QVERIFY(stop);
        QTest::mouseClick(stop, Qt::LeftButton);
        QCOMPARE(stops, 1);
        QCOMPARE(rig.taps, 0);
        QTRY_VERIFY(!rig.recorder->isRecording());
        QTRY_COMPARE(note->transcription(), std::optional(QStringLiteral("Hello from the meeting.")));
        rig.poll();
        QVERIFY(!rig.controller.panel());

        store.reset();
        auto reopened = openStore(storePath);
        const auto notes = reopened->viewContext()->fetch(Note::fetchRequest());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0]->transcription(), std::optional(QStringLiteral("Hello from the meeting.")));
    }

    void tapRunsAction()
    {
        Rig rig;
        rig.monitor();
        rig.startRecording();
        rig.poll();
        RecordingWidgetView* view = rig.controller.panel()->view();
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(80, 24));
        QCOMPARE(rig.taps, 1);
        // A drag is no tap.
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 24));
        QTest::mouseMove(view, QPoint(90, 30));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(90, 30));
        QCOMPARE(rig.taps, 1);
    }

    void positionSurvivesRestart()
    {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint corner(area.right() + 1 - 220 - 24, area.bottom() + 1 - 48 - 24);
        RecordingWidgetViewModel viewModel(nullptr);
        {
            RecordingWidgetPanel panel(&viewModel, {});
            QCOMPARE(panel.pos(), corner);
            panel.showWithoutActivating();
            // Placing the window is not the user's move.
            panel.move(corner + QPoint(-5, -5));
            QVERIFY(!UserDefaults::standard().contains(kX));
            // A drag moves it and is remembered.
            QWidget* view = panel.view();
            QTest::mousePress(view, Qt::LeftButton, {}, QPoint(40, 24));
            QTest::mouseMove(view, QPoint(40 - 100, 24 - 60));
            QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40 - 100, 24 - 60));
            QTRY_VERIFY(UserDefaults::standard().contains(kX));
        }
        const QPoint saved(UserDefaults::standard().doubleValue(kX), UserDefaults::standard().doubleValue(kY));
        QVERIFY(saved != corner);
        RecordingWidgetPanel again(&viewModel, {});
        QCOMPARE(again.pos(), saved);
    }

    // A position whose middle is still on a screen but whose edge is not (the screen got smaller, or a panel
    // came since the drag) brings the widget back inside, Stop included; a position inside stays as it was.
    void positionPartlyOffTheScreenComesInside_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QPoint>("expected");
        // Offsets of the saved origin from the bottom-right corner position, and where the widget goes.
        QTest::newRow("inside") << QPoint(-40, -30) << QPoint(-40, -30);
        QTest::newRow("past the right edge") << QPoint(90, -30) << QPoint(0, -30);
        QTest::newRow("past the bottom edge") << QPoint(-40, 20) << QPoint(-40, 0);
        QTest::newRow("past both") << QPoint(100, 20) << QPoint(0, 0);
    }

    void positionPartlyOffTheScreenComesInside()
    {
        QFETCH(QPoint, offset);
        QFETCH(QPoint, expected);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QPoint lastInside(area.right() + 1 - 220, area.bottom() + 1 - 48);
        UserDefaults::standard().setValue(kX, double(lastInside.x() + offset.x()));
        UserDefaults::standard().setValue(kY, double(lastInside.y() + offset.y()));
        QCOMPARE(RecordingWidgetPanel::initialOrigin(), lastInside + expected);
    }

    // Left at the foot of the second, shorter screen with its middle past that screen's edge, where no screen
    // is (beside the taller first screen), the widget comes back at the foot of that screen, not in the first
    // screen's corner.
    void positionBelowAShorterScreenStaysOnIt()
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QVERIFY2(screens.size() == 2, "the test runs with a second, shorter screen (screens.json)");
        QScreen* second = screens.at(0) == QGuiApplication::primaryScreen() ? screens.at(1) : screens.at(0);
        const QRect area = second->availableGeometry();
        QVERIFY(area.bottom() < QGuiApplication::primaryScreen()->geometry().bottom());
        const QPoint left(area.x() + 100, area.bottom() + 1 - 10);
        UserDefaults::standard().setValue(kX, double(left.x()));
        UserDefaults::standard().setValue(kY, double(left.y()));
        QCOMPARE(RecordingWidgetPanel::initialOrigin(), QPoint(left.x(), area.bottom() + 1 - 48));
    }

    // The screen under the shown widget gets smaller, gains a panel or goes away: the widget comes back
    // wholly on a screen at once, and a position the user chose is remembered where it came back to.
    void widgetFollowsScreenChanges_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("unplugged");
        QTest::addColumn<bool>("userPlaced");
        QTest::addColumn<QPoint>("expected");
        // Offsets from the bottom-right corner position, as in the test above.
        QTest::newRow("screen got narrower") << QPoint(90, -30) << false << true << QPoint(0, -30);
        QTest::newRow("panel took the bottom edge") << QPoint(-40, 20) << false << true << QPoint(-40, 0);
        QTest::newRow("still inside") << QPoint(-40, -30) << false << true << QPoint(-40, -30);
        QTest::newRow("screen unplugged") << QPoint(400, -30) << true << true << QPoint(-24, -24);
        QTest::newRow("never placed by the user") << QPoint(90, -30) << false << false << QPoint(0, -30);
    }

    void widgetFollowsScreenChanges()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, unplugged);
        QFETCH(bool, userPlaced);
        QFETCH(QPoint, expected);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        const QPoint lastInside(area.right() + 1 - 220, area.bottom() + 1 - 48);
        RecordingWidgetViewModel viewModel(nullptr);
        RecordingWidgetPanel panel(&viewModel, {});
        panel.showWithoutActivating();
        // Where the widget was when the screens changed under it (a test display cannot shrink or go away).
        const QPoint before = lastInside + offset;
        panel.move(before);
        if (userPlaced) {
            UserDefaults::standard().setValue(kX, double(before.x()));
            UserDefaults::standard().setValue(kY, double(before.y()));
        }
        if (unplugged)
            emit qGuiApp->screenRemoved(screen);
        else
            emit screen->availableGeometryChanged(area);
        QCOMPARE(panel.pos(), lastInside + expected);
        if (userPlaced) {
            QCOMPARE(UserDefaults::standard().doubleValue(kX), double(panel.x()));
            QCOMPARE(UserDefaults::standard().doubleValue(kY), double(panel.y()));
        } else {
            QVERIFY(!UserDefaults::standard().contains(kX));
        }
    }

    void unusablePositionFallsBack_data()
    {
        QTest::addColumn<QVariant>("x");
        QTest::addColumn<QVariant>("y");
        QTest::newRow("on a display that is gone") << QVariant(-5000.0) << QVariant(-3000.0);
        QTest::newRow("only x") << QVariant(100.0) << QVariant();
        QTest::newRow("not numbers") << QVariant("left") << QVariant("top");
    }

    void unusablePositionFallsBack()
    {
        QFETCH(QVariant, x);
        QFETCH(QVariant, y);
        UserDefaults::standard().setValue(kX, x);
        if (y.isValid())
            UserDefaults::standard().setValue(kY, y);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(
            RecordingWidgetPanel::initialOrigin(), QPoint(area.right() + 1 - 220 - 24, area.bottom() + 1 - 48 - 24));
    }
};

QTEST_MAIN(TestRecordingWidget)
#include "tst_recordingwidget.moc"
