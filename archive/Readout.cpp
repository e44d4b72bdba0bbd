/*
 * Turns raw logger dumps and energy log files into TReadout records, and works out the hash that
 * identifies each one. A dump is checked for size, decoded and then judged for plausibility; a
 * file is split into lines, its first line read as the start date and the rest as values. Both
 * paths keep the raw bytes in the result, and a single day can be decoded from such bytes again
 * later. Input that cannot be used raises EArchiveError, while a dump that is merely doubtful is
 * returned with the reason.
 */
#include "archive/Readout.h"

#include "archive/ArchiveConfig.h"
#include "logfile/LogFile.h"
#include "logfile/TextReaders.h"
#include "link/EnergyDump.h"

#include <QCryptographicHash>
#include <QFileInfo>

// The name is also hashed by ReadoutContentHash, so a changed spelling would give the same
// read-out another hash.
QString ReadoutKindName(TReadoutKind kind)
{
    return kind == rkLogger ? QStringLiteral("logger") : QStringLiteral("file");
}

// The match is exact, including case; for an unknown name kind keeps the value it had.
bool ReadoutKindFromName(const QString& name, TReadoutKind& kind)
{
    if (name == QLatin1String("logger"))
        kind = rkLogger;
    else if (name == QLatin1String("file"))
        kind = rkFile;
    else
        return false;
    return true;
}

QByteArray ReadoutContentHash(TReadoutKind kind, qint64 readAtMSecs, const QString& source, const QByteArray& raw)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(ReadoutKindName(kind).toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    // Each field ends in a line break so that neighbours cannot run together: without it, time 12
    // with port "3x" would hash like time 123 with port "x".
    if (kind == rkLogger) {
        hash.addData(QByteArray::number(readAtMSecs));
        hash.addData(QByteArrayView("\n", 1));
        hash.addData(source.toUtf8());
        hash.addData(QByteArrayView("\n", 1));
    }
    hash.addData(raw);
    return hash.result().toHex();
}

void CheckDumpSize(const QByteArray& dump)
{
    if (dump.size() != kEnergyDumpSize)
        throw EArchiveError(QStringLiteral("A read-out has %1 bytes, not %2.").arg(dump.size()).arg(kEnergyDumpSize));
}

QString LoggerReadoutDoubt(const TReadout& r, const QByteArray& dump, const TReadoutOrigin& origin,
                           std::optional<double> peakPowerKWp)
{
    // Checked before Requested, so that even a read-out that was asked for is in doubt when its
    // bytes did not come as one message.
    if (!origin.Framed)
        return QStringLiteral("its bytes did not come as one message");
    if (origin.Requested)
        return QString();
    // The size test must come first, as it guards the two byte accesses.
    if (dump.size() < 3 || dump[1] == 0 || dump[2] == 0)
        return QStringLiteral("nobody asked for it, and it has no start date");
    if (!r.Start.isValid())
        return QStringLiteral("nobody asked for it, and it starts on a date that does not exist");
    if (r.Values.empty())
        return QStringLiteral("nobody asked for it, and it holds no days");
    const QDate today = r.ReadAt.date();
    // The first day counts, hence the minus one: three values from 10.05. end on 12.05., which
    // passes when read on 12.05. or 13.05.
    const QDate last = r.Start.addDays(static_cast<qint64>(r.Values.size()) - 1);
    if (last > today || last < today.addDays(-1))
        return QStringLiteral("nobody asked for it, and its last day, %1, is neither today nor yesterday")
            .arg(last.toString(QStringLiteral("dd.MM.yyyy")));
    if (peakPowerKWp) {
        // In Wh, like the values: 5 kWp gives 5 * 1000 * 14 = 70000, so 70000 still passes and
        // 70001 does not.
        const double most = *peakPowerKWp * 1000.0 * kMaxFullSunHours;
        for (size_t i = 0; i < r.Values.size(); ++i) {
            if (r.Values[i] > most)
                return QStringLiteral("nobody asked for it, and it gives %1 Wh for %2, more than a plant of %3 kWp "
                                      "can make in a day")
                    .arg(r.Values[i])
                    .arg(r.Start.addDays(static_cast<qint64>(i)).toString(QStringLiteral("dd.MM.yyyy")))
                    .arg(*peakPowerKWp);
        }
    }
    return QString();
}

TReadout LoggerReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port,
                       const TReadoutOrigin& origin, std::optional<double> peakPowerKWp)
{
    // Must precede the decoding, which gets a bare pointer and no length.
    CheckDumpSize(dump);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(dump.constData());
    const TEnergyDump decoded = DecodeEnergyDump(bytes, readAt.date());
    TReadout r;
    r.Kind = rkLogger;
    r.ReadAt = readAt;
    r.Source = port;
    r.Raw = dump;
    r.DayCount = decoded.Days;
    if (decoded.StartExists) {
        r.Start = QDate(decoded.Year, decoded.StartMonth, decoded.StartDay);
        r.Values.assign(decoded.Values.begin(), decoded.Values.end());
    }
    // Judged last, because the check reads the ReadAt, Start and Values filled in above.
    r.Doubt = LoggerReadoutDoubt(r, dump, origin, peakPowerKWp);
    // Only the days are dropped; Raw and DayCount stay as they came.
    if (!r.Doubt.isEmpty()) {
        r.Start = QDate();
        r.Values.clear();
    }
    return r;
}

TReadout FileReadout(const QByteArray& bytes, const QDateTime& modified, const QString& path, const QDate& today)
{
    const QStringList lines = LogFileLines(DecodeLogFile(bytes));
    // value(0) yields an empty string when there are no lines, where indexing would be out of
    // range.
    TDateTime start = 0;
    try {
        // The tool's own form "dd.mm.yyyy" is read whatever the PC's settings.
        start = StrToDateTime(lines.value(0), TRegionalSettings(), today);
    } catch (const Exception&) {
        throw EArchiveError(QStringLiteral("%1 is no energy log file: its first line is no date.").arg(path));
    }
    TReadout r;
    r.Kind = rkFile;
    r.ReadAt = modified;
    r.Source = path;
    r.Raw = bytes;
    // A line with a time of day alone reads as day 0: that is no date.
    r.Start = start >= 1 ? QDateFromDateTime(start) : QDate();
    if (!r.Start.isValid())
        throw EArchiveError(QStringLiteral("%1 is no energy log file: its first line is no date.").arg(path));
    // Gets all lines, the date line included, just as ReadoutValueAt passes them, so an index
    // means the same day in both.
    r.Values = LogFileValues(lines);
    r.DayCount = static_cast<int>(r.Values.size());
    return r;
}

bool ReadoutValueAt(TReadoutKind kind, const QByteArray& raw, int index, qint32& value)
{
    if (index < 0)
        return false;
    if (kind == rkLogger) {
        // The size is tested before raw[0] is read; a day count of 0 or -1 refuses every index.
        if (raw.size() != kEnergyDumpSize || index >= DumpDays(static_cast<std::uint8_t>(raw[0])))
            return false;
        value = DumpValue(reinterpret_cast<const std::uint8_t*>(raw.constData()), index);
        return true;
    }
    const std::vector<qint32> values = LogFileValues(LogFileLines(DecodeLogFile(raw)));
    if (static_cast<size_t>(index) >= values.size())
        return false;
    value = values[static_cast<size_t>(index)];
    return true;
}

TLogFileBytes ReadLogFileForImport(const QString& path)
{
    // The same rules as Load Data: a named pipe or a device would block or
    // read without end. Every value becomes a day of the archive: a file far
    // larger than a log file of read-outs (some 800 bytes) is something else.
    const TLogFileRead file = ReadLogFile(path, kMaxImportFileBytes);
    // Both texts go into one arg call, so a "%2" within the path is not taken for a placeholder.
    if (!file.Problem.isEmpty())
        throw EArchiveError(QStringLiteral("%1 cannot be read: %2").arg(path, file.Problem));
    TLogFileBytes result;
    result.Bytes = file.Bytes;
    result.Modified = QFileInfo(path).lastModified();
    return result;
}
