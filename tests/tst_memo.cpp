// The memo seen as lines: appended lines kept compactly, lines that wait
// for the window's next frame, what the user sees and edits, the scroll
// bar, and the line store behind it all.

#include "widgets/Controls.h"
#include "testing/FormFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QtTest>

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    void linesAsAppended_data();
    void linesAsAppended();
    void storeAgreesWithPlainText();
    void userEdits();
    void keyboard_data();
    void keyboard();
    void clipboard();
    void tripleClickSelectsOneLine();
    void mouseSelects();
    void paintsTextSelectionAndCursor();
    void cursorBlinksOnlyWhileFocused();
    void appendedLinesStandAtOnce();
    void messagesStandInTheBox();
    void scrollBarShowsFirstVisibleLine_data();
    void scrollBarShowsFirstVisibleLine();
    void wrapsAtWidgetWidth();
    void longLineStaysUsable();
};

namespace {

QStringList Lines(const TMemo& memo)
{
    QStringList lines;
    for (int i = 0; i < memo.LineCount(); ++i)
        lines << memo.Line(i);
    return lines;
}

QString Numbered(int from, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::number(from + i) + QLatin1Char('\n');
    return text;
}

// A memo of Memo2's size in a window with the window's font.
struct TShownMemo {
    TShownMemo(int width = 105, int height = 73) : Memo(&Window)
    {
        Window.setFont(QFont(QStringLiteral("Liberation Sans"), 8));
        Memo.setGeometry(0, 0, width, height);
    }
    bool Show()
    {
        Window.show();
        QApplication::setActiveWindow(&Window);
        Memo.setFocus();
        return QTest::qWaitForWindowExposed(&Window);
    }
    QWidget Window;
    TMemo Memo;
};

// Keys for a memo: "Ctrl+Home", "Shift+Right", ..., or "=text" to type.
void Press(TMemo& memo, const QStringList& keys)
{
    for (const QString& key : keys) {
        if (key.startsWith(QLatin1Char('='))) {
            for (const QChar c : key.mid(1))
                QTest::sendKeyEvent(QTest::Click, &memo, Qt::Key_unknown, QString(c), Qt::NoModifier);
        } else
            QTest::keySequence(&memo, QKeySequence(key));
    }
}

} // namespace

void TestMemo::linesAsAppended_data()
{
    QTest::addColumn<QString>("start");       // the box's text before
    QTest::addColumn<QStringList>("appends"); // AddLines calls
    QTest::addColumn<QString>("text");        // Text() afterwards

    QTest::newRow("one line") << QString() << QStringList{"11\n"} << "11\n";
    QTest::newRow("below an empty line") << "\n" << QStringList{"11\n22\n"} << "\n11\n22\n";
    QTest::newRow("more lines than a paragraph")
        << QString() << QStringList{Numbered(0, 20)} << Numbered(0, 20);
    QTest::newRow("several appends") << QString()
                                     << QStringList{Numbered(0, 6), Numbered(6, 6), Numbered(12, 255)}
                                     << Numbered(0, 267);
    QTest::newRow("after a typed line without break")
        << "typed" << QStringList{"11\n22\n"} << "typed\n11\n22\n";
    QTest::newRow("breaks of every kind") << "a\r\nb\rc" << QStringList{QStringLiteral("d\u2028e\u2029f\n")}
                                          << "a\nb\nc\nd\ne\nf\n";
}

void TestMemo::linesAsAppended()
{
    QFETCH(QString, start);
    QFETCH(QStringList, appends);
    QFETCH(QString, text);
    TMemo memo;
    memo.SetText(start);
    for (const QString& lines : appends)
        memo.AddLines(lines);
    QCOMPARE(memo.Text(), text);
    QStringList expected = text.split(QLatin1Char('\n'));
    expected.removeLast(); // the break at the end starts no line
    QCOMPARE(Lines(memo), expected);
    QCOMPARE(memo.Line(memo.LineCount()), QString());
    QCOMPARE(memo.Line(-1), QString());
    // Lines are kept as characters and offsets: a few bytes each, not a
    // paragraph of a text document each.
    QVERIFY2(memo.Content().Bytes() <= 16 * expected.size() + 1024, qPrintable(QString::number(memo.Content().Bytes())));
}

// Random edits of the line store against the same edits of a plain text:
// appends, replacements of any range (breaks of every kind, characters
// beyond Latin-1, surrogate pairs), replacing and clearing the whole text,
// over enough lines and characters to span many chunks.
void TestMemo::storeAgreesWithPlainText()
{
    QRandomGenerator random(20261216);
    const QStringList pieces = {"11",        "A5",      "\n",     "\r\n", "\r", QStringLiteral("\u2028"),
                                "14.04.2002", " word ", QStringLiteral("\u20ac"), QStringLiteral("\U0001F600"),
                                QString(3000, QLatin1Char('x')), QString(70000, QLatin1Char('y'))};
    const auto randomText = [&](int parts) {
        QString text;
        for (int i = 0; i < parts; ++i)
            text += pieces[random.bounded(static_cast<int>(pieces.size()) - (i % 7 == 0 ? 0 : 2))];
        return text;
    };
    const auto normalized = [](QString text) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const QChar c : {QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
            text.replace(c, QLatin1Char('\n'));
        return text;
    };
    // A place in text as line and column.
    const auto placeOf = [](const QString& text, qsizetype offset) {
        const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), offset - 1) + 1;
        return TTextPos{static_cast<int>(text.left(offset).count(QLatin1Char('\n'))),
                        static_cast<int>(offset - lineStart)};
    };

    TMemoLines lines;
    QString model;
    for (int step = 0; step < 400; ++step) {
        const int op = random.bounded(10);
        if (op < 4) {
            QString appended;
            for (int i = random.bounded(1, 3000); i > 0; --i)
                appended += pieces[random.bounded(2)] + QLatin1Char('\n');
            lines.AppendLines(appended);
            if (!model.isEmpty() && !model.endsWith(QLatin1Char('\n')))
                model += QLatin1Char('\n');
            model += appended;
        } else if (op < 9) {
            qsizetype a = random.bounded(model.size() + 1);
            qsizetype b = random.bounded(model.size() + 1);
            if (op == 8 && model.size() > 10) // a short range now and then
                b = std::min(model.size(), a + random.bounded(10));
            if (b < a)
                std::swap(a, b);
            const QString text = randomText(random.bounded(4));
            const TTextPos end = lines.Replace(placeOf(model, a), placeOf(model, b), text);
            model.replace(a, b - a, normalized(text));
            QCOMPARE(end, placeOf(model, a + normalized(text).size()));
        } else if (step % 3 == 0) {
            const QString text = randomText(random.bounded(6));
            lines.SetText(text);
            model = normalized(text);
        } else {
            lines.Clear();
            model.clear();
        }
        QCOMPARE(lines.TextLength(), model.size());
        QCOMPARE(lines.Count(), model.count(QLatin1Char('\n')) + 1);
        if (step % 20 == 0 || lines.Count() < 50)
            QCOMPARE(lines.Text(), model);
        const QStringList modelLines = model.split(QLatin1Char('\n'));
        QCOMPARE(lines.LineCount(), model.isEmpty() || model.endsWith(QLatin1Char('\n')) ? modelLines.size() - 1
                                                                                           : modelLines.size());
        for (int i = 0; i < 5; ++i) {
            const int line = random.bounded(lines.Count());
            QCOMPARE(lines.Line(line), modelLines[line]);
        }
        const qsizetype a = random.bounded(model.size() + 1);
        const qsizetype b = std::min(model.size(), a + random.bounded(20000));
        QCOMPARE(lines.Text(placeOf(model, a), placeOf(model, b)), model.mid(a, b - a));
    }
    // Few bytes a line for short lines.
    lines.Clear();
    for (int i = 0; i < 1000; ++i)
        lines.AppendLines(QStringLiteral("11\n64\nA5\nE6\nC8\n00\n"));
    QVERIFY2(lines.Bytes() < 6000 * 8, qPrintable(QString::number(lines.Bytes())));
}

void TestMemo::userEdits()
{
    TMemo memo;
    memo.AddLines(Numbered(0, 12));
    // The user deletes the break after line 2.
    Press(memo, {"Ctrl+Home", "Down", "Down", "End", "Del"});
    QCOMPARE(memo.LineCount(), 11);
    QCOMPARE(memo.Line(2), QStringLiteral("23"));
    QCOMPARE(memo.Line(3), QStringLiteral("4"));
    // Pressing Enter in the middle of a line splits it.
    Press(memo, {"Return"});
    QCOMPARE(memo.LineCount(), 12);
    QCOMPARE(memo.Line(2), QStringLiteral("2"));
    QCOMPARE(memo.Line(3), QStringLiteral("3"));
    QCOMPARE(memo.Text(), Numbered(0, 12));
    // A line appended afterwards goes below.
    memo.AddLine(QStringLiteral("FF"));
    QCOMPARE(memo.Line(12), QStringLiteral("FF"));
    QCOMPARE(memo.LineCount(), 13);
}

void TestMemo::keyboard_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");

    const QString three = QStringLiteral("one two\nthree\nfour five\n");
    QTest::newRow("type at the start") << three << QStringList{"Ctrl+Home", "=x"} << "xone two\nthree\nfour five\n"
                                       << "";
    QTest::newRow("type at the end") << three << QStringList{"Ctrl+End", "=x"} << three + "x" << "";
    QTest::newRow("shift selects across lines")
        << "aaa\naaa\n" << QStringList{"Ctrl+Home", "Right", "Shift+Down", "Shift+Right"} << "aaa\naaa\n" << "aa\naa";
    QTest::newRow("up and down keep the column")
        << "aaaa\na\naaaa" << QStringList{"Ctrl+Home", "Right", "Right", "Down", "Down", "=|"} << "aaaa\na\naa|aa"
        << "";
    QTest::newRow("home and end of a line") << three << QStringList{"Ctrl+Home", "Down", "End", "Shift+Home"}
                                            << three << "three";
    QTest::newRow("words") << three << QStringList{"Ctrl+Home", "Ctrl+Right", "Ctrl+Shift+Right"} << three << "two";
    QTest::newRow("backspace joins lines") << three << QStringList{"Ctrl+Home", "Down", "Backspace"}
                                           << "one twothree\nfour five\n" << "";
    QTest::newRow("delete at the end does nothing") << three << QStringList{"Ctrl+End", "Del"} << three << "";
    QTest::newRow("select all and type") << three << QStringList{"Ctrl+A", "=new"} << "new" << "";
    QTest::newRow("typing replaces the selection")
        << three << QStringList{"Ctrl+Home", "Shift+End", "=1"} << "1\nthree\nfour five\n" << "";
    QTest::newRow("enter and backspace") << "ab" << QStringList{"End", "Left", "Return", "Backspace", "Return"}
                                         << "a\nb" << "";
    QTest::newRow("page down to the end")
        << Numbered(0, 50) << QStringList{"Ctrl+Home", "PgDown", "PgDown", "PgDown", "PgDown", "PgDown", "PgDown",
                                          "PgDown", "PgDown", "PgDown", "PgDown", "PgDown", "PgDown", "Shift+Up"}
        << Numbered(0, 50) << "49\n";
    QTest::newRow("page up to the start") << Numbered(0, 50)
                                          << QStringList{"Ctrl+End", "PgUp", "PgUp", "PgUp", "PgUp", "PgUp", "PgUp",
                                                         "PgUp", "PgUp", "PgUp", "PgUp", "PgUp", "PgUp", "Shift+Down"}
                                          << Numbered(0, 50) << "0\n";
    QTest::newRow("characters beyond Latin-1")
        << QStringLiteral("a\u20acb") << QStringList{"End", "Left", "Shift+Left", "=\u00e4"} << "a\u00e4b" << "";
    QTest::newRow("a surrogate pair is one character")
        << QStringLiteral("a\U0001F600b") << QStringList{"Home", "Right", "Shift+Right"}
        << QStringLiteral("a\U0001F600b") << QStringLiteral("\U0001F600");
}

void TestMemo::keyboard()
{
    QFETCH(QString, start);
    QFETCH(QStringList, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    TShownMemo shown(200, 100);
    shown.Memo.SetText(start);
    QVERIFY(shown.Show());
    Press(shown.Memo, keys);
    QCOMPARE(shown.Memo.Text(), text);
    QCOMPARE(shown.Memo.SelectedText(), selected);
}

void TestMemo::clipboard()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("11\n64\nA5\n"));
    QVERIFY(shown.Show());
    Press(memo, {"Ctrl+A", "Ctrl+C"});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("11\n64\nA5\n"));
    // Cut a line and paste it at the end.
    Press(memo, {"Ctrl+Home", "Shift+Down", "Ctrl+X"});
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("11\n"));
    QCOMPARE(memo.Text(), QStringLiteral("64\nA5\n"));
    Press(memo, {"Ctrl+End", "Ctrl+V"});
    QCOMPARE(memo.Text(), QStringLiteral("64\nA5\n11\n"));
    // Pasted breaks of any kind become line breaks.
    QGuiApplication::clipboard()->setText(QStringLiteral("x\r\ny"));
    Press(memo, {"Shift+Insert"});
    QCOMPARE(memo.Text(), QStringLiteral("64\nA5\n11\nx\ny"));
    QCOMPARE(memo.LineCount(), 5);
    // Read-only: copies, changes nothing.
    memo.setReadOnly(true);
    Press(memo, {"Ctrl+A", "Ctrl+X", "=z", "Backspace", "Ctrl+V"});
    QCOMPARE(memo.Text(), QStringLiteral("64\nA5\n11\nx\ny"));
    Press(memo, {"Ctrl+C"});
    QCOMPARE(QGuiApplication::clipboard()->text(), memo.Text());
}

void TestMemo::tripleClickSelectsOneLine()
{
    TMemo memo;
    memo.resize(200, 300);
    memo.AddLines(QStringLiteral("11\n64\nA5\nE6\nC8\n00\n"));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const QRect third = memo.LineRect(2);
    const QPoint at(8, third.center().y());
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at);
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(memo.SelectedText(), QStringLiteral("A5\n"));
    QCOMPARE(memo.SelectedText().trimmed(), QStringLiteral("A5"));
}

void TestMemo::mouseSelects()
{
    TShownMemo shown(200, 120);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("alpha beta\ngamma\ndelta\n"));
    QVERIFY(shown.Show());
    const int first = memo.LineRect(0).center().y();
    const int third = memo.LineRect(2).center().y();
    // A click places the cursor: typing goes there.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(150, first));
    QTest::keyClicks(&memo, QStringLiteral("!"));
    QCOMPARE(memo.Line(0), QStringLiteral("alpha beta!"));
    // Dragging selects from where the button went down.
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, QPoint(4, first));
    QTest::mouseMove(memo.viewport(), QPoint(150, third));
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, QPoint(150, third));
    QCOMPARE(memo.SelectedText(), QStringLiteral("alpha beta!\ngamma\ndelta"));
    // Shift+click extends it.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(4, first));
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(150, memo.LineRect(1).center().y()));
    QCOMPARE(memo.SelectedText(), QStringLiteral("alpha beta!\ngamma"));
    // A double click selects a word; dragging on selects whole words.
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, QPoint(8, first));
    QCOMPARE(memo.SelectedText(), QStringLiteral("alpha"));
    QTest::mouseMove(memo.viewport(), QPoint(8, memo.LineRect(1).center().y()));
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, QPoint(8, memo.LineRect(1).center().y()));
    QCOMPARE(memo.SelectedText(), QStringLiteral("alpha beta!\ngamma"));
    QTest::qWait(QApplication::doubleClickInterval() + 50); // no triple click
    // A click below the text goes to its end.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(4, memo.viewport()->height() - 2));
    QTest::keyClicks(&memo, QStringLiteral("end"));
    QCOMPARE(memo.Text(), QStringLiteral("alpha beta!\ngamma\ndelta\nend"));
}

// The text, a selection and the cursor in the palette's colours.
void TestMemo::paintsTextSelectionAndCursor()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("11\n64\nA5\n"));
    QVERIFY(shown.Show());
    const auto count = [&](const auto& match) {
        const QImage image = memo.viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += match(image.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    const auto is = [](const QColor& colour) { return [colour](const QColor& c) { return c == colour; }; };
    const QColor text = memo.palette().color(QPalette::Active, QPalette::Text);
    const QColor highlight = memo.palette().color(QPalette::Active, QPalette::Highlight);
    QVERIFY(count([](const QColor& c) { return c.lightness() < 128; }) > 20); // the text

    QCOMPARE(count(is(highlight)), 0);
    Press(memo, {"Ctrl+A"});
    QVERIFY(count(is(highlight)) > 3 * 20);
    // The cursor: a line of text colour at the end of the text, standing
    // by itself in an empty line.
    Press(memo, {"Ctrl+End"});
    const QImage image = memo.viewport()->grab().toImage();
    const QRect last = memo.LineRect(3);
    int cursor = 0;
    for (int y = last.top(); y <= last.bottom(); ++y)
        for (int x = 0; x < 10; ++x)
            cursor += image.pixelColor(x, y) == text ? 1 : 0;
    QCOMPARE(cursor, last.height());
}

void TestMemo::cursorBlinksOnlyWhileFocused()
{
    if (QApplication::cursorFlashTime() <= 0)
        QSKIP("the platform's cursor does not blink");
    TShownMemo shown(200, 100);
    QLineEdit other(&shown.Window);
    other.move(0, 120);
    QVERIFY(shown.Show());
    // Timer events reaching the memo: the blinking cursor.
    struct TCounter : QObject {
        int Timers = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            Timers += event->type() == QEvent::Timer ? 1 : 0;
            return false;
        }
    } counter;
    shown.Memo.installEventFilter(&counter);
    QTRY_VERIFY(shown.Memo.hasFocus());
    const int flash = QApplication::cursorFlashTime();
    QTest::qWait(flash * 2);
    QVERIFY2(counter.Timers >= 2, qPrintable(QString::number(counter.Timers)));
    // The desktop turns blinking off: the cursor stands still.
    QApplication::setCursorFlashTime(0);
    counter.Timers = 0;
    QTest::qWait(flash);
    QCOMPARE(counter.Timers, 0);
    QApplication::setCursorFlashTime(flash);
    QTest::qWait(flash);
    QVERIFY(counter.Timers >= 1);
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    counter.Timers = 0;
    QTest::qWait(QApplication::cursorFlashTime() * 2);
    QCOMPARE(counter.Timers, 0);
}

void TestMemo::appendedLinesStandAtOnce()
{
    TMemo memo;
    int changes = 0;
    connect(&memo, &TMemo::TextChanged, &memo, [&] { ++changes; });
    memo.AddLines(QStringLiteral("11\n"));
    memo.AddLines(QStringLiteral("22\n"));
    QCOMPARE(changes, 2);
    QCOMPARE(memo.Content().Text(), QStringLiteral("11\n22\n"));
    QCOMPARE(memo.LineCount(), 2);
    memo.AddLines(QStringLiteral("33\n"));
    // Input goes where the user puts it, after the lines that came.
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("x"));
    QCOMPARE(memo.Text(), QStringLiteral("11\n22\n33\nx"));
    // Clearing or replacing the text drops all of it.
    memo.AddLines(QStringLiteral("44\n"));
    memo.ClearLines();
    QCOMPARE(memo.LineCount(), 0);
    memo.AddLines(QStringLiteral("55\n"));
    memo.SetText(QStringLiteral("a\n"));
    QCOMPARE(memo.Text(), QStringLiteral("a\n"));
}

void TestMemo::messagesStandInTheBox()
{
    // In the window, the lines of a message stand in the box as soon as
    // the message is handled, without anyone reading the memo.
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QCOMPARE(form.Memo1->Content().Text().count(QLatin1String("A5")), 1);
    // Many messages without the event loop in between: all of them.
    for (int i = 0; i < 500; ++i)
        f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QCOMPARE(form.Memo1->Content().Text().count(QLatin1String("A5")), 501);
    QCOMPARE(form.Memo1->LineCount(), 1 + 6 * 501);
    // And the window draws them.
    QTRY_VERIFY(form.Memo1->LineRect(1 + 6 * 501 - 1).isValid());
}

void TestMemo::scrollBarShowsFirstVisibleLine_data()
{
    QTest::addColumn<bool>("shownFirst"); // lines added while the box is shown
    QTest::newRow("filled, then shown") << false;
    QTest::newRow("shown, then filled") << true;
}

// The scroll bar counts lines: its value is the line at the top of the box,
// whether the box was at the top, at the end, or scrolled in between; at the
// end the last line is at the bottom. 255 lines, as after an energy dump,
// in a box of Memo2's size.
void TestMemo::scrollBarShowsFirstVisibleLine()
{
    QFETCH(bool, shownFirst);
    TShownMemo shown;
    TMemo& memo = shown.Memo;
    if (shownFirst)
        QVERIFY(shown.Show());
    memo.AddLines(Numbered(0, 255));
    if (!shownFirst)
        QVERIFY(shown.Show());
    QScrollBar* bar = memo.verticalScrollBar();
    const auto topLine = [&] { return memo.LineAt(QPoint(1, 1)); };
    const auto bottomLine = [&] { return memo.LineAt(QPoint(1, memo.viewport()->height() - 2)); };
    memo.setFocus();

    // At the top.
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(topLine(), 0);
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->maximum() > 200);

    // At the end: the empty line after the last break is at the bottom.
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bottomLine(), 255);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bar->value(), topLine());

    // In between, moved by the scroll bar and by the keyboard.
    bar->setValue(120);
    QCOMPARE(topLine(), 120);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(bar->value(), topLine());
    QVERIFY2(topLine() > 50 && topLine() <= 60, qPrintable(QString::number(topLine())));

    // The wheel moves the view, not the cursor.
    QWheelEvent wheel(QPointF(10, 10), memo.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    const int before = topLine();
    QApplication::sendEvent(memo.viewport(), &wheel);
    QCOMPARE(topLine(), before + QApplication::wheelScrollLines());
    QCOMPARE(bar->value(), topLine());

    // Lines appended go to the end; the box follows them only while it
    // shows the end.
    bar->setValue(0);
    memo.AddLines(QStringLiteral("FF\n"));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(topLine(), 0);
    bar->setValue(bar->maximum());
    memo.AddLines(QStringLiteral("FE\n"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(bottomLine(), 257);
}

// Lines longer than the box is wide wrap at words, and wrap anew when the
// box changes width. Each line still counts as one.
void TestMemo::wrapsAtWidgetWidth()
{
    TShownMemo shown(217, 81);
    TMemo& memo = shown.Memo;
    QString words;
    for (int i = 0; i < 30; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    memo.SetText(QStringLiteral("short\n") + words + QStringLiteral("\nlast"));
    QVERIFY(shown.Show());
    const int row = memo.LineRect(0).height();
    QVERIFY(row > 0);
    const int rows = memo.LineRect(1).height() / row;
    QVERIFY2(rows >= 3, qPrintable(QString::number(rows)));
    QCOMPARE(memo.LineCount(), 3);
    // Every row starts with a word: a double click at a row's start selects
    // a whole word.
    for (int r = 0; r < rows; ++r) {
        const QPoint at(5, memo.LineRect(1).top() + r * row + row / 2);
        QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at);
        QVERIFY2(memo.SelectedText().startsWith(QLatin1String("word")), qPrintable(memo.SelectedText()));
        QVERIFY(words.contains(memo.SelectedText() + QLatin1Char(' ')));
        QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, at);
    }
    memo.resize(120, 81);
    QTRY_VERIFY(memo.LineRect(1).height() / row > rows);
    memo.resize(2000, 81);
    QTRY_COMPARE(memo.LineRect(1).height(), row);
}

// A file may bring one line of a megabyte. It is shown, and the user can go
// to its end, type there and at its start, and page through it.
void TestMemo::longLineStaysUsable()
{
    TShownMemo shown(217, 81);
    TMemo& memo = shown.Memo;
    QString line;
    for (int i = 0; line.size() < 1024 * 1024; ++i)
        line += QString::number(i) + QLatin1Char(' ');
    QString solid(300000, QLatin1Char('z')); // and a word longer than many rows
    memo.SetText(line + solid);
    QVERIFY(shown.Show());
    Press(memo, {"Ctrl+End", "=!", "Ctrl+Home", "=<", "PgDown", "PgDown", "Down", "End", "Shift+Home"});
    QCOMPARE(memo.LineCount(), 1);
    QCOMPARE(memo.Line(0).size(), line.size() + solid.size() + 2);
    QVERIFY(memo.Line(0).startsWith(QLatin1Char('<')));
    QVERIFY(memo.Line(0).endsWith(QLatin1Char('!')));
    QVERIFY(!memo.SelectedText().isEmpty());
    QVERIFY(line.contains(memo.SelectedText()));
    // The scroll bar counts its rows.
    QVERIFY2(memo.verticalScrollBar()->maximum() > 10000, qPrintable(QString::number(memo.verticalScrollBar()->maximum())));
}

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
