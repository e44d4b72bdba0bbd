#pragma once

#include "core/ArchiveLookout.h"
#include "collector/Outbox.h"
#include "mqtt/HomeAssistant.h"
#include "mqtt/MqttClient.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <optional>

// What the collector publishes to its broker for Home Assistant:
// - on each connection (and when Home Assistant says it is back): the
//   discovery configs, the logger's state, the diagnostics, today's energy
//   and the total, and the live values last seen;
// - live values at most every LiveInterval seconds, while connected (not
//   kept while offline: the archive has them);
// - the logger's state, online or silent;
// - the archive's read-outs through the outbox (TOutbox): each read-out's
//   figures and an event for each day it made new or changed, acknowledged
//   one by one, the mark kept in the archive; after an outage or a restart
//   everything after the mark goes out again, in order;
// - today's energy from the newest read-out whose last day is today, never
//   lower than what was published for the same day, never made up (no zero
//   at midnight or at the start); the total, the sum of the daily values.
class TPublisher : public QObject {
    Q_OBJECT
public:
    // lookout: the archive's; null when there is no archive (live values
    // and the logger's state only).
    TPublisher(const TMqttSettings& settings, const QString& version, TArchiveLookout* lookout,
               QObject* parent = nullptr);

    void Start();
    // "offline" published and acknowledged (waiting at most waitMs), then
    // the connection ends.
    bool Stop(int waitMs);

    // The pipeline's messages.
    void Live(const TMqttLive& live);
    void LoggerState(bool online);
    // A read-out went into the archive (or may have): the outbox looks.
    void ReadoutStored();
    void SetDiagnostics(const TMqttDiagnostics& diagnostics);
    // Today's energy and the total are looked up again (a new day, a new
    // read-out).
    void LookUpEnergy(const QDate& today);

    bool Connected() const;
    // Messages of the outbox not yet acknowledged.
    int Waiting() const { return outbox_.Waiting(); }
    // Whether the outbox has sent everything the archive had at the last
    // look, and the broker acknowledged it.
    bool Drained() const { return drained_; }
    // How the broker is named in the archive's marks.
    QString Broker() const;
    TMqttClient& Client() { return client_; }

signals:
    // For the log: connected, lost, refused.
    void Said(const QString& text, bool problem);
    // The outbox has nothing left to send (after ReadoutStored).
    void OutboxDrained();

private:
    void ConnectedChanged(bool connected, const QString& reason);
    void Acknowledged(int id);
    void Received(const QString& topic, const QByteArray& payload);
    void FactsRead(const TArchiveFacts& facts);
    void OutboxRead(const TOutboxBatch& batch);
    void PublishStates();
    void Pump();
    void AskOutbox();
    bool Send(const TMqttPublication& publication);

    TMqttSettings settings_;
    QString version_;
    TArchiveLookout* lookout_;
    TMqttClient client_;
    TOutbox outbox_;
    bool markKnown_ = false;   // the mark was read from the archive on this connection
    bool asking_ = false;      // an outbox request is on its way
    bool askAgain_ = false;
    bool drained_ = false;
    bool stopping_ = false;    // Stop was called: the end of the connection is no outage
    std::optional<TMqttLive> lastLive_;
    QDateTime lastLivePublished_;
    bool loggerOnline_ = false;
    TMqttDiagnostics diagnostics_;
    QDate energyDay_;
    std::optional<qint64> energyToday_; // the most published for energyDay_
    std::optional<qint64> energyTotal_;
    QTimer outboxTimer_; // looks again now and then (another program may write the archive)
};
