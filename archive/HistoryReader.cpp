#include "archive/HistoryReader.h"

#include "archive/WorkerThread.h"
#include "base/Exceptions.h"

#include <QThread>

#include <limits>

// Runs on the reader's thread; owns the database connection there.
class THistoryReaderWorker : public QObject {
    Q_OBJECT
public:
    THistoryReaderWorker(const TArchiveConfig& config, std::shared_ptr<TArchiveInterrupter> interrupter,
                         std::shared_ptr<std::atomic<int>> newest)
        : config_(config), interrupter_(std::move(interrupter)), newest_(std::move(newest))
    {
    }

    void Run(THistoryData request)
    {
        // A newer request waits behind this one: this view is gone already.
        if (request.Ticket < newest_->load())
            return;
        for (int attempt = 0;; ++attempt) {
            const bool wasOpen = archive_ != nullptr;
            try {
                if (!archive_) {
                    try {
                        // Only to read: a history window creates nothing,
                        // not even an empty file where no archive is yet.
                        archive_ = std::make_unique<TArchive>(config_, aaRead, interrupter_);
                    } catch (const EArchiveError& e) {
                        request.OpenFailed = true;
                        request.Absent = e.Kind == afAbsent;
                        throw;
                    }
                }
                request.Days = archive_->DailyValues(request.From, request.To);
                if (request.SamplesDay.isValid())
                    request.Samples = archive_->DaySamples(request.SamplesDay);
                request.OpenFailed = false;
                request.Absent = false;
                request.Error.clear();
                break;
            } catch (const std::exception& e) {
                // The connection may be broken: the next try opens a new one.
                archive_.reset();
                request.Days.clear();
                request.Samples = {};
                request.Error = ExceptionMessage(e);
                // A connection that worked before may have been cut under
                // it (the server restarted): one new connection at once,
                // before the fault is told.
                if (!(wasOpen && attempt == 0))
                    break;
            }
        }
        emit Read(request);
    }

    void Finish()
    {
        archive_.reset();
        QThread::currentThread()->quit();
    }

signals:
    void Read(const THistoryData& data);

private:
    TArchiveConfig config_;
    std::shared_ptr<TArchiveInterrupter> interrupter_;
    std::shared_ptr<std::atomic<int>> newest_;
    std::unique_ptr<TArchive> archive_;
};

THistoryReader::THistoryReader(const TArchiveConfig& config, QObject* parent)
    : QObject(parent), name_(config.DisplayName()), interrupter_(std::make_shared<TArchiveInterrupter>()),
      newest_(std::make_shared<std::atomic<int>>(0))
{
    qRegisterMetaType<THistoryData>();
    worker_ = new THistoryReaderWorker(config, interrupter_, newest_);
    thread_ = NewWorkerThread(worker_, QStringLiteral("history reader"));
    connect(worker_, &THistoryReaderWorker::Read, this, &THistoryReader::Read);
    thread_->start();
}

THistoryReader::~THistoryReader()
{
    newest_->store(std::numeric_limits<int>::max());
    QMetaObject::invokeMethod(worker_, &THistoryReaderWorker::Finish, Qt::QueuedConnection);
    StopWorkerThread(thread_, worker_, this, stopWaitMs_);
}

void THistoryReader::Abandon(THistoryReader* reader)
{
    if (!reader)
        return;
    reader->Interrupt();
    reader->stopWaitMs_ = 0;
    delete reader;
}

void THistoryReader::Interrupt()
{
    interrupter_->Interrupt();
}

int THistoryReader::Request(const QDate& from, const QDate& to, const QDate& samplesDay)
{
    THistoryData request;
    request.Ticket = ++ticket_;
    request.From = from;
    request.To = to;
    request.SamplesDay = samplesDay;
    newest_->store(request.Ticket);
    THistoryReaderWorker* worker = worker_;
    QMetaObject::invokeMethod(worker, [worker, request] { worker->Run(request); }, Qt::QueuedConnection);
    return request.Ticket;
}

#include "HistoryReader.moc"
