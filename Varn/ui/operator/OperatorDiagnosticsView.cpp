/*
 * Stacks a fixed header over a scrolling column of cards, each wrapping one section that works on
 * the operator model by itself. The constructor does all the work: it builds the sections in
 * display order, hands each to addCard, and keeps typed pointers for the accessors. After that the
 * view reacts to a single model property, which shows or hides the feedforward card.
 */
#include "Varn/ui/operator/OperatorDiagnosticsView.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/DiagnosticsReadoutSections.hpp"
#include "Varn/ui/operator/DiagnosticsRecorderSections.hpp"
#include "Varn/ui/operator/EventLogView.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"
#include "Varn/ui/operator/PanelCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// The header's surface: the bar material over the window.
class BarHeader final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Radius 0 gives square corners, so the bar fills the header from edge to edge. The paint is
    // translucent and relies on the window colour the view fills in behind it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintBarBackground(p, QRectF(rect()), palette(), 0);
    }
};

// Wraps a section in a titled card and appends the card to the column, so the order of calls is
// the order on screen. The section arrives without a parent and the card takes ownership of it.
// Returning the concrete type spares the caller a cast; cardOut is for callers that must reach the
// card itself later.
template <class Section>
Section* addCard(QVBoxLayout* column, QWidget* parent, const QString& title, const QString& symbol, int spacing,
                 Section* section, PanelCard** cardOut = nullptr)
{
    auto* card = new PanelCard(title, symbol, spacing, parent);
    section->setParent(card);
    card->body()->addWidget(section);
    column->addWidget(card);
    if (cardOut) *cardOut = card;
    return section;
}

}  // namespace

OperatorDiagnosticsView::OperatorDiagnosticsView(OperatorModel& model, QWidget* parent, const Clock& clock)
    : QWidget(parent), model_(model), subscriptions_(model)
{
    setFixedWidth(panelWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header on the bar surface.
    auto* header = new BarHeader(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 12, 14, 12);
    headerRow->setSpacing(8);
    auto* title = new SymbolLabel("waveform.path.ecg", "Live diagnostics", TextStyle::headline, QFont::Normal, header);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* tag = new QLabel("developer", header);
    tag->setFont(sectionTitleFont());
    setTextColour(tag, TextTone::secondary);
    headerRow->addWidget(tag);
    outer->addWidget(header);
    outer->addWidget(horizontalDivider(this));

    auto* body = new QWidget(this);
    // The body takes all height the header leaves. As the header lies outside the scroll area, it
    // stays in place while the cards move.
    outer->addWidget(body, 1);
    QVBoxLayout* column = scrollingColumn(body, 14, 14, &scroll_);
    QWidget* content = scroll_->widget();
    // Always there, so the width the cards wrap their text at never changes under them.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    telemetry_ = addCard(column, content, "Telemetry", "waveform.path.ecg", 8, new TelemetrySection(model_));
    perception_ = addCard(column, content, "Perception", "eye", 6, new PerceptionSection(model_));
    benchClip_ = addCard(column, content, "Benchmark clip", "film", 8, new BenchClipSection(model_, clock));
    latency_ = addCard(column, content, "Rig latency", "stopwatch", 8, new LatencyTestSection(model_));
    // The only section whose card is kept, because hiding the section alone would leave an empty
    // titled frame.
    feedforward_ = addCard(column, content, "Feedforward tuning (PAN)", "dial.high", 12, new FeedforwardSection(model_),
                           &feedforwardCard_);
    eventLog_ = addCard(column, content, "Event log", "list.bullet.rectangle", PanelCard::headerSpacing,
                        new EventLogView(model_));
    export_ = addCard(column, content, "Diagnostics export", "square.and.arrow.up", 6,
                      new DiagnosticsExportSection(model_));
    column->addStretch(1);

    subscriptions_.onModel([this](OperatorModel::Property p) {
        if (p == OperatorModel::Property::usingPhysicalRig)
            feedforwardCard_->setVisible(model_.usingPhysicalRig());
    });
    // Sets the starting state, as the subscription above acts only on later changes. Hiding the
    // card does not destroy the section in it.
    feedforwardCard_->setVisible(model_.usingPhysicalRig());
}

}  // namespace varn::ui
