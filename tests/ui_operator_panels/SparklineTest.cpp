// The telemetry sparkline's scales and what it draws: samples spread by index across the full
// width, ±1 error at 1/1.2 of the half height, ±vMax velocity at the edges, nothing clamped,
// no trace below two samples, and no division by a ceiling of zero.
#include "Varn/ui/operator/TelemetrySparkline.hpp"
#include "tests/support/QtWidgetsApp.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace varn::ui {
namespace {

TEST(TelemetrySparkline, Scales)
{
    const double h = 84;
    const double mid = 42;
    EXPECT_DOUBLE_EQ(TelemetrySparkline::xAt(0, 2, 300), 0);
    EXPECT_DOUBLE_EQ(TelemetrySparkline::xAt(1, 2, 300), 300);
    EXPECT_DOUBLE_EQ(TelemetrySparkline::xAt(180, 361, 360), 180);
    EXPECT_DOUBLE_EQ(TelemetrySparkline::xAt(0, 1, 300), 0);

    struct Case {
        double value;
        double vMax;
        double errorY;
        double velocityY;
    };
    for (const Case& c : {Case{0, 8, mid, mid},                          // centred, at rest: both on the zero line
                          Case{1, 8, mid - mid / 1.2, mid - 1.0 / 8 * mid},  // the frame edge
                          Case{8, 8, mid - 8 * mid / 1.2, 0},             // vMax reaches the top edge
                          Case{-8, 8, mid + 8 * mid / 1.2, h},            // and the bottom edge
                          Case{16, 8, mid - 16 * mid / 1.2, -mid},        // beyond: not clamped
                          Case{5, 0, mid - 5 * mid / 1.2, mid},           // no ceiling: velocity on the zero line
                          Case{5, -3, mid - 5 * mid / 1.2, mid}}) {
        EXPECT_DOUBLE_EQ(TelemetrySparkline::errorY(c.value, h), c.errorY) << c.value;
        EXPECT_DOUBLE_EQ(TelemetrySparkline::velocityY(c.value, c.vMax, h), c.velocityY) << c.value << " " << c.vMax;
    }
}

// How strongly a pixel leans to a colour: its channel minus the others.
bool yellowish(QRgb p)
{
    return qRed(p) > 150 && qGreen(p) > 120 && qBlue(p) < 90;
}
bool cyanish(QRgb p)
{
    return qBlue(p) > 150 && qGreen(p) > 100 && qRed(p) < 120;
}

QImage render(std::vector<OperatorTelemetrySample> samples, double vMax)
{
    TelemetrySparkline chart;
    chart.resize(200, 84);
    chart.setSamples(std::move(samples));
    chart.setVMax(vMax);
    QImage image(chart.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    chart.render(&image);
    return image;
}

int countPixels(const QImage& image, bool (*match)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += match(image.pixel(x, y)) ? 1 : 0;
    return n;
}

TEST(TelemetrySparkline, DrawsTracesOnlyFromTwoSamples)
{
    test::widgetsApp();
    for (const auto& samples : {std::vector<OperatorTelemetrySample>{}, std::vector<OperatorTelemetrySample>{{0, 0.5, 4}}}) {
        const QImage image = render(samples, 8);
        EXPECT_EQ(countPixels(image, yellowish), 0);
        EXPECT_EQ(countPixels(image, cyanish), 0);
    }

    // Two samples: each trace is one straight line from the left edge to the right edge; the
    // error at +0.6 sits at a quarter of the height from the top, the velocity at -vMax/2 at
    // three quarters.
    const QImage image = render({{0, 0.6, -4}, {1, 0.6, -4}}, 8);
    const int errorRow = int(42 - 0.6 * 42 / 1.2);
    const int velocityRow = 63;
    for (int x : {3, 100, 196}) {
        EXPECT_TRUE(yellowish(image.pixel(x, errorRow))) << x;
        EXPECT_TRUE(cyanish(image.pixel(x, velocityRow))) << x;
        EXPECT_FALSE(yellowish(image.pixel(x, velocityRow)));
    }
    // No ceiling: the velocity trace lies on the zero line.
    const QImage flat = render({{0, 0.6, -4}, {1, 0.6, -4}}, 0);
    EXPECT_TRUE(cyanish(flat.pixel(100, 42)));
    EXPECT_FALSE(cyanish(flat.pixel(100, velocityRow)));
}

}  // namespace
}  // namespace varn::ui
