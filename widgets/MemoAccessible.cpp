/*
 * Presents a TMemo to assistive technology through Qt's accessibility interfaces. Clients name
 * places by one flat int offset while the memo works with line and column, so Pos and Offset
 * translate on the way in and out. Reading by unit of text goes through Span, which finds the
 * range, and Piece, which reports and fetches it. Selection changes end in Select and edits in
 * replaceText, which hands them to the memo's own undoable change. The class holds no copy of text
 * or cursor, so answers follow the memo as it stands at the call.
 */
#include "widgets/Memo.h"

#include "widgets/MemoPrivate.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <utility>

using memo::kClusterWindow;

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
        // With several base classes each interface sits at its own address inside the object. The
        // result leaves as void*, so the cast to the exact interface must happen here.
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
        // The role stays EditableText even for a read-only memo; these two opposite flags tell the
        // difference.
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
        // There is at most one selection, index 0. Another index, or no selection, leaves the
        // range 0, 0 set above.
        if (selectionIndex != 0 || selectionCount() == 0)
            return;
        *startOffset = Offset(Memo()->SelectionStart());
        *endOffset = Offset(Memo()->SelectionEnd());
    }
    int selectionCount() const override { return Memo()->anchor_ != Memo()->cursor_ ? 1 : 0; }
    // With room for one selection only, adding one replaces what was selected.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        // Collapses the selection onto the cursor; the text stays.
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
        // A negative end means up to the end of the text.
        if (endOffset < 0)
            endOffset = characterCount();
        return Memo()->lines_.Text(Pos(startOffset), Pos(endOffset));
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        // The unit before is the one holding the offset just ahead of this unit's start. In "ab
        // cd", offset 3 by words lies in 3 to 5, so offset 2 is looked up and gives the blank, 2
        // to 3.
        const int start = Span(offset, type).first;
        return Piece(start > 0 ? Span(start - 1, type) : std::pair<int, int>{0, 0}, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        // Ends are exclusive, so this end is also the first offset of the next unit. With nothing
        // after it, the answer is an empty range at the end of the text.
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
        // Checked before mapping, so that an empty rectangle doesn't go out with a screen
        // position.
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
        // The start goes last, so it has the final say on scrolling when both ends don't fit in
        // view.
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
        // deleteText and insertText come through here too, so this one check covers them.
        if (memo->readOnly_)
            return;
        // Must come before the offsets are converted: committing can change the text, and
        // positions taken earlier could then point elsewhere.
        memo->CommitPreedit();
        TTextPos from = Pos(startOffset);
        TTextPos to = Pos(endOffset);
        if (to < from)
            std::swap(from, to);
        if (from == to && text.isEmpty())
            return;
        // ReplaceSelection works on what lies between anchor and cursor, so the range is selected
        // first. Both are also recorded as the state before the change, so undo selects the range
        // again. ekOther keeps the edit from joining a run of typing or deleting.
        memo->anchor_ = from;
        memo->cursor_ = to;
        memo->ReplaceSelection(text, TMemo::ekOther);
    }

private:
    TMemo* Memo() const { return static_cast<TMemo*>(widget()); }
    int Offset(TTextPos pos) const
    {
        // The memo counts in qsizetype, the interface in int: a larger offset stops at the
        // greatest int instead of wrapping to a negative one.
        return static_cast<int>(std::min<qsizetype>(std::numeric_limits<int>::max(), Memo()->lines_.Offset(pos)));
    }
    TTextPos Pos(int offset) const { return Memo()->lines_.PosAt(std::max(0, offset)); }

    void Select(TTextPos anchor, TTextPos cursor)
    {
        TMemo* memo = Memo();
        memo->anchor_ = anchor;
        // Without keepAnchor the anchor just set would be moved onto the cursor and the selection
        // lost.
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
            // At a line's end this covers the break, and at the end of the text it is empty.
            return {offset, Offset(memo->NextCharacter(pos))};
        case QAccessible::WordBoundary:
        case QAccessible::SentenceBoundary: {
            // Only a window around the column is copied and searched, which bounds the work on a
            // very long line. A word or sentence reaching past the window is cut at its edge.
            const int from = std::max(0, pos.Column - 4 * kClusterWindow);
            const int to = std::min(line.Size, pos.Column + 4 * kClusterWindow);
            const QString text = line.Mid(from, to - from);
            QTextBoundaryFinder finder(type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                         : QTextBoundaryFinder::Sentence,
                                       text);
            finder.setPosition(pos.Column - from);
            // No character is left in the line here, so the unit is the break, or empty on the
            // last line.
            if (pos.Column >= line.Size)
                return {offset, lineEnd};
            // A boundary at the column itself starts the unit: in "ab cd" columns 3 and 4 both
            // give 3 to 5. Stepping back moves the finder, hence the second setPosition.
            qsizetype start = finder.isAtBoundary() ? finder.position() : finder.toPreviousBoundary();
            finder.setPosition(pos.Column - from);
            qsizetype end = finder.toNextBoundary();
            start = start < 0 ? 0 : start;
            end = end < 0 ? text.size() : end;
            // The finder counts from the window's start, so both the window's and the line's
            // offsets are added back.
            return {lineStart + from + static_cast<int>(start), lineStart + from + static_cast<int>(end)};
        }
        case QAccessible::LineBoundary: {
            const TMemo::TRowPos row = memo->RowOf(pos);
            const int start = memo->RowStarts(pos.Line)[static_cast<size_t>(row.Row)];
            const bool last = row.Row + 1 == memo->RowCount(pos.Line);
            // The last row of a line also takes the line's break; earlier rows end where they
            // wrap.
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
    // static_cast checks nothing at run time, so the class name has to match first. For a
    // subclass, Qt asks again with the names of its base classes.
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}
