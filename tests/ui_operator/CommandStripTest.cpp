// The command strip: what it shows for each readout (texts, colours, badges, tooltips), its
// spacings per layout, and the widget kept in step with the model.
#include "tests/ui_operator/OperatorUiFixture.hpp"
#include "tests/support/DesktopPalettes.hpp"

#include "Varn/ui/operator/OperatorCommandStrip.hpp"
#include "Varn/ui/operator/OperatorPreviewView.hpp"

#include <QPushButton>

#include <optional>
#include <utility>

namespace varn::test {
namespace {

using ui::CommandStripContent;
using ui::Tone;
using State = OperatorReadout::State;
using Motion = OperatorReadout::Motion;
using Link = OperatorReadout::Link;

// Both motors default to on, so only the badge test, where a motor switched off matters, has to
// pass them.
CommandStripContent contentOf(const State& s, const Motion& m, const Link& l, bool tiltMotor = true,
                              bool panMotor = true)
{
    return CommandStripContent::of(s, m, l, tiltMotor, panMotor);
}

TEST(CommandStripContent, StateCellFollowsTrackingAndLock)
{
    struct Case {
        bool tracking, locked;
        const char* held;  // why the engine holds the rig still, if it does
        const char* text;
        Tone tone;
        const char* tooltip;
    };
    // The rows fix the order of precedence. Tracking off wins over everything: with a hold reason
    // set it still reads OFF and has no tooltip. With tracking on, a hold wins over the lock, so a
    // locked subject reads HELD in orange, and only without a hold does the lock choose between
    // TRACKING and SEARCHING.
    const Case cases[] = {
        {true, true, nullptr, "TRACKING", Tone::green, ""},
        {true, false, nullptr, "SEARCHING", Tone::orange, ""},
        {false, true, nullptr, "OFF", Tone::secondary, ""},
        {false, false, nullptr, "OFF", Tone::secondary, ""},
        {true, true, "waiting for the rig to answer the handshake", "HELD", Tone::orange,
         "Rig held still — waiting for the rig to answer the handshake"},
        {false, false, "waiting for the rig to answer the handshake", "OFF", Tone::secondary, ""},
    };
    for (const Case& c : cases) {
        State s;
        s.trackingEnabled = c.tracking;
        s.locked = c.locked;
        Link l;
        // A null reason means no hold, so the field keeps its default.
        if (c.held) l.motionHeld = c.held;
        const auto content = contentOf(s, {}, l);
        EXPECT_EQ(content.state.text, c.text);
        EXPECT_EQ(content.state.tone, c.tone) << c.text;
        EXPECT_EQ(content.stateTooltip, QString::fromUtf8(c.tooltip)) << c.text;
    }
}

TEST(CommandStripContent, NumbersAndTheirColours)
{
    struct Case {
        const char* name;
        Motion motion;
        State state;
        CommandStripContent::Text subject, lead, commanded, heading;
    };
    // Takes its arguments in the order of the cells: subject speed, lead, pan speed, pan steps,
    // heading. Fields it does not set keep their defaults.
    auto motion = [](double speed, double lead, double pan, int64_t steps, double heading) {
        Motion m;
        m.subjectSpeedDegPerSec = speed;
        m.panLeadOffset = lead;
        m.panVelocityCommand = pan;
        m.commandedPanStepsPerSec = steps;
        m.virtualHeadingDeg = heading;
        return m;
    };
    State slip;
    // Two flags that colour different cells: the headroom slip turns the subject speed orange, the
    // pan limit turns the heading orange. Neither changes the text.
    slip.headroomSlip = true;
    slip.atPanLimit = true;
    // The subject speed is shown as a magnitude, so -12.6 reads "13", while the pan command keeps
    // its sign: -3.4 reads "-3". The lead's tone depends on its size: -0.014 stays secondary and
    // 0.03 turns mint. The heading 12.25 rounds away from zero to "+12.3°".
    const Case cases[] = {
        {"walking left, lead under the threshold", motion(-12.6, -0.014, -3.4, -2720, 12.25), {},
         {"13 °/s", Tone::secondary}, {"-0.01", Tone::secondary}, {"-3 °/s   -2720 st/s", Tone::cyan},
         {"+12.3°", Tone::secondary}},
        {"lead past the threshold, headroom slip, pan limit", motion(4, 0.03, 12.6, 10080, -0.04), slip,
         {"4 °/s", Tone::orange}, {"+0.03", Tone::mint}, {"+13 °/s   +10080 st/s", Tone::cyan},
         // A heading that rounds to zero carries no minus sign.
         {"+0.0°", Tone::orange}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = contentOf(c.state, c.motion, {});
        // These compare text and tone together, so a right number in the wrong colour fails as
        // well.
        EXPECT_EQ(content.subject, c.subject);
        EXPECT_EQ(content.lead, c.lead);
        EXPECT_EQ(content.commandedPan, c.commanded);
        EXPECT_EQ(content.heading, c.heading);
    }
}

TEST(CommandStripContent, RigStateAndFeedback)
{
    struct Case {
        const char* name;
        RigState rigState;
        bool stale, transportFailed, atTiltLimit;
        double pan, tilt;
        CommandStripContent::Text rig, feedbackPan, feedbackTilt;
        const char* tooltipStart;
        // Rows that leave this out get null, which stands for a rig that is not lost.
        const char* lostRig = nullptr;  // the emulation stands in for this port
    };
    // Staleness ranks first: it replaces even E-STOP with STALE and dims both angles, overriding
    // the orange that a tilt limit would give. A lost rig comes next and replaces the angles with
    // dashes; otherwise the reported state shows. The pan of 359.97 wraps to -0.03, which rounds
    // to zero and so reads "+0.0°".
    const Case cases[] = {
        {"disabled", RigState::disabled, false, false, false, 12.34, -1.25, {"disabled", Tone::secondary},
         {"+12.3° / ", Tone::secondary}, {"-1.3°", Tone::secondary}, "Rig state as last reported"},
        {"enabled", RigState::enabled, false, false, false, 0, 0, {"enabled", Tone::green},
         {"+0.0° / ", Tone::secondary}, {"+0.0°", Tone::secondary}, "Rig state"},
        {"e-stop", RigState::estopped, false, false, false, 359.97, 3, {"E-STOP", Tone::red},
         // The rig reports within [0, 360): just left of zero is shown as the heading shows it.
         {"+0.0° / ", Tone::secondary}, {"+3.0°", Tone::secondary}, "Rig state"},
        {"homing", RigState::homing, false, false, true, 90, 20, {"homing", Tone::blue}, {"+90.0° / ", Tone::secondary},
         {"+20.0°", Tone::orange}, "Rig state"},
        {"stale wins over the state", RigState::estopped, true, false, true, 90, 20, {"STALE", Tone::red},
         {"+90.0° / ", Tone::redDim}, {"+20.0°", Tone::redDim}, "No status frames from the rig."},
        {"stale after a port failure", RigState::enabled, true, true, false, 90, 0, {"STALE", Tone::red},
         {"+90.0° / ", Tone::redDim}, {"+0.0°", Tone::redDim}, "No contact with the rig — the serial port"},
        {"the emulation standing in for a lost rig", RigState::enabled, false, false, false, 90, 0,
         // Its numbers are not the rig's.
         {"LOST", Tone::orange}, {"— / ", Tone::secondary}, {"—", Tone::secondary},
         "ttyACM0 is lost — Mock Arduino stands in while Varn retries the port.", "ttyACM0"},
        {"stale wins over a lost rig", RigState::enabled, true, false, false, 90, 0, {"STALE", Tone::red},
         {"+90.0° / ", Tone::redDim}, {"+0.0°", Tone::redDim}, "No status frames from the rig.", "ttyACM0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link l;
        l.rigState = c.rigState;
        l.stale = c.stale;
        l.transportFailed = c.transportFailed;
        if (c.lostRig) l.lostRigLabel = c.lostRig;
        State s;
        s.atTiltLimit = c.atTiltLimit;
        Motion m;
        m.rigPanAngleDeg = c.pan;
        m.rigTiltAngleDeg = c.tilt;
        const auto content = contentOf(s, m, l);
        EXPECT_EQ(content.rig, c.rig);
        EXPECT_EQ(content.feedbackPan, c.feedbackPan);
        EXPECT_EQ(content.feedbackTilt, c.feedbackTilt);
        // Only the start is compared, so the rest of a tooltip can be reworded without touching
        // the table.
        EXPECT_TRUE(content.rigTooltip.startsWith(QString::fromUtf8(c.tooltipStart))) << content.rigTooltip.toStdString();
        EXPECT_EQ(content.feedbackTooltip.isEmpty(), false);
        // When the link explains why the angles cannot be relied on, both cells give the same
        // explanation.
        if (c.stale || c.lostRig) {
            EXPECT_EQ(content.feedbackTooltip, content.rigTooltip);
        }
        // Tracking or not, the loop drives the emulation while the rig is lost: nothing is
        // commanded to the rig.
        if (c.lostRig) {
            EXPECT_EQ(content.state, (CommandStripContent::Text{"NO RIG", Tone::orange}));
        }
        // A row both stale and lost goes to the else branch: its state reads NO RIG, yet the
        // commanded pan keeps its cyan tone and has no tooltip. Only a lost rig on a live link
        // blanks the command.
        if (c.lostRig && !c.stale) {
            EXPECT_EQ(content.commandedPan, (CommandStripContent::Text{"—", Tone::secondary}));
            EXPECT_EQ(content.commandedTooltip, content.rigTooltip);
        } else {
            EXPECT_EQ(content.commandedPan.tone, Tone::cyan);
            EXPECT_TRUE(content.commandedTooltip.isEmpty());
        }
    }
}

// One sign rule for every number of the strip and the preview's telemetry line: a value
// rounds first, and one that rounds to zero carries no minus; a "%+" cell always shows its
// sign. The heading and the rig's pan take one form: signed, within ±180°.
TEST(CommandStripContent, SignAndWrapRules)
{
    struct Case {
        const char* name;
        double value;
        const char *subject, *lead, *commanded, *heading, *feedbackPan, *feedbackTilt, *telemetry;
    };
    // One value goes into seven cells with different precision. For example, -0.3 rounds to zero
    // in whole degrees and reads "+0 °/s", but keeps its minus as "-0.30" and "-0.3°". 372.25
    // loses a full turn in the heading and the pan feedback, giving 12.25 and so "+12.3°", while
    // the tilt is not wrapped and reads "+372.3°". -2.5 becomes "3" for the subject, which has no
    // sign, and "-3" for the pan command.
    const Case cases[] = {
        {"zero", 0, "0 °/s", "+0.00", "+0 °/s   +0 st/s", "+0.0°", "+0.0° / ", "+0.0°",
         "conf 50% · errX +0.00 · pan +0°/s"},
        {"negative zero", -0.0, "0 °/s", "+0.00", "+0 °/s   +0 st/s", "+0.0°", "+0.0° / ", "+0.0°",
         "conf 50% · errX +0.00 · pan +0°/s"},
        {"just below zero", -0.004, "0 °/s", "+0.00", "+0 °/s   +0 st/s", "+0.0°", "+0.0° / ", "+0.0°",
         "conf 50% · errX +0.00 · pan +0°/s"},
        {"below zero, rounds to zero in whole units", -0.3, "0 °/s", "-0.30", "+0 °/s   +0 st/s", "-0.3°", "-0.3° / ",
         "-0.3°", "conf 50% · errX -0.30 · pan +0°/s"},
        {"a pan left of zero", -60.14, "60 °/s", "-60.14", "-60 °/s   +0 st/s", "-60.1°", "-60.1° / ", "-60.1°",
         "conf 50% · errX -60.14 · pan -60°/s"},
        {"past a full turn", 372.25, "372 °/s", "+372.25", "+372 °/s   +0 st/s", "+12.3°", "+12.3° / ",
         "+372.3°", "conf 50% · errX +372.25 · pan +372°/s"},
        {"halves away from zero", -2.5, "3 °/s", "-2.50", "-3 °/s   +0 st/s", "-2.5°", "-2.5° / ", "-2.5°",
         "conf 50% · errX -2.50 · pan -3°/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State s;
        s.trackingEnabled = true;
        s.locked = true;
        Motion m;
        m.subjectSpeedDegPerSec = c.value;
        m.panLeadOffset = c.value;
        // The step rate is a separate field and is not set here, so the second half of the
        // commanded text is expected to be "+0 st/s" in each row.
        m.panVelocityCommand = c.value;
        m.virtualHeadingDeg = c.value;
        m.rigPanAngleDeg = c.value;
        m.rigTiltAngleDeg = c.value;
        m.errorX = c.value;
        m.confidence = 0.5;
        const auto content = contentOf(s, m, {});
        EXPECT_EQ(content.subject.text, QString::fromUtf8(c.subject));
        EXPECT_EQ(content.lead.text, QString::fromUtf8(c.lead));
        EXPECT_EQ(content.commandedPan.text, QString::fromUtf8(c.commanded));
        EXPECT_EQ(content.heading.text, QString::fromUtf8(c.heading));
        EXPECT_EQ(content.feedbackPan.text, QString::fromUtf8(c.feedbackPan));
        EXPECT_EQ(content.feedbackTilt.text, QString::fromUtf8(c.feedbackTilt));
        // The preview builds its telemetry from the same state and motion, so a rounding rule
        // changed in only one of the two places shows up here.
        EXPECT_EQ(ui::PreviewStatus::of(s, m).telemetry, QString::fromUtf8(c.telemetry));
    }
}

// The state word is read from across the room: every colour a status takes (the strip's values,
// its health badges on their tinted capsules, the link badge on its card) reads at least 4.5:1
// against what it is drawn on, on both palettes, in its own hue.
TEST(StatusColours, ReadOnBothPalettes)
{
    widgetsApp();
    using ui::NamedColour;
    // Pairs each tone with the named colour whose hue it must keep. The dimmed red is held to
    // plain red, and secondary has no named colour, so only its contrast is checked.
    const std::pair<ui::Tone, std::optional<NamedColour>> tones[] = {
        {ui::Tone::green, NamedColour::green}, {ui::Tone::orange, NamedColour::orange},
        {ui::Tone::red, NamedColour::red},     {ui::Tone::redDim, NamedColour::red},
        {ui::Tone::yellow, NamedColour::yellow}, {ui::Tone::mint, NamedColour::mint},
        {ui::Tone::cyan, NamedColour::cyan},   {ui::Tone::blue, NamedColour::blue},
        {ui::Tone::secondary, std::nullopt},
    };
    const auto expectHue = [](const QColor& shown, NamedColour named) {
        // The hue runs from 0 to 1 around the colour circle, so 0.005 allows 1.8°. Lightness is
        // free to move, which is how a colour can gain contrast and still be recognised.
        EXPECT_NEAR(shown.hslHueF(), ui::colour(named).hslHueF(), 0.005) << "keeps its hue";
    };
    for (const auto& [name, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(name);
        const QColor bar = ui::barSurface(palette);
        for (const auto& [tone, hue] : tones) {
            SCOPED_TRACE(ui::toneName(tone));
            const QColor shown = ui::toneColour(tone, palette, bar);
            // A tone may be translucent, so it is first blended over the bar; contrast is measured
            // on the colour that is actually seen.
            EXPECT_GE(ui::contrastRatio(ui::over(shown, bar), bar), ui::kMinimumTextContrast);
            if (hue) expectHue(shown, *hue);
        }
        for (NamedColour badgeColour : {NamedColour::orange, NamedColour::yellow}) {
            ui::CapsuleBadge badge("TILT LIMIT", ui::colour(badgeColour), 68);
            badge.setPalette(palette);
            // The letters stand on the capsule, not on the bar, so the background is rebuilt here
            // as the badge colour at 18% opacity over the bar. This must match how the badge
            // paints itself, or the contrast is measured against the wrong colour.
            const QColor capsule = ui::over(ui::withOpacity(ui::colour(badgeColour), 0.18), bar);
            EXPECT_GE(ui::contrastRatio(badge.letterColour(), capsule), ui::kMinimumTextContrast);
            expectHue(badge.letterColour(), badgeColour);
        }
        for (NamedColour link : {NamedColour::green, NamedColour::blue, NamedColour::orange, NamedColour::red}) {
            const QColor card = palette.color(QPalette::Base);
            const QColor shown = ui::readableOn(ui::colour(link), card);
            EXPECT_GE(ui::contrastRatio(shown, card), ui::kMinimumTextContrast);
            expectHue(shown, link);
        }
    }
    // A colour that reads already is left alone.
    EXPECT_EQ(ui::readableOn(ui::colour(NamedColour::yellow), QColor(30, 30, 30)), ui::colour(NamedColour::yellow));
}

TEST(CommandStripContent, HealthBadgesInFixedPlaces)
{
    struct Case {
        const char* name;
        RigFlags flags;
        bool atTiltLimit, atPanLimit, tiltMotor, panMotor;
        // By position: watchdog, over-demand, soft limit, tilt motor off, pan motor off. The
        // positions are fixed, so a badge that is not shown does not shift the others.
        std::array<bool, 5> shown;
        const char* limitText;
        const char* limitTooltipStart;
        bool eStopped = false;
        const char* lostRig = nullptr;
        bool stale = false;
    };
    // The limit badge's text follows the control state even while it is not shown: a pan limit
    // alone gives "PAN LIMIT" with no badge, and with both limits set the tilt is named. The rig's
    // own tilt flag can raise the badge while the state says pan, so that row keeps "PAN LIMIT"
    // but expects the more general tooltip.
    const Case cases[] = {
        {"all clear", {}, false, false, true, true, {false, false, false, false, false}, "LIMIT", ""},
        {"pan limit alone raises no badge", {}, false, true, true, true, {false, false, false, false, false},
         "PAN LIMIT", ""},
        {"watchdog and over-demand", {RigFlags::watchdogTripped, RigFlags::overDemand}, false, false, true, true,
         {true, true, false, false, false}, "LIMIT", ""},
        {"the watchdog of a rig in its emergency stop is the stop's", {RigFlags::watchdogTripped, RigFlags::overDemand},
         false, false, true, true, {false, true, false, false, false}, "LIMIT", "", true},
        {"tilt at its limit", {}, true, true, true, true, {false, false, true, false, false}, "TILT LIMIT",
         "Tilt is at its soft limit"},
        {"the rig's tilt flag while the control state says pan", {RigFlags::tiltAtSoftLimit}, false, true, true, true,
         {false, false, true, false, false}, "PAN LIMIT", "A rig soft limit is being held"},
        {"both motors off", {}, false, false, false, false, {false, false, false, true, true}, "LIMIT", ""},
        // The emulation standing in for a lost rig: its flags and tilt limit are not the rig's;
        // the operator's motor switches still are.
        {"the emulation's flags while the rig is lost", {RigFlags::watchdogTripped, RigFlags::overDemand,
         RigFlags::tiltAtSoftLimit}, true, false, false, true, {false, false, false, true, false}, "TILT LIMIT",
         "Tilt is at its soft limit", false, "ttyACM0"},
        {"a stale link shows the last flags received, lost rig or not", {RigFlags::overDemand}, false, false, true,
         true, {false, true, false, false, false}, "LIMIT", "", false, "ttyACM0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Link l;
        l.flags = c.flags;
        l.eStopped = c.eStopped;
        if (c.lostRig) l.lostRigLabel = c.lostRig;
        l.stale = c.stale;
        State s;
        s.atTiltLimit = c.atTiltLimit;
        s.atPanLimit = c.atPanLimit;
        const auto content = contentOf(s, {}, l, c.tiltMotor, c.panMotor);
        bool any = false;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(content.badges[i].shown, c.shown[i]) << "badge " << i;
            any = any || c.shown[i];
        }
        EXPECT_EQ(content.badges[2].text, c.limitText);
        const QString tipStart = QString::fromUtf8(c.limitTooltipStart);
        EXPECT_EQ(content.badges[2].tooltip.left(tipStart.size()), tipStart);
        // With an empty expected start the comparison above passes for any tooltip. This line
        // makes an empty expectation mean a tooltip that is really empty.
        EXPECT_EQ(content.badges[2].tooltip.isEmpty(), tipStart.isEmpty());
        // The placeholder and the badges exclude each other: it shows exactly when none of the
        // five does.
        EXPECT_EQ(content.healthPlaceholder, !any);
    }
}

TEST(CommandStripSpacing, TwoRowColumnsLineUp)
{
    using ui::OperatorCommandStrip;
    using Size = OperatorCommandStrip::SizeClass;
    // The expected spacings are written out as plain numbers, so a change in spacingFor() has to
    // be repeated here on purpose. Compact is tighter than wide by 4 in both the item spacing and
    // the separator gap, and its first column is 8 narrower than the regular one.
    const auto wide = OperatorCommandStrip::spacingFor(Size::wide);
    const auto regular = OperatorCommandStrip::spacingFor(Size::regular);
    const auto compact = OperatorCommandStrip::spacingFor(Size::compact);
    EXPECT_EQ(wide.item, 12);
    EXPECT_EQ(wide.separatorGap, 14);
    EXPECT_EQ(regular.firstColumn, 276);
    EXPECT_EQ(compact.item, 8);
    EXPECT_EQ(compact.separatorGap, 10);
    EXPECT_EQ(compact.trailing, 10);
    EXPECT_EQ(compact.firstColumn, 268);
}

TEST_F(OperatorUiFixture, TheStripDrawsItsStatesInTheirReadableColours)
{
    build();
    ui::OperatorChangeFeed feed(model());
    OperatorReadout r = readout();
    r.state.trackingEnabled = true;
    r.state.locked = true;
    r.link.rigState = RigState::enabled;
    // Applied before any strip exists and with no flush() afterwards, so each strip has to pick up
    // the current readout while it is being constructed.
    apply(r);
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        QWidget stage;
        stage.setPalette(palette);
        // The stage owns the strip and ends with each round of the loop, so the strip is gone
        // before the feed it was given. It also takes its palette from the stage, which is why
        // that palette is set first.
        auto* strip = new ui::OperatorCommandStrip(model(), feed, &stage);
        const QColor bar = ui::barSurface(strip->palette());
        for (const char* cell : {"STATE", "RIG", "COMMANDED PAN"}) {
            SCOPED_TRACE(cell);
            EXPECT_GE(ui::contrastRatio(textColour(strip->valueLabel(cell)), bar), ui::kMinimumTextContrast);
        }
        // Contrast alone would accept another readable colour. Tracking with a lock must give
        // exactly the green that toneColour() works out for this palette and bar.
        EXPECT_EQ(textColour(strip->valueLabel("STATE")), ui::toneColour(Tone::green, palette, bar));
    }
}

TEST_F(OperatorUiFixture, CommandStripFollowsTheReadouts)
{
    build();
    ui::OperatorChangeFeed feed(model());
    // Declared after the feed, so it is destroyed first and does not outlive the reference it was
    // given.
    ui::OperatorCommandStrip strip(model(), feed);
    strip.resize(900, 100);
    EXPECT_TRUE(strip.unlockButton()->isHidden());

    OperatorReadout r = readout();
    // Tracking is off while a lock is still held. The state must read OFF and the unlock button
    // must appear all the same, so the button cannot depend on tracking.
    r.state.trackingEnabled = false;
    r.state.locked = true;
    r.state.hasLock = true;
    r.link.flags = RigFlags{RigFlags::watchdogTripped};
    apply(r);
    model().setPanMotorEnabled(false);
    // The motor switch is set on the model and is not part of the readout. Flushing the feed
    // delivers the pending changes at once, so the labels and badges can be checked without
    // waiting for a timer.
    feed.flush();
    EXPECT_EQ(strip.valueLabel("STATE")->text(), "OFF");
    EXPECT_FALSE(strip.unlockButton()->isHidden());
    EXPECT_TRUE(strip.badge(0)->isShown());
    // Badge 4 belongs to the pan motor just switched off; badge 3, for the tilt motor, must stay
    // down, which shows that the two switches are not mixed up.
    EXPECT_TRUE(strip.badge(4)->isShown());
    EXPECT_FALSE(strip.badge(3)->isShown());

    // Every cell keeps its place across layouts.
    for (auto size : {ui::StripSizeClass::wide, ui::StripSizeClass::regular, ui::StripSizeClass::compact}) {
        // Changing the size class lays the cells out again on the same strip. Looking the labels
        // up by name after each change catches a cell that was dropped or left empty in one of the
        // layouts.
        strip.setSizeClass(size);
        EXPECT_NE(strip.valueLabel("HEADING"), nullptr);
        EXPECT_FALSE(strip.valueLabel("FEEDBACK P/T")->text().isEmpty());
    }

    // Unlock asks perception to drop the lock: it never changes the readouts itself.
    strip.unlockButton()->click();
    EXPECT_EQ(strip.valueLabel("STATE")->text(), "OFF");
}

}  // namespace
}  // namespace varn::test
