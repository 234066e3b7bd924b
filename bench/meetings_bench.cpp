// Costs of meeting detection and of the floating recording widget.
//
// BM_ProcessTableScan/1000: one read of a process table of 1,000 processes (laid out like /proc in a
//   temporary folder) and its mapping to meeting applications; the worker's share of a poll.
// BM_ProcessTableSystemCalls/1000: the opens, reads and closes of the same table alone: the least any
//   reader of it does.
// BM_ProcessTableScanLive: the same over this machine's /proc.
// BM_GuiThreadWorkPerPoll: the GUI thread's CPU time per poll (scan and Meet check requested, their
//   results applied), counter "gui_us_per_poll"; the reads themselves run on the worker.
// BM_MeetCheck200Windows: one Meet check over 200 Chrome windows, none of them a Meet (every title
//   tested), with Chrome among 1,000 processes.
// BM_WidgetAnimationCpu: the shown widget of a running recording (level bars at 60 steps a second, the
//   view model's copies 30 times a second, levels fed 100 times a second) for 10 s of wall time; counter
//   "cpu_percent" is the process's CPU time per wall second with the widget less that without it.
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "meetings/MeetingDetectionService.h"
#include "platform/AudioBufferList.h"
#include "platform/Clock.h"
#include "platform/FedAudioCapture.h"
#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "ui/recording_widget/RecordingWidgetPanel.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace pendra;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A process table of count processes in a folder; a few of them are meeting applications' helpers.
void writeProcessTable(const QString& root, int count)
{
    static const char* names[] = { "bash", "systemd", "pipewire", "chrome", "Xorg", "gnome-shell", "kworker/3:1" };
    for (int pid = 1; pid <= count; ++pid) {
        QDir(root).mkpath(QString::number(pid));
        QFile comm(root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/comm"));
        comm.open(QIODevice::WriteOnly);
        comm.write(names[pid % 7]);
        comm.write("\n");
    }
    QDir(root).mkpath(QStringLiteral("self"));
}

QList<RunningProcess> processes(int count)
{
    QList<RunningProcess> list;
    for (int pid = 1; pid <= count; ++pid)
        list.append({ pid, pid == 500 ? QStringLiteral("chrome") : QStringLiteral("process-%1").arg(pid) });
    return list;
}

QList<WindowInfo> chromeWindows(int count)
{
    QList<WindowInfo> windows;
    for (int i = 0; i < count; ++i) {
        WindowInfo window;
        window.id = quint32(i + 1);
        window.pid = 500;
        window.title = QStringLiteral("Quarterly planning notes, draft %1 - Google Docs - Google Chrome").arg(i);
        windows.append(window);
    }
    return windows;
}

// A clock whose calls the benchmark makes when it wants.
class StepClock : public Clock {
public:
    ScheduledCall schedule(double delaySeconds, QObject*, std::function<void()> fn) override
    {
        auto state = std::make_shared<ScheduledCall::State>();
        state->delaySeconds = delaySeconds;
        m_calls.append({ state, std::move(fn) });
        return ScheduledCall(state);
    }
    void fireAll()
    {
        auto calls = std::exchange(m_calls, {});
        for (auto& [state, fn] : calls) {
            if (state->pending) {
                state->pending = false;
                fn();
            }
        }
    }

private:
    QList<std::pair<std::shared_ptr<ScheduledCall::State>, std::function<void()>>> m_calls;
};

void BM_ProcessTableScan(benchmark::State& state)
{
    QTemporaryDir dir;
    writeProcessTable(dir.path(), int(state.range(0)));
    const ProcFsProcessList list(dir.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingDetectionService::runningBundleIds(list));
}
BENCHMARK(BM_ProcessTableScan)->Arg(1000)->Unit(benchmark::kMillisecond);

// The least any read of the same table does: open, read and close each process's comm file, keeping nothing.
void BM_ProcessTableSystemCalls(benchmark::State& state)
{
    QTemporaryDir dir;
    writeProcessTable(dir.path(), int(state.range(0)));
    const QByteArray root = QFile::encodeName(dir.path());
    for (auto _ : state) {
        DIR* table = ::opendir(root.constData());
        int named = 0;
        while (const dirent* entry = ::readdir(table)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char path[sizeof entry->d_name + 8];
            std::snprintf(path, sizeof path, "%s/comm", entry->d_name);
            const int file = ::openat(::dirfd(table), path, O_RDONLY | O_CLOEXEC);
            if (file < 0)
                continue;
            char buffer[64];
            named += ::read(file, buffer, sizeof buffer) > 0;
            ::close(file);
        }
        ::closedir(table);
        benchmark::DoNotOptimize(named);
    }
}
BENCHMARK(BM_ProcessTableSystemCalls)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ProcessTableScanLive(benchmark::State& state)
{
    const ProcFsProcessList list;
    qsizetype count = 0;
    for (auto _ : state)
        count = list.runningProcesses().size();
    state.counters["processes"] = double(count);
}
BENCHMARK(BM_ProcessTableScanLive)->Unit(benchmark::kMillisecond);

void BM_MeetCheck200Windows(benchmark::State& state)
{
    ScriptedProcessList list;
    list.setProcesses(processes(1000));
    ScriptedWindowList windows;
    windows.setWindows(chromeWindows(200));
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingDetectionService::detectGoogleMeet(list, windows));
}
BENCHMARK(BM_MeetCheck200Windows)->Unit(benchmark::kMillisecond);

void BM_GuiThreadWorkPerPoll(benchmark::State& state)
{
    auto list = std::make_shared<ScriptedProcessList>();
    list->setProcesses(processes(1000));
    auto windows = std::make_shared<ScriptedWindowList>();
    windows->setWindows(chromeWindows(200));
    StepClock clock;
    MeetingDetectionService service(MeetingDetectionService::Sources { list, windows, &clock });
    auto waitForReads = [&] {
        while (service.hasReadInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    waitForReads();
    double guiSeconds = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        // Both timers fire: a process-table scan and a Meet check are requested and applied.
        clock.fireAll();
        waitForReads();
        guiSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    }
    state.counters["gui_us_per_poll"] = guiSeconds * 1e6 / double(state.iterations());
}
BENCHMARK(BM_GuiThreadWorkPerPoll)->Unit(benchmark::kMillisecond);

// CPU time per wall second of the process while the event loop runs for seconds.
double cpuPercentOver(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    return (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9) * 100;
}

void BM_WidgetAnimationCpu(benchmark::State& state)
{
    ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>(1, 48000));
    ProcessTapRecorder recorder(&tap);
    recorder.start(true);
    while (!recorder.isRecording())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // Speech-like levels: a tone whose loudness swells and fades, 10 ms capture cycles.
    std::vector<float> cycle(480);
    int cycleNumber = 0;
    QTimer feed;
    feed.setInterval(10);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const double loudness = 0.02 + 0.02 * std::sin(cycleNumber++ * 0.05);
        for (size_t i = 0; i < cycle.size(); ++i)
            cycle[i] = float(loudness * std::sin(2 * std::numbers::pi * 220 * double(i) / 48000));
        AudioBufferList list;
        list.mBuffers.push_back({ 1, quint32(cycle.size() * sizeof(float)), cycle.data() });
        recorder.ioBlock(list);
    });
    feed.start();
    double baseline = 0;
    double withWidget = 0;
    for (auto _ : state) {
        // The recording and its feed alone, then the same with the widget shown: the difference is the
        // widget's.
        baseline = cpuPercentOver(10000);
        RecordingWidgetViewModel viewModel(&recorder);
        RecordingWidgetPanel panel(&viewModel, {});
        viewModel.startTimer();
        panel.showWithoutActivating();
        withWidget = cpuPercentOver(10000);
    }
    feed.stop();
    state.counters["cpu_percent"] = withWidget - baseline;
    state.counters["recording_only_cpu_percent"] = baseline;
    bool stopped = false;
    recorder.stop(nullptr, [&](const QString&) { stopped = true; });
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
BENCHMARK(BM_WidgetAnimationCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv(
        "QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
