#pragma once

#include "mqtt/MqttSettings.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

// What the tool publishes, and how Home Assistant learns of it: pure
// functions from the settings and the values to topics and payloads.
//
// Every topic of the device is under <TopicPrefix>/<DeviceId>/:
//
//   topic         payload                                          QoS retained
//   availability  online | offline (the last will)                   1   yes
//   logger        online | silent (live values come, or not)         1   yes
//   live          {time, power_w, solar_v, grid_v, temperature_c}    0   yes
//   energy_today  Wh of today, a whole number                        1   yes
//   energy_total  Wh of all days, a whole number                     1   yes
//   readout       {read_at, id, days: [{date, wh, status}]}          1   yes
//   day           {date, wh, readout_id}, one per new/changed day    1   no
//   diagnostics   {last_readout, unread_days, lost_days, failures,
//                  outbox, problem}                                  1   yes
//
// Times are ISO 8601 with their offset ("2024-06-01T12:00:05+02:00"),
// dates "2024-06-01". Home Assistant books energy in the hour a value
// arrives: days read out late appear at the time of the read-out.
//
// Discovery: one retained config per entity at
// <DiscoveryPrefix>/<component>/<DeviceId>_<key>/config (see
// DiscoveryConfigs), sent again when Home Assistant says it is back
// (<DiscoveryPrefix>/status "online", DiscoveryRequested).

// One message to publish.
struct TMqttPublication {
    QString Topic;
    QByteArray Payload;
    int Qos = 1;
    bool Retain = true;
};

struct TMqttTopics {
    QString Availability;
    QString Logger;
    QString Live;
    QString EnergyToday;
    QString EnergyTotal;
    QString Readout;
    QString Day;
    QString Diagnostics;
    // Home Assistant's own status: "online" when it (re)starts.
    QString DiscoveryStatus;
};

TMqttTopics MqttTopics(const TMqttSettings& settings);

inline constexpr char kMqttOnline[] = "online";
inline constexpr char kMqttOffline[] = "offline";
inline constexpr char kMqttSilent[] = "silent";

// The live values of one message from the logger.
struct TMqttLive {
    QDateTime Time;
    int PowerW = 0;
    int SolarV = 0;
    int GridV = 0;
    int TemperatureC = 0;
};

// What a read-out did to a day the archive held.
enum TMqttDayChange { mdNew, mdChanged, mdSame };

struct TMqttDay {
    QDate Date;
    qint64 Wh = 0;
    TMqttDayChange Change = mdNew;
};

struct TMqttReadout {
    QDateTime ReadAt;
    qint64 Id = 0; // the archive's id of the read-out
    QList<TMqttDay> Days;
};

struct TMqttDiagnostics {
    QDateTime LastReadout; // invalid: none yet (null in the payload)
    int UnreadDays = 0;    // days the logger holds that no read-out has fetched
    int LostDays = 0;      // days that are gone before they were read
    int Failures = 0;      // what fails now (link, archive, broker), 0 when all is well
    int Outbox = 0;        // messages waiting for the broker
    // The problem flag of the payload: days were lost, or something fails.
    bool Problem() const { return LostDays > 0 || Failures > 0; }
};

// A time as ISO 8601 with its offset from UTC, to the second.
QString MqttTime(const QDateTime& time);

TMqttPublication AvailabilityPublication(const TMqttSettings& settings, bool online);
TMqttPublication LoggerPublication(const TMqttSettings& settings, bool online);
TMqttPublication LivePublication(const TMqttSettings& settings, const TMqttLive& live);
TMqttPublication EnergyTodayPublication(const TMqttSettings& settings, qint64 wh);
TMqttPublication EnergyTotalPublication(const TMqttSettings& settings, qint64 wh);
TMqttPublication ReadoutPublication(const TMqttSettings& settings, const TMqttReadout& readout);
// One event on the day topic for each day of the read-out that is new or
// changed, in the read-out's order.
QList<TMqttPublication> DayPublications(const TMqttSettings& settings, const TMqttReadout& readout);
TMqttPublication DiagnosticsPublication(const TMqttSettings& settings, const TMqttDiagnostics& diagnostics);

// The discovery configs of every entity of the device (none when
// Discovery=0), retained, in a fixed order. Each has unique_id
// ombrix_<DeviceId>_<key>, object_id <DeviceId>_<key>, the same device
// block (identifiers ombrix_<DeviceId>, the plant's name, "Ombrix",
// "Solar inverter data logger", version) and origin, and the availability
// topic; the live sensors also the logger topic (all must be online).
//
//   key            component      from          class, state class, unit
//   power          sensor         live          power, measurement, W
//   solar_voltage  sensor         live          voltage, measurement, V
//   grid_voltage   sensor         live          voltage, measurement, V
//   temperature    sensor         live          temperature, measurement, °C
//   energy_today   sensor         energy_today  energy, total_increasing, Wh
//   energy_total   sensor         energy_total  energy, total, Wh
//   logger         sensor         logger        enum (online, silent); diagnostic
//   last_readout   sensor         diagnostics   timestamp; diagnostic
//   unread_days    sensor         diagnostics   measurement; diagnostic
//   problem        binary_sensor  diagnostics   problem; diagnostic
QList<TMqttPublication> DiscoveryConfigs(const TMqttSettings& settings, const QString& version);

// Empty retained messages on the config topics of DiscoveryConfigs (also
// when Discovery=0): Home Assistant then removes the entities.
QList<TMqttPublication> DiscoveryRemovals(const TMqttSettings& settings);

// Whether a received message asks for the configs (and states) again: Home
// Assistant's status topic saying "online", with Discovery=1.
bool DiscoveryRequested(const TMqttSettings& settings, const QString& topic, const QByteArray& payload);
