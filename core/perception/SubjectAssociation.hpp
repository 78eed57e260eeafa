// The identity tracker's association and appearance policy: on every frame, which detection (if
// any) is the locked subject's, whether the hot-path tracker's box still holds the subject, and
// whether the subject's looks may be learnt.
//
// Every person detected near the subject gets a short motion track of its own: a constant-velocity
// estimate per axis in the camera-motion-compensated frame and a smoothed size. On a detection
// frame the confident detections are assigned one to one, at the least total cost, to the subject
// (its prediction comes from the identity tracker) and to the tracks, the cost of a pair growing
// with the distance between the predicted and the detected box and falling with their overlap.
// A less confident detection (the detector's score under `highDetectionConfidence`) is never
// given to the subject. It starts no track and is no alternative, rival or crowd
// for the followed subject; a lost subject is never taken up again on it, though somebody seen
// there still stands in the way of re-acquisition. Confident ones left over near the subject
// start new tracks, unless they mostly cover a box somebody took (the detector outlined that
// person twice: a track started there would stand still where they were and later take the
// subject's detection). A track seen on one detection frame and not found on
// the next is forgotten for the same reason. So when two people cross, each keeps their own
// detections and the subject's prediction does not slide onto the person crossing.
// Each track also keeps a running score of its person against the subject's colours. A box sized
// like the subject and looking like it (within `appearanceSlack` of its usual score or rough
// level), clearly more so than the track's person ever did (`appearanceMargin`),
// is no pair for that track where the track also reaches a box that looks as its person does
// and scores `appearanceSlack` below the first: that person's own box. Where two people overlap
// and one goes undetected, their track reaches the box of the one beside them; the track of the
// person the subject stood behind took the subject's box as it came out, and the subject, found
// again, counted as somebody seen beside itself. This holds whether the subject is lost or still
// coasting: a track that took the subject's box carries it away either way. Where colours hardly
// tell the two boxes apart, motion decides as before.
//
// The rules that decide:
// - The subject is entangled while another established track's predicted box, or another
//   detection, overlaps the subject's predicted box (people crossing or standing in front of each
//   other). While entangled, and after it until appearance has confirmed the subject, the
//   subject takes the detection motion assigned it only when motion and appearance agree: the
//   detection fits the subject's prediction clearly better than any other track's
//   (`ambiguityMargin`; a track that took a box of its own on the same frame, apart from the
//   detection and fitting it clearly better, is no other: its person is found there), it looks
//   like the subject (within `appearanceSlack` of the subject's
//   usual score, when that is known) and nobody near looks clearly more like the subject
//   (`appearanceMargin`). Near is within the gate, or anywhere for somebody who looks at least
//   as much like the subject as it usually does (the rough level where it never stood apart)
//   while the detection falls short of that: the subject's own track may have gone with the
//   person it walked with, the subject walking on beyond the gate. Appearance alone settles it
//   only when it names one person:
//   nobody else near looks like the subject too (against the usual score, or the rough level;
//   right after the lock, before either is known, nobody else near scores within
//   `appearanceSlack` of the detection: a subject tapped beside somebody whose colours differ
//   is followed from the start). Otherwise the subject gets no detection and coasts; the
//   identity tracker reports it lost when that lasts.
//   Motion is not sure either where the subject's own track and the identity tracker's
//   estimate point at different detections (another fits the estimate clearly better), unless
//   the subject coasts hidden in a crossing and the detection lies past its coast on its walk
//   while the other lies behind it: the coast carries the subject's old pace on, the subject
//   walked on faster, and the person crossing, who passed it, now stands nearer the coast. A
//   detection behind the coast with another past it is still in doubt: the subject's own track
//   may have slowed with the person crossing while the subject walked on.
//   Motion vouches only for a detection where the subject is expected (overlapping its predicted
//   box, or within the gate's base radius); one farther out, reached only because the gate grew
//   while the subject coasted, is never taken while in doubt, whatever its colours.
//   While the subject coasts hidden in a crossing, its coast walks on at its full pace; hidden, it
//   may have slowed or stopped, but cannot have gone farther. It is expected anywhere within the
//   gate's base radius of its way from its last detection to its coast (not behind that
//   detection: that is walking back, which the way says nothing of), but only in a box that
//   keeps `hiddenWayClearance` of its widths from every other established track's box (the
//   person crossing walks through where the subject was last seen). On that way motion is sure
//   of the one confident box no established track took, where every other one there is such a
//   track's or clearly farther from the way, and colours short of the usual score do not refuse
//   it (only far below it): hidden, the subject slowed and often turned, and shows another side.
//   Not so where appearance just called that box somebody else: the person crossing, whose track
//   lost them there.
//   Out of a crossing the first agreeing detection confirms the subject.
//   Hidden behind somebody crossing, the subject's coast (the identity tracker's) keeps its pace
//   (its walk over at least its last half second of detections, `walkVelocity`: the last boxes
//   are often half hidden already; a walker who just set off walks on at its new pace) and
//   starts from where the subject was estimated at its last measurement, not from a last box
//   that may already be pulled towards the person coming close. Where that estimate heads back
//   against the subject's own walk at more than half its pace, it went with a hot-path box the
//   person passing carried back: the coast starts where the subject's own track puts it.
// - A detection whose size differs from the subject's by more than `sizeChangeLimit` while
//   another established track stands beside it (closer than `crowdedGapFraction` of the
//   subject's width) is two people found as one box and never the subject's, unless it is as
//   tall as the subject but narrower and colours name it: the subject with its side hidden by
//   the person beside it, or found alone again (a box that held two is wider than either, and
//   the track may have taken its width; taking the narrower box brings the track back). Colours
//   need not name it where, on the same frame, the detector also outlines it and somebody beside
//   it as one box (each about as tall as that box, apart from each other and both found apart
//   too), and colours do not speak against it: the subject found apart from that person. The
//   box that holds the two is then no alternative for motion and no rival in colours: its place
//   and colours are a mix of both. With nobody beside it, any box smaller than the subject's
//   track that colours name is the subject found alone again.
// - A detection no narrower than the subject, or taller (one of the two behind the other: the box
//   reaches from one's head to the other's feet), that another established track seen beside the
//   subject reaches about as well (not clearly worse, `ambiguityMargin`), while that track has
//   no detection of its own, holds them both: it is nobody's evidence, whatever its colours (a
//   mix), and the subject coasts. That track keeps the box (the hot-path box on it is refused)
//   but learns nothing from it: it walks on at its own pace, as the subject's coast does, so
//   that as the two part each is found where its own walk leads (put on the box, the track
//   would take whichever of the two the detector outlines there next: often the subject).
//   The same the other way round: a detection such a track took, wider or taller than that
//   person by more than `sizeChangeLimit` (two people found as one box), that the subject, left
//   without a detection of its own, reaches about as well, holds them both. The track keeps it
//   and learns nothing from it: the box lies between the two, and learnt from, it would carry
//   the track past its person, whose next box, left to nobody's track, would go to the subject
//   by motion. A box about that person's size is theirs to learn from, the subject behind them
//   or not: kept from it, the track would miss them as they walk on.
// - At any time a detection scoring `appearanceVetoDrop` below the usual score is somebody else.
//   Said of the box motion gave the subject twice in a short while (`vetoRecallFrames`), that
//   person gets a track of their own, the subject's rival from then on; said once, the box is
//   only left unclaimed (the subject's own colours dip for a frame). A box refused in a crossing
//   only for scoring short of the usual score (not far below it) gets no track either: that is
//   doubt, no verdict on who it is (the subject's colours change as it turns; as a rival track
//   it would take the subject's next boxes). Said only because somebody
//   just found where the lock was made looks more like the subject, of a box that has left that
//   spot, it is no verdict on the box at all: the lock's picture was taken there and may be
//   mostly theirs (a tap on a box that held the subject walking in beside somebody standing).
//   Nor does it keep the box from the subject in a crossing: motion and size decide alone, as
//   they would without colours (refused on it, the subject would coast off its own detections
//   while that person stands where it was tapped). Somebody followed apart from the subject
//   before (a track of their own), or a box still standing on that spot itself, leaves the
//   verdict as it is.
//   After the operator's tap well off the centre of the box it picked while a subject was held,
//   the subject's known scores are kept but follow nothing (nor are its looks learnt) until a
//   detection it takes scores like it: the box may show somebody beside the person meant. Until
//   then the rough level vetoes too where the usual score is unknown.
// - Crossing or not (the detector misses people too), the hot-path box is refused when the
//   subject clearly walks and the box's motion from the last frame departs from the subject's
//   velocity by more than the subject's speed: it stalled on, or moves with, somebody else.
//   Likewise when, while the subject goes undetected, the box strays from where the subject's walk
//   (`walkVelocity`) carries its last detection by more than the subject walked since: the person
//   in front drags the box along while the subject walks on behind them, and a coast started from
//   the dragged box would lie on that person.
//   And when the box stopped dead (within `stillSlack` of the subject's width for `strayMinSec`)
//   after the subject's last detection while its walk goes on at `strayWalkWidthsPerSec` or more,
//   and a detection frame since found nobody on it: its points caught on something standing in
//   the background as the subject walked off them. The subject coasts at its walk instead.
// - The hot-path box is refused when it fits another person's track not clearly worse than the
//   subject's (it drifted onto them), when the detection it covers went to another track or was
//   refused, or when it scores far below the usual score or the subject's detection. Appearance
//   is never a reason to move the lock to somebody else.
// - The usual score is a running mean of the subject's scores on detection frames where it is
//   confirmed out of any crossing, low scores included (the first ones, against pictures of
//   moments ago, run high; colours change with the light). Its appearance may be learnt only
//   where it also stands apart (no entanglement for `learnQuietSec`, nobody beside it) and
//   looks like itself (`mayLearnAppearance`). A rough level, the same mean over every detection
//   the subject took, stands in for it in re-acquisition while the subject has never stood
//   apart since the lock.
// - A lost subject is taken up again by colours only where nobody in view, within the gate or
//   beyond it, looks clearly more like it than the one they name.
// - A lost subject found again half behind somebody is taken up again where colours name it and
//   that person is accounted for in a box of their own: somebody tracked beside the subject
//   before, or somebody followed since who looks unlike the subject and stands no nearer to
//   where it is expected. The overlap is then no doubt about who is who.
// - Colours name a lost subject where a detection looks like it and clearly more so than
//   everybody else within the gate. Where somebody else looks about as alike, motion may still
//   tell them apart: the one who looks most alike is named when it is a person followed for a
//   while and never seen beside the subject, and every look-alike stands clearly farther from
//   where the subject is expected. A subject lost in a crossing is often found again just beside
//   somebody farther out whose colours come near its own. A person seen beside the subject
//   before is named so only where every such look-alike was seen beside it too (none of them is
//   more surely somebody else: tracks change people in a crossing, and the subject's own box is
//   often left to the track of the person who crossed it), where the subject is expected (within
//   the gate's base radius), and looking as the subject usually does (within `appearanceMargin`
//   of the usual score or rough level, not merely within `appearanceSlack`).
// - Lost before its usual score or rough level is known, the subject is named by colours that
//   stand out: a detection within the gate scoring more than `appearanceSlack` above everybody
//   else in view, as right after the lock; then nobody else looks as alike, wherever they stand.
//   Where motion alone leaves one person, somebody in view looking clearly more like the subject
//   than they do keeps them from being taken up.
// - A lost subject is not taken up again on a person whose track started, while the subject was
//   lost, within the gate's base radius of where somebody else's track, its walk known, went
//   without its detection, and on that person's way on (from where the track last saw them, at
//   least half as far along its walk as the walk carries them by then): that person's track broke
//   there (they stopped or turned unseen, and the track walked on without them), and the box
//   found there is them as likely as the subject. The lock waits for the subject to be found elsewhere, or for
//   the operator. A box still where the person was last seen is somebody they passed.
// - A lost subject whom colours do not name is taken up again on its close continuation: the
//   one confident detection near where its coast expects it, or near its way there from its last
//   detection (unseen, it may have slowed or stopped while its coast walked on; not for somebody
//   seen beside it), sized like it, nobody else near where the coast expects it, not far below
//   the usual score and nobody near looking clearly more like it (found on that way, off where
//   the coast expects it: nobody near looking more like it at all).
// - Whatever names it, a lost subject is never taken up again on a box taller than it by more
//   than `sizeChangeLimit`: somebody nearer the camera, whose box, if the subject is in it at
//   all, holds the subject behind them (it reaches from one's head to the other's feet): the
//   person beside it who walked on into where it was lost, or somebody walking in front of where
//   it stood. Taken up, the lock would stay on that person once the two part. Hidden for moments,
//   the subject cannot have come that much nearer.
//
// What these rules still miss: the subject's box can sit on the person in front while it coasts,
// two people one behind the other whom the detector finds as one box can be confused, and a
// subject lost behind people passing in front is often not taken up again. The README gives the
// replayed figures (right person and somebody else, per scene, view and place of the tap in the
// detector's cycle): many decisions in a crossing still hang on one detection.
//
// Appearance scores come from the caller (`IdentityFrameInput::appearanceScores`); nothing here
// looks at pictures. A plain value owned by the identity tracker, on the vision queue.
#pragma once

#include "core/perception/IdentityFrame.hpp"
#include "core/tracking/SubjectStateEstimator.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace varn {

class SubjectAssociation {
public:
    // A detection must fit the subject better than any other track by this much of the pair
    // cost (1 - overlap + distance / gate radius) for motion to be sure while people cross.
    static constexpr double ambiguityMargin = 0.25;
    // Where people overlap, a detection whose width or height differs from the subject's by
    // more than this factor is not the subject alone.
    static constexpr double sizeChangeLimit = 1.3;
    static constexpr double appearanceVetoDrop = 0.3;
    static constexpr double appearanceSlack = 0.15;
    static constexpr double appearanceMargin = 0.1;
    // Tracks are started for people within this distance (between box edges) of the subject, half
    // the picture: somebody about to cross is then known, and whether they were ever seen beside
    // the subject, before they reach it. They take part in the decisions once detected on this
    // many detection frames.
    static constexpr double trackReach = 0.5;
    static constexpr int establishedHits = 2;
    // A track's walk says where its person went on once it was detected this many times: from
    // fewer, its velocity rests on a single step.
    static constexpr int walkKnownHits = 4;
    // A subject walking at least this many of its widths a second is followed by a hot-path box
    // only when the box's step from the last frame keeps to the subject's velocity (its own
    // track's, from its detections) within the subject's speed; steps at most this far apart are
    // one frame's motion.
    static constexpr double walkingWidthsPerSec = 2.0;
    static constexpr double hotStepMaxSec = 0.25;
    // Undetected for at least `strayMinSec`, a subject walking at least `strayWalkWidthsPerSec` of
    // its widths a second is followed by a hot-path box only while the box stays within the
    // distance the subject walked of where its walk carries its last detection: a box dragged
    // along by the person in front drifts off that line.
    static constexpr double strayWalkWidthsPerSec = 1.0;
    static constexpr double strayMinSec = 0.15;
    // A hot-path box moving less than this share of the subject's width stands still.
    static constexpr double stillSlack = 0.1;
    // A box on the way a subject hidden in a crossing went on (`Subject::hiddenOnItsWay`) is its
    // own only while it keeps at least this many of its widths from every other established
    // track's box.
    static constexpr double hiddenWayClearance = 0.25;
    // A new detection overlapping one the subject or another track took by this much of the
    // smaller box is the same person found twice, not a new one.
    static constexpr double duplicateOverlap = 0.7;
    // Another person closer than this fraction of the subject's width, side by side, crowds it.
    static constexpr double crowdedGapFraction = 0.5;
    static constexpr double learnQuietSec = 1.0;
    // The first moments after a lock compare the subject with its own seed picture and score too
    // high to be the usual level, while the picture is still nearly the seed's: the usual score
    // starts after `lockSettleSec`. Waiting longer would often leave it unknown when the first
    // crossing begins soon after the lock, and whether it is known would then hang on where the
    // detector's cycle happens to fall. The rough level, which takes the subject's detections in
    // crossings too, starts after `roughSettleSec`: right after a tap those may still be the
    // tapped box holding somebody beside the subject.
    static constexpr double lockSettleSec = 0.3;
    static constexpr double roughSettleSec = 0.5;
    static constexpr double levelAlpha = 0.3;
    static constexpr double walkWindowSec = 1.0;
    // Where somebody else looks about as much like a lost subject, the one who looks most like it
    // is named only when it stands at least this many of the gate's base radii nearer to where
    // the subject is expected than every such look-alike.
    static constexpr double lookAlikeLead = 0.5;
    // A box appearance called somebody else is taken for somebody else's (a track of its own)
    // when it said so of the same box again within this many detection frames: with the same
    // person's colours scoring either side of the bar, the verdicts on them alternate.
    static constexpr int vetoRecallFrames = 2;

    // A stabilised centre and when it was seen there.
    struct Seen {
        double t, x, y;
    };

    struct Track {
        int id = 0;
        SubjectStateEstimator x{0, 0}, y{0, 0};  // stabilised centre
        double w = 0, h = 0;
        double time = 0;      // of the estimators' state
        double lastSeen = 0;  // last detection
        int hits = 0;
        // Detected on a frame where the subject was too: somebody else.
        bool seenWithSubject = false;
        // How its person scores against the subject's colours: a running mean over the
        // detections it took (`levelAlpha`), unknown until one of them was scored.
        std::optional<double> looks = std::nullopt;
        // Seen apart from the subject (both detected on one frame) and never near where the
        // subject was expected since: a person the subject cannot have turned into.
        bool apartSinceSeen = false;
        // Started while the subject was lost, beside where somebody else's track went without its
        // detection: that person found again as likely as the subject.
        bool whereTrackBroke = false;
        bool established() const { return hits >= establishedHits; }
    };

    // The subject as the identity tracker predicts it for this frame (image coordinates) and the
    // radius of its motion gate. While the subject is followed, the association predicts it from
    // its own track instead; a lost subject takes no detection, its place is the identity
    // tracker's, and the tracks around it are kept up.
    struct Subject {
        NormalizedBox predicted;
        double gate = 0;
        bool lost = false;
        // Hidden in a crossing, the subject coasts on at its walk from its detections (`predicted`
        // walks on at that pace): it may have slowed or stopped anywhere on the way.
        bool hiddenOnItsWay = false;
    };

    struct Verdict {
        std::optional<int> detection;  // index into the frame's detections
        bool hotPathRefused = false;
        bool crossing = false;  // entangled, or not yet confirmed since
        // Somebody stands where the subject is expected (`somebodyWhereExpected_`): the hot-path
        // box, and a coast begun meanwhile, are judged as in a crossing.
        bool passing = false;
    };

    // Why the last step decided as it did, for replays that name the cause of a wrong or missing
    // lock: the detection motion gave the subject, and what appearance said of it.
    struct Decision {
        std::optional<int> assigned;
        bool appearanceVouched = false;
        bool appearanceAgainst = false;
        bool sharedBox = false;  // it held the subject and somebody else
        // Each scored detection's score against the subject's colours, by index.
        std::map<int, double> scores;
    };

    // What is known of how the subject scores against its colours: the usual score and the
    // rough level (see the rules above). `unsure`: the subject was locked onto a box that may
    // show somebody else, so neither follows its detections (nor may its looks be learnt) until
    // one scores like the subject; meanwhile the rough level vetoes where the usual is unknown.
    struct Looks {
        std::optional<double> level, roughLevel;
        bool unsure = false;
    };

    explicit SubjectAssociation(const SubjectIdentityConfig& config);

    // Forgets every track and the subject's looks but `kept` (the same person locked again); the
    // subject's own track starts on `box` (image coordinates, no camera shift yet) at `t`.
    void lock(const NormalizedBox& box, double t, const Looks& kept);
    void lock(const NormalizedBox& box, double t) { lock(box, t, Looks{}); }
    // One frame; (shiftX, shiftY) turns image into stabilised coordinates.
    Verdict step(const IdentityFrameInput& input, const Subject& subject, double shiftX, double shiftY);
    // While the subject is lost, after `step`: the one detection of `input` that could be the
    // subject again, or nothing. It must be confident, within the motion gate and standing apart
    // from everybody else (no overlap with another detection), unless colours name it and
    // everybody it overlaps is accounted for in a box of their own (`othersAccountedFor`);
    // appearance must name it (the re-identification network's confident match, or colours
    // looking like the subject and clearly more so than everybody else's within the gate, or
    // than everybody's who does not stand clearly farther out: `nearestOfLookAlikes`; and nobody
    // beyond the gate looking clearly more like the subject), nobody else looking like the
    // subject may stand nearer to where it was lost, and its colours must not look unlike the
    // subject's. Nobody tracked apart from the subject (both detected on one frame) who has not
    // come within a body width of where the subject was expected since can be it, whatever
    // appearance says. Without any appearance it must be the only one within the gate who
    // was not tracked beside the subject before; with colours scored but no level to judge them
    // by, nobody in view may look clearly more like the subject. Never the taller box of somebody
    // tracked beside it before
    // (`anotherPersonsBox`).
    std::optional<int> reacquisitionCandidate(const IdentityFrameInput& input, const Subject& subject) const;
    // The subject was found again on detection `index` (box `box`) of the last step: its own
    // track starts there, no other track claims it and no crossing is pending.
    void adopt(int index, const NormalizedBox& box);
    // Whether detection `index` of `input` does not look unlike the subject's colours (true
    // without a score or a usual score to compare with).
    bool looksLikeSubject(const IdentityFrameInput& input, int index) const;
    bool mayLearnAppearance() const { return mayLearn_; }
    const Decision& lastDecision() const { return decision_; }
    // The other person's track (index into `tracks()`) that took detection `index` on the last
    // step, or -1.
    int trackOf(int index) const;
    std::optional<double> appearanceLevel() const { return level_; }
    Looks looks() const { return {level_, roughLevel_, unsure_}; }
    const std::vector<Track>& tracks() const { return tracks_; }
    // The subject's own motion track, from the detections it took.
    const Track& subjectTrack() const { return subjectTrack_; }
    // The subject's mean velocity (stabilised, per second) over its detections of the last
    // `walkWindowSec`: from the latest one at least half of it before its last detection.
    std::optional<std::pair<double, double>> walkVelocity() const;
    // Whether the subject, unseen since, walked out of the picture by `t`: its last detection
    // stood within a body size of the picture's edge, and its walk carries it out there. (shiftX,
    // shiftY) turns image into stabilised coordinates.
    bool walkedOut(double t, double shiftX, double shiftY) const;

private:
    // One step's working state.
    struct Frame {
        double t = 0, shiftX = 0, shiftY = 0;
        Subject subject;  // its prediction replaced by the subject's own track's
        NormalizedBox identityPredicted;  // the identity tracker's prediction
        bool takes = false;  // the subject takes detections (it is not lost)
        const std::vector<IdentityDetection>* dets = nullptr;
        std::vector<NormalizedBox> predicted;  // the tracks' boxes on this frame
        std::optional<int> assigned;           // the detection motion gives the subject
        // ...when appearance said it is somebody else here and of the same box within the last
        // `vetoRecallFrames` detection frames.
        std::optional<int> vetoed;
        // An established track, left without a detection of its own, that reaches the subject's
        // detection as well as the subject does: that detection holds them both.
        std::optional<int> sharedWith;
        // Per detection: an established track seen beside the subject took it, while the subject,
        // reaching it about as well, has no detection of its own (`markHoldsSubjectToo`).
        std::vector<bool> holdsSubjectToo;
        bool entangled = false, doubtful = false;
    };
    // What the rules say of the detection motion gave the subject: taken, whether appearance
    // vouched for it, and whether appearance said it is somebody else, and whether that verdict
    // is one on the box itself (`somebodyElseHere`: far below the usual score, or outshone; not
    // when it was only outshone by somebody standing where the lock was made, whose colours the
    // subject's may partly be, nor when it only falls short of the usual score in a crossing).
    struct Judgement {
        bool accepted = false;
        bool vouched = false;
        bool somebodyElse = false;
        bool somebodyElseHere = false;
    };

    // Whether detection `index` overlaps the subject's predicted box (`crossingOverlapThreshold`).
    bool overlapsExpected(const Frame& frame, int index) const;
    // Assigns the frame's detections to the subject and the tracks; notes who overlaps it.
    void assign(const IdentityFrameInput& input, Frame& frame);
    // Whether detection `index` is none of track `track`'s person's (predicted
    // at `predicted`): sized like the subject (`sizeChangeLimit`), looking like it (within
    // `appearanceSlack` of its usual score or rough level) and clearly more so than that person
    // ever did (their running score under that bar, and `appearanceMargin` under the
    // detection's), while the track reaches another confident box scoring within
    // `appearanceMargin` of that person's running score and `appearanceSlack` under the
    // detection's: that person's own box. Taking the subject's box instead, the track would carry
    // its person's flags (seen beside the subject) onto the subject.
    bool unlikeTrack(const IdentityFrameInput& input, const Track& track, const NormalizedBox& predicted,
                     int index) const;
    // Notes every track that came within a body width of where the subject is expected.
    void noteWhoIsBeside(const Frame& frame);
    // Marks the detections that hold the subject too: taken by the established track of somebody
    // seen beside the subject, wider or taller than that track by `sizeChangeLimit`, while the
    // subject's prediction reaches them about as well (`ambiguityMargin`) and it has no detection
    // of its own. The two walk in one box, whose centre and pace are neither's.
    void markHoldsSubjectToo(Frame& frame) const;
    // Forgets the tracks seen on one detection frame only and not found on the next one: a
    // person outlined twice by the detector, not somebody new.
    void forgetUnconfirmed();
    Judgement judge(const IdentityFrameInput& input, const Frame& frame, std::optional<double> mine) const;
    // Whether detection `k` holds detection `j` and somebody else side by side, both found apart on
    // this frame too: half of `j` and half of another confident detection or established track's
    // box lies inside it, those two do not touch, each is about as tall as it (`sizeChangeLimit`;
    // a shorter person inside is somebody in front or behind) and it is wider than either by more
    // than `sizeChangeLimit`. Its colours and place are a mix of the two.
    bool holdsPair(const Frame& frame, size_t k, int j) const;
    // Whether some detection holds detection `j` and somebody else side by side (`holdsPair`).
    bool foundApartFromPair(const Frame& frame, int j) const;
    // Whether motion alone says detection `j`, given to the subject, is it: no other track or
    // detection fits nearly as well (see the rules above).
    bool motionIsSure(const Frame& frame, int j) const;
    // Whether track `r` took a detection of its own on this frame, apart from `box` (overlapping it
    // less than `crossingOverlapThreshold`), that fits it clearly better (`ambiguityMargin`): its
    // person is found there, and is no alternative for `box`. (A box overlapping their own may
    // hold them and the subject both.)
    bool foundElsewhere(const Frame& frame, size_t r, const NormalizedBox& box) const;
    // Whether `box` (image coordinates) lies within the gate's base radius of the way a subject
    // hidden in a crossing went on (`Subject::hiddenOnItsWay`): from its last detection to where
    // its coast expects it. Only a box clear of every other established track's: the person
    // crossing walks through where the subject was last seen.
    bool onHiddenWay(const Frame& frame, const NormalizedBox& box) const;
    // How far along that way `box` lies: 0 at the subject's last detection, 1 where its coast
    // expects it, more past it; not a number where the subject is not hidden on its way.
    double hiddenWayShare(const Frame& frame, const NormalizedBox& box) const;
    // How far `box` lies from that way; infinitely far behind the last detection (walking back).
    double hiddenWayDistance(const Frame& frame, const NormalizedBox& box) const;
    // The same from the subject's last detection to `predicted`, positions shifted by the camera's
    // motion (`shiftX`, `shiftY`); infinitely far where the subject was never detected.
    double wayDistance(const NormalizedBox& predicted, double shiftX, double shiftY, const NormalizedBox& box) const;
    // Whether nobody but detection `j` stands on that way about as near: every other confident
    // detection there is somebody's established track's, or clearly farther from it.
    bool aloneOnHiddenWay(const Frame& frame, int j) const;
    // The detection the rules of `reacquisitionCandidate` name for a lost subject, before the
    // last check of whose box it is (`anotherPersonsBox`).
    std::optional<int> namedAgain(const IdentityFrameInput& input, const Subject& subject) const;
    // Whether detection `index` is taller than the lost subject (as the identity tracker sizes
    // it, or its own track, whichever is taller) by more than `sizeChangeLimit`: somebody nearer
    // the camera (often with the subject behind them in it), never the subject found again.
    // Widths are no guide: a small walker's box widens and narrows with every stride.
    bool anotherPersonsBox(const IdentityFrameInput& input, const Subject& subject, int index) const;
    bool refusesHotPath(const IdentityFrameInput& input, const Frame& frame, const Verdict& verdict,
                        std::optional<int> refused, std::optional<double> mine) const;
    // Whether the hot-path box `hot` (image coordinates) moves against the walking subject: its
    // step from the last frame departs from the subject's velocity, or it strayed from where the
    // subject's walk carries its last detection, by more than the subject walked meanwhile.
    bool hotPathLeavesWalk(const NormalizedBox& hot, const Frame& frame) const;
    // Whether the hot-path box stopped dead while the walking subject went on undetected, nobody
    // found on it (`stillHot_`).
    bool hotPathStalled(const IdentityFrameInput& input, const Frame& frame) const;
    // No detection of `dets` on `box` (`iouGate`).
    bool nobodyOn(const std::vector<IdentityDetection>& dets, const NormalizedBox& box) const;
    // Moves the subject's track and the others on with their detections, and starts tracks for
    // new people near the subject.
    void keepTracksUp(const IdentityFrameInput& input, const Frame& frame, const Verdict& verdict);
    // Whether detection `index`, left over, is mostly a detection the subject or another track
    // took on this frame (`duplicateOverlap` of the smaller box): somebody found twice, not new.
    bool foundTwice(const Frame& frame, const Verdict& verdict, size_t index) const;
    double pairCost(const NormalizedBox& predicted, const NormalizedBox& box) const;
    double gatedCost(const NormalizedBox& predicted, double gate, const NormalizedBox& box) const;
    NormalizedBox predictedBox(const Track& track, double t, double shiftX, double shiftY) const;
    double trackCost(const NormalizedBox& predicted, const NormalizedBox& box) const;
    std::optional<double> score(const IdentityFrameInput& input, int index) const;
    // Whether track `track` took one of this frame's detections.
    bool detectedNow(size_t track) const;
    bool crowded(const std::vector<IdentityDetection>& dets, int subjectIndex) const;
    // Whether a detection is confident (`highDetectionConfidence`): only those count as people
    // in view.
    bool confident(const IdentityDetection& d) const;
    // Whether somebody scored on this frame other than detection `index` looks clearly more like
    // the subject (`appearanceMargin`) than the score `s`.
    bool outdone(const IdentityFrameInput& input, int index, double s) const;
    // Whether detection `index`, among the `possible` ones of a lost subject, is a person followed
    // for a while, and everybody else whose colours score about as high (within
    // `appearanceMargin`) stands at least `lookAlikeLead` base radii farther from where the
    // subject is expected: motion tells the look-alikes apart. A person seen beside the subject
    // before only within the gate's base radius of where it is expected, scoring within
    // `appearanceMargin` of the subject's level, and only among look-alikes all seen beside it too.
    bool nearestOfLookAlikes(const IdentityFrameInput& input, const Subject& subject, const std::vector<int>& possible,
                             int index) const;
    // Where `walk` (the subject's walkVelocity) carries its last detection by `t` (stabilised
    // centre).
    std::pair<double, double> walkedOnTo(const std::pair<double, double>& walk, double t) const;
    // Whether detection `index` overlaps no other detection.
    bool standsApart(const std::vector<IdentityDetection>& dets, int index) const;
    // Whether everybody detection `index` overlaps is accounted for in a box of their own: it went,
    // on the last step, to an established track, of somebody detected beside the subject before,
    // or of somebody who looks unlike the subject and stands no nearer to `expected` than
    // `index`; and `index` itself went to no track of somebody detected beside the subject.
    bool othersAccountedFor(const IdentityFrameInput& input, const NormalizedBox& expected, int index) const;
    // Whether appearance called detection `index` somebody else before, on one of the last
    // `vetoRecallFrames` detection frames: the box motion gave the subject there lies where this
    // one does (overlapping it, or within the gate's base radius; stabilised coordinates). Notes
    // this frame's verdict for the next ones.
    bool vetoedAgain(const Frame& frame, std::optional<int> index);
    // Whether appearance called `box` (image coordinates) somebody else on one of the last
    // `vetoRecallFrames` detection frames: the box it said so of lies where this one does.
    bool calledSomebodyElse(const Frame& frame, const NormalizedBox& box) const;
    // Whether `box` (image coordinates) overlaps the box the lock was made on (`iouGate`).
    bool standsWhereLocked(const Frame& frame, const NormalizedBox& box) const;
    // Whether detection `rival` stands where the lock was made while detection `index` does not,
    // and no established track of somebody else holds `rival` (it was not followed apart from
    // the subject: the lock's box may have held it).
    bool newcomerWhereLocked(const Frame& frame, int index, size_t rival) const;
    // Whether detection `index` of the last step went to a track known to be somebody else, or
    // to one that may as well be somebody else (`Track::whereTrackBroke`).
    bool apartFromSubject(int index) const;
    // Whether `box` (image coordinates) lies within the gate's base radius of a track whose walk
    // is known (`walkKnownHits`) and that went without a detection on this frame, on that
    // person's way on.
    bool nearBrokenTrack(const Frame& frame, const NormalizedBox& box) const;
    // The usual score, or where the subject never stood apart since the lock, the rough one.
    std::optional<double> reacquisitionLevel() const;
    // What a score far below is somebody else against: the usual score; after a lock on a box
    // that may show somebody else, until the subject scores like itself, the rough one too.
    std::optional<double> vetoLevel() const;
    Track makeTrack(const NormalizedBox& box, double t, double shiftX, double shiftY);
    void follow(Track& track, const NormalizedBox& box, double t, double shiftX, double shiftY);
    // Takes a detection's score `s` (if any) into the track's running score (`Track::looks`).
    static void learnLooks(Track& track, std::optional<double> s);

    double iouGate_, gateBase_, highConfidence_, overlapThreshold_, memorySec_, reidThreshold_;
    double noiseVar_, accelStd_;
    // The subject's own motion track, from the detections it took; `tracks_` are the others.
    Track subjectTrack_;
    std::vector<Track> tracks_;
    int nextTrackId_ = 1;
    // Per detection of the last step: the track (index into `tracks_`) that took it, or -1.
    std::vector<int> detectionTrack_;
    double lockTime_ = 0;
    NormalizedBox lockBox_;  // the box the lock was made on (stabilised)
    double lastTime_ = 0, lastShiftX_ = 0, lastShiftY_ = 0;
    std::optional<double> lastDetectionTime_;  // of the last frame with detections
    double lastEntangledTime_ = -1e9;
    bool confirmPending_ = false;
    // The detection motion gave the subject on the last detection frame was refused where it is
    // expected: somebody stands there.
    bool somebodyWhereExpected_ = false;
    // The detection motion gave the subject, the last time appearance said it is somebody else
    // (stabilised), and how many detection frames ago. One such verdict is no proof: the
    // subject's own colours dip for a frame. Said twice of the same box within
    // `vetoRecallFrames`, that person gets a track of their own.
    std::optional<NormalizedBox> lastVetoed_;
    int lastVetoedAge_ = 0;
    std::optional<double> level_;
    // The same mean over every detection the subject took once the lock settled, in doubt or
    // not: rougher (a companion's colours may be mixed in), for re-acquisition where the subject
    // never stood apart.
    std::optional<double> roughLevel_;
    bool unsure_ = false;  // see Looks
    std::vector<Seen> walk_;  // the subject's detections (stabilised centres), oldest first
    bool mayLearn_ = false;
    Decision decision_;
    // The last frame's hot-path box (stabilised) and its time.
    std::optional<NormalizedBox> lastHot_;
    double lastHotTime_ = 0;
    // Where the hot-path box has stood (stabilised centre) since when, and whether a detection
    // frame found nobody on it there.
    struct StillBox {
        double t = 0, x = 0, y = 0;
        bool foundNobody = false;
        // Whether a box centred at (`cx`, `cy`), stabilised, still stands here: within `stillSlack`
        // of the subject's `width`.
        bool standsAt(double cx, double cy, double width) const
        {
            return std::hypot(cx - x, cy - y) <= stillSlack * width;
        }
    };
    std::optional<StillBox> stillHot_;
};

}  // namespace varn
