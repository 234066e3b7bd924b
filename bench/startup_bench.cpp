// The application launched as a user launches it, beside a minimal Qt Widgets program started the same
// way: the time from exec to its first window on screen, a second launch handing a URL (or only itself)
// to the running copy, and the memory of each once it is idle with an empty store. Needs an X server and
// a session bus of its own: run it inside scripts/test-env.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One X connection that sees every top-level window being mapped.
class WindowWatch {
public:
    WindowWatch()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "no X display: run this inside scripts/test-env or xvfb-run\n");
            std::exit(2);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const char name[] = "_NET_WM_PID";
        auto* reply
            = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        m_pidAtom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        xcb_flush(m_connection);
    }
    ~WindowWatch() { xcb_disconnect(m_connection); }

    // Forgets the windows mapped so far.
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Waits until pid maps a top-level window; false after the timeout.
    bool waitForWindowOf(pid_t pid, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                bool found = false;
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    found = !map->override_redirect && windowPid(map->window) == pid;
                }
                std::free(event);
                if (found)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(m_connection))
                return false;
            pollfd fd { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
            ::poll(&fd, 1, int(left.count()));
        }
    }

private:
    pid_t windowPid(xcb_window_t window)
    {
        auto* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

WindowWatch& windows()
{
    static WindowWatch watch;
    return watch;
}

// PENDRA_BENCH_APP names another build of the application to measure (an earlier one, to compare two
// builds in one session of this loaded machine); the default is this build's.
const char* appBinary()
{
    static const QByteArray chosen = qgetenv("PENDRA_BENCH_APP");
    return chosen.isEmpty() ? PENDRA_APP_BINARY : chosen.constData();
}

// Settings, notes and caches of the runs live in one throw-away profile, so the store is empty.
void useEmptyProfile()
{
    static QTemporaryDir profile;
    static const bool set = [] {
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            ::setenv(name, (profile.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit().constData(), 1);
        return true;
    }();
    (void)set;
}

pid_t launch(const char* program, std::optional<std::string> argument = std::nullopt)
{
    std::vector<char*> argv { const_cast<char*>(program) };
    if (argument)
        argv.push_back(argument->data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(errno));
        std::exit(2);
    }
    return pid;
}

// The exit status, or -1 when the process had to be killed.
int stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Seconds from exec to the first window of the program on screen; the program keeps running.
std::optional<double> launchUntilShown(const char* program, pid_t& pid)
{
    windows().drain();
    const auto start = Clock::now();
    pid = launch(program);
    if (!windows().waitForWindowOf(pid, std::chrono::seconds(30)))
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Kilobytes of a line of /proc/<pid>/smaps_rollup ("Rss", "Pss").
double kilobytes(pid_t pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble();
    return 0;
}

// The first launch creates the empty store; the timed launches then open it, as every later start does.
void prepareProfile()
{
    static const bool prepared = [] {
        useEmptyProfile();
        pid_t pid = 0;
        if (!launchUntilShown(appBinary(), pid)) {
            std::fprintf(stderr, "the application showed no window\n");
            std::exit(2);
        }
        stop(pid);
        return true;
    }();
    (void)prepared;
}

void BM_ColdStartToShownWindow(benchmark::State& state)
{
    prepareProfile();
    double minimal = 0;
    double app = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        const auto minimalSeconds = launchUntilShown(PENDRA_MINIMAL_WINDOW_BINARY, pid);
        stop(pid);
        const auto appSeconds = launchUntilShown(appBinary(), pid);
        stop(pid);
        if (!minimalSeconds || !appSeconds) {
            state.SkipWithError("a program showed no window within 30 s");
            break;
        }
        minimal += *minimalSeconds;
        app += *appSeconds;
        state.SetIterationTime(*appSeconds);
    }
    state.counters["minimal_window_ms"] = benchmark::Counter(minimal * 1000, benchmark::Counter::kAvgIterations);
    state.counters["app_ms"] = benchmark::Counter(app * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = minimal > 0 ? app / minimal : 0;
}
BENCHMARK(BM_ColdStartToShownWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// arg 1: a launch with a callback URL hands it over; arg 0: a plain launch brings the running copy forward.
void BM_SecondLaunchHandOver(benchmark::State& state)
{
    prepareProfile();
    pid_t primary = 0;
    if (!launchUntilShown(appBinary(), primary)) {
        state.SkipWithError("the application showed no window");
        stop(primary);
        return;
    }
    const std::optional<std::string> url
        = state.range(0) ? std::optional<std::string>("com.pendra.notes://benchmark") : std::nullopt;
    for (auto _ : state) {
        const auto start = Clock::now();
        const pid_t second = launch(appBinary(), url);
        int status = 0;
        ::waitpid(second, &status, 0);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the second launch did not exit with 0");
            break;
        }
    }
    stop(primary);
}
BENCHMARK(BM_SecondLaunchHandOver)
    ->ArgName("url")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Memory of each program three seconds after its window appeared (start-up work done, nothing to do).
void BM_IdleMemory(benchmark::State& state)
{
    prepareProfile();
    for (auto _ : state) {
        double pss[2] = {};
        double rss[2] = {};
        const char* programs[2] = { PENDRA_MINIMAL_WINDOW_BINARY, appBinary() };
        for (int i = 0; i < 2; ++i) {
            pid_t pid = 0;
            if (!launchUntilShown(programs[i], pid)) {
                stop(pid);
                state.SkipWithError("a program showed no window within 30 s");
                return;
            }
            std::this_thread::sleep_for(std::chrono::seconds(3));
            pss[i] = kilobytes(pid, "Pss");
            rss[i] = kilobytes(pid, "Rss");
            stop(pid);
        }
        state.counters["minimal_window_pss_MB"] = pss[0] / 1024;
        state.counters["app_pss_MB"] = pss[1] / 1024;
        state.counters["minimal_window_rss_MB"] = rss[0] / 1024;
        state.counters["app_rss_MB"] = rss[1] / 1024;
        state.counters["rss_ratio"] = rss[0] > 0 ? rss[1] / rss[0] : 0;
        state.counters["pss_ratio"] = pss[0] > 0 ? pss[1] / pss[0] : 0;
    }
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
