/*
 * Turns energy log files into text and numbers, and text back into file bytes. ReadLogFile refuses
 * a file that is too large or has an overlong line before a caller sees its text; LogFileLines and
 * then LogFileValues take accepted text apart. In memory a line break is a single "\n", and only
 * the file bytes have CR LF.
 */
#include "history/LogFile.h"

#include "base/CodePage.h"
#include "base/Exceptions.h"
#include "base/FileAccess.h"
#include "history/TextReaders.h"

#include <algorithm>

QByteArray EncodeLogFile(const QString& memoText)
{
    QString text;
    text.reserve(memoText.size() + memoText.count(QLatin1Char('\n')));
    for (const QChar c : memoText) {
        if (c == QLatin1Char('\n'))
            text += QLatin1Char('\r');
        text += c;
    }
    return ToSystem8Bit(text);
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
            // A CR LF pair is consumed as one break, so "a\r\nb" gives two lines, not three.
            if (i + 1 < chars.size() && chars[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            text += c;
        }
    }
    return text;
}

qsizetype LongestLine(const QString& text)
{
    qsizetype longest = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        longest = std::max(longest, (end < 0 ? text.size() : end) - start);
        if (end < 0)
            return longest;
        start = end + 1;
    }
}

QStringList LogFileLines(const QString& text)
{
    // Only one break is cut: "a\n\n" still yields "a" and an empty line.
    if (text.endsWith(QLatin1Char('\n')))
        return QStringView(text).chopped(1).toString().split(QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

std::vector<qint32> LogFileValues(const QStringList& lines)
{
    std::vector<qint32> values;
    // Index 0 is the date line. Values after the first bad line are dropped, since a value's place
    // gives its day.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        try {
            values.push_back(StrToInt(lines[i]));
        } catch (const Exception&) {
            break;
        }
    }
    return values;
}

TLogFileRead ReadLogFile(const QString& path)
{
    const TFileRead file = ReadRegularFile(path, kMaxLogFileBytes);
    TLogFileRead r;
    if (file.Status != TFileRead::frOk) {
        r.Problem = file.Reason;
        return r;
    }
    r.Text = DecodeLogFile(file.Bytes);
    if (LongestLine(r.Text) > kMaxLogLineLength) {
        r.Problem = QStringLiteral("it has a line longer than %1 characters").arg(kMaxLogLineLength);
        // Text and Bytes stay empty whenever Problem is set.
        r.Text.clear();
        return r;
    }
    r.Bytes = file.Bytes;
    return r;
}
