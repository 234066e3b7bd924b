/*
 * Keeps records as JSON files, one per record, at "<folder>/<type>/<name>.json", and reads them
 * back by name, by query or by what changed since an earlier scan. The mutex guards the folder
 * setting and the two tables of file versions; file work is done on a copy of the folder path,
 * outside the lock. accountStatus() and perform() work in the thread pool and complete on the GUI
 * thread, while write(), changes(), prepare() and record() block their caller. A caller of
 * changes() passes back the folder identities of the scan before, which is how a swapped folder is
 * noticed. Watcher events and the account poll only announce that something may have changed.
 */
#include "platform/CloudMirror.h"

#include "platform/AtomicFile.h"
#include "platform/NotificationCenter.h"
#include "platform/PendingCall.h"
#include "platform/ThreadHandoff.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pendra {

namespace {

    const QString kJsonSuffix = QStringLiteral(".json");
    // A temporary file left by a writer that was stopped half-way ("<name>.json.AbC123"); removed once it is old.
    const QRegularExpression kTemporaryFile(QStringLiteral("^.+\\.json\\.[A-Za-z0-9]{6}$"));
    constexpr qint64 kStaleTemporaryMs = 60 * 60 * 1000;

    qint64 nanoseconds(const struct timespec& t)
    {
        // One integer per time, so that file times compare directly: 2 s and 5 ns become
        // 2000000005.
        return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }

    // Reads a whole file without following a symbolic link; errno on failure (EFBIG when it is too large).
    int readFile(int directory, const QString& name, QByteArray* out)
    {
        // Never blocks: a FIFO named like a record would otherwise hold the thread until someone writes to it.
        const int fd
            = ::openat(directory, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return errno;
        struct stat st { };
        if (::fstat(fd, &st) != 0) {
            // Kept before close(), which may set errno itself.
            const int e = errno;
            ::close(fd);
            return e;
        }
        // Tested on the open descriptor, so the file that is judged is the very file that is read
        // below, whatever happens to its name meanwhile.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return EINVAL;
        }
        if (st.st_size > CloudMirrorRecord::kMaximumFileSize) {
            ::close(fd);
            return EFBIG;
        }
        out->resize(qsizetype(st.st_size));
        qsizetype done = 0;
        for (;;) {
            // Room is needed even at the true end of the file, because a read of zero bytes would
            // return 0 and look like the end. A 300-byte file is read in one go, the buffer grows
            // to 4396, the next read returns 0 and the buffer is cut back to 300.
            if (done == out->size())
                out->resize(done + 4096); // the file grew while we read it
            const ssize_t n = ::read(fd, out->data() + done, size_t(out->size() - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int e = errno;
                ::close(fd);
                return e;
            }
            if (n == 0)
                break;
            done += n;
            // Checked again here because the size found at the start does not bind a file that is
            // still growing.
            if (done > CloudMirrorRecord::kMaximumFileSize) {
                ::close(fd);
                return EFBIG;
            }
        }
        out->resize(done);
        ::close(fd);
        return 0;
    }

    // Records hold notes: readable by the user alone, unless the user shares the mirror folder with a group on
    // purpose (the folder itself is group-writable, as a group share is set up); then the group shares them too.
    bool sharedWithGroup(const QString& root)
    {
        struct stat st { };
        // A folder that cannot be examined counts as not shared, so the stricter mode is used.
        return ::stat(QFile::encodeName(root).constData(), &st) == 0 && (st.st_mode & S_IWGRP);
    }

    mode_t recordFileMode(const QString& recordPath)
    {
        // Two steps up from the record: "/m/CD_Note/a.json" gives "/m/CD_Note", then "/m", whose
        // mode decides.
        const QString root = QFileInfo(QFileInfo(recordPath).absolutePath()).absolutePath();
        return sharedWithGroup(root) ? 0660 : AtomicFile::kPrivateMode;
    }

    // A missing default folder still counts as available, since prepare() will create it. A
    // missing folder that was chosen by the setting or the environment is temporarily unavailable,
    // as is one that is no folder or lacks read, write or search permission.
    CloudMirror::AccountStatus statusOf(const QString& folder, bool isDefault)
    {
        if (folder.isEmpty())
            return CloudMirror::AccountStatus::noAccount;
        struct stat st { };
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return isDefault && errno == ENOENT ? CloudMirror::AccountStatus::available
                                                : CloudMirror::AccountStatus::temporarilyUnavailable;
        if (!S_ISDIR(st.st_mode) || ::access(QFile::encodeName(folder).constData(), R_OK | W_OK | X_OK) != 0)
            return CloudMirror::AccountStatus::temporarilyUnavailable;
        return CloudMirror::AccountStatus::available;
    }

    CloudMirrorError noAccountError()
    {
        return { CloudMirrorError::kDomain, CloudMirrorError::notAuthenticated,
            QStringLiteral("No cloud mirror folder is set up."), {} };
    }

    // The folder itself must be there: a missing one is reported, never created, because it may be an unmounted share.
    std::optional<CloudMirrorError> checkRoot(const QString& folder, bool needWrite)
    {
        struct stat st { };
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
            return CloudMirrorError::fromErrno(errno, QStringLiteral("The cloud mirror folder %1").arg(folder));
        if (!S_ISDIR(st.st_mode))
            return CloudMirrorError::fromErrno(ENOTDIR, QStringLiteral("The cloud mirror folder %1").arg(folder));
        // changes() and perform() ask without needWrite, so a mirror that can only be read can
        // still be scanned and queried.
        if (::access(QFile::encodeName(folder).constData(), needWrite ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) != 0)
            return CloudMirrorError::fromErrno(errno, QStringLiteral("The cloud mirror folder %1").arg(folder));
        return std::nullopt;
    }

    // Equality for a query's match value. One date or one text is enough to compare both sides as
    // such, with dates tried first, so a date given as ISO text can match a stored date. A
    // reference on the left equals only another reference.
    bool sameValue(const QVariant& a, const QVariant& b)
    {
        if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime)
            return a.toDateTime() == b.toDateTime();
        if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
            return a.toString() == b.toString();
        if (a.typeId() == qMetaTypeId<CloudMirrorReference>())
            return b.typeId() == a.typeId() && a.value<CloudMirrorReference>() == b.value<CloudMirrorReference>();
        return a == b;
    }

    // Orders absent values first, then by value.
    int compareValues(const QVariant& a, const QVariant& b)
    {
        // Two absent values tie, and one absent value sorts below any present one.
        if (a.isNull() || b.isNull())
            return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
        if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
            const qint64 x = a.toDateTime().toMSecsSinceEpoch(), y = b.toDateTime().toMSecsSinceEpoch();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString) {
            const int c = a.toString().compare(b.toString());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        // Whatever is left is compared as numbers. A value with no numeric reading counts as 0,
        // and the caller breaks ties by record name.
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    // The fields of the version a record replaces that its writer does not know (a newer version's own).
    QVariantMap foreignFields(const CloudMirrorRecord& replaced, const CloudMirrorRecord& record)
    {
        // A field is carried over only when the new record neither holds it nor lists it as known.
        // With known fields title and text, a stored record with title and color, and a new one
        // with text alone, color is kept and title goes, because its writer knew it and left it
        // out.
        QVariantMap out;
        // A deletion carries no fields over in either direction, and without a list of known
        // fields a foreign field cannot be told from one that was dropped on purpose.
        if (replaced.isDeleted || record.isDeleted || record.knownFields.isEmpty())
            return out;
        for (auto it = replaced.fields.cbegin(); it != replaced.fields.cend(); ++it) {
            if (!record.fields.contains(it.key()) && !record.knownFields.contains(it.key()))
                out.insert(it.key(), it.value());
        }
        return out;
    }

    // Brings a worker's answer to the GUI thread and completes the call there (which drops it when the caller's
    // context is gone). The worker never dereferences the call: it may end on the GUI thread at any moment.
    template <typename T> void deliver(const QPointer<PendingCall<T>>& call, T answer)
    {
        // Without an application object there is no event loop to complete the call, so the answer
        // is dropped.
        QObject* app = QCoreApplication::instance();
        if (!app)
            return;
        invokeAcrossThreads(
            app,
            [call, answer = std::move(answer)]() mutable {
                if (call)
                    call->complete(std::move(answer));
            },
            Qt::QueuedConnection);
    }

} // namespace

CloudMirror::CloudMirror(QString defaultFolder, QObject* parent)
    : QObject(parent)
    , m_defaultFolder(std::move(defaultFolder))
{
    // Registered so that queued connections can carry these types from one thread to another.
    qRegisterMetaType<CloudMirrorEvent>();
    qRegisterMetaType<CloudMirror::AccountStatus>();
    m_folder = resolveFolder(m_defaultFolder, &m_isDefault);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(150);
    connect(&m_debounce, &QTimer::timeout, this, &CloudMirror::folderChanged);
    m_accountPoll.setInterval(30000);
    connect(&m_accountPoll, &QTimer::timeout, this, &CloudMirror::pollAccount);
    // Taken before the poll starts, so that the first poll reports a change and not merely the
    // state at launch.
    m_lastPolledStatus = currentAccountStatus();
    m_accountPoll.start();
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
        // reloadFolder() is reached only for this key, and the signal follows only when the folder
        // or its origin really differs.
        if (key == kSettingKey && reloadFolder())
            emit folderSettingChanged();
    });
}

CloudMirror::~CloudMirror() = default;

// Picks the folder from the environment, then the setting, then the default; the first one present
// wins even when it is blank. A blank variable or setting therefore turns the mirror off and does
// not fall back to the default. isDefault tells which source was used, not whether the path equals
// the default one.
QString CloudMirror::resolveFolder(const QString& defaultFolder, bool* isDefault)
{
    QString chosen;
    bool fromDefault = false;
    if (qEnvironmentVariableIsSet(kEnvironmentKey.toLatin1().constData())) {
        chosen = qEnvironmentVariable(kEnvironmentKey.toLatin1().constData());
    } else if (UserDefaults::standard().contains(kSettingKey)) {
        chosen = UserDefaults::standard().string(kSettingKey);
    } else {
        chosen = defaultFolder;
        fromDefault = true;
    }
    if (isDefault)
        *isDefault = fromDefault;
    if (chosen.trimmed().isEmpty())
        return {};
    // With the home folder "/home/u", both "~/Mirror" and "Mirror" become "/home/u/Mirror". A form
    // such as "~x/y" is not expanded: it counts as a relative path and gives "/home/u/~x/y".
    if (chosen == QLatin1String("~") || chosen.startsWith(QLatin1String("~/")))
        chosen = QDir::homePath() + chosen.mid(1);
    else if (QDir::isRelativePath(chosen))
        chosen = QDir::homePath() + QLatin1Char('/') + chosen;
    // Gives a path one spelling, without a trailing slash or "..", which the plain text
    // comparisons in reloadFolder() and the watcher's handler rely on.
    return QDir::cleanPath(chosen);
}

// Wall-clock time in the unit and epoch of the file times that changes() compares.
qint64 CloudMirror::nowNs()
{
    struct timespec t { };
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

QString CloudMirror::folder() const
{
    QMutexLocker lock(&m_mutex);
    return m_folder;
}

// Resolves the setting again and returns whether anything changed. A change of origin alone
// counts, because a missing folder is treated differently when it is the default one.
bool CloudMirror::reloadFolder()
{
    bool isDefault = false;
    const QString resolved = resolveFolder(m_defaultFolder, &isDefault);
    {
        QMutexLocker lock(&m_mutex);
        if (resolved == m_folder && isDefault == m_isDefault)
            return false;
        m_folder = resolved;
        m_isDefault = isDefault;
        // The table is keyed by full path, so its entries describe files of the folder just left;
        // should that folder be chosen again, its files are judged afresh.
        m_knownBad.clear();
    }
    // Done after the lock is released: watchFolders() calls folder(), which takes the same mutex
    // and would wait for itself.
    if (m_watcher)
        watchFolders();
    return true;
}

// Examines the folder on the calling thread, which can wait on a slow share; accountStatus() asks
// the same question from the thread pool.
CloudMirror::AccountStatus CloudMirror::currentAccountStatus() const
{
    QString folder;
    bool isDefault = false;
    {
        QMutexLocker lock(&m_mutex);
        folder = m_folder;
        isDefault = m_isDefault;
    }
    return statusOf(folder, isDefault);
}

void CloudMirror::accountStatus(QObject* context, AccountCompletion completion) const
{
    QString folder;
    bool isDefault = false;
    {
        QMutexLocker lock(&m_mutex);
        folder = m_folder;
        isDefault = m_isDefault;
    }
    const QPointer<PendingCall<AccountStatus>> call = new PendingCall<AccountStatus>(
        context,
        [completion = std::move(completion)](AccountStatus status) {
            if (completion)
                completion(status, std::nullopt);
        },
        nullptr);
    // The worker gets copies of the folder and the flag and no pointer to this object, which may
    // be gone before the answer is ready.
    startInThreadPool([folder, isDefault, call] { deliver(call, statusOf(folder, isDefault)); });
}

QString CloudMirror::typeFolder(const QString& root, const QString& type) const
{
    return root + QLatin1Char('/') + type;
}

// Makes the mirror ready for use: creates the default folder if it is missing, checks that the
// folder can be read and written, then clears old temporary files. Failing to remove one of those
// is not reported, since it stops nothing.
std::optional<CloudMirrorError> CloudMirror::prepare(const QStringList& recordTypes)
{
    QString root;
    bool isDefault = false;
    {
        QMutexLocker lock(&m_mutex);
        root = m_folder;
        isDefault = m_isDefault;
    }
    if (root.isEmpty())
        return noAccountError();
    if (isDefault && !QFileInfo::exists(root)) {
        if (const auto failure = AtomicFile::makePrivateFolder(root))
            return CloudMirrorError::fromErrno(failure->error, QStringLiteral("The cloud mirror folder %1").arg(root));
    }
    if (auto failure = checkRoot(root, true))
        return failure;

    // Clear what writers stopped mid-way left behind (named temporaries exist only where the file system has no
    // unnamed ones); recent ones may still be in use. Only in the records' own folders: the mirror folder may be
    // one the user keeps other files in too (a whole synchronised folder), whose "x.json.backup" is no leftover.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QDir top(root);
    // Symbolic links are left out, so the clearing does not reach into folders elsewhere.
    for (const QString& type : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (!recordTypes.contains(type))
            continue;
        QDir dir(top.filePath(type));
        for (const QFileInfo& info :
            dir.entryInfoList({ QStringLiteral("*.json.??????") }, QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
            // The listing lets any six characters through, and the expression then asks for
            // letters and digits: "a.json.AbC123" qualifies, "a.json.ab-c12" stays. A file dated
            // in the future has a negative age and stays too.
            if (kTemporaryFile.match(info.fileName()).hasMatch()
                && now - info.lastModified().toMSecsSinceEpoch() > kStaleTemporaryMs)
                QFile::remove(info.filePath());
        }
    }
    return std::nullopt;
}

int CloudMirror::writeRecordFile(const QString& path, const QByteArray& data)
{
    // The mode is looked up for each write, so a change in how the mirror folder is shared counts
    // from the next record on.
    const auto failure = AtomicFile::write(path, data, recordFileMode(path));
    return failure ? failure->error : 0;
}

// Writes the records one by one. A failure that concerns one record is collected and the rest go
// on, while an unreachable or full folder ends the call at once. outcome.done names the records
// whose version, or a newer one, is in the folder, and it holds good even when an error is set.
CloudMirror::WriteOutcome CloudMirror::write(const QList<CloudMirrorRecord>& records)
{
    WriteOutcome outcome;
    const QString root = folder();
    if (root.isEmpty()) {
        outcome.error = noAccountError();
        return outcome;
    }
    if (auto failure = checkRoot(root, true)) {
        outcome.error = failure;
        return outcome;
    }
    QList<CloudMirrorItemError> failed;
    // The folder of a type is checked or created once per call; the result, a problem included,
    // then serves the type's other records.
    QHash<QString, std::optional<CloudMirrorItemError>> readyTypes;
    for (const auto& record : records) {
        // The type and name become parts of a path, so they are checked before any path is built
        // from them.
        if (!CloudMirrorRecord::isValidRecordType(record.recordType)
            || !CloudMirrorRecord::isValidRecordName(record.recordName)) {
            failed.append({ record.recordName, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                QStringLiteral("%1/%2 is not a valid record name").arg(record.recordType, record.recordName) });
            continue;
        }
        const QString dir = typeFolder(root, record.recordType);
        if (!readyTypes.contains(record.recordType)) {
            std::optional<CloudMirrorItemError> problem;
            struct stat st { };
            if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) {
                // Saved at once, because sharedWithGroup() makes a system call of its own that may
                // change errno.
                const int missing = errno;
                const mode_t mode = sharedWithGroup(root) ? 0770 : AtomicFile::kPrivateFolderMode;
                // Only a missing folder is created. EEXIST from mkdir() is no problem: another
                // writer made the folder between the two calls, and it is taken as ready.
                if (missing != ENOENT)
                    problem = CloudMirrorError::itemFromErrno(record.recordName, missing, dir);
                else if (::mkdir(QFile::encodeName(dir).constData(), mode) == 0)
                    ::chmod(QFile::encodeName(dir).constData(), mode); // the umask would take the group's share away
                else if (errno != EEXIST)
                    problem = CloudMirrorError::itemFromErrno(record.recordName, errno, dir);
            } else if (!S_ISDIR(st.st_mode)) {
                // Never write through a symbolic link: it could send records anywhere.
                problem = CloudMirrorItemError { record.recordName, CloudMirrorError::kDomain,
                    CloudMirrorError::permissionFailure, QStringLiteral("%1 is not a plain folder").arg(dir) };
            }
            readyTypes.insert(record.recordType, problem);
        }
        if (const auto& problem = readyTypes.value(record.recordType)) {
            auto item = *problem;
            // The kept problem bears the name of the record that met it first, so it is renamed
            // for this one.
            item.recordName = record.recordName;
            // These two would meet the records that follow as well. Those are not tried, and are
            // named neither as done nor as failed.
            if (item.code == CloudMirrorError::networkUnavailable || item.code == CloudMirrorError::quotaExceeded) {
                outcome.error = CloudMirrorError { item.domain, item.code, item.message, {} };
                return outcome;
            }
            failed.append(item);
            continue;
        }

        const QString fileName = record.recordName + kJsonSuffix;
        const QString path = dir + QLatin1Char('/') + fileName;
        QVariantMap carried;
        struct stat st { };
        // lstat() shows a link as itself and not as its target. When nothing is found here, the
        // record is written without a comparison.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                ::unlink(QFile::encodeName(path).constData()); // replaced by a plain file below, never followed
            } else if (S_ISREG(st.st_mode)) {
                // What is really there decides, never what this object wrote there last: another writer may
                // have put its version in place since (its file can even get the same inode and times).
                bool keep = false;
                int newerFormat = 0;
                {
                    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    QByteArray existing;
                    // A file that cannot be read, or that holds neither a valid record nor a newer
                    // format, leaves keep and newerFormat unset and is replaced below.
                    if (fd >= 0 && readFile(fd, fileName, &existing) == 0) {
                        // Newer wins: a version written elsewhere after ours stays.
                        const auto stored
                            = CloudMirrorRecord::fromJson(existing, record.recordType, record.recordName, nullptr);
                        // An equal version is kept too, so sending the same record twice leaves
                        // the file and its times alone, and the next scan has no cause to read it
                        // again.
                        keep = stored && stored->compareVersion(record) >= 0;
                        newerFormat = CloudMirrorRecord::newerFormatOf(existing);
                        if (stored && !keep)
                            carried = foreignFields(*stored, record);
                    }
                    if (fd >= 0)
                        ::close(fd);
                }
                if (newerFormat > 0) {
                    // A newer version's file is never replaced, and this change has not reached the folder: it
                    // waits here, told as a failure, instead of counting as sent.
                    failed.append({ record.recordName, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                        QStringLiteral("%1 holds a version written by a newer version of Pendra (format %2): this "
                                       "change stays on this computer until Pendra is updated")
                            .arg(path)
                            .arg(newerFormat) });
                    continue;
                }
                if (keep) {
                    // Counts as done, because the folder already holds this version or a later one
                    // and there is nothing left to send.
                    ++outcome.unchanged;
                    outcome.done.append(record.recordName);
                    continue;
                }
            }
        }
        QByteArray data;
        if (carried.isEmpty()) {
            data = record.toJson();
        } else {
            // The caller's record stays as it is; only the copy written to disk gets the foreign
            // fields. Their keys are absent from the record, so the insertion overwrites none of
            // its values.
            CloudMirrorRecord whole = record;
            whole.fields.insert(carried);
            data = whole.toJson();
        }
        const int error = writeRecordFile(path, data);
        if (error) {
            const auto item = CloudMirrorError::itemFromErrno(record.recordName, error, path);
            if (item.code == CloudMirrorError::networkUnavailable || item.code == CloudMirrorError::quotaExceeded) {
                // Nothing else will fit or arrive either.
                outcome.error = CloudMirrorError { item.domain, item.code, item.message, {} };
                return outcome;
            }
            failed.append(item);
            continue;
        }
        ++outcome.written;
        outcome.done.append(record.recordName);
    }
    // Reached only when the loop got through all records: an unreachable or full folder has
    // returned before. The items tell which records to try again.
    if (!failed.isEmpty()) {
        outcome.error = CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::partialFailure,
            QStringLiteral("%1 of %2 records could not be written.").arg(failed.size()).arg(records.size()), failed };
    }
    return outcome;
}

// Reads one record. No folder, an invalid name, a missing file and a damaged one all give nothing,
// without telling which it was. A record marked as deleted is returned, unlike in perform().
std::optional<CloudMirrorRecord> CloudMirror::record(const QString& recordType, const QString& recordName) const
{
    const QString root = folder();
    if (root.isEmpty() || !CloudMirrorRecord::isValidRecordType(recordType)
        || !CloudMirrorRecord::isValidRecordName(recordName))
        return std::nullopt;
    // The type folder must not be a link, and the file is then opened relative to this descriptor,
    // so both come from the same folder even if it is renamed in between.
    const int fd = ::open(
        QFile::encodeName(typeFolder(root, recordType)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    const int error = readFile(fd, recordName + kJsonSuffix, &data);
    ::close(fd);
    if (error)
        return std::nullopt;
    return CloudMirrorRecord::fromJson(data, recordType, recordName, nullptr);
}

// Lets the receiver of a scan's records refuse one it cannot use. The file version noted in the
// last scan is copied to the known bad ones, so later scans pass it over until the file changes.
// It has an effect only for records handed out since the latest changes() began, because that call
// empties the table.
void CloudMirror::rejectRecord(const QString& recordType, const QString& recordName)
{
    const QString path = typeFolder(folder(), recordType) + QLatin1Char('/') + recordName + kJsonSuffix;
    // Taken after the path is built, since folder() locks the same mutex.
    QMutexLocker lock(&m_mutex);
    const auto it = m_lastScan.constFind(path);
    if (it != m_lastScan.cend())
        m_knownBad.insert(path, *it);
}

namespace {

    // ".root=<identity>;CD_Note=<identity>;…": the folders a scan found.
    QHash<QString, QString> parseIdentity(const QString& text)
    {
        // The text ".root=8.1:42;CD_Note=8.1:77" gives two entries. An empty text gives none,
        // which changes() takes as no scan before this one. Parts without a key are dropped.
        QHash<QString, QString> out;
        for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype eq = part.indexOf(QLatin1Char('='));
            if (eq > 0)
                out.insert(part.left(eq), part.mid(eq + 1));
        }
        return out;
    }

    // Device, inode and birth time: a folder deleted and made again may get the same inode number back.
    QString identityOf(const QString& path)
    {
        struct statx st { };
        // A folder that cannot be examined gets an empty identity.
        if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &st) != 0)
            return {};
        QString id = QStringLiteral("%1.%2:%3")
                         .arg(quint64(st.stx_dev_major))
                         .arg(quint64(st.stx_dev_minor))
                         .arg(quint64(st.stx_ino));
        // Where the file system tells no birth time, the identity rests on device and inode alone.
        if (st.stx_mask & STATX_BTIME)
            id += QStringLiteral(":%1.%2").arg(qint64(st.stx_btime.tv_sec)).arg(st.stx_btime.tv_nsec);
        return id;
    }

    const QString kRootIdentity = QStringLiteral(".root");

} // namespace

// Hands the sink each valid record whose file changed at or after sinceNs, deletions included,
// until the sink returns false. knownFolders is the folders text of an earlier scan. In the
// result, replaced says that a folder known before is gone or is another one now, incomplete that
// something could not be read and is still owed, and failures what is wrong with single files or
// folders.
CloudMirror::ChangeScan CloudMirror::changes(const QStringList& recordTypes, qint64 sinceNs,
    const QString& knownFolders, const RecordSink& sink, qint64 settledBeforeNs)
{
    {
        QMutexLocker lock(&m_mutex);
        m_lastScan.clear();
    }
    ChangeScan scan;
    const QString root = folder();
    if (root.isEmpty()) {
        scan.error = noAccountError();
        return scan;
    }
    if (auto failure = checkRoot(root, false)) {
        scan.error = failure;
        return scan;
    }
    const QHash<QString, QString> known = parseIdentity(knownFolders);
    const QString rootIdentity = identityOf(root);
    QStringList found { kRootIdentity + QLatin1Char('=') + rootIdentity };
    // A folder moved in, restored or put back in place of the one read last time keeps its files' old times:
    // such a folder is read whole, and what the store holds already is recognised by its version.
    const bool rootReplaced = !known.isEmpty() && known.value(kRootIdentity) != rootIdentity;
    const auto changeTime = [](const QString& path) -> qint64 {
        struct stat st { };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? nanoseconds(st.st_ctim) : 0;
    };
    // Taken before any file is read, so that a change to a folder during the scan bears a later
    // time than the one reported. Missing folders count as 0 and do not raise the maximum.
    scan.folderTimeNs = changeTime(root);
    for (const QString& type : recordTypes)
        scan.folderTimeNs = std::max(scan.folderTimeNs, changeTime(typeFolder(root, type)));

    for (const QString& type : recordTypes) {
        if (scan.stopped)
            break;
        const QString dir = typeFolder(root, type);
        struct stat st { };
        if (::lstat(QFile::encodeName(dir).constData(), &st) != 0) {
            if (errno != ENOENT) {
                scan.failures.append(CloudMirrorError::itemFromErrno(type, errno, dir));
                scan.incomplete = true;
            } else if (known.contains(type)) {
                scan.replaced = true; // taken away with its records, which the store must write again
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Told only when it changed since the last scan, so that the same obstacle is not
            // reported again each time.
            if (nanoseconds(st.st_ctim) >= sinceNs)
                scan.failures.append({ type, CloudMirrorError::kDomain, CloudMirrorError::permissionFailure,
                    QStringLiteral("%1 is not a plain folder").arg(dir) });
            continue;
        }
        const QString identity = identityOf(dir);
        // A type that knownFolders does not mention has an empty known identity and is read whole,
        // with since at 0. It does not set scan.replaced by itself, because a folder seen for the
        // first time has taken nothing away; a known type with another identity does both.
        const bool replaced = rootReplaced || known.value(type) != identity;
        scan.replaced = scan.replaced || rootReplaced || (known.contains(type) && known.value(type) != identity);
        const qint64 since = replaced ? 0 : sinceNs;
        // Every file is looked at: a record rewritten in place changes its own times, not its folder's.
        const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // Gone a moment after it was seen, it is read again; one that cannot be listed (no permission to read
            // it, a share's I/O error) is said, as a record file that cannot be read is.
            if (errno != ENOENT)
                scan.failures.append(CloudMirrorError::itemFromErrno(type, errno, dir));
            scan.incomplete = true;
            continue;
        }
        // On success the listing owns the descriptor and closedir() closes it, yet it stays usable
        // for fstatat() and readFile() until then. On failure it is still ours to close.
        DIR* listing = ::fdopendir(fd);
        if (!listing) {
            ::close(fd);
            scan.incomplete = true;
            continue;
        }
        // Noted only once the folder is open for listing. A type left out here is unknown to the
        // next scan, which then reads it whole whatever its file times say.
        found.append(type + QLatin1Char('=') + identity);
        ++scan.foldersListed;
        QHash<QString, FileVersion> bad;
        {
            QMutexLocker lock(&m_mutex);
            // Copied once, so that the loop need not lock for each file it looks up.
            bad = m_knownBad;
        }
        // Both inode and change time must agree. Replacing the file or writing over it alters at
        // least one of them, and the version is then examined anew.
        const auto same = [](const QHash<QString, FileVersion>& known, const QString& path, const struct stat& st) {
            const auto it = known.constFind(path);
            return it != known.cend() && it->inode == quint64(st.st_ino) && it->changeNs == nanoseconds(st.st_ctim);
        };
        // Locks the mutex itself, so it must not be called with the mutex held.
        const auto remember = [this](QHash<QString, FileVersion>& into, const QString& path, const struct stat& st) {
            QMutexLocker lock(&m_mutex);
            into.insert(path, { quint64(st.st_ino), nanoseconds(st.st_ctim) });
        };
        while (const dirent* entry = ::readdir(listing)) {
            const QString fileName = QFile::decodeName(entry->d_name);
            // Temporary files such as "a.json.AbC123" end differently and are passed over here
            // without a word, like any other foreign file.
            if (!fileName.endsWith(kJsonSuffix))
                continue;
            const QString name = fileName.chopped(kJsonSuffix.size());
            if (!CloudMirrorRecord::isValidRecordName(name))
                continue;
            struct stat file { };
            if (::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) {
                // Gone since the listing (the folder may be on its way elsewhere): read again next time.
                scan.incomplete = true;
                continue;
            }
            // The change time is used because a file copied in with its old modification time
            // still gets a new change time. A file changed exactly at the bound is read again and
            // not missed.
            if (nanoseconds(file.st_ctim) < since)
                continue;
            const QString path = dir + QLatin1Char('/') + fileName;
            if (same(bad, path, file))
                continue;
            if (S_ISLNK(file.st_mode)) {
                scan.failures.append({ name, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                    QStringLiteral("%1/%2 is a symbolic link, not a record").arg(type, fileName) });
                // Remembered, so that the failure is told once and not in each scan until the file
                // changes.
                remember(m_knownBad, path, file);
                continue;
            }
            if (!S_ISREG(file.st_mode))
                continue; // a FIFO, a socket, a device: never opened
            QByteArray data;
            const int error = readFile(fd, fileName, &data);
            if (error == ENOENT) {
                scan.incomplete = true;
                continue;
            }
            // These faults lie in the file itself and will not pass on their own, so its version
            // is remembered. ELOOP comes up when the file became a link after it was examined
            // above.
            if (error == EFBIG || error == ELOOP || error == EINVAL) {
                scan.failures.append({ name, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                    QStringLiteral("%1/%2 is not a record file (%3)")
                        .arg(type, fileName,
                            error == EFBIG ? QStringLiteral("too large") : QStringLiteral("not a plain file")) });
                remember(m_knownBad, path, file);
                continue;
            }
            if (error) {
                // A permission or I/O error may pass, so the file is not marked as bad and the
                // scan counts as incomplete.
                scan.failures.append(CloudMirrorError::itemFromErrno(name, error, path));
                scan.incomplete = true;
                continue;
            }
            QString why;
            auto record = CloudMirrorRecord::fromJson(data, type, name, &why);
            // With settledBeforeNs at 100 s, an unreadable record last written at 100.2 s is left
            // open, and one written at 99 s is judged damaged below. The open one is neither
            // reported nor remembered, so it can be read again.
            if (!record && nanoseconds(file.st_mtim) >= settledBeforeNs) {
                // Written over in place by another program this moment, perhaps: taken for damage, the store's
                // version would replace the file and that program's writing would go to a file no longer there.
                scan.unsettled = true;
                scan.incomplete = true;
                continue;
            }
            if (!record) {
                scan.failures.append({ name, CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                    QStringLiteral("%1/%2 is not a valid record: %3").arg(type, fileName, why) });
                // A record in a newer format is reported as a failure but not listed as damaged,
                // since its content is whole and write() refuses to replace it as well.
                if (CloudMirrorRecord::newerFormatOf(data) == 0)
                    scan.damaged.append({ type, name });
                remember(m_knownBad, path, file);
                continue;
            }
            // Noted before the sink is called, so that the sink may call rejectRecord() for this
            // very record. No lock is held during the call.
            remember(m_lastScan, path, file);
            ++scan.records;
            const qint64 bytes = data.size();
            // The raw bytes are let go before the sink works on the parsed record, so both need
            // not be in memory together; the size was taken first.
            data.clear();
            if (!sink(std::move(*record), bytes)) {
                scan.stopped = true;
                break;
            }
        }
        ::closedir(listing);
    }
    scan.folders = found.join(QLatin1Char(';'));
    return scan;
}

// Runs a query in the thread pool. perRecord is called there, on the pool's thread, and goes on
// even if context is destroyed; completion runs on the GUI thread while context lives. Matches
// come sorted after the whole folder was read, but unreadable files are handed over as they are
// met. The flag given to completion tells that the limit cut matches off.
void CloudMirror::perform(
    const CloudMirrorQuery& query, QObject* context, RecordHandler perRecord, QueryCompletion completion) const
{
    const QString root = folder();
    using Outcome = std::pair<bool, std::optional<CloudMirrorError>>;
    const QPointer<PendingCall<Outcome>> call = new PendingCall<Outcome>(
        context,
        [completion = std::move(completion)](const Outcome& outcome) {
            if (completion)
                completion(outcome.first, outcome.second);
        },
        nullptr);
    startInThreadPool([root, query, call, perRecord = std::move(perRecord)] {
        const auto finish = [&](bool more, std::optional<CloudMirrorError> error) {
            deliver(call, Outcome { more, std::move(error) });
        };
        if (root.isEmpty())
            return finish(false, noAccountError());
        if (auto failure = checkRoot(root, false))
            return finish(false, failure);
        if (!CloudMirrorRecord::isValidRecordType(query.recordType))
            return finish(false,
                CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                    QStringLiteral("Not a record type: %1").arg(query.recordType), {} });

        const QString dir = root + QLatin1Char('/') + query.recordType;
        // Descending order turns the values round but not the names, which settle ties upwards in
        // both directions. Names differ within a folder, so the order is the same however often
        // the list is cut.
        const auto before = [&](const CloudMirrorRecord& a, const CloudMirrorRecord& b) {
            const int c = query.sortField.isEmpty()
                ? compareValues(a.recordName, b.recordName)
                : compareValues(a.fields.value(query.sortField), b.fields.value(query.sortField));
            if (c != 0)
                return query.ascending ? c < 0 : c > 0;
            return a.recordName < b.recordName;
        };
        // With a limit only the best few are kept while the folder is read: a large folder never sits in memory.
        QList<CloudMirrorRecord> matches;
        bool more = false;
        const auto trim = [&] {
            std::stable_sort(matches.begin(), matches.end(), before);
            if (matches.size() > query.resultsLimit) {
                matches.resize(query.resultsLimit);
                more = true;
            }
        };
        // A missing type folder is no error: the query completes with no matches.
        const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            DIR* listing = ::fdopendir(fd);
            if (!listing)
                ::close(fd);
            while (listing) {
                const dirent* entry = ::readdir(listing);
                if (!entry)
                    break;
                const QString fileName = QFile::decodeName(entry->d_name);
                if (!fileName.endsWith(kJsonSuffix))
                    continue;
                const QString name = fileName.chopped(kJsonSuffix.size());
                if (!CloudMirrorRecord::isValidRecordName(name))
                    continue;
                QByteArray data;
                const int error = readFile(fd, fileName, &data);
                if (error == ENOENT)
                    continue;
                QString why;
                std::optional<CloudMirrorRecord> record;
                if (!error)
                    record = CloudMirrorRecord::fromJson(data, query.recordType, name, &why);
                if (!record) {
                    // A file that cannot be read may or may not match: only a listing of everything reports it.
                    if (query.matchField.isEmpty() && perRecord) {
                        perRecord({ name, std::nullopt,
                            error ? CloudMirrorError::fromErrno(error, dir + QLatin1Char('/') + fileName)
                                  : CloudMirrorError { CloudMirrorError::kDomain, CloudMirrorError::invalidRecord,
                                      QStringLiteral("%1/%2 is not a valid record: %3")
                                          .arg(query.recordType, fileName, why),
                                      {} } });
                    }
                    continue;
                }
                // Deleted records remain as files marked so; a query passes them over, while
                // changes() hands them on.
                if (record->isDeleted)
                    continue;
                // The field must be present: compared by value alone, a missing field would equal
                // an empty text.
                if (!query.matchField.isEmpty()
                    && !(record->fields.contains(query.matchField)
                        && sameValue(record->fields.value(query.matchField), query.matchValue)))
                    continue;
                matches.append(std::move(*record));
                // The slack keeps sorting rare. With a limit of 10 the 85th match sets off a cut
                // to the best 10, and the next one comes after 75 more.
                if (query.resultsLimit > 0 && matches.size() > 2 * query.resultsLimit + 64)
                    trim();
            }
            if (listing)
                ::closedir(listing);
        } else if (errno != ENOENT) {
            return finish(false, CloudMirrorError::fromErrno(errno, dir));
        }
        // Matches gathered since the last cut may still exceed the limit. A limit of 0 or less
        // means no limit.
        if (query.resultsLimit > 0)
            trim();
        else
            std::stable_sort(matches.begin(), matches.end(), before);
        if (perRecord) {
            for (const auto& record : std::as_const(matches))
                perRecord({ record.recordName, record, std::nullopt });
        }
        // Queued after the last perRecord call has returned, so completion does not overtake the
        // records.
        finish(more, std::nullopt);
    });
}

void CloudMirror::postEvent(const CloudMirrorEvent& event)
{
    // The event is moved in, so that this thread keeps no share of what the main thread reads.
    QVariantMap info;
    info[kEventKey] = QVariant::fromValue(event);
    NotificationCenter::defaultCenter().post(
        kEventChangedNotification, QVariant::fromValue(static_cast<QObject*>(this)), std::move(info));
}

void CloudMirror::postWillReset()
{
    NotificationCenter::defaultCenter().post(kWillResetNotification, QVariant::fromValue(static_cast<QObject*>(this)));
}

void CloudMirror::postDidReset()
{
    NotificationCenter::defaultCenter().post(kDidResetNotification, QVariant::fromValue(static_cast<QObject*>(this)));
}

// Turning it on again while it is on only renews the watches.
void CloudMirror::setWatching(bool on)
{
    if (!on) {
        delete m_watcher;
        m_watcher = nullptr;
        // Otherwise a change seen just before would still be announced after watching has ended.
        m_debounce.stop();
        return;
    }
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
            if (path == folder())
                watchFolders(); // a record type appeared, or the folder itself was replaced
            // Each change starts the 150 ms wait afresh: changes at 0, 100 and 200 ms lead to a
            // single folderChanged() at 350 ms.
            m_debounce.start();
        });
    }
    watchFolders();
}

// Drops all watches and sets them anew, because a watch belongs to the folder that was there when
// it was added, not to whatever later takes its path.
void CloudMirror::watchFolders()
{
    if (!m_watcher)
        return;
    const QStringList watched = m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    const QString root = folder();
    // Nothing is watched while the folder is missing; pollAccount() calls again once it is back.
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return;
    // The folder is watched before its record types are listed: a type folder made after the listing is then
    // reported by that watch, where one made between the listing and the watch would have gone unwatched for good.
    m_watcher->addPath(root);
    const QStringList paths = listTypeFolders(root);
    if (!paths.isEmpty())
        m_watcher->addPaths(paths);
}

QStringList CloudMirror::listTypeFolders(const QString& root) const
{
    QStringList paths;
    const QDir top(root);
    for (const QString& type : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        paths.append(top.filePath(type));
    return paths;
}

void CloudMirror::setAccountPollInterval(int milliseconds)
{
    // Restarts the running wait, so the new interval counts from now.
    m_accountPoll.start(milliseconds);
}

void CloudMirror::pollAccount()
{
    // With this object as the context, an answer that arrives after its end is dropped.
    accountStatus(this, [this](AccountStatus status, const std::optional<CloudMirrorError>&) {
        if (status == m_lastPolledStatus)
            return;
        m_lastPolledStatus = status;
        // The watches may have gone with the folder, for instance when a share was unmounted, so
        // they are set again before the news is given.
        if (status == AccountStatus::available && m_watcher)
            watchFolders();
        emit accountStatusChanged(status);
    });
}

} // namespace pendra
