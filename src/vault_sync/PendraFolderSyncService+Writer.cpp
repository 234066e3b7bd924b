#include "vault_sync/PendraFolderSyncService.h"

#include "platform/AtomicFile.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringBuilder>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // The message followed by what the system gave as the reason ("Permission denied", "No space left on
    // device"), so the user can tell a read-only or full disk from a vanished folder.
    FolderSyncError fileSystemError(const QString& message, int error)
    {
        return fileSystemError(message + QLatin1Char(' ') + qt_error_string(error) + QLatin1Char('.'));
    }

    // A regular file that is not a link (a FIFO or a device would block or never end).
    bool isPlainFile(const QFileInfo& info)
    {
        return info.isFile() && !info.isSymLink();
    }

    // Closes the descriptor it holds.
    struct VaultDescriptor {
        int fd;
        explicit VaultDescriptor(int fd)
            : fd(fd)
        {
        }
        VaultDescriptor(const VaultDescriptor&) = delete;
        VaultDescriptor& operator=(const VaultDescriptor&) = delete;
        ~VaultDescriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    // Opens a regular file for reading, never through a link and never blocking on a FIFO; its size.
    std::optional<qint64> openPlainFile(int directory, const char* name, VaultDescriptor& file)
    {
        file.fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat st { };
        if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return qint64(st.st_size);
    }

    // Appends what the file holds next to `bytes` until the file ends or `bytes` holds `limit` bytes; whether it
    // ended. Sized by the file, not by the limit: a buffer of the limit's size costs far more than a note's read.
    bool readOn(int fd, QByteArray& bytes, qint64 limit, qint64 fileSize)
    {
        qint64 got = bytes.size();
        if (got >= limit)
            return false;
        bytes.resize(qBound(got + 1, fileSize + 1, limit));
        bool ended = false;
        while (got < limit) {
            if (got == bytes.size())
                bytes.resize(qMin(limit, 2 * bytes.size()));
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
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
    std::optional<QByteArray> readPlainFile(const QByteArray& nativePath, qint64 limit)
    {
        VaultDescriptor file(-1);
        const auto size = openPlainFile(AT_FDCWD, nativePath.constData(), file);
        if (!size || *size > limit)
            return std::nullopt;
        QByteArray bytes;
        readOn(file.fd, bytes, limit + 1, *size);
        return bytes;
    }

    std::optional<QByteArray> readPlainFile(const QString& path, qint64 limit)
    {
        return readPlainFile(QFile::encodeName(path), limit);
    }

    // The note identifier in the front matter the bytes start with, as UTF-8; only its first 64 KB count. Read on
    // the raw bytes: a vault of thousands of notes is scanned on every run, and only one value is wanted. A plain
    // value is a view of `bytes`; one trimmed as text is converted back into `converted`.
    std::optional<QByteArrayView> noteIdentifierBytesIn(QByteArrayView bytes, QByteArray& converted)
    {
        QByteArrayView head = bytes.first(qMin(bytes.size(), kMaxFrontMatterBytes));
        // A byte-order mark is not part of the opening line.
        if (head.startsWith("\xEF\xBB\xBF"))
            head = head.sliced(3);
        bool first = true;
        qsizetype start = 0;
        while (start < head.size()) {
            qsizetype end = head.indexOf('\n', start);
            if (end < 0)
                end = head.size();
            QByteArrayView line = head.sliced(start, end - start);
            start = end + 1;
            // Another editor may have turned the line ends into CR LF: the file is still the note's.
            if (line.endsWith('\r'))
                line.chop(1);
            // A file that is not UTF-8 up to its identifier is not one of ours.
            if (!line.isValidUtf8())
                return std::nullopt;
            if (first) {
                if (line != "---")
                    return std::nullopt;
                first = false;
                continue;
            }
            if (line == "---")
                return std::nullopt;
            if (line.startsWith("pendra_note_id:")) {
                QByteArrayView raw = line.sliced(15);
                // ASCII spaces and quotes are taken off the bytes; a value that ends in other bytes is trimmed as
                // text (some of those are spaces).
                auto isAsciiSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
                while (!raw.isEmpty() && isAsciiSpace(raw.front()))
                    raw = raw.sliced(1);
                while (!raw.isEmpty() && isAsciiSpace(raw.back()))
                    raw.chop(1);
                if (raw.isEmpty() || (uchar(raw.front()) < 0x80 && uchar(raw.back()) < 0x80)) {
                    auto isQuote = [](char c) { return c == '"' || c == '\''; };
                    while (!raw.isEmpty() && isQuote(raw.front()))
                        raw = raw.sliced(1);
                    while (!raw.isEmpty() && isQuote(raw.back()))
                        raw.chop(1);
                    return raw;
                }
                const QString value = QString::fromUtf8(raw).trimmed();
                auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
                qsizetype from = 0, to = value.size();
                while (from < to && isQuote(value.at(from)))
                    ++from;
                while (to > from && isQuote(value.at(to - 1)))
                    --to;
                converted = QStringView(value).mid(from, to - from).toUtf8();
                return QByteArrayView(converted);
            }
        }
        return std::nullopt;
    }

    std::optional<QString> noteIdentifierIn(QByteArrayView bytes)
    {
        QByteArray converted;
        const auto identifier = noteIdentifierBytesIn(bytes, converted);
        if (!identifier)
            return std::nullopt;
        return QString::fromUtf8(*identifier);
    }

    constexpr qint8 kNoVerdict = -1;

    // How far ahead a run's loops over payloads ask for the memory they will read.
    constexpr qsizetype kPayloadsAhead = 8;

    void prefetchPlace(const PendraSyncPayload& payload)
    {
        __builtin_prefetch(payload.noteIdentifier.constData());
        __builtin_prefetch(payload.folderName.constData());
        __builtin_prefetch(payload.fileName.constData());
    }

    void prefetchHash(const PendraSyncPayload& payload)
    {
        __builtin_prefetch(payload.noteIdentifier.constData());
        __builtin_prefetch(payload.contentHash.constData());
    }

    // Appends the text's UTF-8 to `bytes`: ASCII as it stands, without a converted copy (identifiers, dates
    // and most file names are ASCII).
    void appendRunRecordUtf8(QByteArray& bytes, const QString& text)
    {
        const QChar* chars = text.constData();
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            if (chars[i].unicode() >= 0x80) {
                bytes.append(text.toUtf8());
                return;
            }
        }
        const qsizetype at = bytes.size();
        bytes.resize(at + size);
        char* out = bytes.data() + at;
        for (qsizetype i = 0; i < size; ++i)
            out[i] = char(chars[i].unicode());
    }

    // One scan of the vault and one buffer for every file it reads. It fills either `found` (note identifier →
    // file, every note file of the vault) or, for a run, the run's places by identifier.
    struct VaultScan {
        QHash<QString, QString>* found = nullptr;
        PendraFolderSyncService::RunFiles* run = nullptr;
        // Room for the file being read, kept at its largest between files so that reading one takes no
        // allocation and needs no size from the file system; its first `length` bytes are the file's.
        QByteArray buffer = QByteArray(kMaxFrontMatterBytes + 1, Qt::Uninitialized);
        qsizetype length = 0;
        QByteArray converted; // an identifier trimmed as text
        // Sub-folders a run could not list (relative to the vault) and why: the run goes on without them.
        QList<std::pair<QString, QString>> unlisted;
        // Room for a folder's listing, aligned for its entries.
        static constexpr size_t kListingBytes = 32 * 1024;
        std::unique_ptr<std::uint64_t[]> listing = std::make_unique_for_overwrite<std::uint64_t[]>(kListingBytes / 8);

        QByteArrayView bytes() const { return QByteArrayView(buffer.constData(), length); }

        // Reads on from `length` until the file ends or `limit` bytes are held; whether it ended.
        bool readOn(int fd, qsizetype limit)
        {
            while (length < limit) {
                if (length == buffer.size())
                    buffer.resize(qMin(limit, 2 * buffer.size()));
                const ssize_t n = ::read(fd, buffer.data() + length, size_t(qMin(limit, buffer.size()) - length));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return true;
                length += n;
            }
            return false;
        }
    };

} // namespace

// Where the run's notes are: one slot per note identifier of the run, for where the scan found its file and,
// for a note whose file needs a look, whether that file at the note's place holds its text already.
struct PendraFolderSyncService::RunFiles {
    struct Slot {
        const PendraSyncPayload* compared = nullptr; // the note's payload when its file is compared
        // Where its file was found, or written: the path is built only when asked for. A file found at the
        // compared payload's place takes its name from the payload.
        QString folder;
        QString name;
        // The found file's path as the system names it, when `folder` and `name` cannot say it: bytes that are
        // not UTF-8 in a name the user gave.
        QByteArray native;
        // The note's file from before it had an id, named by its stand-in identifier: taken as the note's file
        // when it has no other, so that getting an id moves the file rather than adding a second one.
        QString standInFolder;
        QString standInName;
        QByteArray standInNative;
        bool fromStandIn = false; // the found file is the one named by the stand-in identifier
        qint8 verdict = kNoVerdict; // the file at `path()` holds the payload's text (1) or not (0)
        bool atComparedPlace = false;
        bool foundAtPlace = false; // the scan met a file of the note at its place
        // Other files of the note the scan met away from its place before the one it took (a copy the user made,
        // front matter and all): one of them may be the file Pendra wrote.
        QStringList metBefore;
        // The compared payload's place as UTF-8 in `record`: its folder's bytes, then its file name's.
        qsizetype placeAt = 0;
        qsizetype folderBytes = 0;
        qsizetype nameBytes = 0;

        const QString& fileName() const { return atComparedPlace ? compared->fileName : name; }
        QString path() const
        {
            const QString& file = fileName();
            return file.isEmpty() ? QString() : folder % QLatin1Char('/') % file;
        }
        void foundAt(const QString& folderPath, QString fileName)
        {
            folder = folderPath;
            name = std::move(fileName);
            native.clear();
            atComparedPlace = false;
            fromStandIn = false;
        }
    };
    QList<Slot> places;
    // Files the user changed in the vault while their notes changed in Pendra: left as they are.
    QStringList keptEdited;
    // Built before the scan so that it reads the run's payloads in the vault's order only for the files it
    // compares: each payload's identifier and place as UTF-8, packed in one buffer.
    QByteArray record;
    QHash<QByteArrayView, qsizetype> slotOfBytes; // identifier's UTF-8 in `record` → slot index + 1
    QHash<QByteArrayView, qsizetype> slotOfStandInBytes; // the same for stand-in identifiers

    // The places with a verdict by path, built only once a write replaces a file that was not the note's own.
    std::optional<QHash<QString, qsizetype>> verdictsByPath;

    // The verdict on the file at `path` is gone with what the file held.
    void forgetVerdictAt(const QString& path)
    {
        if (!verdictsByPath) {
            verdictsByPath.emplace();
            for (qsizetype i = 0; i < places.size(); ++i) {
                if (places.at(i).verdict != kNoVerdict)
                    verdictsByPath->insert(places.at(i).path(), i);
            }
        }
        const qsizetype i = verdictsByPath->value(path, -1);
        if (i >= 0 && places.at(i).path() == path)
            places[i].verdict = kNoVerdict;
    }
};

namespace {

    // Notes the file `name` of the folder at `folderPath` (`relative` to the vault) when it is a note's. A file at
    // the place of a compared payload is compared with its text in the same read as its front matter, so an
    // unchanged vault's files are each opened and read once.
    void scanNoteFile(VaultScan& scan, int directory, const char* name, const QByteArray& nativeFolder,
        const QString& folderPath, QByteArrayView relativeBytes)
    {
        // The listing said it is a regular file. Should it have been replaced since, the reads stay safe: a link
        // is not opened, a FIFO neither blocks nor lasts, and every read is bounded.
        const VaultDescriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (file.fd < 0)
            return;
        // A note's whole file usually comes in the read of its front matter's bound.
        scan.length = 0;
        const bool ended = scan.readOn(file.fd, kMaxFrontMatterBytes + 1);
        const std::optional<QByteArrayView> identifier = noteIdentifierBytesIn(scan.bytes(), scan.converted);
        if (!identifier)
            return;
        if (scan.found) {
            scan.found->insert(QString::fromUtf8(*identifier), folderPath % QLatin1Char('/') % QFile::decodeName(name));
            return;
        }
        // The files of notes outside the run are not the run's concern.
        auto& run = *scan.run;
        const qsizetype index = run.slotOfBytes.value(*identifier) - 1;
        if (index < 0) {
            const qsizetype standIn = run.slotOfStandInBytes.value(*identifier) - 1;
            if (standIn < 0)
                return;
            auto& slot = run.places[standIn];
            slot.standInFolder = folderPath;
            slot.standInName = QFile::decodeName(name);
            const bool utf8 = QByteArrayView(name, qsizetype(std::strlen(name))).isValidUtf8()
                && QByteArrayView(nativeFolder).isValidUtf8();
            slot.standInNative = utf8 ? QByteArray() : nativeFolder + '/' + QByteArray(name);
            return;
        }
        auto& slot = run.places[index];
        const QByteArrayView nameBytes(name, qsizetype(std::strlen(name)));
        const char* place = run.record.constData() + slot.placeAt;
        const bool atPlace = QByteArrayView(place, slot.folderBytes) == relativeBytes
            && QByteArrayView(place + slot.folderBytes, slot.nameBytes) == nameBytes;
        // A copy the user made of the note's file (front matter and all) never takes the place of the file at the
        // note's place: it would be moved over that file and rewritten, and what the user wrote in it lost.
        if (slot.foundAtPlace && !atPlace)
            return;
        slot.foundAtPlace = atPlace;
        slot.verdict = kNoVerdict;
        const PendraSyncPayload* payload = slot.compared;
        if (!payload || !atPlace) {
            if (!atPlace && slot.native.isEmpty() && !slot.fileName().isEmpty())
                slot.metBefore.append(slot.path());
            slot.foundAt(folderPath, QFile::decodeName(nameBytes.data()));
            if (!nameBytes.isValidUtf8() || !QByteArrayView(nativeFolder).isValidUtf8())
                slot.native = nativeFolder + '/' + QByteArray(name);
            return;
        }
        slot.folder = folderPath;
        slot.name = QString();
        slot.native.clear();
        slot.atComparedPlace = true;
        const bool whole = ended || scan.readOn(file.fd, kMaxComparedFileBytes + 1);
        slot.verdict = whole && payload->matchesFile(scan.bytes()) ? 1 : 0;
    }

    bool isMarkdownName(const char* name)
    {
        const size_t length = std::strlen(name);
        return length > 3 && name[length - 3] == '.' && (name[length - 2] | 0x20) == 'm'
            && (name[length - 1] | 0x20) == 'd';
    }

    // Fills the scan from the folder and below: note identifier → file. Hidden entries (the vault's own
    // settings and trash) are left out, and links are never followed.
    void scanFolder(VaultScan& scan, const QByteArray& nativePath, const QString& path, const QString& relative)
    {
        VaultDescriptor folder(::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        const int fd = folder.fd;
        // One sub-folder a run cannot look into (no read permission) keeps no other note out of the vault: the
        // run leaves it out and says so. The vault folder itself, or a scan for every note file, fails.
        auto listingFailed = [&](int error) {
            const FolderSyncError failure
                = fileSystemError(QStringLiteral("Could not list the folder “%1”.")
                                      .arg(relative.isEmpty() ? QDir(path).dirName() : relative),
                    error);
            if (!scan.run || relative.isEmpty())
                throw failure;
            scan.unlisted.append({ relative, failure.localizedDescription() });
        };
        if (fd < 0)
            return listingFailed(errno);
        // Sub-folders are scanned once this one is closed, so a deep vault holds one folder open at a time.
        QList<QByteArray> folders;
        const QByteArray relativeBytes = scan.run ? relative.toUtf8() : QByteArray();
        // The listing's entries as the system gives them, into the scan's one buffer (a listing stream would
        // cost two more calls and an allocation for each of a vault's hundreds of folders).
        char* const entries = reinterpret_cast<char*>(scan.listing.get());
        for (;;) {
            const ssize_t got = ::getdents64(fd, entries, VaultScan::kListingBytes);
            if (got < 0 && errno == EINTR)
                continue;
            // A listing cut short (a disk gone mid-run) must not pass for the folder's whole content.
            if (got < 0)
                return listingFailed(errno);
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.')
                    continue;
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st { };
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
                }
                if (type == DT_DIR)
                    folders.append(QByteArray(name));
                else if (type == DT_REG && isMarkdownName(name))
                    scanNoteFile(scan, fd, name, nativePath, path, relativeBytes);
            }
        }
        ::close(std::exchange(folder.fd, -1));
        for (const QByteArray& folder : folders) {
            const QString decoded = QFile::decodeName(folder);
            scanFolder(scan, nativePath + '/' + folder, path + QLatin1Char('/') + decoded,
                relative.isEmpty() ? decoded : relative + QLatin1Char('/') + decoded);
        }
    }

    void scanVault(const QString& folder, VaultScan& scan)
    {
        scanFolder(scan, QFile::encodeName(folder), folder, QString());
    }

    // The top folder of the file system `folder` is on: the highest of its parents on the same device. Empty when
    // the folder cannot be read.
    QString mountRootOf(const QString& folder)
    {
        struct stat st { };
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return QString();
        QString root = folder;
        for (;;) {
            const QString parent = QFileInfo(root).path();
            struct stat up { };
            if (parent == root || ::stat(QFile::encodeName(parent).constData(), &up) != 0 || up.st_dev != st.st_dev)
                return root;
            root = parent;
        }
    }

    // Whether a file system is mounted at `root` now: the system's own top folder, or a folder of another device
    // than its parent's.
    bool isMountRoot(const QString& root)
    {
        return mountRootOf(root) == root;
    }

    // What the user is told of note files left as they are because they were edited in the vault.
    QString keptEditedMessage(const QStringList& files)
    {
        if (files.size() == 1)
            return QStringLiteral("“%1” was changed in the vault since Pendra wrote it, so Pendra left it as it is "
                                  "rather than write the note over your changes. Rename or move it to keep them: "
                                  "Pendra then writes the note again.")
                .arg(files.first());
        QStringList named;
        for (const QString& file : files.first(qMin(files.size(), qsizetype(3))))
            named.append(QStringLiteral("“%1”").arg(file));
        if (files.size() > named.size())
            named.append(QStringLiteral("…"));
        return QStringLiteral("%1 note files were changed in the vault since Pendra wrote them, so Pendra left them "
                              "as they are rather than write the notes over your changes (%2). Rename or move them "
                              "to keep the changes: Pendra then writes the notes again.")
            .arg(files.size())
            .arg(named.join(QStringLiteral(", ")));
    }

    // What the user is told of sub-folders of the vault a run could not look into (each reason names its folder).
    QString unlistedMessage(const QStringList& reasons)
    {
        QStringList named = reasons.first(qMin(reasons.size(), qsizetype(3)));
        if (reasons.size() > named.size())
            named.append(QStringLiteral("…"));
        return named.join(QLatin1Char(' '))
            + (reasons.size() == 1 ? QStringLiteral(" The note files in it were left out of this sync.")
                                   : QStringLiteral(" The note files in those folders were left out of this sync."));
    }

    // Ends the text with a full stop, for a message that goes on after it.
    QString asSentence(const QString& text)
    {
        return text.endsWith(QLatin1Char('.')) || text.endsWith(QChar(0x2026)) ? text : text + QLatin1Char('.');
    }

    // What the user is told of notes a run could not write: how many, and each distinct reason (a full disk or a
    // file standing at a dated folder gives many notes one reason).
    QString blockedMessage(int notes, const QStringList& reasons)
    {
        if (notes == 1)
            return kSyncFailed + reasons.first();
        QStringList named = reasons.first(qMin(reasons.size(), qsizetype(3)));
        if (reasons.size() > named.size())
            named.append(QStringLiteral("…"));
        for (QString& reason : named)
            reason = asSentence(reason);
        return QStringLiteral("Sync failed for %1 notes: ").arg(notes) + named.join(QLatin1Char(' '));
    }

    void writeAtomically(const QString& path, const QByteArray& bytes)
    {
        QSaveFile file(path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            // The saver names a file it may not replace by its whole path ("Existing file … is not writable"):
            // the user is told the system's reason, as for any other failure.
            QString reason = file.errorString();
            const QFileInfo info(path);
            const QByteArray checked = QFile::encodeName(info.exists() ? path : info.path());
            if (::access(checked.constData(), W_OK) != 0)
                reason = qt_error_string(errno);
            throw fileSystemError(QStringLiteral("Could not write “%1”: %2").arg(info.fileName(), reason));
        }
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
    VaultScan scan;
    scan.found = &found;
    scanVault(folder, scan);
    return found;
}

std::optional<QString> PendraFolderSyncService::readNoteIdentifier(const QString& filePath)
{
    VaultDescriptor file(-1);
    const auto size = openPlainFile(AT_FDCWD, QFile::encodeName(filePath).constData(), file);
    if (!size)
        return std::nullopt;
    QByteArray head;
    readOn(file.fd, head, kMaxFrontMatterBytes, *size);
    return noteIdentifierIn(head);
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
    // Only the dated folder itself is made: a vault that is gone (deleted, its disk unplugged) is not made again
    // around it, where the user would never look for the notes.
    if (::mkdir(QFile::encodeName(datedFolder).constData(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        validateSyncFolder(info.path());
        throw fileSystemError(QStringLiteral("Could not create the folder “%1”.").arg(info.fileName()), error);
    }
}

namespace {

    // Whether a file's text hashes as one of the given texts do, as it stands or with the line ends another editor
    // turned into CR LF taken back: a note's own text (a page's) may hold CR LF, which its file then holds too.
    bool hashesAsOneOf(QByteArray bytes, const QString& first, const QString& second)
    {
        const QString hash = PendraSyncPayload::contentHashOf(QByteArrayView(bytes));
        if (hash == first || hash == second)
            return true;
        if (!bytes.contains("\r\n"))
            return false;
        bytes.replace("\r\n", "\n");
        const QString normalized = PendraSyncPayload::contentHashOf(QByteArrayView(bytes));
        return normalized == first || normalized == second;
    }

    // A file of the note named by its stand-in identifier, met in the scan. Alone, it is the note's file, moved to
    // the note's place and rewritten like a renamed note's. Beside the note's own file it is a copy left from
    // before: removed only when it holds nothing but the note's text, so that an edit of the user's stays.
    void settleStandInFile(const PendraSyncPayload& payload, PendraFolderSyncService::RunFiles::Slot& slot)
    {
        const QString standIn = slot.standInFolder % QLatin1Char('/') % slot.standInName;
        const QByteArray native = std::exchange(slot.standInNative, QByteArray());
        slot.standInFolder.clear();
        slot.standInName.clear();
        if (slot.path().isEmpty() && slot.native.isEmpty()) {
            slot.foundAt(QFileInfo(standIn).path(), QFileInfo(standIn).fileName());
            slot.native = native;
            slot.fromStandIn = true;
            slot.verdict = kNoVerdict;
            return;
        }
        if (!native.isEmpty())
            return;
        std::optional<QByteArray> bytes = readPlainFile(standIn, kMaxComparedFileBytes);
        if (!bytes)
            return;
        const QByteArray standInLine
            = "pendra_note_id: " + PendraSyncPayload::yamlQuoted(payload.standInIdentifier).toUtf8();
        const qsizetype at = bytes->indexOf(standInLine);
        if (at < 0)
            return;
        bytes->replace(at, standInLine.size(),
            "pendra_note_id: " + PendraSyncPayload::yamlQuoted(payload.noteIdentifier).toUtf8());
        if (!payload.matchesFile(*bytes))
            return;
        if (::unlink(QFile::encodeName(standIn).constData()) != 0 && errno != ENOENT)
            throw fileSystemError(QStringLiteral("Could not remove “%1”.").arg(QFileInfo(standIn).fileName()), errno);
    }

} // namespace

void PendraFolderSyncService::writeOne(const PendraSyncPayload& payload, const QString& folder, RunFiles& run,
    qsizetype index, bool forceWrite, int& written)
{
    RunFiles::Slot& slot = run.places[index];
    if (!slot.standInName.isEmpty())
        settleStandInFile(payload, slot);
    const QString datedFolder = folder % QLatin1Char('/') % payload.folderName;
    // The note's place. A file that is not the note's at its usual name (another note's, whose identifier starts
    // alike, or one of the user's) is never replaced: the note takes the name with its whole identifier instead,
    // and keeps it from then on.
    QString fileName = payload.fileName;
    if (const QString found = slot.native.isEmpty() ? slot.path() : QString();
        found != datedFolder % QLatin1Char('/') % fileName) {
        const QString distinct = payload.distinctFileName();
        const QFileInfo usual(datedFolder % QLatin1Char('/') % fileName);
        if (found == datedFolder % QLatin1Char('/') % distinct || (usual.isFile() && !usual.isSymLink()))
            fileName = distinct;
    }
    std::optional<QString> target;
    auto targetPath = [&]() -> const QString& {
        if (!target)
            target = datedFolder % QLatin1Char('/') % fileName;
        return *target;
    };

    // Unchanged: the same text (apart from its export time) is already at the note's place. A forced run looks
    // at the file itself rather than at what this process remembers, so an unchanged vault is never rewritten.
    // The scan has mostly looked already.
    bool same = false;
    if (slot.verdict != kNoVerdict) {
        same = slot.verdict == 1;
    } else if (const QString found = slot.path(); slot.native.isEmpty() && (found.isEmpty() || found == targetPath())
               && isPlainFile(QFileInfo(targetPath()))) {
        same = !forceWrite && m_lastSyncedContentHashes.value(payload.noteIdentifier) == payload.contentHash;
        if (!same) {
            const auto bytes = readPlainFile(targetPath(), kMaxComparedFileBytes);
            same = bytes && payload.matchesFile(*bytes);
        }
    }
    if (same) {
        rememberSynced(payload.noteIdentifier, payload.contentHash);
        m_keptEdited.remove(payload.noteIdentifier);
        return;
    }

    // A file of the note that holds neither what Pendra last wrote into it (or found in it) nor the note's text
    // was changed by the user since: it is never moved or overwritten. Without a record of the last run (the
    // first run after choosing the folder) a file that differs from its note is taken as changed too. While the
    // note is unchanged since the last run, the changed file is simply the note's; once the note changed, a
    // changed file at the note's place stays and the run says so, and one the user moved away stays there while
    // the note's text goes to its place.
    bool keepFound = false;
    if (const QString found = slot.path(); !found.isEmpty()) {
        const QString recorded
            = m_lastSyncedContentHashes.value(slot.fromStandIn ? payload.standInIdentifier : payload.noteIdentifier);
        const auto bytes
            = readPlainFile(slot.native.isEmpty() ? QFile::encodeName(found) : slot.native, kMaxComparedFileBytes);
        // Line ends another editor turned into CR LF are no change of the user's.
        if (!bytes || !hashesAsOneOf(*bytes, recorded, payload.contentHash)) {
            if (!recorded.isEmpty() && !slot.fromStandIn && recorded == payload.contentHash) {
                // Nothing of the note waits to be written over the user's changes (it is back to what was
                // written): a warning about the file from when it had changed no longer holds.
                m_keptEdited.remove(payload.noteIdentifier);
                return;
            }
            if (slot.native.isEmpty() && found == targetPath()) {
                run.keptEdited.append(fileName);
                m_keptEdited.insert(payload.noteIdentifier, fileName);
                return;
            }
            keepFound = true;
        }
    }
    // The file taken is the user's copy: the one Pendra wrote, met before it, is still the note's and moves, so
    // that it is not left behind under the note's old name or date.
    QString existingPath = keepFound ? QString() : slot.path();
    if (keepFound) {
        const QString recorded = m_lastSyncedContentHashes.value(payload.noteIdentifier);
        for (const QString& other : std::as_const(slot.metBefore)) {
            const auto bytes = readPlainFile(other, kMaxComparedFileBytes);
            if (bytes && hashesAsOneOf(*bytes, recorded, payload.contentHash)) {
                existingPath = other;
                keepFound = false;
                slot.native.clear();
                break;
            }
        }
    }

    // A file at the note's place that the scan did not take for the note's (its front matter taken out, or an
    // edited copy beside the one moved here) is the user's, unless it holds the note's text: it is never replaced.
    if (existingPath != targetPath() && isPlainFile(QFileInfo(targetPath()))) {
        const auto bytes = readPlainFile(targetPath(), kMaxComparedFileBytes);
        if (!bytes
            || !hashesAsOneOf(*bytes, m_lastSyncedContentHashes.value(payload.noteIdentifier), payload.contentHash)) {
            run.keptEdited.append(fileName);
            m_keptEdited.insert(payload.noteIdentifier, fileName);
            return;
        }
    }

    const QString& path = targetPath();
    // A name that is not UTF-8 is never the note's place, whose name is.
    const bool elsewhere = (!keepFound && !slot.native.isEmpty()) || existingPath != path;
    const QFileInfo targetInfo(path);
    ensureDatedFolder(datedFolder);
    // Something other than a file at the note's place is never removed with its contents.
    if (targetInfo.isDir() && !targetInfo.isSymLink())
        throw fileSystemError(QStringLiteral("A folder stands where the note file “%1” belongs.").arg(fileName));
    const bool replacesAnother = elsewhere && (targetInfo.exists() || targetInfo.isSymLink());
    const QByteArray nativePath = QFile::encodeName(path);
    if (!existingPath.isEmpty() && elsewhere) {
        if ((targetInfo.exists() || targetInfo.isSymLink()) && ::unlink(nativePath.constData()) != 0)
            throw fileSystemError(QStringLiteral("Could not remove “%1”.").arg(fileName), errno);
        const QByteArray from = slot.native.isEmpty() ? QFile::encodeName(existingPath) : slot.native;
        if (::rename(from.constData(), nativePath.constData()) != 0) {
            const int error = errno;
            // Out of a disk mounted inside the vault, the file is copied over, as between disks.
            if (error != EXDEV || !slot.native.isEmpty() || !QFile::rename(existingPath, path))
                throw fileSystemError(
                    QStringLiteral("Could not move “%1” to “%2”.").arg(QFileInfo(existingPath).fileName(), fileName),
                    error);
        }
    } else if (targetInfo.isSymLink() && ::unlink(nativePath.constData()) != 0) {
        // The atomic write would otherwise go to wherever the link points.
        throw fileSystemError(QStringLiteral("Could not remove the link “%1”.").arg(fileName), errno);
    }
    writeAtomically(path, payload.contentUtf8);

    // What the scan compared is gone: this note's file, and another note's file that stood at its place.
    if (replacesAnother)
        run.forgetVerdictAt(path);
    slot.verdict = kNoVerdict;
    slot.foundAt(datedFolder, fileName);
    slot.metBefore.removeOne(existingPath);
    rememberSynced(payload.noteIdentifier, payload.contentHash);
    m_keptEdited.remove(payload.noteIdentifier);
    ++written;
}

void PendraFolderSyncService::rememberSynced(const QString& noteIdentifier, const QString& contentHash)
{
    auto it = m_lastSyncedContentHashes.find(noteIdentifier);
    if (it != m_lastSyncedContentHashes.end() && *it == contentHash)
        return;
    m_lastSyncedContentHashes.insert(noteIdentifier, contentHash);
    m_syncedStateChanged = true;
}

namespace {

    constexpr quint32 kSyncedStateMagic = 0x50565332; // "PVS2": the chosen vault alone
    constexpr quint32 kSyncedStatesMagic = 0x50565333; // "PVS3": the chosen vault, then those chosen before
    constexpr quint32 kSyncedIdentitiesMagic = 0x50565334; // "PVS4": as PVS3, then each of those vaults' identity
    // Vaults chosen before whose record is kept, beside the chosen one.
    constexpr qsizetype kRememberedFolders = 8;

    QString syncedStateFolder()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }

    QString syncedStatePath()
    {
        return syncedStateFolder() + QStringLiteral("/PendraVaultSync.state");
    }

    void readFolderRecord(QDataStream& in, QString& folder, QString& mountRoot, QHash<QString, QString>& hashes)
    {
        quint32 count = 0;
        in >> folder >> mountRoot >> count;
        hashes.reserve(qMin(count, 1u << 20));
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QByteArray identifier, hash;
            in >> identifier >> hash;
            hashes.insert(QString::fromUtf8(identifier), QString::fromLatin1(hash.toHex()));
        }
    }

    void writeFolderRecord(
        QDataStream& out, const QString& folder, const QString& mountRoot, const QHash<QString, QString>& hashes)
    {
        out << folder << mountRoot << quint32(hashes.size());
        for (auto it = hashes.cbegin(); it != hashes.cend(); ++it)
            out << it.key().toUtf8() << QByteArray::fromHex(it.value().toLatin1());
    }

} // namespace

void PendraFolderSyncService::adoptSyncedState(const QString& folder)
{
    if (!m_syncedStateLoaded) {
        m_syncedStateLoaded = true;
        QFile file(syncedStatePath());
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream in(&file);
            in.setVersion(QDataStream::Qt_6_4);
            quint32 magic = 0;
            in >> magic;
            QString stateFolder, mountRoot;
            QHash<QString, QString> hashes;
            readFolderRecord(in, stateFolder, mountRoot, hashes);
            QList<FolderRecord> others;
            QByteArray identity;
            if (magic == kSyncedStatesMagic || magic == kSyncedIdentitiesMagic) {
                quint32 count = 0;
                in >> count;
                for (quint32 i = 0; i < qMin(count, quint32(kRememberedFolders)) && in.status() == QDataStream::Ok;
                     ++i) {
                    FolderRecord& record = others.emplace_back();
                    readFolderRecord(in, record.folder, record.mountRoot, record.hashes);
                }
            }
            if (magic == kSyncedIdentitiesMagic) {
                in >> identity;
                for (FolderRecord& record : others)
                    in >> record.identity;
            }
            if ((magic == kSyncedStateMagic || magic == kSyncedStatesMagic || magic == kSyncedIdentitiesMagic)
                && in.status() == QDataStream::Ok) {
                m_syncedFolder = stateFolder;
                m_syncedMountRoot = mountRoot;
                m_syncedIdentity = identity;
                m_lastSyncedContentHashes = std::move(hashes);
                m_otherFolders = std::move(others);
            } else {
                console(
                    QStringLiteral("⚠️ [PendraFolderSync] The record of the files written in the vault could not "
                                   "be read; files are compared with the notes alone."));
            }
        }
    }
    if (m_syncedFolder != folder) {
        // A vault the user renamed or moved on its disk, chosen again under its new path, holds the files as Pendra
        // left them: its record goes with it, rather than every file whose note changed meanwhile being taken for
        // one the user edited.
        const QByteArray identity = folderIdentity(folder);
        if (!identity.isEmpty() && identity == m_syncedIdentity) {
            m_syncedFolder = folder;
            m_syncedStateChanged = true;
            return;
        }
        FolderRecord adopted { folder, QString(), {}, {} };
        qsizetype found = -1;
        for (qsizetype i = 0; i < m_otherFolders.size() && found < 0; ++i) {
            if (m_otherFolders.at(i).folder == folder)
                found = i;
        }
        for (qsizetype i = 0; i < m_otherFolders.size() && found < 0 && !identity.isEmpty(); ++i) {
            if (m_otherFolders.at(i).identity == identity)
                found = i;
        }
        if (found >= 0) {
            adopted = m_otherFolders.takeAt(found);
            adopted.folder = folder;
        }
        if (!m_syncedFolder.isEmpty()) {
            m_otherFolders.prepend(FolderRecord { m_syncedFolder, m_syncedMountRoot,
                std::exchange(m_lastSyncedContentHashes, QHash<QString, QString>()), m_syncedIdentity });
            if (m_otherFolders.size() > kRememberedFolders)
                m_otherFolders.resize(kRememberedFolders);
        }
        m_syncedFolder = adopted.folder;
        m_syncedMountRoot = adopted.mountRoot;
        m_syncedIdentity = adopted.identity;
        m_lastSyncedContentHashes = std::move(adopted.hashes);
        m_keptEdited.clear();
        m_syncedStateChanged = true;
    }
}

void PendraFolderSyncService::saveSyncedState()
{
    if (!m_syncedStateChanged)
        return;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kSyncedIdentitiesMagic;
        writeFolderRecord(out, m_syncedFolder, m_syncedMountRoot, m_lastSyncedContentHashes);
        out << quint32(m_otherFolders.size());
        for (const FolderRecord& record : std::as_const(m_otherFolders))
            writeFolderRecord(out, record.folder, record.mountRoot, record.hashes);
        out << m_syncedIdentity;
        for (const FolderRecord& record : std::as_const(m_otherFolders))
            out << record.identity;
    }
    std::optional<AtomicFile::Failure> failure = AtomicFile::makePrivateFolder(syncedStateFolder());
    if (!failure)
        failure = AtomicFile::write(syncedStatePath(), bytes);
    if (failure) {
        // Not fatal to the vault: the next launch compares its files with the notes alone.
        console(
            QStringLiteral("⚠️ [PendraFolderSync] Could not keep the record of the files written in the vault: ")
            + failure->message);
        return;
    }
    m_syncedStateChanged = false;
}

void PendraFolderSyncService::writePayloads(
    const QList<PendraSyncPayload>& given, const QString& reason, bool forceWrite, bool reportMissingFolder)
{
    if (given.isEmpty())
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

    adoptSyncedState(chosen);
    const auto keepState = qScopeGuard([this] { saveSyncedState(); });
    // Notes an earlier run could not write go with this one (unless it has them, newer): a later run only has
    // the notes saved since, and its success must not leave them out of the vault unsaid. A forced run has every
    // note: one it does not have is gone.
    if (forceWrite)
        m_unwritten.clear();
    QList<PendraSyncPayload> withUnwritten;
    if (!m_unwritten.isEmpty()) {
        QSet<QString> taken;
        for (const PendraSyncPayload& payload : given)
            taken.insert(payload.noteIdentifier);
        for (const PendraSyncPayload& payload : std::as_const(m_unwritten))
            if (!taken.contains(payload.noteIdentifier))
                withUnwritten.append(payload);
        withUnwritten += given;
    }
    const QList<PendraSyncPayload>& payloads = withUnwritten.isEmpty() ? given : withUnwritten;
    QSet<qsizetype> unwritten;
    const auto keepUnwritten = qScopeGuard([&] {
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            if (unwritten.contains(i))
                m_unwritten.insert(payloads.at(i).noteIdentifier, payloads.at(i));
            else
                m_unwritten.remove(payloads.at(i).noteIdentifier);
        }
    });
    try {
        // A disk the vault was on that is not mounted now: its files are not gone, and the empty folder it leaves
        // (or the system's disk below it) is no place for them. A vault folder that holds something is the vault
        // again, wherever it is now (copied off the disk to the same place): the run goes on and takes its disk.
        if (!m_syncedMountRoot.isEmpty() && !isMountRoot(m_syncedMountRoot)
            && QDir(chosen).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            throw FolderSyncError(FolderSyncError::FolderUnavailable,
                QStringLiteral("The Obsidian sync folder is unavailable: the disk it is on (“%1”) is not mounted. "
                               "Connect it, or choose another folder in Settings.")
                    .arg(m_syncedMountRoot));
        validateSyncFolder(chosen);
        if (const QByteArray identity = folderIdentity(chosen); !identity.isEmpty() && identity != m_syncedIdentity) {
            m_syncedIdentity = identity;
            m_syncedStateChanged = true;
        }
        // The folder the user chose may itself be a link; below it, nothing is followed.
        const QString folder = QFileInfo(chosen).canonicalFilePath();
        // A folder that cannot be read is told by the scan.
        if (const QString mountRoot = mountRootOf(folder); !mountRoot.isEmpty() && mountRoot != m_syncedMountRoot) {
            m_syncedMountRoot = mountRoot;
            m_syncedStateChanged = true;
        }
        // One slot per note identifier; compared during the scan: the notes whose files need a look. A note
        // twice in the run is left to the write, where its second text meets its first.
        RunFiles run;
        // The record, in the run's order: each payload's identifier, then its place.
        struct RecordedPayload {
            qsizetype at;
            qsizetype folderAt;
            qsizetype nameAt;
            qsizetype end;
            qsizetype standInEnd;
        };
        QList<RecordedPayload> recorded;
        recorded.reserve(payloads.size());
        run.record.reserve(payloads.size() * 128);
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            // Each payload's strings are blocks of their own, far apart: the later ones are asked for ahead.
            if (i + kPayloadsAhead < payloads.size())
                prefetchPlace(payloads.at(i + kPayloadsAhead));
            const PendraSyncPayload& payload = payloads.at(i);
            RecordedPayload& entry = recorded.emplace_back();
            entry.at = run.record.size();
            appendRunRecordUtf8(run.record, payload.noteIdentifier);
            entry.folderAt = run.record.size();
            appendRunRecordUtf8(run.record, payload.folderName);
            entry.nameAt = run.record.size();
            appendRunRecordUtf8(run.record, payload.fileName);
            entry.end = run.record.size();
            appendRunRecordUtf8(run.record, payload.standInIdentifier);
            entry.standInEnd = run.record.size();
        }
        // Views into the record once it no longer grows: the slots, found by identifier.
        run.slotOfBytes.reserve(payloads.size());
        run.places.reserve(payloads.size());
        QList<qsizetype> slotOfPayload;
        slotOfPayload.reserve(payloads.size());
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            const PendraSyncPayload& payload = payloads.at(i);
            const RecordedPayload& entry = recorded.at(i);
            const char* at = run.record.constData() + entry.at;
            qsizetype& slot = run.slotOfBytes[QByteArrayView(at, entry.folderAt - entry.at)];
            if (slot == 0) {
                const bool remembered
                    = !forceWrite && m_lastSyncedContentHashes.value(payload.noteIdentifier) == payload.contentHash;
                RunFiles::Slot& place = run.places.emplace_back();
                place.compared = remembered ? nullptr : &payload;
                place.placeAt = entry.folderAt;
                place.folderBytes = entry.nameAt - entry.folderAt;
                place.nameBytes = entry.end - entry.nameAt;
                slot = run.places.size();
            } else {
                run.places[slot - 1].compared = nullptr;
            }
            if (entry.standInEnd > entry.end)
                run.slotOfStandInBytes.insert(
                    QByteArrayView(run.record.constData() + entry.end, entry.standInEnd - entry.end), slot);
            slotOfPayload.append(slot - 1);
        }
        m_lastSyncedContentHashes.reserve(qMax(m_lastSyncedContentHashes.size(), payloads.size()));
        VaultScan scan;
        scan.run = &run;
        scanVault(folder, scan);
        int written = 0;
        // A note whose file cannot be written (a folder or a locked file in its way) keeps no other note out of
        // the vault: the run goes on, and says which notes it could not write.
        int blocked = 0;
        QStringList blockedReasons;
        auto block = [&](const QString& reason) {
            ++blocked;
            if (!blockedReasons.contains(reason))
                blockedReasons.append(reason);
        };
        // A note whose place is in a folder the scan could not list is not written: a file of the user's there
        // would go unseen and be overwritten.
        auto unlistedReasonFor = [&scan](const QString& place) -> const QString* {
            for (const auto& [relative, reason] : scan.unlisted)
                if (place == relative || place.startsWith(relative + QLatin1Char('/')))
                    return &reason;
            return nullptr;
        };
        for (qsizetype i = 0; i < payloads.size(); ++i) {
            if (i + kPayloadsAhead < payloads.size())
                prefetchHash(payloads.at(i + kPayloadsAhead));
            if (!scan.unlisted.isEmpty()) {
                if (const QString* reason = unlistedReasonFor(payloads.at(i).folderName)) {
                    unwritten.insert(i);
                    block(*reason);
                    continue;
                }
            }
            try {
                const qsizetype keptBefore = run.keptEdited.size();
                writeOne(payloads.at(i), folder, run, slotOfPayload.at(i), forceWrite, written);
                // A file left for the user's edits is looked at again by the next run, whichever note that run
                // saves: once the user has renamed or moved it as told, the note is written.
                if (run.keptEdited.size() > keptBefore)
                    unwritten.insert(i);
            } catch (const FolderSyncError& error) {
                unwritten.insert(i);
                // The vault itself gone during the run leaves nowhere to write the rest.
                validateSyncFolder(folder);
                block(error.localizedDescription());
            }
        }
        // A forced run takes every note: one it did not take is gone, and so is the warning about its file.
        if (forceWrite && !m_keptEdited.isEmpty()) {
            QSet<QString> taken;
            for (const PendraSyncPayload& payload : payloads)
                taken.insert(payload.noteIdentifier);
            m_keptEdited.removeIf([&taken](const auto& entry) { return !taken.contains(entry.key()); });
        }
        // A run that left notes unwritten (a full disk, a file in their way) has not brought the vault up to date:
        // the last-synced time stays that of the last run that did.
        if (blocked == 0)
            recordSyncSuccess();
        // Files kept by earlier runs whose notes this run did not write are still not the notes' text: a save of
        // another note does not take the warning away.
        QStringList kept = run.keptEdited;
        if (m_keptEdited.size() > kept.size()) {
            const QSet<QString> thisRun(kept.cbegin(), kept.cend());
            QStringList earlier;
            for (const QString& file : std::as_const(m_keptEdited))
                if (!thisRun.contains(file))
                    earlier.append(file);
            earlier.sort();
            kept += earlier;
        }
        QStringList problems;
        if (blocked > 0)
            problems.append(blockedMessage(blocked, blockedReasons));
        QStringList unlisted;
        for (const auto& entry : std::as_const(scan.unlisted))
            if (!blockedReasons.contains(entry.second))
                unlisted.append(entry.second);
        if (!unlisted.isEmpty()) {
            if (!problems.isEmpty())
                problems.first() = asSentence(problems.first());
            problems.append(unlistedMessage(unlisted));
        }
        if (!kept.isEmpty()) {
            if (!problems.isEmpty())
                problems.first() = asSentence(problems.first());
            problems.append(keptEditedMessage(kept));
        }
        if (!problems.isEmpty())
            recordSyncError(problems.join(QLatin1Char(' ')));
        if (written > 0)
            console(
                QStringLiteral("✅ [PendraFolderSync] %1 synced %2 note(s) to %3").arg(reason).arg(written).arg(folder));
    } catch (const FolderSyncError& error) {
        for (qsizetype i = 0; i < payloads.size(); ++i)
            unwritten.insert(i);
        recordSyncError(kSyncFailed + error.localizedDescription());
    }
}

} // namespace pendra
