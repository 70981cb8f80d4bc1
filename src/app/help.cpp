// The help command: the sorted command list with the one-line descriptions,
// or the usage text of one command. Both come from the catalog by the keys
// of the command's entry.
#include <algorithm>
#include <string>
#include <vector>

#include "app/help.h"

#include "app/app_cmds.h"
#include "shell/command_table.h"
#include "shell/report.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// The command word with its blanks takes this many columns, so that the
// descriptions (each opening with a 7-character key column) line up.
constexpr size_t kWordColumn = 9;

CommandResult ListCommands(Context& ctx) {
  Say(ctx, kMsg03);
  ctx.console.NewLine();

  std::vector<std::string> lines;
  lines.reserve(ctx.commands.entries.size());
  for (const CommandSpec& command : ctx.commands.entries) {
    std::string line = "  " + std::string(command.name);
    if (line.size() < 2 + kWordColumn) line.resize(2 + kWordColumn, ' ');
    lines.push_back(line + ctx.Text(command.help));
  }
  // Plain byte order of the whole line: a blank sorts before every letter, so
  // a word comes before its longer extensions (pow, pow2).
  std::sort(lines.begin(), lines.end());

  Pager pager(ctx, ctx.screenHeight - 6);
  ctx.console.WriteLine(ctx.Text(kMsg24));  // the note ends with its own line break
  if (!pager.Count()) return kSuccess;
  for (const std::string& line : lines) {
    ctx.console.WriteLine(line);
    if (!pager.Count()) break;
  }
  return kSuccess;
}

}  // namespace

std::string FullUsage(const MessageCatalog& catalog, const CommandSpec& command) {
  std::string text = catalog.Text(command.usage);
  // The further forms follow the usage text, so its own lines keep their places.
  if (command.moreUsage != MessageId{}) text += "\r\n" + catalog.Text(command.moreUsage);
  return text;
}

CommandResult CmdHelp(Context& ctx, const CommandArgs& args) {
  const std::string& p1 = args.p[1];
  if (p1.empty()) return ListCommands(ctx);

  // A variable may name the command; constants are not looked at.
  std::string word = ctx.values.GetVariableValue(p1);
  if (word.empty()) word = p1;
  int index = ctx.commands.Find(word);
  if (index < 0) return Fail(ctx, kErr00);

  Say(ctx, kMsg04);
  ctx.console.GotoXY(3, ctx.console.WhereY());
  ctx.console.WriteLine(FullUsage(ctx.catalog, ctx.commands.entries[index]));
  return kSuccess;
}

}  // namespace quorvant
