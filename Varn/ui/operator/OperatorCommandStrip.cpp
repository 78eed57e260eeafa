/*
 * Turns the model's readouts into a band of labelled values and health badges. Each delivery from
 * the change feed reaches refresh, which passes over sets that touch none of its inputs and
 * otherwise lets CommandStripContent::of work out the texts, tones and tooltips without touching a
 * widget. show compares the result with what is on display and writes to the widgets only if they
 * differ. The cells and badges are created once in the constructor; rebuildLayout rearranges them
 * when the size class changes, and paintEvent draws the background and the separator lines.
 */
#include "Varn/ui/operator/OperatorCommandStrip.hpp"

#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/vision/VisionSubjectTracker.hpp"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace varn::ui {

namespace {

using Content = CommandStripContent;

// Same order as CommandStripContent::badges: watchdog, over-demand, limit, tilt off, pan off. The
// index alone ties a badge's width, colour and content together.
constexpr int badgeWidths[5] = {76, 94, 68, 58, 58};
constexpr int badgeSpacing = 4;
// 76 + 94 + 68 + 58 + 58 = 354, and four gaps of 4 bring it to 370. It is not computed from the
// widths above, so a change there has to be repeated here.
constexpr int healthWidth = 370;  // the five badges and their gaps
constexpr int unlockWidth = 80;
constexpr int statePairSpacing = 8;

const QString rigLiveTip = QStringLiteral("Rig state as last reported by the firmware over the status stream");
const QString feedbackLiveTip = QStringLiteral(
    "Measured rig angles reported by the firmware: pan / tilt (tilt turns orange at its soft limit)");
const QString staleFailedTip = QStringLiteral(
    "No contact with the rig — the serial port reported a failure. The state and angles shown are the last ones "
    "received, not live. Varn is retrying; if it does not recover, quit and relaunch to reset the link.");
const QString staleQuietTip = QStringLiteral(
    "No status frames from the rig. The state and angles shown are the last ones received, not live. Varn is "
    "retrying; if it does not recover, quit and relaunch to reset the link.");

QString lostRigTip(const std::string& label)
{
    return qtext(label) + QStringLiteral(
                              " is lost — Mock Arduino stands in while Varn retries the port. Nothing is sent to the "
                              "rig, and its state and angles are unknown until it answers again.");
}

Content::Text rigStateText(const OperatorReadout::Link& link)
{
    // Stale is tested before lost, so a link that is both reads STALE. The reported rigState
    // counts only when neither applies.
    if (link.stale) return {QStringLiteral("STALE"), Tone::red};
    if (link.lostRigLabel) return {QStringLiteral("LOST"), Tone::orange};
    switch (link.rigState) {
    case RigState::disabled: return {QStringLiteral("disabled"), Tone::secondary};
    case RigState::enabled: return {QStringLiteral("enabled"), Tone::green};
    case RigState::estopped: return {QStringLiteral("E-STOP"), Tone::red};
    case RigState::homing: return {QStringLiteral("homing"), Tone::blue};
    }
    // Reached only by a value outside the four enumerators.
    return {QStringLiteral("disabled"), Tone::secondary};
}

// The readouts come from the emulation standing in for a lost rig. (A stale link wins: it
// shows the last values received.)
bool emulationStandsIn(const OperatorReadout::Link& link) { return link.lostRigLabel && !link.stale; }

// COMMANDED PAN, RIG and FEEDBACK P/T with their tooltips.
void fillRigNumbers(Content& c, const OperatorReadout::State& state, const OperatorReadout::Motion& motion,
                    const OperatorReadout::Link& link)
{
    c.rig = rigStateText(link);
    // Same precedence as rigStateText, so the tooltip explains the word shown in the RIG cell.
    if (link.stale) {
        c.rigTooltip = link.transportFailed ? staleFailedTip : staleQuietTip;
    } else if (link.lostRigLabel) {
        c.rigTooltip = lostRigTip(*link.lostRigLabel);
    } else {
        c.rigTooltip = rigLiveTip;
    }
    // Without live contact the angles need the same explanation as the rig state, so they reuse
    // its tooltip.
    c.feedbackTooltip = link.stale || link.lostRigLabel ? c.rigTooltip : feedbackLiveTip;

    // While the emulation stands in for a lost rig its numbers are not the rig's: the rig is
    // neither driven nor heard.
    if (emulationStandsIn(link)) {
        c.commandedPan = {QStringLiteral("—"), Tone::secondary};
        c.commandedTooltip = c.rigTooltip;
        // The slash belongs to the pan half, because the two halves are coloured separately and
        // show() joins them without adding anything between.
        c.feedbackPan = {QStringLiteral("— / "), Tone::secondary};
        c.feedbackTilt = {QStringLiteral("—"), Tone::secondary};
        return;
    }
    // The same command in two units, degrees and motor steps per second. The plus in the format
    // gives the step rate a sign in both directions, so 340 reads +340.
    c.commandedPan = {signedText(motion.panVelocityCommand, 0, QStringLiteral(" °/s")) +
                          qformat("   %+lld st/s", static_cast<long long>(motion.commandedPanStepsPerSec)),
                      Tone::cyan};
    const Tone panTone = link.stale ? Tone::redDim : Tone::secondary;
    // The rig reports its pan within [0, 360): shown in the heading's form beside it.
    c.feedbackPan = {panText(motion.rigPanAngleDeg, 1) + QStringLiteral(" / "), panTone};
    // Orange marks the tilt limit on a live link only. On a stale one both angles stay dim red,
    // since the limit may no longer hold.
    c.feedbackTilt = {signedText(motion.rigTiltAngleDeg, 1, QStringLiteral("°")),
                      state.atTiltLimit && !link.stale ? Tone::orange : panTone};
}

// Frames the value label of a cell: its title above it.
QLabel* valueOf(QWidget* cell)
{
    // Depends on the object name that cell() gives the label; findChild returns null for a widget
    // without such a child.
    return cell->findChild<QLabel*>(QStringLiteral("value"));
}

// `palette` is the strip's: its cells take it over only after the strip hears of a change.
void setText(QLabel* label, const Content::Text& text, const QPalette& palette)
{
    label->setText(text.text);
    setTextColour(label, toneColour(text.tone, palette, barSurface(palette)));
}

}  // namespace

// Works from its arguments alone, so equal readouts give equal contents and show() can skip them.
// Later assignments to state override earlier ones: tracking and lock first, then a held rig, with
// a lost rig above both.
CommandStripContent CommandStripContent::of(const OperatorReadout::State& state, const OperatorReadout::Motion& motion,
                                            const OperatorReadout::Link& link, bool tiltMotorEnabled,
                                            bool panMotorEnabled)
{
    Content c;
    // Tracking off wins over a lock: with tracking disabled and locked set, the cell reads OFF.
    if (!state.trackingEnabled) c.state = {QStringLiteral("OFF"), Tone::secondary};
    else if (state.locked) c.state = {QStringLiteral("TRACKING"), Tone::green};
    else c.state = {QStringLiteral("SEARCHING"), Tone::orange};
    // Whatever the loop does, it drives the emulation, not the rig.
    if (link.lostRigLabel) {
        // Only the lost label decides here, not staleness. When both are set, STATE reads NO RIG
        // while the RIG cell reads STALE.
        c.state = {QStringLiteral("NO RIG"), Tone::orange};
    } else if (state.trackingEnabled && link.motionHeld) {
        // Tracking is on but the engine may not move the rig yet: say so, and why.
        c.state = {QStringLiteral("HELD"), Tone::orange};
        c.stateTooltip = QStringLiteral("Rig held still — ") + qtext(*link.motionHeld);
    }

    // The sign is dropped, so a subject moving at -12 degrees per second shows the same figure as
    // one moving at 12.
    c.subject = {fixedText(std::fabs(motion.subjectSpeedDegPerSec), 0, QStringLiteral(" °/s")),
                 state.headroomSlip ? Tone::orange : Tone::secondary};
    // The magnitude is tested, so -0.05 is mint as much as 0.05, while exactly 0.02 still counts
    // as no lead.
    c.lead = {signedText(motion.panLeadOffset, 2),
              std::fabs(motion.panLeadOffset) > 0.02 ? Tone::mint : Tone::secondary};
    c.heading = {panText(motion.virtualHeadingDeg, 1),
                 state.atPanLimit ? Tone::orange : Tone::secondary};
    fillRigNumbers(c, state, motion, link);

    // The flags and the tilt limit of the emulation standing in for a lost rig are not the rig's.
    const bool rigHeard = !emulationStandsIn(link);
    // Every firmware flag goes through this test, so none of them can light a badge while the
    // emulation stands in. On a stale link the last received flags still show.
    const auto flag = [&](RigFlags f) { return rigHeard && link.flags.contains(f); };
    const bool tiltFlag = flag(RigFlags::tiltAtSoftLimit);
    // A rig in its emergency stop takes no V line by design: its watchdog trip is the stop's.
    c.badges[0] = {QStringLiteral("WATCHDOG"), flag(RigFlags::watchdogTripped) && !link.eStopped, {}};
    c.badges[1] = {QStringLiteral("OVER-DEMAND"), flag(RigFlags::overDemand), {}};
    // One badge serves the limits, and tilt is named before pan when both are set. tiltFlag
    // already includes the rigHeard test; the model's own tilt limit needs it added.
    c.badges[2] = {state.atTiltLimit    ? QStringLiteral("TILT LIMIT")
                   : state.atPanLimit   ? QStringLiteral("PAN LIMIT")
                                        : QStringLiteral("LIMIT"),
                   tiltFlag || (rigHeard && state.atTiltLimit),
                   state.atTiltLimit ? QStringLiteral("Tilt is at its soft limit — the rig will refuse further tilt in "
                                                      "that direction until it comes back inside the limit (Rig → "
                                                      "Recall / Re-zero)")
                   : tiltFlag        ? QStringLiteral("A rig soft limit is being held")
                                     : QString()};
    // The two motor badges follow the model's enable settings rather than the link's flags, so
    // they can show even while the rig is lost.
    c.badges[3] = {QStringLiteral("TILT OFF"), !tiltMotorEnabled, {}};
    c.badges[4] = {QStringLiteral("PAN OFF"), !panMotorEnabled, {}};
    // Has to come after the five assignments above, since it reads their shown flags.
    c.healthPlaceholder = std::none_of(c.badges.begin(), c.badges.end(), [](const Badge& b) { return b.shown; });
    c.unlockShown = state.hasLock;
    return c;
}

OperatorCommandStrip::Spacing OperatorCommandStrip::spacingFor(SizeClass size)
{
    const bool compact = size == SizeClass::compact;
    const int item = compact ? 8 : 12;
    // The wider of the tracker group and the rig group at their minimum widths.
    const int firstColumn = std::max(158 + item + 54 + item + 40, 62 + item + 114);
    // With the compact gap of 8 the tracker group needs 158 + 8 + 54 + 8 + 40 = 268 and the rig
    // group 62 + 8 + 114 = 184, so the column is 268 wide; with a gap of 12 it is 276 against 188.
    // The 158 is the state cell's 70, the pair's gap of 8 and Unlock's 80. The other numbers
    // repeat the minimum widths the constructor passes to cell(), so both places must change
    // together.
    return {item, compact ? 10 : 14, compact ? 10 : 14, firstColumn};
}

OperatorCommandStrip::OperatorCommandStrip(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent)
    : QWidget(parent), model_(model)
{
    stateCell_ = cell(QStringLiteral("STATE"), 70);
    unlock_ = new QPushButton(QStringLiteral("Unlock"), this);
    unlock_->setFont(ui::font(TextStyle::caption));
    unlock_->setIcon(
        labelledSymbolIcon(QStringLiteral("lock.open"), unlock_->palette().color(QPalette::ButtonText), 11));
    unlock_->setIconSize(labelledSymbolSize(11));
    unlock_->setAutoDefault(false);
    unlock_->setToolTip(QStringLiteral(
        "Release the lock on the current subject — tap a person in the preview (or use Auto-lock) to lock a new one"));
    unlock_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Invisible while nothing is locked, but its place stays reserved.
    QSizePolicy keep = unlock_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    unlock_->setSizePolicy(keep);
    // Without a tracker a click does nothing. The button is not hidden here; it goes when a later
    // readout no longer reports a lock.
    connect(unlock_, &QPushButton::clicked, this, [this] {
        if (VisionSubjectTracker* tracker = model_.tracker()) tracker->engine().unlock();
    });

    statePair_ = new QWidget(this);
    auto* pair = new QHBoxLayout(statePair_);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(statePairSpacing);
    pair->addWidget(stateCell_, 0, Qt::AlignBottom);
    // The frame fixes Unlock's place at 80 whatever the button's own width, which is what the
    // first column's width in spacingFor counts on.
    auto* unlockFrame = new QWidget(statePair_);
    unlockFrame->setFixedWidth(unlockWidth);
    auto* unlockRow = new QHBoxLayout(unlockFrame);
    unlockRow->setContentsMargins(0, 0, 0, 0);
    unlockRow->addWidget(unlock_, 0, Qt::AlignLeft | Qt::AlignBottom);
    unlock_->setParent(unlockFrame);
    pair->addWidget(unlockFrame, 0, Qt::AlignBottom);

    subjectCell_ = cell(QStringLiteral("SUBJECT"), 54);
    leadCell_ = cell(QStringLiteral("LEAD"), 40);
    commandedCell_ = cell(QStringLiteral("COMMANDED PAN"), 158);
    headingCell_ = cell(QStringLiteral("HEADING"), 54);
    rigCell_ = cell(QStringLiteral("RIG"), 62);
    feedbackCell_ = cell(QStringLiteral("FEEDBACK P/T"), 114);
    // Pan and tilt can differ in colour within this one label, so it takes markup where the other
    // cells take plain text.
    valueOf(feedbackCell_)->setTextFormat(Qt::RichText);

    // The health block: its title over the placeholder and the five badges in one box.
    health_ = new QWidget(this);
    auto* healthColumn = new QVBoxLayout(health_);
    healthColumn->setContentsMargins(0, 0, 0, 0);
    healthColumn->setSpacing(2);
    auto* healthTitle = new QLabel(QStringLiteral("HEALTH"), health_);
    healthTitle->setFont(sectionTitleFont());
    setTextColour(healthTitle, TextTone::secondary);
    healthColumn->addWidget(healthTitle);
    auto* box = new QWidget(health_);
    box->setFixedWidth(healthWidth);
    healthPlaceholder_ = new QLabel(missingValue(), box);
    healthPlaceholder_->setFont(monospacedFont(TextStyle::callout, QFont::DemiBold));
    setTextColour(healthPlaceholder_, TextTone::secondary);
    QSizePolicy keepPlaceholder = healthPlaceholder_->sizePolicy();
    keepPlaceholder.setRetainSizeWhenHidden(true);
    healthPlaceholder_->setSizePolicy(keepPlaceholder);
    auto* badgeRow = new QWidget(box);
    auto* badges = new QHBoxLayout(badgeRow);
    badges->setContentsMargins(0, 0, 0, 0);
    badges->setSpacing(badgeSpacing);
    const QColor badgeColours[5] = {colour(NamedColour::orange), colour(NamedColour::orange),
                                    colour(NamedColour::yellow), colour(NamedColour::orange),
                                    colour(NamedColour::orange)};
    for (int i = 0; i < 5; ++i) {
        // The text stays empty until show() fills it in; only the colour and width are settled
        // here.
        badges_[std::size_t(i)] = new CapsuleBadge(QString(), badgeColours[i], badgeWidths[i], 0, badgeRow);
        badges->addWidget(badges_[std::size_t(i)], 0, Qt::AlignVCenter);
    }
    badges->addStretch(1);
    // The taller of the two sets the height, so swapping the placeholder for badges never moves
    // the rest of the strip.
    const int rowHeight = std::max(healthPlaceholder_->sizeHint().height(), badges_[0]->sizeHint().height());
    box->setFixedHeight(rowHeight);
    // Placeholder and badge row cover the same rectangle without a layout. They can overlap
    // because the placeholder shows only when no badge does.
    healthPlaceholder_->setGeometry(0, 0, healthWidth, rowHeight);
    badgeRow->setGeometry(0, 0, healthWidth, rowHeight);
    healthColumn->addWidget(box);

    for (auto& s : separators_) s = separator();

    connect(&feed, &OperatorChangeFeed::changed, this, &OperatorCommandStrip::refresh);
    // All cells, badges and separators must exist by now, because rebuildLayout arranges them and
    // refresh writes into them. Passing every change makes the first refresh run without waiting
    // for the feed.
    rebuildLayout();
    refresh(OperatorChanges::all());
}

// Builds a title over a value. The object names given here are how valueOf and valueLabel find the
// two labels again. The minimum width sits on the value label, so a short text does not narrow the
// cell, while a longer one can still widen it.
QWidget* OperatorCommandStrip::cell(const QString& title, int minimumWidth)
{
    auto* cell = new QWidget(this);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* titleLabel = new QLabel(title, cell);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setFont(sectionTitleFont());
    setTextColour(titleLabel, TextTone::secondary);
    column->addWidget(titleLabel);
    auto* value = new QLabel(cell);
    value->setObjectName(QStringLiteral("value"));
    value->setTextFormat(Qt::PlainText);
    value->setFont(monospacedFont(TextStyle::callout, QFont::DemiBold));
    value->setMinimumWidth(minimumWidth);
    column->addWidget(value);
    cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return cell;
}

QWidget* OperatorCommandStrip::separator()
{
    // A 1 x 28 pt line with a gap on each side, drawn by the strip (see paintEvent).
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("separator"));
    // Only the height is settled here; the width depends on the size class and is set by
    // rebuildLayout.
    line->setFixedHeight(28);
    return line;
}

QLabel* OperatorCommandStrip::valueLabel(const QString& title) const
{
    // Compares the whole title, as in "FEEDBACK P/T", and gives null for an unknown one. The
    // HEALTH title does not carry this object name and so is not found.
    for (QLabel* label : findChildren<QLabel*>(QStringLiteral("title")))
        if (label->text() == title) return valueOf(label->parentWidget());
    return nullptr;
}

void OperatorCommandStrip::setSizeClass(SizeClass size)
{
    // The constructor has already laid the strip out for the initial size class, so setting that
    // one again costs nothing.
    if (size == size_) return;
    size_ = size;
    rebuildLayout();
}

void OperatorCommandStrip::rebuildLayout()
{
    // The widgets stay; only the arrangement and the gaps change with the size class.
    const Spacing s = spacingFor(size_);
    // Both gaps plus the line itself: a gap of 10 gives a width of 21, a gap of 14 gives 29.
    for (QWidget* line : separators_) line->setFixedWidth(2 * s.separatorGap + 1);
    if (QLayout* old = layout()) {
        // Detach the widgets from the old layout tree before it goes.
        std::function<void(QLayout*)> release = [&](QLayout* l) {
            // Works depth first. A nested layout is its own item, so it is emptied and then
            // deleted here; deleting a widget's item leaves the widget alive.
            while (QLayoutItem* item = l->takeAt(0)) {
                if (QLayout* inner = item->layout()) release(inner);
                delete item;
            }
        };
        release(old);
        // A widget accepts only one layout, so the old one must be gone before the new outer
        // layout is installed on the strip.
        delete old;
    }
    // Some of these may still sit inside a first-column holder. Moving them back to the strip
    // keeps them from being deleted along with it. A change of parent hides a widget, which is why
    // they are shown again at the end.
    for (QWidget* w : {statePair_, subjectCell_, leadCell_, commandedCell_, headingCell_, rigCell_, feedbackCell_, health_})
        w->setParent(this);

    auto group = [&](std::initializer_list<QWidget*> members) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(s.item);
        for (QWidget* w : members) row->addWidget(w, 0, Qt::AlignBottom);
        return row;
    };
    // Puts a group into a holder of fixed width, with the stretch taking up the slack. The object
    // name lets the next rebuild find and delete the holder; that search runs before any new
    // holder is made, so it matches old ones only.
    auto framed = [&](QHBoxLayout* content, int width) {
        auto* frame = new QHBoxLayout;
        frame->setContentsMargins(0, 0, 0, 0);
        frame->setSpacing(0);
        frame->addLayout(content);
        frame->addStretch(1);
        auto* holder = new QWidget(this);
        holder->setLayout(frame);
        holder->setFixedWidth(width);
        holder->setObjectName(QStringLiteral("firstColumn"));
        return holder;
    };
    // Old first-column holders are empty now.
    for (QWidget* w : findChildren<QWidget*>(QStringLiteral("firstColumn"), Qt::FindDirectChildrenOnly))
        w->deleteLater();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 10, 14, 10);
    outer->setSpacing(8);
    if (size_ == SizeClass::wide) {
        auto* row = new QHBoxLayout;
        // No spacing between groups, because the separators' own widths already contain the gaps.
        row->setSpacing(0);
        row->addLayout(group({statePair_, subjectCell_, leadCell_}));
        row->addWidget(separators_[0], 0, Qt::AlignBottom);
        row->addLayout(group({commandedCell_, headingCell_}));
        row->addWidget(separators_[1], 0, Qt::AlignBottom);
        row->addLayout(group({rigCell_, feedbackCell_}));
        row->addWidget(separators_[2], 0, Qt::AlignBottom);
        row->addWidget(health_, 0, Qt::AlignBottom);
        row->addStretch(1);
        // The stretch before it can shrink to nothing; this fixed spacing is what remains as the
        // minimum trailing space.
        row->addSpacing(s.trailing);
        outer->addLayout(row);
    } else {
        auto* first = new QHBoxLayout;
        first->setSpacing(0);
        first->addWidget(framed(group({statePair_, subjectCell_, leadCell_}), s.firstColumn), 0, Qt::AlignBottom);
        first->addWidget(separators_[0], 0, Qt::AlignBottom);
        first->addLayout(group({commandedCell_, headingCell_}));
        first->addStretch(1);
        outer->addLayout(first);
        auto* second = new QHBoxLayout;
        second->setSpacing(0);
        // Same fixed width as the holder in the first row, so the separators of both rows stand
        // one above the other.
        second->addWidget(framed(group({rigCell_, feedbackCell_}), s.firstColumn), 0, Qt::AlignBottom);
        second->addWidget(separators_[1], 0, Qt::AlignBottom);
        second->addWidget(health_, 0, Qt::AlignBottom);
        second->addStretch(1);
        second->addSpacing(s.trailing);
        outer->addLayout(second);
    }
    // Two rows need one separator each, so the third has no place in their layout and is hidden.
    separators_[2]->setVisible(size_ == SizeClass::wide);
    for (QWidget* w : {statePair_, subjectCell_, leadCell_, commandedCell_, headingCell_, rigCell_, feedbackCell_,
                       health_, separators_[0], separators_[1]})
        w->show();
    // The size hint differs between one row and two, so the parent's layout has to ask again. The
    // repaint is needed because the separator lines are painted by the strip itself.
    updateGeometry();
    update();
}

void OperatorCommandStrip::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    // These five are exactly the inputs passed to CommandStripContent::of below; a new input there
    // needs its property added here, or the strip will not follow it. Camera and MIDI map marks do
    // not concern it.
    if (!changes.hasAny({P::readoutState, P::readoutMotion, P::readoutLink, P::tiltMotorEnabled, P::panMotorEnabled}))
        return;
    show(CommandStripContent::of(model_.readoutState(), model_.readoutMotion(), model_.readoutLink(),
                                 model_.tiltMotorEnabled(), model_.panMotorEnabled()));
}

void OperatorCommandStrip::show(const CommandStripContent& c)
{
    // shown_ covers the first call: a content equal to the default one would otherwise be taken
    // for already displayed and the labels would stay blank.
    if (shown_ && c == content_) return;
    shown_ = true;
    content_ = c;
    setText(valueOf(stateCell_), c.state, palette());
    stateCell_->setToolTip(c.stateTooltip);
    setText(valueOf(subjectCell_), c.subject, palette());
    setText(valueOf(leadCell_), c.lead, palette());
    setText(valueOf(commandedCell_), c.commandedPan, palette());
    commandedCell_->setToolTip(c.commandedTooltip);
    setText(valueOf(headingCell_), c.heading, palette());
    setText(valueOf(rigCell_), c.rig, palette());
    rigCell_->setToolTip(c.rigTooltip);
    const QPalette& pal = palette();
    const QColor surface = barSurface(pal);
    // The texts are escaped because this label interprets markup. Passing all four values to one
    // arg() call fills the places in a single pass, so a percent sign inside a value is not taken
    // for another place. HexArgb keeps the colour's alpha, which the default name() drops.
    valueOf(feedbackCell_)
        ->setText(QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
                      .arg(toneColour(c.feedbackPan.tone, pal, surface).name(QColor::HexArgb), c.feedbackPan.text.toHtmlEscaped(),
                           toneColour(c.feedbackTilt.tone, pal, surface).name(QColor::HexArgb),
                           c.feedbackTilt.text.toHtmlEscaped()));
    feedbackCell_->setToolTip(c.feedbackTooltip);
    unlock_->setVisible(c.unlockShown);
    for (std::size_t i = 0; i < badges_.size(); ++i) {
        badges_[i]->setText(c.badges[i].text);
        badges_[i]->setShown(c.badges[i].shown);
        // A hidden badge may still carry a tooltip in the content, as the limit badge does when
        // the tilt limit comes from the emulation, so it is cleared here.
        badges_[i]->setToolTip(c.badges[i].shown ? c.badges[i].tooltip : QString());
    }
    healthPlaceholder_->setVisible(c.healthPlaceholder);
}

void OperatorCommandStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Before the first show() there is nothing to recolour, and the constructor's refresh will use
    // the palette of that moment.
    if (event->type() != QEvent::PaletteChange || !shown_) return;
    // The content itself has not changed, so without this show() would return early and keep the
    // colours of the old palette.
    shown_ = false;
    show(content_);
}

void OperatorCommandStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBarBackground(p, QRectF(rect()), palette());
    const QColor line = withOpacity(secondaryText(palette()), 0.25);
    for (QWidget* s : separators_) {
        // In the two-row layouts the third separator is hidden and its geometry is left over from
        // before, so it must not be drawn.
        if (!s->isVisible()) continue;
        const QRect g = s->geometry();
        // A separator 21 wide covers 0 to 20 with its centre at 10, which leaves 10 on each side
        // of the line.
        p.fillRect(QRect(g.center().x(), g.top(), 1, g.height()), line);
    }
}

}  // namespace varn::ui
