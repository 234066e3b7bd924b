// Exports a new store into a mirror folder and freezes after a given number of record files, so that a test
// can kill it in the middle of the export. Prints "paused" when it has frozen.
#include "platform/CloudMirror.h"
#include "store/CloudMirrorCoordinator.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

using namespace pendra;

namespace {

class PausingMirror : public CloudMirror {
public:
    explicit PausingMirror(int pauseAfter)
        : CloudMirror(QString())
        , m_pauseAfter(pauseAfter)
    {
    }

protected:
    int writeRecordFile(const QString& path, const QByteArray& data) override
    {
        if (m_written == m_pauseAfter) {
            std::printf("paused %d\n", m_written);
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        const int error = CloudMirror::writeRecordFile(path, data);
        if (!error)
            ++m_written;
        return error;
    }

private:
    int m_pauseAfter;
    int m_written = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s STORE_FILE MIRROR_FOLDER NOTES PAUSE_AFTER\n", argv[0]);
        return 2;
    }
    qputenv("PENDRA_CLOUD_MIRROR_DIR", argv[2]);
    PersistentContainer container(QStringLiteral("PendraNotes"));
    container.persistentStoreDescriptions().first().url = QString::fromLocal8Bit(argv[1]);
    container.persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    bool loaded = false;
    container.loadPersistentStores(
        nullptr, [&](const PersistentStoreDescription&, const std::optional<StoreError>& e) { loaded = !e; });
    if (!loaded)
        return 1;
    PausingMirror mirror(QString::fromLocal8Bit(argv[4]).toInt());
    CloudMirrorCoordinator coordinator(container, mirror);
    coordinator.start();

    auto* context = container.viewContext();
    context->setTransactionAuthor(QStringLiteral("app"));
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    for (int i = 0; i < count; ++i) {
        auto* note = context->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Note %1").arg(i));
        note->setTimestamp(QDateTime::currentDateTimeUtc());
        note->setTranscription(QString(2000, QLatin1Char('a' + i % 26)));
    }
    context->save();
    return app.exec();
}
