#include "archive/ArchiveWriter.h"

#include "archive/WorkerThread.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>

namespace {

constexpr qint64 kDayMSecs = 86400000;
// A long backlog (after a long failure) is written in transactions of this
// many samples, so that each stays short.
constexpr size_t kSamplesPerTransaction = 20000;

} // namespace

// What the window has handed over and the worker has not taken yet.
struct TArchiveQueue {
    struct TJob {
        bool Import = false;
        QByteArray Dump;
        QDateTime At;
        QString Text; // port, or the file's path
    };

    QMutex Mutex;
    std::vector<TSample> Samples;
    std::deque<TJob> Jobs;
    qint64 LastSampleMSecs = std::numeric_limits<qint64>::min();
    TTimeRange Pin;
    bool Closed = false;
    // The worker's timer stands still (nothing to write): the next thing
    // handed over wakes it.
    bool Sleeping = false;
    std::atomic<qint64> Unwritten{0};
};

// Runs on the writer's thread; owns the database connection there.
class TArchiveWorker : public QObject {
    Q_OBJECT
public:
    TArchiveWorker(const TArchiveConfig& config, const TArchiveWriter::TTiming& timing, TArchiveWriter::TClock clock,
                   std::shared_ptr<TArchiveQueue> queue)
        : config_(config), timing_(timing), clock_(std::move(clock)), queue_(std::move(queue))
    {
    }

public slots:
    void Start()
    {
        flushTimer_ = new QTimer(this);
        connect(flushTimer_, &QTimer::timeout, this, &TArchiveWorker::Tick);
        flushTimer_->start(timing_.FlushMs);
        elapsed_.start();
        nextFold_ = 0; // fold once soon after start
    }

    void Tick()
    {
        Take();
        if (failing_ && elapsed_.elapsed() < nextRetry_)
            return;
        Write();
        // With nothing left to write the thread sleeps until the next fold
        // is due, so that an idle tool does not wake every second; what the
        // window hands over next wakes it.
        if (!failing_ && samples_.empty() && readouts_.empty()) {
            QMutexLocker lock(&queue_->Mutex);
            if (queue_->Samples.empty() && queue_->Jobs.empty()) {
                queue_->Sleeping = true;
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
        Take();
        Write();
        archive_.reset();
        QThread::currentThread()->quit();
    }

signals:
    void Failed(const QString& database, const QString& reason);
    void Recovered(const QString& database);
    void FileImported(const QString& path, bool added, const QString& error);

private:
    void Take()
    {
        std::deque<TArchiveQueue::TJob> jobs;
        {
            QMutexLocker lock(&queue_->Mutex);
            if (samples_.empty())
                samples_.swap(queue_->Samples);
            else {
                samples_.insert(samples_.end(), queue_->Samples.begin(), queue_->Samples.end());
                queue_->Samples.clear();
            }
            jobs.swap(queue_->Jobs);
            pin_ = queue_->Pin;
        }
        for (TArchiveQueue::TJob& job : jobs) {
            try {
                if (job.Import) {
                    const TLogFileBytes file = ReadLogFileForImport(job.Text);
                    readouts_.push_back(FileReadout(file.Bytes, file.Modified, job.Text, clock_().date()));
                } else {
                    readouts_.push_back(LoggerReadout(job.Dump, job.At, job.Text));
                }
            } catch (const std::exception& e) {
                // Only a file can fail here: it is no energy log file or
                // cannot be read. Nothing is stored of it.
                --queue_->Unwritten;
                emit FileImported(job.Text, false, ExceptionMessage(e));
            }
        }
    }

    void Write()
    {
        try {
            if (!archive_) {
                // Opened (and created on first use) only when there is
                // something to write: a writer that is given nothing, as a
                // history window's alone, leaves no trace.
                if (readouts_.empty() && samples_.empty())
                    return;
                archive_ = std::make_unique<TArchive>(config_);
            }
            while (!readouts_.empty()) {
                const TReadout& pending = readouts_.front();
                const bool added = archive_->StoreReadout(pending);
                const QString path = pending.Source;
                const bool import = pending.Kind == rkFile; // a file handed over for import
                readouts_.pop_front();
                --queue_->Unwritten;
                if (import)
                    emit FileImported(path, added, QString());
            }
            size_t written = 0;
            try {
                while (written < samples_.size()) {
                    const size_t n = std::min(kSamplesPerTransaction, samples_.size() - written);
                    archive_->StoreSamples(samples_.data() + written, n);
                    written += n;
                    queue_->Unwritten -= static_cast<qint64>(n);
                }
            } catch (...) {
                samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(written));
                throw;
            }
            samples_.clear();
            if (elapsed_.elapsed() >= nextFold_) {
                const qint64 now = clock_().toMSecsSinceEpoch();
                archive_->FoldSamples(now - config_.FoldAfterDays * kDayMSecs, pin_);
                nextFold_ = elapsed_.elapsed() + timing_.FoldMs;
            }
            if (failing_) {
                failing_ = false;
                emit Recovered(config_.DisplayName());
            }
        } catch (const std::exception& e) {
            // The connection may be broken (a server restarted, a disk
            // error): the next try opens a new one.
            archive_.reset();
            nextRetry_ = elapsed_.elapsed() + timing_.RetryMs;
            if (!failing_) {
                failing_ = true;
                emit Failed(config_.DisplayName(), ExceptionMessage(e));
            }
        }
    }

    TArchiveConfig config_;
    TArchiveWriter::TTiming timing_;
    TArchiveWriter::TClock clock_;
    std::shared_ptr<TArchiveQueue> queue_;
    std::unique_ptr<TArchive> archive_;
    QTimer* flushTimer_ = nullptr;
    std::vector<TSample> samples_;
    std::deque<TReadout> readouts_;
    TTimeRange pin_;
    QElapsedTimer elapsed_; // tries and folds are timed by it, not by the clock
    bool failing_ = false;
    qint64 nextRetry_ = 0;
    qint64 nextFold_ = 0;
};

TArchiveWriter::TArchiveWriter(const TArchiveConfig& config, QObject* parent)
    : TArchiveWriter(config, TTiming(), [] { return QDateTime::currentDateTime(); }, parent)
{
}

TArchiveWriter::TArchiveWriter(const TArchiveConfig& config, const TTiming& timing, TClock clock, QObject* parent)
    : QObject(parent), queue_(std::make_shared<TArchiveQueue>())
{
    worker_ = new TArchiveWorker(config, timing, std::move(clock), queue_);
    thread_ = NewWorkerThread(worker_, QStringLiteral("archive writer"));
    connect(worker_, &TArchiveWorker::Failed, this, &TArchiveWriter::Failed);
    connect(worker_, &TArchiveWorker::Recovered, this, &TArchiveWriter::Recovered);
    connect(worker_, &TArchiveWorker::FileImported, this, &TArchiveWriter::FileImported);
    connect(thread_, &QThread::started, worker_, &TArchiveWorker::Start);
    thread_->start();
}

TArchiveWriter::~TArchiveWriter()
{
    Shutdown();
}

void TArchiveWriter::AddSample(qint64 msecsSinceEpoch, const TLiveValues& values)
{
    QMutexLocker lock(&queue_->Mutex);
    if (queue_->Closed)
        return;
    const qint64 t = std::max(msecsSinceEpoch, queue_->LastSampleMSecs + 1);
    queue_->LastSampleMSecs = t;
    queue_->Samples.push_back({t, values});
    ++queue_->Unwritten;
    WakeLocked();
}

void TArchiveWriter::WakeLocked()
{
    if (!queue_->Sleeping)
        return;
    queue_->Sleeping = false;
    QMetaObject::invokeMethod(worker_, &TArchiveWorker::Wake, Qt::QueuedConnection);
}

void TArchiveWriter::AddSample(const QDateTime& at, const TLiveValues& values)
{
    AddSample(at.toMSecsSinceEpoch(), values);
}

void TArchiveWriter::AddReadout(const QByteArray& dump, const QDateTime& readAt, const QString& port)
{
    CheckDumpSize(dump);
    QMutexLocker lock(&queue_->Mutex);
    if (queue_->Closed)
        return;
    queue_->Jobs.push_back({false, dump, readAt, port});
    ++queue_->Unwritten;
    WakeLocked();
}

void TArchiveWriter::ImportFiles(const QStringList& paths)
{
    QMutexLocker lock(&queue_->Mutex);
    if (queue_->Closed)
        return;
    for (const QString& path : paths) {
        queue_->Jobs.push_back({true, QByteArray(), QDateTime(), path});
        ++queue_->Unwritten;
    }
    WakeLocked();
}

void TArchiveWriter::PinSamples(const QDateTime& from, const QDateTime& to)
{
    QMutexLocker lock(&queue_->Mutex);
    queue_->Pin = {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()};
    if (!queue_->Closed)
        WakeLocked();
}

void TArchiveWriter::UnpinSamples()
{
    QMutexLocker lock(&queue_->Mutex);
    queue_->Pin = {};
    if (!queue_->Closed)
        WakeLocked();
}

qint64 TArchiveWriter::Unwritten() const
{
    return queue_->Unwritten.load();
}

bool TArchiveWriter::Shutdown(int waitMs)
{
    if (!thread_)
        return Unwritten() == 0;
    {
        QMutexLocker lock(&queue_->Mutex);
        queue_->Closed = true;
    }
    QMetaObject::invokeMethod(worker_, &TArchiveWorker::Finish, Qt::QueuedConnection);
    StopWorkerThread(thread_, worker_, this, waitMs);
    thread_ = nullptr;
    worker_ = nullptr;
    return Unwritten() == 0;
}

#include "ArchiveWriter.moc"
