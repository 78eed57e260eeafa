/*
 * Checks the Qt test application's screen size and that a plain window can be shown, then that
 * each listed symbol name draws visible pixels in the requested tint. Both tests call widgetsApp()
 * first, because widgets and pixmaps need a running application object.
 */
#include "tests/support/QtWidgetsApp.hpp"

#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

TEST(WidgetsApp, OffscreenScreenIsFullHd)
{
    auto& app = varn::test::widgetsApp();
    ASSERT_NE(app.primaryScreen(), nullptr);
    EXPECT_EQ(app.primaryScreen()->geometry().size(), QSize(1920, 1080));
    QWidget w;
    w.resize(300, 200);
    w.show();
    EXPECT_TRUE(w.isVisible());
}

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QImage>

TEST(Symbols, EveryMappedNameDrawsSomethingInItsTint)
{
    varn::test::widgetsApp();
    for (const char* name : {"lock.fill", "exclamationmark.triangle.fill", "play.fill", "info.circle", "moon.zzz",
                             "questionmark.circle", "xmark.circle.fill", "chevron.right"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(varn::ui::hasSymbol(name));
        const QImage image = varn::ui::symbolPixmap(name, QColor(255, 0, 0), 24).toImage();
        ASSERT_EQ(image.size(), QSize(24, 24));
        int tinted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Faint edge pixels are passed over: only those with alpha above 128 of 255 are
                // judged for colour and counted. The count must exceed 10, so an empty picture
                // cannot pass.
                if (c.alpha() > 128) {
                    EXPECT_GT(c.red(), 200);
                    EXPECT_LT(c.green(), 60);
                    ++tinted;
                }
            }
        EXPECT_GT(tinted, 10);
    }
    // An unknown name still keeps its place with a small mark.
    EXPECT_FALSE(varn::ui::symbolPixmap("no.such.symbol", Qt::black, 16).isNull());
}
