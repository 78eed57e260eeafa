// The vision engine's image-analysis steps on one frame: the people in it and, for the locked
// subject's head estimate, the head candidates of their body poses. The standard analyzer runs
// the person detector and the face-based pose estimator of this folder; tests substitute
// scripted ones. Called on the vision engine's queue only.
#pragma once

#include "Varn/vision/FrameView.hpp"
#include "Varn/vision/ModelSearchPath.hpp"
#include "core/perception/BodyPose.hpp"
#include "core/perception/DetectedPerson.hpp"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace varn {

class PersonDetector;
class BodyPoseEstimator;

class FrameAnalyzer {
public:
    virtual ~FrameAnalyzer() = default;
    // The frame's people, boxes in rectangle space; a failure gives an empty list.
    virtual std::vector<DetectedPerson> detectPeople(const cv::Mat& bgr) = 0;
    // A closer look around (x, y) (top-left space; see CloserLook): the people found there,
    // boxes in the frame's rectangle space. None where the analyzer cannot look closer.
    virtual std::vector<DetectedPerson> detectPeopleAround(const cv::Mat& bgr, double x, double y)
    {
        (void)bgr, (void)x, (void)y;
        return {};
    }
    // Head candidates of the poses found on these people; a failure gives an empty list. Only the
    // parts of the picture the step reads are converted.
    virtual std::vector<HeadCandidate> headCandidates(const vision::FrameView& frame,
                                                      const std::vector<DetectedPerson>& people) = 0;
    // What keeps the analyzer from its full speed or accuracy, for the status text: a missing
    // or unreadable model file, named. Empty when nothing does. Fixed once constructed.
    virtual std::string modelProblem() const { return {}; }
};

class ModelFrameAnalyzer final : public FrameAnalyzer {
public:
    // People are reported down to this person score: the vision engine counts those under the
    // identity tracker's confident score only as a continuation of its subject (a person half
    // hidden behind somebody often scores just under it).
    static constexpr float leastPersonScore = 0.3f;

    explicit ModelFrameAnalyzer(const ModelSearchPath& models);
    ~ModelFrameAnalyzer() override;

    std::vector<DetectedPerson> detectPeople(const cv::Mat& bgr) override;
    std::vector<DetectedPerson> detectPeopleAround(const cv::Mat& bgr, double x, double y) override;
    std::vector<HeadCandidate> headCandidates(const vision::FrameView& frame,
                                              const std::vector<DetectedPerson>& people) override;
    // The person detector's problem: without its network it runs the slow classical detector.
    std::string modelProblem() const override;

private:
    std::unique_ptr<PersonDetector> detector_;
    std::unique_ptr<PersonDetector> closer_;  // the same network at the closer look's input size
    std::unique_ptr<BodyPoseEstimator> pose_;
};

}  // namespace varn
