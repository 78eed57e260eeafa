// Names of parameterised test cases, which gtest wants made of letters, digits and underscores.
#pragma once

#include <cctype>
#include <string>

namespace varn::testing {

// "hang-up then replug" -> "HangUpThenReplug".
inline std::string camelCaseName(const std::string& text)
{
    std::string name;
    bool upper = true;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

}  // namespace varn::testing
