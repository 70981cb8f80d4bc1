// The help command: the sorted command list with the one-line descriptions,
// or the usage text of one command. Both come from the catalog by the
// command's index.
#include <algorithm>
#include <string>
#include <vector>

#include "shell/help.h"

#include "shell/command_table.h"
#include "shell/handlers.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// Commands that take more forms than their usage text shows: the further
// forms follow the usage text, so its own lines keep their places.
struct FurtherForms {
  int command;
  MessageId forms;
};
constexpr FurtherForms kFurtherForms[] = {
    {4, kHlp01},   // let with a value type
    {5, kHlp02},   // print with a value type
    {8, kHlp03},   // set pro? tcp with a unit id
    {11, kHlp04},  // write ... single, mask, read, map
    {6, kHlp10},   // read ... map
};

// The command word with its blanks takes this many columns, so that the
// descriptions (each opening with a 7-character key column) line up.
constexpr size_t kWordColumn = 9;

CommandResult ListCommands(Context& ctx) {
  Say(ctx, kMsg03);
  ctx.console.NewLine();

  std::vector<std::string> lines;
  lines.reserve(kCommandCount);
  for (int i = 0; i < kCommandCount; ++i) {
    std::string line = "  " + std::string(kCommandTable[i].word);
    if (line.size() < 2 + kWordColumn) line.resize(2 + kWordColumn, ' ');
    lines.push_back(line + ctx.catalog.Description(i));
  }
  // Plain byte order of the whole line: a blank sorts before every letter, so
  // a word comes before its longer extensions (pow, pow2).
  std::sort(lines.begin(), lines.end());

  Pager pager(ctx, ctx.screenHeight - 6);
  ctx.console.WriteLine(ctx.Text(kMsg24));  // the note ends with its own line break
  pager.Count();
  for (const std::string& line : lines) {
    ctx.console.WriteLine(line);
    pager.Count();
  }
  return kSuccess;
}

}  // namespace

std::string FullUsage(const MessageCatalog& catalog, int commandIndex) {
  std::string text = catalog.Usage(commandIndex);
  for (const FurtherForms& f : kFurtherForms)
    if (f.command == commandIndex) text += "\r\n" + catalog.Text(f.forms);
  return text;
}

CommandResult CmdHelp(Context& ctx, const CommandArgs& args) {
  const std::string& p1 = args.p[1];
  if (p1.empty()) return ListCommands(ctx);

  // A variable may name the command; constants are not looked at.
  std::string word = ctx.values.GetVariableValue(p1);
  if (word.empty()) word = p1;
  int index = FindCommand(word);
  if (index < 0) return Fail(ctx, kErr00);

  Say(ctx, kMsg04);
  ctx.console.GotoXY(3, ctx.console.WhereY());
  ctx.console.WriteLine(FullUsage(ctx.catalog, index));
  return kSuccess;
}

}  // namespace quorvant
