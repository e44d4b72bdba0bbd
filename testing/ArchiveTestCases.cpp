#include "testing/ArchiveTestCases.h"

#include "archive/ArchiveWriter.h"
#include "archive/Journal.h"
#include "link/EnergyDump.h"
#include "testing/FileFaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <thread>

namespace {

// The plant the cases store under. The migration case's SQL and the message expected in
// readingCreatesNothing spell the same name out, so a change here has to be made there too.
const QString kPlant = QStringLiteral("Plant A");

// Local time, at noon unless an hour is given. Cases that count whole minutes rely on the seconds
// being zero.
QDateTime Local(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// Consecutive values, so that a day's value tells which read-out it came from and how far into it
// the day lies: Ramp(1000, 121) from 1 January gives 1024 on 25 January, 24 days later.
std::vector<int> Ramp(int first, int count)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back(first + i);
    return v;
}

// An energy log file as Save Data writes it, with a modification time.
QString WriteLogFile(const QString& path, const QByteArray& text, const QDateTime& modified)
{
    // An empty return means that writing or dating the file failed.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return QString();
    f.close();
    // The text is closed, and so flushed, before the time is set, as a later write would move the
    // modification time again. ReadWrite keeps the content; opening with WriteOnly would truncate
    // it.
    if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(modified, QFileDevice::FileModificationTime))
        return QString();
    return path;
}

// Keyed by day, so the size of the map is the number of distinct days, and firstKey and lastKey
// are the ends of the covered range.
QMap<QDate, qint64> ValuesByDay(TArchive& archive, const QDate& from, const QDate& to)
{
    QMap<QDate, qint64> map;
    for (const TDayValue& v : archive.DailyValues(from, to))
        map.insert(v.Day, v.Wh);
    return map;
}

// Live values computed from the index alone, so that a check can work them out again instead of
// keeping them. Index 42 gives 1554, 242, 222 and 32; the first value wraps at index 82, where
// 3034 becomes 34.
TLiveValues Values(int i)
{
    return {(i * 37) % 3000, 200 + i % 90, 220 + i % 20, -10 + i % 50};
}

// In milliseconds, the unit of the sample times.
constexpr qint64 kMinute = 60000;

} // namespace

// The values are narrowed to 16 bits without a check, so they must lie between 0 and 65535.
QByteArray MakeDump(int month, int day, const std::vector<int>& values)
{
    return BuildEnergyDump(month, day, std::vector<std::uint16_t>(values.begin(), values.end()));
}

TRawConnection::TRawConnection(const TArchiveConfig& config)
{
    static int counter = 0;
    name_ = QStringLiteral("raw-%1").arg(++counter);
    QSqlDatabase db =
        QSqlDatabase::addDatabase(config.Driver == adSqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), name_);
    if (config.Driver == adSqlite) {
        db.setDatabaseName(config.SqliteFile);
    } else {
        db.setHostName(config.Host);
        if (config.Port >= 0)
            db.setPort(config.Port);
        db.setDatabaseName(config.DatabaseName);
        db.setUserName(config.UserName);
    }
    if (!db.open())
        Error = db.lastError().text();
}

// Queries made from Db() must be gone by now, because Qt warns about removing a connection that is
// still in use and their results stop working.
TRawConnection::~TRawConnection()
{
    {
        // The inner block ends the life of this handle before removeDatabase runs; a handle still
        // alive there would count as a use of the connection.
        QSqlDatabase db = Db();
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase TRawConnection::Db() const
{
    // With false, Qt does not try to open a closed connection again, so a failed open stays failed
    // and the destructor does not reconnect just to close.
    return QSqlDatabase::database(name_, false);
}

// Returns false and keeps the driver's text in Error on failure. A later success does not clear
// Error, so the return value is what tells whether this statement worked.
bool TRawConnection::Exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(Db());
    // Without values the statement goes to the driver directly. The CREATE TABLE statements need
    // this path, as PostgreSQL cannot prepare them.
    if (values.isEmpty()) {
        if (!q.exec(sql)) {
            Error = q.lastError().text();
            return false;
        }
        return true;
    }
    if (!q.prepare(sql)) {
        Error = q.lastError().text();
        return false;
    }
    // Values are bound by position from 0, in the order of the question marks in the statement.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) {
        Error = q.lastError().text();
        return false;
    }
    return true;
}

// Takes the first column of the first row. A failed query and an empty result both give -1; an SQL
// NULL, such as MAX over no rows, gives 0.
qint64 TRawConnection::Number(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(Db());
    q.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    // The result of prepare is not looked at separately: after a failed prepare, exec fails as
    // well and ends up here.
    if (!q.exec() || !q.next()) {
        Error = q.lastError().text();
        return -1;
    }
    return q.value(0).toLongLong();
}

QString Footprint(const TArchiveConfig& config)
{
    const QStringList journals = JournalFiles(config.JournalStem);
    if (config.Driver == adSqlite && !QFileInfo::exists(config.SqliteFile))
        return (QStringList{QStringLiteral("no file")} + journals).join(QLatin1Char(','));
    TRawConnection raw(config);
    QStringList parts = raw.Db().tables();
    parts.sort();
    if (parts.contains(QStringLiteral("plant"))) {
        QSqlQuery q(raw.Db());
        q.exec(QStringLiteral("SELECT name FROM plant ORDER BY name"));
        while (q.next())
            parts << QStringLiteral("plant ") + q.value(0).toString();
    }
    parts << journals;
    return parts.join(QLatin1Char(','));
}

void TArchiveTestCases::newestReadoutWinsOlderStayReachable()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    TArchive archive(config);
    QCOMPARE(archive.SchemaVersion(), TArchive::kSchemaVersion);

    // A: read 1 May, 121 days from 1 January. C: 40 days from 20 January,
    // received after A although the PC's clock said 1 March (it had been
    // set back): the order received decides, not the clock. B: read
    // 10 June, 126 days from 5 February, received last.
    const TReadout a = LoggerReadout(MakeDump(1, 1, Ramp(1000, 121)), Local(2026, 5, 1), QStringLiteral("COM2"));
    const TReadout c = LoggerReadout(MakeDump(1, 20, Ramp(3000, 40)), Local(2026, 3, 1), QStringLiteral("COM3"));
    const TReadout b = LoggerReadout(MakeDump(2, 5, Ramp(2000, 126)), Local(2026, 6, 10), QStringLiteral("COM2"));
    QCOMPARE(a.Start, QDate(2026, 1, 1));
    QVERIFY(archive.StoreReadout(a));
    QVERIFY(archive.StoreReadout(c));
    QVERIFY(archive.StoreReadout(b));

    QMap<QDate, qint64> days = ValuesByDay(archive, QDate(2025, 12, 1), QDate(2026, 12, 31));
    QCOMPARE(days.size(), 31 + 28 + 31 + 30 + 31 + 10); // 1 January to 10 June, every day once
    QCOMPARE(days.firstKey(), QDate(2026, 1, 1));
    QCOMPARE(days.value(QDate(2026, 1, 1)), 1000);
    QCOMPARE(days.value(QDate(2026, 1, 19)), 1018);  // A: the day before C starts
    QCOMPARE(days.value(QDate(2026, 1, 25)), 3005);  // C, received after A
    QCOMPARE(days.value(QDate(2026, 2, 4)), 3015);   // C: the day before B starts
    QCOMPARE(days.value(QDate(2026, 2, 5)), 2000);   // B over A and C
    QCOMPARE(days.value(QDate(2026, 5, 1)), 2085);   // B over A's last day
    QCOMPARE(days.lastKey(), QDate(2026, 6, 10));
    QCOMPARE(days.value(QDate(2026, 6, 10)), 2125);

    // Every read-out that covered 10 February keeps its own value; the one
    // stored last comes first.
    const std::vector<TReadoutCover> covers = archive.ReadoutsCovering(QDate(2026, 2, 10));
    QCOMPARE(covers.size(), size_t(3));
    QCOMPARE(covers[0].ReadAt, b.ReadAt);
    QCOMPARE(covers[0].Wh, 2005);
    QVERIFY(covers[0].Current);
    QCOMPARE(covers[1].Wh, 3021);
    QCOMPARE(covers[1].Source, QStringLiteral("COM3"));
    QCOMPARE(covers[2].Wh, 1040);
    QCOMPARE(covers[2].Kind, rkLogger);
    QVERIFY(!covers[1].Current && !covers[2].Current);

    // The same read-out again changes nothing; one that arrived at another
    // time is another read-out, and the newest received.
    QVERIFY(!archive.StoreReadout(a));
    QCOMPARE(ValuesByDay(archive, QDate(2025, 12, 1), QDate(2026, 12, 31)), days);
    QVERIFY(archive.StoreReadout(LoggerReadout(a.Raw, a.ReadAt.addSecs(60), a.Source)));
    QCOMPARE(archive.ReadoutsCovering(QDate(2026, 1, 1)).size(), size_t(2));
    QCOMPARE(archive.DailyValues(QDate(2026, 1, 1), QDate(2026, 1, 1)).front().Wh, 1000);
    QCOMPARE(archive.DailyValues(QDate(2026, 2, 5), QDate(2026, 2, 5)).front().Wh, 1035);
    days = ValuesByDay(archive, QDate(2025, 12, 1), QDate(2026, 12, 31));

    // A start date that does not exist (31 April): a read-out without days.
    const TReadout bad = LoggerReadout(MakeDump(4, 31, Ramp(5000, 10)), Local(2026, 6, 11), QStringLiteral("COM2"));
    QVERIFY(!bad.Start.isValid());
    QCOMPARE(bad.DayCount, 10);
    QVERIFY(archive.StoreReadout(bad));
    QVERIFY(!archive.StoreReadout(bad));
    QCOMPARE(ValuesByDay(archive, QDate(2025, 12, 1), QDate(2026, 12, 31)), days);

    // Another plant in the same database has a history of its own.
    {
        TArchiveConfig other = config;
        other.Plant = QStringLiteral("Plant B");
        TArchive b2(other);
        QVERIFY(b2.StoreReadout(LoggerReadout(MakeDump(2, 5, Ramp(9000, 3)), Local(2026, 7, 1), QStringLiteral("COM1"))));
        QCOMPARE(b2.DailyValues(QDate(2026, 1, 1), QDate(2026, 12, 31)).size(), size_t(3));
    }
    QCOMPARE(archive.DailyValues(QDate(2026, 2, 5), QDate(2026, 2, 5)).front().Wh, 1035);
}

// What the collector publishes, as the archive gives it: the read-outs
// after a mark with each day new, changed or the same as the newest
// read-out before gave it; the newest read-out and day, the total, today's
// energy so far (the most any read-out ending today gave), and a broker's
// mark, which never moves back.
void TArchiveTestCases::whatIsPublished()
{
    TArchive archive(backend_.NewDatabase(kPlant));
    QVERIFY(!archive.NewestReadoutAt().isValid());
    QVERIFY(!archive.NewestDay().isValid());
    QCOMPARE(archive.TotalWh(), 0);
    QCOMPARE(archive.PublishMark(QStringLiteral("broker:1883")), 0);
    // 1 to 3 June read on 3 June, then 2 to 4 June on 4 June with 2 June
    // the same, 3 June grown; a read-out without days in between.
    QVERIFY(archive.StoreReadout(LoggerReadout(MakeDump(6, 1, {100, 200, 300}), Local(2026, 6, 3), QStringLiteral("COM2"))));
    QVERIFY(archive.StoreReadout(LoggerReadout(MakeDump(4, 31, {1}), Local(2026, 6, 3, 12), QStringLiteral("COM2"))));
    QVERIFY(archive.StoreReadout(LoggerReadout(MakeDump(6, 2, {200, 350, 40}), Local(2026, 6, 4), QStringLiteral("COM2"))));
    const std::vector<TReadoutWithDays> all = archive.ReadoutsAfter(0, 10);
    QCOMPARE(all.size(), size_t(2));
    QCOMPARE(all[0].Days.size(), size_t(3));
    QVERIFY(!all[0].Days[0].Before);
    const TReadoutWithDays& second = all[1];
    QCOMPARE(second.ReadAt, Local(2026, 6, 4));
    QCOMPARE(second.Days.size(), size_t(3));
    QCOMPARE(second.Days[0].Day, QDate(2026, 6, 2));
    QCOMPARE(second.Days[0].Before, std::optional<qint64>(200));
    QCOMPARE(second.Days[1].Wh, 350);
    QCOMPARE(second.Days[1].Before, std::optional<qint64>(300));
    QVERIFY(!second.Days[2].Before);
    QCOMPARE(archive.ReadoutsAfter(all[0].Id, 10).size(), size_t(1));
    QCOMPARE(archive.ReadoutsAfter(second.Id, 10).size(), size_t(0));
    QCOMPARE(archive.ReadoutsAfter(0, 1).size(), size_t(1));
    QCOMPARE(archive.NewestReadoutAt(), Local(2026, 6, 4));
    QCOMPARE(archive.NewestDay(), QDate(2026, 6, 4));
    QCOMPARE(archive.TotalWh(), 100 + 200 + 350 + 40);
    QCOMPARE(archive.EndDayWh(QDate(2026, 6, 3)), std::optional<qint64>(300));
    QCOMPARE(archive.EndDayWh(QDate(2026, 6, 4)), std::optional<qint64>(40));
    QVERIFY(!archive.EndDayWh(QDate(2026, 6, 5)));
    archive.SetPublishMark(QStringLiteral("broker:1883"), second.Id);
    archive.SetPublishMark(QStringLiteral("broker:1883"), all[0].Id);
    QCOMPARE(archive.PublishMark(QStringLiteral("broker:1883")), second.Id);
    QCOMPARE(archive.PublishMark(QStringLiteral("other:8883")), 0);
}

// A log file competes with read-outs by its modification time, while a repeat is recognised by its
// content. That is why the copy is refused although its name and time are new, whereas a logger
// read-out at another time counts as new.
void TArchiveTestCases::importIsIdempotentAndOldFilesDoNotOverride()
{
    TArchive archive(backend_.NewDatabase(kPlant));
    QVERIFY(archive.StoreReadout(
        LoggerReadout(MakeDump(5, 1, Ramp(2000, 41)), Local(2026, 6, 10), QStringLiteral("COM2")))); // 1 May to 10 June

    QVERIFY(files_.isValid());
    // Saved after the read-out: its days win. Saved long before: the
    // read-out's days stay, the file adds the days the read-out lacks.
    const QString newer = WriteLogFile(files_.filePath(QStringLiteral("OB-Logfile_09.06.2026")),
                                       "09.06.2026\r\n500\r\n600\r\n700\r\n", Local(2026, 6, 20));
    const QString older = WriteLogFile(files_.filePath(QStringLiteral("OB-Logfile_28.04.2026")),
                                       "28.04.2026\r\n11\r\n12\r\n13\r\n14\r\n", Local(2026, 5, 3));
    const QString copy = WriteLogFile(files_.filePath(QStringLiteral("copy.txt")),
                                      "09.06.2026\r\n500\r\n600\r\n700\r\n", Local(2026, 7, 1));
    const QString notALog = WriteLogFile(files_.filePath(QStringLiteral("notes.txt")), "Hello\r\n12\r\n",
                                         Local(2026, 7, 1));
    QVERIFY(!newer.isEmpty() && !older.isEmpty() && !copy.isEmpty() && !notALog.isEmpty());

    const QDate today(2026, 7, 1);
    QVERIFY(archive.ImportFile(newer, today));
    QVERIFY(archive.ImportFile(older, today));
    QVERIFY(!archive.ImportFile(newer, today)); // the same file again
    QVERIFY(!archive.ImportFile(copy, today));  // the same bytes under another name and time
    // A file that is no log and a file that is missing throw; a file already held only returns
    // false. Callers can thus tell a failure from a repeat.
    QVERIFY_THROWS_EXCEPTION(EArchiveError, archive.ImportFile(notALog, today));
    QVERIFY_THROWS_EXCEPTION(EArchiveError, archive.ImportFile(files_.filePath(QStringLiteral("missing")), today));

    const QMap<QDate, qint64> days = ValuesByDay(archive, QDate(2026, 4, 1), QDate(2026, 6, 30));
    QCOMPARE(days.value(QDate(2026, 4, 28)), 11);
    QCOMPARE(days.value(QDate(2026, 4, 30)), 13);
    QCOMPARE(days.value(QDate(2026, 5, 1)), 2000); // the read-out is newer than the old file
    // The last day before the newer file starts: 38 days after 1 May, so 2000 + 38.
    QCOMPARE(days.value(QDate(2026, 6, 8)), 2038);
    QCOMPARE(days.value(QDate(2026, 6, 9)), 500);  // the newer file wins
    QCOMPARE(days.value(QDate(2026, 6, 11)), 700);
    // Three days of April from the old file, all of May, and 1 to 11 June. The newer file replaces
    // 9 and 10 June and adds the 11th.
    QCOMPARE(days.size(), 3 + 31 + 11);

    // The old file's fourth value, 14, falls on 1 May. It loses to the read-out but stays listed,
    // with the file's path as its source and the modification time as its time of reading.
    const std::vector<TReadoutCover> covers = archive.ReadoutsCovering(QDate(2026, 5, 1));
    QCOMPARE(covers.size(), size_t(2));
    QCOMPARE(covers[0].Kind, rkLogger);
    QCOMPARE(covers[1].Kind, rkFile);
    QCOMPARE(covers[1].Wh, 14);
    QCOMPARE(covers[1].Source, older);
    QCOMPARE(covers[1].ReadAt, Local(2026, 5, 3));
}

// A day without data must be told apart from a day that yielded nothing: the stored 0 of 31
// December comes back as a row, while 4 to 9 January give no rows at all.
void TArchiveTestCases::dailyValuesLeaveGaps()
{
    TArchive archive(backend_.NewDatabase(kPlant));
    // 30 December 2025 to 3 January 2026, then a gap, then 10 to 12 January.
    QVERIFY(archive.StoreReadout(FileReadout("30.12.2025\r\n100\r\n0\r\n300\r\n400\r\n500\r\n", Local(2026, 1, 4),
                                             QStringLiteral("a"), QDate(2026, 1, 4))));
    QVERIFY(archive.StoreReadout(FileReadout("10.01.2026\r\n500\r\n60\r\n70\r\n", Local(2026, 1, 13),
                                             QStringLiteral("b"), QDate(2026, 1, 13))));

    const std::vector<TDayValue> daily = archive.DailyValues(QDate(2026, 1, 1), QDate(2026, 1, 31));
    QCOMPARE(daily.size(), size_t(6)); // the gap has no rows, not zeros
    QCOMPARE(daily[2].Day, QDate(2026, 1, 3));
    QCOMPARE(daily[3].Day, QDate(2026, 1, 10));
    // The first day asked for is the third of the first file, as the file starts on 30 December.
    QCOMPARE(daily[0].Wh, 300);

    // Across the year's end, by day, each with its value.
    QList<QPair<QDate, qint64>> got;
    // A list rather than ValuesByDay, because a map would sort the days and hide a wrong order or
    // a repeated day.
    for (const TDayValue& v : archive.DailyValues(QDate(2025, 12, 20), QDate(2026, 2, 3)))
        got.append({v.Day, v.Wh});
    const QList<QPair<QDate, qint64>> expected{{QDate(2025, 12, 30), 100}, {QDate(2025, 12, 31), 0},
                                               {QDate(2026, 1, 1), 300},   {QDate(2026, 1, 2), 400},
                                               {QDate(2026, 1, 3), 500},   {QDate(2026, 1, 10), 500},
                                               {QDate(2026, 1, 11), 60},   {QDate(2026, 1, 12), 70}};
    QCOMPARE(got, expected);
    QVERIFY(archive.DailyValues(QDate(2026, 1, 4), QDate(2026, 1, 9)).empty());
}

// Folding turns the raw samples of a whole minute into one row with count, mean, minimum and
// maximum. The case follows the counts on both sides: a sample is either raw or part of a minute
// row, never both.
void TArchiveTestCases::foldingKeepsPinnedAndMergesLateSamples()
{
    TArchive archive(backend_.NewDatabase(kPlant));
    // Three hours, a sample every 10 s: six a minute.
    const qint64 base = QDateTime(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    std::vector<TSample> samples;
    for (int i = 0; i < 3 * 360; ++i)
        samples.push_back({base + i * 10000, Values(i)});
    archive.StoreSamples(samples);
    archive.StoreSamples(samples); // a batch written again changes nothing
    QCOMPARE(archive.RawSampleCount(), 1080);

    // Fold the first two hours, except minutes 30 to 39 (the pin starts
    // and ends inside minutes: whole minutes stay raw).
    const TTimeRange pin{base + 30 * kMinute + 15000, base + 39 * kMinute + 1};
    // The limit lies 30 s inside minute 120, which therefore stays raw as a whole. The pin from
    // 30:15 to just past 39:00 widens to minutes 30 to 39, so 120 - 10 = 110 minutes of six
    // samples fold; the return value counts samples, not minutes.
    QCOMPARE(archive.FoldSamples(base + 120 * kMinute + 30000, pin), 110 * 6);
    QCOMPARE(archive.RawSampleCount(), 1080 - 660);
    QCOMPARE(archive.MinuteSampleCount(), 110);

    const TDaySamples all = archive.Samples(base, base + 180 * kMinute);
    QCOMPARE(all.Raw.size(), size_t(420));
    QCOMPARE(all.Minutes.size(), size_t(110));
    // The pinned minutes hold the first 60 raw samples, so index 60 is the start of minute 120.
    // Among the minute rows, index 30 is minute 40, since the pinned ten are left out.
    QCOMPARE(all.Raw.front().MSecs, base + 30 * kMinute);
    QCOMPARE(all.Raw[60].MSecs, base + 120 * kMinute);
    QCOMPARE(all.Minutes[30].MSecs, base + 40 * kMinute);

    // Works out a minute's figures again from the sample indices. Minute 7 holds samples 42 to 47,
    // with values from 1554 to 1739 and a mean of 1646.5. The figures are compared only for a
    // minute of six samples.
    auto expect = [](int minute, const TMinuteSample& m, int count) {
        double sum = 0;
        int lo = INT_MAX, hi = INT_MIN;
        for (int i = minute * 6; i < minute * 6 + 6; ++i) {
            sum += Values(i).Leistung;
            lo = std::min(lo, Values(i).Leistung);
            hi = std::max(hi, Values(i).Leistung);
        }
        QCOMPARE(m.Count, count);
        if (count == 6) {
            QCOMPARE(m.Leistung.Mean, sum / 6);
            QCOMPARE(m.Leistung.Min, lo);
            QCOMPARE(m.Leistung.Max, hi);
        }
    };
    expect(7, all.Minutes[7], 6);
    QCOMPARE(all.Minutes[7].Temperatur.Min, Values(42).Temperatur);
    QCOMPARE(all.Minutes[7].NetzU.Max, std::max({Values(42).NetzU, Values(43).NetzU, Values(44).NetzU,
                                                 Values(45).NetzU, Values(46).NetzU, Values(47).NetzU}));

    // Two samples of minute 7 arrive late: they fold into its row.
    archive.StoreSamples({{base + 7 * kMinute + 1, {4000, 1, 2, -200}}, {base + 7 * kMinute + 2, {0, 400, 300, 100}}});
    // Only the two late samples count here: the others before the limit are already folded or
    // pinned.
    QCOMPARE(archive.FoldSamples(base + 120 * kMinute, pin), 2);
    const TMinuteSample merged = archive.Samples(base + 7 * kMinute, base + 8 * kMinute).Minutes.at(0);
    QCOMPARE(merged.Count, 8);
    QCOMPARE(merged.Leistung.Max, 4000);
    QCOMPARE(merged.Leistung.Min, 0);
    QCOMPARE(merged.SolarU.Max, 400);
    QCOMPARE(merged.Temperatur.Min, -200);
    // Starts at 4000 for the first late sample; the second one is 0 and adds nothing.
    double sum = 4000;
    for (int i = 42; i < 48; ++i)
        sum += Values(i).Leistung;
    // The mean has to be weighted by the counts: 13879 / 8 = 1734.875. Averaging the old mean,
    // 1646.5, with that of the late pair, 2000, would give 1823.25.
    QCOMPARE(merged.Leistung.Mean, sum / 8);

    // Unpinned, the rest of the first two hours folds too.
    QCOMPARE(archive.FoldSamples(base + 120 * kMinute), 60);
    // The ten minutes released by leaving out the pin bring the rows from 110 to 120, and 1080 -
    // 720 = 360 raw samples of the third hour remain.
    QCOMPARE(archive.MinuteSampleCount(), 120);
    QCOMPARE(archive.RawSampleCount(), 360);
}

void TArchiveTestCases::migrationFromFirstSchema()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const TReadout readout = LoggerReadout(MakeDump(3, 1, Ramp(700, 5)), Local(2026, 3, 6), QStringLiteral("COM1"));
    const qint64 t0 = Local(2026, 3, 6, 10).toMSecsSinceEpoch();
    {
        // The tables as the first version of the program made them: no
        // content hash, no folded samples. It stored this read-out twice.
        TRawConnection raw(config);
        QVERIFY2(raw.Error.isEmpty(), qPrintable(raw.Error));
        const QString id = backend_.IdType(), blob = backend_.BlobType();
        const QString suffix = config.Driver == adSqlite ? QStringLiteral(" WITHOUT ROWID") : QString();
        for (const QString& sql : {
                 QStringLiteral("CREATE TABLE archive_version (version INTEGER NOT NULL)"),
                 QStringLiteral("INSERT INTO archive_version (version) VALUES (1)"),
                 QStringLiteral("CREATE TABLE plant (id %1, name TEXT NOT NULL UNIQUE)").arg(id),
                 QStringLiteral("CREATE TABLE readout (id %1, plant_id BIGINT NOT NULL, kind TEXT NOT NULL,"
                                " read_at BIGINT NOT NULL, source TEXT NOT NULL, raw %2 NOT NULL, start_day INTEGER,"
                                " last_day INTEGER, day_count INTEGER NOT NULL)")
                     .arg(id, blob),
                 QStringLiteral("CREATE INDEX readout_by_day ON readout (plant_id, last_day, start_day)"),
                 QStringLiteral("CREATE TABLE day_value (plant_id BIGINT NOT NULL, day INTEGER NOT NULL,"
                                " wh INTEGER NOT NULL, readout_id BIGINT NOT NULL, read_at BIGINT NOT NULL,"
                                " PRIMARY KEY (plant_id, day))") + suffix,
                 QStringLiteral("CREATE TABLE sample (plant_id BIGINT NOT NULL, t BIGINT NOT NULL, p INTEGER NOT NULL,"
                                " us INTEGER NOT NULL, un INTEGER NOT NULL, temp INTEGER NOT NULL,"
                                " PRIMARY KEY (plant_id, t))") + suffix,
                 QStringLiteral("INSERT INTO plant (name) VALUES ('Plant A')")})
            QVERIFY2(raw.Exec(sql), qPrintable(raw.Error + QStringLiteral(" in ") + sql));
        const qint64 plant = raw.Number(QStringLiteral("SELECT id FROM plant WHERE name = 'Plant A'"));
        for (int copy = 0; copy < 2; ++copy) {
            QVERIFY2(raw.Exec(QStringLiteral("INSERT INTO readout (plant_id, kind, read_at, source, raw, start_day,"
                                             " last_day, day_count) VALUES (?, 'logger', ?, 'COM1', ?, 20260301, 20260305, 5)"),
                              {plant, readout.ReadAt.toMSecsSinceEpoch(), readout.Raw}),
                     qPrintable(raw.Error));
        }
        const qint64 readoutId = raw.Number(QStringLiteral("SELECT MAX(id) FROM readout"));
        for (int i = 0; i < 5; ++i)
            QVERIFY(raw.Exec(QStringLiteral("INSERT INTO day_value VALUES (?, ?, ?, ?, ?)"),
                             {plant, 20260301 + i, 700 + i, readoutId, readout.ReadAt.toMSecsSinceEpoch()}));
        for (int i = 0; i < 120; ++i)
            QVERIFY(raw.Exec(QStringLiteral("INSERT INTO sample VALUES (?, ?, 1000, 250, 230, 20)"),
                             {plant, t0 + i * 1000}));
    }

    TArchive archive(config);
    QCOMPARE(archive.SchemaVersion(), TArchive::kSchemaVersion);
    QCOMPARE(archive.DailyValues(QDate(2026, 3, 1), QDate(2026, 3, 31)).size(), size_t(5));
    QCOMPARE(archive.DailyValues(QDate(2026, 3, 5), QDate(2026, 3, 5)).front().Wh, 704);
    QCOMPARE(archive.ReadoutsCovering(QDate(2026, 3, 2)).size(), size_t(2)); // both copies kept
    QVERIFY(!archive.StoreReadout(readout)); // its hash was filled in
    QCOMPARE(archive.RawSampleCount(), 120);
    QCOMPARE(archive.FoldSamples(t0 + 3600000), 120);
    QCOMPARE(archive.Samples(t0, t0 + 3600000).Minutes.size(), size_t(2));
    TArchive again(config); // opening a current database changes nothing
    QCOMPARE(again.SchemaVersion(), TArchive::kSchemaVersion);
    QCOMPARE(again.MinuteSampleCount(), 2);
    // The migrated tables hold the constraints too.
    TRawConnection raw(config);
    if (config.Driver == adSqlite)
        QVERIFY(raw.Exec(QStringLiteral("PRAGMA foreign_keys=ON")));
    QVERIFY(!raw.Exec(QStringLiteral("UPDATE readout SET kind = 'bogus'")));
    QVERIFY(!raw.Exec(QStringLiteral("UPDATE day_value SET readout_id = 99999")));
    const qint64 plant = raw.Number(QStringLiteral("SELECT id FROM plant"));
    for (int seq = 0; seq < 2; ++seq) // one time, two samples
        QVERIFY(raw.Exec(QStringLiteral("INSERT INTO sample (plant_id, t, writer, seq, p, us, un, temp)"
                                        " VALUES (?, 5, 0, ?, 1, 2, 3, 4)"),
                         {plant, seq}));
    QVERIFY(!raw.Exec(QStringLiteral("INSERT INTO sample (plant_id, t, writer, seq, p, us, un, temp)"
                                     " VALUES (99999, 5, 0, 0, 1, 2, 3, 4)")));
}

// Opening an archive only to read (a history window) creates nothing: not
// the database, no table, no plant; what is missing is said plainly. A
// writer that is given nothing leaves no trace either.
void TArchiveTestCases::readingCreatesNothing()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QString empty = Footprint(config);
    // Tries to open the archive for reading and turns the outcome into text: the kind of error as
    // a number, a space and the message. A successful open gives "opened", which starts with no
    // number and so fails the checks below.
    const auto refused = [](const TArchiveConfig& c) -> QString {
        try {
            TArchive archive(c, aaRead);
        } catch (const EArchiveError& e) {
            return QStringLiteral("%1 %2").arg(int(e.Kind)).arg(e.Message);
        }
        return QStringLiteral("opened");
    };
    const QString noArchive = refused(config);
    QVERIFY2(noArchive.startsWith(QString::number(afAbsent)), qPrintable(noArchive));
    QVERIFY2(noArchive.contains(config.DisplayName()), qPrintable(noArchive));
    QVERIFY2(noArchive.contains(config.Driver == adSqlite ? QLatin1String("does not exist") : QLatin1String("holds no archive")),
             qPrintable(noArchive));
    QCOMPARE(Footprint(config), empty);
    {
        // Given no work, the writer must leave the database alone both while it runs and when it
        // shuts down. The wait gives it time to act if it were going to.
        TArchiveWriter idle(config, {20, 60, 3600000}, [] { return QDateTime::currentDateTime(); });
        QTest::qWait(200);
        QVERIFY(idle.Shutdown());
    }
    QCOMPARE(Footprint(config), empty);

    // An archive of another plant: this one is said to be missing, with the
    // plants there are, and is not added.
    {
        // Opening for writing creates the tables and adds Plant B, so the next refusal is about
        // the plant and no longer about a missing archive.
        TArchiveConfig other = config;
        other.Plant = QStringLiteral("Plant B");
        TArchive b(other);
        b.StoreSamples({{1000, Values(1)}});
    }
    const QString before = Footprint(config);
    const QString noPlant = refused(config);
    QCOMPARE(noPlant, QStringLiteral("%1 %2 holds nothing of the plant \"Plant A\" (its plants: \"Plant B\").")
                          .arg(int(afAbsent))
                          .arg(config.DisplayName()));
    QCOMPARE(Footprint(config), before);
    { TArchive a(config); }
    // Opening for writing just before this added Plant A. That alone lets a reader in: a plant
    // without data is an empty history, not an error.
    TArchive reading(config, aaRead);
    QVERIFY(reading.DailyValues(QDate(2026, 1, 1), QDate(2026, 12, 31)).empty());
}

void TArchiveTestCases::writerKeepsEverythingThroughFaults_data()
{
    QTest::addColumn<QString>("fault");
    // Each fault of the backend becomes a run of its own, with a new database and the backend's
    // cleanup after it.
    for (const QString& fault : backend_.Faults())
        QTest::newRow(qPrintable(fault)) << fault;
}

void TArchiveTestCases::writerKeepsEverythingThroughFaults()
{
    QFETCH(QString, fault);
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    { TArchive create(config); }
    const QDateTime now = Local(2026, 6, 10);
    TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    QSignalSpy recovered(&writer, &TArchiveWriter::Recovered);
    QSignalSpy imported(&writer, &TArchiveWriter::FileImported);
    const qint64 t0 = now.toMSecsSinceEpoch();

    for (int i = 0; i < 50; ++i)
        writer.AddSample(t0 + i * 1000, Values(i));
    writer.AddReadout(MakeDump(5, 1, Ramp(100, 20)), now, QStringLiteral("COM2"));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QCOMPARE(failed.size(), 0);

    QVERIFY2(backend_.Inject(fault, config), qPrintable(fault));
    for (int i = 50; i < 3000; ++i)
        writer.AddSample(t0 + i * 1000, Values(i));
    writer.AddReadout(MakeDump(5, 15, Ramp(500, 30)), now.addSecs(60), QStringLiteral("COM2"));
    const QString file = WriteLogFile(files_.filePath(QStringLiteral("fault-%1.txt").arg(fault)),
                                      "20.06.2026\r\n42\r\n", now.addSecs(120));
    writer.ImportFiles({file});
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    QTest::qWait(300); // several tries fail: each reason said once, nothing dropped
    QStringList reasons;
    for (const QList<QVariant>& report : failed) {
        QCOMPARE(report[0].toString(), config.DisplayName());
        reasons << report[1].toString();
        qInfo("%s: reported \"%s\"", qPrintable(fault), qPrintable(reasons.last()));
    }
    QVERIFY(!reasons.first().isEmpty());
    QCOMPARE(QSet<QString>(reasons.begin(), reasons.end()).size(), reasons.size());
    QVERIFY2(reasons.size() <= 2, qPrintable(reasons.join(QLatin1Char('|'))));
    QCOMPARE(writer.Unwritten(), 2950 + 2);

    QVERIFY2(backend_.Repair(fault, config), qPrintable(fault));
    QTRY_COMPARE_WITH_TIMEOUT(recovered.size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QCOMPARE(imported.size(), 1);
    QCOMPARE(imported[0][1].toBool(), true);
    QVERIFY(writer.Shutdown());

    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), 3000);
    const QMap<QDate, qint64> days = ValuesByDay(archive, QDate(2026, 5, 1), QDate(2026, 6, 30));
    QCOMPARE(days.size(), 14 + 30 + 1);
    QCOMPARE(days.value(QDate(2026, 5, 1)), 100);
    QCOMPARE(days.value(QDate(2026, 5, 15)), 500);
    QCOMPARE(days.value(QDate(2026, 6, 20)), 42);
    // No reason twice (a server starting up may have given a new one).
    for (int i = reasons.size(); i < failed.size(); ++i)
        reasons << failed[i][1].toString();
    QCOMPARE(QSet<QString>(reasons.begin(), reasons.end()).size(), reasons.size());
}

void TArchiveTestCases::writerShutdownWritesWhatIsLeft()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QDateTime now = Local(2026, 6, 10);
    // The timer would write only after a minute: shutting down writes.
    TArchiveWriter writer(config, {60000, 60000, 3600000}, [now] { return now; });
    for (int i = 0; i < 500; ++i)
        writer.AddSample(now.addSecs(i), Values(i));
    // The last round of the loop already used this time. Samples are kept by time, so without the
    // shift one of the two would be lost; with it, 501 are stored.
    writer.AddSample(now.addSecs(499), Values(1)); // same time: moved 1 ms on, kept
    writer.AddReadout(MakeDump(6, 1, Ramp(10, 10)), now, QStringLiteral("COM4"));
    QVERIFY(writer.Shutdown(10000));
    QCOMPARE(writer.Unwritten(), 0);
    writer.AddSample(now.addSecs(600), Values(1)); // after shutdown: dropped, no crash
    // One byte short of a full dump of 255. The wrong size is reported with an exception even
    // after shutdown, whereas the late sample is dropped silently.
    QVERIFY_THROWS_EXCEPTION(EArchiveError, writer.AddReadout(QByteArray(254, '\0'), now, QStringLiteral("COM4")));

    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), 501);
    QCOMPARE(archive.DailyValues(QDate(2026, 6, 1), QDate(2026, 6, 30)).size(), size_t(10));
}

void TArchiveTestCases::writerImportsAndFolds()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QDateTime now = Local(2026, 6, 10);
    // Forty days back is old enough for the writer to fold these samples, while those of the last
    // minute stay raw.
    const qint64 old = now.addDays(-40).toMSecsSinceEpoch();
    {
        TArchive archive(config);
        std::vector<TSample> samples;
        for (int i = 0; i < 600; ++i) // ten minutes, 40 days ago
            samples.push_back({old + i * 1000, Values(i)});
        for (int i = 0; i < 60; ++i) // and the last minute
            samples.push_back({now.toMSecsSinceEpoch() - 60000 + i * 1000, Values(i)});
        archive.StoreSamples(samples);
    }
    const QString good = WriteLogFile(files_.filePath(QStringLiteral("good.txt")), "01.06.2026\r\n5\r\n6\r\n", now);
    const QString bad = WriteLogFile(files_.filePath(QStringLiteral("bad.txt")), "\r\n", now);
    QVERIFY(!good.isEmpty() && !bad.isEmpty());

    TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
    // The minutes 2 to 4 of the old samples are on screen.
    writer.PinSamples(QDateTime::fromMSecsSinceEpoch(old + 2 * kMinute), QDateTime::fromMSecsSinceEpoch(old + 5 * kMinute));
    QSignalSpy imported(&writer, &TArchiveWriter::FileImported);
    // The good file is listed twice to get all three outcomes: an error text for the bad file,
    // true for the first import, and false with an empty text for the repeat, which is no error.
    writer.ImportFiles({good, bad, good});
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 3, 10000);
    QCOMPARE(imported[0][0].toString(), bad); // refused when read, before anything is written
    QVERIFY(!imported[0][2].toString().isEmpty());
    QCOMPARE(imported[1][0].toString(), good);
    QCOMPARE(imported[1][1].toBool(), true);
    QCOMPARE(imported[2][1].toBool(), false);
    QVERIFY(imported[2][2].toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QVERIFY(writer.Shutdown());

    TArchive archive(config);
    QCOMPARE(archive.MinuteSampleCount(), 7);  // ten old minutes, three pinned
    // The three pinned minutes keep their 60 samples each, and the 60 recent ones were not due for
    // folding.
    QCOMPARE(archive.RawSampleCount(), 180 + 60);
    QCOMPARE(archive.DailyValues(QDate(2026, 6, 1), QDate(2026, 6, 2)).size(), size_t(2));
}

// ---------------------------------------------------------------- the tables' constraints

void TArchiveTestCases::constraintsOfTheTables_data()
{
    QTest::addColumn<QString>("sql"); // {plant} and {readout}: ids that exist
    QTest::addColumn<bool>("accepted");
    const QString readout = QStringLiteral("INSERT INTO readout (plant_id, kind, read_at, source, raw, day_count,"
                                           " content_hash) VALUES (%1, %2, 1, 'COM1', ?, 0, %3)");
    QTest::newRow("a kind of its own") << readout.arg("{plant}", "'bogus'", "'h1'") << false;
    QTest::newRow("no content hash") << readout.arg("{plant}", "'logger'", "NULL") << false;
    QTest::newRow("a plant that does not exist") << readout.arg("99999", "'logger'", "'h2'") << false;
    QTest::newRow("a read-out as it must be") << readout.arg("{plant}", "'file'", "'h3'") << true;
    QTest::newRow("a day of a read-out that does not exist")
        << "INSERT INTO day_value (plant_id, day, wh, readout_id, read_at) VALUES ({plant}, 20260102, 5, 99999, 1)"
        << false;
    QTest::newRow("a day of its read-out")
        << "INSERT INTO day_value (plant_id, day, wh, readout_id, read_at) VALUES ({plant}, 20260102, 5, {readout}, 1)"
        << true;
    const QString sample = QStringLiteral("INSERT INTO sample (plant_id, t, writer, seq, p, us, un, temp)"
                                          " VALUES (%1, 1000, %2, %3, 1, 2, 3, 4)");
    QTest::newRow("a sample of no plant") << sample.arg("99999", "0", "0") << false;
    QTest::newRow("the same time, writer and sequence") << sample.arg("{plant}", "0", "0") << false;
    QTest::newRow("the same time, another sequence") << sample.arg("{plant}", "0", "1") << true;
    QTest::newRow("the same time, another writer") << sample.arg("{plant}", "7", "0") << true;
    QTest::newRow("a minute of no plant")
        << "INSERT INTO sample_minute VALUES (99999, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)" << false;
}

// The constraints the data obey hold in the tables themselves, also for a
// program other than this one writing there.
void TArchiveTestCases::constraintsOfTheTables()
{
    QFETCH(QString, sql);
    QFETCH(bool, accepted);
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    {
        TArchive archive(config);
        QVERIFY(archive.StoreReadout(LoggerReadout(MakeDump(1, 1, {1}), Local(2026, 1, 1), QStringLiteral("COM1"))));
        archive.StoreSamples({{1000, Values(1)}});
    }
    TRawConnection raw(config);
    if (config.Driver == adSqlite)
        QVERIFY(raw.Exec(QStringLiteral("PRAGMA foreign_keys=ON"))); // as the archive's own connections
    const qint64 plant = raw.Number(QStringLiteral("SELECT id FROM plant"));
    const qint64 readout = raw.Number(QStringLiteral("SELECT id FROM readout"));
    sql.replace(QLatin1String("{plant}"), QString::number(plant)).replace(QLatin1String("{readout}"), QString::number(readout));
    const QVariantList values = sql.contains(QLatin1Char('?')) ? QVariantList{QByteArray(3, 'x')} : QVariantList{};
    QCOMPARE(raw.Exec(sql, values), accepted);
}

// ---------------------------------------------------------------- the journal

void TArchiveTestCases::journalKeepsWhatCannotBeWritten_data()
{
    QTest::addColumn<QString>("fault");
    for (const QString& fault : backend_.Faults())
        QTest::newRow(qPrintable(fault)) << fault;
}

// The archive cannot be written until the program ends: what it was given
// waits in the journal, and the next start of a writer on the repaired
// archive writes it before anything new. Where the journal cannot be
// written either (a full disk), that is the one loss, and it is counted.
void TArchiveTestCases::journalKeepsWhatCannotBeWritten()
{
    QFETCH(QString, fault);
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    { TArchive create(config); }
    const QDateTime now = Local(2026, 6, 10);
    const qint64 t0 = now.toMSecsSinceEpoch();
    const QString file = WriteLogFile(files_.filePath(QStringLiteral("journal-%1.txt").arg(fault)), "20.06.2026\r\n42\r\n",
                                      now.addSecs(120));
    QVERIFY(!file.isEmpty());
    QVERIFY2(backend_.Inject(fault, config), qPrintable(fault));
    qint64 notJournaled = 0;
    {
        TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
        QSignalSpy failed(&writer, &TArchiveWriter::Failed);
        QSignalSpy journalFailed(&writer, &TArchiveWriter::JournalFailed);
        for (int i = 0; i < 3000; ++i)
            writer.AddSample(t0 + i * 1000, Values(i));
        writer.AddReadout(MakeDump(5, 1, Ramp(100, 20)), now, QStringLiteral("COM2"));
        writer.AddReadout(MakeDump(5, 15, Ramp(500, 30)), now.addSecs(60), QStringLiteral("COM2"));
        writer.ImportFiles({file});
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 3003, 10000);
        QVERIFY(!writer.Shutdown());
        QCOMPARE(writer.Unwritten(), 3003);
        notJournaled = writer.NotJournaled();
        if (notJournaled > 0) {
            // Said, with the count of what is kept nowhere else.
            QVERIFY(!journalFailed.isEmpty());
            qInfo("%s: journal failed: %s", qPrintable(fault), qPrintable(journalFailed[0][1].toString()));
            QCOMPARE(notJournaled, 3003);
        } else {
            QVERIFY(journalFailed.isEmpty());
            QCOMPARE(TArchiveWriter::WaitingJournals(config), QStringList{writer.JournalPath()});
        }
    }
    QVERIFY2(backend_.Repair(fault, config), qPrintable(fault));
    QCOMPARE(TArchive(config).RawSampleCount(), 0);

    TArchiveWriter next(config, {20, 60, 3600000}, [now] { return now.addDays(1); });
    QTRY_COMPARE_WITH_TIMEOUT(next.Unwritten(), 0, 15000);
    QVERIFY(next.Shutdown());
    QVERIFY(TArchiveWriter::WaitingJournals(config).isEmpty());
    TArchive archive(config);
    const qint64 kept = notJournaled > 0 ? 0 : 3000;
    QCOMPARE(archive.RawSampleCount(), kept);
    const QMap<QDate, qint64> days = ValuesByDay(archive, QDate(2026, 5, 1), QDate(2026, 6, 30));
    QCOMPARE(days.size(), notJournaled > 0 ? 0 : 14 + 30 + 1);
    if (kept > 0) {
        QCOMPARE(days.value(QDate(2026, 5, 15)), 500);
        QCOMPARE(days.value(QDate(2026, 6, 20)), 42);
        // Each sample at the time it was given.
        const TDaySamples samples = archive.Samples(t0, t0 + 3000 * 1000);
        QCOMPARE(samples.Raw.size(), size_t(3000));
        QCOMPARE(samples.Raw[1234].MSecs, t0 + 1234 * 1000);
        QCOMPARE(samples.Raw[1234].Values.Leistung, Values(1234).Leistung);
    }
}

// A run killed while the archive could not be written leaves its journal as
// it was at that moment: the next run writes all of it, which is all that
// was handed over until a moment before.
void TArchiveTestCases::journalLeftByAKilledRun()
{
    const QString fault = backend_.Faults().first();
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    { TArchive create(config); }
    const QDateTime now = Local(2026, 6, 10);
    const qint64 t0 = now.toMSecsSinceEpoch();
    QVERIFY2(backend_.Inject(fault, config), qPrintable(fault));
    const QString copy = files_.filePath(QStringLiteral("killed-%1").arg(int(config.Driver)));
    QFile::remove(copy);
    QString journal;
    qint64 safe = 0; // handed over a second or more before the copy
    int handed = 0;
    {
        TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> handedAt;
        while (clock.elapsed() < 3000) {
            for (int k = 0; k < 20; ++k, ++handed)
                writer.AddSample(t0 + handed * 50, Values(handed));
            handedAt.push_back(clock.elapsed());
            if (handed == 20 * 30) {
                // This moment is the kill: the journal as it is now is what
                // a killed process leaves.
                journal = writer.JournalPath();
                QVERIFY(!journal.isEmpty());
                const qint64 at = clock.elapsed();
                QVERIFY(QFile::copy(journal, copy));
                for (size_t i = 0; i < handedAt.size(); ++i)
                    if (handedAt[i] <= at - 1000)
                        safe = static_cast<qint64>(i + 1) * 20;
            }
            QTest::qWait(50);
        }
        QVERIFY(!writer.Shutdown());
    }
    // The run's own journal goes; the copy is what the killed run left, its
    // lock gone with the process.
    QVERIFY(QFile::remove(journal));
    QVERIFY(QFile::copy(copy, journal));
    QVERIFY2(backend_.Repair(fault, config), qPrintable(fault));
    TArchiveWriter next(config, {20, 60, 3600000}, [now] { return now; });
    QTRY_COMPARE_WITH_TIMEOUT(next.Unwritten(), 0, 15000);
    QVERIFY(next.Shutdown());
    QVERIFY(!QFileInfo::exists(journal));
    TArchive archive(config);
    const qint64 stored = archive.RawSampleCount();
    qInfo("handed over %d, %lld a second before the kill, %lld in the journal it left", handed, safe, stored);
    QVERIFY2(safe >= 20 * 10, "the copy came too soon");
    QVERIFY(stored >= safe);
    QVERIFY(stored <= 20 * 30);
    const TDaySamples samples = archive.Samples(t0, t0 + handed * 50);
    for (size_t i = 0; i < samples.Raw.size(); ++i)
        QCOMPARE(samples.Raw[i].MSecs, t0 + static_cast<qint64>(i) * 50);
}

// While the database keeps up, the journal does not grow without end: once
// what it holds is written and on the disk, it starts anew.
void TArchiveTestCases::journalStartsAnewWhileTheDatabaseKeepsUp()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QDateTime now = Local(2026, 6, 10);
    TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
    for (int i = 0; i < 30000; ++i)
        writer.AddSample(now.toMSecsSinceEpoch() + i * 1000LL, Values(i));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 30000);
    const QString journal = writer.JournalPath();
    QVERIFY(QFileInfo::exists(journal));
    // 30,000 samples take about 1.5 MB in the journal.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(journal).size() < 1024, 10000);
    writer.AddSample(now.toMSecsSinceEpoch() + 30000 * 1000LL, Values(1));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QVERIFY(writer.Shutdown());
    QVERIFY(!QFileInfo::exists(journal));
    QCOMPARE(TArchive(config).RawSampleCount(), 30001);
}

// A steady flow far past the size at which the journal begins a new
// segment, the database keeping up: the journal on the disk stays small,
// as its old segments go once what they hold is durable (SQLite: after the
// write-ahead log's checkpoint every 10,000 rows), and every sample is
// written once.
void TArchiveTestCases::journalStaysSmallWhateverTheRate()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QDateTime now = Local(2026, 6, 10);
    const qint64 t0 = now.toMSecsSinceEpoch();
    TArchiveWriter::TTiming timing{20, 60, 3600000};
    timing.JournalSegmentBytes = 64 * 1024;
    // 100 samples every 10 ms: never a moment when everything handed over is
    // written and durable, as with a logger that sends all the time.
    constexpr int kSamples = 60000;
    constexpr int kStep = 100;
    constexpr qint64 kRowsBetweenCheckpoints = 10000;
    TJournalItem probe;
    probe.Number = kSamples;
    probe.Sample = {t0 + kSamples * 1000LL, Values(kSamples)};
    const qint64 recordBytes = JournalItemRecord(probe).size();
    const auto onDisk = [&config](int* files) {
        qint64 bytes = 0;
        const QStringList journals = JournalFiles(config.JournalStem);
        for (const QString& f : journals)
            bytes += QFileInfo(f).size();
        *files = static_cast<int>(journals.size());
        return bytes;
    };
    qint64 most = 0, mostWaiting = 0;
    int mostFiles = 0;
    {
        TArchiveWriter writer(config, timing, [now] { return now; });
        for (int i = 0; i < kSamples; i += kStep) {
            for (int k = i; k < i + kStep; ++k)
                writer.AddSample(t0 + k * 1000LL, Values(k));
            QTest::qWait(10);
            int files = 0;
            most = std::max(most, onDisk(&files));
            mostFiles = std::max(mostFiles, files);
            mostWaiting = std::max(mostWaiting, writer.Unwritten());
        }
        QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
        QVERIFY(writer.Shutdown());
    }
    // What is not yet durable (the database keeps up: what waits stays far
    // below a checkpoint's rows), in whole segments, and the one begun.
    const qint64 bound = (kRowsBetweenCheckpoints + mostWaiting) * recordBytes + 2 * timing.JournalSegmentBytes;
    qInfo("%d samples, %lld bytes journaled in segments of %lld bytes, at most %lld waiting: at most %lld bytes in %d "
          "files on the disk (bound %lld)",
          kSamples, kSamples * recordBytes, timing.JournalSegmentBytes, mostWaiting, most, mostFiles, bound);
    QVERIFY2(mostWaiting < kRowsBetweenCheckpoints / 2, "the database did not keep up");
    QVERIFY(kSamples * recordBytes > 40 * timing.JournalSegmentBytes);
    QVERIFY2(most <= bound, qPrintable(QString::number(most)));
    QVERIFY(JournalFiles(config.JournalStem).isEmpty());
    QCOMPARE(TArchive(config).RawSampleCount(), kSamples);
}

// A backlog far larger than what waits in memory, over many segments (the
// database cannot be written for a while): once it can, everything is read
// back from its own segment, in order (a read-out in the middle keeps its
// place), each sample once, and the segments go.
void TArchiveTestCases::backlogReadBackAcrossSegments()
{
    const QString fault = backend_.Faults().first();
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    { TArchive create(config); }
    const QDateTime now = Local(2026, 6, 10);
    const qint64 t0 = now.toMSecsSinceEpoch();
    TArchiveWriter::TTiming timing{20, 60, 3600000};
    timing.MaxRetryMs = 200;
    timing.JournalSegmentBytes = 16 * 1024;
    // 2,500 more than are kept in memory, 500 a gather: a segment each.
    constexpr int kSamples = TArchiveWriter::kMemoryItems + 2500;
    constexpr int kChunk = 500;
    QVERIFY2(backend_.Inject(fault, config), qPrintable(fault));
    TArchiveWriter writer(config, timing, [now] { return now; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    for (int i = 0; i < kSamples; i += kChunk) {
        const QString before = writer.JournalPath();
        for (int k = i; k < i + kChunk; ++k)
            writer.AddSample(t0 + k * 1000LL, Values(k));
        if (i == kSamples - 2 * kChunk) {
            writer.AddReadout(MakeDump(6, 1, {100}), now, QStringLiteral("COM2"));
            writer.AddReadout(MakeDump(6, 1, {200}), now.addSecs(1), QStringLiteral("COM2"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(writer.JournalPath() != before, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), kSamples + 2, 10000);
    const int segments = static_cast<int>(JournalFiles(config.JournalStem).size());
    qInfo("%d samples wait in %d segments", kSamples, segments);
    QVERIFY(segments >= kSamples / kChunk);
    QVERIFY2(backend_.Repair(fault, config), qPrintable(fault));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 60000);
    QVERIFY(writer.Shutdown());
    QVERIFY(JournalFiles(config.JournalStem).isEmpty());
    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), kSamples);
    const TDaySamples stored = archive.Samples(t0, t0 + kSamples * 1000LL);
    QCOMPARE(stored.Raw.size(), size_t(kSamples));
    for (int i = 0; i < kSamples; i += 997)
        QCOMPARE(stored.Raw[size_t(i)].Values.Leistung, Values(i).Leistung);
    // The later read-out of the two, stored after the first.
    QCOMPARE(ValuesByDay(archive, QDate(2026, 6, 1), QDate(2026, 6, 1)).value(QDate(2026, 6, 1)), 200);
}

// The journal begins a new segment without the lock that every hand-over
// of the window takes: a hand-over returns while the new segment waits for
// a disk that is slow to sync it.
void TArchiveTestCases::handingOverWhileTheJournalStartsAnew()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    TSyncFault disk(config.JournalStem);
    if (!disk.Holds())
        QSKIP("syncs to the disk cannot be held here");
    const QDateTime now = Local(2026, 6, 10);
    TArchiveWriter::TTiming timing{20, 60, 3600000};
    timing.JournalSegmentBytes = 16 * 1024;
    TArchiveWriter writer(config, timing, [now] { return now; });
    writer.AddSample(now.toMSecsSinceEpoch(), Values(0));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    // From here on the first sync of a new segment waits.
    disk.HoldNewFiles();
    constexpr int kSamples = 2000; // about 100 KB: past the segment's size
    for (int i = 1; i < kSamples; ++i)
        writer.AddSample(now.toMSecsSinceEpoch() + i * 1000LL, Values(i));
    QTRY_COMPARE_WITH_TIMEOUT(disk.Held(), 1, 10000);
    std::atomic<bool> handed{false};
    std::thread window([&] {
        writer.AddSample(now.toMSecsSinceEpoch() + kSamples * 1000LL, Values(1));
        handed = true;
    });
    const auto release = qScopeGuard([&] {
        disk.Release();
        window.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(handed.load(), 5000);
    QCOMPARE(disk.Held(), 1);
    disk.Release();
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QVERIFY(writer.Shutdown());
    QCOMPARE(TArchive(config).RawSampleCount(), kSamples + 1);
}

// A read-out the database refuses is set aside, with the reason, and the
// rest goes on; nothing is tried again and again.
void TArchiveTestCases::itemsTheDatabaseRefusesAreSetAside()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    { TArchive create(config); }
    QVERIFY(backend_.RefuseReadoutsFrom(config, QStringLiteral("COM9")));
    const QDateTime now = Local(2026, 6, 10);
    TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    QSignalSpy setAside(&writer, &TArchiveWriter::SetAside);
    const QByteArray refused = MakeDump(6, 1, Ramp(7, 5));
    writer.AddReadout(MakeDump(5, 1, Ramp(100, 5)), now, QStringLiteral("COM2"));
    writer.AddReadout(refused, now.addSecs(1), QStringLiteral("COM9"));
    for (int i = 0; i < 10; ++i)
        writer.AddSample(now.toMSecsSinceEpoch() + i * 1000, Values(i));
    writer.AddReadout(MakeDump(5, 20, Ramp(300, 5)), now.addSecs(2), QStringLiteral("COM2"));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QTest::qWait(200);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(setAside.size(), 1);
    QCOMPARE(setAside[0][0].toInt(), 1);
    const QString reason = setAside[0][1].toString();
    const QString file = setAside[0][2].toString();
    qInfo("set aside: %s", qPrintable(reason));
    QCOMPARE(file, SetAsideFile(config.JournalStem));
    QVERIFY(writer.Shutdown());

    QFile text(file);
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = text.readAll().split('\n');
    QCOMPARE(lines.size(), 2); // one line and its end
    const QList<QByteArray> fields = lines[0].split('\t');
    QCOMPARE(fields.size(), 4);
    QCOMPARE(fields[1], QByteArray("read-out from COM9"));
    QCOMPARE(QByteArray::fromHex(fields[2]), refused);
    QCOMPARE(QString::fromUtf8(fields[3]), reason);
    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), 10);
    QCOMPARE(ValuesByDay(archive, QDate(2026, 5, 1), QDate(2026, 6, 30)).size(), 5 + 5);
}

void TArchiveTestCases::archiveThisProgramCannotUse_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("reason");
    QTest::newRow("tables of a newer version") << "UPDATE archive_version SET version = 99"
                                               << QStringLiteral("it has the version 99 of the archive; this program "
                                                                 "knows up to %1")
                                                      .arg(TArchive::kSchemaVersion);
    QTest::newRow("an empty version table") << "DELETE FROM archive_version"
                                            << "it has an empty version table (archive_version): it is no archive "
                                               "this program can use";
}

// An archive this program cannot use is said once and not tried again: what
// it was given waits in the journal for a program that can.
void TArchiveTestCases::archiveThisProgramCannotUse()
{
    QFETCH(QString, sql);
    QFETCH(QString, reason);
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    {
        TArchive create(config);
        create.StoreSamples({{1000, Values(1)}});
    }
    {
        TRawConnection raw(config);
        QVERIFY2(raw.Exec(sql), qPrintable(raw.Error));
    }
    const QDateTime now = Local(2026, 6, 10);
    TArchiveWriter writer(config, {20, 60, 3600000}, [now] { return now; });
    QSignalSpy failed(&writer, &TArchiveWriter::Failed);
    for (int i = 0; i < 100; ++i)
        writer.AddSample(now.toMSecsSinceEpoch() + i * 1000, Values(i));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
    QCOMPARE(failed[0][0].toString(), config.DisplayName());
    QCOMPARE(failed[0][1].toString(), reason);
    QTest::qWait(500);
    QCOMPARE(failed.size(), 1);
    QVERIFY(writer.State().Failing);
    QVERIFY(!writer.Shutdown());
    QCOMPARE(writer.Unwritten(), 100);
    QCOMPARE(TArchiveWriter::WaitingJournals(config).size(), 1);
    TRawConnection raw(config);
    QCOMPARE(raw.Number(QStringLiteral("SELECT COUNT(*) FROM sample")), 1);
}

// ---------------------------------------------------------------- the clock

// Each sample keeps the time it came at: a clock a day ahead for a few
// seconds, then right again, then set back a minute (times repeat).
void TArchiveTestCases::samplesKeepTheirTimeWhateverTheClock()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const qint64 t0 = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    std::vector<qint64> times;
    for (int i = 0; i < 60; ++i)
        times.push_back(t0 + i * 1000);
    for (int i = 0; i < 5; ++i) // a day ahead
        times.push_back(t0 + 86400000 + 60000 + i * 1000);
    for (int i = 0; i < 60; ++i) // right again
        times.push_back(t0 + 65000 + i * 1000);
    for (int i = 0; i < 60; ++i) // set back a minute: the same times again
        times.push_back(t0 + 65000 + i * 1000);
    {
        TArchiveWriter writer(config, {20, 60, 3600000}, [t0] { return QDateTime::fromMSecsSinceEpoch(t0); });
        for (size_t i = 0; i < times.size(); ++i)
            writer.AddSample(times[i], Values(static_cast<int>(i)));
        QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
        QVERIFY(writer.Shutdown());
    }
    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), static_cast<qint64>(times.size()));
    const TDaySamples stored = archive.Samples(t0 - 3600000, t0 + 2 * 86400000);
    std::vector<qint64> storedTimes;
    for (const TSample& s : stored.Raw)
        storedTimes.push_back(s.MSecs);
    std::sort(times.begin(), times.end());
    QCOMPARE(storedTimes, times);
    // Samples at the same time in the order they came.
    const auto first = std::find_if(stored.Raw.begin(), stored.Raw.end(),
                                    [&](const TSample& s) { return s.MSecs == t0 + 65000; });
    QVERIFY(first != stored.Raw.end() && first + 1 != stored.Raw.end());
    QCOMPARE(first->Values.Leistung, Values(65).Leistung);
    QCOMPARE((first + 1)->Values.Leistung, Values(125).Leistung);
}

// The read-out received last wins, whatever the clock said when it came; a
// file keeps its rule: it wins only where it was saved after the value's
// read-out was read.
void TArchiveTestCases::readoutsInTheOrderReceived()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QDateTime today = Local(2026, 6, 10, 12);
    TArchiveWriter writer(config, {20, 60, 3600000}, [today] { return today; });
    // Taken while the clock was a day ahead, then the genuine one.
    writer.AddReadout(MakeDump(6, 8, {300, 300, 300}), today.addDays(1), QStringLiteral("COM2"));
    writer.AddReadout(MakeDump(6, 8, {999, 999, 999}), today.addSecs(300), QStringLiteral("COM2"));
    const QString older = WriteLogFile(files_.filePath(QStringLiteral("older.txt")), "08.06.2026\r\n5\r\n5\r\n5\r\n",
                                       today.addDays(-1));
    writer.ImportFiles({older});
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    {
        TArchive archive(config, aaRead);
        QCOMPARE(ValuesByDay(archive, QDate(2026, 6, 8), QDate(2026, 6, 10)).values(), (QList<qint64>{999, 999, 999}));
    }
    const QString newer = WriteLogFile(files_.filePath(QStringLiteral("newer.txt")), "09.06.2026\r\n7\r\n",
                                       today.addDays(2));
    writer.ImportFiles({newer});
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    QVERIFY(writer.Shutdown());
    TArchive archive(config, aaRead);
    QCOMPARE(ValuesByDay(archive, QDate(2026, 6, 8), QDate(2026, 6, 10)).values(), (QList<qint64>{999, 7, 999}));
}

// Started with the clock 60 days ahead: only what is older than the fold
// age by the newest sample before the start is folded, not 40 days.
void TArchiveTestCases::foldingTrustsNoClockThatJumped()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    const QDateTime end = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
    const qint64 tEnd = end.toMSecsSinceEpoch();
    constexpr qint64 kStep = 10 * kMinute;
    std::vector<TSample> samples;
    for (qint64 t = tEnd - 40 * 86400000LL; t <= tEnd; t += kStep)
        samples.push_back({t, Values(static_cast<int>(samples.size()))});
    const qint64 limit = tEnd - 31 * 86400000LL;
    const qint64 older = std::count_if(samples.begin(), samples.end(), [&](const TSample& s) { return s.MSecs < limit; });
    {
        TArchive archive(config);
        archive.StoreSamples(samples);
        // A fold in steps takes a day at most.
        QCOMPARE(archive.FoldSamples(tEnd, {}, 86400000), 144);
        QCOMPARE(archive.RawSampleCount(), static_cast<qint64>(samples.size()) - 144);
    }
    const QDateTime ahead = end.addDays(60);
    TArchiveWriter writer(config, {20, 60, 3600000}, [ahead] { return ahead; });
    writer.AddSample(ahead.toMSecsSinceEpoch(), Values(0));
    QTRY_COMPARE_WITH_TIMEOUT(writer.Unwritten(), 0, 10000);
    TArchive archive(config, aaRead);
    QTRY_COMPARE_WITH_TIMEOUT(archive.MinuteSampleCount(), older, 10000);
    QTest::qWait(200);
    QCOMPARE(archive.MinuteSampleCount(), older);
    QCOMPARE(archive.RawSampleCount(), static_cast<qint64>(samples.size()) - older + 1);
    QVERIFY(writer.Shutdown());
}

// Two programs writing the same plant at the same time: no sample collides,
// and each says once that the other writes there too.
void TArchiveTestCases::twoWritersOnOnePlant()
{
    const TArchiveConfig config = backend_.NewDatabase(kPlant);
    { TArchive create(config); }
    TArchiveWriter::TTiming timing{20, 60, 3600000};
    timing.BeatMs = 100;
    const qint64 t0 = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const auto clock = [t0] { return QDateTime::fromMSecsSinceEpoch(t0); };
    TArchiveWriter one(config, timing, clock);
    TArchiveWriter two(config, timing, clock);
    QSignalSpy sharedOne(&one, &TArchiveWriter::SharedPlant);
    QSignalSpy sharedTwo(&two, &TArchiveWriter::SharedPlant);
    int handed = 0;
    QElapsedTimer clockRun;
    clockRun.start();
    while (clockRun.elapsed() < 2000 || ((sharedOne.isEmpty() || sharedTwo.isEmpty()) && clockRun.elapsed() < 15000)) {
        // 20 a second each, at the same milliseconds.
        one.AddSample(t0 + handed * 50, Values(handed));
        two.AddSample(t0 + handed * 50, Values(handed + 1000));
        ++handed;
        QTest::qWait(50);
    }
    QTRY_COMPARE_WITH_TIMEOUT(one.Unwritten() + two.Unwritten(), 0, 10000);
    QVERIFY(one.Shutdown() && two.Shutdown());
    QCOMPARE(sharedOne.size(), 1);
    QCOMPARE(sharedTwo.size(), 1);
    QCOMPARE(sharedOne[0][0].toString(), config.DisplayName());
    QCOMPARE(sharedOne[0][1].toString(), kPlant);
    QCOMPARE(sharedOne[0][2].toString(), QSysInfo::machineHostName());
    QCOMPARE(sharedOne[0][3].toLongLong(), QCoreApplication::applicationPid());
    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), 2 * handed);
}
