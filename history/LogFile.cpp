#include "history/LogFile.h"

#include "base/Exceptions.h"
#include "base/FileAccess.h"
#include "history/TextReaders.h"

#include <algorithm>

QByteArray EncodeLogFile(const QString& memoText)
{
    QByteArray bytes;
    bytes.reserve(memoText.size() + memoText.count(QLatin1Char('\n')));
    for (const QChar c : memoText) {
        if (c == QLatin1Char('\n')) {
            bytes.append("\r\n", 2);
        } else {
            const char16_t code = c.unicode();
            bytes.append(code <= 0xFF ? static_cast<char>(code) : '?');
        }
    }
    return bytes;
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
        r.Text.clear();
        return r;
    }
    r.Bytes = file.Bytes;
    return r;
}
