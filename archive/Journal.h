#pragma once

#include "archive/Archive.h"
#include "base/FileIdentity.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The journal: what the archive's writer has been handed and has not
// written yet, in files, so that neither a database that does not answer
// nor the end of the program (closed, killed, a power cut) loses it.
//
// Each run of a writer has its journal in segments: "<stem>-<run key>" (the
// first), then "<stem>-<run key>-2", "-3", ... (TArchiveConfig::
// JournalStem: beside the SQLite file, or beside the settings file for
// PostgreSQL), all held by one lock file "<stem>-<run key>.lock" while the
// run lives. A segment is only ever appended to: a magic line, a header
// record (the run: plant, writer, database), then item records (a live
// sample, a logger read-out, an imported file, each with its number in the
// run) and done records ("every item up to number N is on the archive's
// disk"). Every record carries its length and a CRC-32. Reading steps over
// a stretch that is damaged (a flipped byte, a record cut off by a crash)
// to the next whole record, and over a record of a type it does not know;
// it counts both.
//
// A new segment is begun once the one appended to is large, whatever
// waits; an older one is removed once everything in it is durable in the
// archive, so that a run that goes on for months keeps only a few segments
// while the database keeps up.
//
// Segments whose lock is free belong to a run that ended without writing
// everything: the next writer of the same archive replays them, run by run
// and by their first item, before anything new, then removes them. One
// that was damaged is kept beside them under a name of its own
// ("<segment>.damaged"); one that cannot be read at all is left where it is.

enum TJournalItemKind : quint8 {
    jkSample = 1,
    jkLoggerReadout = 2, // the 255 bytes of an energy dump, as they came
    jkFile = 3,          // an energy log file's bytes, for import
};

struct TJournalItem {
    TJournalItemKind Kind = jkSample;
    qint64 Number = 0;     // its order in the run, from 1
    TSample Sample;        // jkSample
    QByteArray Bytes;      // the dump or the file's bytes
    qint64 AtMSecs = 0;    // arrival, or the file's modification (ms since 1970 UTC)
    int AtOffset = 0;      // seconds east of UTC then, so that its local date stays
    QString Source;        // the port, or the file's path
    QDate Today;           // a file: the day it was handed over (for two-digit years)
    TReadoutOrigin Origin; // a logger read-out: how it came

    QDateTime At() const;
    void SetAt(const QDateTime& at);
    // The read-out a read-out item stands for (one of the logger in doubt
    // without its days, see LoggerReadoutDoubt). Raises EArchiveError for
    // bytes that are no read-out (a file that is no energy log file).
    TReadout Readout(std::optional<double> peakPowerKWp = {}) const;
};

struct TJournalHeader {
    TWriterRun Run;
    QString Database; // the archive's display name (never with a password)
};

// One record as read back.
struct TJournalRecord {
    enum TType : quint8 { jrHeader = 'H', jrItem = 'I', jrDone = 'D' };
    TType Type = jrItem;
    TJournalHeader Header;
    TJournalItem Item;
    qint64 DoneThrough = 0;
};

// Record bytes, as appended.
QByteArray JournalHeaderRecord(const TJournalHeader& header);
QByteArray JournalItemRecord(const TJournalItem& item);
QByteArray JournalDoneRecord(qint64 doneThrough);
// A record of any type byte, framed as every record is (as a later version
// of the program may write one; for tests).
QByteArray JournalRecordOfType(quint8 type, const QByteArray& payload);

// The journal of a run, being written: its lock, the segment appended to,
// and the older segments not yet removed.
class TJournalFile {
public:
    // Takes the run's lock and creates its first segment. Raises
    // EArchiveError when either cannot be made.
    TJournalFile(const QString& stem, const TJournalHeader& header);
    ~TJournalFile(); // closes it and lets go of the lock; the files stay

    // The segment appended to (empty after LetGo, until NextSegment).
    QString Path() const { return path_; }
    int Segment() const { return segment_; }
    // Bytes of whole records in it.
    qint64 Size() const { return size_; }
    // The file it is, as it was made.
    TFileIdentity Identity() const { return identity_; }

    // Appends records to the segment; with sync, waits until they are on
    // the disk. On failure the segment is cut back to its whole records and
    // the reason returned; empty on success.
    QString Append(const QByteArray& records, bool sync);

    // Begins the next segment, which is appended to from now on; the one
    // before is closed and stays until RemoveSegment. Returns the reason
    // when it cannot be made (the one before is then still appended to).
    QString NextSegment();

    // Why the segment appended to is no longer the file at its path
    // (deleted, its folder removed, another file in its place); empty while
    // it is there.
    QString Gone() const;
    // The segment that is gone is given up: nothing is appended until
    // NextSegment makes another one.
    void LetGo();

    // Removes a closed segment of this run, or forgets one that is gone.
    // False when it is there and cannot be removed (Windows: someone has it
    // open): it is tried again later.
    bool RemoveSegment(const QString& path);
    // Removes every segment and the lock, for good.
    void Remove();

private:
    QString Create(int segment);
    QString EnsureLock();
    void ReleaseLock();
    QString SegmentPath(int segment) const;

    QString stem_;
    QString runPath_; // "<stem>-<run key>", the first segment's name
    TJournalHeader header_;
    std::unique_ptr<QLockFile> lock_;
    QFile file_;
    QString path_;
    int segment_ = 0;
    qint64 size_ = 0;
    TFileIdentity identity_;
    struct TSegmentFile {
        QString Path;
        TFileIdentity Identity; // as made: a file that took its place later is not removed
    };
    std::vector<TSegmentFile> segments_;
    bool broken_ = false;
};

// Reads a journal file from its start, or from a given offset.
class TJournalReader {
public:
    explicit TJournalReader(const QString& path);
    bool IsOpen() const { return file_.isOpen(); }
    // Why it cannot be read: the system's reason, "it is a folder", "its
    // first line is not that of a journal".
    QString Error() const { return error_; }
    // The next whole record; false at the end of the file or of what
    // `limit` allows (bytes from the file's start). A stretch that holds no
    // whole record (a damaged byte, a record cut off) is stepped over: the
    // reader goes on, byte by byte, to the next place where a length that
    // fits is followed by as many bytes and a CRC-32 that matches them. A
    // whole record of a type (or an item of a kind) it does not know is
    // stepped over as well.
    bool Next(TJournalRecord& record, qint64 limit = -1);
    qint64 Offset() const { return offset_; }
    void Seek(qint64 offset);

    // What was stepped over so far: bytes of damaged stretches, and whole
    // records of an unknown type or kind.
    qint64 SkippedBytes() const { return skippedBytes_; }
    int UnknownRecords() const { return unknownRecords_; }

private:
    enum TParse { pOk, pUnknown, pBad };
    TParse Parse(qint64 at, qint64 end, TJournalRecord& record, quint32& length);
    const char* Bytes(qint64 at, qint64 size, qint64 end);

    QFile file_;
    qint64 offset_ = 0;
    QString error_;
    QByteArray window_; // the file's bytes from windowAt_ on
    qint64 windowAt_ = 0;
    qint64 skippedBytes_ = 0;
    int unknownRecords_ = 0;
};

// A segment that a run left behind, its run locked for replaying: its
// header and what in it is not written yet.
struct TOrphanJournal {
    QString Path;
    TJournalHeader Header;
    qint64 DoneThrough = 0; // the run's done mark: the highest in any of its segments
    qint64 FirstItem = 0;   // the number of the first item in this segment (0: none)
    qint64 Pending = 0;     // items in this segment after the run's done mark
    // Stepped over when it was read (TJournalReader): it is damaged.
    qint64 SkippedBytes = 0;
    int UnknownRecords = 0;
    std::shared_ptr<QLockFile> Lock; // the run's, shared by its segments
};

// Why the journal file made as `made` is no longer at path: "its folder F
// was removed while the tool ran", "it was deleted while the tool ran",
// "another file took its place while the tool ran"; empty while it is.
QString JournalFileGone(const QString& path, const TFileIdentity& made);

// A journal file that cannot be read at all, and why.
struct TUnreadableJournal {
    QString Path;
    QString Reason;
};

// The segments of ended runs under stem that no living run holds, ordered
// by run (oldest first) and within a run by their first item, each run
// locked for this process. Files that cannot be read as a journal (no
// permission, a damaged header, a folder in the place of a file) are left
// alone and go to *unreadable.
std::vector<TOrphanJournal> TakeOrphanJournals(const QString& stem, std::vector<TUnreadableJournal>* unreadable = nullptr);

// The journal files under stem, every segment of every run, whoever holds
// them (for a quick look at start-up whether anything waits).
QStringList JournalFiles(const QString& stem);

// A damaged journal file is kept under a name beside it that says so and
// is no journal's ("<path>.damaged", "<path>.damaged-2", ...; none is
// overwritten). Returns the new path, or empty when it cannot be renamed.
QString KeepDamagedJournal(const QString& path);

// Where items that the archive refuses are kept, as text: beside the
// journal, "<archive>.set-aside.txt".
QString SetAsideFile(const QString& stem);

// Appends one line per item to the set-aside file: time, kind, what it
// holds, and the reason. Returns the reason on failure, else empty.
QString AppendSetAside(const QString& path, const std::vector<TJournalItem>& items, const QString& reason);

// A run key: 16 hexadecimal digits, random.
QString NewRunKey();
