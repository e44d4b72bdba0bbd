// The window's automatic read-outs ([Schedule] InWindow=1), through the real
// serial link on the simulated logger: a read-out the schedule makes is
// shown exactly as one of Get Data; what the archive holds of the read-outs
// is shown in the chart's menu and the history window, and an archive whose
// newest day is old is warned of once a day. Off (the default), nothing is
// sent by itself.

#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "link/EnergyDump.h"
#include "serial/XComm.h"
#include "shell/HistoryWindow.h"
#include "testing/FormFixture.h"
#include "testing/LoggerSimProcess.h"
#include "testing/TestMain.h"
#include "widgets/Chart.h"
#include "widgets/Controls.h"
#include "widgets/Memo.h"

#include <QAction>
#include <QMenu>
#include <QSysInfo>
#include <QtTest>

class TestWindowSchedule : public QObject {
    Q_OBJECT
private slots:
    void scheduledReadoutShownAsGetData();
    void offSendsNothingByItself();
    void oldArchiveWarnedOf();
};

namespace {

QByteArray Settings(const QString& device, bool automatic)
{
    QByteArray ini = "[Comport]\r\nDeviceName=COM2\r\n[Ports]\r\nCOM2=" + device.toLocal8Bit() + "\r\n";
    if (automatic)
        ini += "[Schedule]\r\nInWindow=1\r\n";
    return ini;
}

QStringList Lines(const TMemo& memo)
{
    return memo.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// With automatic read-outs on and no read-out in the archive, the window
// reads the logger out at start: Memo2, Memo3, the labels and the chart as
// after Get Data; the chart's menu then names the read-out.
void TestWindowSchedule::scheduledReadoutShownAsGetData()
{
    TLoggerSimProcess sim(QStringList{QStringLiteral("--days"), QStringLiteral("20"), QStringLiteral("--interval"),
                                      QStringLiteral("0")},
                          true);
    QVERIFY(sim.WaitReady());
    TFormFixture f(new TXComm, Settings(sim.Link, true), true);
    f.Desktop.RealClock = true;
    TForm1& form = *f.Form;
    QVERIFY(form.XComm1->GetOpened());
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01 GetData"), 30000));
    const std::optional<QString> sent = sim.WaitForLine(QStringLiteral("^tx dump days=20"), 10000);
    QVERIFY(sent);
    QTRY_COMPARE_WITH_TIMEOUT(form.Memo2->LineCount(), 255, 10000);
    QCOMPARE(form.Tage->text(), QStringLiteral("20"));
    const QStringList log = Lines(*form.Memo3);
    QCOMPARE(log.size(), 21);
    QCOMPARE(log.first(), form.Datum->text());
    QCOMPARE(form.Series1->Count(), 20);
    QVERIFY(f.Desktop.Boxes.isEmpty());

    // The archive has it: the menu says when, and that no day is at risk.
    QTRY_VERIFY_WITH_TIMEOUT(form.ReadoutStateAction->text().startsWith(QStringLiteral("Newest read-out: ")), 15000);
    QVERIFY2(form.ReadoutStateAction->text().endsWith(QStringLiteral(", 126 days before unread days are overwritten")),
             qPrintable(form.ReadoutStateAction->text()));
    QCOMPARE(form.ReadoutAction->text(), QStringLiteral("Read out now (automatic read-outs on)"));
    form.ShowHistory();
    QVERIFY(form.HistoryWindow());
    QVERIFY2(form.HistoryWindow()->ReadoutsLine().contains(QStringLiteral("126")),
             qPrintable(form.HistoryWindow()->ReadoutsLine()));

    // Asked for again from the menu: a second read-out, shown anew.
    form.Memo2->ClearLines();
    form.ReadoutAction->trigger();
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01 GetData"), 10000));
    QTRY_COMPARE_WITH_TIMEOUT(form.Memo2->LineCount(), 255, 10000);
    form.Shutdown();
}

// Off: the window sends nothing by itself, and the menu's "Read out now"
// is Get Data.
void TestWindowSchedule::offSendsNothingByItself()
{
    TLoggerSimProcess sim(QStringList{QStringLiteral("--interval"), QStringLiteral("0")}, true);
    QVERIFY(sim.WaitReady());
    TFormFixture f(new TXComm, Settings(sim.Link, false), true);
    TForm1& form = *f.Form;
    QVERIFY(form.XComm1->GetOpened());
    QCOMPARE(form.ReadoutAction->text(), QStringLiteral("Read out now"));
    QVERIFY(!sim.WaitForLine(QStringLiteral("^rx "), 2000));
    form.ReadoutAction->trigger();
    QVERIFY(sim.WaitForLine(QStringLiteral("^rx 00 01 GetData"), 10000));
    QTRY_COMPARE_WITH_TIMEOUT(form.Memo2->LineCount(), 255, 10000);
    form.Shutdown();
}

// An archive whose newest day is 101 days old: a box that does not wait
// says so once, with the days left; the menu says how many.
void TestWindowSchedule::oldArchiveWarnedOf()
{
    TFormFixture probe; // for a folder of its own
    const QString database = probe.Dir.filePath(QStringLiteral("ombrix-evaluation.sqlite"));
    const QDate today = probe.Desktop.Clock.date();
    {
        TArchive archive(SqliteArchiveConfig(database, QSysInfo::machineHostName()));
        const QDate last = today.addDays(-101);
        const QDate first = last.addDays(-2);
        QVERIFY(archive.StoreReadout(LoggerReadout(BuildEnergyDump(first.month(), first.day(), {1, 2, 3}),
                                                   QDateTime(last, QTime(21, 30)), QStringLiteral("COM2"))));
    }
    probe.Form.reset();
    TForm1 form(probe.Desktop, new TFakeComm);
    QTRY_VERIFY_WITH_TIMEOUT(!probe.Desktop.Notices.isEmpty(), 15000);
    const TTestDesktop::TNotice warning = probe.Desktop.Notices.last();
    QCOMPARE(warning.Key, QStringLiteral("schedule"));
    QVERIFY2(warning.Box.Text.contains(QStringLiteral("is 101 days old")), qPrintable(warning.Box.Text));
    QVERIFY2(warning.Box.Text.contains(QStringLiteral("within 25 days")), qPrintable(warning.Box.Text));
    QVERIFY(form.ReadoutStateAction->text().endsWith(QStringLiteral(", 25 days before unread days are overwritten")));
    QCOMPARE(probe.Desktop.Notices.size(), 1); // once
    form.Shutdown();
}

OMBRIX_TEST_MAIN(TestWindowSchedule)
#include "tst_window_schedule.moc"
