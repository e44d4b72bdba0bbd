// The receive assembly finding its feet again, through the real serial link
// on the simulated logger's pseudo-terminal: a stray byte, a port switched
// in the middle of a message, a read-out that lost a byte or paused, each
// costs at most the message it hit.

#include "link/XComm.h"
#include "widgets/Controls.h"
#include "testing/FormFixture.h"
#include "testing/LoggerSimProcess.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

class TestReceiveRecovery : public QObject {
    Q_OBJECT
private slots:
    void strayByteThenLiveValuesAfterAPause();
    void portSwitchedInTheMiddleOfAMessage();
    void faultyReadOutDoesNotSpoilTheNext_data();
    void faultyReadOutDoesNotSpoilTheNext();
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

QTEST_MAIN(TestReceiveRecovery)
#include "tst_receive_recovery.moc"
