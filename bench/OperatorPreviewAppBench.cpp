// The operator window's live preview on the main thread. The whole session runs with the real
// parts: the test camera plays the vtest sequence cut to 16:9 and scaled to 1280 x 720 at
// 30 fps (--video=FILE plays another file), perception finds the people, the operator window
// is shown (run it under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24") and after two
// seconds a person is tapped and tracking switched on. Reported over --seconds=N (default
// 10): the main thread's time per second spent on the preview's display-rate updates (the
// loop output copy, the eased overlays), on painting the preview (picture, overlays and the
// pane's decorations) and on repainting the window as a whole, and the camera frames the
// preview showed and skipped. Google Benchmarks time the conversion of one 720p NV12 frame
// (off the main thread) and one paint of the preview. The run's JSON object is the last
// line; --shot=FILE.png also saves a picture of the window at the end of the run.
#include "Varn/base/QtMainQueue.hpp"
#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/camera/TestVideoCamera.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/operator/OperatorModel.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "Varn/ui/operator/DisplayTicker.hpp"
#include "Varn/ui/operator/LivePreviewView.hpp"
#include "Varn/ui/operator/OperatorPreviewView.hpp"
#include "Varn/ui/operator/OperatorStageCluster.hpp"
#include "Varn/ui/operator/OperatorView.hpp"
#include "Varn/vision/FrameImage.hpp"
#include "bench/WindowBench.hpp"
#include "core/base/UserDefaults.hpp"
#include "tests/midi/FakeMidiBackend.hpp"
#include "tests/operator/RealSessionParts.hpp"
#include "tests/support/TestMaterial.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace varn;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

bool isPreview(QObject* o)
{
    return qobject_cast<ui::LivePreviewView*>(o) != nullptr;
}

bool isTicker(QObject* o)
{
    return o->parent() && qobject_cast<ui::DisplayTicker*>(o->parent()) != nullptr;
}

// The main thread's event handling by kind: the preview's display ticks, the preview's paints
// (wherever they are nested) and the window's repaints.
bench::TimedApplication::Kind classifyPreviewEvent(QObject* receiver, QEvent::Type type)
{
    if (type == QEvent::Paint && isPreview(receiver)) return {"previewPaint", true};
    if (type == QEvent::Timer && isTicker(receiver)) return {"previewTicks"};
    if (type == QEvent::UpdateRequest) return {"windowRepaint"};
    return {};
}

// The vtest sequence cut to 16:9 and scaled to 1280 x 720 at 30 fps, as a Motion-JPEG file.
fs::path make720p30(const fs::path& folder)
{
    cv::VideoCapture in(test::vtestVideoPath());
    const fs::path out = folder / "vtest-720p30.avi";
    cv::VideoWriter writer(out.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(1280, 720));
    if (!in.isOpened() || !writer.isOpened()) return {};
    cv::Mat frame, scaled;
    while (in.read(frame)) {
        const int h = frame.cols * 9 / 16;
        cv::resize(frame(cv::Rect(0, (frame.rows - h) / 2, frame.cols, h)), scaled, cv::Size(1280, 720), 0, 0,
                   cv::INTER_LINEAR);
        writer.write(scaled);
    }
    return out;
}

// The services and the session of one operator window, with real parts, in a temporary folder.
struct Session {
    explicit Session(const fs::path& folder)
    {
        defaults.setString(OperatorModel::Keys::cameraUniqueID, TestVideoCamera::uniqueID);
        midi = MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(midiService), queue, defaults);
        calibration = std::make_unique<CalibrationStore>(defaults);
        connection = std::make_unique<RigConnectionService>(
            defaults, SerialPortDirs{(folder / "dev").string(), (folder / "sys").string()});
        FlightRecorder::Options flightOptions;
        flightOptions.folder = folder / "flight";
        flight = FlightRecorder::create(flightOptions);
        model = OperatorModel::create(OperatorModel::Services{*midi, *calibration, *connection, *flight, defaults, queue},
                                      testing::realSessionParts(folder));
    }
    ~Session()
    {
        if (model) {
            model->prepareForQuit();
            model->willTerminate();
        }
    }

    QObject context;
    QtMainQueue queue{&context};
    MemoryUserDefaults defaults;
    std::shared_ptr<test::FakeMidiService> midiService = std::make_shared<test::FakeMidiService>();
    std::shared_ptr<MidiInputManager> midi;
    std::unique_ptr<CalibrationStore> calibration;
    std::unique_ptr<RigConnectionService> connection;
    std::shared_ptr<FlightRecorder> flight;
    std::shared_ptr<OperatorModel> model;
};

void wait(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Taps the largest person perception sees and switches tracking on.
void lockSomebody(OperatorModel& model)
{
    const LoopOutput out = model.controlEngine()->outputBox.get();
    const DetectedPerson* best = nullptr;
    for (const auto& p : out.candidates)
        if (!best || p.boundingBox.height > best->boundingBox.height) best = &p;
    if (!best) return;
    const NormalizedPoint c = best->boundingBox.center();
    model.tracker()->engine().selectSubject(c.x, 1 - c.y);
    model.setTracking(true);
}

PixelBufferPtr frame720p()
{
    cv::VideoCapture in(test::vtestVideoPath());
    cv::Mat frame, scaled;
    in.read(frame);
    if (frame.empty()) frame = cv::Mat(576, 768, CV_8UC3, cv::Scalar(90, 120, 60));
    cv::resize(frame, scaled, cv::Size(1280, 720));
    return vision::frameFromImage(scaled, 0, 0, /*nv12*/ true).pixelBuffer;
}

void BM_ConvertNv12ToPreviewSize(benchmark::State& state)
{
    const auto feed = ui::PreviewFrameFeed::create();
    const PixelBufferPtr frame = frame720p();
    const QSize size(int(state.range(0)), int(state.range(0)) * 9 / 16);
    for (auto _ : state) {
        QImage image = feed->convert(*frame, size);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_ConvertNv12ToPreviewSize)->Arg(1280)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The overlays of a busy scene: eight people, the locked subject with its head, the target
// line and the stillness band, on a 996 x 560 picture (the preview of a 1600 x 1000 window).
void BM_DrawOverlay(benchmark::State& state)
{
    const QRectF video(0, 0, 996, 560);
    ui::LivePreviewView::Overlay o;
    for (int i = 0; i < 8; ++i) o.candidates.push_back(QRectF(60 + 110 * i, 120 + 9 * i, 48, 150));
    o.subjectBox = QRectF(390, 140, 52, 160);
    o.subjectTracked = true;
    o.headBox = QRectF(404, 140, 24, 26);
    o.targetLineX = 498;
    o.stillnessBand = std::pair{470.0, 526.0};
    o.stillnessAlpha = 0.35;
    QImage image(video.size().toSize(), QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    for (auto _ : state) {
        QPainter p(&image);
        ui::LivePreviewView::drawOverlay(p, o, video);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_DrawOverlay)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    bench::WindowBenchArgs args = bench::parseWindowBenchArgs(argc, argv, 2.0, true);
    const double runSeconds = args.runSeconds;
    const QString& shot = args.shot;
    const std::string& video = args.video;
    bench::TimedApplication app(args.restCount, args.rest.data(), classifyPreviewEvent);
    benchmark::Initialize(&args.restCount, args.rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::string pattern = (fs::temp_directory_path() / "varn-preview-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path();
    const fs::path file = video.empty() ? make720p30(folder) : fs::path(video);
    if (file.empty() || !fs::exists(file)) {
        std::fprintf(stderr, "no video to play (is %s installed?)\n", test::vtestVideoPath().c_str());
        return 1;
    }
    ::setenv(TestVideoCamera::environmentVariable, file.c_str(), 1);

    nlohmann::ordered_json out;
    {
        Session session(folder);
        auto* window = new ui::OperatorView(session.model, session.defaults);
        window->setWindowTitle("Kelvo");
        window->resize(1600, 1000);
        window->show();
        ui::LivePreviewView* live = window->stage()->preview()->live();

        wait(2.0);  // the camera opens and perception finds people
        lockSomebody(*session.model);
        wait(1.0);

        const auto countersStart = live->frames()->counters();
        const uint64_t ticksStart = live->ticker().ticks();
        app.clear();
        app.timing = true;
        const double cpuStart = bench::threadCpuSec();
        const auto wallStart = SteadyClock::now();
        wait(runSeconds);
        const double cpu = bench::threadCpuSec() - cpuStart;
        const double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
        app.timing = false;
        const auto counters = live->frames()->counters();
        const uint64_t ticks = live->ticker().ticks() - ticksStart;
        if (!shot.isEmpty() && !window->grab().save(shot)) std::fprintf(stderr, "could not save %s\n", qPrintable(shot));

        const double delivered = double(counters.delivered - countersStart.delivered);
        const double shown = double(counters.shown - countersStart.shown);
        const double skipped = double(counters.skipped - countersStart.skipped);
        const auto perSec = [&](const char* kind) { return 1000 * app.seconds[kind] / wall; };
        std::printf("platform %s, window %dx%d, picture %dx%d, %.1f s, refresh %.0f Hz\n",
                    qPrintable(QGuiApplication::platformName()), window->width(), window->height(),
                    live->picture().width(), live->picture().height(), wall, live->ticker().refreshRate());
        std::printf("main thread: %.1f ms/s in all (%.1f %% of a core)\n", 1000 * cpu / wall, 100 * cpu / wall);
        std::printf("  preview updates (display ticks)  %.2f ms/s, %.1f ticks/s\n", perSec("previewTicks"),
                    double(ticks) / wall);
        std::printf("  preview paints                   %.2f ms/s, %.1f paints/s\n", perSec("previewPaint"),
                    double(app.counts["previewPaint"]) / wall);
        std::printf("  window repaints (incl. preview)  %.2f ms/s\n", perSec("windowRepaint"));
        std::printf("camera frames: %.1f/s delivered, %.1f/s shown, %.0f skipped (%.1f %%)\n", delivered / wall,
                    shown / wall, skipped, delivered > 0 ? 100 * skipped / delivered : 0.0);

        out = {{"platform", QGuiApplication::platformName().toStdString()},
               {"wallSec", wall},
               {"mainThreadCpuMsPerSec", 1000 * cpu / wall},
               {"previewTicksMsPerSec", perSec("previewTicks")},
               {"previewPaintMsPerSec", perSec("previewPaint")},
               {"windowRepaintMsPerSec", perSec("windowRepaint")},
               {"displayTicksPerSec", double(ticks) / wall},
               {"previewPaintsPerSec", double(app.counts["previewPaint"]) / wall},
               {"framesDelivered", delivered},
               {"framesShown", shown},
               {"framesSkipped", skipped}};
        window->hide();
        delete window;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
