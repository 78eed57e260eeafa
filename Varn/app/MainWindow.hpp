// The main window "Kelvo": the root view as its content, sized 1320 × 880 at first and never
// smaller than the operator window needs (1159 points wide, 360 more while the live
// diagnostics column is shown, and 760 high), with the application's menus:
//   Kelvo      Check for Updates…, Settings… (Ctrl+,), Quit Varn (Ctrl+Q)
//   Developer  Show/Hide Live Diagnostics (Ctrl+Alt+D), Show/Hide Tuning Simulator (Ctrl+Alt+S)
//   Help       Export Diagnostics…
// Closing the window quits the application through the quit sequence. The diagnostics export
// is written in the background, with a busy sign in the menu bar's corner, so the operator
// window (the emergency stop included) stays live while it runs; the corner then says for a
// while where the zip went, or why it was not written.
// Main thread only.
#pragma once

#include "Varn/app/RootView.hpp"
#include "Varn/app/UpdaterService.hpp"
#include "core/base/UserDefaults.hpp"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace varn {

class KelvoApp;
class QuitSequence;

namespace ui {
class DiagnosticsExportFlow;
}

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 1320;
    static constexpr int defaultHeight = 880;
    static constexpr int operatorBaseWidth = 1159;
    static constexpr int diagnosticsColumnWidth = 360;
    static constexpr int minimumContentHeight = 760;

    // The minimum content width for the diagnostics column shown or not.
    static int minimumContentWidth(bool showDiagnostics)
    {
        return operatorBaseWidth + (showDiagnostics ? diagnosticsColumnWidth : 0);
    }

    // `app` and `quit` must outlive the window; `showSettings` presents the settings window.
    MainWindow(KelvoApp& app, QuitSequence& quit, std::function<void()> showSettings, RootView::Parts rootParts = {},
               QWidget* parent = nullptr);
    ~MainWindow() override;

    RootView* rootView() const { return root_; }
    ui::DiagnosticsExportFlow* exportFlow() const { return exportFlow_; }
    QWidget* exportProgress() const { return exportProgress_; }
    // How the last export from the menu ended, while it shows.
    QLabel* exportStatus() const { return exportStatus_; }
    static constexpr int exportStatusMs = 15000;

    QMenu* applicationMenu() const { return appMenu_; }
    QMenu* developerMenu() const { return developerMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QAction* quitAction() const { return quitAction_; }
    QAction* checkForUpdatesAction() const { return updatesAction_; }
    QAction* settingsAction() const { return settingsAction_; }
    QAction* diagnosticsToggleAction() const { return diagnosticsAction_; }
    QAction* simulatorToggleAction() const { return simulatorAction_; }
    QAction* exportAction() const { return exportAction_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus(std::function<void()> showSettings);
    void updateFlags();
    void buildExportCorner();
    void placeExportCorner();
    void updateExportProgress(bool running);
    void showExportOutcome(bool written, const QString& path, const QString& reason);

    KelvoApp& app_;
    QuitSequence& quit_;
    RootView* root_ = nullptr;
    ui::DiagnosticsExportFlow* exportFlow_ = nullptr;
    QWidget* exportCorner_ = nullptr;
    QWidget* exportProgress_ = nullptr;
    QLabel* exportStatus_ = nullptr;
    QTimer* exportStatusTimer_ = nullptr;
    UserDefaults::ObserverId flagObserver_ = 0;
    UpdaterService::ObserverId updaterObserver_ = 0;
    std::shared_ptr<MainWindow*> self_;

    QMenu* appMenu_ = nullptr;
    QMenu* developerMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* updatesAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* diagnosticsAction_ = nullptr;
    QAction* simulatorAction_ = nullptr;
    QAction* exportAction_ = nullptr;
};

}  // namespace varn
