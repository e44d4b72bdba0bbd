#include "settings/SettingsFile.h"

#include "base/CodePage.h"
#include "base/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

// The INI text is handled as bytes. Lines end in CR LF, a lone LF or a lone
// CR; a line is the bytes before its line break. Rules of the profile-string
// functions as implemented here:
// - A section header is a line whose first non-blank byte is "[" and that
//   holds a "]"; the name is what stands between the "[" and the first "]",
//   without blanks around it. Anything after the "]" is ignored.
// - A key line is any other line that holds a "="; the key is the text before
//   the first "=", the value the text after it, both without blanks around
//   them. Lines without "=" (comments, stray text) are neither read nor
//   changed.
// - Blanks are spaces and tabs. Names match without regard to letter case.
// - A section name may occur more than once: reading takes the first line of
//   the key found in any section of that name, and writing changes that same
//   line, so that what is written is what is read back.
// - A value enclosed in a matching pair of double or single quotes reads
//   without them; other quotes are part of the value.

namespace {

constexpr qsizetype kMaxValueLength = 2047; // the read buffer of 2048 with its terminator

struct TLine {
    qsizetype Begin = 0; // first byte
    qsizetype End = 0;   // one past the last byte before the line break
    qsizetype Next = 0;  // one past the line break (== End for a last line without one)
};

QList<TLine> SplitLines(const QByteArray& content)
{
    QList<TLine> lines;
    const qsizetype n = content.size();
    qsizetype begin = 0;
    while (begin < n) {
        qsizetype end = begin;
        while (end < n && content[end] != '\r' && content[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < n) {
            if (content[next] == '\r' && next + 1 < n && content[next + 1] == '\n')
                next += 2;
            else
                next += 1;
        }
        lines.append({begin, end, next});
        begin = next;
    }
    return lines;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// [begin, end) of content without blanks at both ends.
void Trim(const QByteArray& content, qsizetype& begin, qsizetype& end)
{
    while (begin < end && IsBlank(content[begin]))
        ++begin;
    while (end > begin && IsBlank(content[end - 1]))
        --end;
}

// Position of the first c in [from, line end), or -1.
qsizetype IndexInLine(const QByteArray& content, const TLine& line, qsizetype from, char c)
{
    for (qsizetype i = from; i < line.End; ++i) {
        if (content[i] == c)
            return i;
    }
    return -1;
}

bool IsBlankLine(const QByteArray& content, const TLine& line)
{
    for (qsizetype i = line.Begin; i < line.End; ++i) {
        if (!IsBlank(content[i]))
            return false;
    }
    return true;
}

bool SameName(const QByteArray& content, qsizetype begin, qsizetype end, const QString& name)
{
    const QString text = FromSystem8Bit(QByteArray::fromRawData(content.constData() + begin, end - begin));
    return text.compare(name, Qt::CaseInsensitive) == 0;
}

// The name of a section header line, as [begin, end); false for other lines.
bool SectionHeader(const QByteArray& content, const TLine& line, qsizetype& begin, qsizetype& end)
{
    qsizetype i = line.Begin;
    while (i < line.End && IsBlank(content[i]))
        ++i;
    if (i >= line.End || content[i] != '[')
        return false;
    const qsizetype close = IndexInLine(content, line, i + 1, ']');
    if (close < 0)
        return false;
    begin = i + 1;
    end = close;
    Trim(content, begin, end);
    return true;
}

struct TKeyLine {
    qsizetype KeyBegin = 0, KeyEnd = 0;     // trimmed key
    qsizetype Equals = 0;                   // position of the first "="
    qsizetype ValueBegin = 0, ValueEnd = 0; // trimmed value
};

bool KeyLine(const QByteArray& content, const TLine& line, TKeyLine& key)
{
    const qsizetype equals = IndexInLine(content, line, line.Begin, '=');
    if (equals < 0)
        return false;
    key.Equals = equals;
    key.KeyBegin = line.Begin;
    key.KeyEnd = equals;
    Trim(content, key.KeyBegin, key.KeyEnd);
    key.ValueBegin = equals + 1;
    key.ValueEnd = line.End;
    Trim(content, key.ValueBegin, key.ValueEnd);
    return true;
}

// Where a key of a section stands in an INI text.
struct TLookup {
    bool SectionFound = false;
    qsizetype SectionLastLine = -1; // last non-blank line of the first section of that name
    bool KeyFound = false;
    TKeyLine Key;                   // the first key line of that name in such a section
};

TLookup Find(const QByteArray& content, const QString& sectionName, const QString& keyName)
{
    const QString section = sectionName.trimmed();
    const QString key = keyName.trimmed();
    TLookup result;
    const QList<TLine> lines = SplitLines(content);
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TLine& line = lines[i];
        qsizetype nameBegin = 0, nameEnd = 0;
        if (SectionHeader(content, line, nameBegin, nameEnd)) {
            inSection = SameName(content, nameBegin, nameEnd, section);
            inFirstSection = inSection && !result.SectionFound;
            if (inFirstSection) {
                result.SectionFound = true;
                result.SectionLastLine = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (inFirstSection && !IsBlankLine(content, line))
            result.SectionLastLine = i;
        TKeyLine keyLine;
        if (KeyLine(content, line, keyLine) && SameName(content, keyLine.KeyBegin, keyLine.KeyEnd, key)) {
            result.KeyFound = true;
            result.Key = keyLine;
            return result;
        }
    }
    return result;
}

// The stored bytes of a value, or nothing when the section or key is missing.
std::optional<QByteArray> ReadRawValue(const QByteArray& content, const QString& section, const QString& key)
{
    const TLookup found = Find(content, section, key);
    if (!found.KeyFound)
        return std::nullopt;
    qsizetype begin = found.Key.ValueBegin;
    qsizetype end = found.Key.ValueEnd;
    if (end - begin >= 2 && (content[begin] == '"' || content[begin] == '\'') && content[end - 1] == content[begin]) {
        ++begin;
        --end;
    }
    return content.mid(begin, std::min(end - begin, kMaxValueLength));
}

bool EndsInLineBreak(const QByteArray& content)
{
    return content.endsWith('\n') || content.endsWith('\r');
}

QString CannotWrite(const QString& path)
{
    return QStringLiteral("nach %1 kann nicht geschrieben werden")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

} // namespace

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype separator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > separator)
        return path.left(dot) + ext;
    return path + ext;
}

QString SettingsFilePathFor(const QString& programFilePath)
{
    return ChangeFileExt(programFilePath, QStringLiteral(".INI"));
}

QString ReadProfileString(const QByteArray& content, const QString& section, const QString& key,
                          const QString& def)
{
    const std::optional<QByteArray> raw = ReadRawValue(content, section, key);
    return raw ? FromSystem8Bit(*raw) : def;
}

QByteArray WriteProfileString(const QByteArray& content, const QString& section, const QString& key,
                              const QString& value)
{
    const QByteArray valueBytes = ToSystem8Bit(value);
    const TLookup found = Find(content, section, key);
    QByteArray result = content;
    if (found.KeyFound) {
        // Only the value changes; the key as written in the file, the blanks
        // around "=" and after the value, and the line break stay.
        const qsizetype begin = found.Key.ValueEnd > found.Key.ValueBegin ? found.Key.ValueBegin : found.Key.Equals + 1;
        const qsizetype length = found.Key.ValueEnd > found.Key.ValueBegin ? found.Key.ValueEnd - found.Key.ValueBegin : 0;
        result.replace(begin, length, valueBytes);
        return result;
    }
    const QByteArray keyLine = ToSystem8Bit(key) + '=' + valueBytes + "\r\n";
    if (found.SectionFound) {
        // Behind the section's last non-blank line, so that blank lines
        // separating it from the next section stay where they are.
        const QList<TLine> lines = SplitLines(content);
        const TLine& last = lines[found.SectionLastLine];
        const QByteArray insert = last.Next == last.End ? "\r\n" + keyLine : keyLine;
        result.insert(last.Next, insert);
        return result;
    }
    if (!result.isEmpty() && !EndsInLineBreak(result))
        result += "\r\n";
    result += '[' + ToSystem8Bit(section) + "]\r\n" + keyLine;
    return result;
}

TFileRead ReadSettingsText(const QString& path)
{
    return ReadRegularFile(path, kMaxSettingsFileBytes);
}

std::optional<QByteArray> ReadSettingsFile(const QString& path)
{
    TFileRead read = ReadSettingsText(path);
    if (read.Status != TFileRead::frOk)
        return std::nullopt;
    return std::move(read.Bytes);
}

bool IsMarkedReadOnly(const QString& path)
{
    const QFileInfo info(path);
    constexpr QFileDevice::Permissions kWriteBits =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return info.exists() && !(info.permissions() & kWriteBits);
}

void WriteSettingsFile(const QString& path, const QByteArray& content)
{
    // A file without any write permission bit counts as marked read-only and
    // is refused, also for a user (such as root) whom the system would let
    // write it anyway. Only a regular file is ever replaced.
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || IsMarkedReadOnly(path)))
        throw EFileError(CannotWrite(path));
    if (!WriteWholeFile(path, content).isEmpty())
        throw EFileError(CannotWrite(path));
}

QMap<QString, QString> ReadPortDevices(const QByteArray& content)
{
    QMap<QString, QString> devices;
    for (int i = 1; i <= 4; ++i) {
        const QString name = QStringLiteral("COM%1").arg(i);
        const std::optional<QByteArray> raw = ReadRawValue(content, QStringLiteral("Ports"), name);
        if (raw && !raw->isEmpty())
            devices.insert(name, QFile::decodeName(*raw));
    }
    return devices;
}

std::optional<double> ProfileNumber(const QString& text)
{
    QString number = text.trimmed();
    if (number.isEmpty())
        return std::nullopt;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}
