/*
 * Runs the face network and OpenCV's own YuNet detector on the same inputs with the same model
 * file, and requires the same faces in the same order, with box, landmarks and score within small
 * tolerances. The inputs are built from recorded frames and their known person boxes. Input of the
 * wrong shape and a missing model must raise an OpenCV exception.
 */
#include "Varn/vision/FaceNetwork.hpp"
#include "VtestFixture.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <gtest/gtest.h>

namespace varn {
namespace {

// 320x320 mosaics of the plaza's head regions, as the body-pose step builds them, and a frame
// simply scaled down: inputs with faces big and small, clear and unclear.
std::vector<cv::Mat> faceInputs()
{
    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 121);
    std::vector<cv::Mat> inputs;
    // Frames 1, 11, ... 121 are 13 frames with two inputs each, 26 in all. Frame numbers start at
    // 1 but the vector at 0, hence n - 1 below.
    for (int n = 1; n <= 121; n += 10) {
        const cv::Mat& frame = frames[size_t(n - 1)];
        cv::Mat canvas(320, 320, CV_8UC3, cv::Scalar::all(0));
        const auto& boxes = truth.at(n);
        for (size_t k = 0; k < 4 && k < boxes.size(); ++k) {
            const cv::Rect2d b = boxes[k].pixels;
            // The top 40% of the person's box, rounded outwards to whole pixels and clipped to the
            // frame.
            const cv::Rect region = cv::Rect(cv::Point(cvFloor(b.x), cvFloor(b.y)),
                                             cv::Point(cvCeil(b.x + b.width), cvCeil(b.y + b.height * 0.4))) &
                                    cv::Rect(cv::Point(), frame.size());
            // Box k goes to column k % 2 and row k / 2, so k = 3 fills the quarter at (160, 160).
            // The target already has the right size and type, so resize writes straight into the
            // canvas; quarters without a person stay black.
            cv::resize(frame(region), canvas(cv::Rect(int(k % 2) * 160, int(k / 2) * 160, 160, 160)), {160, 160});
        }
        // Copying a cv::Mat shares its pixels, so canvas and scaled are made anew in each round;
        // reused ones would overwrite inputs already stored.
        inputs.push_back(canvas);
        cv::Mat scaled;
        cv::resize(frame, scaled, {320, 320}, 0, 0, cv::INTER_AREA);
        inputs.push_back(scaled);
    }
    return inputs;
}

TEST(FaceNetworkTest, FindsWhatTheOpenCVFaceDetectorFinds)
{
    cv::setNumThreads(2);
    const auto model = test::repositoryModels().find("Face/yunet_320.onnx");
    ASSERT_TRUE(model);
    FaceNetwork network(*model, {0.6f, 0.3f, 50});
    auto reference = cv::FaceDetectorYN::create(model->string(), "", {320, 320}, 0.6f, 0.3f, 50);

    int faces = 0;
    for (const cv::Mat& input : faceInputs()) {
        cv::Mat expected;
        reference->detect(input, expected);
        const auto found = network.detect(input);
        // Fatal, because the loop below indexes found by the reference's rows.
        ASSERT_EQ(int(found.size()), expected.rows);
        for (int row = 0; row < expected.rows; ++row) {
            // A row holds 15 floats: the box in 0-3, five x, y landmark pairs in 4-13 and the
            // score in 14. The last landmark, j = 4, is read from 12 and 13.
            const float* e = expected.ptr<float>(row);
            const FaceNetwork::Face& f = found[size_t(row)];
            EXPECT_NEAR(f.box.x, e[0], 1e-3);
            EXPECT_NEAR(f.box.y, e[1], 1e-3);
            EXPECT_NEAR(f.box.width, e[2], 1e-3);
            EXPECT_NEAR(f.box.height, e[3], 1e-3);
            for (size_t j = 0; j < 5; ++j) {
                EXPECT_NEAR(f.landmarks[j].x, e[4 + 2 * j], 1e-3);
                EXPECT_NEAR(f.landmarks[j].y, e[5 + 2 * j], 1e-3);
            }
            EXPECT_NEAR(f.score, e[14], 1e-5);
            EXPECT_GT(f.score, 0.6f);
        }
        faces += expected.rows;
    }
    EXPECT_GE(faces, 5);  // the comparison saw real faces

    // The model's input size is fixed.
    EXPECT_THROW(network.detect(cv::Mat(160, 160, CV_8UC3, cv::Scalar::all(0))), cv::Exception);
    EXPECT_THROW(network.detect(cv::Mat(320, 320, CV_8UC1, cv::Scalar::all(0))), cv::Exception);
    EXPECT_TRUE(network.detect(cv::Mat(320, 320, CV_8UC3, cv::Scalar::all(0))).empty());
}

TEST(FaceNetworkTest, AMissingModelThrows)
{
    // The model is read in the constructor, so the error comes there and not at the first
    // detect().
    EXPECT_THROW(FaceNetwork("/nonexistent/yunet.onnx", {}), cv::Exception);
}

}  // namespace
}  // namespace varn
