// The stage's geometry: the preview fit, the three strip layouts and the window's frame when
// the diagnostics column is toggled.
#include "Varn/ui/operator/OperatorStageLayout.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace varn::ui {
namespace {

using namespace stagelayout;

TEST(StageLayout, StageSizingPicksThePreviewAndTheStripLayout)
{
    struct Case {
        double w, h;
        double previewW, previewH, column;
        StripSizeClass size;
    };
    const Case cases[] = {
        // One-row reserve: 850 high, wide enough for the one-row strip.
        {1600, 1200, 850 * 16.0 / 9.0, 850, 850 * 16.0 / 9.0, StripSizeClass::wide},
        // Not wide; the two-row reserve still leaves the width-limited preview; 1000 >= 901.
        {1000, 1000, 1000, 562.5, 1000, StripSizeClass::regular},
        // Height-limited with the two-row reserve; the column keeps its 811 minimum.
        {900, 600, 206 * 16.0 / 9.0, 206, 811, StripSizeClass::compact},
        // No room below the reserve: no preview, the column takes what there is.
        {700, 350, 0, 0, 700, StripSizeClass::compact},
        {0, 1000, 0, 0, 0, StripSizeClass::compact},
        // Exactly at the regular threshold.
        {901, 2000, 901, 901 * 9.0 / 16.0, 901, StripSizeClass::regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        const StageSizing s = stageSizing(c.w, c.h);
        EXPECT_NEAR(s.preview.width(), c.previewW, 1e-9);
        EXPECT_NEAR(s.preview.height(), c.previewH, 1e-9);
        EXPECT_NEAR(s.columnWidth, c.column, 1e-9);
        EXPECT_EQ(s.sizeClass, c.size);
    }
}

TEST(StageLayout, PreviewFitTakesTheHeightBranchAtExactlySixteenNinths)
{
    const QSizeF exact = previewFit(1600, 900 + 350, 350);
    EXPECT_DOUBLE_EQ(exact.width(), 1600);
    EXPECT_DOUBLE_EQ(exact.height(), 900);
    EXPECT_EQ(previewFit(-5, 900, 350), QSizeF(0, 0));
}

TEST(StageLayout, MinimumWidthFollowsTheDiagnosticsColumn)
{
    EXPECT_EQ(minimumContentWidth(false), 1159);
    EXPECT_EQ(minimumContentWidth(true), 1519);
}

TEST(StageLayout, DiagnosticsToggleKeepsTheWindowOnTheVisibleArea)
{
    const QRect screen(0, 25, 1920, 1055);
    struct Case {
        const char* name;
        QRect frame;
        std::optional<QRect> visible;
        bool shown;
        QRect expected;
    };
    const Case cases[] = {
        {"room to grow", {100, 100, 1200, 800}, screen, true, {100, 100, 1560, 800}},
        // Right edge 100 pt from the area's edge: grows 360, moves 260 left.
        {"near the right edge", {620, 100, 1200, 800}, screen, true, {360, 100, 1560, 800}},
        // Wider than the area already: placed at its left edge, still grows.
        {"wider than the screen", {50, 100, 2000, 800}, screen, true, {0, 100, 2360, 800}},
        {"hidden keeps the left edge", {300, 100, 1560, 800}, screen, false, {300, 100, 1200, 800}},
        {"hidden left of the area", {-40, 100, 1560, 800}, screen, false, {0, 100, 1200, 800}},
        {"no screen", {1800, 100, 1200, 800}, std::nullopt, true, {1800, 100, 1560, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagnosticsToggledFrame(c.frame, c.visible, c.shown), c.expected);
    }
}

}  // namespace
}  // namespace varn::ui
