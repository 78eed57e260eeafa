// A text with its symbol in front, both in one text style and colour (section headers,
// notices). The symbol is drawn at the text's size and follows colour changes.
// Main thread only.
#pragma once

#include "Varn/ui/common/Theme.hpp"

#include <QWidget>

class QLabel;

namespace varn::ui {

class SymbolLabel final : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(const QString& symbol, const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    // None is the palette's text colour; a colour of the palette follows it.
    void setColour(const TextColour& colour);
    void setSymbol(const QString& symbol);
    // Wraps the text over as many lines as it needs at the width the row gets, the symbol
    // beside its first line.
    void setWrapping(bool wrapping);
    QString symbol() const { return symbol_; }

    QLabel* textLabel() const { return text_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void drawSymbol();

    QString symbol_;
    TextColour colour_;
    QLabel* icon_;
    QLabel* text_;
};

}  // namespace varn::ui
