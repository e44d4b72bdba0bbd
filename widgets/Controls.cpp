#include "widgets/Controls.h"

#include "widgets/FramePacer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <utility>
#include <climits>

// ---------------------------------------------------------------- TLabel

namespace {

// What a screen reader finds for a label: static text whose name is its
// caption, read when asked for, so that a value changing every second costs
// nothing to tell.
class TLabelAccessible : public QAccessibleWidget {
public:
    explicit TLabelAccessible(TLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const TLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* LabelAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TLabel") && object && object->isWidgetType())
        return new TLabelAccessible(static_cast<TLabel*>(object));
    return nullptr;
}

} // namespace

TLabel::TLabel(const QString& caption, QWidget* parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LabelAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    layout_.setTextFormat(Qt::PlainText);
    layout_.setPerformanceHint(QStaticText::AggressiveCaching);
    // A value label changes with every message: it shows its caption at
    // most once a frame.
    pacer_ = new TFramePacer([this] { ShowCaption(); }, this);
    caption_ = caption;
    ShowCaption();
}

void TLabel::SetCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    pacer_->Request();
}

void TLabel::ShowCaption()
{
    if (layout_.text() == caption_)
        return;
    layout_.setText(caption_);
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
    : QGroupBox(caption, parent), items_(items), columns_(std::max(1, columns)), group_(new QButtonGroup(this))
{
    for (int i = 0; i < items_.size(); ++i) {
        auto* button = new QRadioButton(items_[i], this);
        button->setObjectName(items_[i]);
        group_->addButton(button, i);
        buttons_.push_back(button);
    }
    // Clicks by the user (mouse, space, arrow keys), not changes from code.
    connect(group_, &QButtonGroup::idClicked, this, &TRadioGroup::UserClicked);
    ArrangeButtons();
}

void TRadioGroup::Select(int index)
{
    index_ = index;
    if (index_ >= 0) {
        Button(index_)->setChecked(true);
    } else if (QAbstractButton* checked = group_->checkedButton()) {
        // An exclusive group keeps one button checked; no selection needs
        // the group to let go for a moment.
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
    }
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

void TRadioGroup::UserClicked(int index)
{
    if (index == index_)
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
