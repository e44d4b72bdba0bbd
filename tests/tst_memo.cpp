// The memo seen as lines: appended lines kept compactly, what the user sees
// and edits (undo, input methods, characters as the user sees them), the
// scroll bar over rows, the user's place while lines come, what a screen
// reader gets, and the line store behind it all.

#include "widgets/Controls.h"
#include "testing/FormFixture.h"
#include "testing/TestMain.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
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
    void undoRedo_data();
    void undoRedo();
    void undoLeavesAppendedLinesAlone();
    void undoFromTheContextMenu();
    void graphemeClusters_data();
    void graphemeClusters();
    void rowsFitShapedText_data();
    void rowsFitShapedText();
    void mixedDirectionRow();
    void rowsAfterEditsAsWrappedAnew_data();
    void rowsAfterEditsAsWrappedAnew();
    void scrollsByRows_data();
    void scrollsByRows();
    void keepsTheUsersPlace_data();
    void keepsTheUsersPlace();
    void rowsStayDrawnWhileLinesCome();
    void rowsStayDrawnInTheWindow();
    void unfocusedSelectionIsInactive();
    void inputMethodComposes();
    void screenReaderReadsAndFollows();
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

// Columns of a table of keys: the memo's text before, the keys, its text
// and selected text after.
void AddKeyColumns()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");
}

// Runs the current row of such a table on a memo of the given width.
void CheckKeys(int width)
{
    QFETCH(QString, start);
    QFETCH(QStringList, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    TShownMemo shown(width, 100);
    shown.Memo.SetText(start);
    QVERIFY(shown.Show());
    Press(shown.Memo, keys);
    QCOMPARE(shown.Memo.Text(), text);
    QCOMPARE(shown.Memo.SelectedText(), selected);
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
        // (lastIndexOf from -1 would search from the end)
        const qsizetype lineStart = offset > 0 ? text.lastIndexOf(QLatin1Char('\n'), offset - 1) + 1 : 0;
        return TTextPos{static_cast<int>(text.left(offset).count(QLatin1Char('\n'))),
                        static_cast<int>(offset - lineStart)};
    };

    TMemoLines lines;
    // Rows as a memo counts them: here a row for every ten characters.
    lines.SetRowMeasure(10, [](int, const TLineView& v) { return v.Size / 10; });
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
        // Offsets and rows against the model.
        QCOMPARE(lines.Offset(placeOf(model, a)), a);
        QVERIFY2(lines.PosAt(a) == placeOf(model, a),
                 qPrintable(QStringLiteral("offset %1: %2:%3, expected %4:%5").arg(a).arg(lines.PosAt(a).Line)
                                .arg(lines.PosAt(a).Column).arg(placeOf(model, a).Line).arg(placeOf(model, a).Column)));
        if (step % 5 == 0) {
            std::vector<qint64> rowsBefore{0};
            for (const QString& l : modelLines)
                rowsBefore.push_back(rowsBefore.back() + 1 + l.size() / 10);
            QCOMPARE(lines.Rows(), rowsBefore.back());
            for (int i = 0; i < 5; ++i) {
                const int line = random.bounded(lines.Count());
                QCOMPARE(lines.RowsBefore(line), rowsBefore[static_cast<size_t>(line)]);
                const qint64 row = random.bounded(static_cast<int>(rowsBefore.back()));
                const auto [at, inLine] = lines.LineOfRow(row);
                QCOMPARE(rowsBefore[static_cast<size_t>(at)] + inLine, row);
                QVERIFY(inLine <= modelLines[at].size() / 10);
            }
        }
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
    AddKeyColumns();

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
    CheckKeys(200);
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

namespace {

// Runs f on the context menu that a right click on the memo pops up.
void WithContextMenu(TMemo& memo, const std::function<void(QMenu*)>& f)
{
    bool ran = false;
    QTimer::singleShot(0, &memo, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu) {
            f(menu);
            ran = true;
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), memo.viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(memo.viewport(), &event);
    QVERIFY(ran);
}

QAccessibleTextInterface* TextOf(TMemo& memo)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
    return iface ? iface->textInterface() : nullptr;
}

// The rows of a line as shown, read through the screen reader's interface.
QStringList Rows(TMemo& memo, int line)
{
    QAccessibleTextInterface* text = TextOf(memo);
    QStringList rows;
    int offset = 0;
    for (int i = 0; i < line; ++i)
        offset += memo.Content().Length(i) + 1;
    const int end = offset + memo.Content().Length(line);
    while (offset < end) {
        int start = 0;
        int stop = 0;
        QString row = text->textAtOffset(offset, QAccessible::LineBoundary, &start, &stop);
        if (row.endsWith(QLatin1Char('\n')))
            row.chop(1);
        rows << row;
        if (stop <= offset)
            break;
        offset = stop;
    }
    return rows;
}

int CountPixels(QWidget* widget, const QColor& colour, QRect area = QRect())
{
    const QImage image = widget->grab().toImage();
    if (area.isNull())
        area = image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}

} // namespace

void TestMemo::undoRedo_data()
{
    AddKeyColumns();

    const QString three = QStringLiteral("one two\nthree\nfour five\n");
    QTest::newRow("a run of typing is one step") << three << QStringList{"Ctrl+End", "=hello world", "Ctrl+Z"} << three
                                                 << "";
    QTest::newRow("typing elsewhere is another step")
        << "ab" << QStringList{"End", "=x", "Home", "=y", "Ctrl+Z"} << "abx" << "";
    QTest::newRow("a replaced selection comes back selected")
        << three << QStringList{"Ctrl+A", "=n", "=ew", "Ctrl+Z"} << three << three;
    QTest::newRow("redo with Ctrl+Y") << three << QStringList{"Ctrl+A", "=new", "Ctrl+Z", "Ctrl+Y"} << "new" << "";
    QTest::newRow("redo with Ctrl+Shift+Z")
        << three << QStringList{"Ctrl+A", "=new", "Ctrl+Z", "Ctrl+Shift+Z"} << "new" << "";
    QTest::newRow("undo and redo in turn")
        << "a" << QStringList{"End", "=b", "Return", "=c", "Ctrl+Z", "Ctrl+Z", "Ctrl+Y"} << "ab\n" << "";
    QTest::newRow("a line break is a step of its own")
        << "ab" << QStringList{"End", "=c", "Return", "=d", "Ctrl+Z"} << "abc\n" << "";
    QTest::newRow("a paste is a step of its own")
        << "" << QStringList{"=a", "Ctrl+V", "=b", "Ctrl+Z", "Ctrl+Z"} << "a" << "";
    QTest::newRow("a cut is a step") << three << QStringList{"Ctrl+Home", "Shift+Down", "Ctrl+X", "=x", "Ctrl+Z", "Ctrl+Z"}
                                     << three << "one two\n";
    QTest::newRow("a run of backspaces is one step")
        << "abcd" << QStringList{"End", "Backspace", "Backspace", "Backspace", "Ctrl+Z"} << "abcd" << "";
    QTest::newRow("a run of deletes is one step")
        << "abcd" << QStringList{"Home", "Del", "Del", "Ctrl+Z", "=x"} << "xabcd" << "";
    QTest::newRow("new typing ends what could be redone")
        << "" << QStringList{"=a", "Ctrl+Z", "=b", "Ctrl+Y", "Ctrl+Shift+Z"} << "b" << "";
    QTest::newRow("nothing to undo") << three << QStringList{"Ctrl+Z", "Ctrl+Y"} << three << "";
}

void TestMemo::undoRedo()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("PASTED"));
    CheckKeys(200);
}

// Lines that the program appends are no steps: undo takes back the user's
// typing and leaves them; millions of them add nothing to the history.
// Clearing and replacing the text start a new history.
void TestMemo::undoLeavesAppendedLinesAlone()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("\n"));
    QVERIFY(shown.Show());
    Press(memo, {"Ctrl+Home", "=typed"});
    for (int i = 0; i < 2000; ++i)
        memo.AddLines(QStringLiteral("11\n64\nA5\nE6\nC8\n00\n"));
    QCOMPARE(memo.UndoSteps(), 1);
    QCOMPARE(memo.Line(0), QStringLiteral("typed"));
    Press(memo, {"Ctrl+Z"});
    QCOMPARE(memo.Line(0), QString());
    QCOMPARE(memo.LineCount(), 1 + 6 * 2000);
    Press(memo, {"Ctrl+Y"});
    QCOMPARE(memo.Line(0), QStringLiteral("typed"));
    QCOMPARE(memo.LineCount(), 1 + 6 * 2000);
    // Typing at the end, then more lines: undo takes back the typing only.
    Press(memo, {"Ctrl+End", "=end"});
    memo.AddLines(QStringLiteral("FF\n"));
    Press(memo, {"Ctrl+Z"});
    QVERIFY(memo.Text().endsWith(QLatin1String("00\n\nFF\n")));
    QVERIFY(memo.IsUndoAvailable());
    memo.ClearLines();
    QVERIFY(!memo.IsUndoAvailable());
    QVERIFY(!memo.IsRedoAvailable());
    Press(memo, {"=x", "Ctrl+Z"});
    QVERIFY(memo.IsRedoAvailable());
    memo.SetText(QStringLiteral("loaded\n"));
    QVERIFY(!memo.IsUndoAvailable());
    QVERIFY(!memo.IsRedoAvailable());
    Press(memo, {"Ctrl+Z"});
    QCOMPARE(memo.Text(), QStringLiteral("loaded\n"));
}

void TestMemo::undoFromTheContextMenu()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("read-out\n"));
    QVERIFY(shown.Show());
    WithContextMenu(memo, [](QMenu* menu) {
        auto* undo = menu->findChild<QAction*>(QStringLiteral("edit-undo"));
        auto* redo = menu->findChild<QAction*>(QStringLiteral("edit-redo"));
        QVERIFY(undo && redo);
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        QCOMPARE(menu->actions().indexOf(undo), 0);
    });
    Press(memo, {"Ctrl+A", "=x"});
    QCOMPARE(memo.Text(), QStringLiteral("x"));
    WithContextMenu(memo, [](QMenu* menu) {
        auto* undo = menu->findChild<QAction*>(QStringLiteral("edit-undo"));
        QVERIFY(undo && undo->isEnabled());
        undo->trigger();
    });
    QCOMPARE(memo.Text(), QStringLiteral("read-out\n"));
    WithContextMenu(memo, [](QMenu* menu) {
        auto* redo = menu->findChild<QAction*>(QStringLiteral("edit-redo"));
        QVERIFY(redo && redo->isEnabled());
        redo->trigger();
    });
    QCOMPARE(memo.Text(), QStringLiteral("x"));
    // A read-only memo offers neither.
    memo.setReadOnly(true);
    WithContextMenu(memo, [](QMenu* menu) { QVERIFY(!menu->findChild<QAction*>(QStringLiteral("edit-undo"))); });
    Press(memo, {"Ctrl+Z"});
    QCOMPARE(memo.Text(), QStringLiteral("x"));
}

void TestMemo::graphemeClusters_data()
{
    AddKeyColumns();

    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString flags = QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7");
    const QString jamo = QStringLiteral("\u1100\u1161\u11A8");
    const QString tremolo = QStringLiteral("a\U0001D167");
    QTest::newRow("emoji with joiners") << "x" + family + "y" << QStringList{"Home", "Right", "Shift+Right"}
                                        << "x" + family + "y" << family;
    QTest::newRow("flags") << flags << QStringList{"Home", "Shift+Right"} << flags << flags.left(4);
    QTest::newRow("second flag") << flags << QStringList{"Home", "Right", "Shift+End"} << flags << flags.mid(4);
    QTest::newRow("Hangul jamo") << jamo + "b" << QStringList{"End", "Left", "Shift+Left"} << jamo + "b" << jamo;
    QTest::newRow("supplementary combining mark")
        << tremolo + "b" << QStringList{"Home", "Shift+Right"} << tremolo + "b" << tremolo;
    QTest::newRow("backspace takes a cluster") << "x" + family << QStringList{"End", "Backspace"} << "x" << "";
    QTest::newRow("delete takes a cluster") << QStringLiteral("e\u0301\u0302x") << QStringList{"Home", "Del"} << "x"
                                            << "";
    QTest::newRow("typing never splits a cluster")
        << family << QStringList{"End", "Left", "=|"} << "|" + family << "";
    QTest::newRow("words end after their marks")
        << QStringLiteral("ab\u0301c d") << QStringList{"Home", "Ctrl+Shift+Right"} << QStringLiteral("ab\u0301c d")
        << QStringLiteral("ab\u0301c ");
}

void TestMemo::graphemeClusters()
{
    CheckKeys(300);
}

void TestMemo::rowsFitShapedText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("minRows");

    QTest::newRow("Arabic words") << QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ").repeated(12) << 4;
    QTest::newRow("kerned Latin") << QStringLiteral("AVAVAV Tojo WAVE AWAY ").repeated(12) << 4;
    QTest::newRow("emoji sequences")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1E9\U0001F1EA ").repeated(20) << 2;
    QTest::newRow("one word, no blanks") << QStringLiteral("abcdefghij").repeated(60) << 4;
    QTest::newRow("one word of marked letters") << QStringLiteral("e\u0301\u0323").repeated(200) << 4;
    QTest::newRow("numbers and tabs") << QStringLiteral("12.04.2002\t1375\t").repeated(10) << 4;
}

// Rows hold what fits the box's width as the text is drawn (shaped, with
// kerning, joined Arabic letters, emoji sequences as one glyph), as much of
// it as fits, and never start inside a grapheme cluster.
void TestMemo::rowsFitShapedText()
{
    QFETCH(QString, line);
    QFETCH(int, minRows);
    TShownMemo shown(217, 300);
    TMemo& memo = shown.Memo;
    memo.SetText(line);
    QVERIFY(shown.Show());
    const QStringList rows = Rows(memo, 0);
    QVERIFY2(rows.size() >= minRows, qPrintable(QString::number(rows.size())));
    QCOMPARE(rows.join(QString()), line);
    QCOMPARE(memo.LineRows(0), rows.size());
    const double width = memo.viewport()->width() - 8;
    QTextOption option;
    option.setTabStopDistance(80);
    const auto drawnWidth = [&](const QString& text) {
        QTextLayout layout(text, memo.font());
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine row = layout.createLine();
        layout.endLayout();
        return row.naturalTextWidth();
    };
    qsizetype at = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QString row = rows[r];
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, line);
        clusters.setPosition(at);
        QVERIFY2(clusters.isAtBoundary(), qPrintable(QStringLiteral("row %1 starts inside a cluster").arg(r)));
        QString trimmed = row;
        while (trimmed.endsWith(QLatin1Char(' ')))
            trimmed.chop(1);
        QVERIFY2(drawnWidth(trimmed) <= width + 0.5,
                 qPrintable(QStringLiteral("row %1 is %2 wide, the box %3").arg(r).arg(drawnWidth(trimmed)).arg(width)));
        if (r + 1 < rows.size() && !trimmed.contains(QLatin1Char('\t'))) {
            // What the next row starts with would not have fitted here: its
            // first word after a blank, else its first cluster.
            const QString next = rows[r + 1];
            qsizetype take = 0;
            if (row.endsWith(QLatin1Char(' '))) {
                take = next.indexOf(QLatin1Char(' '));
                take = take < 0 ? next.size() : take;
            } else {
                QTextBoundaryFinder nextClusters(QTextBoundaryFinder::Grapheme, next);
                take = nextClusters.toNextBoundary();
            }
            QVERIFY2(drawnWidth(row + next.left(take)) > width - 0.5,
                     qPrintable(QStringLiteral("row %1 had room for \"%2\"").arg(r).arg(next.left(take))));
        }
        at += row.size();
    }
}

void TestMemo::rowsAfterEditsAsWrappedAnew_data()
{
    QTest::addColumn<QString>("line");
    QString words;
    for (int i = 0; i < 400; ++i)
        words += QString::number(i * 7919 % 100000) + (i % 9 == 8 ? QStringLiteral("; ") : QStringLiteral(" "));
    QTest::newRow("words") << words;
    QTest::newRow("one word") << QStringLiteral("0123456789").repeated(200);
    QTest::newRow("Arabic words") << QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ").repeated(60);
}

// A long line changed by keys has the rows it would have if it were
// wrapped anew (a change wraps it again only from near the change on).
void TestMemo::rowsAfterEditsAsWrappedAnew()
{
    QFETCH(QString, line);
    TShownMemo shown(217, 81);
    TMemo& memo = shown.Memo;
    memo.SetText(line);
    QVERIFY(shown.Show());
    QVERIFY(memo.LineRows(0) > 10);
    QRandomGenerator random(42);
    const QStringList pieces = {"x", " ", "wide word ", "Backspace", "Del", "iii", "WWW"};
    for (int step = 0; step < 40; ++step) {
        TextOf(memo)->setCursorPosition(random.bounded(memo.Line(0).size()));
        const QString piece = pieces[random.bounded(static_cast<int>(pieces.size()))];
        Press(memo, {piece == QLatin1String("Backspace") || piece == QLatin1String("Del") ? piece : "=" + piece});
        TShownMemo fresh(217, 81);
        fresh.Memo.SetText(memo.Line(0));
        QVERIFY(fresh.Show());
        QCOMPARE(Rows(memo, 0), Rows(fresh.Memo, 0));
    }
}

// A row of mixed direction is one paragraph: its right-to-left words stand
// in their order, a selection across both directions is painted in the
// pieces where the selected characters stand, and a right-to-left line
// stands at the right.
void TestMemo::mixedDirectionRow()
{
    TShownMemo shown(400, 100);
    TMemo& memo = shown.Memo;
    QPalette palette = memo.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight, QColor(255, 0, 0));
    memo.setPalette(palette);
    const QString hebrew = QStringLiteral("\u05D0\u05D1\u05D2 \u05D3\u05D4\u05D5");
    memo.SetText(QStringLiteral("abc ") + hebrew + QStringLiteral(" def\n\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD\n"));
    QVERIFY(shown.Show());
    // The right-to-left line stands at the right.
    const QRect second = memo.LineRect(1);
    const QImage image = memo.viewport()->grab().toImage();
    int left = image.width();
    for (int y = second.top(); y <= second.bottom(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() < 128)
                left = std::min(left, x);
    QVERIFY2(left > image.width() / 2, qPrintable(QString::number(left)));
    // "c" and the first two Hebrew letters: two pieces apart.
    Press(memo, {"Ctrl+Home", "Right", "Right", "Shift+Right", "Shift+Right", "Shift+Right", "Shift+Right"});
    QCOMPARE(memo.SelectedText(), QStringLiteral("c ") + hebrew.left(2));
    const QRect first = memo.LineRect(0);
    const QImage selected = memo.viewport()->grab().toImage();
    const int y = first.top() + 1; // above the letters
    int pieces = 0;
    bool inside = false;
    for (int x = 0; x < selected.width(); ++x) {
        const bool red = selected.pixelColor(x, y) == QColor(255, 0, 0);
        pieces += red && !inside ? 1 : 0;
        inside = red;
    }
    QCOMPARE(pieces, 2);
    // The Hebrew words alone: one piece, where they stand.
    Press(memo, {"Ctrl+Home", "Right", "Right", "Right", "Right"});
    for (int i = 0; i < hebrew.size(); ++i)
        Press(memo, {"Shift+Right"});
    QCOMPARE(memo.SelectedText(), hebrew);
    const QImage words = memo.viewport()->grab().toImage();
    const QFontMetricsF metrics(memo.font());
    const double from = 4 + metrics.horizontalAdvance(QStringLiteral("abc "));
    const double to = from + metrics.horizontalAdvance(hebrew);
    pieces = 0;
    inside = false;
    for (int x = 0; x < words.width(); ++x) {
        const bool red = words.pixelColor(x, y) == QColor(255, 0, 0);
        if (red)
            QVERIFY2(x >= from - 2 && x <= to + 2, qPrintable(QStringLiteral("%1 outside %2..%3").arg(x).arg(from).arg(to)));
        pieces += red && !inside ? 1 : 0;
        inside = red;
    }
    QCOMPARE(pieces, 1);
}

void TestMemo::scrollsByRows_data()
{
    QTest::addColumn<QString>("text");
    QString words;
    for (int i = 0; i < 300; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    QTest::newRow("one long wrapped line") << words;
    QTest::newRow("short lines around a long one") << Numbered(0, 20) + words + QLatin1Char('\n') + Numbered(20, 20);
    QTest::newRow("short lines only") << Numbered(0, 3000);
}

// The scroll bar counts rows: its range is the rows of the text less a
// page, its value the rows above the top row; its arrows move one row and
// the thumb goes anywhere, also inside one long line.
void TestMemo::scrollsByRows()
{
    QFETCH(QString, text);
    TShownMemo shown(217, 81);
    TMemo& memo = shown.Memo;
    memo.SetText(text);
    QVERIFY(shown.Show());
    QScrollBar* bar = memo.verticalScrollBar();
    int rows = 0;
    for (int i = 0; i < memo.Content().Count(); ++i)
        rows += memo.LineRows(i);
    QVERIFY(rows > bar->pageStep());
    QCOMPARE(bar->maximum() + bar->pageStep(), rows);
    const int rowHeight = static_cast<int>(std::ceil(QFontMetricsF(memo.font()).height()));
    QCOMPARE(bar->pageStep(), memo.viewport()->height() / rowHeight);

    // The row at the top, read through the screen reader's interface, and
    // the rows in order from the start.
    QAccessibleTextInterface* access = TextOf(memo);
    QVERIFY(access);
    const auto rowAtTop = [&] {
        const int offset = access->offsetAtPoint(memo.viewport()->mapToGlobal(QPoint(6, 2)));
        int start = 0;
        int end = 0;
        access->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        return start;
    };
    std::vector<int> rowStarts;
    for (int offset = 0; offset < access->characterCount() && static_cast<int>(rowStarts.size()) < rows;) {
        int start = 0;
        int end = 0;
        access->textAtOffset(offset, QAccessible::LineBoundary, &start, &end);
        rowStarts.push_back(start);
        offset = end;
    }
    QCOMPARE(bar->value(), 0);
    QCOMPARE(rowAtTop(), 0);
    for (int step = 1; step <= 3; ++step) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(bar->value(), step);
        QCOMPARE(rowAtTop(), rowStarts[static_cast<size_t>(step)]);
    }
    const int middle = rows / 2;
    bar->setValue(middle);
    QCOMPARE(rowAtTop(), rowStarts[static_cast<size_t>(middle)]);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(rowAtTop(), rowStarts[static_cast<size_t>(middle + bar->pageStep())]);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QCOMPARE(bar->value(), middle + bar->pageStep() - 1);
    // The keyboard and the scroll bar agree.
    Press(memo, {"Ctrl+End"});
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(rowAtTop(), rowStarts[static_cast<size_t>(bar->maximum())]);
    Press(memo, {"Ctrl+Home"});
    QCOMPARE(bar->value(), 0);
    for (int i = 0; i < 10; ++i)
        Press(memo, {"Down"});
    QCOMPARE(rowAtTop(), rowStarts[static_cast<size_t>(bar->value())]);
    QVERIFY(bar->value() > 0);
}

void TestMemo::keepsTheUsersPlace_data()
{
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<bool>("selection");
    QTest::newRow("at the end") << true << false;
    QTest::newRow("at the end, with a selection") << true << true;
    QTest::newRow("scrolled up") << false << false;
    QTest::newRow("scrolled up, with a selection") << false << true;
}

// New lines are followed only while the box shows the end, as a terminal
// does; otherwise the view and the selection stay where the user left them.
void TestMemo::keepsTheUsersPlace()
{
    QFETCH(bool, atEnd);
    QFETCH(bool, selection);
    TShownMemo shown;
    TMemo& memo = shown.Memo;
    memo.AddLines(Numbered(0, 100));
    QVERIFY(shown.Show());
    QScrollBar* bar = memo.verticalScrollBar();
    if (atEnd)
        Press(memo, {"Ctrl+End"});
    else
        Press(memo, {"Ctrl+Home", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"});
    if (selection)
        Press(memo, {"Shift+Up", "Shift+Up"});
    const QString selected = memo.SelectedText();
    const int top = memo.LineAt(QPoint(1, 1));
    for (int i = 0; i < 50; ++i) {
        memo.AddLines(QStringLiteral("11\n64\nA5\nE6\nC8\n00\n"));
        QApplication::processEvents();
    }
    QCOMPARE(memo.SelectedText(), selected);
    if (atEnd) {
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(memo.LineAt(QPoint(1, memo.viewport()->height() - 2)), 100 + 300);
    } else {
        QCOMPARE(memo.LineAt(QPoint(1, 1)), top);
        QVERIFY(bar->value() < bar->maximum());
    }
    // Typing goes where the cursor is: at the end after the new lines when
    // it stood at the end.
    Press(memo, {"=x"});
    if (atEnd && !selection)
        QVERIFY(memo.Text().endsWith(QLatin1String("00\nx")));
    else
        QVERIFY(!memo.Text().endsWith(QLatin1String("x")));
}

// Scrolled up in Memo1 while messages come and the user clicks and
// selects: every row that shows a line is drawn with its text.
void TestMemo::rowsStayDrawnWhileLinesCome()
{
    TShownMemo shown(97, 73);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("\n"));
    QVERIFY(shown.Show());
    const auto message = [](int i) {
        return QStringLiteral("11\nD6\nC6\nE6\nC7\n%1\n").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
    };
    int sent = 0;
    for (; sent < 40; ++sent) {
        memo.AddLines(message(sent));
        QApplication::processEvents();
    }
    QWheelEvent wheel(QPointF(10, 10), memo.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(memo.viewport(), &wheel);
    QApplication::sendEvent(memo.viewport(), &wheel);
    const auto check = [&](const char* when) {
        const QImage image = memo.viewport()->grab().toImage();
        for (int y = 0; y + 13 <= image.height(); y += 1) {
            const int line = memo.LineAt(QPoint(1, y));
            const QRect rect = memo.LineRect(line);
            if (memo.Line(line).isEmpty() || rect.top() != y || rect.bottom() >= image.height())
                continue;
            int ink = 0;
            for (int yy = rect.top(); yy <= rect.bottom(); ++yy)
                for (int x = 0; x < image.width(); ++x)
                    ink += image.pixelColor(x, yy).lightness() < 128 ? 1 : 0;
            QVERIFY2(ink > 5, qPrintable(QStringLiteral("%1: line %2 (%3) not drawn").arg(QLatin1String(when)).arg(line).arg(memo.Line(line))));
        }
    };
    check("scrolled up");
    for (; sent < 60; ++sent) {
        memo.AddLines(message(sent));
        QApplication::processEvents();
        check("lines came");
    }
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(30, 20));
    Press(memo, {"Shift+Down", "Shift+Down"});
    for (; sent < 80; ++sent) {
        memo.AddLines(message(sent));
        QApplication::processEvents();
        check("selected");
    }
    Press(memo, {"Ctrl+A"});
    check("all selected");
}

// The same in the window: Memo1 scrolled up while messages come, and bytes
// that pile up into a read-out that cannot be shown (a box in between).
void TestMemo::rowsStayDrawnInTheWindow()
{
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMemo& memo = *form.Memo1;
    const auto message = [](int i) {
        QByteArray m = TFormFixture::Hex("11 D6 C6 E6 C7 00");
        m[5] = static_cast<char>(i);
        return m;
    };
    int sent = 0;
    for (; sent < 60; ++sent) {
        f.Comm->Deliver(message(sent));
        QApplication::processEvents();
    }
    QWheelEvent wheel(QPointF(10, 10), memo.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(memo.viewport(), &wheel);
    QByteArray piled;
    for (int i = 0; i < 43; ++i)
        piled += message(sent++);
    f.Comm->Deliver(piled.left(12));
    QApplication::processEvents();
    f.Comm->Deliver(piled.mid(12));
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i, ++sent) {
        QTest::qWait(600); // a collection that went stale is given up
        f.Comm->Deliver(message(sent));
        QApplication::processEvents();
    }
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, QPoint(30, 20));
    QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    const QImage image = memo.viewport()->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        const int line = memo.LineAt(QPoint(1, y));
        const QRect rect = memo.LineRect(line);
        if (memo.Line(line).isEmpty() || rect.top() != y || rect.bottom() >= image.height())
            continue;
        int ink = 0;
        for (int yy = rect.top(); yy <= rect.bottom(); ++yy)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixelColor(x, yy) == memo.palette().color(QPalette::Active, QPalette::HighlightedText) ? 1 : 0;
        QVERIFY2(ink > 5, qPrintable(QStringLiteral("line %1 (%2) not drawn").arg(line).arg(memo.Line(line))));
    }
}

// Without the focus, a memo shows its selection in the inactive colours.
void TestMemo::unfocusedSelectionIsInactive()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    QLineEdit other(&shown.Window);
    other.move(0, 110);
    QPalette palette = memo.palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(255, 0, 0));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0, 255, 0));
    memo.setPalette(palette);
    memo.SetText(QStringLiteral("11\n64\nA5\n"));
    QVERIFY(shown.Show());
    QTRY_VERIFY(memo.hasFocus());
    Press(memo, {"Ctrl+A"});
    QVERIFY(CountPixels(memo.viewport(), QColor(255, 0, 0)) > 60);
    QCOMPARE(CountPixels(memo.viewport(), QColor(0, 255, 0)), 0);
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    QTRY_VERIFY(CountPixels(memo.viewport(), QColor(0, 255, 0)) > 60);
    QCOMPARE(CountPixels(memo.viewport(), QColor(255, 0, 0)), 0);
    QCOMPARE(memo.SelectedText(), memo.Text());
}

// An input method composes at the cursor: what it composes shows, with its
// formats and its cursor, but is no part of the text until committed; a
// commit is typing (and undone as such); the method learns what it needs.
void TestMemo::inputMethodComposes()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    memo.SetText(QStringLiteral("ab\ncd"));
    QVERIFY(shown.Show());
    Press(memo, {"Ctrl+Home", "End"});
    const auto query = [&](Qt::InputMethodQuery q) { return static_cast<QWidget&>(memo).inputMethodQuery(q); };
    QCOMPARE(query(Qt::ImEnabled).toBool(), true);
    QCOMPARE(query(Qt::ImSurroundingText).toString(), QStringLiteral("ab"));
    QCOMPARE(query(Qt::ImCursorPosition).toInt(), 2);
    QCOMPARE(query(Qt::ImAnchorPosition).toInt(), 2);
    QCOMPARE(query(Qt::ImAbsolutePosition).toInt(), 2);
    QCOMPARE(query(Qt::ImTextBeforeCursor).toString(), QStringLiteral("ab"));
    QCOMPARE(query(Qt::ImTextAfterCursor).toString(), QString());
    const QRect before = query(Qt::ImCursorRectangle).toRect();
    QVERIFY(before.isValid());
    const QColor text = memo.palette().color(QPalette::Active, QPalette::Text);
    const QRect firstRow = memo.LineRect(0);
    const auto ink = [&] {
        const QImage image = memo.viewport()->grab().toImage();
        int n = 0;
        for (int y = firstRow.top(); y <= firstRow.bottom(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y).lightness() < 160 ? 1 : 0;
        return n;
    };
    const int plainInk = ink();

    QTextCharFormat underline;
    underline.setFontUnderline(true);
    QInputMethodEvent compose(QStringLiteral("xyz"), {{QInputMethodEvent::TextFormat, 0, 3, underline},
                                                      {QInputMethodEvent::Cursor, 1, 1, QVariant()}});
    QApplication::sendEvent(&memo, &compose);
    QCOMPARE(memo.Text(), QStringLiteral("ab\ncd"));
    QVERIFY2(ink() > plainInk + 20, qPrintable(QStringLiteral("%1 against %2").arg(ink()).arg(plainInk)));
    const QRect composing = query(Qt::ImCursorRectangle).toRect();
    QVERIFY(composing.left() > before.left());
    QVERIFY(composing.left() < before.left() + QFontMetrics(memo.font()).horizontalAdvance(QStringLiteral("xyz")));

    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("xyz"));
    QApplication::sendEvent(&memo, &commit);
    QCOMPARE(memo.Text(), QStringLiteral("abxyz\ncd"));
    QCOMPARE(query(Qt::ImCursorPosition).toInt(), 5);
    // A commit that replaces the character before the cursor.
    QInputMethodEvent replace;
    replace.setCommitString(QStringLiteral("Z"), -1, 1);
    QApplication::sendEvent(&memo, &replace);
    QCOMPARE(memo.Text(), QStringLiteral("abxyZ\ncd"));
    // A composition given up leaves the cursor where it was.
    const QRect committed = query(Qt::ImCursorRectangle).toRect();
    QApplication::sendEvent(&memo, &compose);
    QVERIFY(query(Qt::ImCursorRectangle).toRect().left() > committed.left());
    QInputMethodEvent cancel;
    QApplication::sendEvent(&memo, &cancel);
    QCOMPARE(memo.Text(), QStringLiteral("abxyZ\ncd"));
    QCOMPARE(query(Qt::ImCursorRectangle).toRect(), committed);
    Press(memo, {"Ctrl+Z"});
    QCOMPARE(memo.Text(), QStringLiteral("abxyz\ncd"));
    Press(memo, {"Ctrl+Z"});
    QCOMPARE(memo.Text(), QStringLiteral("ab\ncd"));
    // A read-only memo takes no input method's text.
    memo.setReadOnly(true);
    QCOMPARE(query(Qt::ImEnabled).toBool(), false);
    QApplication::sendEvent(&memo, &commit);
    QCOMPARE(memo.Text(), QStringLiteral("ab\ncd"));
    Q_UNUSED(text);
}

// What a screen reader gets: editable text with its characters, rows,
// lines, cursor and selection, and changes it can make. (That changes are
// told reaches a screen reader only through a platform's accessibility
// bridge: tst_end_to_end follows them through the real bus.)
void TestMemo::screenReaderReadsAndFollows()
{
    TShownMemo shown(200, 100);
    TMemo& memo = shown.Memo;
    memo.setAccessibleName(QStringLiteral("Energy log"));
    memo.SetText(QStringLiteral("11\n64\n"));
    QVERIFY(shown.Show());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Energy log"));
    QVERIFY(iface->state().multiLine);
    QVERIFY(iface->state().editable);
    QAccessibleTextInterface* text = iface->textInterface();
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    QVERIFY(text && editable);
    QCOMPARE(text->characterCount(), 6);
    QCOMPARE(text->text(0, 6), QStringLiteral("11\n64\n"));

    memo.AddLines(QStringLiteral("A5\n"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("11\n64\nA5\n"));
    Press(memo, {"Ctrl+Home", "=x"});
    QCOMPARE(text->cursorPosition(), 1);
    int start = 0;
    int end = 0;
    QCOMPARE(text->textAtOffset(1, QAccessible::LineBoundary, &start, &end), QStringLiteral("x11\n"));
    QCOMPARE(text->textAtOffset(5, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("64\n"));
    QCOMPARE(start, 4);
    QCOMPARE(text->textAfterOffset(5, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("A5\n"));
    QCOMPARE(text->textBeforeOffset(5, QAccessible::ParagraphBoundary, &start, &end), QStringLiteral("x11\n"));
    QCOMPARE(text->textAtOffset(1, QAccessible::CharBoundary, &start, &end), QStringLiteral("1"));
    Press(memo, {"Shift+End"});
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 1);
    QCOMPARE(end, 3);
    QVERIFY(text->characterRect(1).isValid());
    QCOMPARE(text->offsetAtPoint(text->characterRect(4).center()), 4);
    // Changes a screen reader makes are the user's: they can be undone.
    editable->replaceText(0, 1, QStringLiteral("y"));
    QCOMPARE(memo.Text(), QStringLiteral("y11\n64\nA5\n"));
    Press(memo, {"Ctrl+Z"});
    QCOMPARE(memo.Text(), QStringLiteral("x11\n64\nA5\n"));
    text->setSelection(0, 4, 6);
    QCOMPARE(memo.SelectedText(), QStringLiteral("64"));
    editable->deleteText(0, 1);
    QCOMPARE(memo.Text(), QStringLiteral("11\n64\nA5\n"));
    memo.setReadOnly(true);
    QVERIFY(iface->state().readOnly);
    editable->insertText(0, QStringLiteral("no"));
    QCOMPARE(memo.Text(), QStringLiteral("11\n64\nA5\n"));

    // The window's memos have names of their own; the window looks the same.
    TFormFixture f;
    QStringList names;
    for (TMemo* m : {f.Form->Memo1, f.Form->Memo2, f.Form->Memo3})
        names << QAccessible::queryAccessibleInterface(m)->text(QAccessible::Name);
    QCOMPARE(names.removeDuplicates(), 0);
    QVERIFY(!names.contains(QString()));
}

OMBRIX_TEST_MAIN(TestMemo)
#include "tst_memo.moc"
