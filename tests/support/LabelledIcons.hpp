// A check for a window's buttons: every one showing both a symbol and a label keeps a gap
// between them (the symbol is drawn on a wider, partly clear icon), since the style's own gap
// leaves the two touching.
#pragma once

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace varn::test {

inline void expectLabelledSymbolsSpaced(const QWidget& window)
{
    int checked = 0;
    for (const QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->icon().isNull() || button->text().isEmpty()) continue;
        ++checked;
        EXPECT_GT(button->iconSize().width(), button->iconSize().height()) << button->text().toStdString();
    }
    EXPECT_GT(checked, 0) << "no button with a symbol and a label";
}

}  // namespace varn::test
