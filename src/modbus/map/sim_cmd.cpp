// mbsrv con? sim [units FIRST[-LAST]] [ports COUNT] [delay MS[-MS]] [busy PCT]
// [drop PCT] [corrupt PCT] [dead UNIT[,UNIT...]]: the device of the map
// bound to the connection, simulated, for one unit or a bus of them, on one
// listener or many, with the faults chosen. The words may come in any order.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "modbus/commands/modbus_state.h"
#include "modbus/commands/serve.h"
#include "modbus/link/connections.h"
#include "modbus/map/map_cmds.h"
#include "modbus/map/sim_model.h"
#include "modbus/wire/slave_frames.h"
#include "shell/report.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr int kMaxPorts = 1000;
constexpr int kMaxDelayMs = 60'000;
constexpr int kFirstWord = 3;  // p1 con?, p2 sim

// The order must match kWords: Read finds a word by its index there and switches on that index as
// a Word.
enum Word { kUnits, kPorts, kDelay, kBusy, kDrop, kCorrupt, kDead, kWordCount };
constexpr const char* kWords[kWordCount] = {"units", "ports", "delay", "busy",
                                            "drop",  "corrupt", "dead"};

// What the words gave. `units` left empty means that ServeSimulation falls back on the unit of the
// protocol entry. `deadOrdinal` is kept because the dead units can be checked only after all the
// words are read, as `units` may come after `dead`.
struct SimWords {
  std::optional<std::pair<int, int>> units;
  int ports = 1;
  FaultPlan faults;
  std::vector<int> dead;
  int deadOrdinal = 0;
};

// "N" or "N-M" (M >= N) within lo..hi.
std::optional<std::pair<int, int>> RangeOf(std::string_view text, int lo, int hi) {
  // The search starts at 1 so that a leading minus stays part of the first number: "-5" is one
  // number below `lo`, not a range. "3-7" splits at 1 into 3 and 7.
  const size_t dash = text.find('-', 1);
  std::string_view first = text.substr(0, dash);
  std::string_view last = dash == std::string_view::npos ? first : text.substr(dash + 1);
  if (!ScanInteger(first) || !ScanInteger(last)) return std::nullopt;
  const int a = ReadInteger(first, -1), b = ReadInteger(last, -1);
  // With a <= b, checking the low end against `lo` and the high end against `hi` covers both
  // numbers.
  if (a < lo || b > hi || a > b) return std::nullopt;
  return std::pair{a, b};
}

// Reads word and value pairs into SimWords, and remembers where `ports` stood for a refusal that
// needs the device entry.
class WordReader {
 public:
  WordReader(Context& ctx, const CommandArgs& args) : ctx_(ctx), args_(args) {}

  // The words from p3 on, each once; the first refused parameter says its line.
  bool Read(SimWords& o) {
    bool used[kWordCount] = {};
    for (int i = kFirstWord; !P(i).empty(); i += 2) {
      int word = -1;
      std::string allowed;
      for (int w = 0; w < kWordCount; ++w) {
        // A used word is neither matched nor listed, so a repeat is refused like an unknown word:
        // in "busy 5 busy 6" the second busy gets the list without busy.
        if (used[w]) continue;
        allowed += std::string(" ") + kWords[w];
        if (P(i) == kWords[w]) word = w;
      }
      if (word < 0) return Refuse(i, allowed);
      used[word] = true;
      if (P(i + 1).empty()) {
        Say(ctx_, kErr05);
        return false;
      }
      const std::string value = ctx_.values.ResolveValue(P(i + 1));
      switch (word) {
        case kUnits:
          if (!(o.units = RangeOf(value, 1, kLastSlaveAddress)))
            return Refuse(i + 1, " 1-" + std::to_string(kLastSlaveAddress));
          break;
        case kPorts: {
          auto n = RangeOf(value, 1, kMaxPorts);
          // A single number comes back from RangeOf with equal ends; "2-3" is a range and refused
          // here.
          if (!n || n->first != n->second) return Refuse(i + 1, " 1-" + std::to_string(kMaxPorts));
          o.ports = n->first;
          portsOrdinal_ = i + 1;
          break;
        }
        case kDelay: {
          auto ms = RangeOf(value, 0, kMaxDelayMs);
          if (!ms) return Refuse(i + 1, " 0-" + std::to_string(kMaxDelayMs));
          // Milliseconds to microseconds: "50-80" gives 50000 and 80000, "50" gives 50000 for both
          // ends.
          o.faults.delayMinUs = int64_t{ms->first} * 1000;
          o.faults.delayMaxUs = int64_t{ms->second} * 1000;
          break;
        }
        case kBusy:
        case kDrop:
        case kCorrupt: {
          auto pct = RangeOf(value, 0, 100);
          if (!pct || pct->first != pct->second) return Refuse(i + 1, " 0-100");
          (word == kBusy ? o.faults.busyPct : word == kDrop ? o.faults.dropPct
                                                             : o.faults.corruptPct) = pct->first;
          break;
        }
        case kDead:
          o.deadOrdinal = i + 1;
          // `<=` lets the empty piece after a trailing comma reach RangeOf too. For "2,5": the
          // piece at 0 is 2, the next at 2 is 5, then `at` is 4, past the size of 3, and the loop
          // ends.
          for (size_t at = 0; at <= value.size();) {
            const size_t comma = std::min(value.find(',', at), value.size());
            auto unit = RangeOf(std::string_view(value).substr(at, comma - at), 1,
                                kLastSlaveAddress);
            if (!unit || unit->first != unit->second)
              return Refuse(i + 1, " 1-" + std::to_string(kLastSlaveAddress));
            o.dead.push_back(unit->first);
            at = comma + 1;
          }
          break;
      }
    }
    return true;
  }

  // Returns false so that Read can say the parameter and stop in one statement.
  bool Refuse(int ordinal, std::string_view form) {
    SayParameter(ctx_, ordinal, form);
    return false;
  }
  int PortsOrdinal() const { return portsOrdinal_; }

 private:
  // An ordinal out of range reads as empty, which ends the loop in Read or counts as a missing
  // value. The empty string is static because a reference to it is returned.
  const std::string& P(int i) const {
    static const std::string kNone;
    return i >= 1 && i <= kMaxParams ? args_.p[i] : kNone;
  }

  Context& ctx_;
  const CommandArgs& args_;
  int portsOrdinal_ = 0;
};

}  // namespace

CommandResult ServeSimulation(Context& ctx, const CommandArgs& args) {
  int connection = 0;
  MapBinding* binding = BindingOrReport(ctx, 1, args.p[1], &connection);
  if (binding == nullptr) return kFailure;
  WordReader reader(ctx, args);
  SimWords words;
  if (!reader.Read(words)) return kFailure;

  // The entries are checked (and said) by the serve loop; what they set is
  // only looked at here when they are set.
  const ConnectionTables& tables = ctx.modbus.tables;
  const ConnectionEntry& c = tables.connections[connection];
  const bool set = c.valid && tables.protocols[c.protocol].valid && tables.devices[c.device].valid;
  const ProtocolEntry& protocol = tables.protocols[c.protocol];
  const DeviceEntry& device = tables.devices[c.device];
  const bool tcp = set && AddressesHost(protocol.protocolType);
  // The listeners take consecutive ports from the device's own: 65000 with 537 ports would end at
  // 65536, so the refusal offers 1-536.
  if (set && tcp && words.ports > 1 && device.port + words.ports - 1 > 65535) {
    reader.Refuse(reader.PortsOrdinal(), " 1-" + std::to_string(65536 - device.port));
    return kFailure;
  }

  SimSetup setup;
  setup.ports = words.ports;
  setup.tcp = tcp;
  setup.faults = words.faults;
  // Given units win over the protocol entry's. With neither, the list stays empty and the serve
  // loop reports the entries.
  if (words.units) {
    for (int u = words.units->first; u <= words.units->second; ++u) setup.units.push_back(u);
  } else if (set) {
    setup.units.push_back(std::clamp(protocol.uid, 0, 255));
  }
  // A dead unit must be one of those simulated: "units 1-4 dead 2,5" is refused for 5 with "1-4".
  // When the entries are not set, the serve loop's message comes instead.
  for (int u : words.dead) {
    if (std::find(setup.units.begin(), setup.units.end(), u) != setup.units.end()) continue;
    if (!set) break;
    const std::string units =
        words.units ? std::to_string(words.units->first) + "-" + std::to_string(words.units->second)
                    : std::to_string(setup.units.empty() ? 0 : setup.units[0]);
    reader.Refuse(words.deadOrdinal, " " + units);
    return kFailure;
  }
  setup.dead = words.dead;
  // `setup` is moved from here, so the call below takes the ports from `words`. ServeDevices gets
  // pointers to the model and its faults, so the model must live until it returns.
  SimModel model(binding->points, ctx.registers, ctx.clock, std::move(setup));
  return ServeDevices(ctx, connection, {&model, words.ports, &model.Faults()});
}

}  // namespace quorvant
