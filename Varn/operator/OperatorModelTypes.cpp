/*
 * Turns the dial mode and framing display into text and reads the dial mode back, with rigJog for
 * unknown or absent text.
 */
#include "Varn/operator/OperatorModelTypes.hpp"

namespace varn {

const char* rawValue(DialMode mode) { return mode == DialMode::framingBias ? "framingBias" : "rigJog"; }

DialMode dialModeFromRawValue(const std::optional<std::string>& text)
{
    return text && *text == "framingBias" ? DialMode::framingBias : DialMode::rigJog;
}

const char* rawValue(FramingDisplay display)
{
    return display == FramingDisplay::framed ? "Framed (virtual rig)" : "Full sensor";
}

}  // namespace varn
