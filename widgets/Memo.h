#pragma once

#include "widgets/MemoLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTextLayout;

// A control of our own (measured: QPlainTextEdit kept ~1,200 bytes a
// message and laid out a 1 MB line for minutes; see bench_memo_growth).
// A multi-line text box with a vertical scroll bar and word wrap, seen as
// lines: a break at the very end of the text starts no further line, so an
// empty box has no lines and a box holding one line break has one empty
// line.
//
// Built to hold weeks of appended lines. The text lives in a compact line
// store (TMemoLines: characters and line offsets, a few bytes a line);
// the box wraps and lays out only the lines on the screen and forgets the
// layouts of lines that leave it, so what it holds costs the same whether
// it was ever shown or not, and a line of a megabyte is wrapped in one
// pass over its characters. The scroll bar counts lines: its value is the
// line at the top of the box.
//
// The user places the cursor, selects (mouse and keyboard, double click a
// word, triple click a line), copies, cuts, pastes and types as in any text
// box. Appending lines moves the cursor to the end, and the box shows it,
// as a log does.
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
    void SetText(const QString& text);

    // With a frame request, appended lines wait and go into the box in one
    // insertion when the window draws its next frame (Flush); the request
    // is made once for each batch. Without one, lines go in at once.
    void SetFrameRequest(std::function<void()> requestFrame);
    // Puts waiting lines into the box.
    void Flush() const;

    // What the box holds, without the lines that wait for the next frame.
    const TMemoLines& Content() const { return lines_; }

    bool isReadOnly() const { return readOnly_; }
    void setReadOnly(bool readOnly);

    QString SelectedText() const;
    void SelectAll();
    void Copy() const;
    void Cut();
    void Paste();

    // The line shown at a point of the viewport (above the text the first
    // line shown, below it the last line).
    int LineAt(const QPoint& point) const;
    // Where the rows of a line stand in the viewport; empty when none shows.
    QRect LineRect(int line) const;

signals:
    // The text changed: lines went in, the user edited it, or it was
    // replaced or cleared.
    void TextChanged();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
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

    // Layout of rows.
    void FontChanged();
    double Advance(char16_t c, double x) const;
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

    // Scrolling: the top row shown, and where it is at the end.
    TRowPos Top() const { return {topLine_, topRow_}; }
    TRowPos TopShowing(TRowPos bottom) const;
    TRowPos EndTop() const;
    void SetTop(TRowPos top);
    void ScrollRows(int rows);
    void UpdateScrollBar();
    void EnsureVisible(TTextPos pos);

    // Cursor and selection.
    TTextPos SelectionStart() const { return std::min(anchor_, cursor_); }
    TTextPos SelectionEnd() const { return std::max(anchor_, cursor_); }
    void MoveCursor(TTextPos pos, bool keepAnchor);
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
    void FlushBeforeInput(const QEvent* event) const;
    void Insert(const QString& linesEachEndingInBreak);
    void ReplaceSelection(const QString& text);
    void DeleteTo(TTextPos pos);
    void TextReplaced();
    void RestartBlink();

    TMemoLines lines_;
    QString pending_; // lines waiting for the next frame, each ending in "\n"
    std::function<void()> requestFrame_;
    bool readOnly_ = false;

    TTextPos cursor_;
    TTextPos anchor_;
    double desiredX_ = -1; // kept over Up and Down
    int topLine_ = 0;
    int topRow_ = 0;
    bool settingBar_ = false;
    bool followEnd_ = true;
    int wheelRest_ = 0;

    // Font measures.
    int rowHeight_ = 13;
    double wrapWidth_ = 1;
    double maxAdvance_ = 1;
    double spaceAdvance_ = 3;
    std::array<float, 256> latin1Advances_{};
    mutable std::unordered_map<char16_t, float> otherAdvances_;

    // Rows of lines with more than one row (or too long to tell at a
    // glance), and layouts of rows shown; both only for lines near the
    // screen, forgotten when they grow.
    mutable std::unordered_map<int, std::vector<int>> rowStarts_;
    mutable std::unordered_map<quint64, std::unique_ptr<QTextLayout>> rowLayouts_;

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
