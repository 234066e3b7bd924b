#pragma once

#include "meetings/MeetingDetectionService.h"
#include "platform/ProcessList.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/ManualClock.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "workspace/WorkspaceRig.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace pendra::test {

// What the workspace and note-screen tests start from: a notes workspace over a store in a temporary
// folder (a fresh store file for every test function), signed in, with the fake backend and live
// transcription server, a recorder over fed audio, scripted meeting sources and a clock the test moves.
// A test class derives from it and calls its steps from initTestCase, init and cleanup.
class WorkspaceFixture {
protected:
    // From initTestCase: the user's data kept in the temporary folder, requests sent to the fake backend.
    bool setUpOnce()
    {
        if (!m_home.isValid() || !m_backend.isListening())
            return false;
        isolateUserData(m_home);
        m_backend.useAsBackend();
        return true;
    }

    // From init: no routes or requests left from the test before, a live server of its own, the next
    // store, a signed-in session and a recorder. The model is the test's to make (makeModel).
    bool startWorkspace()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
        m_live = std::make_unique<FakeLiveTranscriptionServer>();
        if (!m_live->listen())
            return false;
        m_live->setExpectedKey(m_liveKey);
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_live->url().toEncoded());
        ++m_generation;
        m_store = startController(storePath());
        m_auth = std::make_unique<SharedAuthManager>();
        m_auth->setAccessToken(QStringLiteral("tok"));
        m_rig = std::make_unique<RecorderRig>(&m_session, QStringLiteral("tok"));
        UserDefaults::standard().remove(NotesListViewModel::kPendingNewNoteKey);
        return true;
    }

    // The workspace; meeting detection runs on the scripted process and window lists unless the test
    // gives detectors of its own.
    void makeModel(
        NotesListViewModel::MeetingDetectorFactory detectors = {}, NotificationHelper* notifications = nullptr)
    {
        if (!detectors) {
            detectors = [this] {
                return std::make_unique<MeetingDetectionService>(
                    MeetingDetectionService::Sources { m_processes, m_windows, &m_clock });
            };
        }
        m_model = std::make_unique<NotesListViewModel>(context(), m_rig->recorder.get(), m_store.get(), m_auth.get(),
            nullptr, notifications, std::move(detectors), &m_clock);
    }

    // From cleanup: a recording still running is stopped and waited for, then everything goes.
    void stopWorkspace()
    {
        if (m_rig && m_rig->recorder->isRecording()) {
            bool stopped = false;
            m_rig->recorder->stop(nullptr, [&](const QString&) { stopped = true; });
            QTRY_VERIFY_WITH_TIMEOUT(stopped, 15000);
        }
        m_model.reset();
        m_rig.reset();
        m_auth.reset();
        m_store.reset();
        m_live.reset();
    }

    // The backend's side of a recording: a transcription session and a key for the live server.
    void serveTranscriptionSession() { m_backend.serveTranscriptionSession(m_liveKey); }

    // Waits until the live service has the recorder, then sends it text as a final result from start seconds on;
    // false when the recorder never came or nothing was sent.
    bool speak(const QString& text, double start)
    {
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(text, true, start, 0.8, 0));
        return QTest::qWaitFor([&] { return m_live->isClientConnected(); }, 10000) && m_live->releaseNextResult();
    }

    ManagedObjectContext* context() const { return m_store->viewContext(); }
    // The folder of this test function's store.
    QString storePath() const { return m_home.filePath(QStringLiteral("store-%1").arg(m_generation)); }

    QTemporaryDir m_home;
    FakeBackend m_backend;
    QNetworkAccessManager m_session;
    ManualClock m_clock { 1000 };
    std::unique_ptr<FakeLiveTranscriptionServer> m_live;
    std::unique_ptr<SharedPersistenceController> m_store;
    std::unique_ptr<SharedAuthManager> m_auth;
    std::unique_ptr<RecorderRig> m_rig;
    std::unique_ptr<NotesListViewModel> m_model;
    std::shared_ptr<ScriptedProcessList> m_processes = std::make_shared<ScriptedProcessList>();
    std::shared_ptr<ScriptedWindowList> m_windows = std::make_shared<ScriptedWindowList>();
    int m_generation = 0;
    // The key the backend hands out and the live server expects.
    const QString m_liveKey = QStringLiteral("dg-workspace-fixture-key-0123456789");
};

} // namespace pendra::test
