/*
 * Asks the system for the numbers that identify a file, either by path or through an open
 * descriptor. Both ways end in one helper per platform, so their results can be compared with each
 * other. Any failure gives a default identity with Valid false, and two such identities compare
 * equal, so callers that need a real file must check Valid.
 */
#include "base/FileIdentity.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <QFile>

#include <sys/stat.h>
#endif

#ifdef Q_OS_WIN

namespace {

TFileIdentity IdentityOfHandle(HANDLE handle)
{
    TFileIdentity id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return id;
    id.Device = info.dwVolumeSerialNumber;
    // The index comes in two 32-bit halves; the high one is widened before the shift so its bits
    // are kept. High 1 and low 2 give 4294967298.
    id.File = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.Valid = true;
    return id;
}

} // namespace

TFileIdentity IdentityOfPath(const QString& path)
{
    // Opened only to ask (no right to read or write), sharing everything,
    // so that no other program's use of the file is disturbed; folders too.
    const std::wstring name = path.toStdWString();
    HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    const TFileIdentity id = IdentityOfHandle(handle);
    CloseHandle(handle);
    return id;
}

TFileIdentity IdentityOfOpenFile(int handle)
{
    // Checked first because _get_osfhandle treats a negative descriptor as an invalid parameter.
    if (handle < 0)
        return {};
    return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(handle)));
}

#else

namespace {

TFileIdentity IdentityOfStat(const struct stat& st)
{
    TFileIdentity id;
    id.Device = static_cast<quint64>(st.st_dev);
    id.File = static_cast<quint64>(st.st_ino);
    id.Valid = true;
    return id;
}

} // namespace

TFileIdentity IdentityOfPath(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return IdentityOfStat(st);
}

TFileIdentity IdentityOfOpenFile(int handle)
{
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0)
        return {};
    return IdentityOfStat(st);
}

#endif
