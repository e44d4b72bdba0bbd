#pragma once

#include "widgets/MemoLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>
#include <QTextLayout>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TFramePacer;

// A control of our own (measured: QPlainTextEdit kept ~1,200 bytes a
// message and laid out a 1 MB line for minutes; see bench_memo_growth).
// A multi-line text box with a vertical scroll bar and word wrap, seen as
// lines: a break at the very end of the text starts no further line, so an
// empty box has no lines and a box holding one line break has one empty
// line.
//
// Built to hold weeks of appended lines. The text lives in a compact line
// store (TMemoLines: characters and line offsets, a few bytes a line);
// the box wraps and lays out only the lines it needs (those on the screen,
// and once each the lines too long to fit a row at a glance, to count their
// rows) and forgets the layouts of lines that leave the screen, so what it
// holds costs the same whether it was ever shown or not. Lines are wrapped
// as Qt's own text box wraps them (shaped text, line-break rules, grapheme
// clusters, either direction), in slices, so that a line of a megabyte
// costs time in proportion to its length. The scroll bar counts rows, as
// the platform's text box does.
//
// The user places the cursor, selects (mouse and keyboard, double click a
// word, triple click a line), copies, cuts, pastes, types (input methods
// included), undoes and redoes as in any text box; a screen reader reads it
// and follows its changes. Appended lines are no undo steps. They go below
// the text; the box follows them only while it shows the end, and keeps
// the user's place and selection otherwise, as a terminal does.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    int LineCount() const;
    QString Line(int index) const;

    // Appends one line below what the box holds.
    void AddLine(const QString& line);
    // Appends lines given as text in which every line ends with "\n", in
    // one insertion.
    void AddLines(const QString& linesEachEndingInBreak);
    void ClearLines();

    // The whole text as the box holds it, line breaks as "\n".
    QString Text() const;
    // Replaces the whole text; line breaks are "\n" (or "\r\n", "\r").
    // Clearing and replacing the text start a new undo history.
    void SetText(const QString& text);

    // What the box holds.
    const TMemoLines& Content() const { return lines_; }

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    QString SelectedText() const;
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();

    // The user's changes, undone and done again step by step: a run of
    // typing is one step, a paste, a cut, a deletion of a selection or a
    // line break another.
    void Undo();
    void Redo();
    bool IsUndoAvailable() const { return !undo_.empty(); }
    bool IsRedoAvailable() const { return !redo_.empty(); }
    // Steps kept for undo and redo (for tests and measurements).
    int UndoSteps() const { return static_cast<int>(undo_.size() + redo_.size()); }

    // The line shown at a point of the viewport (above the text the first
    // line shown, below it the last line).
    int LineAt(const QPoint& point) const;
    // Where the rows of a line stand in the viewport; empty when none shows.
    QRect LineRect(int line) const;
    // Rows of a line at the present width.
    int LineRows(int line) const { return RowCount(line); }

signals:
    // The text changed: lines went in, the user edited it, or it was
    // replaced or cleared.
    void TextChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TMemoAccessible;

    // A row on the screen: a line and the row of its wrapped text.
    struct TRowPos {
        int Line = 0;
        int Row = 0;
        friend bool operator==(const TRowPos&, const TRowPos&) = default;
        friend auto operator<=>(const TRowPos&, const TRowPos&) = default;
    };
    // What a mouse drag selects: characters, words (after a double click)
    // or lines (after a triple click).
    enum TDragUnit { duChar, duWord, duLine };

    // One change of the text by the user, as undo and redo replay it: the
    // text From..RemovedEnd was replaced by the text From..InsertedEnd.
    enum TEditKind { ekOther, ekTyping, ekBackspace, ekDelete };
    struct TEdit {
        TEditKind Kind = ekOther;
        TTextPos From;
        TTextPos RemovedEnd;
        TTextPos InsertedEnd;
        QString Removed;
        QString Inserted;
        TTextPos CursorBefore;
        TTextPos AnchorBefore;
    };

    // Layout of rows.
    void FontChanged();
    void WidthChanged();
    std::vector<int> Wrap(int line) const;
    std::vector<int> Wrap(int line, std::vector<int> rows,
                          const std::function<bool(int, std::vector<int>&)>& settled) const;
    void RewrapChanged(int line, std::vector<int> oldRows, int from, int oldTo, int newTo);
    Qt::LayoutDirection LineDirection(int line) const;
    const std::vector<int>& RowStarts(int line) const;
    int RowCount(int line) const { return static_cast<int>(RowStarts(line).size()); }
    int RowEnd(TRowPos row) const;
    TRowPos RowOf(TTextPos pos) const;
    bool NextRow(TRowPos& row) const;
    bool PrevRow(TRowPos& row) const;
    QTextLayout* RowLayout(TRowPos row) const;
    void ForgetRowsFrom(int line);
    void ForgetLine(int line);
    int TopY(TRowPos top) const;
    template <typename F> void ForVisibleRows(F f) const;
    std::optional<int> RowY(TRowPos row) const;
    TTextPos PositionAt(QPoint point) const;
    TTextPos PositionInRow(TRowPos row, double x) const;
    double XOf(TTextPos pos) const;
    QRect CursorRect() const;
    QRect CharacterRect(TTextPos pos) const;

    // Scrolling: the top row shown, and where it is at the end. The scroll
    // bar's value is the number of rows above the top row.
    TRowPos Top() const { return {topLine_, topRow_}; }
    qint64 RowIndex(TRowPos row) const;
    TRowPos TopShowing(TRowPos bottom) const;
    TRowPos EndTop() const;
    void SetTop(TRowPos top);
    void ScrollRows(int rows);
    void UpdateScrollBar(const TRowPos* knownEnd = nullptr, bool barNow = true);
    void SyncBar();
    void EnsureVisible(TTextPos pos);

    // Cursor and selection.
    TTextPos SelectionStart() const { return std::min(anchor_, cursor_); }
    TTextPos SelectionEnd() const { return std::max(anchor_, cursor_); }
    void MoveCursor(TTextPos pos, bool keepAnchor);
    void CursorMoved();
    void CursorPlaced();
    TTextPos NextCharacter(TTextPos pos) const;
    TTextPos PreviousCharacter(TTextPos pos) const;
    TTextPos NextWord(TTextPos pos) const;
    TTextPos PreviousWord(TTextPos pos) const;
    std::pair<TTextPos, TTextPos> WordAt(TTextPos pos) const;
    std::pair<TTextPos, TTextPos> LineSpanAt(TTextPos pos) const;
    TTextPos VerticalMove(int rows);
    void DragTo(QPoint point);
    bool HandleMove(QKeyEvent* event);
    void PutSelectionOnClipboard() const;

    // Changes.
    void Insert(const QString& linesEachEndingInBreak);
    void ReplaceSelection(const QString& text, TEditKind kind = ekOther);
    TTextPos ReplaceRange(TTextPos from, TTextPos to, const QString& text, TEditKind kind);
    TTextPos Apply(TTextPos from, TTextPos to, const QString& text);
    void Record(TEdit edit);
    void DeleteTo(TTextPos pos, TEditKind kind);
    void TextReplaced(const QString& oldText);
    void RestartBlink();
    void RepaintSoon();
    void CommitPreedit();
    void ClearPreedit();
    bool Preediting() const { return !preedit_.isEmpty(); }

    TMemoLines lines_;
    bool readOnly_ = false;

    TTextPos cursor_;
    TTextPos anchor_;
    double desiredX_ = -1; // kept over Up and Down
    int topLine_ = 0;
    int topRow_ = 0;
    bool settingBar_ = false;
    bool followEnd_ = true; // the box showed the end when last scrolled
    // Appended lines are shown at most once a frame.
    TFramePacer* pacer_ = nullptr;
    bool barDue_ = false; // the scroll bar does not show the latest state yet
    TRowPos barEnd_;
    int wheelRest_ = 0;

    std::vector<TEdit> undo_;
    std::vector<TEdit> redo_;

    // An input method's text being composed at the cursor, not yet part
    // of the text: shown in the cursor's row with the method's formats.
    QString preedit_;
    QList<QTextLayout::FormatRange> preeditFormats_;
    int preeditCursor_ = 0;
    bool preeditCursorShown_ = true;
    mutable std::unique_ptr<QTextLayout> preeditLayout_;

    // Font measures. Lines shorter than fitLength_ without a tab take one
    // row at any rate.
    int rowHeight_ = 13;
    double wrapWidth_ = 1;
    double maxAdvance_ = 1;
    double spaceAdvance_ = 3;
    int fitLength_ = 1;

    // Rows of lines with more than one row (or too long to tell at a
    // glance), and layouts of rows shown; both only for lines near the
    // screen, forgotten when they grow. Ordered by line, so that what a
    // change forgets from a line on is found without going over the rest
    // (appending forgets only what was kept for the last line).
    mutable std::map<int, std::vector<int>> rowStarts_;
    mutable std::map<quint64, std::unique_ptr<QTextLayout>> rowLayouts_;

    QBasicTimer blinkTimer_;
    bool cursorShown_ = false;

    // Mouse.
    QBasicTimer autoScrollTimer_;
    QPoint dragPoint_;
    bool dragging_ = false;
    TDragUnit dragUnit_ = duChar;
    std::pair<TTextPos, TTextPos> dragOrigin_; // the word or line first selected
    QElapsedTimer tripleClickTimer_;
    QPoint tripleClickPoint_;
};
