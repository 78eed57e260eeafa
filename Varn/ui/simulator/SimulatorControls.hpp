// Small controls the simulator's panels are built from: buttons in the bordered,
// borderless and prominent looks, a text label that changes at the simulation's rate
// without laying out its neighbours again, a symbol-and-title label, a divider and a
// caption above a control. Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPainter;
class QPushButton;

namespace varn::ui {

enum class ButtonLook { bordered, borderless, prominent };

// A push button with an optional symbol; small buttons use the small control size. A
// valid tint colours the label (text and symbol); `stretch` widens it to the row.
QPushButton* makeButton(const QString& text, const QString& symbol = {}, ButtonLook look = ButtonLook::bordered,
                        bool small = true, const QColor& tint = {}, bool stretch = false);
// A label showing `text` literally (never as rich text).
QLabel* makeLabel(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
                  const QColor& textColour = {});
// A pop-up picker for the narrow inspector: it may be narrower than its longest entry, cuts
// the shown entry short with an ellipsis and opens a list in the simulator's dark palette.
QComboBox* makePicker(QWidget* parent);
// Keeps a widget's place in its layout while it is hidden.
void retainSpaceWhenHidden(QWidget* widget);
// A caption (caption style, secondary colour) above a control.
QWidget* captioned(const QString& caption, QWidget* control);

// Draws a symbol and a text side by side from `origin` (the top-left of the row), the
// symbol centred on the text's line; returns the row's width.
double paintSymbolText(QPainter& painter, const QPointF& origin, const QString& symbol, const QString& text,
                       const QFont& font, const QColor& colour, int symbolPixels, double spacing);
double symbolTextWidth(const QString& symbol, const QString& text, const QFont& font, int symbolPixels,
                       double spacing);

// A one-line text that changes often. Painted; its width follows the widest sample it was
// given (or the row when it stretches), so a new value repaints only itself.
class LiveText final : public QWidget {
    Q_OBJECT

public:
    explicit LiveText(const QFont& font, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setColour(const QColor& colour);
    // Reserves the width of `sample` so that the label never grows.
    void setSampleText(const QString& sample);
    // Fills the row and cuts a long text short with an ellipsis.
    void setStretch(bool stretch);
    void setAlignment(Qt::Alignment alignment);

    const QString& text() const { return text_; }
    const QColor& colour() const { return colour_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
    int sampleWidth_ = 0;
    bool stretch_ = false;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// A panel's title: a symbol and an upper-case title in the secondary colour.
class PanelTitle final : public QWidget {
    Q_OBJECT

public:
    PanelTitle(const QString& symbol, const QString& title, const QFont& font, QWidget* parent = nullptr);
    // Caption style, semibold, letter spacing 1: the title of the simulator's dark panels.
    static QFont captionTitleFont();

    const QString& title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QString title_;
};

// The standard separator line (horizontal), at an opacity.
class Divider final : public QWidget {
    Q_OBJECT

public:
    explicit Divider(double opacity = 1.0, Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_;
    Qt::Orientation orientation_;
};

}  // namespace varn::ui
