// Turns camera frames into one VisionResult per processed frame. A one-slot mailbox keeps only
// the newest unprocessed frame; the drain runs on the engine's own serial queue
// ("vision.tracker") and puts each frame through the pipeline there: background-shift
// measurement and rig-motion prediction, person detection every few frames, the operator's
// tap and the automatic choice of a subject, the hot-path tracker, appearance
// re-identification, the subject identity tracker and its directives, the head estimate, and
// the result with its timing, handed to the installed handler on the vision queue.
//
// Threads: frames are offered on the camera's delivery thread; controls come from the main
// thread and are posted to the vision queue (holding the engine weakly), except the tap and the
// unlock: they wait in a lock cell that the next frame taken from the slot reads first, so they
// apply to the first frame offered after them even while the drain is still busy with an earlier
// one (a posted closure could run a frame late). The control engine writes the commanded rig
// motion; everything else runs on "vision.tracker". Only the lock cells and the queue are shared.
#pragma once

#include "Varn/camera/CameraFrame.hpp"
#include "Varn/vision/FrameAnalyzer.hpp"
#include "Varn/vision/FrameMotionEstimator.hpp"
#include "Varn/vision/HotPathTracker.hpp"
#include "Varn/vision/ModelSearchPath.hpp"
#include "Varn/vision/ReIDEmbeddingProvider.hpp"
#include "core/base/LockedCell.hpp"
#include "core/base/SerialQueue.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/perception/CommandedRigMotion.hpp"
#include "core/perception/HeadEstimator.hpp"
#include "core/perception/HotPathChoice.hpp"
#include "core/perception/ReIDTemplate.hpp"
#include "core/perception/SubjectIdentityTracker.hpp"
#include "core/perception/TapFollowUp.hpp"
#include "core/perception/TapPick.hpp"
#include "core/perception/VisionResult.hpp"

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varn {

// The newest-wins frame slot: at most one frame waits; `busy` is true from the offer that found
// the drain idle until the drain finds the slot empty.
class LatestFrameBox {
public:
    struct Pending {
        CameraFrame frame;
        int generation = 0;
    };
    // Replaces any unprocessed frame; true when the drain was idle and must be started.
    bool offer(const CameraFrame& frame);
    // The pending frame, or nothing; then `busy` has become false.
    std::optional<Pending> takeOrFinish();
    // Drops the pending frame and starts a new generation, which it returns.
    int bumpGeneration();
    bool busy() const;
    bool hasPending() const;

private:
    mutable std::mutex mutex_;
    std::optional<Pending> pending_;
    bool busy_ = false;
    int generation_ = 0;
};

class VisionEngine : public std::enable_shared_from_this<VisionEngine> {
public:
    static constexpr int detectionInterval = 3;
    static constexpr int fastDetectionInterval = 2;
    static constexpr double tapNearestMaxDistance = 0.15;
    // A person the closer look around a tap finds is one the frame's pass found already where
    // their boxes overlap this much (intersection over union).
    static constexpr double closerLookSameIoU = 0.5;
    static constexpr double reidTemplateUpdateMinInterval = 0.5;
    // The re-identification network costs about 10 ms a crop on two cores and its template is
    // read only to find a lost subject again: it learns a new view at most this often.
    static constexpr double reidNetworkUpdateMinInterval = 2.0;
    static constexpr int reidMaxEmbeddingsPerFrame = 3;
    // People whose box lies within this distance of the subject's get a clothing-colour score
    // on detection frames (everybody while the subject is lost).
    static constexpr double appearanceReach = 0.1;
    static constexpr const char* queueName = "vision.tracker";
    // Appended to the identity status while re-identification is switched on but its model failed.
    static constexpr const char* reidUnavailableSuffix = " \u00b7 re-identification unavailable";
    // Between the identity status and each remark appended to it.
    static constexpr const char* statusSeparator = " \u00b7 ";
    // Shown this long after the lock was taken up again on a person found after a loss (the
    // event itself comes once): the operator checks it is the right one.
    static constexpr const char* lockTakenUpAgainRemark = "lock taken up again";
    static constexpr double lockTakenUpAgainRemarkSec = 3.0;
    // Shown for a while after the lock moved from the person a tap first picked to the person who
    // came into view where it landed, or narrowed to the tapped one of two the picked box held.
    static constexpr const char* lockMovedToTapRemark = "lock moved to the person tapped";
    static constexpr double lockMovedToTapRemarkSec = lockTakenUpAgainRemarkSec;

    using ResultHandler = std::function<void(const VisionResult&)>;

    struct Parts {
        std::unique_ptr<HotPathTracker> hotPath;
        std::unique_ptr<FrameAnalyzer> analyzer;
        std::function<std::unique_ptr<HotPathTracker>(HotPathChoice)> makeHotPathTracker;
        std::function<std::unique_ptr<ReIDEmbeddingProvider>()> makeReIDProvider;
        std::unique_ptr<FrameMotionEstimator> motionEstimator;  // default: phase correlation
        std::shared_ptr<TaskQueue> queue;                       // default: SerialQueue "vision.tracker"
        std::function<double()> hostTime;                       // default: hostTimeSec
    };

    // The standard parts: the given hot-path choice, the model-based analyzer, the OSNet provider,
    // all with models from `models`.
    static Parts standardParts(const ModelSearchPath& models, HotPathChoice choice);
    static std::unique_ptr<HotPathTracker> makeHotPathTracker(const ModelSearchPath& models, HotPathChoice choice);

    // The handles this gives out share one owner: releasing the last of them runs `shutdown`
    // on the releasing thread before the engine goes, so the engine never ends on its own queue
    // under a frame still being processed, and its queue thread is gone when the release returns.
    static std::shared_ptr<VisionEngine> create(Parts parts);
    ~VisionEngine();

    // Stops the engine and waits for its work: frames and controls from now on are ignored, a
    // frame being processed finishes (its result still handed on), nothing is handed on after
    // the call returns, and the engine's own queue thread is joined. Any thread but the vision
    // queue (there the join is left to the queue); a second call does nothing more.
    void shutdown();

    // Camera delivery thread: offers the frame and starts the drain when it was idle.
    void submitFrame(const CameraFrame& frame);
    // Any thread: a discontinuous feed; the pending frame is dropped and the state resets once.
    void reset();
    // Any thread: a tap at (x, y), top-left space, or an unlock; the later replaces the earlier
    // until a frame takes it.
    void selectSubject(double x, double y);
    void unlock();
    void setHotPathChoice(HotPathChoice choice);
    void setReIDEnabled(bool enabled);
    void setAutoSelect(bool enabled) { autoSelectBox_.set(enabled); }
    void setBackgroundShift(bool enabled) { backgroundShiftBox_.set(enabled); }
    bool backgroundShiftEnabled() const { return backgroundShiftBox_.get(); }
    void setCommandedRigMotion(const CommandedRigMotion& motion) { rigMotionBox_.set(motion); }
    void setResultHandler(ResultHandler handler) { resultBox_.set(std::move(handler)); }

    // What keeps perception from its full speed, named for the operator (for example "person
    // model missing: Person/yolo-fastest-1.1_body.weights"); empty when nothing does. Fixed at
    // construction: logged then, and appended to every result's status text. Any thread.
    const std::string& modelProblem() const { return modelProblem_; }

    bool reidEnabled() const { return reidEnabledBox_.get(); }
    bool autoSelect() const { return autoSelectBox_.get(); }
    TaskQueue& queue() { return *queue_; }
    LatestFrameBox& frameSlot() { return frameSlot_; }

    // Read on the vision queue (tests and tools).
    int frameIndex() const { return frameIndex_; }
    const HotPathTracker& hotPath() const { return *hotPath_; }
    const SubjectIdentityTracker& identityTracker() const { return identity_; }
    const ReIDTemplate& reidTemplate() const { return template_; }
    const ReIDEmbeddingProvider* reidProvider() const { return reidProvider_.get(); }
    DetectionCadence cadenceHint() const { return lastCadenceHint_; }
    double lastDetectionFramePTS() const { return lastDetectionFramePTS_; }

    // Pure picking rules (rectangle space for boxes, top-left for the tap).
    static std::optional<size_t> pickTapped(const std::vector<DetectedPerson>& people, double x, double y);
    static std::optional<size_t> pickLargestCentral(const std::vector<DetectedPerson>& people);
    static double rectOverlap(const NormalizedRect& a, const NormalizedRect& b);
    static double overlapWithOthers(const std::vector<DetectedPerson>& people, const NormalizedRect& box);
    // The people whose head could count for the subject's box: boxes within `reach` of it (the
    // head estimate ignores head points farther than its own limit from the box), nearest first,
    // at most `most` of them.
    static std::vector<DetectedPerson> peopleNear(const std::vector<DetectedPerson>& people,
                                                  const NormalizedRect& box, double reach, size_t most);
    static constexpr double headSearchReach = 0.15;
    // One run of the face network looks at four people; in a crowd the four nearest the subject
    // are the ones whose heads can win, and a second run would cost another 6-9 ms.
    static constexpr size_t headSearchMostPeople = 4;
    // The shortest distance between two boxes; 0 when they touch or overlap.
    static double boxGap(const NormalizedRect& a, const NormalizedRect& b);
    // The head step (about 6 ms on two cores) runs on a frame between detection frames, on the
    // people the last one found, and only this long after the previous step: head evidence stays
    // valid for a second, and a detection frame, which already carries the person network, would
    // carry both.
    static constexpr double headStepMinInterval = 0.15;
    // Image shift the rig's commanded motion causes between frames `dt` apart.
    static CameraShift rigMotionShift(const std::optional<CommandedRigMotion>& motion, double now, double dt);

private:
    explicit VisionEngine(Parts parts);

    void drain();
    void resetState();
    void unlockSubject();
    void forgetSubject();
    // One frame through the pipeline, step by step.
    struct FrameWork;
    void process(const CameraFrame& frame);
    void beginFrame(FrameWork& w);
    void detect(FrameWork& w);
    // The subject's head candidates (see headStepMinInterval).
    void findHeads(FrameWork& w);
    void applyOperatorChoice(FrameWork& w);
    void emitIdle(FrameWork& w);
    void trackHotPath(FrameWork& w);
    IdentityFrameInput identityInput(const FrameWork& w);
    // The detection frame's people, their colour scores and (while lost) re-identification.
    void addDetections(const FrameWork& w, IdentityFrameInput& input);
    void applyDirectives(FrameWork& w, const IdentityFrameOutput& out);
    void fillSubject(FrameWork& w, const IdentityFrameOutput& out);
    // A new lock keeps what was learnt of the subject's looks (its colours, its
    // re-identification views and its usual scores) or forgets it, and learns the person's box
    // unless it is unsure.
    using Looks = SubjectIdentityTracker::Looks;
    // True when the lock was made (the hot-path tracker could start on the person).
    bool lockOnto(const vision::FrameView& bgr, const DetectedPerson& person, double t, Looks looks = Looks::fresh);
    // How a tap on `person` at (x, y) treats the looks of the subject held now.
    Looks looksOnTap(const cv::Mat& bgr, const DetectedPerson& person, double x, double y) const;
    // The operator's tap on this frame, or the follow-up of an earlier one (see TapFollowUp).
    void applyTap(const vision::FrameView& bgr, const NormalizedPoint& tap, double t);
    void tapOnto(const vision::FrameView& bgr, size_t person, const NormalizedPoint& tap, double t);
    // Looks closer around the tapped point (see CloserLook) and adds the person found centred on
    // it (more closely than `pickedFit`, the fit of the person the tap picked) to the frame's
    // people, answering their index; nothing when nobody new is found there.
    std::optional<size_t> lookCloser(const cv::Mat& bgr, const NormalizedPoint& tap, double pickedFit);
    void followTap(const vision::FrameView& bgr, bool detected, const CameraShift& shift, double t,
                   VisionResult& result);
    // How much the person in `box` looks like the tapped spot did at the tap.
    std::optional<double> looksLikeTap(const cv::Mat& bgr, const NormalizedRect& box) const;
    void ensureProvider();
    // Re-identification similarities of the candidates that `input`'s colour scores leave
    // possible (the network costs about 10 ms a crop; colours far off need no second opinion).
    std::optional<std::map<int, double>> similarities(const cv::Mat& bgr, const IdentityFrameInput& input);
    // Keeps the people of the last detection that the identity tracker would not count as people
    // in view (under its confident score) in `lessConfident_`.
    void setLessConfidentApart();
    // Colour scores of the candidates within `appearanceReach` of `near`, or of all of them.
    std::optional<std::map<int, double>> appearanceScores(const cv::Mat& bgr, const std::optional<NormalizedRect>& near) const;
    void learnAppearance(const cv::Mat& bgr, const NormalizedRect& rect, double confidence, double t);
    std::string statusSuffix(double t) const;
    void emit(VisionResult result);
    template <class F>
    void postSelf(F fn);

    std::shared_ptr<SerialQueue> ownQueue_;  // the queue the engine made itself, when none was given
    std::shared_ptr<TaskQueue> queue_;
    std::atomic<bool> stopped_{false};
    std::function<double()> hostTime_;
    std::unique_ptr<FrameAnalyzer> analyzer_;
    std::function<std::unique_ptr<HotPathTracker>(HotPathChoice)> makeHotPathTracker_;
    std::function<std::unique_ptr<ReIDEmbeddingProvider>()> makeReIDProvider_;
    const std::string modelProblem_;

    HandlerCell<const VisionResult&> resultBox_;
    LockedCell<bool> reidEnabledBox_{false};
    LockedCell<bool> autoSelectBox_{false};
    LockedCell<bool> backgroundShiftBox_{false};
    LockedCell<std::optional<CommandedRigMotion>> rigMotionBox_;
    LatestFrameBox frameSlot_;
    // The operator's choice that no frame has applied yet: a tap, or an unlock.
    struct OperatorChoice {
        std::optional<NormalizedPoint> tap;
        bool unlock = false;
    };
    LockedCell<OperatorChoice> choiceBox_;

    // Vision queue only.
    std::unique_ptr<HotPathTracker> hotPath_;
    int frameIndex_ = 0;
    // The people of the last detection: those the identity tracker counts as people in view
    // (the tap, automatic selection, heads and the result's candidates see only these), and
    // those the detector was less sure of, which may only continue the subject.
    std::vector<DetectedPerson> candidatesSnapshot_;
    std::vector<DetectedPerson> lessConfident_;
    SubjectIdentityTracker identity_;
    DetectionCadence lastCadenceHint_ = DetectionCadence::normal;
    std::optional<double> lastProcessedFrameTime_;
    double lastDetectionFramePTS_ = std::numeric_limits<double>::quiet_NaN();
    int processedFeedGeneration_ = 0;
    std::unique_ptr<ReIDEmbeddingProvider> reidProvider_;
    ReIDTemplate template_;
    ReIDTemplate colourTemplate_;
    double lastColourUpdateTime_ = -std::numeric_limits<double>::infinity();
    double lastHeadStepTime_ = -std::numeric_limits<double>::infinity();
    bool lastWantReID_ = false;
    double lastReIDUpdateTime_ = -std::numeric_limits<double>::infinity();
    std::optional<NormalizedPoint> lastLockedCenter_;
    std::optional<NormalizedRect> lastLockedRect_;
    std::optional<double> lockTakenUpAgainTime_;
    TapFollowUp tapFollowUp_;
    bool tapKeptLooks_ = false;  // the tap being followed up kept the subject's looks
    std::optional<std::vector<float>> tapLook_;  // the tapped spot's colours, while the tap is followed
    std::optional<double> lockMovedToTapTime_;
    HeadEstimator head_;
    std::unique_ptr<FrameMotionEstimator> motionEstimator_;
};

}  // namespace varn
