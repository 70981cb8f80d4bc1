// What the fields of a Modbus message say: the unit, the function and the
// function's fields, as the traffic log shows them behind the bytes.
#pragma once

#include <string>
#include <string_view>

#include "modbus/wire/codec.h"

namespace quorvant {

// The fields of a request or an answer, from the unit id on; never reads
// past the bytes ("too short" where a field is missing).
std::string DescribeMessage(std::string_view message, FrameRole role);

// Four upper-case hexadecimal digits of the low 16 bits.
std::string Hex4(unsigned value);

}  // namespace quorvant
