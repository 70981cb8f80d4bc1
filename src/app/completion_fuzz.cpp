// Fuzz target: the usage-text reader of the Tab completion and the line
// editor. A usage text may come from a translation catalog (a file), so any
// bytes are read; the first byte splits the input into a usage text and the
// keys of a typed line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/completion.h"
#include "shell/dispatcher.h"
#include "shell/line_editor.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  size_t split = static_cast<unsigned char>(bytes[0]) % bytes.size();
  std::string_view usage = bytes.substr(1, split > 0 ? split - 1 : 0);
  std::string_view keys = bytes.substr(split);

  // The typed line's words, from the key bytes, follow the usage text's forms.
  std::vector<std::string> typed;
  for (size_t at = 0; at < keys.size() && typed.size() < 16; at += 4)
    typed.emplace_back(keys.substr(at, 1 + static_cast<unsigned char>(keys[at]) % 5));
  for (size_t n = 0; n <= typed.size(); ++n) {
    const std::vector<std::string> words(typed.begin(), typed.begin() + static_cast<long>(n));
    quorvant::Expected expected = quorvant::ExpectedAt("poll", usage, words, n % 2 == 1);
    for (const std::string& k : expected.keywords) Check(!k.empty() && k.size() <= usage.size());
    Check(expected.lineFrom < static_cast<int>(n));
  }
  quorvant::Expected words = quorvant::ExpectedAt("poll", usage, {}, false);

  // Each key byte edits the line; the line stays within a command line and
  // the cursor inside it, and no control character gets in.
  quorvant::LineEditor ed;
  for (char c : keys) {
    switch (static_cast<unsigned char>(c) % 12) {
      case 0: ed.Left(); break;
      case 1: ed.Right(); break;
      case 2: ed.Backspace(); break;
      case 3: ed.Delete(); break;
      case 4: ed.KillWordBefore(); break;
      case 5: ed.WordRight(); break;
      case 6: ed.Home(); break;
      case 7: ed.KillToEnd(); break;
      case 8: ed.ReplaceBeforeCursor(ed.Cursor() / 2, usage.substr(0, 8)); break;
      default: ed.Insert(std::string_view(&c, 1)); break;
    }
    Check(ed.Text().size() <= quorvant::kMaxLineLength);
    Check(ed.Cursor() <= ed.Text().size());
    for (char t : ed.Text()) Check(static_cast<unsigned char>(t) >= 0x20 && t != 0x7F);
    quorvant::LineEditor::View view = ed.Visible(1 + static_cast<unsigned char>(c) % 70);
    Check(view.cursorColumn >= 0 && view.cursorColumn <= 70);
  }
  Check(!quorvant::CommonPrefix(words.keywords).empty() || words.keywords.size() != 1);
  return 0;
}
