#pragma once

#include "archive/Archive.h"

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QThread;
class TArchiveLookoutWorker;

// What the collector needs to know of the archive, besides writing it.
struct TArchiveFacts {
    QString Error;              // empty when everything was read
    QDateTime NewestReadoutAt;  // invalid: none
    QDate NewestDay;            // invalid: none
    QDateTime NewestSampleAt;   // invalid: none
    qint64 TotalWh = 0;
    QDate Today;                // the day asked about
    std::optional<qint64> TodayWh; // the most a read-out ending today gave; none: none ends today
};
Q_DECLARE_METATYPE(TArchiveFacts)

// The read-outs after a point, for a broker's outbox.
struct TOutboxBatch {
    QString Error;
    QString Broker;
    bool WithMark = false;
    qint64 Mark = 0; // with WithMark: what the broker acknowledged, as the archive keeps it
    std::vector<TReadoutWithDays> Readouts;
};
Q_DECLARE_METATYPE(TOutboxBatch)

// Reads (and keeps the brokers' marks in) the archive for the collector on a
// thread of its own, with a connection of its own, so that a database that
// is slow or does not answer never holds up the port or the broker. The
// database is opened with the first request (to write: its tables brought
// up to date) and, after a failure, again with the next.
class TArchiveLookout : public QObject {
    Q_OBJECT
public:
    // access: aaWrite for the collector (it keeps the brokers' marks), aaRead
    // for a window that must create nothing before it receives anything.
    explicit TArchiveLookout(const TArchiveConfig& config, TArchiveAccess access = aaWrite, QObject* parent = nullptr);
    // Stops the thread, waiting at most kStopWaitMs for a call in progress.
    ~TArchiveLookout() override;

    static constexpr int kStopWaitMs = 2000;

    // Answered by Facts.
    void AskFacts(const QDate& today);
    // Answered by Outbox: at most most read-outs after `after`; withMark,
    // the broker's mark too (and then the read-outs after it).
    void AskOutbox(const QString& broker, qint64 after, int most, bool withMark);
    // Keeps what the broker acknowledged; a failure comes with Failed.
    void StoreMark(const QString& broker, qint64 readoutId);

signals:
    void Facts(const TArchiveFacts& facts);
    void Outbox(const TOutboxBatch& batch);
    void Failed(const QString& reason);

private:
    std::shared_ptr<TArchiveInterrupter> interrupter_;
    QThread* thread_ = nullptr;
    TArchiveLookoutWorker* worker_ = nullptr;
};
