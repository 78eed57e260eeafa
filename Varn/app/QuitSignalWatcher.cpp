/*
 * Carries a quit signal from handler context to the Qt event loop: the handler writes one byte to
 * a process-wide pipe, the notifier wakes drain(), and drain() passes each byte to the callback.
 */
#include "Varn/app/QuitSignalWatcher.hpp"

#include "core/base/Log.hpp"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varn {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};

void handleQuitSignal(int signal)
{
    // The interrupted code may be about to read errno, which write() can overwrite.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);  // a full pipe already has a quit pending
    errno = savedErrno;
}

}  // namespace

QuitSignalWatcher::QuitSignalWatcher(std::function<void(int)> onQuit, QObject* parent)
    : QObject(parent), onQuit_(std::move(onQuit))
{
    const log::Logger logger("Varn", "app");
    // The pipe outlives the watcher, so a later one finds gPipe[0] set and reuses it. Non-blocking
    // ends keep the handler from stalling on a full pipe and let drain() stop.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logger.error(std::string("Quit signals not handled: ") + std::strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });

    struct sigaction action {};
    action.sa_handler = &handleQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int sig : kQuitSignals) ::sigaction(sig, &action, nullptr);
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int sig : kQuitSignals) ::sigaction(sig, &action, nullptr);
}

void QuitSignalWatcher::drain()
{
    unsigned char buffer[64];
    ssize_t n = 0;
    // Reads until the pipe is empty, when read() returns -1; SIGTERM arrives as the byte 15.
    while ((n = ::read(gPipe[0], buffer, sizeof(buffer))) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (onQuit_) onQuit_(buffer[i]);
    }
}

}  // namespace varn
