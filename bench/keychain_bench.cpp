// Keyring writes while the default keyring is locked and its unlock prompt waits for the user: how long
// the calling (GUI) thread is held by the write that brings the prompt up, and by each write made while
// it is up. Runs inside scripts/test-env (a private gnome-keyring and X display for its prompter).
#include "platform/Keychain.h"
#include "support/LockedKeyring.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

using namespace pendra;

namespace {

const QString kService = QStringLiteral("com.pendra.notes.bench-keychain");

// As the user would: unlock the keyring at the prompt. Every write then ends.
bool answerPrompts(test::LockedKeyring& keyring)
{
    if (!keyring.unlock())
        return false;
    for (int i = 0; i < 400 && Keychain::pendingWriteCount() > 0; ++i) {
        test::LockedKeyring::closePromptWindows();
        QThread::msleep(50);
    }
    return Keychain::pendingWriteCount() == 0;
}

bool waitForPrompt()
{
    for (int i = 0; i < 200; ++i) {
        if (test::LockedKeyring::promptWindowCount() > 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The write that finds the keyring locked and brings the prompt up.
void BM_WriteBringingUpThePrompt(benchmark::State& state)
{
    test::LockedKeyring keyring;
    if (!keyring.isValid() || !keyring.makeDefault()) {
        state.SkipWithError(qPrintable(keyring.errorString()));
        return;
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        keyring.lock();
        const QString account = QStringLiteral("first-%1").arg(++n);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Keychain::write(kService, account, "value"));
        state.PauseTiming();
        const bool answered = waitForPrompt() && answerPrompts(keyring);
        Keychain::remove(kService, account);
        state.ResumeTiming();
        if (!answered) {
            state.SkipWithError("the prompt did not show or end");
            break;
        }
    }
}
BENCHMARK(BM_WriteBringingUpThePrompt)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each further write made while the prompt is up.
void BM_WriteBehindTheWaitingPrompt(benchmark::State& state)
{
    test::LockedKeyring keyring;
    if (!keyring.isValid() || !keyring.makeDefault() || !keyring.lock()) {
        state.SkipWithError(qPrintable(keyring.errorString()));
        return;
    }
    Keychain::write(kService, QStringLiteral("first"), "value");
    if (!waitForPrompt()) {
        state.SkipWithError("the prompt did not show");
        return;
    }
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Keychain::write(kService, QStringLiteral("behind-%1").arg(++n % 8), "value"));
    if (!answerPrompts(keyring))
        state.SkipWithError("the writes did not end");
    Keychain::remove(kService, QStringLiteral("first"));
    for (int i = 0; i < 8; ++i)
        Keychain::remove(kService, QStringLiteral("behind-%1").arg(i));
}
BENCHMARK(BM_WriteBehindTheWaitingPrompt)->Iterations(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Keychain::setTestModeEnabled(true);
    const QString problem = test::LockedKeyring::letPromptsShowOnTheDisplay();
    if (!problem.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
