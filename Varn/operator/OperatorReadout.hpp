// The operator model's view of the control engine, sent every fifth tick (12 Hz) in five
// parts: state flags, motion, link health, traffic and latency. The model replaces each part
// only when it changed, so every part compares by value. Milliseconds are whole numbers and
// -1 means not measured. Plain values, built on the engine's loop queue.
#pragma once

#include "core/rig/RigFlags.hpp"
#include "core/rig/RigState.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varn {

struct OperatorReadout {
    struct State {
        bool locked = false;
        bool trackingEnabled = true;
        bool atPanLimit = false;
        bool atTiltLimit = false;
        bool headroomSlip = false;
        bool nudging = false;
        bool candidatesEmpty = true;
        bool hasLock = false;
        bool tiltReframing = false;
        friend bool operator==(const State&, const State&) = default;
    };

    struct Motion {
        double confidence = 0;
        double errorX = 0;
        double panVelocityCommand = 0;
        double tiltVelocityCommand = 0;
        double virtualHeadingDeg = 0;
        double panLeadOffset = 0;
        double subjectSpeedDegPerSec = 0;
        std::int64_t commandedPanStepsPerSec = 0;
        double rigPanAngleDeg = 0;
        double rigTiltAngleDeg = 0;
        double vMax = 0;
        double movingLagDeg = 0;
        double panOffTargetDeg = 0;
        double panMotionOnsetDeg = 0;
        double panHoldFactor = 0;
        bool panMoveLatched = false;
        // The smooth tracker steered pan this tick, so its hold gate says what pan does; the
        // two fields above are then live, else they are what the tracker last held.
        bool panTrackerSteering = false;
        friend bool operator==(const Motion&, const Motion&) = default;
    };

    struct Link {
        bool enabled = false;
        bool eStopped = false;
        bool watchdogTripped = false;
        bool isConnected = false;
        RigState rigState = RigState::disabled;
        RigFlags flags;
        std::optional<std::string> lastEvent;
        bool backendIsMock = true;
        std::string backendLabel = "Mock Arduino";
        bool handshakePending = false;
        bool handshakeOK = true;
        bool stale = false;
        bool transportFailed = false;
        // The reported pose comes from a real rig over a healthy link (not the emulation, not
        // a fallback, not a stale link): only such a pose may be saved or trusted later.
        bool poseFromRealRig = false;
        // Why the engine holds the rig still although it may be asked to move (tracking on, a
        // jog, a recall); none while it may move.
        std::optional<std::string> motionHeld;
        // The selected real rig that failed, while the built-in emulation stands in for it and
        // the port is retried: its label. None on a healthy link and on a chosen emulation.
        std::optional<std::string> lostRigLabel;
        friend bool operator==(const Link&, const Link&) = default;
    };

    struct Traffic {
        double statusRateHz = 0;
        std::int64_t lastSeq = 0;
        friend bool operator==(const Traffic&, const Traffic&) = default;
    };

    struct Latency {
        std::int64_t pixelAgeMedianMs = -1;
        std::int64_t pixelAgeP95Ms = -1;
        std::int64_t detectionAgeMs = -1;
        std::int64_t visionDelayEstMs = -1;
        bool visionDelayIsLive = false;
        friend bool operator==(const Latency&, const Latency&) = default;
    };

    State state;
    Motion motion;
    Link link;
    Traffic traffic;
    Latency latency;

    friend bool operator==(const OperatorReadout&, const OperatorReadout&) = default;
};

}  // namespace varn
