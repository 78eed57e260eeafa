/*
 * Runs the inspector's cards against a live model and checks what each one shows and writes. A
 * test builds one card, acts on its controls or on the model, then calls refresh() to bring the
 * card up to date before reading it. Control actions reach the model at once, whereas changes in
 * the model show in the card after a refresh. Where time matters, advance() steps the simulation
 * between the action and the refresh. The connection tests also swap the rig underneath the card,
 * up to a pseudo-terminal on which the test plays the rig.
 */
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/common/SegmentedControl.hpp"
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/InspectorCards.hpp"
#include "Varn/ui/simulator/InspectorView.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/ValueSlider.hpp"
#include "core/sim/Scenario.hpp"
#include "tests/serial/PtyPair.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace varn::test {
namespace {

using ui::FieldSet;
using ui::NamedColour;

// Holds the card under test as a plain QWidget, so one member serves different card types; build()
// hands back the concrete type. A card whose constructor takes other arguments is put into the
// member directly.
struct InspectorTest : SimulatorFixture {
    template <class Card>
    Card& build()
    {
        card = std::make_unique<Card>(*model);
        return static_cast<Card&>(*card);
    }
    template <class Card>
    Card& buildWithDefaults()
    {
        card = std::make_unique<Card>(*model, defaults);
        return static_cast<Card&>(*card);
    }
    // Tells the card that every field may have changed, so a test need not work out which fields
    // its last step touched.
    void refresh() { static_cast<ui::CardContent&>(*card).refresh(FieldSet::all()); }
    // Finds a slider by the label it shows at that moment and returns null if there is none.
    // Labels can change with the state, as the centre slider's does with the motion, so look up
    // again after such a change.
    ui::ValueSlider* slider(const QString& label) const
    {
        for (auto* s : card->findChildren<ui::ValueSlider*>())
            if (s->label() == label) return s;
        return nullptr;
    }
    // Members of a derived class are destroyed before those of its base, so the card goes while
    // the fixture's model member still exists.
    std::unique_ptr<QWidget> card;
};

TEST_F(InspectorTest, SevenCardsInOrderWithTheirExplanations)
{
    ui::InspectorView inspector(*model, connection, defaults);
    // Stops the test on a wrong count, as the loop below indexes the cards directly.
    ASSERT_EQ(inspector.cards().size(), 7u);
    const QStringList titles = {"Scorecard", "Subject & Scenario", "Tracking Feel", "Lead Room",
                                "Operator",  "Realism",            "Connection"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(inspector.cards()[std::size_t(i)]->title(), titles[i]);
        ASSERT_NE(inspector.cards()[std::size_t(i)]->infoButton(), nullptr);
    }
    EXPECT_TRUE(inspector.card("Realism")->infoButton()->toolTip().startsWith("Makes the simulation behave like real gear"));
    EXPECT_EQ(inspector.width(), ui::InspectorView::panelWidth);
    // A scroll bar that is always there keeps the column's width the same whether or not the cards
    // fit.
    EXPECT_EQ(inspector.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// One slider serves all the motions and changes only its label; its range stays -60 to 60. The
// sweep and walk groups show for their own motion alone.
TEST_F(InspectorTest, CentreSliderIsNamedAfterTheMotion)
{
    auto& subject = build<ui::SubjectScenarioCard>();
    for (const auto& [motion, label] : std::initializer_list<std::pair<SubjectMotion, const char*>>{
             {SubjectMotion::staticHold, "Sweep center"},
             {SubjectMotion::autoSweep, "Sweep center"},
             {SubjectMotion::walk, "Walk center"},
             {SubjectMotion::manual, "Subject bearing"}}) {
        model->setMotion(motion);
        refresh();
        EXPECT_EQ(subject.centreSlider()->label(), label);
        EXPECT_EQ(subject.centreSlider()->lower(), -60);
        EXPECT_EQ(subject.centreSlider()->upper(), 60);
        // The picker's index is the enum's number, so the order of the segments and that of
        // SubjectMotion must change together.
        EXPECT_EQ(subject.motionPicker()->currentIndex(), int(motion));
        EXPECT_EQ(subject.sweepGroup()->isHidden(), motion != SubjectMotion::autoSweep);
        EXPECT_EQ(subject.walkGroup()->isHidden(), motion != SubjectMotion::walk);
    }
}

TEST_F(InspectorTest, ScenarioPickerShowsTheModelsScenario)
{
    auto& subject = build<ui::SubjectScenarioCard>();
    refresh();
    QComboBox* picker = subject.scenarioPicker();
    // One entry more than there are scenarios, because the custom entry takes index 0.
    ASSERT_EQ(picker->count(), 1 + int(Scenario::all().size()));
    EXPECT_EQ(picker->itemText(0), QString::fromUtf8("\u2014 custom \u2014"));
    EXPECT_EQ(picker->currentText(), "Pacing presenter");  // a new model applies "pacing"
    EXPECT_FALSE(subject.blurb()->isHidden());
    EXPECT_TRUE(subject.blurb()->text().startsWith("Paces a stretch"));

    // "— custom —" changes nothing.
    picker->activated(0);
    EXPECT_EQ(model->activeScenarioID(), std::optional<std::string>("pacing"));
    EXPECT_EQ(picker->currentText(), "Pacing presenter");

    // Entries carry the scenario's id as item data, so the lookup does not depend on the displayed
    // name. Emitting activated stands in for the user's choice, since setting the index from code
    // does not emit it.
    picker->activated(picker->findData("pillar"));
    EXPECT_EQ(model->activeScenarioID(), std::optional<std::string>("pillar"));
    EXPECT_FALSE(subject.zoneGroup()->isHidden());  // the pillar switches the zone on

    // Moving a subject slider makes the set-up custom.
    ui::ValueSlider* sway = slider("Sway amplitude");
    ASSERT_NE(sway, nullptr);
    // A step from the current position, so the slider's value changes and its binding writes to
    // the model.
    sway->slider()->setValue(sway->slider()->value() + 50);
    refresh();
    EXPECT_FALSE(model->activeScenarioID());
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_TRUE(subject.blurb()->isHidden());
}

TEST_F(InspectorTest, PresetPickerGroupsAndMarks)
{
    auto& feel = buildWithDefaults<ui::TrackingFeelCard>();
    refresh();
    QComboBox* picker = feel.presetPicker();
    const auto texts = [picker] {
        QStringList t;
        for (int i = 0; i < picker->count(); ++i) t << picker->itemText(i);
        return t;
    };
    // The group heading is an item of its own and takes up an index. The placeholder, the heading
    // and four presets fill 0 to 5, which is why the saved group is read from index 6 on below.
    EXPECT_EQ(texts(), (QStringList{QString::fromUtf8("\u2014 select \u2014"), "Built-in", "Default", "Cinematic", "News",
                                    "Locked-down"}));
    EXPECT_EQ(picker->currentIndex(), 0);

    picker->activated(picker->findText("News"));
    EXPECT_EQ(model->activeProfileName(), std::optional<std::string>("News"));
    EXPECT_EQ(picker->currentText(), "News");

    // The field of view belongs to the kinematics: the preset stays.
    slider("Field of view")->slider()->setValue(900);
    refresh();
    EXPECT_EQ(picker->currentText(), "News");
    // A tuning slider makes it "— select —".
    slider("Deadband")->slider()->setValue(100);
    refresh();
    EXPECT_FALSE(model->activeProfileName());
    EXPECT_EQ(picker->currentIndex(), 0);

    // The first saved profile brings the "Saved" group.
    feel.saveName()->setText("Mine");
    click(feel.saveButton());
    // Passes only the two fields that a save touches, so the picker must rebuild its list from
    // these alone.
    static_cast<ui::CardContent&>(*card).refresh([] {
        FieldSet f;
        f.add(SimulatorModel::Field::userProfiles);
        f.add(SimulatorModel::Field::activeProfileName);
        return f;
    }());
    EXPECT_EQ(texts().mid(6), (QStringList{"Saved", "Mine"}));
    EXPECT_TRUE(feel.saveName()->text().isEmpty());
    // Choosing another preset first makes the return to "Mine" a real change, not a state left
    // over from saving.
    picker->activated(picker->findText("Cinematic"));
    picker->activated(picker->findText("Mine"));
    EXPECT_EQ(model->activeProfileName(), std::optional<std::string>("Mine"));
    EXPECT_EQ(picker->currentText(), "Mine");
}

TEST_F(InspectorTest, SaveAsAndReset)
{
    auto& feel = buildWithDefaults<ui::TrackingFeelCard>();
    refresh();
    EXPECT_FALSE(feel.saveButton()->isEnabled());
    feel.saveName()->setText(" \t  ");
    EXPECT_FALSE(feel.saveButton()->isEnabled());
    // Blanks and tabs go from both ends, while the blank inside the name stays.
    EXPECT_EQ(ui::TrackingFeelCard::trimmedName(" \tA b\t "), "A b");

    // A built-in's name in lower case is refused: the name stays.
    feel.saveName()->setText("cinematic");
    click(feel.saveButton());
    EXPECT_EQ(feel.saveName()->text(), "cinematic");
    // The store must stay empty: a name left in the field would not prove by itself that nothing
    // was saved.
    EXPECT_TRUE(profiles->files.empty());

    feel.saveName()->setText("  Studio A ");
    click(feel.saveButton());
    EXPECT_TRUE(feel.saveName()->text().isEmpty());
    EXPECT_EQ(profiles->files.size(), 1u);

    feel.saveName()->setText("half-ty");
    // Moves the deadband away from its default, so that the reset has something to undo. The same
    // reset also drops a name that was typed but not saved.
    slider("Deadband")->slider()->setValue(900);
    click(feel.resetButton());
    EXPECT_TRUE(feel.saveName()->text().isEmpty());
    EXPECT_EQ(model->params().deadbandEnter, ControlParams::defaults().deadbandEnter);
}

TEST_F(InspectorTest, TrackingSlidersShowTheirUnits)
{
    auto& feel = buildWithDefaults<ui::TrackingFeelCard>();
    refresh();
    // The model keeps the speed as a fraction and the slider shows it in percent: 0.12 reads as
    // 12, and the 0.08 set further down as 8.
    EXPECT_EQ(slider("Min track speed")->readout(), "12 % of max");
    EXPECT_EQ(slider("Max speed (vMax)")->upper(), 25);
    EXPECT_EQ(slider("Max speed (vMax)")->lower(), 1);
    Calibration c = calibration.calibration();
    c.panMaxSlewDegPerSec = 50;
    calibration.apply(c);
    EXPECT_EQ(slider("Max speed (vMax)")->upper(), 25);  // the fixed default, whatever the rig says

    ControlParams p = model->params();
    p.nudgeFraction = 0.08;
    model->setParams(p);
    refresh();
    EXPECT_EQ(slider("Nudge speed")->readout(), "8 % of max");

    // The nudge sliders exist only while the nudge is on.
    p.nudgeEnabled = false;
    model->setParams(p);
    refresh();
    EXPECT_TRUE(feel.nudgeGroup()->isHidden());
    // The nudge was just switched off by hand, so the group can only come back because the
    // scenario switches it on again.
    model->applyScenario(*Scenario::find("pillar"));
    refresh();
    EXPECT_FALSE(feel.nudgeGroup()->isHidden());
}

// A number without a minus gets a leading blank, which keeps the digits in place when the sign
// changes. Offsets up to 0.001 either way count as centred and lose their sign, so -0.001 reads "
// 0.00". The warning uses the rounded size of the speed: -21.6 becomes 22.
TEST(LeadRoomTexts, ReadoutAndWarning)
{
    struct Case {
        double offset;
        const char* text;
    };
    for (const Case& c : std::initializer_list<Case>{{0.0005, " 0.00 \u00b7 centered"},
                                                     {0.001, " 0.00 \u00b7 centered"},
                                                     {-0.001, " 0.00 \u00b7 centered"},
                                                     {-0.12, "-0.12 \u00b7 subject left"},
                                                     {0.2, " 0.20 \u00b7 subject right"}})
        EXPECT_EQ(ui::currentLeadText(c.offset), QString::fromUtf8(c.text)) << c.offset;
    EXPECT_EQ(ui::lowHeadroomText(-21.6, 24), QString::fromUtf8("LOW HEADROOM \u00b7 22\u00b0/s vs vMax 24"));
}

TEST_F(InspectorTest, LeadRoomFollowsTheSwitch)
{
    auto& lead = buildWithDefaults<ui::LeadRoomCard>();
    refresh();
    EXPECT_EQ(lead.currentLead()->text(), QString::fromUtf8(" 0.00 \u00b7 centered"));
    EXPECT_EQ(lead.currentLead()->colour(), ui::secondaryColour());
    EXPECT_FALSE(lead.leadGroup()->isHidden());
    lead.advanced()->setOpen(true);

    // The fast cross walks near vMax: the lead engages and the headroom warning shows.
    model->applyScenario(*Scenario::find("fastcross"));
    // Both flags stay set once seen, because the warning and the lead need not show at the same
    // step. The loop ends early when both have been seen and gives up after 600 steps.
    bool warned = false;
    bool led = false;
    for (int i = 0; i < 600 && !(warned && led); ++i) {
        advance(1);
        refresh();
        warned = warned || !lead.lowHeadroomRow()->isHidden();
        led = led || lead.currentLead()->colour() == ui::colour(NamedColour::mint);
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(led);

    // Starts from the model's current record, so setting it back changes the switch and leaves the
    // scenario's other settings alone.
    ControlParams p = model->params();
    p.leadRoomEnabled = false;
    model->setParams(p);
    refresh();
    EXPECT_TRUE(lead.leadGroup()->isHidden());
    p.leadRoomEnabled = true;
    model->setParams(p);
    refresh();
    EXPECT_FALSE(lead.leadGroup()->isHidden());
    EXPECT_TRUE(lead.advanced()->isOpen());  // as remembered
}

TEST_F(InspectorTest, TrimNudgesRecentringAndFramingMemory)
{
    auto& trim = build<ui::FramingTrimCard>();
    refresh();
    EXPECT_EQ(trim.bias()->text(), " 0.00");
    EXPECT_EQ(trim.bias()->colour(), ui::secondaryColour());
    // There is nothing to recentre at a trim of exactly 0.
    EXPECT_FALSE(trim.recentreTrimButton()->isEnabled());

    click(trim.minusButton());
    refresh();
    EXPECT_EQ(trim.bias()->text(), "-0.02");
    EXPECT_EQ(trim.bias()->colour(), ui::colour(NamedColour::cyan));

    model->setPanTrim(0.35);
    // Each click adds 0.02, so seven would lead from 0.35 to 0.49. The third already passes the
    // limit (0.41) and is held at 0.4, as are the rest.
    for (int i = 0; i < 7; ++i) click(trim.plusButton());
    EXPECT_DOUBLE_EQ(model->panTrim(), 0.4);
    EXPECT_DOUBLE_EQ(model->trimSource().panTrim(), 0.4);

    // The slider writes through the clamping binding.
    trim.trimSlider()->setValue(ui::FramingTrimCard::trimPositions / 4);
    EXPECT_NEAR(model->panTrim(), -0.2, 1e-9);
    refresh();
    click(trim.recentreTrimButton());
    EXPECT_EQ(model->panTrim(), 0);
    EXPECT_EQ(model->trimSource().panTrim(), 0);

    ASSERT_EQ(trim.slotRows(), 4);
    refresh();
    // An empty slot cannot be recalled, and its dot is faint. Storing slot 1 must enable that row
    // only, which the check of slot 0 below confirms.
    EXPECT_FALSE(trim.recallButton(1)->isEnabled());
    EXPECT_EQ(trim.slotDot(1)->colour(), ui::withOpacity(ui::secondaryColour(), 0.3));
    click(trim.storeButton(1));
    refresh();
    EXPECT_TRUE(trim.recallButton(1)->isEnabled());
    EXPECT_EQ(trim.slotDot(1)->colour(), ui::colour(NamedColour::green));
    EXPECT_FALSE(trim.recallButton(0)->isEnabled());
    click(trim.recallButton(1));
    // A recall gives the model a heading to steer to.
    EXPECT_TRUE(model->recallTargetHeadingDeg());
}

// 50.5 is the telling case: rounding halves to even would give 50, not 51. NaN and a number far
// too large for an integer show a dash, so neither is converted.
TEST(LinkRate, RoundedHalvesAwayFromZero)
{
    for (const auto& [rate, text] : std::initializer_list<std::pair<double, const char*>>{
             {49.5, "50"}, {49.4, "49"}, {50.5, "51"}, {0, "0"}, {std::nan(""), "\u2014"}, {1e300, "\u2014"}})
        EXPECT_EQ(ui::wholeNumberText(rate), QString::fromUtf8(text)) << rate;
}

TEST_F(InspectorTest, ConnectionShowsTheLinkAndItsEmergencyStop)
{
    card = std::make_unique<ui::ConnectionCard>(*model, connection);
    auto& link = static_cast<ui::ConnectionCard&>(*card);
    // Gives the mock rig time to report before the card is read.
    advance(30);
    refresh();
    EXPECT_EQ(link.headerText()->text(), QString::fromUtf8("Connected \u00b7 Mock Arduino"));
    EXPECT_EQ(link.headerSymbol(), "dot.radiowaves.left.and.right");
    EXPECT_EQ(link.statusValue(0)->text(), "ENABLED");
    EXPECT_EQ(link.statusValue(0)->colour(), ui::colour(NamedColour::green));
    EXPECT_TRUE(link.statusValue(1)->text().contains(QString::fromUtf8("  \u00b7  ")));
    EXPECT_TRUE(link.statusValue(1)->text().endsWith(" Hz"));
    EXPECT_EQ(link.statusValue(2)->text(), "OK");
    EXPECT_EQ(link.statusValue(3)->text(), "ENABLED");
    EXPECT_EQ(link.statusValue(4)->text(), "clear");
    // The two buttons take turns: stopping is offered while the latch is clear, clearing while it
    // is set.
    EXPECT_TRUE(link.eStopButton()->isEnabled());
    EXPECT_FALSE(link.clearEStopButton()->isEnabled());

    click(link.eStopButton());
    // The click only sends the command. The card shows the latch that the rig reports back, so the
    // simulation has to run on first.
    advance(10);
    refresh();
    EXPECT_EQ(link.statusValue(0)->text(), "E-STOPPED");
    EXPECT_EQ(link.statusValue(0)->colour(), ui::colour(NamedColour::red));
    EXPECT_EQ(link.statusValue(4)->text(), "LATCHED");
    EXPECT_EQ(link.statusValue(4)->colour(), ui::colour(NamedColour::red));
    EXPECT_FALSE(link.eStopButton()->isEnabled());
    EXPECT_TRUE(link.clearEStopButton()->isEnabled());
    EXPECT_FALSE(link.lastEvent()->isHidden());
    // The number before the colon comes from the event itself, followed by its text.
    EXPECT_EQ(link.lastEvent()->text(), QString::fromUtf8("last event \u00b7 1: E-STOP latched"));

    click(link.clearEStopButton());
    advance(30);
    refresh();
    EXPECT_EQ(link.statusValue(4)->text(), "clear");
    EXPECT_TRUE(link.eStopButton()->isEnabled());

    // A serial rig counts as connected only once it has answered.
    connection.selectTarget(RigConnectionTarget::serial("/nonexistent-dev/ttyACM9"));
    model->rebuildRig();
    advance(5);
    refresh();
    EXPECT_EQ(link.headerText()->text(), "ttyACM9");
    EXPECT_EQ(link.headerSymbol(), "bolt.horizontal.circle");
    // The mock rig's last report said enabled; none of it may carry over to the new rig.
    EXPECT_EQ(link.statusValue(0)->text(), "DISABLED");
    EXPECT_EQ(link.statusValue(3)->text(), "DISABLED");
}

TEST_F(InspectorTest, SerialRigIsConnectedOnceItAnswersAndItsTextsStayLiteral)
{
    testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    card = std::make_unique<ui::ConnectionCard>(*model, connection);
    auto& link = static_cast<ui::ConnectionCard&>(*card);
    connection.selectTarget(RigConnectionTarget::serial(pty.slavePath()));
    model->rebuildRig();
    queue.runUntilIdle();  // the port opens
    advance(3);
    refresh();
    const QString port = QString::fromStdString(connection.targetDisplayName());
    EXPECT_EQ(link.headerText()->text(), port);  // a port is open, the rig has not answered
    EXPECT_EQ(link.headerSymbol(), "bolt.horizontal.circle");

    // The test writes the rig's side of the line protocol: a status line and an event line. The 7
    // that ends the status turns up at the start of row 1, and the 9 becomes the event's number.
    pty.write("S 0 0 1 0 7\n! 9 <b>stall</b>\tpan\n");
    // The bytes pass through a real terminal device, so their arrival is waited for, not assumed.
    // Each try advances the model so that it can take in what has come, and both lines must be in
    // before the card is read.
    ASSERT_TRUE(testing::waitUntil([&] {
        advance(1);
        return model->linkLastEvent().has_value() && model->linkClient()->statusCount() > 0;
    }));
    refresh();
    EXPECT_EQ(link.headerText()->text(), QString::fromUtf8("Connected \u00b7 ") + port);
    EXPECT_EQ(link.headerSymbol(), "dot.radiowaves.left.and.right");
    EXPECT_EQ(link.statusValue(0)->text(), "ENABLED");
    EXPECT_TRUE(link.statusValue(1)->text().startsWith("7  "));
    // The rig's text is shown as it came, on one line, never as markup.
    EXPECT_EQ(link.lastEvent()->text(), QString::fromUtf8("last event \u00b7 9: <b>stall</b> pan"));
}

}  // namespace
}  // namespace varn::test
