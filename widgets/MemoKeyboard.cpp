/*
 * Turns key presses into cursor moves, selections and edits of the memo. event() sees a key first,
 * as a shortcut override, and claims those the box wants; the key then arrives in keyPressEvent.
 * There select all and copy are tried first, then HandleMove, then the edits, which run only when
 * the box is not read-only. Moves go through MoveCursor and work on the shared cursor_ and
 * anchor_. A key that nothing takes is ignored, so that the parent widget can have it.
 */
#include "widgets/Memo.h"

#include <QKeyEvent>

#include <algorithm>

// ---------------------------------------------------------------- keyboard

namespace {

// Redo is Ctrl+Y and Ctrl+Shift+Z everywhere, besides the platform's key.
bool IsRedo(const QKeyEvent* key)
{
    // The keypad flag is dropped because the comparisons below are exact: with it set, mods would
    // equal neither combination.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    return key->matches(QKeySequence::Redo) || (mods == Qt::ControlModifier && key->key() == Qt::Key_Y)
           || (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key->key() == Qt::Key_Z);
}

bool IsUndo(const QKeyEvent* key)
{
    // Redo is ruled out first, so a key that a platform lists under both counts as redo, whatever
    // order the callers test in.
    return !IsRedo(key) && key->matches(QKeySequence::Undo);
}

} // namespace

bool TMemo::event(QEvent* event)
{
    // Qt sends this before it looks for a matching shortcut. Accepting it makes the key arrive as
    // an ordinary key press instead of triggering an action of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the box handles itself are not shortcuts of the window.
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        // Shift is masked out above, so "a" and "A" both count as text, while Ctrl+A does not and
        // must match a standard key to be claimed.
        const bool text = mods == Qt::NoModifier && !key->text().isEmpty() && key->text().at(0).isPrint();
        static const QKeySequence::StandardKey kOwn[] = {
            QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
            QKeySequence::Delete, QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
            QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord, QKeySequence::SelectNextWord,
            QKeySequence::SelectPreviousWord, QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
            QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument, QKeySequence::Undo};
        // Redo has its own test because IsRedo takes more keys than the platform's. A read-only
        // box leaves them to the window.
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

// Looks the key up in a table, works out the place it leads to and moves there. Returns false with
// nothing changed when the key is no move, so that the caller can try the edits.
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
        // The first entry that matches wins, so the order of the table decides for a key bound to
        // two moves.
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
    // Only a run of vertical moves keeps desiredX_; any other move resets it to -1, as a left
    // mouse press does.
    if (!vertical)
        desiredX_ = -1;
    // Without Shift, a character move first leaves the selection: with columns 3 to 7 selected,
    // Right goes to 7 and Left to 3, wherever the cursor stands. The other moves start from
    // cursor_.
    const bool collapse = !select && anchor_ != cursor_;
    // One row less than fits, so that a row of the old page stays in view: a height of 200 with
    // rows of 16 gives 12 - 1 = 11. A very low viewport still moves by one row.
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
        // This is also the start of the next row, and RowOf counts that place to the next row.
        // With row starts 0 and 12 and a blank at 11, End goes to 11 and so stays on the first
        // row.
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
        // No row to go to in that direction: the cursor takes the very end or start of the text
        // instead.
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
    // Accepted in advance, so each branch can simply return; only the fall-through at the end
    // takes it back.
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
        // Shift+Backspace deletes a character too. With Ctrl or Alt the key falls through to the
        // tests below, such as the one for deleting a word.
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
        // Ctrl together with Alt is let through, because AltGr is reported that way on Windows and
        // types characters such as "@" on some layouts.
        const bool shortcut = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
        if (!text.isEmpty() && !shortcut && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t'))) {
            ReplaceSelection(text, ekTyping);
            return;
        }
    }
    // Also reached by the editing keys of a read-only box.
    event->ignore();
}
