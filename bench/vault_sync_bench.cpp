// The vault folder of 10,000 notes: a forced run over a vault that already holds every note unchanged, the
// run after one note's save, and collecting the payloads of every note on the GUI thread; each beside the
// least the same work must read (the files, or the store's rows).
#include "BenchStore.h"
#include "vault_sync/PendraFolderSyncService.h"
#include "vault_sync/PendraSyncPayload.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "store/FetchRequest.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pendra;
using pendra::bench::openSharedStore;

namespace {

constexpr int kNotes = 10000;

QString paragraph(int n, int chars)
{
    const QString words
        = QStringLiteral("We went through item %1 and agreed on the next steps for the release. ").arg(n);
    QString out;
    while (out.size() < chars)
        out += words;
    return out;
}

// Every note file below the vault, with what changes when it is written again (a new file or new contents).
QHash<QString, QPair<quint64, qint64>> fileStamps(const QString& folder)
{
    QHash<QString, QPair<quint64, qint64>> stamps;
    QDirIterator it(folder, { QStringLiteral("*.md") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            stamps.insert(path, { quint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec });
    }
    return stamps;
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<SharedPersistenceController> store;
    QString vault;
    QList<PendraSyncPayload> payloads;
    // One note's payload in two versions, as two saves of it leave it.
    PendraSyncPayload edited[2];

    Fixture()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("PENDRA_CLOUD_MIRROR_DIR", dir.filePath(QStringLiteral("mirror")).toLocal8Bit());
        store = openSharedStore(dir.filePath(QStringLiteral("store")));
        ManagedObjectContext* context = store->viewContext();
        // Two hours apart: about a dozen notes in each of some 830 dated folders.
        const QDateTime start = QDateTime::currentDateTime();
        for (int i = 0; i < kNotes; ++i) {
            auto* note = context->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(QStringLiteral("Project sync %1: release plan").arg(i));
            note->setTimestamp(start.addSecs(-qint64(i) * 7200));
            note->setNoteType(QStringLiteral("transcription"));
            note->setSummary(paragraph(i, 600));
            note->setTranscription(paragraph(i, 4000));
        }
        store->saveContext();

        vault = dir.filePath(QStringLiteral("vault"));
        QDir().mkpath(vault);
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(vault));

        FetchRequest<Note> request;
        request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
        const QList<Note*> notes = context->fetch(request);
        const QDateTime now = QDateTime::currentDateTime();
        for (const Note* note : notes) {
            if (auto payload = PendraSyncPayload::makePayload(*note, now))
                payloads.append(std::move(*payload));
        }
        Note* note = notes.at(kNotes / 2);
        for (int v = 0; v < 2; ++v) {
            note->setSummary(paragraph(v, 650 + v));
            edited[v] = *PendraSyncPayload::makePayload(*note, now);
        }
        context->rollback();
        context->reset();

        // The previous run that wrote the vault.
        PendraFolderSyncService().writePayloads(payloads, QStringLiteral("bench"), true, false);
        if (payloads.size() != kNotes || fileStamps(vault).size() != kNotes)
            qFatal("the vault was not written");
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// 1. A forced run (start-up, or the user's "sync now") over a vault that already holds every note unchanged.
void BM_UnchangedVaultRun(benchmark::State& state)
{
    Fixture& f = fixture();
    {
        const auto before = fileStamps(f.vault);
        PendraFolderSyncService().writePayloads(f.payloads, QStringLiteral("startup"), true, false);
        if (fileStamps(f.vault) != before) {
            state.SkipWithError("the run over an unchanged vault wrote files");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new process: nothing remembered of earlier runs.
        auto service = std::make_unique<PendraFolderSyncService>();
        state.ResumeTiming();
        service->writePayloads(f.payloads, QStringLiteral("startup"), true, false);
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UnchangedVaultRun)->Unit(benchmark::kMillisecond);

// Every file below `folder` read in full with the system's calls alone: the listing's entry types, no stat of
// an entry but the size of each open file, one buffer for every file; the bytes read.
qint64 readEveryFile(const QByteArray& folder, QByteArray& buffer)
{
    qint64 total = 0;
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return 0;
    QList<QByteArray> folders;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type == DT_DIR) {
            folders.append(folder + '/' + entry->d_name);
            continue;
        }
        const int fd = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st { };
        if (::fstat(fd, &st) == 0) {
            buffer.resize(st.st_size + 1);
            qint64 got = 0;
            while (const ssize_t n = ::read(fd, buffer.data() + got, size_t(buffer.size() - got))) {
                if (n < 0)
                    break;
                got += n;
                if (got == buffer.size())
                    buffer.resize(2 * buffer.size());
            }
            total += got;
        }
        ::close(fd);
    }
    ::closedir(listing);
    for (const QByteArray& sub : folders)
        total += readEveryFile(sub, buffer);
    return total;
}

// What that run must read at least: the vault's listing and every note file in full (its front matter names
// the note; the rest is compared with the note's text).
void BM_ScanVaultReadingFiles(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray vault = QFile::encodeName(f.vault);
    QByteArray buffer;
    for (auto _ : state)
        benchmark::DoNotOptimize(readEveryFile(vault, buffer));
}
BENCHMARK(BM_ScanVaultReadingFiles)->Unit(benchmark::kMillisecond);

// 2. The run after one note was saved: the vault is scanned for where each note lives, the note's file written.
void BM_SaveOneNote(benchmark::State& state)
{
    Fixture& f = fixture();
    PendraFolderSyncService service;
    int round = 0;
    for (auto _ : state)
        service.writePayloads({ f.edited[++round % 2] }, QStringLiteral("save"), false, false);
    // Leave the vault as the unchanged runs expect it.
    service.writePayloads({ f.payloads.at(kNotes / 2) }, QStringLiteral("save"), false, false);
}
BENCHMARK(BM_SaveOneNote)->Unit(benchmark::kMillisecond);

// The vault's listing and each file's front matter, read up to its closing "---".
void BM_ScanVaultFrontMatter(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        int found = 0;
        const QDir root(f.vault);
        for (const QString& dated : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir folder(root.filePath(dated));
            for (const QString& name : folder.entryList({ QStringLiteral("*.md") }, QDir::Files)) {
                QFile file(folder.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                QByteArray line = file.readLine();
                while (!file.atEnd()) {
                    line = file.readLine();
                    if (line.startsWith("pendra_note_id:"))
                        ++found;
                    if (line == "---\n")
                        break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanVaultFrontMatter)->Unit(benchmark::kMillisecond);

// The view context as a run finds it: its connection open, none of the notes loaded.
void forgetNotes(ManagedObjectContext* context)
{
    context->reset();
    benchmark::DoNotOptimize(context->count(Note::fetchRequest()));
}

// 3. Collecting every note's payload at start-up: the time the GUI thread is busy with it. The writer's
// run is on its own thread, whose time is not counted, and is waited for outside the timing.
void BM_CollectPayloadsOnGuiThread(benchmark::State& state)
{
    Fixture& f = fixture();
    ManagedObjectContext* context = f.store->viewContext();
    for (auto _ : state) {
        state.PauseTiming();
        forgetNotes(context);
        auto service = std::make_unique<PendraFolderSyncService>();
        state.ResumeTiming();
        service->start(f.store.get());
        QCoreApplication::processEvents();
        state.PauseTiming();
        service->waitForPendingRuns();
        service.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CollectPayloadsOnGuiThread)->Unit(benchmark::kMillisecond);

// The same notes fetched as the collection fetches them.
void BM_FetchNotes(benchmark::State& state)
{
    Fixture& f = fixture();
    ManagedObjectContext* context = f.store->viewContext();
    for (auto _ : state) {
        state.PauseTiming();
        forgetNotes(context);
        state.ResumeTiming();
        FetchRequest<Note> request;
        request.sortDescriptors = { { QStringLiteral("timestamp"), false } };
        const QList<Note*> notes = context->fetch(request);
        if (notes.size() != kNotes)
            state.SkipWithError("the notes did not load");
    }
}
BENCHMARK(BM_FetchNotes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each save's run logs a line; the store's start-up logs its own.
    setConsoleSink([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
