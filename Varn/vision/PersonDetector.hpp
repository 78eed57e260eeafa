// Finds the people in a frame: whole-body and upper-body human rectangles, merged into one
// list of detected people (boxes in rectangle space, confidences 0...1).
//
// With the person network found on the model search path ("Person/yolo-fastest-1.1_body.cfg"
// and ".weights", Darknet, run through cv::dnn) the network's boxes are the whole-body list and
// the upper-body list stays empty: the network was trained on people cut off by the frame or
// by furniture, so it finds them itself, and a second detector would only cost time. Its
// confidence is the network's person score (objectness times class probability), already 0...1.
// The network input keeps the frame's aspect at about 640x352 pixels (multiples of 32): 544x416
// for a 4:3 frame. Measured on the vtest.avi plaza sequence, smaller inputs lose the far people.
// Two kinds of its convolutions, where OpenCV is slow, run through our own layers
// (FastConvolutionLayers), and its input is built in buffers kept from frame to frame.
//
// Without the network, a classical fallback, about fifty times slower at 720p: logged as an error
// naming the missing file, and reported by `modelProblem` for the status text. The HOG people
// detector on a frame scaled up to about 1280 pixels wide (its 64x128 window misses people
// under 128 pixels tall at native size) gives the whole bodies, confidence w/(w+1) of the SVM
// margin w; Haar's upper-body cascade from the system's OpenCV data gives the upper bodies,
// confidence n/(n+3) of its n grouped hits. Both map a typical clear detection to about 0.5 or more.
//
// Not thread-safe; the vision engine calls it on its queue. Failures give an empty list.
#pragma once

#include "Varn/vision/ModelSearchPath.hpp"
#include "core/perception/DetectedPerson.hpp"
#include "core/perception/HumanObservation.hpp"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace varn {

class PersonDetector {
public:
    enum class Backend { network, classical, none };
    static constexpr const char* networkConfigFile = "Person/yolo-fastest-1.1_body.cfg";
    static constexpr const char* networkWeightsFile = "Person/yolo-fastest-1.1_body.weights";

    struct Config {
        float minConfidence = 0.5f;   // network: least person score kept
        float nmsThreshold = 0.45f;   // network: overlap above which the weaker box goes
        int inputPixels = 640 * 352;  // network: about this many input pixels, aspect kept
    };

    struct Observations {
        std::vector<HumanObservation> fullBodies;
        std::vector<HumanObservation> upperBodies;
    };

    explicit PersonDetector(const ModelSearchPath& models);
    PersonDetector(const ModelSearchPath& models, Config config);
    ~PersonDetector();

    Backend backend() const;
    // Why the network is not used, when it is not: the full reason for the log, and a short
    // one for a status line naming the missing file ("person model missing: Person/...").
    const std::string& loadError() const { return loadError_; }
    const std::string& modelProblem() const { return modelProblem_; }

    // The frame's people (BGR, BGRA or grey frame).
    std::vector<DetectedPerson> detect(const cv::Mat& frame);
    // The two lists before merging.
    Observations observe(const cv::Mat& frame);

    // The network input size for a frame of `frameSize`: multiples of 32, about `inputPixels`.
    static cv::Size networkInputSize(cv::Size frameSize, int inputPixels);

private:
    struct Network;
    struct Classical;

    const cv::Mat& networkInput(const cv::Mat& bgr, cv::Size input);

    Config config_;
    std::unique_ptr<Network> network_;
    std::unique_ptr<Classical> classical_;
    std::string loadError_;
    std::string modelProblem_;
};

}  // namespace varn
