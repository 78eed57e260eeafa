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
