#include "widgets/Memo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Space around the text, as a text document's margin: left and right of
// every row, and above the first line.
constexpr int kMargin = 4;
constexpr double kTabStop = 80;

// The rows of lines with one row only: most lines.
const std::vector<int> kOneRow{0};

// Caches that grow past these sizes are dropped and built again from what
// is on the screen.
constexpr size_t kMaxCachedWraps = 4096;
constexpr size_t kMaxCachedLayouts = 128;

quint64 RowKey(int line, int row)
{
    return (static_cast<quint64>(static_cast<quint32>(line)) << 32) | static_cast<quint32>(row);
}

// Words for double clicks and Ctrl+arrows: runs of letters, digits and
// marks, runs of other visible characters, runs of blanks.
int CharClass(char16_t c)
{
    const QChar q(c);
    if (q.isSpace())
        return 0;
    if (q.isLetterOrNumber() || q.isMark() || c == u'_' || QChar::isSurrogate(c))
        return 1;
    return 2;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    // The cursor blinks at the desktop's pace, and not at all when it says so.
    connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this, [this] {
        if (hasFocus())
            RestartBlink();
    });
    FontChanged();
}

TMemo::~TMemo() = default;

// ---------------------------------------------------------------- lines

int TMemo::LineCount() const
{
    Flush();
    return lines_.LineCount();
}

QString TMemo::Line(int index) const
{
    if (index < 0 || index >= LineCount())
        return {};
    return lines_.Line(index);
}

QString TMemo::Text() const
{
    Flush();
    return lines_.Text();
}

void TMemo::AddLine(const QString& line)
{
    AddLines(line + QLatin1Char('\n'));
}

void TMemo::AddLines(const QString& linesEachEndingInBreak)
{
    if (linesEachEndingInBreak.isEmpty())
        return;
    if (!requestFrame_) {
        Insert(linesEachEndingInBreak);
        return;
    }
    const bool first = pending_.isEmpty();
    pending_ += linesEachEndingInBreak;
    if (first)
        requestFrame_();
}

void TMemo::SetFrameRequest(std::function<void()> requestFrame)
{
    Flush();
    requestFrame_ = std::move(requestFrame);
}

void TMemo::Flush() const
{
    if (pending_.isEmpty())
        return;
    // Lines stand in the box only once flushed; everything that looks at
    // the text flushes first, so the delay is never seen.
    auto* self = const_cast<TMemo*>(this);
    const QString text = std::exchange(self->pending_, QString());
    self->Insert(text);
}

void TMemo::Insert(const QString& linesEachEndingInBreak)
{
    const int oldLast = lines_.Count() - 1;
    lines_.AppendLines(linesEachEndingInBreak);
    // Lines above the old last one are as they were: their rows stay known.
    ForgetRowsFrom(oldLast);
    // The box follows its newest line, as a log does.
    cursor_ = anchor_ = lines_.End();
    desiredX_ = -1;
    UpdateScrollBar();
    EnsureVisible(cursor_);
    viewport()->update();
    emit TextChanged();
}

void TMemo::ClearLines()
{
    pending_.clear();
    lines_.Clear();
    TextReplaced();
}

void TMemo::SetText(const QString& text)
{
    pending_.clear();
    lines_.SetText(text);
    TextReplaced();
}

void TMemo::TextReplaced()
{
    ForgetRowsFrom(0);
    cursor_ = anchor_ = TTextPos{};
    desiredX_ = -1;
    dragging_ = false;
    topLine_ = topRow_ = 0;
    UpdateScrollBar();
    RestartBlink();
    viewport()->update();
    emit TextChanged();
}

void TMemo::setReadOnly(bool readOnly)
{
    if (readOnly_ == readOnly)
        return;
    readOnly_ = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    RestartBlink();
}

// ---------------------------------------------------------------- rows

void TMemo::FontChanged()
{
    const QFontMetricsF metrics(font(), viewport());
    rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    spaceAdvance_ = metrics.horizontalAdvance(QLatin1Char(' '));
    for (int c = 0; c < 256; ++c)
        latin1Advances_[static_cast<size_t>(c)] = static_cast<float>(metrics.horizontalAdvance(QChar(c)));
    otherAdvances_.clear();
    // Wide enough for any character, fallback fonts included: a line this
    // many times shorter than the width needs no wrapping.
    maxAdvance_ = std::max(metrics.maxWidth(), 2 * metrics.height());
    wrapWidth_ = std::max(1, viewport()->width() - 2 * kMargin);
    ForgetRowsFrom(0);
    UpdateScrollBar();
    viewport()->update();
}

double TMemo::Advance(char16_t c, double x) const
{
    if (c < 256) {
        if (c == u'\t')
            return kTabStop - std::fmod(x, kTabStop);
        return latin1Advances_[c];
    }
    auto known = otherAdvances_.find(c);
    if (known == otherAdvances_.end()) {
        const QFontMetricsF metrics(font(), viewport());
        // A surrogate pair is measured as one character on its first half.
        const double advance = QChar::isLowSurrogate(c) ? 0
                               : QChar::isHighSurrogate(c) ? metrics.horizontalAdvance(QChar(0xFFFD))
                                                          : metrics.horizontalAdvance(QChar(c));
        known = otherAdvances_.emplace(c, static_cast<float>(advance)).first;
    }
    return known->second;
}

const std::vector<int>& TMemo::RowStarts(int line) const
{
    const int length = lines_.Length(line);
    if (length * maxAdvance_ <= wrapWidth_)
        return kOneRow;
    auto known = rowStarts_.find(line);
    if (known == rowStarts_.end()) {
        std::vector<int> rows = WrapRows(lines_.View(line), wrapWidth_, [this](char16_t c, double x) { return Advance(c, x); });
        known = rowStarts_.emplace(line, std::move(rows)).first;
    }
    return known->second;
}

int TMemo::RowEnd(TRowPos row) const
{
    const std::vector<int>& starts = RowStarts(row.Line);
    return row.Row + 1 < static_cast<int>(starts.size()) ? starts[static_cast<size_t>(row.Row) + 1]
                                                          : lines_.Length(row.Line);
}

TMemo::TRowPos TMemo::RowOf(TTextPos pos) const
{
    const std::vector<int>& starts = RowStarts(pos.Line);
    const auto after = std::upper_bound(starts.begin(), starts.end(), pos.Column);
    return {pos.Line, static_cast<int>(after - starts.begin()) - 1};
}

bool TMemo::NextRow(TRowPos& row) const
{
    if (row.Row + 1 < RowCount(row.Line)) {
        ++row.Row;
        return true;
    }
    if (row.Line + 1 < lines_.Count()) {
        ++row.Line;
        row.Row = 0;
        return true;
    }
    return false;
}

bool TMemo::PrevRow(TRowPos& row) const
{
    if (row.Row > 0) {
        --row.Row;
        return true;
    }
    if (row.Line > 0) {
        --row.Line;
        row.Row = RowCount(row.Line) - 1;
        return true;
    }
    return false;
}

QTextLayout* TMemo::RowLayout(TRowPos row) const
{
    auto known = rowLayouts_.find(RowKey(row.Line, row.Row));
    if (known != rowLayouts_.end())
        return known->second.get();
    const int start = RowStarts(row.Line)[static_cast<size_t>(row.Row)];
    auto layout = std::make_unique<QTextLayout>(lines_.View(row.Line).Mid(start, RowEnd(row) - start), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(kTabStop);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    if (textLine.isValid())
        textLine.setPosition(QPointF(0, 0));
    layout->endLayout();
    return rowLayouts_.emplace(RowKey(row.Line, row.Row), std::move(layout)).first->second.get();
}

void TMemo::ForgetRowsFrom(int line)
{
    std::erase_if(rowStarts_, [line](const auto& entry) { return entry.first >= line; });
    std::erase_if(rowLayouts_, [line](const auto& entry) { return static_cast<int>(entry.first >> 32) >= line; });
}

void TMemo::ForgetLine(int line)
{
    rowStarts_.erase(line);
    std::erase_if(rowLayouts_, [line](const auto& entry) { return static_cast<int>(entry.first >> 32) == line; });
}

int TMemo::TopY(TRowPos top) const
{
    return top == TRowPos{} ? kMargin : 0;
}

// Calls f(row, y) for every row that shows, top to bottom.
template <typename F>
void TMemo::ForVisibleRows(F f) const
{
    TRowPos row = Top();
    const int height = viewport()->height();
    for (int y = TopY(row); y < height; y += rowHeight_) {
        f(row, y);
        if (!NextRow(row))
            break;
    }
}

std::optional<int> TMemo::RowY(TRowPos row) const
{
    std::optional<int> found;
    ForVisibleRows([&](TRowPos each, int y) {
        if (each == row)
            found = y;
    });
    return found;
}

TTextPos TMemo::PositionInRow(TRowPos row, double x) const
{
    const int start = RowStarts(row.Line)[static_cast<size_t>(row.Row)];
    const int end = RowEnd(row);
    int column = start + RowLayout(row)->lineAt(0).xToCursor(x - kMargin);
    // The end of a row that wraps is the start of the next: stay on this
    // row, before its last character.
    if (row.Row + 1 < RowCount(row.Line) && column >= end && end > start)
        column = end - 1;
    return {row.Line, std::clamp(column, start, end)};
}

TTextPos TMemo::PositionAt(QPoint point) const
{
    TRowPos found = Top();
    bool first = true;
    const int y = std::clamp(point.y(), 0, std::max(0, viewport()->height() - 1));
    ForVisibleRows([&](TRowPos row, int top) {
        if (first || top <= y)
            found = row;
        first = false;
    });
    return PositionInRow(found, point.x());
}

double TMemo::XOf(TTextPos pos) const
{
    const TRowPos row = RowOf(pos);
    const int start = RowStarts(row.Line)[static_cast<size_t>(row.Row)];
    return kMargin + RowLayout(row)->lineAt(0).cursorToX(pos.Column - start);
}

QRect TMemo::CursorRect() const
{
    const std::optional<int> y = RowY(RowOf(cursor_));
    if (!y)
        return {};
    return QRect(static_cast<int>(XOf(cursor_)), *y, 1, rowHeight_);
}

int TMemo::LineAt(const QPoint& point) const
{
    Flush();
    return PositionAt(point).Line;
}

QRect TMemo::LineRect(int line) const
{
    Flush();
    QRect rect;
    ForVisibleRows([&](TRowPos row, int y) {
        if (row.Line == line)
            rect |= QRect(0, y, viewport()->width(), rowHeight_);
    });
    return rect;
}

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

void TMemo::UpdateScrollBar()
{
    // The text or the width changed: the top row may be gone.
    topLine_ = std::clamp(topLine_, 0, lines_.Count() - 1);
    topRow_ = std::clamp(topRow_, 0, RowCount(topLine_) - 1);
    const TRowPos end = EndTop();
    if (Top() > end) {
        topLine_ = end.Line;
        topRow_ = end.Row;
        viewport()->update();
    }
    followEnd_ = Top() == end;
    QScrollBar* bar = verticalScrollBar();
    settingBar_ = true;
    bar->setRange(0, end.Line);
    bar->setPageStep(std::max(1, viewport()->height() / rowHeight_));
    bar->setValue(topLine_);
    settingBar_ = false;
}

void TMemo::scrollContentsBy(int, int)
{
    if (settingBar_)
        return;
    // The user moved the scroll bar: its value is the line at the top, and
    // its end is the end of the text.
    const int value = verticalScrollBar()->value();
    const TRowPos end = EndTop();
    SetTop(value >= end.Line ? end : TRowPos{value, 0});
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
    if (width != wrapWidth_) {
        wrapWidth_ = width;
        ForgetRowsFrom(0);
    }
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

// ---------------------------------------------------------------- painting

void TMemo::paintEvent(QPaintEvent* event)
{
    // What was laid out for rows that left the screen goes.
    if (rowStarts_.size() > kMaxCachedWraps)
        rowStarts_.clear();
    if (rowLayouts_.size() > kMaxCachedLayouts)
        rowLayouts_.clear();

    QPainter painter(viewport());
    const QRect clip = event->rect();
    const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
                                       : hasFocus() ? QPalette::Active
                                                    : QPalette::Inactive;
    const QColor text = palette().color(group, QPalette::Text);
    const QBrush highlight = palette().brush(group, QPalette::Highlight);
    QTextCharFormat selected;
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const TTextPos from = SelectionStart();
    const TTextPos to = SelectionEnd();
    const bool selection = from != to;
    const TRowPos cursorRow = RowOf(cursor_);
    const bool cursor = cursorShown_ && hasFocus() && !readOnly_;

    painter.setPen(text);
    ForVisibleRows([&](TRowPos row, int y) {
        if (y + rowHeight_ <= clip.top() || y > clip.bottom())
            return;
        QTextLayout* layout = RowLayout(row);
        const QTextLine textLine = layout->lineAt(0);
        const int start = RowStarts(row.Line)[static_cast<size_t>(row.Row)];
        const int end = RowEnd(row);
        const bool lastRow = row.Row + 1 == RowCount(row.Line);
        QList<QTextLayout::FormatRange> ranges;
        if (selection) {
            const TTextPos rowStart{row.Line, start};
            const TTextPos rowEnd{row.Line, end};
            const TTextPos a = std::max(from, rowStart);
            const TTextPos b = std::min(to, rowEnd);
            if (a < b) {
                const double x1 = textLine.cursorToX(a.Column - start);
                const double x2 = textLine.cursorToX(b.Column - start);
                painter.fillRect(QRectF(kMargin + std::min(x1, x2), y, std::abs(x2 - x1), rowHeight_), highlight);
                ranges.append({a.Column - start, b.Column - a.Column, selected});
            }
            // The line's break is selected: a blank's width after the text.
            if (lastRow && from <= rowEnd && to > rowEnd)
                painter.fillRect(QRectF(kMargin + textLine.cursorToX(end - start), y, spaceAdvance_, rowHeight_),
                                 highlight);
        }
        layout->draw(&painter, QPointF(kMargin, y), ranges, clip);
        if (cursor && row == cursorRow) {
            const double x = kMargin + textLine.cursorToX(cursor_.Column - start);
            painter.fillRect(QRectF(std::floor(x), y, 1, rowHeight_), text);
        }
    });
}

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
    cursor_ = pos;
    if (!keepAnchor)
        anchor_ = pos;
    EnsureVisible(cursor_);
    RestartBlink();
}

TTextPos TMemo::NextCharacter(TTextPos pos) const
{
    const TLineView line = lines_.View(pos.Line);
    if (pos.Column >= line.Size)
        return pos.Line + 1 < lines_.Count() ? TTextPos{pos.Line + 1, 0} : pos;
    // A whole character: a surrogate pair and the marks that follow.
    int column = pos.Column + 1;
    if (QChar::isHighSurrogate(line.At(pos.Column)) && column < line.Size && QChar::isLowSurrogate(line.At(column)))
        ++column;
    while (column < line.Size && QChar(line.At(column)).isMark())
        ++column;
    return {pos.Line, column};
}

TTextPos TMemo::PreviousCharacter(TTextPos pos) const
{
    if (pos.Column <= 0)
        return pos.Line > 0 ? TTextPos{pos.Line - 1, lines_.Length(pos.Line - 1)} : pos;
    const TLineView line = lines_.View(pos.Line);
    int column = std::min(pos.Column, line.Size) - 1;
    while (column > 0 && QChar(line.At(column)).isMark())
        --column;
    if (column > 0 && QChar::isLowSurrogate(line.At(column)) && QChar::isHighSurrogate(line.At(column - 1)))
        --column;
    return {pos.Line, column};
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
    return {pos.Line, column};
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
    return {pos.Line, column};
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
    return {{pos.Line, start}, {pos.Line, end}};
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

// ---------------------------------------------------------------- keyboard

// The user sees and edits what is in the box: waiting lines go in before
// any input reaches it (keys to the box, the mouse to its viewport).
void TMemo::FlushBeforeInput(const QEvent* event) const
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::Wheel:
        Flush();
        break;
    default:
        break;
    }
}

bool TMemo::event(QEvent* event)
{
    FlushBeforeInput(event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the box handles itself are not shortcuts of the window.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool text = mods == Qt::NoModifier && !key->text().isEmpty() && key->text().at(0).isPrint();
        static const QKeySequence::StandardKey kOwn[] = {
            QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
            QKeySequence::Delete, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
            QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord, QKeySequence::SelectNextWord,
            QKeySequence::SelectPreviousWord, QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
            QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument};
        bool own = text;
        for (const QKeySequence::StandardKey k : kOwn)
            own = own || key->matches(k);
        if (own) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TMemo::viewportEvent(QEvent* event)
{
    FlushBeforeInput(event);
    return QAbstractScrollArea::viewportEvent(event);
}

bool TMemo::HandleMove(QKeyEvent* event)
{
    struct TMove {
        QKeySequence::StandardKey Move;
        QKeySequence::StandardKey Select;
        int Kind;
    };
    enum { mkNextChar, mkPrevChar, mkNextWord, mkPrevWord, mkRowStart, mkRowEnd, mkLineStart, mkLineEnd,
           mkDown, mkUp, mkPageDown, mkPageUp, mkStart, mkEnd };
    static const TMove kMoves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, mkNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, mkPrevChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, mkNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, mkPrevWord},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, mkRowStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, mkRowEnd},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, mkLineStart},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, mkLineEnd},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, mkDown},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, mkUp},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, mkPageDown},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, mkPageUp},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, mkStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, mkEnd},
    };
    const TMove* move = nullptr;
    bool select = false;
    for (const TMove& m : kMoves) {
        if (event->matches(m.Move) || event->matches(m.Select)) {
            move = &m;
            select = event->matches(m.Select);
            break;
        }
    }
    if (!move)
        return false;

    const bool vertical = move->Kind == mkDown || move->Kind == mkUp || move->Kind == mkPageDown
                          || move->Kind == mkPageUp;
    if (!vertical)
        desiredX_ = -1;
    const bool collapse = !select && anchor_ != cursor_;
    const int pageRows = std::max(1, viewport()->height() / rowHeight_ - 1);
    TTextPos to = cursor_;
    switch (move->Kind) {
    case mkNextChar:
        to = collapse ? SelectionEnd() : NextCharacter(cursor_);
        break;
    case mkPrevChar:
        to = collapse ? SelectionStart() : PreviousCharacter(cursor_);
        break;
    case mkNextWord:
        to = NextWord(cursor_);
        break;
    case mkPrevWord:
        to = PreviousWord(cursor_);
        break;
    case mkRowStart: {
        const TRowPos row = RowOf(cursor_);
        to = {row.Line, RowStarts(row.Line)[static_cast<size_t>(row.Row)]};
        break;
    }
    case mkRowEnd: {
        // A wrapped row ends before the blank it wrapped at.
        const TRowPos row = RowOf(cursor_);
        const int end = RowEnd(row);
        const bool wrapped = row.Row + 1 < RowCount(row.Line);
        to = {row.Line, wrapped && end > 0 && QChar(lines_.View(row.Line).At(end - 1)).isSpace() ? end - 1 : end};
        break;
    }
    case mkLineStart:
        to = {cursor_.Line, 0};
        break;
    case mkLineEnd:
        to = {cursor_.Line, lines_.Length(cursor_.Line)};
        break;
    case mkDown:
        to = VerticalMove(1);
        break;
    case mkUp:
        to = VerticalMove(-1);
        break;
    case mkPageDown:
    case mkPageUp: {
        // The view moves by a page, and the cursor with it.
        const int rows = move->Kind == mkPageDown ? pageRows : -pageRows;
        to = VerticalMove(rows);
        if (to == cursor_)
            to = rows > 0 ? lines_.End() : TTextPos{};
        ScrollRows(rows);
        break;
    }
    case mkStart:
        to = {};
        break;
    case mkEnd:
        to = lines_.End();
        break;
    }
    MoveCursor(to, select);
    if (select)
        PutSelectionOnClipboard();
    viewport()->update();
    return true;
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (HandleMove(event))
        return;
    if (!readOnly_) {
        if (event->matches(QKeySequence::Cut)) {
            Cut();
            return;
        }
        if (event->matches(QKeySequence::Paste)) {
            Paste();
            return;
        }
        if (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator)) {
            ReplaceSelection(QStringLiteral("\n"));
            return;
        }
        if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
            DeleteTo(PreviousCharacter(cursor_));
            return;
        }
        if (event->matches(QKeySequence::Delete)) {
            DeleteTo(NextCharacter(cursor_));
            return;
        }
        if (event->matches(QKeySequence::DeleteStartOfWord)) {
            DeleteTo(PreviousWord(cursor_));
            return;
        }
        if (event->matches(QKeySequence::DeleteEndOfWord)) {
            DeleteTo(NextWord(cursor_));
            return;
        }
        const QString text = event->text();
        const Qt::KeyboardModifiers mods = event->modifiers();
        const bool shortcut = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
        if (!text.isEmpty() && !shortcut && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t'))) {
            ReplaceSelection(text);
            return;
        }
    }
    event->ignore();
}

void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    if (readOnly_) {
        event->ignore();
        return;
    }
    if (!event->commitString().isEmpty() || event->replacementLength() > 0)
        ReplaceSelection(event->commitString());
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Text around the cursor, not more: a line may be very long.
    constexpr int kAround = 512;
    const int start = std::max(0, cursor_.Column - kAround);
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImCursorRectangle:
        return CursorRect();
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return cursor_.Column - start;
    case Qt::ImAnchorPosition:
        return anchor_.Line == cursor_.Line ? std::max(0, anchor_.Column - start) : cursor_.Column - start;
    case Qt::ImSurroundingText:
        return lines_.View(cursor_.Line).Mid(start, 2 * kAround);
    case Qt::ImCurrentSelection:
        return SelectedText();
    case Qt::ImHints:
        return static_cast<int>(inputMethodHints());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---------------------------------------------------------------- changes

void TMemo::ReplaceSelection(const QString& text)
{
    const TTextPos from = SelectionStart();
    const TTextPos to = SelectionEnd();
    if (from == to && text.isEmpty())
        return;
    const TTextPos end = lines_.Replace(from, to, text);
    if (from.Line == to.Line && end.Line == from.Line)
        ForgetLine(from.Line);
    else
        ForgetRowsFrom(from.Line);
    cursor_ = anchor_ = end;
    desiredX_ = -1;
    UpdateScrollBar();
    EnsureVisible(cursor_);
    RestartBlink();
    viewport()->update();
    emit TextChanged();
}

void TMemo::DeleteTo(TTextPos pos)
{
    if (anchor_ == cursor_)
        anchor_ = pos;
    ReplaceSelection(QString());
}

QString TMemo::SelectedText() const
{
    return lines_.Text(SelectionStart(), SelectionEnd());
}

void TMemo::SelectAll()
{
    Flush();
    anchor_ = {};
    cursor_ = lines_.End();
    desiredX_ = -1;
    PutSelectionOnClipboard();
    RestartBlink();
}

void TMemo::Copy() const
{
    if (anchor_ != cursor_)
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TMemo::Cut()
{
    if (readOnly_ || anchor_ == cursor_)
        return;
    Copy();
    ReplaceSelection(QString());
}

void TMemo::Paste()
{
    if (readOnly_)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        ReplaceSelection(text);
}

// On systems with a selection clipboard (X11), what is selected can be
// pasted with the middle mouse button elsewhere.
void TMemo::PutSelectionOnClipboard() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (anchor_ != cursor_ && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

// ---------------------------------------------------------------- mouse

void TMemo::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::MiddleButton && !readOnly_ && QGuiApplication::clipboard()->supportsSelection()) {
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        cursor_ = anchor_ = PositionAt(point);
        if (!text.isEmpty())
            ReplaceSelection(text);
        else
            MoveCursor(cursor_, false);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const TTextPos pos = PositionAt(point);
    const bool triple = tripleClickTimer_.isValid() && tripleClickTimer_.elapsed() < QApplication::doubleClickInterval()
                        && (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance();
    tripleClickTimer_.invalidate();
    desiredX_ = -1;
    dragging_ = true;
    dragPoint_ = point;
    if (triple) {
        dragUnit_ = duLine;
        dragOrigin_ = LineSpanAt(pos);
        anchor_ = dragOrigin_.first;
        MoveCursor(dragOrigin_.second, true);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        dragUnit_ = duChar;
        MoveCursor(pos, true);
    } else {
        dragUnit_ = duChar;
        MoveCursor(pos, false);
    }
    viewport()->update();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint point = event->position().toPoint();
    tripleClickTimer_.start();
    tripleClickPoint_ = point;
    dragging_ = true;
    dragUnit_ = duWord;
    dragPoint_ = point;
    dragOrigin_ = WordAt(PositionAt(point));
    anchor_ = dragOrigin_.first;
    MoveCursor(dragOrigin_.second, true);
    viewport()->update();
}

void TMemo::DragTo(QPoint point)
{
    const TTextPos pos = PositionAt(point);
    TTextPos to = pos;
    if (dragUnit_ != duChar) {
        const std::pair<TTextPos, TTextPos> unit = dragUnit_ == duWord ? WordAt(pos) : LineSpanAt(pos);
        // Whole words or lines from the first one on, in either direction.
        if (pos < dragOrigin_.first) {
            anchor_ = dragOrigin_.second;
            to = unit.first;
        } else {
            anchor_ = dragOrigin_.first;
            to = std::max(unit.second, dragOrigin_.second);
        }
    }
    MoveCursor(to, true);
    viewport()->update();
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    dragPoint_ = event->position().toPoint();
    if (dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height())
        autoScrollTimer_.start(50, this);
    else
        autoScrollTimer_.stop();
    DragTo(dragPoint_);
}

void TMemo::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    autoScrollTimer_.stop();
    if (dragging_)
        PutSelectionOnClipboard();
    dragging_ = false;
}

void TMemo::contextMenuEvent(QContextMenuEvent* event)
{
    // Qt's own words for these, translated where Qt is.
    const auto label = [](const char* text, QKeySequence::StandardKey key) {
        QString caption = QCoreApplication::translate("QWidgetTextControl", text);
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        return shortcut.isEmpty() ? caption : caption + QLatin1Char('\t') + shortcut;
    };
    const bool selection = anchor_ != cursor_;
    QMenu menu(this);
    QAction* cut = menu.addAction(label("Cu&t", QKeySequence::Cut), this, &TMemo::Cut);
    cut->setEnabled(selection && !readOnly_);
    QAction* copy = menu.addAction(label("&Copy", QKeySequence::Copy), this, &TMemo::Copy);
    copy->setEnabled(selection);
    QAction* paste = menu.addAction(label("&Paste", QKeySequence::Paste), this, &TMemo::Paste);
    paste->setEnabled(!readOnly_ && !QGuiApplication::clipboard()->text().isEmpty());
    QAction* erase = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Delete"), this,
                                    [this] { ReplaceSelection(QString()); });
    erase->setEnabled(selection && !readOnly_);
    menu.addSeparator();
    QAction* all = menu.addAction(label("Select All", QKeySequence::SelectAll), this, &TMemo::SelectAll);
    all->setEnabled(lines_.Count() > 1 || lines_.Length(0) > 0);
    menu.exec(event->globalPos());
}
