// The inspector's lower cards: lead room, operator framing, realism and connection.
#include "Varn/ui/simulator/InspectorCards.hpp"

#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/simulator/AdvancedDisclosure.hpp"
#include "Varn/ui/simulator/SimulatorControls.hpp"
#include "Varn/ui/simulator/SimulatorLook.hpp"
#include "Varn/ui/simulator/ValueSlider.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace varn::ui {

namespace {

// Shared by the "Current lead" and "Framing bias" readouts, so a change of face here shows in both
// cards.
QFont calloutMono()
{
    return ui::font(TextStyle::callout, QFont::Normal, true);
}

// A text from the rig on one line: control characters become blanks.
QString singleLine(QString text)
{
    // Line and paragraph separators are tested by value because Unicode gives them categories of
    // their own, outside Other_Control. Each match is replaced one for one, so the length stays
    // the same and "A\r\nB" becomes "A  B" with two blanks.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

}  // namespace

// --- LeadRoomCard

QString currentLeadText(double x)
{
    // The blank in front stands where a minus sign would, as the "% .2f" below also leaves one for
    // positive offsets, so the digits do not shift when the sign changes. For example 0.12 gives "
    // 0.12 · subject right" and -0.3 gives "-0.30 · subject left".
    if (std::fabs(x) <= 0.001) return QStringLiteral(" 0.00 \u00b7 centered");
    return qformat("% .2f \u00b7 %s", x, x < 0 ? "subject left" : "subject right");
}

// Both numbers are rounded to whole degrees, so a speed of -21.6 with a vMax of 24 reads "LOW
// HEADROOM · 22°/s vs vMax 24".
QString lowHeadroomText(double subjectSpeedDegPerSec, double vMax)
{
    return qformat("LOW HEADROOM \u00b7 %.0f\u00b0/s vs vMax %.0f", std::fabs(subjectSpeedDegPerSec), vMax);
}

LeadRoomCard::LeadRoomCard(SimulatorModel& model, UserDefaults& defaults, QWidget* parent) : CardContent(model, parent)
{
    QVBoxLayout* col = column();
    const QColor mint = colour(NamedColour::mint);
    const QColor orange = colour(NamedColour::orange);

    // The switch sits in the card's own column, not in leadGroup_: showModel() hides that group
    // while lead room is off, and a switch inside it could then not be used to turn lead room on
    // again.
    addSwitch(col, QStringLiteral("Lead a walking subject"), QStringLiteral("figure.walk.motion"), mint,
              paramsBinding(model_, &ControlParams::leadRoomEnabled));

    lead_ = new LiveText(calloutMono(), this);
    // As many characters as the longest reading while the offset stays below 10. The pairing
    // itself never occurs, since a minus sign goes with "subject left".
    lead_->setSampleText(QStringLiteral("-0.00 \u00b7 subject right"));
    col->addWidget(captioned(QStringLiteral("Current lead"), lead_));

    lowHeadroom_ = new QWidget(this);
    auto* warning = new QHBoxLayout(lowHeadroom_);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(6);
    auto* gauge = new QLabel(lowHeadroom_);
    gauge->setPixmap(symbolPixmap(QStringLiteral("gauge.with.dots.needle.67percent"), orange, 12, devicePixelRatioF()));
    warning->addWidget(gauge);
    // The ui:: prefix is needed inside the cards: an unqualified font() would find QWidget::font()
    // first.
    lowHeadroomText_ = new LiveText(ui::font(TextStyle::caption2, QFont::Normal, true), lowHeadroom_);
    lowHeadroomText_->setColour(orange);
    lowHeadroomText_->setSampleText(QStringLiteral("LOW HEADROOM \u00b7 000\u00b0/s vs vMax 00"));
    warning->addWidget(lowHeadroomText_);
    warning->addStretch(1);
    // The warning comes and goes while the subject walks; its line stays reserved so the
    // controls below hold still under the pointer.
    retainSpaceWhenHidden(lowHeadroom_);
    col->addWidget(lowHeadroom_);

    QVBoxLayout* group = nullptr;
    // addGroup() returns the widget to show or hide and hands back its layout through the pointer.
    // Everything added to that layout, the advanced section included, disappears together when
    // lead room is switched off.
    leadGroup_ = addGroup(col, &group);
    addSlider(group, QStringLiteral("Max lead (center\u2194third)"), paramsBinding(model_, &ControlParams::leadRoomMax),
              0, 0.45, {}, "%.2f", 1);
    advanced_ = new AdvancedDisclosure(QStringLiteral("leadRoom"), defaults, this);
    group->addWidget(advanced_);
    QVBoxLayout* adv = advanced_->contentLayout();
    // The parameter runs from 0 to 1 and is displayed times 100, so a gain of 0.35 reads as 35.
    // The other sliders here use a display scale of 1 and show the stored value.
    addSlider(adv, QStringLiteral("Velocity feedforward"), paramsBinding(model_, &ControlParams::feedForwardGain), 0,
              1, QStringLiteral("% of speed"), "%.0f", 100);
    addSlider(adv, QStringLiteral("Responsiveness"), paramsBinding(model_, &ControlParams::leadResponse), 0, 1.5, {},
              "%.2f", 1);
    // The range starts at 0.1, not 0, so this slider cannot set the smoothing time to zero.
    addSlider(adv, QStringLiteral("Smoothing"), paramsBinding(model_, &ControlParams::leadSmoothingTau), 0.1, 1,
              QStringLiteral("s"), "%.2f", 1);
    // The whole range is only 0.2 wide, so a third decimal is shown to make changes smaller than
    // 0.01 visible.
    addSlider(adv, QStringLiteral("Walk threshold"), paramsBinding(model_, &ControlParams::leadVelThreshold), 0, 0.2,
              QStringLiteral("/s"), "%.3f", 1);
}

// Ignores which fields changed and reads again everything the card shows beyond its bound
// controls. The lead readout and the warning lie outside leadGroup_, so they keep following the
// model while lead room is off.
void LeadRoomCard::showModel(const FieldSet&)
{
    const double x = model_.panLeadOffset();
    lead_->setText(currentLeadText(x));
    // The same 0.001 limit as in currentLeadText(), so the muted colour goes with the word
    // "centered". Change the two together.
    lead_->setColour(std::fabs(x) <= 0.001 ? secondaryColour() : colour(NamedColour::mint));
    const bool low = model_.isLowHeadroom();
    lowHeadroom_->setVisible(low);
    // The text is only written while the warning is visible; a hidden row keeps its old numbers
    // until the next warning replaces them. The ui:: prefix picks the free function, which the
    // card's accessor of the same name would otherwise hide.
    if (low) lowHeadroomText_->setText(ui::lowHeadroomText(model_.subjectSpeedDegPerSec(), model_.params().vMax));
    leadGroup_->setVisible(model_.params().leadRoomEnabled);
}

// --- FramingTrimCard

FramingTrimCard::FramingTrimCard(SimulatorModel& model, QWidget* parent)
    : CardContent(model, parent), trimBinding_(panTrimBinding(model))
{
    QVBoxLayout* col = column();

    bias_ = new LiveText(calloutMono(), this);
    bias_->setSampleText(QStringLiteral("-0.00"));
    col->addWidget(captioned(QStringLiteral("Framing bias"), bias_));

    auto* trimRow = new QHBoxLayout;
    trimRow->setSpacing(8);
    minus_ = makeButton({}, QStringLiteral("minus"), ButtonLook::bordered, true, {}, true);
    plus_ = makeButton({}, QStringLiteral("plus"), ButtonLook::bordered, true, {}, true);
    trim_ = new QSlider(Qt::Horizontal, this);
    // QSlider works in integers, so the trim range of 0.8 is cut into 800 positions of 0.001 each,
    // with position 400 as the centre. A single step is then 10 positions, or 0.01, and a page
    // step 100 positions, or 0.1.
    trim_->setRange(0, trimPositions);
    trim_->setSingleStep(trimPositions / 80);
    trim_->setPageStep(trimPositions / 8);
    trim_->setFixedHeight(18);
    trimRow->addWidget(minus_, 1);
    trimRow->addWidget(trim_, 3);
    trimRow->addWidget(plus_, 1);
    col->addLayout(trimRow);
    connect(minus_, &QPushButton::clicked, this, [this] { nudge(-nudgeStep); });
    connect(plus_, &QPushButton::clicked, this, [this] { nudge(nudgeStep); });
    // Maps a position back to a trim: 600 gives -0.4 + 0.8 * 600 / 800 = 0.2. valueChanged also
    // fires when code moves the slider, which is why showModel() blocks signals before it does so.
    // This must stay the inverse of the fraction computed there.
    connect(trim_, &QSlider::valueChanged, this,
            [this](int position) { trimBinding_.set(-0.4 + 0.8 * double(position) / trimPositions); });

    auto* recentreRow = new QHBoxLayout;
    recentreRow->setSpacing(8);
    recentreTrim_ = makeButton(QStringLiteral("Re-center trim"), QStringLiteral("arrow.left.and.right"),
                               ButtonLook::bordered, true, {}, true);
    recentreRig_ = makeButton(QStringLiteral("Re-center rig"), QStringLiteral("scope"), ButtonLook::bordered, true, {},
                              true);
    recentreRow->addWidget(recentreTrim_);
    recentreRow->addWidget(recentreRig_);
    col->addLayout(recentreRow);
    // Clears both places that hold a trim: nudge() starts from the trim source's value, while
    // showModel() displays the model's.
    connect(recentreTrim_, &QPushButton::clicked, this, [this] {
        model_.trimSource().resetTrim();
        model_.setPanTrim(0);
    });
    connect(recentreRig_, &QPushButton::clicked, this, [this] { model_.resetSimulation(); });
    addDivider(col);

    auto* heading = makeLabel(QStringLiteral("FRAMING MEMORY"), TextStyle::caption2, QFont::DemiBold,
                              secondaryColour());
    QFont headingFont = ui::font(TextStyle::caption2, QFont::DemiBold);
    headingFont.setPixelSize(10);
    heading->setFont(tracked(headingFont, 0.8));
    col->addWidget(heading);

    auto* slotBox = new QWidget(this);
    slotLayout_ = new QVBoxLayout(slotBox);
    slotLayout_->setContentsMargins(0, 0, 0, 0);
    slotLayout_->setSpacing(10);
    col->addWidget(slotBox);
    // Needs slotLayout_ to exist already. It appends rows without removing earlier ones, so it is
    // to run once only.
    buildSlots();
}

// Builds one row per framing slot, using the count at construction. A row's place in slots_ equals
// its slot index in the model, and showModel() and the button accessors rely on that.
void FramingTrimCard::buildSlots()
{
    for (int i = 0; i < model_.framingSlots().count(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        SlotRow slot;
        slot.dot = new StatusDot(8, this);
        // Slots count from 0 in the model and from 1 on screen, so index 0 is labelled "Slot 1".
        // The cast makes the argument match %lld.
        auto* name = makeLabel(qformat("Slot %lld", (long long)(i + 1)), TextStyle::caption);
        name->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
        name->setFixedWidth(50);
        slot.store = makeButton(QStringLiteral("Store"));
        slot.recall = makeButton(QStringLiteral("Recall"));
        row->addWidget(slot.dot);
        row->addWidget(name);
        row->addStretch(1);
        row->addWidget(slot.store);
        row->addWidget(slot.recall);
        slotLayout_->addLayout(row);
        // The index is captured by value, because the loop variable is gone by the time a button
        // is clicked.
        connect(slot.store, &QPushButton::clicked, this, [this, i] { model_.storeFramingSlot(i); });
        connect(slot.recall, &QPushButton::clicked, this, [this, i] { model_.recallFramingSlot(i); });
        slots_.push_back(slot);
    }
}

void FramingTrimCard::nudge(double delta)
{
    // From the trim source's own value, as a controller's encoder would step it.
    const double trim = model_.trimSource().nudgePanTrim(delta);
    // Limits what reaches the model to the slider's range: if the source returns 0.41 after a step
    // of 0.02, the model gets 0.4.
    model_.setPanTrim(std::min(0.4, std::max(-0.4, trim)));
}

// Repaints the readout, the slider and the slot rows from the model, whichever fields changed. The
// slider is the delicate part, since it is both an input and a display of the same trim.
void FramingTrimCard::showModel(const FieldSet&)
{
    const double trim = model_.panTrim();
    const bool offCentre = std::fabs(trim) > 0.000001;
    bias_->setText(qformat("% .2f", trim));
    bias_->setColour(offCentre ? colour(NamedColour::cyan) : secondaryColour());
    // Not the same as offCentre for a NaN trim: each comparison with NaN is false, so the negated
    // test leaves the button enabled and the user can put the trim back to 0.
    recentreTrim_->setEnabled(!(std::fabs(trim) < 0.000001));
    // While the user holds the handle, the model does not move it, or it would jump under the
    // pointer. A refresh after release brings it back in line.
    if (!trim_->isSliderDown()) {
        // Without the blocker, setValue() would emit valueChanged and write the trim back to the
        // model, rounded to the nearest 0.001.
        const QSignalBlocker block(trim_);
        // A trim of 0.1 gives 0.5 / 0.8 = 0.625 and so position 500. Values beyond the range rest
        // at the ends. NaN and infinity are sent to the middle, since NaN would pass through
        // std::clamp and has no meaningful integer from lround.
        const double fraction = std::isfinite(trim) ? std::clamp((trim + 0.4) / 0.8, 0.0, 1.0) : 0.5;
        // Rounded, not truncated: a product that lands just below a whole number, such as
        // 419.9999, would otherwise put the handle one position too low.
        trim_->setValue(int(std::lround(fraction * trimPositions)));
    }
    const FramingSlots& memory = model_.framingSlots();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        const bool occupied = memory.isOccupied(int(i));
        slots_[i].dot->setColour(occupied ? colour(NamedColour::green) : withOpacity(secondaryColour(), 0.3));
        // Recall is available only for a slot that holds something, while Store stays enabled so
        // an occupied slot can be stored again.
        slots_[i].recall->setEnabled(occupied);
    }
}

// --- RealismCard

RealismCard::RealismCard(SimulatorModel& model, UserDefaults& defaults, QWidget* parent) : CardContent(model, parent)
{
    // Both of this card's values are bound through a getter and setter pair, so the common refresh
    // covers them and the card's showModel() is empty.
    addSlider(column(), QStringLiteral("Latency"),
              propertyBinding(model_, &SimulatorModel::latencyMs, &SimulatorModel::setLatencyMs), 0, 200,
              QStringLiteral("ms"), "%.0f", 1);
    // No member keeps this pointer: nothing needs it after construction, and the Qt parent deletes
    // it with the card.
    auto* advanced = new AdvancedDisclosure(QStringLiteral("realism"), defaults, this);
    column()->addWidget(advanced);
    addSlider(advanced->contentLayout(), QStringLiteral("Detection noise \u03c3"),
              propertyBinding(model_, &SimulatorModel::detectionNoiseSigma, &SimulatorModel::setDetectionNoiseSigma), 0,
              0.05, {}, "%.3f", 1);
}

// --- ConnectionCard

ConnectionCard::ConnectionCard(SimulatorModel& model, RigConnectionService& connection, QWidget* parent)
    : CardContent(model, parent), connection_(connection)
{
    // The card keeps only a reference to the connection service, which must therefore outlive it.
    // Name and handshake come from that service; the status rows, events and buttons go through
    // the model.
    QVBoxLayout* col = column();
    const QColor secondary = secondaryColour();

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    headerIcon_ = new QLabel(this);
    // The same 14 points at which showModel() draws the symbol, so swapping the icon does not move
    // the header text.
    headerIcon_->setFixedSize(14, 14);
    headerText_ = new LiveText(ui::font(TextStyle::caption, QFont::DemiBold), this);
    headerText_->setStretch(true);
    header->addWidget(headerIcon_);
    header->addWidget(headerText_, 1);
    col->addLayout(header);

    auto* status = new QVBoxLayout;
    status->setContentsMargins(0, 2, 0, 2);
    status->setSpacing(4);
    const QFont valueFont = ui::font(TextStyle::caption2, QFont::DemiBold, true);
    // The order is fixed: showModel() and statusValue() address these rows by index, 0 for State
    // up to 4 for E-STOP. A row inserted in the middle shifts the ones after it.
    for (const char* label : {"State", "Status seq", "Watchdog", "Drivers", "E-STOP"}) {
        auto* row = new QHBoxLayout;
        row->addWidget(makeLabel(QString::fromUtf8(label), TextStyle::caption2, QFont::Normal, secondary));
        row->addStretch(1);
        auto* value = new LiveText(valueFont, this);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The longest word shown in the four rows that hold a single word.
        value->setSampleText(QStringLiteral("E-STOPPED"));
        row->addWidget(value);
        status->addLayout(row);
        values_.push_back(value);
    }
    // Row 1 holds a sequence number and a rate, so it gets a longer sample with seven digits and
    // three digits.
    values_[1]->setSampleText(QStringLiteral("0000000  \u00b7  000 Hz"));
    lastEvent_ = new LiveText(ui::font(TextStyle::caption2, QFont::Normal, true), this);
    lastEvent_->setStretch(true);
    lastEvent_->setColour(secondary);
    // Pressing E-STOP brings the first event: its line is reserved so that "Clear E-stop"
    // stays where the pointer is.
    retainSpaceWhenHidden(lastEvent_);
    status->addWidget(lastEvent_);
    col->addLayout(status);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->setSpacing(8);
    eStop_ = makeButton(QStringLiteral("E-STOP"), QStringLiteral("hand.raised.fill"), ButtonLook::bordered, false,
                        colour(NamedColour::red));
    clearEStop_ = makeButton(QStringLiteral("Clear E-stop"), QStringLiteral("arrow.counterclockwise"),
                             ButtonLook::bordered, false);
    buttons->addWidget(eStop_);
    buttons->addWidget(clearEStop_);
    buttons->addStretch(1);
    col->addLayout(buttons);
    // Acts on the click itself, with no question asked first.
    connect(eStop_, &QPushButton::clicked, this, [this] { model_.eStop(); });
    connect(clearEStop_, &QPushButton::clicked, this, [this] { model_.clearLinkEStop(); });

    auto* note = makeLabel(QStringLiteral("Backend is set in Settings \u2192 Rig & Calibration \u2192 Connection."),
                           TextStyle::caption2, QFont::Normal, secondary);
    note->setWordWrap(true);
    note->setContentsMargins(0, 2, 0, 0);
    col->addWidget(note);
}

void ConnectionCard::showModel(const FieldSet&)
{
    const QColor secondary = secondaryColour();
    // "Connected" only once the rig has answered: at once for the emulation, after the
    // first status line for a serial rig.
    const bool connected = model_.linkClient() && connection_.linkStatus().handshakeOK;
    // Shown in both states: alone while not connected, and after "Connected · " once the handshake
    // is done.
    const QString name = qtext(connection_.targetDisplayName());
    const QString symbol = connected ? QStringLiteral("dot.radiowaves.left.and.right")
                                     : QStringLiteral("bolt.horizontal.circle");
    // Renders the pixmap only when the symbol changes. Colour and symbol both follow from
    // connected, so comparing the symbol is enough; a colour that depended on anything else would
    // need its own check. headerSymbol_ starts empty, so the first refresh always draws the icon.
    if (symbol != headerSymbol_) {
        headerSymbol_ = symbol;
        headerIcon_->setPixmap(
            symbolPixmap(symbol, connected ? colour(NamedColour::green) : secondary, 14, devicePixelRatioF()));
    }
    headerText_->setText(connected ? QStringLiteral("Connected \u00b7 ") + name : name);

    struct State {
        const char* text;
        QColor colour;
    };
    // Starts as DISABLED, which serves the disabled case and any value the switch does not name.
    // With no default label, compilers can warn when a new RigState is left out.
    State state{"DISABLED", secondary};
    switch (model_.linkRigState()) {
    case RigState::disabled: break;
    case RigState::enabled: state = {"ENABLED", colour(NamedColour::green)}; break;
    case RigState::estopped: state = {"E-STOPPED", colour(NamedColour::red)}; break;
    case RigState::homing: state = {"HOMING", colour(NamedColour::blue)}; break;
    }
    values_[0]->setText(QString::fromUtf8(state.text));
    values_[0]->setColour(state.colour);
    // For example sequence 42 at a rate of 10 reads "42  ·  10 Hz".
    values_[1]->setText(QString::number(model_.linkLastSeq()) + QStringLiteral("  \u00b7  ") +
                        wholeNumberText(model_.linkStatusRateHz()) + QStringLiteral(" Hz"));
    values_[1]->setColour(secondary);
    const bool tripped = model_.linkWatchdogTripped();
    values_[2]->setText(tripped ? QStringLiteral("TRIPPED") : QStringLiteral("OK"));
    values_[2]->setColour(colour(tripped ? NamedColour::orange : NamedColour::green));
    // Read separately from the State row above, which comes from linkRigState(), so the two rows
    // can be compared.
    const bool enabled = model_.linkEnabled();
    values_[3]->setText(enabled ? QStringLiteral("ENABLED") : QStringLiteral("DISABLED"));
    values_[3]->setColour(enabled ? colour(NamedColour::green) : secondary);
    const bool latched = model_.linkEStopped();
    values_[4]->setText(latched ? QStringLiteral("LATCHED") : QStringLiteral("clear"));
    values_[4]->setColour(latched ? colour(NamedColour::red) : secondary);

    const auto& event = model_.linkLastEvent();
    lastEvent_->setVisible(event.has_value());
    if (event) lastEvent_->setText(QStringLiteral("last event \u00b7 ") + singleLine(qtext(*event)));

    // Disabled once the link reports a latched stop; from then on the clear button is the one to
    // use.
    eStop_->setEnabled(!latched);
    // A stop latched on the rig or in the shared stop is cleared here; the operator's lock-out
    // is lifted only by the operator's resume, and the button says so.
    const RigHold hold = model_.verdict(RigCommandKind::enable);
    // Either sign of a latched stop is enough: the link's own report or the verdict on an enable
    // command. A lock-out without a latched link leaves the button disabled.
    clearEStop_->setEnabled(latched || hold == RigHold::stopLatched);
    // Set on each refresh, so the explanation is removed again when the lock-out ends.
    clearEStop_->setToolTip(hold == RigHold::lockedOut
                                ? QStringLiteral("The operator's emergency stop holds the rig \u2014 resume it in the "
                                                 "operator window")
                                : QString());
}

}  // namespace varn::ui
