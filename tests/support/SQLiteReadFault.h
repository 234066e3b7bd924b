#pragma once

namespace pendra::test {

// Makes reads of SQLite files fail with "disk I/O error" while it is on, as on a disk that is full or going
// bad, while the files themselves stay as they are. It is a VFS over the default one, made this process's
// default when first constructed: only connections opened after that read through it, so make one before
// the store opens. Only reads fail; writes, locks and the write-ahead log's shared memory work as usual.
class SQLiteReadFault {
public:
    SQLiteReadFault();
    // Reads work again.
    ~SQLiteReadFault();
    SQLiteReadFault(const SQLiteReadFault&) = delete;
    SQLiteReadFault& operator=(const SQLiteReadFault&) = delete;

    void setFailing(bool failing);
    bool isFailing() const;
};

} // namespace pendra::test
