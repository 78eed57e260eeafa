// Bench clip control: the scenario's folder name, starting and stopping a clip, and noticing
// a clip that the recorder ended by itself.
#include "Varn/operator/OperatorModel.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace varn {

namespace {

// Decodes one UTF-8 sequence at `i`; a malformed byte counts as one character of its own.
char32_t nextCodePoint(const std::string& s, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    // The lead byte's high bits give the length: 0xC3 shifted right by 5 is 0x6, so two bytes. A
    // continuation byte such as 0xA9 fits no case and gives 0.
    int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + size_t(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits: for length 2 it is 0x1F, so 0xC3 leaves 0x03,
    // and a following 0xA9 makes 0xE9.
    char32_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
        if ((byte(i + size_t(k)) & 0xC0) != 0x80) {
            // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh: in
            // 0xC3 followed by 'a', the 'a' still counts as a letter.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + size_t(k)) & 0x3F);
    }
    i += size_t(length);
    return cp;
}

// Letters and numbers in the Unicode sense, through the C.UTF-8 character classes.
bool isLetterOrNumber(char32_t cp)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // Must come before the fallback below, which would otherwise accept malformed bytes as letters
    // when the locale is missing.
    if (cp == 0xFFFD) return false;
    if (utf8 != locale_t(nullptr)) return iswalnum_l(wint_t(cp), utf8) != 0;
    return true;
}

}  // namespace

std::string OperatorModel::clipScenarioId() const { return clipScenarioId(clipScenario_, clipCustomLabel_); }

// Keeps letters and numbers with their case and turns each run of other characters into one
// hyphen, so " Wide  shot!" becomes "Wide-shot". A label with nothing usable falls back to
// "custom".
std::string OperatorModel::clipScenarioId(const std::string& scenario, const std::string& customLabel)
{
    if (scenario != "custom") return scenario;
    std::string id;
    for (size_t i = 0; i < customLabel.size();) {
        const size_t start = i;
        const char32_t cp = nextCodePoint(customLabel, i);
        if (isLetterOrNumber(cp)) {
            id.append(customLabel, start, i - start);
        } else if (!id.empty() && id.back() != '-') {
            id.push_back('-');
        }
    }
    // One pop is enough, because the loop never adds two hyphens in a row.
    if (!id.empty() && id.back() == '-') id.pop_back();
    return id.empty() ? "custom" : id;
}

void OperatorModel::startClipRecording()
{
    if (isRecordingClip_ || !live()) return;
    // The recorder starts before any recording state changes, so a failure leaves the flag, the
    // start date and the last directory as they were.
    const auto result = clipRecorder_->start(clipScenarioId(), camera_->activeDeviceName());
    if (!result.ok()) {
        const std::string reason =
            "Could not start bench clip — " + (result.error ? result.error->description : std::string("unknown error"));
        assign(clipStoppedReason_, std::optional(reason), Property::clipStoppedReason);
        log(OperatorLogKind::info, reason);
        return;
    }
    assign(lastClipDirectory_, result.path, Property::lastClipDirectory);
    assign(isRecordingClip_, true, Property::isRecordingClip);
    assign(clipRecordingStartDate_, std::optional(now()), Property::clipRecordingStartDate);
    assign(clipStoppedReason_, std::optional<std::string>(), Property::clipStoppedReason);
    assign(clipMarkerCount_, 0, Property::clipMarkerCount);
    log(OperatorLogKind::info, "Bench clip recording → " + *result.path);
}

void OperatorModel::stopClipRecording()
{
    if (!isRecordingClip_ || !live()) return;
    clipRecorder_->stop();
    assign(isRecordingClip_, false, Property::isRecordingClip);
    assign(clipRecordingStartDate_, std::optional<double>(), Property::clipRecordingStartDate);
    log(OperatorLogKind::info, "Bench clip recording stopped");
}

// Acts only while the model still believes a clip is running but the recorder does not.
// stopClipRecording clears the flag itself, so a stop by the operator is not reported here again.
void OperatorModel::updateClipState()
{
    if (!isRecordingClip_ || !live()) return;
    if (clipRecorder_->isRecording()) return;
    assign(isRecordingClip_, false, Property::isRecordingClip);
    assign(clipRecordingStartDate_, std::optional<double>(), Property::clipRecordingStartDate);
    if (const auto reason = clipRecorder_->takeStoppedReason()) {
        assign(clipStoppedReason_, reason, Property::clipStoppedReason);
        log(OperatorLogKind::info, *reason);
    }
}

}  // namespace varn
