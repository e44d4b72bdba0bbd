/*
 * Looks up the system's message for an error number, through FormatMessageW on Windows and
 * strerror elsewhere.
 */
#include "base/SystemErrors.h"

#ifdef Q_OS_WIN
#include <windows.h>

QString SystemErrorText(int code)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address in the pointer, so LocalFree must
    // release it.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                     nullptr);
    QString text;
    if (n > 0 && buffer)
        text = QString::fromWCharArray(buffer, static_cast<qsizetype>(n)).trimmed();
    if (buffer)
        ::LocalFree(buffer);
    // Covers codes without a message.
    return text.isEmpty() ? QStringLiteral("Unknown error %1").arg(code) : text;
}

#else
#include <cstring>

QString SystemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

#endif
