/*
 * Assembles the rows, notes and buttons of the side panels from the shared label and button
 * helpers. Qt parents own what is built, so the returned pointers are borrowed and end with their
 * parent. Button icons are rendered in a fixed colour; setSymbol therefore records the symbol's
 * name on the button, and setTint reads it back to render the icon again.
 */
#include "Varn/ui/operator/PanelLook.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/InfoButton.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace varn::ui {

namespace {

constexpr int buttonSymbolSide = 12;
// Dynamic property holding the symbol's name, which cannot be recovered from a finished QIcon.
const char* const symbolProperty = "varnSymbol";

void setSymbol(QPushButton* button, const QString& symbol, const QColor& tint)
{
    // Stored even when empty, so a later setTint does not bring back a symbol that was removed.
    button->setProperty(symbolProperty, symbol);
    if (symbol.isEmpty()) {
        button->setIcon(QIcon());
        return;
    }
    button->setIcon(labelledSymbolIcon(symbol, tint, buttonSymbolSide));
    button->setIconSize(labelledSymbolSize(buttonSymbolSide));
}

}  // namespace

SettingRow settingRow(const QString& title, const QString& symbol, const QString& help, QWidget* control,
                      QWidget* parent)
{
    SettingRow r;
    r.row = new QWidget(parent);
    r.layout = new QHBoxLayout(r.row);
    r.layout->setContentsMargins(0, 0, 0, 0);
    r.layout->setSpacing(6);
    r.title = new SymbolLabel(symbol, title, TextStyle::callout, QFont::Medium, r.row);
    // Fixed width keeps the info button right beside the title; the stretch further on takes the
    // spare room and pushes the control to the far end.
    r.title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    r.layout->addWidget(r.title, 0, Qt::AlignVCenter);
    r.info = new InfoButton(help, r.row);
    r.layout->addWidget(r.info, 0, Qt::AlignVCenter);
    r.layout->addStretch(1);
    if (control) {
        // Every actionable control carries its help as a tooltip too.
        if (control->toolTip().isEmpty()) control->setToolTip(help);
        // The row takes over ownership of the control, whatever parent it had before.
        control->setParent(r.row);
        r.layout->addWidget(control, 0, Qt::AlignVCenter);
    }
    return r;
}

SymbolLabel* panelNote(const QString& symbol, const QString& text, const TextColour& colour, QWidget* parent)
{
    auto* note = new SymbolLabel(symbol, text, TextStyle::caption, QFont::Normal, parent);
    note->setWrapping(true);
    note->setColour(colour);
    return note;
}

QLabel* panelCaption(const QString& text, QWidget* parent, const TextColour& colour)
{
    return wrappingLabel(text, TextStyle::caption2, colour, parent);
}

namespace {

// Forwards a click on a check box's separate title to the box.
class TitleClicks final : public QObject {
public:
    TitleClicks(QCheckBox* box, QObject* parent) : QObject(parent), box_(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Acts on the release, like a button. The event is passed on afterwards, so the label
        // still handles it.
        if (event->type() == QEvent::MouseButtonRelease && box_->isEnabled()) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            auto* title = static_cast<QWidget*>(watched);
            // A press that is dragged off the title and released outside it does not toggle.
            // click() is used rather than setChecked so that the box emits clicked as well.
            if (mouse->button() == Qt::LeftButton && title->rect().contains(mouse->position().toPoint())) box_->click();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox* box_;
};

}  // namespace

QWidget* wrappingCheckBox(QCheckBox* box, const QString& title, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    box->setParent(row);
    // The visible title belongs to a separate label, so the box needs the name itself for screen
    // readers.
    box->setAccessibleName(title);
    layout->addWidget(box, 0, Qt::AlignTop);
    auto* label = wrappingLabel(title, TextStyle::callout, QColor(), row);
    // The filter is a child of the label it watches and is deleted with it.
    label->installEventFilter(new TitleClicks(box, label));
    layout->addWidget(label, 1);
    return row;
}

void letPickerShrink(QComboBox* picker)
{
    // The size hint now follows the minimum length of 8 characters instead of the longest entry;
    // the Expanding policy below still lets the picker grow into free space.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(8);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QPushButton* borderedButton(const QString& text, const QString& symbol, QWidget* parent)
{
    // smallButton gets no symbol; setSymbol adds it, so that its name is recorded for later
    // tinting.
    auto* button = smallButton(text, QString(), parent);
    setSymbol(button, symbol, button->palette().color(QPalette::ButtonText));
    return button;
}

void setTint(QPushButton* button, const std::optional<QColor>& tint)
{
    QPalette p = button->palette();
    // Without a tint the colour comes from the application's palette for this widget, because the
    // button's own palette may still hold an earlier tint.
    const QColor text = tint ? *tint : QApplication::palette(button).color(QPalette::ButtonText);
    p.setColor(QPalette::ButtonText, text);
    button->setPalette(p);
    // A button whose symbol was not set through setSymbol has no stored name, and this call clears
    // its icon.
    setSymbol(button, button->property(symbolProperty).toString(), text);
}

QPushButton* prominentButton(const QString& text, const QString& symbol, const QColor& tint, QWidget* parent)
{
    auto* button = smallButton(text, QString(), parent);
    setProminent(button, text, symbol, tint);
    return button;
}

void setProminent(QPushButton* button, const QString& text, const QString& symbol, const QColor& tint)
{
    // Can be called again on an existing button to change its text, symbol and tint together.
    button->setText(text);
    makeProminent(button, tint);
    setSymbol(button, symbol, Qt::white);
}

QColor accentColour(const QWidget* widget)
{
    return widget->palette().color(QPalette::Highlight);
}

}  // namespace varn::ui
