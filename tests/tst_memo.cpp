// The memo seen as lines: appended lines kept in paragraphs of several
// lines, lines that wait for the window's next frame, and what the user
// sees and edits.

#include "shell/Controls.h"
#include "support/FormFixture.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    void linesAcrossParagraphs_data();
    void linesAcrossParagraphs();
    void userEditsAcrossParagraphs();
    void tripleClickSelectsOneLine();
    void waitingLinesAreNeverSeenMissing();
    void frameBringsWaitingLines();
    void scrollBarShowsFirstVisibleLine_data();
    void scrollBarShowsFirstVisibleLine();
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

} // namespace

void TestMemo::linesAcrossParagraphs_data()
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
}

void TestMemo::linesAcrossParagraphs()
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
    // Several lines share a paragraph of the document.
    if (expected.size() > TMemo::kLinesPerParagraph)
        QVERIFY(memo.document()->blockCount() < expected.size());
}

void TestMemo::userEditsAcrossParagraphs()
{
    TMemo memo;
    memo.AddLines(Numbered(0, 12));
    // The user deletes the break after line 2, which is inside a paragraph.
    QTextCursor cursor(memo.document());
    cursor.setPosition(memo.Text().indexOf(QStringLiteral("\n2\n")) + 2);
    cursor.deleteChar();
    QCOMPARE(memo.LineCount(), 11);
    QCOMPARE(memo.Line(2), QStringLiteral("23"));
    QCOMPARE(memo.Line(3), QStringLiteral("4"));
    // Pressing Enter in the middle of a line splits it.
    cursor.setPosition(memo.Text().indexOf(QStringLiteral("23")) + 1);
    cursor.insertText(QStringLiteral("\n"));
    QCOMPARE(memo.LineCount(), 12);
    QCOMPARE(memo.Line(2), QStringLiteral("2"));
    QCOMPARE(memo.Line(3), QStringLiteral("3"));
    QCOMPARE(memo.Text(), Numbered(0, 12));
    // A line appended afterwards goes below.
    memo.AddLine(QStringLiteral("FF"));
    QCOMPARE(memo.Line(12), QStringLiteral("FF"));
    QCOMPARE(memo.LineCount(), 13);
}

void TestMemo::tripleClickSelectsOneLine()
{
    TMemo memo;
    memo.resize(200, 300);
    memo.AddLines(QStringLiteral("11\n64\nA5\nE6\nC8\n00\n"));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const QRect third = memo.cursorRect(QTextCursor(memo.document()->findBlock(0)));
    const QPoint at(third.left() + 4, third.center().y() + 2 * third.height());
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at);
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, at);
    const QString selected = memo.textCursor().selectedText().remove(QChar(QChar::LineSeparator));
    QCOMPARE(selected.trimmed(), QStringLiteral("A5"));
}

void TestMemo::waitingLinesAreNeverSeenMissing()
{
    TMemo memo;
    int requests = 0;
    memo.SetFrameRequest([&] { ++requests; });
    memo.AddLines(QStringLiteral("11\n"));
    memo.AddLines(QStringLiteral("22\n"));
    QCOMPARE(requests, 1); // once for the batch
    QCOMPARE(memo.document()->toPlainText(), QString()); // still waiting
    QCOMPARE(memo.LineCount(), 2);                      // reading brings them in
    QCOMPARE(memo.document()->blockCount(), 2);
    memo.AddLines(QStringLiteral("33\n"));
    QCOMPARE(requests, 2);
    // Input reaches the document only after the waiting lines.
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(&memo, QStringLiteral("x"));
    QCOMPARE(memo.Text(), QStringLiteral("11\n22\n33\nx"));
    // Clearing or replacing the text drops lines still waiting.
    memo.AddLines(QStringLiteral("44\n"));
    memo.ClearLines();
    QCOMPARE(memo.LineCount(), 0);
    memo.AddLines(QStringLiteral("55\n"));
    memo.SetText(QStringLiteral("a\n"));
    QCOMPARE(memo.Text(), QStringLiteral("a\n"));
}

void TestMemo::frameBringsWaitingLines()
{
    // In the window, lines of a message wait at most one frame and then
    // stand in the document without anyone reading the memo.
    TFormFixture f;
    TForm1& form = *f.Form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QTRY_COMPARE_WITH_TIMEOUT(form.Memo1->document()->toPlainText().count(QLatin1String("A5")), 1, 200);
    // Many messages in one frame arrive together, all of them.
    for (int i = 0; i < 500; ++i)
        f.Comm->Deliver(TFormFixture::Hex("11 64 A5 E6 C8 00"));
    QTRY_COMPARE_WITH_TIMEOUT(form.Memo1->document()->toPlainText().count(QLatin1String("A5")), 501, 500);
    QCOMPARE(form.Memo1->LineCount(), 1 + 6 * 501);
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
    QWidget window;
    window.setFont(QFont(QStringLiteral("Liberation Sans"), 8));
    TMemo memo(&window);
    memo.setGeometry(0, 0, 105, 73);
    if (shownFirst) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    memo.AddLines(Numbered(0, 255));
    if (!shownFirst) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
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
    QVERIFY2(bar->value() >= bar->maximum() - 1, qPrintable(QStringLiteral("%1 of %2").arg(bar->value()).arg(bar->maximum())));
    QCOMPARE(bar->value(), topLine());

    // In between, moved by the scroll bar and by the keyboard.
    bar->setValue(120);
    QCOMPARE(topLine(), 120);
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 60; ++i)
        QTest::keyClick(&memo, Qt::Key_Down);
    QCOMPARE(bar->value(), topLine());
    QVERIFY2(topLine() > 50 && topLine() <= 60, qPrintable(QString::number(topLine())));
}

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
