/*
 * Lays out the calibration pane and ties its controls to the calibration store, which holds the
 * only copy of the values. Each numeric row reads the store through its binding, and an edit goes
 * back through applyChange as a whole record. The store's observer then calls refresh, which sets
 * the controls from the stored record, so a value the store has clamped is the one that ends up
 * shown. The observer is registered after all controls exist and removed in the destructor.
 */
#include "Varn/ui/settings/RigCalibrationSettingsView.hpp"

#include "Varn/ui/common/SymbolLabel.hpp"
#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/common/Theme.hpp"
#include "Varn/ui/common/SwitchToggle.hpp"
#include "Varn/ui/common/ViewHelpers.hpp"
#include "Varn/ui/settings/CalibrationField.hpp"
#include "Varn/ui/settings/ConnectionSettingsSection.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <optional>

namespace varn::ui {

namespace {

using Row = RigCalibrationSettingsView::Row;
using Ranges = Calibration::Ranges;

// Describes one decimal row as data, so a single lambda can build all eight. Titles repeat between
// pan and tilt, so a row is identified by its Row value, not by its title.
struct DecimalRowSpec {
    Row row;
    const char* title;
    const char* unit;
    // Pointer to the member the row edits; reading, writing and quoting the default all go through
    // it, so the three cannot end up on different fields.
    double Calibration::*field;
    Calibration::Range range;
    double step;
    int decimals;
    const char* help;  // null: no help line
};

// The decimal rows, in the order shown; the microstep row follows the field of view.
constexpr DecimalRowSpec kDecimalRows[] = {
    {Row::panStepsPerDegree, "Steps / degree", "steps/°", &Calibration::panStepsPerDegree, Ranges::panStepsPerDegree, 1,
     2, nullptr},
    {Row::panMaxSlew, "Max safe slew", "°/s", &Calibration::panMaxSlewDegPerSec, Ranges::panMaxSlewDegPerSec, 1, 1,
     nullptr},
    {Row::panMaxAccel, "Max accel", "°/s²", &Calibration::panMaxAccelDegPerSec2, Ranges::panMaxAccelDegPerSec2, 50, 0,
     "Too high risks slipped steps."},
    {Row::tiltStepsPerDegree, "Steps / degree", "steps/°", &Calibration::tiltStepsPerDegree,
     Ranges::tiltStepsPerDegree, 1, 2, nullptr},
    {Row::tiltMaxSlew, "Max safe slew", "°/s", &Calibration::tiltMaxSlewDegPerSec, Ranges::tiltMaxSlewDegPerSec, 0.5,
     1, nullptr},
    {Row::tiltMaxAccel, "Max accel", "°/s²", &Calibration::tiltMaxAccelDegPerSec2, Ranges::tiltMaxAccelDegPerSec2, 50,
     0, nullptr},
    {Row::tiltSoftLimit, "Soft limit", "±°", &Calibration::tiltSoftLimitDegrees, Ranges::tiltSoftLimitDegrees, 0.5, 1,
     "Outward motion past this is refused."},
    {Row::cameraFov, "Camera FOV (H)", "°", &Calibration::hfovDegrees, Ranges::hfovDegrees, 1, 1,
     "The camera + lens horizontal FOV — Auto Calibrate measures and maintains this."},
};

}  // namespace

// rows_ starts as kRowCount null pointers, and each row is put in the slot of its Row value as it
// is built. refresh dereferences every slot without a check, so a new Row needs both a larger
// kRowCount and a widget built here before the refresh call at the end.
RigCalibrationSettingsView::RigCalibrationSettingsView(CalibrationStore& store, RigConnectionService& connection,
                                                       const Calibration& def, QWidget* parent)
    : QWidget(parent), store_(store), rows_(kRowCount, nullptr)
{
    QVBoxLayout* pane = scrollingColumn(this, 18, 18, &scroll_);
    // The column's parent widget is the scrolled content. The controls are created as its
    // children, so they move with the scroll area instead of lying on the pane itself.
    QWidget* content = pane->parentWidget();
    const TextColour secondary = TextTone::secondary;

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(new SymbolLabel("ruler", "Hardware calibration", TextStyle::headline, QFont::Normal, content));
    headerRow->addStretch(1);
    reset_ = smallButton("Reset to defaults", QString(), content);
    reset_->setIcon(labelledSymbolIcon("arrow.counterclockwise", colour(NamedColour::red), 12));
    reset_->setIconSize(labelledSymbolSize(12));
    // Destructive: red while it can be pressed, faded while the record already is the default.
    QPalette resetPalette = reset_->palette();
    // Qt keeps separate colours for a window with and without focus. Setting both keeps the button
    // red when another window is active.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        resetPalette.setColor(group, QPalette::ButtonText, colour(NamedColour::red));
    resetPalette.setColor(QPalette::Disabled, QPalette::ButtonText, withOpacity(colour(NamedColour::red), 0.4));
    reset_->setPalette(resetPalette);
    reset_->setToolTip("Restore every calibration value to the standard rig’s defaults");
    headerRow->addWidget(reset_, 0, Qt::AlignVCenter);
    header->addLayout(headerRow);
    header->addWidget(wrappingLabel(
        QStringLiteral("These describe the rig’s physical hardware, not the framing feel. Changes apply to the live "
                       "control loop immediately; on a standard Varn rig the defaults are correct."),
        TextStyle::caption, secondary, content));
    pane->addLayout(header);

    connectionSection_ = new ConnectionSettingsSection(connection, content);
    pane->addWidget(connectionSection_);
    pane->addWidget(horizontalDivider(content));

    // Builds one row from its table entry. The binding is kept beyond this call, so it captures
    // the member pointer by value and no local by reference. The inner change lambda may capture
    // by reference because applyChange runs it before returning.
    const auto decimalRow = [&](const DecimalRowSpec& spec) {
        const auto field = spec.field;
        ValueBinding<double> binding{
            [this, field] { return store_.calibration().*field; },
            [this, field](double value) { applyChange([&](Calibration& c) { c.*field = value; }); },
        };
        auto* row = new CalibrationField(spec.title, spec.unit, std::move(binding), {spec.range.lower, spec.range.upper},
                                         spec.step, spec.decimals, def.*field,
                                         spec.help ? std::optional<QString>(spec.help) : std::nullopt, content);
        // The slot comes from the enum value, not from the order of building: panStepsPerDegree
        // goes to 0 and cameraFov to 7.
        rows_[size_t(spec.row)] = row;
        return row;
    };
    // Looks up a row's table entry. The row must be in kDecimalRows, since the search result is
    // dereferenced without a check for the end; microstep has no entry there and is built
    // separately below. The returned reference points into the static table, so it stays valid.
    const auto specFor = [](Row row) -> const DecimalRowSpec& {
        return *std::find_if(std::begin(kDecimalRows), std::end(kDecimalRows),
                             [row](const DecimalRowSpec& spec) { return spec.row == row; });
    };

    // Pan.
    QVBoxLayout* pan = addSection(pane, content, "arrow.left.and.right", "Pan", 10, "Free 360° axis.");
    for (Row r : {Row::panStepsPerDegree, Row::panMaxSlew, Row::panMaxAccel}) pan->addWidget(decimalRow(specFor(r)));
    {
        auto* switchRow = new QHBoxLayout;
        auto* labels = new QVBoxLayout;
        labels->setSpacing(2);
        auto* title = new QLabel("Invert pan direction", content);
        title->setFont(ui::font(TextStyle::body));
        labels->addWidget(title);
        labels->addWidget(wrappingLabel("Flip if the rig moves away from the subject.", TextStyle::caption, secondary,
                                        content));
        switchRow->addLayout(labels, 1);
        // The switch alone; its two-line label stands beside it.
        invertPan_ = new SwitchToggle(QString(), QString(), colour(NamedColour::green), content);
        invertPan_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        invertPan_->setAccessibleName("Invert pan direction");
        invertPan_->setToolTip("Flip if the rig moves away from the subject.");
        switchRow->addWidget(invertPan_, 0, Qt::AlignVCenter);
        pan->addLayout(switchRow);
        connect(invertPan_, &SwitchToggle::clicked, this,
                [this](bool on) { applyChange([on](Calibration& c) { c.panDirectionInverted = on; }); });
    }
    pane->addWidget(horizontalDivider(content));

    // Tilt.
    QVBoxLayout* tilt =
        addSection(pane, content, "arrow.up.and.down", "Tilt", 10,
                   "No limit switch — the soft limit is the only guard; keep it inside the mount’s mechanical travel.");
    for (Row r : {Row::tiltStepsPerDegree, Row::tiltMaxSlew, Row::tiltMaxAccel, Row::tiltSoftLimit})
        tilt->addWidget(decimalRow(specFor(r)));
    pane->addWidget(horizontalDivider(content));

    // Camera and rig.
    QVBoxLayout* camera = addSection(pane, content, "camera", "Camera & rig", 10);
    camera->addWidget(decimalRow(specFor(Row::cameraFov)));
    {
        // The integer field works in 64 bits while the record takes an int, so the binding widens
        // on reading and narrows on writing. Clamping before the cast keeps a huge entry from
        // wrapping: 3000000000 becomes 2147483647, where a plain cast would give -1294967296, and
        // the store would then clamp to the wrong end of the range.
        ValueBinding<int64_t> binding{
            [this] { return int64_t(store_.calibration().microstep); },
            [this](int64_t value) {
                // Into int first; the store clamps to the driver's range.
                const int narrowed = int(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
                applyChange([narrowed](Calibration& c) { c.microstep = narrowed; });
            },
        };
        auto* row = new CalibrationIntField("Microstep", "1/n", std::move(binding),
                                            {Ranges::microstepMin, Ranges::microstepMax}, 1, def.microstep,
                                            QStringLiteral("Reference only — must match the driver’s DIP switches."),
                                            content);
        // Fills the last slot, 8, the only one the decimal table does not cover.
        rows_[size_t(Row::microstep)] = row;
        camera->addWidget(row);
    }
    pane->addStretch(1);

    // Replaces the whole record, so it bypasses applyChange: no field of the current record is to
    // survive. It uses Calibration::defaults() and not `def`, which only feeds the rows' default
    // captions.
    connect(reset_, &QPushButton::clicked, this, [this] { store_.apply(Calibration::defaults()); });
    // The store reports other properties through the same observer; only a change of the record
    // itself needs a redraw.
    observer_ = store_.addObserver([this](CalibrationStore::Property property) {
        if (property == CalibrationStore::Property::calibration) refresh();
    });
    // Gives the switch and the reset button their first state. It must come after the last row is
    // built, as it walks all of rows_.
    refresh();
}

// The observer captures this, so leaving it registered would let the store call into a destroyed
// pane. It also means the store must outlive the pane.
RigCalibrationSettingsView::~RigCalibrationSettingsView() { store_.removeObserver(observer_); }

// Starts from the store's current record on every edit, so fields changed elsewhere since the last
// redraw are kept. Setting the pan slew to 30, for example, copies the record, changes that one
// field and applies the copy. The template can be defined here because its callers are all in this
// source file.
template <class Change>
void RigCalibrationSettingsView::applyChange(Change change)
{
    Calibration record = store_.calibration();
    change(record);
    store_.apply(record);
}

// Runs once from the constructor and then on each change of the record, whether the edit came from
// this pane or from elsewhere.
void RigCalibrationSettingsView::refresh()
{
    for (CalibrationFieldRow* row : rows_) row->refresh();
    const Calibration& current = store_.calibration();
    invertPan_->setChecked(current.panDirectionInverted);
    // Compares the whole record, so a difference in a single field, even one without a numeric row
    // such as the pan direction, enables the reset.
    reset_->setEnabled(!(current == Calibration::defaults()));
}

}  // namespace varn::ui
