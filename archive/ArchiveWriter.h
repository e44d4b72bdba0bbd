#pragma once

#include "archive/Archive.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;
class TArchiveWorker;
struct TArchiveQueue;

// The archive's write path for the window. The window owns one writer and
// hands it what the logger sends; the writer keeps it in memory and writes
// it on a thread of its own, with its own database connection:
// - live samples in one transaction about once a second,
// - each read-out in one transaction, also about once a second,
// - energy log files to import, read there as well,
// - old samples folded now and then (FoldAfterDays), except those pinned.
//
// Handing over takes a few microseconds on the window's thread and never
// waits for the database. With nothing to write, the writer's thread sleeps
// until something is handed over. When the database cannot be opened or written
// (disk full, server down, a read-only file), the writer keeps everything in
// memory, in order, tries again every few seconds, and reports the failure
// once with Failed; once a write succeeds again it reports Recovered.
// Nothing handed over is lost while the process runs.
//
// TForm1 creates the writer when the first live values or read-out come,
// hands over every decoded message, shows Failed in one box, and calls
// Shutdown before the window comes apart; the history window pins the day
// it shows and imports files through it.
class TArchiveWriter : public QObject {
    Q_OBJECT
public:
    struct TTiming {
        int FlushMs = 1000;     // handed-over data is written this often
        int RetryMs = 5000;     // after a failure, the next try comes this much later
        int FoldMs = 600000;    // old samples are folded this often
    };
    using TClock = std::function<QDateTime()>;

    static constexpr int kShutdownWaitMs = 3000;

    explicit TArchiveWriter(const TArchiveConfig& config, QObject* parent = nullptr);
    // For tests: other intervals, and a clock that decides what "old" is
    // for folding and what "today" is for imports.
    TArchiveWriter(const TArchiveConfig& config, const TTiming& timing, TClock clock, QObject* parent = nullptr);
    // Shuts down (see Shutdown) unless done already.
    ~TArchiveWriter() override;

    // A live-values message decoded at a time (milliseconds since 1970 UTC,
    // or a QDateTime). A time not after the previous sample's becomes 1 ms
    // after it, so that every sample keeps a time of its own.
    void AddSample(qint64 msecsSinceEpoch, const TLiveValues& values);
    void AddSample(const QDateTime& at, const TLiveValues& values);

    // A 255-byte energy dump that arrived at readAt through port. Raises
    // EArchiveError when dump does not have 255 bytes.
    void AddReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port);

    // Energy log files to import; each one's result comes with FileImported.
    void ImportFiles(const QStringList& paths);

    // Samples in [from, to) are not folded until UnpinSamples (the range a
    // history window shows).
    void PinSamples(const QDateTime& from, const QDateTime& to);
    void UnpinSamples();

    // Samples, read-outs and files handed over and not yet in the database.
    qint64 Unwritten() const;

    // Writes what is left, then stops the thread, waiting at most waitMs for
    // it. True when everything handed over is in the database. When the
    // database does not answer in time, the thread is left to end on its
    // own and the window goes on closing. Later hand-overs are dropped.
    bool Shutdown(int waitMs = kShutdownWaitMs);

signals:
    // The first failure of an episode: the database's name and the reason.
    void Failed(const QString& database, const QString& reason);
    // Writing works again after Failed; nothing was lost.
    void Recovered(const QString& database);
    // An import is done: added is false for a file that was there already;
    // error is set when the file could not be read as an energy log file.
    void FileImported(const QString& path, bool added, const QString& error);

private:
    // Wakes the worker if it stopped for want of work; the queue's lock is held.
    void WakeLocked();

    std::shared_ptr<TArchiveQueue> queue_;
    QThread* thread_ = nullptr;
    TArchiveWorker* worker_ = nullptr;
};
