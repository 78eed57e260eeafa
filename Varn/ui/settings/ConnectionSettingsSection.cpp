/*
 * Builds the connection pane and mirrors a RigConnectionService in it. The user's choices go to
 * the service through choose and the rescan button, and changes come back through an observer: a
 * new port list rebuilds the picker, a new target moves its selection, and every notification
 * redraws the status block. Colours and subtitle are derived by static functions from the target
 * and the link status alone. The service must outlive the section, whose destructor still calls
 * it.
 */
#include "Varn/ui/settings/ConnectionSettingsSection.hpp"

#include "Varn/ui/common/RoundedBox.hpp"
#include "Varn/ui/common/StatusDot.hpp"
#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// Lowest status rate shown in green. Exactly 45 is green; anything above 0 and below 45 is orange.
constexpr double kHealthyRateHz = 45;

// The health grid's faint box.
QColor gridTint(const QPalette& palette) { return withOpacity(palette.color(QPalette::WindowText), 0.06); }

// A symbol at the top of a row of wrapping text.
QWidget* noteRow(const QString& symbol, const QColor& tint, QLabel* text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    // Drawn once, for the tint and pixel ratio at the time of construction, so the symbol is sharp
    // on a scaled display.
    icon->setPixmap(symbolPixmap(symbol, tint, 13, row->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    // Adding the label to this layout makes row its parent, so the parent it was created with is
    // only temporary. The stretch gives the text all the width the icon leaves.
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

}  // namespace

ConnectionSettingsSection::ConnectionSettingsSection(RigConnectionService& connection, QWidget* parent)
    : QWidget(parent), connection_(connection)
{
    const TextColour secondary = TextTone::secondary;
    const TextColour tertiary = TextTone::tertiary;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(new SymbolLabel("cable.connector", "Connection", TextStyle::headline, QFont::Normal, this));
    column->addWidget(wrappingLabel(
        QStringLiteral("Which rig the control loop drives — the Arduino’s serial port, or the software mock (no "
                       "hardware)."),
        TextStyle::caption, secondary, this));

    // Picker and rescan.
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(10);
    picker_ = new QComboBox(this);
    picker_->setAccessibleName("Backend");
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    picker_->setToolTip("The rig the control loop drives");
    pickerRow->addWidget(picker_, 1);
    rescan_ = smallButton("Rescan", "arrow.clockwise", this);
    rescan_->setToolTip("Re-scan /dev/ttyUSB* and /dev/ttyACM* for serial ports (e.g. after plugging in the Arduino)");
    pickerRow->addWidget(rescan_, 0, Qt::AlignVCenter);
    column->addLayout(pickerRow);

    // Status block: the circle with the target's name and subtitle, then the health grid.
    auto* status = new QVBoxLayout;
    status->setSpacing(8);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    dot_ = new StatusDot(9, this);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    name_ = new QLabel(this);
    name_->setFont(ui::font(TextStyle::callout, QFont::Medium));
    subtitle_ = new QLabel(this);
    styleLabel(subtitle_, TextStyle::caption2, QFont::Normal, tertiary);
    names->addWidget(name_);
    names->addWidget(subtitle_);
    statusRow->addLayout(names);
    statusRow->addStretch(1);
    status->addLayout(statusRow);

    auto* grid = new RoundedBox(gridTint(palette()), 8, 10, QBoxLayout::TopToBottom, this);
    auto* gridLayout = new QGridLayout;
    grid->content()->addLayout(gridLayout);
    gridLayout->setVerticalSpacing(6);
    gridLayout->setHorizontalSpacing(10);
    // The titles follow the numeric order of Cell: the value label made beside title i is stored
    // at index i, and updateStatus finds it by int(cell). Reordering one without the other would
    // put values beside the wrong titles.
    static const char* const kTitles[kCellCount] = {"Link rate", "Last seq", "Drivers", "Watchdog", "E-stop", "Trusted"};
    for (int i = 0; i < kCellCount; ++i) {
        auto* cell = new QHBoxLayout;
        cell->setSpacing(6);
        auto* title = new QLabel(kTitles[i], grid);
        styleLabel(title, TextStyle::caption, QFont::DemiBold, secondary);
        auto* value = new QLabel(grid);
        value->setFont(ui::font(TextStyle::caption, QFont::Normal, true));
        cell->addWidget(title);
        cell->addWidget(value);
        cell->addStretch(1);
        cellValues_[i] = value;
        // Fills two cells per row: index 2 (Drivers) goes to row 1, column 0, and index 3
        // (Watchdog) to row 1, column 1, under Last seq.
        gridLayout->addLayout(cell, i / 2, i % 2);
    }
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
    status->addWidget(grid);
    column->addLayout(status);

    // The no-ports warning and the emulation note.
    auto* warningText = new QLabel(this);
    warningText->setWordWrap(true);
    warningText->setTextFormat(Qt::RichText);
    warningText->setText(QStringLiteral(
        "No serial ports found. If the Arduino is plugged in but no /dev/ttyUSB* or /dev/ttyACM* port appears, check "
        "that the <b>ch341</b> USB-serial driver is loaded (most Nano clones use a CH340/CH9102) and that brltty has "
        "not claimed the board, then click Rescan. Opening the port needs your user in the dialout group."));
    styleLabel(warningText, TextStyle::caption, QFont::Normal, secondary);
    auto* warning = new RoundedBox(withOpacity(colour(NamedColour::orange), 0.1), 8, 10, QBoxLayout::TopToBottom, this);
    warning->content()->addWidget(noteRow("exclamationmark.triangle", colour(NamedColour::orange), warningText, warning));
    // This box and the emulation note below are built once and stay in the layout; updateStatus
    // only switches their visibility.
    noPorts_ = warning;
    column->addWidget(noPorts_);

    emulationNote_ = noteRow("info.circle", secondaryText(palette()),
                             wrappingLabel(QStringLiteral("The Mock Arduino exercises the full wire protocol in software "
                                                          "— no hardware needed."),
                                           TextStyle::caption2, tertiary, this),
                             this);
    column->addWidget(emulationNote_);

    // activated is raised by the user's choice and not by setCurrentIndex, so moving the selection
    // from code never leads back into choose. It also fires when the current item is picked again.
    connect(picker_, &QComboBox::activated, this, &ConnectionSettingsSection::choose);
    // Nothing is read back here: the picker is rebuilt only when the observer is told that
    // availablePorts changed.
    connect(rescan_, &QPushButton::clicked, this, [this] { connection_.refreshPorts(); });

    // Registered once all widgets exist, because the callback touches them. It reports later
    // changes only as they come, so the two calls after it fill in the state the service already
    // has.
    observer_ = connection_.addObserver([this](RigConnectionService::Property property) {
        // rebuildPicker also selects the current target, so a new port list needs no separate call
        // for that.
        if (property == RigConnectionService::Property::availablePorts) rebuildPicker();
        else if (property == RigConnectionService::Property::target) selectCurrentTarget();
        updateStatus();
    });
    rebuildPicker();
    updateStatus();
}

// The observer captures this; left registered, it would be called on a destroyed widget.
ConnectionSettingsSection::~ConnectionSettingsSection() { connection_.removeObserver(observer_); }

QColor ConnectionSettingsSection::statusColour(const RigConnectionTarget& target, const RigLinkStatus& status)
{
    // The first match wins, so the order is the ranking: a latched stop with no handshake is red,
    // not orange. Only a link without any of these conditions shows its kind, green for a serial
    // port and blue for the mock.
    if (status.eStopped) return colour(NamedColour::red);
    if (status.watchdogTripped || !status.handshakeOK) return colour(NamedColour::orange);
    if (!target.isMock()) return colour(NamedColour::green);
    return colour(NamedColour::blue);
}

QColor ConnectionSettingsSection::gridSurface(const QPalette& palette)
{
    // The tint is translucent, so the contrast of text on the grid has to be judged against the
    // colour it yields over the window. Sharing gridTint with the drawn box keeps the two in
    // agreement.
    return over(gridTint(palette), palette.color(QPalette::Window));
}

QString ConnectionSettingsSection::subtitle(const RigConnectionTarget& target, const RigLinkStatus& status)
{
    if (target.isMock()) return QStringLiteral("Software rig — deterministic, always responding");
    // The baud figure is fixed text, independent of the kRigBaud that choose passes on, so a
    // change of rate has to be made in both places.
    return status.handshakeOK ? QStringLiteral("Real serial port — 250000 baud, responding")
                              : QStringLiteral("Real serial port — 250000 baud, awaiting reply");
}

void ConnectionSettingsSection::rebuildPicker()
{
    // Clearing and refilling moves the current index along the way; the blocker keeps these
    // passing states from listeners.
    const QSignalBlocker block(picker_);
    picker_->clear();
    // Each entry carries its identity as item data, the port's path or kMockSelection. Selecting
    // and choosing compare that data, so the visible names can change freely.
    picker_->addItem("Mock Arduino (no hardware)", QString(kMockSelection));
    const auto& ports = connection_.availablePorts();
    if (!ports.empty()) picker_->insertSeparator(picker_->count());
    for (const auto& port : ports)
        picker_->addItem(QString::fromStdString(port.displayName), QString::fromStdString(port.path));
    selectCurrentTarget();
}

void ConnectionSettingsSection::selectCurrentTarget()
{
    const auto* serial = connection_.target().serialPort();
    const QString selection = serial ? QString::fromStdString(serial->path) : QString(kMockSelection);
    // When called from rebuildPicker this blocker is nested, and on leaving it restores the
    // blocked state instead of ending it.
    const QSignalBlocker block(picker_);
    // A serial target that the last scan did not list shows no item.
    picker_->setCurrentIndex(picker_->findData(selection));
}

void ConnectionSettingsSection::choose(int index)
{
    const QString selection = picker_->itemData(index).toString();
    if (selection.isEmpty()) return;  // the divider
    // Any other data is taken as a port path, so a new kind of entry would need its own case
    // before the serial one.
    if (selection == kMockSelection) connection_.selectTarget(RigConnectionTarget::mock());
    else connection_.selectTarget(RigConnectionTarget::serial(selection.toStdString(), kRigBaud));
    // An unchanged choice raises no notification; show the service's state either way.
    selectCurrentTarget();
}

void ConnectionSettingsSection::updateStatus()
{
    const TextColour secondary = TextTone::secondary;
    const RigConnectionTarget& target = connection_.target();
    const RigLinkStatus& status = connection_.linkStatus();

    dot_->setColour(statusColour(target, status));
    name_->setText(QString::fromStdString(connection_.targetDisplayName()));
    subtitle_->setText(subtitle(target, status));

    // The states in their colours, made to read on the grid as the operator window's do.
    const auto onGrid = [](NamedColour named) {
        // The colour is given as a function of the palette, so it can be worked out again for
        // another one. The name is captured by value so that the function can outlive this call.
        return TextColour::ofPalette([named](const QPalette& p) { return readableOn(colour(named), gridSurface(p)); });
    };
    const TextColour green = onGrid(NamedColour::green);
    const TextColour orange = onGrid(NamedColour::orange);
    const TextColour red = onGrid(NamedColour::red);
    const auto setCell = [&](Cell cell, const QString& text, const TextColour& textColour) {
        QLabel* label = cellValues_[int(cell)];
        label->setText(text);
        setTextColour(label, textColour);
    };
    // The colour follows the measured rate, not the rounded text.
    const TextColour rateColour = status.statusRateHz >= kHealthyRateHz ? green
                              : status.statusRateHz > 0             ? orange
                                                                    : secondary;
    // 44.6 reads as 45 Hz but is orange, being below the threshold, and 0.3 reads as 0 Hz in
    // orange. Only a rate of 0 gets the secondary tone.
    setCell(Cell::linkRate, QString::asprintf("%.0f Hz", status.statusRateHz), rateColour);
    setCell(Cell::lastSeq, QStringLiteral("#") + QString::number(status.lastSeq), secondary);
    setCell(Cell::drivers, status.enabled ? "enabled" : "disabled", status.enabled ? green : secondary);
    // Warning colours agree with statusColour: orange for a tripped watchdog or a missing
    // handshake, red for a latched stop. Disabled drivers and a clear stop are neutral and stay in
    // the secondary tone.
    setCell(Cell::watchdog, status.watchdogTripped ? "TRIPPED" : "OK", status.watchdogTripped ? orange : green);
    setCell(Cell::eStop, status.eStopped ? "LATCHED" : "clear", status.eStopped ? red : secondary);
    setCell(Cell::trusted, status.handshakeOK ? "yes" : "handshaking…", status.handshakeOK ? green : orange);

    // The warning depends on the port list alone and the note on the target alone, so both show
    // when the mock is selected and no port was found.
    noPorts_->setVisible(connection_.availablePorts().empty());
    emulationNote_->setVisible(target.isMock());
}

}  // namespace varn::ui
