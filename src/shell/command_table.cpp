// The lookup of a command by name and of the form its parameters take.
#include "shell/command_table.h"

#include <algorithm>

namespace quorvant {

int CommandTable::Find(std::string_view name) const {
  auto at = std::lower_bound(byName.begin(), byName.end(), name,
                             [&](int i, std::string_view n) { return entries[i].name < n; });
  if (at == byName.end() || entries[*at].name != name) return -1;
  return *at;
}

Handler CommandTable::HandlerFor(const Context& ctx, const CommandSpec& command,
                                 const CommandArgs& args) const {
  // Whether parameter `text` is what the form's `word` asks for.
  auto matches = [&](std::string_view word, const std::string& text) {
    if (word.back() == '?') return !text.empty();
    if (word.front() == '$') return namesVariable(ctx, text);
    return text == word;
  };
  for (const CommandForm& form : command.forms) {
    bool all = true;
    for (int i = 0; all && i < kMaxFormWords && !form.words[i].empty(); ++i)
      all = matches(form.words[i], args.p[i + 1]);
    if (all) return form.handler;
  }
  return command.handler;
}

}  // namespace quorvant
