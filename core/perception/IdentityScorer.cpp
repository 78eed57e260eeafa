/*
 * Matches the recorded samples against the ground truth in three separate passes: a verdict for
 * each checkpoint, then whether and how soon the subject was found again, then the locked share of
 * each occlusion window. Scoring leaves the samples unchanged, so one recording can be scored
 * against several truths.
 */
#include "core/perception/IdentityScorer.hpp"

#include <cmath>

namespace varn {

const char* rawValue(IdentityReport::CheckpointVerdict verdict)
{
    using V = IdentityReport::CheckpointVerdict;
    switch (verdict) {
    case V::correctLock: return "correctLock";
    case V::lockTheft: return "lockTheft";
    case V::lockedOffTarget: return "lockedOffTarget";
    case V::unlocked: break;
    }
    return "unlocked";
}

std::optional<IdentityReport::CheckpointVerdict> checkpointVerdictFromRawValue(const std::string& text)
{
    using V = IdentityReport::CheckpointVerdict;
    // Compares against rawValue, so the spellings live in one place, but a new verdict must also
    // be added to this list.
    for (V v : {V::correctLock, V::lockTheft, V::lockedOffTarget, V::unlocked})
        if (text == rawValue(v)) return v;
    return std::nullopt;
}

IdentityReport IdentityScorer::score(const GroundTruth& truth) const
{
    using V = IdentityReport::CheckpointVerdict;
    IdentityReport report;
    for (const auto& cp : truth.checkpoints) {
        const TimedObservation* best = nullptr;
        double bestDiff = 0;
        for (const auto& s : samples_) {
            // Unlocked samples cannot be chosen, so a checkpoint with no locked sample in reach
            // keeps the default verdict unlocked and no IoU.
            if (!s.observation.locked) continue;
            const double diff = std::abs(s.time - cp.time);
            if (!(diff <= checkpointTolerance_)) continue;
            // On a tie the sample recorded first stays: with tolerance 0.5 and a checkpoint at
            // 5.0, samples at 4.5 and 5.5 both qualify and the earlier record wins.
            if (!best || diff < bestDiff) {
                best = &s;
                bestDiff = diff;
            }
        }
        IdentityReport::CheckpointResult r;
        r.time = cp.time;
        if (best) {
            const NormalizedBox box = boxOf(best->observation);
            r.subjectIoU = box.iou(cp.subjectBox);
            if (cp.distractorBox) r.distractorIoU = box.iou(*cp.distractorBox);
            // The subject is tested first, so with a threshold of 0.5, IoUs of 0.55 to the subject
            // and 0.7 to the distractor still give correctLock.
            if (*r.subjectIoU >= iouThreshold_) r.verdict = V::correctLock;
            else if (r.distractorIoU && *r.distractorIoU >= iouThreshold_) r.verdict = V::lockTheft;
            else r.verdict = V::lockedOffTarget;
        }
        report.checkpointResults.push_back(r);
    }

    if (truth.reappearTime) {
        const double reappear = *truth.reappearTime;
        // The earliest checkpoint after the reappearance supplies the subject's box; the list need
        // not be sorted. Without one, reacquired stays empty rather than false.
        const Checkpoint* reference = nullptr;
        for (const auto& cp : truth.checkpoints)
            if (cp.time > reappear && (!reference || cp.time < reference->time)) reference = &cp;
        if (reference) {
            report.reacquired = false;
            for (const auto& s : samples_) {
                if (s.observation.locked && s.time >= reappear &&
                    boxOf(s.observation).iou(reference->subjectBox) >= iouThreshold_) {
                    report.reacquired = true;
                    report.reacquisitionDelay = s.time - reappear;
                    break;
                }
            }
        }
    }

    for (const auto& w : truth.occlusionWindows) {
        IdentityReport::OcclusionWindowResult r{w.start, w.end, 0, std::nullopt};
        int locked = 0;
        for (const auto& s : samples_) {
            if (w.start <= s.time && s.time <= w.end) {
                ++r.observationCount;
                if (s.observation.locked) ++locked;
            }
        }
        // Three locked samples out of four give 0.75. With no samples the fraction stays empty,
        // which keeps it apart from 0, never locked.
        if (r.observationCount >= 1) r.coastingFraction = double(locked) / r.observationCount;
        report.occlusionResults.push_back(r);
    }
    return report;
}

}  // namespace varn
