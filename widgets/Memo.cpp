#include "widgets/Memo.h"

#include "widgets/FramePacer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object);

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

// A long line is wrapped in slices of about this many characters: Qt's
// line breaking takes time that grows faster than the length of what it
// breaks when a word does not fit a row.
constexpr int kWrapSlice = 384;
// Characters either side of a place that are looked at to find the grapheme
// clusters around it, and at the start of a line to find its direction.
constexpr int kClusterWindow = 256;
constexpr int kDirectionScan = 4096;

quint64 RowKey(int line, int row)
{
    return (static_cast<quint64>(static_cast<quint32>(line)) << 32) | static_cast<quint32>(row);
}

bool HasTab(const TLineView& v)
{
    if (v.Wide)
        return std::find(v.Wide, v.Wide + v.Size, u'\t') != v.Wide + v.Size;
    return std::memchr(v.Narrow, '\t', static_cast<size_t>(v.Size)) != nullptr;
}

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

QTextOption RowOption(Qt::LayoutDirection direction, QTextOption::WrapMode wrap)
{
    QTextOption option;
    option.setWrapMode(wrap);
    option.setTabStopDistance(kTabStop);
    option.setTextDirection(direction);
    return option;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    pacer_ = new TFramePacer(
        [this] {
            SyncBar();
            viewport()->update();
        },
        this);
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
    return lines_.Text();
}

void TMemo::AddLine(const QString& line)
{
    AddLines(line + QLatin1Char('\n'));
}

void TMemo::AddLines(const QString& linesEachEndingInBreak)
{
    if (!linesEachEndingInBreak.isEmpty())
        Insert(linesEachEndingInBreak);
}

void TMemo::Insert(const QString& linesEachEndingInBreak)
{
    // The box follows new lines only while it shows the end; a cursor at
    // the end without a selection stays at the end.
    const bool follow = followEnd_;
    const TTextPos oldEnd = lines_.End();
    const bool cursorAtEnd = anchor_ == cursor_ && cursor_ == oldEnd;
    const int oldLast = lines_.Count() - 1;
    const qsizetype oldLength = QAccessible::isActive() ? lines_.Offset(oldEnd) : 0;
    lines_.AppendLines(linesEachEndingInBreak);
    // Lines above the old last one are as they were: their rows stay known.
    ForgetRowsFrom(oldLast);
    if (cursorAtEnd) {
        cursor_ = anchor_ = lines_.End();
        desiredX_ = -1;
    }
    // Where the box stands is known at once; the scroll bar and the screen
    // show it with the next frame.
    if (follow) {
        const TRowPos end = EndTop();
        topLine_ = end.Line;
        topRow_ = end.Row;
        UpdateScrollBar(&end, false);
    } else {
        UpdateScrollBar(nullptr, false);
    }
    RepaintSoon();
    if (QAccessible::isActive()) {
        const QString inserted = oldEnd.Column > 0 ? QLatin1Char('\n') + linesEachEndingInBreak : linesEachEndingInBreak;
        QAccessibleTextInsertEvent event(this, static_cast<int>(oldLength), inserted);
        QAccessible::updateAccessibility(&event);
        if (cursorAtEnd) {
            QAccessibleTextCursorEvent moved(this, static_cast<int>(lines_.Offset(cursor_)));
            QAccessible::updateAccessibility(&moved);
        }
    }
    emit TextChanged();
}

void TMemo::ClearLines()
{
    SetText(QString());
}

void TMemo::SetText(const QString& text)
{
    const QString oldText = QAccessible::isActive() ? lines_.Text() : QString();
    ClearPreedit();
    lines_.SetText(text);
    TextReplaced(oldText);
}

void TMemo::TextReplaced(const QString& oldText)
{
    ForgetRowsFrom(0);
    undo_.clear();
    redo_.clear();
    undo_.shrink_to_fit();
    redo_.shrink_to_fit();
    cursor_ = anchor_ = TTextPos{};
    desiredX_ = -1;
    dragging_ = false;
    topLine_ = topRow_ = 0;
    UpdateScrollBar();
    RestartBlink();
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, oldText, lines_.Text());
        QAccessible::updateAccessibility(&event);
    }
    emit TextChanged();
}

void TMemo::setReadOnly(bool readOnly)
{
    if (readOnly_ == readOnly)
        return;
    readOnly_ = readOnly;
    if (readOnly)
        CommitPreedit();
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    RestartBlink();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.readOnly = true;
        changed.editable = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// ---------------------------------------------------------------- rows

void TMemo::FontChanged()
{
    const QFontMetricsF metrics(font(), viewport());
    rowHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    spaceAdvance_ = metrics.horizontalAdvance(QLatin1Char(' '));
    // Wide enough for any character, fallback fonts included: a line this
    // many times shorter than the width needs no wrapping (tabs aside).
    maxAdvance_ = std::max(metrics.maxWidth(), 2 * metrics.height());
    WidthChanged();
}

void TMemo::WidthChanged()
{
    wrapWidth_ = std::max(1, viewport()->width() - 2 * kMargin);
    fitLength_ = static_cast<int>(std::floor(wrapWidth_ / maxAdvance_)) + 1;
    ForgetRowsFrom(0);
    preeditLayout_.reset();
    lines_.SetRowMeasure(fitLength_, [this](int line, const TLineView&) { return RowCount(line) - 1; });
    UpdateScrollBar();
    viewport()->update();
}

// The direction of a line as a paragraph: that of its first letter with a
// direction of its own.
Qt::LayoutDirection TMemo::LineDirection(int line) const
{
    const TLineView v = lines_.View(line);
    const int n = std::min(v.Size, kDirectionScan);
    for (int i = 0; i < n; ++i) {
        char16_t c = v.At(i);
        if (c < 0x80) {
            if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
                return Qt::LeftToRight;
            continue;
        }
        char32_t u = c;
        if (QChar::isHighSurrogate(c) && i + 1 < v.Size && QChar::isLowSurrogate(v.At(i + 1)))
            u = QChar::surrogateToUcs4(c, v.At(++i));
        switch (QChar::direction(u)) {
        case QChar::DirL:
            return Qt::LeftToRight;
        case QChar::DirR:
        case QChar::DirAL:
            return Qt::RightToLeft;
        default:
            break;
        }
    }
    return Qt::LeftToRight;
}

// Where the rows of a line start, as Qt's text layout breaks it at the
// box's width (shaped text; breaks where the line-breaking rules allow,
// inside a word that does not fit a row only between grapheme clusters).
// A long line goes through in slices: every row but the last of a slice
// stands as laid out, and the last starts the next slice.
std::vector<int> TMemo::Wrap(int line) const
{
    return Wrap(line, {0}, {});
}

// The same from the last of the given row starts on. settled(start, rows)
// may end it early: told a new row's start, it appends the starts of the
// rows that follow unchanged and returns true.
std::vector<int> TMemo::Wrap(int line, std::vector<int> rows,
                             const std::function<bool(int, std::vector<int>&)>& settled) const
{
    const TLineView v = lines_.View(line);
    const QTextOption option = RowOption(LineDirection(line), QTextOption::WrapAtWordBoundaryOrAnywhere);
    const auto add = [&](int start) {
        rows.push_back(start);
        return settled && settled(start, rows);
    };
    int pos = rows.back();
    int slice = kWrapSlice;
    while (pos < v.Size) {
        const int end = std::min(v.Size, pos + slice);
        QTextLayout layout(v.Mid(pos, end - pos), font(), viewport());
        layout.setTextOption(option);
        layout.setCacheEnabled(false);
        std::vector<int> starts;
        layout.beginLayout();
        for (;;) {
            QTextLine row = layout.createLine();
            if (!row.isValid())
                break;
            row.setLineWidth(wrapWidth_);
            starts.push_back(row.textStart());
        }
        layout.endLayout();
        if (end == v.Size) {
            for (size_t i = 1; i < starts.size(); ++i)
                if (add(pos + starts[i]))
                    return rows;
            break;
        }
        if (starts.size() < 2) {
            // The slice fits one row: take a longer one.
            slice *= 2;
            continue;
        }
        for (size_t i = 1; i + 1 < starts.size(); ++i)
            if (add(pos + starts[i]))
                return rows;
        pos += starts.back();
        if (add(pos))
            return rows;
        slice = kWrapSlice;
    }
    return rows;
}

// A change inside a long line wraps it anew from the row before the one it
// changed (which may take up text now) until a row starts where one started
// before, behind the change: from there the rows are as they were. (A word
// without blanks wraps anywhere, so its rows after a change rarely meet the
// old ones again: it is wrapped to its end.)
void TMemo::RewrapChanged(int line, std::vector<int> oldRows, int from, int oldTo, int newTo)
{
    const TLineView v = lines_.View(line);
    if (oldRows.size() < 2 || (v.Size < fitLength_ && !HasTab(v)))
        return;
    const int delta = newTo - oldTo;
    const auto changed = std::upper_bound(oldRows.begin(), oldRows.end(), from) - oldRows.begin() - 1;
    const auto keep = static_cast<size_t>(std::max<std::ptrdiff_t>(0, changed - 1));
    std::vector<int> rows(oldRows.begin(), oldRows.begin() + static_cast<std::ptrdiff_t>(keep) + 1);
    const auto settled = [&](int start, std::vector<int>& out) {
        if (start <= newTo)
            return false;
        const auto same = std::lower_bound(oldRows.begin(), oldRows.end(), start - delta);
        if (same == oldRows.end() || *same != start - delta)
            return false;
        for (auto next = same + 1; next != oldRows.end(); ++next)
            out.push_back(*next + delta);
        return true;
    };
    rowStarts_[line] = Wrap(line, std::move(rows), settled);
}

const std::vector<int>& TMemo::RowStarts(int line) const
{
    const TLineView v = lines_.View(line);
    if (v.Size < fitLength_ && !HasTab(v))
        return kOneRow;
    auto known = rowStarts_.find(line);
    if (known == rowStarts_.end())
        known = rowStarts_.emplace(line, Wrap(line)).first;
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
    // The cursor's row while an input method composes: with the text being
    // composed in it, made anew for every change of it.
    const bool preedit = Preediting() && row == RowOf(cursor_);
    if (!preedit) {
        auto known = rowLayouts_.find(RowKey(row.Line, row.Row));
        if (known != rowLayouts_.end())
            return known->second.get();
    } else if (preeditLayout_) {
        return preeditLayout_.get();
    }
    const int start = RowStarts(row.Line)[static_cast<size_t>(row.Row)];
    auto layout = std::make_unique<QTextLayout>(lines_.View(row.Line).Mid(start, RowEnd(row) - start), font(), viewport());
    // A row is laid out on its own, with its line's direction, at the
    // box's width: a row of mixed direction is one paragraph, and a
    // right-to-left line stands at the right.
    layout->setTextOption(RowOption(LineDirection(row.Line), QTextOption::NoWrap));
    layout->setCacheEnabled(true);
    if (preedit) {
        layout->setPreeditArea(cursor_.Column - start, preedit_);
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange range : preeditFormats_) {
            range.start += cursor_.Column - start;
            formats.append(range);
        }
        layout->setFormats(formats);
    }
    layout->beginLayout();
    QTextLine textLine = layout->createLine();
    if (textLine.isValid()) {
        textLine.setLineWidth(wrapWidth_);
        // A right-to-left line stands at the right of the row.
        const double x = layout->textOption().textDirection() == Qt::RightToLeft
                             ? std::max(0.0, wrapWidth_ - textLine.naturalTextWidth())
                             : 0.0;
        textLine.setPosition(QPointF(x, 0));
    }
    layout->endLayout();
    if (preedit) {
        preeditLayout_ = std::move(layout);
        return preeditLayout_.get();
    }
    return rowLayouts_.emplace(RowKey(row.Line, row.Row), std::move(layout)).first->second.get();
}

void TMemo::ForgetRowsFrom(int line)
{
    line = std::max(0, line);
    rowStarts_.erase(rowStarts_.lower_bound(line), rowStarts_.end());
    rowLayouts_.erase(rowLayouts_.lower_bound(RowKey(line, 0)), rowLayouts_.end());
    preeditLayout_.reset();
}

void TMemo::ForgetLine(int line)
{
    rowStarts_.erase(line);
    rowLayouts_.erase(rowLayouts_.lower_bound(RowKey(line, 0)), rowLayouts_.lower_bound(RowKey(line + 1, 0)));
    preeditLayout_.reset();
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
    if (Preediting() && row == RowOf(cursor_) && column > cursor_.Column)
        column = std::max(cursor_.Column, column - static_cast<int>(preedit_.size()));
    // The end of a row that wraps is the start of the next: stay on this
    // row, before its last cluster.
    if (row.Row + 1 < RowCount(row.Line) && column >= end && end > start)
        column = PreviousCharacter({row.Line, end}).Column;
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
    int column = pos.Column - start;
    if (Preediting() && row == RowOf(cursor_) && pos.Column >= cursor_.Column)
        column += pos == cursor_ ? preeditCursor_ : static_cast<int>(preedit_.size());
    return kMargin + RowLayout(row)->lineAt(0).cursorToX(column);
}

QRect TMemo::CursorRect() const
{
    const std::optional<int> y = RowY(RowOf(cursor_));
    if (!y)
        return {};
    return QRect(static_cast<int>(XOf(cursor_)), *y, 1, rowHeight_);
}

// Where the character after a place stands in the viewport; empty when it
// does not show.
QRect TMemo::CharacterRect(TTextPos pos) const
{
    const TRowPos row = RowOf(pos);
    const std::optional<int> y = RowY(row);
    if (!y)
        return {};
    const double x1 = XOf(pos);
    const TTextPos next = NextCharacter(pos);
    const double x2 = next.Line == pos.Line && next.Column <= RowEnd(row) && next != pos ? XOf(next) : x1 + spaceAdvance_;
    return QRectF(std::min(x1, x2), *y, std::max(1.0, std::abs(x2 - x1)), rowHeight_).toAlignedRect();
}

int TMemo::LineAt(const QPoint& point) const
{
    return PositionAt(point).Line;
}

QRect TMemo::LineRect(int line) const
{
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

// ---------------------------------------------------------------- painting

// Lines can come far faster than a screen shows them (a flood on a fast
// port): the box shows appended lines, on the screen and in its scroll bar,
// at most once a frame. The text and the place of the view are up to date
// at once.
void TMemo::RepaintSoon()
{
    pacer_->Request();
}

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
    // Selected text: the highlight behind it and its own colour, drawn by
    // the layout, which knows where the pieces of a mixed-direction row go.
    QTextCharFormat selected;
    selected.setBackground(highlight);
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const TTextPos from = SelectionStart();
    const TTextPos to = SelectionEnd();
    const bool selection = from != to;
    const TRowPos cursorRow = RowOf(cursor_);
    const bool cursor = cursorShown_ && hasFocus() && !readOnly_ && (!Preediting() || preeditCursorShown_);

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
            if (a < b)
                ranges.append({a.Column - start, b.Column - a.Column, selected});
            // The line's break is selected: a blank's width after the text
            // (before it in a right-to-left line).
            if (lastRow && from <= rowEnd && to > rowEnd) {
                const double x = textLine.cursorToX(end - start);
                const bool rtl = layout->textOption().textDirection() == Qt::RightToLeft;
                painter.fillRect(QRectF(kMargin + (rtl ? x - spaceAdvance_ : x), y, spaceAdvance_, rowHeight_),
                                 highlight);
            }
        }
        layout->draw(&painter, QPointF(kMargin, y), ranges, clip);
        if (cursor && row == cursorRow)
            painter.fillRect(QRectF(std::floor(XOf(cursor_)), y, 1, rowHeight_), text);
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

// ---------------------------------------------------------------- keyboard

namespace {

// Redo is Ctrl+Y and Ctrl+Shift+Z everywhere, besides the platform's key.
bool IsRedo(const QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    return key->matches(QKeySequence::Redo) || (mods == Qt::ControlModifier && key->key() == Qt::Key_Y)
           || (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_Z);
}

bool IsUndo(const QKeyEvent* key)
{
    return !IsRedo(key) && key->matches(QKeySequence::Undo);
}

} // namespace

bool TMemo::event(QEvent* event)
{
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
            QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument, QKeySequence::Undo};
        bool own = text || (!readOnly_ && IsRedo(key));
        for (const QKeySequence::StandardKey k : kOwn)
            own = own || key->matches(k);
        if (own) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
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
        if (IsRedo(event)) {
            Redo();
            return;
        }
        if (IsUndo(event)) {
            Undo();
            return;
        }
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
            DeleteTo(PreviousCharacter(cursor_), ekBackspace);
            return;
        }
        if (event->matches(QKeySequence::Delete)) {
            DeleteTo(NextCharacter(cursor_), ekDelete);
            return;
        }
        if (event->matches(QKeySequence::DeleteStartOfWord)) {
            DeleteTo(PreviousWord(cursor_), ekOther);
            return;
        }
        if (event->matches(QKeySequence::DeleteEndOfWord)) {
            DeleteTo(NextWord(cursor_), ekOther);
            return;
        }
        const QString text = event->text();
        const Qt::KeyboardModifiers mods = event->modifiers();
        const bool shortcut = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
        if (!text.isEmpty() && !shortcut && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t'))) {
            ReplaceSelection(text, ekTyping);
            return;
        }
    }
    event->ignore();
}

// ---------------------------------------------------------------- input methods

// As Qt's text box does: the commit string replaces the selection (or the
// range the method names around the cursor) and is typing; the preedit
// string shows at the cursor with the method's formats and its own cursor;
// a selection the method sets is made in the cursor's line.
void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    if (readOnly_) {
        event->ignore();
        return;
    }
    const bool hadPreedit = Preediting();
    preedit_.clear();
    preeditFormats_.clear();
    preeditLayout_.reset();
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            const TLineView line = lines_.View(cursor_.Line);
            const int from = std::clamp(cursor_.Column + event->replacementStart(), 0, line.Size);
            const int to = std::clamp(from + event->replacementLength(), from, line.Size);
            anchor_ = {cursor_.Line, from};
            cursor_ = {cursor_.Line, to};
        }
        ReplaceSelection(event->commitString(), ekTyping);
    }
    preeditCursor_ = static_cast<int>(event->preeditString().size());
    preeditCursorShown_ = true;
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = a.start;
            preeditCursorShown_ = a.length > 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid())
                preeditFormats_.append({a.start, a.length, format});
        } else if (a.type == QInputMethodEvent::Selection && event->preeditString().isEmpty()) {
            const int size = lines_.Length(cursor_.Line);
            anchor_ = {cursor_.Line, std::clamp(a.start, 0, size)};
            cursor_ = {cursor_.Line, std::clamp(a.start + a.length, 0, size)};
            viewport()->update();
        }
    }
    preedit_ = event->preeditString();
    preeditCursor_ = std::clamp(preeditCursor_, 0, static_cast<int>(preedit_.size()));
    if (Preediting() || hadPreedit) {
        EnsureVisible(cursor_);
        viewport()->update();
    }
    updateMicroFocus();
    event->accept();
}

// Composing ends: the input method is asked to commit what it composes;
// what it keeps is dropped.
void TMemo::CommitPreedit()
{
    if (!Preediting())
        return;
    QGuiApplication::inputMethod()->commit();
    ClearPreedit();
}

void TMemo::ClearPreedit()
{
    if (!Preediting())
        return;
    preedit_.clear();
    preeditFormats_.clear();
    preeditLayout_.reset();
    viewport()->update();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The cursor's line around the cursor, not more: a line may be very
    // long. Positions count from the start of that text.
    constexpr int kAround = 512;
    const TLineView line = lines_.View(cursor_.Line);
    const int start = std::max(0, cursor_.Column - kAround);
    const int end = std::min(line.Size, cursor_.Column + kAround);
    const auto inLine = [&](TTextPos pos) {
        if (pos.Line < cursor_.Line)
            return 0;
        if (pos.Line > cursor_.Line)
            return end - start;
        return std::clamp(pos.Column, start, end) - start;
    };
    switch (query) {
    case Qt::ImEnabled:
        return !readOnly_;
    case Qt::ImReadOnly:
        return readOnly_;
    case Qt::ImCursorRectangle:
        return CursorRect();
    case Qt::ImAnchorRectangle: {
        const std::optional<int> y = RowY(RowOf(anchor_));
        return y ? QRect(static_cast<int>(XOf(anchor_)), *y, 1, rowHeight_) : CursorRect();
    }
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return cursor_.Column - start;
    case Qt::ImAnchorPosition:
        return inLine(anchor_);
    case Qt::ImAbsolutePosition:
        return lines_.Offset(cursor_);
    case Qt::ImSurroundingText:
        return line.Mid(start, end - start);
    case Qt::ImTextBeforeCursor:
        return line.Mid(start, cursor_.Column - start);
    case Qt::ImTextAfterCursor:
        return line.Mid(cursor_.Column, end - cursor_.Column);
    case Qt::ImCurrentSelection:
        return SelectedText();
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImHints:
        return static_cast<int>(inputMethodHints());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---------------------------------------------------------------- changes

void TMemo::ReplaceSelection(const QString& text, TEditKind kind)
{
    const TTextPos from = SelectionStart();
    const TTextPos to = SelectionEnd();
    if (from == to && text.isEmpty())
        return;
    const TTextPos end = ReplaceRange(from, to, text, kind);
    cursor_ = anchor_ = end;
    CursorPlaced();
}

// A change by the user: made, told, and kept for undo.
TTextPos TMemo::ReplaceRange(TTextPos from, TTextPos to, const QString& text, TEditKind kind)
{
    TEdit edit;
    edit.Kind = kind;
    edit.From = from;
    edit.RemovedEnd = to;
    edit.Removed = lines_.Text(from, to);
    edit.Inserted = text;
    edit.CursorBefore = cursor_;
    edit.AnchorBefore = anchor_;
    edit.InsertedEnd = Apply(from, to, text);
    // What went in, with its breaks as the box keeps them.
    edit.Inserted = lines_.Text(from, edit.InsertedEnd);
    const TTextPos end = edit.InsertedEnd;
    Record(std::move(edit));
    return end;
}

// Replaces text and tells everyone who shows or reads it; returns where
// the new text ends.
TTextPos TMemo::Apply(TTextPos from, TTextPos to, const QString& text)
{
    const bool tell = QAccessible::isActive();
    const qsizetype offset = tell ? lines_.Offset(from) : 0;
    const QString removed = tell ? lines_.Text(from, to) : QString();
    const bool oneLine = from.Line == to.Line && text.indexOf(QLatin1Char('\n')) < 0 && text.indexOf(QLatin1Char('\r')) < 0
                         && text.indexOf(QChar(0x2028)) < 0 && text.indexOf(QChar(0x2029)) < 0;
    std::vector<int> oldRows;
    if (oneLine) {
        const auto known = rowStarts_.find(from.Line);
        if (known != rowStarts_.end())
            oldRows = std::move(known->second);
    }
    const TTextPos end = lines_.Replace(from, to, text);
    if (oneLine && end.Line == from.Line) {
        ForgetLine(from.Line);
        RewrapChanged(from.Line, std::move(oldRows), from.Column, to.Column, end.Column);
    } else {
        ForgetRowsFrom(from.Line);
    }
    UpdateScrollBar();
    viewport()->update();
    if (tell) {
        const QString inserted = lines_.Text(from, end);
        if (removed.isEmpty()) {
            QAccessibleTextInsertEvent event(this, static_cast<int>(offset), inserted);
            QAccessible::updateAccessibility(&event);
        } else if (inserted.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, static_cast<int>(offset), removed);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextUpdateEvent event(this, static_cast<int>(offset), removed, inserted);
            QAccessible::updateAccessibility(&event);
        }
    }
    emit TextChanged();
    return end;
}

// Typing goes on one step while it goes on where it left off; a run of
// Backspace or Delete likewise. Everything else is a step of its own.
void TMemo::Record(TEdit edit)
{
    redo_.clear();
    if (!undo_.empty()) {
        TEdit& last = undo_.back();
        if (edit.Kind == ekTyping && last.Kind == ekTyping && edit.Removed.isEmpty() && last.InsertedEnd == edit.From) {
            last.Inserted += edit.Inserted;
            last.InsertedEnd = edit.InsertedEnd;
            return;
        }
        if (edit.Kind == ekBackspace && last.Kind == ekBackspace && last.Inserted.isEmpty()
            && edit.RemovedEnd == last.From) {
            last.Removed = edit.Removed + last.Removed;
            last.From = last.InsertedEnd = edit.From;
            last.RemovedEnd = {}; // found again when undone
            return;
        }
        if (edit.Kind == ekDelete && last.Kind == ekDelete && last.Inserted.isEmpty() && edit.From == last.From) {
            last.Removed += edit.Removed;
            return;
        }
    }
    undo_.push_back(std::move(edit));
}

void TMemo::Undo()
{
    if (readOnly_ || undo_.empty())
        return;
    CommitPreedit();
    TEdit edit = std::move(undo_.back());
    undo_.pop_back();
    edit.RemovedEnd = Apply(edit.From, edit.InsertedEnd, edit.Removed);
    cursor_ = edit.CursorBefore;
    anchor_ = edit.AnchorBefore;
    // Where the text was before this step, the cursor and the selection
    // were too; keep them inside the text all the same.
    cursor_ = std::min(cursor_, lines_.End());
    anchor_ = std::min(anchor_, lines_.End());
    redo_.push_back(std::move(edit));
    CursorPlaced();
}

void TMemo::Redo()
{
    if (readOnly_ || redo_.empty())
        return;
    CommitPreedit();
    TEdit edit = std::move(redo_.back());
    redo_.pop_back();
    edit.InsertedEnd = Apply(edit.From, edit.RemovedEnd, edit.Inserted);
    cursor_ = anchor_ = edit.InsertedEnd;
    undo_.push_back(std::move(edit));
    CursorPlaced();
}

// The cursor was put somewhere by a change: the box shows it, it blinks
// anew, and everyone is told.
void TMemo::CursorPlaced()
{
    desiredX_ = -1;
    EnsureVisible(cursor_);
    RestartBlink();
    CursorMoved();
}

void TMemo::DeleteTo(TTextPos pos, TEditKind kind)
{
    const TTextPos cursor = cursor_;
    const TTextPos anchor = anchor_;
    if (anchor_ == cursor_)
        anchor_ = pos;
    else
        kind = ekOther;
    const size_t steps = undo_.size();
    ReplaceSelection(QString(), kind);
    // Undone, the cursor stands where it stood before the key.
    if (undo_.size() > steps) {
        undo_.back().CursorBefore = cursor;
        undo_.back().AnchorBefore = anchor;
    }
}

QString TMemo::SelectedText() const
{
    return lines_.Text(SelectionStart(), SelectionEnd());
}

void TMemo::SelectAll()
{
    CommitPreedit();
    anchor_ = {};
    cursor_ = lines_.End();
    desiredX_ = -1;
    PutSelectionOnClipboard();
    RestartBlink();
    CursorMoved();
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
    CommitPreedit();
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
    if (!readOnly_) {
        QAction* undo = menu.addAction(label("&Undo", QKeySequence::Undo), this, &TMemo::Undo);
        undo->setEnabled(IsUndoAvailable());
        undo->setObjectName(QStringLiteral("edit-undo"));
        QAction* redo = menu.addAction(label("&Redo", QKeySequence::Redo), this, &TMemo::Redo);
        redo->setEnabled(IsRedoAvailable());
        redo->setObjectName(QStringLiteral("edit-redo"));
        menu.addSeparator();
    }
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
    // Names as Qt's text box gives its actions.
    cut->setObjectName(QStringLiteral("edit-cut"));
    copy->setObjectName(QStringLiteral("edit-copy"));
    paste->setObjectName(QStringLiteral("edit-paste"));
    erase->setObjectName(QStringLiteral("edit-delete"));
    all->setObjectName(QStringLiteral("select-all"));
    menu.exec(event->globalPos());
}

// ---------------------------------------------------------------- screen readers

// What a screen reader finds for a memo: editable text (read-only text for
// a read-only memo) whose characters, cursor, selection, words, rows and
// lines it can read, and which it can change as the user does. Offsets
// count characters from the start of the text, "\n" between lines counted.
class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.editable = !Memo()->readOnly_;
        s.readOnly = Memo()->readOnly_;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Memo()->Text();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || selectionCount() == 0)
            return;
        *startOffset = Offset(Memo()->SelectionStart());
        *endOffset = Offset(Memo()->SelectionEnd());
    }
    int selectionCount() const override { return Memo()->anchor_ != Memo()->cursor_ ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            Select(Memo()->cursor_, Memo()->cursor_);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            Select(Pos(startOffset), Pos(endOffset));
    }
    int cursorPosition() const override { return Offset(Memo()->cursor_); }
    void setCursorPosition(int position) override { Select(Pos(position), Pos(position)); }
    QString text(int startOffset, int endOffset) const override
    {
        if (endOffset < 0)
            endOffset = characterCount();
        return Memo()->lines_.Text(Pos(startOffset), Pos(endOffset));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        const int start = Span(offset, type).first;
        return Piece(start > 0 ? Span(start - 1, type) : std::pair<int, int>{0, 0}, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        const int end = Span(offset, type).second;
        const int count = characterCount();
        return Piece(end < count ? Span(end, type) : std::pair<int, int>{count, count}, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override
    {
        return Piece(Span(offset, type), startOffset, endOffset);
    }
    int characterCount() const override { return Offset(Memo()->lines_.End()); }
    QRect characterRect(int offset) const override
    {
        const QRect rect = Memo()->CharacterRect(Pos(offset));
        if (rect.isEmpty())
            return {};
        return QRect(Memo()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint at = Memo()->viewport()->mapFromGlobal(point);
        if (!Memo()->viewport()->rect().contains(at))
            return -1;
        return Offset(Memo()->PositionAt(at));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Memo()->EnsureVisible(Pos(endIndex));
        Memo()->EnsureVisible(Pos(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        // One look for all of the text.
        *startOffset = 0;
        *endOffset = characterCount();
        Q_UNUSED(offset);
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        TMemo* memo = Memo();
        if (memo->readOnly_)
            return;
        memo->CommitPreedit();
        TTextPos from = Pos(startOffset);
        TTextPos to = Pos(endOffset);
        if (to < from)
            std::swap(from, to);
        if (from == to && text.isEmpty())
            return;
        memo->anchor_ = from;
        memo->cursor_ = to;
        memo->ReplaceSelection(text, TMemo::ekOther);
    }

private:
    TMemo* Memo() const { return static_cast<TMemo*>(widget()); }
    int Offset(TTextPos pos) const
    {
        return static_cast<int>(std::min<qsizetype>(std::numeric_limits<int>::max(), Memo()->lines_.Offset(pos)));
    }
    TTextPos Pos(int offset) const { return Memo()->lines_.PosAt(std::max(0, offset)); }

    void Select(TTextPos anchor, TTextPos cursor)
    {
        TMemo* memo = Memo();
        memo->anchor_ = anchor;
        memo->MoveCursor(cursor, true);
        memo->viewport()->update();
    }

    QString Piece(std::pair<int, int> span, int* startOffset, int* endOffset) const
    {
        *startOffset = span.first;
        *endOffset = span.second;
        return text(span.first, span.second);
    }

    // The unit of text of a kind that holds an offset: a character (a
    // grapheme cluster or a line break), a word or a sentence (within its
    // line), a row as shown, a line with its break (a paragraph), or all.
    std::pair<int, int> Span(int offset, QAccessible::TextBoundaryType type) const
    {
        const TMemo* memo = Memo();
        const int count = characterCount();
        offset = std::clamp(offset, 0, count);
        const TTextPos pos = Pos(offset);
        const TLineView line = memo->lines_.View(pos.Line);
        const int lineStart = offset - pos.Column;
        const int lineEnd = lineStart + line.Size + (pos.Line + 1 < memo->lines_.Count() ? 1 : 0);
        switch (type) {
        case QAccessible::CharBoundary:
            return {offset, Offset(memo->NextCharacter(pos))};
        case QAccessible::WordBoundary:
        case QAccessible::SentenceBoundary: {
            const int from = std::max(0, pos.Column - 4 * kClusterWindow);
            const int to = std::min(line.Size, pos.Column + 4 * kClusterWindow);
            const QString text = line.Mid(from, to - from);
            QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                         : QTextBoundaryFinder::Sentence,
                                       text);
            finder.setPosition(pos.Column - from);
            if (pos.Column >= line.Size)
                return {offset, lineEnd};
            qsizetype start = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
            finder.setPosition(pos.Column - from);
            qsizetype end = finder.toNextBoundary();
            start = start < 0 ? 0 : start;
            end = end < 0 ? text.size() : end;
            return {lineStart + from + static_cast<int>(start), lineStart + from + static_cast<int>(end)};
        }
        case QAccessible::LineBoundary: {
            const TMemo::TRowPos row = memo->RowOf(pos);
            const int start = memo->RowStarts(pos.Line)[static_cast<size_t>(row.Row)];
            const bool last = row.Row + 1 == memo->RowCount(pos.Line);
            return {lineStart + start, last ? lineEnd : lineStart + memo->RowEnd(row)};
        }
        case QAccessible::ParagraphBoundary:
            return {lineStart, lineEnd};
        case QAccessible::NoBoundary:
            return {0, count};
        }
        return {offset, offset};
    }
};

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}
