// One point of the tuning simulator's ten-second telemetry trace.
#pragma once

namespace varn {

struct TelemetrySample {
    double time = 0;      // simulation seconds
    double error = 0;     // normalised apparent framing error
    double velocity = 0;  // pan command, degrees per second

    friend bool operator==(const TelemetrySample&, const TelemetrySample&) = default;
};

}  // namespace varn
