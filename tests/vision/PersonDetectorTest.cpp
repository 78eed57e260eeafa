/*
 * Measures person detection and head finding against annotated frames of the vtest video, and
 * checks how the detector behaves when its model files are absent or damaged. Detections and
 * annotations are brought to pixels and matched by overlap, and the counts add up over several
 * frames before recall and precision are judged. Both the network and the fallback used without
 * model files are run, the fallback against a much lower bar.
 */
#include "Varn/vision/BodyPoseEstimator.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "Varn/vision/PersonDetector.hpp"
#include "VtestFixture.hpp"
#include "core/perception/HeadEstimator.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace varn {
namespace {

using testing::GroundTruthBox;

// Running totals over several frames: truePositives / groundTruth is the recall, truePositives /
// detections the precision.
struct Score {
    int truePositives = 0;
    int detections = 0;
    int groundTruth = 0;
};

// Matches greedily in the order of the detections: each one takes the free annotation it overlaps
// most. An annotation is used once, so a second box on the same person counts as a detection
// without a match and lowers the precision.
void score(Score& s, const std::vector<DetectedPerson>& people, const std::vector<GroundTruthBox>& truth,
           cv::Size size)
{
    std::vector<bool> used(truth.size(), false);
    s.groundTruth += int(truth.size());
    for (const DetectedPerson& p : people) {
        ++s.detections;
        const cv::Rect2d box = vision::toPixels(p.boundingBox, size);
        int best = -1;
        // Starting at 0.5 makes this the least overlap that counts as a match; best stays -1 if
        // nothing reaches it.
        double bestIoU = 0.5;
        for (size_t j = 0; j < truth.size(); ++j) {
            const double v = testing::iou(box, truth[j].pixels);
            if (!used[j] && v >= bestIoU) {
                bestIoU = v;
                best = int(j);
            }
        }
        if (best >= 0) {
            used[size_t(best)] = true;
            ++s.truePositives;
        }
    }
}

TEST(PersonDetectorTest, NetworkFindsThePeopleOfTheGroundTruth)
{
    cv::setNumThreads(2);
    PersonDetector detector(test::repositoryModels());
    ASSERT_EQ(detector.backend(), PersonDetector::Backend::network) << detector.loadError();
    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 61);
    ASSERT_EQ(frames.size(), 61u);

    Score s;
    // Samples seven frames: 1, 11, 21 and so on up to 61. Frame numbers start at 1 and the vector
    // at 0, hence n - 1.
    for (int n = 1; n <= 61; n += 10) {
        const cv::Mat& frame = frames[size_t(n - 1)];
        const auto people = detector.detect(frame);
        for (const DetectedPerson& p : people) {
            EXPECT_GE(p.confidence, 0.5f);
            EXPECT_LE(p.confidence, 1.0f);
            EXPECT_GE(p.boundingBox.x, 0.0);
            EXPECT_LE(p.boundingBox.maxY(), 1.0);
        }
        score(s, people, truth.at(n), frame.size());
    }
    const double recall = double(s.truePositives) / s.groundTruth;
    // max keeps the division defined when nothing was detected; the precision is then 0 and the
    // check fails.
    const double precision = double(s.truePositives) / std::max(1, s.detections);
    EXPECT_GE(recall, 0.7);
    EXPECT_GE(precision, 0.7);

    // Grey and four-channel frames work as well; an empty frame gives nobody.
    cv::Mat grey, bgra;
    cv::cvtColor(frames[0], grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(frames[0], bgra, cv::COLOR_BGR2BGRA);
    EXPECT_FALSE(detector.detect(grey).empty());
    EXPECT_EQ(detector.detect(bgra).size(), detector.detect(frames[0]).size());
    EXPECT_TRUE(detector.detect(cv::Mat()).empty());
}

TEST(PersonDetectorTest, ClassicalFallbackWithoutTheNetwork)
{
    cv::setNumThreads(2);
    // An empty search path finds no network files, which forces the classical backend.
    PersonDetector detector(ModelSearchPath{});
    ASSERT_EQ(detector.backend(), PersonDetector::Backend::classical);
    EXPECT_FALSE(detector.loadError().empty());
    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 1);
    Score s;
    const auto people = detector.detect(frames[0]);
    for (const DetectedPerson& p : people) {
        EXPECT_GT(p.confidence, 0.0f);
        EXPECT_LT(p.confidence, 1.0f);
    }
    score(s, people, truth.at(1), frames[0].size());
    // One match in the frame is enough here, since the fallback is not held to the network's
    // recall and precision.
    EXPECT_GE(s.truePositives, 1);
}

TEST(PersonDetectorTest, AMissingOrUnreadableNetworkIsNamed)
{
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(VARN_SOURCE_DIR) / "App" / "Resources" / "Models";
    const std::string cfg = PersonDetector::networkConfigFile, weights = PersonDetector::networkWeightsFile;
    // One state of the model folder and the problem text it must lead to. When garbled is set, the
    // weights file is written with junk text instead of being copied.
    struct Case {
        bool withConfig, withWeights, garbled;
        std::string problem;
    };
    const Case cases[] = {
        {false, false, false, "person model missing: " + cfg + ", " + weights},
        {true, false, false, "person model missing: " + weights},
        {false, true, false, "person model missing: " + cfg},
        {true, true, true, "person model unreadable: " + weights},
        {true, true, false, ""},
    };
    // One folder per process: ctest runs this binary twice at once (the portable run).
    const fs::path root = fs::path(VARN_TEST_BINARY_DIR) / ("person-model-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        // Starts from an empty folder, so that files of the previous case cannot satisfy this one.
        fs::remove_all(root);
        // Neither copy_file nor ofstream creates folders, so this one has to exist first.
        fs::create_directories(root / "Person");
        if (c.withConfig) fs::copy_file(shipped / cfg, root / cfg);
        if (c.withWeights && !c.garbled) fs::copy_file(shipped / weights, root / weights);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the detector reads it.
        if (c.garbled) std::ofstream(root / weights) << "not a network";
        const PersonDetector detector(ModelSearchPath({root}));
        EXPECT_EQ(detector.modelProblem(), c.problem);
        EXPECT_EQ(detector.backend(), c.problem.empty() ? PersonDetector::Backend::network
                                                        : PersonDetector::Backend::classical);
        if (!c.problem.empty()) {
            // rfind with position 0 tests for a prefix: the load error begins with the problem
            // text and may go on with details.
            EXPECT_EQ(detector.loadError().rfind(c.problem, 0), 0u) << detector.loadError();
        }
    }
    fs::remove_all(root);
}

TEST(PersonDetectorTest, NetworkInputKeepsTheFrameAspect)
{
    // The second argument is a pixel budget, to be spent in the shape of the frame with sides that
    // are multiples of 32. For 1280x720 and 196608 pixels the exact size would be about 591x333,
    // which becomes 576x320. A frame without a size gets 512x384.
    EXPECT_EQ(PersonDetector::networkInputSize({768, 576}, 512 * 384), cv::Size(512, 384));
    EXPECT_EQ(PersonDetector::networkInputSize({1280, 720}, 512 * 384), cv::Size(576, 320));
    EXPECT_EQ(PersonDetector::networkInputSize({0, 0}, 512 * 384), cv::Size(512, 384));
    const int standard = PersonDetector::Config{}.inputPixels;
    EXPECT_EQ(PersonDetector::networkInputSize({768, 576}, standard), cv::Size(544, 416));
    EXPECT_EQ(PersonDetector::networkInputSize({1280, 720}, standard), cv::Size(640, 352));
}

TEST(BodyPoseEstimatorTest, HeadCandidatesLieAtTheTopOfTheirPerson)
{
    cv::setNumThreads(2);
    BodyPoseEstimator poses(test::repositoryModels());
    EXPECT_EQ(poses.backend(), BodyPoseEstimator::Backend::faceNetwork);
    BodyPoseEstimator cascades(ModelSearchPath{});
    EXPECT_NE(cascades.backend(), BodyPoseEstimator::Backend::faceNetwork);

    // The head region is the top of the box, a little wider, clipped to the frame.
    const cv::Rect region = BodyPoseEstimator::headRegion({0.0, 0.5, 0.2, 0.5}, {100, 100});
    EXPECT_EQ(region, cv::Rect(0, 0, 22, 18));

    const auto truth = testing::loadGroundTruth();
    const auto frames = testing::loadFrames(1, 121);
    for (BodyPoseEstimator* estimator : {&poses, &cascades}) {
        for (int n = 1; n <= 121; n += 20) {
            const cv::Mat& frame = frames[size_t(n - 1)];
            std::vector<NormalizedRect> people;
            // Uses the annotated boxes as people, so the result depends on the head step and not
            // on the person detector.
            for (const GroundTruthBox& b : truth.at(n)) people.push_back(vision::fromPixels(b.pixels, frame.size()));
            for (const HeadCandidate& c : estimator->headCandidates(frame, people)) {
                // The candidate has to lie within 0.05 of some person's head, in normalized units.
                // Starting at 1 makes the check fail if the frame has no people to compare with.
                double nearest = 1;
                for (const NormalizedRect& p : people) nearest = std::min(nearest, HeadEstimator::distance(c.point, p));
                EXPECT_LE(nearest, 0.05);
                // The width is optional, and its range is checked when the estimator gives one.
                if (c.widthN) {
                    EXPECT_GT(*c.widthN, 0.0);
                    EXPECT_LT(*c.widthN, 0.2);
                }
            }
        }
    }
    EXPECT_TRUE(poses.headCandidates(frames[0], {}).empty());
}

}  // namespace
}  // namespace varn
