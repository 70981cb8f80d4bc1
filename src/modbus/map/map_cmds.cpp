// The map command and the map forms of print, let, read and write: a
// register map bound to a connection, its points shown and set by name in
// engineering units, read in the fewest requests and written one by one.
#include "modbus/map/map_cmds.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "modbus/commands/entry_checks.h"
#include "modbus/commands/exchange_cmd.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/poll_screen.h"
#include "modbus/map/map_file.h"
#include "modbus/map/map_read.h"
#include "mqtt/mqtt_text.h"
#include "shell/report.h"
#include "shell/screen.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/foreign_text.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// Column and rule are both optional: a fault of a whole line has no column, and a plain list of
// allowed words has no rule. The form brings its own leading blank, so a bad address ends in
// "address: 1-9999" with nothing added between.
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
  // The message below shows the resolved name, the one that was looked up, and not the parameter
  // as typed.
  const std::string name = ctx.values.ResolveValue(text);
  const int index = FindPoint(b.points, name);
  if (index < 0) {
    Say(ctx, kMap22, name);
    return std::nullopt;
  }
  return index;
}

// The cells that hold `value` for the point, or the parameter line with what
// the point takes. A text takes "\ " as a blank, as a variable does, and
// may stand in double quotes, which are not part of it.
std::optional<std::vector<uint16_t>> CellsOrReport(Context& ctx, int ordinal,
                                                   const MapPoint& point,
                                                   std::string_view value) {
  std::string text = ctx.values.ResolveValue(value);
  if (point.kind == PointKind::kText) {
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    text = quoted ? Unquote(text) : UnescapeBlanks(text);
  }
  auto cells = EncodePoint(point, text, PointCells(ctx.registers, point));
  if (cells) return cells;
  if (point.kind == PointKind::kText)
    SayParameter(ctx, ordinal,
                 ctx.Text(kMap30) + std::to_string(2 * point.size) + ctx.Text(kMap31));
  else
    SayParameter(ctx, ordinal, PointRangeText(point));
  return std::nullopt;
}

// map con?: the points as the file gave them (the decimals and every
// columns only when a point has them).
void ListPoints(Context& ctx, const MapBinding& b) {
  const bool decimals = std::any_of(b.points.begin(), b.points.end(),
                                    [](const MapPoint& p) { return p.decimals >= 0; });
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"name", "table", "address", "type", "order", "scale", "offset", "unit",
                  "access"});
  const bool every = std::any_of(b.points.begin(), b.points.end(),
                                 [](const MapPoint& p) { return p.everyMs > 0; });
  if (decimals) rows[0].insert(rows[0].begin() + 7, "decimals");
  if (every) rows[0].push_back("every");
  for (const MapPoint& p : b.points) {
    rows.push_back({p.name, kRegisterTypeWords[p.table], std::to_string(p.address),
                    PointTypeWord(p), PointOrderWord(p), p.scaleText, p.offsetText,
                    ShownText(p.unit), p.writable ? "rw" : "r"});
    if (decimals)
      rows.back().insert(rows.back().begin() + 7, p.decimals < 0 ? "" : std::to_string(p.decimals));
    if (every) rows.back().push_back(p.everyMs > 0 ? std::to_string(p.everyMs) : "");
  }
  const int room = ctx.console.IsTerminal() ? ctx.screenWidth - 1 : 0;
  for (const std::string& line : AlignRows(rows, {false, false, true}, room))
    ctx.console.WriteLine(line);
}

// "N points" or "1 point", and the like: the catalog's text for one, or for
// any other count.
std::string Counted(const Context& ctx, size_t n, MessageId one, MessageId many) {
  return std::to_string(n) + ctx.Text(n == 1 ? one : many);
}

// map: each bound connection, its file, its points, its gap and (when it is
// not 125) the most registers a request.
CommandResult ListBindings(Context& ctx) {
  bool any = false;
  for (int c = 0; c < kTableSize; ++c) {
    const std::optional<MapBinding>& b = ctx.maps[c];
    if (!b) continue;
    any = true;
    std::string line = ConnectionWord(c) + "  " + ShownText(b->path) + "  " +
                       Counted(ctx, b->points.size(), kMap36, kMap28) +
                       std::to_string(b->limits.gap);
    if (b->limits.maxRegisters != kMaxRequestRegisters)
      line += ctx.Text(kMap38) + std::to_string(b->limits.maxRegisters);
    ctx.console.WriteLine(line + (b->loaded ? "" : ctx.Text(kMap29)));
  }
  if (!any) Say(ctx, kMap27);
  return kSuccess;
}

// map con? plan and map check: the requests a read of every point sends.
void ShowPlan(Context& ctx, MapBinding& b) {
  std::vector<int> all(b.points.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  b.splits.Expire(ctx.clock.MonotonicMs());
  const auto plan = PlanRequests(b.points, all, b.limits, b.splits);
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
  ctx.console.WriteLine(Counted(ctx, plan.size(), kMap34, kMap25) +
                        Counted(ctx, b.points.size(), kMap35, kMap26));
}

// Why point `i` has no value: "not read: exception 2"; empty when it has one.
std::string UnreadText(const Context& ctx, const MapBinding& b, int i) {
  const PollReply* reply = b.Unread(i);
  return reply ? ctx.Text(kMap42) + FailureWord(*reply, ctx.catalog) : std::string();
}

// "Points not read: a b" for the points of the failed requests, once each.
void SayNotRead(Context& ctx, const MapBinding& b, const MapReadResult& result,
                const std::vector<int>& chosen) {
  std::string names;
  // `result.read` is indexed by the point's place in the map, not by its place in `chosen`. The
  // names keep the order in which they were chosen.
  for (int i : chosen)
    if (!result.read[i]) names += (names.empty() ? "" : " ") + b.points[i].name;
  if (!names.empty()) Say(ctx, kMap24, names);
}

}  // namespace

ModbusRequest PointWriteRequest(const MapPoint& point, int uid) {
  const ModbusFunction function = point.InBits()       ? kWriteSingleCoil
                                  : point.Cells() == 1 ? kWriteSingleRegister
                                                       : kWriteHoldingRegisters;
  return {static_cast<uint8_t>(uid & 0xFF), function, static_cast<uint16_t>(point.address),
          static_cast<uint16_t>(point.Cells())};
}

PointWrite PointWriteOutcome(Exchange done, int uid, const MapPoint& point) {
  PointWrite w;  // no answer unless something else came
  w.done = std::move(done);
  const Exchange& d = w.done;
  if (d.outcome == Exchange::kNotAFrame) w.failure.kind = PollReply::kMalformed;
  if (d.outcome == Exchange::kReplied && !d.message.empty()) {
    auto verified = VerifiedMessage(d.framing, d.message);
    const ModbusFunction function = PointWriteRequest(point, uid).function;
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

PointWrite SendPointCells(Context& ctx, int connection, const MapPoint& point,
                          const RunOptions& options) {
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  const int32_t uid = ctx.modbus.tables.protocols[con.protocol].uid;
  return PointWriteOutcome(
      ExchangeOnEntries(ctx, con.protocol, con.device,
                        BuildRequestMessage(PointWriteRequest(point, uid), ctx.registers),
                        options),
      uid, point);
}

std::optional<std::vector<uint16_t>> BrokerWriteCells(const MapPoint& point,
                                                      const RegisterBuffer& cells,
                                                      const std::string& payload) {
  const bool bit = point.kind == PointKind::kBool || point.kind == PointKind::kBit;
  const std::optional<std::string> number = SetPayloadDecimal(payload, bit);
  if (!number || !SetPayloadNumber(*number)) return std::nullopt;
  return EncodePoint(point, *number, PointCells(cells, point));
}

std::string BrokerWriteRefusal(const std::vector<MapPoint>& points, const RegisterBuffer& cells,
                               const std::string& name, const std::string& payload) {
  const int index = FindPoint(points, name);
  if (index < 0) return "no such point";
  const MapPoint& point = points[static_cast<size_t>(index)];
  if (!point.writable) return "read-only point";
  if (point.kind == PointKind::kText) return "text points are not written from the broker";
  const bool bit = point.kind == PointKind::kBool || point.kind == PointKind::kBit;
  const std::optional<std::string> number = SetPayloadDecimal(payload, bit);
  if (!number || !SetPayloadNumber(*number)) return "not a number";
  if (!EncodePoint(point, *number, PointCells(cells, point)))
    return "out of range:" + PointRangeText(point);
  return {};
}

std::string CutColumns(const std::string& text, int room) {
  if (Columns(text) <= room) return text;
  if (room <= 0) return {};
  return std::string(HeadColumns(text, room - 1)) + "\u2026";
}

// Rows of columns padded to the widest entry of each column (in screen
// columns), two blanks apart; `right` columns are aligned to the right. The
// last column is not padded on the right. With a `room`, the widest columns
// after the first give up columns until a line fits in it, and an entry too
// wide for its column is cut (CutColumns).
std::vector<std::string> AlignRows(const std::vector<std::vector<std::string>>& rows,
                                   const std::vector<bool>& right, int room) {
  constexpr int kLeast = 8;  // a column kept at least so wide
  std::vector<int> width;
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) {
      if (width.size() <= c) width.resize(c + 1, 0);
      width[c] = std::max(width[c], Columns(row[c]));
    }
  if (room > 0 && !width.empty()) {
    int total = 2 * (static_cast<int>(width.size()) - 1);
    for (int w : width) total += w;
    while (total > room) {
      auto widest = std::max_element(width.begin() + 1, width.end());
      if (widest == width.end() || *widest <= kLeast) break;
      --*widest;
      --total;
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string entry = CutColumns(row[c], width[c]);
      const std::string pad(static_cast<size_t>(width[c] - Columns(entry)), ' ');
      const bool alignRight = c < right.size() && right[c];
      if (c > 0) line += "  ";
      line += alignRight ? pad + entry : entry + (c + 1 < row.size() ? pad : "");
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// The bound map of a connection parameter, or "con0 has no map." (or that
// its file is not loaded, and why) and nothing.
MapBinding* BindingOrReport(Context& ctx, int ordinal, std::string_view text, int* number) {
  auto connection = ConnectionOrReport(ctx, ordinal, text);
  if (!connection) return nullptr;
  if (number != nullptr) *number = *connection;
  std::optional<MapBinding>& b = ctx.maps[*connection];
  if (!b) {
    ctx.console.WriteLine(ConnectionWord(*connection) + ctx.Text(kMap21));
    return nullptr;
  }
  if (!b->loaded) {
    ctx.console.WriteLine(ConnectionWord(*connection) + ctx.Text(kMap39) + ShownText(b->path) +
                          ": " + b->notLoaded + ".");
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
  // The first empty parameter ends the list, as does `to`, which lets a caller with further words
  // behind the names stop short of them.
  for (int i = from; i <= to && !args.p[i].empty(); ++i) {
    const std::string name = ctx.values.ResolveValue(args.p[i]);
    const int index = FindPoint(b.points, name);
    if (index < 0) {
      Say(ctx, kMap22, name);
      return std::nullopt;
    }
    // A point named twice is kept at its first place: "a b a" gives a, b. This also catches two
    // spellings that differ only in case, since the indexes are compared and not the names.
    if (std::find(chosen.begin(), chosen.end(), index) == chosen.end()) chosen.push_back(index);
  }
  // Empty here can only mean that no name was given, because an unknown name has returned already.
  if (chosen.empty())
    for (size_t i = 0; i < b.points.size(); ++i) chosen.push_back(static_cast<int>(i));
  return chosen;
}

namespace {

// The map file at `path` read and checked: its points, or nothing with its
// errors shown (a line each) and "Cannot load map from PATH: WHY!"; `whyNot`
// gets the reason.
std::optional<MapFile> MapFileOrReport(Context& ctx, const std::string& path,
                                       std::string& whyNot) {
  auto file = ReadFilePrefix(path, kMaxMapFileBytes + 1);
  const int error = !file ? errno : file->complete ? 0 : file->error;
  MapFile parsed;
  if (error != 0) {
    whyNot = ErrorText(error);
  } else if (file->bytes.size() > kMaxMapFileBytes) {
    whyNot = ctx.Text(kMap40);
    Say(ctx, kMap17, ShownText(path) + "!");
    return std::nullopt;
  } else {
    parsed = ParseMapFile(file->bytes);
    if (parsed.errors.empty()) return parsed;
    for (const MapError& e : parsed.errors) ctx.console.WriteLine(ErrorLine(ctx, e));
    whyNot = ctx.Text(kMap41);
  }
  Say(ctx, kMap18, ShownText(path) + ": " + whyNot + "!");
  return std::nullopt;
}

}  // namespace

bool LoadMapBinding(Context& ctx, int connection, const std::string& path, bool quiet,
                    std::string* whyNot) {
  std::string reason;
  std::optional<MapFile> parsed = MapFileOrReport(ctx, path, reason);
  if (!parsed) {
    if (whyNot != nullptr) *whyNot = reason;
    return false;
  }
  MapBinding b;
  b.path = path;
  if (ctx.maps[connection]) b.limits = ctx.maps[connection]->limits;
  b.points = std::move(parsed->points);
  b.unread.resize(b.points.size());
  if (!quiet)
    ctx.console.WriteLine(ctx.Text(kMap19) + Counted(ctx, b.points.size(), kMap37, kMap20) +
                          ShownText(path) + ".");
  ctx.maps[connection] = std::move(b);
  return true;
}

std::string MapErrorLine(const Context& ctx, const MapError& e) { return ErrorLine(ctx, e); }

namespace {

// map check FILE: the file's errors, or the requests a read of it would send
// with the default limits; nothing is bound.
CommandResult CheckMapFile(Context& ctx, std::string_view typed) {
  if (typed.empty()) return Fail(ctx, kErr05);
  MapBinding b;
  b.path = FilePathFor(ctx, typed, ".csv");
  std::string whyNot;
  std::optional<MapFile> parsed = MapFileOrReport(ctx, b.path, whyNot);
  if (!parsed) return kFailure;
  b.points = std::move(parsed->points);
  ShowPlan(ctx, b);
  return kSuccess;
}

}  // namespace

CommandResult CmdMap(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty()) return ListBindings(ctx);
  if (p[1] == "check") return CheckMapFile(ctx, p[2]);
  auto connection = ConnectionOrReport(ctx, 1, p[1]);
  if (!connection) return kFailure;
  std::optional<MapBinding>& bound = ctx.maps[*connection];
  if (p[2] == "off") {
    bound.reset();
    return kSuccess;
  }
  if (!p[2].empty() && p[2] != "plan" && p[2] != "gap" && p[2] != "max")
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
    const bool gap = p[2] == "gap";
    auto n = gap ? IntegerOrReport(ctx, 3, p[3], 0, kMaxMapGap)
                 : IntegerOrReport(ctx, 3, p[3], 1, kMaxRequestRegisters);
    if (!n) return kFailure;
    (gap ? b->limits.gap : b->limits.maxRegisters) = *n;
    // Planned anew: what was learned under the old limits may part requests
    // the new ones would not make.
    b->splits.Clear();
  }
  return kSuccess;
}

// A point whose last read failed shows no value, but why: on a terminal in
// the raw value's column, on a pipe as a fourth field.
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
    const std::string unread = UnreadText(ctx, *b, i);
    const std::string value = unread.empty() ? ShownText(ScaledText(point, cells)) : "";
    const std::string unit = ShownText(point.unit);
    if (terminal) {
      rows.push_back({point.name, value, unit,
                      unread.empty() ? ShownText(RawText(point, cells)) : unread});
    } else {
      ctx.console.WriteLine(CsvField(point.name) + "," + CsvField(value) + "," + CsvField(unit) +
                            (unread.empty() ? "" : "," + CsvField(unread)));
    }
  }
  // On a terminal a long text is cut to the window, so the values of the
  // other rows stay in view.
  for (const std::string& line : AlignRows(rows, {false, true, false, true}, ctx.screenWidth - 1))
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
  // The variable keeps what it held: a value the device did not give would
  // pass for one.
  const std::string unread = UnreadText(ctx, *b, *index);
  if (!unread.empty()) return Fail(ctx, kMap43, unread + "): " + point.name);
  ctx.values.SetValue(target, ShownText(ScaledText(point, PointCells(ctx.registers, point))));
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
  b->unread[*index].reset();  // it has the value it was given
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
  const bool all =
      std::all_of(chosen->begin(), chosen->end(), [&](int i) { return result.read[i]; });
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
  if (w.acknowledged) b->unread[*index].reset();  // the device holds the buffer's value
  return w.acknowledged ? kSuccess : kFailure;
}

}  // namespace quorvant
