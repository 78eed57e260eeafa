/*
 * Runs the person detector and the pose estimator on one frame, both fed from the same model
 * search path. A second detector with its own input size is built only when the first one runs its
 * network; it searches a cut-out of the frame, and its boxes are then mapped back to the whole
 * picture. Head candidates take just the boxes of the people passed in, so detection has to come
 * first.
 */
#include "Varn/vision/FrameAnalyzer.hpp"

#include "Varn/vision/BodyPoseEstimator.hpp"
#include "Varn/vision/CloserLook.hpp"
#include "Varn/vision/PersonDetector.hpp"

namespace varn {

ModelFrameAnalyzer::ModelFrameAnalyzer(const ModelSearchPath& models)
    : detector_(std::make_unique<PersonDetector>(models, PersonDetector::Config{.minConfidence = leastPersonScore})),
      pose_(std::make_unique<BodyPoseEstimator>(models))
{
    // Without the network the classical fallback would take seconds over a square it already
    // looks at closely in the whole frame's pass: no closer look then.
    if (detector_->backend() == PersonDetector::Backend::network)
        closer_ = std::make_unique<PersonDetector>(
            models, PersonDetector::Config{.minConfidence = leastPersonScore, .inputPixels = vision::closerLookInputPixels});
}

// Defined here because the header only forward-declares the detector and the estimator, and
// unique_ptr needs complete types to delete them.
ModelFrameAnalyzer::~ModelFrameAnalyzer() = default;

std::vector<DetectedPerson> ModelFrameAnalyzer::detectPeople(const cv::Mat& bgr)
{
    return detector_->detect(bgr);
}

std::vector<DetectedPerson> ModelFrameAnalyzer::detectPeopleAround(const cv::Mat& bgr, double x, double y)
{
    if (!closer_) return {};
    const cv::Rect region = vision::closerLookRegion(bgr.size(), x, y);
    if (region.empty()) return {};
    // The cut-out shares the frame's pixels. Its boxes come back as fractions of the region, hence
    // the mapping before anyone compares them with whole-frame boxes.
    return vision::placedInFrame(closer_->detect(bgr(region)), region, bgr.size());
}

std::string ModelFrameAnalyzer::modelProblem() const
{
    return detector_->modelProblem();
}

std::vector<HeadCandidate> ModelFrameAnalyzer::headCandidates(const vision::FrameView& frame,
                                                             const std::vector<DetectedPerson>& people)
{
    std::vector<NormalizedRect> boxes;
    boxes.reserve(people.size());
    for (const auto& p : people) boxes.push_back(p.boundingBox);
    return pose_->headCandidates(frame, boxes);
}

}  // namespace varn
