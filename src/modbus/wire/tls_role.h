// The role a Modbus/TCP Security certificate carries, and the function codes
// a role may use. The role sits in a certificate extension (OID
// 1.3.6.1.4.1.50316.802.1) whose value is one DER UTF8String: tag 0x0C, a
// definite length, the text.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

constexpr const char* kRoleExtensionOid = "1.3.6.1.4.1.50316.802.1";
// Longer roles are refused: no sane role name is longer, and a role is shown.
constexpr size_t kMaxRoleLength = 255;

// The role text in the DER bytes of the extension's value; nothing when the
// bytes are not exactly one UTF8String of valid UTF-8 without control
// characters, of 1..kMaxRoleLength bytes.
std::optional<std::string> ParseRoleExtension(std::span<const uint8_t> der);

// Function codes a role may use, by code.
using FunctionRights = std::bitset<256>;

// A rights value of a roles section: "all", nothing (no function), or
// function codes separated by commas, blanks allowed around them. A code is
// one of a Modbus function: the public ones the application protocol
// assigns (1-8, 11, 12, 15-17, 20-24, 43) and the user-defined ranges
// (65-72, 100-110). Nothing when a part is none of these.
std::optional<FunctionRights> ParseFunctionRights(std::string_view value);

// The parts of such a value that are not function codes, as written
// ("99", "x", "" for an empty part), in order; none for a good value.
std::vector<std::string> BadRightsItems(std::string_view value);

}  // namespace quorvant
