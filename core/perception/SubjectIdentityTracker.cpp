#include "core/perception/SubjectIdentityTracker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

namespace {

double distance(double ax, double ay, double bx, double by)
{
    return std::hypot(ax - bx, ay - by);
}

}  // namespace

SubjectIdentityTracker::SubjectIdentityTracker(SubjectIdentityConfig config)
    : config_(config),
      estX_(config.measurementNoiseStd * config.measurementNoiseStd, config.processAccelStd),
      estY_(config.measurementNoiseStd * config.measurementNoiseStd, config.processAccelStd),
      association_(config)
{
}

void SubjectIdentityTracker::reset()
{
    *this = SubjectIdentityTracker(config_);
}

void SubjectIdentityTracker::lock(double cx, double cy, double w, double h, double timestamp, Looks kept)
{
    SubjectAssociation::Looks looks;
    if (kept != Looks::fresh) {
        looks = association_.looks();
        looks.unsure = kept == Looks::keptUnsure;
    }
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
    association_.lock(NormalizedBox{cx, cy, w, h}, timestamp, looks);
    seenAt_ = Seen{timestamp, cx, cy};
    lastHotBox_.reset();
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
    // A subject hidden behind somebody crossing keeps walking: a coast that started there is not
    // damped. Elsewhere the velocity dies down.
    if (coastUndamped_) {
        coastStabX_ += dt * coastVelX_;
        coastStabY_ += dt * coastVelY_;
        return;
    }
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

double SubjectIdentityTracker::verticalPosition(const NormalizedBox& b) const
{
    return sizeSeeded_ ? b.cy - b.h / 2 + sizeH_ / 2 : b.cy;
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
    double floor = config_.staleEvidenceConfidenceFloor;
    if (floor > 0 && c < doubtfulHotPathConfidence) floor = std::max(floor, doubtfulHotPathFloor);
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

void SubjectIdentityTracker::restartReacquisition()
{
    reacquireStreak_ = 0;
    reacquireMisses_ = 0;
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
    crossing_ = passing_ = hotSuspect_ = false;
    restartReacquisition();
    staleEvidenceSince_.reset();
    association_.adopt(c.index, c.box);
    subjectDetection_ = c.index;
    seenAt_ = Seen{t, mx, my};
    lastHotBox_.reset();
    lastConfirmedTime_ = lastMeasurementTime_ = t;
    lastMeasStabX_ = mx;
    lastMeasStabY_ = my;
    const double conf = blended(c.confidence, t);
    lastEmitConfidence_ = conf;
    IdentityFrameOutput out;
    out.emit = EmittedSubject{c.box.cx, c.box.cy, sizeW_, sizeH_, conf, true};
    out.directives.reseedHotPath = c.box;
    out.directives.debugState = IdentityDebugState::tracking(false);
    out.lockTakenUpAgain = true;
    return out;
}

void SubjectIdentityTracker::startCoast(double t)
{
    // The coast starts from the estimate at the last measurement, not from that measurement
    // itself: where somebody comes close, the last box may already be pulled towards them.
    const double sinceMeasured = t - lastMeasurementTime_;
    coastStabX_ = estX_.positionUnits - sinceMeasured * estX_.velocityUnitsPerSec;
    coastStabY_ = estY_.positionUnits - sinceMeasured * estY_.velocityUnitsPerSec;
    coastVelX_ = estX_.velocityUnitsPerSec;
    coastVelY_ = estY_.velocityUnitsPerSec;
    // Where people cross, the estimate also follows the hot-path box, which can have been
    // carried along by the person crossing; the subject's own detections then still say which
    // way it walks. A coast that would head against them walks with them instead. One that
    // heads their way more slowly follows a box that stalled on somebody the subject passed:
    // it walks at their pace (from two detections on: just after the lock, or after it was
    // taken up again, its walk is not known yet).
    const SubjectAssociation::Track& own = association_.subjectTrack();
    const double ownVX = own.x.velocityUnitsPerSec, ownVY = own.y.velocityUnitsPerSec;
    const double along = coastVelX_ * ownVX + coastVelY_ * ownVY;
    const bool against = along < 0 && own.hits >= ownWalkMinHits;
    const bool slower = along > 0 && own.hits >= ownPaceMinHits &&
                        std::hypot(coastVelX_, coastVelY_) < std::hypot(ownVX, ownVY);
    // Heading back fast, the estimate went with a box carried back by somebody the subject passed:
    // where it got to is as wrong as its pace, and the coast starts where the subject's own
    // detections put it.
    const bool carriedBack = against && along < -carriedBackShare * (ownVX * ownVX + ownVY * ownVY);
    if (amongPeople() && (against || slower)) {
        coastVelX_ = ownVX;
        coastVelY_ = ownVY;
    }
    // Better still, its walk over at least the last half second: the last detections before it
    // is hidden are often already half hidden, their centres held back with the edge still seen.
    walkOnFromDetection();
    if (amongPeople() && carriedBack) {
        const double sinceOwn = lastMeasurementTime_ - own.time;
        coastStabX_ = own.x.predictedPosition(sinceOwn);
        coastStabY_ = own.y.predictedPosition(sinceOwn);
    }
    coastUndamped_ = amongPeople();
    coastStartConfidence_ = lastEmitConfidence_;
    state_ = State::coasting;
    since_ = lastMeasurementTime_;
    coastAdvance(t - lastMeasurementTime_);
}

void SubjectIdentityTracker::walkOnFromDetection()
{
    const auto walk = association_.walkVelocity();
    if (!walk) return;
    if (amongPeople()) {
        coastVelX_ = walk->first;
        coastVelY_ = walk->second;
    }
    // Hot-path boxes taken since the last detection for less than `paceEvidenceSec`: a box that
    // stopped within moments of its restart says less than the walk, and the coast starts where
    // the walk carries the detection, not where the box stopped.
    if (!lastHotBox_ || lastHotBox_->t - seenAt_.t >= paceEvidenceSec - 1e-3) return;
    const Seen& seen = seenAt_;
    const Seen& box = *lastHotBox_;
    // Stopped: it came less than half the way the walk went since.
    const double walked = (walk->first * walk->first + walk->second * walk->second) * (box.t - seen.t);
    if ((box.x - seen.x) * walk->first + (box.y - seen.y) * walk->second >= 0.5 * walked) return;
    coastVelX_ = walk->first;
    coastVelY_ = walk->second;
    coastStabX_ = seen.x + walk->first * (lastMeasurementTime_ - seen.t);
    coastStabY_ = seen.y + walk->second * (lastMeasurementTime_ - seen.t);
}

IdentityFrameOutput SubjectIdentityTracker::coastOrLose(double t, const std::optional<NormalizedBox>& reseed,
                                                        bool dropHotPath)
{
    // A crossing that begins while the subject already coasts hides it as one begun before: the
    // coast starts again from the last measurement at the subject's walk, undamped.
    if (state_ == State::tracking || (state_ == State::coasting && crossing_ && !coastUndamped_)) startCoast(t);
    if (t - since_ > config_.coastingMaxSec) {
        state_ = State::lostRemembering;
        since_ = t;
        // Where the subject was lost is remembered with its pace dying down, as any coast.
        coastUndamped_ = false;
        crossing_ = passing_ = hotSuspect_ = false;
        restartReacquisition();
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
    const double dt = advanceClock(in.timestamp);
    subjectDetection_.reset();
    if (state_ == State::idle) return idleOutput();

    const Expectation e = expect(in, dt);
    const SubjectAssociation::Verdict verdict = association_.step(in, e.subject, shiftX_, shiftY_);
    if (state_ == State::lostRemembering) return lostStep(in, e);

    std::optional<Match> match;
    if (verdict.detection) {
        const IdentityDetection& d = (*in.detections)[size_t(*verdict.detection)];
        match = Match{*verdict.detection, d.box, d.confidence};
    }
    crossing_ = verdict.crossing;
    passing_ = verdict.passing;
    const HotPathJudgement hot = judgeHotPath(in, verdict, match, e);
    const std::optional<Measurement> m = measure(in, match, hot.accepted);
    if (!m) return coastOrLose(in.timestamp, hot.reseed, hot.drop);
    return tracked(*m, in.timestamp, hot.reseed);
}

double SubjectIdentityTracker::advanceClock(double t)
{
    double dt = 0;
    if (lastTimestamp_) {
        const double d = t - *lastTimestamp_;
        dt = std::isnan(d) ? 0 : std::max(0.0, d);
    }
    lastTimestamp_ = t;
    return dt;
}

SubjectIdentityTracker::Expectation SubjectIdentityTracker::expect(const IdentityFrameInput& in, double dt)
{
    const double t = in.timestamp;
    shiftX_ -= in.cameraShift.dx;
    shiftY_ -= in.cameraShift.dy;
    estX_.predict(dt);
    estY_.predict(dt);
    const bool remembering = state_ == State::coasting || state_ == State::lostRemembering;
    if (remembering) coastAdvance(dt);

    Expectation e;
    e.px = (remembering ? coastStabX_ : estX_.positionUnits) - shiftX_;
    e.py = (remembering ? coastStabY_ : estY_.positionUnits) - shiftY_;
    // A subject whose centre is out of the picture walked out of it; so did one last seen near
    // the edge whose walk carries it out while it goes unseen (its coast slows down and may stop
    // with the centre still inside). It can only come back where it left: while it coasts it is
    // looked for there, and the gate does not grow over people elsewhere.
    e.walkedOut = !(e.px > 0 && e.px < 1 && e.py > 0 && e.py < 1) ||
                  (remembering && association_.walkedOut(t, shiftX_, shiftY_));
    e.px = std::clamp(e.px, 0.0, 1.0);
    e.py = std::clamp(e.py, 0.0, 1.0);
    const double growth = e.walkedOut ? 0.0 : std::max(0.0, t - lastConfirmedTime_) * config_.motionGateGrowthPerSec;
    e.gate = growth + config_.motionGateBaseRadius;

    const bool lost = state_ == State::lostRemembering;
    const bool hiddenOnItsWay = state_ == State::coasting && coastUndamped_;
    e.subject = SubjectAssociation::Subject{NormalizedBox{e.px, e.py, sizeW_, sizeH_}, e.gate, lost, hiddenOnItsWay};
    return e;
}

IdentityFrameOutput SubjectIdentityTracker::lostStep(const IdentityFrameInput& in, const Expectation& e)
{
    const double t = in.timestamp;
    // Nobody coming in where the subject walked out is taken for it: at the picture's edge
    // colours cannot tell it from somebody else walking in there, and a camera that follows a
    // newcomer is worse than one waiting for the operator's tap.
    if (e.walkedOut) {
        restartReacquisition();
    } else if (in.detections) {
        if (const auto c = association_.reacquisitionCandidate(in, e.subject)) {
            ++reacquireStreak_;
            reacquireMisses_ = 0;
            const int needed = config_.reacquireConsecutiveFrames;
            const IdentityDetection& d = (*in.detections)[size_t(*c)];
            if (needed <= 1 || reacquireStreak_ >= needed) return reacquire(Match{*c, d.box, d.confidence}, t);
        } else if (++reacquireMisses_ > reacquireMissesForgiven) {
            // One detection frame that names nobody between two that name the subject leaves
            // the count as it is: a subject coming out from behind somebody is often outshone,
            // or half hidden, on one frame.
            restartReacquisition();
        }
    }
    if (t - since_ > config_.lostMemorySec) {
        state_ = State::idle;
        return idleOutput();
    }
    return lostOutput(IdentityDebugState::lostRemembering(since_, reacquireStreak_), false);
}

SubjectIdentityTracker::HotPathJudgement SubjectIdentityTracker::judgeHotPath(
    const IdentityFrameInput& in, const SubjectAssociation::Verdict& verdict, const std::optional<Match>& match,
    const Expectation& e)
{
    // The hot-path box stands for the subject unless the association refused it or, where
    // people cross, while coasting or after a doubtful box, it strays from the prediction. A
    // refused box is replaced by the subject's detection, or the hot-path tracker stops.
    HotPathJudgement j;
    if (!in.hotPathBox) {
        // A stopped hot-path tracker restarts on the subject's detection.
        if (match) j.reseed = match->box;
        return j;
    }
    bool refused = verdict.hotPathRefused;
    if (!refused && (amongPeople() || state_ == State::coasting || hotSuspect_))
        refused = !(distance(in.hotPathBox->cx, in.hotPathBox->cy, e.px, e.py) <= e.gate);
    hotSuspect_ = refused;
    j.accepted = !refused;
    if (refused) {
        if (match) j.reseed = match->box;
        else j.drop = true;
    }
    return j;
}

std::optional<SubjectIdentityTracker::Measurement> SubjectIdentityTracker::measure(const IdentityFrameInput& in,
                                                                                  const std::optional<Match>& match,
                                                                                  bool hotAccepted)
{
    const double t = in.timestamp;
    auto updateEstimators = [&](const NormalizedBox& b, bool detected) {
        estX_.update(b.cx + shiftX_);
        estY_.update((detected ? verticalPosition(b) : b.cy) + shiftY_);
    };
    const bool reupdate = state_ == State::coasting && t - lastMeasurementTime_ >= config_.ocSortMinGapSec;
    if (match) {
        // A detection's box is the cleaner picture; the hot-path box, when it agrees, adds its
        // position and its confidence.
        staleEvidenceSince_.reset();
        if (reupdate) {
            ocUpdate(match->box.cx + shiftX_, verticalPosition(match->box) + shiftY_, t);
        } else {
            updateEstimators(match->box, true);
            if (hotAccepted) updateEstimators(*in.hotPathBox, false);
        }
        lastConfirmedTime_ = t;
        subjectDetection_ = match->index;
        seenAt_ = Seen{t, match->box.cx + shiftX_, verticalPosition(match->box) + shiftY_};
        lastHotBox_.reset();
        return Measurement{match->box, hotAccepted ? in.hotPathConfidence : match->confidence, true};
    }
    if (!hotAccepted || !staleEvidenceAccepts(in.hotPathConfidence, t)) return std::nullopt;
    const NormalizedBox& hot = *in.hotPathBox;
    lastHotBox_ = Seen{t, hot.cx + shiftX_, hot.cy + shiftY_};
    if (reupdate) ocUpdate(hot.cx + shiftX_, hot.cy + shiftY_, t);
    else updateEstimators(hot, false);
    return Measurement{hot, in.hotPathConfidence, false};
}

IdentityFrameOutput SubjectIdentityTracker::tracked(const Measurement& m, double t,
                                                    const std::optional<NormalizedBox>& reseed)
{
    smoothSize(m.box.w, m.box.h, t);
    state_ = State::tracking;
    since_ = 0;
    lastMeasurementTime_ = t;
    lastMeasStabX_ = m.box.cx + shiftX_;
    lastMeasStabY_ = (m.detected ? verticalPosition(m.box) : m.box.cy) + shiftY_;
    const double conf = blended(m.confidence, t);
    lastEmitConfidence_ = conf;

    IdentityFrameOutput out;
    out.emit = EmittedSubject{m.box.cx, m.box.cy, sizeW_, sizeH_, conf, true};
    out.directives.reseedHotPath = reseed;
    out.directives.wantReID = crossing_;
    out.directives.detectionCadenceHint = crossing_ ? DetectionCadence::fast : DetectionCadence::normal;
    out.directives.debugState = IdentityDebugState::tracking(crossing_);
    return out;
}

}  // namespace varn
