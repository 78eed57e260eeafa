/*
 * Hosts the three settings views as tabs of one fixed-size window and hands each the services it
 * works on. The window itself only handles placement, tab selection and closing. present can be
 * called repeatedly: it centres the window the first time and afterwards just brings it to the
 * front. tab and setTab translate between the Tab enum and the tab positions, which the
 * constructor fixes by its order of insertion.
 */
#include "Varn/ui/settings/SettingsWindow.hpp"

#include "Varn/ui/common/Symbols.hpp"
#include "Varn/ui/settings/DiagnosticsSettingsView.hpp"
#include "Varn/ui/settings/InitialFocusDefuser.hpp"
#include "Varn/ui/settings/MidiSettingsView.hpp"
#include "Varn/ui/settings/RigCalibrationSettingsView.hpp"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace varn::ui {

namespace {

// Tab positions, in the order shown.
constexpr int kRigIndex = 0;
constexpr int kMidiIndex = 1;
constexpr int kDiagnosticsIndex = 2;

}  // namespace

SettingsWindow::SettingsWindow(MidiInputManager& midi, CalibrationStore& calibration, RigConnectionService& connection,
                               std::shared_ptr<FlightRecorder> flight, CrashReportingService& crashReporting,
                               UserDefaults& defaults, const Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle("Kelvo Settings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    tabs_->setFixedSize(kWidth, kHeight);
    layout->addWidget(tabs_);

    const QColor tint = palette().color(QPalette::WindowText);
    // The views are created without a parent because the tab widget takes ownership of them when
    // they are inserted.
    rig_ = new RigCalibrationSettingsView(calibration, connection, Calibration::defaults());
    midi_ = new MidiSettingsView(midi);
    diagnostics_ = new DiagnosticsSettingsView(std::move(flight), crashReporting, calibration, connection, defaults);
    // Inserted in ascending order so that each tab lands on its constant; an index beyond the
    // current count would merely append. The doubled ampersand shows as a single one, where a lone
    // one would mark a keyboard mnemonic.
    tabs_->insertTab(kRigIndex, rig_, symbolIcon("ruler", tint), "Rig && Calibration");
    tabs_->insertTab(kMidiIndex, midi_, symbolIcon("pianokeys", tint), "MIDI Controller");
    tabs_->insertTab(kDiagnosticsIndex, diagnostics_, symbolIcon("waveform.path.ecg", tint), "Diagnostics");
    tabs_->setCurrentIndex(kRigIndex);

    setFixedSize(kWidth, kHeight);
    focusGuard_ = new InitialFocusDefuser(this, clock);

    // The desktop's close shortcut, Ctrl+W on every desktop, and Escape close the window (closing
    // only hides it). Escape first drops an edit in progress: what was typed is not applied.
    auto* close = new QShortcut(this);
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    // Some platforms already list this key among their close bindings, so it is added only when
    // absent.
    if (!closeKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_W))) closeKeys.append(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setKeys(closeKeys);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        // The undo has to come before the close: hiding the window takes focus from the field, and
        // a line edit that loses focus reports its editing as finished. With 30 changed to 35,
        // Escape steps back to 30 first.
        if (auto* edit = qobject_cast<QLineEdit*>(focusWidget()); edit && edit->isModified()) {
            while (edit->isUndoAvailable()) edit->undo();
            edit->setModified(false);
        }
        QWidget::close();
    });
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::present()
{
    // Centres the window on the first call only, so later calls leave it where the user moved it.
    // The available geometry leaves out areas such as a taskbar. With no screen at all the move is
    // skipped and not tried again.
    if (!placed_) {
        placed_ = true;
        if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(kWidth / 2, kHeight / 2));
        }
    }
    show();
    // Showing a window that is already visible does not bring it forward, so it is also raised and
    // asked to take the keyboard focus.
    raise();
    activateWindow();
}

// The default branch covers the rig tab and also the -1 that Qt reports when no tab is current.
SettingsWindow::Tab SettingsWindow::tab() const
{
    switch (tabs_->currentIndex()) {
    case kMidiIndex: return Tab::midi;
    case kDiagnosticsIndex: return Tab::diagnostics;
    default: return Tab::rig;
    }
}

void SettingsWindow::setTab(Tab tab)
{
    switch (tab) {
    case Tab::rig: tabs_->setCurrentIndex(kRigIndex); break;
    case Tab::midi: tabs_->setCurrentIndex(kMidiIndex); break;
    case Tab::diagnostics: tabs_->setCurrentIndex(kDiagnosticsIndex); break;
    }
}

}  // namespace varn::ui
