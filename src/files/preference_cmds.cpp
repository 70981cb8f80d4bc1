// color and echo: the screen colours and the echo of the bytes a command
// sends and receives, as the program configuration file keeps them.
#include "files/file_cmds.h"
#include "shell/report.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

constexpr const char* kEchoWords[] = {"off", "on", "hex"};

}  // namespace

CommandResult CmdColor(Context& ctx, const CommandArgs& args) {
  for (int i = 1; i <= 5; ++i)
    if (args.p[i].empty()) return Fail(ctx, kErr05);
  int colours[5];
  for (int i = 0; i < 5; ++i) {
    std::optional<int> c = IntegerOrReport(ctx, i + 1, args.p[i + 1], 0, 15);
    if (!c) return kFailure;
    colours[i] = *c;
  }
  for (int i = 0; i < 5; ++i) ctx.settings.*kColourMembers[i] = colours[i];
  ctx.console.TextColor(ctx.settings.foregroundColor);
  ctx.console.TextBackground(ctx.settings.backgroundColor);
  return kSuccess;
}

CommandResult CmdEcho(Context& ctx, const CommandArgs& args) {
  uint8_t& mode = ctx.settings.echoMode;
  if (args.p[1].empty()) {
    ctx.console.WriteLine(kEchoWords[mode]);
    return kSuccess;
  }
  std::optional<int> word = WordOrReport(ctx, 1, args.p[1], {"off", "on", "hex", "swap"});
  if (!word) return kFailure;
  mode = static_cast<uint8_t>(*word == 3 ? (mode + 1) % 3 : *word);
  Say(ctx, kMsg28, kEchoWords[mode]);
  return kSuccess;
}

}  // namespace quorvant
