// Smooths the subject observations perception delivers before the control engine uses them: box
// centre, box size and head point, each with its own filter state. Two modes: a fixed exponential
// smoother, and an adaptive one-euro filter whose cut-off rises with the measured speed, so a
// still subject is held steady while a moving one is followed with little lag. A step limit caps
// how far the smoothed centre (and head point) may move in one update. The control engine owns
// one in adaptive mode and feeds it every control tick; not synchronised.
#pragma once

#include "core/control/SubjectObservation.hpp"

namespace varn {

class ObservationSmoother {
public:
    enum class Mode { fixed, adaptive };

    static constexpr double minimumTau = 0.001;
    static constexpr double minimumCutoffHz = 0.001;

    // Fixed mode with time constant `tau` seconds; the adaptive parameters keep inert defaults.
    ObservationSmoother(double tau, double maxStepPerFrame);
    // Adaptive (one-euro) mode; cut-offs in hertz, `beta` per unit of speed.
    ObservationSmoother(double minCutoff, double beta, double derivativeCutoff, double maxStepPerFrame);

    // Returns every filter field to its initial value; mode and parameters stay.
    void reset();
    // Smooths one observation over `dt` seconds (see the .cpp for the rules).
    SubjectObservation update(const SubjectObservation& observation, double dt);

    static double exponentialAlpha(double dt, double tau);
    static double oneEuroAlpha(double cutoff, double dt);

    Mode mode() const { return mode_; }
    double tau() const { return tau_; }
    double minCutoff() const { return minCutoff_; }
    double beta() const { return beta_; }
    double derivativeCutoff() const { return derivativeCutoff_; }
    double maxStepPerFrame() const { return maxStepPerFrame_; }
    // Every assignment is limited: the time constant and cut-offs to at least 0.001, the others
    // to at least 0. Changing a parameter keeps the filter state.
    void setTau(double value);
    void setMinCutoff(double value);
    void setBeta(double value);
    void setDerivativeCutoff(double value);
    void setMaxStepPerFrame(double value);

    // Filter state, readable for diagnostics and tests.
    struct State {
        bool seeded = false;
        double centerX = 0.5, centerY = 0.5;
        double width = 0, height = 0;
        double prevRawX = 0.5, prevRawY = 0.5;
        double dxFilt = 0, dyFilt = 0, dwFilt = 0, dhFilt = 0;
        double prevRawW = 0, prevRawH = 0;
        bool headSeeded = false;
        double headSmX = 0.5, headSmY = 0.5;
        double headSmH = 0;
        double prevRawHeadX = 0.5, prevRawHeadY = 0.5;
        double prevRawHeadH = 0;
        double dHeadXFilt = 0, dHeadYFilt = 0, dHeadHFilt = 0;

        bool operator==(const State&) const = default;
    };
    const State& state() const { return s_; }

    bool operator==(const ObservationSmoother&) const = default;

private:
    struct Head {
        bool present = false;
        double x = 0, y = 0;
        std::optional<double> height;
    };
    Head updateHead(const SubjectObservation& observation, double dt);
    void resetHead();
    // Moves (x, y) by (dx, dy), shortened to maxStepPerFrame when that is set and exceeded.
    void stepLimited(double& x, double& y, double dx, double dy) const;

    Mode mode_;
    double tau_;
    double minCutoff_;
    double beta_;
    double derivativeCutoff_;
    double maxStepPerFrame_;
    State s_;
};

}  // namespace varn
