// Receive assembly and live values: chunks of any size become messages by
// their count and lead byte, and live values become the four readings.

#include "link/Framing.h"
#include "link/LiveValues.h"
#include "widgets/Controls.h"
#include "testing/FormFixture.h"
#include "testing/TestMain.h"

#include <QAccessible>
#include <QPushButton>
#include <QtTest>

class TestReceiveAssembly : public QObject {
    Q_OBJECT
private slots:
    void liveValuesWorkedTable_data();
    void liveValuesWorkedTable();
    void exampleMessageInTwoChunks();
    void chunkings_data();
    void chunkings();
    void portChangeStartsAfresh();
    void receivedZeroChangesNothing();
    void neverReadsBeyondBuffer();
    void failingReadKeepsState();
    void hexEcho();
};

void TestReceiveAssembly::liveValuesWorkedTable_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("leistung");
    QTest::addColumn<int>("solarU");
    QTest::addColumn<int>("netzU");
    QTest::addColumn<int>("temperatur");
    const int rows[][5] = {{0, 0, 0, 0, -270},       {1, 13, 1, 1, -268},      {2, 27, 2, 2, -267},
                           {3, 41, 4, 3, -265},      {100, 1375, 133, 100, -120}, {177, 2433, 236, 177, -4},
                           {178, 2447, 237, 178, -3}, {179, 2461, 238, 179, -1}, {180, 2475, 240, 180, 0},
                           {181, 2488, 241, 181, 1},  {200, 2750, 266, 200, 30}, {255, 3506, 340, 255, 112}};
    for (const auto& r : rows)
        QTest::addRow("raw %d", r[0]) << r[0] << r[1] << r[2] << r[3] << r[4];
}

void TestReceiveAssembly::liveValuesWorkedTable()
{
    QFETCH(int, raw);
    const auto b = static_cast<std::uint8_t>(raw);
    const std::uint8_t message[6] = {0x11, b, b, b, b, 0x5A};
    const TLiveValues v = DecodeLiveValues(message);
    QTEST(v.Leistung, "leistung");
    QTEST(v.SolarU, "solarU");
    QTEST(v.NetzU, "netzU");
    QTEST(v.Temperatur, "temperatur");
}

void TestReceiveAssembly::exampleMessageInTwoChunks()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Comm->Deliver(TFormFixture::Hex("11 64"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("2"));
    QCOMPARE(form.Memo1->LineCount(), 1);
    QCOMPARE(form.Leistung->text(), QStringLiteral("Leistung"));
    f.Comm->Deliver(TFormFixture::Hex("A5 E6 C8 00"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.RxCount, 0);
    // Below Memo1's first empty line.
    QCOMPARE(form.Memo1->Text(), QStringLiteral("\n11\n64\nA5\nE6\nC8\n00\n"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QCOMPARE(form.SolarU->text(), QStringLiteral("220"));
    QCOMPARE(form.NetzU->text(), QStringLiteral("230"));
    QCOMPARE(form.Temperatur->text(), QStringLiteral("30"));
    QCOMPARE(form.RxHexText, QString());
    // A screen reader reads the value labels' captions.
    QAccessibleInterface* power = QAccessible::queryAccessibleInterface(form.Leistung);
    QVERIFY(power);
    QCOMPARE(power->text(QAccessible::Name), QStringLiteral("1375"));
    QCOMPARE(power->role(), QAccessible::StaticText);
    // A second message adds six more lines below.
    f.Comm->Deliver(TFormFixture::Hex("11 FF FF FF B3 77"));
    QCOMPARE(form.Memo1->LineCount(), 13);
    QCOMPARE(form.Leistung->text(), QStringLiteral("3506"));
    QCOMPARE(form.Temperatur->text(), QStringLiteral("-1"));
}

namespace {

// n bytes starting with first, then counting up.
QByteArray Bytes(int n, int first = 0x20)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>(i == 0 ? first : (first + i) & 0xFF));
    return b;
}

} // namespace

// Chunks of bytes, each marked when the link saw the line quiet before it
// (none given: never), and what the window shows. A collection cut off by a
// quiet line is given up when the next bytes come.
void TestReceiveAssembly::chunkings_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("quiet");      // 1: quiet line before the chunk
    QTest::addColumn<QStringList>("rbytes");    // RBytes after each event
    QTest::addColumn<int>("liveDecoded");        // messages shown in Memo1
    QTest::addColumn<int>("dumpsDecoded");       // dumps echoed in Memo2
    QTest::addColumn<int>("rxCount");

    const QByteArray live = TFormFixture::Hex("11 64 A5 E6 C8 00");
    QTest::newRow("2+4") << QList<QByteArray>{live.left(2), live.mid(2)} << QList<int>{} << QStringList{"2", "6"} << 1 << 0 << 0;
    QTest::newRow("6 not starting with 11")
        << QList<QByteArray>{Bytes(6, 0x12), Bytes(3)} << QList<int>{} << QStringList{"6", "9"} << 0 << 0 << 9;
    QTest::newRow("two messages in one 12-byte event")
        << QList<QByteArray>{live + live} << QList<int>{} << QStringList{"12"} << 0 << 0 << 12;
    QTest::newRow("stray byte ahead of a message")
        << QList<QByteArray>{Bytes(1), live} << QList<int>{} << QStringList{"1", "7"} << 0 << 0 << 7;
    QTest::newRow("100+100+55 dump")
        << QList<QByteArray>{Bytes(100, 0x09), Bytes(100), Bytes(55)} << QList<int>{} << QStringList{"100", "200", "255"} << 0 << 1
        << 0;
    QTest::newRow("255 starting with 11 is a dump")
        << QList<QByteArray>{Bytes(255, 0x11)} << QList<int>{} << QStringList{"255"} << 0 << 1 << 0;
    QTest::newRow("dump starting with 11, first 6 bytes alone")
        << QList<QByteArray>{Bytes(6, 0x11), Bytes(249)} << QList<int>{} << QStringList{"6", "249"} << 1 << 0 << 249;
    QTest::newRow("250+10 dropped without echo")
        << QList<QByteArray>{Bytes(250), Bytes(10)} << QList<int>{} << QStringList{"250", "260"} << 0 << 0 << 0;
    QTest::newRow("256 at once dropped") << QList<QByteArray>{Bytes(256)} << QList<int>{} << QStringList{"256"} << 0 << 0 << 0;
    QTest::newRow("after a drop a message decodes")
        << QList<QByteArray>{Bytes(300), live} << QList<int>{} << QStringList{"300", "6"} << 1 << 0 << 0;
    QTest::newRow("stray byte, pause, message")
        << QList<QByteArray>{Bytes(1), live} << QList<int>{0, 1} << QStringList{"1", "6"} << 1 << 0 << 0;
    QTest::newRow("short pauses inside a message")
        << QList<QByteArray>{live.left(1), live.mid(1, 2), live.mid(3)} << QList<int>{0, 0, 0}
        << QStringList{"1", "3", "6"} << 1 << 0 << 0;
    QTest::newRow("two messages in one event, then the next message after a pause")
        << QList<QByteArray>{live + live, live} << QList<int>{0, 1} << QStringList{"12", "6"} << 1 << 0 << 0;
    QTest::newRow("read-out missing a byte, then a message")
        << QList<QByteArray>{Bytes(100, 0x09), Bytes(154), live} << QList<int>{0, 0, 1}
        << QStringList{"100", "254", "6"} << 1 << 0 << 0;
    QTest::newRow("read-out missing a byte, then a whole read-out")
        << QList<QByteArray>{Bytes(254, 0x09), Bytes(255, 0x09)} << QList<int>{0, 1} << QStringList{"254", "255"}
        << 0 << 1 << 0;
    QTest::newRow("read-out cut by a long pause")
        << QList<QByteArray>{Bytes(100, 0x09), Bytes(155), live} << QList<int>{0, 1, 1}
        << QStringList{"100", "155", "6"} << 1 << 0 << 0;
}

void TestReceiveAssembly::chunkings()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, quiet);
    QFETCH(QStringList, rbytes);
    QFETCH(int, liveDecoded);
    QFETCH(int, dumpsDecoded);
    QFETCH(int, rxCount);
    TFormFixture f;
    TForm1& form = *f.Form;
    QStringList seen;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        f.Comm->Deliver(chunks[i], quiet.value(i, 0) != 0);
        seen << form.RBytes->text();
        QVERIFY(form.RxCount >= 0 && form.RxCount <= 254);
    }
    QCOMPARE(seen, rbytes);
    QCOMPARE(form.Memo1->LineCount(), 1 + 6 * liveDecoded);
    QCOMPARE(form.Memo2->LineCount(), 255 * dumpsDecoded);
    QCOMPARE(form.RxCount, rxCount);
    QVERIFY(f.Comm->Waiting.isEmpty());
    // A collection that is given up or dropped is never shown: no box, no
    // energy lines.
    if (dumpsDecoded == 0) {
        QCOMPARE(f.Desktop.Boxes.size(), 0);
        QCOMPARE(form.Memo3->LineCount(), 0);
    }
}

void TestReceiveAssembly::portChangeStartsAfresh()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    const QByteArray live = TFormFixture::Hex("11 64 A5 E6 C8 00");
    f.Comm->Deliver(live.left(3));
    // Choosing a port leaves the count to the data handler ...
    form.ComPort->SetItemIndex(1);
    QCOMPARE(f.Comm->Calls, QStringList{"open COM2"});
    QCOMPARE(form.RxCount, 3);
    // ... which starts afresh with the new port's first bytes.
    f.Comm->Deliver(live);
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QCOMPARE(form.RxCount, 0);

    // Sending a command keeps a collection: the logger may be finishing a
    // live message when Get Data goes out.
    f.Comm->Deliver(live.left(3));
    form.Button2->click();
    QCOMPARE(f.Comm->Sent, TFormFixture::Hex("00 01"));
    f.Comm->Deliver(TFormFixture::Hex("11 FF FF"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QCOMPARE(form.Memo1->LineCount(), 13);
}

void TestReceiveAssembly::receivedZeroChangesNothing()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5"));
    f.Comm->Raise(0);
    QCOMPARE(form.RBytes->text(), QStringLiteral("3"));
    QCOMPARE(form.RxCount, 3);
    QCOMPARE(form.Memo1->LineCount(), 1);
    QCOMPARE(f.Desktop.Boxes.size(), 0);
    // A quiet line reported with no bytes still gives the collection up,
    // when the next bytes come.
    f.Comm->Raise(0, true);
    QCOMPARE(form.RxCount, 3);
    QCOMPARE(form.RBytes->text(), QStringLiteral("3"));
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
}

void TestReceiveAssembly::neverReadsBeyondBuffer()
{
    // With 254 bytes collected, at most 2052 - 254 bytes are read; the rest
    // stays waiting for a later event.
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Comm->Deliver(Bytes(254));
    f.Comm->Waiting = Bytes(2000, 0x30);
    f.Comm->Raise(2000);
    QCOMPARE(f.Comm->LargestRead, 1798u);
    QCOMPARE(form.RBytes->text(), QStringLiteral("2052"));
    QCOMPARE(form.RxCount, 0);
    QCOMPARE(f.Comm->Waiting.size(), 202);
    f.Comm->Raise(202);
    QCOMPARE(form.RBytes->text(), QStringLiteral("202"));
    QVERIFY(f.Comm->Waiting.isEmpty());
    // A link that reports more than it then delivers: what was read counts.
    f.Comm->Raise(40);
    QCOMPARE(form.RBytes->text(), QStringLiteral("202"));
}

void TestReceiveAssembly::failingReadKeepsState()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Comm->Deliver(TFormFixture::Hex("11 64"));
    f.Comm->FailRead = true;
    f.Comm->Deliver(TFormFixture::Hex("A5 E6"));
    QCOMPARE(form.RxCount, 2);
    QCOMPARE(form.RBytes->text(), QStringLiteral("2"));
#ifdef Q_OS_WIN
    QCOMPARE(f.Desktop.BoxTexts(),
             QStringList{"Unable to read from port. (Win32 error 5: Input/output error)"});
#else
    QCOMPARE(f.Desktop.BoxTexts(),
             QStringList{"Unable to read from port. (System error 5: Input/output error)"});
#endif
    // Later events work as before.
    f.Comm->FailRead = false;
    f.Comm->Deliver(TFormFixture::Hex("C8 00"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
}

void TestReceiveAssembly::hexEcho()
{
    const std::uint8_t bytes[] = {0x11, 0xab, 0x00, 0x0A, 0xFF};
    QCOMPARE(HexEchoBlock(bytes, 5), QStringLiteral("11\nAB\n00\n0A\nFF\n"));
    QCOMPARE(HexEchoBlock(bytes, 0), QString());
}

OMBRIX_TEST_MAIN(TestReceiveAssembly)
#include "tst_receive_assembly.moc"
