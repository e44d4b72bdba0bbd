#include "widgets/Memo.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>

#include <algorithm>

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
