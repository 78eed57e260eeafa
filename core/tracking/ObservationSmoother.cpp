/*
 * Filters a subject's box and head point over time, with separate seeded states so that a lost
 * head restarts without disturbing the box. An unlocked observation clears both states and passes
 * through unchanged, while an unusable box is answered from what is stored. The first usable box
 * seeds the state, and later ones close part of the gap to the raw value, by a share that
 * exponentialAlpha or oneEuroAlpha derives from the elapsed time. The head is handled after the
 * box by the same scheme. Observations must arrive in time order, because each result builds on
 * the previous one.
 */
#include "core/tracking/ObservationSmoother.hpp"

#include "core/tracking/Bounds.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace varn {

namespace {

bool finite(const std::optional<double>& v)
{
    return v && std::isfinite(*v);
}

}  // namespace

ObservationSmoother::ObservationSmoother(double tau, double maxStepPerFrame)
    : mode_(Mode::fixed), tau_(atLeast(minimumTau, tau)), minCutoff_(1.2), beta_(1.5), derivativeCutoff_(1.0),
      maxStepPerFrame_(atLeast(0, maxStepPerFrame))
{
}

ObservationSmoother::ObservationSmoother(double minCutoff, double beta, double derivativeCutoff, double maxStepPerFrame)
    : mode_(Mode::adaptive), tau_(0.18), minCutoff_(atLeast(minimumCutoffHz, minCutoff)), beta_(atLeast(0, beta)),
      derivativeCutoff_(atLeast(minimumCutoffHz, derivativeCutoff)), maxStepPerFrame_(atLeast(0, maxStepPerFrame))
{
}

void ObservationSmoother::setTau(double value)
{
    tau_ = atLeast(minimumTau, value);
}
void ObservationSmoother::setMinCutoff(double value)
{
    minCutoff_ = atLeast(minimumCutoffHz, value);
}
void ObservationSmoother::setBeta(double value)
{
    beta_ = atLeast(0, value);
}
void ObservationSmoother::setDerivativeCutoff(double value)
{
    derivativeCutoff_ = atLeast(minimumCutoffHz, value);
}
void ObservationSmoother::setMaxStepPerFrame(double value)
{
    maxStepPerFrame_ = atLeast(0, value);
}

void ObservationSmoother::reset()
{
    s_ = State{};
}

// Restores the head fields alone, so the box filter keeps running when the head disappears. A head
// field added to State has to be added here as well, or it would survive the loss of the head.
void ObservationSmoother::resetHead()
{
    const State initial;
    s_.headSeeded = initial.headSeeded;
    s_.headSmX = initial.headSmX;
    s_.headSmY = initial.headSmY;
    s_.headSmH = initial.headSmH;
    s_.prevRawHeadX = initial.prevRawHeadX;
    s_.prevRawHeadY = initial.prevRawHeadY;
    s_.prevRawHeadH = initial.prevRawHeadH;
    s_.dHeadXFilt = initial.dHeadXFilt;
    s_.dHeadYFilt = initial.dHeadYFilt;
    s_.dHeadHFilt = initial.dHeadHFilt;
}

double ObservationSmoother::exponentialAlpha(double dt, double tau)
{
    // The negated comparisons here and below also catch NaN, which would pass a plain "tau <= 0"
    // test.
    if (!(tau > 0)) return 1;
    if (!(dt > 0)) return 0;
    // This is the share of the gap closed in dt: 0.1 s with a time constant of 0.18 s gives 1 -
    // exp(-0.556), about 0.43.
    return std::clamp(1 - std::exp(-dt / tau), 0.0, 1.0);
}

double ObservationSmoother::oneEuroAlpha(double cutoff, double dt)
{
    if (!(dt > 0)) return 0;
    // Converts the cut-off to a time constant: 1 Hz gives 0.159 s, and a dt of 0.04 s then yields
    // an alpha of about 0.2.
    const double t = 1 / (2 * std::numbers::pi * atLeast(0.001, cutoff));
    return std::clamp(1 / (1 + t / dt), 0.0, 1.0);
}

void ObservationSmoother::stepLimited(double& x, double& y, double dx, double dy) const
{
    if (maxStepPerFrame_ > 0) {
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length > maxStepPerFrame_) {
            // One factor for both components keeps the direction: a step of (0.03, 0.04) has
            // length 0.05, so a limit of 0.025 halves it to (0.015, 0.02).
            const double scale = maxStepPerFrame_ / length;
            dx *= scale;
            dy *= scale;
        }
    }
    x += dx;
    y += dy;
}

ObservationSmoother::Head ObservationSmoother::updateHead(const SubjectObservation& o, double dt)
{
    if (!finite(o.headX) || !finite(o.headY)) {
        resetHead();
        return {};
    }
    const double rawX = *o.headX, rawY = *o.headY;
    const std::optional<double> h = finite(o.headHeight) ? o.headHeight : std::nullopt;

    if (!s_.headSeeded) {
        s_.headSeeded = true;
        s_.headSmX = s_.prevRawHeadX = rawX;
        s_.headSmY = s_.prevRawHeadY = rawY;
        // A smoothed height of 0 doubles as "no height yet"; the returns further down report a
        // height from state when it is above 0.
        s_.headSmH = s_.prevRawHeadH = h.value_or(0);
        s_.dHeadXFilt = s_.dHeadYFilt = s_.dHeadHFilt = 0;
        return {true, rawX, rawY, h};
    }

    if (mode_ == Mode::fixed) {
        const double a = exponentialAlpha(dt, tau_);
        stepLimited(s_.headSmX, s_.headSmY, a * (rawX - s_.headSmX), a * (rawY - s_.headSmY));
        if (h) {
            s_.headSmH += a * (*h - s_.headSmH);
            s_.prevRawHeadH = *h;
        }
        s_.prevRawHeadX = rawX;
        s_.prevRawHeadY = rawY;
    } else if (dt > 0) {
        // Speeds come from consecutive raw positions rather than smoothed ones, and are low-passed
        // themselves. The previous raw values may be replaced only after the differences are
        // taken.
        const double ad = oneEuroAlpha(derivativeCutoff_, dt);
        s_.dHeadXFilt += ad * ((rawX - s_.prevRawHeadX) / dt - s_.dHeadXFilt);
        s_.dHeadYFilt += ad * ((rawY - s_.prevRawHeadY) / dt - s_.dHeadYFilt);
        if (h) {
            s_.dHeadHFilt += ad * ((*h - s_.prevRawHeadH) / dt - s_.dHeadHFilt);
            s_.prevRawHeadH = *h;
        }
        s_.prevRawHeadX = rawX;
        s_.prevRawHeadY = rawY;
        // Each axis gets a cut-off from its own speed: with a minimum of 1.2 Hz and a beta of 1.5,
        // a speed of 2 raises it to 4.2 Hz.
        const double ax = oneEuroAlpha(minCutoff_ + beta_ * std::abs(s_.dHeadXFilt), dt);
        const double ay = oneEuroAlpha(minCutoff_ + beta_ * std::abs(s_.dHeadYFilt), dt);
        stepLimited(s_.headSmX, s_.headSmY, ax * (rawX - s_.headSmX), ay * (rawY - s_.headSmY));
        if (h) s_.headSmH += oneEuroAlpha(minCutoff_ + beta_ * std::abs(s_.dHeadHFilt), dt) * (*h - s_.headSmH);
    } else {
        // No time has passed: the head stays where it was smoothed to.
        const std::optional<double> height =
            h ? std::optional<double>(s_.headSmH) : (s_.headSmH > 0 ? std::optional<double>(s_.headSmH) : std::nullopt);
        return {true, s_.headSmX, s_.headSmY, height};
    }
    return {true, s_.headSmX, s_.headSmY, s_.headSmH > 0 ? std::optional<double>(s_.headSmH) : std::nullopt};
}

SubjectObservation ObservationSmoother::update(const SubjectObservation& o, double dt)
{
    // Dropping the history means the next locked box is taken as it is instead of being blended
    // from an old position.
    if (!o.locked) {
        reset();
        return o;
    }

    SubjectObservation out = o;
    const auto setHead = [&out](const Head& head) {
        out.headX = head.present ? std::optional<double>(head.x) : std::nullopt;
        out.headY = head.present ? std::optional<double>(head.y) : std::nullopt;
        out.headHeight = head.present ? head.height : std::nullopt;
    };

    // Tested before seeding and blending because a NaN, once stored, would persist through every
    // later blend. If no box has been seeded yet, the answer is the State default: centre 0.5, 0.5
    // and size 0.
    if (!std::isfinite(o.centerX) || !std::isfinite(o.centerY) || !std::isfinite(o.width) ||
        !std::isfinite(o.height)) {
        // An unusable box: answer with what is smoothed so far, touching nothing.
        out.centerX = s_.centerX;
        out.centerY = s_.centerY;
        out.width = s_.width;
        out.height = s_.height;
        setHead(s_.headSeeded ? Head{true, s_.headSmX, s_.headSmY,
                                     s_.headSmH > 0 ? std::optional<double>(s_.headSmH) : std::nullopt}
                              : Head{});
        return out;
    }

    if (!s_.seeded) {
        s_.seeded = true;
        s_.centerX = s_.prevRawX = o.centerX;
        s_.centerY = s_.prevRawY = o.centerY;
        s_.width = s_.prevRawW = o.width;
        s_.height = s_.prevRawH = o.height;
        s_.dxFilt = s_.dyFilt = s_.dwFilt = s_.dhFilt = 0;
        // A dt of 0 is enough because the head cannot be seeded before the box, so updateHead
        // either takes the raw head as its seed or reports none.
        setHead(updateHead(o, 0));
        return out;
    }

    // A negative or NaN dt counts as 0. The fixed alpha is then 0 and the adaptive branch is
    // skipped, so the box stays where it is.
    const double step = atLeast(0, dt);
    if (mode_ == Mode::fixed) {
        const double a = exponentialAlpha(step, tau_);
        stepLimited(s_.centerX, s_.centerY, a * (o.centerX - s_.centerX), a * (o.centerY - s_.centerY));
        s_.width += a * (o.width - s_.width);
        s_.height += a * (o.height - s_.height);
    } else if (step > 0) {
        const double ad = oneEuroAlpha(derivativeCutoff_, step);
        s_.dxFilt += ad * ((o.centerX - s_.prevRawX) / step - s_.dxFilt);
        s_.dyFilt += ad * ((o.centerY - s_.prevRawY) / step - s_.dyFilt);
        s_.dwFilt += ad * ((o.width - s_.prevRawW) / step - s_.dwFilt);
        s_.dhFilt += ad * ((o.height - s_.prevRawH) / step - s_.dhFilt);
        s_.prevRawX = o.centerX;
        s_.prevRawY = o.centerY;
        s_.prevRawW = o.width;
        s_.prevRawH = o.height;
        const auto alpha = [&](double rate) { return oneEuroAlpha(minCutoff_ + beta_ * std::abs(rate), step); };
        stepLimited(s_.centerX, s_.centerY, alpha(s_.dxFilt) * (o.centerX - s_.centerX),
                    alpha(s_.dyFilt) * (o.centerY - s_.centerY));
        s_.width += alpha(s_.dwFilt) * (o.width - s_.width);
        s_.height += alpha(s_.dhFilt) * (o.height - s_.height);
    }

    out.centerX = s_.centerX;
    out.centerY = s_.centerY;
    out.width = s_.width;
    out.height = s_.height;
    setHead(updateHead(o, step));
    return out;
}

}  // namespace varn
