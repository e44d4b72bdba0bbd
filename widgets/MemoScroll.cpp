#include "widgets/Memo.h"

#include "widgets/MemoPrivate.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

using memo::kMargin;

// ---------------------------------------------------------------- scrolling

// The top row that shows a row at the bottom of the box.
TMemo::TRowPos TMemo::TopShowing(TRowPos bottom) const
{
    const int height = viewport()->height();
    const int fit = std::max(1, height / rowHeight_);
    TRowPos top = bottom;
    int rows = 1;
    while (rows < fit && PrevRow(top))
        ++rows;
    // At the very top the margin above the text takes room too.
    if (top == TRowPos{} && rows > 1 && kMargin + rows * rowHeight_ > height)
        NextRow(top);
    return top;
}

// The top row when the box shows the end: the last row at the bottom.
TMemo::TRowPos TMemo::EndTop() const
{
    const int last = lines_.Count() - 1;
    return TopShowing({last, RowCount(last) - 1});
}

void TMemo::SetTop(TRowPos top)
{
    const TRowPos end = EndTop();
    if (top > end)
        top = end;
    top.Line = std::clamp(top.Line, 0, lines_.Count() - 1);
    top.Row = std::clamp(top.Row, 0, RowCount(top.Line) - 1);
    if (top != Top()) {
        topLine_ = top.Line;
        topRow_ = top.Row;
        viewport()->update();
    }
    UpdateScrollBar();
}

void TMemo::ScrollRows(int rows)
{
    TRowPos top = Top();
    for (; rows > 0 && NextRow(top); --rows) {
    }
    for (; rows < 0 && PrevRow(top); ++rows) {
    }
    SetTop(top);
}

qint64 TMemo::RowIndex(TRowPos row) const
{
    return lines_.RowsBefore(row.Line) + row.Row;
}

void TMemo::UpdateScrollBar(const TRowPos* knownEnd, bool barNow)
{
    // The text or the width changed: the top row may be gone.
    topLine_ = std::clamp(topLine_, 0, lines_.Count() - 1);
    topRow_ = std::clamp(topRow_, 0, RowCount(topLine_) - 1);
    const TRowPos end = knownEnd ? *knownEnd : EndTop();
    if (Top() > end) {
        topLine_ = end.Line;
        topRow_ = end.Row;
        viewport()->update();
    }
    followEnd_ = Top() == end;
    barEnd_ = end;
    barDue_ = true;
    if (barNow)
        SyncBar();
}

// The scroll bar counts rows: its value is the rows above the top row, its
// page the rows that show.
void TMemo::SyncBar()
{
    if (!barDue_)
        return;
    barDue_ = false;
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    QScrollBar* bar = verticalScrollBar();
    settingBar_ = true;
    const qint64 endIndex = RowIndex(barEnd_);
    bar->setRange(0, static_cast<int>(std::min(kMax, endIndex)));
    bar->setPageStep(std::max(1, viewport()->height() / rowHeight_));
    bar->setValue(static_cast<int>(std::min(kMax, followEnd_ ? endIndex : RowIndex(Top()))));
    settingBar_ = false;
}

void TMemo::scrollContentsBy(int, int)
{
    if (settingBar_)
        return;
    // The user moved the scroll bar: its value is the row at the top, and
    // its end the end of the text (also when lines came since it was set).
    const QScrollBar* bar = verticalScrollBar();
    if (bar->value() >= bar->maximum()) {
        SetTop(EndTop());
        return;
    }
    const auto [line, row] = lines_.LineOfRow(bar->value());
    SetTop(TRowPos{line, row});
}

void TMemo::EnsureVisible(TTextPos pos)
{
    const TRowPos row = RowOf(pos);
    const TRowPos top = Top();
    if (row < top) {
        SetTop(row);
        return;
    }
    const int height = viewport()->height();
    // The rows that show in full from the top.
    const int fit = std::max(1, (height - TopY(top)) / rowHeight_);
    TRowPos last = top;
    for (int shown = 1; shown < fit && last < row && NextRow(last); ++shown) {
    }
    if (row > last)
        SetTop(TopShowing(row));
}

void TMemo::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
        event->ignore();
        return;
    }
    int rows = 0;
    if (!event->pixelDelta().isNull()) {
        wheelRest_ += event->pixelDelta().y();
        rows = wheelRest_ / rowHeight_;
        wheelRest_ -= rows * rowHeight_;
    } else {
        wheelRest_ += event->angleDelta().y() * QApplication::wheelScrollLines();
        rows = wheelRest_ / 120;
        wheelRest_ -= rows * 120;
    }
    ScrollRows(-rows);
    event->accept();
}

void TMemo::resizeEvent(QResizeEvent* event)
{
    const bool followed = followEnd_;
    QAbstractScrollArea::resizeEvent(event);
    const double width = std::max(1, viewport()->width() - 2 * kMargin);
    if (width != wrapWidth_)
        WidthChanged();
    else
        UpdateScrollBar();
    if (followed)
        SetTop(EndTop());
}

void TMemo::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FontChanged();
    else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ActivationChange
             || event->type() == QEvent::EnabledChange)
        viewport()->update();
}
