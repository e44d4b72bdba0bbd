#pragma once

// What the collector's tests share (tst_collector in the test's own
// process, tst_collector_program with the program as a child process): a
// subscriber that keeps everything the broker delivers, the settings file,
// and what the simulator says it sent ("live" and "tx dump" lines).

#include "link/EnergyDump.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttSettings.h"

#include <QDate>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <optional>

namespace collector_testing {

inline constexpr char kPlant[] = "Roof Test";
inline constexpr char kDevice[] = "roof_test";

// The end of a log, for a failing test's message (which Qt Test cuts off
// after about a thousand characters).
inline QString Tail(const QString& log)
{
    return log.size() > 900 ? QStringLiteral("...") + log.right(900) : log;
}

inline QString Topic(const char* leaf)
{
    return QStringLiteral("ombrix/%1/%2").arg(QLatin1String(kDevice), QLatin1String(leaf));
}

// One message as a subscriber got it; At is the time of its arrival on the
// subscriber's clock (the PC's, or a test's).
struct TReceived {
    QString Topic;
    QByteArray Payload;
    bool Retained = false;
    QDateTime At;

    QJsonObject Json() const { return QJsonDocument::fromJson(Payload).object(); }
};

// A client of the broker that subscribes to filters (QoS 1) and keeps
// every message it gets, in order. It announces nothing of its own.
class TObserver {
public:
    explicit TObserver(int port, const QStringList& filters = {QStringLiteral("ombrix/#"),
                                                                QStringLiteral("homeassistant/#")},
                       std::function<QDateTime()> clock = {})
        : Client(Settings(port)), clock_(std::move(clock))
    {
        QObject::connect(&Client, &TMqttClient::MessageReceived,
                         [this](const QString& topic, const QByteArray& payload, bool retained) {
                             Messages.append({topic, payload, retained,
                                              clock_ ? clock_() : QDateTime::currentDateTime()});
                         });
        for (const QString& f : filters)
            Client.Subscribe(f, 1);
        Client.Start();
    }

    static TMqttSettings Settings(int port)
    {
        static int clients = 0;
        TMqttSettings s;
        s.Enabled = true;
        s.Host = QStringLiteral("127.0.0.1");
        s.Port = port;
        s.DeviceId = QStringLiteral("observer");
        s.DeviceName = s.DeviceId;
        s.ClientId = QStringLiteral("observer-%1-%2").arg(QCoreApplication::applicationPid()).arg(++clients);
        s.Announce = false;
        return s;
    }

    QList<TReceived> On(const QString& topic, int from = 0) const
    {
        QList<TReceived> out;
        for (qsizetype i = from; i < Messages.size(); ++i)
            if (Messages[i].Topic == topic)
                out << Messages[i];
        return out;
    }
    QList<TReceived> Starting(const QString& prefix, int from = 0) const
    {
        QList<TReceived> out;
        for (qsizetype i = from; i < Messages.size(); ++i)
            if (Messages[i].Topic.startsWith(prefix))
                out << Messages[i];
        return out;
    }
    std::optional<TReceived> Last(const QString& topic) const
    {
        for (qsizetype i = Messages.size() - 1; i >= 0; --i)
            if (Messages[i].Topic == topic)
                return Messages[i];
        return std::nullopt;
    }
    bool Has(const QString& topic, const QByteArray& payload, int from = 0) const
    {
        for (qsizetype i = from; i < Messages.size(); ++i)
            if (Messages[i].Topic == topic && Messages[i].Payload == payload)
                return true;
        return false;
    }
    int Count() const { return static_cast<int>(Messages.size()); }

    TMqttClient Client;
    QList<TReceived> Messages;

private:
    std::function<QDateTime()> clock_;
};

// The collector's settings file.
struct TCollectorIni {
    QString Device;      // the port's device (COM2 stands for it)
    QString ArchiveFile; // empty: [Archive] Enabled=0
    int BrokerPort = 0;  // 0: no MQTT
    QStringList Schedule; // lines of [Schedule]
    QStringList Mqtt;     // more lines of [MQTT]
    QStringList More;     // more lines at the end (sections of their own)

    QByteArray Bytes() const
    {
        QStringList l{QStringLiteral("[Comport]"), QStringLiteral("DeviceName=COM2"), QStringLiteral("[Ports]"),
                      QStringLiteral("COM2=") + Device, QStringLiteral("[Archive]")};
        if (ArchiveFile.isEmpty())
            l << QStringLiteral("Enabled=0");
        else
            l << QStringLiteral("Database=") + ArchiveFile;
        l << QStringLiteral("Plant=") + QLatin1String(kPlant);
        l << QStringLiteral("[Schedule]") << Schedule;
        l << QStringLiteral("[MQTT]");
        if (BrokerPort > 0)
            l << QStringLiteral("Enabled=1") << QStringLiteral("Host=127.0.0.1")
              << QStringLiteral("Port=%1").arg(BrokerPort) << QStringLiteral("LiveInterval=1");
        l << Mqtt << More;
        return l.join(QLatin1Char('\n')).toUtf8() + '\n';
    }
};

// A live-values message as the simulator's "live" line gives it.
struct TSimLive {
    QTime Time;
    int P = 0, Us = 0, Un = 0, T = 0;
};

inline std::optional<TSimLive> ParseSimLive(const QString& line)
{
    static const QRegularExpression re(
        QStringLiteral("^live (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) .* P=(-?\\d+) Us=(-?\\d+) Un=(-?\\d+) T=(-?\\d+)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return TSimLive{QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz")), m.captured(2).toInt(),
                    m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()};
}

// A read-out as the simulator's "tx dump" line gives it, its dates as the
// collector reads them on today.
struct TSimDump {
    QDate Start;
    QList<int> Values;
    QDate Last() const { return Start.addDays(Values.size() - 1); }
    qint64 Sum() const
    {
        qint64 sum = 0;
        for (int v : Values)
            sum += v;
        return sum;
    }
};

inline std::optional<TSimDump> ParseSimDump(const QString& line, const QDate& today)
{
    static const QRegularExpression re(QStringLiteral("^tx dump days=(\\d+) start=(\\d\\d)\\.(\\d\\d) values=(.*)$"));
    const QRegularExpressionMatch m = re.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    TSimDump d;
    const int day = m.captured(2).toInt();
    const int month = m.captured(3).toInt();
    d.Start = QDate(DumpStartYear(month, day, today), month, day);
    for (const QString& v : m.captured(4).split(QLatin1Char(','), Qt::SkipEmptyParts))
        d.Values << v.toInt();
    if (d.Values.size() != m.captured(1).toInt())
        return std::nullopt;
    return d;
}

} // namespace collector_testing
