// Grades whether perception stayed locked on the right person through a recorded scene: the
// caller records the observation stream with its times, then scores it against checkpoints with
// the true subject's box (and possibly a distractor's), occlusion windows and the time the
// subject reappears. An evaluation instrument; the running application does not use it. Boxes
// are centre-based NormalizedBox values (top-left space, fractions of the frame).
#pragma once

#include "core/control/SubjectObservation.hpp"
#include "core/perception/NormalizedBox.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varn {

struct IdentityReport {
    enum class CheckpointVerdict { correctLock, lockTheft, lockedOffTarget, unlocked };

    struct CheckpointResult {
        double time = 0;
        CheckpointVerdict verdict = CheckpointVerdict::unlocked;
        std::optional<double> subjectIoU;
        std::optional<double> distractorIoU;
    };
    struct OcclusionWindowResult {
        double start = 0, end = 0;
        int observationCount = 0;
        std::optional<double> coastingFraction;
    };

    std::vector<CheckpointResult> checkpointResults;
    std::optional<bool> reacquired;
    std::optional<double> reacquisitionDelay;
    std::vector<OcclusionWindowResult> occlusionResults;
};

const char* rawValue(IdentityReport::CheckpointVerdict verdict);
std::optional<IdentityReport::CheckpointVerdict> checkpointVerdictFromRawValue(const std::string& text);

class IdentityScorer {
public:
    struct TimedObservation {
        double time = 0;
        SubjectObservation observation;
    };
    struct Checkpoint {
        double time = 0;
        NormalizedBox subjectBox;
        std::optional<NormalizedBox> distractorBox;
    };
    struct Window {
        double start = 0, end = 0;
    };
    struct GroundTruth {
        std::vector<Checkpoint> checkpoints;
        std::vector<Window> occlusionWindows;
        std::optional<double> reappearTime;
    };

    IdentityScorer(double iouThreshold, double checkpointTolerance)
        : iouThreshold_(iouThreshold), checkpointTolerance_(checkpointTolerance)
    {
    }

    void record(const SubjectObservation& observation, double time) { samples_.push_back({time, observation}); }
    IdentityReport score(const GroundTruth& truth) const;

    const std::vector<TimedObservation>& samples() const { return samples_; }

    static NormalizedBox boxOf(const SubjectObservation& o) { return {o.centerX, o.centerY, o.width, o.height}; }

private:
    double iouThreshold_;
    double checkpointTolerance_;
    std::vector<TimedObservation> samples_;
};

}  // namespace varn
