/*
 * Tests the two providers that run on model files: a tracker that searches a crop around its last
 * box, and an embedding provider that turns a person's crop into a vector for telling people
 * apart. Their pure steps, such as decoding outputs and choosing the crop, are checked with small
 * numbers worked out by hand. Both load their models in the background, so tests call
 * waitUntilLoaded before relying on a result. The tracker then runs on tiny generated networks
 * with a white block as target, and both providers run with the repository's models on the vtest
 * video.
 */
#include "Varn/vision/FEARHotPathTracker.hpp"
#include "Varn/vision/FrameImage.hpp"
#include "Varn/vision/ImageGeometry.hpp"
#include "Varn/vision/OSNetReIDProvider.hpp"
#include "core/base/Log.hpp"
#include "tests/support/TestMaterial.hpp"
#include "tests/vision/VtestFixture.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

using namespace varn;
namespace fs = std::filesystem;

namespace {

// Captures log lines for the duration of a test.
struct LogCapture {
    // Guards lines, since a model's load may log from another thread while the test reads.
    std::mutex mutex;
    std::vector<std::string> lines;
    LogCapture()
    {
        // The sink keeps a pointer to this object. Tests declare the capture before the provider,
        // so it is in place when the load starts and outlives the provider.
        log::setSink([this](const log::Entry& e) {
            std::lock_guard lock(mutex);
            lines.push_back(e.message);
        });
    }
    // Removes the sink before the members it writes to are destroyed. A sink that was set earlier
    // is not put back.
    ~LogCapture() { log::setSink(nullptr); }
    // Returns a copy under the lock; the captured lines stay in place.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The tiny tracker networks, written by the generator script with Debian's python3-onnx.
std::optional<fs::path> fearFixtures(std::string* why)
{
    // The networks are generated once per process and the outcome is kept, failure included, so
    // later callers get the same folder or the same reason without running the script again.
    static std::optional<fs::path> dir;
    static std::string reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // One folder per process: this binary also runs as the portable suite, maybe at once.
        const fs::path out = fs::path(VARN_TEST_BINARY_DIR) / ("fear_fixtures-" + std::to_string(::getpid()));
        struct RemovedAtExit {
            fs::path path;
            ~RemovedAtExit()
            {
                // The error code overload keeps a failed removal from throwing out of a destructor
                // at exit.
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        };
        // Set up before the script runs, so that a folder left half written by a failed run is
        // removed as well.
        static const RemovedAtExit cleanup{out};
        const fs::path script = fs::path(__FILE__).parent_path() / "make_fear_fixtures.py";
        const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + (out / "FEAR").string() + "'";
        // A zero exit status alone is not enough, the network file must exist too. The result is
        // the folder above FEAR, because the tracker looks up its files as FEAR/ plus the name.
        if (std::system(command.c_str()) == 0 && fs::exists(out / "FEAR" / "FEARTracker.onnx")) dir = out;
        else reason = "could not run " + command + " (python3-onnx missing?)";
    }
    if (!dir && why) *why = reason;
    return dir;
}

// 320x240 black frame with a white block at pixels (x, y, 20, 40).
cv::Mat blockFrame(int x, int y)
{
    cv::Mat frame = cv::Mat::zeros(240, 320, CV_8UC3);
    cv::rectangle(frame, cv::Rect(x, y, 20, 40), cv::Scalar(255, 255, 255), cv::FILLED);
    return frame;
}

// Pixel rows count downwards and normalized y upwards. In a 320x240 frame the box (140, 100, 20,
// 40) has its lower edge at row 140, so y is (240 - 140) / 240 = 0.417.
NormalizedRect rectOf(const cv::Rect2d& px, cv::Size size)
{
    return vision::fromPixels(px, size);
}

}  // namespace

TEST(FEARDecode, UsesTheColumnCountOnNonSquareGrids)
{
    // 2 rows x 3 columns; the peak is cell 4 = row 1, column 1 -> position (16, 16).
    const std::vector<int> cls = {1, 1, 2, 3}, bbox = {1, 4, 2, 3};
    const float scores[6] = {0, 1, 2, 0, 3, 0};
    // Four planes of six cells, one plane per side of the box: the value for side s at cell c lies
    // at s * 6 + c, here at 4, 10, 16 and 22.
    std::vector<float> dist(24, 0);
    dist[0 * 6 + 4] = 4;   // left
    dist[1 * 6 + 4] = 5;   // top
    dist[2 * 6 + 4] = 6;   // right
    dist[3 * 6 + 4] = 7;   // bottom
    const auto peak = FEARHotPathTracker::decodeOutputs(cls, scores, 6, bbox, dist.data(), dist.size());
    ASSERT_TRUE(peak);
    // From position (16, 16) the box reaches 4 left and 6 right, 5 up and 7 down: x = 12, y = 11,
    // width 10, height 12. Taking 2 as the column count would put cell 4 at row 2, column 0, and x
    // would be -4.
    EXPECT_EQ(peak->box, cv::Rect2d(12, 11, 10, 12));
    // The raw score 3 goes through the logistic function and gives about 0.953.
    EXPECT_NEAR(peak->confidence, 1 / (1 + std::exp(-3.0)), 1e-6);

    const float ties[6] = {2, 2, 0, 0, 0, 2};  // first index on ties
    // Cells 0, 1 and 5 tie. Cell 0 has zero distances and gives x = 0, while cell 1 would give 16
    // and cell 5 would give 32.
    EXPECT_EQ(FEARHotPathTracker::decodeOutputs(cls, ties, 6, bbox, dist.data(), dist.size())->box.x, 0);
    // Shapes and counts that do not agree give no result: three dimensions instead of four, 5
    // scores for 6 cells, 23 distances instead of 24, and a grid without rows.
    EXPECT_FALSE(FEARHotPathTracker::decodeOutputs({1, 2, 3}, scores, 6, bbox, dist.data(), dist.size()));
    EXPECT_FALSE(FEARHotPathTracker::decodeOutputs(cls, scores, 5, bbox, dist.data(), dist.size()));
    EXPECT_FALSE(FEARHotPathTracker::decodeOutputs(cls, scores, 6, bbox, dist.data(), 23));
    EXPECT_FALSE(FEARHotPathTracker::decodeOutputs({1, 1, 0, 3}, scores, 6, bbox, dist.data(), dist.size()));
}

TEST(FEARHotPathTracker, CropPadsWithTheGivenColour)
{
    const cv::Mat frame = blockFrame(0, 0);
    cv::Mat out;
    // A box at the frame's top-left corner: the window reaches outside, which shows the padding.
    const auto window = FEARHotPathTracker::cropSquare(frame, 64, {0, 0, 20, 40}, 0.5, cv::Scalar(10, 20, 30), out);
    ASSERT_TRUE(window);
    // The factor 0.5 adds half the box's own size on each side: 10 pixels left and right, 20 above
    // and below.
    EXPECT_EQ(*window, cv::Rect2d(-10, -20, 40, 80));
    EXPECT_EQ(out.at<cv::Vec3b>(2, 2), cv::Vec3b(10, 20, 30));
    // The 40x80 window is stretched to 64x64, so crop pixel (32, 32) comes from frame pixel (10,
    // 20), the middle of the white block. Pixel (2, 2) above comes from outside the frame and has
    // the padding colour.
    EXPECT_EQ(out.at<cv::Vec3b>(32, 32), cv::Vec3b(255, 255, 255));
    // A box without width is refused, and so is one whose window, here from x = 398 on, lies
    // wholly beyond the 320 pixel wide frame.
    EXPECT_FALSE(FEARHotPathTracker::cropSquare(frame, 64, {0, 0, 0, 40}, 0.5, {}, out));
    EXPECT_FALSE(FEARHotPathTracker::cropSquare(frame, 64, {400, 10, 10, 10}, 0.2, {}, out));

    // From a camera frame only the window's part is converted to colour; the crop is the one
    // of the whole converted frame, inside the frame and at its edges.
    const CameraFrame camera = vision::frameFromImage(blockFrame(150, 100), 0, 0, /*nv12*/ true);
    // With factor 2 the first window covers 110 to 210 across and 20 to 220 down, inside the
    // frame. The second reaches past the left and top edges, the third past the right and bottom
    // ones.
    for (const cv::Rect2d box : {cv::Rect2d(150, 100, 20, 40), cv::Rect2d(3.5, 0, 20, 40), cv::Rect2d(301, 201, 19, 39)}) {
        cv::Mat fromRegion, fromWhole;
        ASSERT_TRUE(FEARHotPathTracker::cropSquare(vision::FrameView(camera.pixelBuffer), 256, box, 2.0,
                                                   cv::Scalar(10, 20, 30), fromRegion));
        const cv::Mat whole = vision::FrameView(camera.pixelBuffer).bgr().clone();
        ASSERT_TRUE(FEARHotPathTracker::cropSquare(whole, 256, box, 2.0, cv::Scalar(10, 20, 30), fromWhole));
        // The largest difference must be zero, so converting just a part may not change a single
        // pixel, not even at the border with the padding.
        EXPECT_EQ(cv::norm(fromRegion, fromWhole, cv::NORM_INF), 0) << box;
    }
}

TEST(FEARHotPathTracker, MissingModelsFailStart)
{
    LogCapture log;
    FEARHotPathTracker tracker(ModelSearchPath({fs::path(VARN_TEST_BINARY_DIR) / "no-models-here"}));
    EXPECT_EQ(tracker.waitUntilLoaded(), ModelLoadStatus::failed);
    const cv::Mat frame = blockFrame(140, 100);
    EXPECT_FALSE(tracker.start(frame, rectOf({140, 100, 20, 40}, frame.size())));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.track(frame, 0));
    const auto lines = log.take();
    // The failed load is logged once; the start and track calls after it add no lines of their
    // own.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("FEARHotPathTracker: model load failed \u2014 FEAR/FEARTrackerInit.onnx", 0), 0u) << lines[0];
}

TEST(FEARHotPathTracker, TracksWithFixtureNetworks)
{
    std::string why;
    const auto dir = fearFixtures(&why);
    if (!dir) GTEST_SKIP() << why;
    FEARHotPathTracker tracker(ModelSearchPath({*dir}));
    ASSERT_EQ(tracker.waitUntilLoaded(), ModelLoadStatus::loaded);
    EXPECT_EQ(tracker.name(), "fear");
    // This tracker is not restarted from detections, so it has to hold its target by itself.
    EXPECT_FALSE(tracker.reanchorsOnDetections());

    const cv::Mat first = blockFrame(140, 100);
    const NormalizedRect box = rectOf({140, 100, 20, 40}, first.size());
    ASSERT_TRUE(tracker.start(first, box));
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.currentBox(), box);

    // The block moves 10 pixels to the right, which puts its centre at (160, 120).
    const cv::Mat moved = blockFrame(150, 100);
    const auto result = tracker.track(moved, 0);
    ASSERT_TRUE(result);
    EXPECT_GT(result->confidence, 0.99f);
    const cv::Rect2d px = vision::toPixels(result->box, moved.size());
    const double cx = px.x + px.width / 2, cy = px.y + px.height / 2;
    // The centre of the found box has to lie within the moved block, 150 to 170 across and 100 to
    // 140 down.
    EXPECT_GE(cx, 150);
    EXPECT_LE(cx, 170);
    EXPECT_GE(cy, 100);
    EXPECT_LE(cy, 140);
    EXPECT_EQ(tracker.currentBox(), result->box);

    // Below the confidence threshold (nothing bright anywhere): no box, still tracking, box kept.
    const cv::Mat dark = cv::Mat::zeros(240, 320, CV_8UC3);
    EXPECT_FALSE(tracker.track(dark, 0));
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.currentBox(), result->box);

    // A failed start clears the target rather than keeping the old one.
    EXPECT_FALSE(tracker.start(moved, NormalizedRect{0.5, 0.5, 0, 0.1}));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.currentBox());

    // A new start works on the same tracker after a failed one, and reset then drops the target.
    ASSERT_TRUE(tracker.start(moved, rectOf({150, 100, 20, 40}, moved.size())));
    tracker.reset();
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_FALSE(tracker.track(moved, 0));
}

// The shipped networks follow each person annotated in frames 1 and 11 of vtest frame by frame,
// without restarts: a wrong colour order, pixel scale or crop would lose them within frames.
TEST(FEARHotPathTracker, FollowsPeopleOnVtestWithTheShippedNetworks)
{
    FEARHotPathTracker tracker(test::repositoryModels());
    ASSERT_EQ(tracker.waitUntilLoaded(), ModelLoadStatus::loaded);
    const auto truth = varn::testing::loadGroundTruth();
    const std::vector<cv::Mat> frames = varn::testing::loadFrames(1, 11);
    ASSERT_EQ(frames.size(), 11u);
    const cv::Size size = frames[0].size();
    int people = 0;
    for (const auto& first : truth.at(1)) {
        const auto& last = truth.at(11);
        const auto end = std::find_if(last.begin(), last.end(), [&](const auto& b) { return b.id == first.id; });
        // People who have no annotation in frame 11 have nothing to compare with and are skipped.
        if (end == last.end()) continue;
        ++people;
        ASSERT_TRUE(tracker.start(frames[0], rectOf(first.pixels, size))) << "person " << first.id;
        std::optional<TrackedBox> tracked;
        // Each answer replaces the last, so a box from an earlier frame cannot pass for the final
        // one. A frame without a box does not stop the loop as long as the tracker still holds its
        // target.
        for (size_t k = 1; k < frames.size() && tracker.isTracking(); ++k) tracked = tracker.track(frames[k], k / 25.0);
        ASSERT_TRUE(tracked) << "person " << first.id;
        EXPECT_GE(tracked->confidence, tracker.lostConfidenceThreshold());
        EXPECT_GE(varn::testing::iou(vision::toPixels(tracked->box, size), end->pixels), 0.5) << "person " << first.id;
    }
    // Keeps the test from passing when hardly anyone was found in both frames.
    EXPECT_GE(people, 3);
}

TEST(OSNetReIDProvider, CropGeometry)
{
    const cv::Size size(200, 100);
    EXPECT_EQ(OSNetReIDProvider::cropRect({0, 0, 1, 1}, size), cv::Rect(0, 0, 200, 100));  // grown, clipped back
    // In pixels the box spans 50 to 150 across and, with y turned over, rows 30 to 50. Growing it
    // by 5 percent of its size on each side gives 45 to 155 and 29 to 51.
    EXPECT_EQ(OSNetReIDProvider::cropRect({0.25, 0.5, 0.5, 0.2}, size), cv::Rect(45, 29, 110, 22));
    EXPECT_FALSE(OSNetReIDProvider::cropRect({0.25, 0.5, 0, 0.2}, size));
    // At the corner: clipped to the frame before the 2-pixel test.
    EXPECT_EQ(OSNetReIDProvider::cropRect({-0.02, 0.9, 0.04, 0.1}, size), cv::Rect(0, 0, 5, 11));
    // Here 1.25 pixels of width are left after clipping, too few, although the grown box was 5.5
    // pixels wide.
    EXPECT_FALSE(OSNetReIDProvider::cropRect({-0.02, 0.9, 0.025, 0.1}, size));

    // A zero vector has no direction and cannot be scaled to length 1, so there is no result; (3,
    // 4) has length 5 and becomes (0.6, 0.8).
    EXPECT_FALSE(OSNetReIDProvider::unitVector(cv::Mat::zeros(1, 8, CV_32F)));
    const cv::Mat v = (cv::Mat_<float>(1, 2) << 3, 4);
    EXPECT_EQ(*OSNetReIDProvider::unitVector(v), (std::vector<float>{0.6f, 0.8f}));
}

TEST(OSNetReIDProvider, MissingModelAnswersNothing)
{
    LogCapture log;
    OSNetReIDProvider provider(ModelSearchPath({fs::path(VARN_TEST_BINARY_DIR) / "no-models-here"}));
    EXPECT_EQ(provider.name(), "osnet-x0.25");
    EXPECT_EQ(provider.waitUntilLoaded(), ModelLoadStatus::failed);
    EXPECT_EQ(provider.modelStatus(), ModelLoadStatus::failed);
    // After a failed load the provider answers nothing and logs no second line.
    EXPECT_FALSE(provider.embedding(blockFrame(0, 0), {0.1, 0.1, 0.3, 0.5}));
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "OSNetReIDProvider: model load failed \u2014 ReID/OSNet_x0_25.onnx not found on the model search path");
}

TEST(OSNetReIDProvider, EmbeddingsSeparatePeopleOnVtest)
{
    OSNetReIDProvider provider(test::repositoryModels());
    // Until the load ends the provider answers nothing instead of waiting.
    if (provider.modelStatus() == ModelLoadStatus::loading) {
        EXPECT_FALSE(provider.embedding(blockFrame(0, 0), {0.1, 0.1, 0.3, 0.5}));
    }
    ASSERT_EQ(provider.waitUntilLoaded(), ModelLoadStatus::loaded) << provider.loadError();

    cv::VideoCapture capture(test::vtestVideoPath());
    cv::Mat frame, f1, f21;
    // Decodes in order up to frame 21 and keeps two copies, as read may reuse the frame's buffer.
    for (int n = 1; n <= 21 && capture.read(frame); ++n) {
        if (n == 1) f1 = frame.clone();
        if (n == 21) f21 = frame.clone();
    }
    ASSERT_FALSE(f21.empty());
    // Ground-truth boxes (1-based pixels) of two people in frames 1 and 21.
    std::map<std::pair<int, int>, cv::Rect2d> gt;
    FILE* f = std::fopen(test::testDataPath("vtest_gt_subset.txt").c_str(), "r");
    ASSERT_TRUE(f);
    int fr = 0, id = 0;
    double l = 0, t = 0, w = 0, h = 0;
    while (std::fscanf(f, "%d,%d,%lf,%lf,%lf,%lf", &fr, &id, &l, &t, &w, &h) == 6)
        if (fr == 1 || fr == 21) gt[{fr, id}] = cv::Rect2d(l - 1, t - 1, w, h);
    std::fclose(f);
    // People annotated in both frames and taller than 80 pixels in frame 1, in rising order of id
    // because the map is sorted by frame and then id.
    std::vector<int> ids;
    for (const auto& [key, box] : gt)
        if (key.first == 1 && gt.count({21, key.second}) && box.height > 80) ids.push_back(key.second);
    // The comparison below needs two people, ids[0] and ids[1].
    ASSERT_GE(ids.size(), 2u);

    auto embed = [&](const cv::Mat& image, int frameNo, int who) {
        auto e = provider.embedding(image, rectOf(gt[{frameNo, who}], image.size()));
        EXPECT_TRUE(e);
        // An absent embedding is already recorded as a failure; 512 zeros let the remaining checks
        // run without reading past an empty vector.
        return e.value_or(std::vector<float>(512, 0));
    };
    // The plain dot product equals the cosine because the embeddings have length 1, which the
    // check of now against itself confirms.
    auto cosine = [](const std::vector<float>& a, const std::vector<float>& b) {
        double s = 0;
        for (size_t i = 0; i < a.size(); ++i) s += double(a[i]) * b[i];
        return s;
    };
    // Each person in frame 1 looks more like themself 20 frames later than like the other one.
    for (int k = 0; k < 2; ++k) {
        // The second round swaps the roles, so both people are tested against each other.
        const int me = ids[size_t(k)], other = ids[size_t(1 - k)];
        const auto now = embed(f1, 1, me), later = embed(f21, 21, me), them = embed(f21, 21, other);
        ASSERT_EQ(now.size(), 512u);
        EXPECT_NEAR(cosine(now, now), 1.0, 1e-5);
        EXPECT_GT(cosine(now, later), cosine(now, them)) << me;
    }
}
