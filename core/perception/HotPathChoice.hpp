// Which hot-path tracker follows the locked subject between detections, persisted under
// "perception.hotPathTracker". The raw value is also the name of the tracker built for it.
#pragma once

#include <array>
#include <string>

namespace varn {

class UserDefaults;

enum class HotPathChoice { vision, fear };

inline constexpr std::array<HotPathChoice, 2> allHotPathChoices{HotPathChoice::vision, HotPathChoice::fear};
inline constexpr const char* hotPathTrackerDefaultsKey = "perception.hotPathTracker";

const char* rawValue(HotPathChoice choice);

// Exactly "fear" gives fear; anything else, a missing key included, gives vision.
HotPathChoice hotPathChoiceFromRawValue(const std::string& text);
HotPathChoice hotPathChoiceFromDefaults(const UserDefaults& defaults);

}  // namespace varn
