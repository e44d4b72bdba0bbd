// The receive assembly finding its feet again, through the real serial link
// on the simulated logger's pseudo-terminal: a stray byte, a port switched
// in the middle of a message, a read-out that lost a byte or paused, each
// costs at most the message it hit.

#include "archive/Archive.h"
#include "serial/XComm.h"
#include "widgets/Controls.h"
#include "widgets/Memo.h"
#include "testing/FormFixture.h"
#include "testing/LoggerSimProcess.h"
#include "testing/TestMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QtTest>

class TestReceiveRecovery : public QObject {
    Q_OBJECT
private slots:
    void strayByteThenLiveValuesAfterAPause();
    void portSwitchedInTheMiddleOfAMessage();
    void faultyReadOutDoesNotSpoilTheNext_data();
    void faultyReadOutDoesNotSpoilTheNext();
    void heldUpProgramKeepsTheReadOut();
    void boxOpenWhileLiveValuesCome_data();
    void boxOpenWhileLiveValuesCome();
};

namespace {

// The readings of a simulator "live" line: P, Us, Un, T.
QStringList Readings(const QString& liveLine)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("P=(-?\\d+) Us=(-?\\d+) Un=(-?\\d+) T=(-?\\d+)$")).match(liveLine);
    return m.hasMatch() ? QStringList{m.captured(1), m.captured(2), m.captured(3), m.captured(4)} : QStringList();
}

QStringList Shown(const TForm1& form)
{
    return {form.Leistung->text(), form.SolarU->text(), form.NetzU->text(), form.Temperatur->text()};
}

// A simulated logger without live values of its own (they come on
// request), for a window whose port of the given name is its pty.
struct TLogger {
    explicit TLogger(const QStringList& extra = {})
        : sim(QStringList{QStringLiteral("--interval"), QStringLiteral("0")} + extra, true)
    {
    }
    TLoggerSimProcess sim;
};

void Route(TForm1& form, const QString& port, const TLogger& logger)
{
    form.XComm1->PortDevices[port] = logger.sim.Link;
}

} // namespace

void TestReceiveRecovery::strayByteThenLiveValuesAfterAPause()
{
    TLogger logger;
    QVERIFY(logger.sim.WaitReady());
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    Route(form, QStringLiteral("COM2"), logger);
    form.ComPort->SetItemIndex(1);
    QVERIFY(form.XComm1->GetOpened());

    // A stray byte with a live message right behind it: one collection of
    // seven bytes, no message (the framing rule stands).
    QCOMPARE(logger.sim.Ask("stray 5A"), QStringLiteral("ok stray 5A"));
    QCOMPARE(logger.sim.Ask("send-live"), QStringLiteral("ok send-live"));
    QVERIFY(logger.sim.WaitForLine(QStringLiteral("^live "), 3000));
    QTRY_COMPARE(form.RBytes->text(), QStringLiteral("7"));
    QCOMPARE(form.Memo1->LineCount(), 1);

    // The next message comes after the line was quiet: the seven bytes are
    // given up and the message is shown.
    QTest::qWait(700);
    QCOMPARE(logger.sim.Ask("send-live"), QStringLiteral("ok send-live"));
    const std::optional<QString> live = logger.sim.WaitForLine(QStringLiteral("^live "), 3000);
    QVERIFY(live);
    QTRY_COMPARE(Shown(form), Readings(*live));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.Memo1->LineCount(), 7);
    QCOMPARE(form.RxCount, 0);
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestReceiveRecovery::portSwitchedInTheMiddleOfAMessage()
{
    // COM2's logger is in the middle of a read-out (it pauses after 100
    // bytes) when the operator switches to COM3, whose logger sends live
    // values at once: they are shown, not added to COM2's bytes.
    TLogger first({QStringLiteral("--dump-pause"), QStringLiteral("100:5000")});
    TLogger second;
    QVERIFY(first.sim.WaitReady());
    QVERIFY(second.sim.WaitReady());
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    Route(form, QStringLiteral("COM2"), first);
    Route(form, QStringLiteral("COM3"), second);
    form.ComPort->SetItemIndex(1);
    form.Button2->click();
    QVERIFY(first.sim.WaitForLine(QStringLiteral("^fault pause after=100"), 3000));
    QTRY_COMPARE(form.RBytes->text(), QStringLiteral("100"));

    form.ComPort->SetItemIndex(2);
    QCOMPARE(second.sim.Ask("send-live"), QStringLiteral("ok send-live"));
    const std::optional<QString> live = second.sim.WaitForLine(QStringLiteral("^live "), 3000);
    QVERIFY(live);
    QTRY_COMPARE(Shown(form), Readings(*live));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
    QCOMPARE(form.Memo2->LineCount(), 0);
}

void TestReceiveRecovery::faultyReadOutDoesNotSpoilTheNext_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("a byte lost") << QByteArray("drop-next-dump 100");
    QTest::newRow("a long pause inside") << QByteArray("pause-next-dump 100 700");
}

void TestReceiveRecovery::faultyReadOutDoesNotSpoilTheNext()
{
    QFETCH(QByteArray, fault);
    TLogger logger({QStringLiteral("--start"), QStringLiteral("14.04"), QStringLiteral("--values"),
                    QStringLiteral("1000,2000,3000")});
    QVERIFY(logger.sim.WaitReady());
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    Route(form, QStringLiteral("COM2"), logger);
    form.ComPort->SetItemIndex(1);

    QVERIFY(logger.sim.Ask(fault).startsWith(QLatin1String("ok ")));
    form.Button2->click();
    QVERIFY(logger.sim.WaitForLine(QStringLiteral("^tx dump"), 5000));
    QTest::qWait(200);
    // Nothing of the faulty read-out is shown as one.
    QCOMPARE(form.Memo2->LineCount(), 0);
    QCOMPARE(form.Memo3->LineCount(), 0);
    QVERIFY(f.Desktop.Boxes.isEmpty());

    // The next Get Data, after the line was quiet, shows the logger's
    // read-out exactly.
    QTest::qWait(600);
    form.Button2->click();
    QVERIFY(logger.sim.WaitForLine(QStringLiteral("^tx dump days=3 start=14.04"), 5000));
    QTRY_COMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.Memo3->Text(), QStringLiteral("14.04.2026\n1000\n2000\n3000\n"));
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(form.RxCount, 0);
    QVERIFY(f.Desktop.Boxes.isEmpty());
}

void TestReceiveRecovery::heldUpProgramKeepsTheReadOut()
{
    // The logger sends its read-out without a pause, but the program is
    // held up for a second in the middle of it (a busy or swapping PC): the
    // bytes that waited meanwhile belong to the read-out, which is shown.
    TLogger logger({QStringLiteral("--start"), QStringLiteral("14.04"), QStringLiteral("--values"),
                    QStringLiteral("1000,2000,3000")});
    QVERIFY(logger.sim.WaitReady());
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    Route(form, QStringLiteral("COM2"), logger);
    form.ComPort->SetItemIndex(1);

    form.Button2->click();
    QTRY_VERIFY(form.RxCount > 0);
    QVERIFY(form.RxCount < 200);
    QThread::msleep(1000);
    QVERIFY(logger.sim.WaitForLine(QStringLiteral("^tx dump days=3 start=14.04"), 5000));
    QTRY_COMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.Memo3->Text(), QStringLiteral("14.04.2026\n1000\n2000\n3000\n"));
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(form.RxCount, 0);
    QVERIFY(f.Desktop.Boxes.isEmpty());

    // Live values right behind a held-up read: not folded into leftovers.
    QThread::msleep(700); // the line quiet, the program free to see it
    QCoreApplication::processEvents();
    QCOMPARE(logger.sim.Ask("send-live"), QStringLiteral("ok send-live"));
    const std::optional<QString> live = logger.sim.WaitForLine(QStringLiteral("^live "), 3000);
    QVERIFY(live);
    QTRY_COMPARE(Shown(form), Readings(*live));
}

void TestReceiveRecovery::boxOpenWhileLiveValuesCome_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("boxOpenMs");
    QTest::newRow("4 messages a second, box open 3 s") << 250 << 3000;
    QTest::newRow("20 messages a second, box open 2 s") << 50 << 2000;
}

void TestReceiveRecovery::boxOpenWhileLiveValuesCome()
{
    // A read-out with a zero start date opens its box inside the data
    // event; the logger goes on sending live values meanwhile. Once the box
    // is closed, every message is shown as if no box had been open, none
    // is taken for a read-out, and the archive got each one as it came.
    QFETCH(int, intervalMs);
    QFETCH(int, boxOpenMs);
    TLogger logger({QStringLiteral("--start"), QStringLiteral("00.04"), QStringLiteral("--values"),
                    QStringLiteral("1000,2000,3000"), QStringLiteral("--interval"), QString::number(intervalMs)});
    QVERIFY(logger.sim.WaitReady());
    QCOMPARE(logger.sim.Ask(QByteArray("live off")), QStringLiteral("ok live off"));
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    Route(form, QStringLiteral("COM2"), logger);
    form.ComPort->SetItemIndex(1);
    QVERIFY(form.ArchiveSettings());

    QDateTime boxOpened;
    QDateTime boxClosed;
    f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        boxOpened = QDateTime::currentDateTime();
        QCOMPARE(logger.sim.Ask(QByteArray("live on")), QStringLiteral("ok live on"));
        QEventLoop box;
        QTimer::singleShot(boxOpenMs, &box, &QEventLoop::quit);
        box.exec();
        boxClosed = QDateTime::currentDateTime();
    };
    f.Desktop.RealClock = true;
    form.Button2->click();
    QTRY_VERIFY_WITH_TIMEOUT(boxClosed.isValid(), 10000);
    QCOMPARE(f.Desktop.BoxTexts(), QStringList{"Datum ist nicht OK!!!"});
    QCOMPARE(logger.sim.Ask(QByteArray("live off")), QStringLiteral("ok live off"));
    QTest::qWait(300);
    const QStringList sent = logger.sim.LinesStarting(QStringLiteral("live "));
    QVERIFY2(sent.size() >= boxOpenMs / intervalMs / 2, qPrintable(QString::number(sent.size())));
    QTRY_COMPARE(form.Memo1->LineCount(), 1 + 6 * static_cast<int>(sent.size()));
    QCOMPARE(Shown(form), Readings(sent.last()));
    // One read-out, the logger's, and no other box.
    QCOMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(f.Desktop.BoxTexts(), QStringList{"Datum ist nicht OK!!!"});

    // The archive: the read-out as it came (before the box), every sample.
    const TArchiveConfig config = *form.ArchiveSettings();
    form.Shutdown();
    TArchive archive(config);
    QCOMPARE(archive.RawSampleCount(), static_cast<qint64>(sent.size()));
    {
        // A zero start date has no days to look it up by: read the row.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(config.SqliteFile);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT read_at FROM readout")));
        QVERIFY(q.next());
        const QDateTime readAt = QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong());
        QVERIFY2(readAt <= boxOpened, qPrintable(readAt.toString(Qt::ISODateWithMs)));
        QVERIFY(!q.next());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    const TDaySamples samples = archive.Samples(boxOpened.toMSecsSinceEpoch(), boxClosed.toMSecsSinceEpoch());
    QVERIFY2(static_cast<qsizetype>(samples.Raw.size()) >= sent.size() / 2, qPrintable(QString::number(samples.Raw.size())));
}

OMBRIX_TEST_MAIN(TestReceiveRecovery)
#include "tst_receive_recovery.moc"
