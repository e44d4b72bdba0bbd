// The collector's outbox: read-outs go to the broker in order, a bounded
// number of messages at a time; the mark moves past a read-out only once
// every message of it was acknowledged; what was out when a connection
// ended goes again, in order.

#include "collector/Outbox.h"
#include "testing/TestMain.h"

#include <QtTest>

class TestOutbox : public QObject {
    Q_OBJECT
private slots:
    void inOrderWithinTheBound();
    void markMovesOnlyPastWholeReadouts();
    void unacknowledgedGoAgainAfterALostConnection();
    void markFromTheArchiveDropsWhatTheBrokerHas();
};

namespace {

TOutboxEntry Entry(qint64 id, int messages)
{
    TOutboxEntry e;
    e.ReadoutId = id;
    for (int i = 0; i < messages; ++i)
        e.Messages << TMqttPublication{QStringLiteral("t/%1/%2").arg(id).arg(i), QByteArray::number(i), 0, false};
    return e;
}

QStringList Topics(const std::vector<std::pair<qint64, TMqttPublication>>& next)
{
    QStringList topics;
    for (const auto& [token, p] : next)
        topics << p.Topic;
    return topics;
}

// Publishes what Next gives, message ids from mid on; false when one of
// them was not of QoS 1.
bool SendAll(TOutbox& box, int& mid)
{
    bool qos1 = true;
    for (const auto& [token, p] : box.Next()) {
        qos1 = qos1 && p.Qos == 1;
        box.Sent(token, mid++);
    }
    return qos1;
}

} // namespace

void TestOutbox::inOrderWithinTheBound()
{
    TOutbox box(3);
    box.Add(Entry(5, 2));
    box.Add(Entry(7, 2));
    box.Add(Entry(6, 1)); // older than the last added: ignored
    QCOMPARE(box.Waiting(), 4);
    QCOMPARE(Topics(box.Next()), (QStringList{"t/5/0", "t/5/1", "t/7/0"}));
    int mid = 1;
    QVERIFY(SendAll(box, mid));
    QCOMPARE(box.InFlight(), 3);
    QVERIFY(box.Next().empty());
    QVERIFY(!box.Acknowledged(1));
    QCOMPARE(Topics(box.Next()), QStringList{"t/7/1"});
}

void TestOutbox::markMovesOnlyPastWholeReadouts()
{
    TOutbox box(10);
    box.SetMark(4);
    box.Add(Entry(5, 2));
    box.Add(Entry(6, 0)); // nothing new in it
    box.Add(Entry(7, 1));
    int mid = 100;
    QVERIFY(SendAll(box, mid)); // 100, 101 for 5; 102 for 7
    QVERIFY(!box.Acknowledged(102)); // 7 done, 5 not yet
    QCOMPARE(box.Mark(), 4);
    QVERIFY(!box.Acknowledged(100));
    QVERIFY(box.Acknowledged(101)); // 5 done: past 5, 6 and 7
    QCOMPARE(box.Mark(), 7);
    QCOMPARE(box.Waiting(), 0);
    QVERIFY(!box.Acknowledged(101)); // twice: nothing
    QCOMPARE(box.LastAdded(), 7);
}

void TestOutbox::unacknowledgedGoAgainAfterALostConnection()
{
    TOutbox box(2);
    box.Add(Entry(1, 3));
    int mid = 1;
    QVERIFY(SendAll(box, mid)); // 1, 2
    QVERIFY(!box.Acknowledged(1));
    box.ConnectionLost();
    QCOMPARE(box.InFlight(), 0);
    // The second message again, then the third; the first stays done.
    QCOMPARE(Topics(box.Next()), (QStringList{"t/1/1", "t/1/2"}));
    const auto next = box.Next();
    box.Sent(next[0].first, -1); // not published: stays waiting
    box.Sent(next[1].first, 7);
    QCOMPARE(box.InFlight(), 1);
    QCOMPARE(Topics(box.Next()), QStringList{"t/1/1"});
    // An acknowledgement of the old connection's id means nothing now.
    QVERIFY(!box.Acknowledged(2));
    QVERIFY(!box.Acknowledged(7));
    box.Sent(box.Next()[0].first, 8);
    QVERIFY(box.Acknowledged(8));
    QCOMPARE(box.Mark(), 1);
}

void TestOutbox::markFromTheArchiveDropsWhatTheBrokerHas()
{
    TOutbox box(10);
    box.Add(Entry(3, 1));
    box.Add(Entry(4, 1));
    int mid = 1;
    QVERIFY(SendAll(box, mid));
    box.SetMark(3);
    QCOMPARE(box.InFlight(), 1);
    QCOMPARE(box.Waiting(), 1);
    QVERIFY(box.Acknowledged(2));
    QCOMPARE(box.Mark(), 4);
}

OMBRIX_TEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
