/*
 * Reads and writes whole files, reporting file errors as a status or a reason text. The Unix and
 * Windows versions of ReadRegularFile open the file, refuse what is not a regular file or is
 * already too large, then pass their system read call as a lambda to ReadBounded, which owns the
 * growing buffer and enforces the limit. The version for other systems does the same checks
 * through Qt and reads in a single call. On Windows, two path conversions share one buffer-sizing
 * routine, and CodePage decides whether a short form is needed. No state is kept between calls.
 */
#include "base/FileAccess.h"

#include "base/SystemErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include "base/CodePage.h"

#include <QDir>

#include <string>

#include <windows.h>
#endif

QString SizeInWords(qint64 bytes)
{
    // Only exact multiples move up a unit, so the text never rounds the limit: 1048576 gives "1
    // MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Without this, open fails where the folder does not let a temporary file be created, even if
    // the file itself is writable.
    file.setDirectWriteFallback(true);
    // QSaveFile notices a failed write only when it happens in write(), not
    // when buffered bytes fail at commit: flush first and check.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() && file.commit())
        return QString();
    // Taken before cancelWriting, which puts its own message in place of the real cause.
    const QString reason = file.errorString();
    file.cancelWriting();
    return reason.isEmpty() ? QStringLiteral("it could not be written") : reason;
}

namespace {

TFileRead Fail(TFileRead::TStatus status, const QString& reason)
{
    TFileRead r;
    r.Status = status;
    r.Reason = reason;
    return r;
}

QString TooLarge(qint64 maxBytes)
{
    return QStringLiteral("it is larger than %1").arg(SizeInWords(maxBytes));
}

// Reads what readSome gives (the bytes read, 0 at the end, -1 for a
// failure, described in *reason) up to one byte beyond maxBytes: a file that
// grows, or one whose size the system does not know, is bounded all the same.
TFileRead ReadBounded(qint64 knownSize, qint64 maxBytes,
                      const std::function<qint64(char* data, qint64 size, QString* reason)>& readSome)
{
    // The buffer starts at the known size, but at least 4096 bytes, and doubles up to maxBytes +
    // 1, a sum that must not overflow. With maxBytes 10000 and an unknown size of 0 it grows 4096,
    // 8192, 10001; filling the last one proves the file too large.
    TFileRead r;
    r.Bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes + 1, std::max<qint64>(knownSize, 4096))));
    qsizetype got = 0;
    for (;;) {
        // A full buffer does not mean the end of the file: a file of exactly knownSize bytes fills
        // it, and one more read into a larger buffer has to return 0. Growing here also keeps the
        // requested size above 0, since a request for 0 bytes would look like the end.
        if (got == r.Bytes.size()) {
            if (got > maxBytes)
                break;
            r.Bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes + 1, got * 2)));
        }
        QString reason;
        const qint64 n = readSome(r.Bytes.data() + got, r.Bytes.size() - got, &reason);
        if (n < 0)
            return Fail(TFileRead::frFailed, reason);
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return Fail(TFileRead::frTooLarge, TooLarge(maxBytes));
    // Drops the unused tail of the buffer, so that Bytes holds just what was read.
    r.Bytes.truncate(got);
    r.Status = TFileRead::frOk;
    return r;
}

} // namespace

#ifdef Q_OS_UNIX

TFileRead ReadRegularFile(const QString& path, qint64 maxBytes)
{
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking: a named pipe opens at once instead of waiting for a
    // writer; it is then refused as not regular.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        if (error == ENOENT)
            return Fail(TFileRead::frMissing, QString::fromLocal8Bit(std::strerror(error)));
        return Fail(TFileRead::frFailed, QString::fromLocal8Bit(std::strerror(error)));
    }
    // Zeroed so that the mode can still be tested when fstat fails; that case then ends as "not a
    // regular file". Asking the open descriptor rather than the path means the file checked is the
    // one that is read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return Fail(TFileRead::frNotRegular, folder ? QStringLiteral("it is a folder")
                                                    : QStringLiteral("it is not a regular file"));
    }
    // Refuses early, before any memory is taken; ReadBounded still catches a file that grows after
    // this.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return Fail(TFileRead::frTooLarge, TooLarge(maxBytes));
    }
    const TFileRead r = ReadBounded(st.st_size, maxBytes, [fd](char* data, qint64 size, QString* reason) {
        for (;;) {
            const ssize_t n = ::read(fd, data, static_cast<size_t>(size));
            if (n >= 0)
                return static_cast<qint64>(n);
            // A read interrupted by a signal before it got any data is repeated, not reported as a
            // failure.
            if (errno != EINTR) {
                *reason = QString::fromLocal8Bit(std::strerror(errno));
                return qint64(-1);
            }
        }
    });
    ::close(fd);
    return r;
}

#elif defined(Q_OS_WIN)

TFileRead ReadRegularFile(const QString& path, qint64 maxBytes)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Asked before opening, because CreateFileW without backup semantics refuses a folder with an
    // access error, which would be reported as frFailed instead of frNotRegular. A failed query is
    // ignored here: the open below then gives the reason.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail(TFileRead::frNotRegular, QStringLiteral("it is a folder"));
    // Opening never waits: a pipe without a free instance fails at once
    // (ERROR_PIPE_BUSY), a serial port or the console opens. What opens
    // is read only when it is a file on a disk.
    const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return Fail(TFileRead::frMissing, SystemErrorText(static_cast<int>(error)));
        if (error == ERROR_PIPE_BUSY)
            return Fail(TFileRead::frNotRegular, QStringLiteral("it is not a regular file"));
        return Fail(TFileRead::frFailed, SystemErrorText(static_cast<int>(error)));
    }
    // Closes the handle on every return below, after the returned value has been made.
    struct TClose {
        HANDLE h;
        ~TClose() { ::CloseHandle(h); }
    } closer { h };
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return Fail(TFileRead::frNotRegular, QStringLiteral("it is not a regular file"));
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(h, &size))
        return Fail(TFileRead::frFailed, SystemErrorText(static_cast<int>(::GetLastError())));
    if (size.QuadPart > maxBytes)
        return Fail(TFileRead::frTooLarge, TooLarge(maxBytes));
    return ReadBounded(size.QuadPart, maxBytes, [h](char* data, qint64 size, QString* reason) {
        DWORD n = 0;
        // At most 1 MiB is asked for at a time, which keeps the 64-bit size within a DWORD. A
        // short read is fine, as ReadBounded calls again until it gets 0, which is how ReadFile
        // reports the end of a file.
        if (!::ReadFile(h, data, static_cast<DWORD>(std::min<qint64>(size, 1 << 20)), &n, nullptr)) {
            *reason = SystemErrorText(static_cast<int>(::GetLastError()));
            return qint64(-1);
        }
        return static_cast<qint64>(n);
    });
}

#else

TFileRead ReadRegularFile(const QString& path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Fail(TFileRead::frMissing, QStringLiteral("No such file or directory"));
    if (info.isDir())
        return Fail(TFileRead::frNotRegular, QStringLiteral("it is a folder"));
    if (!info.isFile())
        return Fail(TFileRead::frNotRegular, QStringLiteral("it is not a regular file"));
    if (info.size() > maxBytes)
        return Fail(TFileRead::frTooLarge, TooLarge(maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(TFileRead::frFailed, file.errorString());
    TFileRead r;
    // One byte more than allowed is asked for, so a file that grew since the size check shows up
    // as too large instead of being cut off silently.
    r.Bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Fail(TFileRead::frFailed, file.errorString());
    if (r.Bytes.size() > maxBytes)
        return Fail(TFileRead::frTooLarge, TooLarge(maxBytes));
    r.Status = TFileRead::frOk;
    return r;
}

#endif

#ifdef Q_OS_WIN

namespace {

// A path through one of the Win32 calls that fill a buffer and say how
// long it must be.
QString ThroughPathCall(const QString& path, DWORD (*call)(LPCWSTR, LPWSTR, DWORD))
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    std::wstring out(MAX_PATH, L'\0');
    // On success the call returns the length without the terminating null, so n is below the
    // buffer size; when the buffer is too small it returns the size needed, null included. A
    // result of 300 characters gives 301 first, and the second try with 301 returns 300. Should
    // the result outgrow even that, the text returned is empty.
    for (int tries = 0; tries < 2; ++tries) {
        const DWORD n = call(name.c_str(), out.data(), static_cast<DWORD>(out.size()));
        if (n == 0)
            return QString();
        if (n < out.size())
            return QDir::fromNativeSeparators(QString::fromWCharArray(out.data(), static_cast<qsizetype>(n)));
        out.assign(n, L'\0');
    }
    return QString();
}

} // namespace

QString PathInShortForm(const QString& path)
{
    // A path the code page can hold is left alone, so short names appear only where they are
    // needed.
    if (ToSystem8BitCounted(path).Unmapped == 0)
        return path;
    const QString shortForm = ThroughPathCall(path, ::GetShortPathNameW);
    // The result is checked again because the system can hand back a name that still has
    // characters outside the code page, for example where a volume keeps no short names.
    return !shortForm.isEmpty() && ToSystem8BitCounted(shortForm).Unmapped == 0 ? shortForm : path;
}

QString PathFromShortForm(const QString& path)
{
    // The call fails for a path that does not exist; the path is then returned as it was given.
    const QString longForm = ThroughPathCall(path, ::GetLongPathNameW);
    return longForm.isEmpty() ? path : longForm;
}

#endif
