#include "history/LogFile.h"

#include "base/Exceptions.h"
#include "base/FileAccess.h"
#include "history/TextReaders.h"


TEncodedLogFile EncodeLogFile(const QString& memoText)
{
    TEncodedLogFile r;
    QByteArray& bytes = r.Bytes;
    bytes.reserve(memoText.size() + memoText.count(QLatin1Char('\n')));
    qsizetype line = 1;
    for (qsizetype i = 0; i < memoText.size(); ++i) {
        const char16_t code = memoText[i].unicode();
        if (code == u'\n') {
            bytes.append("\r\n", 2);
            ++line;
        } else if (code <= 0xFF) {
            bytes.append(static_cast<char>(code));
        } else {
            // One "?" for a character, also one beyond 16 bits.
            const bool pair = QChar::isHighSurrogate(code) && i + 1 < memoText.size()
                              && QChar::isLowSurrogate(memoText[i + 1].unicode());
            if (r.Unmapped++ == 0) {
                r.FirstUnmapped = memoText.mid(i, pair ? 2 : 1);
                r.FirstUnmappedLine = line;
            }
            bytes.append('?');
            if (pair)
                ++i;
        }
    }
    return r;
}

QString DecodeLogFile(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            text += QLatin1Char('\n');
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text += QChar(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
    }
    return text;
}

QStringList LogFileLines(const QString& text)
{
    if (text.endsWith(QLatin1Char('\n')))
        return QStringView(text).chopped(1).toString().split(QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

std::vector<qint32> LogFileValues(const QStringList& lines)
{
    std::vector<qint32> values;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        try {
            values.push_back(StrToInt(lines[i]));
        } catch (const Exception&) {
            break;
        }
    }
    return values;
}

TLogFileRead ReadLogFile(const QString& path, qint64 maxBytes)
{
    const TFileRead file = ReadRegularFile(path, maxBytes);
    TLogFileRead r;
    if (file.Status != TFileRead::frOk) {
        r.Problem = file.Reason;
        return r;
    }
    r.Text = DecodeLogFile(file.Bytes);
    r.Bytes = file.Bytes;
    return r;
}

QString UnmappedCharactersText(const QString& fileName, const TEncodedLogFile& file)
{
    const char32_t code = file.FirstUnmapped.size() == 2
                              ? QChar::surrogateToUcs4(file.FirstUnmapped[0], file.FirstUnmapped[1])
                              : (file.FirstUnmapped.isEmpty() ? char32_t(0) : char32_t(file.FirstUnmapped[0].unicode()));
    const QString count = file.Unmapped == 1 ? QStringLiteral("1 character") : QStringLiteral("%1 characters").arg(file.Unmapped);
    return QStringLiteral("%1 was saved in the PC's 8-bit character set, which has no place for %2 of the text: "
                          "each was saved as \"?\". The first is \"%3\" (U+%4) in line %5.")
        .arg(fileName, count, file.FirstUnmapped,
             QStringLiteral("%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper())
        .arg(file.FirstUnmappedLine);
}
