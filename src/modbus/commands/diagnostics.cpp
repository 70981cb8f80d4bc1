// Device identification (mbinfo), ping (mbping) and bus scan (scan). Each
// request is one exchange on the connection's route in the timing the user
// chose; a reply counts only with a right checksum, from the unit asked, for
// the function asked. The commands give 0 when the device told something and
// 1 when nothing answered; $mbresult says what the device did.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modbus/commands/diagnostics.h"
#include "modbus/commands/entry_checks.h"
#include "modbus/commands/exchange_cmd.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/waits.h"
#include "modbus/link/connections.h"
#include "modbus/wire/diag_frames.h"
#include "modbus/wire/slave_frames.h"
#include "shell/report.h"
#include "values/numeral.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

constexpr int kDefaultPings = 4;
constexpr int kMaxPings = 65535;
constexpr int kPingIntervalMs = 1000;
// The holding register a probe, or a ping to a device without function 8, reads.
constexpr uint16_t kProbeAddress = 1;
constexpr int kFirstUnit = 1;
constexpr int kLastUnit = 247;
constexpr uint8_t kBasicCode = 1;
constexpr uint8_t kRegularCode = 2;
constexpr uint8_t kFirstRegularObject = 3;
constexpr int kMaxDeviceIdPages = 32;
constexpr int kBarWidth = 20;

// Where a connection's requests go and whom they address.
struct Target {
  Route route;
  DeviceEntry device;
  uint8_t unit = 0;
};

// The connection's route once its three entries are set (the first unset one
// prints its line).
std::optional<Target> TargetOf(Context& ctx, int connection) {
  if (!CheckConnectionSet(ctx, connection)) return std::nullopt;
  const ConnectionEntry& con = ctx.modbus.tables.connections[connection];
  std::optional<Route> route = RouteOf(ctx.modbus.tables, con.protocol, con.device);
  if (!route) return std::nullopt;
  return Target{*route, ctx.modbus.tables.devices[con.device],
                static_cast<uint8_t>(ctx.modbus.tables.protocols[con.protocol].uid & 0xFF)};
}

// The requests of one command: the first is announced with "Press <Esc> to
// break receiving.", a TCP reply that does not come in time counts as no
// reply without a message of its own, and the command ends on Esc or when the
// route cannot be used (a refused port or stream, its message shown).
class Prober {
 public:
  // `announce` false: nothing said of the requests but a route that failed.
  explicit Prober(Context& ctx, bool announce = true) : ctx_(ctx), announced_(!announce) {}

  DiagReply Ask(const Route& route, const DeviceEntry& device,
                const std::vector<uint8_t>& message) {
    const RunOptions options{.announce = !announced_, .reportTimeout = false};
    announced_ = true;
    CommandExchange site(ctx_, route, device, options.announce);
    Exchange done = RunExchange(site.Env(), message);
    SayOutcome(ctx_, done, options);
    roundTripUs_ = done.roundTripUs;
    escaped_ = escaped_ || done.escaped;
    DiagReply reply;
    switch (done.outcome) {
      case Exchange::kReplied:
        return DiagReplyOf(JudgeReply(done.framing, done.message, ChecksumPolicy::kRequire,
                                      message[0], message[1]));
      case Exchange::kNotAFrame:
      case Exchange::kMalformed:
        reply.kind = DiagReply::kMalformed;
        break;
      case Exchange::kTimedOut:
        break;
      default:
        broken_ = true;
        break;
    }
    return reply;
  }
  DiagReply Ask(const Target& t, const std::vector<uint8_t>& message) {
    return Ask(t.route, t.device, message);
  }

  bool Broken() const { return broken_; }
  // $mbresult of a reply this prober brought (a route that failed: no link).
  int ResultOf(const DiagReply& r) const { return broken_ ? kResultNoLink : quorvant::ResultOf(r); }
  bool Escaped() const { return escaped_; }
  bool Stopped() const { return broken_ || escaped_; }
  int64_t RoundTripUs() const { return roundTripUs_; }

 private:
  Context& ctx_;
  bool announced_;
  bool broken_ = false;
  bool escaped_ = false;
  int64_t roundTripUs_ = 0;
};

bool Answered(const DiagReply& r) {
  return r.kind == DiagReply::kNormal || r.kind == DiagReply::kException;
}

// "no reply", "malformed" or "exception N (its name)".
std::string Outcome(Context& ctx, const DiagReply& r) {
  switch (r.kind) {
    case DiagReply::kNothing:
      return ctx.Text(kDia07);
    case DiagReply::kException: {
      std::string text = ctx.Text(kDia09) + std::to_string(r.exceptionCode);
      if (std::optional<MessageId> name = ExceptionName(r.exceptionCode))
        text += " (" + ctx.Text(*name) + ")";
      return text;
    }
    default:
      return ctx.Text(kDia08);
  }
}

// Microseconds as milliseconds with three decimals.
std::string Milliseconds(int64_t us) {
  std::string fraction = std::to_string(us % 1000);
  return std::to_string(us / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

// Lines of a label and a value, the values in one column after the longest
// of `labels` (the catalog's label texts, so a translation keeps them lined up).
void ShowFields(Context& ctx, std::initializer_list<MessageId> labels,
                const std::vector<std::pair<std::string, std::string>>& fields) {
  size_t width = 0;
  for (MessageId id : labels) width = std::max(width, ctx.Text(id).size() + 2);
  for (const auto& [label, value] : fields) {
    std::string line = label + ":";
    if (!value.empty())
      line += std::string(std::max(width, line.size() + 1) - line.size(), ' ') + value;
    ctx.console.WriteLine(line);
  }
}

// --- mbinfo ---------------------------------------------------------------

using IdObjects = DeviceIdObjects;

// Reads the objects of one category, asking again from the next object id
// while the device says more follows (each object id at most once, so a
// device that keeps saying more cannot hold the command). The reply to the
// first request: kNormal when it carried objects, kBad for an answer that
// does not parse or holds none.
DiagReply ReadCategory(Prober& probe, const Target& t, uint8_t code, uint8_t first,
                       IdObjects& objects, uint8_t& conformity) {
  std::set<uint8_t> asked;
  uint8_t next = first;
  DiagReply firstReply;
  for (int page = 0; page < kMaxDeviceIdPages && !probe.Stopped(); ++page) {
    asked.insert(next);
    DiagReply r = probe.Ask(t, DeviceIdMessage(t.unit, code, next));
    std::optional<DeviceIdPage> p;
    if (r.kind == DiagReply::kNormal) p = ParseDeviceIdPage(r.fields);
    if (r.kind == DiagReply::kNormal && (!p || (page == 0 && p->objects.empty())))
      r.kind = DiagReply::kMalformed;
    if (page == 0) firstReply = r;
    if (r.kind != DiagReply::kNormal) break;
    if (page == 0) conformity = p->conformity;
    for (auto& [id, value] : p->objects) objects.emplace(id, std::move(value));
    if (!p->moreFollows || asked.count(p->nextObjectId) != 0) break;
    next = p->nextObjectId;
  }
  return firstReply;
}

void ShowObjects(Context& ctx, const IdObjects& objects) {
  constexpr MessageId kNames[] = {kDia14, kDia15, kDia16, kDia17, kDia18, kDia19, kDia20};
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [id, value] : objects) {
    std::string label = id < std::size(kNames) ? ctx.Text(kNames[id])
                                               : ctx.Text(kDia21) + "0x" + HexByte(id);
    fields.emplace_back(label, TextOrHex(value));
  }
  ShowFields(ctx, {kDia14, kDia15, kDia16, kDia17, kDia18, kDia19, kDia20}, fields);
}

void ShowServerId(Context& ctx, const ServerIdReport& report) {
  // The id in hex; a longer one that is text also as text.
  std::string id = HexPairs(report.serverId);
  if (report.serverId.size() > 1 && Printable(report.serverId))
    id += " \"" + std::string(report.serverId.begin(), report.serverId.end()) + "\"";
  std::vector<std::pair<std::string, std::string>> fields{{ctx.Text(kDia24), id}};
  if (report.running)
    fields.emplace_back(ctx.Text(kDia25), ctx.Text(*report.running ? kDia27 : kDia28));
  if (!report.additional.empty())
    fields.emplace_back(ctx.Text(kDia26), TextOrHex(report.additional));
  ShowFields(ctx, {kDia24, kDia25, kDia26}, fields);
}

// --- mbping ---------------------------------------------------------------

struct PingFigures {
  int sent = 0;
  int answered = 0;
  int64_t minUs = 0, maxUs = 0, sumUs = 0;

  void Add(bool answer, int64_t us) {
    ++sent;
    if (!answer) return;
    minUs = answered == 0 ? us : std::min(minUs, us);
    maxUs = std::max(maxUs, us);
    sumUs += us;
    ++answered;
  }
};

void ShowPingLine(Context& ctx, int seq, const DiagReply& r, int64_t us) {
  std::string line = std::to_string(seq) + ": ";
  if (r.kind == DiagReply::kNormal) {
    line += ctx.Text(kDia04) + Milliseconds(us) + ctx.Text(kDia06);
  } else if (r.kind == DiagReply::kException) {
    line += Outcome(ctx, r) + ctx.Text(kDia05) + Milliseconds(us) + ctx.Text(kDia06);
  } else {
    line += Outcome(ctx, r);
  }
  ctx.console.WriteLine(line);
}

void ShowPingFigures(Context& ctx, const PingFigures& f) {
  ctx.console.WriteLine(std::to_string(f.sent) + ctx.Text(kDia10) + std::to_string(f.answered) +
                        ctx.Text(kDia11) + std::to_string(f.sent - f.answered) +
                        ctx.Text(kDia12));
  if (f.answered == 0) return;
  ctx.console.WriteLine(ctx.Text(kDia13) + Milliseconds(f.minUs) + "/" +
                        Milliseconds(f.sumUs / f.answered) + "/" + Milliseconds(f.maxUs) +
                        ctx.Text(kDia06));
}

// One ping: return query data with the sequence number as its data while the
// device takes function 8, else a read of one register. The first request
// decides: exception 1 (illegal function) or no reply to it, and the pings
// read a register from then on, starting with this one.
DiagReply Ping(Prober& probe, const Target& t, int seq, bool& queryData) {
  if (queryData) {
    const uint16_t data = static_cast<uint16_t>(seq);
    DiagReply r = probe.Ask(t, QueryDataMessage(t.unit, data));
    if (r.kind == DiagReply::kNormal && !ReturnsQueryData(r, data)) r.kind = DiagReply::kMalformed;
    const bool refused = r.kind == DiagReply::kNothing ||
                         (r.kind == DiagReply::kException && r.exceptionCode == kIllegalFunction);
    if (seq > 1 || !refused || probe.Stopped()) return r;
    queryData = false;
  }
  return probe.Ask(t, ReadRegisterMessage(t.unit, kProbeAddress));
}

// --- scan -----------------------------------------------------------------

// The progress of a scan on one row of a terminal, redrawn in place and
// cleared at the end; nothing on a pipe, or while the echo writes the traffic.
class ProgressBar {
 public:
  ProgressBar(Context& ctx, size_t total)
      : ctx_(ctx), total_(total), shown_(ctx.console.IsTerminal() && !EchoShown(ctx)) {}

  void Show(size_t done, const std::string& label) {
    if (!shown_) return;
    const size_t filled = done * kBarWidth / std::max<size_t>(total_, 1);
    std::string text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                       "] " + std::to_string(done) + "/" + std::to_string(total_) + " " + label;
    text.resize(std::min<size_t>(text.size(), std::max(ctx_.console.Width() - 1, 1)));
    Console& con = ctx_.console;
    con.GotoXY(1, con.WhereY());
    con.Write(text);
    con.ClearToEol();
    drawn_ = true;
  }
  // A line above the bar.
  void Line(const std::string& text) {
    Clear();
    ctx_.console.WriteLine(text);
  }
  void Clear() {
    if (!drawn_) return;
    ctx_.console.GotoXY(1, ctx_.console.WhereY());
    ctx_.console.ClearToEol();
    drawn_ = false;
  }

 private:
  Context& ctx_;
  size_t total_;
  bool shown_;
  bool drawn_ = false;
};

// One probe of a scan: a read of one register on a route at a unit.
struct Probe {
  Route route;
  DeviceEntry device;
  uint8_t unit = 0;
  std::string label;  // on the progress bar
  std::string hit;    // the line when it answers, before " with exception N."
};

// Runs the probes in turn, a line for each that answers; then "Answered: H
// of T tried." Esc stops it, a route that cannot be used ends it with 1.
CommandResult RunScan(Context& ctx, const std::vector<Probe>& probes) {
  Prober prober(ctx);
  ProgressBar bar(ctx, probes.size());
  size_t tried = 0, hits = 0;
  for (const Probe& p : probes) {
    // The first probe goes without a bar, so that a refused port or stream
    // has its message on a row of its own.
    if (tried > 0) bar.Show(tried, p.label);
    DiagReply r = prober.Ask(p.route, p.device, ReadRegisterMessage(p.unit, kProbeAddress));
    if (prober.Broken()) {
      bar.Clear();
      SetExchangeResult(ctx, kResultNoLink);
      return kFailure;
    }
    if (Answered(r)) {
      std::string line = p.hit;
      if (r.kind == DiagReply::kException)
        line += ctx.Text(kDia31) + std::to_string(r.exceptionCode);
      bar.Line(line + ".");
      ++hits;
    }
    if (Answered(r) || !prober.Escaped()) ++tried;
    if (prober.Escaped()) break;
  }
  bar.Clear();
  std::string summary = ctx.Text(kDia33) + std::to_string(hits) + ctx.Text(kDia34) +
                        std::to_string(tried) + ctx.Text(kDia35);
  if (prober.Escaped()) summary += ctx.Text(kDia36);
  ctx.console.WriteLine(summary + ".");
  // $mbresult: 0 when a unit answered (an exception too), else no answer.
  SetExchangeResult(ctx, hits > 0 ? kResultAnswered : kResultNoAnswer);
  return hits > 0 ? kSuccess : kFailure;
}

// scan con? [[$]FIRST [[$]LAST]]: the unit ids FIRST..LAST on the connection.
CommandResult ScanUnits(Context& ctx, int connection, std::string_view firstText,
                        std::string_view lastText) {
  std::optional<int> first = kFirstUnit;
  if (!firstText.empty()) first = IntegerOrReport(ctx, 2, firstText, kFirstUnit, kLastUnit);
  if (!first) return kFailure;
  std::optional<int> last = kLastUnit;
  if (!lastText.empty()) last = IntegerOrReport(ctx, 3, lastText, *first, kLastUnit);
  if (!last) return kFailure;
  std::optional<Target> t = TargetOf(ctx, connection);
  if (!t) return kFailure;
  std::vector<Probe> probes;
  for (int unit = *first; unit <= *last; ++unit)
    probes.push_back({t->route, t->device, static_cast<uint8_t>(unit),
                      ctx.Text(kHlp09) + std::to_string(unit),
                      ctx.Text(kDia29) + std::to_string(unit) + ctx.Text(kDia30)});
  return RunScan(ctx, probes);
}

// scan dev? [[$]UID]: every baud rate with 8N1, 8E1, 8O1 and 8N2, in RTU and
// in ASCII, on the serial device.
CommandResult ScanLine(Context& ctx, int device, std::string_view uidText) {
  std::optional<int> uid = kFirstUnit;
  if (!uidText.empty()) uid = IntegerOrReport(ctx, 2, uidText, kFirstUnit, kLastUnit);
  if (!uid) return kFailure;
  if (!CheckEntrySet(ctx, EntryKind::kDevice, device)) return kFailure;
  const DeviceEntry& entry = ctx.modbus.tables.devices[device];
  if (entry.deviceType != 1) {
    ctx.console.WriteLine(kTableWords[0] + std::to_string(device) + ctx.Text(kDia37));
    return kFailure;
  }
  struct Frame {
    uint8_t parityIndex, stopBits;
  };
  constexpr Frame kFrames[] = {{1, 1}, {0, 1}, {2, 1}, {1, 2}};  // 8N1 8E1 8O1 8N2
  constexpr Framing kFramings[] = {Framing::kRtu, Framing::kAscii};
  std::vector<Probe> probes;
  for (uint8_t baud = 0; baud < kBaudRateCount; ++baud) {
    for (Framing framing : kFramings) {
      for (const Frame& f : kFrames) {
        Probe p{Route{}, entry, static_cast<uint8_t>(*uid), {}, {}};
        p.route.framing = framing;
        p.device.baudRateIndex = baud;
        p.device.dataBits = 8;
        p.device.parityIndex = f.parityIndex;
        p.device.stopBits = f.stopBits;
        p.label = std::string(kBaudRates[baud].word) + " 8" +
                  static_cast<char>(kParityLetters[f.parityIndex] - 'a' + 'A') +
                  std::to_string(f.stopBits) + " " + CodecOf(framing).word;
        p.hit = ctx.Text(kDia32) + p.label;
        probes.push_back(std::move(p));
      }
    }
  }
  return RunScan(ctx, probes);
}

}  // namespace

// mbinfo con?: read device identification, basic objects and then the
// regular ones where the device has them; when the device refuses it (an
// exception or no reply), report server id.
CommandResult CmdMbinfo(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::optional<int> connection = ConnectionOrReport(ctx, 1, args.p[1]);
  if (!connection) return kFailure;
  std::optional<Target> t = TargetOf(ctx, *connection);
  if (!t) return kFailure;
  Prober probe(ctx);
  IdObjects objects;
  uint8_t conformity = 0;
  DiagReply basic = ReadCategory(probe, *t, kBasicCode, 0, objects, conformity);
  if (!objects.empty() && (conformity & 0x7F) >= kRegularCode)
    ReadCategory(probe, *t, kRegularCode, kFirstRegularObject, objects, conformity);
  // $mbresult: 0 when the device told who it is, else what the last request met.
  if (!objects.empty()) {
    SetExchangeResult(ctx, kResultAnswered);
    ShowObjects(ctx, objects);
    return kSuccess;
  }
  if (probe.Stopped()) {
    SetExchangeResult(ctx, probe.ResultOf(basic));
    return kFailure;
  }
  Say(ctx, kDia22, Outcome(ctx, basic));

  DiagReply r = probe.Ask(*t, ServerIdMessage(t->unit));
  std::optional<ServerIdReport> report;
  if (r.kind == DiagReply::kNormal) report = ParseServerId(r.fields);
  if (r.kind == DiagReply::kNormal && !report) r.kind = DiagReply::kMalformed;
  SetExchangeResult(ctx, probe.ResultOf(r));
  if (!report) {
    if (!probe.Broken()) Say(ctx, kDia23, Outcome(ctx, r));
    return kFailure;
  }
  ShowServerId(ctx, *report);
  return kSuccess;
}

DeviceIdObjects ReadDeviceIdentity(Context& ctx, int connection) {
  IdObjects objects;
  std::optional<Target> t = TargetOf(ctx, connection);
  if (!t) return objects;
  Prober probe(ctx, false);
  uint8_t conformity = 0;
  ReadCategory(probe, *t, kBasicCode, 0, objects, conformity);
  if (!objects.empty() && (conformity & 0x7F) >= kRegularCode)
    ReadCategory(probe, *t, kRegularCode, kFirstRegularObject, objects, conformity);
  return objects;
}

// mbping con? [[$]COUNT]: COUNT requests (4 by default) a second apart, a line
// each with its round-trip time, then the figures. Esc stops it; a request
// that Esc ended before its reply is not counted.
CommandResult CmdMbping(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  std::optional<int> connection = ConnectionOrReport(ctx, 1, args.p[1]);
  if (!connection) return kFailure;
  std::optional<int> count = kDefaultPings;
  if (!args.p[2].empty()) count = IntegerOrReport(ctx, 2, args.p[2], 1, kMaxPings);
  if (!count) return kFailure;
  std::optional<Target> t = TargetOf(ctx, *connection);
  if (!t) return kFailure;

  Prober probe(ctx);
  PingFigures figures;
  bool queryData = true;
  // $mbresult: 0 when every ping had its answer, else the first that had not.
  int result = kResultAnswered;
  int64_t startedUs = ctx.clock.MonotonicUs();
  for (int seq = 1; seq <= *count; ++seq) {
    if (seq > 1) {
      if (!WaitWatchingKeys(ctx, startedUs + int64_t{kPingIntervalMs} * 1000)) break;
      startedUs = ctx.clock.MonotonicUs();
    }
    DiagReply r = Ping(probe, *t, seq, queryData);
    if (probe.Broken()) {
      SetExchangeResult(ctx, kResultNoLink);
      return kFailure;
    }
    if (seq == 1)
      Say(ctx, kDia01,
          std::to_string(t->unit) + ctx.Text(queryData ? kDia02 : kDia03));
    if (probe.Escaped() && !Answered(r)) break;
    figures.Add(Answered(r), probe.RoundTripUs());
    if (result == kResultAnswered) result = probe.ResultOf(r);
    ShowPingLine(ctx, seq, r, probe.RoundTripUs());
    if (probe.Escaped()) break;
  }
  if (figures.sent > 0) SetExchangeResult(ctx, result);
  ShowPingFigures(ctx, figures);
  return figures.answered > 0 ? kSuccess : kFailure;
}

// scan con? [[$]FIRST [[$]LAST]] or scan dev? [[$]UID].
CommandResult CmdScan(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty()) return Fail(ctx, kErr05);
  if (int connection = NumberAfterWord(p[1], kTableWords[2]); connection >= 0)
    return ScanUnits(ctx, connection, p[2], p[3]);
  if (int device = NumberAfterWord(p[1], kTableWords[0]); device >= 0)
    return ScanLine(ctx, device, p[2]);
  return ParameterFailure(ctx, 1, " con[0-7] dev[0-7]");
}

}  // namespace quorvant
