#pragma once

#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/FedAudioCapture.h"
#include "session/SharedAuthManager.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "store/StoreTestRig.h"
#include "support/ManualClock.h"
#include "transcription/TranscriptionService.h"
#include "workspace/NotesListViewModel.h"

#include <QNetworkAccessManager>
#include <QTest>

namespace pendra::test {

// A recorder over a fed capture whose live results and timers the test drives.
struct RecorderRig {
    ManualClock clock { 1'000'000 };
    FedAudioCapture* fed = nullptr;
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;

    explicit RecorderRig(QNetworkAccessManager* session, const QString& token)
    {
        auto source = std::make_unique<FedAudioCapture>(1, 48000);
        fed = source.get();
        tap = std::make_unique<ProcessTap>(TapTarget::systemAudio, false, nullptr, std::move(source));
        recorder = std::make_unique<ProcessTapRecorder>(tap.get(), nullptr, &clock);
        recorder->setTranscriber(std::make_shared<TranscriptionService>(session, token));
    }
};

// Runs an operation that takes a completion and waits for it.
template <typename F> bool waitFor(F&& start, int timeoutMs = 15000)
{
    bool finished = false;
    start([&finished] { finished = true; });
    return QTest::qWaitFor([&] { return finished; }, timeoutMs);
}

} // namespace pendra::test
