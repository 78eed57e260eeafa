/*
 * Checks how tuning scores become text and colour, and how the scorecard and the A/B comparison
 * follow the model. The tests without a fixture call the formatting functions directly with fixed
 * values. The others build views on the fixture's model, change it by advancing time or clicking
 * buttons, and then refresh the views so that labels and buttons take up the new state. Snapshots
 * live in the model, which is how a capture made in one view reaches the other.
 */
#include "tests/ui_simulator/SimulatorFixture.hpp"

#include "Varn/ui/simulator/ScorecardView.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>
#include <limits>

namespace varn::test {
namespace {

using ui::FieldSet;
using ui::NamedColour;

// One score has two spellings: a longer one for the scorecard row and a tighter one for the
// compare table's cell.
TEST(ScorecardTexts, ValueFormatsPerMetric)
{
    struct Case {
        TuningMetric metric;
        double value;
        const char* row;
        const char* cell;
    };
    // Overshoot and time in frame are fractions shown as whole percentages: 0.026 is 2.6 and reads
    // 3%, 0.004 reads 0%. For leadSide, 1.0 counts as correct and 0.5 already as wrong.
    for (const Case& c : std::initializer_list<Case>{
             {TuningMetric::settleTime, 1.234, "1.23 s", "1.23s"},
             // A step whose dwell ran out before it settled.
             {TuningMetric::settleTime, std::numeric_limits<double>::infinity(), "not settled", "unsettled"},
             {TuningMetric::overshoot, 0.004, "0%", "0%"},
             {TuningMetric::overshoot, 0.026, "3%", "3%"},
             {TuningMetric::rmsError, 0.0456, "0.046", "0.046"},
             {TuningMetric::inFrame, 1.0, "100%", "100%"},
             {TuningMetric::maxLead, 0.333, "0.33", "0.33"},
             {TuningMetric::slipEvents, 2, "2", "2"},
             {TuningMetric::oscillation, 7, "7", "7"},
             {TuningMetric::leadSide, 1.0, "correct", "ok"},
             {TuningMetric::leadSide, 0.5, "WRONG", "WRONG"},
         }) {
        // The rating stays good even for the unsettled and WRONG rows, so the texts must come from
        // metric and value alone.
        MetricScore score{c.metric, MetricRating::good, c.value, false};
        EXPECT_EQ(ui::scorecardRowValue(score), QString::fromUtf8(c.row)) << c.value;
        EXPECT_EQ(ui::compareCellValue(score), QString::fromUtf8(c.cell)) << c.value;
        // Not applicable wins over whatever value is stored, infinity included.
        score.notApplicable = true;
        EXPECT_EQ(ui::scorecardRowValue(score), "n/a");
        EXPECT_EQ(ui::compareCellValue(score), "n/a");
    }
}

TEST(ScorecardTexts, GradeColours)
{
    // The limits 80 and 60 belong to the better colour: 79.9 is already orange and 59.9 red. NaN
    // compares false with any limit and must end up red, not green.
    for (const auto& [overall, named] : std::initializer_list<std::pair<double, NamedColour>>{
             {100, NamedColour::green},
             {80, NamedColour::green},
             {79.9, NamedColour::orange},
             {60, NamedColour::orange},
             {59.9, NamedColour::red},
             {std::nan(""), NamedColour::red}})
        EXPECT_EQ(ui::gradeColour(overall), ui::colour(named)) << overall;
}

TEST_F(SimulatorFixture, ScorecardShowsTheEmptyCardThenTheRatedRows)
{
    ui::ScorecardView view(*model);
    // Before the first evaluation the badge shows a dash, a score of 0 and red, and there are no
    // rows at all.
    EXPECT_EQ(view.badge()->grade(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(view.badge()->scoreText(), "0");
    EXPECT_EQ(view.badge()->gradeColour(), ui::colour(NamedColour::red));
    EXPECT_TRUE(view.rows().empty());

    advance(120);
    view.refresh(FieldSet::all());
    // Stops on a wrong count, because the loop below indexes eight rows.
    ASSERT_EQ(view.rows().size(), 8u);
    const TuningScorecard& card = model->scorecard();
    EXPECT_EQ(view.badge()->grade(), QString::fromStdString(card.grade));
    EXPECT_EQ(view.badge()->gradeColour(), ui::gradeColour(card.overall));
    // Rows keep the order of the card's metrics, so one index serves both.
    for (std::size_t i = 0; i < 8; ++i) {
        const MetricScore& s = card.metrics[i];
        EXPECT_EQ(view.rows()[i]->score(), s);
        EXPECT_EQ(view.rows()[i]->valueColour(), s.notApplicable ? ui::secondaryColour() : ui::ratingColour(s.rating));
    }
    // Before any step the settle time does not apply: a faint dot whatever its rating.
    ASSERT_TRUE(card.metrics[0].notApplicable);
    // The value text uses the secondary colour at full strength, its dot the same colour at 0.4
    // opacity.
    EXPECT_EQ(view.rows()[0]->dotColour(), ui::withOpacity(ui::secondaryColour(), 0.4));

    const QImage image = render(view);
    // Three pixels above the bottom, in the middle, so that the background is hit.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 3), ui::greyLevel(0.07));  // the dark card
}

TEST_F(SimulatorFixture, BatchStepTest)
{
    ui::ScorecardView view(*model);
    EXPECT_EQ(view.batchCount(), 3);
    EXPECT_EQ(view.batchButton()->text(), QString::fromUtf8("Step test \u00d73"));
    // The count is held between 2 and 8: 1 becomes 2 and 12 becomes 8. The button text follows at
    // once, without a refresh.
    view.batchStepper()->setValue(1);
    EXPECT_EQ(view.batchCount(), 2);
    view.batchStepper()->setValue(12);
    EXPECT_EQ(view.batchCount(), 8);
    EXPECT_EQ(view.batchButton()->text(), QString::fromUtf8("Step test \u00d78"));
    EXPECT_EQ(view.batchStepper()->text(), QString::fromUtf8("\u00d78"));
    // Two steps, the smallest batch, keep the simulated run short.
    view.batchStepper()->setValue(2);

    // isHidden() reports the widget's own state; isVisible() would also depend on whether its
    // parents are shown.
    EXPECT_TRUE(view.averageSettle()->isHidden());
    // Renders the icon as it looks on an enabled button, so the picture taken before the batch can
    // be compared with the one after it.
    const auto iconImage = [&] { return view.batchButton()->icon().pixmap(12, QIcon::Normal).toImage(); };
    const QImage idleIcon = iconImage();
    click(view.batchButton());
    view.refresh(FieldSet::all());
    EXPECT_TRUE(model->stepBatchRunning());
    EXPECT_EQ(view.batchButton()->text(), QString::fromUtf8("Running\u2026"));
    EXPECT_FALSE(view.batchButton()->isEnabled());
    // Only the batch button locks during a run; the stepper and the snapshot button stay usable.
    EXPECT_TRUE(view.batchStepper()->isEnabled());
    EXPECT_TRUE(view.snapshotAButton()->isEnabled());

    // The limit of 3600 rounds turns a batch that never ends into a failed assertion below instead
    // of an endless loop.
    for (int i = 0; i < 60 * 60 && model->stepBatchRunning(); ++i) advance(1);
    view.refresh(FieldSet::all());
    ASSERT_FALSE(model->stepBatchRunning());
    // The average is optional and is dereferenced below, so it must exist first.
    ASSERT_TRUE(model->stepBatchAvgSettle());
    EXPECT_TRUE(view.batchButton()->isEnabled());
    // The repeat symbol in the enabled colour again, not the grey it had while disabled.
    EXPECT_EQ(iconImage(), idleIcon);
    EXPECT_FALSE(view.averageSettle()->isHidden());
    EXPECT_EQ(view.averageSettle()->text(), ui::qformat("avg %.2fs", *model->stepBatchAvgSettle()));
    // The colour goes by the unrounded average, with 3.5 still green: 3.504 reads "avg 3.50s" yet
    // is orange.
    EXPECT_EQ(view.averageSettle()->colour(),
              ui::colour(*model->stepBatchAvgSettle() <= 3.5 ? NamedColour::green : NamedColour::orange));
    ASSERT_TRUE(model->stepBatchAvgOvershoot());
    // Overshoot is stored as a fraction, so an average of 0.026 reads "/ 3%".
    EXPECT_EQ(view.averageOvershoot()->text(), ui::qformat("/ %.0f%%", *model->stepBatchAvgOvershoot() * 100));
    // The averages name the scenario they were measured in, also once another one runs.
    EXPECT_FALSE(view.batchScenario()->isHidden());
    EXPECT_EQ(view.batchScenario()->text(), "Last batch: Pacing presenter");
    // Switching the scenario must leave the caption alone, since the averages still belong to the
    // earlier one.
    model->applyScenario(*Scenario::find("drift"));
    view.refresh(FieldSet::all());
    EXPECT_EQ(view.batchScenario()->text(), "Last batch: Pacing presenter");
}

// Items that differ from the other snapshot get the strong colour and equal ones the plain colour;
// here only kP matches.
TEST(ScorecardTexts, TheSummaryBringsOutWhatTheOtherSnapshotLacks)
{
    const QColor plain(Qt::gray);
    const QColor strong(Qt::white);
    const std::string a = "vMax 24 \u00b7 kP 1.00 \u00b7 lead on 28%";
    const std::string b = "vMax 18 \u00b7 kP 1.00 \u00b7 lead off 0%";
    // An item keeps its name beside its value: its spaces do not break.
    const auto span = [](const QColor& c, const char* text) {
        // Both values go into a single arg() call, which replaces them in one pass, so the percent
        // sign in "28%" is not searched for placeholders.
        return QStringLiteral("<span style=\"color:%1\">%2</span>")
            .arg(c.name(), QString::fromUtf8(text).replace(QLatin1Char(' '), QChar(0x00A0)));
    };
    // The separator stands outside the coloured items and keeps its ordinary spaces, so a line may
    // break there.
    const QString dot = QString::fromUtf8(" \u00b7 ");
    EXPECT_EQ(ui::summaryMarkup(a, b, plain, strong),
              span(strong, "vMax 24") + dot + span(plain, "kP 1.00") + dot + span(strong, "lead on 28%"));
    // With no other snapshot there is nothing to differ from, so every item stays plain.
    EXPECT_EQ(ui::summaryMarkup(a, std::nullopt, plain, strong),
              span(plain, "vMax 24") + dot + span(plain, "kP 1.00") + dot + span(plain, "lead on 28%"));
    // The result is rich text, so a less-than sign in the data has to be escaped to show up as
    // itself.
    EXPECT_EQ(ui::summaryMarkup("a<b", std::string("x"), plain, strong), span(strong, "a&lt;b"));
}

TEST_F(SimulatorFixture, SnapshotsAndTheCompareTable)
{
    ui::ScorecardView scorecard(*model);
    ui::ABCompareView compare(*model);
    // Both views are refreshed together, as a click in one changes what the other must show.
    auto refresh = [&] {
        scorecard.refresh(FieldSet::all());
        compare.refresh(FieldSet::all());
    };
    EXPECT_FALSE(scorecard.clearButton()->isEnabled());
    EXPECT_FALSE(compare.clearButton()->isEnabled());
    EXPECT_FALSE(compare.hint()->isHidden());
    EXPECT_TRUE(compare.table()->isHidden());

    // A snapshot before the first evaluation holds the empty card.
    click(scorecard.snapshotBButton());
    refresh();
    EXPECT_TRUE(scorecard.clearButton()->isEnabled());
    EXPECT_TRUE(compare.clearButton()->isEnabled());
    EXPECT_TRUE(compare.hint()->isHidden());
    EXPECT_FALSE(compare.table()->isHidden());
    // A missing snapshot puts the dash in the title; a captured empty card leaves the title bare
    // and puts the dash in the grade.
    EXPECT_EQ(compare.columnTitle(0)->text(), QString::fromUtf8("A \u2014"));
    EXPECT_EQ(compare.columnStatus(0)->text(), "not captured");
    EXPECT_EQ(compare.columnTitle(1)->text(), "B");
    EXPECT_EQ(compare.columnGrade(1)->text(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(compare.columnStatus(1)->text(), "Pacing presenter");
    // Both columns show dashes for different reasons: A has no snapshot, while B has one whose
    // card holds no scores yet.
    for (const TuningMetric m : allTuningMetrics) {
        EXPECT_EQ(compare.cell(m, 0)->text(), QString::fromUtf8("\u2014"));
        EXPECT_EQ(compare.cell(m, 1)->text(), QString::fromUtf8("\u2014"));
    }

    advance(120);
    click(scorecard.snapshotAButton());
    refresh();
    // Copies the card, so it does not depend on the snapshot that is replaced further down.
    const auto a = model->snapshotA()->card;
    EXPECT_EQ(compare.columnGrade(0)->text(), QString::fromStdString(a.grade));
    EXPECT_EQ(compare.cell(TuningMetric::inFrame, 0)->text(), ui::compareCellValue(*a.score(TuningMetric::inFrame)));
    // Time has passed but no step was run, so settle time still does not apply.
    EXPECT_EQ(compare.cell(TuningMetric::settleTime, 0)->text(), "n/a");
    EXPECT_EQ(compare.cell(TuningMetric::settleTime, 0)->textColour(), ui::secondaryColour());

    // Capturing again replaces; "Clear" empties both.
    const std::string firstId = model->snapshotA()->id;
    click(scorecard.snapshotAButton());
    // No time passes between the two captures, so the id is what shows that a new snapshot took
    // the old one's place.
    EXPECT_NE(model->snapshotA()->id, firstId);
    // Cleared from the compare view this time; the scorecard's own button must be disabled
    // afterwards too.
    click(compare.clearButton());
    refresh();
    EXPECT_FALSE(model->snapshotA());
    EXPECT_FALSE(model->snapshotB());
    EXPECT_FALSE(compare.hint()->isHidden());
    EXPECT_FALSE(scorecard.clearButton()->isEnabled());
}

}  // namespace
}  // namespace varn::test
