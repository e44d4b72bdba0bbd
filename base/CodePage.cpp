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

namespace {

// Characters of text from begin to end in the code page; usedDefault tells
// whether one of them had no place.
QByteArray Encode(const QString& text, qsizetype begin, qsizetype end, BOOL* usedDefault)
{
    if (end <= begin)
        return QByteArray();
    // No best fit: a character outside the code page becomes "?" rather
    // than a look-alike ("L" for "\u0141"), as on the other hosts.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16()) + begin;
    const int size = static_cast<int>(end - begin);
    const int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, size, nullptr, 0, "?", usedDefault);
    QByteArray bytes(n, Qt::Uninitialized);
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, size, bytes.data(), n, "?", usedDefault);
    return bytes;
}

} // namespace

TSystem8Bit ToSystem8BitCounted(const QString& text)
{
    TSystem8Bit r;
    BOOL usedDefault = FALSE;
    r.Bytes = Encode(text, 0, text.size(), &usedDefault);
    if (!usedDefault)
        return r;
    // Something had no place: character by character, one "?" each.
    r.Bytes.clear();
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        BOOL missing = FALSE;
        const QByteArray bytes = Encode(text, i, i + n, &missing);
        if (missing) {
            if (r.Unmapped++ == 0)
                r.FirstUnmapped = i;
            r.Bytes += '?';
        } else {
            r.Bytes += bytes;
        }
        i += n;
    }
    return r;
}

QByteArray ToSystem8Bit(const QString& text)
{
    return ToSystem8BitCounted(text).Bytes;
}

#else

QString FromSystem8Bit(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

TSystem8Bit ToSystem8BitCounted(const QString& text)
{
    TSystem8Bit r;
    r.Bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t code = text.at(i).unicode();
        if (code <= 0xFF) {
            r.Bytes += static_cast<char>(code);
            continue;
        }
        if (r.Unmapped++ == 0)
            r.FirstUnmapped = i;
        r.Bytes += '?';
        if (QChar::isHighSurrogate(code) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return r;
}

QByteArray ToSystem8Bit(const QString& text)
{
    return ToSystem8BitCounted(text).Bytes;
}

#endif
