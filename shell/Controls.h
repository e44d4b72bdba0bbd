#pragma once

#include <QAbstractSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHash>
#include <QStaticText>
#include <QPlainTextEdit>
#include <QStringList>

#include <functional>
#include <vector>

class QRadioButton;

// Static text whose width follows its caption; its left and top stay put.
// Painted from a kept layout: value labels change with every message, and
// a full label widget would lay its text out and ask its parent for a new
// layout each time.
class TLabel : public QWidget {
    Q_OBJECT
public:
    TLabel(const QString& caption, QWidget* parent = nullptr);

    // Sets the caption as a whole and fits the width to it.
    void SetCaption(const QString& caption);
    QString text() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FitWidth();

    QString caption_;
    QStaticText layout_;
    // Widths of captions shown before: value labels keep coming back to the
    // same few hundred texts, and measuring one means shaping it.
    QHash<QString, int> widths_;
};

// A multi-line text box seen as lines: a break at the very end of the text
// starts no further line, so an empty box has no lines and a box holding
// one line break has one empty line.
//
// Lines appended together are kept in one paragraph of the document (up to
// kLinesPerParagraph), separated by U+2028 LINE SEPARATOR, which the box
// shows as a line break like any other: Qt keeps the layout of every
// paragraph once it has been shown, some 400 bytes each, so a paragraph per
// line would let a day of live values take some 180 MB more. For the box seen as
// lines both kinds of break count alike; Text() gives them as "\n", and
// selecting a line with a triple click still selects that one line.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    // Most lines that AddLines puts into one paragraph.
    static constexpr int kLinesPerParagraph = 8;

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
    // Replaces the whole text; line breaks are "\n".
    void SetText(const QString& text);

    // With a frame request, appended lines wait and go into the box in one
    // insertion when the window draws its next frame (Flush); the request
    // is made once for each batch. Without one, lines go in at once.
    void SetFrameRequest(std::function<void()> requestFrame);
    // Puts waiting lines into the box; true when there were any.
    bool Flush() const;

    // The line shown at a point of the viewport.
    int LineAt(const QPoint& point) const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Document positions of the line around a position: its first
    // character, and the position after its break (or the document's end).
    struct TLineSpan {
        int Start = 0;
        int End = 0;
    };
    TLineSpan LineAt(int position) const;
    int SeparatorCount() const;
    void CountLinesNotLaidOut(int fromBlock);
    void Insert(const QString& linesEachEndingInBreak);
    void AppendRaw(const QString& text);

    QString pending_; // lines waiting for the next frame, each ending in "\n"
    std::function<void()> requestFrame_;

    // U+2028 in the document; -1 when it must be counted again (after any
    // change that AddLines did not make).
    mutable int separators_ = 0;
    bool appending_ = false;

    // Triple click: the line selected by it while the button is held.
    QElapsedTimer tripleClickTimer_;
    QPoint tripleClickPoint_;
    bool lineSelecting_ = false;
    TLineSpan selectedLine_;
};

// A numeric entry with arrow buttons whose text may hold a number outside
// its range while it is being typed: the value is the integer the text
// spells (a text that is no integer turns into the minimum when read),
// leaving the field brings the value into range, and stepping stops at the
// ends.
class TCSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TCSpinEdit(int minValue, int maxValue, QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }

    // The integer the text spells; a text that is no integer is set to the
    // minimum, which is returned. Not forced into the range.
    int Value();
    // Sets the value, brought into the range.
    void SetValue(int value);

    // The text field, for setting the text as typed.
    QLineEdit* Edit() const { return lineEdit(); }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int Clamp(int value) const;
    int min_;
    int max_;
};

// A group of radio items in columns whose selection index can be set from
// code: the value is clamped to -1 .. count-1, an unchanged index does
// nothing, and a change to an item raises OnClick at once, inside the
// assignment. A user's click on an unselected item raises OnClick through
// EventGuard; a click on the selected item raises nothing.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    const QStringList& Items() const { return items_; }
    int ItemIndex() const { return index_; }
    void SetItemIndex(int index);

    // Selects an item as the layout does, raising nothing.
    void InitItemIndex(int index);

    QRadioButton* Button(int index) const { return buttons_[static_cast<size_t>(index)]; }

    std::function<void(QObject* Sender)> OnClick;
    std::function<void(const std::function<void()>&)> EventGuard;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Select(int index);
    void UserToggled(int index, bool checked);
    void ArrangeButtons();

    QStringList items_;
    int columns_;
    int index_ = -1;
    bool settingFromCode_ = false;
    std::vector<QRadioButton*> buttons_;
};
