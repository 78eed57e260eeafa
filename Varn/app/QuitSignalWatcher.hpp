// Turns SIGTERM, SIGINT and SIGHUP into the application's normal quit on the main thread. The
// signal handler only writes the signal's number to a pipe (async-signal-safe); a socket
// notifier on the Qt event loop reads it and runs the quit callback, so the final flushes run
// on the main thread as for any other quit. One per process; destroying it restores the
// default handlers.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace varn {

class QuitSignalWatcher final : public QObject {
public:
    // Installs the handlers; `onQuit` runs on the main thread once per received signal, with
    // the signal's number.
    explicit QuitSignalWatcher(std::function<void(int signal)> onQuit, QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    QuitSignalWatcher(const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

    bool isInstalled() const { return notifier_ != nullptr; }

private:
    void drain();

    std::function<void(int)> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace varn
