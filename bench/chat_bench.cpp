// A note's stored conversation of 1,000 messages: opening it (the view model's load, and the sheet with its
// first paint) against fetching the same rows from SQLite.
#include "BenchStore.h"
#include "chat/ChatViewModel.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/NoteChatMessage.h"
#include "ui/chat/ChatSheet.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace pendra;
using pendra::bench::openStore;

namespace {

constexpr int kMessages = 1000;

struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<PersistentContainer> container;
    QUuid noteID = QUuid::createUuid();

    Fixture()
    {
        path = dir.filePath(QStringLiteral("chat.sqlite"));
        container = openStore(path);
        ManagedObjectContext* context = container->viewContext();
        auto* note = context->insert<Note>();
        note->setId(noteID);
        note->setTitle(QStringLiteral("Weekly planning"));
        // Other notes' conversations share the table.
        const QUuid other = QUuid::createUuid();
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-30);
        for (int i = 0; i < kMessages * 2; ++i) {
            auto* message = context->insert<NoteChatMessage>();
            message->setId(QUuid::createUuid());
            message->setNoteId(i % 2 ? other : noteID);
            const bool question = (i / 2) % 2 == 0;
            message->setRole(question ? QStringLiteral("user") : QStringLiteral("assistant"));
            message->setContent(question
                    ? QStringLiteral("What did we decide about item %1?").arg(i)
                    : QStringLiteral("## Decision %1\n\nWe agreed to **ship** the release on Friday.\n\n"
                                     "- Alice owns the notes\n- Bob checks the [build](https://example.com/%1)\n"
                                     "- The next review is in two weeks\n")
                          .arg(i));
            message->setTimestamp(start.addSecs(i * 30));
        }
        context->save();
        context->reset();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Both sides open the chat as a user does: on a connection that is open and has read the schema, but whose
// page cache holds none of the conversation. Any other connection's write (a save on a worker, the mirror's
// import) empties a connection's page cache, and a chat is seldom opened twice without one in between; the
// pages themselves come from the system's file cache on both sides.
std::unique_ptr<SQLite::Database> connectionWithoutTheConversation(const QString& path)
{
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READONLY);
    benchmark::DoNotOptimize(db->execAndGet("SELECT COUNT(*) FROM \"Note\"").getInt());
    return db;
}

void BM_FetchChatRows(benchmark::State& state)
{
    Fixture& f = fixture();
    std::unique_ptr<SQLite::Database> db;
    const std::string noteID = f.noteID.toString(QUuid::WithoutBraces).toStdString();
    for (auto _ : state) {
        state.PauseTiming();
        db.reset();
        db = connectionWithoutTheConversation(f.path);
        state.ResumeTiming();
        // The statement is prepared in every pass, as opening the chat prepares its own.
        SQLite::Statement query(*db, "SELECT * FROM \"NoteChatMessage\" WHERE \"noteId\" = ? ORDER BY \"timestamp\"");
        query.bind(1, noteID);
        QList<QString> contents;
        while (query.executeStep()) {
            for (int c = 0; c < query.getColumnCount(); ++c)
                benchmark::DoNotOptimize(query.getColumn(c).getText());
            contents.append(QString::fromUtf8(query.getColumn("content").getText()));
        }
        benchmark::DoNotOptimize(contents.size());
    }
}
BENCHMARK(BM_FetchChatRows)->Unit(benchmark::kMillisecond);

// The view context as the chat finds it in the application: its connection open (the notes list reads
// through it), nothing of the conversation in it or in the connection's page cache, and no statement of the
// chat's prepared. A reset alone closes the connection, and opening one (and reading the schema) is no part
// of opening a chat.
void forgetConversation(ManagedObjectContext* context)
{
    context->reset();
    benchmark::DoNotOptimize(context->count(Note::fetchRequest()));
}

// A freshly opened chat: nothing of the conversation is in the context yet.
void BM_OpenChatViewModel(benchmark::State& state)
{
    Fixture& f = fixture();
    ManagedObjectContext* context = f.container->viewContext();
    for (auto _ : state) {
        state.PauseTiming();
        forgetConversation(context);
        state.ResumeTiming();
        auto model = ChatViewModel::create(f.noteID, QStringLiteral("text"), QString(), context);
        if (model->messages().size() != kMessages)
            state.SkipWithError("the conversation did not load");
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenChatViewModel)->Unit(benchmark::kMillisecond);

// The sheet opened on the conversation and painted once (it scrolls to the newest message).
void BM_OpenChatSheetAndPaint(benchmark::State& state)
{
    Fixture& f = fixture();
    ManagedObjectContext* context = f.container->viewContext();
    QPixmap target(500, 600);
    for (auto _ : state) {
        state.PauseTiming();
        forgetConversation(context);
        state.ResumeTiming();
        {
            ChatSheet sheet(ChatViewModel::create(f.noteID, QStringLiteral("text"), QString(), context),
                QStringLiteral("Weekly planning"));
            sheet.resize(500, 600);
            sheet.show();
            QCoreApplication::processEvents();
            sheet.render(&target);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenChatSheetAndPaint)->Unit(benchmark::kMillisecond);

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
