#include "archive/ArchiveWriter.h"

#include "archive/Journal.h"
#include "archive/WorkerThread.h"
#include "archive/WriterShared.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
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
#include <map>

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
// Everything in the segment appended to is durable and nothing waits: it is
// started anew once it is larger than this (an idle tool keeps none large).
constexpr qint64 kRestartJournalBytes = 64 * 1024;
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

// The database thread stops writing: Shutdown did not wait for it.
struct TAbandoned {};

} // namespace

namespace {

// What a journal that went away leaves.
struct TJournalLoss {
    bool Say = false; // the first time in this episode
    QString Path;
    qint64 InMemory = 0; // items it held that are in memory: kept there only now
    qint64 Lost = 0;     // items that were in it only
};

// The journal's segments are gone (the lock is held): every item of this
// run not written yet counts as kept in no journal from now on.
TJournalLoss LoseJournal(TWriterShared& s)
{
    TJournalLoss loss;
    TSegmentInfo* current = s.Current();
    if (!current)
        return loss;
    loss.Path = current->Path;
    const qint64 numbered = s.Unwritten - s.OrphanUnwritten - static_cast<qint64>(s.Incoming.size()) - s.InTransit;
    const qint64 newly = std::max<qint64>(0, numbered - s.NotJournaled);
    // Not in memory: what the database thread would have read back.
    loss.Lost = std::max<qint64>(0, numbered - static_cast<qint64>(s.Ready.size()) - s.Held - s.Lost);
    loss.InMemory = std::max<qint64>(0, newly - loss.Lost);
    s.NotJournaled = std::max<qint64>(s.NotJournaled, numbered);
    s.Lost += loss.Lost;
    for (TSegmentInfo& seg : s.Segments)
        seg.Gone = true;
    s.JournalLost = true;
    s.State.InMemoryOnly = true;
    loss.Say = !s.JournalGoneSaid;
    s.JournalGoneSaid = true;
    if (s.JournalIdle)
        s.JournalWake.wakeOne();
    return loss;
}

} // namespace

// ---------------------------------------------------------------- journal thread

// Appends what is handed over to the journal, hands it on to the database
// thread, begins new segments and removes old ones, and keeps watch over
// the database calls.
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
    void JournalGone(const QString& journal, const QString& reason, qint64 inMemory, qint64 lost);
    void FileImported(const QString& path, bool added, const QString& error);

protected:
    void run() override;

private:
    // An import becomes a file item: its bytes read now. False (and said)
    // when it is no energy log file.
    bool ReadImport(TJournalItem& item);
    void Watch();
    // Makes the run's journal (again, after it could not be made, at most
    // every kJournalRetryMs); true when it is there now.
    bool OpenJournal();
    // The next segment (after the journal went away, or once the one
    // appended to is large), at most every kJournalRetryMs; true when there
    // is one now. One that cannot be made after a loss is said (once).
    bool NewSegment(TJournalFile& journal, bool afterLoss);
    void Failing(const QString& journal, const QString& reason);
    // Removes the segments before the one appended to whose items are all
    // durable in the archive at its path (one that went away is forgotten,
    // or removed should it have come back).
    void RemoveDurableSegments(TJournalFile& journal);

    std::shared_ptr<TWriterShared> shared_;
    QObject* worker_;
    bool journalFailing_ = false;
    QElapsedTimer lastTry_;
    QElapsedTimer segmentFailed_; // the last new segment that could not be made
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
        {
            QMutexLocker lock(&shared_->Mutex);
            --shared_->Unwritten;
            --shared_->InTransit;
        }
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

void TJournalThread::Failing(const QString& journal, const QString& reason)
{
    if (journalFailing_)
        return;
    journalFailing_ = true;
    {
        QMutexLocker lock(&shared_->Mutex);
        shared_->State.InMemoryOnly = true;
    }
    emit JournalFailed(journal, reason);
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
        s.AddSegment(*journal);
        s.Journal = std::move(journal);
        journalFailing_ = false;
        doneInFile_ = 0;
        return true;
    } catch (const EArchiveError& e) {
        Failing(s.Config.JournalStem + QLatin1Char('-') + s.Run.RunKey, e.Reason());
        return false;
    }
}

bool TJournalThread::NewSegment(TJournalFile& journal, bool afterLoss)
{
    if (segmentFailed_.isValid() && segmentFailed_.elapsed() < kJournalRetryMs)
        return false;
    const QString error = journal.NextSegment();
    if (!error.isEmpty()) {
        segmentFailed_.start();
        // A large segment that cannot be followed by another is appended
        // to on: nothing is lost.
        if (afterLoss) {
            QString path;
            {
                QMutexLocker lock(&shared_->Mutex);
                path = shared_->JournalPath;
            }
            Failing(path, error.section(QStringLiteral(": "), 1));
        }
        return false;
    }
    segmentFailed_.invalidate();
    QMutexLocker lock(&shared_->Mutex);
    shared_->AddSegment(journal);
    journalFailing_ = false;
    doneInFile_ = 0; // the new segment gets the done mark too
    return true;
}

void TJournalThread::RemoveDurableSegments(TJournalFile& journal)
{
    TWriterShared& s = *shared_;
    QStringList removable;
    TFileIdentity durableFile;
    {
        QMutexLocker lock(&s.Mutex);
        const qint64 durable = s.DurableThrough;
        const TSegmentInfo* current = s.Current();
        for (const TSegmentInfo& seg : s.Segments)
            if (&seg != current && seg.Last <= durable)
                removable << seg.Path;
        durableFile = s.DurableFile;
    }
    if (removable.isEmpty())
        return;
    // What is durable in a file that is no longer the archive at its path
    // (deleted, replaced) is not in the archive: its journal stays.
    if (!ArchiveFileChange(s.Config, durableFile).isEmpty())
        return;
    QStringList removed;
    for (const QString& path : removable)
        if (journal.RemoveSegment(path))
            removed << path;
    QMutexLocker lock(&s.Mutex);
    for (const QString& path : removed)
        s.Segments.erase(std::remove_if(s.Segments.begin(), s.Segments.end(),
                                        [&](const TSegmentInfo& seg) { return seg.Path == path; }),
                         s.Segments.end());
}

void TJournalThread::run()
{
    TWriterShared& s = *shared_;
    const qint64 segmentBytes = s.Timing.JournalSegmentBytes;
    // The journal file is made with the first item: a writer that is given
    // nothing leaves no file.
    QMutexLocker lock(&s.Mutex);
    // Everything in the segment appended to is written and durable, nothing
    // waits, and it has grown a little: it starts anew.
    const auto restartDue = [this, &s] {
        return s.Journal && s.Current() && s.DurableThrough == s.LastNumber && s.Ready.empty() && !s.Spilling
               && s.Current()->End > kRestartJournalBytes
               && (!segmentFailed_.isValid() || segmentFailed_.elapsed() >= kJournalRetryMs);
    };
    for (;;) {
        while (s.Incoming.empty() && !s.Closed && s.DurableThrough == doneInFile_ && !restartDue() && !s.JournalLost) {
            s.JournalIdle = true;
            if (s.CallStartedMs >= 0)
                s.JournalWake.wait(&s.Mutex, kWatchMs);
            else
                s.JournalWake.wait(&s.Mutex);
            s.JournalIdle = false;
            s.JournalAnswer = SteadyMs();
            Watch();
        }
        s.JournalAnswer = SteadyMs();
        // What comes within a moment is appended with it.
        if (!s.Incoming.empty() && !s.Closed && !s.FlushNow)
            s.JournalWake.wait(&s.Mutex, kGatherMs);
        Watch();
        std::vector<TJournalItem> items;
        items.swap(s.Incoming);
        s.InTransit = static_cast<qint64>(items.size());
        const bool closed = s.Closed;
        const qint64 done = s.DurableThrough;
        const bool lost = s.JournalLost;
        s.JournalLost = false;
        s.FlushNow = false;

        qint64 number = s.LastNumber;
        TJournalFile* journal = s.Journal.get();
        lock.unlock();

        if (journal && !journal->Path().isEmpty()) {
            // The journal went away (deleted, its folder removed): what it
            // held is in memory only from now on; said once.
            const QString gone = lost ? QString() : journal->Gone();
            if (lost || !gone.isEmpty()) {
                const QString path = journal->Path();
                journal->LetGo();
                journalFailing_ = true; // a segment that cannot be made now is no news
                if (!gone.isEmpty()) {
                    lock.relock();
                    const TJournalLoss loss = LoseJournal(s);
                    lock.unlock();
                    if (loss.Say)
                        emit JournalGone(path, gone, loss.InMemory, loss.Lost);
                }
            }
        }
        if (!items.empty()) {
            if (!journal && OpenJournal())
                journal = s.Journal.get(); // set by this thread alone
            else if (journal && journal->Path().isEmpty())
                NewSegment(*journal, true);
        }
        const bool open = journal && !journal->Path().isEmpty();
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
            pending.push_back({std::move(item), -1, 0});
        }
        int segment = 0;
        if (open && (!records.isEmpty() || done > doneInFile_)) {
            if (done > doneInFile_)
                records += JournalDoneRecord(done);
            const qint64 base = journal->Size();
            segment = journal->Segment();
            // Items are synced to the disk at once (one sync a gather): a
            // power cut loses at most what came in the last moment, whatever
            // the database has made durable.
            const QString error = journal->Append(records, !pending.empty());
            if (error.isEmpty()) {
                // The database thread reads on from there once it has
                // taken the item from memory.
                for (size_t i = 0; i < pending.size(); ++i) {
                    pending[i].FileEnd = base + ends[i];
                    pending[i].Segment = segment;
                }
                journalFailing_ = false;
            } else {
                Failing(journal->Path(), error.section(QStringLiteral(": "), 1));
            }
        }
        // A done mark that cannot be written is no loss: the items are in
        // the archive, and writing them again changes nothing.
        doneInFile_ = done;

        lock.relock();
        if (open && !journalFailing_)
            s.State.InMemoryOnly = false;
        bool news = false;
        TSegmentInfo* current = s.Current();
        for (TPendingItem& p : pending) {
            if (p.FileEnd < 0 || !current || current->Id != p.Segment) {
                // In no journal (or in one that went away meanwhile): memory
                // is all there is of it.
                p.FileEnd = -1;
                p.Segment = 0;
                ++s.NotJournaled;
                s.Ready.push_back(std::move(p));
            } else {
                if (current->First == 0)
                    current->First = p.Item.Number;
                current->Last = p.Item.Number;
                if (!s.Spilling && s.Ready.size() < static_cast<size_t>(TArchiveWriter::kMemoryItems))
                    s.Ready.push_back(std::move(p));
                else
                    s.Spilling = true; // read back from the file
            }
            news = true;
        }
        s.InTransit = 0;
        s.LastNumber = number;
        if (current && open && current->Id == journal->Segment())
            current->End = journal->Size();
        if (news && s.WorkerSleeping) {
            s.WorkerSleeping = false;
            QMetaObject::invokeMethod(worker_, "Wake", Qt::QueuedConnection);
        }
        // A new segment once this one is large, or once everything in it is
        // durable (the old one goes when its items are durable).
        if (open && current && !closed && (current->End > segmentBytes || restartDue())) {
            lock.unlock();
            NewSegment(*journal, false);
            lock.relock();
        }
        if (journal) {
            lock.unlock();
            RemoveDurableSegments(*journal);
            lock.relock();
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
    // Answers a ping: the thread's event loop runs.
    void Pong() { shared_->WorkerAnswer = SteadyMs(); }

    void Start()
    {
        flushTimer_ = new QTimer(this);
        connect(flushTimer_, &QTimer::timeout, this, &TArchiveWorker::Tick);
        flushTimer_->start(timing_.FlushMs);
        elapsed_.start();
        wallAtStart_ = shared_->Clock().toMSecsSinceEpoch();
        nextFold_ = 0; // fold once soon after the archive is open
        // What earlier runs left comes first; what cannot be read at all is
        // said, and left where it is.
        std::vector<TUnreadableJournal> unreadable;
        orphans_ = TakeOrphanJournals(config_.JournalStem, &unreadable);
        {
            QMutexLocker lock(&shared_->Mutex);
            for (const TOrphanJournal& o : orphans_) {
                shared_->Unwritten += o.Pending;
                shared_->OrphanUnwritten += o.Pending;
            }
            shared_->EarlierRunsCounted = true;
            shared_->EarlierRunsWake.wakeAll();
        }
        for (const TUnreadableJournal& u : unreadable)
            emit JournalUnreadable(u.Path, u.Reason);
    }

    void Tick()
    {
        if ((failing_ && elapsed_.elapsed() < nextRetry_) || unusable_)
            return;
        Write();
        // With nothing left to write the thread sleeps until the next fold
        // is due, so that an idle tool does not wake every second; what is
        // handed over next wakes it.
        if (!failing_ && batch_.empty() && orphans_.empty() && !compactAgain_ && flushTimer_) {
            QMutexLocker lock(&shared_->Mutex);
            if (shared_->Ready.empty() && !shared_->Spilling && shared_->Incoming.empty()
                && nextNumber_ > shared_->LastNumber) {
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
        if (archive_ && !failing_ && !Abandoned()) {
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
    void Doubted(const QDateTime& readAt, const QString& reason);
    void ReadoutStored(const QDateTime& readAt);
    void JournalDamaged(const QString& journal, qint64 keptItems, qint64 skippedBytes, qint64 unknownRecords,
                        const QString& keptAs);
    void JournalUnreadable(const QString& journal, const QString& reason);
    void JournalGone(const QString& journal, const QString& reason, qint64 inMemory, qint64 lost);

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
        return !shared_->Ready.empty() || shared_->Spilling || nextNumber_ <= shared_->LastNumber;
    }

    bool Abandoned()
    {
        QMutexLocker lock(&shared_->Mutex);
        return shared_->Abandoned;
    }

    void Write();
    void ReplayOrphan(TOrphanJournal& orphan);
    bool TakeBatch();
    // Writes items (a run's own, or an orphan's), each read-out and each
    // run of samples in a transaction of its own, telling what is done
    // after each.
    void WriteItems(std::deque<TPendingItem>& items, bool orphan);
    // Before a call that stores the first n items: the items in flight
    // (raises TAbandoned once Shutdown went on without this thread).
    void BeginCall(const std::deque<TPendingItem>& items, size_t n, bool orphan);
    void SetItemsAside(const std::vector<TJournalItem>& items, const QString& reason);
    void Done(const TPendingItem& item, bool orphan);
    void PublishDone();
    void Fold();
    void Beat();
    void Compact();
    void Fault(const EArchiveError& e);
    // The archive's file went away: its journal beside it may have gone
    // too (its folder removed). Said before the archive's fault, so that
    // that one does not speak of a journal that is not there.
    void CheckJournal();
    // The file at the archive's path is not the one written: what was
    // written since the last durable point may not be in it (SQLite leaves
    // it in a write-ahead log that stays behind, or goes with the file), so
    // it is written again from the journal, in order, into whatever archive
    // is opened next.
    void Rewind();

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
    // Written and not yet told, by segment (0: in no journal), and of
    // orphans; written since the last durable point, the same way.
    std::map<int, qint64> doneBySegment_;
    qint64 orphanDone_ = 0;
    std::map<int, qint64> doneSinceDurable_;
    qint64 orphanDoneSinceDurable_ = 0;
    // Where reading spilled items goes on: the segment and the offset
    // after the last item written from it; the segment the reader is open on.
    int readerSegment_ = 0;
    qint64 readerOffset_ = 0;
    int readerOpenOn_ = 0;
    std::unique_ptr<TJournalReader> reader_;
    // SQLite: the file this run writes, and what happened to it while it
    // is not at the archive's path (deleted, replaced, its folder removed).
    TFileIdentity fileId_;
    QString fileChange_;
    bool writerEntered_ = false;
    qint64 rowsSinceCompact_ = 0;
    bool compactAgain_ = false; // the log could not be cut back: tried again
    bool failing_ = false;
    bool unusable_ = false;
    bool noDriver_ = false; // unusable_ because this program lacks the database's driver
    QSet<QString> reported_; // the faults said in this episode
    QSet<QString> sharing_;  // the other runs said to write the same plant
    qint64 retryDelay_ = 0;
    qint64 nextRetry_ = 0;
    qint64 nextFold_ = 0;
    qint64 nextBeat_ = 0;
};

void TArchiveWorker::CheckJournal()
{
    TWriterShared& s = *shared_;
    QString path;
    TFileIdentity made;
    {
        QMutexLocker lock(&s.Mutex);
        const TSegmentInfo* current = s.Current();
        if (!current)
            return;
        path = current->Path;
        made = current->Identity;
    }
    const QString gone = JournalFileGone(path, made);
    if (gone.isEmpty())
        return;
    TJournalLoss loss;
    {
        QMutexLocker lock(&s.Mutex);
        const TSegmentInfo* current = s.Current();
        if (!current || current->Path != path)
            return; // the journal thread saw it first
        loss = LoseJournal(s);
    }
    if (loss.Say)
        emit JournalGone(loss.Path, gone, loss.InMemory, loss.Lost);
}

void TArchiveWorker::Rewind()
{
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    // What this thread holds goes back to memory, before what waits there.
    for (auto it = batch_.rbegin(); it != batch_.rend(); ++it)
        s.Ready.push_front(std::move(*it));
    batch_.clear();
    s.Held = 0;
    // Unwritten again; where their journal is gone, in no journal.
    for (const auto& [segment, count] : doneSinceDurable_) {
        s.Unwritten += count;
        if (!s.Journaled(segment)) {
            s.NotJournaled += count;
            s.Lost += count;
        }
    }
    doneSinceDurable_.clear();
    s.Unwritten += orphanDoneSinceDurable_;
    s.OrphanUnwritten += orphanDoneSinceDurable_;
    orphanDoneSinceDurable_ = 0;
    orphanOffset_ = 0; // the orphan being written: again from its start
    const qint64 durable = s.DurableThrough;
    if (doneThrough_ > durable) {
        doneThrough_ = durable;
        publishedDone_ = durable;
        s.DoneThrough = durable;
        nextNumber_ = durable + 1;
        readerSegment_ = 0;
        readerOffset_ = 0;
    }
    reader_.reset();
}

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
    if (e.Kind == afUnusable || e.Kind == afNoDriver) {
        unusable_ = true; // retrying cannot mend it: a later run tries again
        noDriver_ = e.Kind == afNoDriver;
        if (flushTimer_)
            flushTimer_->stop();
    }
    QString reason = e.Reason();
    // The file this run wrote is no longer the archive at its path: that is
    // the reason, until an archive there can be opened (as at the start: a
    // new one where none is, none where another program's file is).
    const QString change = ArchiveFileChange(config_, fileId_);
    if (!change.isEmpty()) {
        if (fileChange_.isEmpty()) {
            fileChange_ = change;
            Rewind();
        }
        if (e.Kind != afUnusable && e.Kind != afNoDriver)
            reason = fileChange_;
        CheckJournal();
    }
    {
        QMutexLocker lock(&shared_->Mutex);
        shared_->InFlight = 0;
        shared_->InFlightNotJournaled = 0;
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
        state.NoDriver = noDriver_;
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
        if (Abandoned())
            return;
        TCall call(*shared_);
        if (!archive_) {
            // Opened (and created on first use) only when there is
            // something to write: a writer that is given nothing, as a
            // history window's alone, leaves no trace.
            if (!HasWork())
                return;
            archive_ = std::make_unique<TArchive>(config_, aaWrite, shared_->Interrupter);
            // The file written from now on (another one after the one
            // written was taken away: what was not durable is written again).
            fileChange_.clear();
            fileId_ = archive_->FileIdentity();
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
            WriteItems(batch_, false);
        }
        if (!fileId_.Valid)
            fileId_ = archive_->FileIdentity(); // a new file, made by its first write
        if (Abandoned())
            return;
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
    } catch (const TAbandoned&) {
        // Shutdown went on without this thread: nothing more is begun.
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
    {
        // Closed before the file goes: Windows removes no file that is open.
        TJournalReader reader(orphan.Path);
        if (!reader.IsOpen())
            throw EArchiveError(QStringLiteral("The journal %1 cannot be read: %2").arg(QDir::toNativeSeparators(orphan.Path), reader.Error()));
        // After a fault, on from the item after the last one written.
        if (orphanOffset_ > 0)
            reader.Seek(orphanOffset_);
        TJournalRecord record;
        while (reader.Next(record)) {
            if (record.Type != TJournalRecord::jrItem || record.Item.Number <= orphan.DoneThrough)
                continue;
            chunk.push_back({std::move(record.Item), reader.Offset(), 0});
            if (chunk.size() >= static_cast<size_t>(TArchiveWriter::kMemoryItems))
                WriteItems(chunk, true);
        }
    }
    WriteItems(chunk, true);
    Compact(); // on the disk before the journal that held it goes
    if (orphan.SkippedBytes > 0 || orphan.UnknownRecords > 0) {
        // What could be read of it is written; the rest is kept, under a
        // name that is no journal's, for whoever wants to look.
        const QString keptAs = KeepDamagedJournal(orphan.Path);
        emit JournalDamaged(orphan.Path, orphan.Pending, orphan.SkippedBytes, orphan.UnknownRecords,
                            keptAs.isEmpty() ? orphan.Path : keptAs);
    } else {
        QFile::remove(orphan.Path);
    }
}

bool TArchiveWorker::TakeBatch()
{
    if (!batch_.empty())
        return true;
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    const size_t most = TArchiveWriter::kMemoryItems;
    for (;;) {
        if (!s.Ready.empty() && s.Ready.front().Item.Number == nextNumber_) {
            while (!s.Ready.empty() && batch_.size() < most
                   && s.Ready.front().Item.Number == nextNumber_ + qint64(batch_.size())) {
                batch_.push_back(std::move(s.Ready.front()));
                s.Ready.pop_front();
            }
            s.Held = static_cast<qint64>(batch_.size());
            lock.unlock();
            reader_.reset(); // no segment held open (Windows removes none that is)
            return true;
        }
        if (nextNumber_ > s.LastNumber) {
            s.Spilling = false; // nothing is in a journal only
            return false;
        }
        // The next items are in their segment only (they were read back
        // from it, or are written again): read back, up to the next one in
        // memory. An offset is only ever used in its segment. A segment that
        // went away is read should it have come back.
        const qint64 stopAt = s.Ready.empty() ? s.LastNumber + 1 : s.Ready.front().Item.Number;
        const TSegmentInfo* seg = nullptr;
        qint64 nextFirst = stopAt;
        for (const TSegmentInfo& candidate : s.Segments) {
            if (candidate.First > 0 && candidate.First <= nextNumber_ && nextNumber_ <= candidate.Last
                && (!candidate.Gone || IdentityOfPath(candidate.Path) == candidate.Identity))
                seg = &candidate;
            else if (candidate.First > nextNumber_)
                nextFirst = std::min(nextFirst, candidate.First);
        }
        if (!seg) {
            // In no segment that is there (the journal went away): they
            // cannot be had, and stay counted as kept in no journal.
            nextNumber_ = nextFirst;
            continue;
        }
        const int id = seg->Id;
        const QString path = seg->Path;
        const qint64 end = seg->End;
        const qint64 last = seg->Last;
        lock.unlock();
        if (readerOpenOn_ != id)
            reader_.reset();
        if (readerSegment_ != id) {
            readerSegment_ = id;
            readerOffset_ = 0;
        }
        if (!reader_) {
            reader_ = std::make_unique<TJournalReader>(path);
            readerOpenOn_ = id;
        }
        if (!reader_->IsOpen()) {
            const QString error = reader_->Error();
            reader_.reset();
            throw EArchiveError(QStringLiteral("The journal %1 cannot be read: %2").arg(QDir::toNativeSeparators(path), error));
        }
        reader_->Seek(readerOffset_);
        TJournalRecord record;
        qint64 offset = reader_->Offset();
        while (batch_.size() < most && reader_->Next(record, end)) {
            offset = reader_->Offset();
            if (record.Type != TJournalRecord::jrItem || record.Item.Number < nextNumber_)
                continue;
            if (record.Item.Number >= stopAt)
                break;
            batch_.push_back({std::move(record.Item), offset, id});
        }
        lock.relock();
        s.Held = static_cast<qint64>(batch_.size());
        // The segment appended to is read to its end: new items go to
        // memory again.
        if (const TSegmentInfo* current = s.Current(); current && current->Id == id && offset >= current->End)
            s.Spilling = false;
        if (!batch_.empty())
            return true;
        readerOffset_ = offset;
        // None of the items it should hold from here on could be read (a
        // damaged stretch in it): those cannot be had.
        const qint64 through = std::min(last, stopAt - 1);
        const qint64 missing = std::max<qint64>(0, through - nextNumber_ + 1);
        if (s.Journaled(id))
            s.NotJournaled += missing;
        s.Lost += missing;
        nextNumber_ = std::max(nextNumber_, through + 1);
    }
}

void TArchiveWorker::Done(const TPendingItem& item, bool orphan)
{
    if (orphan) {
        orphanOffset_ = item.FileEnd;
        ++orphanDone_;
        return;
    }
    nextNumber_ = item.Item.Number + 1;
    if (item.FileEnd >= 0) {
        readerSegment_ = item.Segment;
        readerOffset_ = item.FileEnd;
    }
    ++doneBySegment_[item.Segment];
    doneThrough_ = item.Item.Number;
}

// What is written is told to the journal thread, and counted, once a
// transaction, not once an item: the lock is the window's too. The counts
// and the done mark change together, so that what is said at the end
// agrees with what the journal keeps.
void TArchiveWorker::PublishDone()
{
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    s.Unwritten -= orphanDone_;
    s.OrphanUnwritten -= orphanDone_;
    orphanDoneSinceDurable_ += orphanDone_;
    orphanDone_ = 0;
    for (const auto& [segment, count] : doneBySegment_) {
        s.Unwritten -= count;
        s.Held = std::max<qint64>(0, s.Held - count);
        if (!s.Journaled(segment))
            s.NotJournaled -= count; // in no journal, or in one that went away
        doneSinceDurable_[segment] += count;
    }
    doneBySegment_.clear();
    s.InFlight = 0;
    s.InFlightNotJournaled = 0;
    if (config_.Driver == adPostgres) {
        // Committed: on the server's disk.
        doneSinceDurable_.clear();
        orphanDoneSinceDurable_ = 0;
    }
    if (doneThrough_ <= publishedDone_)
        return;
    publishedDone_ = doneThrough_;
    s.DoneThrough = doneThrough_;
    if (config_.Driver == adPostgres) {
        s.DurableThrough = doneThrough_;
        if (s.JournalIdle)
            s.JournalWake.wakeOne();
    }
}

void TArchiveWorker::BeginCall(const std::deque<TPendingItem>& items, size_t n, bool orphan)
{
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    if (s.Abandoned)
        throw TAbandoned();
    s.InFlight = static_cast<qint64>(n);
    s.InFlightNotJournaled = 0;
    if (!orphan)
        for (size_t i = 0; i < n; ++i)
            if (!s.Journaled(items[i]))
                ++s.InFlightNotJournaled;
}

void TArchiveWorker::SetItemsAside(const std::vector<TJournalItem>& items, const QString& reason)
{
    const QString file = SetAsideFile(config_.JournalStem.isEmpty() ? config_.SqliteFile + QStringLiteral(".unwritten")
                                                                     : config_.JournalStem);
    const QString error = AppendSetAside(file, items, reason);
    if (!error.isEmpty())
        throw EArchiveError(QStringLiteral("%1 cannot be written: %2").arg(QDir::toNativeSeparators(file), error));
    emit SetAside(static_cast<int>(items.size()), reason, file);
}

void TArchiveWorker::WriteItems(std::deque<TPendingItem>& items, bool orphan)
{
    while (!items.empty()) {
        // Every kind of item is named: a new one does not compile until it is.
        bool samples = false;
        switch (items.front().Item.Kind) {
        case jkSample:
            samples = true;
            break;
        case jkLoggerReadout:
        case jkFile:
            break;
        }
        if (samples) {
            size_t n = 0;
            while (n < items.size() && n < kSamplesPerTransaction && items[n].Item.Kind == jkSample)
                ++n;
            std::vector<TSample> samples;
            samples.reserve(n);
            for (size_t i = 0; i < n; ++i)
                samples.push_back(items[i].Item.Sample);
            BeginCall(items, n, orphan);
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
                Done(items.front(), orphan);
                items.pop_front();
            }
            PublishDone();
            continue;
        }
        const TJournalItem& item = items.front().Item;
        const bool import = item.Kind == jkFile;
        BeginCall(items, 1, orphan);
        try {
            const TReadout readout = item.Readout(config_.PeakPowerKWp);
            const bool added = archive_->StoreReadout(readout);
            if (import)
                emit FileImported(item.Source, added, QString());
            else if (added && !readout.Doubt.isEmpty())
                emit Doubted(readout.ReadAt, readout.Doubt);
            if (added)
                emit ReadoutStored(readout.ReadAt);
        } catch (const EArchiveError& e) {
            if (e.Kind != afItem)
                throw;
            SetItemsAside({item}, e.Reason());
            if (import)
                emit FileImported(item.Source, false, e.Message);
        }
        Done(items.front(), orphan);
        items.pop_front();
        PublishDone();
    }
}

void TArchiveWorker::Compact()
{
    // A reader in the way (a history window reading): the log is cut back
    // at a later beat. Raises when the file is no longer the archive at
    // its path: nothing then counts as durable.
    compactAgain_ = !archive_->CompactLog();
    rowsSinceCompact_ = 0;
    // The checkpoint put everything written so far on the disk: the journal
    // may let it go.
    QMutexLocker lock(&shared_->Mutex);
    shared_->DurableThrough = shared_->DoneThrough;
    shared_->DurableFile = archive_->FileIdentity();
    doneSinceDurable_.clear();
    orphanDoneSinceDurable_ = 0;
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
    connect(worker_, &TArchiveWorker::Doubted, this, &TArchiveWriter::Doubted);
    connect(worker_, &TArchiveWorker::ReadoutStored, this, &TArchiveWriter::ReadoutStored);
    connect(worker_, &TArchiveWorker::JournalDamaged, this, &TArchiveWriter::JournalDamaged);
    connect(worker_, &TArchiveWorker::JournalUnreadable, this, &TArchiveWriter::JournalUnreadable);
    connect(worker_, &TArchiveWorker::JournalGone, this, &TArchiveWriter::JournalGone);
    connect(thread_, &QThread::started, worker_, &TArchiveWorker::Start);

    journal_ = new TJournalThread(shared_, worker_);
    connect(journal_, &TJournalThread::JournalFailed, this, &TArchiveWriter::JournalFailed);
    connect(journal_, &TJournalThread::JournalGone, this, &TArchiveWriter::JournalGone);
    connect(journal_, &TJournalThread::FileImported, this, &TArchiveWriter::FileImported);
    journal_->start();
    thread_->start();
}

TArchiveWriter::~TArchiveWriter()
{
    Shutdown();
}

void TArchiveWriter::Enqueue(std::vector<TJournalItem> items, bool flushNow)
{
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    if (s.Closed)
        return;
    for (TJournalItem& item : items) {
        // A sample's time stays as it came. While time runs forward the
        // sequence is 0; a sample not later than the newest one gets a
        // number of its own.
        if (item.Kind == jkSample) {
            if (item.Sample.MSecs > s.NewestSampleMSecs)
                s.NewestSampleMSecs = item.Sample.MSecs;
            else
                item.Sample.Seq = ++s.LastSeq;
        }
        s.Incoming.push_back(std::move(item));
        ++s.Unwritten;
    }
    if (flushNow)
        s.FlushNow = true;
    if (s.JournalIdle)
        s.JournalWake.wakeOne();
}

void TArchiveWriter::AddSample(qint64 msecsSinceEpoch, const TLiveValues& values)
{
    std::vector<TJournalItem> items(1);
    items[0].Kind = jkSample;
    items[0].Sample.MSecs = msecsSinceEpoch;
    items[0].Sample.Values = values;
    Enqueue(std::move(items), false);
}

void TArchiveWriter::AddSample(const QDateTime& at, const TLiveValues& values)
{
    AddSample(at.toMSecsSinceEpoch(), values);
}

void TArchiveWriter::AddReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port,
                                const TReadoutOrigin& origin)
{
    CheckDumpSize(dump);
    std::vector<TJournalItem> items(1);
    TJournalItem& item = items[0];
    item.Kind = jkLoggerReadout;
    item.Bytes = dump;
    item.SetAt(readAt);
    item.Source = port;
    item.Origin = origin;
    Enqueue(std::move(items), false);
}

void TArchiveWriter::ImportFiles(const QStringList& paths)
{
    const QDate today = shared_->Clock().date();
    std::vector<TJournalItem> items(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // Read by the journal thread (Bytes null until then).
        items[i].Kind = jkFile;
        items[i].Source = paths[i];
        items[i].Today = today;
    }
    Enqueue(std::move(items), true);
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

void TArchiveWriter::WaitForEarlierRuns() const
{
    // The database thread counts them at its start: a moment, longer only
    // for long journals; never more than kCountWaitMs.
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    if (!s.EarlierRunsCounted && thread_)
        s.EarlierRunsWake.wait(&s.Mutex, QDeadlineTimer(kCountWaitMs));
}

qint64 TArchiveWriter::Unwritten() const
{
    WaitForEarlierRuns();
    return shared_->Unwritten.load();
}

qint64 TArchiveWriter::NotJournaled() const
{
    return shared_->NotJournaled.load();
}

TArchiveWriter::TCounts TArchiveWriter::Counts() const
{
    if (atExit_)
        return *atExit_;
    TWriterShared& s = *shared_;
    QMutexLocker lock(&s.Mutex);
    if (!s.EarlierRunsCounted && thread_)
        s.EarlierRunsWake.wait(&s.Mutex, QDeadlineTimer(kCountWaitMs));
    TCounts counts;
    counts.Unwritten = s.Unwritten;
    counts.InFlight = s.InFlight;
    counts.NotJournaled = s.NotJournaled;
    counts.InFlightNotJournaled = s.InFlightNotJournaled;
    return counts;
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
        return Counts().Unwritten == 0;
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
    // A database call that did not end in time is not waited for: whatever
    // it holds may still reach the database, and nothing is begun after
    // it. The counts are those of this moment, with the call's own apart
    // (InFlight), so that nothing it may still write is called lost.
    if (!stopped)
        s.Abandoned = true;
    atExit_ = TCounts{s.Unwritten.load(), s.InFlight, s.NotJournaled.load(), s.InFlightNotJournaled};
    if (s.Journal && journalEnded) {
        // Everything durable in the archive at its path: the journal goes.
        // Else it keeps what waits, with how far the archive's disk got, for
        // the next run.
        const bool durableThere = ArchiveFileChange(s.Config, s.DurableFile).isEmpty();
        if (stopped && s.DurableThrough == s.LastNumber && durableThere)
            s.Journal->Remove();
        else if (!s.Journal->Path().isEmpty() && durableThere)
            s.Journal->Append(JournalDoneRecord(s.DurableThrough), true);
        s.Journal.reset();
    }
    return atExit_->Unwritten == 0;
}

#include "ArchiveWriter.moc"

bool TArchiveWriter::ThreadsAnswer()
{
    TWriterShared& s = *shared_;
    const qint64 asked = s.PingAt.load();
    // A thread inside a long database call or disk write answers late; the
    // database calls have limits, so a thread that never answers is stuck.
    const bool answered = asked < 0 || (s.JournalAnswer.load() >= asked && s.WorkerAnswer.load() >= asked);
    if (!thread_ || !worker_ || !journal_)
        return answered;
    s.PingAt = SteadyMs();
    {
        QMutexLocker lock(&s.Mutex);
        s.JournalWake.wakeAll();
    }
    QMetaObject::invokeMethod(worker_, &TArchiveWorker::Pong, Qt::QueuedConnection);
    return answered;
}
