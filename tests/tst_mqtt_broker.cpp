// TMqttClient on a real mosquitto broker (testing/MosquittoBroker): QoS 1
// acknowledged and received, the retained availability with the last will,
// a broker that goes away and comes back, a client killed with SIGKILL,
// TLS with certificates made here, refused credentials, and discovery
// configs kept by the broker.

#include "base/ProcessEnd.h"
#include "mqtt/HomeAssistant.h"
#include "mqtt/MqttClient.h"
#include "mqtt/MqttSettings.h"
#include "testing/MosquittoBroker.h"
#include "testing/TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace {

// Upper limit for the waits, in milliseconds. The QTRY macros poll and go on as soon as the
// condition holds, so a generous limit costs time only when a test fails.
constexpr int kConnectMs = 10000;

// The child mode of this program: holds a connection as device
// OMBRIX_MQTT_HOLD_DEVICE to the broker at OMBRIX_MQTT_HOLD_PORT and says
// "connected" once it is, until it is killed.
const char kHoldPort[] = "OMBRIX_MQTT_HOLD_PORT";
const char kHoldDevice[] = "OMBRIX_MQTT_HOLD_DEVICE";

// Settings for a plain connection without credentials; tls() switches Tls on in its own copy.
// Device serves as id, name and part of the client id, so "roof" gives the client id "ombrix-roof"
// and shows up in topics such as ombrix/roof/availability.
TMqttSettings ClientSettings(int port, const QString& device)
{
    TMqttSettings s;
    s.Enabled = true;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.DeviceId = device;
    s.DeviceName = device;
    s.ClientId = QStringLiteral("ombrix-") + device;
    return s;
}

// TInbox fills this by position as {topic, payload, retained}, so the order of the fields must
// stay.
struct TMessage {
    QString Topic;
    QByteArray Payload;
    // MQTT sets this on a stored message handed over at subscribing, and not on one forwarded to a
    // subscription that already exists. Tests use it to tell what the broker kept from what just
    // passed through.
    bool Retained = false;
};

// What a client receives, in order.
class TInbox {
public:
    // The lambda holds this, so an inbox must stay at its address while client can still emit.
    // Nothing that came before the inbox was made is in it.
    explicit TInbox(TMqttClient& client)
    {
        QObject::connect(&client, &TMqttClient::MessageReceived,
                         [this](const QString& topic, const QByteArray& payload, bool retained) {
                             messages_.append({topic, payload, retained});
                         });
    }
    // The index of the first message on topic with payload from index from
    // on, or -1.
    int Find(const QString& topic, const QByteArray& payload, int from = 0) const
    {
        // A start past the end is allowed and gives -1. With one message at index 0, a search from
        // 1 finds nothing until a second message has arrived.
        for (int i = from; i < messages_.size(); ++i)
            if (messages_[i].Topic == topic && messages_[i].Payload == payload)
                return i;
        return -1;
    }
    bool Has(const QString& topic, const QByteArray& payload) const { return Find(topic, payload) >= 0; }
    // A reference to the live list: it grows whenever the event loop runs, so don't keep iterators
    // or elements across a QTRY wait.
    const QList<TMessage>& Messages() const { return messages_; }
    int Count() const { return static_cast<int>(messages_.size()); }
    // Indexes returned by Find before this no longer mean anything.
    void Clear() { messages_.clear(); }

private:
    QList<TMessage> messages_;
};

// A client that subscribes to everything of the device roof (or filter).
struct TObserver {
    // The inbox is connected before Client starts, so it misses no message. Subscribe comes before
    // there is a connection: the client remembers the filter and applies it once connected, and
    // again after a reconnect, which brokerGoneAndBack checks.
    explicit TObserver(int port, const QString& filter = QStringLiteral("ombrix/#"))
        : Client(ClientSettings(port, QStringLiteral("observer"))), Inbox(Client)
    {
        Client.Subscribe(filter, 1);
        Client.Start();
    }
    // Must be declared before Inbox: members are built in this order, and the constructor of Inbox
    // connects to Client.
    TMqttClient Client;
    TInbox Inbox;
};

// Runs in the child process of lastWillOfAKilledClient. Nothing here quits the event loop or calls
// Disconnect, so the connection ends only with the process.
int HoldConnection(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TMqttClient client(ClientSettings(qEnvironmentVariableIntValue(kHoldPort), qEnvironmentVariable(kHoldDevice)));
    QObject::connect(&client, &TMqttClient::ConnectedChanged, [](bool connected, const QString&) {
        if (connected) {
            std::fputs("connected\n", stdout);
            // Standard output is a pipe here and therefore fully buffered; without the flush the
            // word would stay in the buffer and the parent would wait in vain.
            std::fflush(stdout);
        }
    });
    client.Start();
    return app.exec();
}

} // namespace

// Integration tests in which each test function starts a broker of its own and talks to it through
// one or more real clients. The _data slots supply the rows for the test of the same name. Signals
// and messages arrive through the event loop, so expected events are awaited with QTRY macros,
// while plain comparisons check state that must already hold at that point.
class TstMqttBroker : public QObject {
    Q_OBJECT

private slots:
    void publishAcknowledgedReceivedAndRetained();
    void brokerGoneAndBack();
    void lastWillOfAKilledClient();
    void tls_data();
    void tls();
    void credentials_data();
    void credentials();
    void discoveryKeptAndSentAgain();
};

void TstMqttBroker::publishAcknowledgedReceivedAndRetained()
{
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TObserver observer(broker.Port());
    TMqttClient roof(ClientSettings(broker.Port(), QStringLiteral("roof")));
    QSignalSpy changed(&roof, &TMqttClient::ConnectedChanged);
    QSignalSpy acknowledged(&roof, &TMqttClient::Acknowledged);
    QString reason;
    // Not started yet: Publish returns -1 and puts the cause into reason instead of keeping the
    // message for later.
    QCOMPARE(roof.Publish(QStringLiteral("ombrix/roof/day"), "early", 1, false, &reason), -1);
    QVERIFY2(reason.contains(QLatin1String("no connection")), qPrintable(reason));

    roof.Start();
    QTRY_VERIFY_WITH_TIMEOUT(roof.Connected() && observer.Client.Connected(), kConnectMs);
    // Exactly one signal for one successful connect; the clean end below brings the count to 2,
    // which also shows that the connection did not drop in between.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toBool(), true);
    // The test never publishes this itself; the client announces its availability on connecting.
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/roof/availability"), "online"), kConnectMs);

    // QoS 1: acknowledged by the broker, received by the observer.
    const int id = roof.Publish(QStringLiteral("ombrix/roof/day"), R"({"date":"2024-06-01","wh":15000})", 1, false);
    QVERIFY(id > 0);
    // Has to come directly after Publish: the next wait runs the event loop, in which the
    // acknowledgement arrives and takes the count back to 0.
    QCOMPARE(roof.InFlight(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged.count(), 1, kConnectMs);
    QCOMPARE(acknowledged.first().at(0).toInt(), id);
    QCOMPARE(roof.InFlight(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/roof/day"), R"({"date":"2024-06-01","wh":15000})"),
                             kConnectMs);
    // QoS 0: no acknowledgement, still received; ids never repeat.
    const int live = roof.Publish(LivePublication(roof.Settings(), TMqttLive{QDateTime::currentDateTime(), 1, 2, 3, 4}));
    // A QoS 0 message gets a positive id too, larger than the one before, though no Acknowledged
    // signal follows for it.
    QVERIFY(live > id);
    // Only the topic is compared, because the publication is made from the current time and the
    // test keeps no copy of its payload.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(observer.Inbox.Messages().cbegin(), observer.Inbox.Messages().cend(),
                                         [](const TMessage& m) { return m.Topic == QLatin1String("ombrix/roof/live"); }),
                             kConnectMs);
    QCOMPARE(roof.InFlight(), 0);
    // Not a topic to publish to.
    QCOMPARE(roof.Publish(QStringLiteral("ombrix/+/day"), "x", 1, false, &reason), -1);
    QVERIFY2(reason.contains(QLatin1String("no topic")), qPrintable(reason));

    // The broker keeps "online" for a client that comes later.
    {
        // The filter names the one topic, so the first message in the inbox can only be the
        // availability of roof.
        TObserver later(broker.Port(), QStringLiteral("ombrix/roof/availability"));
        QTRY_VERIFY_WITH_TIMEOUT(later.Inbox.Count() > 0, kConnectMs);
        QCOMPARE(later.Inbox.Messages().first().Payload, QByteArray("online"));
        QVERIFY(later.Inbox.Messages().first().Retained);
        QVERIFY(later.Client.Disconnect());
    }

    // A clean end says "offline" first, acknowledged, and kept.
    QVERIFY(roof.Disconnect(2000));
    QVERIFY(!roof.Connected());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.last().at(0).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/roof/availability"), "offline"), kConnectMs);
    TObserver after(broker.Port(), QStringLiteral("ombrix/roof/availability"));
    QTRY_VERIFY_WITH_TIMEOUT(after.Inbox.Count() > 0, kConnectMs);
    QCOMPARE(after.Inbox.Messages().first().Payload, QByteArray("offline"));
    QVERIFY(after.Inbox.Messages().first().Retained);
    // Stopped: no attempt to connect again.
    QCOMPARE(roof.Publish(QStringLiteral("ombrix/roof/day"), "late", 1, false), -1);
    QVERIFY(!roof.Connected());
}

void TstMqttBroker::brokerGoneAndBack()
{
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TObserver observer(broker.Port());
    TMqttClient roof(ClientSettings(broker.Port(), QStringLiteral("roof")));
    QSignalSpy changed(&roof, &TMqttClient::ConnectedChanged);
    QSignalSpy failed(&roof, &TMqttClient::Failed);
    QSignalSpy acknowledged(&roof, &TMqttClient::Acknowledged);
    roof.Start();
    QTRY_VERIFY_WITH_TIMEOUT(roof.Connected() && observer.Client.Connected(), kConnectMs);
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/roof/availability"), "online"), kConnectMs);

    broker.Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!roof.Connected(), kConnectMs);
    QCOMPARE(changed.last().at(0).toBool(), false);
    // The second argument of ConnectedChanged carries the reason for the loss.
    QVERIFY(!changed.last().at(1).toString().isEmpty());
    // Nothing is queued while offline: the caller keeps it.
    QString reason;
    QCOMPARE(roof.Publish(QStringLiteral("ombrix/roof/day"), "while-offline", 1, false, &reason), -1);
    QVERIFY2(reason.contains(QLatin1String("no connection")), qPrintable(reason));
    QCOMPARE(roof.InFlight(), 0);
    // Down for a while: three attempts fail (1 s, 2 s, 4 s apart, less up
    // to a fifth), none of them a failure the user must mend.
    QTRY_VERIFY_WITH_TIMEOUT(roof.FailedAttempts() >= 3, 30000);
    QVERIFY2(roof.LastError().contains(QLatin1String("cannot be reached")), qPrintable(roof.LastError()));
    // An unreachable broker counts as passing trouble and shows only in LastError and
    // FailedAttempts. Failed is for what needs a change of settings, as in tls() and
    // credentials().
    QCOMPARE(failed.count(), 0);

    // The inbox still holds the "online" from before the stop; left there, it would satisfy the
    // check after the restart at once and prove nothing.
    observer.Inbox.Clear();
    // The same object is started again and must listen on the same port, since both clients keep
    // the port they were given at the start.
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    // Back by themselves (the next attempt comes at most 8 s later).
    QTRY_VERIFY_WITH_TIMEOUT(roof.Connected() && observer.Client.Connected(), 30000);
    // A successful connect sets the count of failed attempts back to 0.
    QCOMPARE(roof.FailedAttempts(), 0);
    QCOMPARE(changed.last().at(0).toBool(), true);
    // The observer's subscription is back: it gets the retained availability.
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/roof/availability"), "online"), kConnectMs);

    // The caller publishes again; the message refused while offline never
    // comes (it would have come before this one).
    const int id = roof.Publish(QStringLiteral("ombrix/roof/day"), "republished", 1, false);
    QVERIFY(id > 0);
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/roof/day"), "republished"), kConnectMs);
    QTRY_VERIFY_WITH_TIMEOUT(!acknowledged.isEmpty() && acknowledged.last().at(0).toInt() == id, kConnectMs);
    QVERIFY(!observer.Inbox.Has(QStringLiteral("ombrix/roof/day"), "while-offline"));

    // Retained messages outlived the restart (persistence).
    TObserver later(broker.Port(), QStringLiteral("ombrix/roof/availability"));
    QTRY_VERIFY_WITH_TIMEOUT(later.Inbox.Count() > 0, kConnectMs);
    QCOMPARE(later.Inbox.Messages().first().Payload, QByteArray("online"));
    QVERIFY(later.Inbox.Messages().first().Retained);
}

// SIGKILL can't be caught, so the child has no chance to say "offline" itself. If the message
// comes, it is the will that the broker was given when the child connected.
void TstMqttBroker::lastWillOfAKilledClient()
{
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TObserver observer(broker.Port(), QStringLiteral("ombrix/child/availability"));
    QTRY_VERIFY_WITH_TIMEOUT(observer.Client.Connected(), kConnectMs);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHoldPort), QString::number(broker.Port()));
    env.insert(QString::fromLatin1(kHoldDevice), QStringLiteral("child"));
    child.setProcessEnvironment(env);
    // Output may arrive in pieces, so it is collected and searched as a whole.
    QByteArray said;
    connect(&child, &QProcess::readyReadStandardOutput, [&] { said += child.readAllStandardOutput(); });
    // Starts this same program again; main sees the port variable in the environment and holds a
    // connection instead of running the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(said.contains("connected\n"), kConnectMs);
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Has(QStringLiteral("ombrix/child/availability"), "online"), kConnectMs);
    // The search for "offline" starts behind this index. With "online" at 0 it begins at 1, and a
    // result of -1 keeps the wait going, so only an "offline" that follows counts.
    const int online = observer.Inbox.Find(QStringLiteral("ombrix/child/availability"), "online");

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(5000));
    // Qt reports an end by a signal as CrashExit; a normal exit would mean that the child left
    // before it was killed.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The broker sends the will as soon as the connection is gone.
    QTRY_VERIFY_WITH_TIMEOUT(observer.Inbox.Find(QStringLiteral("ombrix/child/availability"), "offline", online + 1) > online,
                             kConnectMs);
}

void TstMqttBroker::tls_data()
{
    QTest::addColumn<QStringList>("serverNames");
    QTest::addColumn<int>("ca"); // 0 the broker's, 1 another, 2 none (the system's)
    QTest::addColumn<QStringList>("failure"); // empty: connects

    const QStringList ours{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    QTest::newRow("the broker's authority") << ours << 0 << QStringList();
    QTest::newRow("another authority") << ours << 1 << QStringList{"CAFile=@OTHER@", "cannot be verified"};
    QTest::newRow("the system's authorities") << ours << 2
                                              << QStringList{"no CAFile= is set", "CAFile= must name", "cannot be verified"};
    // The authority is the right one here, so only the check of the name can refuse the
    // connection.
    QTest::newRow("made out for another name") << QStringList{QStringLiteral("DNS:broker.invalid")} << 0
                                               << QStringList{"not made out for Host=127.0.0.1"};
}

void TstMqttBroker::tls()
{
    QFETCH(QStringList, serverNames);
    QFETCH(int, ca);
    QFETCH(QStringList, failure);

    TMosquittoBroker::TOptions options;
    options.Tls = true;
    options.ServerNames = serverNames;
    TMosquittoBroker broker(options);
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));

    TMqttSettings s = ClientSettings(broker.Port(), QStringLiteral("roof"));
    s.Tls = true;
    // For 2 the path stays empty, which leaves the client with the system's authorities.
    s.CaFile = ca == 0 ? broker.CaFile() : ca == 1 ? broker.OtherCaFile() : QString();
    TMqttClient roof(s);
    QSignalSpy failed(&roof, &TMqttClient::Failed);
    QSignalSpy acknowledged(&roof, &TMqttClient::Acknowledged);
    roof.Start();
    if (failure.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(roof.Connected(), kConnectMs);
        const int id = roof.Publish(QStringLiteral("ombrix/roof/day"), "over TLS", 1, false);
        QVERIFY(id > 0);
        QTRY_COMPARE_WITH_TIMEOUT(acknowledged.count(), 1, kConnectMs);
        QCOMPARE(failed.count(), 0);
        QVERIFY(roof.Disconnect());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, kConnectMs);
    const QString reason = failed.first().at(0).toString();
    // Taken by value because replace changes the string in place. @OTHER@ stands for a path known
    // only once the broker object exists, so the data rows can't contain it.
    for (QString part : failure)
        QVERIFY2(reason.contains(part.replace(QLatin1String("@OTHER@"), broker.OtherCaFile())), qPrintable(reason));
    QVERIFY(!roof.Connected());
    // It keeps trying, and says so once.
    QTRY_VERIFY_WITH_TIMEOUT(roof.FailedAttempts() >= 2, kConnectMs);
    // A second attempt has failed the same way by now, yet the count is still 1: a repeated
    // failure is not reported again.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(roof.LastError(), reason);
}

void TstMqttBroker::credentials_data()
{
    QTest::addColumn<QByteArray>("password"); // the password file's first line; empty: no file
    QTest::addColumn<bool>("connects");

    QTest::newRow("right") << QByteArray("right-Pa55") << true;
    QTest::newRow("wrong") << QByteArray("wrong-Pa55") << false;
    // The user name is still in the settings; only the PasswordFile line is left out.
    QTest::newRow("none") << QByteArray() << false;
}

void TstMqttBroker::credentials()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, connects);

    TMosquittoBroker::TOptions options;
    options.User = QStringLiteral("solar");
    options.Password = QStringLiteral("right-Pa55");
    TMosquittoBroker broker(options);
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));

    // From the settings file on, as the program reads it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray ini = "[MQTT]\nEnabled=1\nHost=127.0.0.1\nPort=" + QByteArray::number(broker.Port())
                     + "\nUsername=solar\nDeviceId=roof\n";
    if (!password.isEmpty()) {
        // The line end is not part of the password, otherwise the row "right" could not connect.
        WriteAll(dir.filePath(QStringLiteral("mqtt-password")), password + "\n");
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("mqtt-password")), QFile::ReadOwner | QFile::WriteOwner));
        ini += "PasswordFile=mqtt-password\n";
    }
    // The INI text is passed in directly and never written to dir; its path serves to find the
    // relative PasswordFile beside it. The empty environment keeps variables of the test run out
    // of the settings.
    const TMqttSettings s = ReadMqttSettings(ini, dir.filePath(QStringLiteral("ombrix-evaluation.INI")),
                                             QStringLiteral("Dach"), QProcessEnvironment());
    TMqttClient roof(s);
    QSignalSpy failed(&roof, &TMqttClient::Failed);
    roof.Start();
    if (connects) {
        QTRY_VERIFY_WITH_TIMEOUT(roof.Connected(), kConnectMs);
        QCOMPARE(failed.count(), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, kConnectMs);
    const QString reason = failed.first().at(0).toString();
    QVERIFY2(reason.contains(QLatin1String("not authorised")), qPrintable(reason));
    QVERIFY2(reason.contains(QLatin1String("Username=solar")), qPrintable(reason));
    QVERIFY2(reason.contains(QLatin1String("PasswordFile=")), qPrintable(reason));
    const QString source = s.PasswordDescription();
    // Drops the first and the last character of the description: of "(abc)", 5 long, mid(1, 3)
    // leaves "abc". The message must name the password's source in the same words.
    QVERIFY2(reason.contains(QStringLiteral("now ") + source.mid(1, source.size() - 2)), qPrintable(reason));
    // The password itself must not appear in the message. The row without one is left out, since
    // every text contains the empty string.
    QVERIFY2(password.isEmpty() || !reason.toUtf8().contains(password), qPrintable(reason));
    QVERIFY(!roof.Connected());
}

void TstMqttBroker::discoveryKeptAndSentAgain()
{
    TMosquittoBroker broker;
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    TMqttSettings s = ClientSettings(broker.Port(), QStringLiteral("roof"));
    TMqttClient roof(s);
    int requests = 0;
    connect(&roof, &TMqttClient::MessageReceived, [&](const QString& topic, const QByteArray& payload, bool) {
        if (DiscoveryRequested(roof.Settings(), topic, payload)) {
            ++requests;
            // Publishes the same set as the test does below. A QVERIFY that fails in here marks
            // the test as failed but returns from the lambda only, so the test body goes on.
            for (const TMqttPublication& c : DiscoveryConfigs(roof.Settings(), QStringLiteral("1.0.0")))
                QVERIFY(roof.Publish(c) > 0);
        }
    });
    roof.Subscribe(MqttTopics(s).DiscoveryStatus);
    roof.Start();
    QTRY_VERIFY_WITH_TIMEOUT(roof.Connected(), kConnectMs);
    // The version has to equal the one in the lambda above, as the payloads sent again are
    // compared with these.
    const QList<TMqttPublication> configs = DiscoveryConfigs(s, QStringLiteral("1.0.0"));
    for (const TMqttPublication& c : configs)
        QVERIFY(roof.Publish(c) > 0);
    // Nothing in flight means that the broker has acknowledged every config, so the subscriber
    // that follows can count on finding them all.
    QTRY_COMPARE_WITH_TIMEOUT(roof.InFlight(), 0, kConnectMs);

    // Home Assistant, started later, finds every config kept.
    TObserver homeAssistant(broker.Port(), QStringLiteral("homeassistant/#"));
    QTRY_VERIFY_WITH_TIMEOUT(homeAssistant.Inbox.Count() == configs.size(), kConnectMs);
    for (const TMqttPublication& c : configs) {
        QVERIFY2(homeAssistant.Inbox.Has(c.Topic, c.Payload), qPrintable(c.Topic));
        QVERIFY(homeAssistant.Inbox.Messages()[homeAssistant.Inbox.Find(c.Topic, c.Payload)].Retained);
    }
    // It says it is back: the configs come again.
    homeAssistant.Inbox.Clear();
    // Goes to both clients: roof answers it with the configs, and homeAssistant gets its own
    // message back, as its filter covers the topic.
    QVERIFY(homeAssistant.Client.Publish(QStringLiteral("homeassistant/status"), "online", 1, false) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(requests, 1, kConnectMs);
    // One more than the configs for the status message itself: with 5 configs, at least 6
    // messages.
    QTRY_VERIFY_WITH_TIMEOUT(homeAssistant.Inbox.Count() >= configs.size() + 1, kConnectMs);
    for (const TMqttPublication& c : configs)
        QVERIFY2(homeAssistant.Inbox.Has(c.Topic, c.Payload), qPrintable(c.Topic));
}

// A function of its own, so that the application and the test object are destroyed before main
// hands the result to FinishProcess.
static int RunTests(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TstMqttBroker tests;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tests, argc, argv);
}

int main(int argc, char* argv[])
{
    // Checked before anything of QtTest runs; otherwise the child would run the tests too and
    // start further children.
    if (qEnvironmentVariableIsSet(kHoldPort))
        return FinishProcess(HoldConnection(argc, argv));
    return FinishProcess(RunTests(argc, argv));
}

#include "tst_mqtt_broker.moc"
