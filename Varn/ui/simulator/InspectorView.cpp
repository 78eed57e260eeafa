#include "Varn/ui/simulator/InspectorView.hpp"

#include "Varn/ui/simulator/InspectorCards.hpp"
#include "Varn/ui/simulator/SectionCard.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varn::ui {

const std::vector<QString>& InspectorView::cardTitles()
{
    static const std::vector<QString> titles = {
        QStringLiteral("Scorecard"), QStringLiteral("Subject & Scenario"), QStringLiteral("Tracking Feel"),
        QStringLiteral("Lead Room"), QStringLiteral("Operator"),           QStringLiteral("Realism"),
        QStringLiteral("Connection")};
    return titles;
}

InspectorView::InspectorView(SimulatorModel& model, RigConnectionService& connection, UserDefaults& defaults,
                             QWidget* parent)
    : QScrollArea(parent), model_(model)
{
    setFixedWidth(panelWidth);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The side panel's material: a shade lighter than the window behind it.
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(38, 38, 41));
    setPalette(p);
    viewport()->setAutoFillBackground(true);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    // The column takes the viewport's width, never its own wish: a long text or a row of
    // buttons gives way instead of sliding under the scroll bar.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(columnMargin, columnMargin, columnMargin, columnMargin);
    column->setSpacing(16);
    setWidget(content);

    const auto& titles = cardTitles();
    // The factories run later, when a card is first expanded: they hold pointers.
    SimulatorModel* m = &model_;
    UserDefaults* d = &defaults;
    RigConnectionService* c = &connection;
    addCard(titles[0], QStringLiteral("checklist"), colour(NamedColour::green),
            QStringLiteral("A live report card for your current settings on the running scenario: each line grades one "
                           "quality (settle, framing, smoothness\u2026) and the big letter is the overall grade. Open "
                           "Help for how to read it."),
            [m] { return new ScoringCard(*m); }, defaults);
    addCard(titles[1], QStringLiteral("figure.walk"), colour(NamedColour::teal),
            QStringLiteral("Sets up the person the rig is following \u2014 pick a one-click Scenario for a realistic "
                           "rehearsal, or hand-tune how they move, sway, and get lost or hidden."),
            [m] { return new SubjectScenarioCard(*m); }, defaults);
    addCard(titles[2], QStringLiteral("slider.horizontal.3"), colour(NamedColour::blue),
            QStringLiteral("How the rig chases the subject. Start from a Preset, then the two essentials: Deadband (how "
                           "much wobble to ignore) and Max speed (how fast it can swing). Fine-grained knobs are under "
                           "Advanced."),
            [m, d] { return new TrackingFeelCard(*m, *d); }, defaults);
    addCard(titles[3], QStringLiteral("arrow.left.and.right.righttriangle.left.righttriangle.right"),
            colour(NamedColour::mint),
            QStringLiteral("When the subject walks, the rig aims a little AHEAD of them so there's open space to walk "
                           "into \u2014 it looks intentional, not chasing. Turn it on and set how far ahead with Max "
                           "lead."),
            [m, d] { return new LeadRoomCard(*m, *d); }, defaults);
    addCard(titles[4], QStringLiteral("dial.medium"), colour(NamedColour::cyan),
            QStringLiteral("Manual framing on top of the auto-tracking: nudge the framing off-center and the rig HOLDS "
                           "it there, re-center, or store/recall favorite framings."),
            [m] { return new FramingTrimCard(*m); }, defaults);
    addCard(titles[5], QStringLiteral("antenna.radiowaves.left.and.right"), colour(NamedColour::indigo),
            QStringLiteral("Makes the simulation behave like real gear: Latency is the lag between the world moving and "
                           "the rig reacting. The detection-noise knob is under Advanced."),
            [m, d] { return new RealismCard(*m, *d); }, defaults);
    addCard(titles[6], QStringLiteral("cable.connector"), colour(NamedColour::blue),
            QStringLiteral("The control loop talks to the rig over a serial protocol: it sends velocity setpoints at "
                           "50 Hz and reads the rig's angle back from status messages. The backend \u2014 the software "
                           "MOCK ARDUINO (no hardware) or a real USB port \u2014 is chosen in Settings \u2192 Rig & "
                           "Calibration \u2192 Connection."),
            [m, c] { return new ConnectionCard(*m, *c); }, defaults);
    column->addStretch(1);
    refresh(FieldSet::all());
}

SectionCard* InspectorView::addCard(const QString& title, const QString& symbol, const QColor& tint,
                                    const QString& info, std::function<QWidget*()> content, UserDefaults& defaults)
{
    auto* card = new SectionCard(title, symbol, tint, info, std::move(content), defaults, widget());
    widget()->layout()->addWidget(card);
    cards_.push_back(card);
    // A body built or shown again starts from the model's present state.
    connect(card, &SectionCard::expandedChanged, this, [card](bool expanded) {
        if (!expanded) return;
        if (auto* body = dynamic_cast<ModelView*>(card->content())) body->refresh(FieldSet::all());
    });
    return card;
}

SectionCard* InspectorView::card(const QString& title) const
{
    for (SectionCard* c : cards_)
        if (c->title() == title) return c;
    return nullptr;
}

void InspectorView::refresh(const FieldSet& changed)
{
    QWidget* anchor = widgetUnderPointer();
    const int anchorY = anchor ? viewportY(anchor) : 0;
    for (SectionCard* card : cards_) {
        if (!card->isExpanded()) continue;
        if (auto* body = dynamic_cast<ModelView*>(card->content())) body->refresh(changed);
    }
    if (anchor) holdStill(anchor, anchorY);
    else if (slack() > 0) setSlack(0);  // the pointer has gone: the gap closes
}

QWidget* InspectorView::widgetUnderPointer() const
{
    // Entering and leaving keep this flag for the viewport and all it holds; asking the
    // display where the pointer is waits for an answer, so only then is it asked.
    if (!isVisible() || !viewport()->underMouse()) return nullptr;
    const QPoint global = QCursor::pos();
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(global))) return nullptr;
    QWidget* under = widget()->childAt(widget()->mapFromGlobal(global));
    return under;
}

int InspectorView::viewportY(const QWidget* w) const
{
    return w->mapTo(viewport(), QPoint(0, 0)).y();
}

int InspectorView::slack() const
{
    return widget()->layout()->contentsMargins().top() - columnMargin;
}

void InspectorView::setSlack(int slack)
{
    widget()->layout()->setContentsMargins(columnMargin, columnMargin + std::max(0, slack), columnMargin, columnMargin);
}

void InspectorView::holdStill(QWidget* anchor, int y)
{
    // Rows shown or hidden lay the column out again only when their requests are handled,
    // one level of nesting per round; handle them now, before anything is painted, and undo
    // the anchor's move.
    QPointer<QWidget> guard(anchor);
    QScrollBar* bar = verticalScrollBar();
    for (int pass = 0; pass < 4 && guard; ++pass) {
        for (int round = 0; round < 12; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!guard || !guard->isVisible()) return;
        const int moved = viewportY(guard) - y;
        if (moved == 0) return;
        if (moved > 0) {
            // Something above grew: close the kept gap first, then scroll down.
            if (const int fromSlack = std::min(slack(), moved); fromSlack > 0) setSlack(slack() - fromSlack);
            else if (bar->value() < bar->maximum()) bar->setValue(bar->value() + moved);
            else return;
        } else {
            // Something above shrank: scroll up while there is room, then keep a gap.
            if (const int up = std::min(-moved, bar->value()); up > 0) bar->setValue(bar->value() - up);
            else setSlack(slack() - moved);
        }
    }
}

}  // namespace varn::ui
