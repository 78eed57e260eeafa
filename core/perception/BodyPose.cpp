/*
 * Estimates a head position and, where possible, a width from one pose. Every joint is read
 * through the confidence filter, so later steps only ask whether it is present. Head joints take
 * precedence over the shoulder fallback, and the result is empty when neither gives a usable
 * basis.
 */
#include "core/perception/BodyPose.hpp"

#include <cmath>
#include <vector>

namespace varn {

std::optional<NormalizedPoint> BodyPose::joint(BodyJoint which) const
{
    const std::optional<RecognizedPoint>& p = joints[size_t(which)];
    // Written as a negated >= so that a NaN confidence is rejected too.
    if (!p || !(p->confidence >= headJointMinConfidence)) return std::nullopt;
    return p->location;
}

std::optional<HeadCandidate> headCandidateOf(const BodyPose& pose)
{
    constexpr double minWidth = 0.01;
    const auto leftShoulder = pose.joint(BodyJoint::leftShoulder);
    const auto rightShoulder = pose.joint(BodyJoint::rightShoulder);

    std::optional<double> shoulderWidth;
    if (leftShoulder && rightShoulder) {
        // Only the horizontal distance counts: shoulders 0.2 apart give 0.09. A body seen side-on
        // falls under the minimum and leaves the width empty.
        const double w0 = std::abs(leftShoulder->x - rightShoulder->x) * 0.45;
        if (w0 >= minWidth) shoulderWidth = w0;
    }

    const auto nose = pose.joint(BodyJoint::nose);
    const auto leftEye = pose.joint(BodyJoint::leftEye);
    const auto rightEye = pose.joint(BodyJoint::rightEye);
    const auto leftEar = pose.joint(BodyJoint::leftEar);
    const auto rightEar = pose.joint(BodyJoint::rightEar);

    std::vector<NormalizedPoint> headJoints;
    for (const auto& j : {nose, leftEye, rightEye, leftEar, rightEar}) {
        if (j) headJoints.push_back(*j);
    }

    if (!headJoints.empty()) {
        HeadCandidate candidate;
        for (const NormalizedPoint& p : headJoints) {
            candidate.point.x += p.x;
            candidate.point.y += p.y;
        }
        candidate.point.x /= double(headJoints.size());
        candidate.point.y /= double(headJoints.size());

        auto usable = [&](std::optional<double> w) { return w && *w >= minWidth ? w : std::nullopt; };
        std::optional<double> width;
        // Widths are tried in order, and one under minWidth passes the turn to the next. Ears 0.08
        // apart give 0.092; ears nearly in line fall through to nose and ear.
        if (leftEar && rightEar) width = usable(std::abs(leftEar->x - rightEar->x) * 1.15);
        if (!width && nose && (leftEar || rightEar)) {
            const NormalizedPoint ear = leftEar ? *leftEar : *rightEar;
            width = usable(std::abs(ear.x - nose->x) * 1.6);
        }
        if (!width && leftEye && rightEye) width = usable(std::abs(leftEye->x - rightEye->x) * 2.2);
        if (!width) width = shoulderWidth;
        candidate.widthN = width;
        return candidate;
    }

    if (leftShoulder && rightShoulder) {
        const double s = std::hypot(leftShoulder->x - rightShoulder->x, leftShoulder->y - rightShoulder->y);
        // This span includes the vertical part, so steeply tilted shoulders can pass here while
        // shoulderWidth is empty; the candidate then has a point but no width.
        if (s > minWidth) {
            HeadCandidate candidate;
            if (const auto neck = pose.joint(BodyJoint::neck)) {
                candidate.point = {neck->x, neck->y + 0.55 * s};
            } else {
                candidate.point = {(leftShoulder->x + rightShoulder->x) / 2,
                                   (leftShoulder->y + rightShoulder->y) / 2 + 0.75 * s};
            }
            candidate.widthN = shoulderWidth;
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace varn
