#pragma once

#include "archive/Archive.h"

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
// written yet, in a file, so that neither a database that does not answer
// nor the end of the program (closed, killed, a power cut) loses it.
//
// One file per run of a writer, "<stem>-<run key>" (TArchiveConfig::
// JournalStem: beside the SQLite file, or beside the settings file for
// PostgreSQL), held by a lock file "<file>.lock" while the run lives. The
// file is only ever appended to: a magic line, a header record (the run:
// plant, writer, database), then item records (a live sample, a logger
// read-out, an imported file, each with its number in the run) and done
// records ("every item up to number N is in the archive or set aside").
// Every record carries its length and a CRC-32, so that a record cut off by
// a crash ends the file where it was cut, and nothing before it is lost.
//
// A file whose lock is free belongs to a run that ended without writing
// everything: the next writer of the same archive replays it before
// anything new, then removes it. A file that no longer holds anything
// unwritten is removed (when the run ends, or once it has grown and
// everything in it is written and durable in the database: the run then
// starts a new one).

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

// The journal file of a run, being written: created with its header under
// the run's lock; appended to; removed once nothing in it is unwritten.
class TJournalFile {
public:
    // Creates the file "<stem>-<run key>" (and its lock). Raises
    // EArchiveError when it cannot be made.
    TJournalFile(const QString& stem, const TJournalHeader& header);
    ~TJournalFile(); // closes it and lets go of the lock; the file stays

    QString Path() const { return path_; }
    // Bytes of whole records in the file.
    qint64 Size() const { return size_; }

    // Appends records; with sync, waits until they are on the disk. On
    // failure the file is cut back to its whole records and the reason
    // returned; empty on success.
    QString Append(const QByteArray& records, bool sync);

    // Removes the file (everything in it is written) and starts it again,
    // empty but for its header. Returns the reason on failure.
    QString Restart();
    // Removes the file and its lock for good.
    void Remove();

private:
    QString Open();

    QString stem_;
    QString path_;
    TJournalHeader header_;
    std::unique_ptr<QLockFile> lock_;
    QFile file_;
    qint64 size_ = 0;
    bool broken_ = false;
};

// Reads a journal file from its start, or from a given offset.
class TJournalReader {
public:
    explicit TJournalReader(const QString& path);
    bool IsOpen() const { return file_.isOpen(); }
    QString Error() const { return error_; }
    // The next whole record; false at the end of the file or of what
    // `limit` allows (bytes), or at a record that was cut off or damaged.
    bool Next(TJournalRecord& record, qint64 limit = -1);
    qint64 Offset() const { return offset_; }
    void Seek(qint64 offset);

private:
    QFile file_;
    qint64 offset_ = 0;
    QString error_;
};

// A journal that a run left behind, locked for replaying: its header and
// what in it is not written yet.
struct TOrphanJournal {
    QString Path;
    TJournalHeader Header;
    qint64 DoneThrough = 0; // the last done record's number
    qint64 Pending = 0;     // items after it
    std::shared_ptr<QLockFile> Lock;
};

// The journals of ended runs under stem that no living run holds, oldest
// run first, each locked for this process. Files that cannot be read as a
// journal are left alone.
std::vector<TOrphanJournal> TakeOrphanJournals(const QString& stem);

// The journal files under stem, whoever holds them (for a quick look at
// start-up whether anything waits).
QStringList JournalFiles(const QString& stem);

// Where items that the archive refuses are kept, as text: beside the
// journal, "<archive>.set-aside.txt".
QString SetAsideFile(const QString& stem);

// Appends one line per item to the set-aside file: time, kind, what it
// holds, and the reason. Returns the reason on failure, else empty.
QString AppendSetAside(const QString& path, const std::vector<TJournalItem>& items, const QString& reason);

// A run key: 16 hexadecimal digits, random.
QString NewRunKey();
