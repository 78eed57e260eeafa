/*
 * Checks printf-style formatting, rounding, angle wrapping and the signed pan text against fixed
 * expected values. Most tests walk a table of inputs and compare each result, exactly for text and
 * within 1e-12 for wrapped angles. The first test changes the numeric locale of the whole process,
 * so it has to put the old one back or later tests would inherit it.
 */
#include "core/base/Format.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(FormatTest, NumbersIgnoreTheProcessLocale)
{
    // A locale with a decimal comma, when the machine has one; the formatter must not care.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the next setlocale call may overwrite the storage behind the
    // returned pointer.
    std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // 2.25 is an exact tie in binary, so one decimal gives the even 2.2, padded to width five.
    EXPECT_EQ(format("%.2f|%5.1f|%-6.3f|%+.1e|%g", 0.5, 2.25, 1.0, 12345.0, 0.0001), "0.50|  2.2|1.000 |+1.2e+04|0.0001");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatTest, Conversions)
{
    struct Case {
        std::string got, want;
    };
    // The zero padding of %08.3f counts the sign among its eight columns, which gives -003.142.
    // 1.005 prints as 1.00 because the nearest double lies just below it.
    const Case cases[] = {
        {format("%d %5d %-4d| %05d", 42, -7, 3, -12), "42    -7 3   | -0012"},
        {format("%lld %zu %x %X %o", 1234567890123LL, size_t(9), 255u, 255u, 8u), "1234567890123 9 ff FF 10"},
        {format("%s=%c %%", "key", 'v'), "key=v %"},
        {format("%08.3f", -3.14159), "-003.142"},
        {format("%.0f %.0f", 0.5, 1.5), "0 2"},  // exact ties round to even, as printf does
        {format("%f %f", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN()), "inf -nan"},
        {format("%*.*f", 7, 2, 1.005), "   1.00"},
        {format("%.3g %G", 1234.5, 1e-10), "1.23e+03 1E-10"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, RoundingHalfAwayFromZero)
{
    // 0.125 is exact in binary and thus a true tie: rounding to even would give 0.12, formatFixed
    // goes away from zero.
    EXPECT_EQ(formatFixed(0.125, 2), "0.13");
    EXPECT_EQ(formatFixed(-0.125, 2), "-0.13");
    EXPECT_EQ(formatFixed(2.5, 0), "3");
    EXPECT_EQ(formatFixed(-2.5, 0), "-3");
    EXPECT_DOUBLE_EQ(roundHalfAway(1.2345, 3), 1.235);
}

TEST(FormatTest, WrapDegrees)
{
    // -1e-15 + 360 rounds to 360.0 in a double, which would break the upper bound below, so 0 is
    // expected.
    const std::pair<double, double> cases[] = {
        {0, 0}, {359.5, 359.5}, {360, 0}, {-10, 350}, {725, 5}, {-1e-15, 0}, {std::nan(""), 0},
    };
    for (auto [in, want] : cases) {
        const double got = wrapDegrees(in);
        EXPECT_NEAR(got, want, 1e-12) << in;
        EXPECT_GE(got, 0);
        EXPECT_LT(got, 360);
    }
}

// The heading, the rig's feedback and the log show a pan in one form.
TEST(FormatTest, PanDegreesTakeOneSignedForm)
{
    // Values end up in (-180, 180]: 236.1 - 360 = -123.9. 180.04 equals -179.96, which one decimal
    // would show as -180.0, so it takes the positive form.
    const std::pair<double, const char*> cases[] = {
        {0, "+0.0°"},       {-0.04, "+0.0°"},   {359.97, "+0.0°"},   {349.5, "-10.5°"}, {-10.5, "-10.5°"},
        {236.1, "-123.9°"}, {180, "+180.0°"},   {-180, "+180.0°"},   {180.04, "+180.0°"}, {725.5, "+5.5°"},
        {std::nan(""), "+0.0°"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(formatPanDegrees(in, 1), want) << in;
}

}  // namespace
}  // namespace varn
