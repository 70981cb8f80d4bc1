// Tab completion of the prompt line: command words, the keywords of a
// command's usage text, the connection, device and protocol entries, and file
// names of the project folder where the command takes a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"

namespace quorvant {

struct Completion {
  size_t wordStart = 0;  // where the word being completed starts in the line
  std::vector<std::string> candidates;  // sorted, no duplicates
};

// The candidates for the word that ends at the end of `head` (the line up
// to the cursor).
Completion CompleteWord(Context& ctx, std::string_view head);

// What a command's usage text offers at a parameter, read from its forms.
struct UsageWords {
  std::vector<std::string> keywords;    // "hreg", "every", "con?", "-n"
  std::vector<int> filePositions;       // parameters (from 1) that name a file
  std::vector<std::string> fileAfter;   // keywords followed by a file ("csv")
  bool commandWords = false;            // a parameter names a command (help)
};
UsageWords ReadUsageWords(std::string_view command, std::string_view usage);

// The longest text every candidate starts with.
std::string CommonPrefix(const std::vector<std::string>& candidates);

}  // namespace quorvant
