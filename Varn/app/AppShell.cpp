/*
 * Builds the quit sequence, the settings window and the main window around one KelvoApp and joins
 * them by hooks and observers. A quit command, a window close or a caught signal enters
 * QuitSequence, which calls back here to end dialogs and to terminate, and tells the root view and
 * the flight recorder through its observers. The parts hold raw pointers to one another, so the
 * order of building and releasing them matters.
 */
#include "Varn/app/AppShell.hpp"

#include "Varn/app/KelvoApp.hpp"
#include "Varn/app/MainWindow.hpp"
#include "Varn/app/QuitSequence.hpp"
#include "Varn/app/QuitSignalWatcher.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/ui/common/DeliberateFocus.hpp"
#include "Varn/ui/common/ReadableToolTips.hpp"
#include "Varn/ui/settings/SettingsWindow.hpp"

#include <QApplication>
#include <QDialog>

#include <csignal>
#include <cstring>

namespace varn {

namespace {

std::string signalName(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
    }
}

}  // namespace

AppShell::AppShell(KelvoApp& app) : AppShell(app, Options{}) {}

AppShell::AppShell(KelvoApp& app, Options options)
{
    QuitSequence::Hooks hooks;
    hooks.endSheets = &AppShell::endAllSheets;
    hooks.terminate = options.terminate ? std::move(options.terminate) : [] { QCoreApplication::exit(0); };
    quit_ = std::make_unique<QuitSequence>(app.mainQueue(), std::move(hooks));
    ui::ReadableToolTips::install();
    ui::DeliberateFocus::install();

    // Built before the main window, whose menu callback holds a raw pointer to it.
    settings_ = std::make_unique<ui::SettingsWindow>(app.midi(), app.calibration(), app.connection(), app.flightPtr(),
                                                     app.crashReporting(), app.defaults());
    mainWindow_ = std::make_unique<MainWindow>(
        app, *quit_, [settings = settings_.get()] { settings->present(); }, std::move(options.rootParts));

    RootView* root = mainWindow_->rootView();
    quit_->addPrepareForQuitObserver([root] { root->prepareForQuit(); });
    // Added before the recorder's observer, so that what the root view does while shutting down
    // can still reach the last snapshot.
    quit_->addWillTerminateObserver([root] { root->willTerminate(); });
    quit_->addWillTerminateObserver([flight = app.flightPtr()] { flight->handleWillTerminate(); });

    // The event loop ended by another way (the desktop session ending, for one).
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, mainWindow_.get(),
                     [quit = quit_.get()] { quit->deliverWillTerminate(); });
    // With this on, Qt would end the event loop when the last window closes, past the quit
    // sequence.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    if (options.watchQuitSignals) {
        signals_ = std::make_unique<QuitSignalWatcher>(
            [quit = quit_.get()](int signal) { quit->quit(signalName(signal)); });
    }
}

AppShell::~AppShell()
{
    // Signals fall back to their default action before the windows go.
    signals_.reset();
    // The main window goes before what it points to: the settings window next, and quit_ last, as
    // the first member declared.
    mainWindow_.reset();
    settings_.reset();
}

void AppShell::show()
{
    mainWindow_->show();
}

void AppShell::endAllSheets()
{
    // Qt lists dialogs here even when they have a parent, and hidden ones too, which the
    // visibility test skips.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible()) dialog->reject();
    }
}

}  // namespace varn
