// Text formatting that never depends on the process locale (the interface toolkit
// switches LC_NUMERIC at start-up, after which plain snprintf may write "0,5"),
// rounding helpers, and the pan angle wrap.
#pragma once

#include <cstdarg>
#include <string>

namespace varn {

// printf-style formatting with "C"-locale numbers: flags, width, precision (also '*'),
// length modifiers and the conversions d i u o x X c s p f F e E g G a A %.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list args);

// Rounds to `decimals` places, halves away from zero: round(v * 10^d) / 10^d.
double roundHalfAway(double value, int decimals);

// Fixed notation with `decimals` places after rounding halves away from zero.
std::string formatFixed(double value, int decimals);

// Wraps an angle in degrees into [0, 360). A non-finite angle gives 0.
double wrapDegrees(double degrees);
// Wraps an angle in degrees into (-180, 180]. A non-finite angle gives 0.
double wrapDegreesSigned(double degrees);
// A pan angle as the readouts and the event log show it, one form for the heading, the rig's
// feedback and a saved framing: signed, within (-180, 180] once rounded to `decimals` places,
// with a degree sign; a zero carries no minus ("+0.0°", "-10.5°", "+180.0°").
std::string formatPanDegrees(double degrees, int decimals);

}  // namespace varn
