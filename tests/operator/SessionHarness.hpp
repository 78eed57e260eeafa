// A whole operator session without hardware: the model of ModelHarness with a fake camera
// ("Stage cam") that delivers 30 frames a second of a synthetic scene, perception that sees a
// walking subject where the rig's pose puts it in the picture, the built-in rig emulation,
// and a fake MIDI controller. Time is driven in 1/60 s steps; what happened is kept as a
// timeline of log lines and rig states, which a scenario compares with its table of
// (time, expected line).
#pragma once

#include "tests/operator/EngineHarness.hpp"
#include "tests/operator/ModelHarness.hpp"

#include "Varn/vision/FrameImage.hpp"
#include "core/rig/MockArduinoTransport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace varn::testing {

// One expected moment of a scenario: at `t` seconds after the start (or within the tolerance
// after it) the timeline holds `line`: "log: <message>" (a prefix of the message) or
// "rig: <state>".
struct Expect {
    double t;
    std::string line;
};

// An operator action at a time.
struct Action {
    double t;
    std::function<void()> run;
};

class SessionHarness : public ModelHarness {
public:
    static constexpr double kStep = 1.0 / 60.0;

    struct Subject {
        double panDeg = 0;  // world angle, degrees to the right
        double speedDegPerSec = 0;
        bool visible = true;
        double width = 0.12;
        double height = 0.6;
    };
    Subject subject;
    bool cameraFeeding = true;

    struct Entry {
        double t;
        std::string line;
    };
    std::vector<Entry> timeline;

    SessionHarness()
    {
        FakeCameraBackend::Camera camera;
        camera.info = {"stage-cam", "Stage cam", false};
        camera.size = {64, 48};
        cameraBackend->attach(camera);
        midiService->addSource(11, 501, "Knob Box");
    }

    OperatorModel& buildSession()
    {
        OperatorModel& m = build();
        m.addObserver([this](OperatorModel::Property p) {
            if (p != OperatorModel::Property::eventLog || model->eventLog().empty()) return;
            const auto& last = model->eventLog().back();
            if (last.id != lastLogged_) {
                lastLogged_ = last.id;
                timeline.push_back({elapsed(), "log: " + last.message});
            }
        });
        startTime_ = clock.monotonicSec();
        return m;
    }

    double elapsed() const { return clock.monotonicSec() - startTime_; }

    // The emulated rig, while the engine drives it.
    MockArduinoFirmware* firmware()
    {
        auto transport = std::dynamic_pointer_cast<MockArduinoTransport>(engine().linkClient()->transport());
        return transport ? &transport->firmware() : nullptr;
    }
    double rigPanDeg() { return firmware() ? signedDeg(firmware()->panAngleDeg()) : 0; }

    // Where the subject appears in the picture of a camera that turns with the rig.
    double subjectImageX() { return 0.5 + (subject.panDeg - rigPanDeg()) / model->kinematics().hfovDegrees; }

    void step()
    {
        subject.panDeg += subject.speedDegPerSec * kStep;
        if (cameraFeeding && (step_ % 2 == 0)) deliverFrame();
        queue->advance(kStep);
        ++step_;
        if (const auto* fw = firmware()) {
            const std::string state = std::string("rig: ") + rigStateName(fw->state());
            if (state != lastRigState_) {
                lastRigState_ = state;
                timeline.push_back({elapsed(), state});
            }
        }
    }

    void runUntil(double t)
    {
        while (elapsed() < t - 1e-9) step();
    }

    // Runs the actions at their times until `until`.
    void play(std::vector<Action> actions, double until)
    {
        std::sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.t < b.t; });
        for (const Action& a : actions) {
            runUntil(a.t);
            a.run();
        }
        runUntil(until);
    }

    // Every expected line, in order, within `tolerance` seconds after its time.
    void expectTimeline(const std::vector<Expect>& expected, double tolerance = 0.5) const
    {
        size_t from = 0;
        for (const Expect& e : expected) {
            bool found = false;
            for (size_t i = from; i < timeline.size(); ++i) {
                const Entry& entry = timeline[i];
                if (entry.t < e.t - 1e-6 || entry.t > e.t + tolerance) continue;
                if (entry.line.rfind(e.line, 0) == 0) {
                    found = true;
                    from = i + 1;
                    break;
                }
            }
            EXPECT_TRUE(found) << "expected at " << e.t << " s: " << e.line << "\n" << dump();
            if (!found) return;
        }
    }

    // Whether a line with this prefix came at or after `from` seconds.
    bool hasLine(const std::string& prefix, double from = -1) const
    {
        return std::any_of(timeline.begin(), timeline.end(),
                           [&](const Entry& e) { return e.t >= from && e.line.rfind(prefix, 0) == 0; });
    }

    std::string dump() const
    {
        std::string out = "timeline:\n";
        for (const Entry& e : timeline) out += "  " + std::to_string(e.t) + "  " + e.line + "\n";
        return out;
    }

    // A MIDI message from the controller, as the MIDI service's thread would deliver it.
    void midiIn(std::vector<uint8_t> bytes) { midiService->deliver({std::move(bytes)}); }

private:
    void deliverFrame()
    {
        static const cv::Mat black = cv::Mat::zeros(48, 64, CV_8UC3);
        const double x = subjectImageX();
        if (subject.visible && x > -0.05 && x < 1.05) {
            DetectedPerson p;
            p.boundingBox = {x - subject.width / 2, 0.2, subject.width, subject.height};
            p.confidence = 0.9f;
            vision.people = {p};
            vision.trackAnswer = TrackedBox{p.boundingBox, 0.9f};
            vision.loseOnTrack = false;
        } else {
            vision.people.clear();
            vision.trackAnswer.reset();
            vision.loseOnTrack = true;
        }
        ++vision.framesSeen;
        const double now = clock.monotonicSec();
        const CameraFrame frame = vision::frameFromImage(black, now, now);
        cameraBackend->deliverFrame("stage-cam", frame.pixelBuffer, now);
    }

    double startTime_ = 0;
    int step_ = 0;
    Uuid lastLogged_;
    std::string lastRigState_;
};

}  // namespace varn::testing
