#include "serial/DeviceLock.h"

// Windows has no lock files: a port is opened without sharing, which keeps
// it from every other program (serial/DeviceLock_unix.cpp is the Linux
// counterpart).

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
