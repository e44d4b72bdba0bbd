// The main window: layout, keyboard order, the port radio group, the spin
// edits, the default error display, Clear and start-up.

#include "link/EnergyDump.h"
#include "widgets/Chart.h"
#include "shell/Application.h"
#include "widgets/Controls.h"
#include "shell/ErrorDisplay.h"
#include "testing/FormFixture.h"
#include "testing/TestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QtTest>

// Drives the main window as a user, its code and its serial link would, and compares what the
// controls then show. Tests that need the form build their own TFormFixture, so no state passes
// between them; it gives the form, a link whose Deliver hands in bytes and whose Calls lists what
// was opened and closed, and a desktop that collects message boxes. The rest build a bare
// TRadioGroup or TCSpinEdit, or call the error code directly. Tests of focus, mouse or real
// geometry must show the window and wait for it before acting.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void windowProperties();
    // Qt Test pairs a slot with the table slot of the same name plus "_data" and runs it once per
    // row. Renaming one without the other leaves the test without its rows, and QFETCH then has
    // nothing to read.
    void layout_data();
    void layout();
    void memos();
    void controlsKeepPlacesOnResize();
    void nothingOverlapsOrIsCut();
    void tabOrder();

    void radioGroupFromCode_data();
    void radioGroupFromCode();
    void radioGroupRaisesInsideAssignment();
    void radioGroupUserClicks();
    void radioGroupLayoutSelectionRaisesNothing();

    void spinEditValues_data();
    void spinEditValues();
    void spinEditClampsOnLeaving();
    void spinEditSteps_data();
    void spinEditSteps();
    void spinEditRefusesLetters();
    void testTimeEnablesSpinEdits();

    void errorDisplayDot_data();
    void errorDisplayDot();
    void handlerErrorShownAndToolGoesOn();
    void startUpErrorShownExitZero();

    void clearEmptiesMemo1Only();
};

void TestMainWindow::windowProperties()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Ombrix_Evaluation"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The size includes the title bar and borders, which the platform adds only once the window is
    // mapped, hence the wait before it.
    QCOMPARE(form.frameGeometry().size(), QSize(672, 516));
    const QRect screen = form.screen()->availableGeometry();
    // Halving drops the lowest bit, so centres of 640 and 641 agree (both 320) when an odd size
    // rounds the other way, while 640 and 642 do not.
    QCOMPARE(form.frameGeometry().center().x() / 2, screen.center().x() / 2);
    QCOMPARE(form.frameGeometry().center().y() / 2, screen.center().y() / 2);
    QVERIFY(!form.Button3->isEnabled());
    QVERIFY(form.Button1->isEnabled() && form.Button2->isEnabled() && form.Button4->isEnabled());
    QVERIFY(!form.CheckBox1->isChecked());
}

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // True makes layout() ignore the width and height of the row's rectangle and measure the
    // caption instead.
    QTest::addColumn<bool>("label"); // a label's width follows its caption

    const auto row = [](const char* name, int l, int t, int w, int h, const QString& text, bool label) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(l, t, w, h) << text << label;
    };
    row("Label1", 304, 64, 78, 13, "Received Bytes:", true);
    // Eleven blanks are the start caption. They still matter, as the label's width is compared
    // with the width of exactly this text.
    row("RBytes", 392, 64, 33, 13, QString(11, QLatin1Char(' ')), true);
    row("Label2", 480, 80, 10, 13, "P:", true);
    row("Label3", 480, 96, 16, 13, "Us:", true);
    row("Label4", 480, 112, 17, 13, "Un:", true);
    row("Label5", 480, 128, 57, 13, "Temperatur:", true);
    row("Leistung", 544, 80, 40, 13, "Leistung", true);
    row("SolarU", 544, 96, 32, 13, "SolarU", true);
    row("NetzU", 544, 112, 30, 13, "NetzU", true);
    row("Temperatur", 544, 128, 54, 13, "Temperatur", true);
    row("Label6", 480, 144, 105, 13, "Aufgezeichnete Tage:", true);
    row("Tage", 608, 144, 25, 13, "Tage", true);
    row("Label7", 480, 160, 59, 13, "Start Datum:", true);
    row("Datum", 608, 160, 31, 13, "Datum", true);
    // A single break is one empty line to a memo, so Memo1 starts with one line, while Memo2 and
    // Memo3, with an empty text, start with none. Line counts in later tests build on this.
    row("Memo1", 72, 8, 97, 73, "\n", false);
    row("Button1", 504, 8, 75, 25, "Set Time", false);
    row("Button2", 504, 40, 75, 25, "Get Data", false);
    row("Button3", 584, 8, 75, 25, "ClearEE-Prom", false);
    row("hour", 368, 8, 57, 22, "0", false);
    row("minute", 432, 8, 57, 22, "0", false);
    row("ComPort", 304, 88, 161, 81, "ComPort", false);
    row("Memo2", 184, 8, 105, 73, "", false);
    row("Button4", 584, 40, 75, 25, "RESTART", false);
    row("CheckBox1", 368, 40, 97, 17, "Test Time", false);
    row("Button5", 8, 8, 57, 25, "Clear", false);
    row("Memo3", 72, 88, 217, 81, "", false);
    row("Button8", 8, 96, 57, 25, "Save Data", false);
    row("Chart1", 8, 192, 649, 281, "TChart", false);
    row("Button6", 8, 136, 57, 25, "Load Data", false);
}

namespace {

// Gives the visible caption of different kinds of control for layout() and for the overlap
// messages. The button cast also takes in check boxes and radio buttons, and the group box cast
// serves the ComPort group. A control of a kind not listed gives an empty string, so a new kind
// needs a branch here before its row can expect a text.
QString TextOf(QWidget* w)
{
    if (auto* label = qobject_cast<TLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* memo = qobject_cast<TMemo*>(w))
        return memo->Text();
    if (auto* spin = qobject_cast<TCSpinEdit*>(w))
        return spin->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    if (auto* chart = qobject_cast<TChart*>(w)) {
        // The chart's title is looked up as the element in the first row and column of the plot's
        // layout. If something else stands there, such as the axes, the cast gives null and the
        // text is empty.
        auto* title = qobject_cast<QCPTextElement*>(chart->plotLayout()->element(0, 0));
        return title ? title->text() : QString();
    }
    return {};
}

} // namespace

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, label);
    TFormFixture f;
    auto* w = f.Form->findChild<QWidget*>(name);
    QVERIFY2(w, qPrintable(name));
    // Geometry is relative to the parent, so the table's coordinates mean something only for
    // direct children of the form.
    QCOMPARE(w->parentWidget(), f.Form.get());
    QCOMPARE(TextOf(w), text);
    // The width depends on the font found on the machine, so it is computed from the caption:
    // Label1 has 78 in its row, but is held to the measured width of "Received Bytes:". Position
    // and the height of 13 stay fixed.
    if (label) {
        QCOMPARE(w->pos(), geometry.topLeft());
        QCOMPARE(w->height(), 13);
        QCOMPARE(w->width(), w->fontMetrics().horizontalAdvance(text));
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
}

// The layout is given in pixels at 96 dpi. At other scalings (Windows at
// 125 % or 150 %; ctest runs this also with QT_SCALE_FACTOR 1.25 and 1.5)
// Qt scales the places and the fonts alike, but text is measured with the
// font at its real size: no two controls may overlap, every one stays
// inside the window, and every caption fits the part of its control that
// shows text. The labels show the widest values they can (a live-values
// message of extremes, a read-out of 126 days; RBytes counts its 255
// bytes), and each label's text is no taller than the label (its lower
// part is not cut off). scripts/windows.sh runs this under Wine 8 and
// Wine 10 too, there with Wine's own faces (tests/wine/layout-wine10.sh).
void TestMainWindow::nothingOverlapsOrIsCut()
{
    TFormFixture f;
    f.Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
    // Sets the link open directly, without choosing a port, so Calls gets no entry and only the
    // delivered bytes matter.
    f.Comm->Opened = true;
    // P 3506, Us 340, Un 255, T -270: the widest each can be.
    f.Comm->Deliver(TFormFixture::Hex("11 FF FF FF 00 00"), true);
    // 65535 is the largest value a 16-bit day can hold.
    std::vector<std::uint16_t> days(126, 65535);
    f.Comm->Deliver(BuildEnergyDump(12, 28, days), true);
    QCOMPARE(f.Form->Leistung->text(), QStringLiteral("3506"));
    QCOMPARE(f.Form->Temperatur->text(), QStringLiteral("-270"));
    QCOMPARE(f.Form->Tage->text(), QStringLiteral("126"));
    QCOMPARE(f.Form->RBytes->text(), QStringLiteral("255"));
    QVERIFY2(f.Form->Datum->text().contains(QStringLiteral("28")), qPrintable(f.Form->Datum->text()));
    QList<TLabel*> labels = f.Form->findChildren<TLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // This equals the number of label rows in layout_data(). A label added to the form must raise
    // it, and one put inside another widget would escape the checks below, since only direct
    // children are searched.
    QCOMPARE(labels.size(), 14);
    // What a label shows is drawn at most once a frame.
    for (TLabel* l : labels)
        QTRY_COMPARE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
    // QFontInfo tells which face was really matched, whereas the form's QFont tells only what was
    // asked for. Logging both helps to explain a width that fails on one machine alone.
    const QFontInfo face(f.Form->Label1->font());
    qInfo("the labels' face: %s, %d px (the window asks for %s, %d px), %d px high", qPrintable(face.family()),
          face.pixelSize(), qPrintable(f.Form->font().family()), f.Form->font().pixelSize(),
          f.Form->Label1->fontMetrics().height());
    // Saves a picture of the filled window when the variable names a file. It comes before the
    // checks, so the picture exists even when one of them fails.
    if (const QString shot = qEnvironmentVariable("OMBRIX_LAYOUT_SHOT"); !shot.isEmpty())
        f.Form->grab().save(shot);

    QList<QWidget*> controls;
    for (QObject* o : f.Form->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Leaves out separate windows such as dialogs, hidden widgets, and helper widgets without
        // a name, none of which takes up a place in the layout.
        if (w && !w->isWindow() && w->isVisible() && !w->objectName().isEmpty())
            controls << w;
    }
    // Guards against passing for lack of anything to compare: the layout table names 29 controls,
    // so a filter that lost many of them would stop here.
    QVERIFY(controls.size() > 20);
    const QRect client = f.Form->rect();
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QWidget* a = controls[i];
        QVERIFY2(client.contains(a->geometry()), qPrintable(a->objectName()));
        // Starting at i + 1 tests a pair once and keeps a control from being compared with itself.
        // Rectangles overlap only if they share a pixel: Button1 covers x from 504 to 578 and
        // Button3 begins at 584, so they are apart.
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget* b = controls[j];
            QVERIFY2(!a->geometry().intersects(b->geometry()),
                     qPrintable(QStringLiteral("%1 (\"%2\") and %3 (\"%4\") overlap")
                                    .arg(a->objectName(), TextOf(a), b->objectName(), TextOf(b))));
        }
    }
    for (TLabel* l : labels) {
        const int high = l->fontMetrics().height();
        QVERIFY2(high <= l->height(), qPrintable(QStringLiteral("%1: \"%2\" is %3 pixels high, has %4")
                                                     .arg(l->objectName(), l->text()).arg(high).arg(l->height())));
    }
    // Returns an empty string when the text fits, else the message for the failure. The style is
    // asked for the part of the control left for its contents, so borders and the check or radio
    // mark are already taken off. initFrom() must come first, because it gives the option the
    // widget's rectangle from which that part is worked out.
    const auto fits = [](QWidget* w, const QString& text, QStyle::SubElement element) {
        QStyleOptionButton option;
        option.initFrom(w);
        option.text = text;
        const int room = w->style()->subElementRect(element, &option, w).width();
        const int needed = w->fontMetrics().horizontalAdvance(text);
        return room >= needed ? QString()
                              : QStringLiteral("%1: \"%2\" needs %3 pixels, has %4")
                                    .arg(w->objectName(), text).arg(needed).arg(room);
    };
    for (QPushButton* b : f.Form->findChildren<QPushButton*>()) {
        const QString problem = fits(b, b->text(), QStyle::SE_PushButtonContents);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    for (QCheckBox* c : f.Form->findChildren<QCheckBox*>()) {
        const QString problem = fits(c, c->text(), QStyle::SE_CheckBoxContents);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    // Radio buttons sit inside the group and not on the form, so the loop over the form's children
    // did not reach them; that is why they are held to their own parent's rectangle here.
    for (QRadioButton* r : f.Form->findChildren<QRadioButton*>()) {
        const QString problem = fits(r, r->text(), QStyle::SE_RadioButtonContents);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(r->parentWidget()->rect().contains(r->geometry()), qPrintable(r->text()));
    }
}

void TestMainWindow::memos()
{
    TFormFixture f;
    for (TMemo* memo : {f.Form->Memo1, f.Form->Memo2, f.Form->Memo3}) {
        QVERIFY(!memo->isReadOnly());
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    // The lone break in Memo1 counts as one line that is empty; without it the count would be 0,
    // as for the other two memos.
    QCOMPARE(f.Form->Memo1->LineCount(), 1);
    QCOMPARE(f.Form->Memo1->Line(0), QString());
    QCOMPARE(f.Form->Memo2->LineCount(), 0);
    QCOMPARE(f.Form->Memo3->LineCount(), 0);
    // The non-visual components carry their design names too.
    for (const char* name : {"XComm1", "Series1", "SaveDialog1", "OpenDialog1"})
        QVERIFY2(f.Form->findChild<QObject*>(QLatin1String(name)), name);
    QCOMPARE(f.Form->SaveDialog1->DefaultExt, QStringLiteral("txt"));
    QCOMPARE(f.Form->OpenDialog1->DefaultExt, QStringLiteral("txt"));
    // Memos wrap lines at their width: a line wider than the box takes
    // more than one row.
    f.Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.Form.get()));
    for (TMemo* memo : {f.Form->Memo1, f.Form->Memo2, f.Form->Memo3}) {
        memo->SetText(QStringLiteral("1\n") + QStringLiteral("wrapped words ").repeated(20));
        QVERIFY(memo->LineRect(1).height() >= 3 * memo->LineRect(0).height());
    }
}

void TestMainWindow::controlsKeepPlacesOnResize()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QMap<QString, QRect> before;
    // Places are kept by object name. A child that turned up only after the resizing would be
    // compared with an empty rectangle and fail.
    for (QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        before[w->objectName()] = w->geometry();
    form.resize(1000, 800);
    // Resize events and any layout they cause are handled in the event loop, so without this wait
    // the places could be compared before anything had a chance to move.
    QTest::qWait(20);
    form.showMaximized();
    QTest::qWait(20);
    form.resize(300, 200);
    QTest::qWait(20);
    for (QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        QCOMPARE(w->geometry(), before.value(w->objectName()));
}

void TestMainWindow::tabOrder()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    // Focus goes only to widgets of the active window; without this, setFocus() and the Tab keys
    // below would have no visible result.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Memo1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form.Memo1);
    QStringList seen;
    // Twelve controls take the focus, so the thirteenth Tab shows that the order closes into a
    // ring by reaching Button1 a second time. The key goes to whatever has the focus now, which
    // also shows that Tab leaves a memo.
    for (int i = 0; i < 13; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    // ClearEE-Prom and the spin edits are disabled and skipped; the radio
    // group is entered at its selected item.
    const QStringList expected = {"Button1", "Button2", "COM1",    "Memo2",  "Button4",
                                  "CheckBox1", "Button5", "Memo3", "Button8", "Chart1",
                                  "Button6", "Memo1",   "Button1"};
    QCOMPARE(seen, expected);
}

// ------------------------------------------------------------ radio group

void TestMainWindow::radioGroupFromCode_data()
{
    QTest::addColumn<QList<int>>("assignments");
    QTest::addColumn<QList<int>>("clicksAt"); // ItemIndex seen by each raised click
    QTest::addColumn<int>("finalIndex");

    QTest::newRow("same as layout") << QList<int>{0} << QList<int>{} << 0;
    QTest::newRow("to 2") << QList<int>{2} << QList<int>{2} << 2;
    QTest::newRow("to 2 twice") << QList<int>{2, 2} << QList<int>{2} << 2;
    // With four items the highest index is 3. Clamping comes before the comparison with the
    // current index: in "3 then 9", 9 becomes 3, nothing has changed and no second click is
    // raised.
    QTest::newRow("4 clamps to 3") << QList<int>{4} << QList<int>{3} << 3;
    QTest::newRow("77 clamps to 3") << QList<int>{77} << QList<int>{3} << 3;
    QTest::newRow("3 then 9 is no change") << QList<int>{3, 9} << QList<int>{3} << 3;
    // -1 means no item is selected. Going there is silent, but leaving it again is a change: -1
    // followed by 0 raises one click with index 0.
    QTest::newRow("-1 raises nothing") << QList<int>{-1} << QList<int>{} << -1;
    QTest::newRow("-16 clamps to -1") << QList<int>{-16} << QList<int>{} << -1;
    QTest::newRow("-1 then 0 raises") << QList<int>{-1, 0} << QList<int>{0} << 0;
    QTest::newRow("1, 0, 1") << QList<int>{1, 0, 1} << QList<int>{1, 0, 1} << 1;
}

void TestMainWindow::radioGroupFromCode()
{
    QFETCH(QList<int>, assignments);
    QFETCH(QList<int>, clicksAt);
    QFETCH(int, finalIndex);
    TRadioGroup group(QStringLiteral("ComPort"), {"COM1", "COM2", "COM3", "COM4"}, 2);
    // Sets the first selection before a handler is attached, as the layout does. The row "same as
    // layout" then expects that assigning 0 again raises nothing.
    group.InitItemIndex(0);
    QList<int> seen;
    group.OnClick = [&](QObject* sender) {
        QCOMPARE(sender, &group);
        // Reads the index inside the handler, so the list shows that the new index is already in
        // place when the click is raised, and that a clamped value is seen clamped.
        seen << group.ItemIndex();
    };
    for (int index : assignments)
        group.SetItemIndex(index);
    QCOMPARE(seen, clicksAt);
    QCOMPARE(group.ItemIndex(), finalIndex);
    // For a final index of -1 no i matches, so all four buttons must be unchecked.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(group.Button(i)->isChecked(), i == finalIndex);
}

void TestMainWindow::radioGroupRaisesInsideAssignment()
{
    // Setting the index from code opens the port before the assignment
    // returns.
    TFormFixture f;
    QCOMPARE(f.Comm->Calls, QStringList());
    f.Form->ComPort->SetItemIndex(2);
    QCOMPARE(f.Comm->Calls, QStringList{"open COM3"});
    QVERIFY(f.Comm->Opened);
    QCOMPARE(f.Comm->DeviceName(), QStringLiteral("COM3"));
}

void TestMainWindow::radioGroupUserClicks()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The item already selected: nothing.
    QTest::mouseClick(form.ComPort->Button(0), Qt::LeftButton);
    QCOMPARE(f.Comm->Calls, QStringList());
    // Another item: the open port is closed first, then the new one opened.
    QTest::mouseClick(form.ComPort->Button(1), Qt::LeftButton);
    // No "close" comes first here, as no port was open. The switch back to COM1 further down must
    // record "close" before "open COM1".
    QCOMPARE(f.Comm->Calls, QStringList{"open COM2"});
    QTest::mouseClick(form.ComPort->Button(1), Qt::LeftButton);
    QCOMPARE(f.Comm->Calls, QStringList{"open COM2"});
    QTest::mouseClick(form.ComPort->Button(0), Qt::LeftButton);
    QCOMPARE(f.Comm->Calls, (QStringList{"open COM2", "close", "open COM1"}));
    QCOMPARE(form.ComPort->ItemIndex(), 0);
    // Keyboard: an arrow key moves the selection and raises the click too.
    form.ComPort->Button(0)->setFocus();
    QTest::keyClick(form.ComPort->Button(0), Qt::Key_Down);
    QCOMPARE(form.ComPort->ItemIndex(), 1);
    QCOMPARE(f.Comm->Calls.last(), QStringLiteral("open COM2"));
}

void TestMainWindow::radioGroupLayoutSelectionRaisesNothing()
{
    TFormFixture f;
    QCOMPARE(f.Form->ComPort->ItemIndex(), 0);
    QVERIFY(f.Form->ComPort->Button(0)->isChecked());
    QCOMPARE(f.Comm->Calls, QStringList());
    // COM1 is marked in the layout, yet the port is not opened until a click is raised, so
    // start-up leaves the link closed.
    QVERIFY(!f.Comm->Opened);
    QCOMPARE(f.Form->ComPort->title(), QStringLiteral("ComPort"));
    // Two columns, filled top to bottom: COM1 above COM2, COM3 beside COM1.
    TRadioGroup* g = f.Form->ComPort;
    QCOMPARE(g->Button(0)->x(), g->Button(1)->x());
    QVERIFY(g->Button(1)->y() > g->Button(0)->y());
    QCOMPARE(g->Button(2)->y(), g->Button(0)->y());
    QVERIFY(g->Button(2)->x() > g->Button(0)->x());
}

// ------------------------------------------------------------ spin edits

void TestMainWindow::spinEditValues_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value");
    // Reading Value() may rewrite the box: a text that is no 32-bit number becomes "0", while a
    // number outside the range stays as typed.
    QTest::addColumn<QString>("textAfterRead");

    QTest::newRow("in range") << "42" << 42 << "42";
    QTest::newRow("out of range stays while typing") << "75" << 75 << "75";
    QTest::newRow("negative") << "-3" << -3 << "-3";
    QTest::newRow("empty turns into 0") << "" << 0 << "0";
    QTest::newRow("lone sign turns into 0") << "-" << 0 << "0";
    // Digits and signs are accepted in any order while typing, so "1-2" can stand in the box; only
    // the read finds that it is no number.
    QTest::newRow("two signs turn into 0") << "1-2" << 0 << "0";
    QTest::newRow("beyond 32 bits turns into 0") << "99999999999" << 0 << "0";
}

void TestMainWindow::spinEditValues()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    QFETCH(QString, textAfterRead);
    TCSpinEdit spin(0, 59);
    spin.Edit()->clear();
    QTest::keyClicks(&spin, typed);
    // The text must be compared before Value() is called, because that call can replace it. For
    // "-" the order gives "-", then 0, then "0".
    QCOMPARE(spin.text(), typed);
    QCOMPARE(spin.Value(), value);
    QCOMPARE(spin.text(), textAfterRead);
}

void TestMainWindow::spinEditClampsOnLeaving()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Checking the box enables both spin edits. A disabled widget cannot take the focus, and the
    // steps below depend on moving it.
    form.CheckBox1->setChecked(true);
    form.minute->setFocus();
    QTRY_VERIFY(form.minute->hasFocus());
    form.minute->Edit()->selectAll();
    QTest::keyClicks(form.minute, QStringLiteral("75"));
    QCOMPARE(form.minute->text(), QStringLiteral("75"));
    // Taking the focus away is what clamps: minute goes from 75 to its maximum 59, and below, hour
    // goes from -4 to its minimum 0.
    form.hour->setFocus();
    QTRY_COMPARE(form.minute->text(), QStringLiteral("59"));
    form.hour->Edit()->selectAll();
    QTest::keyClicks(form.hour, QStringLiteral("-4"));
    form.minute->setFocus();
    QTRY_COMPARE(form.hour->text(), QStringLiteral("0"));
}

void TestMainWindow::spinEditSteps_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("result");

    QTest::newRow("up") << "5" << int(Qt::Key_Up) << 1 << "6";
    QTest::newRow("down") << "5" << int(Qt::Key_Down) << 2 << "3";
    QTest::newRow("up stops at max") << "22" << int(Qt::Key_Up) << 3 << "23";
    QTest::newRow("down stops at min") << "1" << int(Qt::Key_Down) << 3 << "0";
    // The step is applied and the result then clamped to 0..23. From 75, up gives 76 and down
    // gives 74, and both end at 23, so down does not show 74.
    QTest::newRow("up from above range") << "75" << int(Qt::Key_Up) << 1 << "23";
    QTest::newRow("down from above range") << "75" << int(Qt::Key_Down) << 1 << "23";
    QTest::newRow("page up is no step") << "5" << int(Qt::Key_PageUp) << 1 << "5";
}

void TestMainWindow::spinEditSteps()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(QString, result);
    TCSpinEdit spin(0, 23);
    // The start text is put straight into the inner edit, which lets a row begin outside the range
    // of 0 to 23.
    spin.Edit()->setText(start);
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(&spin, static_cast<Qt::Key>(key));
    QCOMPARE(spin.text(), result);
}

void TestMainWindow::spinEditRefusesLetters()
{
    TCSpinEdit spin(0, 59);
    spin.Edit()->clear();
    // Letters, the blank and the point are dropped key by key while the digits stay, so the box
    // holds "12" instead of refusing the whole input.
    QTest::keyClicks(&spin, QStringLiteral("a1 b2."));
    QCOMPARE(spin.text(), QStringLiteral("12"));
}

void TestMainWindow::testTimeEnablesSpinEdits()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    QVERIFY(!form.hour->isEnabled());
    QVERIFY(!form.minute->isEnabled());
    QCOMPARE(form.hour->text(), QStringLiteral("0"));
    QCOMPARE(form.minute->text(), QStringLiteral("0"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The point lies near the left edge at half of the 17 pixels of height, on the check mark
    // itself, so the click does not depend on how far the caption reaches.
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(form.CheckBox1->isChecked());
    QVERIFY(form.hour->isEnabled() && form.minute->isEnabled());
    form.hour->SetValue(5);
    form.minute->SetValue(30);
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(!form.hour->isEnabled() && !form.minute->isEnabled());
    // Disabling the spin edits keeps their values; a second click on Test Time must not reset them
    // to 0.
    QCOMPARE(form.hour->text(), QStringLiteral("5"));
    QCOMPARE(form.minute->text(), QStringLiteral("30"));
}

// ------------------------------------------------------------ errors

void TestMainWindow::errorDisplayDot_data()
{
    // A full stop is added when the last character's code is above that of the full stop, 46. "!"
    // (33), a blank (32) and "-" (45) lie below and "." is equal, so those texts stay; "/" (47),
    // "?" (63), digits and letters get one. An empty message stays empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("letter") << "Cannot open device COM9" << "Cannot open device COM9.";
    QTest::newRow("digit") << "error 12" << "error 12.";
    QTest::newRow("full stop") << "Device not opened." << "Device not opened.";
    QTest::newRow("exclamation") << "Datum ist nicht OK!!!" << "Datum ist nicht OK!!!";
    QTest::newRow("question mark") << "really?" << "really?.";
    QTest::newRow("blank") << "ends in blank " << "ends in blank ";
    QTest::newRow("hyphen is below the point") << "a-" << "a-";
    QTest::newRow("slash is above the point") << "a/" << "a/.";
    QTest::newRow("umlaut") << "schön" << "schön.";
}

void TestMainWindow::errorDisplayDot()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorDisplayText(message), shown);
}

void TestMainWindow::handlerErrorShownAndToolGoesOn()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    // Gives Memo2 a line to lose; otherwise its count of 0 after the failed Get Data would prove
    // nothing.
    form.Memo2->AddLine(QStringLiteral("old"));
    // Get Data without an open port: the memos are emptied, then the link's
    // error reaches the default error display.
    form.Button2->click();
    QCOMPARE(f.Desktop.Boxes.size(), 1);
    const TTestDesktop::TBox box = f.Desktop.Boxes.first();
    QCOMPARE(box.Text, QStringLiteral("Device not opened."));
    QCOMPARE(box.Caption, QStringLiteral("Ombrix_Evaluation"));
    QCOMPARE(box.Icon, miStop);
    QCOMPARE(box.Buttons, mbOK);
    QCOMPARE(form.Memo2->LineCount(), 0);
    // A message ending in a letter gets the dot; any exception is caught.
    form.Guard([] { throw Exception(QStringLiteral("nach X kann nicht geschrieben werden")); });
    form.Guard([] { throw std::runtime_error("plain"); });
    form.Guard([] { throw 42; });
    // mid(1) skips the box already raised by Get Data. The thrown int carries no text, so a
    // general message takes its place, and it gets its full stop like the others.
    QCOMPARE(f.Desktop.BoxTexts().mid(1),
             (QStringList{"nach X kann nicht geschrieben werden.", "plain.", "Unknown error."}));
    // The window still works.
    form.Button5->click();
    QCOMPARE(form.Memo1->LineCount(), 0);
}

void TestMainWindow::startUpErrorShownExitZero()
{
    TTestDesktop desktop;
    // The function that should build the window throws instead, so no window ever exists. The
    // error must still appear in a box with the usual caption and icon, and the status must be 0.
    const int status = RunApplication(desktop, []() -> std::unique_ptr<QWidget> {
        throw Exception(QStringLiteral("The window cannot be created"));
    });
    QCOMPARE(status, 0);
    QCOMPARE(desktop.BoxTexts(), QStringList{"The window cannot be created."});
    QCOMPARE(desktop.Boxes.first().Caption, QStringLiteral("Ombrix_Evaluation"));
    QCOMPARE(desktop.Boxes.first().Icon, miStop);
}

// ------------------------------------------------------------ Clear

void TestMainWindow::clearEmptiesMemo1Only()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.Memo2->AddLine(QStringLiteral("FF"));
    form.Memo3->AddLine(QStringLiteral("14.04.2002"));
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    f.Comm->Deliver(TFormFixture::Hex("11 02"));
    // One empty line from the layout plus six from the complete message. The two bytes of the
    // second message are counted in RBytes and RxCount but are not echoed yet.
    QCOMPARE(form.Memo1->LineCount(), 7);
    form.Button5->click();
    QCOMPARE(form.Memo1->LineCount(), 0);
    QCOMPARE(form.Memo1->Text(), QString());
    QCOMPARE(form.Memo2->LineCount(), 1);
    QCOMPARE(form.Memo3->LineCount(), 1);
    // Clear touches neither the live values nor the count of bytes: 1375 is still shown from the
    // first message and the two waiting bytes are kept.
    QCOMPARE(form.Leistung->text(), QStringLiteral("1375"));
    QCOMPARE(form.RBytes->text(), QStringLiteral("2"));
    QCOMPARE(form.RxCount, 2);
    // Clear on an empty memo leaves it empty; the collection in progress
    // goes on and its echo starts at line 1.
    form.Button5->click();
    QCOMPARE(form.Memo1->LineCount(), 0);
    // Completes the message begun before both clears: two bytes waiting and four now make six
    // lines. They start with "11" and "02" at the top, as the empty line from the layout is gone.
    f.Comm->Deliver(TFormFixture::Hex("A5 E6 C8 00"));
    QCOMPARE(form.Memo1->LineCount(), 6);
    QCOMPARE(form.Memo1->Line(0), QStringLiteral("11"));
    QCOMPARE(form.Memo1->Line(1), QStringLiteral("02"));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc file has to be included here, after the class; without it the test does not link.
OMBRIX_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
