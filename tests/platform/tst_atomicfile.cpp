/*
 * Checks that a file is replaced completely or not at all, and that files and folders end up with
 * private permissions. Most tests write through the one-call form and then look at content, mode
 * and the folder listing, where a leftover temporary file would show up. The stepwise form (open,
 * append, commit) is used where the target must not be replaced. Calls return an optional error,
 * so a negated result means success.
 */
#include "platform/AtomicFile.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>

using namespace pendra;

namespace {

// An unreadable file and an empty one both give an empty array, so compare against non-empty
// content.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Uses lstat, so a link is reported as itself and not as its target. The mask drops the file type
// and keeps the permission bits; -1 means the path could not be examined.
int modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT
private:
    // Shared by the tests, so each one works under names of its own inside it.
    QTemporaryDir m_dir;

private slots:
    void writesInPlace_data()
    {
        QTest::addColumn<QString>("before"); // "": nothing, "file", "link"
        QTest::addColumn<int>("mode");
        QTest::newRow("new file") << "" << 0600;
        QTest::newRow("over a world-readable file") << "file" << 0600;
        QTest::newRow("over a symbolic link") << "link" << 0600;
        QTest::newRow("another mode") << "file" << 0640;
    }
    void writesInPlace()
    {
        QFETCH(QString, before);
        QFETCH(int, mode);
        const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QDir().mkpath(folder);
        const QString target = folder + QStringLiteral("/record.json");
        const QString outside = m_dir.filePath(QStringLiteral("outside-%1").arg(QTest::currentDataTag()));
        if (before == QLatin1String("file")) {
            put(target, "old");
            // The old file starts as 0644. The rows ask for 0600 or 0640, so a mode carried over
            // from the old file would be noticed.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        } else if (before == QLatin1String("link")) {
            put(outside, "precious");
            QVERIFY(QFile::link(outside, target));
        }
        QVERIFY(!AtomicFile::write(target, "{\"new\":true}", mode_t(mode)));
        QCOMPARE(contents(target), QByteArray("{\"new\":true}"));
        QCOMPARE(modeOf(target), mode);
        // The link itself must give way to a regular file. Writing through it would have changed
        // the file outside, which is checked next.
        QVERIFY(!QFileInfo(target).isSymLink());
        if (before == QLatin1String("link"))
            QCOMPARE(contents(outside), QByteArray("precious"));
        // Hidden and System make the listing include dot files and broken links, so a temporary
        // file left behind would appear beside record.json.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList { "record.json" });
    }

    // A name as long as the file system allows (a document saved under a long title) is written, also when its
    // last characters take several bytes.
    void longestNamesAreWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ASCII") << QString(252, QLatin1Char('a')) + QStringLiteral(".md");
        // 126 accented letters take two bytes each in UTF-8: 252 + 3 for ".md" = 255 bytes, the
        // same as the ASCII row, though only 129 characters. Shortening by characters instead of
        // bytes would go wrong here.
        QTest::newRow("accents") << QString(126, QChar(0x00E9)) + QStringLiteral(".md");
    }
    void longestNamesAreWritten()
    {
        QFETCH(QString, name);
        // Makes sure the row tests what it claims: under a one-byte encoding the accented name
        // would be just 129 bytes long.
        QCOMPARE(QFile::encodeName(name).size() > 250, true);
        const QString folder = m_dir.filePath(QStringLiteral("long-%1").arg(QTest::currentDataTag()));
        QDir().mkpath(folder);
        const QString target = folder + QLatin1Char('/') + name;
        const auto failed = AtomicFile::write(target, "text");
        QVERIFY2(!failed, failed ? qPrintable(failed->message) : "");
        QCOMPARE(contents(target), QByteArray("text"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { name });
    }

    void fullDiskKeepsTheOldFile()
    {
        test::SmallDisk disk(m_dir.filePath(QStringLiteral("small")), 64 * 1024);
        QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
        const QString target = disk.folder() + QStringLiteral("/notes.json");
        QVERIFY(!AtomicFile::write(target, "good"));

        disk.fill();
        // The old content must survive a write that runs out of space, so the new bytes may not
        // touch the target until they are all stored.
        const auto failed = AtomicFile::write(target, QByteArray(20000, 'n'));
        QVERIFY(failed);
        QCOMPARE(failed->error, ENOSPC);
        // The message names the file the caller asked for, not the temporary one.
        QVERIFY2(failed->message.startsWith(target + QStringLiteral(": ")), qPrintable(failed->message));
        QCOMPARE(contents(target), QByteArray("good"));
        QCOMPARE(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden), (QStringList { ".filler", "notes.json" }));

        disk.free();
        // 20000 bytes fit easily in 64 KiB once the filler is gone, so the earlier failure came
        // from the space and left nothing that blocks a retry.
        QVERIFY(!AtomicFile::write(target, QByteArray(20000, 'n')));
        QCOMPARE(contents(target), QByteArray(20000, 'n'));
    }

    void uniqueNamesAreNeverReplaced()
    {
        const QString target = m_dir.filePath(QStringLiteral("backup.sqlite"));
        put(target, "first");
        AtomicFile second(target);
        QVERIFY(!second.open());
        QVERIFY(!second.append("second"));
        // Passing false forbids replacing. Opening and appending succeed although the target
        // exists, since they work on the temporary file; the clash surfaces only here, as EEXIST.
        const auto failed = second.commit(false);
        QVERIFY(failed);
        QCOMPARE(failed->error, EEXIST);
        QCOMPARE(contents(target), QByteArray("first"));
        // Checked while the object is still alive, so the failed commit itself has to clean up,
        // not the destructor.
        QVERIFY(!QFileInfo::exists(second.temporaryPath()));
    }

    void privateFolders()
    {
        const QString nested = m_dir.filePath(QStringLiteral("data/Pendra/Sessions"));
        QVERIFY(!AtomicFile::makePrivateFolder(nested));
        QCOMPARE(modeOf(nested), 0700);
        // Parents created on the way get 0700 as well, not just the last folder.
        QCOMPARE(modeOf(m_dir.filePath(QStringLiteral("data/Pendra"))), 0700);

        const QString open = m_dir.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        // Qt keeps permissions as one hex digit each for owner, user, group and other, so 0x7755
        // is mode 0755 and 0x6644 below is 0644.
        QVERIFY(QFile::setPermissions(open, QFileDevice::Permissions(0x7755)));
        QVERIFY(!AtomicFile::makePrivateFolder(open));
        QCOMPARE(modeOf(open), 0700);

        const QString file = open + QStringLiteral("/PendraNotes.sqlite");
        put(file, "db");
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions(0x6644)));
        QVERIFY(!AtomicFile::makePrivate(file));
        QCOMPARE(modeOf(file), 0600);
        // A missing file counts as success, so callers need not check that it exists first.
        QVERIFY(!AtomicFile::makePrivate(open + QStringLiteral("/missing")));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
