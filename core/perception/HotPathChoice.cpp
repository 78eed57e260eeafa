/*
 * Maps the tracker choice to and from its stored text.
 */
#include "core/perception/HotPathChoice.hpp"

#include "core/base/UserDefaults.hpp"

namespace varn {

const char* rawValue(HotPathChoice choice)
{
    switch (choice) {
    case HotPathChoice::fear:
        return "fear";
    case HotPathChoice::vision:
        break;
    }
    // Outside the switch, so a value matching no enumerator also yields a valid name.
    return "vision-track-object";
}

HotPathChoice hotPathChoiceFromRawValue(const std::string& text)
{
    return text == "fear" ? HotPathChoice::fear : HotPathChoice::vision;
}

HotPathChoice hotPathChoiceFromDefaults(const UserDefaults& defaults)
{
    return hotPathChoiceFromRawValue(defaults.stringValue(hotPathTrackerDefaultsKey, ""));
}

}  // namespace varn
