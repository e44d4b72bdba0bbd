#include "serial/DeviceLock.h"

#include "base/FileAccess.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>
#include <limits>

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {

// The highest process id Linux gives (PID_MAX_LIMIT on 64-bit systems).
constexpr qint32 kPidLimit = 4 * 1024 * 1024;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The pid of the text forms: blanks, digits, and then the end, a line end
// (HDB) or a line end followed by anything (Qt's further lines).
std::optional<qint64> TextPid(const QByteArray& contents)
{
    qsizetype at = 0;
    while (at < contents.size() && IsBlank(contents.at(at)))
        ++at;
    const qsizetype digitsFrom = at;
    qint64 pid = 0;
    while (at < contents.size() && IsDigit(contents.at(at))) {
        if (at - digitsFrom >= 18) // no process has such a number
            return std::nullopt;
        pid = pid * 10 + (contents.at(at) - '0');
        ++at;
    }
    if (at == digitsFrom)
        return std::nullopt;
    if (at < contents.size() && contents.at(at) == '\r')
        ++at;
    if (at < contents.size() && contents.at(at) != '\n')
        return std::nullopt;
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

std::optional<qint64> LockFilePid(const QByteArray& contents)
{
    if (contents.isEmpty())
        return std::nullopt;
    if (const std::optional<qint64> pid = TextPid(contents))
        return pid;
    // Text is read first: "123\n" is the pid 123, not the int 0x0a333231;
    // four bytes of other text ("-42\n") make a number no process has.
    if (contents.size() == 4) {
        qint32 pid = 0;
        std::memcpy(&pid, contents.constData(), sizeof pid);
        if (pid > 0 && pid <= kPidLimit)
            return pid;
    }
    return std::nullopt;
}

#ifndef Q_OS_WIN

bool ProcessAlive(qint64 pid)
{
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
    if (varLock.isEmpty() || varLock != runLock)
        folders << QStringLiteral("/var/lock");

    QStringList devices{devicePath};
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    if (!target.isEmpty() && target != devicePath)
        devices << target;

    QStringList names;
    for (const QString& device : devices) {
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
        if (pid && *pid != self && ProcessAlive(*pid))
            return pid;
    }
    return std::nullopt;
}

#else

bool ProcessAlive(qint64)
{
    return false;
}

QStringList LockFilePaths(const QString&)
{
    return {};
}

std::optional<qint64> ForeignLockHolder(const QString&)
{
    return std::nullopt;
}

#endif
