// The members of a top-level JSON object as spans of its text, found by one linear scan that
// builds nothing, so that each member can be parsed (and refused) on its own: a settings file
// whose one member cannot be represented keeps all its others. Used by json::parseMembers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::json {

struct MemberText {
    std::string_view key;    // the key's string literal, quotes included
    std::string_view value;  // the value's text
    // What in the key or the value cannot be represented as text ("text that is not UTF-8",
    // "a \u escape of a lone surrogate, ..."); empty when nothing. Numbers are left to the
    // parser.
    std::string keyProblem;
    std::string valueProblem;
};

// The members in text order; nullopt with a reason when the text is not one object of
// members, with nothing but white space around it (a string left open, a missing colon or
// comma, brackets that do not match, ...). A value's own syntax is the parser's to judge.
std::optional<std::vector<MemberText>> splitMembers(std::string_view text, std::string* error = nullptr);

}  // namespace varn::json
