/*
 * Turns the settings and the plant's values into ready MQTT messages, without sending them or
 * keeping any state. MqttTopics derives the topics, and the publication functions join one of them
 * with a payload, a QoS and the retain flag. The table kEntities drives the Home Assistant side:
 * DiscoveryConfigs makes a config from each row, DiscoveryRemovals an empty message on the same
 * topic. The configs name payload fields in their templates, so a field renamed in LivePublication
 * or DiagnosticsPublication must be renamed there too.
 */
#include "mqtt/HomeAssistant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray Json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString DayText(const QDate& date)
{
    return date.toString(Qt::ISODate);
}

// These words go out in the status field of the readout payload, so subscribers depend on them.
// The return after the switch serves a value outside the enum.
const char* ChangeText(TMqttDayChange change)
{
    switch (change) {
    case mdNew:
        return "new";
    case mdChanged:
        return "changed";
    case mdSame:
        return "same";
    }
    return "same";
}

// Where an entity's value comes from.
enum TSource { srLive, srEnergyToday, srEnergyTotal, srLogger, srDiagnostics };

// A row of kEntities. ValueField is nullptr where the payload is itself the value, and also for
// the problem row, whose template DiscoveryConfigs writes out. Key is part of the config topic and
// of unique_id: with a changed Key Home Assistant sees a new entity, and the old retained config
// stays at the broker.
struct TEntity {
    const char* Key;
    const char* Component;
    const char* Name;
    TSource Source;
    const char* ValueField;  // the field of a JSON payload; nullptr for a plain value
    const char* DeviceClass; // nullptr: none
    const char* StateClass;  // nullptr: none
    const char* Unit;        // nullptr: none
    bool Diagnostic;
};

// The device's entities, in the order of their configs.
const TEntity kEntities[] = {
    {"power", "sensor", "Power", srLive, "power_w", "power", "measurement", "W", false},
    {"solar_voltage", "sensor", "Solar voltage", srLive, "solar_v", "voltage", "measurement", "V", false},
    {"grid_voltage", "sensor", "Grid voltage", srLive, "grid_v", "voltage", "measurement", "V", false},
    {"temperature", "sensor", "Temperature", srLive, "temperature_c", "temperature", "measurement", "\u00b0C", false},
    // A daily meter: it falls back to 0 at midnight, which total_increasing
    // reads as a new cycle. No expire_after: a value read late still counts.
    {"energy_today", "sensor", "Energy today", srEnergyToday, nullptr, "energy", "total_increasing", "Wh", false},
    {"energy_total", "sensor", "Energy total", srEnergyTotal, nullptr, "energy", "total", "Wh", false},
    {"logger", "sensor", "Logger", srLogger, nullptr, "enum", nullptr, nullptr, true},
    {"last_readout", "sensor", "Last read-out", srDiagnostics, "last_readout", "timestamp", nullptr, nullptr, true},
    {"unread_days", "sensor", "Unread days", srDiagnostics, "unread_days", nullptr, "measurement", nullptr, true},
    {"problem", "binary_sensor", "Problem", srDiagnostics, nullptr, "problem", nullptr, nullptr, true},
};

QString StateTopic(const TMqttTopics& topics, TSource source)
{
    switch (source) {
    case srLive:
        return topics.Live;
    case srEnergyToday:
        return topics.EnergyToday;
    case srEnergyTotal:
        return topics.EnergyTotal;
    case srLogger:
        return topics.Logger;
    case srDiagnostics:
        return topics.Diagnostics;
    }
    return topics.Diagnostics;
}

// The arguments are filled in one pass, so a "%1" inside a setting is not replaced again.
// DiscoveryPrefix "homeassistant", DeviceId "roof" and the power row give
// "homeassistant/sensor/roof_power/config".
QString ConfigTopic(const TMqttSettings& settings, const TEntity& entity)
{
    return QStringLiteral("%1/%2/%3_%4/config")
        .arg(settings.DiscoveryPrefix, QLatin1String(entity.Component), settings.DeviceId,
             QLatin1String(entity.Key));
}

QJsonObject Availability(const QString& topic, const char* available, const char* notAvailable)
{
    return QJsonObject{{QStringLiteral("topic"), topic},
                       {QStringLiteral("payload_available"), QLatin1String(available)},
                       {QStringLiteral("payload_not_available"), QLatin1String(notAvailable)}};
}

} // namespace

// TopicPrefix "solar" and DeviceId "roof" give "solar/roof/live" and so on. Only DiscoveryStatus
// lies outside this base, since Home Assistant publishes it and not the device.
TMqttTopics MqttTopics(const TMqttSettings& settings)
{
    const QString base = settings.TopicPrefix + QLatin1Char('/') + settings.DeviceId + QLatin1Char('/');
    TMqttTopics t;
    t.Availability = base + QStringLiteral("availability");
    t.Logger = base + QStringLiteral("logger");
    t.Live = base + QStringLiteral("live");
    t.EnergyToday = base + QStringLiteral("energy_today");
    t.EnergyTotal = base + QStringLiteral("energy_total");
    t.Readout = base + QStringLiteral("readout");
    t.Day = base + QStringLiteral("day");
    t.Diagnostics = base + QStringLiteral("diagnostics");
    t.DiscoveryStatus = settings.DiscoveryPrefix + QStringLiteral("/status");
    return t;
}

QString MqttTime(const QDateTime& time)
{
    const int offset = time.offsetFromUtc();
    // The sign is split off first, because / and % on a negative number would put a minus into
    // both parts. An offset of -12600 s gives 210 minutes, so 3 and 30, and the text "-03:30"; an
    // offset of 0 gives "+00:00".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

TMqttPublication AvailabilityPublication(const TMqttSettings& settings, bool online)
{
    return {MqttTopics(settings).Availability, online ? kMqttOnline : kMqttOffline, 1, true};
}

// Kept apart from the availability topic, since the tool can be online while the logger is silent.
// Only the live sensors list this topic in their availability.
TMqttPublication LoggerPublication(const TMqttSettings& settings, bool online)
{
    return {MqttTopics(settings).Logger, online ? kMqttOnline : kMqttSilent, 1, true};
}

TMqttPublication LivePublication(const TMqttSettings& settings, const TMqttLive& live)
{
    // The newest value is all that matters: QoS 0, kept by the broker.
    const QJsonObject o{{QStringLiteral("time"), MqttTime(live.Time)},
                        {QStringLiteral("power_w"), live.PowerW},
                        {QStringLiteral("solar_v"), live.SolarV},
                        {QStringLiteral("grid_v"), live.GridV},
                        {QStringLiteral("temperature_c"), live.TemperatureC}};
    return {MqttTopics(settings).Live, Json(o), 0, true};
}

// A bare decimal number and not JSON: the energy rows have no ValueField and so get no
// value_template.
TMqttPublication EnergyTodayPublication(const TMqttSettings& settings, qint64 wh)
{
    return {MqttTopics(settings).EnergyToday, QByteArray::number(wh), 1, true};
}

TMqttPublication EnergyTotalPublication(const TMqttSettings& settings, qint64 wh)
{
    return {MqttTopics(settings).EnergyTotal, QByteArray::number(wh), 1, true};
}

// Lists the days marked same as well, which DayPublications leaves out. A read-out without days
// still gives a message, with an empty array.
TMqttPublication ReadoutPublication(const TMqttSettings& settings, const TMqttReadout& readout)
{
    QJsonArray days;
    for (const TMqttDay& day : readout.Days)
        days.append(QJsonObject{{QStringLiteral("date"), DayText(day.Date)},
                                {QStringLiteral("wh"), day.Wh},
                                {QStringLiteral("status"), QLatin1String(ChangeText(day.Change))}});
    const QJsonObject o{{QStringLiteral("read_at"), MqttTime(readout.ReadAt)},
                        {QStringLiteral("id"), readout.Id},
                        {QStringLiteral("days"), days}};
    return {MqttTopics(settings).Readout, Json(o), 1, true};
}

// A read-out whose days are new, same and changed gives two messages, for the first and the third.
// They are not retained, so a client that subscribes later does not take an old day for a new
// event.
QList<TMqttPublication> DayPublications(const TMqttSettings& settings, const TMqttReadout& readout)
{
    const QString topic = MqttTopics(settings).Day;
    QList<TMqttPublication> events;
    for (const TMqttDay& day : readout.Days) {
        if (day.Change == mdSame)
            continue;
        const QJsonObject o{{QStringLiteral("date"), DayText(day.Date)},
                            {QStringLiteral("wh"), day.Wh},
                            {QStringLiteral("readout_id"), readout.Id}};
        events.append({topic, Json(o), 1, false});
    }
    return events;
}

TMqttPublication DiagnosticsPublication(const TMqttSettings& settings, const TMqttDiagnostics& d)
{
    // A default QJsonValue is null, so the last_readout field stays present before the first
    // read-out. lost_days, failures and outbox have no row in kEntities; they reach Home Assistant
    // as attributes of the problem entity.
    const QJsonObject o{
        {QStringLiteral("last_readout"), d.LastReadout.isValid() ? QJsonValue(MqttTime(d.LastReadout)) : QJsonValue()},
        {QStringLiteral("unread_days"), d.UnreadDays},
        {QStringLiteral("lost_days"), d.LostDays},
        {QStringLiteral("failures"), d.Failures},
        {QStringLiteral("outbox"), d.Outbox},
        {QStringLiteral("problem"), d.Problem()}};
    return {MqttTopics(settings).Diagnostics, Json(o), 1, true};
}

// Adds to a common part only what the row calls for: a nullptr in the table leaves the key out of
// the JSON instead of sending it empty.
QList<TMqttPublication> DiscoveryConfigs(const TMqttSettings& settings, const QString& version)
{
    QList<TMqttPublication> configs;
    if (!settings.Discovery)
        return configs;
    const TMqttTopics topics = MqttTopics(settings);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("ombrix_") + settings.DeviceId}},
        {QStringLiteral("name"), settings.DeviceName},
        {QStringLiteral("manufacturer"), QStringLiteral("Ombrix")},
        {QStringLiteral("model"), QStringLiteral("Solar inverter data logger")},
        {QStringLiteral("sw_version"), version}};
    const QJsonObject origin{{QStringLiteral("name"), QStringLiteral("Ombrix_Evaluation")},
                             {QStringLiteral("sw_version"), version}};
    const QJsonObject ours = Availability(topics.Availability, kMqttOnline, kMqttOffline);
    const QJsonObject logger = Availability(topics.Logger, kMqttOnline, kMqttSilent);

    for (const TEntity& e : kEntities) {
        // DeviceId "roof" and Key "power" give "roof_power", and the unique_id
        // "ombrix_roof_power".
        const QString id = settings.DeviceId + QLatin1Char('_') + QLatin1String(e.Key);
        QJsonObject c{{QStringLiteral("unique_id"), QStringLiteral("ombrix_") + id},
                      {QStringLiteral("object_id"), id},
                      {QStringLiteral("name"), QLatin1String(e.Name)},
                      {QStringLiteral("state_topic"), StateTopic(topics, e.Source)},
                      {QStringLiteral("device"), device},
                      {QStringLiteral("origin"), origin}};
        if (e.Source == srLive) {
            // Live values stand only while the logger talks.
            c.insert(QStringLiteral("availability"), QJsonArray{ours, logger});
            c.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
        } else {
            // Energy and diagnostic values stay available while the logger is silent; only the
            // tool's own state counts.
            c.insert(QStringLiteral("availability"), QJsonArray{ours});
        }
        if (e.ValueField)
            c.insert(QStringLiteral("value_template"),
                     QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(e.ValueField)));
        if (e.DeviceClass)
            c.insert(QStringLiteral("device_class"), QLatin1String(e.DeviceClass));
        if (e.StateClass)
            c.insert(QStringLiteral("state_class"), QLatin1String(e.StateClass));
        // Read as UTF-8, unlike the other fields, because the degree sign of the temperature unit
        // is not ASCII.
        if (e.Unit)
            c.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(e.Unit));
        if (e.Diagnostic)
            c.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        if (e.Source == srLogger)
            c.insert(QStringLiteral("options"), QJsonArray{QLatin1String(kMqttOnline), QLatin1String(kMqttSilent)});
        // The problem row has no ValueField, so this is the only template it gets. It turns the
        // JSON true or false into the words given as payload_on and payload_off.
        if (QLatin1String(e.Component) == QLatin1String("binary_sensor")) {
            c.insert(QStringLiteral("value_template"),
                     QStringLiteral("{{ 'ON' if value_json.problem else 'OFF' }}"));
            c.insert(QStringLiteral("payload_on"), QStringLiteral("ON"));
            c.insert(QStringLiteral("payload_off"), QStringLiteral("OFF"));
            // The figures behind the flag, as its attributes.
            c.insert(QStringLiteral("json_attributes_topic"), topics.Diagnostics);
        }
        configs.append({ConfigTopic(settings, e), Json(c), 1, true});
    }
    return configs;
}

// Uses the same table and ConfigTopic as DiscoveryConfigs, so the topics match as long as the
// settings do. After a change of DeviceId or DiscoveryPrefix, the old entities can be removed only
// with the old settings.
QList<TMqttPublication> DiscoveryRemovals(const TMqttSettings& settings)
{
    QList<TMqttPublication> removals;
    for (const TEntity& e : kEntities)
        removals.append({ConfigTopic(settings, e), QByteArray(), 1, true});
    return removals;
}

// The match is exact: any other payload on the status topic, such as "offline", gives false.
bool DiscoveryRequested(const TMqttSettings& settings, const QString& topic, const QByteArray& payload)
{
    return settings.Discovery && topic == MqttTopics(settings).DiscoveryStatus && payload == kMqttOnline;
}
