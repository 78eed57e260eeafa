/*
 * Puts a symbol picture and a text label in one row and keeps the picture matched to the text.
 * drawSymbol() is the one place where the picture is made; a new symbol, colour or palette ends
 * there.
 */
#include "Varn/ui/common/SymbolLabel.hpp"

#include "Varn/ui/common/Symbols.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace varn::ui {

SymbolLabel::SymbolLabel(const QString& symbol, const QString& text, TextStyle style, QFont::Weight weight,
                         QWidget* parent)
    : QWidget(parent), symbol_(symbol), icon_(new QLabel(this)), text_(new QLabel(text, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    text_->setFont(ui::font(style, weight));
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    // This stretch holds symbol and text at the left. It must stay the last item, because
    // setWrapping() finds it by that position.
    row->addStretch(1);
    drawSymbol();
}

void SymbolLabel::setText(const QString& text) { text_->setText(text); }

QString SymbolLabel::text() const { return text_->text(); }

void SymbolLabel::setColour(const TextColour& colour)
{
    colour_ = colour;
    setTextColour(text_, colour);
    drawSymbol();
}

void SymbolLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The symbol is a picture in the text's colour: drawn again in the palette's new one.
    if (event->type() == QEvent::PaletteChange) drawSymbol();
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    drawSymbol();
}

void SymbolLabel::setWrapping(bool wrapping)
{
    text_->setWordWrap(wrapping);
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Either the text or the trailing stretch takes the spare width. Wrapped text needs it, or it
    // would break earlier than the row requires.
    row->setStretchFactor(text_, wrapping ? 1 : 0);
    row->setStretch(row->count() - 1, wrapping ? 0 : 1);
    row->setAlignment(icon_, wrapping ? Qt::AlignTop : Qt::AlignVCenter);
    row->setAlignment(text_, wrapping ? Qt::AlignTop : Qt::AlignVCenter);
}

void SymbolLabel::drawSymbol()
{
    // The side is the height of one text line, read from the label's font, so the font must be set
    // before the first drawing.
    const int side = QFontMetrics(text_->font()).height();
    const QColor tint = colour_.isValid() ? colour_.on(palette()) : palette().color(QPalette::WindowText);
    icon_->setPixmap(symbolPixmap(symbol_, tint, side, devicePixelRatioF()));
    icon_->setFixedSize(side, side);
}

}  // namespace varn::ui
