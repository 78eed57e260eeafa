/*
 * Shows one learnable MIDI action with its current binding and the buttons to learn or remove it.
 * The buttons only send requests to the input manager; the visible state is derived anew from the
 * manager in refresh(). The owner has to call refresh() on each of its rows when a learn starts or
 * ends, since one row's learn disables the Learn buttons of the others.
 */
#include "Varn/ui/settings/MidiLearnRow.hpp"

#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace varn::ui {

// The parameter is moved into `item_`, so the body reads the member and never `item`.
MidiLearnRow::MidiLearnRow(MidiActionUI item, MidiInputManager& midi, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), midi_(midi)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* label = new QLabel(item_.label, this);
    label->setFont(ui::font(TextStyle::callout, QFont::Medium));
    label->setFixedWidth(kLabelWidth);
    row->addWidget(label);

    binding_ = new QLabel(this);
    binding_->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
    binding_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The binding text takes the spare width, which keeps the buttons of stacked rows aligned at
    // the right.
    row->addWidget(binding_, 1);

    learn_ = smallButton("Learn", QString(), this);
    learn_->setMinimumWidth(56);
    // Kept in a member because refresh() swaps the tooltip for another text while MIDI is
    // unavailable and needs this one back.
    learnHelp_ = "Press, then move or press the control on the device to bind it to " + item_.label;
    row->addWidget(learn_);

    unbind_ = symbolButton("xmark.circle.fill", secondaryText(palette()), 14, "Remove the binding of " + item_.label,
                           this);
    row->addWidget(unbind_);

    // Learning again on the row that is learning keeps that learn running.
    connect(learn_, &QPushButton::clicked, this, [this] { midi_.startLearn(item_.action); });
    // Nothing is redrawn here; the row shows "unbound" once the owner calls refresh().
    connect(unbind_, &QToolButton::clicked, this, [this] {
        midi_.updateMap([this](MidiMap& map) {
            map.unbind(item_.action);
            return true;
        });
    });
    refresh();
}

QString MidiLearnRow::bindingText(const MidiSourceID& source)
{
    const bool cc = source.kind == MidiSourceID::Kind::cc;
    // Tests whether a channel is present, not its value: channel 0 with controller 7 gives "CC ch0
    // #7", and no channel gives "CC #7".
    if (!source.channel) return cc ? QStringLiteral("CC #%1").arg(source.number) : QStringLiteral("Note %1").arg(source.number);
    return cc ? QStringLiteral("CC ch%1 #%2").arg(*source.channel).arg(source.number)
              : QStringLiteral("Note ch%1 %2").arg(*source.channel).arg(source.number);
}

void MidiLearnRow::refresh()
{
    // Null when the action has no binding. The pointer is used only within this call and is not
    // stored.
    const MidiBinding* binding = midi_.map().binding(item_.action);
    if (binding) {
        binding_->setText(bindingText(binding->source));
        setTextColour(binding_, colour(NamedColour::cyan));
    } else {
        binding_->setText("unbound");
        // Given as a function of the palette rather than a fixed colour, unlike the cyan of a
        // bound row.
        setTextColour(binding_,
                      TextColour::ofPalette([](const QPalette& p) { return withOpacity(secondaryText(p), 0.6); }));
    }

    const auto learning = midi_.learningAction();
    const bool learningThis = learning && *learning == item_.action;
    learn_->setText(learningThis ? QStringLiteral("…") : QStringLiteral("Learn"));
    // One action learns at a time, and none while no MIDI message can arrive.
    const bool available = !midi_.unavailableReason().has_value();
    // While "Pan jog (rig)" is learning, its own button stays enabled and shows "…", and the other
    // rows' buttons are off. With no learn running, each is enabled as long as MIDI is available.
    learn_->setEnabled(available && (!learning || learningThis));
    learn_->setToolTip(available ? learnHelp_ : QStringLiteral("MIDI is unavailable — nothing can be learned until it "
                                                               "works (see above)"));

    unbind_->setEnabled(binding != nullptr);
    // Dimmed instead of hidden, so the row keeps its layout whether or not a binding exists.
    setOpacity(unbind_, binding ? 1.0 : 0.25);
}

}  // namespace varn::ui
