/*
 * Tells whether another living process has marked a serial device as its own. ForeignLockHolder
 * tries each path from LockFilePaths in turn, takes the pid out of the file with LockFilePid and
 * asks ProcessAlive about it. The first pid that passes ends the search.
 */
#include "serial/DeviceLock.h"

// Lock files of Linux and other Unix systems; serial/DeviceLock_win.cpp is
// Windows' counterpart.
#include "base/FileAccess.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/types.h>

bool ProcessAlive(qint64 pid)
{
    // kill takes 0 and negative numbers as process groups, and a pid too large for pid_t would be
    // cut to a different number.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only asks: a process of another user answers EPERM.
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}

QStringList LockFilePaths(const QString& devicePath)
{
    QStringList folders{QStringLiteral("/run/lock")};
    const QString runLock = QFileInfo(QStringLiteral("/run/lock")).canonicalFilePath();
    const QString varLock = QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath();
    // Where /var/lock is a link to /run/lock, both resolve to the same path and the folder is
    // listed once.
    if (varLock.isEmpty() || varLock != runLock)
        folders << QStringLiteral("/var/lock");

    QStringList devices{devicePath};
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    if (!target.isEmpty() && target != devicePath)
        devices << target;

    QStringList names;
    for (const QString& device : devices) {
        // /dev/pts/3 becomes pts_3 here and 3 below; for /dev/ttyUSB0 both forms are the same,
        // hence removeDuplicates.
        QString qtName = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
        qtName.replace(QLatin1Char('/'), QLatin1Char('_'));
        names << qtName;
        const QString fileName = QFileInfo(device).fileName();
        if (!fileName.isEmpty())
            names << fileName;
    }
    names.removeDuplicates();

    QStringList paths;
    for (const QString& folder : folders)
        for (const QString& name : names)
            paths << folder + QStringLiteral("/LCK..") + name;
    return paths;
}

std::optional<qint64> ForeignLockHolder(const QString& devicePath)
{
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString& path : LockFilePaths(devicePath)) {
        // A lock file is a line or a few; Qt's has five short ones.
        const TFileRead read = ReadRegularFile(path, 4096);
        if (read.Status != TFileRead::frOk)
            continue;
        const std::optional<qint64> pid = LockFilePid(read.Bytes);
        // A stale file or this process's own does not end the search, as a later path may name a
        // living holder.
        if (pid && *pid != self && ProcessAlive(*pid))
            return pid;
    }
    return std::nullopt;
}
