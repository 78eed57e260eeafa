#include "Varn/vision/FrameAnalyzer.hpp"

#include "Varn/vision/BodyPoseEstimator.hpp"
#include "Varn/vision/PersonDetector.hpp"

namespace varn {

ModelFrameAnalyzer::ModelFrameAnalyzer(const ModelSearchPath& models)
    : detector_(std::make_unique<PersonDetector>(models, PersonDetector::Config{.minConfidence = leastPersonScore})),
      pose_(std::make_unique<BodyPoseEstimator>(models))
{
}

ModelFrameAnalyzer::~ModelFrameAnalyzer() = default;

std::vector<DetectedPerson> ModelFrameAnalyzer::detectPeople(const cv::Mat& bgr)
{
    return detector_->detect(bgr);
}

std::string ModelFrameAnalyzer::modelProblem() const
{
    return detector_->modelProblem();
}

std::vector<HeadCandidate> ModelFrameAnalyzer::headCandidates(const cv::Mat& bgr,
                                                             const std::vector<DetectedPerson>& people)
{
    std::vector<NormalizedRect> boxes;
    boxes.reserve(people.size());
    for (const auto& p : people) boxes.push_back(p.boundingBox);
    return pose_->headCandidates(bgr, boxes);
}

}  // namespace varn
