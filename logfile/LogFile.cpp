/*
 * Converts between memo text with "\n" breaks and the bytes of a log file, and takes the daily
 * values out of its lines. Reading goes through ReadLogFile to DecodeLogFile; LogFileLines and
 * LogFileValues then work on the decoded text. Writing goes through EncodeLogFile, whose count and
 * first unmapped character UnmappedCharactersText puts into a message.
 */
#include "logfile/LogFile.h"

#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/FileAccess.h"
#include "logfile/TextReaders.h"

TEncodedLogFile EncodeLogFile(const QString& memoText)
{
    QString text;
    text.reserve(memoText.size() + memoText.count(QLatin1Char('\n')));
    for (const QChar c : memoText) {
        if (c == QLatin1Char('\n'))
            text += QLatin1Char('\r');
        text += c;
    }
    TSystem8Bit encoded = ToSystem8BitCounted(text);
    TEncodedLogFile r;
    r.Bytes = std::move(encoded.Bytes);
    r.Unmapped = encoded.Unmapped;
    if (encoded.FirstUnmapped >= 0) {
        const qsizetype at = encoded.FirstUnmapped;
        // A character outside the basic plane takes two QChars; both are kept so that the message
        // can show it whole.
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
        r.FirstUnmapped = text.mid(at, pair ? 2 : 1);
        // Each inserted CR shifts positions but adds no "\n", so the line number matches the
        // memo's.
        r.FirstUnmappedLine = QStringView(text).left(at).count(QLatin1Char('\n')) + 1;
    }
    return r;
}

QString DecodeLogFile(const QByteArray& bytes)
{
    const QString chars = FromSystem8Bit(bytes);
    QString text;
    text.reserve(chars.size());
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const QChar c = chars[i];
        if (c == QLatin1Char('\r')) {
            text += QLatin1Char('\n');
            // The LF of a CR LF pair is skipped, or the pair would give two line breaks.
            if (i + 1 < chars.size() && chars[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            text += c;
        }
    }
    return text;
}

QStringList LogFileLines(const QString& text)
{
    // Only one break is dropped: "a\n\n" gives "a" and an empty line. Empty text gives a single
    // empty line.
    if (text.endsWith(QLatin1Char('\n')))
        return QStringView(text).chopped(1).toString().split(QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

std::vector<qint32> LogFileValues(const QStringList& lines)
{
    std::vector<qint32> values;
    // Index 0 is the date line. An empty line also ends the values, since StrToInt throws on it.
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
    // On failure Text and Bytes stay empty and only Problem is filled.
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
