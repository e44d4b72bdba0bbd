#include "widgets/Memo.h"

#include "widgets/MemoPrivate.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstring>

using memo::kMargin;

namespace {

constexpr double kTabStop = 80;

// The rows of lines with one row only: most lines.
const std::vector<int> kOneRow{0};

// A long line is wrapped in slices of about this many characters: Qt's
// line breaking takes time that grows faster than the length of what it
// breaks when a word does not fit a row.
constexpr int kWrapSlice = 384;

// Characters at the start of a line that are looked at to find its direction.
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

QTextOption RowOption(Qt::LayoutDirection direction, QTextOption::WrapMode wrap)
{
    QTextOption option;
    option.setWrapMode(wrap);
    option.setTabStopDistance(kTabStop);
    option.setTextDirection(direction);
    return option;
}

} // namespace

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
