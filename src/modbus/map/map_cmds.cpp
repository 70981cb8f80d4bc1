// The map command and the map forms of print, let, read and write: a
// register map bound to a connection, its points shown and set by name in
// engineering units, read in the fewest requests and written one by one.
#include "modbus/map/map_cmds.h"

#include <algorithm>
#include <optional>

#include "modbus/commands/entry_checks.h"
#include "modbus/commands/exchange_cmd.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/poll_screen.h"
#include "modbus/map/map_file.h"
#include "modbus/map/map_read.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// A csv field, in quotes when it holds the separator, a quote or a blank at
// either end.
std::string CsvField(const std::string& text) {
  const bool quote = text.find_first_of(",\"") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  return '"' + ReplaceAll(text, "\"", "\"\"") + '"';
}

std::string ErrorLine(const Context& ctx, const MapError& e) {
  std::string line = ctx.Text(kMap01) + std::to_string(e.line);
  if (!e.column.empty()) line += ctx.Text(kMap02) + e.column;
  line += ":";
  if (e.rule != MessageId{}) line += ctx.Text(e.rule);
  return line + e.form;
}

std::string ConnectionWord(int connection) { return "con" + std::to_string(connection); }

// The point a name parameter names, or "No such point: " and nothing.
std::optional<int> PointOrReport(Context& ctx, const MapBinding& b, std::string_view text) {
  const std::string name = ctx.values.ResolveValue(text);
  const int index = FindPoint(b.points, name);
  if (index < 0) {
    Say(ctx, kMap22, name);
    return std::nullopt;
  }
  return index;
}

// The cells that hold `value` for the point, or the parameter line with what
// the point takes. A text takes "\ " as a blank, as a variable does.
std::optional<std::vector<uint16_t>> CellsOrReport(Context& ctx, int ordinal,
                                                   const MapPoint& point,
                                                   std::string_view value) {
  std::string text = ctx.values.ResolveValue(value);
  if (point.kind == PointKind::kText) text = UnescapeBlanks(text);
  auto cells = EncodePoint(point, text, PointCells(ctx.registers, point));
  if (cells) return cells;
  if (point.kind == PointKind::kText)
    SayParameter(ctx, ordinal,
                 ctx.Text(kMap30) + std::to_string(2 * point.size) + ctx.Text(kMap31));
  else
    SayParameter(ctx, ordinal, PointRangeText(point));
  return std::nullopt;
}

// map con?: the points as the file gave them.
void ListPoints(Context& ctx, const MapBinding& b) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"name", "table", "address", "type", "order", "scale", "offset", "unit",
                  "access"});
  for (const MapPoint& p : b.points)
    rows.push_back({p.name, kRegisterTypeWords[p.table], std::to_string(p.address),
                    PointTypeWord(p), PointOrderWord(p), p.scaleText, p.offsetText, p.unit,
                    p.writable ? "rw" : "r"});
  for (const std::string& line : AlignRows(rows, {false, false, true}))
    ctx.console.WriteLine(line);
}

// map: each bound connection, its file, its points and its gap.
CommandResult ListBindings(Context& ctx) {
  bool any = false;
  for (int c = 0; c < kTableSize; ++c) {
    const std::optional<MapBinding>& b = ctx.maps[c];
    if (!b) continue;
    any = true;
    ctx.console.WriteLine(ConnectionWord(c) + "  " + b->path + "  " +
                          std::to_string(b->points.size()) + ctx.Text(kMap28) +
                          std::to_string(b->gap) + (b->loaded ? "" : ctx.Text(kMap29)));
  }
  if (!any) Say(ctx, kMap27);
  return kSuccess;
}

// map con? plan: the requests a read of every point sends.
void ShowPlan(Context& ctx, const MapBinding& b) {
  std::vector<int> all(b.points.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  const auto plan = PlanRequests(b.points, all, b.gap, b.alone);
  std::vector<std::vector<std::string>> rows;
  for (const PlannedRequest& r : plan) {
    std::string names;
    for (int i : r.points) names += (names.empty() ? "" : " ") + b.points[i].name;
    rows.push_back({kRegisterTypeWords[r.table],
                    std::to_string(r.address) + "-" + std::to_string(r.address + r.count - 1),
                    std::to_string(r.count), names});
  }
  for (const std::string& line : AlignRows(rows, {false, true, true}))
    ctx.console.WriteLine(line);
  ctx.console.WriteLine(std::to_string(plan.size()) + ctx.Text(kMap25) +
                        std::to_string(b.points.size()) + ctx.Text(kMap26));
}

// "Points not read: a b" for the points of the failed requests, once each.
void SayNotRead(Context& ctx, const MapBinding& b, const MapReadResult& result,
                const std::vector<int>& chosen) {
  std::string names;
  for (int i : chosen)
    if (!result.read[i]) names += (names.empty() ? "" : " ") + b.points[i].name;
  if (!names.empty()) Say(ctx, kMap24, names);
}

}  // namespace

PointWrite SendPointCells(Context& ctx, int connection, const MapPoint& point,
                          const RunOptions& options) {
  const ModbusFunction function = point.InBits()       ? kWriteSingleCoil
                                  : point.Cells() == 1 ? kWriteSingleRegister
                                                       : kWriteHoldingRegisters;
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  const int32_t uid = ctx.modbus.tables.protocols[con.protocol].uid;
  const ModbusRequest request{static_cast<uint8_t>(uid & 0xFF), function,
                              static_cast<uint16_t>(point.address),
                              static_cast<uint16_t>(point.Cells())};
  PointWrite w;  // no answer unless something else came
  w.done = ExchangeOnEntries(ctx, con.protocol, con.device,
                             BuildRequestMessage(request, ctx.registers), options);
  const Exchange& done = w.done;
  if (done.outcome == Exchange::kNotAFrame) w.failure.kind = PollReply::kMalformed;
  if (done.outcome == Exchange::kReplied && !done.message.empty()) {
    auto verified = VerifiedMessage(done.framing, done.message);
    ReplyVerdict parsed =
        verified ? ParseReply(*verified, uid, function, point.Cells()) : ReplyVerdict{};
    if (parsed.kind == ReplyVerdict::kAcknowledged) {
      w.acknowledged = true;
      return w;
    }
    w.failure.kind = parsed.kind == ReplyVerdict::kException ? PollReply::kException
                                                            : PollReply::kMalformed;
    w.failure.exceptionCode = parsed.exceptionCode;
  }
  return w;
}

// Rows of columns padded to the widest entry of each column, two blanks
// apart; `right` columns are aligned to the right. The last column is not
// padded on the right.
std::vector<std::string> AlignRows(const std::vector<std::vector<std::string>>& rows,
                                   const std::vector<bool>& right) {
  std::vector<size_t> width;
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) {
      if (width.size() <= c) width.resize(c + 1, 0);
      width[c] = std::max(width[c], row[c].size());
    }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string pad(width[c] - row[c].size(), ' ');
      const bool alignRight = c < right.size() && right[c];
      if (c > 0) line += "  ";
      line += alignRight ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : "");
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The bound map of a connection parameter, or "con0 has no map." and nothing.
MapBinding* BindingOrReport(Context& ctx, int ordinal, std::string_view text, int* number) {
  auto connection = ConnectionOrReport(ctx, ordinal, text);
  if (!connection) return nullptr;
  if (number != nullptr) *number = *connection;
  std::optional<MapBinding>& b = ctx.maps[*connection];
  if (!b || !b->loaded) {
    ctx.console.WriteLine(ConnectionWord(*connection) + ctx.Text(kMap21));
    return nullptr;
  }
  return &*b;
}

// The points named from parameter `from` on (resolved, each once, in the
// order given), or every point when none is named; kMap22 and nothing for a
// name the map lacks.
std::optional<std::vector<int>> ChosenOrReport(Context& ctx, const MapBinding& b,
                                               const CommandArgs& args, int from, int to) {
  std::vector<int> chosen;
  for (int i = from; i <= to && !args.p[i].empty(); ++i) {
    const std::string name = ctx.values.ResolveValue(args.p[i]);
    const int index = FindPoint(b.points, name);
    if (index < 0) {
      Say(ctx, kMap22, name);
      return std::nullopt;
    }
    if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
  }
  if (chosen.empty())
    for (size_t i = 0; i < b.points.size(); ++i) chosen.push_back(static_cast<int>(i));
  return chosen;
}

bool LoadMapBinding(Context& ctx, int connection, const std::string& path, bool quiet) {
  auto file = ReadFilePrefix(path, kMaxMapFileBytes + 1);
  if (!file || !file->complete) {
    Say(ctx, kMap18, path + "!");
    return false;
  }
  if (file->bytes.size() > kMaxMapFileBytes) {
    Say(ctx, kMap17, path + "!");
    return false;
  }
  MapFile parsed = ParseMapFile(file->bytes);
  if (!parsed.errors.empty()) {
    for (const MapError& e : parsed.errors) ctx.console.WriteLine(ErrorLine(ctx, e));
    Say(ctx, kMap18, path + "!");
    return false;
  }
  const int gap = ctx.maps[connection] ? ctx.maps[connection]->gap : kDefaultMapGap;
  MapBinding b;
  b.path = path;
  b.gap = gap;
  b.alone.assign(parsed.points.size(), false);
  b.points = std::move(parsed.points);
  if (!quiet)
    ctx.console.WriteLine(ctx.Text(kMap19) + std::to_string(b.points.size()) + ctx.Text(kMap20) +
                        path + ".");
  ctx.maps[connection] = std::move(b);
  return true;
}

CommandResult CmdMap(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty()) return ListBindings(ctx);
  auto connection = ConnectionOrReport(ctx, 1, p[1]);
  if (!connection) return kFailure;
  std::optional<MapBinding>& bound = ctx.maps[*connection];
  if (p[2] == "off") {
    bound.reset();
    return kSuccess;
  }
  if (!p[2].empty() && p[2] != "plan" && p[2] != "gap")
    return LoadMapBinding(ctx, *connection, FilePathFor(ctx, p[2], ".csv")) ? kSuccess
                                                                           : kFailure;
  MapBinding* b = BindingOrReport(ctx, 1, p[1]);
  if (b == nullptr) return kFailure;
  if (p[2].empty()) {
    ListPoints(ctx, *b);
  } else if (p[2] == "plan") {
    ShowPlan(ctx, *b);
  } else {
    if (p[3].empty()) return Fail(ctx, kErr05);
    auto gap = IntegerOrReport(ctx, 3, p[3], 0, kMaxMapGap);
    if (!gap) return kFailure;
    b->gap = *gap;
  }
  return kSuccess;
}

CommandResult PrintMap(Context& ctx, const CommandArgs& args) {
  if (args.p[2].empty()) return Fail(ctx, kErr05);
  MapBinding* b = BindingOrReport(ctx, 2, args.p[2]);
  if (b == nullptr) return kFailure;
  auto chosen = ChosenOrReport(ctx, *b, args, 3);
  if (!chosen) return kFailure;
  const bool terminal = ctx.console.IsTerminal();
  std::vector<std::vector<std::string>> rows;
  for (int i : *chosen) {
    const MapPoint& point = b->points[i];
    const std::vector<uint16_t> cells = PointCells(ctx.registers, point);
    const std::string value = ScaledText(point, cells);
    if (terminal)
      rows.push_back({point.name, value, point.unit, RawText(point, cells)});
    else
      ctx.console.WriteLine(CsvField(point.name) + "," + CsvField(value) + "," +
                            CsvField(point.unit));
  }
  for (const std::string& line : AlignRows(rows, {false, true, false, true}))
    ctx.console.WriteLine(line);
  return kSuccess;
}

CommandResult LetVariableFromMap(Context& ctx, const CommandArgs& args) {
  if (args.p[4].empty()) return Fail(ctx, kErr05);
  const int target = ctx.values.FindVariableIndex(args.p[1]);
  MapBinding* b = BindingOrReport(ctx, 3, args.p[3]);
  if (b == nullptr) return kFailure;
  auto index = PointOrReport(ctx, *b, args.p[4]);
  if (!index) return kFailure;
  const MapPoint& point = b->points[*index];
  ctx.values.SetValue(target, ScaledText(point, PointCells(ctx.registers, point)));
  return kSuccess;
}

CommandResult LetMap(Context& ctx, const CommandArgs& args) {
  if (args.p[3].empty() || args.p[4].empty()) return Fail(ctx, kErr05);
  MapBinding* b = BindingOrReport(ctx, 2, args.p[2]);
  if (b == nullptr) return kFailure;
  auto index = PointOrReport(ctx, *b, args.p[3]);
  if (!index) return kFailure;
  const MapPoint& point = b->points[*index];
  auto cells = CellsOrReport(ctx, 4, point, args.p[4]);
  if (!cells) return kFailure;
  StorePointCells(ctx.registers, point, *cells);
  return kSuccess;
}

namespace {

// $mbresult of a map read: 0 when every point asked for came, else the code
// of the first request that failed (a merged request that met a hole and
// was sent again point by point is no failure).
int MapReadCode(const MapReadResult& result, const std::vector<int>& chosen) {
  if (std::all_of(chosen.begin(), chosen.end(), [&](int i) { return result.read[i]; }))
    return kResultAnswered;
  if (result.failures.empty()) return kResultNoAnswer;
  const FailedRequest& first = result.failures.front();
  // A failure said already with nothing from the device: the port or stream failed.
  if (first.said && first.reply.kind == PollReply::kNothing) return kResultNoLink;
  return ResultOf(first.reply);
}

}  // namespace

CommandResult ReadMap(Context& ctx, const CommandArgs& args) {
  int connection = 0;
  MapBinding* b = BindingOrReport(ctx, 1, args.p[1], &connection);
  if (b == nullptr) return kFailure;
  auto chosen = ChosenOrReport(ctx, *b, args, 3);
  if (!chosen) return kFailure;
  if (!CheckConnectionSet(ctx, connection)) return kFailure;
  MapReadResult result = ReadMapPoints(ctx, connection, *b, *chosen);
  SetExchangeResult(ctx, MapReadCode(result, *chosen));
  for (const FailedRequest& f : result.failures)
    if (!f.said) ctx.console.WriteLine(FailureText(f.reply, ctx.catalog));
  SayNotRead(ctx, *b, result, *chosen);
  const bool all = std::all_of(chosen->begin(), chosen->end(), [&](int i) { return result.read[i]; });
  return all ? kSuccess : kFailure;
}

CommandResult WriteMap(Context& ctx, const CommandArgs& args) {
  if (args.p[3].empty() || args.p[4].empty()) return Fail(ctx, kErr05);
  int connection = 0;
  MapBinding* b = BindingOrReport(ctx, 1, args.p[1], &connection);
  if (b == nullptr) return kFailure;
  auto index = PointOrReport(ctx, *b, args.p[3]);
  if (!index) return kFailure;
  const MapPoint& point = b->points[*index];
  if (!point.writable) return Fail(ctx, kMap23, point.name);
  // The value is checked before anything is sent.
  if (!CellsOrReport(ctx, 4, point, args.p[4])) return kFailure;
  if (!CheckConnectionSet(ctx, connection)) return kFailure;
  if (point.kind == PointKind::kBit) {
    // The other bits of the register are the device's: read them first.
    MapReadResult before = ReadMapPoints(ctx, connection, *b, {*index});
    SetExchangeResult(ctx, MapReadCode(before, {*index}));
    for (const FailedRequest& f : before.failures)
      if (!f.said) ctx.console.WriteLine(FailureText(f.reply, ctx.catalog));
    if (!before.read[*index]) {
      SayNotRead(ctx, *b, before, {*index});
      return kFailure;
    }
  }
  auto cells = CellsOrReport(ctx, 4, point, args.p[4]);
  if (!cells) return kFailure;
  StorePointCells(ctx.registers, point, *cells);
  const RunOptions options{.announce = point.kind != PointKind::kBit, .reportTimeout = false};
  const PointWrite w = SendPointCells(ctx, connection, point, options);
  if (w.done.outcome == Exchange::kReplied)  // an echo that does not match is malformed
    SetExchangeResult(ctx, w.acknowledged ? kResultAnswered : ResultOf(w.failure));
  SayOutcome(ctx, w.done, options);
  // A stream or port that failed is said by SayOutcome.
  const bool said = w.done.outcome == Exchange::kStreamFailed ||
                    w.done.outcome == Exchange::kPortRefused;
  if (!w.acknowledged && !said) ctx.console.WriteLine(FailureText(w.failure, ctx.catalog));
  return w.acknowledged ? kSuccess : kFailure;
}

}  // namespace quorvant
