// The side panels' texts for the model's values, as tables: feel and bias readouts, the field of
// view in the user's locale, the diagnostics readouts with their missing values, and the event
// log's kinds.
#include "Varn/ui/operator/PanelTexts.hpp"
#include "tests/ui_settings/QStringPrinter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn::ui {
namespace {

// Calls the text functions directly with literal values and compares whole strings, which pins
// rounding, signs, separators and dashes together. Rows of input and expected text are walked in
// loops, and a failing row prints its input or symbol. The functions take plain values and an
// explicit locale, so neither a widget nor a model is needed. NaN stands here for a measurement
// that has no usable number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// In the loops' lists the first row names this type, and the bare rows after it take their type
// from that one.
struct TextCase {
    double value;
    const char* text;
};

TEST(PanelTexts, FeelAndBias)
{
    // Halves round up: 0.125 is 12.5 and shows 13%, 0.005 is 0.5 and shows 1%.
    for (const TextCase& c : {TextCase{0.5, "50%"}, {0.125, "13%"}, {0, "0%"}, {1, "100%"}, {0.005, "1%"}})
        EXPECT_EQ(texts::percent(c.value), c.text) << c.value;

    // Two straight pieces meet at 0.5: below it the factor is 0.5 plus the value, above it 1 plus
    // four times the excess, so 0.6 gives 1 + 4 × 0.1 = 1.40. The inputs 0.496 and 0.501 give
    // 0.996 and 1.004, which still count as Default.
    for (const TextCase& c : {TextCase{0.5, "Default"}, {0.496, "Default"}, {0.501, "Default"}, {0, "0.50×"},
                              {0.25, "0.75×"}, {0.75, "2.00×"}, {1, "3.00×"}, {0.6, "1.40×"}})
        EXPECT_EQ(texts::stillness(c.value), c.text) << c.value;

    // A bias of 0.4 is the full 100%, so 0.1 shows 25% and -0.012 shows 3%. The sign becomes a
    // letter, R for positive and L for negative.
    for (const TextCase& c : {TextCase{0, "Center"}, {0.005, "Center"}, {-0.0099, "Center"}, {0.02, "R 5%"},
                              {0.1, "R 25%"}, {-0.4, "L 100%"}, {-0.012, "L 3%"}})
        EXPECT_EQ(texts::framingBias(c.value), c.text) << c.value;

    // The scale is that of framingBias, but the sign is printed, and a negative one uses the minus
    // character U+2212 where offTarget uses a plain hyphen.
    for (const TextCase& c : {TextCase{0, "Center"}, {0.1, "Headroom +25%"}, {-0.2, "Headroom \u221250%"},
                              {0.4, "Headroom +100%"}})
        EXPECT_EQ(texts::headroom(c.value), c.text) << c.value;

    // "Center" below 0.01, off centre (cyan, "Re-center") above it: exactly 0.01 is neither.
    EXPECT_FALSE(texts::biasOffCentre(0.005));
    EXPECT_TRUE(texts::biasOffCentre(0.02));
    EXPECT_TRUE(texts::biasOffCentre(-0.02));
    EXPECT_FALSE(texts::biasOffCentre(0.01));
    EXPECT_NE(texts::framingBias(0.01), "Center");
}

TEST(PanelTexts, FieldOfViewFollowsTheLocale)
{
    // Explicit locales keep the expected separators independent of the machine's settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(texts::fieldOfView(60, english), "60");
    EXPECT_EQ(texts::fieldOfView(62.5, english), "62.5");
    EXPECT_EQ(texts::fieldOfView(62.5, german), "62,5");
    EXPECT_EQ(texts::fieldOfView(62.34, english), "62.3");
    // Rounding to one decimal comes before the zero is dropped: 59.96 becomes 60.0 and then 60.
    EXPECT_EQ(texts::fieldOfView(59.96, english), "60");

    EXPECT_EQ(texts::parseFieldOfView(" 72.5 ", english), 72.5);
    EXPECT_EQ(texts::parseFieldOfView("72,5", german), 72.5);
    // Parsing checks no range; 200 comes back as typed, so limits are up to the caller.
    EXPECT_EQ(texts::parseFieldOfView("200", english), 200);
    EXPECT_FALSE(texts::parseFieldOfView("wide", english));
    EXPECT_FALSE(texts::parseFieldOfView("", english));

    // Here the decimal is fixed, so 60 stays 60.0, unlike in fieldOfView.
    EXPECT_EQ(texts::lensChangeWarning({71.84, 60}),
              "Lens change detected (~71.8° measured vs 60.0° calibrated) — run Auto Calibrate");
}

TEST(PanelTexts, TelemetryReadouts)
{
    EXPECT_EQ(texts::subjectLock(std::string("idle"), false), "idle");
    EXPECT_EQ(texts::subjectLock(std::nullopt, false), "—");
    // The reframing note is added even when there is no lock text to add it to.
    EXPECT_EQ(texts::subjectLock(std::nullopt, true), "— · reframing head");
    EXPECT_EQ(texts::subjectLock(std::string("coasting 0.4 s"), true), "coasting 0.4 s · reframing head");

    // Without a lock the confidence is not shown, however high it is.
    EXPECT_EQ(texts::lockConfidence(false, 0.9), "—");
    EXPECT_EQ(texts::lockConfidence(true, 0.874), "87%");

    EXPECT_EQ(texts::offTarget(false, 1.2, true, 0.9), "—");
    // The zone appears only with a lock, the smooth law and a zone above 0; the next two cases
    // each take one of these away.
    EXPECT_EQ(texts::offTarget(true, 1.234, true, 0.9), "+1.23°  ·  zone ±0.90°");
    EXPECT_EQ(texts::offTarget(true, -0.5, true, 0), "-0.50°");
    EXPECT_EQ(texts::offTarget(true, -0.5, false, 0.9), "-0.50°") << "no zone under the classic law";

    // The flags are decided in the order of the fields. Tracking off wins over a latched move, and
    // a latched move wins over a hold factor of 1. Only then does the factor count: 0.98 holds,
    // 0.02 moves and anything between eases. The limit is tested on the unrounded factor, so 0.979
    // still eases although its text says 98%.
    struct Gate {
        bool smooth;
        bool tracking;
        bool steering;
        bool latched;
        double hold;
        const char* text;
    };
    // A tracker reset for want of a subject has a hold factor of 0: not a move.
    for (const Gate& g : {Gate{false, true, true, true, 1, "— (classic law)"},
                          Gate{false, false, false, false, 0, "— (classic law)"},
                          Gate{true, false, false, false, 0, "— (tracking off)"},
                          Gate{true, false, false, true, 1, "— (tracking off)"},
                          Gate{true, true, false, false, 0, "—"},
                          Gate{true, true, true, true, 1, "MOVING · committed"},
                          Gate{true, true, true, false, 0.98, "HOLDING"}, Gate{true, true, true, false, 0.02, "MOVING"},
                          Gate{true, true, true, false, 0.5, "EASING · 50% held"},
                          Gate{true, true, true, false, 0.979, "EASING · 98% held"}})
        EXPECT_EQ(texts::holdGate(g.smooth, g.tracking, g.steering, g.latched, g.hold), g.text) << g.hold;

    // The stage's rule: halves round away from zero, and a rate that rounds to zero has no minus.
    EXPECT_EQ(texts::commandedRate(4.25, -0.6), "pan +4.3  ·  tilt -0.6 °/s");
    EXPECT_EQ(texts::commandedRate(-0.04, -0.0), "pan +0.0  ·  tilt +0.0 °/s");
    EXPECT_EQ(texts::offTarget(true, -0.001, false, 0), "+0.00°");

    EXPECT_EQ(texts::videoLatency(-1, -1, -1), "—");
    // A NaN median must be caught as well as a negative one, since NaN is not less than zero; the
    // good second value does not save the line.
    EXPECT_EQ(texts::videoLatency(nan, 70, 10), "—");
    // A missing detection age drops only its own part.
    EXPECT_EQ(texts::videoLatency(48, 71, -1), "med 48 · p95 71 ms");
    EXPECT_EQ(texts::videoLatency(48, 71, 120), "med 48 · p95 71 ms · det 120 ms");

    EXPECT_EQ(texts::delayCompensation(-1, true), "—");
    EXPECT_EQ(texts::delayCompensation(83.4, true), "83 ms (live)");
    EXPECT_EQ(texts::delayCompensation(100, false), "100 ms (default)");
}

TEST(PanelTexts, TuningLagAndDeadZone)
{
    struct Lag {
        double deg;
        NamedColour colour;
    };
    // Each limit belongs to the worse colour: 1.0 is already yellow and 2.5 already orange. NaN
    // fails every comparison with a limit and has to end up orange, not green.
    for (const Lag& c : {Lag{0.99, NamedColour::green}, Lag{1.0, NamedColour::yellow}, Lag{2.49, NamedColour::yellow},
                         Lag{2.5, NamedColour::orange}, Lag{nan, NamedColour::orange}})
        EXPECT_EQ(texts::trackingLagColour(c.deg), c.colour) << c.deg;

    // The fraction times the field of view, halved: 0.05 × 60 / 2 = 1.5. With 90 it is 2.25, shown
    // as 2.2, so this half does not round up as in commandedRate.
    EXPECT_EQ(texts::deadZone(0.05, 60), "±1.5°");
    EXPECT_EQ(texts::deadZone(0.05, 90), "±2.2°");
}

TEST(PanelTexts, RecordersAndLog)
{
    // Fractions of a second are cut off, not rounded, and negative times show zero. Hours appear
    // only when needed, and the minutes then get two digits: 3723 is 1 h, 2 min and 3 s.
    for (const TextCase& c : {TextCase{0, "0:00"}, {7.9, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}, {-3, "0:00"}})
        EXPECT_EQ(texts::elapsed(c.value), c.text) << c.value;

    // No colour means that the kind sets none of its own, which is the case for info alone.
    struct Kind {
        OperatorLogKind kind;
        const char* symbol;
        std::optional<NamedColour> colour;
    };
    for (const Kind& k : {Kind{OperatorLogKind::lock, "lock.fill", NamedColour::green},
                          Kind{OperatorLogKind::lost, "lock.slash.fill", NamedColour::orange},
                          Kind{OperatorLogKind::eStop, "exclamationmark.octagon.fill", NamedColour::red},
                          Kind{OperatorLogKind::clear, "arrow.clockwise", NamedColour::green},
                          Kind{OperatorLogKind::watchdog, "timer", NamedColour::orange},
                          Kind{OperatorLogKind::camera, "camera.fill", NamedColour::blue},
                          Kind{OperatorLogKind::link, "cable.connector", NamedColour::blue},
                          Kind{OperatorLogKind::info, "info.circle", std::nullopt}}) {
        EXPECT_EQ(texts::logSymbol(k.kind), k.symbol);
        EXPECT_EQ(texts::logColour(k.kind), k.colour) << k.symbol;
        // A failure shows the warning sign, whatever its kind.
        EXPECT_EQ(texts::logSymbol(k.kind, true), "exclamationmark.triangle");
        // Orange replaces even the red of eStop and the missing colour of info.
        EXPECT_EQ(texts::logColour(k.kind, true), NamedColour::orange) << k.symbol;
    }
}

}  // namespace
}  // namespace varn::ui
