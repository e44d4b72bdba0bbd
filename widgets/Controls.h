#pragma once

#include "widgets/Memo.h"

#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QHash>
#include <QStaticText>
#include <QStringList>

#include <functional>
#include <vector>

class QButtonGroup;
class TFramePacer;
class QRadioButton;

// A control of our own (measured: QLabel laid out its text and the window's
// layout at every live value, the cost the frame budget could not carry).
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
    void ShowCaption();

    TFramePacer* pacer_ = nullptr;
    QString caption_;
    QStaticText layout_;
    // Widths of captions shown before: value labels keep coming back to the
    // same few hundred texts, and measuring one means shaping it.
    QHash<QString, int> widths_;
};

// A control of our own on QAbstractSpinBox: QSpinBox refuses keystrokes
// that leave its range, while this entry must take them and clamp later.
// A numeric entry with arrow buttons whose text may hold a number outside
// its range while it is being typed: the value is the integer the text
// spells (a text that is no integer turns into the minimum when read),
// leaving the field brings the value into range, and stepping stops at the
// ends.
class TCSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    TCSpinEdit(int minValue, int maxValue, QWidget* parent = nullptr);

    // The integer the text spells; a text that is no integer is set to the
    // minimum, which is returned. Not forced into the range.
    int Value();
    // Sets the value, brought into the range.
    void SetValue(int value);

    // The text field, for setting the text as typed.
    QLineEdit* Edit() const { return lineEdit(); }

    QValidator::State validate(QString& input, int& pos) const override;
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
// A thin adapter on Qt's QGroupBox and QButtonGroup: it adds the index
// rules above and the two-column layout.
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
    void UserClicked(int index);
    void ArrangeButtons();

    QStringList items_;
    int columns_;
    int index_ = -1;
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};
