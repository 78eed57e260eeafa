/*
 * Builds the MIDI settings pane: device choice, the list of learnable controls, and a monitor of
 * incoming messages. The constructor creates the widgets once, and three update methods then fill
 * them from the input manager, one for each of those areas. User actions go to the manager, whose
 * change notices come back through a single observer that picks the update methods to run. The
 * pane's own state is little more than what it needs to decide when the monitor should scroll to
 * its end.
 */
#include "Varn/ui/settings/MidiSettingsView.hpp"

#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/RoundedBox.hpp"
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/settings/MidiActionUI.hpp"
#include "Varn/ui/settings/MidiLearnRow.hpp"
#include "Varn/ui/settings/RigJogSensitivityRow.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varn::ui {


// The manager is held by reference and must outlive the view, whose destructor still calls it. The
// order of work matters: widgets first, then connections and the observer, then a first run of the
// update methods, which use nearly all of those widgets.
MidiSettingsView::MidiSettingsView(MidiInputManager& midi, QWidget* parent) : QWidget(parent), midi_(midi)
{
    const TextColour secondary = TextTone::secondary;
    const TextColour tertiary = TextTone::tertiary;

    QVBoxLayout* pane = scrollingColumn(this, 18, 18, &scroll_);
    // Widgets are parented to the scrolled content, not to the view, so that they move with the
    // scroll area.
    QWidget* content = pane->parentWidget();

    // Device.
    QVBoxLayout* device = addSection(pane, content, "pianokeys", "Device", 10);
    // This row and the notice below it take turns: updateDevices() shows the row when there is at
    // least one device and the notice when there are none.
    deviceRow_ = new QWidget(content);
    {
        auto* row = new QHBoxLayout(deviceRow_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* label = new QLabel("Controller", deviceRow_);
        label->setFont(ui::font(TextStyle::body));
        row->addWidget(label);
        picker_ = new QComboBox(deviceRow_);
        picker_->setAccessibleName("Controller");
        picker_->setToolTip("The MIDI controller Varn listens to");
        picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        picker_->setMinimumWidth(150);
        // The picker stretches, so the dot and the status text sit at the right end of the row.
        row->addWidget(picker_, 1);
        dot_ = new StatusDot(8, deviceRow_);
        row->addWidget(dot_, 0, Qt::AlignVCenter);
        status_ = new QLabel(deviceRow_);
        status_->setFont(ui::font(TextStyle::caption));
        row->addWidget(status_);
    }
    device->addWidget(deviceRow_);

    auto* notice = new RoundedBox(withOpacity(palette().color(QPalette::WindowText), 0.05), 8, 10,
                                  QBoxLayout::LeftToRight, content);
    {
        QBoxLayout* row = notice->content();
        row->setSpacing(8);
        auto* icon = new QLabel(notice);
        // Rendered for the pixel ratio in force now; the pixmap is not drawn again later.
        icon->setPixmap(symbolPixmap("exclamationmark.triangle", colour(NamedColour::orange), 16, devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel("No MIDI devices found", notice);
        title->setFont(ui::font(TextStyle::callout, QFont::Medium));
        texts->addWidget(title);
        texts->addWidget(wrappingLabel("Plug in a MIDI controller, then Rescan. It also connects automatically on "
                                       "hot-plug.",
                                       TextStyle::caption, secondary, notice));
        // Why MIDI cannot be opened at all (no sequencer, no permission), when that is the case.
        unavailable_ = wrappingLabel(QString(), TextStyle::caption, secondary, notice);
        texts->addWidget(unavailable_);
        row->addLayout(texts, 1);
    }
    notice_ = notice;
    device->addWidget(notice_);

    {
        // This row stays outside both the device row and the notice, so Rescan and the input count
        // remain visible with or without devices.
        auto* row = new QHBoxLayout;
        rescan_ = smallButton("Rescan", "arrow.clockwise", content);
        rescan_->setToolTip("List the MIDI inputs again and connect the preferred one");
        row->addWidget(rescan_);
        row->addStretch(1);
        count_ = new QLabel(content);
        styleLabel(count_, TextStyle::caption2, QFont::Normal, tertiary);
        row->addWidget(count_);
        device->addLayout(row);
    }
    pane->addWidget(horizontalDivider(content));

    // Controls.
    QVBoxLayout* controls = addSection(pane, content, "dot.radiowaves.left.and.right", "Controls (MIDI-Learn)", 10);
    controls->addWidget(wrappingLabel("Bind each action to a control: press Learn, then move/press it on the device.",
                                      TextStyle::caption, secondary, content));
    // Rows appear in table order. The two rig jog actions each get a sensitivity row directly
    // beneath, so there are two of those however long the table is.
    for (const MidiActionUI& item : MidiActionUI::all()) {
        auto* learnRow = new MidiLearnRow(item, midi_, content);
        // The content widget owns the row; `learnRows_` keeps a plain pointer for refreshing it.
        learnRows_.push_back(learnRow);
        controls->addWidget(learnRow);
        if (item.action.kind == MidiAction::Kind::panRigJog || item.action.kind == MidiAction::Kind::tiltRigJog) {
            auto* sensitivity = new RigJogSensitivityRow(item.action, midi_, content);
            sensitivityRows_.push_back(sensitivity);
            controls->addWidget(sensitivity);
        }
    }
    // Tells the user that a learn is waiting and offers the way out of it. updateControls() shows
    // it only while the manager reports a learning action.
    banner_ = new QWidget(content);
    {
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new BusyIndicator(12, banner_), 0, Qt::AlignVCenter);
        bannerText_ = new QLabel(banner_);
        styleLabel(bannerText_, TextStyle::caption, QFont::Normal, colour(NamedColour::orange));
        row->addWidget(bannerText_);
        row->addStretch(1);
        cancel_ = smallButton("Cancel", QString(), banner_);
        cancel_->setToolTip("Stop waiting for a control");
        row->addWidget(cancel_);
    }
    controls->addWidget(banner_);
    pane->addWidget(horizontalDivider(content));

    // Incoming MIDI.
    QVBoxLayout* incoming = addSection(pane, content, "waveform", "Incoming MIDI", 8);
    noMessages_ = new QLabel("No MIDI received yet.", content);
    styleLabel(noMessages_, TextStyle::caption2, QFont::Normal, tertiary);
    incoming->addWidget(noMessages_);
    // Black at alpha 46 of 255, about 18 percent, which darkens whatever lies behind the box.
    auto* monitorBox = new RoundedBox(QColor(0, 0, 0, 46), 6, 0, QBoxLayout::TopToBottom, content);
    {
        QBoxLayout* boxLayout = monitorBox->content();
        monitor_ = new QScrollArea(monitorBox);
        monitor_->setWidgetResizable(true);
        monitor_->setFrameShape(QFrame::NoFrame);
        monitor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        monitor_->viewport()->setAutoFillBackground(false);
        // Created without a parent because setWidget() below passes ownership to the scroll area.
        auto* lines = new QWidget;
        auto* linesLayout = new QVBoxLayout(lines);
        linesLayout->setContentsMargins(8, 6, 8, 6);
        linesLayout->setSpacing(3);
        // A fixed set of labels is made once and reused, so incoming messages change texts and
        // visibility and never create widgets. updateMonitor() indexes this list up to
        // kMonitorLines, so it must hold exactly that many.
        for (size_t i = 0; i < kMonitorLines; ++i) {
            auto* line = new QLabel(lines);
            styleLabel(line, TextStyle::caption2, QFont::Normal, secondary);
            // Comes after styleLabel(), which is also given a font style, so that this font is the
            // one that stays.
            line->setFont(ui::font(TextStyle::caption2, QFont::Normal, true));
            line->hide();
            linesLayout->addWidget(line);
            monitorLabels_.push_back(line);
        }
        // Keeps a few lines at the top of the box instead of spreading them over its height.
        linesLayout->addStretch(1);
        monitor_->setWidget(lines);
        // Set after setWidget, which turns it on: the box's tint shows through.
        lines->setAutoFillBackground(false);
        boxLayout->addWidget(monitor_);
        monitorBox->setFixedHeight(kMonitorHeight);
    }
    monitorBox_ = monitorBox;
    incoming->addWidget(monitorBox_);
    pane->addStretch(1);

    // activated fires only when the user picks an entry, not when code changes the index. The
    // "None" entry carries no data, so it becomes nullopt and asks for no device.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = picker_->itemData(index);
        midi_.selectDevice(data.isValid() ? std::optional<int32_t>(data.toInt()) : std::nullopt);
        // Reads the result back, so the picker and the status show what the manager has active,
        // even if that is not what was picked.
        updateDevices();
    });
    connect(rescan_, &QPushButton::clicked, this, [this] { midi_.rescan(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { midi_.cancelLearn(); });
    // A list that grew keeps its newest line in view once the layout has caught up.
    connect(monitor_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (stickToEnd_) scrollMonitorToEnd();
    });

    // An unavailable reason touches two areas: the notice text, and the Learn buttons that are
    // disabled by it. The last two changes alter nothing shown here. The callback captures `this`,
    // so the destructor has to remove it.
    observer_ = midi_.addObserver([this](MidiInputManager::Change change) {
        switch (change) {
        case MidiInputManager::Change::unavailableReason:
            updateDevices();
            updateControls();
            break;
        case MidiInputManager::Change::availableDevices:
        case MidiInputManager::Change::activeDeviceID: updateDevices(); break;
        case MidiInputManager::Change::map:
        case MidiInputManager::Change::learningAction: updateControls(); break;
        case MidiInputManager::Change::recentMessages: updateMonitor(); break;
        case MidiInputManager::Change::lastLearned:
        case MidiInputManager::Change::onAction: break;
        }
    });
    // Fills the pane with the manager's present state, so it is right before the first change
    // notice.
    updateDevices();
    updateControls();
    updateMonitor();
}

MidiSettingsView::~MidiSettingsView() { midi_.removeObserver(observer_); }

QString MidiSettingsView::inputCountText(size_t count)
{
    // Only exactly one takes the singular: "0 inputs", "1 input", "2 inputs".
    return QString::number(count) + (count == 1 ? QStringLiteral(" input") : QStringLiteral(" inputs"));
}

QString MidiSettingsView::deviceTitle(const MidiDeviceInfo& device)
{
    QString title = QString::fromStdString(device.displayName);
    // The maker is optional, and without it the title is the display name with no trailing dash.
    if (device.manufacturer) title += QStringLiteral(" — ") + QString::fromStdString(*device.manufacturer);
    return title;
}

void MidiSettingsView::updateDevices()
{
    const auto& devices = midi_.availableDevices();
    const auto active = midi_.activeDeviceID();
    {
        // Clearing and refilling moves the current index several times; the blocker keeps those
        // steps from being signalled. It ends with this block.
        const QSignalBlocker block(picker_);
        picker_->clear();
        picker_->addItem("None");
        // The id is stored as an int both here and in the findData() lookup below, so that the two
        // variants compare equal.
        for (const auto& device : devices) picker_->addItem(deviceTitle(device), QVariant(int(device.uniqueID)));
        // Index 0 is "None". If the active id is missing from the list, findData() returns -1 and
        // the picker shows no selection.
        picker_->setCurrentIndex(active ? picker_->findData(QVariant(int(*active))) : 0);
    }
    deviceRow_->setVisible(!devices.empty());
    notice_->setVisible(devices.empty());

    dot_->setColour(active ? colour(NamedColour::green) : withOpacity(secondaryText(palette()), 0.4));
    if (!active) {
        status_->setText("Not connected");
        setTextColour(status_, TextTone::secondary);
    } else {
        // Only the first connected name is shown; an empty list gives the placeholder for a
        // missing value.
        const auto names = midi_.connectedDeviceNames();
        status_->setText(QStringLiteral("Connected · ") +
                         (names.empty() ? missingValue() : QString::fromStdString(names.front())));
        setTextColour(status_, palette().color(QPalette::WindowText));
    }

    const auto& reason = midi_.unavailableReason();
    unavailable_->setText(reason ? QString::fromStdString(*reason) : QString());
    // This label lies inside the notice, so a reason can be seen only while the device list is
    // empty as well.
    unavailable_->setVisible(reason.has_value());
    count_->setText(inputCountText(devices.size()));
}

void MidiSettingsView::updateControls()
{
    // All rows are refreshed, not just the one concerned, because starting or ending a learn
    // changes whether the other Learn buttons are enabled.
    for (MidiLearnRow* row : learnRows_) row->refresh();
    for (RigJogSensitivityRow* row : sensitivityRows_) row->refresh();
    const auto learning = midi_.learningAction();
    banner_->setVisible(learning.has_value());
    // Without a learn the old text may stay, as the banner is hidden and gets a new text before it
    // is next of use.
    if (learning) bannerText_->setText(QStringLiteral("Move/press a control to bind ") +
                                       MidiActionUI::labelFor(*learning) + QStringLiteral("…"));
}

void MidiSettingsView::updateMonitor()
{
    const auto& messages = midi_.recentMessages();
    const size_t count = messages.size();
    // Index of the oldest message that still fits. With three messages more than there are labels,
    // this is 3 and the last label shows the newest one; with fewer messages it is 0, which also
    // avoids an unsigned wrap-around.
    const size_t first = count > kMonitorLines ? count - kMonitorLines : 0;
    for (size_t i = 0; i < kMonitorLines; ++i) {
        QLabel* line = monitorLabels_[i];
        const size_t index = first + i;
        if (index < count) {
            line->setText(QString::fromStdString(messages[index].message.monitorText()));
            line->show();
        } else {
            // Labels beyond the last message are hidden, so a list that shrank leaves no old text
            // behind.
            line->hide();
        }
    }
    noMessages_->setVisible(count == 0);
    monitorBox_->setVisible(count > 0);

    // Scrolls when the number of entries changes, but not when the monitor first appears.
    const bool scroll = count != monitorCount_ && monitorCount_ > 0 && count > 0;
    // Stored after the comparison above, which needs the previous count. New messages that leave
    // the count unchanged do not scroll, so a reader's position is kept then.
    monitorCount_ = count;
    // Read later by the rangeChanged handler: new lines enlarge the scroll range only once the
    // layout has run, so the scroll just below can still stop at the old maximum. The flag holds
    // until the next update.
    stickToEnd_ = scroll;
    if (scroll) scrollMonitorToEnd();
}

void MidiSettingsView::scrollMonitorToEnd()
{
    QScrollBar* bar = monitor_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QStringList MidiSettingsView::monitorLines() const
{
    QStringList lines;
    // isHidden() reports an explicit hide() on the label itself, so the result is right even while
    // the window or the monitor box is not on screen, where isVisible() would be false for each
    // line.
    for (const QLabel* line : monitorLabels_)
        if (!line->isHidden()) lines << line->text();
    return lines;
}

}  // namespace varn::ui
