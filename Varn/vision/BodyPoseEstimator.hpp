// The head part of a body pose, from faces: no body-pose network is available, so the head
// joints come from a face detector run on the top of each person's box. With the YuNet face
// network ("Face/yunet_320.onnx", run by FaceNetwork) its landmarks give both eyes and the nose;
// up to four person regions share one 320x320 network input (a 2x2 mosaic), so a frame with
// four people costs one network run. Without it, Haar's frontal and profile face cascades give
// a face box, from which the eyes and nose (frontal) or the nose and ear (profile) are placed by
// typical face proportions. A person without a face gets no pose, and the head estimate keeps
// its box-based default. Points are in rectangle space. Runs on the vision engine's queue.
#pragma once

#include "Varn/vision/FrameView.hpp"
#include "Varn/vision/ModelSearchPath.hpp"
#include "core/perception/BodyPose.hpp"
#include "core/perception/NormalizedRect.hpp"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace varn {

class BodyPoseEstimator {
public:
    enum class Backend { faceNetwork, faceCascades, none };

    explicit BodyPoseEstimator(const ModelSearchPath& models);
    ~BodyPoseEstimator();

    Backend backend() const;

    // One pose per face found in the top part of the given person boxes (rectangle space). Only
    // those parts of the picture are converted to BGR.
    std::vector<BodyPose> poses(const vision::FrameView& frame, const std::vector<NormalizedRect>& people);
    // The head candidates of those poses.
    std::vector<HeadCandidate> headCandidates(const vision::FrameView& frame, const std::vector<NormalizedRect>& people);

    // The part of a person box searched for a face, in pixels of a frame of `frameSize`.
    static cv::Rect headRegion(const NormalizedRect& person, cv::Size frameSize);

private:
    struct Network;
    struct Cascades;

    std::vector<BodyPose> networkPoses(const vision::FrameView& frame, const std::vector<cv::Rect>& regions);
    std::vector<BodyPose> cascadePoses(const vision::FrameView& frame, const std::vector<cv::Rect>& regions);

    std::unique_ptr<Network> network_;
    std::unique_ptr<Cascades> cascades_;
};

}  // namespace varn
