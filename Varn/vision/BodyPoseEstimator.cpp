/*
 * Turns person boxes into partial poses by looking for faces in the upper part of the boxes. The
 * constructor settles on one detector for the object's lifetime: the face network if it loads,
 * otherwise whichever cascades load, otherwise none. A call to poses() cuts a pixel region out of
 * the boxes, hands the usable ones to networkPoses() or cascadePoses(), and gets joints back in
 * rectangle space. Both paths work on resized pixels, so they undo their own scaling and offset
 * before toRectSpace() flips the y axis. Detection failures are logged and end in an empty result,
 * not an exception.
 */
#include "Varn/vision/BodyPoseEstimator.hpp"

#include "Varn/vision/FaceNetwork.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "core/base/Log.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>

namespace varn {

namespace {

const log::Logger bodyPoseEstimatorLog("vision", "pose");

constexpr const char* faceNetworkFile = "Face/yunet_320.onnx";
constexpr int networkSide = FaceNetwork::inputSide;
// Half the input side, so that four regions fit in a 2x2 grid.
constexpr int cellSide = networkSide / 2;
constexpr float faceScoreThreshold = 0.6f;
// The cascade calls below return rectangles without a score, so joints placed from them share this
// fixed confidence.
constexpr float cascadeJointConfidence = 0.5f;

// Frame pixels count y downward and rectangle space counts it upward, hence the 1 - y. In a
// 640x480 frame, pixel (160, 120) becomes (0.25, 0.75).
NormalizedPoint toRectSpace(cv::Point2f p, cv::Size frame)
{
    return {double(p.x) / frame.width, 1.0 - double(p.y) / frame.height};
}

// Tries the folders in order and stops at the first file that loads. A missing file, a failed load
// and an OpenCV exception all just move on to the next folder; false means none of them worked.
bool loadCascade(cv::CascadeClassifier& cascade, const char* file)
{
    for (const char* folder : {"/usr/share/opencv4/haarcascades", "/usr/share/opencv/haarcascades",
                               "/usr/local/share/opencv4/haarcascades"}) {
        const std::filesystem::path path = std::filesystem::path(folder) / file;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        try {
            if (cascade.load(path.string())) return true;
        } catch (const cv::Exception&) {
        }
    }
    return false;
}

}  // namespace

struct BodyPoseEstimator::Network {
    explicit Network(const std::filesystem::path& model) : faces(model, {faceScoreThreshold, 0.3f, 50}) {}
    FaceNetwork faces;
    cv::Mat canvas;  // kept from call to call: a fresh one each time costs page faults
};

struct BodyPoseEstimator::Cascades {
    cv::CascadeClassifier frontal;
    cv::CascadeClassifier profile;
};

// Never fails outright: an exception from the network leaves network_ null and control falls
// through to the cascades, just as when the file is missing. At most one of network_ and cascades_
// is set afterwards, which backend() and poses() rely on.
BodyPoseEstimator::BodyPoseEstimator(const ModelSearchPath& models)
{
    const auto path = models.find(faceNetworkFile);
    if (path) {
        try {
            network_ = std::make_unique<Network>(*path);
        } catch (const cv::Exception& e) {
            bodyPoseEstimatorLog.warning(std::string("the face network could not be loaded: ") + e.what());
        }
    } else {
        bodyPoseEstimatorLog.warning(std::string(faceNetworkFile) + " not found on the model search path");
    }
    if (network_) {
        bodyPoseEstimatorLog.notice("face network loaded from " + path->string());
        return;
    }
    auto cascades = std::make_unique<Cascades>();
    const bool frontal = loadCascade(cascades->frontal, "haarcascade_frontalface_alt2.xml");
    const bool profile = loadCascade(cascades->profile, "haarcascade_profileface.xml");
    // One cascade is enough. The other then stays empty, so cascadePoses() must test empty()
    // before it uses either.
    if (frontal || profile) {
        cascades_ = std::move(cascades);
        bodyPoseEstimatorLog.notice("face network not found; head positions come from face cascades");
    } else {
        bodyPoseEstimatorLog.warning("no face detector available; head positions use the box default");
    }
}

// Defined here because Network and Cascades are complete types only in this file, and unique_ptr
// needs the complete type to delete them.
BodyPoseEstimator::~BodyPoseEstimator() = default;

BodyPoseEstimator::Backend BodyPoseEstimator::backend() const
{
    if (network_) return Backend::faceNetwork;
    if (cascades_) return Backend::faceCascades;
    return Backend::none;
}

// The region runs from 5 % of the box height above the box to 35 % below its top, and is 1.2 box
// widths wide. A 100x400 box at (200, 100) gives x 190 to 310 and y 80 to 240. Rounding goes
// outward, and the final intersection clips to the frame, giving an empty rectangle for a box
// outside it.
cv::Rect BodyPoseEstimator::headRegion(const NormalizedRect& person, cv::Size frameSize)
{
    const cv::Rect2d box = vision::toPixels(person, frameSize);
    // The head sits in the top third of a standing person; a little margin at the sides and top.
    const double marginX = box.width * 0.1;
    const cv::Rect2d region(box.x - marginX, box.y - box.height * 0.05, box.width + 2 * marginX, box.height * 0.4);
    const cv::Rect r(cv::Point(cvFloor(region.x), cvFloor(region.y)),
                     cv::Point(cvCeil(region.x + region.width), cvCeil(region.y + region.height)));
    return r & cv::Rect(cv::Point(0, 0), frameSize);
}

// The result does not line up with `people` by index: small regions are skipped, a person may
// yield no face, and one region can yield several on the network path.
std::vector<BodyPose> BodyPoseEstimator::poses(const vision::FrameView& frame, const std::vector<NormalizedRect>& people)
{
    if (frame.empty() || people.empty()) return {};
    std::vector<cv::Rect> regions;
    for (const NormalizedRect& p : people) {
        const cv::Rect r = headRegion(p, frame.size());
        // This also drops the empty rectangles that headRegion() returns for boxes outside the
        // frame, so the detectors never divide by a zero width or height.
        if (r.width >= 8 && r.height >= 8) regions.push_back(r);
    }
    if (regions.empty()) return {};
    // An exception discards the whole call's poses, including those already found in earlier
    // regions.
    try {
        if (network_) return networkPoses(frame, regions);
        if (cascades_) return cascadePoses(frame, regions);
    } catch (const cv::Exception& e) {
        bodyPoseEstimatorLog.error(std::string("face detection failed: ") + e.what());
    }
    return {};
}

std::vector<HeadCandidate> BodyPoseEstimator::headCandidates(const vision::FrameView& frame,
                                                             const std::vector<NormalizedRect>& people)
{
    std::vector<HeadCandidate> candidates;
    for (const BodyPose& pose : poses(frame, people)) {
        if (auto c = headCandidateOf(pose)) candidates.push_back(*c);
    }
    return candidates;
}

std::vector<BodyPose> BodyPoseEstimator::networkPoses(const vision::FrameView& frame, const std::vector<cv::Rect>& regions)
{
    std::vector<BodyPose> poses;
    const cv::Size frameSize = frame.size();
    for (size_t first = 0; first < regions.size(); first += 4) {
        // Up to four regions, each scaled to fit one quarter of the network input.
        cv::Mat& canvas = network_->canvas;
        canvas.create(networkSide, networkSide, CV_8UC3);
        // The canvas is reused, so without clearing, faces from the previous batch could show
        // through where the new regions do not fill their cells.
        canvas.setTo(cv::Scalar::all(0));
        struct Cell {
            cv::Rect region;
            cv::Rect placed;
            double scale;
        };
        std::vector<Cell> cells;
        for (size_t k = 0; k < 4 && first + k < regions.size(); ++k) {
            const cv::Rect region = regions[first + k];
            // The smaller ratio keeps the aspect ratio and fits both sides. With a cell of 160, a
            // 320x200 region gets scale 0.5 and covers 160x100; the rest of the cell stays black.
            const double scale = std::min(double(cellSide) / region.width, double(cellSide) / region.height);
            // At least one pixel a side, since a very long, thin region could otherwise truncate
            // to zero and make resize throw.
            const cv::Size size(std::max(1, int(region.width * scale)), std::max(1, int(region.height * scale)));
            // k fills the grid row by row: 0 and 1 on top, 2 and 3 below.
            const cv::Rect placed(int(k % 2) * cellSide, int(k / 2) * cellSide, size.width, size.height);
            const int interpolation = scale > 1 ? cv::INTER_LINEAR : cv::INTER_AREA;
            // The target already has the requested size, so resize writes straight into the canvas
            // instead of allocating a new image.
            cv::resize(frame.bgrRegion(region), canvas(placed), size, 0, 0, interpolation);
            cells.push_back({region, placed, scale});
        }
        for (const FaceNetwork::Face& face : network_->faces.detect(canvas)) {
            const cv::Point2f centre(face.box.x + face.box.width / 2, face.box.y + face.box.height / 2);
            for (const Cell& cell : cells) {
                // A face belongs to the cell whose picture holds its centre. One centred on black
                // filler matches no cell and is dropped.
                if (!cell.placed.contains(cv::Point(centre))) continue;
                // Undoes the placement. For a region at (400, 50) placed at (160, 0) with scale
                // 0.5, canvas point (200, 40) maps to 400 + 40 / 0.5 = 480 and 50 + 40 / 0.5 =
                // 130.
                auto toFrame = [&](cv::Point2f p) {
                    return cv::Point2f(float(cell.region.x + (p.x - cell.placed.x) / cell.scale),
                                       float(cell.region.y + (p.y - cell.placed.y) / cell.scale));
                };
                const float confidence = std::clamp(face.score, 0.0f, 1.0f);
                BodyPose pose;
                pose.set(BodyJoint::rightEye, toRectSpace(toFrame(face.landmarks[0]), frameSize), confidence);
                pose.set(BodyJoint::leftEye, toRectSpace(toFrame(face.landmarks[1]), frameSize), confidence);
                pose.set(BodyJoint::nose, toRectSpace(toFrame(face.landmarks[2]), frameSize), confidence);
                poses.push_back(pose);
                break;
            }
        }
    }
    return poses;
}

// Gives at most one pose a region: the largest frontal face, or failing that the largest profile
// face.
std::vector<BodyPose> BodyPoseEstimator::cascadePoses(const vision::FrameView& frame, const std::vector<cv::Rect>& regions)
{
    std::vector<BodyPose> poses;
    const cv::Size frameSize = frame.size();
    for (const cv::Rect& region : regions) {
        cv::Mat grey = vision::toGrey(frame.bgrRegion(region));
        // Narrow regions are enlarged to 96 columns so that small faces reach the 16-pixel minimum
        // below. A region 48 wide is doubled, so a face of 8 frame pixels can still be found.
        const double scale = grey.cols < 96 ? 96.0 / grey.cols : 1.0;
        if (scale > 1) cv::resize(grey, grey, cv::Size(), scale, scale, cv::INTER_LINEAR);
        cv::equalizeHist(grey, grey);
        auto toFrame = [&](double x, double y) {
            return toRectSpace(cv::Point2f(float(region.x + x / scale), float(region.y + y / scale)), frameSize);
        };
        std::vector<cv::Rect> faces;
        if (!cascades_->frontal.empty()) cascades_->frontal.detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(16, 16));
        if (!faces.empty()) {
            const cv::Rect f = *std::max_element(faces.begin(), faces.end(),
                                                 [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
            BodyPose pose;
            // Left and right are the person's own, so for a face towards the camera the right eye
            // lies on the image's left, at 0.3 of the width.
            pose.set(BodyJoint::rightEye, toFrame(f.x + 0.3 * f.width, f.y + 0.4 * f.height), cascadeJointConfidence);
            pose.set(BodyJoint::leftEye, toFrame(f.x + 0.7 * f.width, f.y + 0.4 * f.height), cascadeJointConfidence);
            pose.set(BodyJoint::nose, toFrame(f.x + 0.5 * f.width, f.y + 0.62 * f.height), cascadeJointConfidence);
            poses.push_back(pose);
            continue;
        }
        if (cascades_->profile.empty()) continue;
        // The cascade finds faces turned to the image's left; the mirrored image gives the others.
        for (bool mirrored : {false, true}) {
            // Both Mats share one pixel buffer, so the flip overwrites grey as well. The mirrored
            // pass must therefore stay last; after it only grey.cols is read.
            cv::Mat image = grey;
            if (mirrored) cv::flip(grey, image, 1);
            cascades_->profile.detectMultiScale(image, faces, 1.1, 3, 0, cv::Size(16, 16));
            if (faces.empty()) continue;
            cv::Rect f = *std::max_element(faces.begin(), faces.end(),
                                           [](const cv::Rect& a, const cv::Rect& b) { return a.area() < b.area(); });
            double noseX = f.x + 0.1 * f.width, earX = f.x + 0.75 * f.width;
            if (mirrored) {
                // Converts back from mirrored columns before toFrame(): in an image 100 wide, a
                // nose at 14 is really at 86.
                noseX = grey.cols - noseX;
                earX = grey.cols - earX;
            }
            BodyPose pose;
            pose.set(BodyJoint::nose, toFrame(noseX, f.y + 0.6 * f.height), cascadeJointConfidence);
            // A face turned to the image's left shows the person's left ear, and a mirrored hit
            // shows the right one.
            pose.set(mirrored ? BodyJoint::rightEar : BodyJoint::leftEar, toFrame(earX, f.y + 0.5 * f.height),
                     cascadeJointConfidence);
            poses.push_back(pose);
            break;
        }
    }
    return poses;
}

}  // namespace varn
