#pragma once

#include "archive/Archive.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QThread;
class TArchiveWorker;
class TJournalThread;
struct TJournalItem;
struct TWriterShared;

// The archive's write path for the window. The window owns one writer and
// hands it what the logger sends; the writer keeps it and writes it on
// threads of its own:
// - a journal thread appends everything handed over to the journal
//   (archive/Journal.h) and syncs it to the disk within a fifth of a
//   second, so that at most about a second of data is at risk whatever the
//   database does (killed, power cut), and keeps watch over the database
//   calls. The journal is kept in segments: a new one is begun once the one
//   appended to is large (JournalSegmentBytes), and an old one is removed
//   once everything in it is durable in the archive (SQLite: after the
//   checkpoint of the write-ahead log into the archive's file, which is
//   still the one at its path; PostgreSQL: committed), so that the journal
//   stays small however long the tool runs while the database keeps up;
// - a database thread, with its own connection, writes live samples in one
//   transaction about once a second, each read-out in a transaction of its
//   own, imports energy log files, folds old samples now and then
//   (FoldAfterDays, by a time it can trust, in steps of a day) except those
//   pinned, and counts its beat so that a second program writing the same
//   plant is noticed.
//
// Handing over takes a few microseconds on the window's thread and never
// waits for the database or the disk. At most kMemoryItems items wait in
// memory; while the database cannot be written, the rest waits only in the
// journal and is read back from it in order: a long outage costs disk,
// not memory. What a run leaves unwritten (the database failed until the
// end, the program was killed, the power went) is written at the next start
// of a writer on the same archive, before anything new, and the journal is
// then removed. A journal of an earlier run that was damaged is written as
// far as it can be read and kept (JournalDamaged); one that cannot be read
// at all is said and left where it is (JournalUnreadable).
//
// Faults: a connection fault (server down, disk full, a file locked or
// read-only, no rights, a statement that took longer than its limit, the
// SQLite file deleted or replaced or its folder removed while the tool
// ran) is tried again, after 2 s, then twice as long each time up to
// MaxRetryMs. Each new reason (or database) is reported once with Failed
// until a write works again (Recovered). An SQLite file that is no longer
// the one written (deleted, replaced, its folder removed) is not written
// into; the path is opened again as at the start (a new archive where there
// is none, none where another program's file is), and what was written
// since the last durable point is written again from the journal, since
// SQLite may have left it in a write-ahead log that stayed behind. An item
// the database refuses is set aside, with the reason, in a text file beside
// the journal (SetAside) and the rest goes on. An archive this program cannot use
// (tables of a newer version, a damaged file, another program's file) is
// reported once and not tried again in this run; everything stays in the
// journal for a later run. A journal that cannot be written (JournalFailed)
// or that went away while the tool ran (JournalGone) leaves what waits in
// memory only.
//
// TForm1 creates the writer when the first live values or read-out come
// (at start-up when a journal waits), hands over every decoded message,
// shows the reports in one non-modal box, and calls Shutdown before the
// window comes apart; the history window pins the day it shows, imports
// files through it and shows its state.
class TArchiveWriter : public QObject {
    Q_OBJECT
public:
    struct TTiming {
        int FlushMs = 1000;       // handed-over data is written this often
        int RetryMs = 2000;       // after a fault, the first try comes this much later
        int FoldMs = 600000;      // old samples are folded this often
        int MaxRetryMs = 30000;   // tries after faults come at least this often
        int StatementLimitMs = kStatementTimeoutMs + 5000; // a database call taking longer is ended
        int BeatMs = 60000;       // the writer's beat is counted up this often
        qint64 JournalSegmentBytes = kJournalSegmentBytes; // a new journal segment is begun beyond this
    };
    using TClock = std::function<QDateTime()>;

    static constexpr int kShutdownWaitMs = 3000;
    static constexpr qint64 kJournalSegmentBytes = 1024 * 1024;
    // Items (samples, read-outs, files) kept in memory at most while they
    // wait; the rest waits in the journal only.
    static constexpr int kMemoryItems = 10000;

    explicit TArchiveWriter(const TArchiveConfig& config, QObject* parent = nullptr);
    // For tests: other intervals, and a clock that decides what "old" is
    // for folding and what "today" is for imports.
    TArchiveWriter(const TArchiveConfig& config, const TTiming& timing, TClock clock, QObject* parent = nullptr);
    // Shuts down (see Shutdown) unless done already.
    ~TArchiveWriter() override;

    // A live-values message that arrived at a time (milliseconds since 1970
    // UTC, or a QDateTime). The time is kept as it is, also when it repeats
    // or goes back (a clock set back): such a sample gets a sequence number
    // of its own.
    void AddSample(qint64 msecsSinceEpoch, const TLiveValues& values);
    void AddSample(const QDateTime& at, const TLiveValues& values);

    // A 255-byte energy dump that arrived at readAt through port, and how it
    // came: one in doubt is kept as it came, without its days (Doubted).
    // Raises EArchiveError when dump does not have 255 bytes.
    void AddReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port,
                    const TReadoutOrigin& origin = {});

    // Energy log files to import; each one's result comes with FileImported.
    void ImportFiles(const QStringList& paths);

    // Samples in [from, to) are not folded until UnpinSamples (the range a
    // history window shows).
    void PinSamples(const QDateTime& from, const QDateTime& to);
    void UnpinSamples();

    // Samples, read-outs and files handed over (and left by earlier runs)
    // and not yet in the database. Right after the writer is made, it waits
    // (at most kCountWaitMs) until what earlier runs left is counted.
    qint64 Unwritten() const;
    static constexpr int kCountWaitMs = 5000;
    // Of those, the ones kept in no journal (it could not be written): lost
    // when the program ends.
    qint64 NotJournaled() const;
    // The journal file of this run (the segment appended to last).
    QString JournalPath() const;

    // What is not in the database yet, counted at one moment.
    struct TCounts {
        qint64 Unwritten = 0;    // as Unwritten()
        qint64 InFlight = 0;     // of those, in the database call under way: they may be in the database already
        qint64 NotJournaled = 0; // of Unwritten, in no journal (as NotJournaled())
        qint64 InFlightNotJournaled = 0; // of InFlight, in no journal
    };
    // Now; after Shutdown, as Shutdown left them: when it did not wait for
    // a database call that did not end in time, that call's items are
    // InFlight (the call may still write them; nothing is begun after it).
    TCounts Counts() const;

    // What the writer says about itself, for a status line.
    struct TState {
        bool Failing = false;
        QString Reason;         // the last fault's
        QDateTime Since;        // of the fault, or of the last time writing worked again
        bool Recovered = false; // writing works again after a fault
        bool Unusable = false;  // not tried again in this run (see Failed)
        bool NoDriver = false;  // Unusable as this program has no driver for the database: one with it writes what waits
        bool InMemoryOnly = false; // the journal cannot be written now: what waits is kept in memory only
    };
    TState State() const;

    // Writes what is left, then stops the threads, waiting at most waitMs
    // for the database. True when everything handed over is in the
    // database; else it waits in the journal (Unwritten, JournalPath) or,
    // where the journal could not be written either, is lost
    // (NotJournaled). When the database does not answer in time, its thread
    // is left to end on its own and the window goes on closing: the call
    // under way may still write its items (Counts().InFlight), nothing is
    // begun after it, and the journal keeps them all the same. Later
    // hand-overs are dropped.
    bool Shutdown(int waitMs = kShutdownWaitMs);

    // Whether both threads answered the ping of the call before (or none was
    // sent yet); then pings them anew. Called now and then (a service's
    // watchdog): a thread stuck for good stops the answers.
    bool ThreadsAnswer();

    // The journal files that earlier runs on this archive left (held by no
    // living run or not): a writer made now writes them first.
    static QStringList WaitingJournals(const TArchiveConfig& config);

signals:
    // A new fault: the first of an episode, or one with another reason.
    void Failed(const QString& database, const QString& reason);
    // Writing works again after Failed; nothing was lost.
    void Recovered(const QString& database);
    // Items the database refuses, set aside with the reason into file.
    void SetAside(int count, const QString& reason, const QString& file);
    // The journal cannot be written: what cannot be written into the
    // database either is kept in memory only.
    void JournalFailed(const QString& journal, const QString& reason);
    // Another program writes the same plant into the same archive now
    // (said once for each).
    void SharedPlant(const QString& database, const QString& plant, const QString& host, qint64 process);
    // A read-out (of the logger or a file) is in the archive now.
    void ReadoutStored(const QDateTime& readAt);
    // A logger read-out that is not trusted for its days was kept as it
    // came, without them (reason: LoggerReadoutDoubt's).
    void Doubted(const QDateTime& readAt, const QString& reason);
    // An import is done: added is false for a file that was there already;
    // error is set when the file could not be read as an energy log file.
    void FileImported(const QString& path, bool added, const QString& error);
    // A journal that an earlier run left was damaged: what could be read of
    // it is written (keptItems items); skippedBytes bytes that hold no whole
    // record, and unknownRecords records of a kind this program does not
    // know, were stepped over. The file is kept as keptAs beside it (a name
    // no journal has; journal itself where it cannot be renamed).
    void JournalDamaged(const QString& journal, qint64 keptItems, qint64 skippedBytes, qint64 unknownRecords,
                        const QString& keptAs);
    // A journal that an earlier run left cannot be read at all (no
    // permission, its header damaged, a folder in its place): what it holds
    // is not in the archive; it is left where it is (and said again at the
    // next start).
    void JournalUnreadable(const QString& journal, const QString& reason);
    // This run's journal went away while it ran (deleted, its folder
    // removed): inMemory items that waited in it are kept in memory only
    // from now on, and so is what comes until a journal can be made again;
    // lost items were in it only (read back from it later) and cannot be
    // had. Said once until a journal is there again.
    void JournalGone(const QString& journal, const QString& reason, qint64 inMemory, qint64 lost);

private:
    // The one way in for what is handed over (nothing once closed);
    // flushNow: the journal thread does not gather first.
    void Enqueue(std::vector<TJournalItem> items, bool flushNow);
    void WaitForEarlierRuns() const;

    std::shared_ptr<TWriterShared> shared_;
    QThread* thread_ = nullptr;
    TArchiveWorker* worker_ = nullptr;
    TJournalThread* journal_ = nullptr;
    std::optional<TCounts> atExit_;
};
