// The archive's framing of the line: messages found by what bounds them,
// also when they come together in one read or between bytes of noise, and
// nothing made out of noise.

#include "link/EnergyDump.h"
#include "link/LineFramer.h"
#include "testing/TestMain.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A live-values message whose bytes 1 to 5 carry a number (so that a test
// can tell which message it is, and none is made up).
QByteArray Live(int number, bool night = false)
{
    QByteArray m(kLiveValuesSize, '\0');
    m[0] = static_cast<char>(kLiveValuesLead);
    m[1] = static_cast<char>(night ? 0 : 0x40 + (number & 0x3F));
    m[2] = static_cast<char>(night ? 5 : 0xA0 + ((number >> 6) & 0x3F));
    m[3] = static_cast<char>(0xE6);
    m[4] = static_cast<char>((number >> 12) & 0xFF);
    m[5] = static_cast<char>(number & 0xFF);
    return m;
}

QByteArray Dump(int month, int day, int days)
{
    std::vector<std::uint16_t> values;
    for (int i = 0; i < days; ++i)
        values.push_back(static_cast<std::uint16_t>(1000 + 37 * i));
    return BuildEnergyDump(month, day, values);
}

// "L" for a live-values message, "D" for a dump, "D?" for a damaged one
// asked for, "D!" for one asked for.
QString Kinds(const std::vector<TLoggerMessage>& messages)
{
    QStringList kinds;
    for (const TLoggerMessage& m : messages) {
        if (std::holds_alternative<TLiveMessage>(m)) {
            kinds << QStringLiteral("L");
        } else {
            const TDumpMessage& d = std::get<TDumpMessage>(m);
            kinds << (!d.Framed ? QStringLiteral("D?") : d.Requested ? QStringLiteral("D!") : QStringLiteral("D"));
        }
    }
    return kinds.join(QLatin1Char(' '));
}

struct TPiece {
    QByteArray Bytes;
    bool QuietBefore = false;
    bool RequestBefore = false;
};

void Append(std::vector<TLoggerMessage>& to, std::vector<TLoggerMessage> more)
{
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Splits bytes into pieces of random sizes, as a PC held up now and then
// reads them.
QList<QByteArray> Chop(const QByteArray& bytes, QRandomGenerator& random, int largest)
{
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < bytes.size();) {
        const int n = static_cast<int>(random.bounded(1, largest + 1));
        pieces << bytes.mid(at, n);
        at += n;
    }
    return pieces;
}

} // namespace

Q_DECLARE_METATYPE(QList<TPiece>)

class TestLineFramer : public QObject {
    Q_OBJECT
private slots:
    void cases_data();
    void cases();
    void timesAreThoseOfTheLastByte();
    void heldUpReadsLoseNothing();
    void noiseBetweenMessages();
    void randomBytesMakeNothing();
};

void TestLineFramer::cases_data()
{
    QTest::addColumn<QList<TPiece>>("pieces");
    QTest::addColumn<QString>("beforeQuiet"); // taken before the line is quiet
    QTest::addColumn<QString>("all");         // once it is
    QTest::addColumn<int>("noise");

    const QByteArray l1 = Live(1), l2 = Live(2), l3 = Live(3);
    const QByteArray dump = Dump(4, 14, 30);
    QByteArray seven = Dump(4, 14, 7);
    seven[0] = static_cast<char>(kLiveValuesLead); // 7 days: fill level 0x11 like a lead byte

    QTest::newRow("one message after a quiet line: at once")
        << QList<TPiece>{{l1, true}} << "L" << "L" << 0;
    QTest::newRow("one message in two pieces")
        << QList<TPiece>{{l1.left(2), true}, {l1.mid(2)}} << "L" << "L" << 0;
    QTest::newRow("two messages in one 12-byte read")
        << QList<TPiece>{{l1 + l2, true}} << "L" << "L L" << 0;
    QTest::newRow("three in one read, the line going on")
        << QList<TPiece>{{l1 + l2 + l3 + l1.left(1), true}} << "L L L" << "L L L" << 1;
    QTest::newRow("a stray byte ahead of a message, then quiet")
        << QList<TPiece>{{QByteArray(1, '\x42') + l1, true}} << "" << "L" << 1;
    QTest::newRow("a stray byte between messages costs the one before it")
        << QList<TPiece>{{l1 + QByteArray(1, '\x42') + l2 + l3 + l1}} << "L L" << "L L L" << 7;
    QTest::newRow("a byte of noise inside a message: that one is lost, none made up")
        << QList<TPiece>{{l1 + l2.left(3) + QByteArray(1, '\x42') + l2.mid(3) + l3 + l1}} << "L L" << "L L L" << 7;
    QTest::newRow("six bytes without the lead byte")
        << QList<TPiece>{{Hex("12 64 A5 E6 C8 00"), true}} << "" << "" << 6;
    QTest::newRow("a read-out in pieces of 100, 100 and 55")
        << QList<TPiece>{{dump.left(100), true}, {dump.mid(100, 100)}, {dump.mid(200)}} << "D" << "D" << 0;
    QTest::newRow("a read-out asked for")
        << QList<TPiece>{{dump, true, true}} << "D!" << "D!" << 0;
    QTest::newRow("a message, then the read-out asked for at once")
        << QList<TPiece>{{l1, true, true}, {dump}, {l2}} << "L D!" << "L D! L" << 0;
    QTest::newRow("a message at night (it begins like a dump), then the read-out")
        << QList<TPiece>{{Live(1, true) + dump + Live(2, true), true, true}} << "L D!" << "L D! L" << 0;
    QTest::newRow("a read-out of 7 days asked for: its fill level is the lead byte")
        << QList<TPiece>{{seven.left(6), true, true}, {seven.mid(6)}} << "D!" << "D!" << 0;
    QTest::newRow("the same not asked for, its first 6 bytes alone: live values, as the window shows")
        << QList<TPiece>{{seven.left(6), true}, {seven.mid(6)}} << "L" << "L" << 249;
    QTest::newRow("a read-out cut by a quiet line")
        << QList<TPiece>{{dump.left(100), true}, {dump.mid(100), true}} << "" << "" << 255;
    QTest::newRow("a read-out missing a byte, then a message after a pause")
        << QList<TPiece>{{dump.left(254), true, true}, {l1, true}} << "L" << "L" << 254;
    QTest::newRow("a read-out asked for with a byte too many: kept as it came")
        << QList<TPiece>{{dump.left(100) + QByteArray(1, '\x42') + dump.mid(100), true, true}} << "" << "D?" << 1;
    QTest::newRow("the same not asked for: noise")
        << QList<TPiece>{{dump.left(100) + QByteArray(1, '\x42') + dump.mid(100), true}} << "" << "" << 256;
    QTest::newRow("after noise, messages at the line's pace")
        << QList<TPiece>{{Hex("42 43 44 45"), true}, {l1, true}, {l2, true}} << "L L" << "L L" << 4;
    QTest::newRow("after noise, a run of messages without a pause")
        << QList<TPiece>{{Hex("42 43 44 45") + l1 + l2 + l3, true}} << "L L" << "L L L" << 4;
}

void TestLineFramer::cases()
{
    QFETCH(QList<TPiece>, pieces);
    TLineFramer framer;
    std::vector<TLoggerMessage> got;
    qint64 at = 1000;
    for (const TPiece& piece : pieces) {
        at += 10;
        if (piece.RequestBefore)
            framer.Requested(at - 5);
        Append(got, framer.Push(piece.Bytes, at, piece.QuietBefore));
    }
    QTEST(Kinds(got), "beforeQuiet");
    Append(got, framer.Quiet());
    QTEST(Kinds(got), "all");
    QTEST(static_cast<int>(framer.NoiseBytes()), "noise");
    QCOMPARE(framer.Held(), 0);
}

void TestLineFramer::timesAreThoseOfTheLastByte()
{
    TLineFramer framer;
    const QByteArray l1 = Live(1), l2 = Live(2);
    std::vector<TLoggerMessage> got;
    Append(got, framer.Push(l1.left(3), 100, true));
    Append(got, framer.Push(l1.mid(3) + l2.left(1), 140, false));
    Append(got, framer.Push(l2.mid(1), 190, false));
    Append(got, framer.Quiet());
    QCOMPARE(got.size(), size_t(2));
    QCOMPARE(std::get<TLiveMessage>(got[0]).AtMSecs, 140);
    QCOMPARE(std::get<TLiveMessage>(got[1]).AtMSecs, 190);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(std::get<TLiveMessage>(got[1]).Bytes.data()), 6), l2);
}

// The PC held up at 48 messages a second, the line's full rate: reads of
// any size, messages back to back, a read-out in the middle; every message
// is found, none twice, no byte is noise.
void TestLineFramer::heldUpReadsLoseNothing()
{
    QRandomGenerator random(4711);
    for (const int largest : {1, 7, 13, 300, 2048}) {
        QByteArray line;
        const int count = 5000;
        for (int i = 0; i < count; ++i) {
            line += Live(i, i % 7 == 0);
            if (i == 2500)
                line += Dump(4, 14, 126);
        }
        TLineFramer framer;
        framer.Requested(0);
        std::vector<TLoggerMessage> got;
        bool first = true;
        for (const QByteArray& piece : Chop(line, random, largest)) {
            Append(got, framer.Push(piece, 1, first));
            first = false;
        }
        Append(got, framer.Quiet());
        QCOMPARE(framer.NoiseBytes(), 0);
        QCOMPARE(got.size(), size_t(count + 1));
        int next = 0;
        for (const TLoggerMessage& m : got) {
            if (const auto* live = std::get_if<TLiveMessage>(&m)) {
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(live->Bytes.data()), 6), Live(next, next % 7 == 0));
                ++next;
            } else {
                QCOMPARE(next, 2501);
                QVERIFY(std::get<TDumpMessage>(m).Framed);
            }
        }
        QCOMPARE(next, count);
    }
}

// A fifth of the bytes on the line noise, in bursts between messages that
// come back to back: nearly every message that noise did not touch is
// found, and nothing found is made up.
void TestLineFramer::noiseBetweenMessages()
{
    QRandomGenerator random(815);
    QByteArray line;
    QSet<QByteArray> sent;
    const int count = 20000;
    qint64 noise = 0;
    for (int i = 0; i < count; ++i) {
        line += Live(i);
        sent.insert(Live(i));
        // Bursts of 1 to 5 bytes; about 20 % of all bytes.
        if (random.bounded(100) < 50) {
            const int n = static_cast<int>(random.bounded(1, 6));
            for (int k = 0; k < n; ++k)
                line += static_cast<char>(random.bounded(256));
            noise += n;
        }
    }
    QVERIFY(noise * 100 / line.size() >= 18);
    TLineFramer framer;
    std::vector<TLoggerMessage> got;
    for (const QByteArray& piece : Chop(line, random, 40))
        Append(got, framer.Push(piece, 1, false));
    Append(got, framer.Quiet());
    int live = 0;
    int madeUp = 0;
    for (const TLoggerMessage& m : got) {
        if (const auto* l = std::get_if<TLiveMessage>(&m)) {
            ++live;
            if (!sent.contains(QByteArray(reinterpret_cast<const char*>(l->Bytes.data()), 6)))
                ++madeUp;
        }
    }
    qInfo("%d of %d messages found among %lld bytes of noise (%lld %%); noise counted: %lld bytes; made up: %d",
          live, count, noise, noise * 100 / line.size(), framer.NoiseBytes(), madeUp);
    QCOMPARE(madeUp, 0);
    // A burst costs the message before it: about half of them.
    QVERIFY2(live >= count * 45 / 100, qPrintable(QString::number(live)));
}

// Five minutes of random bytes at the line's rate: no read-out, hardly a
// live-values message.
void TestLineFramer::randomBytesMakeNothing()
{
    QRandomGenerator random(2027);
    TLineFramer framer;
    std::vector<TLoggerMessage> got;
    const int bytes = 5 * 60 * 290;
    QByteArray line;
    for (int i = 0; i < bytes; ++i)
        line += static_cast<char>(random.bounded(256));
    for (const QByteArray& piece : Chop(line, random, 64))
        Append(got, framer.Push(piece, 1, false));
    Append(got, framer.Quiet());
    int live = 0;
    int dumps = 0;
    for (const TLoggerMessage& m : got)
        ++(std::holds_alternative<TLiveMessage>(m) ? live : dumps);
    qInfo("%d bytes of noise: %d live-values messages, %d dumps; %lld bytes counted as noise", bytes, live, dumps,
          framer.NoiseBytes());
    QVERIFY(live <= 2);
    QVERIFY(dumps <= 2);
    QVERIFY(framer.NoiseBytes() >= bytes - 3 * kEnergyDumpSize);
}

OMBRIX_TEST_GUILESS_MAIN(TestLineFramer)
#include "tst_line_framer.moc"
