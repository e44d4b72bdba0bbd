#include "widgets/Memo.h"

#include "widgets/MemoPrivate.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

using memo::kClusterWindow;

namespace {

// Words for double clicks and Ctrl+arrows: runs of letters, digits and
// marks, runs of other visible characters, runs of blanks.
int CharClass(char16_t c)
{
    const QChar q(c);
    if (q.isSpace())
        return 0;
    if (q.isLetterOrNumber() || q.isMark() || c == u'_' || QChar::isSurrogate(c) || c == 0x200D)
        return 1;
    return 2;
}

} // namespace

// ---------------------------------------------------------------- cursor

void TMemo::RestartBlink()
{
    const int flash = QApplication::cursorFlashTime();
    cursorShown_ = hasFocus() && !readOnly_;
    if (cursorShown_ && flash > 0)
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
    viewport()->update();
}

void TMemo::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
}

void TMemo::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blinkTimer_.stop();
    cursorShown_ = false;
    viewport()->update();
}

void TMemo::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == blinkTimer_.timerId()) {
        cursorShown_ = !cursorShown_;
        const QRect rect = CursorRect();
        if (!rect.isEmpty())
            viewport()->update(rect.adjusted(-1, 0, 1, 0));
    } else if (event->timerId() == autoScrollTimer_.timerId()) {
        const int y = dragPoint_.y();
        if (y < 0)
            ScrollRows(-1);
        else if (y >= viewport()->height())
            ScrollRows(1);
        else
            autoScrollTimer_.stop();
        DragTo(dragPoint_);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void TMemo::MoveCursor(TTextPos pos, bool keepAnchor)
{
    CommitPreedit();
    cursor_ = pos;
    if (!keepAnchor)
        anchor_ = pos;
    EnsureVisible(cursor_);
    RestartBlink();
    CursorMoved();
}

// Tells input methods and screen readers where the cursor and the
// selection are now.
void TMemo::CursorMoved()
{
    updateMicroFocus();
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent moved(this, static_cast<int>(lines_.Offset(cursor_)));
    QAccessible::updateAccessibility(&moved);
    const qsizetype a = lines_.Offset(SelectionStart());
    const qsizetype b = lines_.Offset(SelectionEnd());
    QAccessibleTextSelectionEvent selected(this, static_cast<int>(a), static_cast<int>(b));
    QAccessible::updateAccessibility(&selected);
}

namespace {

// The grapheme cluster boundary after (forward) or before a column of a
// line; the ends of the line are boundaries.
int ClusterBoundary(const TLineView& line, int column, bool forward)
{
    if (forward ? column >= line.Size : column <= 0)
        return forward ? line.Size : 0;
    // Plain characters (ASCII letters, digits, blanks and signs, not before
    // a mark or a joiner) stand alone.
    const auto plain = [&](int i) { return i >= 0 && i < line.Size && line.At(i) < 0x300 && line.At(i) != u'\r'; };
    if (forward && plain(column) && (column + 1 >= line.Size || plain(column + 1)))
        return column + 1;
    if (!forward && plain(column - 1) && plain(column))
        return column - 1;
    const int from = std::max(0, column - kClusterWindow);
    const int to = std::min(line.Size, column + kClusterWindow);
    const QString text = line.Mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(column - from);
    const qsizetype next = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
    if (next < 0)
        return forward ? to : from;
    return from + static_cast<int>(next);
}

// A column moved onto a cluster boundary (forward: the next one).
int OnCluster(const TLineView& line, int column, bool forward)
{
    if (column <= 0 || column >= line.Size)
        return std::clamp(column, 0, line.Size);
    const int before = ClusterBoundary(line, column, false);
    const int after = ClusterBoundary(line, before, true);
    if (after == column || before == column)
        return column;
    return forward ? after : before;
}

} // namespace

// The next and the previous character as the user sees it: a grapheme
// cluster (a letter with its marks, an emoji sequence, a flag, a Hangul
// syllable of jamo); a line's break counts as one.
TTextPos TMemo::NextCharacter(TTextPos pos) const
{
    const TLineView line = lines_.View(pos.Line);
    if (pos.Column >= line.Size)
        return pos.Line + 1 < lines_.Count() ? TTextPos{pos.Line + 1, 0} : pos;
    return {pos.Line, ClusterBoundary(line, pos.Column, true)};
}

TTextPos TMemo::PreviousCharacter(TTextPos pos) const
{
    if (pos.Column <= 0)
        return pos.Line > 0 ? TTextPos{pos.Line - 1, lines_.Length(pos.Line - 1)} : pos;
    const TLineView line = lines_.View(pos.Line);
    return {pos.Line, ClusterBoundary(line, std::min(pos.Column, line.Size), false)};
}

TTextPos TMemo::NextWord(TTextPos pos) const
{
    const TLineView line = lines_.View(pos.Line);
    if (pos.Column >= line.Size)
        return NextCharacter(pos);
    int column = pos.Column;
    const int kind = CharClass(line.At(column));
    if (kind != 0)
        while (column < line.Size && CharClass(line.At(column)) == kind)
            ++column;
    while (column < line.Size && CharClass(line.At(column)) == 0)
        ++column;
    return {pos.Line, OnCluster(line, column, true)};
}

TTextPos TMemo::PreviousWord(TTextPos pos) const
{
    if (pos.Column <= 0)
        return PreviousCharacter(pos);
    const TLineView line = lines_.View(pos.Line);
    int column = std::min(pos.Column, line.Size);
    while (column > 0 && CharClass(line.At(column - 1)) == 0)
        --column;
    if (column > 0) {
        const int kind = CharClass(line.At(column - 1));
        while (column > 0 && CharClass(line.At(column - 1)) == kind)
            --column;
    }
    return {pos.Line, OnCluster(line, column, false)};
}

std::pair<TTextPos, TTextPos> TMemo::WordAt(TTextPos pos) const
{
    const TLineView line = lines_.View(pos.Line);
    if (line.Size == 0)
        return {pos, pos};
    // The character under the position, or the one before at a line's end
    // or after a word.
    int at = std::min(pos.Column, line.Size - 1);
    if (at > 0 && CharClass(line.At(at)) == 0 && CharClass(line.At(at - 1)) != 0)
        --at;
    const int kind = CharClass(line.At(at));
    int start = at;
    int end = at + 1;
    while (start > 0 && CharClass(line.At(start - 1)) == kind)
        --start;
    while (end < line.Size && CharClass(line.At(end)) == kind)
        ++end;
    return {{pos.Line, OnCluster(line, start, false)}, {pos.Line, OnCluster(line, end, true)}};
}

std::pair<TTextPos, TTextPos> TMemo::LineSpanAt(TTextPos pos) const
{
    // A line with its break.
    const TTextPos end = pos.Line + 1 < lines_.Count() ? TTextPos{pos.Line + 1, 0} : lines_.End();
    return {{pos.Line, 0}, end};
}

// The position rows below (or above) the cursor, as near as possible to
// where the cursor stood across.
TTextPos TMemo::VerticalMove(int rows)
{
    if (desiredX_ < 0)
        desiredX_ = XOf(cursor_);
    TRowPos row = RowOf(cursor_);
    bool moved = false;
    for (; rows > 0 && NextRow(row); --rows)
        moved = true;
    for (; rows < 0 && PrevRow(row); ++rows)
        moved = true;
    if (!moved)
        return cursor_;
    return PositionInRow(row, desiredX_);
}
