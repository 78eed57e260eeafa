// The one way the application quits. The "Quit Varn" command, closing the main window and the
// quit signals (SIGTERM, SIGINT, SIGHUP) all call quit(), which on the main thread:
//   1. tells the prepare-for-quit observers at once (the operator session closes its
//      restored-position prompt and writes pending settings);
//   2. on a later turn of the main loop ends every open sheet with the cancel response, asks
//      the application to terminate (leave its event loop with status 0) and then tells the
//      will-terminate observers (the control engine turns the drivers off and closes the port,
//      the sessions release their threads, the flight recorder writes its final snapshot).
// Will-terminate is delivered exactly once per process, also when the event loop ended by
// another way (deliverWillTerminate()); a quit requested while one is under way is ignored.
// Main thread only.
#pragma once

#include "core/base/ObserverList.hpp"
#include "core/base/TaskQueue.hpp"

#include <functional>
#include <memory>
#include <string>

namespace varn {

class QuitSequence {
public:
    struct Hooks {
        // Ends every sheet of every window with the cancel response.
        std::function<void()> endSheets;
        // Asks the application to terminate: its event loop ends with status 0.
        std::function<void()> terminate;
    };
    enum class State { running, quitting, terminated };
    using Observer = std::function<void()>;
    using ObserverId = ObserverList<>::Id;

    // `main` must outlive the sequence.
    QuitSequence(TaskQueue& main, Hooks hooks);
    ~QuitSequence();

    QuitSequence(const QuitSequence&) = delete;
    QuitSequence& operator=(const QuitSequence&) = delete;

    // Observers run on the main thread in the order they were added.
    ObserverId addPrepareForQuitObserver(Observer observer) { return prepare_.add(std::move(observer)); }
    void removePrepareForQuitObserver(ObserverId id) { prepare_.remove(id); }
    ObserverId addWillTerminateObserver(Observer observer) { return willTerminate_.add(std::move(observer)); }
    void removeWillTerminateObserver(ObserverId id) { willTerminate_.remove(id); }

    // Runs the quit sequence; `reason` goes to the log ("menu", "main window closed", …).
    void quit(const std::string& reason);
    // Tells the will-terminate observers unless they have been told already.
    void deliverWillTerminate();

    State state() const { return state_; }

private:
    TaskQueue& main_;
    Hooks hooks_;
    State state_ = State::running;
    ObserverList<> prepare_;
    ObserverList<> willTerminate_;
    std::shared_ptr<QuitSequence*> self_;
};

}  // namespace varn
