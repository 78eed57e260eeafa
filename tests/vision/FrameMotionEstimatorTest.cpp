#include "Varn/vision/FrameMotionEstimator.hpp"
#include "VtestFixture.hpp"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace varn {
namespace {

// A view of the plaza as a camera panning across it would see it: a window of `width` pixels
// starting `offset` pixels into the frame.
cv::Mat window(const cv::Mat& frame, double offset, int width = 640)
{
    cv::Mat out;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, -offset, 0, 1, 0);
    cv::warpAffine(frame, out, shift, cv::Size(width, frame.rows), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

TEST(FrameMotionEstimatorTest, MeasuresSyntheticPansWithTheSignOfThePicture)
{
    const cv::Mat frame = testing::loadFrames(1, 1).front();
    FrameMotionEstimator estimator;
    EXPECT_FALSE(estimator.estimate(window(frame, 40), std::nullopt, 1.0));  // primes
    EXPECT_TRUE(estimator.hasPrevious());
    EXPECT_EQ(estimator.previousTimestamp(), 1.0);

    // The window moves right (the camera pans right): the picture moves left, a negative shift.
    struct Step {
        double offset;
        double wantPx;  // picture translation from the previous window
    };
    const Step steps[] = {{52, -12}, {52, 0}, {49.5, 2.5}, {80, -30.5}, {20, 60}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.offset);
        const auto sample = estimator.estimate(window(frame, s.offset), std::nullopt, 2.0);
        ASSERT_TRUE(sample);
        EXPECT_NEAR(sample->shift * 640, s.wantPx, 0.5);
        EXPECT_EQ(sample->confidence, 1.0);
    }

    // The subject's box lowers the confidence.
    const auto withSubject = estimator.estimate(window(frame, 20), NormalizedRect{0.2, 0.2, 0.5, 0.5}, 3.0);
    ASSERT_TRUE(withSubject);
    EXPECT_DOUBLE_EQ(withSubject->confidence, 0.5);

    // After a reset the first frame only primes again.
    estimator.reset();
    EXPECT_FALSE(estimator.hasPrevious());
    EXPECT_EQ(estimator.previousTimestamp(), 0.0);
    EXPECT_FALSE(estimator.estimate(window(frame, 20), std::nullopt, 4.0));
    EXPECT_TRUE(estimator.estimate(window(frame, 20), std::nullopt, 4.1));
}

TEST(FrameMotionEstimatorTest, NoResultOnSizeChangesOrWithoutTexture)
{
    const cv::Mat frame = testing::loadFrames(1, 1).front();
    FrameMotionEstimator estimator;
    estimator.estimate(window(frame, 0, 640), std::nullopt, 0);
    EXPECT_FALSE(estimator.estimate(window(frame, 0, 600), std::nullopt, 1));
    EXPECT_TRUE(estimator.estimate(window(frame, 0, 600), std::nullopt, 2));  // primed on the new size

    const cv::Mat flat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    estimator.estimate(flat, std::nullopt, 3);
    EXPECT_FALSE(estimator.estimate(flat, std::nullopt, 4));
    EXPECT_FALSE(estimator.estimate(cv::Mat(), std::nullopt, 5));
    EXPECT_FALSE(estimator.estimate(flat, std::nullopt, 6));
}

// Reads the translation a test wants from the frame's first pixel row: value / 10 pixels.
class ScriptedRegistration final : public TranslationRegistration {
public:
    Prepared prepare(const cv::Mat& frame) override
    {
        return {frame, frame.size(), 1.0, true};
    }
    std::optional<double> horizontalShift(const Prepared& previous, const Prepared& current) override
    {
        ++calls;
        lastPrevious = previous.data.at<float>(0, 1);
        return current.data.at<float>(0, 0);
    }
    int calls = 0;
    float lastPrevious = 0;
};

cv::Mat scripted(float translationPx, float tag)
{
    cv::Mat m(10, 100, CV_32F, cv::Scalar(0));
    m.at<float>(0, 0) = translationPx;
    m.at<float>(0, 1) = tag;
    return m;
}

TEST(FrameMotionEstimatorTest, PlausibilityLimitIsAQuarterOfTheWidth)
{
    auto registration = std::make_unique<ScriptedRegistration>();
    ScriptedRegistration* script = registration.get();
    FrameMotionEstimator estimator(std::move(registration));
    EXPECT_EQ(estimator.maxPlausibleShiftFraction, 0.25);
    estimator.estimate(scripted(0, 1), std::nullopt, 0);
    const auto atLimit = estimator.estimate(scripted(25, 2), std::nullopt, 1);
    ASSERT_TRUE(atLimit);
    EXPECT_DOUBLE_EQ(atLimit->shift, 0.25);
    EXPECT_FALSE(estimator.estimate(scripted(-26, 3), std::nullopt, 2));
    // The next frame compares with the rejected one.
    EXPECT_TRUE(estimator.estimate(scripted(-1, 4), std::nullopt, 3));
    EXPECT_EQ(script->lastPrevious, 3.0f);
    EXPECT_EQ(script->calls, 3);
}

}  // namespace
}  // namespace varn
