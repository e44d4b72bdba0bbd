// The MQTT layer's pure part: the [MQTT] settings (with the password's
// sources and every refusal), the topics, the payloads, Home Assistant's
// discovery configs, and the wait between two connection attempts.

#include "base/Version.h"
#include "mqtt/HomeAssistant.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttSettings.h"
#include "testing/TestFiles.h"
#include "testing/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

namespace {

// A password that must never show in any text.
const QByteArray kSecret = "s3cr3t-Pa55";

QProcessEnvironment Environment(const QStringList& pairs)
{
    QProcessEnvironment env;
    for (const QString& p : pairs)
        env.insert(p.section(QLatin1Char('='), 0, 0), p.section(QLatin1Char('='), 1));
    return env;
}

QJsonObject Object(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON (%s): %s", qPrintable(error.errorString()), json.constData());
    return doc.object();
}

// Texts with paths as Qt writes them ("/"), also on Windows.
QStringList Slashes(QStringList lines)
{
    for (QString& line : lines)
        line = QDir::fromNativeSeparators(line);
    return lines;
}

TMqttSettings Device(const QString& id, const QString& name = QString())
{
    TMqttSettings s;
    s.Enabled = true;
    s.DeviceId = id;
    s.DeviceName = name.isEmpty() ? id : name;
    s.ClientId = QStringLiteral("ombrix-") + id;
    return s;
}

} // namespace

class TstMqtt : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readSettings_data();
    void readSettings();
    void refusedSettings_data();
    void refusedSettings();
    void passwordSources_data();
    void passwordSources();
    void deviceIdFromPlant_data();
    void deviceIdFromPlant();

    void topics();
    void times_data();
    void times();
    void statePayloads();
    void readoutAndDayEvents();
    void diagnostics_data();
    void diagnostics();

    void discoveryTopicsAndIds();
    void discoveryEntities_data();
    void discoveryEntities();
    void discoveryOff();
    void discoveryRequested_data();
    void discoveryRequested();

    void reconnectDelay_data();
    void reconnectDelay();

private:
    // The text with "@DIR@" as the test's folder.
    QString Here(QString text) const { return text.replace(QLatin1String("@DIR@"), dir_.path()); }
    QByteArray Here(QByteArray ini) const { return ini.replace("@DIR@", QFile::encodeName(dir_.path())); }
    QStringList Here(QStringList list) const
    {
        for (QString& s : list)
            s = Here(s);
        return list;
    }
    QString SettingsPath() const { return dir_.filePath(QStringLiteral("ombrix-evaluation.INI")); }

    QTemporaryDir dir_;
};

void TstMqtt::initTestCase()
{
    QVERIFY(dir_.isValid());
    WriteAll(dir_.filePath(QStringLiteral("ca.pem")), "-----BEGIN CERTIFICATE-----\n");
    WriteAll(dir_.filePath(QStringLiteral("client.pem")), "-----BEGIN CERTIFICATE-----\n");
    WriteAll(dir_.filePath(QStringLiteral("client.key")), "-----BEGIN PRIVATE KEY-----\n");
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("certs")));
    WriteAll(dir_.filePath(QStringLiteral("certs/ca.pem")), "-----BEGIN CERTIFICATE-----\n");
    const auto secretFile = [this](const char* name, const QByteArray& bytes, QFile::Permissions mode) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        WriteAll(path, bytes);
        QVERIFY(QFile::setPermissions(path, mode));
    };
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    secretFile("pw", kSecret + "\n", owner);
    secretFile("pw-crlf", kSecret + "\r\nsecond line\r\n", owner);
    secretFile("pw-no-end", kSecret, owner);
    secretFile("pw-empty", "\nsecond\n", owner);
    secretFile("pw-group", kSecret + "\n", owner | QFile::ReadGroup);
    secretFile("pw-others", kSecret + "\n", owner | QFile::ReadOther);
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("cred")));
    secretFile("cred/mqtt-password", "credential-" + kSecret + "\n", owner);
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("cred-folder/mqtt-password")));
}

void TstMqtt::readSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("described");

    // The defaults for the plant "Dach Nord" (with TLS=1 and its files),
    // with the lines of changed in their place.
    const auto lines = [](const QStringList& changed, bool tls = false) {
        QStringList all{"Enabled=1", "Host=localhost", tls ? "Port=8883" : "Port=1883", tls ? "TLS=1" : "TLS=0"};
        if (tls)
            all << "CAFile=(the system's certificates)" << "CertFile=(none)" << "KeyFile=(none)";
        all << "Username=(none)" << "Password=(none)" << "ClientId=ombrix-dach_nord" << "TopicPrefix=ombrix"
            << "DeviceId=dach_nord" << "Discovery=1" << "DiscoveryPrefix=homeassistant" << "LiveInterval=5";
        for (const QString& c : changed) {
            const QString key = c.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
            for (QString& line : all)
                if (line.startsWith(key))
                    line = c;
        }
        return all;
    };
    const QStringList none;
    const QString plant = QStringLiteral("Dach Nord");

    QTest::newRow("no section") << QByteArray("[Archive]\nPlant=x\n") << plant << none << QStringList{"Enabled=0"};
    QTest::newRow("off, the rest unread") << QByteArray("[MQTT]\nEnabled=0\nPort=none\nTopicPrefix=#\n") << plant
                                          << none << QStringList{"Enabled=0"};
    QTest::newRow("defaults") << QByteArray("[MQTT]\nEnabled=1\n") << plant << none << lines({});
    QTest::newRow("empty values are defaults")
        << QByteArray("[MQTT]\r\nEnabled=1\r\nHost=\r\nPort=\r\nTopicPrefix=\r\nDeviceId=\r\nLiveInterval=\r\n") << plant
        << none << lines({});
    QTest::newRow("names and case of keys") << QByteArray("[mqtt]\nenabled = 1\nHOST = broker.example\n") << plant
                                            << none << lines({"Host=broker.example"});
    QTest::newRow("every value")
        << QByteArray("[MQTT]\nEnabled=1\nHost=10.0.0.5\nPort=1884\nUsername=solar\nClientId=roof-publisher\n"
                      "TopicPrefix=home/solar\nDeviceId=roof-1\nDiscovery=0\nDiscoveryPrefix=ha\nLiveInterval=3600\n")
        << plant << none
        << lines({"Host=10.0.0.5", "Port=1884", "Username=solar", "ClientId=roof-publisher",
                  "TopicPrefix=home/solar", "DeviceId=roof-1", "Discovery=0", "DiscoveryPrefix=ha",
                  "LiveInterval=3600"});
#ifndef Q_OS_WIN
    QTest::newRow("TLS: its port, the system's authorities") << QByteArray("[MQTT]\nEnabled=1\nTLS=1\n") << plant
                                                             << none << lines({}, true);
#endif
    QTest::newRow("TLS: files relative to the settings file")
        << QByteArray("[MQTT]\nEnabled=1\nTLS=1\nPort=443\nCAFile=certs/ca.pem\nCertFile=client.pem\n"
                      "KeyFile=@DIR@/client.key\n")
        << plant << none
        << lines({"Port=443", "CAFile=@DIR@/certs/ca.pem", "CertFile=@DIR@/client.pem", "KeyFile=@DIR@/client.key"},
                 true);
    QTest::newRow("device id from another plant") << QByteArray("[MQTT]\nEnabled=1\n") << QStringLiteral("Süd-Dach 2")
                                                  << none
                                                  << lines({"ClientId=ombrix-s_d-dach_2", "DeviceId=s_d-dach_2"});
    QTest::newRow("DeviceId= wins over the plant")
        << QByteArray("[MQTT]\nEnabled=1\nDeviceId=west\n") << plant << none
        << lines({"ClientId=ombrix-west", "DeviceId=west"});
    QTest::newRow("no plant, DeviceId= given") << QByteArray("[MQTT]\nEnabled=1\nDeviceId=west\n") << QString() << none
                                               << lines({"ClientId=ombrix-west", "DeviceId=west"});
    QTest::newRow("password file") << QByteArray("[MQTT]\nEnabled=1\nUsername=solar\nPasswordFile=pw\n") << plant
                                   << none
                                   << lines({"Username=solar", "Password=(from PasswordFile=@DIR@/pw)"});
    QTest::newRow("no user: no password")
        << QByteArray("[MQTT]\nEnabled=1\n") << plant
        << QStringList{QStringLiteral("OMBRIX_MQTT_PASSWORD=") + QString::fromLatin1(kSecret),
                       "CREDENTIALS_DIRECTORY=@DIR@/cred"}
        << lines({});
}

void TstMqtt::readSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, plant);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, described);

    const TMqttSettings s =
        ReadMqttSettings(Here(ini), SettingsPath(), plant, Environment(Here(environment)));
    QCOMPARE(Slashes(s.Describe()), Here(described));
    QVERIFY(!s.Describe().join(QLatin1Char('\n')).toUtf8().contains(kSecret));
    if (s.Enabled)
        QCOMPARE(s.DeviceName, plant.isEmpty() ? s.DeviceId : plant);
}

void TstMqtt::refusedSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("said");

    const QString plant = QStringLiteral("Dach");
    const QStringList none;
    const auto on = [](const char* more) { return QByteArray("[MQTT]\nEnabled=1\n") + more; };

    QTest::newRow("a password") << on("Password=" + kSecret + "\n") << plant << none
                                << QStringList{"Password=*** in the section [MQTT]", "PasswordFile=",
                                               "mqtt-password", "OMBRIX_MQTT_PASSWORD"};
    QTest::newRow("an empty password") << on("Password=\n") << plant << none
                                       << QStringList{"Password=*** in the section [MQTT]", "PasswordFile="};
    QTest::newRow("a password, MQTT off") << QByteArray("[MQTT]\nEnabled=0\npassword = " + kSecret + "\n") << plant
                                          << none << QStringList{"Password=***", "PasswordFile="};
    QTest::newRow("Enabled=yes") << QByteArray("[MQTT]\nEnabled=yes\n") << plant << none
                                 << QStringList{"Enabled=yes in the section [MQTT]", "neither 1 nor 0"};
    QTest::newRow("TLS=2") << on("TLS=2\n") << plant << none << QStringList{"TLS=2", "neither 1 nor 0"};
    QTest::newRow("Discovery=true") << on("Discovery=true\n") << plant << none
                                    << QStringList{"Discovery=true", "neither 1 nor 0"};
    QTest::newRow("port 0") << on("Port=0\n") << plant << none << QStringList{"Port=0", "from 1 to 65535"};
    QTest::newRow("port 65536") << on("Port=65536\n") << plant << none << QStringList{"Port=65536", "port number"};
    QTest::newRow("port by name") << on("Port=mqtt\n") << plant << none << QStringList{"Port=mqtt", "port number"};
    QTest::newRow("interval 0") << on("LiveInterval=0\n") << plant << none
                                << QStringList{"LiveInterval=0", "whole number of seconds from 1 to 3600"};
    QTest::newRow("interval 1.5") << on("LiveInterval=1.5\n") << plant << none << QStringList{"LiveInterval=1.5"};
    QTest::newRow("interval of a day") << on("LiveInterval=86400\n") << plant << none
                                       << QStringList{"LiveInterval=86400"};
    QTest::newRow("host as an address") << on("Host=mqtt://broker:1883\n") << plant << none
                                        << QStringList{"Host=mqtt://broker:1883", "Port=", "TLS="};
    QTest::newRow("host with a blank") << on("Host=my broker\n") << plant << none
                                       << QStringList{"Host=my broker", "blank"};
    QTest::newRow("host with a tab") << on("Host=a\tb\n") << plant << none
                                     << QStringList{"Host=a", "x09b", "control character (code 9)"};
    QTest::newRow("device id in capitals") << on("DeviceId=Roof\n") << plant << none
                                           << QStringList{"DeviceId=Roof in the section [MQTT]", "a-z, 0-9"};
    QTest::newRow("device id with a slash") << on("DeviceId=dach/nord\n") << plant << none
                                            << QStringList{"DeviceId=dach/nord", "a-z, 0-9"};
    QTest::newRow("device id with an umlaut") << on("DeviceId=s\xFC" "d\n") << plant << none
                                              << QStringList{"DeviceId=süd", "a-z, 0-9"};
    QTest::newRow("no plant, no device id") << on("") << QString() << none
                                            << QStringList{"DeviceId= in the section [MQTT]", "set DeviceId="};
    QTest::newRow("prefix with +") << on("TopicPrefix=a/+/b\n") << plant << none
                                   << QStringList{"TopicPrefix=a/+/b", "wildcards"};
    QTest::newRow("prefix with #") << on("TopicPrefix=ombrix/#\n") << plant << none
                                   << QStringList{"TopicPrefix=ombrix/#", "wildcards"};
    QTest::newRow("prefix from /") << on("TopicPrefix=/ombrix\n") << plant << none
                                   << QStringList{"TopicPrefix=/ombrix", "empty level"};
    QTest::newRow("prefix to /") << on("TopicPrefix=ombrix/\n") << plant << none
                                 << QStringList{"TopicPrefix=ombrix/", "empty level"};
    QTest::newRow("prefix with //") << on("TopicPrefix=a//b\n") << plant << none
                                    << QStringList{"TopicPrefix=a//b", "empty level"};
    QTest::newRow("the broker's own") << on("TopicPrefix=$SYS\n") << plant << none
                                      << QStringList{"TopicPrefix=$SYS", "broker's own"};
    QTest::newRow("discovery prefix with a blank") << on("DiscoveryPrefix=home assistant\n") << plant << none
                                                   << QStringList{"DiscoveryPrefix=home assistant", "blank"};
    QTest::newRow("CA without TLS") << on("CAFile=ca.pem\n") << plant << none
                                    << QStringList{"CAFile=ca.pem in the section [MQTT]", "TLS=1"};
    QTest::newRow("key without TLS") << on("KeyFile=client.key\n") << plant << none
                                     << QStringList{"KeyFile=client.key", "TLS=1"};
#ifdef Q_OS_WIN
    // OpenSSL does not read Windows' certificate store.
    QTest::newRow("TLS without CA file") << on("TLS=1\n") << plant << none
                                         << QStringList{"CAFile= in the section [MQTT]", "on Windows"};
#endif
    QTest::newRow("CA missing") << on("TLS=1\nCAFile=missing.pem\n") << plant << none
                                << QStringList{"CAFile=missing.pem", "no such file", "@DIR@/missing.pem"};
    QTest::newRow("CA a folder") << on("TLS=1\nCAFile=certs\n") << plant << none
                                 << QStringList{"CAFile=certs", "no regular file"};
    QTest::newRow("certificate without key") << on("TLS=1\nCertFile=client.pem\n") << plant << none
                                             << QStringList{"CertFile=client.pem", "KeyFile="};
    QTest::newRow("key without certificate") << on("TLS=1\nKeyFile=client.key\n") << plant << none
                                             << QStringList{"KeyFile=client.key", "CertFile="};
    QTest::newRow("password file without user") << on("PasswordFile=pw\n") << plant << none
                                                << QStringList{"PasswordFile=pw", "Username="};
    QTest::newRow("password file missing") << on("Username=u\nPasswordFile=nothing\n") << plant << none
                                           << QStringList{"PasswordFile=nothing", "no such file"};
    QTest::newRow("password file's first line empty") << on("Username=u\nPasswordFile=pw-empty\n") << plant << none
                                                      << QStringList{"PasswordFile=pw-empty", "first line is empty"};
#ifndef Q_OS_WIN
    QTest::newRow("password file the group may read")
        << on("Username=u\nPasswordFile=pw-group\n") << plant << none
        << QStringList{"PasswordFile=pw-group", "group or others may read it (mode 0640)", "chmod 600"};
    QTest::newRow("password file others may read")
        << on("Username=u\nPasswordFile=pw-others\n") << plant << none
        << QStringList{"PasswordFile=pw-others", "(mode 0604)"};
#endif
    QTest::newRow("credential not a file") << on("Username=u\n") << plant
                                           << QStringList{"CREDENTIALS_DIRECTORY=@DIR@/cred-folder"}
                                           << QStringList{"systemd credential mqtt-password", "cannot be read"};
}

void TstMqtt::refusedSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, plant);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, said);

    try {
        const TMqttSettings s = ReadMqttSettings(Here(ini), SettingsPath(), plant,
                                                 Environment(Here(environment)));
        QFAIL(qPrintable(QStringLiteral("taken: ") + s.Describe().join(QStringLiteral(", "))));
    } catch (const EMqttSettingsError& e) {
        for (const QString& part : Here(said))
            QVERIFY2(QDir::fromNativeSeparators(e.Message).contains(part), qPrintable(e.Message));
        QVERIFY2(!e.Message.toUtf8().contains(kSecret), qPrintable(e.Message));
    }
}

void TstMqtt::passwordSources_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("described");

    const QByteArray user = "[MQTT]\nEnabled=1\nUsername=solar\n";
    const QString env = QStringLiteral("OMBRIX_MQTT_PASSWORD=env-") + QString::fromLatin1(kSecret);
    const QString cred = QStringLiteral("CREDENTIALS_DIRECTORY=@DIR@/cred");

    QTest::newRow("file, LF") << user + "PasswordFile=pw\n" << QStringList{env, cred} << kSecret << int(mpFile)
                              << "(from PasswordFile=@DIR@/pw)";
    QTest::newRow("file, CR LF, more lines") << user + "PasswordFile=pw-crlf\n" << QStringList() << kSecret
                                             << int(mpFile) << "(from PasswordFile=@DIR@/pw-crlf)";
    QTest::newRow("file without line end") << user + "PasswordFile=pw-no-end\n" << QStringList() << kSecret
                                           << int(mpFile) << "(from PasswordFile=@DIR@/pw-no-end)";
    QTest::newRow("credential before environment")
        << user << QStringList{env, cred} << "credential-" + kSecret << int(mpCredential)
        << "(from the systemd credential @DIR@/cred/mqtt-password)";
    QTest::newRow("no credential file: environment")
        << user << QStringList{env, "CREDENTIALS_DIRECTORY=@DIR@/certs"} << "env-" + kSecret << int(mpEnvironment)
        << "(from the environment variable OMBRIX_MQTT_PASSWORD)";
    QTest::newRow("environment") << user << QStringList{env} << "env-" + kSecret << int(mpEnvironment)
                                 << "(from the environment variable OMBRIX_MQTT_PASSWORD)";
    QTest::newRow("empty environment variable") << user << QStringList{"OMBRIX_MQTT_PASSWORD="} << QByteArray()
                                                << int(mpNone) << "(none)";
    QTest::newRow("none") << user << QStringList() << QByteArray() << int(mpNone) << "(none)";
}

void TstMqtt::passwordSources()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, password);
    QFETCH(int, source);
    QFETCH(QString, described);

    const TMqttSettings s = ReadMqttSettings(ini, SettingsPath(), QStringLiteral("Dach"), Environment(Here(environment)));
    QCOMPARE(s.Password, password);
    QCOMPARE(int(s.PasswordSource), source);
    QCOMPARE(QDir::fromNativeSeparators(s.PasswordDescription()), Here(described));
    QVERIFY(Slashes(s.Describe()).contains(QStringLiteral("Password=") + Here(described)));
    if (!password.isEmpty())
        QVERIFY(!s.Describe().join(QLatin1Char('\n')).toUtf8().contains(password));
}

void TstMqtt::deviceIdFromPlant_data()
{
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("id");

    QTest::newRow("already an id") << "roof-1_a" << "roof-1_a";
    QTest::newRow("capitals and blanks") << "Dach Nord" << "dach_nord";
    QTest::newRow("umlaut") << "Süd" << "s_d";
    QTest::newRow("host name") << "pc.example.org" << "pc_example_org";
    QTest::newRow("beyond the BMP: one _ each") << QString::fromUtf8("Dach \xF0\x9F\x8C\x9E") << "dach__";
    QTest::newRow("slashes and wildcards") << "a/b+c#d" << "a_b_c_d";
}

void TstMqtt::deviceIdFromPlant()
{
    QFETCH(QString, plant);
    QFETCH(QString, id);
    QCOMPARE(DeviceIdFromPlant(plant), id);
}

void TstMqtt::topics()
{
    TMqttSettings s = Device(QStringLiteral("roof"));
    s.TopicPrefix = QStringLiteral("home/solar");
    s.DiscoveryPrefix = QStringLiteral("ha");
    const TMqttTopics t = MqttTopics(s);
    QCOMPARE(t.Availability, QStringLiteral("home/solar/roof/availability"));
    QCOMPARE(t.Logger, QStringLiteral("home/solar/roof/logger"));
    QCOMPARE(t.Live, QStringLiteral("home/solar/roof/live"));
    QCOMPARE(t.EnergyToday, QStringLiteral("home/solar/roof/energy_today"));
    QCOMPARE(t.EnergyTotal, QStringLiteral("home/solar/roof/energy_total"));
    QCOMPARE(t.Readout, QStringLiteral("home/solar/roof/readout"));
    QCOMPARE(t.Day, QStringLiteral("home/solar/roof/day"));
    QCOMPARE(t.Diagnostics, QStringLiteral("home/solar/roof/diagnostics"));
    QCOMPARE(t.DiscoveryStatus, QStringLiteral("ha/status"));
}

void TstMqtt::times_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");

    const QDate d(2024, 6, 1);
    const QTime t(12, 0, 5, 678);
    QTest::newRow("UTC") << QDateTime(d, t, QTimeZone::utc()) << "2024-06-01T12:00:05+00:00";
    QTest::newRow("summer in Berlin") << QDateTime(d, t, QTimeZone("Europe/Berlin")) << "2024-06-01T12:00:05+02:00";
    QTest::newRow("winter in Berlin") << QDateTime(QDate(2024, 1, 2), t, QTimeZone("Europe/Berlin"))
                                      << "2024-01-02T12:00:05+01:00";
    QTest::newRow("half hours west") << QDateTime(d, t, QTimeZone(-(3 * 3600 + 1800)))
                                     << "2024-06-01T12:00:05-03:30";
}

void TstMqtt::times()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    QCOMPARE(MqttTime(time), text);
    QCOMPARE(QDateTime::fromString(text, Qt::ISODate).toMSecsSinceEpoch(), time.toMSecsSinceEpoch() / 1000 * 1000);
}

void TstMqtt::statePayloads()
{
    const TMqttSettings s = Device(QStringLiteral("roof"));
    const auto check = [](const TMqttPublication& p, const char* topic, const QByteArray& payload, int qos,
                          bool retain) {
        QCOMPARE(p.Topic, QString::fromLatin1(topic));
        QCOMPARE(p.Payload, payload);
        QCOMPARE(p.Qos, qos);
        QCOMPARE(p.Retain, retain);
    };
    check(AvailabilityPublication(s, true), "ombrix/roof/availability", "online", 1, true);
    check(AvailabilityPublication(s, false), "ombrix/roof/availability", "offline", 1, true);
    check(LoggerPublication(s, true), "ombrix/roof/logger", "online", 1, true);
    check(LoggerPublication(s, false), "ombrix/roof/logger", "silent", 1, true);
    check(EnergyTodayPublication(s, 12345), "ombrix/roof/energy_today", "12345", 1, true);
    check(EnergyTotalPublication(s, 9876543210), "ombrix/roof/energy_total", "9876543210", 1, true);

    TMqttLive live;
    live.Time = QDateTime(QDate(2024, 6, 1), QTime(12, 0, 5), QTimeZone("Europe/Berlin"));
    live.PowerW = 2750;
    live.SolarV = 340;
    live.GridV = 231;
    live.TemperatureC = -3;
    const TMqttPublication p = LivePublication(s, live);
    QCOMPARE(p.Topic, QStringLiteral("ombrix/roof/live"));
    QCOMPARE(p.Qos, 0);
    QVERIFY(p.Retain);
    QCOMPARE(Object(p.Payload), Object(R"({"time":"2024-06-01T12:00:05+02:00","power_w":2750,"solar_v":340,
                                           "grid_v":231,"temperature_c":-3})"));
}

void TstMqtt::readoutAndDayEvents()
{
    const TMqttSettings s = Device(QStringLiteral("roof"));
    TMqttReadout r;
    r.ReadAt = QDateTime(QDate(2024, 6, 2), QTime(6, 30), QTimeZone("Europe/Berlin"));
    r.Id = 42;
    r.Days = {{QDate(2024, 5, 30), 9000, mdSame}, {QDate(2024, 5, 31), 11250, mdChanged}, {QDate(2024, 6, 1), 15000, mdNew}};
    const TMqttPublication readout = ReadoutPublication(s, r);
    QCOMPARE(readout.Topic, QStringLiteral("ombrix/roof/readout"));
    QCOMPARE(readout.Qos, 1);
    QVERIFY(readout.Retain);
    QCOMPARE(Object(readout.Payload), Object(R"({"read_at":"2024-06-02T06:30:00+02:00","id":42,"days":[
        {"date":"2024-05-30","wh":9000,"status":"same"},
        {"date":"2024-05-31","wh":11250,"status":"changed"},
        {"date":"2024-06-01","wh":15000,"status":"new"}]})"));

    const QList<TMqttPublication> days = DayPublications(s, r);
    QCOMPARE(days.size(), 2);
    for (const TMqttPublication& d : days) {
        QCOMPARE(d.Topic, QStringLiteral("ombrix/roof/day"));
        QCOMPARE(d.Qos, 1);
        QVERIFY(!d.Retain);
    }
    QCOMPARE(Object(days[0].Payload), Object(R"({"date":"2024-05-31","wh":11250,"readout_id":42})"));
    QCOMPARE(Object(days[1].Payload), Object(R"({"date":"2024-06-01","wh":15000,"readout_id":42})"));

    r.Days = {{QDate(2024, 5, 30), 9000, mdSame}};
    QVERIFY(DayPublications(s, r).isEmpty());
}

void TstMqtt::diagnostics_data()
{
    QTest::addColumn<QDateTime>("lastReadout");
    QTest::addColumn<int>("unread");
    QTest::addColumn<int>("lost");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("outbox");
    QTest::addColumn<QByteArray>("json");

    const QDateTime at(QDate(2024, 6, 2), QTime(6, 30), QTimeZone::utc());
    QTest::newRow("no read-out yet") << QDateTime() << 0 << 0 << 0 << 0
                                     << QByteArray(R"({"last_readout":null,"unread_days":0,"lost_days":0,
                                                      "failures":0,"outbox":0,"problem":false})");
    QTest::newRow("all well, outbox waiting") << at << 3 << 0 << 0 << 17
                                              << QByteArray(R"({"last_readout":"2024-06-02T06:30:00+00:00",
                                                   "unread_days":3,"lost_days":0,"failures":0,"outbox":17,
                                                   "problem":false})");
    QTest::newRow("days lost") << at << 0 << 2 << 0 << 0
                               << QByteArray(R"({"last_readout":"2024-06-02T06:30:00+00:00","unread_days":0,
                                                "lost_days":2,"failures":0,"outbox":0,"problem":true})");
    QTest::newRow("a failure") << at << 0 << 0 << 1 << 0
                               << QByteArray(R"({"last_readout":"2024-06-02T06:30:00+00:00","unread_days":0,
                                                "lost_days":0,"failures":1,"outbox":0,"problem":true})");
}

void TstMqtt::diagnostics()
{
    QFETCH(QDateTime, lastReadout);
    QFETCH(int, unread);
    QFETCH(int, lost);
    QFETCH(int, failures);
    QFETCH(int, outbox);
    QFETCH(QByteArray, json);

    TMqttDiagnostics d;
    d.LastReadout = lastReadout;
    d.UnreadDays = unread;
    d.LostDays = lost;
    d.Failures = failures;
    d.Outbox = outbox;
    const TMqttPublication p = DiagnosticsPublication(Device(QStringLiteral("roof")), d);
    QCOMPARE(p.Topic, QStringLiteral("ombrix/roof/diagnostics"));
    QCOMPARE(p.Qos, 1);
    QVERIFY(p.Retain);
    QCOMPARE(Object(p.Payload), Object(json));
}

void TstMqtt::discoveryTopicsAndIds()
{
    const TMqttSettings s = Device(QStringLiteral("dach_nord"), QStringLiteral("Dach Nord"));
    const QList<TMqttPublication> configs = DiscoveryConfigs(s, QStringLiteral("1.2.3"));
    QStringList topics;
    for (const TMqttPublication& c : configs) {
        topics << c.Topic;
        QVERIFY(c.Retain);
        QCOMPARE(c.Qos, 1);
    }
    QCOMPARE(topics, (QStringList{"homeassistant/sensor/dach_nord_power/config",
                                  "homeassistant/sensor/dach_nord_solar_voltage/config",
                                  "homeassistant/sensor/dach_nord_grid_voltage/config",
                                  "homeassistant/sensor/dach_nord_temperature/config",
                                  "homeassistant/sensor/dach_nord_energy_today/config",
                                  "homeassistant/sensor/dach_nord_energy_total/config",
                                  "homeassistant/sensor/dach_nord_logger/config",
                                  "homeassistant/sensor/dach_nord_last_readout/config",
                                  "homeassistant/sensor/dach_nord_unread_days/config",
                                  "homeassistant/binary_sensor/dach_nord_problem/config"}));

    // The same settings give the same configs; another device other ids.
    QCOMPARE(DiscoveryConfigs(s, QStringLiteral("1.2.3")).size(), configs.size());
    for (qsizetype i = 0; i < configs.size(); ++i)
        QCOMPARE(DiscoveryConfigs(s, QStringLiteral("1.2.3"))[i].Payload, configs[i].Payload);

    const QRegularExpression idChars(QStringLiteral("^[a-zA-Z0-9_-]+$"));
    const QJsonObject device = Object(configs.first().Payload).value(QStringLiteral("device")).toObject();
    QCOMPARE(device, Object(R"({"identifiers":["ombrix_dach_nord"],"name":"Dach Nord","manufacturer":"Ombrix",
                                "model":"Solar inverter data logger","sw_version":"1.2.3"})"));
    QSet<QString> uniqueIds;
    for (const TMqttPublication& c : configs) {
        const QJsonObject o = Object(c.Payload);
        const QString uniqueId = o.value(QStringLiteral("unique_id")).toString();
        const QString objectId = o.value(QStringLiteral("object_id")).toString();
        QVERIFY2(idChars.match(uniqueId).hasMatch(), qPrintable(uniqueId));
        QVERIFY2(idChars.match(objectId).hasMatch(), qPrintable(objectId));
        QCOMPARE(uniqueId, QStringLiteral("ombrix_") + objectId);
        QVERIFY(c.Topic.endsWith(QLatin1Char('/') + objectId + QStringLiteral("/config")));
        uniqueIds.insert(uniqueId);
        QCOMPARE(o.value(QStringLiteral("device")).toObject(), device);
        QCOMPARE(o.value(QStringLiteral("origin")).toObject(),
                 Object(R"({"name":"Ombrix_Evaluation","sw_version":"1.2.3"})"));
        QVERIFY(!o.contains(QStringLiteral("expire_after")));
        QVERIFY(!o.contains(QStringLiteral("last_reset")));
        QVERIFY(!c.Payload.contains("support_url"));
    }
    QCOMPARE(uniqueIds.size(), configs.size());

    const QList<TMqttPublication> other = DiscoveryConfigs(Device(QStringLiteral("west")), QStringLiteral("1.2.3"));
    QCOMPARE(other.size(), configs.size());
    QCOMPARE(Object(other.first().Payload).value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("ombrix_west_power"));

    // The program's own version, as project() names it.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(ProgramVersion()).hasMatch());
}

void TstMqtt::discoveryEntities_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("config");

    // Each config without its device and origin blocks.
    const QByteArray ours = R"({"topic":"ombrix/roof/availability","payload_available":"online",
                                "payload_not_available":"offline"})";
    const QByteArray logger = R"({"topic":"ombrix/roof/logger","payload_available":"online",
                                  "payload_not_available":"silent"})";
    const auto live = [&](const char* key, const char* name, const char* field, const char* cls, const char* unit) {
        return QByteArray(R"({"unique_id":"ombrix_roof_)") + key + R"(","object_id":"roof_)" + key + R"(","name":")"
               + name + R"(","state_topic":"ombrix/roof/live","value_template":"{{ value_json.)" + field
               + R"( }}","device_class":")" + cls + R"(","state_class":"measurement","unit_of_measurement":")" + unit
               + R"(","availability":[)" + ours + "," + logger + R"(],"availability_mode":"all"})";
    };
    QTest::newRow("power") << "power" << live("power", "Power", "power_w", "power", "W");
    QTest::newRow("solar voltage") << "solar_voltage" << live("solar_voltage", "Solar voltage", "solar_v", "voltage", "V");
    QTest::newRow("grid voltage") << "grid_voltage" << live("grid_voltage", "Grid voltage", "grid_v", "voltage", "V");
    QTest::newRow("temperature") << "temperature"
                                 << live("temperature", "Temperature", "temperature_c", "temperature", "\xC2\xB0" "C");
    QTest::newRow("energy today")
        << "energy_today"
        << R"({"unique_id":"ombrix_roof_energy_today","object_id":"roof_energy_today","name":"Energy today",
              "state_topic":"ombrix/roof/energy_today","device_class":"energy","state_class":"total_increasing",
              "unit_of_measurement":"Wh","availability":[)" + ours + "]}";
    QTest::newRow("energy total")
        << "energy_total"
        << R"({"unique_id":"ombrix_roof_energy_total","object_id":"roof_energy_total","name":"Energy total",
              "state_topic":"ombrix/roof/energy_total","device_class":"energy","state_class":"total",
              "unit_of_measurement":"Wh","availability":[)" + ours + "]}";
    QTest::newRow("logger")
        << "logger"
        << R"({"unique_id":"ombrix_roof_logger","object_id":"roof_logger","name":"Logger",
              "state_topic":"ombrix/roof/logger","device_class":"enum","options":["online","silent"],
              "entity_category":"diagnostic","availability":[)" + ours + "]}";
    QTest::newRow("last read-out")
        << "last_readout"
        << R"({"unique_id":"ombrix_roof_last_readout","object_id":"roof_last_readout","name":"Last read-out",
              "state_topic":"ombrix/roof/diagnostics","value_template":"{{ value_json.last_readout }}",
              "device_class":"timestamp","entity_category":"diagnostic","availability":[)" + ours + "]}";
    QTest::newRow("unread days")
        << "unread_days"
        << R"({"unique_id":"ombrix_roof_unread_days","object_id":"roof_unread_days","name":"Unread days",
              "state_topic":"ombrix/roof/diagnostics","value_template":"{{ value_json.unread_days }}",
              "state_class":"measurement","entity_category":"diagnostic","availability":[)" + ours + "]}";
    QTest::newRow("problem")
        << "problem"
        << R"({"unique_id":"ombrix_roof_problem","object_id":"roof_problem","name":"Problem",
              "state_topic":"ombrix/roof/diagnostics",
              "value_template":"{{ 'ON' if value_json.problem else 'OFF' }}","payload_on":"ON","payload_off":"OFF",
              "json_attributes_topic":"ombrix/roof/diagnostics","device_class":"problem",
              "entity_category":"diagnostic","availability":[)" + ours + "]}";
}

void TstMqtt::discoveryEntities()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, config);

    const QString objectId = QStringLiteral("roof_") + key;
    const QList<TMqttPublication> configs = DiscoveryConfigs(Device(QStringLiteral("roof")), QStringLiteral("0.9.0"));
    const auto found = std::find_if(configs.begin(), configs.end(), [&](const TMqttPublication& c) {
        return c.Topic.endsWith(QLatin1Char('/') + objectId + QStringLiteral("/config"));
    });
    QVERIFY(found != configs.end());
    QJsonObject o = Object(found->Payload);
    o.remove(QStringLiteral("device"));
    o.remove(QStringLiteral("origin"));
    QCOMPARE(o, Object(config));
}

void TstMqtt::discoveryOff()
{
    TMqttSettings s = Device(QStringLiteral("roof"));
    const QList<TMqttPublication> configs = DiscoveryConfigs(s, QStringLiteral("1.0.0"));
    s.Discovery = false;
    QVERIFY(DiscoveryConfigs(s, QStringLiteral("1.0.0")).isEmpty());
    // Removing the entities: the same topics, empty and retained.
    const QList<TMqttPublication> removals = DiscoveryRemovals(s);
    QCOMPARE(removals.size(), configs.size());
    for (qsizetype i = 0; i < removals.size(); ++i) {
        QCOMPARE(removals[i].Topic, configs[i].Topic);
        QVERIFY(removals[i].Payload.isEmpty());
        QVERIFY(removals[i].Retain);
    }
}

void TstMqtt::discoveryRequested_data()
{
    QTest::addColumn<bool>("discovery");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("requested");

    QTest::newRow("Home Assistant back") << true << "ha/status" << QByteArray("online") << true;
    QTest::newRow("Home Assistant going") << true << "ha/status" << QByteArray("offline") << false;
    QTest::newRow("another prefix's status") << true << "homeassistant/status" << QByteArray("online") << false;
    QTest::newRow("our own availability") << true << "ombrix/roof/availability" << QByteArray("online") << false;
    QTest::newRow("discovery off") << false << "ha/status" << QByteArray("online") << false;
}

void TstMqtt::discoveryRequested()
{
    QFETCH(bool, discovery);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(bool, requested);

    TMqttSettings s = Device(QStringLiteral("roof"));
    s.DiscoveryPrefix = QStringLiteral("ha");
    s.Discovery = discovery;
    QCOMPARE(DiscoveryRequested(s, topic, payload), requested);
}

void TstMqtt::reconnectDelay_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<int>("longest");

    QTest::newRow("first") << 0 << 1000;
    QTest::newRow("second") << 1 << 2000;
    QTest::newRow("third") << 2 << 4000;
    QTest::newRow("sixth") << 5 << 32000;
    QTest::newRow("seventh: the limit") << 6 << 60000;
    QTest::newRow("much later") << 40 << 60000;
    QTest::newRow("below 0") << -1 << 1000;
}

void TstMqtt::reconnectDelay()
{
    QFETCH(int, retry);
    QFETCH(int, longest);
    QCOMPARE(MqttReconnectDelayMs(retry, 0.0), longest);
    QCOMPARE(MqttReconnectDelayMs(retry, 0.5), longest * 9 / 10);
    QCOMPARE(MqttReconnectDelayMs(retry, 1.0), longest * 8 / 10);
    QCOMPARE(MqttReconnectDelayMs(retry, 7.0), longest * 8 / 10);
}

OMBRIX_TEST_GUILESS_MAIN(TstMqtt)
#include "tst_mqtt.moc"
