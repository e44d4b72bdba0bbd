#include "widgets/Memo.h"

#include "widgets/FramePacer.h"
#include "widgets/MemoPrivate.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

using memo::kMargin;

namespace {

// Caches that grow past these sizes are dropped and built again from what
// is on the screen.
constexpr size_t kMaxCachedWraps = 4096;
constexpr size_t kMaxCachedLayouts = 128;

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
