/*
 * Puts the root view in a window with menus and a small export display in the menu bar's corner.
 * Menu actions mostly pass commands on: to the updater, the settings callback, the quit sequence
 * or the export flow. The two Developer items write a flag instead, and the change comes back
 * through the defaults observer and the main queue to updateFlags(), which sets their text and the
 * minimum size. Export signals drive the corner, and closing the window becomes a quit request.
 */
#include "Varn/app/MainWindow.hpp"

#include "Varn/app/KelvoApp.hpp"
#include "Varn/app/QuitSequence.hpp"
#include "Varn/ui/common/BusyIndicator.hpp"
#include "Varn/ui/common/DiagnosticsExportFlow.hpp"
#include "Varn/ui/common/Theme.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QTimer>

namespace varn {

using namespace ui;

// self_ is a shared handle to this window; tasks posted to the main queue hold it weakly, so they
// can tell whether the window still exists.
MainWindow::MainWindow(KelvoApp& app, QuitSequence& quit, std::function<void()> showSettings,
                       RootView::Parts rootParts, QWidget* parent)
    : QMainWindow(parent), app_(app), quit_(quit), self_(std::make_shared<MainWindow*>(this))
{
    setWindowTitle("Kelvo");
    root_ = new RootView(RootServices{app.midi(), app.calibration(), app.connection(), app.flightPtr(),
                                      app.defaults(), app.mainQueue(), app.emergencyStop(),
                                      app.launchOptions().virtualRig, app.rigClaim()},
                         std::move(rootParts), this);
    setCentralWidget(root_);
    resize(defaultWidth, defaultHeight);

    exportFlow_ = new DiagnosticsExportFlow(app.flightPtr(), app.calibration(), app.connection(), app.defaults(), this);
    connect(exportFlow_, &DiagnosticsExportFlow::runningChanged, this, &MainWindow::updateExportProgress);
    connect(exportFlow_, &DiagnosticsExportFlow::finished, this, &MainWindow::showExportOutcome);
    // Needed before the updater observer and updateFlags() below, which use the actions made here.
    buildMenus(std::move(showSettings));
    buildExportCorner();

    // The flags may be written on any thread; menus and sizes follow on the main queue.
    flagObserver_ = app.defaults().addObserver(
        [weak = std::weak_ptr(self_), queue = &app.mainQueue()](const std::string& key) {
            // Runs on the thread that wrote the flag, so it touches no widget and posts only for
            // the two view flags.
            if (key != AppFlags::showDiagnosticsKey && key != AppFlags::showSimulatorKey) return;
            queue->post([weak] {
                if (const auto self = weak.lock()) (*self)->updateFlags();
            });
        });
    updaterObserver_ = app.updater().addObserver([this] { updatesAction_->setEnabled(app_.updater().canCheckForUpdates()); });
    // The Developer items were made without text and get it here.
    updateFlags();
}

MainWindow::~MainWindow()
{
    // Dropped first, so a flag update already waiting in the main queue finds no window. Removing
    // the observers then stops further calls.
    self_.reset();
    app_.defaults().removeObserver(flagObserver_);
    app_.updater().removeObserver(updaterObserver_);
}

void MainWindow::buildMenus(std::function<void()> showSettings)
{
    // Commands that work from every window of the application, as menu commands do.
    const auto add = [this](QMenu* menu, const QString& text, const QKeySequence& shortcut) {
        QAction* action = menu->addAction(text);
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutContext(Qt::ApplicationShortcut);
        }
        return action;
    };

    appMenu_ = menuBar()->addMenu("Kelvo");
    updatesAction_ = add(appMenu_, "Check for Updates…", {});
    updatesAction_->setEnabled(app_.updater().canCheckForUpdates());
    connect(updatesAction_, &QAction::triggered, this, [this] { app_.updater().checkForUpdates(); });
    appMenu_->addSeparator();
    settingsAction_ = add(appMenu_, "Settings…", QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Without this Qt may guess a role from the item's text and, on macOS, move it to the system's
    // application menu; the quit item is held in place the same way.
    settingsAction_->setMenuRole(QAction::NoRole);
    connect(settingsAction_, &QAction::triggered, this, [showSettings = std::move(showSettings)] {
        if (showSettings) showSettings();
    });
    appMenu_->addSeparator();
    quitAction_ = add(appMenu_, "Quit Varn", QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setMenuRole(QAction::NoRole);
    connect(quitAction_, &QAction::triggered, this, [this] { quit_.quit("Quit Varn"); });

    developerMenu_ = menuBar()->addMenu("Developer");
    diagnosticsAction_ = add(developerMenu_, QString(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D));
    // Only the stored flag is flipped here; the item's text follows through the observer, as it
    // does when something else writes the flag.
    connect(diagnosticsAction_, &QAction::triggered, this,
            [this] { app_.setShowDiagnostics(!app_.showDiagnostics()); });
    simulatorAction_ = add(developerMenu_, QString(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    connect(simulatorAction_, &QAction::triggered, this, [this] { app_.setShowSimulator(!app_.showSimulator()); });

    helpMenu_ = menuBar()->addMenu("Help");
    helpMenu_->addSeparator();
    exportAction_ = add(helpMenu_, "Export Diagnostics…", {});
    connect(exportAction_, &QAction::triggered, this, [this] { exportFlow_->run(this); });
}

void MainWindow::updateFlags()
{
    const bool diagnostics = app_.showDiagnostics();
    diagnosticsAction_->setText(diagnostics ? "Hide Live Diagnostics" : "Show Live Diagnostics");
    simulatorAction_->setText(app_.showSimulator() ? "Hide Tuning Simulator" : "Show Tuning Simulator");
    // Showing the diagnostics column raises the minimum width from 1159 to 1159 + 360 = 1519,
    // which is more than the opening width of 1320. Hiding it lowers the limit again.
    root_->setMinimumSize(minimumContentWidth(diagnostics), minimumContentHeight);
}

void MainWindow::buildExportCorner()
{
    // In the menu bar's corner: the operator window's layout does not move while it shows.
    auto* corner = new QWidget(this);
    auto* row = new QHBoxLayout(corner);
    row->setContentsMargins(8, 2, 8, 2);
    row->setSpacing(6);
    exportProgress_ = new QWidget(corner);
    auto* progressRow = new QHBoxLayout(exportProgress_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(6);
    progressRow->addWidget(new BusyIndicator(12, exportProgress_));
    auto* progressText = new QLabel("Writing the diagnostics zip…", exportProgress_);
    styleLabel(progressText, TextStyle::caption, QFont::Normal, TextTone::secondary);
    progressRow->addWidget(progressText);
    row->addWidget(exportProgress_);
    exportStatus_ = new QLabel(corner);
    exportStatus_->setTextFormat(Qt::PlainText);
    exportStatus_->setFont(ui::font(TextStyle::caption, QFont::DemiBold));
    row->addWidget(exportStatus_);
    // Both parts start hidden, so the first placeExportCorner() hides the whole corner.
    exportProgress_->hide();
    exportStatus_->hide();
    exportStatusTimer_ = new QTimer(this);
    exportStatusTimer_->setSingleShot(true);
    connect(exportStatusTimer_, &QTimer::timeout, this, [this] {
        exportStatus_->hide();
        placeExportCorner();
    });
    exportCorner_ = corner;
    placeExportCorner();
}

// Asks isHidden(), which is about the child's own state. isVisible() is also false while the
// parent is hidden, so a corner once hidden would stay so.
void MainWindow::placeExportCorner()
{
    // Set again, so that the menu bar makes room for what the corner holds now.
    exportCorner_->setVisible(!exportProgress_->isHidden() || !exportStatus_->isHidden());
    menuBar()->setCornerWidget(exportCorner_, Qt::TopRightCorner);
}

void MainWindow::updateExportProgress(bool running)
{
    exportAction_->setEnabled(!running);
    exportProgress_->setVisible(running);
    // An outcome from the run before is taken away, so it is not read as that of this one.
    if (running) exportStatus_->hide();
    placeExportCorner();
}

void MainWindow::showExportOutcome(bool written, const QString& path, const QString& reason)
{
    const QString text = DiagnosticsExportFlow::outcomeText(written, path, reason);
    // A long path is shortened in its middle; the whole text is the tooltip.
    exportStatus_->setText(exportStatus_->fontMetrics().elidedText(text, Qt::ElideMiddle, 520));
    exportStatus_->setToolTip(text);
    setTextColour(exportStatus_, readableOn(colour(written ? NamedColour::green : NamedColour::orange),
                                            menuBar()->palette().color(QPalette::Window)));
    exportStatus_->show();
    placeExportCorner();
    // Starting a running timer restarts it, so a new outcome gets its full 15 s even if an older
    // one was still counting down.
    exportStatusTimer_->start(exportStatusMs);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the main window quits; the quit sequence decides when the window goes.
    event->ignore();
    quit_.quit("main window closed");
}

}  // namespace varn
