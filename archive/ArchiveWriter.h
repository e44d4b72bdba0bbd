#pragma once

#include "archive/Archive.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;
class TArchiveWorker;
class TJournalThread;
struct TWriterShared;

// The archive's write path for the window. The window owns one writer and
// hands it what the logger sends; the writer keeps it and writes it on
// threads of its own:
// - a journal thread appends everything handed over to the journal file
//   (archive/Journal.h) and syncs it to the disk within a fifth of a
//   second, so that at most about a second of data is at risk whatever the
//   database does (killed, power cut), and keeps watch over the database
//   calls;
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
// journal file and is read back from it in order: a long outage costs disk,
// not memory. What a run leaves unwritten (the database failed until the
// end, the program was killed, the power went) is written at the next start
// of a writer on the same archive, before anything new, and the journal is
// then removed.
//
// Faults: a connection fault (server down, disk full, a file locked or
// read-only, no rights, a statement that took longer than its limit) is
// tried again, after 2 s, then twice as long each time up to MaxRetryMs. Each
// new reason (or database) is reported once with Failed until a write works
// again (Recovered). An item the database refuses is set aside, with the
// reason, in a text file beside the journal (SetAside) and the rest goes on.
// An archive this program cannot use (tables of a newer version, a damaged
// file, another program's file) is reported once and not tried again in
// this run; everything stays in the journal for a later run.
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
    };
    using TClock = std::function<QDateTime()>;

    static constexpr int kShutdownWaitMs = 3000;
    // Items (samples, read-outs, files) kept in memory at most while they
    // wait; the rest waits in the journal file only.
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
    // and not yet in the database.
    qint64 Unwritten() const;
    // Of those, the ones kept in no journal (it could not be written): lost
    // when the program ends.
    qint64 NotJournaled() const;
    // The journal file of this run.
    QString JournalPath() const;

    // What the writer says about itself, for a status line.
    struct TState {
        bool Failing = false;
        QString Reason;         // the last fault's
        QDateTime Since;        // of the fault, or of the last time writing worked again
        bool Recovered = false; // writing works again after a fault
        bool Unusable = false;  // not tried again in this run (see Failed)
    };
    TState State() const;

    // Writes what is left, then stops the threads, waiting at most waitMs
    // for the database. True when everything handed over is in the
    // database; else it waits in the journal (Unwritten, JournalPath) or,
    // where the journal could not be written either, is lost
    // (NotJournaled). When the database does not answer in time, its thread
    // is left to end on its own and the window goes on closing. Later
    // hand-overs are dropped.
    bool Shutdown(int waitMs = kShutdownWaitMs);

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
    // A logger read-out that is not trusted for its days was kept as it
    // came, without them (reason: LoggerReadoutDoubt's).
    void Doubted(const QDateTime& readAt, const QString& reason);
    // An import is done: added is false for a file that was there already;
    // error is set when the file could not be read as an energy log file.
    void FileImported(const QString& path, bool added, const QString& error);

private:
    std::shared_ptr<TWriterShared> shared_;
    QThread* thread_ = nullptr;
    TArchiveWorker* worker_ = nullptr;
    TJournalThread* journal_ = nullptr;
};
