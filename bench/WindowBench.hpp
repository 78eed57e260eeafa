// What the window benchmarks share: the main thread's CPU clock, the timing of its event
// handling by kind, and the command line (--seconds=N, --shot=FILE.png, optionally
// --video=FILE) with a fall-back to offscreen drawing when there is no display.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varn::bench {

inline double threadCpuSec()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times the main thread's events while `timing` is on. The classifier names an event's kind
// before it runs (a receiver may be gone after it: a single-shot timer); an empty name is not
// counted, and a kind counts only as the outermost event unless it says `nestedToo`.
class TimedApplication final : public QApplication {
public:
    struct Kind {
        std::string name;
        bool nestedToo = false;
    };
    using Classifier = std::function<Kind(QObject* receiver, QEvent::Type type)>;

    TimedApplication(int& argc, char** argv, Classifier classify)
        : QApplication(argc, argv), classify_(std::move(classify))
    {
    }

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!timing) return QApplication::notify(receiver, event);
        const Kind kind = classify_(receiver, event->type());
        const auto begin = std::chrono::steady_clock::now();
        ++depth_;
        const bool done = QApplication::notify(receiver, event);
        --depth_;
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!kind.name.empty() && (depth_ == 0 || kind.nestedToo)) {
            seconds[kind.name] += sec;
            ++counts[kind.name];
        }
        return done;
    }

    void clear()
    {
        seconds.clear();
        counts.clear();
    }

    bool timing = false;
    std::map<std::string, double> seconds;
    std::map<std::string, long> counts;

private:
    Classifier classify_;
    int depth_ = 0;
};

struct WindowBenchArgs {
    double runSeconds = 10;
    QString shot;
    std::string video;
    std::vector<char*> rest;  // what Qt and Google Benchmark read
    int restCount = 0;
};

// Reads the window benchmark's own options (--video only where `takesVideo`) and leaves the
// rest; without a display the window is drawn offscreen.
inline WindowBenchArgs parseWindowBenchArgs(int argc, char** argv, double minSeconds, bool takesVideo)
{
    WindowBenchArgs a;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) a.runSeconds = std::max(minSeconds, std::atof(argv[i] + 10));
        else if (std::strncmp(argv[i], "--shot=", 7) == 0) a.shot = QString::fromLocal8Bit(argv[i] + 7);
        else if (takesVideo && std::strncmp(argv[i], "--video=", 8) == 0) a.video = argv[i] + 8;
        else a.rest.push_back(argv[i]);
    }
    a.restCount = int(a.rest.size());
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "no display: drawing offscreen (run under xvfb-run for the window figures)\n");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return a;
}

}  // namespace varn::bench
