// What the lock benches share: the annotated people of a video by frame (and the video's rate),
// the stretches an identity stays annotated, and the grade of the lock against one frame's people.
#pragma once

#include "bench/GroundTruthFile.hpp"
#include "core/control/SubjectObservation.hpp"
#include "core/perception/NormalizedBox.hpp"

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varn::bench {

// A lock box on a person overlaps their annotated box at least this much.
constexpr double onPersonIoU = 0.3;
// Annotated frames of one identity within this many frames of each other belong to one stretch.
constexpr int stretchGap = 10;

struct GtBox {
    int id = 0;
    NormalizedBox box;  // top-left space, fractions of the frame
};
using Truth = std::map<int, std::vector<GtBox>>;  // frame -> boxes

inline Truth readGroundTruth(const std::string& path, cv::Size frame, bool mirrored)
{
    Truth out;
    for (const auto& r : readGroundTruthRows(path, frame, mirrored))
        out[r.frame].push_back({r.id, {r.left + r.width / 2, r.top + r.height / 2, r.width, r.height}});
    return out;
}

// A replay's video and its ground truth: the frame rate (25 where the file gives none that makes
// sense), and the truth read for the video's own frame size. Nothing, with one JSON error line
// printed, where the video does not open or the truth holds no box.
struct ReplayScene {
    double fps = 25;
    Truth truth;
};

inline std::optional<ReplayScene> openReplayScene(const std::string& video, const std::string& truthPath, bool mirrored)
{
    cv::VideoCapture probe(video);
    if (!probe.isOpened()) {
        std::printf("{\"error\":\"cannot open %s\"}\n", video.c_str());
        return std::nullopt;
    }
    ReplayScene scene;
    if (const double fps = probe.get(cv::CAP_PROP_FPS); fps > 1 && fps < 240) scene.fps = fps;
    const cv::Size source(int(probe.get(cv::CAP_PROP_FRAME_WIDTH)), int(probe.get(cv::CAP_PROP_FRAME_HEIGHT)));
    scene.truth = readGroundTruth(truthPath, source, mirrored);
    if (scene.truth.empty()) {
        std::printf("{\"error\":\"no ground truth in %s\"}\n", truthPath.c_str());
        return std::nullopt;
    }
    return scene;
}

inline std::optional<NormalizedBox> boxOf(const Truth& truth, int frame, int id)
{
    const auto it = truth.find(frame);
    if (it == truth.end()) return std::nullopt;
    for (const auto& b : it->second)
        if (b.id == id) return b.box;
    return std::nullopt;
}

inline std::set<int> identities(const Truth& truth)
{
    std::set<int> ids;
    for (const auto& [frame, boxes] : truth)
        for (const auto& b : boxes) ids.insert(b.id);
    return ids;
}

struct Stretch {
    int id = 0;
    int firstFrame = 0, lastFrame = 0;
};

// The stretches of `id`'s annotated frames, in frame order.
inline std::vector<Stretch> stretchesOf(const Truth& truth, int id)
{
    std::vector<Stretch> out;
    for (const auto& [frame, boxes] : truth) {
        if (!boxOf(truth, frame, id)) continue;
        if (out.empty() || frame - out.back().lastFrame > stretchGap) out.push_back({id, frame, frame});
        out.back().lastFrame = frame;
    }
    return out;
}

// The first frame from `from` to `last` on which `id` is annotated; `fallback` where none is.
inline int firstAnnotatedFrame(const Truth& truth, int id, int from, int last, int fallback)
{
    for (int n = from; n <= last; ++n)
        if (boxOf(truth, n, id)) return n;
    return fallback;
}

inline bool crossesSomebody(const Truth& truth, const Stretch& run)
{
    for (auto it = truth.lower_bound(run.firstFrame); it != truth.end() && it->first <= run.lastFrame; ++it) {
        const auto me = boxOf(truth, it->first, run.id);
        if (!me) continue;
        for (const auto& other : it->second)
            if (other.id != run.id && other.box.iou(*me) > 0) return true;
    }
    return false;
}

// The stretches of each identity that overlap another identity somewhere; with a single
// identity, its whole annotated span.
inline std::vector<Stretch> runsOf(const Truth& truth)
{
    const std::set<int> ids = bench::identities(truth);
    if (ids.size() == 1) return {{*ids.begin(), truth.begin()->first, truth.rbegin()->first}};
    std::vector<Stretch> runs;
    for (int id : ids)
        for (const Stretch& run : bench::stretchesOf(truth, id))
            if (crossesSomebody(truth, run)) runs.push_back(run);
    return runs;
}

enum class Grade { right, somebodyElse, offPerson, unlocked };

inline const char* gradeName(Grade g)
{
    switch (g) {
    case Grade::right: return "right";
    case Grade::somebodyElse: return "somebodyElse";
    case Grade::offPerson: return "offPerson";
    case Grade::unlocked: return "unlocked";
    }
    return "?";
}

inline NormalizedBox lockedBox(const SubjectObservation& o)
{
    return {o.centerX, o.centerY, o.width, o.height};
}

// The lock against the people annotated on one frame: on `subject`, on somebody else, on nobody
// annotated or no lock at all. With `singleIdentity` (only the subject is annotated in the
// video) every lock off the subject counts as somebody else, as nobody can tell whether
// somebody stands there.
inline Grade grade(const SubjectObservation& o, const std::vector<GtBox>& boxes, int subject, bool singleIdentity)
{
    if (!o.locked) return Grade::unlocked;
    const NormalizedBox mine = lockedBox(o);
    bool onOther = singleIdentity;
    for (const auto& b : boxes) {
        const double iou = mine.iou(b.box);
        if (b.id == subject && iou >= onPersonIoU) return Grade::right;
        if (b.id != subject && iou >= onPersonIoU) onOther = true;
    }
    return onOther ? Grade::somebodyElse : Grade::offPerson;
}

}  // namespace varn::bench
