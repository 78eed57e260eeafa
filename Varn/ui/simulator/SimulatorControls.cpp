/*
 * Builds buttons, pickers and labels through factory functions and implements the painted widgets
 * LiveText, PanelTitle and Divider. The factories configure a widget completely and hand it back;
 * apart from the picker it has no parent yet, so the caller must place it in a layout or under a
 * parent. Widths are measured by the same rules the painting follows: PanelTitle sizes itself with
 * symbolTextWidth and draws with paintSymbolText, so a change to one needs the same change in the
 * other. LiveText keeps its width apart from its current text, so most updates end in a repaint
 * rather than a new layout.
 */
#include "Varn/ui/simulator/SimulatorControls.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include <cmath>

namespace varn::ui {

namespace {

// A push button as wide as its label: the style's minimum button width would not leave
// room for the inspector's rows of small buttons.
class CompactButton final : public QPushButton {
public:
    CompactButton(const QString& text, bool small) : QPushButton(text), small_(small) {}

    // Adds the label, the icon with a gap of 5 when there is also text, and the side padding. A
    // small button with a 40-pixel label and a 16-pixel-wide icon gives 40 + 16 + 5 + 12 = 73 by
    // 22. The heights 22 and 26 must agree with the fixed heights set in makeButton.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        int w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
        if (!icon().isNull()) w += iconSize().width() + (text().isEmpty() ? 0 : 5);
        return {w + (small_ ? 12 : 22), small_ ? 22 : 26};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    bool small_;
};

// The shown entry is cut short with an ellipsis where the picker is narrower than its text.
class ElidingPicker final : public QComboBox {
public:
    explicit ElidingPicker(QWidget* parent) : QComboBox(parent)
    {
        // The size hint then depends on a length of 8 characters and not on the entries, so a long
        // entry can't widen the panel; the expanding policy still lets the picker fill its row.
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        setMinimumContentsLength(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // The style reports where the text goes, clear of the arrow. A current icon takes its
        // width plus 4 from that, and the shortened text goes into the paint option alone, so the
        // item keeps its full text.
        QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        if (!option.currentIcon.isNull()) field.adjust(option.iconSize.width() + 4, 0, 0, 0);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width() - 2));
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

QComboBox* makePicker(QWidget* parent)
{
    auto* picker = new ElidingPicker(parent);
    useDarkPopup(picker);
    return picker;
}

QPushButton* makeButton(const QString& text, const QString& symbol, ButtonLook look, bool small, const QColor& tint,
                        bool stretch)
{
    auto* button = new CompactButton(text, small);
    button->setFont(ui::font(small ? TextStyle::subheadline : TextStyle::body, QFont::Normal));
    QPalette palette = simulatorPalette();
    QColor labelColour = tint;
    QString sheet;
    switch (look) {
    case ButtonLook::bordered: break;
    case ButtonLook::borderless: button->setFlat(true); break;
    case ButtonLook::prominent:
        // The prominent look replaces any tint given by the caller: its label and symbol are white
        // on the filled background.
        labelColour = Qt::white;
        sheet = QStringLiteral("QPushButton { background: #0a84ff; color: white; border: none; border-radius: 5px;"
                               " padding: 2px 8px; } QPushButton:pressed { background: #0060d0; }"
                               " QPushButton:disabled { background: #2d4e73; color: #9aa6b4; }");
        break;
    }
    // An invalid colour means no tint and keeps the palette's own button text colour. This must
    // come before the icons below, which are drawn in the colour read back from this palette.
    if (labelColour.isValid()) palette.setColor(QPalette::ButtonText, labelColour);
    button->setPalette(palette);
    if (!sheet.isEmpty()) button->setStyleSheet(sheet);
    if (!symbol.isEmpty()) {
        const int px = small ? 12 : 14;
        if (text.isEmpty()) {
            button->setIcon(symbolIcon(symbol, palette.color(QPalette::ButtonText), px));
            button->setIconSize(QSize(px, px));
        } else {
            button->setIcon(labelledSymbolIcon(symbol, palette.color(QPalette::ButtonText), px));
            button->setIconSize(labelledSymbolSize(px));
        }
    }
    button->setFixedHeight(small ? 22 : 26);
    button->setSizePolicy(stretch ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Inside a dialog a push button is otherwise auto-default, and the Enter key could press it.
    button->setAutoDefault(false);
    return button;
}

QLabel* makeLabel(const QString& text, TextStyle style, QFont::Weight weight, const QColor& textColour)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    styleLabel(label, style, weight, textColour);
    return label;
}

// The flag lives in the size policy, so a later setSizePolicy call with just the two directions,
// as in LiveText::setStretch, drops it again. Call this after such changes.
void retainSpaceWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// The layout makes the returned box the parent of both caption and control, so the box owns the
// control from here on, and hiding or deleting the box takes the control with it.
QWidget* captioned(const QString& caption, QWidget* control)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = makeLabel(caption, TextStyle::caption);
    setTextColour(label, secondaryColour());
    column->addWidget(label);
    column->addWidget(control);
    return box;
}

// The gap counts only between a symbol and a text: symbol 12, spacing 5 and text 40 give 57, the
// symbol alone 12, the text alone 40.
double symbolTextWidth(const QString& symbol, const QString& text, const QFont& font, int symbolPixels,
                       double spacing)
{
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    if (symbol.isEmpty()) return textWidth;
    return symbolPixels + (text.isEmpty() ? 0 : spacing + textWidth);
}

// Symbol and text are each centred in the taller of the two heights: a 20-pixel symbol beside a
// 16-pixel font moves the text down by 2. When there is text, the painter keeps the font and pen
// set here.
double paintSymbolText(QPainter& painter, const QPointF& origin, const QString& symbol, const QString& text,
                       const QFont& font, const QColor& colour, int symbolPixels, double spacing)
{
    const QFontMetricsF fm(font);
    const double lineHeight = std::max<double>(fm.height(), symbolPixels);
    double x = origin.x();
    if (!symbol.isEmpty()) {
        // The pixmap is requested at the device's pixel ratio so that it stays sharp on
        // high-density screens.
        const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QPixmap pixmap = symbolPixmap(symbol, colour, symbolPixels, dpr);
        painter.drawPixmap(QPointF(x, origin.y() + (lineHeight - symbolPixels) / 2), pixmap);
        x += symbolPixels + (text.isEmpty() ? 0 : spacing);
    }
    if (!text.isEmpty()) {
        painter.setFont(font);
        painter.setPen(colour);
        const double baseline = origin.y() + (lineHeight - fm.height()) / 2 + fm.ascent();
        painter.drawText(QPointF(x, baseline), text);
        x += fm.horizontalAdvance(text);
    }
    return x - origin.x();
}

// --- LiveText

LiveText::LiveText(const QFont& font, QWidget* parent) : QWidget(parent)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events pass through to the widget behind, so a text lying on a clickable parent
    // doesn't block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// An unchanged text returns early and costs no repaint. With a sample of 40 the width is 41; a
// text of 52 raises it to 53, and shorter texts afterwards leave it there, so the neighbours don't
// move back and forth.
void LiveText::setText(const QString& text)
{
    if (text == text_) return;
    text_ = text;
    if (!stretch_ && QFontMetrics(font()).horizontalAdvance(text_) > width()) {
        // A text wider than the samples: grow once, then stay.
        sampleWidth_ = QFontMetrics(font()).horizontalAdvance(text_);
        setFixedWidth(sizeHint().width());
    }
    update();
}

void LiveText::setColour(const QColor& colour)
{
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

// May be called with several samples in any order, since the widest counts. Widths are measured in
// the font set at the time of the call.
void LiveText::setSampleText(const QString& sample)
{
    sampleWidth_ = std::max(sampleWidth_, QFontMetrics(font()).horizontalAdvance(sample));
    if (!stretch_) setFixedWidth(sizeHint().width());
}

void LiveText::setStretch(bool stretch)
{
    stretch_ = stretch;
    // setFixedWidth has pinned both the minimum and the maximum, which would override the new
    // policy, so both limits are released first.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    setSizePolicy(stretch ? QSizePolicy::Ignored : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

void LiveText::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

// A stretched label leaves its current text out of the hint, so new values don't alter what the
// layout asks for. The extra pixel is slack between the measured text and the width paintEvent
// shortens it to.
QSize LiveText::sizeHint() const
{
    const QFontMetrics fm(font());
    return {std::max(sampleWidth_, stretch_ ? 0 : fm.horizontalAdvance(text_)) + 1, fm.height()};
}

QSize LiveText::minimumSizeHint() const
{
    // Zero width lets a stretched label shrink as far as its row requires; the text is then cut
    // short when painted.
    return stretch_ ? QSize(0, QFontMetrics(font()).height()) : sizeHint();
}

void LiveText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
    const QString shown = QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width());
    p.drawText(rect(), int(alignment_), shown);
}

// --- PanelTitle

PanelTitle::PanelTitle(const QString& symbol, const QString& title, const QFont& font, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(title)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont PanelTitle::captionTitleFont()
{
    return tracked(ui::font(TextStyle::caption, QFont::DemiBold), 1.0);
}

QSize PanelTitle::sizeHint() const
{
    // The symbol is one pixel smaller than the line height, and paintEvent must use the same size
    // and gap of 5. With a line height of 16 and a text of 70.4 the row is 15 + 5 + 70.4 = 90.4,
    // rounded up to 91, plus 1.
    const int px = QFontMetrics(font()).height() - 1;
    return {int(std::ceil(symbolTextWidth(symbol_, title_, font(), px, 5))) + 1, QFontMetrics(font()).height()};
}

void PanelTitle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int px = QFontMetrics(font()).height() - 1;
    paintSymbolText(p, QPointF(0, 0), symbol_, title_, font(), secondaryColour(), px, 5);
}

// --- Divider

Divider::Divider(double opacity, Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), opacity_(opacity), orientation_(orientation)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

QSize Divider::sizeHint() const
{
    // The 10 is just a nominal length: the expanding policy stretches the line along its
    // direction, while the thickness is fixed at 1.
    return orientation_ == Qt::Horizontal ? QSize(10, 1) : QSize(1, 10);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The given opacity scales a base of 0.16, so 1.0 paints the text colour at 0.16 and 0.5 at
    // 0.08.
    p.fillRect(rect(), withOpacity(palette().color(QPalette::WindowText), 0.16 * opacity_));
}

}  // namespace varn::ui
