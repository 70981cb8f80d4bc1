// Tab completion of the prompt line: command words, and what a command's
// usage text lets stand where the cursor is: its keywords, the connection,
// device and protocol entries, file names of the project folder, the point
// names of a bound map.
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

// What may stand at a position of a command line, read from the forms of
// the command's usage text: the words typed after the command word decide
// which forms and which places in them are still open.
struct Expected {
  std::vector<std::string> keywords;  // "every", "hreg", the words of TYPE
  std::vector<std::string> entries;   // "con", "dev", "pro": an entry of that table
  bool file = false;                  // a file name (PATH_AND_FILENAME, FILE)
  bool command = false;               // a command word (help)
  bool point = false;                 // a point name of the map bound to the connection
  // The typed word from which the rest is a command line of its own (if ...
  // then COMMAND, for ... do COMMAND); -1 when there is none.
  int lineFrom = -1;
};
// `words`: the words typed after the command word, before the one being
// completed. `restIsLine`: a COMMAND place takes the rest of the line.
Expected ExpectedAt(std::string_view command, std::string_view usage,
                    const std::vector<std::string>& words, bool restIsLine);

// The longest text every candidate starts with.
std::string CommonPrefix(const std::vector<std::string>& candidates);

}  // namespace quorvant
