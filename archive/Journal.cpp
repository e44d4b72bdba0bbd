#include "archive/Journal.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

namespace {

const QByteArray kMagic = QByteArrayLiteral("OMBRIX-JOURNAL 1\n");
constexpr quint32 kMaxRecordBytes = 1024 * 1024; // a file item is at most 64 KiB
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_4;

quint32 Crc32(const char* data, qsizetype size)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<quint8>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

quint32 GetU32(const char* p)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<quint32>(static_cast<quint8>(p[i])) << (8 * i);
    return v;
}

// length (4 bytes, little-endian) | type | payload | CRC-32 of type and payload
QByteArray Frame(TJournalRecord::TType type, const QByteArray& payload)
{
    QByteArray body;
    body.reserve(payload.size() + 1);
    body.append(static_cast<char>(type));
    body.append(payload);
    QByteArray out;
    out.reserve(body.size() + 8);
    PutU32(out, static_cast<quint32>(body.size()));
    out.append(body);
    PutU32(out, Crc32(body.constData(), body.size()));
    return out;
}

template <typename F>
QByteArray Payload(F&& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    write(out);
    return bytes;
}

// How a read-out came, one bit each.
constexpr quint8 kRequestedFlag = 1;
constexpr quint8 kFramedFlag = 2;

quint8 OriginFlags(const TReadoutOrigin& origin)
{
    return static_cast<quint8>((origin.Requested ? kRequestedFlag : 0) | (origin.Framed ? kFramedFlag : 0));
}

TReadoutOrigin OriginFromFlags(quint8 flags)
{
    return {(flags & kRequestedFlag) != 0, (flags & kFramedFlag) != 0};
}

QString JournalName(const QString& stem, const QString& runKey)
{
    return stem + QLatin1Char('-') + runKey;
}

bool SyncToDisk(QFile& file)
{
#if defined(Q_OS_UNIX)
    return ::fdatasync(file.handle()) == 0;
#elif defined(Q_OS_WIN)
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return true;
#endif
}

} // namespace

QDateTime TJournalItem::At() const
{
    return QDateTime::fromMSecsSinceEpoch(AtMSecs, Qt::OffsetFromUTC, AtOffset);
}

void TJournalItem::SetAt(const QDateTime& at)
{
    AtMSecs = at.toMSecsSinceEpoch();
    AtOffset = at.offsetFromUtc();
}

TReadout TJournalItem::Readout(std::optional<double> peakPowerKWp) const
{
    if (Kind == jkFile)
        return FileReadout(Bytes, At(), Source, Today);
    return LoggerReadout(Bytes, At(), Source, Origin, peakPowerKWp);
}

QByteArray JournalHeaderRecord(const TJournalHeader& h)
{
    return Frame(TJournalRecord::jrHeader, Payload([&](QDataStream& out) {
                     out << h.Run.Plant << h.Run.RunKey << h.Run.Host << h.Run.Process << h.Run.Started << h.Database;
                 }));
}

QByteArray JournalItemRecord(const TJournalItem& item)
{
    return Frame(TJournalRecord::jrItem, Payload([&](QDataStream& out) {
                     out << static_cast<quint8>(item.Kind) << item.Number;
                     if (item.Kind == jkSample) {
                         const TSample& s = item.Sample;
                         out << s.MSecs << s.Seq << qint32(s.Values.Leistung) << qint32(s.Values.SolarU)
                             << qint32(s.Values.NetzU) << qint32(s.Values.Temperatur);
                     } else {
                         out << item.AtMSecs << qint32(item.AtOffset) << item.Source << item.Bytes << item.Today
                             << OriginFlags(item.Origin);
                     }
                 }));
}

QByteArray JournalDoneRecord(qint64 doneThrough)
{
    return Frame(TJournalRecord::jrDone, Payload([&](QDataStream& out) { out << doneThrough; }));
}

// ---------------------------------------------------------------- TJournalFile

TJournalFile::TJournalFile(const QString& stem, const TJournalHeader& header)
    : stem_(stem), path_(JournalName(stem, header.Run.RunKey)), header_(header)
{
    lock_ = std::make_unique<QLockFile>(path_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        // Paths in the form the archive's other texts have (the same box
        // names the archive's file).
        const QString folder = QFileInfo(path_).absolutePath();
        QString cause;
        if (!QFileInfo(folder).isDir())
            cause = QStringLiteral("its folder %1 does not exist").arg(folder);
        else if (lock_->error() == QLockFile::LockFailedError)
            cause = QStringLiteral("another run holds it");
        else
            cause = QStringLiteral("no file can be made in its folder %1").arg(folder);
        throw EArchiveError(QStringLiteral("The journal %1 cannot be made: %2.").arg(path_, cause),
                            afConnection, cause);
    }
    const QString error = Open();
    if (!error.isEmpty()) {
        lock_->unlock();
        throw EArchiveError(error, afConnection, error.section(QStringLiteral(": "), -1));
    }
}

TJournalFile::~TJournalFile()
{
    file_.close();
}

QString TJournalFile::Open()
{
    file_.close();
    broken_ = false;
    file_.setFileName(path_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return QStringLiteral("The journal %1 cannot be made: %2").arg(path_, file_.errorString());
    size_ = 0;
    const QString error = Append(kMagic + JournalHeaderRecord(header_), true);
    if (!error.isEmpty()) {
        file_.close();
        QFile::remove(path_);
    }
    return error;
}

QString TJournalFile::Append(const QByteArray& records, bool sync)
{
    if (broken_ || !file_.isOpen())
        return QStringLiteral("The journal %1 cannot be written: %2")
            .arg(path_, broken_ ? QStringLiteral("a record in it is cut off")
                                                           : QStringLiteral("it is not open"));
    errno = 0;
    const qint64 written = file_.write(records);
    if (written != records.size()) {
        // The system's reason (QFile may say "Unknown error" for a file
        // grown past its limit).
        const QString reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file_.errorString();
        // Cut off the part of a record that may have been written, so that
        // the next records follow whole ones; where that fails, nothing
        // more is added to this file (a reader stops at the cut).
        if (!file_.resize(size_) || !file_.seek(size_))
            broken_ = true;
        return QStringLiteral("The journal %1 cannot be written: %2").arg(path_, reason);
    }
    size_ += written;
    if (sync && !SyncToDisk(file_))
        return QStringLiteral("The journal %1 cannot be written to the disk: %2")
            .arg(path_, file_.errorString());
    return QString();
}

QString TJournalFile::Restart()
{
    file_.close();
    QFile::remove(path_);
    return Open();
}

void TJournalFile::Remove()
{
    file_.close();
    QFile::remove(path_);
    lock_->unlock();
}

// ---------------------------------------------------------------- TJournalReader

TJournalReader::TJournalReader(const QString& path) : file_(path)
{
    if (!file_.open(QIODevice::ReadOnly)) {
        error_ = file_.errorString();
        return;
    }
    if (file_.read(kMagic.size()) != kMagic) {
        error_ = QStringLiteral("no journal");
        file_.close();
        return;
    }
    offset_ = kMagic.size();
}

void TJournalReader::Seek(qint64 offset)
{
    offset_ = std::max<qint64>(offset, kMagic.size());
}

bool TJournalReader::Next(TJournalRecord& record, qint64 limit)
{
    if (!file_.isOpen())
        return false;
    if (limit >= 0 && offset_ + 9 > limit)
        return false;
    if (!file_.seek(offset_))
        return false;
    const QByteArray lengthBytes = file_.read(4);
    if (lengthBytes.size() != 4)
        return false;
    const quint32 length = GetU32(lengthBytes.constData());
    if (length == 0 || length > kMaxRecordBytes)
        return false;
    if (limit >= 0 && offset_ + 8 + length > limit)
        return false;
    const QByteArray body = file_.read(length);
    const QByteArray crcBytes = file_.read(4);
    if (body.size() != static_cast<qsizetype>(length) || crcBytes.size() != 4
        || GetU32(crcBytes.constData()) != Crc32(body.constData(), body.size()))
        return false;
    QDataStream in(body.mid(1));
    in.setVersion(kStreamVersion);
    record = TJournalRecord();
    record.Type = static_cast<TJournalRecord::TType>(body.at(0));
    switch (record.Type) {
    case TJournalRecord::jrHeader: {
        TWriterRun& run = record.Header.Run;
        in >> run.Plant >> run.RunKey >> run.Host >> run.Process >> run.Started >> record.Header.Database;
        break;
    }
    case TJournalRecord::jrItem: {
        TJournalItem& item = record.Item;
        quint8 kind = 0;
        in >> kind >> item.Number;
        item.Kind = static_cast<TJournalItemKind>(kind);
        if (item.Kind == jkSample) {
            qint32 p = 0, us = 0, un = 0, t = 0;
            in >> item.Sample.MSecs >> item.Sample.Seq >> p >> us >> un >> t;
            item.Sample.Values = {p, us, un, t};
        } else if (item.Kind == jkLoggerReadout || item.Kind == jkFile) {
            qint32 offset = 0;
            in >> item.AtMSecs >> offset >> item.Source >> item.Bytes >> item.Today;
            item.AtOffset = offset;
            // Journals of earlier versions end here: their read-outs count
            // as asked for, as they were then.
            if (!in.atEnd()) {
                quint8 flags = 0;
                in >> flags;
                item.Origin = OriginFromFlags(flags);
            }
        } else {
            return false;
        }
        break;
    }
    case TJournalRecord::jrDone:
        in >> record.DoneThrough;
        break;
    default:
        return false;
    }
    if (in.status() != QDataStream::Ok)
        return false;
    offset_ += 8 + length;
    return true;
}

// ---------------------------------------------------------------- orphans

QStringList JournalFiles(const QString& stem)
{
    if (stem.isEmpty())
        return {};
    const QFileInfo info(stem);
    const QDir folder = info.absoluteDir();
    static const QRegularExpression key(QStringLiteral("^-[0-9a-f]{16}$"));
    QStringList files;
    for (const QString& name : folder.entryList({info.fileName() + QStringLiteral("-*")}, QDir::Files)) {
        if (key.match(name.mid(info.fileName().size())).hasMatch())
            files << folder.absoluteFilePath(name);
    }
    return files;
}

std::vector<TOrphanJournal> TakeOrphanJournals(const QString& stem)
{
    std::vector<TOrphanJournal> orphans;
    for (const QString& path : JournalFiles(stem)) {
        auto lock = std::make_shared<QLockFile>(path + QStringLiteral(".lock"));
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue; // a run that lives (or a lock this process holds)
        TJournalReader reader(path);
        TJournalRecord record;
        if (!reader.Next(record) || record.Type != TJournalRecord::jrHeader)
            continue;
        TOrphanJournal orphan;
        orphan.Path = path;
        orphan.Header = record.Header;
        orphan.Lock = lock;
        qint64 last = 0;
        while (reader.Next(record)) {
            if (record.Type == TJournalRecord::jrItem)
                last = std::max(last, record.Item.Number);
            else if (record.Type == TJournalRecord::jrDone)
                orphan.DoneThrough = std::max(orphan.DoneThrough, record.DoneThrough);
        }
        // Numbers run without gaps: what lies after the done mark waits.
        orphan.Pending = std::max<qint64>(0, last - orphan.DoneThrough);
        orphans.push_back(std::move(orphan));
    }
    std::sort(orphans.begin(), orphans.end(), [](const TOrphanJournal& a, const TOrphanJournal& b) {
        return a.Header.Run.Started != b.Header.Run.Started ? a.Header.Run.Started < b.Header.Run.Started
                                                            : a.Path < b.Path;
    });
    return orphans;
}

QString SetAsideFile(const QString& stem)
{
    QString base = stem;
    if (base.endsWith(QLatin1String(".unwritten")))
        base.chop(10);
    return base + QStringLiteral(".set-aside.txt");
}

QString AppendSetAside(const QString& path, const std::vector<TJournalItem>& items, const QString& reason)
{
    QByteArray text;
    for (const TJournalItem& item : items) {
        QStringList fields;
        switch (item.Kind) {
        case jkSample: {
            const TSample& s = item.Sample;
            fields << QDateTime::fromMSecsSinceEpoch(s.MSecs).toString(Qt::ISODateWithMs) << QStringLiteral("live values")
                   << QStringLiteral("P=%1 Us=%2 Un=%3 T=%4 seq=%5")
                          .arg(s.Values.Leistung)
                          .arg(s.Values.SolarU)
                          .arg(s.Values.NetzU)
                          .arg(s.Values.Temperatur)
                          .arg(s.Seq);
            break;
        }
        case jkLoggerReadout:
            fields << item.At().toString(Qt::ISODateWithMs) << QStringLiteral("read-out from %1").arg(item.Source)
                   << QString::fromLatin1(item.Bytes.toHex(' '));
            break;
        case jkFile:
            fields << item.At().toString(Qt::ISODateWithMs) << QStringLiteral("file %1").arg(item.Source)
                   << QString::fromLatin1(item.Bytes.toBase64());
            break;
        }
        fields << reason;
        text += fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    if (file.write(text) != text.size())
        return file.errorString();
    if (!file.flush())
        return file.errorString();
    return QString();
}

QString NewRunKey()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}
