// The one reading of a yes-or-no word, for every boolean setting and for the
// bits a broker writes: on/off, true/false, yes/no, 1/0, in any case.
#pragma once

#include <optional>
#include <string_view>

namespace quorvant {

// The words, as a setting's message lists them.
constexpr std::string_view kBooleanWords = "on off true false yes no 1 0";

// True or false for one of the words (blanks around it allowed); nothing
// for anything else.
std::optional<bool> BooleanWord(std::string_view text);

}  // namespace quorvant
