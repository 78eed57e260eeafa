/*
 * Lays out the jog pad with the MIDI dial modes on the left and the saved framings as a row of
 * chips on the right. Clicks call the model and change no widget directly; the change feed leads
 * back to refresh, which rebuilds the whole chip row or updates the dials, depending on what
 * changed. Each chip is built for one slot index and is thrown away rather than updated. Renaming
 * goes through a prompt on an overlay, with renamingIndex_ holding the slot until the prompt is
 * saved or closed.
 */
#include "Varn/ui/operator/BelowPreviewBar.hpp"

#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/ui/common/Painting.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/operator/JogPad.hpp"
#include "Varn/ui/operator/OperatorLook.hpp"
#include "Varn/ui/operator/SheetOverlay.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace varn::ui {

namespace {

constexpr int slotDot = 7;

// The filled (saved) or hollow (empty) dot of a slot.
class SlotDot final : public QWidget {
public:
    SlotDot(bool filled, QWidget* parent) : QWidget(parent), filled_(filled)
    {
        // The extra pixel leaves room for the outline: the circle runs from 1 to 7, and a 1 px pen
        // centred on it covers 0.5 to 7.5 of the 8 px widget.
        setFixedSize(slotDot + 1, slotDot + 1);
        setObjectName(filled ? QStringLiteral("dotFilled") : QStringLiteral("dotEmpty"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0.5, 0.5, slotDot, slotDot);
        if (filled_) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour(NamedColour::green));
        } else {
            p.setPen(QPen(secondaryText(palette()), 1));
            p.setBrush(Qt::NoBrush);
        }
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    bool filled_;
};

// The small plus that adds a slot: secondary at 55 % until the pointer is over it.
class AddSlotButton final : public QToolButton {
public:
    // Takes no keyboard focus, so a click on it leaves the focus where it was.
    explicit AddSlotButton(QWidget* parent) : QToolButton(parent)
    {
        setFixedSize(18, 18);
        setAutoRaise(true);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
    }
    bool hovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        hovering_ = true;
        update();
        QToolButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        hovering_ = false;
        update();
        QToolButton::leaveEvent(event);
    }
    // Replaces the tool button's own painting, so no frame or icon of the style appears, only the
    // plus. At rest its opacity is 0.62 * 0.55, about 0.34 of the text colour.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor tint =
            hovering_ ? palette().color(QPalette::WindowText) : withOpacity(secondaryText(palette()), 0.55);
        const int side = 10;
        // The pixmap is made for the screen's pixel ratio, so it stays sharp on a scaled display,
        // while the 10 px side and the 4 px offsets are device-independent.
        p.drawPixmap((width() - side) / 2, (height() - side) / 2,
                     symbolPixmap(QStringLiteral("plus"), tint, side, devicePixelRatioF()));
    }

private:
    bool hovering_ = false;
};

// A strip that scrolls sideways with the wheel too, without scroll bars.
class SidewaysScroller final : public QScrollArea {
public:
    explicit SidewaysScroller(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content keeps its own size instead of being fitted to the viewport; otherwise there
        // would be nothing to scroll.
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint delta = event->angleDelta();
        // A sideways movement wins over a vertical one. A common wheel notch is 120, so it moves
        // the strip by 60 px; turning the wheel up moves towards the first chip, and the scroll
        // bar limits the value to its range.
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        // Accepting the event even at either end keeps a scrolling parent from moving as well.
        event->accept();
    }
};

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(sectionTitleFont());
    setTextColour(label, TextTone::secondary);
    return label;
}

}  // namespace

QString BelowPreviewBar::displayLabel(const FramingSlots& slots, int index)
{
    // A missing and an empty label are treated alike: both fall back to the position counted from
    // one, so index 0 shows "Slot 1".
    if (const auto label = slots.labelAt(index); label && !label->empty()) return QString::fromStdString(*label);
    return QStringLiteral("Slot %1").arg(index + 1);
}

// The model is kept by reference and used by the click handlers, so it must outlive the bar. The
// chips are not made here but by the refresh at the end, which needs the rows, dials and add
// column to exist.
BelowPreviewBar::BelowPreviewBar(OperatorModel& model, OperatorChangeFeed& feed, QWidget* parent)
    : QWidget(parent), model_(model)
{
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(16);

    // The jog column: the pad, then the MIDI dials when an encoder jogs the rig.
    auto* jogColumn = new QVBoxLayout;
    jogColumn->setSpacing(8);
    jogPad_ = new JogPad(model, feed, panHoldDegPerSec, tiltHoldDegPerSec, this);
    jogColumn->addWidget(jogPad_, 0, Qt::AlignLeft);
    dials_ = new QWidget(this);
    dials_->setToolTip(QStringLiteral(
        "What turning each MIDI encoder does right now. Jog physically aims the rig (while tracking it's a momentary "
        "nudge that eases back); Bias trims where tracking holds the subject. Press the encoder's button to switch."));
    auto* dialColumn = new QVBoxLayout(dials_);
    dialColumn->setContentsMargins(0, 0, 0, 0);
    dialColumn->setSpacing(5);
    dialColumn->addWidget(titleLabel(QStringLiteral("MIDI DIALS"), dials_));
    // Builds one axis row and hands its widgets back through the pointers, as refreshDials later
    // shows or hides the row and rewrites the value. The value starts without text until then.
    auto dialRow = [&](const QString& axis, QWidget** row, SymbolLabel** value) {
        *row = new QWidget(dials_);
        auto* h = new QHBoxLayout(*row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(5);
        auto* name = new QLabel(axis, *row);
        styleLabel(name, TextStyle::caption2, QFont::DemiBold, TextTone::secondary);
        // One fixed width for both axis names lines up the values of the two rows.
        name->setFixedWidth(24);
        h->addWidget(name);
        *value = new SymbolLabel(QStringLiteral("dial.medium"), QString(), TextStyle::caption2, QFont::Medium, *row);
        (*value)->setObjectName(QStringLiteral("mode"));
        h->addWidget(*value);
        h->addStretch(1);
        dialColumn->addWidget(*row);
    };
    dialRow(QStringLiteral("Pan"), &panDialRow_, &panDial_);
    dialRow(QStringLiteral("Tilt"), &tiltDialRow_, &tiltDial_);
    jogColumn->addWidget(dials_, 0, Qt::AlignLeft);
    jogColumn->addStretch(1);
    bar->addLayout(jogColumn);

    auto* divider = new QWidget(this);
    divider->setFixedSize(1, 92);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, withOpacity(dp.color(QPalette::WindowText), 0.15));
    divider->setPalette(dp);
    bar->addWidget(divider, 0, Qt::AlignTop);

    // The saved framings: the header over the chips and the add column.
    auto* framings = new QVBoxLayout;
    framings->setSpacing(6);
    framings->addWidget(titleLabel(QStringLiteral("SAVED FRAMINGS"), this));
    slotRow_ = new QHBoxLayout;
    slotRow_->setSpacing(8);
    addColumn_ = new QWidget(this);
    addColumn_->setFixedWidth(20);
    auto* addLayout = new QVBoxLayout(addColumn_);
    addLayout->setContentsMargins(0, 0, 0, 0);
    addLayout->setSpacing(6);
    add_ = new AddSlotButton(addColumn_);
    add_->setToolTip(qformat("Add a saved-framing slot (up to %lld)", static_cast<long long>(FramingSlots::kMaxSlots)));
    connect(add_, &QToolButton::clicked, this, [this] { model_.addFramingSlot(); });
    addLayout->addWidget(add_, 0, Qt::AlignHCenter);
    addLayout->addStretch(1);
    // The add column goes in first, and rebuildChips inserts at position 0, so the plus stays to
    // the right of the chips.
    slotRow_->addWidget(addColumn_, 0, Qt::AlignTop);
    framings->addLayout(slotRow_);
    framings->addStretch(1);
    bar->addLayout(framings);
    bar->addStretch(1);

    connect(&feed, &OperatorChangeFeed::changed, this, &BelowPreviewBar::refresh);
    refresh(OperatorChanges::all());
}

// The two parts are refreshed apart, so a change of dial mode does not throw away the chips, along
// with a button that is being pressed.
void BelowPreviewBar::refresh(const OperatorChanges& changes)
{
    using P = OperatorModel::Property;
    if (changes.has(P::framingSlots)) rebuildChips();
    if (changes.midiMap() || changes.hasAny({P::panDialMode, P::tiltDialMode})) refreshDials();
}

// A row shows only while its axis has a jog binding, and the whole block disappears when neither
// has one. The modes are written to hidden rows too, so a row is up to date when it appears.
void BelowPreviewBar::refreshDials()
{
    const MidiMap& map = model_.midi().map();
    const bool pan = map.hasBinding(MidiAction::Kind::panRigJog);
    const bool tilt = map.hasBinding(MidiAction::Kind::tiltRigJog);
    dials_->setVisible(pan || tilt);
    panDialRow_->setVisible(pan);
    tiltDialRow_->setVisible(tilt);
    auto show = [&](SymbolLabel* label, DialMode mode) {
        const bool bias = mode == DialMode::framingBias;
        label->setSymbol(bias ? QStringLiteral("camera.metering.center.weighted") : QStringLiteral("dial.medium"));
        label->setText(bias ? QStringLiteral("Bias") : QStringLiteral("Jog"));
        // The explicit TextColour gives both branches a common type, as a QColor and a TextTone
        // have none.
        label->setColour(bias ? TextColour(colour(NamedColour::cyan)) : TextTone::secondary);
    };
    show(panDial_, model_.panDialMode());
    show(tiltDial_, model_.tiltDialMode());
}

// The chip has no parent yet; the row layout in rebuildChips gives it one. Its handlers capture
// the index rather than the slot, and saved state and label are read once, so a chip is right only
// until the slots change and the row is rebuilt.
QWidget* BelowPreviewBar::makeChip(int index)
{
    const FramingSlots& slots = model_.framingSlots();
    const bool saved = slots.memoryAt(index).has_value();
    const QString label = displayLabel(slots, index);

    auto* chip = new QWidget;
    chip->setObjectName(QStringLiteral("chip"));
    chip->setFixedWidth(chipWidth);
    auto* column = new QVBoxLayout(chip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    status->addWidget(new SlotDot(saved, chip), 0, Qt::AlignVCenter);
    auto* name = new QLabel(chip);
    name->setObjectName(QStringLiteral("label"));
    styleLabel(name, TextStyle::caption2, QFont::DemiBold, TextTone::secondary);
    // The font has to be set before this, because the text is cut to the width measured in it. The
    // name gets what the dot leaves: 7 + 5 = 12 px go to the 8 px dot widget and the 4 px spacing.
    // The tooltip carries the full label.
    name->setText(name->fontMetrics().elidedText(label, Qt::ElideRight, chipWidth - slotDot - 5));
    name->setToolTip(label);
    status->addWidget(name, 1);
    column->addLayout(status);

    auto* save = new QPushButton(QStringLiteral("Save"), chip);
    save->setObjectName(QStringLiteral("save"));
    // Inside a QWidget the plain name would find QWidget::font, hence the `ui::`.
    save->setFont(ui::font(TextStyle::caption, QFont::Medium));
    save->setFixedSize(chipWidth, 24);
    save->setAutoDefault(false);
    save->setToolTip(QStringLiteral("Save the rig's current pan position and framing bias to %1 — saving again "
                                    "overwrites (keeping any label); right-click the slot for more options")
                         .arg(label));
    connect(save, &QPushButton::clicked, this, [this, index] { model_.saveFramingSlot(index); });
    column->addWidget(save);

    auto* recall = new QPushButton(QStringLiteral("Recall"), chip);
    recall->setObjectName(QStringLiteral("recall"));
    recall->setFont(ui::font(TextStyle::callout, QFont::DemiBold));
    recall->setFixedSize(chipWidth, 46);
    recall->setAutoDefault(false);
    // An empty slot keeps its Recall button, greyed and disabled, so chips have the same height
    // and saving does not shift the row.
    makeProminent(recall, saved ? palette().color(QPalette::Highlight) : secondaryText(palette()));
    recall->setEnabled(saved);
    recall->setToolTip(QStringLiteral("Recall %1 — pans the rig to the saved position while tracking is off; adjusts "
                                      "only the framing bias while tracking")
                           .arg(label));
    connect(recall, &QPushButton::clicked, this, [this, index] { model_.recallFramingSlot(index); });
    column->addWidget(recall);

    chip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, index](const QPoint& at) {
        QMenu* menu = contextMenu(index);
        // Each request builds a new menu, and popup returns at once, so the menu has to delete
        // itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(chip->mapToGlobal(at));
    });
    return chip;
}

QMenu* BelowPreviewBar::contextMenu(int index)
{
    // The bar is the parent, not the chip, so a rebuild of the chips does not destroy an open
    // menu.
    auto* menu = new QMenu(this);
    const FramingSlots& slots = model_.framingSlots();
    menu->addAction(QStringLiteral("Rename…"), this, [this, index] { openRename(index); });
    // Clear is offered only for a slot that holds a framing, and Remove only while the model
    // allows a slot to go; Rename works on an empty slot too.
    if (slots.memoryAt(index)) {
        menu->addAction(QStringLiteral("Clear %1").arg(displayLabel(slots, index)), this,
                        [this, index] { model_.clearFramingSlot(index); });
    }
    if (slots.canRemoveSlot())
        menu->addAction(QStringLiteral("Remove slot"), this, [this, index] { model_.removeFramingSlot(index); });
    return menu;
}

void BelowPreviewBar::rebuildChips()
{
    // deleteLater lets a button whose click is still being handled live on until control is back
    // in the event loop; the click may be what changed the slots.
    for (QWidget* chip : chips_) chip->deleteLater();
    chips_.clear();
    // The scroller owns the holder once setWidget has run, so only the outer one of the two is
    // deleted. On the first run both are null.
    if (scroller_) scroller_->deleteLater();
    else if (chipHolder_) chipHolder_->deleteLater();
    scroller_ = nullptr;

    const int count = model_.framingSlots().count();
    chipHolder_ = new QWidget;
    auto* row = new QHBoxLayout(chipHolder_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (int i = 0; i < count; ++i) {
        QWidget* chip = makeChip(i);
        chips_.push_back(chip);
        row->addWidget(chip, 0, Qt::AlignTop);
    }
    // Gives the holder the size its chips need. The scroller below takes its width and height from
    // it, so this must come before.
    chipHolder_->adjustSize();
    if (count > maxDirectChips) {
        scroller_ = new SidewaysScroller(this);
        scroller_->setWidget(chipHolder_);
        // setWidget switches the background filling on, so it can only be switched off afterwards.
        chipHolder_->setAutoFillBackground(false);  // the bar's material shows through
        // The strip is as wide as its chips up to scrollWidth; beyond that it scrolls. The height
        // is the holder's, so nothing is cut off vertically.
        scroller_->setFixedSize(std::min(scrollWidth, chipHolder_->width()), chipHolder_->height());
        slotRow_->insertWidget(0, scroller_, 0, Qt::AlignTop);
    } else {
        chipHolder_->setParent(this);
        slotRow_->insertWidget(0, chipHolder_, 0, Qt::AlignTop);
    }
    // Hiding the whole column at the slot limit also frees its width in the row.
    addColumn_->setVisible(model_.framingSlots().canAddSlot());
}

bool BelowPreviewBar::chipsScroll() const
{
    return scroller_ != nullptr;
}

// Finds the button by the object name makeChip gave it, so the two names must change together; the
// same holds for recallButton.
QPushButton* BelowPreviewBar::saveButton(int index) const
{
    return chip(index)->findChild<QPushButton*>(QStringLiteral("save"));
}

QPushButton* BelowPreviewBar::recallButton(int index) const
{
    return chip(index)->findChild<QPushButton*>(QStringLiteral("recall"));
}

void BelowPreviewBar::openRename(int index)
{
    // Ends an earlier prompt, so at most one is open. It also clears renamingIndex_, which is why
    // the new index is stored after it.
    closeRename();
    const auto label = model_.framingSlots().labelAt(index);
    renamingIndex_ = index;

    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("renamePrompt"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Rename Framing"), card);
    styleLabel(title, TextStyle::headline, QFont::Bold);
    column->addWidget(title);
    column->addWidget(wrappingLabel(
        qformat("A short name for slot %lld, e.g. “Podium” or “Wide 2-shot”.", static_cast<long long>(index + 1)),
        TextStyle::callout, TextTone::secondary, card));
    auto* field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("renameField"));
    field->setPlaceholderText(QStringLiteral("Label"));
    // Starts from the stored label, not from the "Slot 3" kind of fallback, so saving without
    // typing does not turn the fallback into a label.
    field->setText(label ? QString::fromStdString(*label) : QString());
    column->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), card);
    // Keeps the Enter key from pressing this button by itself when the window is a dialog.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &BelowPreviewBar::cancelRename);
    buttons->addWidget(cancel);
    auto* save = new QPushButton(QStringLiteral("Save"), card);
    save->setAutoDefault(false);
    makeProminent(save);
    connect(save, &QPushButton::clicked, this, &BelowPreviewBar::saveRename);
    buttons->addWidget(save);
    column->addLayout(buttons);
    card->setFixedWidth(320);

    renameOverlay_ = new SheetOverlay(SheetOverlay::hostFor(this));
    // Both callbacks lead to the same methods as the two buttons, so either way of ending the
    // prompt runs the same steps.
    renameOverlay_->present(card, [this] { cancelRename(); }, [this] { saveRename(); });
    field->setFocus(Qt::OtherFocusReason);
}

// Null while no prompt is open, or when the overlay has no card.
QLineEdit* BelowPreviewBar::renameField() const
{
    return renameOverlay_ && renameOverlay_->card()
               ? renameOverlay_->card()->findChild<QLineEdit*>(QStringLiteral("renameField"))
               : nullptr;
}

// Index and text are read before closeRename, which clears the one and gives up the field with the
// other. The model is told last, when the prompt is already gone. A second call finds no index and
// does nothing. An empty text is passed on too, and displayLabel then shows the slot's number
// again.
void BelowPreviewBar::saveRename()
{
    if (!renamingIndex_) return;
    const int index = *renamingIndex_;
    const QLineEdit* field = renameField();
    const std::string text = field ? field->text().toStdString() : std::string();
    closeRename();
    model_.renameFramingSlot(text, index);
}

void BelowPreviewBar::cancelRename()
{
    closeRename();
}

// Can be called with no prompt open. The overlay is hidden at once but deleted later, since the
// call can come from a button on its own card; clearing the pointer makes renameField return null
// straight away.
void BelowPreviewBar::closeRename()
{
    renamingIndex_.reset();
    if (renameOverlay_) {
        renameOverlay_->hide();
        renameOverlay_->deleteLater();
    }
    renameOverlay_ = nullptr;
}

void BelowPreviewBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Reads the palette at each painting, so the background follows a switch between light and
    // dark.
    paintBarBackground(p, QRectF(rect()), palette());
}

}  // namespace varn::ui
