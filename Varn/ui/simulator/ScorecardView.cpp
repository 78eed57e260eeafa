/*
 * Draws the live tuning scorecard and the A/B snapshot comparison, two panels over one simulator
 * model. Button clicks only call the model; what they change there is shown when refresh() next
 * runs with the changed fields, and each panel redraws just the parts those fields touch. Both
 * constructors end with a refresh of all fields, so the first state is drawn by the same path as
 * later ones. Text and colours for a metric come from shared helpers, which keeps the ratings in
 * both panels alike.
 */
#include "Varn/ui/simulator/ScorecardView.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/WrapRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

// Shared by the scorecard rows, the compare table's metric titles and its empty corner, so the
// table's heads stay in line with the cells below them.
constexpr int titleWidth = 84;

// Formats one metric for either panel; compact is the shorter wording for the narrow compare
// cells. Only settle time and lead side differ: a settle time of 1.234 reads "1.23s" compact and
// "1.23 s" otherwise.
QString metricValue(const MetricScore& score, bool compact)
{
    // Tested before the value is read, so whatever number a metric that does not apply carries is
    // not shown.
    if (score.notApplicable) return QStringLiteral("n/a");
    const double v = score.value;
    switch (score.metric) {
    case TuningMetric::settleTime:
        // The model's endless settle time: the step's dwell ran out before it settled.
        if (std::isinf(v)) return compact ? QStringLiteral("unsettled") : QStringLiteral("not settled");
        return compact ? qformat("%.2fs", v) : qformat("%.2f s", v);
    case TuningMetric::overshoot:
    // Both values are fractions: 0.08 is shown as "8%".
    case TuningMetric::inFrame: return qformat("%.0f%%", v * 100);
    case TuningMetric::rmsError: return qformat("%.3f", v);
    case TuningMetric::maxLead: return qformat("%.2f", v);
    case TuningMetric::slipEvents:
    case TuningMetric::oscillation: return qformat("%.0f", v);
    case TuningMetric::leadSide:
        // A yes/no answer carried as a number: 1 reads as correct, 0 as WRONG, and exactly 0.5
        // still counts as WRONG.
        if (v > 0.5) return compact ? QStringLiteral("ok") : QStringLiteral("correct");
        return QStringLiteral("WRONG");
    }
    // Reached by a metric without a case above, which then shows as empty text. A new metric needs
    // its own case here.
    return {};
}

// Splits on the same spaced middle dot that summaryMarkup joins with. Items are later compared as
// whole strings, so the separator has to match exactly; an empty summary gives one empty item, not
// an empty list.
std::vector<QString> summaryItems(const std::string& summary)
{
    std::vector<QString> items;
    for (const QString& item : qtext(summary).split(QStringLiteral(" \u00b7 "))) items.push_back(item);
    return items;
}

QColor dotColourOf(const MetricScore& score)
{
    // A metric that does not apply has no rating to colour by. Its dot fades to 40% while its
    // "n/a" text keeps the full secondary colour and stays readable.
    return score.notApplicable ? withOpacity(secondaryColour(), 0.4) : ratingColour(score.rating);
}

QColor valueColourOf(const MetricScore& score)
{
    return score.notApplicable ? secondaryColour() : ratingColour(score.rating);
}

QFont caption2Mono(QFont::Weight weight = QFont::Normal)
{
    return ui::font(TextStyle::caption2, weight, true);
}

void paintDot(QPainter& p, const QPointF& centre, double diameter, const QColor& colour)
{
    // An outline would add its own width to the circle. drawEllipse takes radii, which is why the
    // diameter is halved.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(centre, diameter / 2, diameter / 2);
}

// The dark card both panels sit on.
void paintCard(QWidget* widget)
{
    QPainter p(widget);
    paintPanelSurface(p, QRectF(widget->rect()), 10, 0.07);
}

QVBoxLayout* cardColumn(QWidget* widget)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    return column;
}

}  // namespace

QString scorecardRowValue(const MetricScore& score)
{
    return metricValue(score, false);
}

QString compareCellValue(const MetricScore& score)
{
    return metricValue(score, true);
}

// The Clear buttons of both panels end here, so either one drops both snapshots.
void clearSnapshots(SimulatorModel& model)
{
    model.clearSnapshotA();
    model.clearSnapshotB();
}

// --- GradeBadge

GradeBadge::GradeBadge(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Gives the badge a grade, a score and a colour to measure and paint before the first real
    // card arrives.
    setCard(TuningScorecard::empty());
}

void GradeBadge::setCard(const TuningScorecard& card)
{
    const QString grade = qtext(card.grade);
    const QString score = qformat("%.0f", card.overall);
    const QColor colour = ui::gradeColour(card.overall);
    // The score is compared as rounded text, so a move from 87.2 to 87.4 repaints nothing as long
    // as the grade and colour hold.
    if (grade == grade_ && score == score_ && colour == colour_) return;
    // Only the number of characters counts: going from "99" to "100" asks for a new layout, going
    // from "87" to "92" just repaints.
    const bool wider = grade.size() != grade_.size() || score.size() != score_.size();
    grade_ = grade;
    score_ = score;
    colour_ = colour;
    if (wider) updateGeometry();
    update();
}

QSize GradeBadge::sizeHint() const
{
    // These two fonts, and the 6 pixels between letter and score, have to match paintEvent, or the
    // text no longer fits the size asked for here. The extra 20 pixels leave 10 on each side.
    const QFontMetrics letter(ui::font(TextStyle::title3, QFont::Black, true));
    const QFontMetrics number(ui::font(TextStyle::caption, QFont::DemiBold, true));
    // Room for a two-digit letter column and a three-digit score, so the badge keeps its size.
    const int w = std::max(letter.horizontalAdvance(grade_), letter.horizontalAdvance(QStringLiteral("W"))) + 6 +
                  std::max(number.horizontalAdvance(score_), number.horizontalAdvance(QStringLiteral("100")));
    return {w + 20, letter.height() + 6};
}

void GradeBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    paintCapsule(p, r, withOpacity(colour_, 0.16));
    const QFont letterFont = ui::font(TextStyle::title3, QFont::Black, true);
    const QFont numberFont = ui::font(TextStyle::caption, QFont::DemiBold, true);
    const QFontMetricsF letter(letterFont);
    const QFontMetricsF number(numberFont);
    const double contentWidth = letter.horizontalAdvance(grade_) + 6 + number.horizontalAdvance(score_);
    // The hint reserves room for wider text than is often shown, so the pair is centred by its
    // real width: 50 pixels of text in an 80 pixel badge start at 15.
    double x = (r.width() - contentWidth) / 2;
    const double baseline = (r.height() - letter.height()) / 2 + letter.ascent();
    p.setFont(letterFont);
    p.setPen(colour_);
    p.drawText(QPointF(x, baseline), grade_);
    x += letter.horizontalAdvance(grade_) + 6;
    p.setFont(numberFont);
    p.setPen(secondaryColour());
    // The smaller score is centred by its own metrics instead of sharing the letter's baseline.
    p.drawText(QPointF(x, (r.height() - number.height()) / 2 + number.ascent()), score_);
}

// --- ScorecardRow

ScorecardRow::ScorecardRow(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ScorecardRow::setScore(const MetricScore& score)
{
    // The panel hands every row its score whenever the card changes; rows whose score is the same
    // skip the repaint.
    if (score == score_) return;
    score_ = score;
    update();
}

QColor ScorecardRow::dotColour() const
{
    return dotColourOf(score_);
}

QColor ScorecardRow::valueColour() const
{
    return valueColourOf(score_);
}

QSize ScorecardRow::sizeHint() const
{
    // Follows the layout in paintEvent: dot 8, gap 8, title 84, gap 4, and 50 for the value, 154
    // in all. The row expands beyond this, and the value column takes the extra width.
    return {8 + 8 + titleWidth + 4 + 50, QFontMetrics(caption2Mono()).height()};
}

void ScorecardRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    // Centred at 4 with a diameter of 8, the dot touches the left edge and ends 8 pixels before
    // the title at 16.
    paintDot(p, QPointF(4, h / 2), 8, dotColour());
    p.setFont(ui::font(TextStyle::caption2));
    p.setPen(secondaryColour());
    p.drawText(QRectF(16, 0, titleWidth, h), Qt::AlignVCenter | Qt::AlignLeft, qtext(tuningMetricTitle(score_.metric)));
    p.setFont(caption2Mono(QFont::DemiBold));
    p.setPen(valueColour());
    // The value gets all that is left after the title: in a row 260 wide it starts at 104 and has
    // 156 pixels, aligned right.
    p.drawText(QRectF(16 + titleWidth + 4, 0, width() - (16 + titleWidth + 4), h), Qt::AlignVCenter | Qt::AlignRight,
               scorecardRowValue(score_));
}

// Marks what sets one summary apart from the other. An item is emphasised when the other summary
// holds no identical item at any position, so order does not matter: "kP 1.00 · kD 0.10" against
// "kP 1.20 · kD 0.10" emphasises the first item and leaves the second plain.
QString summaryMarkup(const std::string& summary, const std::optional<std::string>& other, const QColor& plain,
                      const QColor& emphasis)
{
    const std::vector<QString> theirs = other ? summaryItems(*other) : std::vector<QString>{};
    QStringList parts;
    for (const QString& item : summaryItems(summary)) {
        // Without the test on other, a lone snapshot would be compared with an empty list and
        // every item would be emphasised.
        const bool differs = other && std::find(theirs.begin(), theirs.end(), item) == theirs.end();
        // A name and its value stay on one line ("kP 1.00"): a narrow column wraps between items.
        const QString whole = QString(item).replace(QLatin1Char(' '), QChar(0x00A0));
        // The item is escaped because the label reads the result as rich text. Both arguments go
        // into one arg() call, so a percent sign and digit inside an item are not taken for a
        // placeholder.
        parts << QStringLiteral("<span style=\"color:%1\">%2</span>")
                     .arg((differs ? emphasis : plain).name(QColor::HexRgb), whole.toHtmlEscaped());
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

// --- ScorecardView

ScorecardView::ScorecardView(SimulatorModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* column = cardColumn(this);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PanelTitle(QStringLiteral("checklist"), QStringLiteral("SCORECARD"),
                                     PanelTitle::captionTitleFont(), this),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    badge_ = new GradeBadge(this);
    header->addWidget(badge_);
    column->addLayout(header);

    // The metric rows live in a box of their own, so showCard can add and delete them without
    // disturbing the order of the column around them.
    rowsBox_ = new QWidget(this);
    auto* rows = new QVBoxLayout(rowsBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(3);
    column->addWidget(rowsBox_);

    column->addWidget(new Divider(0.4, Qt::Horizontal, this));

    auto* lower = new QVBoxLayout;
    lower->setSpacing(6);
    // Rows that wrap rather than outgrow the inspector: the averages after a batch and the
    // snapshot buttons take the next line where the panel is too narrow for them.
    auto* batch = new WrapRow(8);
    batchButton_ = makeButton(QString(), QStringLiteral("repeat"));
    batch->addLeading(batchButton_);
    batchStepper_ = new QSpinBox(this);
    batchStepper_->setRange(2, 8);
    batchStepper_->setSingleStep(1);
    batchStepper_->setValue(3);
    batchStepper_->setPrefix(QStringLiteral("\u00d7"));
    // Typing into the field is off, so the count changes only by stepping, within 2 to 8.
    if (auto* edit = batchStepper_->findChild<QLineEdit*>()) edit->setReadOnly(true);
    batchStepper_->setFont(caption2Mono());
    setTextColour(batchStepper_, secondaryColour());
    batchStepper_->setFixedHeight(20);
    batchStepper_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    batch->addLeading(batchStepper_);
    avgSettle_ = new LiveText(caption2Mono(), this);
    avgSettle_->setSampleText(QStringLiteral("avg 00.00s"));
    avgSettle_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    avgOvershoot_ = new LiveText(caption2Mono(), this);
    avgOvershoot_->setSampleText(QStringLiteral("/ 100%"));
    batch->addTrailing(avgSettle_);
    batch->addTrailing(avgOvershoot_);
    lower->addLayout(batch);
    // The averages stay until the next batch, also under another scenario: say which one.
    batchScenario_ = makeLabel({}, TextStyle::caption2, QFont::Normal, secondaryColour());
    batchScenario_->setWordWrap(true);
    lower->addWidget(batchScenario_);

    auto* ab = new WrapRow(8);
    ab->addLeading(makeLabel(QStringLiteral("A/B"), TextStyle::caption2, QFont::Bold, secondaryColour()));
    snapshotA_ = makeButton(QStringLiteral("Snapshot A"));
    snapshotB_ = makeButton(QStringLiteral("Snapshot B"));
    clear_ = makeButton(QStringLiteral("Clear"), {}, ButtonLook::borderless);
    ab->addLeading(snapshotA_);
    ab->addLeading(snapshotB_);
    ab->addLeading(clear_);
    lower->addLayout(ab);
    column->addLayout(lower);

    connect(batchButton_, &QPushButton::clicked, this, [this] { model_.startStepBatch(batchCount()); });
    // Connected after the initial value is set and all the batch widgets exist, since showBatch
    // touches them. The remembered state is cleared because showBatch rewrites the button only
    // when that state differs; otherwise the button would keep the old count.
    connect(batchStepper_, &QSpinBox::valueChanged, this, [this] {
        shownRunning_.reset();
        showBatch();
    });
    connect(snapshotA_, &QPushButton::clicked, this, [this] { model_.captureSnapshot("A"); });
    connect(snapshotB_, &QPushButton::clicked, this, [this] { model_.captureSnapshot("B"); });
    connect(clear_, &QPushButton::clicked, this, [this] { clearSnapshots(model_); });

    // Has to come last, as it reaches every widget made above. It also gives the batch button its
    // first text and icon, because no running state is remembered yet.
    refresh(FieldSet::all());
}

int ScorecardView::batchCount() const
{
    return batchStepper_->value();
}

void ScorecardView::refresh(const FieldSet& changed)
{
    if (changed.has(SimulatorModel::Field::scorecard)) showCard();
    if (changed.hasAny({SimulatorModel::Field::stepBatchRunning, SimulatorModel::Field::stepBatchAvgSettle,
                        SimulatorModel::Field::stepBatchAvgOvershoot, SimulatorModel::Field::stepBatchScenarioName}))
        showBatch();
    // Clear is usable as soon as either slot holds a snapshot.
    if (changed.hasAny({SimulatorModel::Field::snapshotA, SimulatorModel::Field::snapshotB}))
        clear_->setEnabled(model_.snapshotA() || model_.snapshotB());
}

void ScorecardView::showCard()
{
    const TuningScorecard& card = model_.scorecard();
    badge_->setCard(card);
    // Rows are reused from one card to the next and only the surplus or shortfall is deleted or
    // created. In steady use the count stays equal and no widget is rebuilt.
    if (rows_.size() != card.metrics.size()) {
        while (rows_.size() > card.metrics.size()) {
            // Deleting a row also takes it out of its parent and layout; the pointer is dropped
            // right after, so rows_ holds live rows only.
            delete rows_.back();
            rows_.pop_back();
        }
        while (rows_.size() < card.metrics.size()) {
            auto* row = new ScorecardRow(rowsBox_);
            rowsBox_->layout()->addWidget(row);
            rows_.push_back(row);
        }
    }
    // Rows follow the card's own order. Each score brings its metric along, so a row's title
    // changes with it if the order does.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setScore(card.metrics[i]);
}

void ScorecardView::showBatch()
{
    const bool running = model_.stepBatchRunning();
    // An empty shownRunning_ differs from both true and false, so the first call and the call
    // after a stepper change always get through. Otherwise the text and icon are rebuilt only when
    // a batch starts or ends.
    if (shownRunning_ != running) {
        shownRunning_ = running;
        // The enabled colour, whatever state the button is in now: the icon's disabled look
        // is derived from it, so it greys only while the button is disabled.
        const QColor iconColour = batchButton_->palette().color(QPalette::Active, QPalette::ButtonText);
        batchButton_->setText(running ? QStringLiteral("Running\u2026")
                                      : QStringLiteral("Step test \u00d7") + qformat("%lld", (long long)batchCount()));
        batchButton_->setIcon(
            labelledSymbolIcon(running ? QStringLiteral("hourglass") : QStringLiteral("repeat"), iconColour, 12));
        batchButton_->setIconSize(labelledSymbolSize(12));
        batchButton_->setEnabled(!running);
    }
    const auto& settle = model_.stepBatchAvgSettle();
    const auto& overshoot = model_.stepBatchAvgOvershoot();
    // The settle average decides for the whole line: without it the overshoot and the scenario
    // name are hidden too, even if an overshoot is present.
    avgSettle_->setVisible(settle.has_value());
    avgOvershoot_->setVisible(settle.has_value() && overshoot.has_value());
    batchScenario_->setVisible(settle.has_value());
    batchScenario_->setText(QStringLiteral("Last batch: ") + qtext(model_.stepBatchScenarioName()));
    if (settle) {
        avgSettle_->setText(qformat("avg %.2fs", *settle));
        // The limit itself still counts as good: 3.50 is green, 3.51 orange.
        avgSettle_->setColour(colour(*settle <= 3.5 ? NamedColour::green : NamedColour::orange));
    }
    if (settle && overshoot) {
        avgOvershoot_->setText(qformat("/ %.0f%%", *overshoot * 100));
        // Here the limit is excluded and the unrounded value decides: 0.019 is shown as "2%" in
        // green, 0.02 as "2%" in orange.
        avgOvershoot_->setColour(colour(*overshoot < 0.02 ? NamedColour::green : NamedColour::orange));
    }
}

void ScorecardView::paintEvent(QPaintEvent*)
{
    paintCard(this);
}

// --- CompareCell

CompareCell::CompareCell(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CompareCell::setScore(const std::optional<MetricScore>& score)
{
    // Two empty scores are equal as well, so a cell that stays without a score is not repainted.
    if (score == score_) return;
    score_ = score;
    update();
}

QString CompareCell::text() const
{
    return score_ ? compareCellValue(*score_) : missingValue();
}

QColor CompareCell::textColour() const
{
    return score_ ? valueColourOf(*score_) : withOpacity(secondaryColour(), 0.5);
}

QSize CompareCell::sizeHint() const
{
    // Only a small minimum wish: the cells expand, and the equal stretch in their line shares the
    // width between A and B.
    return {40, QFontMetrics(caption2Mono()).height()};
}

void CompareCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    // Without a score there is no dot, and the placeholder starts at the left edge. With one, the
    // dot covers 0 to 7 and the text starts at 12.
    double x = 0;
    if (score_) {
        paintDot(p, QPointF(3.5, h / 2), 7, dotColourOf(*score_));
        x = 12;
    }
    p.setFont(caption2Mono());
    p.setPen(textColour());
    p.drawText(QRectF(x, 0, width() - x, h), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- ABCompareView

ABCompareView::ABCompareView(SimulatorModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* column = cardColumn(this);
    const QColor secondary = secondaryColour();

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PanelTitle(QStringLiteral("rectangle.split.2x1"), QStringLiteral("A / B COMPARE"),
                                     PanelTitle::captionTitleFont(), this),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    clear_ = makeButton(QStringLiteral("Clear"), {}, ButtonLook::borderless);
    header->addWidget(clear_);
    column->addLayout(header);
    connect(clear_, &QPushButton::clicked, this, [this] { clearSnapshots(model_); });

    hint_ = makeLabel(QStringLiteral("Capture Snapshot A and Snapshot B (same scenario, different tuning) to compare "
                                     "them here \u2014 values, ratings, and which wins per metric."),
                      TextStyle::caption2, QFont::Normal, secondary);
    hint_->setWordWrap(true);
    column->addWidget(hint_);

    // The table and the hint above take turns: refresh shows the table once any snapshot exists
    // and the hint while there is none.
    table_ = new QWidget(this);
    auto* rows = new QVBoxLayout(table_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    // Stands in for the metric titles in the head line. With the same width and the same spacing
    // of 8, the A column starts at 84 + 8 = 92 in the head and in every metric line.
    auto* corner = new QWidget(table_);
    corner->setFixedWidth(titleWidth);
    head->addWidget(corner, 0, Qt::AlignTop);
    QFont small = ui::font(TextStyle::caption2);
    small.setPixelSize(9);
    QFont summaryFont = monospacedFont(TextStyle::caption2);
    summaryFont.setPixelSize(8);
    for (Column& c : columns_) {
        auto* box = new QWidget(table_);
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(1);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(5);
        c.slot = makeLabel({}, TextStyle::caption2, QFont::Bold);
        c.grade = makeLabel({}, TextStyle::caption, QFont::Black);
        c.score = makeLabel({}, TextStyle::caption2, QFont::Normal, secondary);
        c.score->setFont(ui::font(TextStyle::caption2, QFont::Normal, true));
        titleLine->addWidget(c.slot);
        titleLine->addWidget(c.grade);
        titleLine->addWidget(c.score);
        titleLine->addStretch(1);
        stack->addLayout(titleLine);
        c.status = new LiveText(small, box);
        c.status->setStretch(true);
        stack->addWidget(c.status);
        // The whole summary, however many lines it takes: the values that differ come last.
        c.summary = makeLabel({}, TextStyle::caption2, QFont::Normal, withOpacity(secondary, 0.7));
        c.summary->setFont(summaryFont);
        c.summary->setTextFormat(Qt::RichText);
        c.summary->setWordWrap(true);
        // Ignoring its own width keeps a long summary from widening its column; the two boxes then
        // share the space evenly through their equal stretch.
        c.summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        c.summary->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        stack->addWidget(c.summary);
        head->addWidget(box, 1, Qt::AlignTop);
    }
    rows->addLayout(head);
    rows->addWidget(new Divider(0.4, Qt::Horizontal, table_));
    for (const TuningMetric metric : allTuningMetrics) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* title = makeLabel(qtext(tuningMetricTitle(metric)), TextStyle::caption2, QFont::Normal, secondary);
        title->setFixedWidth(titleWidth);
        line->addWidget(title);
        auto* a = new CompareCell(table_);
        auto* b = new CompareCell(table_);
        line->addWidget(a, 1);
        line->addWidget(b, 1);
        rows->addLayout(line);
        // Cells are stored in the order of allTuningMetrics, while cell() looks them up by the
        // metric's numeric value. That list therefore has to follow the enum's order from zero
        // without gaps, or scores land in the wrong line.
        cells_.emplace_back(a, b);
    }
    column->addWidget(table_);
    refresh(FieldSet::all());
}

CompareCell* ABCompareView::cell(TuningMetric metric, int column) const
{
    const auto& pair = cells_[static_cast<std::size_t>(metric)];
    // Column 0 is A; any other number gives B.
    return column == 0 ? pair.first : pair.second;
}

void ABCompareView::refresh(const FieldSet& changed)
{
    // Everything here comes from the two snapshots, so the model's other changes cost no more than
    // this test.
    if (!changed.hasAny({SimulatorModel::Field::snapshotA, SimulatorModel::Field::snapshotB})) return;
    const auto& a = model_.snapshotA();
    const auto& b = model_.snapshotB();
    const bool any = a || b;
    clear_->setEnabled(any);
    hint_->setVisible(!any);
    table_->setVisible(any);
    // The hidden cells keep their old scores; the next capture comes through here and sets them
    // all before they are seen.
    if (!any) return;
    // Both columns are redone even if one snapshot changed, because each highlights its
    // differences from the other: capturing B also alters the marks in A.
    showColumn(0, a, b);
    showColumn(1, b, a);
    for (const TuningMetric metric : allTuningMetrics) {
        // A slot without a snapshot clears its cells, so no score from an earlier capture stays
        // beside "not captured".
        cell(metric, 0)->setScore(a ? a->card.score(metric) : std::nullopt);
        cell(metric, 1)->setScore(b ? b->card.score(metric) : std::nullopt);
    }
}

void ABCompareView::showColumn(int column, const std::optional<SimulatorModel::TuningSnapshot>& snapshot,
                               const std::optional<SimulatorModel::TuningSnapshot>& other)
{
    Column& c = columns_[column];
    const QColor secondary = secondaryColour();
    // The labels hidden in this branch are shown again one by one below. A label hidden here
    // without a matching show() would stay away after the next capture.
    if (!snapshot) {
        c.slot->setText(column == 0 ? QStringLiteral("A \u2014") : QStringLiteral("B \u2014"));
        c.grade->hide();
        c.score->hide();
        c.status->setText(QStringLiteral("not captured"));
        c.status->setColour(withOpacity(secondary, 0.6));
        c.summary->hide();
        return;
    }
    c.slot->setText(qtext(snapshot->slot));
    c.grade->setText(qtext(snapshot->card.grade));
    setTextColour(c.grade, gradeColour(snapshot->card.overall));
    c.grade->show();
    c.score->setText(qformat("%.0f", snapshot->card.overall));
    c.score->show();
    c.status->setText(qtext(snapshot->scenarioName));
    c.status->setColour(secondary);
    // With no other snapshot this stays empty instead of becoming an empty text, which tells
    // summaryMarkup to emphasise nothing.
    const auto otherSummary = other ? std::optional(other->tuningSummary) : std::nullopt;
    // Rich text takes opaque colours: a dim grey for what both share, the text colour for the
    // values that differ.
    c.summary->setText(
        summaryMarkup(snapshot->tuningSummary, otherSummary, greyLevel(0.45), palette().color(QPalette::WindowText)));
    c.summary->show();
}

void ABCompareView::paintEvent(QPaintEvent*)
{
    paintCard(this);
}

}  // namespace varn::ui
