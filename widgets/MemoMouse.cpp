/*
 * Handles clicks, drags and the context menu of the memo. A press or double click sets anchor_ and
 * cursor_ and chooses in dragUnit_ whether the drag goes by characters, words or lines. Moves then
 * pass through DragTo, which extends the selection from dragOrigin_ in those units, and the
 * release hands the selection to the clipboard. A double click also starts the timer by which the
 * next press is known as a triple click.
 */
#include "widgets/Memo.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

// ---------------------------------------------------------------- mouse

void TMemo::mousePressEvent(QMouseEvent* event)
{
    // Comes before PositionAt, so that the place is looked up in the text as it stands once
    // composing has ended.
    CommitPreedit();
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::MiddleButton && !readOnly_ && QGuiApplication::clipboard()->supportsSelection()) {
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        // Both ends go to the place clicked, so the pasted text is inserted there and does not
        // overwrite what was selected before.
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
    // Qt has no triple click event: a third press arrives as a plain one. It counts when it comes
    // soon and near enough; with a drag distance of 10, a shift of 4 across and 3 down (7) still
    // does.
    const bool triple = tripleClickTimer_.isValid() && tripleClickTimer_.elapsed() < QApplication::doubleClickInterval()
                        && (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance();
    // Used up by any left press, so one double click leads to at most one triple click.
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
        // anchor_ is left alone, so the selection reaches from where it began to the place
        // clicked.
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
            // The anchor changes sides so that the first unit stays selected. With the word at 10
            // to 15 double-clicked, dragging back into a word at 2 to 6 selects from 15 to 2.
            anchor_ = dragOrigin_.second;
            to = unit.first;
        } else {
            anchor_ = dragOrigin_.first;
            // Never ends before the first unit does: going on to a word at 20 to 24 selects 10 to
            // 24, and coming back selects 10 to 15 again.
            to = std::max(unit.second, dragOrigin_.second);
        }
    }
    MoveCursor(to, true);
    viewport()->update();
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    // buttons() is the one to ask, as button() names no button in a move event.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    dragPoint_ = event->position().toPoint();
    // A pointer held still outside sends no more move events, so a timer runs meanwhile. At a
    // height of 200, y = 199 is still inside and 200 is not.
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
        // A menu shows what follows the tab in its shortcut column. This is text only and
        // registers no shortcut, so the keys still reach keyPressEvent.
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
    // Blocks until the menu closes, so the menu and its actions can live on the stack.
    menu.exec(event->globalPos());
}
