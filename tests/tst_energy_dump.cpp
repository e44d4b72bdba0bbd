// The energy dump: a 255-byte read-out becomes the day count, the start
// date, the log lines in Memo3 and one bar per day.

#include "widgets/Chart.h"
#include "link/EnergyDump.h"
#include "widgets/Controls.h"
#include "testing/FormFixture.h"
#include "testing/TestMain.h"

#include <QtTest>

// Checks how an energy dump is decoded, on two levels. Table-driven tests call the decoding
// functions directly with edge values, while the window tests push bytes through the fixture's
// fake port with Deliver and then read labels, memos and chart points. Dump builds the byte block
// for both kinds, and the tests that depend on a certain year set the fixture's clock first,
// because the dump carries only month and day. Each window test creates its own fixture, so no
// memo text or chart point carries over to the next.
class TestEnergyDump : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its data table by name: days_data fills the rows and days runs
    // once per row.
    void days_data();
    void days();
    void values_data();
    void values();
    void startYear_data();
    void startYear();
    void dateText_data();
    void dateText();

    void readOutShowsEverything();
    void zeroDateAsksAndUsesFirstOfJanuary();
    void acrossYearEnd();
    void startDateThatDoesNotExist();
    void dumpWithoutGetDataAppends();
    void boxBlocksNothingButItself();
};

namespace {

// A dump with fill level, start month and day, and values.
QByteArray Dump(int fill, int month, int day, const QList<int>& values = {})
{
    // Unset bytes stay 0, so a fill level that promises more days than there are values yields
    // days with value 0.
    QByteArray b(255, '\0');
    b[0] = static_cast<char>(fill);
    b[1] = static_cast<char>(month);
    b[2] = static_cast<char>(day);
    for (int i = 0; i < values.size(); ++i) {
        // Low byte first: 1200 is 0x04B0, so B0 goes to byte 3 and 04 to byte 4. The 255 bytes
        // have room for 126 values, the last at 3 + 2 * 125 = 253 and 254.
        b[3 + 2 * i] = static_cast<char>(values[i] & 0xFF);
        b[4 + 2 * i] = static_cast<char>((values[i] >> 8) & 0xFF);
    }
    return b;
}

QStringList MemoLines(const TMemo* memo)
{
    QStringList lines;
    for (int i = 0; i < memo->LineCount(); ++i)
        lines << memo->Line(i);
    return lines;
}

} // namespace

void TestEnergyDump::days_data()
{
    QTest::addColumn<int>("fill");
    QTest::addColumn<int>("days");
    // The expected counts follow (F - 2) / 2 with integer division towards zero: 5 gives 1, 1
    // gives 0 and only 0 gives -1. Odd levels therefore count like the even level below them,
    // apart from 1.
    const int rows[][2] = {{0, -1}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {253, 125}, {254, 126}, {255, 126}};
    for (const auto& r : rows)
        QTest::addRow("F=%d", r[0]) << r[0] << r[1];
}

void TestEnergyDump::days()
{
    QFETCH(int, fill);
    QFETCH(int, days);
    QCOMPARE(DumpDays(static_cast<std::uint8_t>(fill)), days);
    // The window shows the count and draws that many bars.
    TFormFixture f;
    f.Form->ComPort->SetItemIndex(1);
    f.Comm->Deliver(Dump(fill, 4, 14));
    // Fill level 0 is shown as -1 in the label, but the chart and the memo must treat it as no
    // days, hence the max below.
    QCOMPARE(f.Form->Tage->text(), QString::number(days));
    QCOMPARE(f.Form->Series1->Count(), std::max(days, 0));
    // The extra line is the start date, which is written even when there are no days.
    QCOMPARE(f.Form->Memo3->LineCount(), 1 + std::max(days, 0));
}

void TestEnergyDump::values_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("value");
    // The explicit length keeps zero bytes in the array; without it the constructor would stop at
    // the first one, and the rows with 00 would come out short.
    QTest::newRow("E8 03") << QByteArray("\xE8\x03", 2) << 1000;
    QTest::newRow("FF FF") << QByteArray("\xFF\xFF", 2) << 65535;
    QTest::newRow("00 00") << QByteArray("\x00\x00", 2) << 0;
    QTest::newRow("01 00") << QByteArray("\x01\x00", 2) << 1;
    QTest::newRow("00 01") << QByteArray("\x00\x01", 2) << 256;
}

void TestEnergyDump::values()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, value);
    QByteArray dump = Dump(4, 4, 14);
    dump[3] = bytes[0];
    dump[4] = bytes[1];
    // The cast to unsigned bytes matters where char is signed: FF must count as 255 for FF FF to
    // give 65535.
    QCOMPARE(DumpValue(reinterpret_cast<const std::uint8_t*>(dump.constData()), 0), value);
    // The 126th value comes from bytes 253 and 254.
    QByteArray full = Dump(255, 4, 14);
    full[253] = bytes[0];
    full[254] = bytes[1];
    QCOMPARE(DumpValue(reinterpret_cast<const std::uint8_t*>(full.constData()), 125), value);
}

void TestEnergyDump::startYear_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("year");
    QTest::newRow("start today") << QDate(2026, 12, 15) << 12 << 15 << 2026;
    // A start date later in the year than today can't have happened yet, so it belongs to the year
    // before. The start day being today still counts as this year.
    QTest::newRow("start tomorrow lies last year") << QDate(2026, 12, 15) << 12 << 16 << 2025;
    QTest::newRow("earlier this year") << QDate(2026, 12, 15) << 4 << 14 << 2026;
    QTest::newRow("30 Dec read on 15 Jan") << QDate(2027, 1, 15) << 12 << 30 << 2026;
    QTest::newRow("1 Jan read on 1 Jan") << QDate(2027, 1, 1) << 1 << 1 << 2027;
    // Month 13 is no real date, yet it still has to yield a year: it sorts after 1 January and so
    // falls into 2026.
    QTest::newRow("month 13 lies last year") << QDate(2027, 1, 1) << 13 << 1 << 2026;
}

void TestEnergyDump::startYear()
{
    QFETCH(QDate, today);
    QFETCH(int, month);
    QFETCH(int, day);
    QTEST(DumpStartYear(month, day, today), "year");
}

void TestEnergyDump::dateText_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("text");
    QTest::newRow("padded") << 5 << 4 << 2002 << "05.04.2002";
    QTest::newRow("two digits") << 31 << 12 << 2026 << "31.12.2026";
    // Day and month are padded with zeros, the year with blanks to four places.
    QTest::newRow("three-digit year padded with blanks") << 1 << 1 << 999 << "01.01. 999";
    // Two digits are a minimum width, so a byte value such as 255 is printed in full.
    QTest::newRow("large day") << 255 << 13 << 2026 << "255.13.2026";
}

void TestEnergyDump::dateText()
{
    QFETCH(int, day);
    QFETCH(int, month);
    QFETCH(int, year);
    QTEST(FormatDumpDate(day, month, year), "text");
}

void TestEnergyDump::readOutShowsEverything()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2002, 4, 20), QTime(12, 0));
    form.ComPort->SetItemIndex(1);
    form.Button2->click(); // Get Data empties Memo2 and Memo3
    QCOMPARE(f.Comm->Sent, TFormFixture::Hex("00 01"));
    const QByteArray dump = Dump(8, 4, 14, {1200, 0, 845});
    // The dump arrives in two pieces of 100 and 155 bytes, so the handler must collect them and
    // decode only once it has 255.
    f.Comm->Deliver(dump.left(100));
    f.Comm->Deliver(dump.mid(100));
    // The counter is back at 0 after a full dump, ready for the next one.
    QCOMPARE(form.RxCount, 0);
    QCOMPARE(form.RBytes->text(), QStringLiteral("255"));
    QCOMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.Memo2->Line(0), QStringLiteral("08"));
    QCOMPARE(form.Memo2->Line(3), QStringLiteral("B0"));
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(form.Datum->text(), QStringLiteral("14.04.2002"));
    QCOMPARE(MemoLines(form.Memo3), (QStringList{"14.04.2002", "1200", "0", "845"}));
    // The full text also shows the line break after the last value, which the list of lines can't
    // reveal.
    QCOMPARE(form.Memo3->Text(), QStringLiteral("14.04.2002\n1200\n0\n845\n"));
    const TDateTime s = EncodeDate(2002, 4, 14);
    QCOMPARE(form.Series1->Count(), 3);
    // A TDateTime counts in days, so adding i moves the bar i days on.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(form.Series1->XValue(i), s + i);
    QCOMPARE(form.Series1->YValue(0), 1200.0);
    QCOMPARE(form.Series1->YValue(1), 0.0);
    QCOMPARE(form.Series1->YValue(2), 845.0);
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestEnergyDump::zeroDateAsksAndUsesFirstOfJanuary()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    QString tageWhileOpen;
    QString datumWhileOpen;
    // The callback runs while the box is open, inside Deliver, and saves the labels as they are at
    // that moment.
    f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        tageWhileOpen = form.Tage->text();
        datumWhileOpen = form.Datum->text();
    };
    // Only the month is 0 here, yet the day 15 is dropped too and the start becomes 1 January.
    f.Comm->Deliver(Dump(6, 0, 15, {7, 8}));
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    const TTestDesktop::TBox box = f.Desktop.Boxes.first();
    QCOMPARE(box.Text, QStringLiteral("Datum ist nicht OK!!!"));
    QCOMPARE(box.Caption, QStringLiteral("Achtung!!"));
    QCOMPARE(box.Buttons, mbOK);
    QCOMPARE(box.Icon, miNone);
    // The box comes after the day count, before the date.
    QCOMPARE(tageWhileOpen, QStringLiteral("2"));
    QCOMPARE(datumWhileOpen, QStringLiteral("Datum"));
    QCOMPARE(form.Datum->text(), QStringLiteral("01.01.2026"));
    QCOMPARE(MemoLines(form.Memo3), (QStringList{"01.01.2026", "7", "8"}));
    QCOMPARE(form.Series1->XValue(0), EncodeDate(2026, 1, 1));
    // Memo2 shows the bytes as received, with the 0.
    QCOMPARE(form.Memo2->Line(1), QStringLiteral("00"));
    QCOMPARE(form.Memo2->Line(2), QStringLiteral("0F"));
}

void TestEnergyDump::acrossYearEnd()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2003, 1, 15), QTime(9, 0));
    // Fill level 12 gives (12 - 2) / 2 = 5 days. 30 December lies after 15 January, so the start
    // year is 2002 and the third bar falls in 2003.
    f.Comm->Deliver(Dump(12, 12, 30, {1, 2, 3, 4, 5}));
    QCOMPARE(form.Datum->text(), QStringLiteral("30.12.2002"));
    const QList<QDate> expected = {QDate(2002, 12, 30), QDate(2002, 12, 31), QDate(2003, 1, 1),
                                   QDate(2003, 1, 2), QDate(2003, 1, 3)};
    QCOMPARE(form.Series1->Count(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(QDateFromDateTime(form.Series1->XValue(i)), expected[i]);
}

void TestEnergyDump::startDateThatDoesNotExist()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2026, 12, 15), QTime(9, 0));
    // This old point shows that the chart is emptied even when the date can't be used.
    form.Series1->AddPoint(1.0, 5.0, QString(), clTeeColor);
    f.Comm->Deliver(Dump(10, 2, 29, {1, 2, 3, 4}));
    QCOMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.RxCount, 0);
    QCOMPARE(form.Tage->text(), QStringLiteral("4"));
    QCOMPARE(form.Datum->text(), QStringLiteral("29.02.2026"));
    // The date line is written, but none of the four values follow it.
    QCOMPARE(MemoLines(form.Memo3), QStringList{"29.02.2026"});
    QCOMPARE(form.Series1->Count(), 0);
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    QVERIFY(f.Desktop.Boxes.first().Text.contains(QStringLiteral("29.02.2026")));
    QCOMPARE(f.Desktop.Boxes.first().Caption, QStringLiteral("Ombrix_Evaluation"));
    // The next dump decodes normally.
    f.Comm->Deliver(Dump(4, 2, 28, {99}));
    QCOMPARE(form.Datum->text(), QStringLiteral("28.02.2026"));
    QCOMPARE(form.Series1->Count(), 1);
    QCOMPARE(form.Memo3->Line(2), QStringLiteral("99"));
    // In a leap year the 29th exists.
    f.Desktop.Clock = QDateTime(QDate(2028, 3, 1), QTime(9, 0));
    f.Comm->Deliver(Dump(4, 2, 29, {5}));
    QCOMPARE(form.Series1->Count(), 1);
    QCOMPARE(QDateFromDateTime(form.Series1->XValue(0)), QDate(2028, 2, 29));
}

void TestEnergyDump::dumpWithoutGetDataAppends()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Comm->Deliver(Dump(6, 4, 14, {1, 2}));
    f.Comm->Deliver(Dump(4, 5, 1, {3}));
    // Without Get Data the memos keep growing, 2 * 255 lines here, whereas the chart holds just
    // the latest dump.
    QCOMPARE(form.Memo2->LineCount(), 510);
    QCOMPARE(MemoLines(form.Memo3), (QStringList{"14.04.2026", "1", "2", "01.05.2026", "3"}));
    QCOMPARE(form.Series1->Count(), 1);
    QCOMPARE(form.Series1->YValue(0), 3.0);
}

void TestEnergyDump::boxBlocksNothingButItself()
{
    // While the data handler's own box is open, the window's state is that
    // of step four: the chart is not yet cleared and RxCount is 0.
    TFormFixture f;
    TForm1& form = *f.Form;
    form.Series1->AddPoint(3.0, 1.0, QString(), clTeeColor);
    // Starting at -1 makes the test fail if no box opens, since neither count can be -1.
    int countWhileOpen = -1;
    int pointsWhileOpen = -1;
    f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        countWhileOpen = form.RxCount;
        pointsWhileOpen = form.Series1->Count();
    };
    // Here the day is 0 and the month is valid, the counterpart to the test with month 0.
    f.Comm->Deliver(Dump(4, 3, 0, {1}));
    QCOMPARE(countWhileOpen, 0);
    QCOMPARE(pointsWhileOpen, 1);
    QCOMPARE(form.Series1->Count(), 1);
    // The count is 1 before and after, so only the x value proves that the old point at 3.0 was
    // replaced.
    QCOMPARE(form.Series1->XValue(0), EncodeDate(2026, 1, 1));
}

OMBRIX_TEST_MAIN(TestEnergyDump)
#include "tst_energy_dump.moc"
