// The register dump: a screenful of one register type, ten registers a row,
// bits as 0/1 and words as four hex digits. Type and start address come from
// the parameters or from two prompts.
//
//   column  1-4    row label, the row's first address ("0120"), inverse
//   column  7+5c   the cell of address label + c, c = 0..9, normal colours
//   header  7-55   an inverse bar with the column digits at 7+5c
#include <algorithm>

#include "files/file_cmds.h"
#include "modbus/commands/waits.h"
#include "shell/report.h"
#include "shell/screen.h"
#include "values/numeral.h"
#include "values/register_buffer.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

constexpr int kLastStart = 9990;  // the last row that still holds ten registers
constexpr int kFirstCellColumn = 7;
constexpr int kCellPitch = 5;
constexpr int kHeaderLastColumn = 55;

void Inverse(Context& ctx) {
  ctx.console.TextColor(ctx.settings.backgroundColor);
  ctx.console.TextBackground(ctx.settings.foregroundColor);
}

void Normal(Context& ctx) {
  ctx.console.TextColor(ctx.settings.foregroundColor);
  ctx.console.TextBackground(ctx.settings.backgroundColor);
}

// The cell text. Address 0 (a table started at 0 from the prompt) has no
// register: its cell shows dashes of the cell's width.
std::string CellText(const RegisterBuffer& r, int type, int address) {
  bool bits = type == kDinp || type == kCoil;
  if (!RegisterBuffer::ValidAddress(address)) return bits ? "-" : "----";
  switch (type) {
    case kDinp: return r.dinp[address] ? "1" : "0";
    case kCoil: return r.coil[address] ? "1" : "0";
    case kIreg: return PadLeftZeros(4, DecToHex(std::to_string(r.ireg[address])));
    default: return PadLeftZeros(4, DecToHex(std::to_string(r.hreg[address])));
  }
}

std::string HeaderBar(bool terminal) {
  std::string bar(kHeaderLastColumn - kFirstCellColumn + 1, ' ');
  for (int digit = 0; digit <= 9; ++digit) bar[kCellPitch * digit] = static_cast<char>('0' + digit);
  // Without colours the bar's trailing blanks show nothing.
  if (!terminal) bar.erase(bar.find_last_not_of(' ') + 1);
  return bar;
}

// The row text after the label, from column 5: cells at their columns.
std::string RowCells(const RegisterBuffer& r, int type, int rowStart) {
  std::string text(kFirstCellColumn - 5, ' ');
  for (int c = 0; c <= 9; ++c) {
    std::string cell = CellText(r, type, rowStart + c);
    text += cell;
    if (c < 9) text.append(static_cast<size_t>(kCellPitch) - cell.size(), ' ');
  }
  return text;
}

// Draws the table; 1 when it ran into the end of the address range.
CommandResult DrawTable(Context& ctx, int type, int start) {
  int rows = ctx.screenHeight - 5;
  ctx.console.GotoXY(kFirstCellColumn, ctx.console.WhereY());
  Inverse(ctx);
  ctx.console.Write(HeaderBar(ctx.console.IsTerminal()));
  Normal(ctx);
  ctx.console.NewLine();
  for (int row = 0; row < rows; ++row) {
    int rowStart = start + 10 * row;
    if (rowStart > kLastAddress) return kFailure;
    Inverse(ctx);
    ctx.console.Write(PadLeftZeros(4, std::to_string(rowStart)));
    Normal(ctx);
    ctx.console.Write(RowCells(ctx.registers, type, rowStart));
    ctx.console.NewLine();
  }
  return kSuccess;
}

// The type prompt: keys 1-4, or nothing on Esc.
std::optional<int> AskType(Context& ctx) {
  ctx.console.Write(ctx.Text(kMsg26));
  for (;;) {
    int key = WaitForWholeKey(ctx);
    if (key == kKeyEsc) {
      ctx.console.NewLine();
      return std::nullopt;
    }
    if (key >= '1' && key <= '4') {
      ctx.console.WriteLine(std::string(1, static_cast<char>(key)));
      return key - '1';
    }
  }
}

// The address prompt: up to four digits, capped at 9990, or nothing on Esc.
std::optional<int> AskStart(Context& ctx) {
  ctx.console.Write(ctx.Text(kMsg27));
  int column = ctx.console.WhereX();
  int row = ctx.console.WhereY();
  // On a terminal the digits are redrawn after every key; elsewhere they are
  // written once when the line ends, as a transcript shows a typed line.
  bool redraw = ctx.console.IsTerminal();
  std::string digits;
  auto endLine = [&] {
    if (!redraw) ctx.console.Write(digits);
    ctx.console.NewLine();
  };
  for (;;) {
    int key = WaitForWholeKey(ctx);
    if (key == kKeyEsc) {
      endLine();
      return std::nullopt;
    }
    if (key == kKeyEnter && !digits.empty()) {
      endLine();
      return std::stoi(digits);
    }
    if (key >= '0' && key <= '9' && digits.size() < 4) {
      digits += static_cast<char>(key);
    } else if (key == kKeyBackspace && !digits.empty()) {
      digits.pop_back();
    } else {
      continue;
    }
    if (!digits.empty() && std::stoi(digits) > kLastStart) digits = std::to_string(kLastStart);
    if (redraw) WriteAt(ctx, column, row, true, digits);
  }
}

}  // namespace

CommandResult CmdDump(Context& ctx, const CommandArgs& args) {
  int type = 0;
  int start = 0;
  if (!args.p[1].empty() && !args.p[2].empty()) {
    auto word = WordOrReport(ctx, 1, args.p[1], {"dinp", "coil", "ireg", "hreg"});
    if (!word) return kFailure;
    auto address = IntegerOrReport(ctx, 2, args.p[2], kFirstAddress, kLastStart);
    if (!address) return kFailure;
    type = *word;
    start = *address;
  } else {
    auto asked = AskType(ctx);
    if (!asked) return kSuccess;
    auto address = AskStart(ctx);
    if (!address) return kSuccess;
    type = *asked;
    start = *address;
  }
  return DrawTable(ctx, type, start - start % 10);
}

}  // namespace quorvant
