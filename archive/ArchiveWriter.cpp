#include "archive/ArchiveWriter.h"

#include "archive/Journal.h"
#include "archive/WorkerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>

namespace {

constexpr qint64 kDayMSecs = 86400000;
// A long backlog (after a long failure) is written in transactions of this
// many samples, so that each stays short.
constexpr size_t kSamplesPerTransaction = 20000;
// The journal thread gathers what is handed over for this long before it
// appends it: one write (and at most one sync) for many messages.
constexpr int kGatherMs = 200;
// While a database call runs, the journal thread looks this often whether
// it has run too long.
constexpr int kWatchMs = 500;
// A journal file that could not be made is tried again this much later.
constexpr int kJournalRetryMs = 5000;
// A journal whose items are all written is started anew once it is larger.
constexpr qint64 kRestartJournalBytes = 1024 * 1024;
// Folding goes a day of samples at a time, at most this many days a tick.
constexpr qint64 kFoldStepMs = kDayMSecs;
constexpr int kFoldStepsPerTick = 8;
// After this many rows written or folded, SQLite's write-ahead log is
// written into the file and cut back.
constexpr qint64 kCompactAfterRows = 10000;

qint64 SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// An item on its way to the database, with where its record ends in the
// journal file (-1: it is in no journal).
struct TPendingItem {
    TJournalItem Item;
    qint64 FileEnd = -1;
};

// What the window, the journal thread and the database thread share; the
// mutex guards all but the counters.
struct TWriterShared {
    QMutex Mutex;
    QWaitCondition JournalWake;
    TArchiveConfig Config;
    TArchiveWriter::TTiming Timing;
    TArchiveWriter::TClock Clock;
    TWriterRun Run;

    // Handed over by the window, not yet journaled.
    std::vector<TJournalItem> Incoming;
    qint64 NewestSampleMSecs = std::numeric_limits<qint64>::min();
    qint64 LastSeq = 0;
    bool Closed = false;
    bool JournalIdle = false;
    bool FlushNow = false;

    // Journaled (or kept in memory where the journal failed), for the
    // database thread, in order of their numbers. While Spilling, items are
    // in the journal file only, and the database thread reads them back.
    std::deque<TPendingItem> Ready;
    bool Spilling = false;
    qint64 LastNumber = 0;
    std::unique_ptr<TJournalFile> Journal; // used by the journal thread while it runs
    QString JournalPath;
    qint64 JournalEnd = 0;
    int JournalGeneration = 0;

    // From the database thread: every item up to DoneThrough is written or
    // set aside.
    qint64 DoneThrough = 0;
    // ... and every item up to DurableThrough is on the database's disk (a
    // commit on PostgreSQL, a checkpoint of SQLite's write-ahead log): only
    // then may the journal that holds them go.
    qint64 DurableThrough = 0;
    qint64 ReaderOffset = 0; // where reading the journal file goes on
    TTimeRange Pin;
    bool WorkerSleeping = false;
    qint64 CallStartedMs = -1; // a database call runs since (steady clock)
    bool Interrupted = false;  // the watch ended the call
    std::shared_ptr<TArchiveInterrupter> Interrupter = std::make_shared<TArchiveInterrupter>();
    TArchiveWriter::TState State;

    std::atomic<qint64> Unwritten{0};
    std::atomic<qint64> NotJournaled{0};
};

// ---------------------------------------------------------------- journal thread

// Appends what is handed over to the journal, hands it on to the database
// thread, and keeps watch over the database calls.
class TJournalThread : public QThread {
    Q_OBJECT
public:
    TJournalThread(std::shared_ptr<TWriterShared> shared, QObject* wakeWorker)
        : shared_(std::move(shared)), worker_(wakeWorker)
    {
        setObjectName(QStringLiteral("archive journal"));
    }

signals:
    void JournalFailed(const QString& journal, const QString& reason);
    void FileImported(const QString& path, bool added, const QString& error);

protected:
    void run() override;

private:
    // An import becomes a file item: its bytes read now. False (and said)
    // when it is no energy log file.
    bool ReadImport(TJournalItem& item);
    void Watch();
    // Makes the run's journal file (again, after it could not be made, at
    // most every kJournalRetryMs); true when it is there now.
    bool OpenJournal();

    std::shared_ptr<TWriterShared> shared_;
    QObject* worker_;
    bool journalFailing_ = false;
    QElapsedTimer lastTry_;
    qint64 doneInFile_ = 0;
};

bool TJournalThread::ReadImport(TJournalItem& item)
{
    try {
        const TLogFileBytes file = ReadLogFileForImport(item.Source);
        item.Bytes = file.Bytes;
        item.SetAt(file.Modified);
        item.Readout(); // raises for a file that is no energy log file
        return true;
    } catch (const std::exception& e) {
        // Nothing is stored of it.
        --shared_->Unwritten;
        emit FileImported(item.Source, false, ExceptionMessage(e));
        return false;
    }
}

void TJournalThread::Watch()
{
    // The lock is held.
    TWriterShared& s = *shared_;
    if (s.CallStartedMs >= 0 && SteadyMs() - s.CallStartedMs > s.Timing.StatementLimitMs) {
        s.CallStartedMs = -1; // once a call
        s.Interrupted = s.Interrupter->Interrupt();
    }
}

bool TJournalThread::OpenJournal()
{
    TWriterShared& s = *shared_;
    if (s.Config.JournalStem.isEmpty())
        return false;
    if (lastTry_.isValid() && lastTry_.elapsed() < kJournalRetryMs)
        return false;
    lastTry_.start();
    try {
        auto journal =
            std::make_unique<TJournalFile>(s.Config.JournalStem, TJournalHeader{s.Run, s.Config.DisplayName()});
        QMutexLocker lock(&s.Mutex);
        s.JournalPath = journal->Path();
        s.JournalEnd = journal->Size();
        ++s.JournalGeneration;
        s.Journal = std::move(journal);
        journalFailing_ = false;
        return true;
    } catch (const EArchiveError& e) {
        if (!journalFailing_) {
            journalFailing_ = true;
            emit JournalFailed(s.Config.JournalStem + QLatin1Char('-') + s.Run.RunKey, e.Reason());
        }
        return false;
    }
}

void TJournalThread::run()
{
    TWriterShared& s = *shared_;
    // The journal file is made with the first item: a writer that is given
    // nothing leaves no file.
    QMutexLocker lock(&s.Mutex);
    // Everything in the file is written and durable, and the file has
    // grown: it starts again, empty (items not yet appended go into the
    // new one).
    const auto restartDue = [&s] {
        return s.Journal && s.DurableThrough == s.LastNumber && s.Ready.empty() && !s.Spilling
               && s.Journal->Size() > kRestartJournalBytes;
    };
    for (;;) {
        while (s.Incoming.empty() && !s.Closed && s.DoneThrough == doneInFile_ && !restartDue()) {
            s.JournalIdle = true;
            if (s.CallStartedMs >= 0)
                s.JournalWake.wait(&s.Mutex, kWatchMs);
            else
                s.JournalWake.wait(&s.Mutex);
            s.JournalIdle = false;
            Watch();
        }
        // What comes within a moment is appended with it.
        if (!s.Incoming.empty() && !s.Closed && !s.FlushNow)
            s.JournalWake.wait(&s.Mutex, kGatherMs);
        Watch();
        std::vector<TJournalItem> items;
        items.swap(s.Incoming);
        const bool closed = s.Closed;
        const qint64 done = s.DoneThrough;
        s.FlushNow = false;

        qint64 number = s.LastNumber;
        TJournalFile* journal = s.Journal.get();
        lock.unlock();

        if (!journal && !items.empty() && OpenJournal())
            journal = s.Journal.get(); // set by this thread alone
        QByteArray records;
        std::vector<TPendingItem> pending;
        std::vector<qint64> ends; // where each item's record ends in records
        pending.reserve(items.size());
        for (TJournalItem& item : items) {
            if (item.Kind == jkFile && item.Bytes.isNull() && !ReadImport(item))
                continue;
            item.Number = ++number;
            records += JournalItemRecord(item);
            ends.push_back(records.size());
            pending.push_back({std::move(item), -1});
        }
        if (journal && (!records.isEmpty() || done > doneInFile_)) {
            if (done > doneInFile_)
                records += JournalDoneRecord(done);
            const qint64 base = journal->Size();
            // Items are synced to the disk at once (one sync a gather): a
            // power cut loses at most what came in the last moment, whatever
            // the database has made durable.
            const QString error = journal->Append(records, !pending.empty());
            if (error.isEmpty()) {
                // The database thread reads on from there once it has
                // taken the item from memory.
                for (size_t i = 0; i < pending.size(); ++i)
                    pending[i].FileEnd = base + ends[i];
                journalFailing_ = false;
            } else if (!journalFailing_) {
                journalFailing_ = true;
                emit JournalFailed(journal->Path(), error.section(QStringLiteral(": "), 1));
            }
        }
        // A done mark that cannot be written is no loss: the items are in
        // the archive, and writing them again changes nothing.
        doneInFile_ = done;

        lock.relock();
        bool news = false;
        for (TPendingItem& p : pending) {
            if (p.FileEnd < 0) {
                // In no journal: memory is all there is of it.
                ++s.NotJournaled;
                s.Ready.push_back(std::move(p));
            } else if (!s.Spilling && s.Ready.size() < static_cast<size_t>(TArchiveWriter::kMemoryItems)) {
                s.Ready.push_back(std::move(p));
            } else {
                s.Spilling = true; // read back from the file
            }
            news = true;
        }
        s.LastNumber = number;
        if (journal) {
            s.JournalEnd = journal->Size();
            // Started anew without the lock, which every hand-over of the
            // window needs: making the new file syncs it to the disk, which
            // a busy disk can take long for. Nothing reads the file
            // meanwhile, since only this thread adds to what waits.
            if (restartDue()) {
                lock.unlock();
                const bool restarted = journal->Restart().isEmpty();
                lock.relock();
                if (restarted) {
                    ++s.JournalGeneration;
                    s.JournalEnd = journal->Size();
                }
            }
        }
        if (news && s.WorkerSleeping) {
            s.WorkerSleeping = false;
            QMetaObject::invokeMethod(worker_, "Wake", Qt::QueuedConnection);
        }
        if (closed && s.Incoming.empty())
            break;
    }
}

// ---------------------------------------------------------------- database thread

// Runs on the writer's database thread; owns the database connection there.
class TArchiveWorker : public QObject {
    Q_OBJECT
public:
    explicit TArchiveWorker(std::shared_ptr<TWriterShared> shared)
        : shared_(std::move(shared)), config_(shared_->Config), timing_(shared_->Timing)
    {
    }

public slots:
    void Start()
    {
        flushTimer_ = new QTimer(this);
        connect(flushTimer_, &QTimer::timeout, this, &TArchiveWorker::Tick);
        flushTimer_->start(timing_.FlushMs);
        elapsed_.start();
        wallAtStart_ = shared_->Clock().toMSecsSinceEpoch();
        nextFold_ = 0; // fold once soon after the archive is open
        // What earlier runs left comes first.
        orphans_ = TakeOrphanJournals(config_.JournalStem);
        for (const TOrphanJournal& o : orphans_)
            shared_->Unwritten += o.Pending;
    }

    void Tick()
    {
        if ((failing_ && elapsed_.elapsed() < nextRetry_) || unusable_)
            return;
        Write();
        // With nothing left to write the thread sleeps until the next fold
        // is due, so that an idle tool does not wake every second; what is
        // handed over next wakes it.
        if (!failing_ && batch_.empty() && orphans_.empty() && !compactAgain_) {
            QMutexLocker lock(&shared_->Mutex);
            if (shared_->Ready.empty() && !shared_->Spilling && shared_->Incoming.empty()) {
                shared_->WorkerSleeping = true;
                const qint64 untilFold = nextFold_ - elapsed_.elapsed();
                flushTimer_->start(static_cast<int>(std::clamp<qint64>(untilFold, timing_.FlushMs, timing_.FoldMs)));
            }
        }
    }

    void Wake()
    {
        if (flushTimer_)
            flushTimer_->start(timing_.FlushMs);
    }

    // One last try to write everything, then the connection closes and the
    // thread ends.
    void Finish()
    {
        delete flushTimer_;
        flushTimer_ = nullptr;
        if (!unusable_)
            Write();
        // What is written goes onto the disk before the journal may go.
        if (archive_ && !failing_) {
            try {
                Compact();
            } catch (const std::exception&) {
                // The journal stays: the next run writes it again.
            }
        }
        archive_.reset();
        orphans_.clear(); // their locks go: the next run replays them
        QThread::currentThread()->quit();
    }

signals:
    void Failed(const QString& database, const QString& reason);
    void Recovered(const QString& database);
    void SetAside(int count, const QString& reason, const QString& file);
    void SharedPlant(const QString& database, const QString& plant, const QString& host, qint64 process);
    void FileImported(const QString& path, bool added, const QString& error);

private:
    // Marks a database call, for the journal thread's watch.
    class TCall {
    public:
        explicit TCall(TWriterShared& s) : s_(s)
        {
            QMutexLocker lock(&s_.Mutex);
            s_.CallStartedMs = SteadyMs();
            if (s_.JournalIdle)
                s_.JournalWake.wakeOne();
        }
        ~TCall()
        {
            QMutexLocker lock(&s_.Mutex);
            s_.CallStartedMs = -1;
        }

    private:
        TWriterShared& s_;
    };

    bool HasWork()
    {
        if (!batch_.empty() || !orphans_.empty())
            return true;
        QMutexLocker lock(&shared_->Mutex);
        return !shared_->Ready.empty() || shared_->Spilling;
    }

    void Write();
    void ReplayOrphan(TOrphanJournal& orphan);
    bool TakeBatch();
    void WriteItems(std::deque<TPendingItem>& items, const std::function<void(const TPendingItem&)>& done);
    void SetItemsAside(const std::vector<TJournalItem>& items, const QString& reason);
    void Done(const TPendingItem& item);
    void PublishDone();
    void Fold();
    void Beat();
    void Compact();
    void Fault(const EArchiveError& e);

    std::shared_ptr<TWriterShared> shared_;
    TArchiveConfig config_;
    TArchiveWriter::TTiming timing_;
    std::unique_ptr<TArchive> archive_;
    QTimer* flushTimer_ = nullptr;
    QElapsedTimer elapsed_; // tries, folds and beats are timed by it, not by the clock
    qint64 wallAtStart_ = 0;
    std::optional<qint64> anchor_; // the newest sample before this run, once known
    bool anchorKnown_ = false;
    std::vector<TOrphanJournal> orphans_;
    qint64 orphanOffset_ = 0;       // where reading the first orphan goes on
    std::deque<TPendingItem> batch_; // this run's items being written, in order
    qint64 nextNumber_ = 1;
    qint64 doneThrough_ = 0;   // the last of this run's items written
    qint64 publishedDone_ = 0; // the last told to the journal thread
    qint64 readerOffset_ = 0;
    int readerGeneration_ = 0;
    std::unique_ptr<TJournalReader> reader_;
    bool writerEntered_ = false;
    qint64 rowsSinceCompact_ = 0;
    bool compactAgain_ = false; // the log could not be cut back: tried again
    bool failing_ = false;
    bool unusable_ = false;
    QSet<QString> reported_; // the faults said in this episode
    QSet<QString> sharing_;  // the other runs said to write the same plant
    qint64 retryDelay_ = 0;
    qint64 nextRetry_ = 0;
    qint64 nextFold_ = 0;
    qint64 nextBeat_ = 0;
};

void TArchiveWorker::Fault(const EArchiveError& e)
{
    // The connection may be broken (a server restarted, a disk error): the
    // next try opens a new one.
    archive_.reset();
    reader_.reset();
    compactAgain_ = false;
    retryDelay_ = failing_ ? std::min<qint64>(retryDelay_ * 2, timing_.MaxRetryMs) : timing_.RetryMs;
    nextRetry_ = elapsed_.elapsed() + retryDelay_;
    failing_ = true;
    if (e.Kind == afUnusable) {
        unusable_ = true; // retrying cannot mend it: a later run tries again
        if (flushTimer_)
            flushTimer_->stop();
    }
    QString reason = e.Reason();
    {
        QMutexLocker lock(&shared_->Mutex);
        // The call was ended by the watch: that is the reason, not how the
        // connection broke because of it.
        if (shared_->Interrupted)
            reason = QStringLiteral("the database did not answer within %1 s").arg((timing_.StatementLimitMs + 999) / 1000);
        shared_->Interrupted = false;
        TArchiveWriter::TState& state = shared_->State;
        if (!state.Failing)
            state.Since = shared_->Clock();
        state.Failing = true;
        state.Recovered = false;
        state.Unusable = unusable_;
        state.Reason = reason;
    }
    if (!reported_.contains(reason)) {
        reported_.insert(reason);
        emit Failed(config_.DisplayName(), reason);
    }
}

void TArchiveWorker::Write()
{
    try {
        TCall call(*shared_);
        if (!archive_) {
            // Opened (and created on first use) only when there is
            // something to write: a writer that is given nothing, as a
            // history window's alone, leaves no trace.
            if (!HasWork())
                return;
            archive_ = std::make_unique<TArchive>(config_, aaWrite, shared_->Interrupter);
            writerEntered_ = false;
            if (!anchorKnown_) {
                // Folding trusts no clock that may have jumped: "now" is at
                // most the newest sample before this run plus the time the
                // run has been going.
                anchor_ = archive_->NewestSampleMSecs();
                anchorKnown_ = true;
            }
        }
        // What earlier runs left, before anything new.
        while (!orphans_.empty()) {
            ReplayOrphan(orphans_.front());
            orphans_.erase(orphans_.begin());
            orphanOffset_ = 0;
            writerEntered_ = false;
        }
        while (TakeBatch()) {
            if (!writerEntered_) {
                archive_->UseWriter(shared_->Run);
                writerEntered_ = true;
            }
            WriteItems(batch_, [this](const TPendingItem& item) { Done(item); });
        }
        Fold();
        Beat();
        if (rowsSinceCompact_ >= kCompactAfterRows || compactAgain_)
            Compact();
        if (failing_) {
            failing_ = false;
            reported_.clear();
            {
                QMutexLocker lock(&shared_->Mutex);
                shared_->State.Failing = false;
                shared_->State.Recovered = true;
                shared_->State.Since = shared_->Clock();
            }
            emit Recovered(config_.DisplayName());
        }
    } catch (const EArchiveError& e) {
        Fault(e);
    } catch (const std::exception& e) {
        Fault(EArchiveError(ExceptionMessage(e)));
    }
}

void TArchiveWorker::ReplayOrphan(TOrphanJournal& orphan)
{
    archive_->UseWriter(orphan.Header.Run);
    std::deque<TPendingItem> chunk;
    const auto flush = [&] {
        WriteItems(chunk, [&](const TPendingItem& item) {
            --shared_->Unwritten;
            orphanOffset_ = item.FileEnd;
        });
    };
    {
        // Closed before the file goes: Windows removes no file that is open.
        TJournalReader reader(orphan.Path);
        if (!reader.IsOpen())
            throw EArchiveError(QStringLiteral("The journal %1 cannot be read: %2").arg(orphan.Path, reader.Error()));
        // After a fault, on from the item after the last one written.
        if (orphanOffset_ > 0)
            reader.Seek(orphanOffset_);
        TJournalRecord record;
        while (reader.Next(record)) {
            if (record.Type != TJournalRecord::jrItem || record.Item.Number <= orphan.DoneThrough)
                continue;
            chunk.push_back({std::move(record.Item), reader.Offset()});
            if (chunk.size() >= static_cast<size_t>(TArchiveWriter::kMemoryItems))
                flush();
        }
    }
    flush();
    Compact(); // on the disk before the journal that held it goes
    QFile::remove(orphan.Path);
    orphan.Lock->unlock();
}

bool TArchiveWorker::TakeBatch()
{
    if (!batch_.empty())
        return true;
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    const size_t most = TArchiveWriter::kMemoryItems;
    if (!s.Ready.empty() && s.Ready.front().Item.Number == nextNumber_) {
        while (!s.Ready.empty() && batch_.size() < most && s.Ready.front().Item.Number == nextNumber_ + qint64(batch_.size())) {
            batch_.push_back(std::move(s.Ready.front()));
            s.Ready.pop_front();
        }
        return true;
    }
    if (!s.Spilling && s.Ready.empty())
        return false;
    // The next items are in the journal file only: read them back, up to
    // the next one in memory.
    const qint64 end = s.JournalEnd;
    const qint64 stopAt = s.Ready.empty() ? std::numeric_limits<qint64>::max() : s.Ready.front().Item.Number;
    if (readerGeneration_ != s.JournalGeneration) {
        readerGeneration_ = s.JournalGeneration;
        readerOffset_ = 0;
        reader_.reset();
    }
    const QString path = s.JournalPath;
    lock.unlock();
    if (!reader_)
        reader_ = std::make_unique<TJournalReader>(path);
    if (!reader_->IsOpen())
        throw EArchiveError(QStringLiteral("The journal %1 cannot be read: %2").arg(path, reader_->Error()));
    reader_->Seek(readerOffset_);
    TJournalRecord record;
    qint64 offset = reader_->Offset();
    while (batch_.size() < most && reader_->Next(record, end)) {
        offset = reader_->Offset();
        if (record.Type != TJournalRecord::jrItem || record.Item.Number < nextNumber_)
            continue;
        if (record.Item.Number >= stopAt)
            break;
        batch_.push_back({std::move(record.Item), offset});
    }
    lock.relock();
    // Everything in the file read: new items go to memory again.
    if (offset >= s.JournalEnd && readerGeneration_ == s.JournalGeneration)
        s.Spilling = false;
    if (batch_.empty())
        readerOffset_ = offset;
    return !batch_.empty();
}

void TArchiveWorker::Done(const TPendingItem& item)
{
    nextNumber_ = item.Item.Number + 1;
    if (item.FileEnd >= 0)
        readerOffset_ = item.FileEnd;
    --shared_->Unwritten;
    if (item.FileEnd < 0)
        --shared_->NotJournaled;
    doneThrough_ = item.Item.Number;
}

// What is written is told to the journal thread once a transaction, not
// once an item: the lock is the window's too.
void TArchiveWorker::PublishDone()
{
    if (doneThrough_ <= publishedDone_)
        return;
    publishedDone_ = doneThrough_;
    QMutexLocker lock(&shared_->Mutex);
    shared_->DoneThrough = doneThrough_;
    if (config_.Driver == adPostgres)
        shared_->DurableThrough = doneThrough_; // committed: on the server's disk
}

void TArchiveWorker::SetItemsAside(const std::vector<TJournalItem>& items, const QString& reason)
{
    const QString file = SetAsideFile(config_.JournalStem.isEmpty() ? config_.SqliteFile + QStringLiteral(".unwritten")
                                                                     : config_.JournalStem);
    const QString error = AppendSetAside(file, items, reason);
    if (!error.isEmpty())
        throw EArchiveError(QStringLiteral("%1 cannot be written: %2").arg(file, error));
    emit SetAside(static_cast<int>(items.size()), reason, file);
}

void TArchiveWorker::WriteItems(std::deque<TPendingItem>& items, const std::function<void(const TPendingItem&)>& done)
{
    while (!items.empty()) {
        if (items.front().Item.Kind == jkSample) {
            size_t n = 0;
            while (n < items.size() && n < kSamplesPerTransaction && items[n].Item.Kind == jkSample)
                ++n;
            std::vector<TSample> samples;
            samples.reserve(n);
            for (size_t i = 0; i < n; ++i)
                samples.push_back(items[i].Item.Sample);
            try {
                archive_->StoreSamples(samples);
            } catch (const EArchiveError& e) {
                if (e.Kind != afItem)
                    throw;
                // One of them is refused: each alone, the refused ones set aside.
                for (size_t i = 0; i < n; ++i) {
                    try {
                        archive_->StoreSamples(&samples[i], 1);
                    } catch (const EArchiveError& single) {
                        if (single.Kind != afItem)
                            throw;
                        SetItemsAside({items[i].Item}, single.Reason());
                    }
                }
            }
            rowsSinceCompact_ += static_cast<qint64>(n);
            for (size_t i = 0; i < n; ++i) {
                done(items.front());
                items.pop_front();
            }
            PublishDone();
            continue;
        }
        const TJournalItem& item = items.front().Item;
        const bool import = item.Kind == jkFile;
        try {
            const bool added = archive_->StoreReadout(item.Readout());
            if (import)
                emit FileImported(item.Source, added, QString());
        } catch (const EArchiveError& e) {
            if (e.Kind != afItem)
                throw;
            SetItemsAside({item}, e.Reason());
            if (import)
                emit FileImported(item.Source, false, e.Message);
        }
        done(items.front());
        items.pop_front();
        PublishDone();
    }
}

void TArchiveWorker::Compact()
{
    // A reader in the way (a history window reading): the log is cut back
    // at a later beat.
    compactAgain_ = !archive_->CompactLog();
    rowsSinceCompact_ = 0;
    // The checkpoint put everything written so far on the disk: the journal
    // may let it go.
    QMutexLocker lock(&shared_->Mutex);
    shared_->DurableThrough = shared_->DoneThrough;
    if (shared_->JournalIdle)
        shared_->JournalWake.wakeOne();
}

void TArchiveWorker::Fold()
{
    if (elapsed_.elapsed() < nextFold_)
        return;
    const qint64 wall = shared_->Clock().toMSecsSinceEpoch();
    const qint64 trusted = std::min(wall, anchor_.value_or(wallAtStart_) + elapsed_.elapsed());
    TTimeRange pin;
    {
        QMutexLocker lock(&shared_->Mutex);
        pin = shared_->Pin;
    }
    const qint64 before = trusted - config_.FoldAfterDays * kDayMSecs;
    for (int step = 0; step < kFoldStepsPerTick; ++step) {
        const qint64 folded = archive_->FoldSamples(before, pin, kFoldStepMs);
        rowsSinceCompact_ += folded;
        if (folded == 0) {
            nextFold_ = elapsed_.elapsed() + timing_.FoldMs;
            return;
        }
    }
    // More to fold: on at the next tick.
}

void TArchiveWorker::Beat()
{
    if (!writerEntered_ || elapsed_.elapsed() < nextBeat_)
        return;
    nextBeat_ = elapsed_.elapsed() + timing_.BeatMs;
    for (const TWriterRun& other : archive_->Beat()) {
        if (sharing_.contains(other.RunKey))
            continue;
        sharing_.insert(other.RunKey);
        emit SharedPlant(config_.DisplayName(), other.Plant, other.Host, other.Process);
    }
}

// ---------------------------------------------------------------- TArchiveWriter

TArchiveWriter::TArchiveWriter(const TArchiveConfig& config, QObject* parent)
    : TArchiveWriter(config, TTiming(), [] { return QDateTime::currentDateTime(); }, parent)
{
}

TArchiveWriter::TArchiveWriter(const TArchiveConfig& config, const TTiming& timing, TClock clock, QObject* parent)
    : QObject(parent), shared_(std::make_shared<TWriterShared>())
{
    shared_->Config = config;
    shared_->Timing = timing;
    shared_->Clock = std::move(clock);
    shared_->Run.Plant = config.Plant;
    shared_->Run.RunKey = NewRunKey();
    shared_->Run.Host = QSysInfo::machineHostName();
    shared_->Run.Process = QCoreApplication::applicationPid();
    shared_->Run.Started = shared_->Clock().toMSecsSinceEpoch();

    worker_ = new TArchiveWorker(shared_);
    thread_ = NewWorkerThread(worker_, QStringLiteral("archive writer"));
    connect(worker_, &TArchiveWorker::Failed, this, &TArchiveWriter::Failed);
    connect(worker_, &TArchiveWorker::Recovered, this, &TArchiveWriter::Recovered);
    connect(worker_, &TArchiveWorker::SetAside, this, &TArchiveWriter::SetAside);
    connect(worker_, &TArchiveWorker::SharedPlant, this, &TArchiveWriter::SharedPlant);
    connect(worker_, &TArchiveWorker::FileImported, this, &TArchiveWriter::FileImported);
    connect(thread_, &QThread::started, worker_, &TArchiveWorker::Start);

    journal_ = new TJournalThread(shared_, worker_);
    connect(journal_, &TJournalThread::JournalFailed, this, &TArchiveWriter::JournalFailed);
    connect(journal_, &TJournalThread::FileImported, this, &TArchiveWriter::FileImported);
    journal_->start();
    thread_->start();
}

TArchiveWriter::~TArchiveWriter()
{
    Shutdown();
}

void TArchiveWriter::AddSample(qint64 msecsSinceEpoch, const TLiveValues& values)
{
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    if (s.Closed)
        return;
    TJournalItem item;
    item.Kind = jkSample;
    item.Sample.MSecs = msecsSinceEpoch;
    item.Sample.Values = values;
    // The time stays as it came. While time runs forward the sequence is 0;
    // a sample not later than the newest one gets a number of its own.
    if (msecsSinceEpoch > s.NewestSampleMSecs)
        s.NewestSampleMSecs = msecsSinceEpoch;
    else
        item.Sample.Seq = ++s.LastSeq;
    s.Incoming.push_back(std::move(item));
    ++s.Unwritten;
    if (s.JournalIdle)
        s.JournalWake.wakeOne();
}

void TArchiveWriter::AddSample(const QDateTime& at, const TLiveValues& values)
{
    AddSample(at.toMSecsSinceEpoch(), values);
}

void TArchiveWriter::AddReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port)
{
    CheckDumpSize(dump);
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    if (s.Closed)
        return;
    TJournalItem item;
    item.Kind = jkLoggerReadout;
    item.Bytes = dump;
    item.SetAt(readAt);
    item.Source = port;
    s.Incoming.push_back(std::move(item));
    ++s.Unwritten;
    if (s.JournalIdle)
        s.JournalWake.wakeOne();
}

void TArchiveWriter::ImportFiles(const QStringList& paths)
{
    TWriterShared& s = *shared_;
    const QDate today = s.Clock().date();
    QMutexLocker lock(&s.Mutex);
    if (s.Closed)
        return;
    for (const QString& path : paths) {
        // Read by the journal thread (Bytes null until then).
        TJournalItem item;
        item.Kind = jkFile;
        item.Source = path;
        item.Today = today;
        s.Incoming.push_back(std::move(item));
        ++s.Unwritten;
    }
    s.FlushNow = true;
    if (s.JournalIdle)
        s.JournalWake.wakeOne();
}

void TArchiveWriter::PinSamples(const QDateTime& from, const QDateTime& to)
{
    QMutexLocker lock(&shared_->Mutex);
    shared_->Pin = {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()};
}

void TArchiveWriter::UnpinSamples()
{
    QMutexLocker lock(&shared_->Mutex);
    shared_->Pin = {};
}

qint64 TArchiveWriter::Unwritten() const
{
    return shared_->Unwritten.load();
}

qint64 TArchiveWriter::NotJournaled() const
{
    return shared_->NotJournaled.load();
}

QString TArchiveWriter::JournalPath() const
{
    QMutexLocker lock(&shared_->Mutex);
    return shared_->JournalPath;
}

TArchiveWriter::TState TArchiveWriter::State() const
{
    QMutexLocker lock(&shared_->Mutex);
    return shared_->State;
}

QStringList TArchiveWriter::WaitingJournals(const TArchiveConfig& config)
{
    return JournalFiles(config.JournalStem);
}

bool TArchiveWriter::Shutdown(int waitMs)
{
    if (!thread_)
        return Unwritten() == 0;
    QElapsedTimer clock;
    clock.start();
    TWriterShared& s = *shared_;
    {
        QMutexLocker lock(&s.Mutex);
        s.Closed = true;
        s.FlushNow = true;
        s.JournalWake.wakeAll();
    }
    // The journal thread appends what is left and ends; then the database
    // thread writes what it can in the time left.
    journal_->wait(QDeadlineTimer(waitMs));
    QMetaObject::invokeMethod(worker_, &TArchiveWorker::Finish, Qt::QueuedConnection);
    const bool stopped =
        StopWorkerThread(thread_, worker_, this, static_cast<int>(std::max<qint64>(0, waitMs - clock.elapsed())));
    thread_ = nullptr;
    worker_ = nullptr;
    const bool journalEnded = journal_->isFinished();
    if (journalEnded) {
        delete journal_;
    } else {
        // Stuck in a write to the disk: left to end with the process.
        disconnect(journal_, nullptr, this, nullptr);
        connect(journal_, &QThread::finished, journal_, &QObject::deleteLater);
    }
    journal_ = nullptr;
    QMutexLocker lock(&s.Mutex);
    if (s.Journal && journalEnded) {
        // Everything written: the journal goes. Else it keeps what waits,
        // with how far the writing got, for the next run.
        if (stopped && s.DurableThrough == s.LastNumber)
            s.Journal->Remove();
        else
            s.Journal->Append(JournalDoneRecord(s.DoneThrough), true);
        s.Journal.reset();
    }
    return Unwritten() == 0;
}

#include "ArchiveWriter.moc"
