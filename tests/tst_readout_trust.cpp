// Which logger read-outs the archive trusts for their daily values: those
// asked for, and those nobody asked for that are plausible; the others are
// kept as they came, without days. How a read-out came survives the
// journal, and a journal of an earlier version still reads.

#include "archive/Journal.h"
#include "archive/Readout.h"
#include "link/EnergyDump.h"
#include "testing/TestMain.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Checks how LoggerReadout judges a dump from its two origin flags, its dates and an optional peak
// power, and that those flags pass through a journal file. The table in doubt_data drives doubt,
// one row per dump. The journal tests go both ways: one writes items through TJournalFile and
// reads them back, the other lays out an older record byte by byte and gives it to TJournalReader.
// The helpers build dumps with equal daily values, and a fixed read time stands in for today, so
// results do not depend on the clock.
class TReadoutTrust : public QObject {
    Q_OBJECT
private slots:
    void doubt_data();
    void doubt();
    void originSurvivesTheJournal();
    void earlierJournalsCountAsAskedFor();
};

namespace {

QByteArray Dump(int month, int day, const std::vector<std::uint16_t>& values)
{
    return BuildEnergyDump(month, day, values);
}

std::vector<std::uint16_t> Days(int count, std::uint16_t wh)
{
    return std::vector<std::uint16_t>(static_cast<size_t>(count), wh);
}

const QDateTime kReadAt(QDate(2026, 7, 10), QTime(21, 30));

} // namespace

void TReadoutTrust::doubt_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<double>("peakPower"); // 0: not known
    QTest::addColumn<QString>("doubt");    // the start of the reason; empty: trusted

    // 10 days ending today (1 to 10 July).
    const QByteArray today = Dump(7, 1, Days(10, 20000));
    QTest::newRow("asked for") << today << true << true << 0.0 << "";
    QTest::newRow("asked for, ending long ago") << Dump(3, 1, Days(10, 900)) << true << true << 0.0 << "";
    // The same dump as in the first row: only the framed flag differs, so being asked for does not
    // outweigh damage.
    QTest::newRow("asked for, damaged") << today << true << false << 0.0 << "its bytes did not come as one message";
    QTest::newRow("not asked for, ending today") << today << false << true << 0.0 << "";
    QTest::newRow("not asked for, ending yesterday") << Dump(7, 1, Days(9, 900)) << false << true << 0.0 << "";
    // Eight days from 1 July end on 8 July (1 + 8 - 1), two days before the read time; the nine
    // days of the row above end on the 9th and still pass.
    QTest::newRow("not asked for, ending two days ago")
        << Dump(7, 1, Days(8, 900)) << false << true << 0.0
        << "nobody asked for it, and its last day, 08.07.2026, is neither today nor yesterday";
    QTest::newRow("not asked for, without a date")
        << Dump(0, 5, Days(3, 900)) << false << true << 0.0 << "nobody asked for it, and it has no start date";
    QTest::newRow("not asked for, 31 April")
        << Dump(4, 31, Days(3, 900)) << false << true << 0.0 << "nobody asked for it, and it starts on a date";
    // The start is today, so the date gives no cause for doubt and only the missing days can.
    QTest::newRow("not asked for, no days") << Dump(7, 10, {}) << false << true << 0.0
                                            << "nobody asked for it, and it holds no days";
    QTest::newRow("not asked for, within what 5.4 kWp make") << today << false << true << 5.4 << "";
    // 20000 Wh in a day is about 16.7 hours at a full 1.2 kW, but only about 3.7 hours at the 5.4
    // kW of the row above.
    QTest::newRow("not asked for, more than 1.2 kWp make")
        << today << false << true << 1.2
        << "nobody asked for it, and it gives 20000 Wh for 01.07.2026, more than a plant of 1.2 kWp";
}

void TReadoutTrust::doubt()
{
    QFETCH(QByteArray, dump);
    QFETCH(bool, requested);
    QFETCH(bool, framed);
    QFETCH(double, peakPower);
    QFETCH(QString, doubt);
    const std::optional<double> kwp = peakPower > 0 ? std::optional<double>(peakPower) : std::nullopt;
    const TReadout r = LoggerReadout(dump, kReadAt, QStringLiteral("COM2"), {requested, framed}, kwp);
    // Every string starts with an empty one, so startsWith alone would let a trusted row pass with
    // any reason; such rows need an empty Doubt instead.
    QVERIFY2(doubt.isEmpty() ? r.Doubt.isEmpty() : r.Doubt.startsWith(doubt), qPrintable(r.Doubt));
    // In doubt: kept as it came, without days.
    QCOMPARE(r.Raw, dump);
    // The day count still follows the dump's first byte when the read-out is in doubt, although
    // Values is then empty.
    QCOMPARE(r.DayCount, DumpDays(static_cast<std::uint8_t>(dump[0])));
    if (!r.Doubt.isEmpty()) {
        QVERIFY(!r.Start.isValid());
        QVERIFY(r.Values.empty());
    }
}

void TReadoutTrust::originSurvivesTheJournal()
{
    QTemporaryDir dir;
    const QString stem = dir.filePath(QStringLiteral("archive.sqlite.unwritten"));
    TJournalHeader header;
    header.Run.Plant = QStringLiteral("p");
    header.Run.RunKey = NewRunKey();
    QString path;
    {
        TJournalFile journal(stem, header);
        path = journal.Path();
        QByteArray records;
        qint64 number = 0;
        // All four combinations, in a fixed order. The two mixed ones would show the flags being
        // swapped on the way through the file.
        for (const TReadoutOrigin origin : {TReadoutOrigin{true, true}, TReadoutOrigin{false, true},
                                            TReadoutOrigin{true, false}, TReadoutOrigin{false, false}}) {
            TJournalItem item;
            item.Kind = jkLoggerReadout;
            item.Number = ++number;
            item.Bytes = Dump(7, 1, Days(10, 900));
            item.SetAt(kReadAt);
            item.Source = QStringLiteral("COM2");
            item.Origin = origin;
            records += JournalItemRecord(item);
        }
        QVERIFY(journal.Append(records, true).isEmpty());
    }
    TJournalReader reader(path);
    QVERIFY(reader.IsOpen());
    TJournalRecord record;
    // The header is taken off first, so that the loop below collects origins from items alone.
    QVERIFY(reader.Next(record));
    QCOMPARE(record.Type, TJournalRecord::jrHeader);
    QList<QPair<bool, bool>> origins;
    while (reader.Next(record))
        origins << qMakePair(record.Item.Origin.Requested, record.Item.Origin.Framed);
    QCOMPARE(origins, (QList<QPair<bool, bool>>{{true, true}, {false, true}, {true, false}, {false, false}}));
}

namespace {

// The common reflected CRC-32, worked out bit by bit: it starts from all ones and is inverted at
// the end, so empty input gives 0.
quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // Where char is signed, a byte from 0x80 up would be sign-extended without the cast and
        // disturb the upper 24 bits too.
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// Lowest byte first: 0x01020304 becomes 04 03 02 01. QDataStream's default is the opposite order,
// so the record's frame cannot be written with the payload's stream.
QByteArray U32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}

} // namespace

// A read-out item as the journal wrote it before read-outs carried how
// they came: it reads, and counts as asked for, as it did then.
void TReadoutTrust::earlierJournalsCountAsAskedFor()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old-journal"));
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        // The encoding of Qt types can depend on the stream version, so it is pinned to keep these
        // bytes the same under later Qt releases.
        out.setVersion(QDataStream::Qt_6_4);
        // The payload stops after the null date, with no origin flags behind it; that is what
        // makes the record an old one.
        out << quint8(jkLoggerReadout) << qint64(1) << kReadAt.toMSecsSinceEpoch() << qint32(kReadAt.offsetFromUtc())
            << QStringLiteral("COM2") << Dump(7, 1, Days(10, 900)) << QDate();
    }
    const QByteArray body = QByteArray(1, 'I') + payload;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // After the text line come the length, the body and the checksum. Length and checksum both
    // cover the leading 'I' as well as the payload.
    file.write("OMBRIX-JOURNAL 1\n" + U32(static_cast<quint32>(body.size())) + body + U32(Crc32(body)));
    file.close();

    TJournalReader reader(path);
    QVERIFY(reader.IsOpen());
    TJournalRecord record;
    QVERIFY(reader.Next(record));
    QCOMPARE(record.Type, TJournalRecord::jrItem);
    QCOMPARE(record.Item.Kind, jkLoggerReadout);
    QVERIFY(record.Item.Origin.Requested);
    QVERIFY(record.Item.Origin.Framed);
    // Its days, as then, whatever its date.
    QCOMPARE(record.Item.Readout().Values.size(), size_t(10));
}

OMBRIX_TEST_GUILESS_MAIN(TReadoutTrust)
#include "tst_readout_trust.moc"
