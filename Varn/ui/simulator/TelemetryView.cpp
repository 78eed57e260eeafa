/*
 * Shows the telemetry panel: a scrolling chart of control error and pan velocity, four summary
 * figures, and the controls that start a step test and set its angle. TelemetryView passes each
 * set of changed fields to the chart and the figures, which decide for themselves whether to
 * repaint, while the button and the stepper write to the model. The chart reads the model's
 * samples anew at each paint, whereas the figures keep formatted cells and compare them with new
 * ones.
 */
#include "Varn/ui/simulator/TelemetryView.hpp"

#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varn::ui {

namespace {

using Field = SimulatorModel::Field;

constexpr double labelWidth = 56;

// The legend: a short bar in the series colour and its name, for each series.
class ChartLegend final : public QWidget {
public:
    explicit ChartLegend(QWidget* parent) : QWidget(parent)
    {
        setFont(monospacedFont(TextStyle::caption2));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        int w = 0;
        // Per series: a bar of 12, a gap of 4 and the name. The 12 added at the end is the single
        // space between the two series, matching the steps in paintEvent().
        for (const auto& [name, c] : series()) w += 12 + 4 + fm.horizontalAdvance(name);
        return {w + 12, fm.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QFontMetricsF fm(font());
        double x = 0;
        const double mid = height() / 2.0;
        p.setFont(font());
        for (const auto& [name, c] : series()) {
            p.fillRect(QRectF(x, mid - 1, 12, 2), c);
            x += 16;
            p.setPen(white(0.70));
            p.drawText(QPointF(x, mid - fm.height() / 2 + fm.ascent()), name);
            x += fm.horizontalAdvance(name) + 12;
        }
    }

private:
    // The one list that both measuring and painting use. Its colours have to match those of the
    // traces in TelemetryChart::paintEvent().
    static std::array<std::pair<QString, QColor>, 2> series()
    {
        return {{{QStringLiteral("error"), colour(NamedColour::yellow)},
                 {QStringLiteral("pan \u00b0/s"), colour(NamedColour::cyan)}}};
    }
};

// A stepper showing a value as "15°": the arrows step it, the text is not edited.
class DegreeStepper final : public QSpinBox {
public:
    explicit DegreeStepper(QWidget* parent) : QSpinBox(parent)
    {
        if (auto* edit = findChild<QLineEdit*>()) edit->setReadOnly(true);
    }

protected:
    QString textFromValue(int value) const override { return qformat("%.0f\u00b0", double(value)); }
};

}  // namespace

// A polyline 1.5 points wide. Qt strokes a wide polyline as one self-overlapping polygon,
// which costs milliseconds at 600 points; in runs of eight segments the joins stay and the
// cost falls tenfold.
void drawTrace(QPainter& p, const QPolygonF& points, const QColor& colour)
{
    constexpr qsizetype run = 8;
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    // Each run starts on the last point of the one before, so the line has no gaps: 20 points give
    // runs of 0 to 8, 8 to 16 and 16 to 19. The condition needs two points left, so 17 points end
    // after the second run and fewer than two draw nothing.
    for (qsizetype i = 0; i + 1 < points.size(); i += run)
        p.drawPolyline(points.constData() + i, int(std::min(run + 1, points.size() - i)));
}

// --- TelemetryChart

TelemetryChart::TelemetryChart(SimulatorModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(40);
}

// Zero lies on the middle, limit on the top edge and -limit on the bottom, as y grows downwards;
// values beyond are held at the edge.
double TelemetryChart::yOf(double value, double h)
{
    const double mid = h / 2;
    return mid - std::clamp(value, -limit, limit) * mid / limit;
}

// The newest time falls on the right edge and one span earlier on the left. Older samples get a
// negative x and are cut off by the clip in paintEvent().
double TelemetryChart::xOf(double t, double tEnd, double w)
{
    return (t - (tEnd - span)) / span * w;
}

// The floor keeps paintEvent() from dividing velocities by zero when vMax is 0.
double TelemetryChart::velocityScale(double vMax)
{
    return std::max(vMax, 0.0001);
}

QString TelemetryChart::scaleCaption(double s)
{
    return qformat("\u00b1 vMax %.0f\u00b0/s   error \u00b11", s);
}

// The 6 and 9 are the text's top left corner and have to agree with the point paintEvent() draws
// at; the plate reaches 3 past the text at the sides and 1 above and below.
QRectF TelemetryChart::captionPlate(const QString& caption, const QFont& font)
{
    const QFontMetricsF fm(font);
    return QRectF(6, 9, fm.horizontalAdvance(caption), fm.height()).adjusted(-3, -1, 3, 1);
}

void TelemetryChart::refresh(const FieldSet& changed)
{
    if (changed.hasAny({Field::telemetry, Field::params})) update();
}

void TelemetryChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRectF frame(rect());
    p.fillRect(frame, greyLevel(0.06));
    p.setRenderHint(QPainter::Antialiasing);

    const double w = frame.width();
    const double h = frame.height();
    if (w > 1 && h > 1) {
        p.save();
        p.setClipRect(frame);
        const auto& samples = model_.telemetry();  // one look per repaint
        const double tEnd = samples.empty() ? 0 : samples.back().time;
        const double s = velocityScale(model_.params().vMax);
        // The band is in units of the error, so it goes through yOf() unscaled, like the error
        // trace; velocities are divided by s first, which puts vMax at 1.
        const double band = model_.params().deadbandEnter;
        const double top = yOf(band, h);
        const double bottom = yOf(-band, h);
        const QColor green = colour(NamedColour::green);

        fillPixelRect(p, QRectF(0, top, w, bottom - top), withOpacity(green, 0.10));
        // One-pixel lines on whole pixels: no smoothing needed.
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen dashed(withOpacity(green, 0.25), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashed.setDashPattern({3, 3});
        p.setPen(dashed);
        for (const double y : {top, bottom}) {
            // A band wide enough to reach the lower edge gives y = h, one row past the last; the
            // minimum brings the line back into view.
            const double row = std::min(std::floor(y), h - 1);
            p.drawLine(QPointF(0, row), QPointF(w, row));
        }
        fillPixelRect(p, QRectF(0, h / 2 - 0.5, w, 1), white(0.25));
        p.setRenderHint(QPainter::Antialiasing);

        // One sample makes no line, so only the band and the middle line are drawn until there are
        // two.
        if (samples.size() >= 2) {
            // Kept as members: clear() leaves their capacity in place, so a repaint need not
            // allocate again.
            velocity_.clear();
            error_.clear();
            for (const TelemetrySample& sample : samples) {
                const double x = xOf(sample.time, tEnd, w);
                velocity_ << QPointF(x, yOf(sample.velocity / s, h));
                error_ << QPointF(x, yOf(sample.error, h));
            }
            p.setBrush(Qt::NoBrush);
            drawTrace(p, velocity_, withOpacity(colour(NamedColour::cyan), 0.90));
            drawTrace(p, error_, withOpacity(colour(NamedColour::yellow), 0.95));
            p.setPen(Qt::NoPen);
            p.setBrush(colour(NamedColour::yellow));
            p.drawEllipse(QRectF(error_.back().x() - 2.5, error_.back().y() - 2.5, 5, 5));

            QFont caption = monospacedFont(TextStyle::caption2);
            caption.setPixelSize(9);
            p.setFont(caption);
            // On a plate of the chart's own grey: a trace at full scale runs right under the
            // caption and would otherwise strike it through.
            const QString text = scaleCaption(s);
            const QFontMetricsF fm(caption);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(greyLevel(0.06), 0.88));
            p.drawRoundedRect(captionPlate(text, caption), 3, 3);
            p.setPen(white(0.40));
            p.drawText(QPointF(6, 9 + fm.ascent()), text);
        }
        p.restore();
    }
    // The outline is clipped with the drawing: its inner half, one pixel at 5 %.
    paintRoundedFrame(p, frame, 8, palette().color(QPalette::Window), white(0.05));
}

// --- MetricsReadout

std::array<MetricCell, 4> metricCells(const ControlMetrics& m, double step)
{
    const QColor green = colour(NamedColour::green);
    const QColor orange = colour(NamedColour::orange);

    MetricCell settle{QStringLiteral("settle"), {}, {}};
    if (m.settleTime) {
        settle.value = qformat("%.2f s", *m.settleTime);
        settle.colour = *m.settleTime <= 3.5 ? green : orange;
    } else {
        settle.value = step > 0 ? QStringLiteral("settling\u2026") : missingValue();
        settle.colour = white(0.60);
    }
    // With a step the overshoot is shown relative to it, 0.03 on a step of 0.3 giving 10%; without
    // one there is nothing to divide by, and the raw value appears with three decimals.
    MetricCell overshoot{QStringLiteral("overshoot"),
                         step > 0.000001 ? qformat("%.0f%%", m.overshoot / step * 100) : qformat("%.3f", m.overshoot),
                         m.overshoot < 0.000001 ? green : orange};
    MetricCell rms{QStringLiteral("RMS err"), qformat("%.3f", m.rmsError), white(0.85)};
    // The colour follows the unrounded share: 0.998 reads 100% but stays white, and only above
    // 0.999 does it turn green.
    MetricCell inFrame{QStringLiteral("in-frame"), qformat("%.0f%%", m.fractionInFrame * 100),
                       m.fractionInFrame > 0.999 ? green : white(0.85)};
    return {settle, overshoot, rms, inFrame};
}

MetricsReadout::MetricsReadout(SimulatorModel& model, QWidget* parent)
    : QWidget(parent), model_(model), cells_(metricCells(model.metrics(), model.stepMagnitude()))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MetricsReadout::refresh(const FieldSet& changed)
{
    if (!changed.hasAny({Field::metrics, Field::stepMagnitude})) return;
    auto next = metricCells(model_.metrics(), model_.stepMagnitude());
    bool same = true;
    // Labels are left out of the comparison since metricCells() gives each position a fixed one.
    for (std::size_t i = 0; i < 4; ++i)
        same = same && next[i].value == cells_[i].value && next[i].colour == cells_[i].colour;
    if (same) return;
    cells_ = std::move(next);
    update();
}

QSize MetricsReadout::sizeHint() const
{
    const QFontMetrics value(ui::font(TextStyle::caption, QFont::DemiBold, true));
    const QFontMetrics label(ui::font(TextStyle::caption2));
    // Measured with a fixed text, so the size hint does not change with the figures.
    const int valueWidth = value.horizontalAdvance(QStringLiteral("settling\u2026"));
    const int column = int(labelWidth) + 6 + valueWidth;
    return {2 * column + 14, 2 * std::max(value.height(), label.height()) + 3};
}

void MetricsReadout::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QFont labelFont = ui::font(TextStyle::caption2);
    const QFont valueFont = ui::font(TextStyle::caption, QFont::DemiBold, true);
    const QFontMetricsF value(valueFont);
    const double rowHeight = std::max(value.height(), QFontMetricsF(labelFont).height());
    const double column = (width() - 14) / 2.0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Fills row by row: settle and overshoot on top, RMS err and in-frame below. i / 2 is an
        // integer division, so i = 3 gives row 1.
        const double x = (i % 2) * (column + 14);
        const double y = (i / 2) * (rowHeight + 3);
        p.setFont(labelFont);
        p.setPen(secondaryColour());
        p.drawText(QRectF(x, y, labelWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, cells_[i].label);
        p.setFont(valueFont);
        p.setPen(cells_[i].colour);
        p.drawText(QRectF(x + labelWidth + 6, y, column - labelWidth - 6, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   cells_[i].value);
    }
}

// --- TelemetryView

TelemetryView::TelemetryView(SimulatorModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(new PanelTitle(QStringLiteral("waveform.path.ecg"), QStringLiteral("TELEMETRY"),
                                     PanelTitle::captionTitleFont(), this));
    header->addStretch(1);
    header->addWidget(new ChartLegend(this));
    column->addLayout(header);

    chart_ = new TelemetryChart(model_, this);
    column->addWidget(chart_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(14);
    readout_ = new MetricsReadout(model_, this);
    bottom->addWidget(readout_, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    auto* controls = new QVBoxLayout;
    controls->setSpacing(6);
    // Created without a parent; it becomes a child of the view when bottom is added to column
    // below.
    stepTest_ = makeButton(QStringLiteral("Step test"), QStringLiteral("bolt.horizontal.fill"), ButtonLook::prominent);
    controls->addWidget(stepTest_, 0, Qt::AlignRight);
    stepSize_ = new DegreeStepper(this);
    // Raises the stepper from its initial 0 to 2. The signal is connected further down, so this
    // does not reach the model.
    stepSize_->setRange(2, 40);
    stepSize_->setSingleStep(1);
    stepSize_->setFont(ui::font(TextStyle::caption2, QFont::Normal, true));
    setTextColour(stepSize_, secondaryColour());
    stepSize_->setFixedHeight(20);
    stepSize_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(stepSize_, 0, Qt::AlignRight);
    bottom->addLayout(controls);
    column->addLayout(bottom);

    connect(stepTest_, &QPushButton::clicked, this, [this] { model_.startStepTest(); });
    connect(stepSize_, &QSpinBox::valueChanged, this, [this](int v) { model_.setStepTestAngleDeg(double(v)); });
    // Loads the model's present angle into the stepper, so the widgets above have to exist by now.
    refresh(FieldSet::all());
}

void TelemetryView::refresh(const FieldSet& changed)
{
    chart_->refresh(changed);
    readout_->refresh(changed);
    if (changed.has(Field::stepTestAngleDeg)) {
        // Without the block, setValue() could send the rounded and clamped angle back: a model
        // angle of 12.4 would become 12, and 50 would become 40.
        const QSignalBlocker block(stepSize_);
        const double angle = model_.stepTestAngleDeg();
        // lround() has no defined result for NaN or infinity, so those show the minimum, 2.
        stepSize_->setValue(std::isfinite(angle) ? int(std::lround(angle)) : stepSize_->minimum());
    }
}

}  // namespace varn::ui
