// Text colours taken from the palette a text is shown on: they follow that palette when it
// changes and when the text moves to another parent; a fixed colour set later stays fixed.
#include "tests/support/QtWidgetsApp.hpp"
#include "tests/support/ThemeSwitch.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

QColor textOf(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

TEST(TextColour, PaletteColoursFollowTheirPaletteAndFixedOnesStay)
{
    test::widgetsApp();
    test::ApplicationPalette light(test::lightPalette());
    QWidget window;
    auto* caption = new QLabel("caption", &window);
    auto* warning = new QLabel("warning", &window);
    auto* fixed = new QLabel("fixed", &window);
    setTextColour(caption, TextTone::tertiary);
    setTextColour(warning, TextColour::readableOn(NamedColour::orange, QPalette::Window));
    setTextColour(fixed, TextTone::secondary);
    setTextColour(fixed, colour(NamedColour::cyan));
    EXPECT_EQ(textOf(caption), tertiaryText(QApplication::palette()));

    QApplication::setPalette(test::darkPalette());
    QApplication::processEvents();
    const QPalette dark = QApplication::palette();
    EXPECT_EQ(textOf(caption), tertiaryText(dark));
    EXPECT_EQ(textOf(warning), readableOn(colour(NamedColour::orange), dark.color(QPalette::Window)));
    EXPECT_EQ(textOf(fixed), colour(NamedColour::cyan));

    // A desktop that changes only its text colour.
    QPalette blueText = test::darkPalette();
    blueText.setColor(QPalette::WindowText, QColor(120, 160, 255));
    QApplication::setPalette(blueText);
    QApplication::processEvents();
    EXPECT_EQ(textOf(caption), tertiaryText(QApplication::palette()));

    // Moved under a panel of its own palette: the panel's tone, also once the palette changes.
    QWidget panel(&window);
    QPalette panelPalette = test::lightPalette();
    panel.setPalette(panelPalette);
    caption->setParent(&panel);
    EXPECT_EQ(textOf(caption), tertiaryText(panel.palette()));
    panelPalette.setColor(QPalette::WindowText, QColor(20, 40, 200));
    panel.setPalette(panelPalette);
    EXPECT_EQ(textOf(caption), tertiaryText(panel.palette()));

    // None: the palette's own text colour, which follows without help.
    setTextColour(caption, TextColour());
    EXPECT_EQ(textOf(caption), panel.palette().color(QPalette::WindowText));
}

TEST(TextColour, ASymbolIsDrawnAgainInTheNewPalette)
{
    test::widgetsApp();
    test::ApplicationPalette light(test::lightPalette());
    QWidget window;
    auto* header = new SymbolLabel("info.circle", "Header", TextStyle::caption, QFont::Normal, &window);
    header->setColour(TextTone::secondary);
    const QImage before = header->findChildren<QLabel*>().at(0)->pixmap().toImage();
    QApplication::setPalette(test::darkPalette());
    QApplication::processEvents();
    EXPECT_EQ(textOf(header->textLabel()), secondaryText(QApplication::palette()));
    EXPECT_NE(header->findChildren<QLabel*>().at(0)->pixmap().toImage(), before);
}

}  // namespace
}  // namespace varn::ui
