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
#include <limits>
#include <map>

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
    // Every kind of item is named: a new one does not compile until it is.
    switch (Kind) {
    case jkFile:
        return FileReadout(Bytes, At(), Source, Today);
    case jkLoggerReadout:
        return LoggerReadout(Bytes, At(), Source, Origin, peakPowerKWp);
    case jkSample:
        break;
    }
    throw EArchiveError(QStringLiteral("A journal item of kind %1 is no read-out.").arg(static_cast<int>(Kind)));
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
                     switch (item.Kind) {
                     case jkSample: {
                         const TSample& s = item.Sample;
                         out << s.MSecs << s.Seq << qint32(s.Values.Leistung) << qint32(s.Values.SolarU)
                             << qint32(s.Values.NetzU) << qint32(s.Values.Temperatur);
                         break;
                     }
                     case jkLoggerReadout:
                     case jkFile:
                         out << item.AtMSecs << qint32(item.AtOffset) << item.Source << item.Bytes << item.Today
                             << OriginFlags(item.Origin);
                         break;
                     }
                 }));
}

QByteArray JournalDoneRecord(qint64 doneThrough)
{
    return Frame(TJournalRecord::jrDone, Payload([&](QDataStream& out) { out << doneThrough; }));
}

QByteArray JournalRecordOfType(quint8 type, const QByteArray& payload)
{
    return Frame(static_cast<TJournalRecord::TType>(type), payload);
}

// ---------------------------------------------------------------- TJournalFile

namespace {

// A path as a text for the user names it (with "\\" on Windows).
QString Shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// A lock whose file went with its folder: letting go of it would only make
// Qt say that it cannot remove the file. It is kept for the life of the
// process instead (its descriptor goes with the process).
void KeepLockForever(std::unique_ptr<QLockFile> lock)
{
    static auto* kept = new std::vector<std::unique_ptr<QLockFile>>;
    kept->push_back(std::move(lock));
}

} // namespace

TJournalFile::TJournalFile(const QString& stem, const TJournalHeader& header)
    : stem_(stem), runPath_(JournalName(stem, header.Run.RunKey)), header_(header)
{
    QString cause = EnsureLock();
    if (!cause.isEmpty())
        throw EArchiveError(QStringLiteral("The journal %1 cannot be made: %2.").arg(Shown(runPath_), cause), afConnection,
                            cause);
    const QString error = Create(1);
    if (!error.isEmpty()) {
        ReleaseLock();
        throw EArchiveError(error, afConnection, error.section(QStringLiteral(": "), -1));
    }
}

TJournalFile::~TJournalFile()
{
    file_.close();
    ReleaseLock();
}

QString TJournalFile::SegmentPath(int segment) const
{
    return segment <= 1 ? runPath_ : QStringLiteral("%1-%2").arg(runPath_).arg(segment);
}

QString TJournalFile::EnsureLock()
{
    const QString lockPath = runPath_ + QStringLiteral(".lock");
    if (lock_ && QFileInfo::exists(lockPath))
        return QString();
    // None yet, or its file went (with its folder): taken (again).
    ReleaseLock();
    lock_ = std::make_unique<QLockFile>(lockPath);
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return QString();
    const QString folder = QFileInfo(runPath_).absolutePath();
    // Paths in the form the archive's other texts have (the same box
    // names the archive's file).
    const QString cause = !QFileInfo(folder).isDir() ? QStringLiteral("its folder %1 does not exist").arg(Shown(folder))
        : lock_->error() == QLockFile::LockFailedError ? QStringLiteral("another run holds it")
                                                       : QStringLiteral("no file can be made in its folder %1").arg(Shown(folder));
    lock_.reset();
    return cause;
}

void TJournalFile::ReleaseLock()
{
    if (!lock_)
        return;
    const QString lockPath = runPath_ + QStringLiteral(".lock");
    if (lock_->isLocked() && !QFileInfo::exists(lockPath)) {
        // Its file is gone. Where its folder is there (made anew), an empty
        // file stands in for it, so that letting go removes that one.
        QFile standIn(lockPath);
        if (!QFileInfo(QFileInfo(lockPath).absolutePath()).isDir() || !standIn.open(QIODevice::WriteOnly)) {
            KeepLockForever(std::move(lock_));
            return;
        }
        standIn.close();
    }
    lock_.reset();
}

QString TJournalFile::Create(int segment)
{
    // A name that is taken (a segment of this run that came back with its
    // folder) is passed over: nothing there is overwritten.
    QString error;
    for (int tries = 0; tries < 100; ++tries, ++segment) {
        const QString path = SegmentPath(segment);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            error = QStringLiteral("The journal %1 cannot be made: %2").arg(Shown(path), file.errorString());
            if (QFileInfo::exists(path))
                continue;
            return error;
        }
        file.close();
        file_.close();
        file_.setFileName(path);
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            error = QStringLiteral("The journal %1 cannot be made: %2").arg(Shown(path), file_.errorString());
            QFile::remove(path);
            return error;
        }
        const QString previous = path_;
        const qint64 previousSize = size_;
        path_ = path;
        size_ = 0;
        broken_ = false;
        error = Append(kMagic + JournalHeaderRecord(header_), true);
        if (!error.isEmpty()) {
            file_.close();
            QFile::remove(path);
            path_ = previous;
            size_ = previousSize;
            // The segment before goes on being appended to, where there is one.
            if (!path_.isEmpty()) {
                file_.setFileName(path_);
                if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                    broken_ = true;
            }
            return error;
        }
        segment_ = segment;
        identity_ = IdentityOfOpenFile(file_.handle());
        segments_.push_back({path, identity_});
        return QString();
    }
    return error;
}

QString TJournalFile::NextSegment()
{
    const QString cause = EnsureLock();
    if (!cause.isEmpty())
        return QStringLiteral("The journal %1 cannot be made: %2.").arg(Shown(SegmentPath(segment_ + 1)), cause);
    return Create(segment_ + 1);
}

QString TJournalFile::Gone() const
{
    return path_.isEmpty() ? QString() : JournalFileGone(path_, identity_);
}

QString JournalFileGone(const QString& path, const TFileIdentity& made)
{
    if (!made.Valid)
        return QString();
    const TFileIdentity now = IdentityOfPath(path);
    if (now == made)
        return QString();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("its folder %1 was removed while the tool ran").arg(Shown(folder));
    if (!now.Valid)
        return QStringLiteral("it was deleted while the tool ran");
    return QStringLiteral("another file took its place while the tool ran");
}

void TJournalFile::LetGo()
{
    file_.close();
    path_.clear();
    size_ = 0;
    identity_ = TFileIdentity();
}

bool TJournalFile::RemoveSegment(const QString& path)
{
    const auto it = std::find_if(segments_.begin(), segments_.end(),
                                 [&](const TSegmentFile& s) { return s.Path == path; });
    if (it == segments_.end())
        return true;
    if (path == path_)
        file_.close(); // Windows removes no file that is open
    // Only the file this run made: one that took its place is left alone.
    if (IdentityOfPath(path) == it->Identity && it->Identity.Valid && !QFile::remove(path))
        return false;
    segments_.erase(it);
    if (path == path_)
        LetGo();
    return true;
}

void TJournalFile::Remove()
{
    file_.close();
    for (const TSegmentFile& s : segments_)
        if (s.Identity.Valid && IdentityOfPath(s.Path) == s.Identity)
            QFile::remove(s.Path);
    segments_.clear();
    LetGo();
    ReleaseLock();
}

QString TJournalFile::Append(const QByteArray& records, bool sync)
{
    if (broken_ || !file_.isOpen())
        return QStringLiteral("The journal %1 cannot be written: %2")
            .arg(Shown(path_.isEmpty() ? runPath_ : path_), broken_ ? QStringLiteral("a record in it is cut off")
                                                             : QStringLiteral("it is not open"));
    errno = 0;
    const qint64 written = file_.write(records);
    if (written != records.size()) {
        // The system's reason (QFile may say "Unknown error" for a file
        // grown past its limit).
        const QString reason = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file_.errorString();
        // Cut off the part of a record that may have been written, so that
        // the next records follow whole ones; where that fails, nothing
        // more is added to this file (a reader steps over the cut).
        if (!file_.resize(size_))
            broken_ = true;
        return QStringLiteral("The journal %1 cannot be written: %2").arg(Shown(path_), reason);
    }
    size_ += written;
    if (sync && !SyncToDisk(file_))
        return QStringLiteral("The journal %1 cannot be written to the disk: %2")
            .arg(Shown(path_), file_.errorString());
    return QString();
}

// ---------------------------------------------------------------- TJournalReader

namespace {

// What a reader holds of the file at once: two of the largest records, so
// that looking for the next whole one after a damaged stretch reads the
// file about once.
constexpr qint64 kWindowBytes = 2 * qint64(kMaxRecordBytes) + 16;

} // namespace

TJournalReader::TJournalReader(const QString& path)
{
    // A folder or a named pipe in a journal's place is not opened (a pipe
    // would block the open until a writer comes).
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        error_ = info.isDir() ? QStringLiteral("it is a folder") : QStringLiteral("it is no regular file");
        return;
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error_ = file_.errorString();
        return;
    }
    if (file_.read(kMagic.size()) != kMagic) {
        error_ = QStringLiteral("its first line is not that of a journal");
        file_.close();
        return;
    }
    offset_ = kMagic.size();
}

void TJournalReader::Seek(qint64 offset)
{
    offset_ = std::max<qint64>(offset, kMagic.size());
}

const char* TJournalReader::Bytes(qint64 at, qint64 size, qint64 end)
{
    if (at >= windowAt_ && at + size <= windowAt_ + window_.size())
        return window_.constData() + (at - windowAt_);
    if (at + size > end || !file_.seek(at))
        return nullptr;
    // Never beyond end: what lies past it may still be written (the
    // segment being appended to).
    window_ = file_.read(std::min(end - at, std::max(size, kWindowBytes)));
    windowAt_ = at;
    return window_.size() >= size ? window_.constData() : nullptr;
}

TJournalReader::TParse TJournalReader::Parse(qint64 at, qint64 end, TJournalRecord& record, quint32& length)
{
    const char* head = Bytes(at, 4, end);
    if (!head)
        return pBad;
    length = GetU32(head);
    if (length == 0 || length > kMaxRecordBytes || at + 8 + qint64(length) > end)
        return pBad;
    const char* bytes = Bytes(at, 8 + qint64(length), end);
    if (!bytes || GetU32(bytes + 4 + length) != Crc32(bytes + 4, length))
        return pBad;
    // A whole record: one that cannot be read as one of this program's is
    // of a later version.
    QDataStream in(QByteArray::fromRawData(bytes + 5, length - 1));
    in.setVersion(kStreamVersion);
    record = TJournalRecord();
    record.Type = static_cast<TJournalRecord::TType>(bytes[4]);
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
        // A kind of a later version is stepped over (and counted).
        if (kind != jkSample && kind != jkLoggerReadout && kind != jkFile)
            return pUnknown;
        item.Kind = static_cast<TJournalItemKind>(kind);
        switch (item.Kind) {
        case jkSample: {
            qint32 p = 0, us = 0, un = 0, t = 0;
            in >> item.Sample.MSecs >> item.Sample.Seq >> p >> us >> un >> t;
            item.Sample.Values = {p, us, un, t};
            break;
        }
        case jkLoggerReadout:
        case jkFile: {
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
            break;
        }
        }
        break;
    }
    case TJournalRecord::jrDone:
        in >> record.DoneThrough;
        break;
    default:
        return pUnknown;
    }
    return in.status() == QDataStream::Ok ? pOk : pUnknown;
}

bool TJournalReader::Next(TJournalRecord& record, qint64 limit)
{
    if (!file_.isOpen())
        return false;
    for (;;) {
        const qint64 size = file_.size();
        const qint64 end = limit >= 0 ? std::min(limit, size) : size;
        if (offset_ >= end)
            return false;
        quint32 length = 0;
        TParse parsed = Parse(offset_, end, record, length);
        if (parsed == pBad) {
            // Damaged, or cut off at the end: on at the next place where a
            // whole record begins.
            const qint64 start = offset_;
            qint64 at = start + 1;
            for (; at + 9 <= end; ++at) {
                parsed = Parse(at, end, record, length);
                if (parsed != pBad)
                    break;
            }
            if (parsed == pBad) {
                skippedBytes_ += end - start;
                offset_ = end;
                return false;
            }
            skippedBytes_ += at - start;
            offset_ = at;
        }
        offset_ += 8 + qint64(length);
        if (parsed == pOk)
            return true;
        ++unknownRecords_;
    }
}

// ---------------------------------------------------------------- orphans

namespace {

// "-" and 16 hexadecimal digits: the run key; then, for the second segment
// on, "-" and its number.
constexpr int kRunKeyPart = 17;

} // namespace

QStringList JournalFiles(const QString& stem)
{
    if (stem.isEmpty())
        return {};
    const QFileInfo info(stem);
    const QDir folder = info.absoluteDir();
    static const QRegularExpression key(QStringLiteral("^-[0-9a-f]{16}(-[1-9][0-9]{0,8})?$"));
    QStringList files;
    // Not only files: a folder in a journal's place is one that cannot be
    // read, and is said.
    for (const QString& name : folder.entryList({info.fileName() + QStringLiteral("-*")},
                                                QDir::Files | QDir::Dirs | QDir::System | QDir::Hidden
                                                    | QDir::NoDotAndDotDot)) {
        if (key.match(name.mid(info.fileName().size())).hasMatch())
            files << folder.absoluteFilePath(name);
    }
    return files;
}

std::vector<TOrphanJournal> TakeOrphanJournals(const QString& stem, std::vector<TUnreadableJournal>* unreadable)
{
    // The segments of each run, by the run's first segment's name.
    std::map<QString, QStringList> runs;
    const int runName = static_cast<int>(QFileInfo(stem).fileName().size()) + kRunKeyPart;
    for (const QString& path : JournalFiles(stem)) {
        const QFileInfo info(path);
        runs[info.absoluteDir().absoluteFilePath(info.fileName().left(runName))] << path;
    }
    std::vector<TOrphanJournal> orphans;
    for (const auto& [run, paths] : runs) {
        auto lock = std::make_shared<QLockFile>(run + QStringLiteral(".lock"));
        lock->setStaleLockTime(0);
        if (!lock->tryLock(0))
            continue; // a run that lives (or a lock this process holds)
        struct TScan {
            TOrphanJournal Orphan;
            std::vector<std::pair<qint64, qint64>> Items; // runs of consecutive numbers
        };
        std::vector<TScan> scans;
        qint64 done = 0;
        for (const QString& path : paths) {
            TJournalReader reader(path);
            if (!reader.IsOpen()) {
                if (unreadable)
                    unreadable->push_back({path, reader.Error()});
                continue;
            }
            TJournalRecord record;
            if (!reader.Next(record) || record.Type != TJournalRecord::jrHeader || reader.SkippedBytes() > 0
                || reader.UnknownRecords() > 0) {
                if (unreadable)
                    unreadable->push_back({path, QStringLiteral("its header is damaged")});
                continue;
            }
            TScan scan;
            scan.Orphan.Path = path;
            scan.Orphan.Header = record.Header;
            scan.Orphan.Lock = lock;
            while (reader.Next(record)) {
                if (record.Type == TJournalRecord::jrItem) {
                    const qint64 n = record.Item.Number;
                    if (scan.Orphan.FirstItem == 0)
                        scan.Orphan.FirstItem = n;
                    if (!scan.Items.empty() && scan.Items.back().second + 1 == n)
                        scan.Items.back().second = n;
                    else
                        scan.Items.push_back({n, n});
                } else if (record.Type == TJournalRecord::jrDone) {
                    done = std::max(done, record.DoneThrough);
                }
            }
            scan.Orphan.SkippedBytes = reader.SkippedBytes();
            scan.Orphan.UnknownRecords = reader.UnknownRecords();
            scans.push_back(std::move(scan));
        }
        // The run's done mark is the highest in any of its segments: a
        // later segment says how far the items of the earlier ones got.
        for (TScan& scan : scans) {
            scan.Orphan.DoneThrough = done;
            for (const auto& [first, last] : scan.Items)
                scan.Orphan.Pending += std::max<qint64>(0, last - std::max(first, done + 1) + 1);
            orphans.push_back(std::move(scan.Orphan));
        }
    }
    const auto first = [](const TOrphanJournal& o) {
        return o.FirstItem > 0 ? o.FirstItem : std::numeric_limits<qint64>::max();
    };
    std::sort(orphans.begin(), orphans.end(), [&](const TOrphanJournal& a, const TOrphanJournal& b) {
        const TWriterRun& ra = a.Header.Run;
        const TWriterRun& rb = b.Header.Run;
        if (ra.Started != rb.Started)
            return ra.Started < rb.Started;
        if (ra.RunKey != rb.RunKey)
            return ra.RunKey < rb.RunKey;
        if (first(a) != first(b))
            return first(a) < first(b);
        return a.Path < b.Path;
    });
    return orphans;
}

QString KeepDamagedJournal(const QString& path)
{
    for (int n = 1; n < 1000; ++n) {
        const QString target = n == 1 ? path + QStringLiteral(".damaged") : QStringLiteral("%1.damaged-%2").arg(path).arg(n);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        // Never over another file: rename refuses an existing target.
        if (QFile::rename(path, target))
            return target;
        if (!QFileInfo::exists(target))
            return QString();
    }
    return QString();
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
