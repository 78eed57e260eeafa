/*
 * Follows one target by comparing a stored template with a search window around its last box. The
 * constructor starts loading both networks in the background; start() waits for them, runs the
 * first on the target to get template features, then tries one search on the same frame. After
 * that track() runs the second network on each new frame through predictBox(), which crops,
 * decodes and maps the peak back. The template features, the last box and the padding colour are
 * the state carried between frames, and reset() drops the first two.
 */
#include "Varn/vision/FEARHotPathTracker.hpp"

#include "Varn/vision/FastConvolutionLayers.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "core/base/Log.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace varn {

namespace {

const log::Logger fearTrackerLog("vision", "fear");

std::optional<cv::dnn::Net> readNet(const ModelSearchPath& models, const char* relative, std::string& error)
{
    const auto path = models.find(relative);
    if (!path) {
        error = std::string(relative) + " not found on the model search path";
        return std::nullopt;
    }
    try {
        cv::dnn::Net net = cv::dnn::readNetFromONNX(path->string());
        if (!net.empty()) return net;
        error = "cv::dnn could not read " + path->string();
    } catch (const cv::Exception& e) {
        error = path->string() + ": " + e.what();
    }
    return std::nullopt;
}

std::vector<int> shapeOf(const cv::Mat& m)
{
    return std::vector<int>(m.size.p, m.size.p + m.dims);
}

}  // namespace

// The lambda takes `models` by value because it runs on the loader's thread and may outlive the
// caller's argument.
FEARHotPathTracker::FEARHotPathTracker(const ModelSearchPath& models, float lostConfidenceThreshold)
    : lostConfidenceThreshold_(lostConfidenceThreshold)
{
    load_ = std::make_unique<BackgroundModelLoad<Models>>([models](std::string& error) -> std::optional<Models> {
        // Most of the networks' 5x5 depthwise convolutions run several times faster in our layer.
        vision::installFastConvolutionLayers();
        Models m;
        auto init = readNet(models, initModelPath, error);
        std::optional<cv::dnn::Net> track;
        // Skipped when the first network fails, so `error` still describes that failure when it is
        // logged.
        if (init) track = readNet(models, trackModelPath, error);
        if (init && track) {
            m.initModel = *init;
            m.trackModel = *track;
            return m;
        }
        fearTrackerLog.error("FEARHotPathTracker: model load failed \u2014 " + error);
        return std::nullopt;
    });
}

std::optional<NormalizedRect> FEARHotPathTracker::currentBox() const
{
    return isTracking() ? lastBox_ : std::nullopt;
}

// An empty template is what makes track() and predictBox() return nothing. The loaded networks are
// kept, so a later start() needs no new load.
void FEARHotPathTracker::reset()
{
    templateFeatures_ = cv::Mat();
    lastBox_.reset();
}

// Widens the box by c times its size on each side and stretches the result to a square, without
// keeping the aspect ratio. With c = 2 a 40x100 box gives a 200x500 window; with c = 0.2 it gives
// 56x140. The returned window, in frame pixels, is what the caller needs to map results back.
// Nothing is returned when no part of it lies in the frame.
std::optional<cv::Rect2d> FEARHotPathTracker::cropSquare(const vision::FrameView& frame, int side,
                                                         const cv::Rect2d& box, double c, const cv::Scalar& padding,
                                                         cv::Mat& out)
{
    if (!(box.width > 0) || !(box.height > 0) || frame.empty()) return std::nullopt;
    const cv::Rect2d window(box.x - c * box.width, box.y - c * box.height, box.width * (1 + 2 * c),
                            box.height * (1 + 2 * c));
    const double W = frame.size().width, H = frame.size().height;
    // How far the window sticks out on each side. A window from x = -30 with width 200 in a frame
    // 640 wide has padLeft 30 and 170 visible columns.
    const double padLeft = std::max(0.0, -window.x), padTop = std::max(0.0, -window.y);
    const double overRight = std::max(0.0, window.x + window.width - W);
    const double overBottom = std::max(0.0, window.y + window.height - H);
    const double visW = window.width - padLeft - overRight, visH = window.height - padTop - overBottom;
    if (!(visW > 0) || !(visH > 0)) return std::nullopt;
    // Only the visible part enters the crop: convert that region alone (with a pixel to spare on
    // each side for the interpolation), so a camera frame is never converted whole.
    const double visX = window.x + padLeft, visY = window.y + padTop;
    const int x0 = std::max(0, int(std::floor(visX)) - 1), y0 = std::max(0, int(std::floor(visY)) - 1);
    const int x1 = std::min(int(W), int(std::ceil(visX + visW)) + 2);
    const int y1 = std::min(int(H), int(std::ceil(visY + visH)) + 2);
    const cv::Mat region = frame.bgrRegion(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    if (region.empty()) return std::nullopt;
    // Output pixel (u, v) shows frame point (window.x + u * window.width / side, ...): an affine
    // warp with a constant border does exactly that, padding included.
    const double sx = side / window.width, sy = side / window.height;
    // Maps region pixels to output pixels, with the region's own offset included. For a window
    // starting at -30 and a scale of 2, region column 0 lands at (0 + 30) * 2 = 60, leaving 60
    // columns to the padding colour.
    const cv::Matx23d m(sx, 0, (x0 - window.x) * sx, 0, sy, (y0 - window.y) * sy);
    cv::warpAffine(region, out, m, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_CONSTANT, padding);
    return window;
}

// Values stay in the 0 to 255 range as floats, with no mean subtracted; only the channel order
// changes, from BGR to RGB.
cv::Mat FEARHotPathTracker::blobOf(const cv::Mat& bgrSquare)
{
    return cv::dnn::blobFromImage(bgrSquare, 1.0, cv::Size(), cv::Scalar(), /*swapRB*/ true, false, CV_32F);
}

// Finds the highest class score and reads the box at that cell. `bbox` holds four planes of n
// values: the distances from the cell's point to the left, top, right and bottom edges. The result
// is in search-crop pixels, not frame pixels.
std::optional<FEARHotPathTracker::Peak> FEARHotPathTracker::decodeOutputs(const std::vector<int>& clsShape,
                                                                          const float* cls, size_t clsCount,
                                                                          const std::vector<int>& bboxShape,
                                                                          const float* bbox, size_t bboxCount)
{
    if (clsShape.size() <= 3 || bboxShape.size() <= 3 || !cls || !bbox) return std::nullopt;
    const long rows = clsShape[clsShape.size() - 2];
    const long cols = clsShape[clsShape.size() - 1];
    if (rows <= 0 || cols <= 0) return std::nullopt;
    const size_t n = size_t(rows) * size_t(cols);
    // Checked before any element is read, since the shape alone does not prove that the buffers
    // are long enough.
    if (clsCount < n || bboxCount < 4 * n) return std::nullopt;
    size_t best = 0;
    for (size_t i = 1; i < n; ++i)
        if (cls[i] > cls[best]) best = i;
    // Row-major grid: the column count, not the row count, splits the index.
    const double px = double(best % size_t(cols)) * cellStride;
    const double py = double(best / size_t(cols)) * cellStride;
    const double x1 = px - bbox[best], y1 = py - bbox[n + best];
    const double x2 = px + bbox[2 * n + best], y2 = py + bbox[3 * n + best];
    Peak peak;
    peak.box = cv::Rect2d(x1, y1, x2 - x1, y2 - y1);
    // A sigmoid turns the raw score into 0...1, so a raw score of 0 becomes 0.5. It keeps the
    // order of scores, so the search above can compare raw values.
    peak.confidence = float(1.0 / (1.0 + std::exp(-double(cls[best]))));
    return peak;
}

// Leaves lastBox_ alone; the caller decides whether to accept the new box. An empty result covers
// a missing model or target, a window outside the frame, a network error and an implausible box.
std::optional<std::pair<NormalizedRect, float>> FEARHotPathTracker::predictBox(const vision::FrameView& frame)
{
    Models* models = load_->model();
    if (!models || templateFeatures_.empty() || !lastBox_ || frame.empty()) return std::nullopt;
    const double W = frame.size().width, H = frame.size().height;
    // A margin of two box sizes on each side makes the window five times the box, which bounds how
    // far the target can move between accepted boxes.
    const auto window = cropSquare(frame, searchSide, vision::toPixels(*lastBox_, frame.size()), 2.0, paddingColor_,
                                   searchCrop_);
    if (!window) return std::nullopt;
    std::optional<Peak> peak;
    try {
        models->trackModel.setInput(blobOf(searchCrop_), "image");
        models->trackModel.setInput(templateFeatures_, "template_features");
        std::vector<cv::Mat> outs;
        models->trackModel.forward(outs, std::vector<cv::String>{"cls", "bbox"});
        if (outs.size() != 2 || outs[0].depth() != CV_32F || outs[1].depth() != CV_32F) return std::nullopt;
        // decodeOutputs() walks plain float pointers, so the values must lie in one unbroken
        // block.
        const cv::Mat cls = outs[0].isContinuous() ? outs[0] : outs[0].clone();
        const cv::Mat bbox = outs[1].isContinuous() ? outs[1] : outs[1].clone();
        peak = decodeOutputs(shapeOf(cls), cls.ptr<float>(), cls.total(), shapeOf(bbox), bbox.ptr<float>(),
                             bbox.total());
    } catch (const cv::Exception& e) {
        fearTrackerLog.debug(std::string("search network failed: ") + e.what());
        return std::nullopt;
    }
    if (!peak) return std::nullopt;
    // The two axes need separate factors because the crop was stretched to a square.
    const double kx = window->width / searchSide, ky = window->height / searchSide;
    const double x = window->x + peak->box.x * kx, y = window->y + peak->box.y * ky;
    const double w = peak->box.width * kx, h = peak->box.height * ky;
    const double mx = x + w / 2, my = y + h / 2;
    // Written as negated comparisons so that NaN is rejected too. The box may reach past the
    // frame, but its centre must lie inside.
    if (!(w >= 2) || !(h >= 2) || !(mx >= 0 && mx <= W) || !(my >= 0 && my <= H)) return std::nullopt;
    // The bottom edge becomes the origin: y = 100 and h = 200 in a frame 400 high give (400 - 300)
    // / 400 = 0.25.
    return std::make_pair(NormalizedRect{x / W, (H - (y + h)) / H, w / W, h / H}, peak->confidence);
}

bool FEARHotPathTracker::start(const vision::FrameView& frame, const NormalizedRect& box)
{
    // Whatever made it fail, a failed start leaves no target behind: the engine locks only on
    // success, so an old target kept here would be followed without the identity side knowing.
    const bool started = startOn(frame, box);
    if (!started) reset();
    return started;
}

bool FEARHotPathTracker::startOn(const vision::FrameView& frame, const NormalizedRect& box)
{
    // Blocks until the load has ended, unlike track(). Once it reports loaded, model() below
    // cannot be null.
    if (load_->wait() != ModelLoadStatus::loaded) return false;
    Models* models = load_->model();
    if (!(box.width > 0) || !(box.height > 0) || frame.empty() || frame.bgr().empty()) return false;
    // The mean colour of this frame pads the template and all later search crops until the next
    // start.
    const cv::Scalar mean = cv::mean(frame.bgr());
    const cv::Scalar padding(mean[0], mean[1], mean[2]);
    if (!cropSquare(frame, templateSide, vision::toPixels(box, frame.size()), 0.2, padding, templateCrop_))
        return false;
    paddingColor_ = padding;
    cv::Mat features;
    try {
        models->initModel.setInput(blobOf(templateCrop_), "image");
        // Cloned because the network may reuse its output memory on a later run, while the
        // template must last for the whole track.
        features = models->initModel.forward("features").clone();
    } catch (const cv::Exception& e) {
        fearTrackerLog.debug(std::string("template network failed: ") + e.what());
        return false;
    }
    if (features.empty()) return false;
    // Both must be set before predictBox(), which reads them. That search only has to yield a
    // plausible box: its confidence is not compared with the threshold, and lastBox_ stays the
    // given one.
    templateFeatures_ = features;
    lastBox_ = box;
    return predictBox(frame).has_value();
}

// The two kinds of miss differ. When predictBox() gives nothing the target is dropped, and later
// calls return nothing until a new start().
std::optional<TrackedBox> FEARHotPathTracker::track(const vision::FrameView& frame, double)
{
    if (templateFeatures_.empty()) return std::nullopt;
    if (!load_->model()) return std::nullopt;
    const auto result = predictBox(frame);
    if (!result) {
        reset();
        return std::nullopt;
    }
    if (result->second >= lostConfidenceThreshold_) {
        lastBox_ = result->first;
        return TrackedBox{result->first, result->second};
    }
    // Low confidence keeps the template and the old box, so the next frame is searched around the
    // same place and the target can be picked up again.
    return std::nullopt;
}

}  // namespace varn
