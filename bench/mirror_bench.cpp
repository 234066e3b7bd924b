// The cloud mirror with 10,000 notes of 5 KB transcripts: exporting them all, importing them all into an empty
// store, importing when nothing is new, and exporting one changed note. Then the memory that importing a
// 576 MB mirror of large records takes.
#include "platform/CloudMirror.h"
#include "store/CloudMirrorExporter.h"
#include "store/CloudMirrorImporter.h"
#include "store/CloudMirrorNaming.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "BenchStore.h"
#include "store/PersistentContainer.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using namespace pendra;
using pendra::bench::openStore;

namespace {

constexpr int kNotes = 10000;

// Created on first use. The statics below call it while they are being built, so it is complete
// before them and destroyed after them: the shared stores close before their folder is deleted.
QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A mirror on a folder of its own (the folder comes from the environment, as a user's setting would).
std::unique_ptr<CloudMirror> mirrorOn(const QString& folder)
{
    QDir().mkpath(folder);
    // The variable is set only while the constructor runs, so mirrors on different folders can
    // exist side by side. It is process-wide, so two mirrors must not be made at the same time on
    // different threads.
    qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
    auto mirror = std::make_unique<CloudMirror>(QString());
    qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    return mirror;
}

// A store of 10,000 notes that was never exported (closed, so the file stands alone).
const QString& sourceStore()
{
    // Built once, by whichever benchmark needs it first. The container is local to the lambda, so
    // it is closed before the path is handed out and before anything copies the file.
    static const QString path = [] {
        const QString p = scratch().filePath(QStringLiteral("source.sqlite"));
        auto container = openStore(p);
        auto* ctx = container->viewContext();
        ctx->setTransactionAuthor(QStringLiteral("app"));
        // Plain ASCII, so 5,000 characters are also 5,000 bytes in UTF-8.
        const QString transcript = QString(5000, QLatin1Char('w'));
        const QDateTime start = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < kNotes; ++i) {
            auto* note = ctx->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(QStringLiteral("Note %1").arg(i));
            note->setTimestamp(start.addSecs(-i * 60));
            note->setTranscription(transcript);
            note->setNoteType(QStringLiteral("transcription"));
        }
        ctx->save();
        return p;
    }();
    return path;
}

// Gives a benchmark its own store in which all 10,000 notes still wait for export. Only the main
// database file is copied, which is enough because sourceStore() has closed it.
QString copyOfSource(const QString& name)
{
    const QString target = scratch().filePath(name);
    // QFile::copy() refuses to overwrite, so a file left by an earlier call with the same name has
    // to go first.
    QFile::remove(target);
    if (!QFile::copy(sourceStore(), target))
        qFatal("could not copy the store");
    return target;
}

// A folder that holds the 10,000 notes as records, and a store that has imported them; settled so that its
// last import lies more than the racy-time margin in the past.
struct Exchanged {
    QString folder;
    std::unique_ptr<PersistentContainer> importer;
    std::unique_ptr<CloudMirror> mirror;
};
Exchanged& exchanged()
{
    // Runs once, outside any timed loop, since callers fetch the result before they start
    // iterating. The exporting store and its mirror live only in this lambda; the record files are
    // what passes from one store to the other.
    static Exchanged e = [] {
        Exchanged x;
        x.folder = scratch().filePath(QStringLiteral("shared-mirror"));
        auto source = openStore(copyOfSource(QStringLiteral("exporter.sqlite")));
        auto sourceMirror = mirrorOn(x.folder);
        CloudMirrorExporter(*source, *sourceMirror).run(*source->openConnection(), false);
        x.importer = openStore(scratch().filePath(QStringLiteral("imported.sqlite")));
        x.mirror = mirrorOn(x.folder);
        x.importer->viewContext()->setTransactionAuthor(mirror::kImportAuthor);
        CloudMirrorImporter(*x.importer, *x.mirror, *x.importer->viewContext())
            .run(*x.importer->openConnection(), false);
        // The first import follows right after the files were written. By the second, they are at
        // least 2.5 s old, and it is this later run that BM_ImportWithNothingNew builds on.
        QThread::msleep(2500);
        CloudMirrorImporter(*x.importer, *x.mirror, *x.importer->viewContext())
            .run(*x.importer->openConnection(), false);
        return x;
    }();
    return e;
}

void BM_ExportAllNotes(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString name = QStringLiteral("export-%1").arg(++round);
        // An exported store has nothing left to export, so each pass needs a new copy and a mirror
        // folder of its own. Preparing them is not timed.
        auto container = openStore(copyOfSource(name + QStringLiteral(".sqlite")));
        auto mirror = mirrorOn(scratch().filePath(name));
        auto db = container->openConnection();
        state.ResumeTiming();
        const auto result = CloudMirrorExporter(*container, *mirror).run(*db, false);
        // The count is checked as well as the error, so that a run which skipped notes is not
        // reported as a fast export.
        if (result.error || result.written != kNotes)
            state.SkipWithError("export failed");
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_ExportAllNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportAllNotesIntoAnEmptyStore(benchmark::State& state)
{
    // The folder is filled here, before the loop; each pass then reads the same records into a new
    // store file.
    const QString folder = exchanged().folder;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto container = openStore(scratch().filePath(QStringLiteral("import-%1.sqlite").arg(++round)));
        container->viewContext()->setTransactionAuthor(mirror::kImportAuthor);
        auto mirror = mirrorOn(folder);
        auto db = container->openConnection();
        state.ResumeTiming();
        const auto result = CloudMirrorImporter(*container, *mirror, *container->viewContext()).run(*db, false);
        if (result.error || result.applied != kNotes)
            state.SkipWithError("import failed");
    }
    state.counters["notes"] = kNotes;
}
BENCHMARK(BM_ImportAllNotesIntoAnEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(3);

// The importer and its connection are kept across passes, so a pass costs one look at an unchanged
// folder and no opening of a store.
void BM_ImportWithNothingNew(benchmark::State& state)
{
    auto& x = exchanged();
    auto db = x.importer->openConnection();
    CloudMirrorImporter importer(*x.importer, *x.mirror, *x.importer->viewContext());
    for (auto _ : state) {
        const auto result = importer.run(*db, false);
        if (result.error || result.applied != 0 || result.announced)
            state.SkipWithError("something was imported");
    }
}
BENCHMARK(BM_ImportWithNothingNew)->Unit(benchmark::kMicrosecond);

void BM_ExportOneChangedNote(benchmark::State& state)
{
    // The library may call this function several times while it settles on an iteration count. The
    // copy is made once and carries on with the state earlier calls left in it.
    static const QString path = copyOfSource(QStringLiteral("one-change.sqlite"));
    auto container = openStore(path);
    auto mirror = mirrorOn(scratch().filePath(QStringLiteral("one-change")));
    auto db = container->openConnection();
    CloudMirrorExporter exporter(*container, *mirror);
    // Clears the backlog untimed: all 10,000 notes on the first call. Without it the first timed
    // pass would write them all and fail the check for exactly one.
    exporter.run(*db, false);
    auto* ctx = container->viewContext();
    ctx->setTransactionAuthor(QStringLiteral("app"));
    auto notes = ctx->fetch(Note::fetchRequest());
    static int i = 0; // titles never repeat across runs, so every save writes
    for (auto _ : state) {
        state.PauseTiming();
        ++i;
        // Walks through the notes in turn: i = 1 changes notes[1], i = 10,000 wraps round to
        // notes[0]. The notes are fetched once, so the context must not be reset inside the loop.
        notes[i % notes.size()]->setTitle(QStringLiteral("Changed %1").arg(i));
        ctx->save();
        state.ResumeTiming();
        const auto result = exporter.run(*db, false);
        // A range-based benchmark loop does not stop by itself after SkipWithError, hence the
        // break.
        if (result.error || result.written != 1) {
            state.SkipWithError("export failed");
            break;
        }
    }
}
BENCHMARK(BM_ExportOneChangedNote)->Unit(benchmark::kMillisecond);

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
double statusKilobytes(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    // Read in one go because files in /proc report a size of 0, which makes a loop on atEnd() stop
    // at once.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble();
    return 0;
}

// 24 notes of 24 MB transcripts (576 MB of records) imported into an empty store: how far the process
// grows above what it held before, against the size of the folder.
void BM_ImportMemoryOfLargeMirror(benchmark::State& state)
{
    constexpr int kLargeNotes = 24;
    static const QString folder = [] {
        constexpr qsizetype kTranscript = 24 * 1024 * 1024;
        const QString f = scratch().filePath(QStringLiteral("large-mirror"));
        const QString sourcePath = scratch().filePath(QStringLiteral("large-source.sqlite"));
        auto source = openStore(sourcePath);
        auto* ctx = source->viewContext();
        ctx->setTransactionAuthor(QStringLiteral("app"));
        for (int i = 0; i < kLargeNotes; ++i) {
            auto* note = ctx->insert<Note>();
            note->setId(QUuid::createUuid());
            note->setTitle(QStringLiteral("Large %1").arg(i));
            note->setTimestamp(QDateTime::currentDateTimeUtc().addSecs(-i * 60));
            note->setTranscription(QString(kTranscript, QLatin1Char('a' + i % 26)));
            // Saving and resetting after each note keeps one transcript in the context at a time.
            // A QString takes two bytes a character, so each is 48 MB in memory and all 24
            // together would be 1,152 MB.
            ctx->save();
            ctx->reset();
        }
        auto mirror = mirrorOn(f);
        const auto exported = CloudMirrorExporter(*source, *mirror).run(*source->openConnection(), false);
        if (exported.error || exported.written != kLargeNotes)
            qFatal("export failed");
        // The store is closed before its file is deleted; only the exported records are needed
        // from here on.
        source.reset();
        QFile::remove(sourcePath);
        return f;
    }();
    qint64 folderBytes = 0;
    // Counts the files one level down, in the subfolders; files directly in the folder are left
    // out.
    for (const QFileInfo& type : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& file : QDir(type.filePath()).entryInfoList(QDir::Files))
            folderBytes += file.size();

    int round = 0;
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString storePath = scratch().filePath(QStringLiteral("large-import-%1.sqlite").arg(++round));
        {
            auto container = openStore(storePath);
            container->viewContext()->setTransactionAuthor(mirror::kImportAuthor);
            auto mirror = mirrorOn(folder);
            auto db = container->openConnection();
            // The peak is counted from here: writing 5 to clear_refs resets the high-water mark.
            QFile clear(QStringLiteral("/proc/self/clear_refs"));
            if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) {
                state.SkipWithError("cannot reset the peak memory");
                return;
            }
            // QFile buffers the write, so the reset reaches the kernel only on closing. It has to
            // come before the reading of VmRSS and the import.
            clear.close();
            const double before = statusKilobytes("VmRSS");
            state.ResumeTiming();
            const auto result = CloudMirrorImporter(*container, *mirror, *container->viewContext()).run(*db, false);
            state.PauseTiming();
            // Peak since the reset less the resident size just before the import, in MB: 307,200
            // kB against 204,800 kB gives 100.
            growth = (statusKilobytes("VmHWM") - before) / 1024;
            if (result.error || result.applied != kLargeNotes)
                state.SkipWithError("import failed");
        }
        // The inner block has ended, so the container and connection are closed before the
        // database and SQLite's two companion files are removed.
        QFile::remove(storePath);
        QFile::remove(storePath + QStringLiteral("-wal"));
        QFile::remove(storePath + QStringLiteral("-shm"));
        state.ResumeTiming();
    }
    state.counters["mirror_MB"] = double(folderBytes) / (1024 * 1024);
    state.counters["peak_growth_MB"] = growth;
}
BENCHMARK(BM_ImportMemoryOfLargeMirror)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize() takes out the flags it knows, so whatever is left is a mistyped one, and the
    // program ends before any of the long set-up starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
