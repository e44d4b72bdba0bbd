// The main window beside the archive: what it receives reaches the archive,
// a broken archive is said once and costs nothing, the shortcuts, the
// dialogs' last folder across a restart, and the chart's context menu with
// its exports and the history window.

#include "base/CodePage.h"
#include "base/FileAccess.h"
#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "link/EnergyDump.h"
#include "shell/HistoryWindow.h"
#include "testing/ArchiveTestCases.h"
#include "testing/FormFixture.h"
#include "testing/TestFiles.h"
#include "widgets/Chart.h"
#include "widgets/Controls.h"
#include "testing/TestMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QtTest>

#include <optional>

class TestWindowArchive : public QObject {
    Q_OBJECT
private slots:
    void liveValuesAndReadOutsReachTheArchive_data();
    void liveValuesAndReadOutsReachTheArchive();
    void readOutsNobodyAskedFor();
    void whatTheLinkCouldNotKeepIsSaid();
    void failureSaidOnceNothingLost_data();
    void failureSaidOnceNothingLost();
    void exitSaysWhatWaits_data();
    void exitSaysWhatWaits();
    void journalOfAnEarlierRunDamaged_data();
    void journalOfAnEarlierRunDamaged();
    void archiveFileTakenAwayWhileRunning_data();
    void archiveFileTakenAwayWhileRunning();
    void exitWhileAWriteIsUnderWay();
    void settingsThatCannotBeUsed_data();
    void settingsThatCannotBeUsed();
    void archiveSetUpAfterAPortNameTooShort();
    void archiveTurnedOff();

    void shortcuts();
    void lastFolderAcrossARestart();
    void lastFolderNotOfAFileThatFailed_data();
    void lastFolderNotOfAFileThatFailed();

    void chartMenu();
    void exportCsv_data();
    void exportCsv();
    void exportPng();
    void exportThatCannotBeWritten();
    void historyWindowOneAtATime();
};

namespace {

// A path as the window's texts show it (with "\\" on Windows).
QString N(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString ArchivePath(const TFormFixture& f)
{
    return f.Dir.filePath(QString::fromLatin1(kArchiveFileName));
}

TArchiveConfig ArchiveAt(const QString& path)
{
    return SqliteArchiveConfig(path, QSysInfo::machineHostName());
}

// The read-outs as stored, oldest first, read past TArchive (which lists
// read-outs only by the days they cover): kind, source, time read, bytes,
// first day (0: none) and day count.
struct TStoredReadout {
    QString Kind;
    QString Source;
    qint64 ReadAt = 0;
    QByteArray Raw;
    int StartDay = 0;
    int DayCount = 0;
};

QList<TStoredReadout> StoredReadouts(const QString& path)
{
    QList<TStoredReadout> rows;
    const QString name = QStringLiteral("tst_window_archive");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT kind, source, read_at, raw, start_day, day_count FROM readout ORDER BY id")))
                while (q.next())
                    rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong(),
                                 q.value(3).toByteArray(), q.value(4).toInt(), q.value(5).toInt()});
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QList<qint64> Values(const std::vector<TDayValue>& days)
{
    QList<qint64> values;
    for (const TDayValue& d : days)
        values << d.Wh;
    return values;
}

// Shows the window and makes it the active one, with the focus on Memo1,
// as after start-up.
bool Activate(TForm1& form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    if (!QTest::qWaitForWindowActive(&form))
        return false;
    form.Memo1->setFocus();
    return QTest::qWaitFor([&] { return QApplication::focusWidget() == form.Memo1; });
}

const QString kSettingsFailure = QStringLiteral("The archive cannot be used:");

// A live-values message whose grid voltage is n (1..255): the samples are
// numbered.
QByteArray NumberedLive(int n)
{
    QByteArray message = TFormFixture::Hex("11 0A 96 00 C8 00");
    message[3] = static_cast<char>(n);
    return message;
}

QList<int> Numbers(int from, int to)
{
    QList<int> numbers;
    for (int i = from; i <= to; ++i)
        numbers << i;
    return numbers;
}

// The numbers of an archive's samples, in order, with repeats.
QList<int> SampleNumbers(const QString& path)
{
    QList<int> numbers;
    const TRawConnection raw(ArchiveAt(path));
    QSqlQuery q(raw.Db());
    if (q.exec(QStringLiteral("SELECT un FROM sample ORDER BY un")))
        while (q.next())
            numbers << q.value(0).toInt();
    return numbers;
}

// Whether a box of the archive was shown (at the end too); the warning of
// unread days, which an old archive brings at any start, is none of them.
bool ArchiveSaidNothing(const TTestDesktop& desktop)
{
    for (const TTestDesktop::TNotice& notice : desktop.Notices)
        if (notice.Key != QLatin1String("schedule"))
            return false;
    return true;
}

// How often the archive's box was shown (other boxes, such as the warning
// of unread days, not counted).
int ArchiveBoxShown(const TTestDesktop& desktop)
{
    int shown = 0;
    for (const TTestDesktop::TNotice& notice : desktop.Notices)
        shown += notice.Key == QLatin1String("archive") ? 1 : 0;
    return shown;
}

// What the archive's box says now (all its notes), or empty.
QString ArchiveBox(const TTestDesktop& desktop)
{
    for (auto it = desktop.Notices.crbegin(); it != desktop.Notices.crend(); ++it)
        if (it->Key == QLatin1String("archive"))
            return it->Box.Text;
    return QString();
}

} // namespace

// ---------------------------------------------------------------- archive

void TestWindowArchive::liveValuesAndReadOutsReachTheArchive_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QDate>("start"); // invalid: no days are stored
    QTest::addColumn<QList<qint64>>("values");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("three days from 14 April") << MakeDump(4, 14, {1000, 2000, 65535}) << QDate(2026, 4, 14)
                                              << QList<qint64>{1000, 2000, 65535} << QStringList();
    QTest::newRow("31 April does not exist") << MakeDump(4, 31, {1000, 2000}) << QDate() << QList<qint64>{}
                                             << QStringList{"The read-out starts on 31.04.2026, a date that does "
                                                            "not exist; its daily values are not shown."};
    QTest::newRow("month 0, stored as received") << MakeDump(0, 15, {7, 8}) << QDate(2026, 1, 1) << QList<qint64>{7, 8}
                                                 << QStringList{"Datum ist nicht OK!!!"};
}

void TestWindowArchive::liveValuesAndReadOutsReachTheArchive()
{
    QFETCH(QByteArray, dump);
    QFETCH(QDate, start);
    QFETCH(QList<qint64>, values);
    QFETCH(QStringList, boxes);

    TFormFixture f;
    TForm1& form = *f.Form;
    // Nothing received, nothing started: no writer, no file.
    QVERIFY(form.ArchiveSettings());
    QCOMPARE(form.ArchiveSettings()->SqliteFile, ArchivePath(f));
    QVERIFY(!form.ArchiveWriter());

    // Each piece is stamped with the window's clock as it comes.
    const qint64 before = f.Desktop.Clock.toMSecsSinceEpoch();
    for (const char* live : {"11 64 A5 E6 C8 00", "11 00 00 00 00 01", "11 FF FF FF FF 02"}) {
        f.Comm->Deliver(TFormFixture::Hex(live));
        f.Desktop.Clock = f.Desktop.Clock.addMSecs(1);
    }
    const qint64 after = f.Desktop.Clock.toMSecsSinceEpoch();
    QVERIFY(form.ArchiveWriter());
    f.Desktop.Clock = QDateTime(QDate(2026, 12, 15), QTime(18, 30, 5));
    f.GetData();
    f.Comm->Deliver(dump);
    QCOMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(f.Desktop.BoxTexts(), boxes);

    // Closing writes what the writer holds.
    form.Shutdown();
    QCOMPARE(form.ArchiveWriter()->Unwritten(), 0);
    QCOMPARE(f.Desktop.BoxTexts(), boxes);

    TArchive archive(ArchiveAt(ArchivePath(f)));
    const TDaySamples samples = archive.Samples(before, after + 3);
    QCOMPARE(samples.Raw.size(), size_t(3));
    QCOMPARE(archive.RawSampleCount(), 3);
    const int expected[3][4] = {{1375, 220, 230, 30}, {0, 0, 0, -270}, {3506, 340, 255, 112}};
    for (size_t i = 0; i < 3; ++i) {
        const TLiveValues& v = samples.Raw[i].Values;
        QCOMPARE((QList<int>{v.Leistung, v.SolarU, v.NetzU, v.Temperatur}),
                 (QList<int>{expected[i][0], expected[i][1], expected[i][2], expected[i][3]}));
        // Each at the time it came, in the order it came.
        QCOMPARE(samples.Raw[i].MSecs, before + static_cast<qint64>(i));
    }

    const QList<TStoredReadout> readouts = StoredReadouts(ArchivePath(f));
    QCOMPARE(readouts.size(), 1);
    QCOMPARE(readouts[0].Kind, QStringLiteral("logger"));
    QCOMPARE(readouts[0].Source, QStringLiteral("COM1"));
    QCOMPARE(readouts[0].ReadAt, f.Desktop.Clock.toMSecsSinceEpoch());
    QCOMPARE(readouts[0].Raw, dump);
    QCOMPARE(readouts[0].DayCount, DumpDays(static_cast<std::uint8_t>(dump[0])));
    QCOMPARE(readouts[0].StartDay, start.isValid() ? DayKey(start) : 0);
    const std::vector<TDayValue> days = archive.DailyValues(QDate(2026, 1, 1), QDate(2026, 12, 31));
    QCOMPARE(Values(days), values);
    if (start.isValid())
        QCOMPARE(days.front().Day, start);
}

// Read-outs that come without Get Data: a plausible one (ending today) is
// kept with its days; one that is not (ending in April) is kept as it
// came, without days, which the archive's box says once; one asked for
// is kept with its days whenever it ends.
void TestWindowArchive::readOutsNobodyAskedFor()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2026, 12, 15), QTime(18, 30, 5));
    f.Comm->Deliver(MakeDump(12, 13, {100, 200, 300}), true); // 13 to 15 December
    f.Comm->Deliver(MakeDump(4, 14, {1000, 2000, 3000}), true);
    f.Comm->Deliver(MakeDump(4, 20, {1000, 2000, 3000}), true);
    f.GetData();
    f.Comm->Deliver(MakeDump(5, 1, {7, 8}), true);
    // The window shows each as it always has.
    QCOMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.Tage->text(), QStringLiteral("2"));
    QTRY_COMPARE_WITH_TIMEOUT(form.ArchiveWriter()->Unwritten(), 0, 10000);
    QTRY_VERIFY(!f.Desktop.Notices.isEmpty());
    form.Shutdown();

    const QList<TStoredReadout> readouts = StoredReadouts(ArchivePath(f));
    QCOMPARE(readouts.size(), 4);
    QCOMPARE(readouts[0].StartDay, DayKey(QDate(2026, 12, 13)));
    QCOMPARE(readouts[1].StartDay, 0);
    QCOMPARE(readouts[1].Raw, MakeDump(4, 14, {1000, 2000, 3000}));
    QCOMPARE(readouts[1].DayCount, 3);
    QCOMPARE(readouts[2].StartDay, 0);
    QCOMPARE(readouts[3].StartDay, DayKey(QDate(2026, 5, 1)));
    TArchive archive(ArchiveAt(ArchivePath(f)));
    QCOMPARE(Values(archive.DailyValues(QDate(2026, 1, 1), QDate(2026, 12, 31))), (QList<qint64>{7, 8, 100, 200, 300}));
    int said = 0;
    for (const TTestDesktop::TNotice& notice : f.Desktop.Notices)
        if (notice.Box.Text.contains(QStringLiteral("is kept in the archive as it came, but without its daily values: "
                                                    "nobody asked for it, and its last day, 16.04.2026, is neither "
                                                    "today nor yesterday.")))
            ++said;
    QCOMPARE(said, 1);
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

// Held up for long, the link keeps no more pieces for the data handler:
// a box that does not wait says so when it begins, and how much once it
// ends; the archive (which saw every piece) is named.
void TestWindowArchive::whatTheLinkCouldNotKeepIsSaid()
{
    TFormFixture f;
    QVERIFY(f.Comm->OnHeldDropped);
    f.Comm->OnHeldDropped(300);
    QCOMPARE(f.Desktop.Notices.size(), 1);
    QCOMPARE(f.Desktop.Notices.last().Key, QStringLiteral("link"));
    QVERIFY2(f.Desktop.Notices.last().Box.Text.contains(QStringLiteral("from now on it is not shown")),
             qPrintable(f.Desktop.Notices.last().Box.Text));
    f.Comm->OnHeldDropped(104229);
    QCOMPARE(f.Desktop.Notices.last().Box.Text,
             QStringLiteral("While the window was held up (a box open), 104229 bytes came from the logger that it "
                            "could not keep for showing: they are not in its lists or its chart. The archive has "
                            "every message among them."));
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestWindowArchive::failureSaidOnceNothingLost_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("archive file marked read-only") << "read-only";
    QTest::newRow("folder of the database missing") << "no folder";
}

// The archive cannot be written: a box that does not wait names the
// database and the reason in one sentence; the window works on while it is
// open, the writer keeps trying without another word, and once the fault
// is mended everything is written, which the open box adds.
void TestWindowArchive::failureSaidOnceNothingLost()
{
    QFETCH(QString, fault);
    const bool readOnly = fault == QLatin1String("read-only");
    TFormFixture f(nullptr, readOnly ? QByteArray() : QByteArray("[Archive]\r\nDatabase=later/archive.sqlite\r\n"),
                   true);
    TForm1& window = *f.Form;
    TFakeComm* comm = f.Comm;
    // The database is opened with the first message.
    const QString database = readOnly ? ArchivePath(f) : f.Dir.filePath(QStringLiteral("later/archive.sqlite"));
    if (readOnly) {
        { TArchive create(ArchiveAt(database)); }
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    const QString written = QStringLiteral("The archive %1 cannot be written: ").arg(N(database));
    QTRY_VERIFY_WITH_TIMEOUT(!f.Desktop.Notices.isEmpty() && f.Desktop.Notices.last().Box.Text.contains(written), 10000);
    QTest::qWait(300);
    const TTestDesktop::TNotice notice = f.Desktop.Notices.last();
    QCOMPARE(notice.Key, QStringLiteral("archive"));
    QVERIFY(!notice.Orphan);
    const QString text = notice.Box.Text;
    qInfo("%s", qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("The archive %1 cannot be written: ").arg(N(database))), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("()")), qPrintable(text));
    if (readOnly)
        QVERIFY2(text.startsWith(QStringLiteral("The archive %1 cannot be written: the file is marked read-only. The "
                                                "tool works on").arg(N(database))),
                 qPrintable(text));
    else
        QVERIFY2(text.contains(QStringLiteral("The journal %1.unwritten-").arg(N(database)))
                     && text.contains(QStringLiteral("cannot be written: its folder %1 does not exist. What the "
                                                     "archive cannot take now is kept in memory only")
                                          .arg(N(QFileInfo(database).absolutePath()))),
                 qPrintable(text));
    QCOMPARE(notice.Box.Caption, QStringLiteral("Ombrix_Evaluation"));
    QCOMPARE(notice.Box.Icon, miStop);
    QVERIFY(f.Desktop.Boxes.isEmpty()); // nothing that waits for an answer

    // The window goes on while the box is open; the writer tries again and
    // fails again, without another word.
    const int said = ArchiveBoxShown(f.Desktop);
    comm->Deliver(TFormFixture::Hex("11 00 00 00 00 01"));
    f.GetData();
    comm->Deliver(MakeDump(4, 14, {1000, 2000, 3000}));
    comm->Quiet();
    QCOMPARE(window.Leistung->text(), QStringLiteral("0"));
    QCOMPARE(window.Tage->text(), QStringLiteral("3"));
    QTest::qWait(6500);
    QCOMPARE(ArchiveBoxShown(f.Desktop), said);
    QCOMPARE(window.ArchiveWriter()->Unwritten(), 3);

    // Mended: the next try writes everything; the open box says so.
    if (readOnly)
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
    else
        QVERIFY(QDir(f.Dir.path()).mkdir(QStringLiteral("later")));
    QTRY_COMPARE_WITH_TIMEOUT(window.ArchiveWriter()->Unwritten(), 0, 35000);
    QTRY_COMPARE(ArchiveBoxShown(f.Desktop), said + 1);
    QVERIFY2(ArchiveBox(f.Desktop).section(QStringLiteral("\n\n"), -1)
                 .startsWith(QStringLiteral("The archive %1 is written again since ").arg(N(database))),
             qPrintable(ArchiveBox(f.Desktop)));
    window.Shutdown();
    QCOMPARE(ArchiveBoxShown(f.Desktop), said + 1);
    QVERIFY(f.Desktop.Boxes.isEmpty());

    TArchive archive(ArchiveAt(database));
    QCOMPARE(archive.RawSampleCount(), 2);
    QCOMPARE(Values(archive.DailyValues(QDate(2026, 4, 1), QDate(2026, 4, 30))), (QList<qint64>{1000, 2000, 3000}));
    // SQLite's side files, made while the file was read-only, are writable
    // again with it (else a user other than root could never write again).
    for (const char* side : {"-wal", "-shm"}) {
        const QFileInfo info(database + QLatin1String(side));
        QVERIFY2(!info.exists() || (info.permissions() & QFile::WriteOwner), qPrintable(info.filePath()));
    }
}

void TestWindowArchive::exitSaysWhatWaits_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("archive file marked read-only: the journal keeps it") << "read-only";
    QTest::newRow("folder missing, no journal either: lost") << "no folder";
}

// Closed while the archive cannot be written: a box that does not wait says
// how many values wait in the journal (or, where the journal could not be
// written either, are lost); the next start writes what waits, at once.
void TestWindowArchive::exitSaysWhatWaits()
{
    QFETCH(QString, fault);
    const bool readOnly = fault == QLatin1String("read-only");
    TFormFixture f(nullptr, readOnly ? QByteArray() : QByteArray("[Archive]\r\nDatabase=later/archive.sqlite\r\n"),
                   true);
    const QString database = readOnly ? ArchivePath(f) : f.Dir.filePath(QStringLiteral("later/archive.sqlite"));
    if (readOnly) {
        { TArchive create(ArchiveAt(database)); }
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    f.Comm->Deliver(TFormFixture::Hex("11 00 00 00 00 01"));
    f.GetData();
    f.Comm->Deliver(MakeDump(4, 14, {1000, 2000, 3000}));
    QTRY_VERIFY_WITH_TIMEOUT(!f.Desktop.Notices.isEmpty(), 10000);
    const QString journal = f.Form->ArchiveWriter()->JournalPath();
    f.Form->Shutdown(); // as closing the window does

    const TTestDesktop::TNotice last = f.Desktop.Notices.last();
    QCOMPARE(last.Key, QStringLiteral("archive at exit"));
    QVERIFY(last.Orphan); // it outlives the window, and holds nothing up
    QVERIFY(f.Desktop.OrphanNoticeOpen());
    QVERIFY(f.Desktop.Boxes.isEmpty());
    if (readOnly) {
        QCOMPARE(last.Box.Text, QStringLiteral("3 values could not be written into the archive %1. They wait in %2 and "
                                               "are written into the archive when the tool starts next.")
                                    .arg(N(database), N(journal)));
        QVERIFY(QFileInfo::exists(journal));
        QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
    } else {
        QCOMPARE(last.Box.Text, QStringLiteral("3 values are lost: neither the archive %1 nor its journal could be "
                                               "written.")
                                    .arg(N(database)));
        QVERIFY(QDir(f.Dir.path()).mkdir(QStringLiteral("later")));
    }
    f.Form.reset();

    // The next start: what waits is written before anything comes.
    f.Desktop.Notices.clear();
    f.Desktop.OpenNotices.clear();
    TForm1 again(f.Desktop, new TFakeComm);
    if (readOnly) {
        QVERIFY(again.ArchiveWriter());
        QTRY_COMPARE_WITH_TIMEOUT(again.ArchiveWriter()->Unwritten(), 0, 10000);
        again.Shutdown();
        QVERIFY(!QFileInfo::exists(journal));
        TArchive archive(ArchiveAt(database));
        QCOMPARE(archive.RawSampleCount(), 2);
        QCOMPARE(Values(archive.DailyValues(QDate(2026, 4, 1), QDate(2026, 4, 30))), (QList<qint64>{1000, 2000, 3000}));
    } else {
        QVERIFY(!again.ArchiveWriter()); // nothing waits
    }
    QVERIFY2(ArchiveSaidNothing(f.Desktop),
             qPrintable(f.Desktop.Notices.isEmpty() ? QString() : f.Desktop.Notices.first().Box.Text));
}

void TestWindowArchive::journalOfAnEarlierRunDamaged_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a flipped byte") << "flip";
    QTest::newRow("a folder in its place") << "folder";
}

// The window starts where an earlier run left a journal that was damaged:
// the archive's box says what was written from it and where it is kept, or
// that it cannot be read at all and stays.
void TestWindowArchive::journalOfAnEarlierRunDamaged()
{
    QFETCH(QString, damage);
    TFormFixture f;
    const QString database = ArchivePath(f);
    { TArchive create(ArchiveAt(database)); }
    QVERIFY(QFile::setPermissions(database, QFile::ReadOwner));
    QString journal;
    {
        TArchiveWriter earlier(ArchiveAt(database));
        for (int n = 1; n <= 30; ++n)
            earlier.AddSample(QDateTime::currentMSecsSinceEpoch() + n, {n, 1, n, 3});
        QTRY_VERIFY_WITH_TIMEOUT(earlier.State().Failing, 10000);
        QVERIFY(!earlier.Shutdown());
        journal = earlier.JournalPath();
    }
    QVERIFY(QFile::setPermissions(database, QFile::ReadOwner | QFile::WriteOwner));
    if (damage == QLatin1String("flip")) {
        // A byte in the middle: in one sample's record (each 50 bytes).
        QByteArray bytes = ReadAll(journal);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        WriteAll(journal, bytes);
    } else {
        QVERIFY(QFile::remove(journal));
        QVERIFY(QDir().mkdir(journal));
    }
    f.Form.reset();
    f.Desktop.Notices.clear();
    f.Desktop.OpenNotices.clear();
    TForm1 again(f.Desktop, new TFakeComm);
    QVERIFY(again.ArchiveWriter()); // the journal waits
    QTRY_VERIFY_WITH_TIMEOUT(!ArchiveBox(f.Desktop).isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(again.ArchiveWriter()->Unwritten(), 0, 10000);
    const QString box = ArchiveBox(f.Desktop);
    qInfo("%s", qPrintable(box));
    again.Shutdown();
    if (damage == QLatin1String("flip")) {
        QCOMPARE(SampleNumbers(database).size(), 29);
        QCOMPARE(box, QStringLiteral("The journal %1 was damaged. 29 values from it were written into the archive %2; "
                                     "50 bytes that could not be read were stepped over, and what they held is not "
                                     "in the archive. The journal is kept as %1.damaged.")
                          .arg(N(journal), N(database)));
        QVERIFY(QFileInfo::exists(journal + QStringLiteral(".damaged")));
        QVERIFY(!QFileInfo::exists(journal));
    } else {
        QCOMPARE(SampleNumbers(database).size(), 0);
        QCOMPARE(box, QStringLiteral("The journal %1 cannot be read: it is a folder. What it holds is not in the "
                                     "archive %2; it is left as it is.")
                          .arg(N(journal), N(database)));
        QVERIFY(QFileInfo(journal).isDir());
    }
    QCOMPARE(f.Desktop.Notices.last().Key, QStringLiteral("archive")); // nothing waits at the end
}

void TestWindowArchive::archiveFileTakenAwayWhileRunning_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("the file deleted: a new one begun") << "deleted";
    QTest::newRow("the file replaced by another program's") << "replaced";
    QTest::newRow("its folder moved away, then back") << "folder";
    QTest::newRow("its folder removed for good") << "folder removed";
}

// The archive's file is taken away while the tool writes it, 20 numbered
// samples in and 20 to come: nothing goes into the file that was taken
// away, nor into another program's file that took its place; the box says
// once what happened and nothing that is not so. The path is then opened
// as at the start (a new archive where none is; another program's file is
// left alone), and what was not yet durable in the file taken away is
// written again from the journal: in the end every sample is in the archive
// once (at the next start, for another program's file). Where the folder
// went, the journal beside the archive went with it: what waited in it is
// said to be in memory only, with its count, and at the end what is lost is
// counted.
void TestWindowArchive::archiveFileTakenAwayWhileRunning()
{
    QFETCH(QString, fault);
#ifdef Q_OS_WIN
    QSKIP("Windows deletes, renames or moves no file that a program has open: the archive cannot be taken away there");
#endif
    TFormFixture f(nullptr, QByteArray("[Archive]\r\nDatabase=data/archive.sqlite\r\n"), true);
    QVERIFY(QDir(f.Dir.path()).mkdir(QStringLiteral("data")));
    const QString folder = f.Dir.filePath(QStringLiteral("data"));
    const QString database = folder + QStringLiteral("/archive.sqlite");
    const QString away = f.Dir.filePath(QStringLiteral("away"));
    const bool folderFault = fault.startsWith(QLatin1String("folder"));
    for (int n = 1; n <= 20; ++n)
        f.Comm->Deliver(NumberedLive(n), true); // at the logger's pace
    TArchiveWriter* writer = f.Form->ArchiveWriter();
    QVERIFY(writer);
    QTRY_COMPARE_WITH_TIMEOUT(writer->Unwritten(), 0, 10000);
    QCOMPARE(SampleNumbers(database), Numbers(1, 20));
    const QString journal = writer->JournalPath();
    QVERIFY(QFileInfo::exists(journal));

    QString change;
    QByteArray foreign;
    std::optional<TRawConnection> holder;
    if (fault == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(database));
        change = QStringLiteral("the file was deleted while the tool ran");
    } else if (fault == QLatin1String("replaced")) {
        QVERIFY(QFile::rename(database, away));
        {
            TRawConnection other(ArchiveAt(database));
            QVERIFY(other.Exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
            QVERIFY(other.Exec(QStringLiteral("INSERT INTO notes VALUES ('keep me')")));
        }
        foreign = ReadAll(database);
        change = QStringLiteral("the file was replaced by another one while the tool ran");
    } else {
        // 21 to 30 wait in the journal when the folder goes: the archive is
        // held by another program for a moment.
        holder.emplace(ArchiveAt(database));
        QVERIFY(holder->Exec(QStringLiteral("BEGIN EXCLUSIVE")));
        for (int n = 21; n <= 30; ++n)
            f.Comm->Deliver(NumberedLive(n), true); // at the logger's pace
        QTRY_COMPARE_WITH_TIMEOUT(writer->Counts().InFlight, 10, 10000);
        if (fault == QLatin1String("folder"))
            QVERIFY(QDir(f.Dir.path()).rename(QStringLiteral("data"), QStringLiteral("away")));
        else
            QVERIFY(QDir(folder).removeRecursively());
        change = QStringLiteral("its folder %1 was removed while the tool ran").arg(N(folder));
    }
    for (int n = folderFault ? 31 : 21; n <= 40; ++n)
        f.Comm->Deliver(NumberedLive(n), true); // at the logger's pace
    if (holder) {
        QTRY_VERIFY_WITH_TIMEOUT(ArchiveBox(f.Desktop).contains(QStringLiteral("The journal %1 is gone").arg(N(journal))),
                                 10000);
        QVERIFY(holder->Exec(QStringLiteral("ROLLBACK")));
    }
    const QString said = QStringLiteral("The archive %1 cannot be written: %2.").arg(N(database), change);
    QTRY_VERIFY_WITH_TIMEOUT(ArchiveBox(f.Desktop).contains(said), 10000);
    if (fault == QLatin1String("deleted")) {
        // A new archive, with everything: what was in the deleted file was
        // not on its disk yet, and the journal has it.
        QTRY_COMPARE_WITH_TIMEOUT(writer->Unwritten(), 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(ArchiveBox(f.Desktop).section(QStringLiteral("\n\n"), -1)
                                     .startsWith(QStringLiteral("The archive %1 is written again since ").arg(N(database))),
                                 10000);
    } else if (fault == QLatin1String("replaced")) {
        // Opened again as at the start: another program's file.
        QTRY_VERIFY_WITH_TIMEOUT(ArchiveBox(f.Desktop).contains(QLatin1String("it is no archive of this program")), 10000);
        QTest::qWait(500);
    } else {
        QTest::qWait(2500); // tried again meanwhile: nothing more is said
    }
    const QString box = ArchiveBox(f.Desktop);
    qInfo("%s", qPrintable(box));
    QCOMPARE(box.count(change), folderFault ? 2 : 1); // the journal's note names the folder too
    QVERIFY(f.Desktop.Boxes.isEmpty());
    const QString waits = QStringLiteral(" The tool works on as before; what it reads waits in the journal and is "
                                         "written as soon as the archive can be written again.");
    if (folderFault) {
        // Said once, with the count; the archive's note claims no journal.
        QCOMPARE(box, QStringLiteral("The journal %1 is gone: %2. 10 values that waited in it for the archive are "
                                     "kept in memory only now, and so is what the tool reads until a journal can be "
                                     "written again: what the archive %3 does not have when the tool ends is lost."
                                     "\n\n%4 The tool works on as before.")
                          .arg(N(journal), change, N(database), said));
    } else if (fault == QLatin1String("replaced")) {
        // Then opened as at the start: another program's file, left alone.
        QCOMPARE(box, said + waits + QStringLiteral("\n\nThe archive %1 cannot be written: it is no archive of this "
                                                    "program: it holds the tables notes of another one and is left "
                                                    "as it is. The tool works on as before; what it reads waits in "
                                                    "the journal until a run of the tool can write it into the "
                                                    "archive.")
                                               .arg(N(database)));
        QCOMPARE(ReadAll(database), foreign);
    } else {
        QVERIFY2(box.startsWith(said + waits + QStringLiteral("\n\n")), qPrintable(box));
        QCOMPARE(box.count(QStringLiteral("\n\n")), 1);
    }
    QCOMPARE(box.count(QLatin1String("memory only")), folderFault ? 1 : 0);

    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir(f.Dir.path()).rename(QStringLiteral("away"), QStringLiteral("data")));
        QTRY_COMPARE_WITH_TIMEOUT(writer->Unwritten(), 0, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(ArchiveBox(f.Desktop).section(QStringLiteral("\n\n"), -1)
                                     .startsWith(QStringLiteral("The archive %1 is written again since ").arg(N(database))),
                                 10000);
    }
    const int notes = f.Desktop.Notices.size();
    f.Form->Shutdown();
    if (fault == QLatin1String("deleted") || fault == QLatin1String("folder")) {
        QCOMPARE(f.Desktop.Notices.size(), notes); // nothing waits at the end
        QCOMPARE(SampleNumbers(database), Numbers(1, 40));
        QVERIFY(TArchiveWriter::WaitingJournals(ArchiveAt(database)).isEmpty());
        return;
    }
    QCOMPARE(f.Desktop.Notices.size(), notes + 1);
    const QString atExit = f.Desktop.Notices.last().Box.Text;
    QCOMPARE(f.Desktop.Notices.last().Key, QStringLiteral("archive at exit"));
    if (fault == QLatin1String("folder removed")) {
        // The archive, the journal and what was in memory only: all 40.
        QCOMPARE(atExit, QStringLiteral("40 values are lost: neither the archive %1 nor its journal could be written.")
                             .arg(N(database)));
        return;
    }
    // Another program's file: everything waits for a run that can write it,
    // which the next start is, with the archive's own file back.
    QCOMPARE(atExit, QStringLiteral("40 values could not be written into the archive %1. They wait in %2 and are "
                                    "written into the archive when the tool starts next.")
                         .arg(N(database), N(journal)));
    QCOMPARE(ReadAll(database), foreign);
    QVERIFY(QFile::remove(database));
    QVERIFY(QFile::rename(away, database));
    f.Form.reset();
    f.Desktop.Notices.clear();
    f.Desktop.OpenNotices.clear();
    TForm1 again(f.Desktop, new TFakeComm);
    QVERIFY(again.ArchiveWriter());
    QTRY_COMPARE_WITH_TIMEOUT(again.ArchiveWriter()->Unwritten(), 0, 10000);
    again.Shutdown();
    QVERIFY(ArchiveSaidNothing(f.Desktop));
    QCOMPARE(SampleNumbers(database), Numbers(1, 40));
    QVERIFY(TArchiveWriter::WaitingJournals(ArchiveAt(database)).isEmpty());
}

// At the end a write is still under way (another program holds the
// archive's write lock, and SQLite waits 5 s for it, longer than the end
// waits): the text at the end says so, and calls nothing lost or "could not
// be written". The write then ends, and the value is in the archive once,
// also after the next start.
void TestWindowArchive::exitWhileAWriteIsUnderWay()
{
    TFormFixture f;
    const QString database = ArchivePath(f);
    f.Comm->Deliver(NumberedLive(1), true); // at the logger's pace
    TArchiveWriter* writer = f.Form->ArchiveWriter();
    QTRY_COMPARE_WITH_TIMEOUT(writer->Unwritten(), 0, 10000);
    std::optional<TRawConnection> other(ArchiveAt(database));
    QVERIFY(other->Exec(QStringLiteral("BEGIN EXCLUSIVE")));
    f.Comm->Deliver(NumberedLive(2), true); // at the logger's pace
    QTRY_COMPARE_WITH_TIMEOUT(writer->Counts().InFlight, 1, 10000);
    const QString journal = writer->JournalPath();
    f.Form->Shutdown();
    const TTestDesktop::TNotice last = f.Desktop.Notices.last();
    QCOMPARE(last.Key, QStringLiteral("archive at exit"));
    QCOMPARE(last.Box.Text, QStringLiteral("1 value was being written into the archive %1 as the tool ended, and the "
                                           "tool did not wait for the database to answer: should it not have reached "
                                           "it, it waits in %2 as well and is written when the tool starts next.")
                                .arg(N(database), N(journal)));
    QVERIFY(other->Exec(QStringLiteral("ROLLBACK")));
    other.reset();
    QTRY_COMPARE_WITH_TIMEOUT(SampleNumbers(database), Numbers(1, 2), 10000);
    f.Form.reset();
    f.Desktop.Notices.clear();
    f.Desktop.OpenNotices.clear();
    TForm1 again(f.Desktop, new TFakeComm);
    QVERIFY(again.ArchiveWriter()); // the journal waits
    QTRY_COMPARE_WITH_TIMEOUT(again.ArchiveWriter()->Unwritten(), 0, 10000);
    again.Shutdown();
    QVERIFY(ArchiveSaidNothing(f.Desktop));
    QCOMPARE(SampleNumbers(database), Numbers(1, 2));
    QVERIFY(TArchiveWriter::WaitingJournals(ArchiveAt(database)).isEmpty());
}

void TestWindowArchive::settingsThatCannotBeUsed_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("database"); // as the box names it; %1 the settings file's folder
    QTest::addColumn<QString>("reason");   // a part of the reason
    QTest::addColumn<int>("boxesAtStart");

    QTest::newRow("fold after 0 days") << QByteArray("[Archive]\r\nFoldAfterDays=0\r\n")
                                       << "%1/ombrix-evaluation.sqlite" << "FoldAfterDays=0" << 1;
    QTest::newRow("a password in the address")
        << QByteArray("[Archive]\r\nDatabase=postgresql://ombrix:secret@db.example/solar\r\n")
        << "postgresql://ombrix:***@db.example/solar" << "password" << 1;
    // Percent-encoded: refused all the same, masked in both places the box
    // names the address, the port out of range not said at all.
    QTest::newRow("a password after an encoded =, a port out of range")
        << QByteArray("[Archive]\r\nDatabase=postgres://%2Ftmp%2Fpg:99999/solar?user=ombrix&password%3Dsecret\r\n")
        << "postgres://%2Ftmp%2Fpg:99999/solar?user=ombrix&password%3D***" << "holds a password" << 1;
    QTest::newRow("encoded : and @ in the user information")
        << QByteArray("[Archive]\r\nDatabase=postgresql://ombrix%3Asecret%40db.example/solar\r\n")
        << "postgresql://ombrix%3A***%40db.example/solar" << "holds a password" << 1;
    QTest::newRow("a libpq list") << QByteArray("[Archive]\r\nDatabase=host=db.example PassWord=secret dbname=solar\r\n")
                                  << "host=db.example PassWord=***" << "holds a password" << 1;
    QTest::newRow("after a port name too short")
        << QByteArray("[Comport]\r\nDeviceName=CO\r\n[Archive]\r\nFoldAfterDays=many\r\n")
        << "%1/ombrix-evaluation.sqlite" << "FoldAfterDays=many" << 2;
}

// Settings of the archive that cannot be used: said once at start-up, the
// tool works on without the archive; asking for the history says it again.
void TestWindowArchive::settingsThatCannotBeUsed()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, database);
    QFETCH(QString, reason);
    QFETCH(int, boxesAtStart);

    TFormFixture f(nullptr, settings, true);
    TForm1& form = *f.Form;
    QCOMPARE(f.Desktop.Boxes.size(), boxesAtStart);
    const TTestDesktop::TBox box = f.Desktop.Boxes.last();
    QVERIFY2(box.Text.startsWith(kSettingsFailure), qPrintable(box.Text));
    QVERIFY2(box.Text.contains(N(f.Desktop.SettingsPath)), qPrintable(box.Text));
    QVERIFY2(box.Text.contains(QStringLiteral("\nDatabase: ") + QString(database).replace(QLatin1String("%1/"), N(f.Dir.path() + QLatin1Char('/')))
                               + QLatin1Char('\n')),
             qPrintable(box.Text));
    QVERIFY2(box.Text.contains(reason), qPrintable(box.Text));
    QVERIFY2(!box.Text.contains(QStringLiteral("secret")), qPrintable(box.Text));
    QCOMPARE(box.Caption, QStringLiteral("Ombrix_Evaluation"));
    QVERIFY(!form.ArchiveSettings());

    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QVERIFY(!form.ArchiveWriter());
    QTest::qWait(1200);
    QCOMPARE(f.Desktop.Boxes.size(), boxesAtStart);

    form.HistoryAction->trigger();
    QVERIFY(!form.HistoryWindow());
    QCOMPARE(f.Desktop.Boxes.size(), boxesAtStart + 1);
    QCOMPARE(f.Desktop.Boxes.last().Text, box.Text);
    f.Form.reset();
    QVERIFY(!QFileInfo::exists(ArchivePath(f)));
}

// [Archive] Enabled=0: no archive, no box at start-up; History says why.
void TestWindowArchive::archiveTurnedOff()
{
    TFormFixture f(nullptr, "[Comport]\r\nDeviceName=COM1\r\n[Archive]\r\nEnabled=0\r\n", true);
    TForm1& form = *f.Form;
    QVERIFY(f.Desktop.Boxes.isEmpty());
    QVERIFY(!form.ArchiveSettings());
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QVERIFY(!form.ArchiveWriter());
    form.HistoryAction->trigger();
    QVERIFY(!form.HistoryWindow());
    QCOMPARE(f.Desktop.BoxTexts(),
             QStringList{QStringLiteral("The archive is turned off: the section [Archive] of %1 says Enabled=0.")
                             .arg(N(f.Desktop.SettingsPath))});
    f.Form.reset();
    QVERIFY(!QFileInfo::exists(ArchivePath(f)));
}

// The range error of a port name too short ends FormCreate; the archive
// and the dialogs' folder are set up all the same.
void TestWindowArchive::archiveSetUpAfterAPortNameTooShort()
{
    QTemporaryDir folder;
    TFormFixture f(nullptr,
                   "[Comport]\r\nDeviceName=CO\r\n[Archive]\r\nDatabase=elsewhere.sqlite\r\n[Dialogs]\r\nLastFolder="
                       + QFile::encodeName(folder.path()) + "\r\n",
                   true);
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    QVERIFY(f.Desktop.Boxes.first().Text.startsWith(QStringLiteral("Port name \"CO\"")));
    QCOMPARE(f.Form->LastFolder(), folder.path());
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    f.Form.reset();
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    TArchive archive(ArchiveAt(f.Dir.filePath(QStringLiteral("elsewhere.sqlite"))));
    QCOMPARE(archive.RawSampleCount(), 1);
    QVERIFY(!QFileInfo::exists(ArchivePath(f)));
}

// ---------------------------------------------------------------- keys

void TestWindowArchive::shortcuts()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    QVERIFY(Activate(form));
    QMap<QString, QRect> layout;
    for (QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        layout[w->objectName()] = w->geometry();

    // F5 is Get Data, through the window's guard: without a port the
    // memos are emptied and the link's error is shown.
    form.Memo2->AddLine(QStringLiteral("FF"));
    QTest::keyClick(form.Memo1, Qt::Key_F5);
    QCOMPARE(f.Desktop.BoxTexts(), QStringList{"Device not opened."});
    QCOMPARE(form.Memo2->LineCount(), 0);
    form.ComPort->SetItemIndex(1);
    form.Memo1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.Memo1);
    QTest::keyClick(form.Memo1, Qt::Key_F5);
    QCOMPARE(f.Comm->Sent, TFormFixture::Hex("00 01"));

    // Ctrl+S is Save Data, Ctrl+O Load Data; also from Memo3, which keeps
    // its own keys (Ctrl+A) but not these.
    QTest::keyClick(form.Memo1, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(f.Desktop.SaveRequests.size(), 1);
    QCOMPARE(f.Desktop.SaveRequests.last().FileName, QStringLiteral("OB-Logfile_Datum"));
    QTest::keyClick(form.Memo1, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.Desktop.OpenRequests.size(), 1);
    QCOMPARE(QApplication::focusWidget(), form.Memo1);
    form.Memo3->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.Memo3);
    QTest::keyClick(form.Memo3, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(form.Memo3, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.Desktop.SaveRequests.size(), 2);
    QCOMPARE(f.Desktop.OpenRequests.size(), 2);
    QCOMPARE(QApplication::focusWidget(), form.Memo3);

    // Ctrl+H opens the history window.
    QVERIFY(!form.HistoryWindow());
    QTest::keyClick(form.Memo3, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(form.HistoryWindow());
    QTRY_VERIFY(form.HistoryWindow()->isVisible());

    // Nothing moved, and no further box came.
    for (QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (layout.contains(w->objectName()))
            QCOMPARE(w->geometry(), layout.value(w->objectName()));
    QCOMPARE(f.Desktop.Boxes.size(), 1);
}

void TestWindowArchive::lastFolderAcrossARestart()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Zählerstände ☀"));
    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(other));
    const QString loaded = QDir(other).filePath(QStringLiteral("april.txt"));
    WriteAll(loaded, "14.04.2026\r\n5\r\n");
    TTestDesktop desktop;
    desktop.SettingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    {
        // First run: nothing kept yet, the dialogs propose as they always did.
        TForm1 form(desktop, new TFakeComm);
        QCOMPARE(form.LastFolder(), QString());
        desktop.SaveAnswer = QDir(folder).filePath(QStringLiteral("read-out.txt"));
        form.Button8->click();
        QCOMPARE(desktop.SaveRequests.last().FileName, QStringLiteral("OB-Logfile_Datum"));
        QVERIFY(QFileInfo::exists(*desktop.SaveAnswer));
        QCOMPARE(form.LastFolder(), folder);
        // Now both dialogs start there.
        form.Button8->click();
        QCOMPARE(desktop.SaveRequests.last().FileName, QDir(folder).filePath(QStringLiteral("OB-Logfile_Datum")));
        form.Button6->click();
        QCOMPARE(desktop.OpenRequests.last().FileName, folder + QLatin1Char('/'));
    }
    // Written at exit with the port, in a section of its own, as the file
    // system names the folder (Windows: in the ANSI code page, which has
    // no sun, so by its short name).
#ifdef Q_OS_WIN
    const QByteArray kept = ToSystem8Bit(PathInShortForm(folder));
    QVERIFY2(!kept.contains('?'), kept.constData());
#else
    const QByteArray kept = QFile::encodeName(folder);
#endif
    QCOMPARE(ReadAll(desktop.SettingsPath), "[Comport]\r\nDeviceName=COM1\r\n[Dialogs]\r\nLastFolder=" + kept + "\r\n");
    {
        TForm1 form(desktop, new TFakeComm);
        QCOMPARE(form.LastFolder(), folder);
        form.Button6->click();
        QCOMPARE(desktop.OpenRequests.last().FileName, folder + QLatin1Char('/'));
        // A file loaded from elsewhere: its folder is the last one, and the
        // open dialog proposes that file again.
        desktop.OpenAnswer = loaded;
        form.Button6->click();
        QCOMPARE(form.Memo3->Text(), QStringLiteral("14.04.2026\n5\n"));
        QCOMPARE(form.LastFolder(), other);
        desktop.OpenAnswer.reset();
        form.Button6->click();
        QCOMPARE(desktop.OpenRequests.last().FileName, loaded);
        desktop.SaveAnswer.reset();
        form.Button8->click();
        QCOMPARE(desktop.SaveRequests.last().FileName, QDir(other).filePath(QStringLiteral("OB-Logfile_Datum")));
        form.ExportCsvAction->trigger();
        QCOMPARE(desktop.SaveRequests.last().FileName, QDir(other).filePath(QStringLiteral("OB-Energy_Datum.csv")));
        // Saved elsewhere: the open dialog starts there, not at the file it
        // loaded last.
        desktop.SaveAnswer = QDir(folder).filePath(QStringLiteral("second.txt"));
        form.Button8->click();
        form.Button6->click();
        QCOMPARE(desktop.OpenRequests.last().FileName, folder + QLatin1Char('/'));
    }
    QCOMPARE(ReadAll(desktop.SettingsPath), "[Comport]\r\nDeviceName=COM1\r\n[Dialogs]\r\nLastFolder=" + kept + "\r\n");
    // A folder that is gone is not proposed; it stays kept until another
    // is used.
    QVERIFY(QDir(folder).removeRecursively());
    desktop.SaveAnswer.reset();
    {
        TForm1 form(desktop, new TFakeComm);
        form.Button8->click();
        QCOMPARE(desktop.SaveRequests.last().FileName, QStringLiteral("OB-Logfile_Datum"));
    }
    QVERIFY(desktop.Boxes.isEmpty());
}

void TestWindowArchive::lastFolderNotOfAFileThatFailed_data()
{
    QTest::addColumn<QString>("action"); // save, export or load
    QTest::addColumn<QString>("chosen"); // %1: the test's folder
#ifndef Q_OS_WIN
    // A folder that is there, in which no one (root neither) makes a file.
    QTest::newRow("save into /proc") << "save" << "/proc/OB-Logfile_Datum.txt";
    QTest::newRow("export into /proc") << "export" << "/proc/OB-Energy_Datum.csv";
#endif
    QTest::newRow("save below a file") << "save" << "%1/plain/OB-Logfile_Datum.txt";
    QTest::newRow("export below a file") << "export" << "%1/plain/OB-Energy_Datum.csv";
    QTest::newRow("load a file that is not there") << "load" << "%1/elsewhere/missing.txt";
    QTest::newRow("load a folder") << "load" << "%1/elsewhere/folder.txt";
}

// The dialogs' folder is that of the last file written or read: a file
// chosen that cannot be written or read leaves it as it was, for the
// dialogs and in the settings file.
void TestWindowArchive::lastFolderNotOfAFileThatFailed()
{
    QFETCH(QString, action);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept"));
    QVERIFY(QDir().mkpath(kept) && QDir().mkpath(dir.filePath(QStringLiteral("elsewhere/folder.txt"))));
    WriteAll(dir.filePath(QStringLiteral("plain")), "x");
    chosen.replace(QLatin1String("%1"), dir.path());
    TTestDesktop desktop;
    desktop.SettingsPath = dir.filePath(QStringLiteral("ombrix-evaluation.INI"));
    {
        TForm1 form(desktop, new TFakeComm);
        desktop.SaveAnswer = QDir(kept).filePath(QStringLiteral("first.txt"));
        form.Button8->click();
        QCOMPARE(form.LastFolder(), kept);

        desktop.SaveAnswer = chosen;
        desktop.OpenAnswer = chosen;
        if (action == QLatin1String("save"))
            form.Button8->click();
        else if (action == QLatin1String("export"))
            form.ExportCsvAction->trigger();
        else
            form.Button6->click();
        // It failed, and the box says so.
        QCOMPARE(desktop.Boxes.size(), 1);
        QVERIFY2(desktop.Boxes.first().Text.startsWith(N(chosen) + QStringLiteral(" could not be ")),
                 qPrintable(desktop.Boxes.first().Text));
        QVERIFY(!QFileInfo(chosen).isFile());
        QCOMPARE(form.LastFolder(), kept);

        // Every dialog still starts in the folder of the file saved.
        desktop.SaveAnswer.reset();
        desktop.OpenAnswer.reset();
        form.Button8->click();
        QCOMPARE(desktop.SaveRequests.last().FileName, QDir(kept).filePath(QStringLiteral("OB-Logfile_Datum")));
        form.ExportCsvAction->trigger();
        QCOMPARE(desktop.SaveRequests.last().FileName, QDir(kept).filePath(QStringLiteral("OB-Energy_Datum.csv")));
        form.Button6->click();
        QCOMPARE(desktop.OpenRequests.last().FileName, kept + QLatin1Char('/'));
    }
    // The folder written at exit is the one kept.
    TForm1 again(desktop, new TFakeComm);
    QCOMPARE(again.LastFolder(), kept);
    QCOMPARE(desktop.Boxes.size(), 1);
}

// ---------------------------------------------------------------- chart menu

void TestWindowArchive::chartMenu()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    QStringList texts;
    for (const QAction* action : form.ChartMenu->actions())
        if (!action->isSeparator())
            texts << action->text();
    QCOMPARE(texts, (QStringList{"Reset zoom", "Export CSV...", "Export PNG...", "History...", "Read out now",
                                 "No read-out in the archive yet"}));
    QCOMPARE(form.HistoryAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));

    // A right click on the chart that does not drag opens the menu there.
    QVERIFY(Activate(form));
    QTest::mouseClick(form.Chart1, Qt::RightButton, {}, QPoint(300, 100));
    QTRY_VERIFY(form.ChartMenu->isVisible());
    form.ChartMenu->hide();

    // Reset zoom: back to all bars.
    f.Comm->Deliver(MakeDump(4, 14, {1000, 2000, 3000, 4000, 5000}));
    const double day = form.Series1->XValue(0);
    form.Chart1->ZoomTo(QCPRange(day - 0.5, day + 1.5), QCPRange(0, 2500));
    QTRY_VERIFY(!form.Chart1->IsAnimating());
    QVERIFY(!form.Chart1->IsFullView());
    form.ResetZoomAction->trigger();
    QTRY_VERIFY(form.Chart1->IsFullView());
    QVERIFY(form.Chart1->xAxis->range().contains(day + 4));
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestWindowArchive::exportCsv_data()
{
    QTest::addColumn<QByteArray>("dump");       // received first, if any
    QTest::addColumn<QByteArray>("file");       // then loaded, if any
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QByteArray>("csv");

    QTest::newRow("a read-out") << MakeDump(12, 30, {1000, 0, 65535}) << QByteArray() << "OB-Energy_30.12.2025.csv"
                                << QByteArray("date;Wh\r\n2025-12-30;1000\r\n2025-12-31;0\r\n2026-01-01;65535\r\n");
    QTest::newRow("a loaded file with a time of day") << QByteArray() << QByteArray("14.04.2026 12:00\r\n5\r\n-7\r\n")
                                                      << "OB-Energy_Datum.csv"
                                                      << QByteArray("date;Wh\r\n2026-04-14;5\r\n2026-04-15;-7\r\n");
    QTest::newRow("no bars") << QByteArray() << QByteArray() << "OB-Energy_Datum.csv" << QByteArray("date;Wh\r\n");
}

void TestWindowArchive::exportCsv()
{
    QFETCH(QByteArray, dump);
    QFETCH(QByteArray, file);
    QFETCH(QString, proposal);
    QFETCH(QByteArray, csv);

    TFormFixture f;
    TForm1& form = *f.Form;
    f.Desktop.Clock = QDateTime(QDate(2026, 1, 1), QTime(12, 0));
    if (!dump.isEmpty())
        f.Comm->Deliver(dump);
    if (!file.isEmpty()) {
        f.Desktop.OpenAnswer = f.Dir.filePath(QStringLiteral("in.txt"));
        WriteAll(*f.Desktop.OpenAnswer, file);
        form.Button6->click();
    }
    // Cancelled: nothing written.
    form.ExportCsvAction->trigger();
    QCOMPARE(f.Desktop.SaveRequests.size(), 1);
    QCOMPARE(f.Desktop.SaveRequests.last().FileName,
             file.isEmpty() ? proposal : QDir(f.Dir.path()).filePath(proposal));
    QCOMPARE(f.Desktop.SaveRequests.last().DefaultExt, QStringLiteral("csv"));

    const QString target = f.Dir.filePath(QStringLiteral("export.csv"));
    f.Desktop.SaveAnswer = target;
    form.ExportCsvAction->trigger();
    QCOMPARE(ReadAll(target), csv);
    QCOMPARE(form.LastFolder(), f.Dir.path());
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestWindowArchive::exportPng()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    f.Comm->Deliver(MakeDump(4, 14, {1000, 2000, 3000}));
    QTest::qWait(50);
    f.Desktop.SaveAnswer = f.Dir.filePath(QStringLiteral("chart.png"));
    form.ExportPngAction->trigger();
    QCOMPARE(f.Desktop.SaveRequests.last().FileName, QStringLiteral("OB-Chart_14.04.2026.png"));
    QCOMPARE(f.Desktop.SaveRequests.last().DefaultExt, QStringLiteral("png"));
    QVERIFY(ReadAll(*f.Desktop.SaveAnswer).startsWith("\x89PNG\r\n\x1a\n"));
    const QImage image(*f.Desktop.SaveAnswer);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), form.Chart1->size());
    // The three red bars are in it.
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            red += (c.red() > 180 && c.green() < 60 && c.blue() < 60) ? 1 : 0;
        }
    QVERIFY2(red > 500, qPrintable(QStringLiteral("%1 red pixels").arg(red)));
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestWindowArchive::exportThatCannotBeWritten()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    const QString target = f.Dir.filePath(QStringLiteral("missing/export.csv"));
    f.Desktop.SaveAnswer = target;
    form.ExportCsvAction->trigger();
    form.ExportPngAction->trigger();
    QCOMPARE(f.Desktop.Boxes.size(), 2);
    for (const TTestDesktop::TBox& box : f.Desktop.Boxes) {
        QVERIFY2(box.Text.startsWith(N(target) + QStringLiteral(" could not be saved: ")), qPrintable(box.Text));
        QCOMPARE(box.Icon, miStop);
    }
    QVERIFY(!QFileInfo::exists(target));
}

void TestWindowArchive::historyWindowOneAtATime()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    QVERIFY(Activate(form));
    form.HistoryAction->trigger();
    QPointer<THistoryWindow> history = form.HistoryWindow();
    QVERIFY(history);
    QVERIFY(history->isWindow());
    QCOMPARE(history->parentWidget(), &form);
    QTRY_VERIFY(history->isVisible());
    // It got the writer: the archive is ready for its imports.
    QVERIFY(form.ArchiveWriter());

    // Asked again: the same window, shown again.
    history->hide();
    form.HistoryAction->trigger();
    QCOMPARE(form.HistoryWindow(), history.data());
    QTRY_VERIFY(history->isVisible());

    // Closed: it ends, and the next request makes a new one.
    history->close();
    QTRY_VERIFY(!history);
    QVERIFY(!form.HistoryWindow());
    form.HistoryAction->trigger();
    QVERIFY(form.HistoryWindow());

    // Closing the main window ends it first, then the writer.
    history = form.HistoryWindow();
    form.Shutdown();
    QVERIFY(!history);
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

OMBRIX_TEST_MAIN(TestWindowArchive)
#include "tst_window_archive.moc"
