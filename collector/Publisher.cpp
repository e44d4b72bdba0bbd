#include "collector/Publisher.h"

namespace {

// Read-outs asked of the archive at a time, and how often the outbox looks
// for new ones by itself.
constexpr int kReadoutsAtATime = 20;
constexpr int kOutboxLookMs = 60000;
// How much earlier than LiveInterval a live message may come and still be
// published: half of the logger's second.
constexpr qint64 kLiveSlackMs = 500;

TMqttReadout ForMqtt(const TReadoutWithDays& r)
{
    TMqttReadout m;
    m.ReadAt = r.ReadAt;
    m.Id = r.Id;
    for (const TReadoutDayChange& d : r.Days)
        m.Days << TMqttDay{d.Day, d.Wh, !d.Before ? mdNew : *d.Before != d.Wh ? mdChanged : mdSame};
    return m;
}

} // namespace

TPublisher::TPublisher(const TMqttSettings& settings, const QString& version, TArchiveLookout* lookout,
                       QObject* parent)
    : QObject(parent), settings_(settings), version_(version), lookout_(lookout), client_(settings, this)
{
    connect(&client_, &TMqttClient::ConnectedChanged, this, &TPublisher::ConnectedChanged);
    connect(&client_, &TMqttClient::Acknowledged, this, &TPublisher::Acknowledged);
    connect(&client_, &TMqttClient::MessageReceived, this,
            [this](const QString& topic, const QByteArray& payload, bool) { Received(topic, payload); });
    connect(&client_, &TMqttClient::Failed, this, [this](const QString& reason) { emit Said(reason, true); });
    if (lookout_) {
        connect(lookout_, &TArchiveLookout::Facts, this, &TPublisher::FactsRead);
        connect(lookout_, &TArchiveLookout::Outbox, this, &TPublisher::OutboxRead);
    }
    outboxTimer_.setInterval(kOutboxLookMs);
    connect(&outboxTimer_, &QTimer::timeout, this, &TPublisher::AskOutbox);
    if (settings_.Discovery)
        client_.Subscribe(MqttTopics(settings_).DiscoveryStatus, 1);
}

QString TPublisher::Broker() const
{
    return QStringLiteral("%1:%2 %3").arg(settings_.Host).arg(settings_.Port).arg(settings_.ClientId);
}

bool TPublisher::Connected() const
{
    return client_.Connected();
}

void TPublisher::Start()
{
    client_.Start();
    outboxTimer_.start();
}

bool TPublisher::Stop(int waitMs)
{
    outboxTimer_.stop();
    stopping_ = true;
    const bool wasConnected = client_.Connected();
    if (wasConnected)
        Send(LoggerPublication(settings_, false));
    const bool acknowledged = client_.Disconnect(waitMs);
    if (wasConnected) {
        if (acknowledged)
            emit Said(QStringLiteral("Disconnected from the broker %1:%2; it took \"offline\".")
                          .arg(settings_.Host)
                          .arg(settings_.Port),
                      false);
        else
            emit Said(QStringLiteral("Disconnected from the broker %1:%2; it did not acknowledge \"offline\" within "
                                     "%3 ms (Home Assistant may show the device as available).")
                          .arg(settings_.Host)
                          .arg(settings_.Port)
                          .arg(waitMs),
                      true);
    }
    return acknowledged;
}

bool TPublisher::Send(const TMqttPublication& publication)
{
    return client_.Publish(publication) >= 0;
}

void TPublisher::ConnectedChanged(bool connected, const QString& reason)
{
    if (!connected) {
        outbox_.ConnectionLost();
        markKnown_ = false;
        if (stopping_)
            return; // Stop says how it ended
        emit Said(QStringLiteral("The broker %1 is not reachable: %2").arg(settings_.Host, reason), false);
        return;
    }
    emit Said(QStringLiteral("Connected to the broker %1:%2.").arg(settings_.Host).arg(settings_.Port), false);
    PublishStates();
    // What the broker has is read from the archive again: a message
    // published before the connection ended may not have reached it.
    AskOutbox();
}

void TPublisher::PublishStates()
{
    if (!client_.Connected())
        return;
    for (const TMqttPublication& p : DiscoveryConfigs(settings_, version_))
        Send(p);
    Send(LoggerPublication(settings_, loggerOnline_));
    Send(DiagnosticsPublication(settings_, diagnostics_));
    if (lastLive_)
        Send(LivePublication(settings_, *lastLive_));
    if (energyToday_)
        Send(EnergyTodayPublication(settings_, *energyToday_));
    if (energyTotal_)
        Send(EnergyTotalPublication(settings_, *energyTotal_));
}

void TPublisher::Received(const QString& topic, const QByteArray& payload)
{
    // Home Assistant is back: it needs the configs and states again.
    if (DiscoveryRequested(settings_, topic, payload))
        PublishStates();
}

void TPublisher::Live(const TMqttLive& live)
{
    lastLive_ = live;
    if (!client_.Connected())
        return; // not kept: the archive has it
    // The logger's messages come a second apart, each a few milliseconds
    // early or late: one that comes 999 ms after the last published belongs
    // to the next second (whole seconds between the two would skip it).
    if (lastLivePublished_.isValid()) {
        const qint64 since = lastLivePublished_.msecsTo(live.Time);
        if (since >= 0 && since < qint64(settings_.LiveIntervalS) * 1000 - kLiveSlackMs)
            return;
    }
    if (Send(LivePublication(settings_, live)))
        lastLivePublished_ = live.Time;
}

void TPublisher::LoggerState(bool online)
{
    if (online == loggerOnline_)
        return;
    loggerOnline_ = online;
    Send(LoggerPublication(settings_, online));
}

void TPublisher::SetDiagnostics(const TMqttDiagnostics& diagnostics)
{
    TMqttDiagnostics d = diagnostics;
    d.Outbox = outbox_.Waiting();
    const bool changed = d.LastReadout != diagnostics_.LastReadout || d.UnreadDays != diagnostics_.UnreadDays
                         || d.LostDays != diagnostics_.LostDays || d.Failures != diagnostics_.Failures
                         || d.Outbox != diagnostics_.Outbox;
    diagnostics_ = d;
    if (changed)
        Send(DiagnosticsPublication(settings_, diagnostics_));
}

void TPublisher::ReadoutStored()
{
    drained_ = false;
    AskOutbox();
}

void TPublisher::LookUpEnergy(const QDate& today)
{
    if (lookout_)
        lookout_->AskFacts(today);
}

void TPublisher::FactsRead(const TArchiveFacts& facts)
{
    if (!facts.Error.isEmpty())
        return; // looked up again with the next read-out
    if (facts.Today != energyDay_) {
        // A new day: nothing of it is known until a read-out says.
        energyDay_ = facts.Today;
        energyToday_.reset();
    }
    if (facts.TodayWh && (!energyToday_ || *facts.TodayWh > *energyToday_)) {
        energyToday_ = facts.TodayWh;
        Send(EnergyTodayPublication(settings_, *energyToday_));
    }
    if (!energyTotal_ || *energyTotal_ != facts.TotalWh) {
        energyTotal_ = facts.TotalWh;
        Send(EnergyTotalPublication(settings_, facts.TotalWh));
    }
}

void TPublisher::AskOutbox()
{
    if (!lookout_ || !client_.Connected())
        return;
    if (asking_) {
        askAgain_ = true;
        return;
    }
    asking_ = true;
    lookout_->AskOutbox(Broker(), outbox_.LastAdded(), kReadoutsAtATime, !markKnown_);
}

void TPublisher::OutboxRead(const TOutboxBatch& batch)
{
    if (batch.Broker != Broker())
        return;
    asking_ = false;
    if (!batch.Error.isEmpty()) {
        emit Said(QStringLiteral("The archive cannot be read for the broker: %1").arg(batch.Error), true);
        return; // looked at again at the next read-out or look
    }
    if (batch.WithMark) {
        outbox_.SetMark(batch.Mark);
        markKnown_ = true;
    }
    for (const TReadoutWithDays& r : batch.Readouts) {
        const TMqttReadout m = ForMqtt(r);
        TOutboxEntry entry;
        entry.ReadoutId = r.Id;
        entry.Messages << ReadoutPublication(settings_, m);
        entry.Messages << DayPublications(settings_, m);
        outbox_.Add(std::move(entry));
    }
    if (!batch.Readouts.empty())
        LookUpEnergy(energyDay_.isValid() ? energyDay_ : QDate::currentDate());
    Pump();
    const bool more = static_cast<int>(batch.Readouts.size()) >= kReadoutsAtATime;
    if (more || askAgain_) {
        askAgain_ = false;
        AskOutbox();
    } else if (outbox_.Waiting() == 0 && !drained_) {
        drained_ = true;
        emit OutboxDrained();
    }
}

void TPublisher::Pump()
{
    for (const auto& [token, publication] : outbox_.Next()) {
        const int id = client_.Publish(publication);
        outbox_.Sent(token, id);
        if (id < 0)
            return; // the connection went: everything goes again once it is back
    }
}

void TPublisher::Acknowledged(int id)
{
    if (outbox_.Acknowledged(id) && lookout_)
        lookout_->StoreMark(Broker(), outbox_.Mark());
    Pump();
    if (outbox_.Waiting() == 0) {
        // What the archive holds beyond what was asked for, if anything.
        AskOutbox();
    }
}
