// Ground-truth person boxes as the replay benches read them: one box a line
// "frame,id,left,top,width,height", 1-based pixels, frame n the n-th decoded frame.
#pragma once

#include <opencv2/core.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace varn::bench {

struct GroundTruthRow {
    int frame = 0, id = 0;
    double left = 0, top = 0, width = 0, height = 0;  // fractions of the frame, top-left space
};

// The rows of `path` for frames of `frame` size, mirrored left to right when asked; none when the
// file cannot be read.
inline std::vector<GroundTruthRow> readGroundTruthRows(const std::string& path, cv::Size frame, bool mirrored)
{
    std::vector<GroundTruthRow> rows;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return rows;
    GroundTruthRow r;
    double l = 0, t = 0, w = 0, h = 0;
    const double fw = frame.width, fh = frame.height;
    while (std::fscanf(f, "%d,%d,%lf,%lf,%lf,%lf", &r.frame, &r.id, &l, &t, &w, &h) == 6) {
        r.width = w / fw;
        r.height = h / fh;
        r.top = (t - 1) / fh;
        r.left = mirrored ? 1 - (l - 1) / fw - r.width : (l - 1) / fw;
        rows.push_back(r);
    }
    std::fclose(f);
    return rows;
}

}  // namespace varn::bench
