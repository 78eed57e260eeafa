// Building blocks the operator window's two side panels share: the setting row (a titled
// symbol, its info button, a flexible space, the control), notes and captions, and buttons
// in the bordered and prominent styles with a tint. Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"

#include <QColor>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace varn::ui {

class InfoButton;
class SymbolLabel;

// A row of the panels: the title with its symbol (callout, medium), the info button with the
// row's help text, a flexible space, then `control` (may be null), which also shows the help
// as its tooltip unless it has one. 6 pt spacing.
struct SettingRow {
    QWidget* row = nullptr;
    QHBoxLayout* layout = nullptr;
    SymbolLabel* title = nullptr;
    InfoButton* info = nullptr;
};
SettingRow settingRow(const QString& title, const QString& symbol, const QString& help, QWidget* control,
                      QWidget* parent);

// A note: a symbol and a wrapping text in the caption font and the given colour.
SymbolLabel* panelNote(const QString& symbol, const QString& text, const TextColour& colour, QWidget* parent);
// A wrapping caption in the caption 2 font and the given colour (the secondary colour when
// none is given).
QLabel* panelCaption(const QString& text, QWidget* parent, const TextColour& colour = TextTone::secondary);

// A check box whose title wraps onto further lines at the width it gets; a click on the title
// toggles the box as a click on the box would. Returns the row holding both.
QWidget* wrappingCheckBox(QCheckBox* box, const QString& title, QWidget* parent);
// A pop-up picker that may be narrower than its longest entry (the entry is elided).
void letPickerShrink(QComboBox* picker);

// A bordered button in the small control size with an optional symbol; its text and symbol
// take the tint (none: the palette's button text).
QPushButton* borderedButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
void setTint(QPushButton* button, const std::optional<QColor>& tint);
// A prominent bordered button: filled with the tint, white text and symbol.
QPushButton* prominentButton(const QString& text, const QString& symbol, const QColor& tint,
                             QWidget* parent = nullptr);
void setProminent(QPushButton* button, const QString& text, const QString& symbol, const QColor& tint);

// The accent colour of the desktop (the palette's highlight).
QColor accentColour(const QWidget* widget);

}  // namespace varn::ui
