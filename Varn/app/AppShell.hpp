// The application's windows and its way out, built once the Qt application exists: the main
// window (menus, root view), the settings window (one for the life of the process, shown from
// the menu), the quit sequence with its hooks, and the quit signals routed into it. Ending the
// event loop by any other way still delivers will-terminate once.
//
// Will-terminate, in order: the root view turns the rig's drivers off and ends the operator
// session's threads (at most 2 s for the rig), then releases both modes' models; the flight
// recorder records the clean quit and writes its last snapshot.
// Main thread only.
#pragma once

#include "Varn/app/RootView.hpp"

#include <functional>
#include <memory>

namespace varn {

class KelvoApp;
class MainWindow;
class QuitSequence;
class QuitSignalWatcher;

namespace ui {
class SettingsWindow;
}

class AppShell {
public:
    struct Options {
        RootView::Parts rootParts;
        // Asks the application to terminate; default: the Qt event loop ends with status 0.
        std::function<void()> terminate;
        // Routes SIGTERM, SIGINT and SIGHUP into the quit sequence.
        bool watchQuitSignals = true;
    };

    // `app` must outlive the shell; the Qt application must exist.
    explicit AppShell(KelvoApp& app);
    AppShell(KelvoApp& app, Options options);
    ~AppShell();

    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Shows the main window.
    void show();

    MainWindow& mainWindow() const { return *mainWindow_; }
    ui::SettingsWindow& settingsWindow() const { return *settings_; }
    QuitSequence& quitSequence() const { return *quit_; }

    // Ends every open sheet (a dialog of a window) with the cancel response.
    static void endAllSheets();

private:
    std::unique_ptr<QuitSequence> quit_;
    std::unique_ptr<ui::SettingsWindow> settings_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<QuitSignalWatcher> signals_;
};

}  // namespace varn
