// The pipeline below the window: pieces from the link stamped once by the
// one clock, framed once, every message to every consumer in order, one
// consumer's error kept from the others.

#include "core/LoggerPipeline.h"
#include "link/EnergyDump.h"
#include "testing/FakeComm.h"
#include "testing/TestMain.h"

#include <QtTest>

class TestPipeline : public QObject {
    Q_OBJECT
private slots:
    void stampsFramesAndHandsOn();
    void aConsumerThatFailsStopsNoOther();
    void detachDecidesWhatIsHeld();
};

namespace {

const QByteArray kLive = QByteArray::fromHex("1164A5E6C800");

} // namespace

void TestPipeline::stampsFramesAndHandsOn()
{
    TFakeComm link;
    QDateTime clock(QDate(2026, 6, 1), QTime(12, 0));
    int clockReads = 0;
    TLoggerPipeline pipeline(link, [&] {
        ++clockReads;
        return clock;
    });
    QList<QDateTime> live;
    QList<bool> dumpsAskedFor;
    QList<qsizetype> held;
    pipeline.AddConsumer([&](const TLoggerMessage& m) {
        if (std::holds_alternative<TLiveMessage>(m))
            live << MessageTime(m);
        else
            dumpsAskedFor << std::get<TDumpMessage>(m).Requested;
    });
    pipeline.OnPiece([&](qsizetype h) { held << h; });
    link.Deliver(kLive.left(2), true);
    clock = clock.addMSecs(40);
    link.Deliver(kLive.mid(2));
    // The message has the time of the piece that brought its last byte.
    QCOMPARE(live, QList<QDateTime>{clock});
    QCOMPARE(clockReads, 2); // once a piece
    QCOMPARE(held, (QList<qsizetype>{2, 0}));
    pipeline.ReadoutRequested();
    link.Deliver(BuildEnergyDump(6, 1, {100, 200}), true);
    QCOMPARE(dumpsAskedFor, QList<bool>{true});
    QCOMPARE(pipeline.LastMessageAt(), clock);
}

void TestPipeline::aConsumerThatFailsStopsNoOther()
{
    TFakeComm link;
    TLoggerPipeline pipeline(link, [] { return QDateTime::currentDateTime(); });
    int first = 0;
    int second = 0;
    pipeline.AddConsumer([&](const TLoggerMessage&) {
        ++first;
        throw std::runtime_error("a consumer's fault");
    });
    pipeline.AddConsumer([&](const TLoggerMessage&) { ++second; });
    link.Deliver(kLive, true);
    link.Deliver(kLive, true);
    QCOMPARE(first, 2);
    QCOMPARE(second, 2);
}

void TestPipeline::detachDecidesWhatIsHeld()
{
    TFakeComm link;
    TLoggerPipeline pipeline(link, [] { return QDateTime::currentDateTime(); });
    int messages = 0;
    pipeline.AddConsumer([&](const TLoggerMessage&) { ++messages; });
    // Two messages back to back: the second waits for what follows it.
    link.Deliver(kLive + kLive);
    QCOMPARE(messages, 1);
    QCOMPARE(pipeline.Held(), 6);
    pipeline.Detach();
    QCOMPARE(messages, 2);
    QVERIFY(!link.OnArrival);
    QVERIFY(!link.OnQuiet);
    link.Deliver(kLive, true); // no longer taken
    QCOMPARE(messages, 2);
}

OMBRIX_TEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
