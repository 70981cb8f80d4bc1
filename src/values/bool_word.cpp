// Yes-or-no words.
#include "values/bool_word.h"

#include <array>
#include <utility>

namespace quorvant {

namespace {

constexpr std::array<std::pair<std::string_view, bool>, 8> kWords{{
    {"on", true}, {"off", false}, {"true", true}, {"false", false},
    {"yes", true}, {"no", false}, {"1", true}, {"0", false},
}};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWithoutCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

std::optional<bool> BooleanWord(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  for (const auto& [word, value] : kWords)
    if (SameWithoutCase(text, word)) return value;
  return std::nullopt;
}

}  // namespace quorvant
