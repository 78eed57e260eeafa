/*
 * Turns a person's box on a frame into a unit-length appearance vector. The constructor starts a
 * background load; each embedding call then checks for the network, cuts the box, builds the input
 * tensor, runs the network and normalises its output. Any step that cannot go on ends in no value,
 * including exceptions from OpenCV. The geometry and number steps are static and need no loaded
 * model.
 */
#include "Varn/vision/OSNetReIDProvider.hpp"

#include "Varn/vision/ImageGeometry.hpp"
#include "core/base/Log.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace varn {

namespace {

const log::Logger reidProviderLog("vision", "reid");

}  // namespace

OSNetReIDProvider::OSNetReIDProvider(const ModelSearchPath& models)
{
    // The search path is captured by value, because the loader may still be running after the
    // constructor's argument is gone.
    load_ = std::make_unique<BackgroundModelLoad<cv::dnn::Net>>(
        [models](std::string& error) -> std::optional<cv::dnn::Net> {
            const auto path = models.find(modelRelativePath);
            if (!path) {
                error = std::string(modelRelativePath) + " not found on the model search path";
            } else {
                try {
                    cv::dnn::Net net = cv::dnn::readNetFromONNX(path->string());
                    if (!net.empty()) {
                        reidProviderLog.notice("re-identification network loaded from " + path->string());
                        return net;
                    }
                    error = "cv::dnn could not read " + path->string();
                } catch (const cv::Exception& e) {
                    error = path->string() + ": " + e.what();
                }
            }
            // Reached by all three failures: file not found, empty network and exception. Each has
            // set the error text before.
            reidProviderLog.error("OSNetReIDProvider: model load failed \u2014 " + error);
            return std::nullopt;
        });
}

std::optional<cv::Rect> OSNetReIDProvider::cropRect(const NormalizedRect& box, cv::Size frameSize)
{
    // Written as "not greater than zero" so that a NaN size is refused as well.
    if (!(box.width > 0) || !(box.height > 0) || frameSize.width <= 0 || frameSize.height <= 0) return std::nullopt;
    cv::Rect2d r = vision::toPixels(box, frameSize);
    // The origin moves before the size grows, as both steps use the original size. A 100 x 200 box
    // at (50, 40) becomes 110 x 220 at (45, 30).
    r.x -= 0.05 * r.width;
    r.y -= 0.05 * r.height;
    r.width *= 1.1;
    r.height *= 1.1;
    r &= cv::Rect2d(0, 0, frameSize.width, frameSize.height);
    if (!(r.width >= 2) || !(r.height >= 2)) return std::nullopt;
    // Rounds outwards so no partly covered pixel is lost: x from 10.4 to 30.7 gives columns 10 up
    // to 31, 21 in all. The upper limits keep the crop inside the frame.
    const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
    const int x1 = std::min(frameSize.width, int(std::ceil(r.x + r.width)));
    const int y1 = std::min(frameSize.height, int(std::ceil(r.y + r.height)));
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

cv::Mat OSNetReIDProvider::inputBlob(const cv::Mat& bgrCrop)
{
    cv::Mat resized;
    cv::resize(bgrCrop, resized, cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
    cv::Mat blob = cv::dnn::blobFromImage(resized, 1.0 / 255.0, cv::Size(), cv::Scalar(), /*swapRB*/ true, false,
                                          CV_32F);
    // In RGB order, matching the planes after the channel swap above. A full red value of 1.0
    // becomes (1 - 0.485) / 0.229, about 2.25.
    static const float mean[3] = {0.485f, 0.456f, 0.406f};
    static const float stddev[3] = {0.229f, 0.224f, 0.225f};
    const int plane = inputWidth * inputHeight;
    float* data = blob.ptr<float>();
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < plane; ++i) data[c * plane + i] = (data[c * plane + i] - mean[c]) / stddev[c];
    return blob;
}

std::optional<std::vector<float>> OSNetReIDProvider::unitVector(const cv::Mat& output)
{
    if (output.empty() || output.depth() != CV_32F) return std::nullopt;
    // The loops below walk the values through one pointer, which needs them without gaps between
    // rows.
    const cv::Mat flat = output.isContinuous() ? output : output.clone();
    const auto* p = flat.ptr<float>();
    const size_t n = flat.total() * size_t(flat.channels());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(p[i]) * double(p[i]);
    // A zero vector has no direction, and one NaN or infinite value would spoil every element.
    // Otherwise (3, 4), with sum 25, becomes (0.6, 0.8).
    if (!std::isfinite(sum) || !(sum > 0)) return std::nullopt;
    const double scale = 1.0 / std::sqrt(sum);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(double(p[i]) * scale);
    return v;
}

std::optional<std::vector<float>> OSNetReIDProvider::embedding(const cv::Mat& frame, const NormalizedRect& box)
{
    cv::dnn::Net* net = load_->model();
    if (!net || frame.empty()) return std::nullopt;
    const auto rect = cropRect(box, frame.size());
    if (!rect) return std::nullopt;
    try {
        const cv::Mat crop = vision::toBgr(frame(*rect));
        net->setInput(inputBlob(crop));
        return unitVector(net->forward());
    } catch (const cv::Exception& e) {
        reidProviderLog.debug(std::string("embedding failed: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace varn
