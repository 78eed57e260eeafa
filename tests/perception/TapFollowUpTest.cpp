/*
 * Feeds scripted frames to TapFollowUp, which decides after a tap whether the lock should pass
 * from the picked box to somebody else. A run begins with the tapped point, the picked box and the
 * time; each frame then steps it with the camera shift, the detections and the lock's current box.
 * An answer gives the index of a detection and tells whether the lock's box had split. Two ways to
 * an answer are covered: somebody new at the tapped point soon after the tap, and a part of a
 * split box, chosen by its look, seconds later.
 */
#include "core/perception/TapFollowUp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace varn {
namespace {

// Top-left space. The picked person stands in front; the tap lands off their centre.
const NormalizedBox front{0.33, 0.43, 0.10, 0.46};

// One step's input. Times count from the tap, which the tests put at 0.0, and must rise from frame
// to frame. The lock's box stays at front unless a row gives another one.
struct Frame {
    double t;
    std::optional<std::vector<NormalizedBox>> detections;  // absent: detection did not run
    CameraShift shift{};
    std::optional<NormalizedBox> locked = front;
};

// One tap with the frames that follow it. An empty movesAt means that the lock must stay where it
// is through all the frames; who is then not looked at. Its default of 1 fits rows that list the
// picked person first and the newcomer second.
struct Case {
    const char* name;
    double tapX, tapY;
    NormalizedBox picked;
    std::vector<Frame> frames;
    std::optional<size_t> movesAt;  // the frame whose answer names somebody
    std::vector<NormalizedBox> othersAtTap{};
    size_t who = 1;  // the detection that answer names
};

// Only the centre moves, 0.33 to 0.67 for example; width, height and cy are the same in a mirror.
NormalizedBox mirroredBox(NormalizedBox b)
{
    b.cx = 1.0 - b.cx;
    return b;
}

// Keeps the order of the boxes, so an index into the list names the same person before and after.
std::vector<NormalizedBox> mirroredBoxes(std::vector<NormalizedBox> boxes)
{
    for (auto& b : boxes) b = mirroredBox(b);
    return boxes;
}

// The same scene seen in a mirror: left and right swapped, the camera turning the other way.
Case mirroredCase(Case c)
{
    // The case is a copy, so the caller's row stays as it is for the next use. Times, movesAt and
    // who are left alone: they are positions in lists whose order does not change.
    c.tapX = 1.0 - c.tapX;
    c.picked = mirroredBox(c.picked);
    c.othersAtTap = mirroredBoxes(c.othersAtTap);
    for (Frame& f : c.frames) {
        if (f.detections) f.detections = mirroredBoxes(*f.detections);
        if (f.locked) f.locked = mirroredBox(*f.locked);
        // A shift to the right becomes one to the left. Without this the tapped spot would move
        // away from the mirrored people, and the rows with a turning camera would get other
        // answers. A vertical shift needs no change.
        f.shift.dx = -f.shift.dx;
    }
    return c;
}

// Plays one case from the tap on and compares the frame of the first answer with the expected one.
// Each call makes its own TapFollowUp, so nothing carries over between rows.
void expectMove(const Case& c)
{
    TapFollowUp follow;
    follow.begin(c.tapX, c.tapY, c.picked, 0.0, c.othersAtTap);
    std::optional<size_t> movedAt;
    for (size_t k = 0; k < c.frames.size(); ++k) {
        const Frame& f = c.frames[k];
        // A null pointer says that detection did not run on this frame, which is different from a
        // list in which nobody was found. The step is made all the same, because the time and the
        // camera shift still count.
        const auto who = follow.step(f.t, f.shift, f.detections ? &*f.detections : nullptr, f.locked);
        if (!who) continue;
        EXPECT_EQ(who->person, c.who);
        // In these rows the answer comes from where people stand. No look is passed to step, so an
        // answer by the looks of a split box is not expected here.
        EXPECT_FALSE(who->split);
        movedAt = k;
        EXPECT_FALSE(follow.active()) << "the lock moves once";
        break;
    }
    // Both sides are optional, so this catches a move on the wrong frame, a move that should not
    // happen and one that never came.
    EXPECT_EQ(movedAt, c.movesAt);
}

TEST(TapFollowUpTest, MovesTheLockOnlyToSomebodyWhoComesIntoViewAtTheTap)
{
    // The person meant: smaller (farther back), centred on the tapped point.
    const NormalizedBox behind{0.315, 0.36, 0.06, 0.28};
    // The same person 0.05 farther right: the left edge is now at 0.38 - 0.05 = 0.33, so the
    // tapped x of 0.315 is outside their box.
    const NormalizedBox frontWalkedOn{0.38, 0.42, 0.10, 0.46};
    // Distances count in halves of the box. The tap at (0.315, 0.36) lies about 0.3 off front's
    // centre on both axes, which leaves the pick open; (0.335, 0.40) lies at most 0.13 off and
    // settles it. A newcomer at 0.29 with a half width of 0.03 is 0.83 off the point and is
    // refused. An answer at 0.9 s is still in time, one at 1.2 s is not. A camera shift of 0.05
    // carries the spot from 0.315 to 0.365, so somebody at the old place is passed over.
    const std::vector<Case> cases = {
        {"hidden behind the person in front, then seen",
         0.315, 0.36, front,
         {{0.04, std::nullopt, {}, front}, {0.08, std::vector{front, behind}}, {0.12, std::vector{frontWalkedOn, behind}}},
         1},
        {"not while detection does not run, still within the window",
         0.315, 0.36, front,
         {{0.1, std::nullopt}, {0.5, std::nullopt}, {0.9, std::vector{frontWalkedOn, behind}, {}, frontWalkedOn}},
         2},
        {"a well-placed tap is never second-guessed",
         0.335, 0.40, front,
         {{0.1, std::vector{front, NormalizedBox{0.335, 0.40, 0.05, 0.25}}}},
         std::nullopt},
        {"too late: the window has passed",
         0.315, 0.36, front,
         {{0.5, std::vector{front}}, {1.2, std::vector{frontWalkedOn, behind}, {}, frontWalkedOn}},
         std::nullopt},
        {"nobody centred on the tap",
         0.315, 0.36, front,
         {{0.1, std::vector{front, NormalizedBox{0.29, 0.36, 0.06, 0.28}}}},
         std::nullopt},
        {"entering at the edge: the sliver the tap picked grows into the whole person",
         0.979, 0.525, NormalizedBox{0.988, 0.524, 0.025, 0.166},
         {{0.2, std::vector{NormalizedBox{0.5, 0.4, 0.04, 0.12}, NormalizedBox{0.968, 0.521, 0.064, 0.171}}, {},
           NormalizedBox{0.979, 0.522, 0.025, 0.165}}},
         std::nullopt},
        {"the half at the tap is as tall as the lock; the other came out from behind and walked off the point",
         0.969, 0.390, NormalizedBox{0.946, 0.394, 0.104, 0.416},
         {{0.44, std::vector{NormalizedBox{0.912, 0.402, 0.089, 0.341}, NormalizedBox{0.969, 0.394, 0.063, 0.394}}, {},
           NormalizedBox{0.960, 0.401, 0.097, 0.419}}},
         0, {}, 0},
        {"hidden behind the person picked, first seen a few steps off the tapped point",
         0.969, 0.390, NormalizedBox{0.946, 0.394, 0.104, 0.416},
         {{0.16, std::vector{NormalizedBox{0.957, 0.400, 0.102, 0.416}}, {}, NormalizedBox{0.957, 0.400, 0.102, 0.416}},
          {0.32, std::vector{NormalizedBox{0.961, 0.393, 0.077, 0.381}, NormalizedBox{0.921, 0.401, 0.092, 0.367}}, {},
           NormalizedBox{0.961, 0.393, 0.077, 0.381}}},
         1},
        {"hidden behind the person picked, first seen as tall as a walker beside them who is still found there",
         0.969, 0.390, NormalizedBox{0.946, 0.394, 0.104, 0.416},
         {{0.28, std::vector{NormalizedBox{0.954, 0.399, 0.092, 0.421}, NormalizedBox{0.808, 0.395, 0.116, 0.355}}, {},
           NormalizedBox{0.954, 0.399, 0.092, 0.421}},
          {0.36,
           std::vector{NormalizedBox{0.957, 0.403, 0.086, 0.408}, NormalizedBox{0.813, 0.397, 0.111, 0.349},
                       NormalizedBox{0.923, 0.400, 0.077, 0.340}},
           {}, NormalizedBox{0.957, 0.403, 0.086, 0.408}}},
         1, {}, 2},
        {"first seen after the tap still too far off, then again once they walked on: the same newcomer",
         0.969, 0.390, NormalizedBox{0.945, 0.399, 0.109, 0.414},
         {{0.2, std::vector{NormalizedBox{0.949, 0.397, 0.101, 0.418}, NormalizedBox{0.915, 0.373, 0.088, 0.322}}, {},
           NormalizedBox{0.949, 0.397, 0.101, 0.418}},
          {0.28, std::vector{NormalizedBox{0.952, 0.401, 0.097, 0.405}, NormalizedBox{0.924, 0.400, 0.077, 0.339}}, {},
           NormalizedBox{0.952, 0.401, 0.097, 0.405}},
          {0.36, std::vector{NormalizedBox{0.961, 0.401, 0.077, 0.410}, NormalizedBox{0.915, 0.404, 0.086, 0.359}}, {},
           NormalizedBox{0.961, 0.401, 0.077, 0.410}}},
         2},
        {"as far off the point right after the tap: too far to have walked",
         0.969, 0.390, NormalizedBox{0.946, 0.394, 0.104, 0.416},
         {{0.04, std::vector{NormalizedBox{0.947, 0.394, 0.104, 0.416}, NormalizedBox{0.921, 0.401, 0.092, 0.367}}, {},
           NormalizedBox{0.947, 0.394, 0.104, 0.416}}},
         std::nullopt},
        {"off the point at the edge, but seen there at the tap: not somebody who was hidden",
         0.954, 0.587, NormalizedBox{0.962, 0.584, 0.053, 0.184},
         {{0.3, std::vector{NormalizedBox{0.5, 0.4, 0.04, 0.12}, NormalizedBox{0.978, 0.572, 0.046, 0.205}}, {},
           NormalizedBox{0.945, 0.580, 0.051, 0.182}}},
         std::nullopt, {NormalizedBox{0.990, 0.579, 0.021, 0.188}}},
        {"off the point, unseen at the tap, but reaching the edge: grown inward, not walked off the point",
         0.954, 0.587, NormalizedBox{0.962, 0.584, 0.053, 0.184},
         {{0.3, std::vector{NormalizedBox{0.5, 0.4, 0.04, 0.12}, NormalizedBox{0.978, 0.572, 0.046, 0.205}}, {},
           NormalizedBox{0.945, 0.580, 0.051, 0.182}}},
         std::nullopt},
        {"off the point, but nowhere near where the picked box stood: not somebody hidden behind it",
         0.315, 0.36, front,
         {{0.9, std::vector{front, NormalizedBox{0.245, 0.36, 0.06, 0.28}}}},
         std::nullopt},
        {"entering at the edge behind the person picked",
         0.980, 0.355, NormalizedBox{0.943, 0.385, 0.107, 0.390},
         {{0.32, std::vector{NormalizedBox{0.913, 0.376, 0.101, 0.340}, NormalizedBox{0.972, 0.350, 0.056, 0.246}}, {},
           NormalizedBox{0.924, 0.386, 0.123, 0.413}}},
         0},
        {"entering at the edge beside the person picked: the box grows inward, off the tapped point",
         0.020, 0.355, NormalizedBox{0.059, 0.381, 0.114, 0.380},
         {{0.32, std::vector{NormalizedBox{0.090, 0.380, 0.097, 0.327}, NormalizedBox{0.034, 0.353, 0.067, 0.250}}, {},
           NormalizedBox{0.090, 0.380, 0.097, 0.327}}},
         0},
        {"at the edge, but the tapped point lies inward of the box's centre",
         0.020, 0.355, NormalizedBox{0.059, 0.381, 0.114, 0.380},
         {{0.32, std::vector{NormalizedBox{0.090, 0.380, 0.097, 0.327}, NormalizedBox{0.008, 0.353, 0.016, 0.250}}, {},
           NormalizedBox{0.090, 0.380, 0.097, 0.327}}},
         std::nullopt},
        {"a larger box round the person picked: the two found as one, nobody coming into view",
         0.931, 0.877, NormalizedBox{0.959, 0.893, 0.083, 0.196},
         {{0.1, std::vector{NormalizedBox{0.5, 0.4, 0.04, 0.12}, NormalizedBox{0.940, 0.879, 0.111, 0.232}}, {},
           NormalizedBox{0.959, 0.893, 0.083, 0.196}}},
         std::nullopt},
        {"as tall as the person picked, where they stood at the tap: left behind as they walked on",
         0.022, 0.425, NormalizedBox{0.036, 0.393, 0.070, 0.476},
         {{0.44, std::vector{NormalizedBox{0.074, 0.412, 0.094, 0.347}, NormalizedBox{0.030, 0.404, 0.060, 0.424}}, {},
           NormalizedBox{0.074, 0.407, 0.072, 0.453}}},
         std::nullopt},
        {"the camera turned: the tapped spot moved with the picture",
         0.315, 0.36, front,
         {{0.04, std::nullopt, {0.05, 0}, front},
          {0.08, std::vector{frontWalkedOn, NormalizedBox{0.365, 0.36, 0.06, 0.28}}, {0.0, 0.0}, frontWalkedOn}},
         1},
        {"the camera turned: whoever stands at the old spot is not the one",
         0.315, 0.36, front,
         {{0.04, std::nullopt, {0.05, 0}, front}, {0.08, std::vector{frontWalkedOn, behind}, {0.0, 0.0}, frontWalkedOn}},
         std::nullopt},
        {"somebody walking through the tapped point is not the one meant",
         0.315, 0.36, front,
         {{0.1, std::vector{front, NormalizedBox{0.35, 0.36, 0.06, 0.28}}},
          {0.2, std::vector{front, NormalizedBox{0.316, 0.36, 0.06, 0.29}}}},
         std::nullopt, {NormalizedBox{0.38, 0.36, 0.06, 0.27}}},
        {"already walking there on the tap's frame",
         0.315, 0.36, front,
         {{0.1, std::vector{front, NormalizedBox{0.316, 0.36, 0.06, 0.28}}}},
         std::nullopt, {NormalizedBox{0.345, 0.36, 0.06, 0.28}}},
    };
    // Nothing here depends on which way people walk or which edge they enter by: every case,
    // mirrored left to right, gets the same answer.
    for (const bool mirrored : {false, true}) {
        for (const Case& c : cases) {
            // The trace names the mirrored run too, since a rule that favours one side would break
            // only one of the two.
            SCOPED_TRACE(testing::Message() << c.name << (mirrored ? " (mirrored)" : ""));
            expectMove(mirrored ? mirroredCase(c) : c);
        }
    }
}

TEST(TapFollowUpTest, APickHoldingTwoGoesToThePartThatLooksLikeTheTappedSpotWhenItSplits)
{
    // Two people walking together found as one box; the tap lands on the one half hidden, well
    // off the box's centre. Seconds later, far across the picture, the box splits in two.
    const NormalizedBox pair{0.95, 0.89, 0.083, 0.20};
    // The point lies 0.02 beside the pair's centre, and half the width is 0.0415: about 0.48
    // halves off, far enough to leave the pick open. The row that taps at pair.cx takes this
    // distance away.
    const double tapX = 0.93, tapY = 0.88;
    const NormalizedBox lockLater{0.40, 0.79, 0.114, 0.26};
    // The lock's box spans x from 0.343 to 0.457. The part called meant lies wholly inside it and
    // about 65% of front's width does, and both count as parts. The passer-by at 0.47 has only
    // about a third inside and does not. This front hides the one declared for the whole file.
    const NormalizedBox front{0.356, 0.785, 0.086, 0.254}, meant{0.417, 0.79, 0.075, 0.236};
    const NormalizedBox elsewhere{0.60, 0.40, 0.04, 0.15};
    // The looks stand in the order of the detections and need one entry for each, as they are read
    // by the same index. An empty entry means that the look of that person cannot be told.
    struct SplitFrame {
        double t;
        std::vector<NormalizedBox> detections;
        std::vector<std::optional<double>> looks;  // per detection
    };
    struct SplitCase {
        const char* name;
        double tapX;
        std::vector<SplitFrame> frames;
        std::optional<size_t> movesTo;
        bool canTellLooks = true;
    };
    // A higher look means more like the tapped spot. 0.88 against 0.79 is enough to move the lock,
    // 0.86 against 0.84 is not. That first undecided split ends the matter: the clearer 0.88
    // against 0.75 a frame later changes nothing. Somebody outside the lock's box does not
    // compete, however high their look, as the 0.95 in the row with one person alone shows. A
    // split at 3.2 s is in time, one at 5.5 s is too late.
    const std::vector<SplitCase> cases = {
        {"the part looking like the tapped spot takes the lock", tapX,
         {{1.5, {elsewhere, lockLater}, {0.5, 0.7}}, {3.2, {elsewhere, front, meant}, {0.5, 0.79, 0.88}}},
         2},
        {"parts looking alike: the pick stays, and the first split closes it", tapX,
         {{3.2, {front, meant}, {0.84, 0.86}}, {3.3, {front, meant}, {0.75, 0.88}}},
         std::nullopt},
        {"a part whose look cannot be told: the pick stays", tapX,
         {{3.2, {front, meant}, {0.75, std::nullopt}}},
         std::nullopt},
        {"a well-placed tap is never kept open", pair.cx,
         {{3.2, {front, meant}, {0.75, 0.88}}},
         std::nullopt},
        {"too late: the pick stays open only for a while", tapX,
         {{5.5, {front, meant}, {0.75, 0.88}}},
         std::nullopt},
        {"one person alone in the lock's box is no split", tapX,
         {{3.2, {elsewhere, meant}, {0.95, 0.6}}},
         std::nullopt},
        {"somebody passing by mostly outside the lock's box is no part", tapX,
         {{3.2, {NormalizedBox{0.47, 0.79, 0.075, 0.236}, front}, {0.88, 0.75}}},
         std::nullopt},
        {"a box as wide as the lock's is the lock's, not a part", tapX,
         {{3.2, {lockLater, meant}, {0.75, 0.88}}},
         std::nullopt},
        {"without telling looks the pick is not kept open", tapX,
         {{3.2, {front, meant}, {0.75, 0.88}}},
         std::nullopt, false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        TapFollowUp follow;
        follow.begin(c.tapX, tapY, pair, 0.0);
        std::optional<TapFollowUp::Move> move;
        for (const SplitFrame& f : c.frames) {
            TapFollowUp::LookAt lookAt;
            // Holds the frame by reference, which is enough because the function is made anew for
            // each frame. Where looks cannot be told it stays empty, and step has to manage
            // without calling it.
            if (c.canTellLooks) lookAt = [&f](size_t i) { return f.looks.at(i); };
            move = follow.step(f.t, {}, &f.detections, lockLater, lookAt);
            if (move) break;
        }
        // Has to stop the test on a mismatch, since the lines below read both optionals. Comparing
        // only whether there is a value also covers the rows in which the pick must stay.
        ASSERT_EQ(move.has_value(), c.movesTo.has_value());
        if (!move) continue;
        EXPECT_EQ(move->person, *c.movesTo);
        // Tells this way to an answer from the one by position, for which the flag is expected to
        // be false.
        EXPECT_TRUE(move->split);
        EXPECT_FALSE(follow.active()) << "the lock moves once";
    }
}

TEST(TapFollowUpTest, RightAfterTheTapAPartCentredOnThePointOutweighsTheSpotsColours)
{
    // A small person half behind the one in front: the tap on them picks the front one's box, and
    // the tapped spot's colours are mostly the front one's. A frame later that box splits.
    const NormalizedBox picked{0.334, 0.434, 0.116, 0.432};
    // About 0.35 halves off the picked centre on both axes: 0.02 of 0.058 across and 0.075 of
    // 0.216 down. So the pick is open to question from the start.
    const double tapX = 0.314, tapY = 0.359;
    // The tapped point is 0.007 off the centre of behind, whose half width is 0.0265: about 0.26
    // halves. That is near, but not yet centred.
    const NormalizedBox front{0.358, 0.424, 0.104, 0.434}, behind{0.307, 0.369, 0.053, 0.326};
    const std::vector<NormalizedBox> split = {front, behind};
    // Favours index 0 by 0.9 to 0.7 in every call. An answer of 1 can therefore not come from the
    // colours.
    const TapFollowUp::LookAt spotLooksLikeFront = [](size_t i) { return std::optional<double>(i == 0 ? 0.9 : 0.7); };

    TapFollowUp follow;
    follow.begin(tapX, tapY, picked, 0.0);
    // No answer must not end the run here: the same object is stepped again below and still has to
    // find the person meant.
    EXPECT_FALSE(follow.step(0.08, {}, &split, picked, spotLooksLikeFront)) << "position and colours disagree";
    // Found centred on the point a moment later, the person meant takes the lock.
    const std::vector<NormalizedBox> later = {front, NormalizedBox{0.313, 0.36, 0.05, 0.31}};
    // Now the point is 0.001 off a half width of 0.025, about 0.04 halves, and position wins over
    // the colours.
    const auto move = follow.step(0.5, {}, &later, picked, spotLooksLikeFront);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->person, 1u);

    // Seconds later the tapped point no longer tells (they walked on): the colours decide.
    TapFollowUp late;
    late.begin(tapX, tapY, picked, 0.0);
    // The boxes and looks are those of the step at 0.08 that gave no answer. Only the time
    // differs, so it is the time that hands the decision to the colours.
    const auto byLooks = late.step(3.0, {}, &split, picked, spotLooksLikeFront);
    ASSERT_TRUE(byLooks);
    EXPECT_EQ(byLooks->person, 0u);
    EXPECT_TRUE(byLooks->split);
}

TEST(TapFollowUpTest, FitCountsInHalvesOfTheBox)
{
    // Half of front is 0.05 wide and 0.23 high. The offsets below are 0.05 / 0.05 = 1 and 0.115 /
    // 0.23 = 0.5.
    EXPECT_DOUBLE_EQ(TapFollowUp::fit(front, 0.33, 0.43), 0.0);
    EXPECT_DOUBLE_EQ(TapFollowUp::fit(front, 0.38, 0.43), 1.0);   // on the right edge
    EXPECT_DOUBLE_EQ(TapFollowUp::fit(front, 0.33, 0.315), 0.5);  // halfway up
    // The point is the exact centre, where a plain division would be 0 / 0. Infinity keeps a box
    // without width from ever looking like a good fit.
    EXPECT_TRUE(std::isinf(TapFollowUp::fit(NormalizedBox{0.5, 0.5, 0, 0.2}, 0.5, 0.5)));
}

TEST(TapFollowUpTest, FitInViewCountsAPointTowardsTheEdgeABoxIsCutOffByAsCentred)
{
    // The first box spans x from 0.94 to 1.0 and the second y from 0 to 0.12, so each ends at the
    // picture's edge and may go on beyond it.
    const NormalizedBox atRightEdge{0.97, 0.5, 0.06, 0.2}, atTop{0.5, 0.06, 0.05, 0.12};
    // By the plain measure this would be 0.02 / 0.03, about 0.67. Towards the cut-off side the
    // true centre cannot be known, so the offset counts as 0.
    EXPECT_DOUBLE_EQ(TapFollowUp::fitInView(atRightEdge, 0.99, 0.5), 0.0);
    EXPECT_NEAR(TapFollowUp::fitInView(atRightEdge, 0.955, 0.5), 0.5, 1e-12);  // inward: as usual
    EXPECT_NEAR(TapFollowUp::fitInView(atRightEdge, 0.99, 0.55), 0.5, 1e-12);  // the other axis counts
    EXPECT_DOUBLE_EQ(TapFollowUp::fitInView(atTop, 0.5, 0.02), 0.0);
    // A box that touches no edge gets the plain measure, here 1 on its right edge.
    EXPECT_DOUBLE_EQ(TapFollowUp::fitInView(front, 0.38, 0.43), TapFollowUp::fit(front, 0.38, 0.43));
}

}  // namespace
}  // namespace varn
