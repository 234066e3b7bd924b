/*
 * Registers a VFS that forwards its calls to SQLite's default one, except that xRead and xFetch
 * first look at a process-wide flag. openFile() puts a small wrapper in front of the default VFS's
 * file, and the methods in kFaultMethods reach the real file through it. The first SQLiteReadFault
 * object installs the VFS for the rest of the process; later objects only share the flag, so
 * setFailing() on one of them acts on every file opened through the VFS.
 */
#include "support/SQLiteReadFault.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace pendra::test {

namespace {

    // Atomic because SQLite may read on another thread than the one that switches the fault on.
    std::atomic_bool g_readsFail { false };
    // Set before the fault VFS is registered, so the forwarding functions use it without a test.
    sqlite3_vfs* g_defaultVfs = nullptr;
    // SQLite keeps the pointer it is given at registration, so this object has to live as long as
    // the process.
    sqlite3_vfs g_faultVfs {};

    // Our file, with the default VFS's own file right behind it.
    struct FaultFile {
        // Must stay the first member: SQLite passes sqlite3_file pointers around, and realFile()
        // casts them back to FaultFile.
        sqlite3_file base;
        // Points into the same block of memory, just behind this struct, so there is nothing to
        // free.
        sqlite3_file* real;
    };

    sqlite3_file* realFile(sqlite3_file* file)
    {
        return reinterpret_cast<FaultFile*>(file)->real;
    }

    // The entries go by position and must keep the order of sqlite3_io_methods. Version 3 tells
    // SQLite that the shared memory methods and xFetch and xUnfetch are present.
    const sqlite3_io_methods kFaultMethods = {
        3,
        [](sqlite3_file* f) { return realFile(f)->pMethods->xClose(realFile(f)); },
        [](sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
            // Returns before the real file is touched, so the buffer is not filled and the data on
            // disk stays as it is.
            if (g_readsFail)
                return SQLITE_IOERR_READ;
            return realFile(f)->pMethods->xRead(realFile(f), buffer, amount, offset);
        },
        [](sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
            return realFile(f)->pMethods->xWrite(realFile(f), buffer, amount, offset);
        },
        [](sqlite3_file* f, sqlite3_int64 size) { return realFile(f)->pMethods->xTruncate(realFile(f), size); },
        [](sqlite3_file* f, int flags) { return realFile(f)->pMethods->xSync(realFile(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return realFile(f)->pMethods->xFileSize(realFile(f), size); },
        [](sqlite3_file* f, int lock) { return realFile(f)->pMethods->xLock(realFile(f), lock); },
        [](sqlite3_file* f, int lock) { return realFile(f)->pMethods->xUnlock(realFile(f), lock); },
        [](sqlite3_file* f, int* out) { return realFile(f)->pMethods->xCheckReservedLock(realFile(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return realFile(f)->pMethods->xFileControl(realFile(f), op, arg); },
        [](sqlite3_file* f) { return realFile(f)->pMethods->xSectorSize(realFile(f)); },
        [](sqlite3_file* f) { return realFile(f)->pMethods->xDeviceCharacteristics(realFile(f)); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
            return realFile(f)->pMethods->xShmMap(realFile(f), region, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
            return realFile(f)->pMethods->xShmLock(realFile(f), offset, n, flags);
        },
        [](sqlite3_file* f) { realFile(f)->pMethods->xShmBarrier(realFile(f)); },
        [](sqlite3_file* f, int deleteFlag) { return realFile(f)->pMethods->xShmUnmap(realFile(f), deleteFlag); },
        // No mapped page while reads fail: SQLite then reads the page, which fails.
        [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
            if (g_readsFail) {
                *out = nullptr;
                return SQLITE_OK;
            }
            return realFile(f)->pMethods->xFetch(realFile(f), offset, amount, out);
        },
        [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
            // Does not look at the flag: a page mapped before reads began to fail still has to be
            // given back.
            return realFile(f)->pMethods->xUnfetch(realFile(f), offset, page);
        },
    };

    int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* ours = reinterpret_cast<FaultFile*>(file);
        // The first byte after the wrapper. SQLite allocates szOsFile bytes for a file, which
        // installFaultVfs() sets to the wrapper's size plus the default VFS's own, so both fit.
        ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
        const int rc = g_defaultVfs->xOpen(g_defaultVfs, name, ours->real, flags, outFlags);
        // SQLite closes a file whose methods are set, also after a failed open.
        ours->base.pMethods = ours->real->pMethods ? &kFaultMethods : nullptr;
        return rc;
    }

    void installFaultVfs()
    {
        // Has to come before the registration below: afterwards the lookup would return the fault
        // VFS itself, and each call would forward to itself without end.
        g_defaultVfs = sqlite3_vfs_find(nullptr);
        // Version 2 of the struct added xCurrentTimeInt64 and version 3 the system call functions,
        // which are all filled in below.
        g_faultVfs.iVersion = 3;
        g_faultVfs.szOsFile = int(sizeof(FaultFile)) + g_defaultVfs->szOsFile;
        g_faultVfs.mxPathname = g_defaultVfs->mxPathname;
        g_faultVfs.zName = "pendra-read-fault";
        g_faultVfs.xOpen = openFile;
        g_faultVfs.xDelete
            = [](sqlite3_vfs*, const char* name, int sync) { return g_defaultVfs->xDelete(g_defaultVfs, name, sync); };
        g_faultVfs.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return g_defaultVfs->xAccess(g_defaultVfs, name, flags, out);
        };
        g_faultVfs.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return g_defaultVfs->xFullPathname(g_defaultVfs, name, size, out);
        };
        g_faultVfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return g_defaultVfs->xDlOpen(g_defaultVfs, name); };
        g_faultVfs.xDlError
            = [](sqlite3_vfs*, int size, char* out) { g_defaultVfs->xDlError(g_defaultVfs, size, out); };
        g_faultVfs.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) {
            return g_defaultVfs->xDlSym(g_defaultVfs, handle, symbol);
        };
        g_faultVfs.xDlClose = [](sqlite3_vfs*, void* handle) { g_defaultVfs->xDlClose(g_defaultVfs, handle); };
        g_faultVfs.xRandomness
            = [](sqlite3_vfs*, int size, char* out) { return g_defaultVfs->xRandomness(g_defaultVfs, size, out); };
        g_faultVfs.xSleep = [](sqlite3_vfs*, int micros) { return g_defaultVfs->xSleep(g_defaultVfs, micros); };
        g_faultVfs.xCurrentTime
            = [](sqlite3_vfs*, double* out) { return g_defaultVfs->xCurrentTime(g_defaultVfs, out); };
        g_faultVfs.xGetLastError
            = [](sqlite3_vfs*, int size, char* out) { return g_defaultVfs->xGetLastError(g_defaultVfs, size, out); };
        g_faultVfs.xCurrentTimeInt64
            = [](sqlite3_vfs*, sqlite3_int64* out) { return g_defaultVfs->xCurrentTimeInt64(g_defaultVfs, out); };
        g_faultVfs.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
            return g_defaultVfs->xSetSystemCall(g_defaultVfs, name, call);
        };
        g_faultVfs.xGetSystemCall
            = [](sqlite3_vfs*, const char* name) { return g_defaultVfs->xGetSystemCall(g_defaultVfs, name); };
        g_faultVfs.xNextSystemCall
            = [](sqlite3_vfs*, const char* name) { return g_defaultVfs->xNextSystemCall(g_defaultVfs, name); };
        // The 1 makes it the default, so connections opened without naming a VFS use it.
        sqlite3_vfs_register(&g_faultVfs, 1);
    }

} // namespace

SQLiteReadFault::SQLiteReadFault()
{
    static std::once_flag once;
    // A second run would find the fault VFS as the default and make it forward to itself.
    std::call_once(once, installFaultVfs);
}

SQLiteReadFault::~SQLiteReadFault()
{
    // Only the flag is cleared. The VFS stays registered, so connections that outlive this object
    // go on working through it.
    g_readsFail = false;
}

void SQLiteReadFault::setFailing(bool failing)
{
    g_readsFail = failing;
}

bool SQLiteReadFault::isFailing() const
{
    return g_readsFail;
}

} // namespace pendra::test
