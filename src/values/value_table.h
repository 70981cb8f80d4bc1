// Variables and constants, value references ($NAME) and the rules by which
// parameter texts become numbers and numbers become texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvant {

constexpr int kValueEntries = 128;
// A built-in constant past the 128 entries: no listing shows it, no name can
// take it and it takes no user's place. $mbresult: how the last command's
// exchange with a device ended (the codes: modbus/commands/outcome_text.h).
constexpr int kModbusResultEntry = kValueEntries;
constexpr size_t kMaxNameLength = 16;
constexpr size_t kMaxValueLength = 255;

struct ValueEntry {
  std::string name;  // lower case; empty marks a free entry
  std::string value;
  bool isConstant = false;
  bool monitored = false;
};

class ValueTable {
 public:
  ValueTable() { InitBuiltinValues(); }
  void InitBuiltinValues();

  bool IsConstantRef(std::string_view text) const;
  std::string GetConstantValue(std::string_view text) const;
  bool IsVariableRef(std::string_view text) const;
  std::string GetVariableValue(std::string_view text) const;
  // 0 when no variable carries the name (entry 0 is always the constant "?").
  int FindVariableIndex(std::string_view text) const;
  // The entry of the variable a "$" reference names, or -1.
  int FindVariable(std::string_view text) const { return FindRef(text, false); }
  std::string ResolveValue(std::string_view text) const;

  ValueEntry& operator[](int index) { return entries_[index]; }
  const ValueEntry& operator[](int index) const { return entries_[index]; }
  // Stores a computed value into a variable entry, cut to 255 characters.
  void SetValue(int index, std::string value);
  // Lowest free entry, or -1.
  int FreeIndex() const;
  // True when an entry of either kind carries the name (given without "$").
  bool NameInUse(std::string_view lowerName) const;

 private:
  int FindRef(std::string_view text, bool constant) const;
  std::array<ValueEntry, kValueEntries + 1> entries_;
};

// The referenced name of a "$" parameter: every "$" removed, A-Z lowered.
std::string ReferencedName(std::string_view text);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// An integer text as ReadInteger reads it: blanks or tabs, an optional sign,
// an optional base prefix ("$", "x", "0x" hexadecimal, "%" binary, "&"
// octal) and digits of that base, nothing after them. The digits' value
// must fit 64 bits; it is not yet judged against any range.
struct IntegerText {
  bool negative = false;
  int base = 10;
  uint64_t magnitude = 0;
};
std::optional<IntegerText> ScanInteger(std::string_view text);
int32_t ReadInteger(std::string_view text, int32_t fallback);

// A real text as ReadReal reads it, without the blanks and control
// characters around it; nothing when it is no real text.
std::optional<std::string> RealText(std::string_view text);
long double ReadReal(std::string_view text, long double fallback);
std::string FormatReal(long double x);
// A real's significant digits (no trailing zeros) and decimal exponent as
// FormatReal writes them: plain from 1E-5 to below 1E15, else "D.DDDE[-]X".
std::string RealDigitsText(bool negative, const std::string& digits, int exponent);

}  // namespace quorvant
