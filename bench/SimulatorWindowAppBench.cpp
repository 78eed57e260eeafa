// The tuning simulator window's cost on the main thread. The window is shown (run it under
// Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24") with the "pacing" scenario running on the
// real 1/60 s timer for a number of seconds (--seconds=N, default 10); reported are the
// main thread's CPU time per simulated second, split into the ticks, the panels' refresh
// and the repaints, and the tick intervals: how many ticks ran late. Google Benchmarks
// time one repaint of each painted panel. The run's JSON object is the last line;
// --shot=FILE.png also saves a picture of the window at the end of the run.
#include "Varn/base/QtMainQueue.hpp"
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/simulator/SimulatorSession.hpp"
#include "Varn/ui/simulator/CameraFrameView.hpp"
#include "Varn/ui/simulator/SimulatorView.hpp"
#include "Varn/ui/simulator/StatusStripView.hpp"
#include "Varn/ui/simulator/TelemetryView.hpp"
#include "Varn/ui/simulator/VirtualRigView.hpp"
#include "bench/WindowBench.hpp"
#include "core/base/UserDefaults.hpp"
#include "core/sim/Scenario.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace varn;
using SteadyClock = std::chrono::steady_clock;

// Profiles kept nowhere: the benchmark writes no files.
class NoProfiles final : public TuningProfileStore {
public:
    bool save(const TuningProfile&, std::string*) override { return false; }
    bool remove(const std::string&, std::string*) override { return false; }
    std::vector<TuningProfile> loadAll() const override { return {}; }
};

// The main thread's event handling by kind, outermost events only (a repaint sent inside a tick
// is the tick's time): the simulation timer's ticks, the queued calls (the panels' refresh
// after a tick) and the repaints of the window.
bench::TimedApplication::Kind classifySimulatorEvent(QObject*, QEvent::Type type)
{
    if (type == QEvent::Timer) return {"ticks"};
    if (type == QEvent::MetaCall) return {"refresh"};
    if (type == QEvent::UpdateRequest || type == QEvent::Paint) return {"repaint"};
    return {"other"};
}

// The services and the model of one window, in memory.
struct Rig {
    MemoryUserDefaults defaults;
    CalibrationStore calibration{defaults};
    RigConnectionService connection{defaults, SerialPortDirs{"/nonexistent-dev", "/nonexistent-sys"}};
    QObject context;
    QtMainQueue queue{&context};
    SimulatorSession session{calibration, connection, queue, std::make_shared<NoProfiles>()};
};

template <class View>
void paintOnce(benchmark::State& state, QSize size, View* (*pick)(ui::SimulatorView&))
{
    Rig rig;
    ui::SimulatorView window(rig.session.model(), rig.calibration, rig.connection, rig.defaults);
    window.resize(1600, 1000);
    for (int i = 0; i < 300; ++i) rig.session.model().advance(1.0 / 60);
    window.flushChanges();
    QWidget* view = pick(window);
    view->resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        rig.session.model().advance(1.0 / 60);
        window.flushChanges();
        image.fill(Qt::transparent);
        view->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}

void BM_PaintTrackingView(benchmark::State& state)
{
    paintOnce<ui::CameraFrameView>(state, {1232, 620}, [](ui::SimulatorView& w) { return w.trackingView(); });
}
BENCHMARK(BM_PaintTrackingView)->Unit(benchmark::kMicrosecond);

void BM_PaintTelemetryChart(benchmark::State& state)
{
    paintOnce<ui::TelemetryChart>(state, {940, 230}, [](ui::SimulatorView& w) { return w.telemetryView()->chart(); });
}
BENCHMARK(BM_PaintTelemetryChart)->Unit(benchmark::kMicrosecond);

void BM_PaintVirtualRig(benchmark::State& state)
{
    paintOnce<ui::VirtualRigView>(state, {276, 300}, [](ui::SimulatorView& w) { return w.rigView(); });
}
BENCHMARK(BM_PaintVirtualRig)->Unit(benchmark::kMicrosecond);

void BM_PaintStatusStrip(benchmark::State& state)
{
    paintOnce<ui::StatusStripView>(state, {1600, 38}, [](ui::SimulatorView& w) { return w.statusStrip(); });
}
BENCHMARK(BM_PaintStatusStrip)->Unit(benchmark::kMicrosecond);

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    bench::WindowBenchArgs args = bench::parseWindowBenchArgs(argc, argv, 1.0, false);
    const double runSeconds = args.runSeconds;
    const QString& shot = args.shot;
    bench::TimedApplication app(args.restCount, args.rest.data(), classifySimulatorEvent);

    benchmark::Initialize(&args.restCount, args.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Rig rig;
    SimulatorModel& model = rig.session.model();
    model.applyScenario(*Scenario::find("pacing"));
    ui::SimulatorView window(model, rig.calibration, rig.connection, rig.defaults);
    window.setWindowTitle("Kelvo");
    window.resize(1600, 1000);

    std::vector<double> tickTimes;
    tickTimes.reserve(std::size_t(runSeconds * 70));
    const auto observer = model.addObserver([&](SimulatorModel::Field f) {
        if (f == SimulatorModel::Field::lastTickTime)
            tickTimes.push_back(std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count());
    });

    window.show();  // starts the simulation
    // Let the window settle on screen before measuring.
    QTimer::singleShot(500, [&] {
        tickTimes.clear();
        app.clear();
        app.timing = true;
    });
    const double simStart = [&] {
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        return model.simTime();
    }();
    const double cpuStart = bench::threadCpuSec();
    const auto wallStart = SteadyClock::now();
    QEventLoop run;
    QTimer::singleShot(int(runSeconds * 1000), &run, &QEventLoop::quit);
    run.exec();
    const double cpu = bench::threadCpuSec() - cpuStart;
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    const double simulated = model.simTime() - simStart;
    app.timing = false;
    if (!shot.isEmpty() && !window.grab().save(shot)) std::fprintf(stderr, "could not save %s\n", qPrintable(shot));
    window.hide();
    model.removeObserver(observer);

    std::vector<double> intervals;
    for (std::size_t i = 1; i < tickTimes.size(); ++i) intervals.push_back(tickTimes[i] - tickTimes[i - 1]);
    const double nominal = 1.0 / SimulatorModel::hz;
    const auto countOver = [&](double limit) {
        return std::count_if(intervals.begin(), intervals.end(), [limit](double v) { return v > limit; });
    };
    const double perSimSec = simulated > 0 ? 1000.0 / simulated : 0;
    std::printf("platform %s, window %dx%d, scenario pacing, %.1f s wall, %.2f s simulated, %zu ticks\n",
                qPrintable(QGuiApplication::platformName()), window.width(), window.height(), wall, simulated,
                tickTimes.size());
    std::printf("main-thread CPU %.1f ms per simulated second (%.1f %% of one core)\n", cpu * perSimSec,
                100 * cpu / wall);
    for (const auto& [kind, sec] : app.seconds)
        std::printf("  %-8s %.1f ms per simulated second\n", kind.c_str(), sec * perSimSec);
    std::printf("tick interval: median %.1f ms, p99 %.1f ms, max %.1f ms; late (> 25 ms) %ld, missed a frame (> 33.3 ms) %ld\n",
                1000 * percentile(intervals, 0.5), 1000 * percentile(intervals, 0.99),
                intervals.empty() ? 0.0 : 1000 * *std::max_element(intervals.begin(), intervals.end()),
                long(countOver(1.5 * nominal)), long(countOver(2 * nominal)));

    nlohmann::ordered_json out{{"platform", QGuiApplication::platformName().toStdString()},
                               {"wallSec", wall},
                               {"simulatedSec", simulated},
                               {"ticks", tickTimes.size()},
                               {"mainThreadCpuMsPerSimSec", cpu * perSimSec},
                               {"ticksMsPerSimSec", app.seconds["ticks"] * perSimSec},
                               {"refreshMsPerSimSec", app.seconds["refresh"] * perSimSec},
                               {"repaintMsPerSimSec", app.seconds["repaint"] * perSimSec},
                               {"tickIntervalMedianMs", 1000 * percentile(intervals, 0.5)},
                               {"tickIntervalP99Ms", 1000 * percentile(intervals, 0.99)},
                               {"lateTicks", countOver(1.5 * nominal)},
                               {"missedFrames", countOver(2 * nominal)}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
