#include "base/CodePage.h"

#ifdef Q_OS_WIN
#include <windows.h>

QString FromSystem8Bit(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QString();
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), size, nullptr, 0);
    QString text(n, Qt::Uninitialized);
    ::MultiByteToWideChar(CP_ACP, 0, bytes.constData(), size, reinterpret_cast<wchar_t*>(text.data()), n);
    return text;
}

QByteArray ToSystem8Bit(const QString& text)
{
    if (text.isEmpty())
        return QByteArray();
    // No best fit: a character outside the code page becomes "?" rather
    // than a look-alike ("L" for "Ł"), as on the other hosts.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int size = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, size, nullptr, 0, "?", nullptr);
    QByteArray bytes(n, Qt::Uninitialized);
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, size, bytes.data(), n, "?", nullptr);
    return bytes;
}

#else

QString FromSystem8Bit(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

QByteArray ToSystem8Bit(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text.at(i).unicode();
        bytes[i] = code <= 0xFF ? static_cast<char>(code) : '?';
    }
    return bytes;
}

#endif
