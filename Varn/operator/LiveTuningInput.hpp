// The live tuning file "tuning-input.json": a JSON object with up to 17 numeric members that
// a developer or an outside tool writes to retune a running operator session. This reads one
// file's text into the clamped values it sets and the parts of the operator's log line, in
// the members' fixed order. The operator model polls the file's attributes on the main thread,
// reads it on its file queue with `read` and applies the result back on the main thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn {

struct LiveTuningInput {
    static constexpr const char* fileName = "tuning-input.json";
    // Seventeen numbers take a few hundred bytes; a larger file is refused unread.
    static constexpr std::size_t maxFileBytes = 64 * 1024;
    static constexpr const char* tooLargeReason = "it is larger than 64 KB";

    // Direct controls.
    std::optional<double> strength;      // ffGain, 0...1
    std::optional<double> smoothing;     // ffSmoothingTau, 0.1...0.5
    std::optional<double> gate;          // ffGate, 0.005...0.06
    std::optional<double> release;       // ffReleaseTau, 0.03...0.3
    std::optional<double> deadZone;      // 0.01...0.15
    std::optional<double> posSmooth;     // 0...1
    std::optional<bool> estimator;       // on when not 0
    std::optional<double> estAccel;      // 2...40
    std::optional<double> estLookahead;  // 0...0.15
    std::optional<bool> smooth;          // on when not 0
    // Smooth-tracker values applied after the feel mapping, so that they win over it.
    std::optional<double> smFn;    // 0.2...1.5
    std::optional<double> smPh;    // 0...1
    std::optional<double> smQ;     // 2...30
    std::optional<double> smZeta;  // 0.7...2.5
    // Feel sliders, 0...1.
    std::optional<double> feelSmooth;
    std::optional<double> feelLead;
    std::optional<double> feelResp;

    // "gate=0.0600", "smooth=1", ... for every member present, in member order.
    std::vector<std::string> logParts;
    // Members skipped because their values cannot be represented (a number beyond the range
    // of a double, text that is not UTF-8): "\"gate\" holds a number out of range".
    std::vector<std::string> skipped;

    bool hasEstimatorMember() const { return estimator || estAccel || estLookahead; }
    bool hasSmoothTrackerMember() const { return smooth || smFn || smPh || smQ || smZeta; }
    bool hasFeelMember() const { return feelSmooth || feelLead || feelResp; }
    bool empty() const { return logParts.empty(); }

    // None when the text is not JSON or not an object, with the reason in `whyNot` ("it is not
    // a JSON object", ...). Members of another type than a number (true and false count as 1
    // and 0) and unknown members are skipped silently, members that cannot be represented
    // with their reason in `skipped`.
    static std::optional<LiveTuningInput> parse(const std::string& text, std::string* whyNot = nullptr);
};

// What reading the live tuning file gave: the values, or why the file is ignored.
struct LiveTuningRead {
    std::optional<LiveTuningInput> input;
    std::string ignoredBecause;  // "it cannot be read", ...; empty with input

    // Reads at most LiveTuningInput::maxFileBytes of the file (a larger one is refused
    // without reading it) and parses it. Blocking; any thread.
    static LiveTuningRead from(const std::filesystem::path& path);
};

}  // namespace varn
