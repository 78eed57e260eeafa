#include "core/perception/SubjectAssociation.hpp"

#include "core/perception/MinCostAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace varn {

namespace {

constexpr double unallowed = std::numeric_limits<double>::infinity();

// Detection `index`'s score in `scores`, where it has a finite one.
std::optional<double> scoreOf(const std::optional<std::map<int, double>>& scores, int index)
{
    if (!scores) return std::nullopt;
    const auto it = scores->find(index);
    if (it == scores->end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}
// Weight of a new detection's size in a track's size.
constexpr double trackSizeBlend = 0.5;

// The distance between the edges of two boxes; 0 when they touch or overlap.
double boxGap(const NormalizedBox& a, const NormalizedBox& b)
{
    const double gx = std::max(0.0, std::abs(a.cx - b.cx) - (a.w + b.w) / 2);
    const double gy = std::max(0.0, std::abs(a.cy - b.cy) - (a.h + b.h) / 2);
    return std::hypot(gx, gy);
}

// Whether a box reaches past the subject's: no narrower (somebody beside it) or taller (somebody
// in front of or behind it, their heads and feet at other heights).
bool holdsMoreThanSubject(const NormalizedBox& box, const NormalizedBox& subject)
{
    return box.w >= subject.w || box.h >= subject.h;
}

// Whether a measured size is within `sizeChangeLimit` of the expected one, either way.
bool sizeFits(double measured, double expected)
{
    return measured <= expected * SubjectAssociation::sizeChangeLimit &&
           measured * SubjectAssociation::sizeChangeLimit >= expected;
}

// The straight way from a point to `to`'s centre.
struct Way {
    double ax, ay, dx, dy, length2;
    // Where along it `box`'s centre lies: 0 at the start, 1 at `to`, more past it, less than 0
    // behind the start.
    double share(const NormalizedBox& box) const { return ((box.cx - ax) * dx + (box.cy - ay) * dy) / length2; }
};

// The way from (`ax`, `ay`) to `to`; none where the two are one point.
std::optional<Way> wayTo(double ax, double ay, const NormalizedBox& to)
{
    const double dx = to.cx - ax, dy = to.cy - ay;
    const double length2 = dx * dx + dy * dy;
    if (!(length2 > 0)) return std::nullopt;
    return Way{ax, ay, dx, dy, length2};
}

}  // namespace

SubjectAssociation::SubjectAssociation(const SubjectIdentityConfig& c)
    : iouGate_(c.iouGate),
      gateBase_(c.motionGateBaseRadius),
      highConfidence_(c.highDetectionConfidence),
      overlapThreshold_(c.crossingOverlapThreshold),
      memorySec_(c.coastingMaxSec),
      reidThreshold_(c.reidAcceptThreshold),
      noiseVar_(c.measurementNoiseStd * c.measurementNoiseStd),
      accelStd_(c.processAccelStd)
{
}

void SubjectAssociation::lock(const NormalizedBox& box, double t, const Looks& kept)
{
    subjectTrack_ = makeTrack(box, t, 0, 0);
    tracks_.clear();
    detectionTrack_.clear();
    lockTime_ = t;
    lockBox_ = box;
    lastDetectionTime_.reset();
    lastEntangledTime_ = -1e9;
    confirmPending_ = somebodyWhereExpected_ = false;
    lastVetoed_.reset();
    level_ = kept.level;
    roughLevel_ = kept.roughLevel;
    unsure_ = kept.unsure && reacquisitionLevel();
    walk_.clear();
    mayLearn_ = false;
    lastHot_.reset();
    stillHot_.reset();
}

double SubjectAssociation::pairCost(const NormalizedBox& predicted, const NormalizedBox& box) const
{
    // One distance scale for everybody: a track seen long ago may reach farther, but a
    // detection does not fit it better for that.
    return (1 - predicted.iou(box)) + predicted.centerDistance(box) / std::max(gateBase_, 1e-6);
}

double SubjectAssociation::gatedCost(const NormalizedBox& predicted, double gate, const NormalizedBox& box) const
{
    if (!(predicted.iou(box) >= iouGate_ || predicted.centerDistance(box) <= gate)) return unallowed;
    return pairCost(predicted, box);
}

double SubjectAssociation::trackCost(const NormalizedBox& predicted, const NormalizedBox& box) const
{
    // Other people's tracks follow overlap only: a track that lost its person does not reach
    // out for somebody else.
    return predicted.iou(box) >= iouGate_ ? pairCost(predicted, box) : unallowed;
}

NormalizedBox SubjectAssociation::predictedBox(const Track& track, double t, double shiftX, double shiftY) const
{
    const double dt = std::max(0.0, t - track.time);
    return {track.x.predictedPosition(dt) - shiftX, track.y.predictedPosition(dt) - shiftY, track.w, track.h};
}

std::optional<double> SubjectAssociation::score(const IdentityFrameInput& in, int index) const
{
    return scoreOf(in.appearanceScores, index);
}

bool SubjectAssociation::looksLikeSubject(const IdentityFrameInput& in, int index) const
{
    const auto s = score(in, index);
    const auto level = reacquisitionLevel();
    return !level || !s || *s >= *level - appearanceSlack;
}

bool SubjectAssociation::crowded(const std::vector<IdentityDetection>& dets, int subjectIndex) const
{
    const NormalizedBox& mine = dets[size_t(subjectIndex)].box;
    for (size_t k = 0; k < dets.size(); ++k) {
        if (int(k) == subjectIndex || !confident(dets[k])) continue;
        const NormalizedBox& b = dets[k].box;
        const double gapX = std::abs(b.cx - mine.cx) - (b.w + mine.w) / 2;
        const bool sideBySide = std::abs(b.cy - mine.cy) < (b.h + mine.h) / 2;
        if (sideBySide && gapX < crowdedGapFraction * mine.w) return true;
    }
    return false;
}

bool SubjectAssociation::confident(const IdentityDetection& d) const
{
    return d.confidence >= highConfidence_;
}

SubjectAssociation::Track SubjectAssociation::makeTrack(const NormalizedBox& box, double t, double shiftX,
                                                       double shiftY)
{
    Track track{nextTrackId_++, SubjectStateEstimator(noiseVar_, accelStd_), SubjectStateEstimator(noiseVar_, accelStd_)};
    track.x.reset(box.cx + shiftX);
    track.y.reset(box.cy + shiftY);
    track.w = box.w;
    track.h = box.h;
    track.time = track.lastSeen = t;
    track.hits = 1;
    return track;
}

void SubjectAssociation::follow(Track& track, const NormalizedBox& box, double t, double shiftX, double shiftY)
{
    const double dt = t - track.time;
    track.x.predict(dt);
    track.y.predict(dt);
    track.x.update(box.cx + shiftX);
    track.y.update(box.cy + shiftY);
    track.w += (box.w - track.w) * trackSizeBlend;
    track.h += (box.h - track.h) * trackSizeBlend;
    track.time = track.lastSeen = t;
    ++track.hits;
}

std::optional<int> SubjectAssociation::reacquisitionCandidate(const IdentityFrameInput& in, const Subject& subject) const
{
    const auto found = namedAgain(in, subject);
    return found && !anotherPersonsBox(in, subject, *found) ? found : std::nullopt;
}

bool SubjectAssociation::anotherPersonsBox(const IdentityFrameInput& in, const Subject& subject, int index) const
{
    // The subject's own track keeps the height it had while only its upper part was seen; the
    // identity tracker's size may have shrunk with those boxes.
    const double tallest = std::max(subject.predicted.h, subjectTrack_.h);
    return (*in.detections)[size_t(index)].box.h > tallest * sizeChangeLimit;
}

std::optional<int> SubjectAssociation::namedAgain(const IdentityFrameInput& in, const Subject& subject) const
{
    if (!in.detections) return std::nullopt;
    const auto& dets = *in.detections;
    // Who could be the subject: confident and within the gate.
    std::vector<int> possible;
    for (size_t i = 0; i < dets.size(); ++i) {
        const auto& d = dets[i];
        if (d.confidence >= highConfidence_ && d.box.centerDistance(subject.predicted) <= subject.gate)
            possible.push_back(int(i));
    }
    // Appearance must name one of them: the re-identification network's confident match (it
    // names at most one), or else the one whose colours look like the subject and clearly more
    // so than every other possible one's.
    std::optional<int> found;
    const auto level = reacquisitionLevel();
    if (in.reidSimilarities) {
        for (int i : possible) {
            const auto it = in.reidSimilarities->find(i);
            if (it != in.reidSimilarities->end() && it->second >= reidThreshold_) found = i;
        }
    }
    bool byColours = false;
    if (!found && level) {
        std::optional<double> best, second;
        for (int i : possible) {
            const auto s = score(in, i);
            if (!s) continue;
            if (!best || *s > *best) {
                second = best;
                best = s;
                found = i;
            } else if (!second || *s > *second) {
                second = s;
            }
        }
        // Somebody else looking about as alike leaves the choice to motion: the one who looks most
        // alike is still named where everybody who looks about as alike stands clearly farther out.
        const bool lookAlike = second && *best < *second + appearanceMargin;
        if (!best || *best < *level - appearanceSlack ||
            (lookAlike && !(*best > *second && nearestOfLookAlikes(in, subject, possible, *found))))
            found.reset();
        // Nor where somebody beyond the gate looks clearly more like the subject: the coast may have
        // gone with the person the subject was lost beside while the subject walked on.
        if (found && outdone(in, *found, *best)) found.reset();
        byColours = found.has_value();
    }
    // Without any appearance, motion must leave only one, and not somebody tracked beside the
    // subject before (a track's person can change where people overlap, so appearance, when
    // there is any, is the better judge of that).
    const bool appearanceKnown = in.reidSimilarities || (level && in.appearanceScores);
    if (!found && !appearanceKnown) {
        std::vector<int> beside;
        std::erase_if(possible, [&](int i) {
            const int r = size_t(i) < detectionTrack_.size() ? detectionTrack_[size_t(i)] : -1;
            const bool seen = r >= 0 && tracks_[size_t(r)].seenWithSubject;
            if (seen) beside.push_back(i);
            return seen;
        });
        // The one left counts only where nobody set aside stands nearer to where the subject is
        // expected: the subject may well be hidden in the box of the one it was seen beside, and
        // the one left is then merely the next person out.
        const auto away = [&](int i) { return dets[size_t(i)].box.centerDistance(subject.predicted); };
        if (possible.size() == 1 &&
            std::none_of(beside.begin(), beside.end(), [&](int i) { return away(i) < away(possible.front()); }))
            found = possible.front();
        // Colours with no level to compare with still tell who looks more like the subject: the
        // one motion leaves is not it where somebody in view looks clearly more like it.
        if (const auto s = found ? score(in, *found) : std::nullopt; s && outdone(in, *found, *s)) return std::nullopt;
    }
    if (!found || apartFromSubject(*found)) return std::nullopt;
    // Motion must not object: nobody who looks like the subject as well stands nearer to where
    // it was lost.
    const double distance = dets[size_t(*found)].box.centerDistance(subject.predicted);
    for (int i : possible)
        if (i != *found && dets[size_t(i)].box.centerDistance(subject.predicted) < distance && looksLikeSubject(in, i))
            return std::nullopt;
    if (!(standsApart(dets, *found) || (byColours && othersAccountedFor(in, subject.predicted, *found)))) return std::nullopt;
    if (!looksLikeSubject(in, *found)) return std::nullopt;
    return found;
}

bool SubjectAssociation::outdone(const IdentityFrameInput& in, int index, double s) const
{
    if (!in.appearanceScores) return false;
    for (const auto& [k, other] : *in.appearanceScores)
        if (k != index && std::isfinite(other) && other >= s + appearanceMargin) return true;
    return false;
}

bool SubjectAssociation::nearestOfLookAlikes(const IdentityFrameInput& in, const Subject& subject,
                                             const std::vector<int>& possible, int index) const
{
    const auto seenBeside = [&](int i) {
        const int r = trackOf(i);
        return r >= 0 && tracks_[size_t(r)].established() && tracks_[size_t(r)].seenWithSubject;
    };
    const int r = trackOf(index);
    if (r < 0 || !tracks_[size_t(r)].established()) return false;
    const auto& dets = *in.detections;
    const auto mine = score(in, index);
    const double distance = dets[size_t(index)].box.centerDistance(subject.predicted);
    const double lead = distance + lookAlikeLead * gateBase_;
    const auto level = reacquisitionLevel();
    // Seen beside the subject, it must stand where the subject is expected and look as the subject
    // usually does.
    const bool likeItself = distance <= gateBase_ && mine && level && *mine >= *level - appearanceMargin;
    for (int i : possible) {
        const auto other = score(in, i);
        if (i == index || !other || *other < *mine - appearanceMargin) continue;
        if (dets[size_t(i)].box.centerDistance(subject.predicted) < lead) return false;
        // Somebody seen beside the subject before is as likely as anybody else to be it again only
        // among look-alikes who were seen beside it too.
        if (seenBeside(index) && (!seenBeside(i) || !likeItself)) return false;
    }
    return true;
}

bool SubjectAssociation::standsApart(const std::vector<IdentityDetection>& dets, int index) const
{
    for (size_t k = 0; k < dets.size(); ++k)
        if (int(k) != index && dets[k].box.iou(dets[size_t(index)].box) >= overlapThreshold_) return false;
    return true;
}

bool SubjectAssociation::othersAccountedFor(const IdentityFrameInput& in, const NormalizedBox& expected, int index) const
{
    const auto& dets = *in.detections;
    const NormalizedBox& mine = dets[size_t(index)].box;
    const auto followed = [&](int i) {
        const int r = trackOf(i);
        return r >= 0 && tracks_[size_t(r)].established() ? &tracks_[size_t(r)] : nullptr;
    };
    if (const Track* own = followed(index); own && own->seenWithSubject) return false;
    for (size_t k = 0; k < dets.size(); ++k) {
        if (int(k) == index || dets[k].box.iou(mine) < overlapThreshold_) continue;
        const Track* other = followed(int(k));
        if (!other) return false;
        // Somebody else for sure, or looking unlike the subject where motion does not point at them
        // rather than at the subject's box.
        const bool fartherOut = dets[k].box.centerDistance(expected) >= mine.centerDistance(expected);
        if (!other->seenWithSubject && !(fartherOut && !looksLikeSubject(in, int(k)))) return false;
    }
    return true;
}

std::optional<double> SubjectAssociation::reacquisitionLevel() const
{
    return level_ ? level_ : roughLevel_;
}

std::optional<double> SubjectAssociation::vetoLevel() const
{
    return unsure_ ? reacquisitionLevel() : level_;
}

bool SubjectAssociation::apartFromSubject(int index) const
{
    const int r = trackOf(index);
    return r >= 0 && (tracks_[size_t(r)].apartSinceSeen || tracks_[size_t(r)].whereTrackBroke);
}

bool SubjectAssociation::nearBrokenTrack(const Frame& f, const NormalizedBox& box) const
{
    for (size_t r = 0; r < f.predicted.size(); ++r) {
        const Track& k = tracks_[r];
        if (detectedNow(r) || k.hits < walkKnownHits || f.predicted[r].centerDistance(box) > gateBase_) continue;
        // On that person's way on: from where the track last saw them, at least half as far along
        // its walk as the walk carries them by now. A box where they were last seen is somebody
        // they passed (often the subject, hidden while they crossed).
        const double dt = std::max(0.0, f.t - k.time);
        const double stepX = k.x.velocityUnitsPerSec * dt, stepY = k.y.velocityUnitsPerSec * dt;
        const double movedX = box.cx + f.shiftX - k.x.positionUnits, movedY = box.cy + f.shiftY - k.y.positionUnits;
        if (movedX * stepX + movedY * stepY >= 0.5 * (stepX * stepX + stepY * stepY)) return true;
    }
    return false;
}

void SubjectAssociation::adopt(int index, const NormalizedBox& box)
{
    confirmPending_ = false;
    lastVetoed_.reset();
    subjectTrack_ = makeTrack(box, lastTime_, lastShiftX_, lastShiftY_);
    walk_.assign(1, Seen{lastTime_, box.cx + lastShiftX_, box.cy + lastShiftY_});
    if (index < 0 || size_t(index) >= detectionTrack_.size()) return;
    const int track = detectionTrack_[size_t(index)];
    if (track < 0) return;
    tracks_.erase(tracks_.begin() + track);
    for (int& k : detectionTrack_) {
        if (k == track) k = -1;
        else if (k > track) --k;
    }
}

void SubjectAssociation::noteWhoIsBeside(const Frame& f)
{
    // Whoever comes within a body width of where the subject is expected may leave with it.
    for (size_t r = 0; r < tracks_.size(); ++r)
        if (boxGap(f.predicted[r], f.subject.predicted) <= f.subject.predicted.w) tracks_[r].apartSinceSeen = false;
}

void SubjectAssociation::markHoldsSubjectToo(Frame& f) const
{
    const auto& dets = *f.dets;
    f.holdsSubjectToo.assign(dets.size(), false);
    if (!f.takes || f.assigned) return;
    for (size_t i = 0; i < dets.size(); ++i) {
        const int r = detectionTrack_[i];
        if (r < 0 || !tracks_[size_t(r)].established() || !tracks_[size_t(r)].seenWithSubject) continue;
        const NormalizedBox& box = dets[i].box;
        const NormalizedBox& theirs = f.predicted[size_t(r)];
        const bool larger = box.w >= theirs.w * sizeChangeLimit || box.h >= theirs.h * sizeChangeLimit;
        f.holdsSubjectToo[i] = larger &&
                               gatedCost(f.subject.predicted, f.subject.gate, box) <= trackCost(theirs, box) + ambiguityMargin;
    }
}

void SubjectAssociation::forgetUnconfirmed()
{
    if (!lastDetectionTime_) return;
    std::erase_if(tracks_, [&](const Track& k) { return k.hits == 1 && k.lastSeen < *lastDetectionTime_; });
}

bool SubjectAssociation::unlikeTrack(const IdentityFrameInput& in, const Track& k,
                                     const NormalizedBox& predicted, int index) const
{
    const auto level = reacquisitionLevel();
    const auto s = score(in, index);
    if (!level || !s || !k.looks) return false;
    const double bar = *level - appearanceSlack;
    const NormalizedBox& box = (*in.detections)[size_t(index)].box;
    const bool sizedLikeSubject = sizeFits(box.w, subjectTrack_.w) && sizeFits(box.h, subjectTrack_.h);
    if (!(sizedLikeSubject && *s >= bar && *k.looks < bar && *s >= *k.looks + appearanceMargin)) return false;
    // Its own person found in another box it reaches, looking as they do, and colours telling the
    // two boxes apart (the subject's scoring `appearanceSlack` above theirs).
    const auto& dets = *in.detections;
    for (size_t j = 0; j < dets.size(); ++j) {
        const auto other = score(in, int(j));
        if (int(j) != index && confident(dets[j]) && other && std::abs(*other - *k.looks) <= appearanceMargin &&
            *s >= *other + appearanceSlack &&
            std::isfinite(trackCost(predicted, dets[j].box)))
            return true;
    }
    return false;
}

void SubjectAssociation::assign(const IdentityFrameInput& in, Frame& f)
{
    const auto& dets = *f.dets;
    detectionTrack_.assign(dets.size(), -1);
    if (dets.empty()) return;
    // Column 0 is the subject (while it takes detections), then the tracks.
    const size_t first = f.takes ? 1 : 0;
    const size_t columns = first + tracks_.size();
    std::vector<int> rows;
    for (size_t i = 0; i < dets.size(); ++i)
        if (confident(dets[i])) rows.push_back(int(i));
    if (!rows.empty() && columns > 0) {
        std::vector<std::vector<double>> cost(rows.size(), std::vector<double>(columns, unallowed));
        for (size_t r = 0; r < rows.size(); ++r) {
            const NormalizedBox& box = dets[size_t(rows[r])].box;
            for (size_t c = 0; c < columns; ++c) {
                const NormalizedBox& p = c < first ? f.subject.predicted : f.predicted[c - first];
                if (c < first) cost[r][c] = gatedCost(p, f.subject.gate, box);
                else if (!unlikeTrack(in, tracks_[c - first], p, rows[r])) cost[r][c] = trackCost(p, box);
            }
        }
        const std::vector<int> answer = minCostAssignment(cost);
        for (size_t r = 0; r < rows.size(); ++r) {
            const int c = answer[r];
            if (c < 0) continue;
            if (size_t(c) < first) f.assigned = rows[r];
            else detectionTrack_[size_t(rows[r])] = int(size_t(c) - first);
        }
    }
    if (!f.takes) return;
    // People without an established track who stand in front of or behind the subject.
    for (size_t k = 0; k < dets.size(); ++k) {
        if ((f.assigned && int(k) == *f.assigned) || !confident(dets[k])) continue;
        if (dets[k].box.iou(f.subject.predicted) >= overlapThreshold_ ||
            (f.assigned && dets[k].box.iou(dets[size_t(*f.assigned)].box) >= overlapThreshold_))
            f.entangled = true;
    }
}

bool SubjectAssociation::holdsPair(const Frame& f, size_t k, int j) const
{
    const auto& dets = *f.dets;
    const NormalizedBox& pair = dets[k].box;
    const NormalizedBox& mine = dets[size_t(j)].box;
    // Side by side, each about as tall as the box holding them.
    const auto asTall = [&](const NormalizedBox& one) { return sizeFits(one.h, pair.h); };
    if (int(k) == j || !confident(dets[k]) || mine.overlapOfSmaller(pair) < 0.5 || pair.w < mine.w * sizeChangeLimit ||
        !asTall(mine))
        return false;
    const auto besideMine = [&](const NormalizedBox& other) {
        return boxGap(other, mine) > 0 && other.overlapOfSmaller(pair) >= 0.5 && pair.w >= other.w * sizeChangeLimit &&
               asTall(other);
    };
    for (size_t i = 0; i < dets.size(); ++i)
        if (i != k && int(i) != j && confident(dets[i]) && besideMine(dets[i].box)) return true;
    for (size_t r = 0; r < tracks_.size(); ++r)
        if (tracks_[r].established() && besideMine(f.predicted[r])) return true;
    return false;
}

bool SubjectAssociation::foundApartFromPair(const Frame& f, int j) const
{
    for (size_t k = 0; k < f.dets->size(); ++k)
        if (holdsPair(f, k, j)) return true;
    return false;
}

bool SubjectAssociation::foundElsewhere(const Frame& f, size_t r, const NormalizedBox& box) const
{
    const auto& dets = *f.dets;
    const double there = trackCost(f.predicted[r], box);
    for (size_t k = 0; k < dets.size(); ++k)
        if (detectionTrack_[k] == int(r) && dets[k].box.iou(box) < overlapThreshold_ &&
            trackCost(f.predicted[r], dets[k].box) + ambiguityMargin <= there)
            return true;
    return false;
}

bool SubjectAssociation::motionIsSure(const Frame& f, int j) const
{
    const auto& dets = *f.dets;
    const NormalizedBox& box = dets[size_t(j)].box;
    // Hidden in a crossing, the subject may have stopped anywhere on its way: motion is sure of
    // the one box of nobody else's there.
    if (onHiddenWay(f, box) && aloneOnHiddenWay(f, j)) return true;
    const NormalizedBox& predicted = f.subject.predicted;
    // Motion is sure when no other track's prediction fits the detection nearly as well, and
    // no other detection fits the subject's prediction nearly as well unless another track
    // clearly owns it.
    const double own = pairCost(predicted, box);
    for (size_t r = 0; r < tracks_.size(); ++r)
        if (tracks_[r].established() && trackCost(f.predicted[r], box) <= own + ambiguityMargin &&
            !foundElsewhere(f, r, box)) return false;
    for (size_t k = 0; k < dets.size(); ++k) {
        if (int(k) == j || !confident(dets[k]) || holdsPair(f, k, j)) continue;
        const double alternative = gatedCost(predicted, f.subject.gate, dets[k].box);
        if (!(alternative <= own + ambiguityMargin)) continue;
        const int r = detectionTrack_[k];
        const bool owned = r >= 0 && tracks_[size_t(r)].established() &&
                           pairCost(f.predicted[size_t(r)], dets[k].box) + ambiguityMargin <= alternative;
        if (!owned) return false;
    }
    // The subject's own track and the identity tracker's estimate (its coast while the subject
    // is hidden) are two readings of its motion. Where another detection fits the estimate
    // clearly better, they point at two people: the box the two walked in as one went with one
    // of them, and motion cannot tell which.
    if (!f.doubtful) return true;
    // Hidden in a crossing, the estimate is the coast, which carries the subject's old pace on. A
    // box past it on the subject's walk is the subject walked on faster: a box behind that one
    // fitting the coast better is where the person crossing, who passed it, now stands.
    const double ahead = hiddenWayShare(f, box);
    const bool pastCoast = ahead > 1;
    const double estimated = pairCost(f.identityPredicted, box);
    for (size_t k = 0; k < dets.size(); ++k)
        if (int(k) != j && confident(dets[k]) &&
            pairCost(f.identityPredicted, dets[k].box) + ambiguityMargin <= estimated &&
            !(pastCoast && hiddenWayShare(f, dets[k].box) < ahead))
            return false;
    return true;
}

double SubjectAssociation::hiddenWayShare(const Frame& f, const NormalizedBox& box) const
{
    if (!f.subject.hiddenOnItsWay || walk_.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto way = wayTo(walk_.back().x - f.shiftX, walk_.back().y - f.shiftY, f.identityPredicted);
    return way ? way->share(box) : std::numeric_limits<double>::quiet_NaN();
}

bool SubjectAssociation::onHiddenWay(const Frame& f, const NormalizedBox& box) const
{
    if (!f.subject.hiddenOnItsWay || walk_.empty()) return false;
    for (size_t r = 0; r < tracks_.size(); ++r)
        if (tracks_[r].established() && boxGap(f.predicted[r], box) <= hiddenWayClearance * box.w) return false;
    return hiddenWayDistance(f, box) <= gateBase_;
}

double SubjectAssociation::hiddenWayDistance(const Frame& f, const NormalizedBox& box) const
{
    return wayDistance(f.identityPredicted, f.shiftX, f.shiftY, box);
}

double SubjectAssociation::wayDistance(const NormalizedBox& predicted, double shiftX, double shiftY,
                                       const NormalizedBox& box) const
{
    // Unseen, it may have slowed or stopped, but not walked on faster than its walk: anywhere
    // from its last detection to its coast. Behind where it was last detected it walked back,
    // which its way says nothing of.
    if (walk_.empty()) return std::numeric_limits<double>::infinity();
    const auto way = wayTo(walk_.back().x - shiftX, walk_.back().y - shiftY, predicted);
    const double ahead = way ? way->share(box) : -1;
    if (ahead < 0) return std::numeric_limits<double>::infinity();
    const double along = std::min(1.0, ahead);
    return std::hypot(box.cx - way->ax - along * way->dx, box.cy - way->ay - along * way->dy);
}

bool SubjectAssociation::aloneOnHiddenWay(const Frame& f, int j) const
{
    const auto& dets = *f.dets;
    const double mine = hiddenWayDistance(f, dets[size_t(j)].box);
    for (size_t k = 0; k < dets.size(); ++k) {
        if (int(k) == j || !confident(dets[k])) continue;
        const int r = detectionTrack_[k];
        if (r >= 0 && tracks_[size_t(r)].established()) continue;
        if (hiddenWayDistance(f, dets[k].box) <= mine + ambiguityMargin * gateBase_) return false;
    }
    return true;
}

SubjectAssociation::Judgement SubjectAssociation::judge(const IdentityFrameInput& in, const Frame& f,
                                                        std::optional<double> mine) const
{
    // One detection where two people are expected and only one is found: it holds them both (or
    // whichever the detector happened to outline) and is nobody's evidence; its colours are a mix.
    if (f.sharedWith) return {};
    const auto& dets = *f.dets;
    const int j = *f.assigned;
    const NormalizedBox& box = dets[size_t(j)].box;
    const NormalizedBox& predicted = f.subject.predicted;
    const bool motionSure = motionIsSure(f, j);
    // Appearance is against the detection when it scores far below the subject's usual score,
    // or (where people cross) does not look like the subject or somebody motion could confuse
    // with the subject looks clearly more like it; it is for the detection when it looks like
    // the subject and clearly more so than anybody near.
    // Colours do not stop at the gate: where motion carried the subject's track onto the person it
    // walked with, the subject itself may stand beyond it. Somebody there counts when they look at
    // least as much like the subject as it usually does while the detection motion offers falls
    // short of that.
    std::optional<double> rival;
    size_t rivalIndex = 0;
    const auto usual = reacquisitionLevel();
    for (size_t k = 0; k < dets.size(); ++k) {
        if (int(k) == j || !confident(dets[k]) || holdsPair(f, k, j)) continue;
        const auto other = score(in, int(k));
        if (!other) continue;
        const bool withinGate = dets[k].box.centerDistance(predicted) <= f.subject.gate;
        const bool outdoesIt = usual && mine && *mine < *usual && *other >= *usual;
        if ((withinGate || outdoesIt) && (!rival || *other > *rival)) {
            rival = other;
            rivalIndex = k;
        }
    }
    bool against = false, somebodyElseHere = false, appearanceFor = false;
    if (mine) {
        const bool looks = !level_ || *mine >= *level_ - appearanceSlack;
        const auto veto = vetoLevel();
        const bool farBelow = veto && *mine < *veto - appearanceVetoDrop;
        // Where people cross, a box short of the subject's usual score does not look like it: it
        // is refused, but that is no verdict on who it is (the subject's colours change as it
        // turns). On the way a subject hidden in a crossing went on, where motion is sure of the
        // one box nobody else's, it is not even against it (hidden, the subject slowed and often
        // turned, and shows another side), unless appearance just called that box somebody else:
        // the person crossing, whose track lost them there.
        const bool turned = onHiddenWay(f, box) && aloneOnHiddenWay(f, j) && !calledSomebodyElse(f, box);
        const bool shortOf = f.doubtful && !looks && !turned;
        const bool outshone = f.doubtful && rival && *rival >= *mine + appearanceMargin &&
                              (!level_ || *rival >= *level_ - appearanceSlack);
        // Outshone only by somebody just found where the lock was made, this box having left
        // that spot, says nothing of this box: the subject's colours were taken there, and may
        // be partly theirs. Motion and size then decide alone.
        somebodyElseHere = farBelow || (outshone && !newcomerWhereLocked(f, j, rivalIndex));
        against = somebodyElseHere || shortOf;
        // Appearance names the subject only when nobody near looks like it as well: among people
        // who look alike, a lead in colours is no evidence of who is who. Alike is judged against
        // the usual score; where the subject has not stood apart since the lock, against the rough
        // level; and where it has taken no detection since the lock settled, against the
        // detection's own score, so that a rival must score clearly below it. Waiting for a usual
        // score there would leave a subject tapped beside somebody without any evidence: it would
        // coast into lost with its colours plainly telling the two apart.
        const double alike = (level_ ? *level_ : roughLevel_.value_or(*mine)) - appearanceSlack;
        const bool rivalLooksAlike = rival && *rival >= alike;
        appearanceFor = looks && *mine >= alike &&
                        (rival ? *mine >= *rival + appearanceMargin && !rivalLooksAlike : level_.has_value());
    }
    // Where people overlap, a box much larger or smaller than the subject holds more (or less)
    // than the subject: two people merged into one box, or a part of one.
    const bool wholeSubject = sizeFits(box.w, predicted.w) && sizeFits(box.h, predicted.h);
    // Two people found as one box: a detection much larger or smaller than the subject with
    // another tracked person beside it is not the subject's evidence, doubt or not; the box
    // would carry the lock to whichever of them the detector follows next.
    // Unless it is a box as tall as the subject but narrower that colours name: the subject with
    // its side hidden by the person beside it, or found alone again after its track took the
    // width of a box that held two. Taking it brings the track back to the subject's own width.
    // Found apart from a box holding it and somebody beside it, the narrower box is the subject
    // alone where colours do not speak against it.
    const bool apartFromPair = !against && foundApartFromPair(f, j);
    const bool sideHidden = (appearanceFor || apartFromPair) && box.w < predicted.w && sizeFits(box.h, predicted.h);
    if (!wholeSubject && !sideHidden) {
        for (size_t r = 0; r < tracks_.size(); ++r)
            if (tracks_[r].established() && boxGap(f.predicted[r], box) < crowdedGapFraction * predicted.w) return {};
    }
    // Motion agrees only with a detection where the subject is expected: overlapping the
    // predicted box of its own track or of the identity tracker (its coast while it is hidden),
    // or within the gate's base radius of one of them. Beyond that (the gate grows while nothing
    // confirms the subject) being the one detection the other tracks left over is no evidence,
    // and colours alone do not move the lock there.
    const auto near = [&](const NormalizedBox& p) {
        return p.iou(box) >= iouGate_ || p.centerDistance(box) <= gateBase_;
    };
    const bool expected = near(predicted) || near(f.identityPredicted) || onHiddenWay(f, box);
    // A box smaller than the subject's track that colours name is the subject found alone again:
    // the track's size may still be that of a box that held two.
    const bool noLarger = box.w <= predicted.w * sizeChangeLimit && box.h <= predicted.h * sizeChangeLimit;
    const bool sized = wholeSubject || ((appearanceFor || apartFromPair) && noLarger);
    return {!against && (!f.doubtful || (sized && expected && (motionSure || appearanceFor))), appearanceFor, against,
            somebodyElseHere};
}

bool SubjectAssociation::refusesHotPath(const IdentityFrameInput& in, const Frame& f, const Verdict& verdict,
                                        std::optional<int> refused, std::optional<double> mine) const
{
    const NormalizedBox& hot = *in.hotPathBox;
    const auto& dets = *f.dets;
    // Moving against the subject's walk (stalled on the person in front or on the background, or
    // carried along by somebody crossing), whether or not anybody is seen crossing: the detector
    // misses people too.
    if (hotPathLeavesWalk(hot, f) || hotPathStalled(in, f)) return true;
    // Fitting another person's track not clearly worse than the subject's.
    const double own = pairCost(f.subject.predicted, hot);
    for (size_t r = 0; r < f.predicted.size(); ++r) {
        if (!tracks_[r].established()) continue;
        if (trackCost(f.predicted[r], hot) <= own + ambiguityMargin) return true;
    }
    // Covering a detection that another track took, or that appearance said was somebody else.
    std::optional<size_t> covered;
    double best = iouGate_;
    for (size_t i = 0; i < dets.size(); ++i) {
        const double o = dets[i].box.iou(hot);
        if (o >= best && (confident(dets[i]) || (verdict.detection && int(i) == *verdict.detection))) {
            best = o;
            covered = i;
        }
    }
    if (covered && !(verdict.detection && int(*covered) == *verdict.detection)) {
        const int r = detectionTrack_[*covered];
        if ((refused && int(*covered) == *refused) || (r >= 0 && tracks_[size_t(r)].hits > 1)) return true;
    }
    // Colours far below the subject's.
    if (const auto h = in.hotPathAppearanceScore; h && std::isfinite(*h)) {
        const auto veto = vetoLevel();
        return (veto && *h < *veto - appearanceVetoDrop) || (verdict.detection && mine && *h < *mine - appearanceVetoDrop);
    }
    return false;
}

bool SubjectAssociation::hotPathLeavesWalk(const NormalizedBox& hot, const Frame& f) const
{
    const double hx = hot.cx + f.shiftX, hy = hot.cy + f.shiftY;
    if (lastHot_ && f.t - lastHotTime_ > 0 && f.t - lastHotTime_ <= hotStepMaxSec) {
        const double dt = f.t - lastHotTime_;
        const double hvx = (hx - lastHot_->cx) / dt, hvy = (hy - lastHot_->cy) / dt;
        const double svx = subjectTrack_.x.velocityUnitsPerSec, svy = subjectTrack_.y.velocityUnitsPerSec;
        const double speed = std::hypot(svx, svy);
        if (speed >= walkingWidthsPerSec * f.subject.predicted.w && std::hypot(hvx - svx, hvy - svy) > speed)
            return true;
    }
    // Over several frames since the last detection a box's jitter is small beside the walk.
    const auto walk = walkVelocity();
    if (!walk) return false;
    const double dt = f.t - walk_.back().t;
    const double speed = std::hypot(walk->first, walk->second);
    if (dt < strayMinSec || speed < strayWalkWidthsPerSec * f.subject.predicted.w) return false;
    const auto [wx, wy] = walkedOnTo(*walk, f.t);
    return std::hypot(hx - wx, hy - wy) > speed * dt;
}

bool SubjectAssociation::hotPathStalled(const IdentityFrameInput& in, const Frame& f) const
{
    // Standing since after the subject's last detection, and still there on this frame.
    const NormalizedBox& hot = *in.hotPathBox;
    if (!stillHot_ || walk_.empty() || walk_.back().t >= stillHot_->t || f.t - stillHot_->t < strayMinSec) return false;
    if (!stillHot_->standsAt(hot.cx + f.shiftX, hot.cy + f.shiftY, f.subject.predicted.w)) return false;
    // A box the detector found somebody on may be the subject stopped there.
    if (!stillHot_->foundNobody && !(in.detections && nobodyOn(*in.detections, hot))) return false;
    const auto walk = walkVelocity();
    return walk && std::hypot(walk->first, walk->second) >= strayWalkWidthsPerSec * f.subject.predicted.w;
}

bool SubjectAssociation::nobodyOn(const std::vector<IdentityDetection>& dets, const NormalizedBox& box) const
{
    return std::none_of(dets.begin(), dets.end(),
                        [&](const IdentityDetection& d) { return d.box.iou(box) >= iouGate_; });
}

bool SubjectAssociation::walkedOut(double t, double shiftX, double shiftY) const
{
    const auto walk = walkVelocity();
    if (!walk) return false;
    const auto [toX, toY] = walkedOnTo(*walk, t);
    const double x = toX - shiftX, y = toY - shiftY;
    const double lastX = walk_.back().x - shiftX, lastY = walk_.back().y - shiftY;
    // Out through an edge, and last seen within a body size of it (its centre one and a half).
    const double nearX = 1.5 * subjectTrack_.w, nearY = 1.5 * subjectTrack_.h;
    return (x <= 0 && lastX <= nearX) || (x >= 1 && lastX >= 1 - nearX) || (y <= 0 && lastY <= nearY) ||
           (y >= 1 && lastY >= 1 - nearY);
}

std::pair<double, double> SubjectAssociation::walkedOnTo(const std::pair<double, double>& walk, double t) const
{
    const Seen& last = walk_.back();
    return {last.x + walk.first * (t - last.t), last.y + walk.second * (t - last.t)};
}

bool SubjectAssociation::foundTwice(const Frame& f, const Verdict& verdict, size_t index) const
{
    const auto& dets = *f.dets;
    const NormalizedBox& b = dets[index].box;
    if (verdict.detection && b.overlapOfSmaller(dets[size_t(*verdict.detection)].box) >= duplicateOverlap) return true;
    for (size_t k = 0; k < dets.size(); ++k)
        if (k != index && detectionTrack_[k] >= 0 && b.overlapOfSmaller(dets[k].box) >= duplicateOverlap) return true;
    return false;
}

void SubjectAssociation::keepTracksUp(const IdentityFrameInput& in, const Frame& f, const Verdict& verdict)
{
    const auto& dets = *f.dets;
    if (verdict.detection) {
        const NormalizedBox& b = dets[size_t(*verdict.detection)].box;
        follow(subjectTrack_, b, f.t, f.shiftX, f.shiftY);
        walk_.push_back({f.t, b.cx + f.shiftX, b.cy + f.shiftY});
        std::erase_if(walk_, [&](const Seen& w) { return f.t - w.t > walkWindowSec; });
    }
    for (size_t i = 0; i < dets.size(); ++i) {
        const int r = detectionTrack_[i];
        if (r < 0) continue;
        Track& k = tracks_[size_t(r)];
        // A box holding the subject too is that person's seen, but nothing to learn from: their
        // track walks on at its own pace (taking the box, it would take a pace and a place that
        // lie between the two, and miss its person's next box as the two part).
        if (f.holdsSubjectToo[i]) {
            k.lastSeen = f.t;
            continue;
        }
        follow(k, dets[i].box, f.t, f.shiftX, f.shiftY);
        learnLooks(k, score(in, int(i)));
        if (f.takes && verdict.detection) k.seenWithSubject = k.apartSinceSeen = true;
    }
    // A detection holding the subject and somebody else counts as that somebody's seen (their
    // track is kept, and a hot-path box on it refused), but their track learns nothing from it:
    // its centre, size and motion are neither's. The track walks on at its own pace, as the
    // subject's coast does; put where the box was, it would fit whoever the detector outlines
    // there next (often the subject, in front) better than the subject's own prediction does,
    // and take the subject's box as the two part.
    if (f.sharedWith && f.assigned && !verdict.detection) {
        tracks_[size_t(*f.sharedWith)].lastSeen = f.t;
        detectionTrack_[size_t(*f.assigned)] = *f.sharedWith;
    }
    // New people near the subject. The detection appearance called somebody else twice in a
    // short while (`vetoRecallFrames`) is somebody else: a track of their own makes them the
    // subject's rival on the next detection frame (left unclaimed, the same box would go to the
    // subject by motion alone once its colours score a little higher).
    for (size_t i = 0; i < dets.size(); ++i) {
        const bool vetoed = f.vetoed && int(i) == *f.vetoed;
        if (detectionTrack_[i] >= 0 || (f.assigned && int(i) == *f.assigned && !vetoed)) continue;
        if (dets[i].confidence < highConfidence_) continue;
        const NormalizedBox& b = dets[i].box;
        if (boxGap(b, f.subject.predicted) > trackReach) continue;
        // Somebody the subject could be is left unclaimed until the subject is found.
        if (!vetoed && f.takes && !verdict.detection && b.centerDistance(f.subject.predicted) <= f.subject.gate) continue;
        if (foundTwice(f, verdict, i)) continue;
        Track track = makeTrack(b, f.t, f.shiftX, f.shiftY);
        track.whereTrackBroke = !f.takes && nearBrokenTrack(f, b);
        learnLooks(track, score(in, int(i)));
        tracks_.push_back(track);
        detectionTrack_[i] = int(tracks_.size()) - 1;
    }
}

void SubjectAssociation::learnLooks(Track& track, std::optional<double> s)
{
    if (s) track.looks = track.looks ? (1 - levelAlpha) * *track.looks + levelAlpha * *s : *s;
}

std::optional<std::pair<double, double>> SubjectAssociation::walkVelocity() const
{
    if (walk_.size() < 2) return std::nullopt;
    // From the latest detection at least half the window before the last one: over half a
    // second the last half-hidden boxes weigh little, and a walker who set off or turned within
    // the second is carried at the pace it walks now.
    const Seen& b = walk_.back();
    const Seen* start = nullptr;
    for (const Seen& w : walk_)
        if (b.t - w.t >= walkWindowSec / 2) start = &w;
    if (!start) return std::nullopt;
    const Seen& a = *start;
    return std::pair{(b.x - a.x) / (b.t - a.t), (b.y - a.y) / (b.t - a.t)};
}

bool SubjectAssociation::standsWhereLocked(const Frame& f, const NormalizedBox& box) const
{
    const NormalizedBox still{box.cx + f.shiftX, box.cy + f.shiftY, box.w, box.h};
    return still.iou(lockBox_) >= iouGate_;
}

bool SubjectAssociation::newcomerWhereLocked(const Frame& f, int index, size_t rival) const
{
    const auto& dets = *f.dets;
    const int r = detectionTrack_[rival];
    const bool followedApart = r >= 0 && tracks_[size_t(r)].established();
    return !followedApart && standsWhereLocked(f, dets[rival].box) && !standsWhereLocked(f, dets[size_t(index)].box);
}

bool SubjectAssociation::vetoedAgain(const Frame& f, std::optional<int> index)
{
    const bool again = index && calledSomebodyElse(f, (*f.dets)[size_t(*index)].box);
    if (lastVetoed_ && ++lastVetoedAge_ > vetoRecallFrames) lastVetoed_.reset();
    if (!index) return false;
    const NormalizedBox& b = (*f.dets)[size_t(*index)].box;
    lastVetoed_ = NormalizedBox{b.cx + f.shiftX, b.cy + f.shiftY, b.w, b.h};
    lastVetoedAge_ = 0;
    return again;
}

bool SubjectAssociation::calledSomebodyElse(const Frame& f, const NormalizedBox& box) const
{
    if (!lastVetoed_ || lastVetoedAge_ >= vetoRecallFrames) return false;
    const NormalizedBox now{box.cx + f.shiftX, box.cy + f.shiftY, box.w, box.h};
    return lastVetoed_->iou(now) >= iouGate_ || lastVetoed_->centerDistance(now) <= gateBase_;
}

bool SubjectAssociation::overlapsExpected(const Frame& f, int index) const
{
    return (*f.dets)[size_t(index)].box.iou(f.subject.predicted) >= overlapThreshold_;
}

bool SubjectAssociation::detectedNow(size_t track) const
{
    return std::find(detectionTrack_.begin(), detectionTrack_.end(), int(track)) != detectionTrack_.end();
}

int SubjectAssociation::trackOf(int index) const
{
    return index >= 0 && size_t(index) < detectionTrack_.size() ? detectionTrack_[size_t(index)] : -1;
}

SubjectAssociation::Verdict SubjectAssociation::step(const IdentityFrameInput& in, const Subject& subject,
                                                     double shiftX, double shiftY)
{
    static const std::vector<IdentityDetection> none;
    Frame f;
    f.t = in.timestamp;
    f.shiftX = shiftX;
    f.shiftY = shiftY;
    f.subject = subject;
    f.identityPredicted = subject.predicted;
    f.takes = !subject.lost;
    f.dets = in.detections ? &*in.detections : &none;
    lastTime_ = f.t;
    lastShiftX_ = shiftX;
    lastShiftY_ = shiftY;
    mayLearn_ = false;
    // The subject is judged like everybody else, by its own detections: the identity tracker's
    // estimate also follows the hot-path box, which may be the very thing drifting.
    if (f.takes) f.subject.predicted = predictedBox(subjectTrack_, f.t, shiftX, shiftY);
    std::erase_if(tracks_, [&](const Track& k) { return f.t - k.lastSeen > memorySec_; });
    forgetUnconfirmed();
    f.predicted.reserve(tracks_.size());
    for (const Track& k : tracks_) f.predicted.push_back(predictedBox(k, f.t, shiftX, shiftY));
    if (f.takes)
        for (size_t r = 0; r < tracks_.size(); ++r)
            if (tracks_[r].established() && f.predicted[r].iou(f.subject.predicted) >= overlapThreshold_) f.entangled = true;
    noteWhoIsBeside(f);
    assign(in, f);
    markHoldsSubjectToo(f);
    // One detection, no narrower than the subject or taller, reached as well by somebody seen
    // beside the subject whose own detection is missing holds them both.
    if (f.takes && f.assigned && holdsMoreThanSubject((*f.dets)[size_t(*f.assigned)].box, f.subject.predicted)) {
        const NormalizedBox& box = (*f.dets)[size_t(*f.assigned)].box;
        const double own = pairCost(f.subject.predicted, box);
        for (size_t r = 0; r < tracks_.size(); ++r) {
            // Only somebody known to be somebody else: detected alongside the subject before.
            if (!tracks_[r].established() || !tracks_[r].seenWithSubject ||
                !(trackCost(f.predicted[r], box) <= own + ambiguityMargin))
                continue;
            if (!detectedNow(r)) {
                f.sharedWith = int(r);
                break;
            }
        }
    }
    if (f.entangled) {
        lastEntangledTime_ = f.t;
        confirmPending_ = true;
    }
    if (in.detections) somebodyWhereExpected_ = false;
    f.doubtful = f.entangled || confirmPending_ || somebodyWhereExpected_;
    const bool hasAppearance = in.appearanceScores && !in.appearanceScores->empty();

    Verdict verdict;
    verdict.crossing = f.takes && (f.entangled || confirmPending_);
    verdict.passing = f.takes && somebodyWhereExpected_;
    std::optional<int> refused;
    bool onTheBox = false;
    std::optional<double> mine;
    decision_ = {};
    if (in.appearanceScores) decision_.scores = *in.appearanceScores;
    if (f.takes && f.assigned) {
        mine = score(in, *f.assigned);
        const Judgement judgement = judge(in, f, mine);
        decision_.assigned = f.assigned;
        decision_.appearanceVouched = judgement.vouched;
        decision_.appearanceAgainst = judgement.somebodyElse;
        decision_.sharedBox = f.sharedWith.has_value();
        if (judgement.accepted) {
            verdict.detection = f.assigned;
            // Out of the crossing, appearance confirms the subject; without a verdict from it,
            // holding on by motion for a while does.
            if (!f.entangled && (judgement.vouched || !hasAppearance || f.t - lastEntangledTime_ >= learnQuietSec))
                confirmPending_ = false;
        } else if (judgement.somebodyElse) {
            refused = f.assigned;
            onTheBox = judgement.somebodyElseHere;
        }
    }
    // The detection motion gave the subject, refused as not the subject alone or not it at all,
    // is somebody else where the subject is expected: it stands in front of or behind them.
    // Until the next detections the hot-path box is judged as in a crossing; nothing else is in
    // doubt for it (the subject's own next detection is judged as before).
    if (f.takes && f.assigned && !verdict.detection && !f.doubtful && overlapsExpected(f, *f.assigned))
        f.doubtful = verdict.passing = somebodyWhereExpected_ = true;
    if (in.detections && vetoedAgain(f, onTheBox ? refused : std::nullopt)) f.vetoed = refused;
    keepTracksUp(in, f, verdict);
    if (in.detections) lastDetectionTime_ = f.t;
    if (f.takes && in.hotPathBox) verdict.hotPathRefused = refusesHotPath(in, f, verdict, refused, mine);
    lastHot_.reset();
    if (in.hotPathBox) {
        const NormalizedBox& h = *in.hotPathBox;
        lastHot_ = NormalizedBox{h.cx + shiftX, h.cy + shiftY, h.w, h.h};
        lastHotTime_ = f.t;
        // Where the box has stood since it last moved by a tenth of the subject's width.
        if (!stillHot_ || !stillHot_->standsAt(lastHot_->cx, lastHot_->cy, f.subject.predicted.w))
            stillHot_ = StillBox{f.t, lastHot_->cx, lastHot_->cy};
        if (in.detections && nobodyOn(*in.detections, h)) stillHot_->foundNobody = true;
    } else {
        stillHot_.reset();
    }

    // The subject's usual score follows its detections wherever nobody could be mistaken for
    // it, lower scores too: the first ones compare the subject with pictures of moments ago and
    // run high, and its colours change as it walks into other light. Its looks are learnt only
    // where it also looks like itself and nobody could be mistaken for it (apart from everybody
    // for a while). The rough level follows every detection it took. After a lock on a box that
    // may have shown somebody else, neither follows until the subject scores like itself.
    if (unsure_ && verdict.detection && mine && *mine >= *reacquisitionLevel() - appearanceSlack) unsure_ = false;
    if (unsure_) {
        mayLearn_ = false;
        return verdict;
    }
    if (verdict.detection && mine && f.t - lockTime_ >= roughSettleSec)
        roughLevel_ = roughLevel_ ? (1 - levelAlpha) * *roughLevel_ + levelAlpha * *mine : *mine;
    if (verdict.detection && !f.doubtful && f.t - lockTime_ >= lockSettleSec && mine) {
        const bool looksLikeItself = !level_ || *mine >= *level_ - appearanceSlack;
        level_ = level_ ? (1 - levelAlpha) * *level_ + levelAlpha * *mine : *mine;
        mayLearn_ = looksLikeItself && f.t - lastEntangledTime_ >= learnQuietSec && !crowded(*f.dets, *verdict.detection);
    }
    return verdict;
}

}  // namespace varn
