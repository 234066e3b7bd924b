#include "vault_sync/PendraFolderSyncService.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace pendra {

namespace {

    // Bounds on what is read back from the vault: a front matter, and a note file compared with a new text.
    constexpr qint64 kMaxFrontMatterBytes = 64 * 1024;
    constexpr qint64 kMaxComparedFileBytes = 64 * 1024 * 1024;

    const QString kSyncFailed = QStringLiteral("Sync failed: ");

    FolderSyncError fileSystemError(const QString& message)
    {
        return { FolderSyncError::FileSystem, message };
    }

    // A regular file that is not a link (a FIFO or a device would block or never end).
    bool isPlainFile(const QFileInfo& info)
    {
        return info.isFile() && !info.isSymLink();
    }

    // Appends what the file holds next to `bytes` until the file ends or `bytes` holds `limit` bytes; whether it
    // ended. Sized by the file, not by the limit: a buffer of the limit's size costs far more than a note's read.
    bool readOn(QFile& file, QByteArray& bytes, qint64 limit, qint64 fileSize)
    {
        qint64 got = bytes.size();
        if (got >= limit)
            return false;
        bytes.resize(qBound(got + 1, fileSize + 1, limit));
        bool ended = false;
        while (got < limit) {
            if (got == bytes.size())
                bytes.resize(qMin(limit, 2 * bytes.size()));
            const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
            if (n <= 0) {
                ended = true;
                break;
            }
            got += n;
        }
        bytes.truncate(got);
        return ended;
    }

    // Reads at most `limit` bytes of a regular file; nothing when it cannot be read.
    std::optional<QByteArray> readPlainFile(const QString& path, qint64 limit)
    {
        const QFileInfo info(path);
        if (!isPlainFile(info) || info.size() > limit)
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return std::nullopt;
        QByteArray bytes;
        readOn(file, bytes, limit + 1, info.size());
        return bytes;
    }

    // The note identifier in the front matter the device starts with.
    std::optional<QString> noteIdentifierIn(QIODevice& device)
    {
        // Only the front matter is read: a vault of thousands of notes is scanned on every run.
        QStringDecoder decoder(QStringDecoder::Utf8);
        qint64 consumed = 0;
        bool first = true;
        while (consumed < kMaxFrontMatterBytes) {
            const QByteArray raw = device.readLine(kMaxFrontMatterBytes - consumed + 1);
            if (raw.isEmpty())
                return std::nullopt;
            consumed += raw.size();
            QString line = decoder.decode(raw);
            if (decoder.hasError())
                return std::nullopt;
            if (line.endsWith(QLatin1Char('\n')))
                line.chop(1);
            if (first) {
                if (line != QLatin1String("---"))
                    return std::nullopt;
                first = false;
                continue;
            }
            if (line == QLatin1String("---"))
                return std::nullopt;
            if (line.startsWith(QLatin1String("pendra_note_id:"))) {
                QString value = line.mid(15).trimmed();
                auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
                qsizetype start = 0, end = value.size();
                while (start < end && isQuote(value.at(start)))
                    ++start;
                while (end > start && isQuote(value.at(end - 1)))
                    --end;
                return value.mid(start, end - start);
            }
        }
        return std::nullopt;
    }

    // The payloads of a run whose files are compared with their text, by note identifier.
    using ComparedPayloads = QHash<QString, const PendraSyncPayload*>;

    // Fills `found` (note identifier → file) from `folder` and below. A file at the place of a payload in
    // `compared` is compared with its text in the same read as its front matter, so an unchanged vault's files
    // are each opened and read once; `unchanged` takes the answer.
    void scanFolder(const QString& folder, const QString& root, const ComparedPayloads& compared,
        QHash<QString, QString>& found, QHash<QString, bool>& unchanged)
    {
        const QDir dir(folder);
        if (!dir.isReadable())
            throw fileSystemError(QStringLiteral("Could not list the folder “%1”.").arg(dir.dirName()));
        // Hidden entries (the vault's own settings and trash) are left out, and links are never followed.
        const QFileInfoList entries
            = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                scanFolder(entry.filePath(), root, compared, found, unchanged);
                continue;
            }
            if (entry.suffix().toLower() != QLatin1String("md") || !isPlainFile(entry))
                continue;
            const QString path = entry.filePath();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                continue;
            // A note's whole file usually comes in the read of its front matter's bound.
            QByteArray bytes;
            const bool ended = readOn(file, bytes, kMaxFrontMatterBytes + 1, entry.size());
            std::optional<QString> identifier;
            {
                QBuffer head;
                head.setData(bytes);
                head.open(QIODevice::ReadOnly);
                identifier = noteIdentifierIn(head);
            }
            if (!identifier)
                continue;
            found.insert(*identifier, path);
            const PendraSyncPayload* payload = compared.value(*identifier);
            if (!payload
                || path != root + QLatin1Char('/') + payload->folderName + QLatin1Char('/') + payload->fileName)
                continue;
            bool same = false;
            if (entry.size() <= kMaxComparedFileBytes) {
                if (!ended)
                    readOn(file, bytes, kMaxComparedFileBytes + 1, entry.size());
                same = payload->matchesFile(bytes);
            }
            unchanged.insert(path, same);
        }
    }

    void writeAtomically(const QString& path, const QByteArray& bytes)
    {
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            throw fileSystemError(
                QStringLiteral("Could not write “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        // A write that failed (a full disk) must never replace the old file: check before committing.
        if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throw fileSystemError(QStringLiteral("Could not write “%1”: %2").arg(QFileInfo(path).fileName(), reason));
        }
        if (!file.commit())
            throw fileSystemError(
                QStringLiteral("Could not write “%1”: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    }

} // namespace

std::optional<QByteArray> PendraFolderSyncService::readBookmarkData()
{
    const QByteArray data = UserDefaults::standard().value(kBookmarkKey).toByteArray();
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

QByteArray PendraFolderSyncService::bookmarkDataForFolder(const QString& absolutePath)
{
    return QDir::cleanPath(absolutePath).toUtf8();
}

void PendraFolderSyncService::recordSyncError(const QString& message)
{
    UserDefaults::standard().setValue(kLastSyncErrorKey, message);
    console(QStringLiteral("❌ [PendraFolderSync] ") + message);
}

void PendraFolderSyncService::recordSyncSuccess()
{
    auto& defaults = UserDefaults::standard();
    defaults.setValue(kLastSyncTimestampKey, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    defaults.setValue(kLastSyncErrorKey, QString());
}

void PendraFolderSyncService::validateSyncFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        throw FolderSyncError(FolderSyncError::FolderMissing,
            QStringLiteral("The selected Obsidian sync folder no longer exists. Choose it again in Settings."));
    if (!info.isDir())
        throw FolderSyncError(
            FolderSyncError::NotAFolder, QStringLiteral("The selected Obsidian sync location is not a folder."));
}

QHash<QString, QString> PendraFolderSyncService::scanExistingNoteFiles(const QString& folder)
{
    QHash<QString, QString> found;
    QHash<QString, bool> unchanged;
    scanFolder(folder, folder, {}, found, unchanged);
    return found;
}

std::optional<QString> PendraFolderSyncService::readNoteIdentifier(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!isPlainFile(info))
        return std::nullopt;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return noteIdentifierIn(file);
}

void PendraFolderSyncService::ensureDatedFolder(const QString& datedFolder)
{
    const QFileInfo info(datedFolder);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        throw FolderSyncError(FolderSyncError::DatedFolderBlocked,
            QStringLiteral("A file already exists at ") + info.fileName()
                + QStringLiteral(", so Pendra cannot create the dated sync folder."));
    if (info.exists())
        return;
    if (!QDir().mkpath(datedFolder))
        throw fileSystemError(QStringLiteral("Could not create the folder “%1”.").arg(info.fileName()));
}

void PendraFolderSyncService::writeOne(const PendraSyncPayload& payload, const QString& folder,
    QHash<QString, QString>& existing, QHash<QString, bool>& unchanged, bool forceWrite, int& written)
{
    const QString datedFolder = folder + QLatin1Char('/') + payload.folderName;
    const QString target = datedFolder + QLatin1Char('/') + payload.fileName;
    const QString existingPath = existing.value(payload.noteIdentifier);
    const QFileInfo targetInfo(target);

    // Unchanged: the same text (apart from its export time) is already at the note's place. A forced run looks
    // at the file itself rather than at what this process remembers, so an unchanged vault is never rewritten.
    // The scan has mostly looked already.
    bool same = false;
    if (const auto scanned = unchanged.constFind(target); existingPath == target && scanned != unchanged.cend()) {
        same = *scanned;
    } else if ((existingPath.isEmpty() || existingPath == target) && isPlainFile(targetInfo)) {
        same = !forceWrite && m_lastSyncedContentHashes.value(payload.noteIdentifier) == payload.contentHash;
        if (!same) {
            const auto bytes = readPlainFile(target, kMaxComparedFileBytes);
            same = bytes && payload.matchesFile(*bytes);
        }
    }
    if (same) {
        m_lastSyncedContentHashes.insert(payload.noteIdentifier, payload.contentHash);
        return;
    }

    ensureDatedFolder(datedFolder);
    // Something other than a file at the note's place is never removed with its contents.
    if (targetInfo.isDir() && !targetInfo.isSymLink())
        throw fileSystemError(
            QStringLiteral("A folder stands where the note file “%1” belongs.").arg(payload.fileName));
    if (!existingPath.isEmpty() && existingPath != target) {
        if ((targetInfo.exists() || targetInfo.isSymLink()) && !QFile::remove(target))
            throw fileSystemError(QStringLiteral("Could not remove “%1”.").arg(payload.fileName));
        if (!QFile::rename(existingPath, target))
            throw fileSystemError(QStringLiteral("Could not move “%1” to “%2”.")
                                      .arg(QFileInfo(existingPath).fileName(), payload.fileName));
    } else if (targetInfo.isSymLink() && !QFile::remove(target)) {
        // The atomic write would otherwise go to wherever the link points.
        throw fileSystemError(QStringLiteral("Could not remove the link “%1”.").arg(payload.fileName));
    }
    writeAtomically(target, payload.content.toUtf8());

    // What the scan compared is gone.
    unchanged.remove(target);
    unchanged.remove(existingPath);
    existing.insert(payload.noteIdentifier, target);
    m_lastSyncedContentHashes.insert(payload.noteIdentifier, payload.contentHash);
    ++written;
}

void PendraFolderSyncService::writePayloads(
    const QList<PendraSyncPayload>& payloads, const QString& reason, bool forceWrite, bool reportMissingFolder)
{
    if (payloads.isEmpty())
        return;
    const std::optional<QByteArray> bookmark = readBookmarkData();
    if (!bookmark) {
        if (reportMissingFolder)
            recordSyncError(QStringLiteral("Select an Obsidian sync folder in Settings before syncing."));
        return;
    }
    const QString chosen = QString::fromUtf8(*bookmark);
    if (!QDir::isAbsolutePath(chosen)) {
        recordSyncError(kSyncFailed + QStringLiteral("The saved Obsidian sync folder is not a folder path."));
        return;
    }

    try {
        validateSyncFolder(chosen);
        // The folder the user chose may itself be a link; below it, nothing is followed.
        const QString folder = QFileInfo(chosen).canonicalFilePath();
        // Compared during the scan: the notes whose files need a look. A note twice in the run is left to the
        // write, where its second text meets its first.
        ComparedPayloads compared;
        compared.reserve(payloads.size());
        for (const PendraSyncPayload& payload : payloads) {
            const auto it = compared.constFind(payload.noteIdentifier);
            compared.insert(payload.noteIdentifier, it == compared.cend() ? &payload : nullptr);
        }
        for (auto it = compared.begin(); it != compared.end();) {
            const bool remembered
                = *it && !forceWrite && m_lastSyncedContentHashes.value(it.key()) == (*it)->contentHash;
            it = remembered ? compared.erase(it) : std::next(it);
        }
        QHash<QString, QString> existing;
        QHash<QString, bool> unchanged;
        scanFolder(folder, folder, compared, existing, unchanged);
        int written = 0;
        for (const PendraSyncPayload& payload : payloads)
            writeOne(payload, folder, existing, unchanged, forceWrite, written);
        recordSyncSuccess();
        if (written > 0)
            console(
                QStringLiteral("✅ [PendraFolderSync] %1 synced %2 note(s) to %3").arg(reason).arg(written).arg(folder));
    } catch (const FolderSyncError& error) {
        recordSyncError(kSyncFailed + error.localizedDescription());
    }
}

} // namespace pendra
