// The program's version, as its identification gives it to other devices.
#pragma once

#include <string_view>

namespace quorvant {

constexpr std::string_view kProgramVersion = "0.1";

}  // namespace quorvant
