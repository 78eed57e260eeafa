#include "core/perception/SubjectIdentityTracker.hpp"

#include "core/base/Format.hpp"
#include "core/base/StrictJson.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

namespace {

#define VARN_IDENTITY_CONFIG_FIELDS(X)                                                                              \
    X(coastingMaxSec) X(lostMemorySec) X(iouGate) X(motionGateBaseRadius) X(motionGateGrowthPerSec)                 \
    X(coastingConfidenceTau) X(coastingConfidenceFloor) X(coastingVelocityDampingTau) X(highDetectionConfidence)    \
    X(crossingOverlapThreshold) X(reacquireConsecutiveFrames) X(sizeGrowTau) X(sizeShrinkTau)                      \
    X(maxReacquireVelocity) X(ocSortMinGapSec) X(detectionRecencyTau) X(reidAcceptThreshold)                       \
    X(measurementNoiseStd) X(processAccelStd) X(staleEvidenceConfidenceFloor) X(staleEvidenceConfirmSec)

double distance(double ax, double ay, double bx, double by)
{
    return std::hypot(ax - bx, ay - by);
}

}  // namespace

SubjectIdentityConfig SubjectIdentityConfig::visionEngine()
{
    SubjectIdentityConfig c;
    c.coastingMaxSec = 1.2;
    c.lostMemorySec = 4.0;
    c.iouGate = 0.2;
    c.motionGateBaseRadius = 0.08;
    c.motionGateGrowthPerSec = 0.15;
    c.coastingConfidenceTau = 0.6;
    c.coastingConfidenceFloor = 0.05;
    c.coastingVelocityDampingTau = 0.8;
    c.highDetectionConfidence = 0.5;
    c.crossingOverlapThreshold = 0.1;
    c.reacquireConsecutiveFrames = 2;
    c.sizeGrowTau = 0.4;
    c.sizeShrinkTau = 0.8;
    c.maxReacquireVelocity = 0.5;
    c.ocSortMinGapSec = 0.2;
    c.detectionRecencyTau = 1.0;
    c.reidAcceptThreshold = 0.5;
    c.measurementNoiseStd = 0.02;
    c.processAccelStd = 1.0;
    c.staleEvidenceConfidenceFloor = 0.05;
    c.staleEvidenceConfirmSec = 0.3;
    return c;
}

nlohmann::ordered_json SubjectIdentityConfig::toJson() const
{
    nlohmann::ordered_json j;
#define X(name) j[#name] = name;
    VARN_IDENTITY_CONFIG_FIELDS(X)
#undef X
    return j;
}

std::optional<SubjectIdentityConfig> SubjectIdentityConfig::fromJson(const nlohmann::json& j, std::string* error)
{
    if (!j.is_object()) {
        if (error) *error = "an identity configuration must be a JSON object";
        return std::nullopt;
    }
    SubjectIdentityConfig c;
    json::ObjectReader r(j);
#define X(name) r.required(#name, c.name);
    VARN_IDENTITY_CONFIG_FIELDS(X)
#undef X
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return c;
}

nlohmann::ordered_json IdentityDetection::toJson() const
{
    nlohmann::ordered_json j;
    j["box"] = box.toJson();
    j["confidence"] = confidence;
    return j;
}

std::optional<IdentityDetection> IdentityDetection::fromJson(const nlohmann::json& j, std::string* error)
{
    if (!j.is_object() || !j.contains("box")) {
        if (error) *error = j.is_object() ? "missing key \"box\"" : "a detection must be a JSON object";
        return std::nullopt;
    }
    auto box = NormalizedBox::fromJson(j.at("box"), error);
    if (!box) return std::nullopt;
    IdentityDetection d;
    d.box = *box;
    json::ObjectReader r(j);
    r.required("confidence", d.confidence);
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return d;
}

const char* rawValue(DetectionCadence cadence)
{
    return cadence == DetectionCadence::fast ? "fast" : "normal";
}

std::optional<DetectionCadence> detectionCadenceFromRawValue(const std::string& text)
{
    if (text == "fast") return DetectionCadence::fast;
    if (text == "normal") return DetectionCadence::normal;
    return std::nullopt;
}

std::string identityStatusText(const IdentityDebugState& s, double t)
{
    auto elapsed = [&] {
        const double e = t - s.since;
        return std::isnan(e) ? 0.0 : std::max(e, 0.0);
    };
    switch (s.kind) {
    case IdentityDebugState::Kind::tracking:
        return s.crossing ? "tracking \u00b7 crossing" : "tracking";
    case IdentityDebugState::Kind::coasting:
        return format("coasting %.1f s", elapsed()) + (s.crossing ? " \u00b7 crossing" : "");
    case IdentityDebugState::Kind::lostRemembering: {
        std::string text = format("lost %.1f s", elapsed());
        if (s.candidateStreak >= 1) text += format(" \u00b7 candidate \u00d7%d", s.candidateStreak);
        return text;
    }
    case IdentityDebugState::Kind::idle:
        break;
    }
    return "idle";
}

SubjectIdentityTracker::SubjectIdentityTracker(SubjectIdentityConfig config)
    : config_(config),
      estX_(config.measurementNoiseStd * config.measurementNoiseStd, config.processAccelStd),
      estY_(config.measurementNoiseStd * config.measurementNoiseStd, config.processAccelStd)
{
}

void SubjectIdentityTracker::reset()
{
    *this = SubjectIdentityTracker(config_);
}

void SubjectIdentityTracker::lock(double cx, double cy, double w, double h, double timestamp)
{
    reset();
    estX_.reset(cx);
    estY_.reset(cy);
    sizeW_ = std::max(0.0, w);
    sizeH_ = std::max(0.0, h);
    sizeSeeded_ = true;
    sizeTime_ = timestamp;
    lastConfirmedTime_ = lastMeasurementTime_ = timestamp;
    lastTimestamp_ = timestamp;
    lastMeasStabX_ = cx;
    lastMeasStabY_ = cy;
    lastEmitConfidence_ = 1.0;
    staleEvidenceSince_.reset();
    state_ = State::tracking;
}

IdentityDebugState SubjectIdentityTracker::debugState() const
{
    switch (state_) {
    case State::tracking: return IdentityDebugState::tracking(crossing_);
    case State::coasting: return IdentityDebugState::coasting(since_, crossing_);
    case State::lostRemembering: return IdentityDebugState::lostRemembering(since_, reacquireStreak_);
    case State::idle: break;
    }
    return IdentityDebugState::idle();
}

double SubjectIdentityTracker::blended(double c, double t) const
{
    if (!(c > 0)) return 0;
    return std::min(c, 1.0) * std::exp(-std::max(0.0, t - lastConfirmedTime_) / std::max(1e-6, config_.detectionRecencyTau));
}

void SubjectIdentityTracker::coastAdvance(double dt)
{
    if (!(dt > 0)) return;
    const double tau = std::max(1e-6, config_.coastingVelocityDampingTau);
    const double k = std::exp(-dt / tau);
    coastStabX_ += (1 - k) * tau * coastVelX_;
    coastStabY_ += (1 - k) * tau * coastVelY_;
    coastVelX_ *= k;
    coastVelY_ *= k;
}

void SubjectIdentityTracker::smoothSize(double w, double h, double t)
{
    const double tw = std::max(0.0, w), th = std::max(0.0, h);
    if (!sizeSeeded_) {
        sizeW_ = tw;
        sizeH_ = th;
        sizeSeeded_ = true;
        sizeTime_ = t;
        return;
    }
    double d = t - sizeTime_;
    d = std::isnan(d) ? 0 : std::clamp(d, 0.0, 1.0);
    sizeTime_ = t;
    auto follow = [&](double& size, double target) {
        const double tau = size < target ? config_.sizeGrowTau : config_.sizeShrinkTau;
        size += (target - size) * (1 - std::exp(-d / std::max(1e-6, tau)));
    };
    follow(sizeW_, tw);
    follow(sizeH_, th);
}

void SubjectIdentityTracker::ocUpdate(double mx, double my, double t)
{
    const double gap = std::max(1e-9, t - lastMeasurementTime_);
    const double vmax = std::abs(config_.maxReacquireVelocity);
    const double vx = std::clamp((mx - lastMeasStabX_) / gap, -vmax, vmax);
    const double vy = std::clamp((my - lastMeasStabY_) / gap, -vmax, vmax);
    estX_.seed(mx, vx);  // does nothing on a non-finite axis
    estY_.seed(my, vy);
}

bool SubjectIdentityTracker::staleEvidenceAccepts(double c, double t)
{
    const double floor = config_.staleEvidenceConfidenceFloor;
    if (floor <= 0 || blended(c, t) >= floor) {
        staleEvidenceSince_.reset();
        return true;
    }
    const double s = std::max(0.0, config_.staleEvidenceConfirmSec);
    if (!staleEvidenceSince_) {
        staleEvidenceSince_ = t;
        return s > 0;
    }
    return t - *staleEvidenceSince_ < s;
}

std::optional<SubjectIdentityTracker::Match> SubjectIdentityTracker::matchDetection(
    const std::vector<IdentityDetection>& dets, const NormalizedBox& predicted, double px, double py, double gate) const
{
    auto pass = [&](bool high) -> std::optional<Match> {
        std::optional<Match> best;
        double bestIoU = -1, bestDist = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < dets.size(); ++i) {
            const auto& d = dets[i];
            if ((d.confidence >= config_.highDetectionConfidence) != high) continue;
            const double iou = d.box.iou(predicted);
            const double dist = distance(d.box.cx, d.box.cy, px, py);
            if (!(iou >= config_.iouGate || dist <= gate)) continue;
            if (!best || iou > bestIoU || (iou == bestIoU && dist < bestDist)) {
                best = Match{int(i), d.box, d.confidence};
                bestIoU = iou;
                bestDist = dist;
            }
        }
        return best;
    };
    auto m = pass(true);
    if (!m && state_ == State::coasting) m = pass(false);
    return m;
}

bool SubjectIdentityTracker::computeCrossing(const std::vector<IdentityDetection>& dets,
                                             const std::optional<Match>& match, const NormalizedBox& predicted) const
{
    const double thr = config_.crossingOverlapThreshold;
    for (size_t i = 0; i < dets.size(); ++i)
        for (size_t j = i + 1; j < dets.size(); ++j)
            if (dets[i].box.iou(dets[j].box) >= thr) return true;
    for (size_t i = 0; i < dets.size(); ++i) {
        if (match && int(i) == match->index) continue;
        if (dets[i].box.iou(predicted) >= thr) return true;
    }
    return false;
}

bool SubjectIdentityTracker::looksLikeSubject(const IdentityFrameInput& in, int index)
{
    if (!in.appearanceLevel || !in.appearanceScores) return false;
    const auto it = in.appearanceScores->find(index);
    return it != in.appearanceScores->end() && it->second >= *in.appearanceLevel - appearanceSwitchDrop;
}

bool SubjectIdentityTracker::appearanceVetoes(const IdentityFrameInput& in, std::optional<double> score)
{
    return in.appearanceLevel && score && std::isfinite(*score) && *score < *in.appearanceLevel - appearanceVetoDrop;
}

std::optional<SubjectIdentityTracker::Match> SubjectIdentityTracker::appearanceChallenger(
    const IdentityFrameInput& in, const std::optional<Match>& match, bool hotVetoed, const NormalizedBox& predicted) const
{
    if (!in.detections || !in.appearanceScores) return std::nullopt;
    const auto& scores = *in.appearanceScores;
    // The lock's own evidence: the matched detection, or without one the hot-path box (a
    // detection's box is the cleaner picture: the hot-path box may straddle two people). With
    // neither, any detection looking like the subject will do.
    std::optional<double> reference;
    if (match) {
        const auto mine = scores.find(match->index);
        if (mine != scores.end() && std::isfinite(mine->second)) reference = mine->second;
    } else if (in.hotPathBox && !hotVetoed && in.hotPathAppearanceScore && std::isfinite(*in.hotPathAppearanceScore)) {
        reference = *in.hotPathAppearanceScore;
    } else if (in.appearanceLevel) {
        reference = -std::numeric_limits<double>::infinity();
    }
    if (!reference) return std::nullopt;
    double bestScore = *reference + appearanceSwitchMargin;
    if (in.appearanceLevel) bestScore = std::max(bestScore, *in.appearanceLevel - appearanceSwitchDrop);
    const auto& dets = *in.detections;
    std::optional<Match> best;
    for (size_t i = 0; i < dets.size(); ++i) {
        const auto& d = dets[i];
        if ((match && int(i) == match->index) || d.confidence < config_.highDetectionConfidence) continue;
        const double gapX = std::abs(d.box.cx - predicted.cx) - (d.box.w + predicted.w) / 2;
        const double gapY = std::abs(d.box.cy - predicted.cy) - (d.box.h + predicted.h) / 2;
        if (!(gapY < 0 && gapX < appearanceSwitchGapFraction * std::max(d.box.w, predicted.w))) continue;
        const auto s = scores.find(int(i));
        if (s == scores.end() || !(s->second >= bestScore)) continue;
        best = Match{int(i), d.box, d.confidence};
        bestScore = s->second;
    }
    return best;
}

std::optional<SubjectIdentityTracker::Match> SubjectIdentityTracker::reacquireCandidate(const IdentityFrameInput& in,
                                                                                        double px, double py,
                                                                                        double gate) const
{
    const auto& dets = *in.detections;
    for (size_t i = 0; i < dets.size(); ++i)
        for (size_t j = i + 1; j < dets.size(); ++j)
            if (dets[i].box.iou(dets[j].box) >= config_.crossingOverlapThreshold) return std::nullopt;
    std::optional<Match> found;
    for (size_t i = 0; i < dets.size(); ++i) {
        const auto& d = dets[i];
        if (d.confidence < config_.highDetectionConfidence) continue;
        if (!(distance(d.box.cx, d.box.cy, px, py) <= gate)) continue;
        if (found) return std::nullopt;
        found = Match{int(i), d.box, d.confidence};
    }
    if (!found) return std::nullopt;
    if (in.reidSimilarities) {
        const auto it = in.reidSimilarities->find(found->index);
        const double s = it == in.reidSimilarities->end() ? 0.0 : it->second;
        if (!(s >= config_.reidAcceptThreshold)) return std::nullopt;
    }
    return found;
}

IdentityFrameOutput SubjectIdentityTracker::idleOutput()
{
    return {};
}

IdentityFrameOutput SubjectIdentityTracker::lostOutput(const IdentityDebugState& state, bool drop)
{
    IdentityFrameOutput out;
    out.emit = EmittedSubject{0.5, 0.5, 0, 0, 0, false};
    out.directives.dropHotPath = drop;
    out.directives.wantReID = true;
    out.directives.detectionCadenceHint = DetectionCadence::fast;
    out.directives.debugState = state;
    return out;
}

IdentityFrameOutput SubjectIdentityTracker::reacquire(const Match& c, double t)
{
    const double mx = c.box.cx + shiftX_, my = c.box.cy + shiftY_;
    ocUpdate(mx, my, t);
    sizeW_ = std::max(0.0, c.box.w);
    sizeH_ = std::max(0.0, c.box.h);
    sizeSeeded_ = true;
    sizeTime_ = t;
    state_ = State::tracking;
    since_ = 0;
    crossing_ = hotSuspect_ = false;
    reacquireStreak_ = 0;
    appearanceSwitchStreak_ = 0;
    staleEvidenceSince_.reset();
    lastConfirmedTime_ = lastMeasurementTime_ = t;
    lastMeasStabX_ = mx;
    lastMeasStabY_ = my;
    const double conf = blended(c.confidence, t);
    lastEmitConfidence_ = conf;
    IdentityFrameOutput out;
    out.emit = EmittedSubject{c.box.cx, c.box.cy, sizeW_, sizeH_, conf, true};
    out.directives.reseedHotPath = c.box;
    out.directives.debugState = IdentityDebugState::tracking(false);
    return out;
}

IdentityFrameOutput SubjectIdentityTracker::coastOrLose(double t, const std::optional<NormalizedBox>& reseed,
                                                        bool dropHotPath)
{
    if (state_ == State::tracking) {
        coastStabX_ = lastMeasStabX_;
        coastStabY_ = lastMeasStabY_;
        coastVelX_ = estX_.velocityUnitsPerSec;
        coastVelY_ = estY_.velocityUnitsPerSec;
        coastStartConfidence_ = lastEmitConfidence_;
        state_ = State::coasting;
        since_ = lastMeasurementTime_;
        coastAdvance(t - lastMeasurementTime_);
    }
    if (t - since_ > config_.coastingMaxSec) {
        state_ = State::lostRemembering;
        since_ = t;
        crossing_ = hotSuspect_ = false;
        reacquireStreak_ = 0;
        appearanceSwitchStreak_ = 0;
        return lostOutput(IdentityDebugState::lostRemembering(t, 0), true);
    }
    const double conf = std::max(config_.coastingConfidenceFloor,
                                 coastStartConfidence_ * std::exp(-(t - since_) / std::max(1e-6, config_.coastingConfidenceTau)));
    lastEmitConfidence_ = conf;
    IdentityFrameOutput out;
    out.emit = EmittedSubject{coastStabX_ - shiftX_, coastStabY_ - shiftY_, sizeW_, sizeH_, conf, true};
    out.directives.reseedHotPath = reseed;
    out.directives.dropHotPath = dropHotPath;
    out.directives.wantReID = true;
    out.directives.detectionCadenceHint = DetectionCadence::fast;
    out.directives.debugState = IdentityDebugState::coasting(since_, crossing_);
    return out;
}

IdentityFrameOutput SubjectIdentityTracker::step(const IdentityFrameInput& in)
{
    const double t = in.timestamp;
    double dt = 0;
    if (lastTimestamp_) {
        const double d = t - *lastTimestamp_;
        dt = std::isnan(d) ? 0 : std::max(0.0, d);
    }
    lastTimestamp_ = t;
    if (state_ == State::idle) return idleOutput();

    shiftX_ -= in.cameraShift.dx;
    shiftY_ -= in.cameraShift.dy;
    estX_.predict(dt);
    estY_.predict(dt);
    const bool remembering = state_ == State::coasting || state_ == State::lostRemembering;
    if (remembering) coastAdvance(dt);

    const double px = (remembering ? coastStabX_ : estX_.positionUnits) - shiftX_;
    const double py = (remembering ? coastStabY_ : estY_.positionUnits) - shiftY_;
    const NormalizedBox predicted{px, py, sizeW_, sizeH_};
    const double gate = std::max(0.0, t - lastConfirmedTime_) * config_.motionGateGrowthPerSec + config_.motionGateBaseRadius;

    if (state_ == State::lostRemembering) {
        if (in.detections) {
            if (auto c = reacquireCandidate(in, px, py, gate)) {
                ++reacquireStreak_;
                const int needed = config_.reacquireConsecutiveFrames;
                if (needed <= 1 || reacquireStreak_ >= needed) return reacquire(*c, t);
            } else {
                reacquireStreak_ = 0;
            }
        }
        if (t - since_ > config_.lostMemorySec) {
            state_ = State::idle;
            return idleOutput();
        }
        return lostOutput(IdentityDebugState::lostRemembering(since_, reacquireStreak_), false);
    }

    std::optional<Match> match;
    if (in.detections) {
        match = matchDetection(*in.detections, predicted, px, py, gate);
        if (match && in.appearanceScores) {
            const auto it = in.appearanceScores->find(match->index);
            if (it != in.appearanceScores->end() && appearanceVetoes(in, it->second)) match.reset();
        }
        crossing_ = computeCrossing(*in.detections, match, predicted);
    }
    // The hot-path box is somebody else when it scores far below the level, or far below the
    // matched detection.
    bool hotVetoed = in.hotPathBox && appearanceVetoes(in, in.hotPathAppearanceScore);
    if (in.hotPathBox && match && in.appearanceScores && in.hotPathAppearanceScore) {
        const auto it = in.appearanceScores->find(match->index);
        if (it != in.appearanceScores->end() && *in.hotPathAppearanceScore < it->second - appearanceVetoDrop)
            hotVetoed = true;
    }

    // Appearance overrides motion only when it disagrees clearly and repeatedly.
    bool switched = false;
    if (in.detections) {
        if (auto challenger = appearanceChallenger(in, match, hotVetoed, predicted)) {
            if (++appearanceSwitchStreak_ >= appearanceSwitchFrames) {
                match = challenger;
                switched = true;
                appearanceSwitchStreak_ = 0;
            }
        } else {
            appearanceSwitchStreak_ = 0;
        }
    }

    bool hotAccepted = false;
    bool dropHot = false;
    std::optional<NormalizedBox> reseed;
    if (switched) {
        hotSuspect_ = false;
        reseed = match->box;
    } else if (hotVetoed) {
        // The hot-path tracker follows somebody else (or the background): stop it, and restart
        // it on the subject's detection when there is one.
        hotSuspect_ = false;
        if (match) reseed = match->box;
        else dropHot = true;
    } else if (!in.hotPathBox && match && looksLikeSubject(in, match->index)) {
        // A stopped hot-path tracker restarts on a detection that looks like the subject.
        reseed = match->box;
    } else if (in.hotPathBox) {
        if (crossing_ || state_ == State::coasting || hotSuspect_) {
            if (distance(in.hotPathBox->cx, in.hotPathBox->cy, px, py) <= gate) {
                hotSuspect_ = false;
                hotAccepted = true;
            } else {
                hotSuspect_ = true;
                reseed = predicted;
            }
        } else {
            hotAccepted = true;
        }
    }

    auto updateEstimators = [&](const NormalizedBox& b) {
        estX_.update(b.cx + shiftX_);
        estY_.update(b.cy + shiftY_);
    };
    const bool coasting = state_ == State::coasting;
    const bool gapLong = t - lastMeasurementTime_ >= config_.ocSortMinGapSec;
    NormalizedBox measured;
    double measuredConfidence = 0;
    if (switched) {
        // The lock moves to another person: start the motion state afresh there.
        staleEvidenceSince_.reset();
        estX_.seed(match->box.cx + shiftX_, 0);
        estY_.seed(match->box.cy + shiftY_, 0);
        sizeW_ = std::max(0.0, match->box.w);
        sizeH_ = std::max(0.0, match->box.h);
        sizeSeeded_ = true;
        sizeTime_ = t;
        measured = match->box;
        measuredConfidence = match->confidence;
        lastConfirmedTime_ = t;
    } else if (match) {
        staleEvidenceSince_.reset();
        if (!coasting) {
            updateEstimators(match->box);
            if (hotAccepted) {
                updateEstimators(*in.hotPathBox);
                measured = *in.hotPathBox;
                measuredConfidence = in.hotPathConfidence;
            } else {
                measured = match->box;
                measuredConfidence = match->confidence;
            }
        } else {
            measured = match->box;
            measuredConfidence = match->confidence;
            if (gapLong) {
                ocUpdate(match->box.cx + shiftX_, match->box.cy + shiftY_, t);
            } else {
                updateEstimators(match->box);
                if (hotAccepted) updateEstimators(*in.hotPathBox);
            }
        }
        lastConfirmedTime_ = t;
    } else if (hotAccepted && staleEvidenceAccepts(in.hotPathConfidence, t)) {
        measured = *in.hotPathBox;
        measuredConfidence = in.hotPathConfidence;
        if (coasting && gapLong) ocUpdate(measured.cx + shiftX_, measured.cy + shiftY_, t);
        else updateEstimators(measured);
    } else {
        return coastOrLose(t, reseed, dropHot);
    }

    smoothSize(measured.w, measured.h, t);
    state_ = State::tracking;
    since_ = 0;
    lastMeasurementTime_ = t;
    lastMeasStabX_ = measured.cx + shiftX_;
    lastMeasStabY_ = measured.cy + shiftY_;
    const double conf = blended(measuredConfidence, t);
    lastEmitConfidence_ = conf;

    IdentityFrameOutput out;
    out.emit = EmittedSubject{measured.cx, measured.cy, sizeW_, sizeH_, conf, true};
    out.directives.reseedHotPath = reseed;
    out.directives.wantReID = crossing_;
    out.directives.detectionCadenceHint = crossing_ ? DetectionCadence::fast : DetectionCadence::normal;
    out.directives.debugState = IdentityDebugState::tracking(crossing_);
    out.lockMovedToAnotherPerson = switched;
    return out;
}

}  // namespace varn
