#include "shell/Controls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPainter>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>
#include <climits>

// ---------------------------------------------------------------- TLabel

TLabel::TLabel(const QString& caption, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    layout_.setTextFormat(Qt::PlainText);
    layout_.setPerformanceHint(QStaticText::AggressiveCaching);
    SetCaption(caption);
}

void TLabel::SetCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    layout_.setText(caption);
    setAccessibleName(caption);
    FitWidth();
    update();
}

void TLabel::FitWidth()
{
    auto known = widths_.constFind(caption_);
    if (known == widths_.cend()) {
        if (widths_.size() >= 4096)
            widths_.clear();
        known = widths_.insert(caption_, fontMetrics().horizontalAdvance(caption_));
    }
    if (*known != width())
        resize(*known, height());
}

void TLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        widths_.clear();
        layout_.prepare(QTransform(), font());
        FitWidth();
    }
    QWidget::changeEvent(event);
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawStaticText(0, 0, layout_);
}

// ---------------------------------------------------------------- TMemo

namespace {

constexpr QChar kLineSeparator = QChar(QChar::LineSeparator);

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    // Appended lines need no undo history; it would grow with every line.
    document()->setUndoRedoEnabled(false);
    // Any change but an append may add or remove line separators (typing,
    // pasting, replacing the text): count them again when next needed.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        if (!appending_)
            separators_ = -1;
    });
}

int TMemo::SeparatorCount() const
{
    Flush();
    if (separators_ < 0)
        separators_ = static_cast<int>(document()->toRawText().count(kLineSeparator));
    return separators_;
}

int TMemo::LineCount() const
{
    Flush();
    const QTextDocument* doc = document();
    const int breaks = doc->blockCount() - 1 + SeparatorCount();
    const QString last = doc->lastBlock().text();
    // A break at the very end of the text starts no further line.
    return last.isEmpty() || last.endsWith(kLineSeparator) ? breaks : breaks + 1;
}

QString TMemo::Line(int index) const
{
    if (index < 0 || index >= LineCount())
        return {};
    if (SeparatorCount() == 0)
        return document()->findBlockByNumber(index).text();
    int first = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const int lines = static_cast<int>(text.count(kLineSeparator)) + 1;
        if (index < first + lines)
            return text.section(kLineSeparator, index - first, index - first);
        first += lines;
    }
    return {};
}

// The scroll bar counts the lines of the document's layout, and a
// paragraph that has not been laid out yet counts as one line however many
// it holds: with lines joined in paragraphs, the scroll bar would count far
// fewer lines than the box shows. Such paragraphs count as the lines they
// hold; laying one out sets its count again (more when its lines wrap).
void TMemo::CountLinesNotLaidOut(int fromBlock)
{
    bool changed = false;
    for (QTextBlock block = document()->findBlockByNumber(fromBlock); block.isValid(); block = block.next()) {
        if (block.layout()->lineCount() > 0)
            continue;
        const int lines = static_cast<int>(block.text().count(kLineSeparator)) + 1;
        if (block.lineCount() != lines) {
            block.setLineCount(lines);
            changed = true;
        }
    }
    if (changed) {
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        emit layout->documentSizeChanged(layout->documentSize());
    }
}

void TMemo::resizeEvent(QResizeEvent* event)
{
    // A new width lays the document out anew: every paragraph counts as one
    // line until it is shown.
    QPlainTextEdit::resizeEvent(event);
    CountLinesNotLaidOut(0);
}

void TMemo::AppendRaw(const QString& text)
{
    // A text cursor standing at the end without a selection moves on with
    // text inserted there; then only the view has to follow it. Setting the
    // cursor anew would cost as much as the insertion itself.
    const QTextCursor before = textCursor();
    const bool follows = !before.hasSelection() && before.atEnd();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int firstBlock = cursor.blockNumber();
    appending_ = true;
    cursor.insertText(text);
    appending_ = false;
    CountLinesNotLaidOut(firstBlock);
    // The box follows its newest line, as a log does.
    if (follows && textCursor().atEnd()) {
        ensureCursorVisible();
    } else {
        QTextCursor view = textCursor();
        view.movePosition(QTextCursor::End);
        setTextCursor(view);
    }
}

void TMemo::SetFrameRequest(std::function<void()> requestFrame)
{
    Flush();
    requestFrame_ = std::move(requestFrame);
}

bool TMemo::Flush() const
{
    if (pending_.isEmpty())
        return false;
    // Lines stand in the document only once flushed; everything that looks
    // at the document flushes first, so the delay is never seen.
    auto* self = const_cast<TMemo*>(this);
    const QString text = std::exchange(self->pending_, QString());
    self->Insert(text);
    return true;
}

bool TMemo::event(QEvent* event)
{
    // The user sees and edits what is in the document: flush before any
    // input reaches the box.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::FocusIn:
    case QEvent::ContextMenu:
        Flush();
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

void TMemo::AddLine(const QString& line)
{
    AddLines(line + QLatin1Char('\n'));
}

void TMemo::AddLines(const QString& linesEachEndingInBreak)
{
    if (linesEachEndingInBreak.isEmpty())
        return;
    if (!requestFrame_) {
        Insert(linesEachEndingInBreak);
        return;
    }
    const bool first = pending_.isEmpty();
    pending_ += linesEachEndingInBreak;
    if (first)
        requestFrame_();
}

void TMemo::Insert(const QString& linesEachEndingInBreak)
{
    // The breaks between the lines become line separators, except every
    // kLinesPerParagraph-th and the one at the end, which end a paragraph.
    QString text = linesEachEndingInBreak;
    int joined = 0;
    int inParagraph = 1;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\n'))
            continue;
        if (inParagraph == kLinesPerParagraph) {
            inParagraph = 1;
            continue;
        }
        text[i] = kLineSeparator;
        ++joined;
        ++inParagraph;
    }
    // A last line that the user typed without a break gets one first.
    const QString last = document()->lastBlock().text();
    if (!last.isEmpty() && !last.endsWith(kLineSeparator))
        text.prepend(QLatin1Char('\n'));
    const int known = separators_;
    AppendRaw(text);
    if (known >= 0)
        separators_ = known + joined;
}

void TMemo::ClearLines()
{
    pending_.clear();
    clear();
}

QString TMemo::Text() const
{
    Flush();
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += QLatin1Char('\n');
        text += block.text();
    }
    if (SeparatorCount() > 0)
        text.replace(kLineSeparator, QLatin1Char('\n'));
    return text;
}

void TMemo::SetText(const QString& text)
{
    pending_.clear();
    setPlainText(text);
    CountLinesNotLaidOut(0);
}

int TMemo::LineAt(const QPoint& point) const
{
    Flush();
    const QString before = document()->toRawText().left(cursorForPosition(point).position());
    return static_cast<int>(before.count(QChar(QChar::ParagraphSeparator)) + before.count(kLineSeparator));
}

TMemo::TLineSpan TMemo::LineAt(int position) const
{
    const QTextBlock block = document()->findBlock(position);
    const QString text = block.text();
    const int offset = std::clamp(position - block.position(), 0, static_cast<int>(text.size()));
    const qsizetype before = offset > 0 ? text.lastIndexOf(kLineSeparator, offset - 1) : -1;
    qsizetype after = text.indexOf(kLineSeparator, offset);
    TLineSpan span;
    span.Start = block.position() + static_cast<int>(before + 1);
    if (after < 0) {
        // The paragraph's end: its break belongs to the line, unless it is
        // the document's end.
        after = text.size();
        span.End = block.position() + static_cast<int>(after) + (block.next().isValid() ? 1 : 0);
    } else {
        span.End = block.position() + static_cast<int>(after) + 1;
    }
    return span;
}

// A triple click selects the paragraph under the mouse with its break, and
// dragging on extends the selection by paragraphs. Lines joined in one
// paragraph are lines of their own to the user: narrow both to lines.
void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        tripleClickTimer_.start();
        tripleClickPoint_ = event->position().toPoint();
    }
}

void TMemo::mousePressEvent(QMouseEvent* event)
{
    const bool triple = event->button() == Qt::LeftButton && tripleClickTimer_.isValid()
        && tripleClickTimer_.elapsed() < QApplication::doubleClickInterval()
        && (event->position().toPoint() - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance();
    QPlainTextEdit::mousePressEvent(event);
    lineSelecting_ = false;
    if (!triple)
        return;
    tripleClickTimer_.invalidate();
    const int pressed = cursorForPosition(event->position().toPoint()).position();
    if (!textCursor().hasSelection() || !document()->findBlock(pressed).text().contains(kLineSeparator))
        return;
    selectedLine_ = LineAt(pressed);
    lineSelecting_ = true;
    QTextCursor line(document());
    line.setPosition(selectedLine_.Start);
    line.setPosition(selectedLine_.End, QTextCursor::KeepAnchor);
    setTextCursor(line);
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseMoveEvent(event);
    if (!lineSelecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    const TLineSpan under = LineAt(cursorForPosition(event->position().toPoint()).position());
    QTextCursor lines(document());
    if (under.Start < selectedLine_.Start) {
        lines.setPosition(selectedLine_.End);
        lines.setPosition(under.Start, QTextCursor::KeepAnchor);
    } else {
        lines.setPosition(selectedLine_.Start);
        lines.setPosition(std::max(under.End, selectedLine_.End), QTextCursor::KeepAnchor);
    }
    setTextCursor(lines);
}

void TMemo::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        lineSelecting_ = false;
}

// ---------------------------------------------------------------- TCSpinEdit

TCSpinEdit::TCSpinEdit(int minValue, int maxValue, QWidget* parent)
    : QAbstractSpinBox(parent), min_(minValue), max_(maxValue)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setAccelerated(false);
    lineEdit()->setText(QString::number(min_));
}

int TCSpinEdit::Clamp(int value) const
{
    return std::clamp(value, min_, max_);
}

namespace {

// The integer a spin edit's text spells: optional sign, then digits, within
// the signed 32-bit range.
bool SpinTextValue(const QString& text, int& value)
{
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    if (!ok || v < INT_MIN || v > INT_MAX || text.trimmed() != text)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

int TCSpinEdit::Value()
{
    int value = 0;
    if (SpinTextValue(lineEdit()->text(), value))
        return value;
    lineEdit()->setText(QString::number(min_));
    return min_;
}

void TCSpinEdit::SetValue(int value)
{
    const QString text = QString::number(Clamp(value));
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
    update();
}

QValidator::State TCSpinEdit::validate(QString& input, int& /*pos*/) const
{
    // Digits and signs may be typed; what they spell is judged when read.
    for (const QChar c : input) {
        if (!c.isDigit() && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return QValidator::Invalid;
        if (c.isDigit() && c.unicode() > u'9')
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

void TCSpinEdit::fixup(QString& /*input*/) const
{
}

void TCSpinEdit::stepBy(int steps)
{
    if (steps == 0)
        return;
    const long long next = static_cast<long long>(Value()) + (steps > 0 ? 1 : -1);
    SetValue(static_cast<int>(std::clamp<long long>(next, min_, max_)));
    lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled TCSpinEdit::stepEnabled() const
{
    if (!isEnabled() || isReadOnly())
        return StepNone;
    int value = min_;
    if (!SpinTextValue(lineEdit()->text(), value))
        value = min_;
    // A step from outside the range lands on its nearest end.
    StepEnabled flags = StepNone;
    if (value != max_)
        flags |= StepUpEnabled;
    if (value != min_)
        flags |= StepDownEnabled;
    return flags;
}

void TCSpinEdit::focusOutEvent(QFocusEvent* event)
{
    const int value = Value();
    if (Clamp(value) != value)
        SetValue(value);
    QAbstractSpinBox::focusOutEvent(event);
}

void TCSpinEdit::keyPressEvent(QKeyEvent* event)
{
    // Page keys would step by ten; this entry steps by one only.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        event->ignore();
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

// ---------------------------------------------------------------- TRadioGroup

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), items_(items), columns_(std::max(1, columns))
{
    for (int i = 0; i < items_.size(); ++i) {
        auto* button = new QRadioButton(items_[i], this);
        button->setObjectName(items_[i]);
        buttons_.push_back(button);
        connect(button, &QRadioButton::toggled, this, [this, i](bool checked) { UserToggled(i, checked); });
    }
    ArrangeButtons();
}

void TRadioGroup::Select(int index)
{
    settingFromCode_ = true;
    if (index_ >= 0) {
        // An auto-exclusive button cannot be unchecked on its own.
        QRadioButton* old = Button(index_);
        old->setAutoExclusive(false);
        old->setChecked(false);
        old->setAutoExclusive(true);
    }
    index_ = index;
    if (index_ >= 0)
        Button(index_)->setChecked(true);
    settingFromCode_ = false;
}

void TRadioGroup::InitItemIndex(int index)
{
    Select(std::clamp(index, -1, static_cast<int>(items_.size()) - 1));
}

void TRadioGroup::SetItemIndex(int index)
{
    const int clamped = std::clamp(index, -1, static_cast<int>(items_.size()) - 1);
    if (clamped == index_)
        return;
    Select(clamped);
    if (clamped >= 0 && OnClick)
        OnClick(this);
}

void TRadioGroup::UserToggled(int index, bool checked)
{
    if (settingFromCode_ || !checked || index == index_)
        return;
    index_ = index;
    if (!OnClick)
        return;
    if (EventGuard)
        EventGuard([this] { OnClick(this); });
    else
        OnClick(this);
}

void TRadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::ArrangeButtons()
{
    // Items fill the columns top to bottom, then the next column, evenly
    // spread below the caption.
    if (buttons_.empty())
        return;
    const int count = static_cast<int>(buttons_.size());
    const int perColumn = (count + columns_ - 1) / columns_;
    const int textHeight = QFontMetrics(font()).height();
    const int buttonWidth = (width() - 10) / columns_;
    const int room = height() - textHeight - 5;
    const int buttonHeight = std::max(1, room / perColumn);
    const int topMargin = textHeight + 1 + (room % perColumn) / 2;
    for (int i = 0; i < count; ++i) {
        const int left = (i / perColumn) * buttonWidth + 8;
        const int top = (i % perColumn) * buttonHeight + topMargin;
        buttons_[static_cast<size_t>(i)]->setGeometry(left, top, buttonWidth, buttonHeight);
    }
}
