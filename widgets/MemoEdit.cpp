#include "widgets/Memo.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>

#include <utility>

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
