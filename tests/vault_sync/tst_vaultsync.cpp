#include "vault_sync/PendraFolderSyncService.h"
#include "vault_sync/PendraSyncPayload.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/StoreTestRig.h"
#include "store/Tag.h"
#include "support/HeldToPermissions.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <sys/stat.h>

using namespace pendra;

namespace {

const QUuid kId = QUuid::fromString(QStringLiteral("3f2b9c1a-0000-4000-8000-000000000001"));

QDateTime localTime(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Every file below the folder, relative, sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(folder).relativeFilePath(it.next()));
    out.sort();
    return out;
}

} // namespace

class TestVaultSync : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SharedPersistenceController> m_controller;

    ManagedObjectContext* context() { return m_controller->viewContext(); }

    Note* makeNote(const QString& title, const QStringList& tags = {})
    {
        auto* note = context()->insert<Note>();
        note->setId(kId);
        note->setTitle(title);
        note->setTimestamp(localTime(2025, 1, 15, 10, 30));
        for (const QString& tag : tags)
            note->addTagByName(tag, context());
        return note;
    }

    QString vault()
    {
        const QString path = test::testFolder(m_dir, QStringLiteral("vault"));
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(path));
        return path;
    }

    static QString lastError() { return UserDefaults::standard().string(PendraFolderSyncService::kLastSyncErrorKey); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        test::isolateUserData(m_dir);
        m_controller = test::startController(m_dir.filePath(QStringLiteral("store")));
        QVERIFY(context());
    }

    void cleanup()
    {
        context()->rollback();
        auto& defaults = UserDefaults::standard();
        for (const QString& key : { PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::kAutoSyncKey,
                 PendraFolderSyncService::kLastSyncErrorKey, PendraFolderSyncService::kLastSyncTimestampKey })
            defaults.remove(key);
    }

    // --- the file format ---

    void exportableNotes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("transcription");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("exported");
        QTest::newRow("untitled, empty") << "Untitled Note"
                                         << ""
                                         << "" << QStringList() << false;
        QTest::newRow("untitled with a tag") << "Untitled Note"
                                             << ""
                                             << "" << QStringList { "work" } << true;
        QTest::newRow("placeholders only") << "Untitled"
                                           << " Generating summary...\n"
                                           << "\nLoading content... " << QStringList() << false;
        QTest::newRow("placeholder plus a letter") << ""
                                                   << "Generating summary...x"
                                                   << "" << QStringList() << true;
        QTest::newRow("in-progress counts as empty in both")
            << ""
            << "Transcription in progress..."
            << "Transcription in progress..." << QStringList() << false;
        QTest::newRow("transcribing counts only as transcription") << ""
                                                                   << "Transcribing audio..."
                                                                   << "" << QStringList() << true;
        QTest::newRow("lower-case untitled is a title") << "untitled"
                                                        << ""
                                                        << "" << QStringList() << true;
        QTest::newRow("diagnostic test note") << "CloudKit Test Note - 12/13/26"
                                              << ""
                                              << "" << QStringList() << false;
    }
    void exportableNotes()
    {
        QFETCH(QString, title);
        QFETCH(QString, summary);
        QFETCH(QString, transcription);
        QFETCH(QStringList, tags);
        QFETCH(bool, exported);
        Note* note = makeNote(title, tags);
        note->setSummary(summary);
        note->setTranscription(transcription);
        QCOMPARE(PendraSyncPayload::isExportable(*note), exported);
        QCOMPARE(PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()).has_value(), exported);
    }

    void yamlQuoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("quote and backslash") << "a\"\\"
                                             << "\"a\\\"\\\\\"";
        QTest::newRow("line breaks") << "a\r\nb\rc\nd"
                                     << "\"a\\nb\\nc\\nd\"";
        QTest::newRow("tab and controls") << QString::fromUtf8("a\tb\x01\x1b") << "\"a\\tb\\x01\\x1b\"";
        QTest::newRow("unicode line separator") << QString(QChar(0x2028)) << "\"\\u2028\"";
        QTest::newRow("characters YAML refuses") << QString(QChar(0xFFFE)) + QChar(0xFFFF) << "\"\\ufffe\\uffff\"";
        QTest::newRow("plain unicode") << QString::fromUtf8("Café ☕") << QString::fromUtf8("\"Café ☕\"");
    }
    void yamlQuoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(PendraSyncPayload::yamlQuoted(text), quoted);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stem");
        QTest::newRow("separators") << "Team sync: Q3/Q4 plans"
                                    << "Team sync- Q3-Q4 plans";
        QTest::newRow("runs collapse") << "a  //  b"
                                       << "a - b";
        QTest::newRow("only full stops") << "....."
                                         << "Untitled Note";
        QTest::newRow("only hyphens") << "-----"
                                      << "Untitled Note";
        QTest::newRow("line break") << "one\ntwo"
                                    << "one-two";
        QTest::newRow("long") << QString(100, QLatin1Char('a')) << QString(80, QLatin1Char('a'));
        QTest::newRow("generic title") << "Untitled"
                                       << "Untitled Note 2025-01-15 10-30";
    }
    void fileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, stem);
        Note* note = makeNote(title);
        QCOMPARE(PendraSyncPayload::makeFileName(
                     *note, PendraSyncPayload::makeNoteIdentifier(*note), QDateTime::currentDateTime()),
            stem + QStringLiteral("--3f2b9c1a.md"));
    }

    void wideTitlesFitTheFileSystem()
    {
        // 80 flags are far more than 255 bytes: the name is cut at a character boundary instead.
        const QString family = QString::fromUtf8("🇩🇪");
        Note* note = makeNote(family.repeated(80));
        const QString name = PendraSyncPayload::makeFileName(*note, QStringLiteral("3f2b9c1a"), {});
        QVERIFY(name.toUtf8().size() <= 240);
        QVERIFY(name.endsWith(QStringLiteral("--3f2b9c1a.md")));
        QVERIFY(name.startsWith(family));
        QCOMPARE(name.chopped(13).size() % family.size(), 0);

        const QString folder = vault();
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("manual"), true, true);
        QCOMPARE(lastError(), QString());
        QCOMPARE(filesBelow(folder), QStringList { QStringLiteral("2025-01-15/") + name });
    }

    void markdownOfAFullNote()
    {
        Note* note = makeNote(QStringLiteral(" Weekly\nsync "), { QStringLiteral("beta"), QStringLiteral("alpha") });
        note->setNoteType(QStringLiteral(" url "));
        note->setSourceURL(QStringLiteral(" https://example.com/a "));
        note->setSummary(QStringLiteral("- point one\n- point two"));
        note->setSourceDescription(QStringLiteral("About it"));
        note->setTranscription(QStringLiteral("Hello there."));
        const QDateTime now(QDate(2025, 2, 1), QTime(8, 0, 0, 5), Qt::UTC);
        const auto payload = PendraSyncPayload::makePayload(*note, now);
        QVERIFY(payload);
        QCOMPARE(payload->noteIdentifier, QStringLiteral("3f2b9c1a-0000-4000-8000-000000000001"));
        QCOMPARE(payload->folderName, QStringLiteral("2025-01-15"));
        QCOMPARE(payload->fileName, QStringLiteral("Weekly-sync--3f2b9c1a.md"));
        const QString created = localTime(2025, 1, 15, 10, 30).toUTC().toString(Qt::ISODateWithMs);
        QCOMPARE(QString::fromUtf8(payload->contentUtf8),
            QStringLiteral("---\npendra_note_id: \"3f2b9c1a-0000-4000-8000-000000000001\"\ntitle: \"Weekly sync\"\n"
                           "created_at: \"%1\"\nexported_at: \"2025-02-01T08:00:00.005Z\"\nnote_type: \" url \"\n"
                           "tags:\n  - \"alpha\"\n  - \"beta\"\nsource_url: \"https://example.com/a\"\n---\n\n"
                           "# Weekly sync\n\n## Summary\n\n- point one\n- point two\n\n## Description\n\nAbout it\n\n"
                           "## Transcript\n\nHello there.\n")
                .arg(created));
        QCOMPARE(payload->contentHash.size(), 64);
    }

    void hashIgnoresOnlyTheExportTime()
    {
        Note* note = makeNote(QStringLiteral("Same"));
        const auto first = PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        const auto later = PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime().addSecs(3600));
        QVERIFY(first->contentUtf8 != later->contentUtf8);
        QCOMPARE(first->contentHash, later->contentHash);
        note->setSummary(QStringLiteral("changed"));
        QVERIFY(PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime())->contentHash != first->contentHash);
    }

    // A file tells the same as its hash would: equal apart from the export time, or changed anywhere else.
    void fileComparisonAgreesWithTheHash_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("same");
        QTest::newRow("as written") << QByteArray() << QByteArray() << true;
        QTest::newRow("another export time")
            << QByteArray("exported_at: \"20") << QByteArray("exported_at: \"19") << true;
        QTest::newRow("export time removed") << QByteArray("exported_at: ") << QByteArray("x_") << false;
        QTest::newRow("invalid bytes in the export time")
            << QByteArray("exported_at: \"20") << QByteArray("exported_at: \"\xff\xfe") << true;
        QTest::newRow("body changed") << QByteArray("Hello there") << QByteArray("Hello therE") << false;
        QTest::newRow("export-time line in the body")
            << QByteArray("# Same\n") << QByteArray("# Same\nexported_at: 1\n") << false;
        QTest::newRow("line ends changed") << QByteArray("\n") << QByteArray("\r\n") << false;
        QTest::newRow("trailing line break dropped") << QByteArray("ünïcödé\n") << QByteArray("ünïcödé") << false;
        QTest::newRow("byte-order mark") << QByteArray("---\npendra") << QByteArray("\xef\xbb\xbf---\npendra") << true;
        QTest::newRow("invalid bytes in the body") << QByteArray("Hello") << QByteArray("\xffHello") << false;
    }

    void fileComparisonAgreesWithTheHash()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, same);
        Note* note = makeNote(QStringLiteral("Same"));
        note->setTranscription(QStringLiteral("Hello there.\nSecond line ünïcödé"));
        const auto payload = PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        QByteArray file = payload->contentUtf8;
        if (!from.isEmpty()) {
            QVERIFY(file.contains(from));
            file.replace(from, to);
        }
        QCOMPARE(payload->matchesFile(file), same);
        QCOMPARE(PendraSyncPayload::contentHashOf(QString::fromUtf8(file)) == payload->contentHash, same);
    }

    // The same over wide characters and lines longer than the comparison's ASCII blocks: a change anywhere, even
    // to bytes that read the same as Latin-1, tells the file apart.
    void fileComparisonOverWideText_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("same");
        QTest::newRow("as written") << QByteArray() << QByteArray() << true;
        QTest::newRow("ASCII past the first block") << QByteArray("ab") << QByteArray("aB") << false;
        QTest::newRow("one wide letter for another") << QByteArray("c\xc3\xb6"
                                                                   "d")
                                                     << QByteArray("c\xc3\xbc"
                                                                   "d")
                                                     << false;
        QTest::newRow("a wide letter's bytes as Latin-1 letters") << QByteArray("c\xc3\xb6"
                                                                                "d")
                                                                  << QByteArray("c\xc3\x83\xc2\xb6"
                                                                                "d")
                                                                  << false;
        QTest::newRow("a wide letter as Latin-1") << QByteArray("c\xc3\xb6"
                                                                "d")
                                                  << QByteArray("c\xf6"
                                                                "d")
                                                  << false;
        QTest::newRow("emoji changed") << QByteArray("\xf0\x9f\x8e\x89") << QByteArray("\xf0\x9f\x8e\x88") << false;
        QTest::newRow("ideograph changed") << QByteArray("\xe8\xaa\x9e") << QByteArray("\xe8\xaa\x9d") << false;
        QTest::newRow("wide letter dropped at a line's end")
            << QByteArray("\xe8\xaa\x9e\n") << QByteArray("\n") << false;
    }

    void fileComparisonOverWideText()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(bool, same);
        Note* note = makeNote(QStringLiteral("Wide"));
        note->setTranscription(QString(100, QLatin1Char('a')) + QStringLiteral("b cödé 🎉 ")
            + QString(90, QLatin1Char('z')) + QStringLiteral("\n日本語\n") + QString(200, QLatin1Char('y')));
        const auto payload = PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        QByteArray file = payload->contentUtf8;
        if (!from.isEmpty()) {
            QCOMPARE(file.count(from), 1);
            file.replace(from, to);
        }
        QCOMPARE(payload->matchesFile(file), same);
        QCOMPARE(PendraSyncPayload::contentHashOf(QString::fromUtf8(file)) == payload->contentHash, same);
    }

    // The scan reads a file's identifier from its front matter alone, as written or as another tool or the user
    // left it.
    void noteIdentifierOfAFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("identifier"); // null: not a note's file
        QTest::newRow("as written") << QByteArray("---\npendra_note_id: \"abc\"\ntitle: \"x\"\n---\n\n# x\n") << "abc";
        QTest::newRow("after other keys, single quotes, spaces")
            << QByteArray("---\ntitle: x\npendra_note_id:   'abc'  \n---\n") << "abc";
        QTest::newRow("CR LF line ends") << QByteArray(
            "---\r\ntitle: x\r\npendra_note_id: \"abc\"\r\n---\r\n\r\n# x\r\n")
                                         << "abc";
        QTest::newRow("CR LF, after the front matter")
            << QByteArray("---\r\ntitle: x\r\n---\r\npendra_note_id: \"abc\"\r\n") << QString();
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf---\npendra_note_id: \"abc\"\n---\n") << "abc";
        QTest::newRow("unquoted, no line end") << QByteArray("---\npendra_note_id: abc") << "abc";
        QTest::newRow("wide value") << QByteArray("---\npendra_note_id: \"\xc3\xa9t\xc3\xa9\"\n---\n")
                                    << QString::fromUtf8("été");
        QTest::newRow("wide spaces around it")
            << QByteArray("---\npendra_note_id: \xc2\xa0\"abc\"\xe3\x80\x80\n---\n") << "abc";
        QTest::newRow("after the front matter")
            << QByteArray("---\ntitle: x\n---\npendra_note_id: \"abc\"\n") << QString();
        QTest::newRow("no opening line") << QByteArray("pendra_note_id: \"abc\"\n") << QString();
        QTest::newRow("opening line indented") << QByteArray(" ---\npendra_note_id: \"abc\"\n") << QString();
        QTest::newRow("invalid bytes before it")
            << QByteArray("---\ntitle: \xff\npendra_note_id: \"abc\"\n") << QString();
        QTest::newRow("invalid bytes after it")
            << QByteArray("---\npendra_note_id: \"abc\"\ntitle: \xff\n---\n\xfe") << "abc";
        QTest::newRow("past the first 64 KB")
            << QByteArray("---\nlong: ") + QByteArray(64 * 1024, 'x') + QByteArray("\npendra_note_id: abc\n")
            << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
    }

    void noteIdentifierOfAFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, identifier);
        const QString folder = vault();
        writeText(folder + "/notes/a.md", text);
        const auto read = PendraFolderSyncService::readNoteIdentifier(folder + "/notes/a.md");
        QCOMPARE(read.has_value(), !identifier.isNull());
        QCOMPARE(read.value_or(QString()), identifier.isNull() ? QString() : identifier);
        const auto found = PendraFolderSyncService::scanExistingNoteFiles(folder);
        QCOMPARE(found.keys(), identifier.isNull() ? QStringList() : QStringList { identifier });
    }

    void noteWithoutIdUsesTheHashOfItsURI()
    {
        Note* note = makeNote(QStringLiteral("No id"));
        note->setId(std::nullopt);
        const QString id = PendraSyncPayload::makeNoteIdentifier(*note);
        QCOMPARE(id.size(), 64);
        QVERIFY(PendraSyncPayload::makeFileName(*note, id, {}).endsWith(QStringLiteral("--") + id.left(8) + ".md"));
    }

    // --- the folder writer ---

    void runsWithoutAFolder()
    {
        Note* note = makeNote(QStringLiteral("A"));
        const auto payload = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        PendraFolderSyncService service;
        service.writePayloads({}, QStringLiteral("manual"), true, true);
        QVERIFY(!UserDefaults::standard().contains(PendraFolderSyncService::kLastSyncErrorKey));
        service.writePayloads({ payload }, QStringLiteral("startup"), true, false);
        QVERIFY(!UserDefaults::standard().contains(PendraFolderSyncService::kLastSyncErrorKey));
        service.writePayloads({ payload }, QStringLiteral("manual"), true, true);
        QCOMPARE(lastError(), QStringLiteral("Select an Obsidian sync folder in Settings before syncing."));
    }

    void writesMovesAndSkipsUnchangedFiles()
    {
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("First title"));
        PendraFolderSyncService service;
        test::ConsoleCapture console;

        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        QCOMPARE(filesBelow(folder), QStringList { "2025-01-15/First title--3f2b9c1a.md" });
        QVERIFY(console.contains(QStringLiteral("✅ [PendraFolderSync] save synced 1 note(s) to ")));
        const QString path = folder + "/2025-01-15/First title--3f2b9c1a.md";
        const QString written = readAll(path);
        const double firstSync = UserDefaults::standard().doubleValue(PendraFolderSyncService::kLastSyncTimestampKey);
        QVERIFY(firstSync > 0);

        // Unchanged content, built later, in a normal run and in a forced one (as after a restart): the file
        // keeps its bytes, and the run still counts as a success.
        PendraFolderSyncService restarted;
        for (bool force : { false, true }) {
            const auto again = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime().addSecs(60));
            restarted.writePayloads({ again }, QStringLiteral("startup"), force, false);
            QCOMPARE(readAll(path), written);
            QCOMPARE(lastError(), QString());
        }
        QCOMPARE(console.lines().filter(QStringLiteral("synced")).size(), 1);

        // A new title moves the file; a new date moves it to another dated folder, leaving the old one.
        note->setTitle(QStringLiteral("Second title"));
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        QCOMPARE(filesBelow(folder), QStringList { "2025-01-15/Second title--3f2b9c1a.md" });
        note->setTimestamp(localTime(2025, 3, 2, 9, 0));
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        QCOMPARE(filesBelow(folder), QStringList { "2025-03-02/Second title--3f2b9c1a.md" });
        QVERIFY(QFileInfo(folder + "/2025-01-15").isDir());

        // A file the user moved into another folder is found there and moved back.
        QVERIFY(QDir().mkpath(folder + "/Archive"));
        QVERIFY(QFile::rename(folder + "/2025-03-02/Second title--3f2b9c1a.md", folder + "/Archive/mine.MD"));
        note->setSummary(QStringLiteral("Now with a summary"));
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        QCOMPARE(filesBelow(folder), QStringList { "2025-03-02/Second title--3f2b9c1a.md" });
        QVERIFY(readAll(folder + "/2025-03-02/Second title--3f2b9c1a.md").contains("Now with a summary"));
    }

    // A note's file whose line ends another editor turned into CR LF is still the note's: a new title moves it
    // rather than leaving it behind beside a second copy. A note whose own text holds CR LF (a page's text) is
    // no edit of the user's either: its file takes the note's new title and text.
    void aFileWithCrLfLineEndsIsStillTheNotes_data()
    {
        QTest::addColumn<bool>("noteHasCrLf"); // or the editor turned the file's line ends into CR LF
        QTest::addColumn<bool>("newTitle"); // or a new summary
        QTest::newRow("editor's line ends, new title") << false << true;
        QTest::newRow("note's own line ends, new title") << true << true;
        QTest::newRow("note's own line ends, new summary") << true << false;
    }

    void aFileWithCrLfLineEndsIsStillTheNotes()
    {
        QFETCH(bool, noteHasCrLf);
        QFETCH(bool, newTitle);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Planning"));
        if (noteHasCrLf)
            note->setSourceDescription(QStringLiteral("First line\r\nSecond line"));
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        const QString path = folder + "/2025-01-15/Planning--3f2b9c1a.md";
        if (!noteHasCrLf)
            writeText(path, readAll(path).toUtf8().replace("\n", "\r\n"));

        if (newTitle)
            note->setTitle(QStringLiteral("Planning, week 3"));
        else
            note->setSummary(QStringLiteral("Agreed on the plan"));
        const auto changed = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        service.writePayloads({ changed }, QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), QString());
        const QString name = newTitle ? "2025-01-15/Planning, week 3--3f2b9c1a.md" : "2025-01-15/Planning--3f2b9c1a.md";
        QCOMPARE(filesBelow(folder), QStringList { name });
        QCOMPARE(readAll(folder + "/" + name), QString::fromUtf8(changed.contentUtf8));
    }

    // A file the user edited in the vault since Pendra wrote it keeps the edit, in a forced run after a restart as
    // in a save's run: an edit anywhere, past the front matter and past the first read of a long note too, tells
    // it apart. While the note is unchanged the edited file is simply the note's; once the note changes, an
    // untouched file gets its new text, an edited one stays as it is and the run says so, and an edited file the
    // user moved away stays there beside a new file at the note's place.
    void forcedRunComparesWholeFiles_data()
    {
        QTest::addColumn<int>("transcriptChars");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("restart");
        QTest::newRow("short, untouched") << 200 << "none" << true;
        QTest::newRow("short, last line edited") << 200 << "last line" << true;
        QTest::newRow("long, untouched") << 300000 << "none" << true;
        QTest::newRow("long, edited near its end") << 300000 << "last line" << true;
        QTest::newRow("short, edited, then a save") << 200 << "last line" << false;
        QTest::newRow("short, edited and moved") << 200 << "moved" << true;
        QTest::newRow("short, edited, no record of the last run") << 200 << "no record" << true;
    }

    void forcedRunComparesWholeFiles()
    {
        QFETCH(int, transcriptChars);
        QFETCH(QString, edit);
        QFETCH(bool, restart);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Long talk"));
        note->setTranscription(QString(transcriptChars, QLatin1Char('w')));
        auto service = std::make_unique<PendraFolderSyncService>();
        service->writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        const QString path = folder + "/2025-01-15/Long talk--3f2b9c1a.md";
        QString userPath = path;
        QByteArray bytes = readAll(path).toUtf8();
        QVERIFY(bytes.size() > transcriptChars);
        if (edit != "none")
            bytes[bytes.size() - 2] = 'x';
        if (edit == "moved") {
            userPath = folder + "/Archive/Long talk, mine.md";
            QVERIFY(QFile::remove(path));
        }
        writeText(userPath, bytes);

        auto run = [&](const PendraSyncPayload& payload) {
            if (restart)
                service = std::make_unique<PendraFolderSyncService>();
            service->writePayloads(
                { payload }, restart ? QStringLiteral("startup") : QStringLiteral("save"), restart, false);
        };
        // Without a record of the last run (as after an update to this version), a file that differs from its
        // note cannot be told from one Pendra wrote: it is kept, and the run says so.
        const bool recorded = edit != "no record";
        if (!recorded)
            QVERIFY(QFile::remove(
                QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/PendraVaultSync.state"));
        const QString kept = QString::fromUtf8("“Long talk--3f2b9c1a.md” was changed in the vault since Pendra wrote "
                                               "it, so Pendra left it as it is rather than write the note over your "
                                               "changes. Rename or move it to keep them: Pendra then writes the note "
                                               "again.");
        run(*PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime().addSecs(60)));
        QCOMPARE(readAll(userPath), QString::fromUtf8(bytes));
        QCOMPARE(lastError(), recorded ? QString() : kept);
        QCOMPARE(filesBelow(folder).size(), 1);

        note->setSummary(QStringLiteral("Changed in Pendra"));
        const auto changed = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime().addSecs(120));
        run(changed);
        if (edit == "none") {
            QCOMPARE(readAll(path), QString::fromUtf8(changed.contentUtf8));
            QCOMPARE(lastError(), QString());
        } else if (edit == "moved") {
            QCOMPARE(readAll(userPath), QString::fromUtf8(bytes));
            QCOMPARE(readAll(path), QString::fromUtf8(changed.contentUtf8));
            QCOMPARE(lastError(), QString());
        } else {
            QCOMPARE(readAll(path), QString::fromUtf8(bytes));
            QCOMPARE(lastError(), kept);
            QVERIFY(UserDefaults::standard().doubleValue(PendraFolderSyncService::kLastSyncTimestampKey) > 0);
        }
    }

    // Choosing a vault used before again: the files Pendra left there take the notes' new text, as if the vault
    // had never been left, and one the user edited there meanwhile still keeps the edit.
    void aVaultChosenAgainTakesItsNotesNewText_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("editedMeanwhile");
        QTest::newRow("same launch") << false << false;
        QTest::newRow("after a restart") << true << false;
        QTest::newRow("edited in the first vault meanwhile") << false << true;
    }

    void aVaultChosenAgainTakesItsNotesNewText()
    {
        QFETCH(bool, restart);
        QFETCH(bool, editedMeanwhile);
        const QString first = vault();
        const QString second = test::testFolder(m_dir, QStringLiteral("second vault"));
        auto choose = [](const QString& folder) {
            UserDefaults::standard().setValue(
                PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        };
        Note* note = makeNote(QStringLiteral("Roadmap"));
        auto service = std::make_unique<PendraFolderSyncService>();
        auto run = [&](const QString& reason, bool force) {
            service->writePayloads(
                { *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) }, reason, force, false);
        };
        const QString path = first + "/2025-01-15/Roadmap--3f2b9c1a.md";
        run(QStringLiteral("save"), false);
        const QByteArray edited = readAll(path).toUtf8() + "My own line\n";
        if (editedMeanwhile)
            writeText(path, edited);

        choose(second);
        run(QStringLiteral("vault-updated"), true);
        note->setSummary(QStringLiteral("Changed while the second vault was chosen"));
        run(QStringLiteral("save"), false);
        QVERIFY(readAll(second + "/2025-01-15/Roadmap--3f2b9c1a.md").contains("Changed while the second"));

        if (restart)
            service = std::make_unique<PendraFolderSyncService>();
        choose(first);
        run(QStringLiteral("vault-updated"), true);
        if (editedMeanwhile) {
            QCOMPARE(readAll(path), QString::fromUtf8(edited));
            QVERIFY2(lastError().startsWith(QString::fromUtf8("“Roadmap--3f2b9c1a.md” was changed in the vault")),
                qPrintable(lastError()));
        } else {
            QCOMPARE(lastError(), QString());
            QVERIFY(readAll(path).contains("Changed while the second"));
        }
        QCOMPARE(filesBelow(first), QStringList { "2025-01-15/Roadmap--3f2b9c1a.md" });
    }

    // A vault the user renamed or moved on its disk, and chose again under its new name: the notes changed while
    // Pendra could not find it take their new text there, where they were left as they stood and reported as files
    // the user had edited; one the user did edit there still keeps the edit.
    void aRenamedVaultChosenAgainTakesItsNotesNewText_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<bool>("edited");
        QTest::newRow("same launch") << false << false;
        QTest::newRow("after a restart") << true << false;
        QTest::newRow("edited in the vault") << false << true;
    }

    void aRenamedVaultChosenAgainTakesItsNotesNewText()
    {
        QFETCH(bool, restart);
        QFETCH(bool, edited);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Roadmap"));
        auto service = std::make_unique<PendraFolderSyncService>();
        auto run = [&](const QString& reason, bool force) {
            service->writePayloads(
                { *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) }, reason, force, false);
        };
        run(QStringLiteral("save"), false);
        const QString renamed = test::testFolder(m_dir, QStringLiteral("vaults")) + QStringLiteral("/Renamed vault");
        QVERIFY(QDir().rename(folder, renamed));
        const QString path = renamed + "/2025-01-15/Roadmap--3f2b9c1a.md";
        const QByteArray mine = readAll(path).toUtf8() + "My own line\n";
        if (edited)
            writeText(path, mine);
        note->setSummary(QStringLiteral("Changed while the vault was renamed"));
        run(QStringLiteral("save"), false);
        QVERIFY(lastError().contains(QStringLiteral("no longer exists")));

        if (restart)
            service = std::make_unique<PendraFolderSyncService>();
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(renamed));
        run(QStringLiteral("vault-updated"), true);
        if (edited) {
            QCOMPARE(readAll(path), QString::fromUtf8(mine));
            QVERIFY2(lastError().startsWith(QString::fromUtf8("“Roadmap--3f2b9c1a.md” was changed in the vault")),
                qPrintable(lastError()));
        } else {
            QCOMPARE(lastError(), QString());
            QVERIFY(readAll(path).contains("Changed while the vault was renamed"));
        }
        QCOMPARE(filesBelow(renamed), QStringList { "2025-01-15/Roadmap--3f2b9c1a.md" });
    }

    // A note file left as it is because the user edited it stays reported while other notes' saves run, so the
    // warning is not gone before it is read: until a run writes the note again (once the user moved the file
    // away), or a forced run finds the note deleted.
    void aKeptFileStaysReportedUntilItsNoteIsWritten_data()
    {
        QTest::addColumn<bool>("deleted"); // or the file moved away
        // After the file moved away, the next run is another note's save (the kept note has not changed again).
        QTest::addColumn<bool>("otherSave");
        QTest::newRow("moved away") << false << false;
        QTest::newRow("moved away, another note saved") << false << true;
        QTest::newRow("note deleted") << true << false;
    }

    void aKeptFileStaysReportedUntilItsNoteIsWritten()
    {
        QFETCH(bool, deleted);
        QFETCH(bool, otherSave);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Kept"));
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        const QString path = folder + "/2025-01-15/Kept--3f2b9c1a.md";
        writeText(path, readAll(path).toUtf8() + "My own line\n");
        note->setSummary(QStringLiteral("Changed in Pendra"));
        const auto changed = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        service.writePayloads({ changed }, QStringLiteral("save"), false, false);
        const QString kept = lastError();
        QVERIFY2(kept.startsWith(QString::fromUtf8("“Kept--3f2b9c1a.md” was changed in the vault")), qPrintable(kept));

        Note* other = makeNote(QStringLiteral("Other"));
        other->setId(QUuid::fromString(QStringLiteral("7a7a7a7a-0000-4000-8000-000000000003")));
        service.writePayloads({ *PendraSyncPayload::makePayload(*other, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), kept);
        QVERIFY(QFile::exists(folder + "/2025-01-15/Other--7a7a7a7a.md"));

        if (deleted) {
            service.writePayloads({ *PendraSyncPayload::makePayload(*other, QDateTime::currentDateTime()) },
                QStringLiteral("startup"), true, false);
            QCOMPARE(lastError(), QString());
            return;
        }
        QVERIFY(QFile::rename(path, folder + "/Kept, mine.md"));
        service.writePayloads(
            { otherSave ? *PendraSyncPayload::makePayload(*other, QDateTime::currentDateTime()) : changed },
            QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(readAll(path), QString::fromUtf8(changed.contentUtf8));
    }

    // A kept file's note goes back to the text Pendra last wrote (a tag added, then removed): nothing waits to be
    // written over the user's changes any more, so the warning goes, also once the user has moved the file away as
    // it asked, and at Sync All Notes Now; the user's file stays as it is.
    void aKeptFilesWarningGoesWhenItsNoteIsBackAsWritten_data()
    {
        QTest::addColumn<bool>("movedAway");
        QTest::addColumn<bool>("forced");
        QTest::newRow("moved away, a save") << true << false;
        QTest::newRow("moved away, a forced run") << true << true;
        QTest::newRow("left in place, a forced run") << false << true;
    }

    void aKeptFilesWarningGoesWhenItsNoteIsBackAsWritten()
    {
        QFETCH(bool, movedAway);
        QFETCH(bool, forced);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Kept"));
        PendraFolderSyncService service;
        auto run = [&](bool force) {
            service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
                force ? QStringLiteral("manual") : QStringLiteral("save"), force, false);
        };
        run(false);
        const QString path = folder + "/2025-01-15/Kept--3f2b9c1a.md";
        const QByteArray edited = readAll(path).toUtf8() + "My own line\n";
        writeText(path, edited);
        note->addTagByName(QStringLiteral("draft"), context());
        run(false);
        QVERIFY2(lastError().startsWith(QString::fromUtf8("“Kept--3f2b9c1a.md” was changed in the vault")),
            qPrintable(lastError()));

        const QString mine = movedAway ? folder + "/2025-01-15/Kept, mine.md" : path;
        if (movedAway)
            QVERIFY(QFile::rename(path, mine));
        note->removeTagByName(QStringLiteral("draft"));
        run(forced);
        QCOMPARE(lastError(), QString());
        QCOMPARE(readAll(mine), QString::fromUtf8(edited));
    }

    // The user kept an edited copy of a note's file (front matter and all) below its dated folder, as the kept-file
    // warning asks, and Pendra wrote the note at its place again. When the note then gets a new title or date, the
    // file Pendra wrote moves to the new place, rather than staying behind under the old one beside the new file.
    void pendrasFileMovesPastTheUsersCopy_data()
    {
        QTest::addColumn<bool>("newDate"); // or a new title
        QTest::newRow("new title") << false;
        QTest::newRow("new date") << true;
    }

    void pendrasFileMovesPastTheUsersCopy()
    {
        QFETCH(bool, newDate);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Plan"));
        PendraFolderSyncService service;
        auto run = [&](bool force) {
            service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
                QStringLiteral("save"), force, false);
        };
        run(false);
        const QString path = folder + "/2025-01-15/Plan--3f2b9c1a.md";
        const QString copy = folder + "/2025-01-15/Mine/Plan, mine.md";
        const QByteArray edited = readAll(path).toUtf8() + "My own line\n";
        writeText(copy, edited);
        QVERIFY(QFile::remove(path));
        note->setSummary(QStringLiteral("Changed in Pendra"));
        run(true);
        QCOMPARE(filesBelow(folder), QStringList({ "2025-01-15/Mine/Plan, mine.md", "2025-01-15/Plan--3f2b9c1a.md" }));

        if (newDate)
            note->setTimestamp(localTime(2025, 3, 2, 9, 0));
        else
            note->setTitle(QStringLiteral("Plan v2"));
        run(false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(filesBelow(folder),
            QStringList({ "2025-01-15/Mine/Plan, mine.md",
                newDate ? "2025-03-02/Plan--3f2b9c1a.md" : "2025-01-15/Plan v2--3f2b9c1a.md" }));
        QCOMPARE(readAll(copy), QString::fromUtf8(edited));
    }

    // Two notes whose files would share a name (identifiers alike in their first 8 characters, the same title and
    // day), or a file of the user's at a note's name: no file replaces another. The note that finds its name taken
    // writes under its whole identifier, and later runs find each note's file where it is, writing nothing.
    void notesWhoseNamesCollideKeepAFileEach_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("together");
        QTest::newRow("the other note's file, both in one run") << "other note" << true;
        QTest::newRow("the other note's file, a save of this one") << "other note" << false;
        QTest::newRow("a file of the user's") << "user" << false;
    }

    void notesWhoseNamesCollideKeepAFileEach()
    {
        QFETCH(QString, before);
        QFETCH(bool, together);
        const QString folder = vault();
        Note* first = makeNote(QStringLiteral("Twin"));
        first->setId(QUuid::fromString(QStringLiteral("3f2b9c1a-0000-4000-8000-000000000002")));
        Note* second = makeNote(QStringLiteral("Twin"));
        const auto firstPayload = *PendraSyncPayload::makePayload(*first, QDateTime::currentDateTime());
        const auto secondPayload = *PendraSyncPayload::makePayload(*second, QDateTime::currentDateTime());
        QCOMPARE(firstPayload.fileName, secondPayload.fileName);
        const QString path = folder + "/2025-01-15/Twin--3f2b9c1a.md";
        if (before == "user")
            writeText(path, "My own twin notes\n");
        else
            PendraFolderSyncService().writePayloads({ secondPayload }, QStringLiteral("save"), false, false);
        const QString held = readAll(path);

        QList<PendraSyncPayload> run { firstPayload };
        if (together)
            run.append(secondPayload);
        PendraFolderSyncService().writePayloads(run, QStringLiteral("startup"), together, false);
        QCOMPARE(lastError(), QString());
        const QString distinct = folder + "/2025-01-15/Twin--3f2b9c1a-0000-4000-8000-000000000002.md";
        QCOMPARE(filesBelow(folder),
            QStringList(
                { "2025-01-15/Twin--3f2b9c1a-0000-4000-8000-000000000002.md", "2025-01-15/Twin--3f2b9c1a.md" }));
        QCOMPARE(readAll(path), held);
        QCOMPARE(readAll(distinct), QString::fromUtf8(firstPayload.contentUtf8));

        test::ConsoleCapture console;
        for (bool force : { true, false }) {
            PendraFolderSyncService().writePayloads(
                { secondPayload, firstPayload }, QStringLiteral("startup"), force, false);
            QCOMPARE(lastError(), QString());
        }
        QCOMPARE(filesBelow(folder).size(), before == "user" ? 3 : 2);
        QCOMPARE(readAll(distinct), QString::fromUtf8(firstPayload.contentUtf8));
        QCOMPARE(console.lines().filter(QStringLiteral("synced")).size(), before == "user" ? 1 : 0);
    }

    // A note whose usual name is taken goes by its whole identifier. A file at that name which the scan does not
    // take for the note's (the user took its front matter out) is the user's too: it stays as it is, and the run
    // says so.
    void aFileAtTheWholeIdentifiersNameIsLeftAlone_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("a save") << false;
        QTest::newRow("Sync All Notes Now") << true;
    }

    void aFileAtTheWholeIdentifiersNameIsLeftAlone()
    {
        QFETCH(bool, force);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Taken"));
        writeText(folder + "/2025-01-15/Taken--3f2b9c1a.md", "Someone else's notes\n");
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        const QString name = QStringLiteral("Taken--3f2b9c1a-0000-4000-8000-000000000001.md");
        const QString path = folder + "/2025-01-15/" + name;
        QVERIFY(QFile::exists(path));

        writeText(path, "My own text, front matter gone\n");
        note->setSummary(QStringLiteral("Changed in Pendra"));
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), force, false);
        QCOMPARE(readAll(path), QStringLiteral("My own text, front matter gone\n"));
        QVERIFY2(lastError().startsWith(QString::fromUtf8("“%1” was changed in the vault").arg(name)),
            qPrintable(lastError()));
        QCOMPARE(filesBelow(folder).size(), 2);
    }

    // A note saved twice before its run comes twice in it: whatever the vault held, its file ends with the later
    // text, written only where it differed.
    void aNoteTwiceInOneRunEndsWithItsLaterText_data()
    {
        QTest::addColumn<int>("held"); // the version the vault holds before the run (-1: none)
        QTest::addColumn<QString>("synced");
        QTest::newRow("nothing") << -1 << "startup synced 2 note(s)";
        QTest::newRow("the earlier text") << 0 << "startup synced 1 note(s)";
        QTest::newRow("the later text") << 1 << "startup synced 2 note(s)";
    }

    void aNoteTwiceInOneRunEndsWithItsLaterText()
    {
        QFETCH(int, held);
        QFETCH(QString, synced);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Twice"));
        PendraSyncPayload versions[2];
        for (int v = 0; v < 2; ++v) {
            note->setSummary(QStringLiteral("Version %1").arg(v));
            versions[v] = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        }
        if (held >= 0)
            PendraFolderSyncService().writePayloads({ versions[held] }, QStringLiteral("save"), false, false);

        test::ConsoleCapture console;
        PendraFolderSyncService().writePayloads({ versions[0], versions[1] }, QStringLiteral("startup"), true, false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(filesBelow(folder), QStringList { "2025-01-15/Twice--3f2b9c1a.md" });
        QCOMPARE(readAll(folder + "/2025-01-15/Twice--3f2b9c1a.md"), QString::fromUtf8(versions[1].contentUtf8));
        QVERIFY(console.contains(synced));
    }

    void scanSkipsHiddenFoldersLinksAndSpecialFiles()
    {
        const QString folder = vault();
        const QByteArray front = "---\npendra_note_id: \"abc\"\n---\n\n# x\n";
        writeText(folder + "/.trash/old.md", front);
        writeText(folder + "/notes/real.md", front);
        writeText(folder + "/notes/plain.md", "no front matter\n");
        QVERIFY(QFile::link(folder + "/notes", folder + "/linked"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/notes/pipe.md").constData(), 0600), 0);
        const auto found = PendraFolderSyncService::scanExistingNoteFiles(folder);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.value(QStringLiteral("abc")), folder + "/notes/real.md");
    }

    void failuresStopTheRunAndSayWhy_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        QTest::newRow("folder gone") << "gone"
                                     << "Sync failed: The selected Obsidian sync folder no longer exists. Choose it "
                                        "again in Settings.";
        QTest::newRow("not a folder") << "file"
                                      << "Sync failed: The selected Obsidian sync location is not a folder.";
        QTest::newRow("file at the dated folder")
            << "dated-file"
            << "Sync failed: A file already exists at 2025-01-15, so Pendra cannot create the dated sync folder.";
        QTest::newRow("link at the dated folder")
            << "dated-link"
            << "Sync failed: A file already exists at 2025-01-15, so Pendra cannot create the dated sync folder.";
        QTest::newRow("folder at the note's place")
            << "target-dir"
            << QString::fromUtf8("Sync failed: A folder stands where the note file “A--3f2b9c1a.md” "
                                 "belongs.");
    }
    void failuresStopTheRunAndSayWhy()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        const QString folder = vault();
        const QString elsewhere = test::testFolder(m_dir, QStringLiteral("elsewhere"));
        if (setup == "gone") {
            QVERIFY(QDir(folder).removeRecursively());
        } else if (setup == "file") {
            QVERIFY(QDir(folder).removeRecursively());
            writeText(folder, "x");
        } else if (setup == "dated-file") {
            writeText(folder + "/2025-01-15", "x");
        } else if (setup == "dated-link") {
            QVERIFY(QFile::link(elsewhere, folder + "/2025-01-15"));
        } else if (setup == "target-dir") {
            writeText(folder + "/2025-01-15/A--3f2b9c1a.md/keep.txt", "keep");
        }
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*makeNote("A"), QDateTime::currentDateTime()) },
            QStringLiteral("manual"), true, true);
        QCOMPARE(lastError(), error);
        QVERIFY(filesBelow(elsewhere).isEmpty());
        if (setup == "target-dir")
            QCOMPARE(readAll(folder + "/2025-01-15/A--3f2b9c1a.md/keep.txt"), QStringLiteral("keep"));
    }

    // A note whose file cannot be written keeps no other note out of the vault: the run writes the others and
    // says which notes it could not write, and why.
    void aBlockedNoteKeepsNoOtherNoteOut_data()
    {
        QTest::addColumn<QString>("blocker"); // below the vault, in the way of the notes of 15 January
        QTest::addColumn<QString>("error");
        QTest::newRow("a folder at one note's place")
            << "2025-01-15/A--3f2b9c1a.md/keep.txt"
            << QString::fromUtf8("Sync failed: A folder stands where the note file “A--3f2b9c1a.md” belongs.");
        QTest::newRow("a file at two notes' dated folder")
            << "2025-01-15"
            << "Sync failed for 2 notes: A file already exists at 2025-01-15, so Pendra cannot create the dated "
               "sync folder.";
    }
    void aBlockedNoteKeepsNoOtherNoteOut()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, error);
        const QString folder = vault();
        writeText(folder + QLatin1Char('/') + blocker, "keep");
        Note* first = makeNote(QStringLiteral("A"));
        Note* sameDay = makeNote(QStringLiteral("B"));
        sameDay->setId(QUuid::fromString(QStringLiteral("5d1e0c2b-0000-4000-8000-000000000002")));
        Note* later = makeNote(QStringLiteral("C"));
        later->setId(QUuid::fromString(QStringLiteral("7a0f4e3d-0000-4000-8000-000000000003")));
        later->setTimestamp(localTime(2025, 2, 1, 9, 0));
        QList<PendraSyncPayload> payloads;
        for (const Note* note : { first, sameDay, later })
            payloads.append(*PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()));

        PendraFolderSyncService().writePayloads(payloads, QStringLiteral("manual"), true, true);
        QCOMPARE(lastError(), error);
        QCOMPARE(readAll(folder + QLatin1Char('/') + blocker), QStringLiteral("keep"));
        const QStringList files = filesBelow(folder);
        QVERIFY2(files.contains(QStringLiteral("2025-02-01/C--7a0f4e3d.md")), qPrintable(files.join(' ')));
        QCOMPARE(files.contains(QStringLiteral("2025-01-15/B--5d1e0c2b.md")), blocker != "2025-01-15");
    }

    // A sub-folder of the vault the user may not read keeps no other note out: the run writes the others and
    // names the folder. A note whose dated folder it is stays unwritten, so a file the user edited there is kept.
    void anUnreadableFolderKeepsNoOtherNoteOut()
    {
        const QString folder = vault();
        writeText(folder + "/Private/mine.md", "---\npendra_note_id: \"x\"\n---\n");
        writeText(folder + "/2025-02-01/C--7a0f4e3d.md", "edited by the user\n");
        Note* first = makeNote(QStringLiteral("A"));
        Note* later = makeNote(QStringLiteral("C"));
        later->setId(QUuid::fromString(QStringLiteral("7a0f4e3d-0000-4000-8000-000000000003")));
        later->setTimestamp(localTime(2025, 2, 1, 9, 0));
        QList<PendraSyncPayload> payloads;
        for (const Note* note : { first, later })
            payloads.append(*PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()));
        // Written and searched, but not listed.
        for (const char* unreadable : { "/Private", "/2025-02-01" })
            QCOMPARE(::chmod(QFile::encodeName(folder + unreadable).constData(), 0300), 0);
        {
            test::HeldToPermissions user;
            QVERIFY(user.isHeld());
            PendraFolderSyncService().writePayloads(payloads, QStringLiteral("manual"), true, true);
        }
        for (const char* unreadable : { "/Private", "/2025-02-01" })
            QCOMPARE(::chmod(QFile::encodeName(folder + unreadable).constData(), 0700), 0);
        QCOMPARE(lastError(),
            QString::fromUtf8("Sync failed: Could not list the folder “2025-02-01”. Permission denied. Could not list "
                              "the folder “Private”. Permission denied. The note files in it were left out of this "
                              "sync."));
        QCOMPARE(readAll(folder + "/2025-01-15/A--3f2b9c1a.md"), QString::fromUtf8(payloads.first().contentUtf8));
        QCOMPARE(readAll(folder + "/2025-02-01/C--7a0f4e3d.md"), QStringLiteral("edited by the user\n"));
        QCOMPARE(filesBelow(folder),
            QStringList({ "2025-01-15/A--3f2b9c1a.md", "2025-02-01/C--7a0f4e3d.md", "Private/mine.md" }));
    }

    // A vault folder that is gone (deleted, or its disk unplugged, during a run) is never made again by a note's
    // dated folder: the notes would land somewhere the user no longer looks.
    void aDatedFolderIsNeverMadeWhereTheVaultWent()
    {
        const QString folder = vault();
        QVERIFY(QDir(folder).removeRecursively());
        try {
            PendraFolderSyncService::ensureDatedFolder(folder + QStringLiteral("/2025-01-15"));
            QFAIL("a dated folder was made without its vault");
        } catch (const FolderSyncError& error) {
            QCOMPARE(error.code, int(FolderSyncError::FolderMissing));
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A disk that will not take the notes says why, after what the run could not do.
    void diskFailuresSayTheSystemsReason_data()
    {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("error");
        QTest::newRow("read-only") << "read-only"
                                   << QString::fromUtf8("Sync failed: Could not create the folder “2025-01-15”. "
                                                        "Read-only file system.");
        QTest::newRow("read-only, a file to move back")
            << "read-only, moved"
            << QString::fromUtf8("Sync failed: Could not move “mine.md” to “A--3f2b9c1a.md”. Read-only file system.");
        QTest::newRow("read-only, a file to rewrite")
            << "read-only, rewritten"
            << QString::fromUtf8("Sync failed: Could not write “A--3f2b9c1a.md”: Read-only file system");
        QTest::newRow("full") << "full"
                              << QString::fromUtf8("Sync failed: Could not write “A--3f2b9c1a.md”: No space left on "
                                                   "device");
    }

    void diskFailuresSayTheSystemsReason()
    {
        QFETCH(QString, disk);
        QFETCH(QString, error);
        test::SmallDisk small(m_dir.filePath(QStringLiteral("small-vault")), 64 * 1024);
        QVERIFY2(small.error().isEmpty(), qPrintable(small.error()));
        const QString folder = small.folder();
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        Note* note = makeNote(QStringLiteral("A"));
        const auto payload = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        if (disk == "read-only, moved") {
            writeText(folder + "/Archive/mine.md", payload.contentUtf8);
            QVERIFY(QDir().mkpath(folder + "/2025-01-15"));
        }
        QByteArray before;
        if (disk == "read-only, rewritten") {
            note->setSummary(QStringLiteral("Before"));
            const auto earlier = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
            PendraFolderSyncService().writePayloads({ earlier }, QStringLiteral("save"), false, false);
            before = earlier.contentUtf8;
        }
        if (disk == "full")
            small.fill();
        else
            QVERIFY(small.setReadOnly(true));

        PendraFolderSyncService().writePayloads({ payload }, QStringLiteral("manual"), true, true);
        QCOMPARE(lastError(), error);
        QVERIFY(small.setReadOnly(false));
        small.free();
        if (disk == "read-only, rewritten")
            QCOMPARE(readAll(folder + "/2025-01-15/A--3f2b9c1a.md"), QString::fromUtf8(before));
        else
            QVERIFY(!filesBelow(folder).contains(QStringLiteral("2025-01-15/A--3f2b9c1a.md")));
        if (disk == "read-only, moved")
            QCOMPARE(readAll(folder + "/Archive/mine.md"), QString::fromUtf8(payload.contentUtf8));
    }

    // A note a run could not write (the disk full, the vault not there) is written by the next run, whichever
    // notes that one was for: its success must not leave the note out of the vault unsaid. A run over every note
    // that does not have it (deleted since) writes it no more.
    void aNoteARunCouldNotWriteGoesWithTheNext_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("deleted");
        const QString full
            = QString::fromUtf8("Sync failed: Could not write “A--3f2b9c1a.md”: No space left on device");
        QTest::newRow("a full disk") << "full" << full << false;
        QTest::newRow("the vault away") << "away"
                                        << "Sync failed: The selected Obsidian sync folder no longer exists. Choose "
                                           "it again in Settings."
                                        << false;
        QTest::newRow("a full disk, the note deleted since") << "full" << full << true;
    }
    void aNoteARunCouldNotWriteGoesWithTheNext()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, error);
        QFETCH(bool, deleted);
        test::SmallDisk small(test::testFolder(m_dir, QStringLiteral("small-vault")), 256 * 1024);
        QVERIFY2(small.error().isEmpty(), qPrintable(small.error()));
        const QString folder = small.folder() + QStringLiteral("/vault");
        QVERIFY(QDir().mkpath(folder));
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        Note* first = makeNote(QStringLiteral("A"));
        Note* other = makeNote(QStringLiteral("B"));
        other->setId(QUuid::fromString(QStringLiteral("5d1e0c2b-0000-4000-8000-000000000002")));
        const auto a = *PendraSyncPayload::makePayload(*first, QDateTime::currentDateTime());
        const auto b = *PendraSyncPayload::makePayload(*other, QDateTime::currentDateTime());
        PendraFolderSyncService service;
        if (trouble == "full")
            small.fill();
        else
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".away")));
        service.writePayloads({ a }, QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), error);
        // Nothing was synced: the settings must not say it was.
        QCOMPARE(UserDefaults::standard().doubleValue(PendraFolderSyncService::kLastSyncTimestampKey, 0), 0.0);
        if (trouble == "full")
            small.free();
        else
            QVERIFY(QDir().rename(folder + QStringLiteral(".away"), folder));

        service.writePayloads({ b }, deleted ? QStringLiteral("startup") : QStringLiteral("save"), deleted, false);
        QCOMPARE(lastError(), QString());
        QVERIFY(UserDefaults::standard().doubleValue(PendraFolderSyncService::kLastSyncTimestampKey, 0) > 0);
        QCOMPARE(
            readAll(folder + "/2025-01-15/A--3f2b9c1a.md"), deleted ? QString() : QString::fromUtf8(a.contentUtf8));
        QCOMPARE(readAll(folder + "/2025-01-15/B--5d1e0c2b.md"), QString::fromUtf8(b.contentUtf8));
    }

    // A note deleted after a run could not write it is not waiting for the vault any more: the runs of later saves
    // write no file for it, also when the deletion came while automatic sync was off.
    void aNoteDeletedAfterAFailedRunGetsNoFile_data()
    {
        QTest::addColumn<bool>("autoSyncWhileDeleting");
        QTest::newRow("automatic sync on") << true;
        QTest::newRow("automatic sync off while deleting") << false;
    }
    void aNoteDeletedAfterAFailedRunGetsNoFile()
    {
        QFETCH(bool, autoSyncWhileDeleting);
        test::SmallDisk small(test::testFolder(m_dir, QStringLiteral("small-vault")), 256 * 1024);
        QVERIFY2(small.error().isEmpty(), qPrintable(small.error()));
        const QString folder = small.folder() + QStringLiteral("/vault");
        QVERIFY(QDir().mkpath(folder));
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        PendraFolderSyncService service;
        service.start(m_controller.get());
        QCoreApplication::processEvents();
        service.waitForPendingRuns();

        small.fill();
        Note* gone = makeNote(QStringLiteral("Deleted after a failed run"));
        gone->setId(QUuid::createUuid());
        context()->save();
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        QVERIFY2(lastError().contains(QStringLiteral("No space left on device")), qPrintable(lastError()));

        UserDefaults::standard().setValue(PendraFolderSyncService::kAutoSyncKey, autoSyncWhileDeleting);
        context()->deleteObject(gone);
        context()->save();
        small.free();
        UserDefaults::standard().setValue(PendraFolderSyncService::kAutoSyncKey, true);
        Note* kept = makeNote(QStringLiteral("Saved after the deletion"));
        kept->setId(QUuid::createUuid());
        context()->save();
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        const QString files = filesBelow(folder).join(' ');
        context()->deleteObject(kept);
        context()->save();
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        QCOMPARE(lastError(), QString());
        QVERIFY2(files.contains(QStringLiteral("Saved after the deletion--")), qPrintable(files));
        QVERIFY2(!files.contains(QStringLiteral("Deleted after a failed run--")), qPrintable(files));
    }

    // A note whose vault file was kept for the user's edits, then deleted: no run writes the note again, so the
    // next run's status stops telling the user to move the file for Pendra to write it.
    void aDeletedNotesKeptFileIsNoLongerReported()
    {
        const QString folder = vault();
        PendraFolderSyncService service;
        service.start(m_controller.get());
        auto saved = [&] {
            context()->save();
            QCoreApplication::processEvents();
            service.waitForPendingRuns();
        };
        Note* note = makeNote(QStringLiteral("Kept, then deleted"));
        note->setId(QUuid::createUuid());
        saved();
        const QStringList files = filesBelow(folder);
        QCOMPARE(files.size(), 1);
        const QString path = folder + "/" + files.first();
        writeText(path, readAll(path).toUtf8() + "My own line\n");
        note->setSummary(QStringLiteral("Changed in Pendra"));
        saved();
        QVERIFY2(lastError().contains(QStringLiteral("was changed in the vault")), qPrintable(lastError()));

        context()->deleteObject(note);
        saved();
        Note* other = makeNote(QStringLiteral("Saved after the deletion"));
        other->setId(QUuid::createUuid());
        saved();
        const QString error = lastError();
        context()->deleteObject(other);
        saved();
        QCOMPARE(error, QString());
        QVERIFY(readAll(path).endsWith("My own line\n"));
    }

    // A vault on a disk that is not mounted any more (the vault was the disk's folder and is an empty folder now,
    // or a folder on it and is gone) is unavailable: no run writes anything in its place, and each says why. Once
    // the vault is back (the disk mounted again, or the vault copied to its place on the disk below), the next run
    // writes there and the failure is gone.
    void anUnmountedVaultIsUnavailable_data()
    {
        QTest::addColumn<QString>("vault"); // below the disk's folder
        QTest::addColumn<bool>("remounted"); // or copied to its place
        QTest::newRow("the disk's own folder, mounted again") << "" << true;
        QTest::newRow("the disk's own folder, copied") << "" << false;
        QTest::newRow("a folder on the disk, mounted again") << "/Notes/Pendra" << true;
        QTest::newRow("a folder on the disk, copied") << "/Notes/Pendra" << false;
    }

    void anUnmountedVaultIsUnavailable()
    {
        QFETCH(QString, vault);
        QFETCH(bool, remounted);
        const QString mountPoint = test::testFolder(m_dir, QStringLiteral("disk"));
        auto disk = std::make_optional<test::SmallDisk>(mountPoint, 256 * 1024);
        QVERIFY2(disk->error().isEmpty(), qPrintable(disk->error()));
        const QString folder = mountPoint + vault;
        QVERIFY(QDir().mkpath(folder));
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        Note* note = makeNote(QStringLiteral("A"));
        PendraFolderSyncService service;
        const auto first = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        service.writePayloads({ first }, QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(filesBelow(mountPoint).size(), 1);

        disk.reset();
        QVERIFY(filesBelow(mountPoint).isEmpty());
        note->setSummary(QStringLiteral("Later"));
        const auto later = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        const QString unavailable = QString::fromUtf8("Sync failed: The Obsidian sync folder is unavailable: the disk "
                                                      "it is on (“%1”) is not mounted. Connect it, or choose another "
                                                      "folder in Settings.")
                                        .arg(mountPoint);
        service.writePayloads({ later }, QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), unavailable);
        UserDefaults::standard().remove(PendraFolderSyncService::kLastSyncErrorKey);
        PendraFolderSyncService().writePayloads({ later }, QStringLiteral("startup"), true, false);
        QCOMPARE(lastError(), unavailable);
        QVERIFY(filesBelow(mountPoint).isEmpty());
        QCOMPARE(QDir(mountPoint).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

        if (remounted) {
            disk.emplace(mountPoint, 256 * 1024);
            QVERIFY2(disk->error().isEmpty(), qPrintable(disk->error()));
        }
        const QString file = folder + QStringLiteral("/2025-01-15/A--3f2b9c1a.md");
        writeText(file, first.contentUtf8);
        service.writePayloads({ later }, QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(readAll(file), QString::fromUtf8(later.contentUtf8));
    }

    // A note stored before it had an id was written under a stand-in identifier. Once it has its id, that file
    // is the note's: moved to the note's new name, not left beside a second one. A copy an earlier run left
    // beside the note's own file goes when it holds nothing but the note's text, and stays when the user wrote
    // in it.
    void aNoteThatGetsItsIdKeepsOneFile_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("force");
        QTest::newRow("its file, at a save") << "stand-in" << false;
        QTest::newRow("its file, at start-up") << "stand-in" << true;
        QTest::newRow("an untouched copy beside its file") << "both" << true;
        QTest::newRow("a copy the user wrote in") << "both, edited" << false;
    }

    void aNoteThatGetsItsIdKeepsOneFile()
    {
        QFETCH(QString, before);
        QFETCH(bool, force);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Imported"));
        note->setId(std::nullopt);
        context()->save();
        auto forget = qScopeGuard([&] {
            context()->deleteObject(note);
            context()->save();
        });
        const auto standIn = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime());
        QCOMPARE(standIn.noteIdentifier.size(), 64);
        PendraFolderSyncService().writePayloads({ standIn }, QStringLiteral("save"), false, false);
        const QString standInFile = QStringLiteral("2025-01-15/") + standIn.fileName;
        QCOMPARE(filesBelow(folder), QStringList { standInFile });
        if (before == "both, edited")
            writeText(folder + '/' + standInFile, readAll(folder + '/' + standInFile).toUtf8() + "\nMy own line\n");

        note->setId(kId);
        const auto own = *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime().addSecs(60));
        const QString ownFile = QStringLiteral("2025-01-15/Imported--3f2b9c1a.md");
        if (before.startsWith("both"))
            writeText(folder + '/' + ownFile, own.contentUtf8);
        PendraFolderSyncService().writePayloads(
            { own }, force ? QStringLiteral("startup") : QStringLiteral("save"), force, false);
        QCOMPARE(lastError(), QString());
        QStringList expected { ownFile };
        if (before == "both, edited")
            expected = QStringList { ownFile, standInFile };
        expected.sort();
        QCOMPARE(filesBelow(folder), expected);
        QCOMPARE(readAll(folder + '/' + ownFile), QString::fromUtf8(own.contentUtf8));
        if (before == "both, edited")
            QVERIFY(readAll(folder + '/' + standInFile).contains(QStringLiteral("My own line")));
    }

    void aLinkAtTheNotesPlaceIsReplacedNotFollowed()
    {
        const QString folder = vault();
        const QString outside = test::testFolder(m_dir, QStringLiteral("outside")) + "/victim.txt";
        writeText(outside, "untouched");
        QDir().mkpath(folder + "/2025-01-15");
        QVERIFY(QFile::link(outside, folder + "/2025-01-15/A--3f2b9c1a.md"));
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*makeNote("A"), QDateTime::currentDateTime()) },
            QStringLiteral("manual"), true, true);
        QCOMPARE(lastError(), QString());
        QCOMPARE(readAll(outside), QStringLiteral("untouched"));
        QVERIFY(!QFileInfo(folder + "/2025-01-15/A--3f2b9c1a.md").isSymLink());
        QVERIFY(readAll(folder + "/2025-01-15/A--3f2b9c1a.md").startsWith("---\n"));
    }

    // A copy the user made of a note's file and wrote in, met after the note's own file, is left alone; the note's
    // own file is the one rewritten.
    void aCopyOfANotesFileIsLeftAlone_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("at a save") << false;
        QTest::newRow("at start-up") << true;
    }

    void aCopyOfANotesFileIsLeftAlone()
    {
        QFETCH(bool, force);
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Plans"));
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        const QString path = folder + "/2025-01-15/Plans--3f2b9c1a.md";
        // Below the note's dated folder, so the scan meets it after the note's own file.
        const QString copy = folder + "/2025-01-15/Variants/Plans, mine.md";
        writeText(copy, readAll(path).toUtf8() + "\nMy variant\n");

        note->setSummary(QStringLiteral("Later"));
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            force ? QStringLiteral("startup") : QStringLiteral("save"), force, false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(
            filesBelow(folder), QStringList({ "2025-01-15/Plans--3f2b9c1a.md", "2025-01-15/Variants/Plans, mine.md" }));
        QVERIFY(readAll(path).contains(QStringLiteral("Later")));
        QVERIFY(readAll(copy).contains(QStringLiteral("My variant")));
    }

    // A note file the user moved into a folder whose name is not UTF-8 (an archive made elsewhere) is still found
    // and moved back to its place, rather than failing every run from then on.
    void aNoteFileBelowANameThatIsNotUtf8IsMovedBack()
    {
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("A"));
        PendraFolderSyncService service;
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        const QByteArray archive = QFile::encodeName(folder) + "/Archiv\xe9";
        QCOMPARE(::mkdir(archive.constData(), 0700), 0);
        // The temporary folder cannot remove a name it cannot decode: the emptied folder goes here.
        const auto removeArchive = qScopeGuard([&] { ::rmdir(archive.constData()); });
        QCOMPARE(::rename(QFile::encodeName(folder + "/2025-01-15/A--3f2b9c1a.md").constData(),
                     (archive + "/caf\xe9.md").constData()),
            0);
        note->setSummary(QStringLiteral("Later"));
        service.writePayloads({ *PendraSyncPayload::makePayload(*note, QDateTime::currentDateTime()) },
            QStringLiteral("save"), false, false);
        QCOMPARE(lastError(), QString());
        QCOMPARE(filesBelow(folder), QStringList { "2025-01-15/A--3f2b9c1a.md" });
        QVERIFY(readAll(folder + "/2025-01-15/A--3f2b9c1a.md").contains("Later"));
    }

    // --- the service ---

    void serviceFollowsSavesRequestsAndFolderChanges()
    {
        PendraFolderSyncService service;
        service.start(m_controller.get());
        QCOMPARE(UserDefaults::standard().value(PendraFolderSyncService::kAutoSyncKey), QVariant(true));
        QCoreApplication::processEvents(); // the start-up collection
        service.waitForPendingRuns();
        QVERIFY(!UserDefaults::standard().contains(PendraFolderSyncService::kLastSyncErrorKey));

        // Choosing a folder runs a full sync of the stored notes.
        Note* note = makeNote(QStringLiteral("Saved note"));
        note->setId(QUuid::createUuid());
        context()->save();
        const QString folder = vault();
        QTRY_VERIFY(UserDefaults::standard().contains(PendraFolderSyncService::kLastSyncTimestampKey));
        service.waitForPendingRuns();
        QVERIFY(filesBelow(folder).join(' ').contains(QStringLiteral("Saved note--")));

        // A save writes the changed note.
        note->setTitle(QStringLiteral("Renamed note"));
        context()->save();
        QTRY_VERIFY(filesBelow(folder).join(' ').contains(QStringLiteral("Renamed note--")));
        service.waitForPendingRuns();
        QCOMPARE(filesBelow(folder).size(), 1);

        // With automatic sync off, saves start nothing but the manual request still syncs everything.
        UserDefaults::standard().setValue(PendraFolderSyncService::kAutoSyncKey, false);
        note->setTitle(QStringLiteral("Third name"));
        context()->save();
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        QVERIFY(!filesBelow(folder).join(' ').contains(QStringLiteral("Third name--")));
        NotificationCenter::defaultCenter().post(PendraFolderSyncService::kSyncNowNotification);
        QTRY_VERIFY(filesBelow(folder).join(' ').contains(QStringLiteral("Third name--")));

        // Switched on again, automatic sync brings the vault up to date with what was saved while it was off.
        note->setTitle(QStringLiteral("Fourth name"));
        context()->save();
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        QVERIFY(!filesBelow(folder).join(' ').contains(QStringLiteral("Fourth name--")));
        UserDefaults::standard().setValue(PendraFolderSyncService::kAutoSyncKey, true);
        QTRY_VERIFY(filesBelow(folder).join(' ').contains(QStringLiteral("Fourth name--")));
        service.waitForPendingRuns();
        QCOMPARE(filesBelow(folder).size(), 1);

        // Deleting a note keeps its file; after stop nothing runs.
        context()->deleteObject(note);
        context()->save();
        service.stop();
        NotificationCenter::defaultCenter().post(PendraFolderSyncService::kSyncNowNotification);
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        QCOMPARE(filesBelow(folder).size(), 1);
    }

    // A vault folder deleted (here: moved to the trash) and made again at the same path is written into as soon as it
    // is chosen again, which clears the error about the missing folder; the folder in use, chosen again as it is,
    // starts no run.
    void aFolderMadeAgainIsSyncedOnceChosenAgain()
    {
        const QString folder = vault();
        Note* note = makeNote(QStringLiteral("Made again"));
        note->setId(QUuid::createUuid());
        context()->save();
        const auto forget = qScopeGuard([&] {
            context()->deleteObject(note);
            context()->save();
        });
        PendraFolderSyncService service;
        service.start(m_controller.get());
        QCoreApplication::processEvents(); // the start-up collection
        service.waitForPendingRuns();
        const auto written = [&] { return filesBelow(folder).join(' ').contains(QStringLiteral("Made again--")); };
        QVERIFY(written());
        const auto chooseAgain = [&] {
            UserDefaults::standard().setValue(
                PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        };

        QVERIFY(QDir(folder + QStringLiteral("/2025-01-15")).removeRecursively());
        chooseAgain();
        QCoreApplication::processEvents();
        service.waitForPendingRuns();
        QVERIFY(!written());

        // Moved to the trash: the old folder lives on elsewhere, so the new one cannot take its place on the disk.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(" (trashed)")));
        note->setSummary(QStringLiteral("Saved while the folder is gone"));
        context()->save();
        QTRY_VERIFY(lastError().contains(QStringLiteral("no longer exists")));
        QVERIFY(QDir().mkpath(folder));
        chooseAgain();
        QTRY_VERIFY(written());
        service.waitForPendingRuns();
        QCOMPARE(lastError(), QString());
        service.stop();
    }

    // Notes made or changed on another machine reach the vault as soon as the mirror brings them, as notes
    // saved here do, not only at the next launch or sync request.
    void notesFromTheMirrorReachTheVault()
    {
        qputenv("PENDRA_CLOUD_MIRROR_DIR", test::testFolder(m_dir, QStringLiteral("mirror")).toLocal8Bit());
        const auto ownMirror = qScopeGuard([] { qunsetenv("PENDRA_CLOUD_MIRROR_DIR"); });
        auto here = test::startController(test::testFolder(m_dir, QStringLiteral("here")));
        auto there = test::startController(test::testFolder(m_dir, QStringLiteral("there")));
        QVERIFY(here && there);
        const QString folder = vault();
        PendraFolderSyncService service;
        service.start(here.get());

        auto* note = there->viewContext()->insert<Note>();
        note->setId(kId);
        note->setTitle(QStringLiteral("Made elsewhere"));
        note->setTimestamp(localTime(2025, 1, 15, 10, 30));
        there->saveContext();
        const QString path = folder + QStringLiteral("/2025-01-15/Made elsewhere--3f2b9c1a.md");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 30000);

        note->setSummary(QStringLiteral("Changed elsewhere"));
        there->saveContext();
        QTRY_VERIFY_WITH_TIMEOUT(readAll(path).contains(QStringLiteral("Changed elsewhere")), 30000);
        service.waitForPendingRuns();
        QCOMPARE(lastError(), QString());
    }

    // A launch whose store is still opening when the start-up run is asked for runs it once the notes can be
    // read, instead of recording that they could not be fetched.
    void startupRunWaitsForTheStoreToLoad()
    {
        const QString folder = vault();
        SharedPersistenceController launching(false, QString(), nullptr, m_dir.filePath(QStringLiteral("new-store")));
        QVERIFY(!launching.isLoadFinished());
        PendraFolderSyncService service;
        service.start(&launching);
        QSignalSpy ready(&launching, &SharedPersistenceController::storeReady);
        QVERIFY(ready.wait(10000));
        // Saved before the start-up collection comes round, with saves not synced: only that run writes it.
        UserDefaults::standard().setValue(PendraFolderSyncService::kAutoSyncKey, false);
        auto* note = launching.viewContext()->insert<Note>();
        note->setId(QUuid::createUuid());
        note->setTitle(QStringLiteral("Stored while loading"));
        launching.viewContext()->save();
        QTRY_VERIFY(filesBelow(folder).join(' ').contains(QStringLiteral("Stored while loading--")));
        service.waitForPendingRuns();
        QCOMPARE(lastError(), QString());
    }

    // The start-up run over stored notes whose tags the context has not read yet writes the files each note's
    // own payload would, tag lists included.
    void startupRunWritesEachNotesTags()
    {
        const QList<std::pair<QString, QStringList>> stored { { QStringLiteral("Two tags"), { "beta", "alpha" } },
            { QStringLiteral("No tags"), {} }, { QStringLiteral("One tag"), { "alpha" } } };
        QList<Note*> notes;
        QHash<QString, QString> expectedHashes;
        for (const auto& [title, tags] : stored) {
            notes.append(makeNote(title, tags));
            notes.last()->setId(QUuid::createUuid());
            expectedHashes.insert(
                title, PendraSyncPayload::makePayload(*notes.last(), QDateTime::currentDateTime())->contentHash);
        }
        context()->save();
        context()->refreshAllObjects(); // the notes stay, their tags are read again on next use

        const QString folder = vault();
        PendraFolderSyncService service;
        service.start(m_controller.get());
        QCoreApplication::processEvents(); // the start-up collection
        service.waitForPendingRuns();
        QCOMPARE(lastError(), QString());
        const QStringList files = filesBelow(folder);
        QCOMPARE(files.size(), stored.size());
        for (const QString& file : files) {
            const QString text = readAll(folder + QLatin1Char('/') + file);
            const QString title = QFileInfo(file).fileName().section(QStringLiteral("--"), 0, 0);
            QVERIFY2(expectedHashes.contains(title), qPrintable(file));
            QCOMPARE(PendraSyncPayload::contentHashOf(text), expectedHashes.value(title));
        }
        QVERIFY(readAll(folder + QLatin1Char('/') + files.last())
                    .contains(QStringLiteral("tags:\n  - \"alpha\"\n  - \"beta\"\n")));

        for (Note* note : std::as_const(notes))
            context()->deleteObject(note);
        context()->save();
    }
};

QTEST_MAIN(TestVaultSync)
#include "tst_vaultsync.moc"
