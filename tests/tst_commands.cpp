// Logger commands through the real serial link on a pseudo-terminal: the
// exact bytes of every frame, the confirmations, the test time, and what
// happens without a port or with a device that stops taking bytes.

#include "widgets/Chart.h"
#include "serial/XComm.h"
#include "widgets/Controls.h"
#include "testing/FormFixture.h"
#include "pty/PtyPair.h"
#include "testing/TestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <termios.h>

// Presses the form's command buttons and compares what comes out at the far end of a
// pseudo-terminal with literal frames. Most tests build a fresh TLinkedForm, whose test desktop
// supplies the clock, answers the message boxes from a list and records their texts, so clock and
// answers must be set before the click that uses them. Some tests send bytes the other way,
// writing read-outs or live values into the pty and watching the form's fields. QtTest runs the
// slots one after another, and frames once for each row of frames_data.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void restartReadsClockAfterAnswer();
    void confirmationTexts();
    void emptiedHourSendsZero();
    void typedMinuteClampedBeforeClick();
    void withoutPort();
    void frameStopsAtByteNotTaken();
    void readOutArrivesInSmallChunks();
    void bytesDuringOwnBoxReportedAfterwards();
    void dataHandledDuringConfirmation();
};

namespace {

// A window whose port "COM2" is a fresh pty, opened through the radio group.
struct TLinkedForm {
    TLinkedForm() : f(new TXComm)
    {
        // The link has to exist and be mapped to COM2 before the radio group moves to index 1,
        // because that selection opens the port.
        const QString link = f.Dir.filePath(QStringLiteral("ttyLOGGER"));
        pty.MakeLink(link);
        f.Form->XComm1->PortDevices[QStringLiteral("COM2")] = link;
        f.Form->ComPort->SetItemIndex(1);
    }
    // Everything the logger received so far.
    QByteArray Received(int atLeast = 0, int timeoutMs = 1000) { return pty.Read(atLeast, timeoutMs); }

    // Members are destroyed in reverse order, so declaring the pty first keeps it alive until the
    // form and its port are gone.
    PtyPair pty;
    TFormFixture f;
};

} // namespace

// Each row gives its values in the order of the columns, and frames fetches them by the same names
// and types. In the Set Time and RESTART rows the bytes after the command are hour, minute,
// second, month and day: 14 April 10:15:42 with test time 23:59 gives 17 3B 2A 04 0E. Test time
// replaces only hour and minute; the seconds 2A (42) and the date still come from the clock.
void TestCommands::frames_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<bool>("testTime");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QList<TMsgResult>>("answers");
    QTest::addColumn<QByteArray>("frame");

    const QDateTime dec3(QDate(2026, 12, 3), QTime(8, 5, 9));
    const QDateTime apr14(QDate(2026, 4, 14), QTime(10, 15, 42));
    const QList<TMsgResult> none;
    QTest::newRow("Get Data") << "Button2" << dec3 << false << 0 << 0 << none << TFormFixture::Hex("00 01");
    QTest::newRow("Set Time from the clock")
        << "Button1" << dec3 << false << 0 << 0 << none << TFormFixture::Hex("00 02 08 05 09 0C 03");
    QTest::newRow("Set Time with test time")
        << "Button1" << apr14 << true << 23 << 59 << none << TFormFixture::Hex("00 02 17 3B 2A 04 0E");
    QTest::newRow("RESTART yes") << "Button4" << dec3 << false << 0 << 0 << QList<TMsgResult>{mrYes}
                                 << TFormFixture::Hex("00 04 08 05 09 0C 03");
    QTest::newRow("RESTART yes with test time") << "Button4" << apr14 << true << 0 << 7
                                                << QList<TMsgResult>{mrYes}
                                                << TFormFixture::Hex("00 04 00 07 2A 04 0E");
    QTest::newRow("RESTART no") << "Button4" << dec3 << false << 0 << 0 << QList<TMsgResult>{mrNo} << QByteArray();
    QTest::newRow("ClearEE-Prom yes") << "Button3" << dec3 << false << 0 << 0 << QList<TMsgResult>{mrYes}
                                      << TFormFixture::Hex("00 03");
    QTest::newRow("ClearEE-Prom no") << "Button3" << dec3 << false << 0 << 0 << QList<TMsgResult>{mrNo}
                                     << QByteArray();
    // 5:30 stays in the fields while the box is off, so the frame must carry 08 05 from the clock.
    QTest::newRow("test time switched off again")
        << "Button1" << dec3 << false << 5 << 30 << none << TFormFixture::Hex("00 02 08 05 09 0C 03");
}

void TestCommands::frames()
{
    QFETCH(QString, button);
    QFETCH(QDateTime, clock);
    QFETCH(bool, testTime);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QList<TMsgResult>, answers);
    QFETCH(QByteArray, frame);
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    QVERIFY(form.XComm1->GetOpened());
    w.f.Desktop.Clock = clock;
    w.f.Desktop.Answers = answers;
    // The fields are filled while the box is checked, and only then does the box take the row's
    // state. That is how the last row ends up with test time entered but switched off.
    form.CheckBox1->setChecked(true);
    form.hour->SetValue(hour);
    form.minute->SetValue(minute);
    form.CheckBox1->setChecked(testTime);
    // Taken after the setup, so that only clock reads caused by the button count below.
    const int readsBefore = w.f.Desktop.ClockReads;
    // QAbstractButton::click does nothing on a disabled button, so this handler is called
    // directly.
    if (button == QLatin1String("Button3"))
        form.Guard([&] { form.Button3Click(form.Button3); }); // the button itself stays disabled
    else
        form.findChild<QPushButton*>(button)->click();
    // Asking for one byte more than expected makes a surplus byte show up as a mismatch. For an
    // empty frame this waits for a first byte that must not come.
    QCOMPARE(w.Received(frame.size() + 1, frame.isEmpty() ? 300 : 500), frame);
    // Holds the boxes to one per listed answer, so a row without answers also proves that no box
    // appeared.
    QCOMPARE(w.f.Desktop.Boxes.size(), answers.size());
    // A confirmation answered No reads no clock and sends nothing.
    if (!answers.isEmpty() && answers.first() == mrNo)
        QCOMPARE(w.f.Desktop.ClockReads, readsBefore);
    QVERIFY(!form.Button3->isEnabled());
}

void TestCommands::restartReadsClockAfterAnswer()
{
    TLinkedForm w;
    w.f.Desktop.Clock = QDateTime(QDate(2026, 12, 3), QTime(8, 5, 9));
    w.f.Desktop.Answers = {mrYes};
    // The clock passes midnight while the question is open. A time taken before the answer would
    // give 08 05 09 0C 03 instead of 00 00 01 0C 04.
    w.f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        w.f.Desktop.Clock = QDateTime(QDate(2026, 12, 4), QTime(0, 0, 1));
    };
    w.f.Form->Button4->click();
    QCOMPARE(w.Received(8, 500), TFormFixture::Hex("00 04 00 00 01 0C 04"));
}

void TestCommands::confirmationTexts()
{
    // No answers are listed here, and the last check holds that neither question then leads to a
    // frame.
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    form.Guard([&] { form.Button3Click(form.Button3); });
    form.Button4->click();
    QCOMPARE(w.f.Desktop.BoxTexts(),
             (QStringList{QStringLiteral("Daten wirklich löschen?"), "Wollen Sie wirklich einen RESTART?"}));
    for (const TTestDesktop::TBox& box : w.f.Desktop.Boxes) {
        QCOMPARE(box.Caption, QStringLiteral("Achtung!!"));
        QCOMPARE(box.Buttons, mbYesNo);
        QCOMPARE(box.Icon, miNone);
    }
    QCOMPARE(w.Received(1, 200), QByteArray());
}

void TestCommands::emptiedHourSendsZero()
{
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    w.f.Desktop.Clock = QDateTime(QDate(2026, 12, 3), QTime(8, 5, 9));
    form.CheckBox1->setChecked(true);
    form.minute->SetValue(12);
    // Empties the edit inside the field directly. The frame must then carry hour 00 next to minute
    // 0C (12), with second 09 still from the clock, and the field itself must show 0 afterwards.
    form.hour->Edit()->clear();
    form.Button1->click();
    QCOMPARE(w.Received(8, 500), TFormFixture::Hex("00 02 00 0C 09 0C 03"));
    QCOMPARE(form.hour->text(), QStringLiteral("0"));
}

void TestCommands::typedMinuteClampedBeforeClick()
{
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    w.f.Desktop.Clock = QDateTime(QDate(2026, 12, 3), QTime(8, 5, 9));
    form.show();
    // Keyboard focus needs an active window, so the focus checks below depend on this wait.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Clicks near the left edge, where the indicator is, since the middle of a wide check box can
    // lie outside the area that reacts.
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton, {}, QPoint(6, 8));
    form.minute->setFocus();
    QTRY_VERIFY(form.minute->hasFocus());
    form.minute->Edit()->selectAll();
    QTest::keyClicks(form.minute, QStringLiteral("75"));
    // The out-of-range 75 may stand while it is being typed; it becomes 59 (3B) only through the
    // click on the button.
    QCOMPARE(form.minute->text(), QStringLiteral("75"));
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(form.minute->text(), QStringLiteral("59"));
    QCOMPARE(w.Received(8, 500), TFormFixture::Hex("00 02 00 3B 09 0C 03"));

    // A frame made while a field still has the focus (as a shortcut key
    // would) is clamped all the same: RESTART with 99 typed into the hour
    // and -4 into the minute.
    form.hour->setFocus();
    QTRY_VERIFY(form.hour->hasFocus());
    form.hour->Edit()->selectAll();
    QTest::keyClicks(form.hour, QStringLiteral("99"));
    form.minute->Edit()->setText(QStringLiteral("-4"));
    w.f.Desktop.Answers = {mrYes};
    // Calling the handler directly moves no focus, so the clamping cannot come from the field
    // losing it. 99 becomes 23 (17) and -4 becomes 0.
    form.Button4Click(form.Button4);
    QVERIFY(form.hour->hasFocus());
    QCOMPARE(form.hour->text(), QStringLiteral("23"));
    QCOMPARE(form.minute->text(), QStringLiteral("0"));
    QCOMPARE(w.Received(8, 500), TFormFixture::Hex("00 04 17 00 09 0C 03"));
}

void TestCommands::withoutPort()
{
    // No port is selected here, so every command ends in the error box. Get Data still empties
    // both memos first, and RESTART still asks its question before the port is found missing.
    TFormFixture f(new TXComm);
    TForm1& form = *f.Form;
    form.Memo2->AddLine(QStringLiteral("AA"));
    form.Memo3->AddLine(QStringLiteral("14.04.2002"));
    form.Button2->click();
    QCOMPARE(form.Memo2->LineCount(), 0);
    QCOMPARE(form.Memo3->LineCount(), 0);
    form.Button1->click();
    f.Desktop.Answers = {mrYes};
    form.Button4->click();
    QCOMPARE(f.Desktop.BoxTexts(), (QStringList{"Device not opened.", "Device not opened.",
                                                "Wollen Sie wirklich einen RESTART?", "Device not opened."}));
}

void TestCommands::frameStopsAtByteNotTaken()
{
    // A device that stops taking bytes: the frame ends at the first byte
    // not taken, with an error, and the logger gets no part of it.
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    auto* link = qobject_cast<TXComm*>(form.XComm1);
    QVERIFY(link && link->Port());
    // This is the descriptor the form itself writes through, so suspending output on it stalls the
    // form's own frame.
    const int fd = link->Port()->handle();
    QCOMPARE(::tcflow(fd, TCOOFF), 0);
    form.Button1->click();
    // One box for the whole frame shows that sending stopped at the first failure instead of
    // reporting each remaining byte.
    QCOMPARE(w.f.Desktop.Boxes.size(), 1);
    QVERIFY2(w.f.Desktop.Boxes.first().Text.contains(QStringLiteral("byte 1")),
             qPrintable(w.f.Desktop.Boxes.first().Text));
    QCOMPARE(w.f.Desktop.Boxes.first().Caption, QStringLiteral("Ombrix_Evaluation"));
    QCOMPARE(::tcflow(fd, TCOON), 0);
    // With output resumed, a byte still held back would get through during this pause and fail the
    // next check.
    QTest::qWait(100);
    QCOMPARE(w.Received(1, 300), QByteArray());
    // The link goes on working for the next frame.
    form.Button2->click();
    QCOMPARE(w.Received(3, 500), TFormFixture::Hex("00 01"));
}

void TestCommands::readOutArrivesInSmallChunks()
{
    // A read-out trickling in as a line delivers it is decoded once.
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    w.f.Desktop.Clock = QDateTime(QDate(2026, 12, 15), QTime(8, 0));
    // Bytes 1 and 2 appear as the start date 01.12., and bytes 3 and 4 as the first value, low
    // byte first: E8 03 is 0x03E8, or 1000. The year 2026 is not in the dump and matches the test
    // clock.
    QByteArray dump(255, '\0');
    dump[0] = 8;
    dump[1] = 12;
    dump[2] = 1;
    dump[3] = static_cast<char>(0xE8);
    dump[4] = 0x03;
    form.Button2->click();
    QCOMPARE(w.Received(3, 500), TFormFixture::Hex("00 01"));
    // 255 bytes make 36 chunks of 7 and a last one of 3. The short wait runs the event loop
    // between writes, so the form can meet an incomplete read-out many times.
    for (int i = 0; i < dump.size(); i += 7) {
        QVERIFY(w.pty.Write(dump.mid(i, 7)));
        QTest::qWait(2);
    }
    QTRY_COMPARE(form.Memo2->LineCount(), 255);
    // Gives a second decoding time to add lines, which a check made as soon as 255 is reached
    // would miss.
    QTest::qWait(50);
    QCOMPARE(form.Memo2->LineCount(), 255);
    QCOMPARE(form.RxCount, 0);
    QCOMPARE(form.Tage->text(), QStringLiteral("3"));
    QCOMPARE(form.Memo3->Line(0), QStringLiteral("01.12.2026"));
    QCOMPARE(form.Memo3->Line(1), QStringLiteral("1000"));
    QCOMPARE(form.Series1->Count(), 3);
}

void TestCommands::bytesDuringOwnBoxReportedAfterwards()
{
    // A read-out with a zero start date makes the data handler show its box.
    // A live-values message arriving while the box is open is not handled
    // inside it, and is shown once the box is closed, without further input.
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    // A failing QVERIFY inside the lambda leaves only the lambda. The -1 then survives and makes
    // the comparison further down fail.
    int memo1WhileOpen = -1;
    w.f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        QVERIFY(w.pty.Write(TFormFixture::Hex("11 64 A5 E6 C8 00")));
        QEventLoop loop; // a modal box lets the event loop run
        // Nothing else ends this loop, so the timer sets how long the form has to handle the
        // message too early.
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        memo1WhileOpen = form.Memo1->LineCount();
    };
    QByteArray dump(255, '\0');
    dump[0] = 4;
    QVERIFY(w.pty.Write(dump));
    // The box opens inside this wait, and the nested loop must return before the condition is
    // looked at again, so memo1WhileOpen is set by the next checks.
    QTRY_COMPARE(w.f.Desktop.Boxes.size(), 1);
    QCOMPARE(w.f.Desktop.Boxes.first().Text, QStringLiteral("Datum ist nicht OK!!!"));
    QCOMPARE(memo1WhileOpen, 1);
    // The memo goes from 1 line to 7, which fits one line for each of the six message bytes.
    QTRY_COMPARE(form.Memo1->LineCount(), 7);
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("6"));
}

void TestCommands::dataHandledDuringConfirmation()
{
    // While RESTART asks for confirmation, live values are still shown.
    TLinkedForm w;
    TForm1& form = *w.f.Form;
    int memo1WhileOpen = -1;
    w.f.Desktop.Answers = {mrNo};
    w.f.Desktop.WhileBoxOpen = [&](const TTestDesktop::TBox&) {
        QVERIFY(w.pty.Write(TFormFixture::Hex("11 64 A5 E6 C8 00")));
        // Runs the event loop inside the open question, so the lines must appear before the answer
        // is given, unlike with the data handler's own box.
        QTRY_COMPARE(form.Memo1->LineCount(), 7);
        memo1WhileOpen = form.Memo1->LineCount();
    };
    form.Button4->click();
    QCOMPARE(memo1WhileOpen, 7);
    QCOMPARE(w.Received(1, 200), QByteArray());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
OMBRIX_TEST_MAIN(TestCommands)
#include "tst_commands.moc"
