// The map command and the map forms of print, let, read, write and poll (the
// command table routes the forms to them), and what they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/commands/outcome_text.h"
#include "modbus/map/map_binding.h"
#include "modbus/map/map_file.h"
#include "modbus/wire/poll_reply.h"
#include "shell/dispatcher.h"

namespace quorvant {

// modbus/map/map_cmds.cpp: map (and map check FILE), and the forms of other
// commands that name a map
CommandResult CmdMap(Context& ctx, const CommandArgs& args);
// print map con? [NAME ...]
CommandResult PrintMap(Context& ctx, const CommandArgs& args);
// let map con? NAME [$]VALUE
CommandResult LetMap(Context& ctx, const CommandArgs& args);
// let $VARIABLE map con? NAME
CommandResult LetVariableFromMap(Context& ctx, const CommandArgs& args);
// read con? map [NAME ...]
CommandResult ReadMap(Context& ctx, const CommandArgs& args);
// write con? map NAME [$]VALUE
CommandResult WriteMap(Context& ctx, const CommandArgs& args);
// modbus/map/map_poll.cpp: poll con? map [NAME ...] [every [$]MS] [times [$]N] [csv FILE]
CommandResult PollMap(Context& ctx, const CommandArgs& args);
// modbus/map/sim_cmd.cpp: mbsrv con? sim [units FIRST[-LAST]] [ports COUNT] ...
CommandResult ServeSimulation(Context& ctx, const CommandArgs& args);

// Shared by the map forms: the bound map of a connection parameter (its
// number in `number`), or "con0 has no map." and nothing; the points named
// from parameter `from` up to `to` (every point when none is), or "No such
// point: " and nothing.

MapBinding* BindingOrReport(Context& ctx, int ordinal, std::string_view text,
                            int* number = nullptr);
std::optional<std::vector<int>> ChosenOrReport(Context& ctx, const MapBinding& b,
                                               const CommandArgs& args, int from,
                                               int to = kMaxParams);
// Rows of columns padded to the widest entry of each column, two blanks
// apart; `right` columns aligned to the right. With a `room` (screen
// columns) the widest columns but the first are narrowed until a line fits,
// their entries cut and ended with U+2026.
std::vector<std::string> AlignRows(const std::vector<std::vector<std::string>>& rows,
                                   const std::vector<bool>& right, int room = 0);
// The text in at most `room` screen columns: a longer one is cut and ends
// in U+2026 HORIZONTAL ELLIPSIS.
std::string CutColumns(const std::string& text, int room);

// "Line 7, column address: 1-9996": one error of a map file.
std::string MapErrorLine(const Context& ctx, const MapError& e);

// A point's write: acknowledged, or what came instead, and the exchange.
struct PointWrite {
  bool acknowledged = false;
  PollReply failure;
  Exchange done;
};
// The write request of a point's cells: the write function of its size.
ModbusRequest PointWriteRequest(const MapPoint& point, int uid);
// What the exchange of that request came to.
PointWrite PointWriteOutcome(Exchange done, int uid, const MapPoint& point);

// A write of `payload` asked from the broker for point `name` of `points`:
// why it is refused before any exchange (no such point, read-only, a text
// point, not a number, out of range), or empty. `cells` are where the
// point's cells were last read (the other bits of a bit point's register).
std::string BrokerWriteRefusal(const std::vector<MapPoint>& points, const RegisterBuffer& cells,
                               const std::string& name, const std::string& payload);
// The cells such a payload gives the point (scaled back, range checked), or
// nothing.
std::optional<std::vector<uint16_t>> BrokerWriteCells(const MapPoint& point,
                                                      const RegisterBuffer& cells,
                                                      const std::string& payload);

// Sends the point's cells of the register buffer to connection
// `connection` (checked by the caller) with the write function of its size.
// Says nothing: the caller says the outcome, or publishes it.
PointWrite SendPointCells(Context& ctx, int connection, const MapPoint& point,
                          const RunOptions& options);

// Loads the map file at `path` into a binding that keeps the limits of the
// one before; the file's errors are shown, one line each, and nothing is
// bound then (`whyNot` says why, for a binding kept "(not loaded)"). Used by
// map and, `quiet` about a success, at start.
bool LoadMapBinding(Context& ctx, int connection, const std::string& path, bool quiet = false,
                    std::string* whyNot = nullptr);

}  // namespace quorvant
