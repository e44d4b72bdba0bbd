#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Another program's lock on a serial device. Programs on Linux mark a
// serial device they use with a lock file LCK..<name> in the lock folder
// (/run/lock, /var/lock): minicom and cu write the process id as ten
// columns of ASCII and a newline (the HDB form, "%10d\n"), older programs
// as a 4-byte binary int, Qt (QLockFile) as "pid\nappname\nhostname\n"
// and more lines. Qt Serial Port takes such a file over as stale whenever
// it is not a lock of its own making by a program of the same name, even
// when the process named in it is alive; so the link looks first.
//
// Windows has no lock files: there, exclusive use is the device opened
// without sharing, which the system refuses while another program has it.

// The process id a lock file's bytes name, in any of the three forms:
// leading blanks, digits, then the end or a line end (in Qt's form
// further lines follow); or exactly four bytes that are no such text, a
// binary int in the machine's byte order up to the highest pid Linux gives.
// None for an empty file, a zero or negative number, or anything else.
std::optional<qint64> LockFilePid(const QByteArray& contents);

// Whether the process exists (also one of another user's, which may not
// be signalled). False for pid <= 0. Always false on Windows.
bool ProcessAlive(qint64 pid);

// The lock files that can stand for the device at devicePath: in /run/lock
// and, where it is another folder, /var/lock; named as Qt names them (the
// path without a leading /dev/, each / turned into _: LCK..ttyUSB0,
// LCK..pts_3, LCK.._tmp_link) and as minicom and cu do (the file name
// alone: LCK..3), each for the path as given and for the device it leads to
// through symbolic links. Empty on Windows.
QStringList LockFilePaths(const QString& devicePath);

// The process, alive and not this one, that one of the device's lock files
// names; none when there is no such file or each names a process that is
// gone (a stale lock, which Qt then takes over). A file that is not a
// regular one, or is larger than a lock file can be, is passed over
// (the lock folder is writable by everyone). Always none on Windows.
std::optional<qint64> ForeignLockHolder(const QString& devicePath);
