// Engineering values held in consecutive 16-bit registers: integers of 16,
// 32 and 64 bits and IEEE-754 floats, in one of four word orders. Pure
// functions; the commands that show and store such values (print, let, poll)
// build on them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvant {

// In the order in which the parameter line lists the words.
enum class ValueType : uint8_t { kS16, kU16, kS32, kU32, kF32, kS64, kU64, kF64 };
constexpr const char* kValueTypeWords[] = {"s16", "u16", "s32", "u32",
                                           "f32", "s64", "u64", "f64"};

// The bytes of a value, most significant first, are A B C D (32 bits) or
// A B C D E F G H (64 bits). A register holds two of them, the first of the
// pair in its high byte (the byte sent first on the line). The registers,
// lowest address first:
//
//   order  32 bits   64 bits        meaning
//   abcd   AB CD     AB CD EF GH    high word first, high byte first
//   cdab   CD AB     GH EF CD AB    word order reversed
//   badc   BA DC     BA DC FE HG    bytes swapped in each word
//   dcba   DC BA     HG FE DC BA    both: every byte reversed
//
// A 16-bit value has one register (AB): abcd and cdab leave it as it is,
// badc and dcba swap its two bytes. On the line abcd is the value big-endian
// and dcba the value little-endian.
enum class WordOrder : uint8_t { kAbcd, kCdab, kBadc, kDcba };
constexpr const char* kWordOrderWords[] = {"abcd", "cdab", "badc", "dcba"};

struct ValueLayout {
  ValueType type = ValueType::kU16;
  WordOrder order = WordOrder::kAbcd;
};

// The type or order a word names (exact, lower case), or nothing.
std::optional<ValueType> ValueTypeOf(std::string_view word);
std::optional<WordOrder> WordOrderOf(std::string_view word);
// The words each preceded by a blank, as the parameter line lists them:
// " s16 u16 s32 u32 f32 s64 u64 f64" and " abcd cdab badc dcba".
std::string ValueTypeWordList();
std::string WordOrderWordList();

// Registers a value of the type takes: 1, 2 or 4.
int RegisterCount(ValueType type);
// The registers of a bit pattern of the type (its low 16 x RegisterCount
// bits, most significant first) in the layout's order, into the first
// RegisterCount cells; and the pattern of such registers.
void PatternToCells(uint64_t pattern, ValueLayout layout, std::span<uint16_t> cells);
uint64_t CellsToPattern(std::span<const uint16_t> cells, ValueLayout layout);
// " lo-hi" of the values a type holds, as the parameter line shows it:
// " -32768-32767", " 0-18446744073709551615", " -3.40282346638529E38-..."
std::string ValueRangeText(ValueType type);

// A 32-bit float as the shortest text that reads back as the same float, in
// FormatReal's notation ("0.1", not the 0.100000001490116 its binary form
// holds; "Nan", "Inf", "-Inf").
std::string FloatText(float value);

// The value in the first RegisterCount(type) cells as text: integers in
// decimal, 32-bit floats as FloatText writes them, 64-bit floats as
// FormatReal does ("Nan", "Inf", "-Inf" included).
std::string DecodeValue(ValueLayout layout, std::span<const uint16_t> cells);

// The cells of a value text, or nothing when the text is no value of the
// type. Integers are read exactly by the integer rule of ReadInteger with the
// type's width: a decimal text must lie within the type's range; a text in
// another base spells the type's bit pattern (for s16 "$FFFF" is -1), and a
// "-" before it negates it in the type's width; a negative value fits no
// unsigned type. Floats are read by the real rule of ReadReal and rounded
// once to the type; "Nan" stores the quiet NaN, "Inf" and "-Inf" the
// infinities. A finite value that rounds beyond the largest float is
// refused, except up to that largest value as FormatReal writes it (the
// bound ValueRangeText shows), which stores the largest float: any value
// print shows can be stored again.
std::optional<std::vector<uint16_t>> EncodeValue(ValueLayout layout, std::string_view text);

// A bit value text: "0", "L", "FALSE" for false, "1", "H", "TRUE" for true,
// compared after upper-casing; nothing for any other text.
std::optional<bool> ReadBitWord(std::string_view text);

}  // namespace quorvant
