// An operator session with the real parts on real threads: the camera layer playing a video
// file as its test camera, perception with the repository's models, the control engine on its
// own queue over the built-in rig emulation, a flight recorder, clip and trace recorders in a
// temporary folder. A serial queue named "main" stands in for the application's main thread;
// every call into the model goes through `onMain`. The file's frames are counted as they
// are captured, so a vision result's frame time gives the file frame it saw. For the
// end-to-end test and the session benchmark.
//
// In lock step the session keeps no time of its own: the test plays the file one frame at a
// time (`playFrame`), perception analyses that frame, and only then does the control engine
// run the ticks of one frame interval on a clock that moves with the frames. Perception then
// sees every frame and the engine sees the same ticks between them on any machine, however
// slow, so what the test judges does not depend on the machine's speed.
#pragma once

#include "Varn/calibration/CalibrationStore.hpp"
#include "Varn/camera/CameraEngine.hpp"
#include "Varn/camera/CameraVideoSource.hpp"
#include "Varn/camera/FakeCameraBackend.hpp"
#include "Varn/camera/MovieWriter.hpp"
#include "Varn/camera/TestVideoCamera.hpp"
#include "Varn/camera/VideoFileReader.hpp"
#include "Varn/diagnostics/FlightRecorder.hpp"
#include "Varn/midi/MidiInputManager.hpp"
#include "Varn/operator/OperatorModel.hpp"
#include "Varn/serial/RigConnectionService.hpp"
#include "core/base/SerialQueue.hpp"
#include "tests/midi/FakeMidiBackend.hpp"
#include "tests/operator/RealSessionParts.hpp"
#include "tests/operator/SteppedLoop.hpp"
#include "tests/support/TestMaterial.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varn::testing {

// Ground-truth people of the vtest sequence, for a stretch of it played as the test camera's
// file: clip frame (1-based) -> id -> centre and size as fractions of the frame, top-left space.
struct VtestTruth {
    struct Box {
        double cx = 0;
        double cy = 0;
        double w = 0;
        double h = 0;
    };
    std::map<int, std::map<int, Box>> frames;  // by vtest frame number (1-based)
    int firstFrame = 1;                        // the vtest frame the clip starts with
    int frameCount = 795;                      // frames in the clip

    static VtestTruth load(int firstFrame = 1, int lastFrame = 795)
    {
        VtestTruth truth;
        truth.firstFrame = firstFrame;
        truth.frameCount = lastFrame - firstFrame + 1;
        FILE* f = std::fopen(test::testDataPath("vtest_gt.txt").c_str(), "r");
        if (!f) return truth;
        int frame = 0, id = 0;
        double left = 0, top = 0, width = 0, height = 0;
        while (std::fscanf(f, "%d,%d,%lf,%lf,%lf,%lf", &frame, &id, &left, &top, &width, &height) == 6)
            truth.frames[frame][id] = Box{(left - 1 + width / 2) / 768, (top - 1 + height / 2) / 576, width / 768,
                                          height / 576};
        std::fclose(f);
        return truth;
    }

    const std::map<int, Box>* people(int clipFrame) const
    {
        if (clipFrame < 1 || clipFrame > frameCount) return nullptr;
        const auto f = frames.find(firstFrame + clipFrame - 1);
        return f == frames.end() ? nullptr : &f->second;
    }

    std::optional<Box> at(int clipFrame, int id) const
    {
        const auto* all = people(clipFrame);
        if (!all) return std::nullopt;
        const auto p = all->find(id);
        if (p == all->end()) return std::nullopt;
        return p->second;
    }

    // The person in `clipFrame` who walks furthest across over the next `span` frames, in view
    // and clear of everybody else nearly all the time, when `side` allows their current
    // position (-1 left half, +1 right half, 0 anywhere).
    std::optional<int> walker(int clipFrame, int span, int side = 0) const
    {
        const auto* all = people(clipFrame);
        if (!all) return std::nullopt;
        const auto overlaps = [](const Box& a, const Box& b) {
            return std::abs(a.cx - b.cx) < (a.w + b.w) / 2 + 0.02 && std::abs(a.cy - b.cy) < (a.h + b.h) / 2 + 0.02;
        };
        std::optional<int> best;
        double bestMove = 0.1;
        for (const auto& [id, box] : *all) {
            if ((side < 0 && box.cx > 0.45) || (side > 0 && box.cx < 0.55)) continue;
            int seen = 0;
            int crowded = 0;
            double lastX = box.cx;
            for (int k = 1; k <= span; ++k) {
                const auto b = at(clipFrame + k, id);
                if (!b) continue;
                ++seen;
                lastX = b->cx;
                for (const auto& [other, o] : *people(clipFrame + k))
                    if (other != id && overlaps(*b, o)) {
                        ++crowded;
                        break;
                    }
            }
            if (seen < span * 9 / 10 || crowded > span / 10) continue;
            if (std::abs(lastX - box.cx) > bestMove) {
                bestMove = std::abs(lastX - box.cx);
                best = id;
            }
        }
        return best;
    }
};

// Frames first...last (1-based) of the vtest sequence as a movie at its own 10 frames a second.
inline std::filesystem::path cutVtest(const std::filesystem::path& out, int first, int last)
{
    std::string error;
    auto reader = VideoFileReader::open(test::vtestVideoPath(), &error);
    auto writer = reader ? MovieWriter::create(out, &error) : nullptr;
    if (!writer || !writer->addVideoInput(reader->width(), reader->height(), pixfmt::k420v, &error) ||
        !writer->startWriting(&error)) {
        ADD_FAILURE() << "cannot cut the vtest clip: " << error;
        return {};
    }
    auto pool = PixelBufferPool::create();
    MutablePixelBufferPtr frame;
    for (int n = 1; n <= last && reader->next(*pool, &frame, &error) == VideoFileReader::Result::frame; ++n)
        if (n >= first) writer->append(frame, (n - first) / reader->frameRate());
    if (!writer->finish(&error)) ADD_FAILURE() << "cannot cut the vtest clip: " << error;
    return out;
}

class LiveSession {
public:
    struct Setup {
        std::filesystem::path video = test::vtestVideoPath();
        bool physicalRig = false;
        bool lockStep = false;
    };

    std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("main");
    MemoryUserDefaults defaults;
    WriteFailures writeFailures;  // the session's own
    std::filesystem::path folder;
    std::shared_ptr<test::FakeMidiService> midiService = std::make_shared<test::FakeMidiService>();
    std::shared_ptr<MidiInputManager> midi;
    std::unique_ptr<CalibrationStore> calibration;
    std::unique_ptr<RigConnectionService> connection;
    std::shared_ptr<FlightRecorder> flight;
    std::shared_ptr<OperatorModel> model;

    explicit LiveSession(Setup setup)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "varn-live-XXXXXX").string();
        folder = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::temp_directory_path();
        if (setup.lockStep) {
            std::string error;
            reader_ = VideoFileReader::open(setup.video, &error);
            if (!reader_) ADD_FAILURE() << "cannot open " << setup.video << ": " << error;
        } else {
            ::setenv(TestVideoCamera::environmentVariable, setup.video.c_str(), 1);
        }

        onMain([&] {
            midi = MidiInputManager::create(std::make_unique<test::FakeMidiBackend>(midiService), *main, defaults);
            calibration = std::make_unique<CalibrationStore>(defaults);
            SerialPortDirs dirs;
            dirs.devDir = (folder / "dev").string();
            dirs.sysClassTtyDir = (folder / "sys").string();
            connection = std::make_unique<RigConnectionService>(defaults, dirs);
            FlightRecorder::Options flightOptions;
            flightOptions.folder = folder / "flight";
            flightOptions.failures = &writeFailures;
            flight = FlightRecorder::create(flightOptions);

            OperatorModel::Parts parts = realSessionParts(folder);
            if (reader_) lockStepParts(parts);
            model = OperatorModel::create(OperatorModel::Services{*midi, *calibration, *connection, *flight, defaults,
                                                                  *main, SystemClock::shared(), nullptr,
                                                                  &writeFailures},
                                          std::move(parts));
            model->setUsingPhysicalRig(setup.physicalRig);
            // Count the file's frames as they are captured (the preview's place in the road).
            model->camera()->engine().session().previewBox().set([this](const CameraFrame& frame) {
                std::lock_guard lock(mutex_);
                frameIndexByTime_[frame.timestamp] = capturedFrames_++;
            });
        });
    }

    ~LiveSession()
    {
        onMain([&] {
            if (model) {
                model->prepareForQuit();
                model->willTerminate();
            }
            model.reset();
            flight.reset();
        });
        main->shutdown();
        if (loopQueue_) loopQueue_->shutdown();
        ::unsetenv(TestVideoCamera::environmentVariable);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Runs `fn` on the stand-in main thread and waits for it.
    void onMain(const std::function<void()>& fn) { main->sync(fn); }

    // The 1-based frame number in the file (which loops) that a frame time belongs to.
    std::optional<int> fileFrameAt(double frameTime, int frameCount) const
    {
        std::lock_guard lock(mutex_);
        const auto it = frameIndexByTime_.find(frameTime);
        if (it == frameIndexByTime_.end()) return std::nullopt;
        return int(it->second % frameCount) + 1;
    }
    int64_t capturedFrames() const
    {
        std::lock_guard lock(mutex_);
        return capturedFrames_;
    }

    // In lock step: hands the file's next frame (from the start again after the last) to the
    // camera, waits until the control engine has perception's result for it, then runs the
    // engine's ticks up to the next frame's time. False, with a test failure, when the frame
    // cannot be delivered or perception gives no result for it within `timeoutSec` (generous: on a
    // crowded machine the first frames, which load the networks, can take minutes).
    bool playFrame(double timeoutSec = 600)
    {
        MutablePixelBufferPtr frame;
        std::string error;
        auto result = reader_->next(*pool_, &frame, &error);
        if (result == VideoFileReader::Result::endOfFile && reader_->rewind(&error))
            result = reader_->next(*pool_, &frame, &error);
        if (result != VideoFileReader::Result::frame) {
            ADD_FAILURE() << "cannot read the next frame: " << error;
            return false;
        }
        const double stamp = clock_.monotonicSec();
        waitFor([&] { return cameraBackend_->isStreaming(TestVideoCamera::uniqueID); }, timeoutSec);
        if (!cameraBackend_->deliverFrame(TestVideoCamera::uniqueID, std::move(frame), stamp)) {
            ADD_FAILURE() << "the camera does not run";
            return false;
        }
        const bool analysed = waitFor(
            [&] { return model->controlEngine()->visionBox.get().result.observation.timestamp == stamp; }, timeoutSec);
        if (!analysed) ADD_FAILURE() << "perception gave no result for the frame at " << stamp << " s";
        const int ticks = int(std::lround(OperatorControlEngine::hz / std::max(1.0, reader_->frameRate())));
        for (int i = 0; i < ticks; ++i) loopQueue_->step();
        return analysed;
    }

    // In lock step: reads the file's next `count` frames without handing them to the camera, so
    // the session starts partway into the file (its clock does not move). False, with a test
    // failure, when the file ends first.
    bool skipFrames(int count)
    {
        MutablePixelBufferPtr frame;
        std::string error;
        for (int i = 0; i < count; ++i)
            if (reader_->next(*pool_, &frame, &error) != VideoFileReader::Result::frame) {
                ADD_FAILURE() << "cannot skip to frame " << count + 1 << ": " << (error.empty() ? "end of file" : error);
                return false;
            }
        return true;
    }

    // Polls `done` every 20 ms for up to `timeoutSec`.
    static bool waitFor(const std::function<bool()>& done, double timeoutSec)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    // The camera becomes a fake one fed by playFrame; the engine's tick and every clock the
    // loop and perception compare frame times with follow the frames.
    void lockStepParts(OperatorModel::Parts& parts)
    {
        cameraBackend_ = std::make_shared<FakeCameraBackend>();
        const double fps = std::max(1.0, reader_->frameRate());
        const FrameDuration period{1000, int32_t(std::lround(fps * 1000))};
        cameraBackend_->attach({{TestVideoCamera::uniqueID, TestVideoCamera::name, false},
                                {double(reader_->width()), double(reader_->height())},
                                {FrameRateRange{fps, fps, period, period}}});
        loopQueue_ = std::make_shared<SteppedLoopQueue>(OperatorControlEngine::queueName, clock_);
        parts.engineOptions.loopQueue = loopQueue_;
        parts.engineOptions.clock = &clock_;
        parts.makeCamera = [this](TaskQueue& mainQueue) {
            return CameraVideoSource::create(
                mainQueue, CameraEngine::create(cameraBackend_, std::make_shared<SerialQueue>("camera.session"), clock_));
        };
        parts.makeTracker = [this](TaskQueue& q, const UserDefaults& d) {
            const auto standard = VisionSubjectTracker::standardEngineParts(test::repositoryModels());
            return VisionSubjectTracker::create(q, d, [this, standard](HotPathChoice choice) {
                VisionEngine::Parts p = standard(choice);
                p.hostTime = [this] { return clock_.monotonicSec(); };
                return p;
            });
        };
    }

    SteppedClock clock_;
    std::unique_ptr<VideoFileReader> reader_;
    std::shared_ptr<PixelBufferPool> pool_ = PixelBufferPool::create();
    std::shared_ptr<FakeCameraBackend> cameraBackend_;
    std::shared_ptr<SteppedLoopQueue> loopQueue_;
    mutable std::mutex mutex_;
    std::map<double, int64_t> frameIndexByTime_;
    int64_t capturedFrames_ = 0;
};

}  // namespace varn::testing
