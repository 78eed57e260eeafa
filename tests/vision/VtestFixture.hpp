// Frames and ground-truth boxes of the vtest.avi sequence for the vision tests.
#pragma once

#include "core/perception/NormalizedRect.hpp"
#include "tests/support/TestMaterial.hpp"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace varn::testing {

// The id stays with a person from frame to frame, which lets tests compare a tracked box with the
// same person later on.
struct GroundTruthBox {
    int id = 0;
    cv::Rect2d pixels;  // top-left origin, 0-based
};

// frame number (1-based, in decoding order) -> boxes
inline std::map<int, std::vector<GroundTruthBox>> loadGroundTruth()
{
    std::map<int, std::vector<GroundTruthBox>> boxes;
    FILE* f = std::fopen(test::testDataPath("vtest_gt_subset.txt").c_str(), "r");
    if (!f) {
        // Records the failure but lets the test go on with an empty map, on which a caller's at()
        // throws.
        ADD_FAILURE() << "cannot read " << test::testDataPath("vtest_gt_subset.txt");
        return boxes;
    }
    int frame = 0, id = 0;
    double left = 0, top = 0, width = 0, height = 0;
    // Reads rows of exactly six fields and stops at the first that does not fit; a seventh column
    // would end the reading after one row.
    while (std::fscanf(f, "%d,%d,%lf,%lf,%lf,%lf", &frame, &id, &left, &top, &width, &height) == 6) {
        // The file counts pixels from 1, so a left edge of 1 becomes 0.
        boxes[frame].push_back({id, cv::Rect2d(left - 1, top - 1, width, height)});
    }
    std::fclose(f);
    return boxes;
}

// Frames first..last (1-based), decoded in order.
inline std::vector<cv::Mat> loadFrames(int first, int last)
{
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(test::vtestVideoPath());
    if (!capture.isOpened())
        ADD_FAILURE() << "cannot open " << test::vtestVideoPath() << " (scripts/setup installs opencv-doc)";
    cv::Mat frame;
    // Decodes from the start even when first is larger, so that numbers match the annotations. A
    // short or unopened video gives fewer frames, which callers check by size.
    for (int n = 1; n <= last && capture.read(frame); ++n) {
        // The clone is needed because read may reuse the buffer of frame.
        if (n >= first) frames.push_back(frame.clone());
    }
    return frames;
}

// Intersection over union: two 10x10 boxes shifted by 5 pixels give 50 / 150 = 0.33. Boxes apart
// give 0, and so do two empty ones, without a division by zero.
inline double iou(const cv::Rect2d& a, const cv::Rect2d& b)
{
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

}  // namespace varn::testing
