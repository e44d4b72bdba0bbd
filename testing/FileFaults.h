#pragma once

// Faults of the file system that tests bring about on purpose.

#include <QString>

// While an object of this class lives, file permission bits hold for this
// thread also when the tests run as root (as in CI): the capabilities that
// let root pass over them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are taken
// out of the thread's effective set, and put back at the end. For an
// ordinary user it changes nothing.
class TPermissionBitsHold {
public:
    TPermissionBitsHold();
    ~TPermissionBitsHold();
    TPermissionBitsHold(const TPermissionBitsHold&) = delete;
    TPermissionBitsHold& operator=(const TPermissionBitsHold&) = delete;

    // Whether permission bits now hold (false where the capabilities could
    // not be dropped).
    bool Holds() const { return holds_; }

private:
    bool dropped_ = false;
    bool holds_ = false;
    unsigned saved_[2] = {0, 0};
};

// While an object of this class lives, this process may write no file
// beyond maxBytes (as on a full disk): a write that would go beyond fails,
// also for root. Holds() is false where that cannot be done.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(long long maxBytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    bool Holds() const { return holds_; }

private:
    bool holds_ = false;
    unsigned long long saved_ = 0;
    void (*savedHandler_)(int) = nullptr;
};

// Makes a named pipe (FIFO) at path; false where that cannot be done.
bool MakeNamedPipe(const QString& path);

// A device where a test wants a file a user names: on Unix a symbolic link
// at path to /dev/zero (which reads without end), on Windows the null
// device, whose name is returned in place of path. Empty where neither can
// be had.
QString DeviceInPlaceOfFile(const QString& path);

// While an object of this class lives, syncs to the disk (fdatasync) of
// files whose path starts with pathPrefix are slow or held, as on a disk
// that is busy elsewhere:
// - each takes delayMs longer;
// - with HoldNewFiles, the first sync of a file not synced before (a new
//   journal segment) or of one smaller than at its last sync (made anew in
//   its place) waits until Release (or the object's end).
// Linux only, where this program's calls of fdatasync come here first (the
// journal's, Qt's and SQLite's; not another process's, such as a
// PostgreSQL server's). Holds() is false elsewhere. One object at a time.
class TSyncFault {
public:
    explicit TSyncFault(const QString& pathPrefix, int delayMs = 0);
    ~TSyncFault();
    TSyncFault(const TSyncFault&) = delete;
    TSyncFault& operator=(const TSyncFault&) = delete;

    bool Holds() const { return holds_; }
    void HoldNewFiles();
    // Syncs waiting now (HoldNewFiles).
    int Held() const;
    // Lets the held syncs go on, and holds none from now on.
    void Release();

private:
    bool holds_ = false;
};
