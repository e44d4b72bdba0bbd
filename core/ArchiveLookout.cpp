/*
 * Hands archive requests to a worker on a thread of its own and brings the results back as
 * signals. Each request is a queued call, so they run one at a time in the order they were made.
 * The worker runs its database work through Guarded, which opens the connection if there is none,
 * turns exceptions into error text and drops the connection after a failure. At the end Finish is
 * queued behind the requests still waiting.
 */
#include "core/ArchiveLookout.h"

#include "archive/WorkerThread.h"

#include <QThread>

// Runs on the lookout's thread; owns the connection there.
class TArchiveLookoutWorker : public QObject {
    Q_OBJECT
public:
    // Runs on the maker's thread, so it only keeps what is needed to open the archive; Guarded
    // opens it later on the worker's thread.
    TArchiveLookoutWorker(const TArchiveConfig& config, TArchiveAccess access,
                          std::shared_ptr<TArchiveInterrupter> interrupter)
        : config_(config), access_(access), interrupter_(std::move(interrupter))
    {
    }

public slots:
    void Facts(const QDate& today)
    {
        TArchiveFacts facts;
        facts.Today = today;
        Guarded(facts.Error, [&](TArchive& a) {
            facts.NewestReadoutAt = a.NewestReadoutAt();
            facts.NewestDay = a.NewestDay();
            if (const std::optional<qint64> newest = a.NewestSampleMSecs())
                facts.NewestSampleAt = QDateTime::fromMSecsSinceEpoch(*newest);
            facts.TotalWh = a.TotalWh();
            facts.TodayWh = a.EndDayWh(today);
        });
        // Sent after a failure too, when some facts may already be filled in: Error has to be
        // looked at first.
        emit FactsRead(facts);
    }

    void Outbox(const QString& broker, qint64 after, int most, bool withMark)
    {
        TOutboxBatch batch;
        batch.Broker = broker;
        batch.WithMark = withMark;
        Guarded(batch.Error, [&](TArchive& a) {
            if (withMark) {
                batch.Mark = a.PublishMark(broker);
                // Starts from whichever is further: after 0 and a mark of 55 read from 55, while
                // after 60 and the same mark read from 60, so read-outs already queued are not
                // fetched again.
                after = std::max(after, batch.Mark);
            }
            batch.Readouts = a.ReadoutsAfter(after, most);
        });
        // Answers a failed request as well; TPublisher holds back its next request until an answer
        // comes.
        emit OutboxRead(batch);
    }

    void Mark(const QString& broker, qint64 readoutId)
    {
        QString error;
        Guarded(error, [&](TArchive& a) { a.SetPublishMark(broker, readoutId); });
        if (!error.isEmpty())
            emit MarkFailed(error);
    }

    void Finish()
    {
        // Closes the connection on the thread that opened it, before the event loop ends.
        archive_.reset();
        QThread::currentThread()->quit();
    }

signals:
    void FactsRead(const TArchiveFacts& facts);
    void OutboxRead(const TOutboxBatch& batch);
    void MarkFailed(const QString& reason);

private:
    template <typename F>
    void Guarded(QString& error, F&& work)
    {
        try {
            if (!archive_)
                archive_ = std::make_unique<TArchive>(config_, access_, interrupter_);
            work(*archive_);
        } catch (const EArchiveError& e) {
            // Opened again with the next request; one not there yet holds
            // nothing.
            archive_.reset();
            // An archive that is absent leaves error empty, so the asker gets the default values:
            // no read-outs and a total of 0.
            if (e.Kind != afAbsent)
                error = e.Message;
        } catch (const std::exception& e) {
            // Opened again with the next request.
            archive_.reset();
            error = ExceptionMessage(e);
        }
    }

    TArchiveConfig config_;
    TArchiveAccess access_;
    // Shared with the lookout, so it stays valid for a call that is still running after the
    // lookout is gone.
    std::shared_ptr<TArchiveInterrupter> interrupter_;
    std::unique_ptr<TArchive> archive_;
};

TArchiveLookout::TArchiveLookout(const TArchiveConfig& config, TArchiveAccess access, QObject* parent)
    : QObject(parent), interrupter_(std::make_shared<TArchiveInterrupter>())
{
    // Queued signals between threads copy their arguments, for which Qt has to know these types.
    qRegisterMetaType<TArchiveFacts>();
    qRegisterMetaType<TOutboxBatch>();
    worker_ = new TArchiveLookoutWorker(config, access, interrupter_);
    thread_ = NewWorkerThread(worker_, QStringLiteral("archive lookout"));
    connect(worker_, &TArchiveLookoutWorker::FactsRead, this, &TArchiveLookout::Facts);
    connect(worker_, &TArchiveLookoutWorker::OutboxRead, this, &TArchiveLookout::Outbox);
    connect(worker_, &TArchiveLookoutWorker::MarkFailed, this, &TArchiveLookout::Failed);
    // Started after the connections are made, so that no result is emitted unheard.
    thread_->start();
}

TArchiveLookout::~TArchiveLookout()
{
    // A call that does not return in time is ended (PostgreSQL), or left to
    // end on its own.
    QMetaObject::invokeMethod(worker_, &TArchiveLookoutWorker::Finish, Qt::QueuedConnection);
    // Waits 1000 ms, half of kStopWaitMs, for the queued requests and Finish; the interrupter is
    // used only when that was not enough.
    if (!StopWorkerThread(thread_, worker_, this, kStopWaitMs / 2)) {
        interrupter_->Interrupt();
    }
}

void TArchiveLookout::AskFacts(const QDate& today)
{
    // The arguments are captured by value, because the call runs after this method has returned.
    QMetaObject::invokeMethod(worker_, [w = worker_, today] { w->Facts(today); }, Qt::QueuedConnection);
}

void TArchiveLookout::AskOutbox(const QString& broker, qint64 after, int most, bool withMark)
{
    QMetaObject::invokeMethod(
        worker_, [w = worker_, broker, after, most, withMark] { w->Outbox(broker, after, most, withMark); },
        Qt::QueuedConnection);
}

void TArchiveLookout::StoreMark(const QString& broker, qint64 readoutId)
{
    // Queued like the requests, so an AskOutbox made after this one reads the mark once it has
    // been written.
    QMetaObject::invokeMethod(worker_, [w = worker_, broker, readoutId] { w->Mark(broker, readoutId); },
                              Qt::QueuedConnection);
}

#include "ArchiveLookout.moc"
