// The side panels' card and info button: the card's width and header, the help popover's
// size, its opening and closing, and the tooltip.
#include "Varn/ui/common/HelpPopover.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/operator/InfoButton.hpp"
#include "Varn/ui/operator/PanelCard.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

TEST(PanelCard, SpansThePanelWithHeaderAndContentAtTheLeadingEdge)
{
    test::widgetsApp();
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(14, 14, 14, 14);
    auto* card = new PanelCard("Source", "video", 8, &panel);
    auto* narrow = new QLabel("x", card);
    card->body()->addWidget(narrow, 0, Qt::AlignLeft);
    column->addWidget(card);
    column->addStretch(1);
    panel.resize(320, 400);
    panel.show();
    QApplication::processEvents();

    EXPECT_EQ(card->width(), 320 - 28);
    EXPECT_EQ(card->title(), "Source");
    EXPECT_EQ(card->header()->text(), "Source");
    EXPECT_EQ(card->header()->symbol(), "video");
    EXPECT_EQ(card->header()->x(), PanelCard::padding);
    EXPECT_EQ(narrow->mapTo(card, QPoint(0, 0)).x(), PanelCard::padding);
    EXPECT_GE(narrow->mapTo(card, QPoint(0, 0)).y(),
              card->header()->geometry().bottom() + PanelCard::headerSpacing);
    EXPECT_EQ(card->body()->spacing(), 8);
}

TEST(InfoButton, TooltipAndPopoverShowTheSameText)
{
    test::widgetsApp();
    const QString longText = QString("The lens's horizontal angle of view. ").repeated(12);
    struct Case {
        QString text;
    };
    int singleWordHeight = 0;
    for (const Case& c : {Case{"Word"}, Case{longText}}) {
        QWidget host;
        auto* button = new InfoButton(c.text, &host);
        host.show();
        EXPECT_EQ(button->toolTip(), c.text);
        EXPECT_FALSE(button->isShowing());

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(button->isShowing());
        HelpPopover* popover = button->popover();
        EXPECT_EQ(popover->label()->text(), c.text);
        EXPECT_EQ(popover->width(), 260) << "the same width for one word and for a long text";
        // The whole text is visible: the label is as tall as its text needs at its width.
        EXPECT_EQ(popover->label()->height(), popover->label()->heightForWidth(InfoButton::popoverTextWidth));
        if (c.text == "Word") singleWordHeight = popover->height();
        else EXPECT_GT(popover->height(), 4 * singleWordHeight);
        // Below the button.
        EXPECT_GE(popover->y(), button->mapToGlobal(QPoint(0, button->height())).y());

        button->setShowing(false);
        QApplication::processEvents();
        EXPECT_FALSE(button->isShowing());
    }
}

TEST(InfoButton, OneClickReopensAfterAClickElsewhereAndASecondClickCloses)
{
    test::widgetsApp();
    QWidget host;
    host.resize(300, 200);
    auto* button = new InfoButton("Help", &host);
    host.show();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(button->isShowing());

    // A press outside the popover (and outside the button) closes it.
    HelpPopover* popover = button->popover();
    QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(-200, -200));
    QApplication::processEvents();
    EXPECT_FALSE(button->isShowing());

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isShowing()) << "one click opens it again";

    // A press on the button itself while open closes it and is not replayed as a click.
    popover = button->popover();
    const QPoint onButton = popover->mapFromGlobal(button->mapToGlobal(button->rect().center()));
    QTest::mousePress(popover, Qt::LeftButton, {}, onButton);
    QApplication::processEvents();
    EXPECT_FALSE(button->isShowing());
    EXPECT_TRUE(button->popover() == nullptr);
}

}  // namespace
}  // namespace varn::ui
