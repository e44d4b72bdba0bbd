#pragma once

#include "archive/Archive.h"

#include <QDate>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
class THistoryReaderWorker;

// What the history window reads for a view: the daily values of From..To
// and, for a day's curve, that day's samples.
struct THistoryData {
    int Ticket = 0;
    QDate From;
    QDate To;
    QDate SamplesDay; // invalid when no samples were asked for
    std::vector<TDayValue> Days;
    TDaySamples Samples;
    QString Error;           // empty when everything was read
    bool OpenFailed = false; // the database could not be opened; Error says why
    bool Absent = false;     // ... because it, or the plant in it, does not exist (yet)
};
Q_DECLARE_METATYPE(THistoryData)

// Reads the archive for the history window on a thread of its own, with a
// connection of its own, so that a database that is slow to open or to
// answer (a server that does not respond, a raw day of 86,400 samples)
// never holds up the window. The database is opened, only to read, with the
// first request and, after a failure, again with the next one.
//
// Requests are answered in order through Read, each with its ticket; a
// request still waiting when a newer one comes is dropped (only the newest
// view matters).
class THistoryReader : public QObject {
    Q_OBJECT
public:
    explicit THistoryReader(const TArchiveConfig& config, QObject* parent = nullptr);
    // Stops the thread, waiting at most kStopWaitMs for a database call in
    // progress; one that does not return by then is left to end on its own.
    ~THistoryReader() override;

    // Asks for the daily values of from..to and, when samplesDay is valid,
    // that day's samples. Returns the request's ticket.
    int Request(const QDate& from, const QDate& to, const QDate& samplesDay = QDate());

    QString DatabaseName() const { return name_; }

    // Ends the database call in progress (PostgreSQL): it fails at once.
    void Interrupt();
    // Deletes the reader without waiting for a call that does not return:
    // its thread ends on its own.
    static void Abandon(THistoryReader* reader);

    static constexpr int kStopWaitMs = 1000;

signals:
    void Read(const THistoryData& data);

private:
    QString name_;
    std::shared_ptr<TArchiveInterrupter> interrupter_;
    std::shared_ptr<std::atomic<int>> newest_;
    int ticket_ = 0;
    int stopWaitMs_ = kStopWaitMs;
    QThread* thread_ = nullptr;
    THistoryReaderWorker* worker_ = nullptr;
};
