// Does a tapped walker stay locked until they leave the picture? Plays an annotated video
// through the whole operator session, taps a person as they walk in and grades the lock on
// every frame until they walk out (or are hidden for good).
//
// Session. The operator session with the real parts (camera layer, perception with the
// repository's models, the control engine over the virtual rig and the built-in rig emulation),
// in lock step: every frame of the video is handed over at its own size, as the application's
// test camera hands it over, analysed, and then the engine runs the ticks of one frame interval.
// Application defaults throughout (re-identification off). OpenCV is limited to 2 threads, as
// in the other replay benches. In lock step the figures do not hang on the machine's speed: two
// runs give the same output.
//
// Stretches. For each ground-truth identity, its stretches of annotated frames (gaps of up to
// 10 frames do not split one) that end before the video's last annotated frame, so the person
// leaves the picture or is hidden rather than the video ending, and last at least 40 frames.
// Each stretch gets a fresh session: the 20 frames before the tap (fewer where the video starts
// sooner) are played with nobody chosen, then the operator taps the centre of the person's box
// (fractions of the picture, as the preview hands a tap over) 5 frames after they first appear,
// switches tracking on, and every frame is played to the stretch's last.
//
// Grading. Every annotated frame of the person from the tap on is a checkpoint, graded on the
// lock the session shows for that frame (perception's result as the control engine has it):
//   right         locked, the box overlaps the person's (IoU >= 0.3);
//   somebodyElse  locked, not on the person but on another annotated person (IoU >= 0.3);
//   offPerson     locked on nobody annotated;
//   unlocked      no lock.
// A break is a run of consecutive checkpoints that are not right, its length in frames from its
// first to its last checkpoint. A stretch is held to the exit when no checkpoint is on somebody
// else and no break is longer than 10 frames (a short miss the lock recovers from is allowed).
// Where it is not held, "went wrong" names the first frame of the first break that broke it
// (one holding somebody else, or too long) and the grade there.
//
// Reading it. "held N of M" is the answer: of M people who walked out of the picture, the lock
// stayed on N until they did. A stretch lost to somebodyElse is the worst failure (the rig
// follows the wrong person); one lost to a long unlocked or offPerson break left the operator to
// tap again. The shares say how much of each stretch was right, the longest break how long the
// worst miss lasted.
//
// Usage: varn_bench_OperatorWalkerHoldAppBench [--walker id] [--trace] [--mock-rig] [video [ground-truth]]
// Defaults: vtest.avi from opencv-doc and tests/data/vtest_gt.txt ("frame,id,left,top,width,height",
// 1-based pixels, frame n the n-th decoded frame).
// --walker plays only that identity's stretches.
// --mock-rig plays the session on the Mock Arduino as the rig (the connection a fresh install
// selects) instead of the virtual rig: it turns no camera, so the picture must not be taken
// to shift with its commands.
// --trace prints one line per played frame to stderr: identity, frame, perception's identity
// state, the lock and its box (centre and size), the checkpoint's grade ("-" for none) and the
// frame's candidates (centre, size, confidence).
// Output: a line per stretch (identity, frames, tap frame, grade shares, longest break, held,
// went wrong), a total line "held N of M", and as the last line one JSON object with the figures.
#include "bench/LockGrading.hpp"
#include "core/base/Format.hpp"
#include "tests/operator/LiveSession.hpp"

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace varn;
using namespace varn::testing;
using bench::Grade;
using bench::Stretch;
using bench::Truth;

namespace {

constexpr int leadInFrames = 20;
constexpr int tapAfterFrames = 5;
constexpr int shortestStretchFrames = 40;
constexpr int longestAllowedBreakFrames = 10;

struct Options {
    bool trace = false;
    bool mockRig = false;
    std::optional<int> onlyId;
    std::string video, truth;
};

struct Checkpoint {
    int frame = 0;
    Grade grade = Grade::unlocked;
};

// The stretches a person walks out of the picture at the end of, long enough to judge.
std::vector<Stretch> walkerStretches(const Truth& truth, std::optional<int> onlyId)
{
    const int lastAnnotated = truth.rbegin()->first;
    std::vector<Stretch> out;
    for (int id : bench::identities(truth)) {
        if (onlyId && id != *onlyId) continue;
        for (const Stretch& s : bench::stretchesOf(truth, id))
            if (s.lastFrame < lastAnnotated && s.lastFrame - s.firstFrame + 1 >= shortestStretchFrames) out.push_back(s);
    }
    return out;
}

// The first annotated frame of the stretch's person from `tapAfterFrames` after they appear.
int tapFrameOf(const Stretch& s, const Truth& truth)
{
    return bench::firstAnnotatedFrame(truth, s.id, s.firstFrame + tapAfterFrames, s.lastFrame, s.firstFrame);
}

void traceFrame(int id, int frame, const VisionResult& r, const char* graded)
{
    const SubjectObservation& o = r.observation;
    std::string people;
    for (const auto& c : r.candidates) {
        const auto b = NormalizedBox::fromRect(c.boundingBox);
        people += format(" %.3f,%.3f,%.3f,%.3f,%.2f", b.cx, b.cy, b.w, b.h, double(c.confidence));
    }
    std::fprintf(stderr, "walker %d frame %d %s locked=%d box=(%.3f %.3f %.3f %.3f) grade=%s people=%zu%s\n", id, frame,
                 r.identityState.value_or("?").c_str(), int(o.locked), o.centerX, o.centerY, o.width, o.height, graded,
                 r.candidates.size(), people.c_str());
}

// Plays one stretch in a fresh session and grades it; nullopt when the session failed.
std::optional<std::vector<Checkpoint>> playStretch(const Stretch& stretch, int tapFrame, const Truth& truth,
                                                   const Options& options)
{
    const int start = std::max(1, tapFrame - leadInFrames);
    LiveSession s({options.video, /*physicalRig*/ options.mockRig, /*lockStep*/ true});
    s.onMain([&] { s.model->start(); });
    if (!s.skipFrames(start - 1)) return std::nullopt;
    std::vector<Checkpoint> checkpoints;
    for (int n = start; n <= stretch.lastFrame; ++n) {
        if (n == tapFrame) {
            const NormalizedBox box = *bench::boxOf(truth, n, stretch.id);
            s.onMain([&] {
                s.model->tracker()->engine().selectSubject(box.cx, box.cy);
                s.model->setTracking(true);
            });
        }
        if (!s.playFrame()) return std::nullopt;
        const VisionResult r = s.model->controlEngine()->visionBox.get().result;
        const auto people = truth.find(n);
        const bool checked = n >= tapFrame && bench::boxOf(truth, n, stretch.id);
        if (checked) checkpoints.push_back({n, bench::grade(r.observation, people->second, stretch.id, false)});
        if (options.trace) traceFrame(stretch.id, n, r, checked ? bench::gradeName(checkpoints.back().grade) : "-");
    }
    return checkpoints;
}

// How the checkpoints were graded, as counts and shares.
struct Shares {
    std::map<Grade, int> grades;
    int checkpoints = 0;

    void add(Grade g)
    {
        ++grades[g];
        ++checkpoints;
    }
    void add(const Shares& other)
    {
        for (const auto& [g, n] : other.grades) grades[g] += n;
        checkpoints += other.checkpoints;
    }
    double share(Grade g) const
    {
        const auto it = grades.find(g);
        return checkpoints && it != grades.end() ? double(it->second) / checkpoints : 0.0;
    }
    nlohmann::ordered_json json() const
    {
        nlohmann::ordered_json j;
        j["checkpoints"] = checkpoints;
        for (Grade g : {Grade::right, Grade::somebodyElse, Grade::offPerson, Grade::unlocked})
            j[bench::gradeName(g)] = share(g);
        return j;
    }
};

struct Verdict {
    Shares shares;
    int longestBreakFrames = 0;
    std::optional<Checkpoint> wentWrong;  // the first checkpoint of the break that broke the hold

    bool held() const { return !wentWrong; }
};

Verdict judge(const std::vector<Checkpoint>& checkpoints)
{
    Verdict v;
    std::optional<Checkpoint> breakStart;
    for (const Checkpoint& c : checkpoints) {
        v.shares.add(c.grade);
        if (c.grade == Grade::right) {
            breakStart.reset();
            continue;
        }
        if (!breakStart) breakStart = c;
        const int length = c.frame - breakStart->frame + 1;
        v.longestBreakFrames = std::max(v.longestBreakFrames, length);
        if (!v.wentWrong && (c.grade == Grade::somebodyElse || length > longestAllowedBreakFrames))
            v.wentWrong = breakStart;
    }
    return v;
}

nlohmann::ordered_json stretchJson(const Stretch& s, int tapFrame, const Verdict& v)
{
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["frames"] = {s.firstFrame, s.lastFrame};
    j["tapFrame"] = tapFrame;
    j.update(v.shares.json());
    j["longestBreakFrames"] = v.longestBreakFrames;
    j["held"] = v.held();
    j["wentWrong"] = v.wentWrong ? nlohmann::ordered_json{{"frame", v.wentWrong->frame},
                                                          {"grade", bench::gradeName(v.wentWrong->grade)}}
                                 : nlohmann::ordered_json();
    return j;
}

void printStretch(const Stretch& s, int tapFrame, const Verdict& v)
{
    const std::string wrong =
        v.wentWrong ? format("frame %d %s", v.wentWrong->frame, bench::gradeName(v.wentWrong->grade)) : "-";
    std::printf("walker %3d frames %4d-%4d tap %4d  right %.2f  somebody else %.2f  off %.2f  unlocked %.2f  "
                "longest break %3d  held %-3s  went wrong %s\n",
                s.id, s.firstFrame, s.lastFrame, tapFrame, v.shares.share(Grade::right),
                v.shares.share(Grade::somebodyElse), v.shares.share(Grade::offPerson), v.shares.share(Grade::unlocked), v.longestBreakFrames, v.held() ? "yes" : "no",
                wrong.c_str());
    std::fflush(stdout);
}

std::optional<Options> parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace") o.trace = true;
        else if (a == "--mock-rig") o.mockRig = true;
        else if (a == "--walker" && i + 1 < argc) o.onlyId = std::atoi(argv[++i]);
        else if (a.rfind("--", 0) == 0) return std::nullopt;
        else args.push_back(a);
    }
    o.video = args.size() > 0 ? args[0] : test::vtestVideoPath();
    o.truth = args.size() > 1 ? args[1] : test::testDataPath("vtest_gt.txt");
    return o;
}

int fail(const std::string& error)
{
    std::printf("%s\n", nlohmann::json{{"error", error}}.dump().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--walker id] [--trace] [--mock-rig] [video [ground-truth]]\n", argv[0]);
        return 2;
    }
    cv::setNumThreads(2);
    std::string error;
    const auto probe = VideoFileReader::open(options->video, &error);
    if (!probe) return fail("cannot open " + options->video + ": " + error);
    const Truth truth = bench::readGroundTruth(options->truth, cv::Size(probe->width(), probe->height()), false);
    if (truth.empty()) return fail("no ground truth in " + options->truth);

    nlohmann::ordered_json stretches = nlohmann::json::array();
    Shares all;
    int held = 0;
    for (const Stretch& s : walkerStretches(truth, options->onlyId)) {
        const int tapFrame = tapFrameOf(s, truth);
        const auto checkpoints = playStretch(s, tapFrame, truth, *options);
        if (!checkpoints) return fail(format("the session failed on walker %d", s.id));
        const Verdict v = judge(*checkpoints);
        held += v.held();
        all.add(v.shares);
        printStretch(s, tapFrame, v);
        stretches.push_back(stretchJson(s, tapFrame, v));
    }
    std::printf("held %d of %zu  right %.3f  somebody else %.3f  off %.3f  unlocked %.3f\n", held, stretches.size(),
                all.share(Grade::right), all.share(Grade::somebodyElse), all.share(Grade::offPerson),
                all.share(Grade::unlocked));

    nlohmann::ordered_json out;
    out["benchmark"] = "OperatorWalkerHoldAppBench";
    out["video"] = options->video;
    out["groundTruth"] = options->truth;
    out["input"] = format("%dx%d, the video's own size", probe->width(), probe->height());
    out["rig"] = options->mockRig ? "Mock Arduino" : "virtual";
    out["leadIn"] = leadInFrames;
    out["tapAfter"] = tapAfterFrames;
    out["stretches"] = stretches;
    out["stretchCount"] = stretches.size();
    out["held"] = held;
    out.update(all.json());
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
