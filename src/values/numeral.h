// Conversions between binary, octal, decimal and hexadecimal digit texts,
// fractional parts included, with binary as the pivot.
#pragma once

#include <string>
#include <string_view>

namespace quorvant {

std::string IntegerPart(std::string_view text);
std::string FractionPart(std::string_view text);
std::string GroupToDigit(std::string_view bits);
std::string DigitToBits(char digit, bool octal);

std::string BinToOct(std::string_view text);
std::string BinToHex(std::string_view text);
std::string BinToDec(std::string_view text);
std::string OctToBin(std::string_view text);
std::string HexToBin(std::string_view text);
std::string DecToBin(std::string_view text);
std::string OctToDec(std::string_view text);
std::string OctToHex(std::string_view text);
std::string DecToOct(std::string_view text);
std::string DecToHex(std::string_view text);
std::string HexToOct(std::string_view text);
std::string HexToDec(std::string_view text);

std::string PadLeftZeros(size_t n, std::string_view text);
// Two upper-case hex digits of the low byte of `value`, as
// PadLeftZeros(2, DecToHex(decimal text of that byte)) writes them.
std::string HexByte(unsigned value);

}  // namespace quorvant
