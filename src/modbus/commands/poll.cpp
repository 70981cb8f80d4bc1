// poll: reads one range of cells again and again and shows the values live.
// On a terminal one screen is redrawn in place (counts, response times, the
// table of values with the changed ones highlighted, the trend of the chosen
// value); elsewhere each poll writes one line. The schedule, the keys and the
// summary are the poll loop's (poll_loop.h); here are the words of the
// command and the request of the range.
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/poll_loop.h"
#include "modbus/commands/entry_checks.h"
#include "modbus/commands/exchange_cmd.h"
#include "modbus/link/connections.h"
#include "modbus/link/tcp_link.h"
#include "mqtt/mqtt_cmd.h"
#include "shell/report.h"
#include "sys/paths.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr int kMaxCells = 125;  // cells one request asks for, as read takes them

enum Word { kEvery, kTimes, kAs, kCsv, kMqtt, kPrometheus, kJson, kInflux, kWordCount };
constexpr const char* kWords[kWordCount] = {"every", "times",      "as",   "csv",
                                            "mqtt",  "prometheus", "json", "influx"};

struct PollOptions {
  int connection = 0;
  PollRange range;
  int everyMs = kDefaultPollEveryMs;
  int64_t times = 0;    // 0: until stopped
  std::string csvFile;  // as typed; empty: none
  bool mqtt = false;    // publish to the broker
  MqttPollWords mqttWords;
  bool prometheus = false;  // serve the metrics to scrapers
  bool json = false;        // a JSON line a poll
  std::string jsonFile;     // as typed; empty: on the console
  bool influx = false;      // write the points to InfluxDB
};

bool IsWord(std::string_view text) {
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](const char* w) { return text == w; });
}

// The trailing words from parameter `from` on, in any order, each once; "as"
// only for registers. With `report` the first refused parameter prints its
// line; without, the walk only learns the layout.
class TrailingWords {
 public:
  TrailingWords(Context& ctx, const CommandArgs& args, bool report)
      : ctx_(ctx), args_(args), report_(report) {}

  bool Walk(int from, PollOptions& o) {
    bool used[kWordCount] = {};
    for (int i = from; !P(i).empty();) {
      std::string allowed;
      int word = -1;
      for (int w = 0; w < kWordCount; ++w) {
        if (used[w] || (w == kAs && o.range.Bits())) continue;
        allowed += std::string(" ") + kWords[w];
        if (P(i) == kWords[w]) word = w;
      }
      if (word < 0) return Refuse(i, allowed);
      used[word] = true;
      switch (word) {
        case kEvery: {
          auto ms = Integer(i + 1, kMinPollEveryMs, kMaxPollEveryMs);
          if (!ms) return false;
          o.everyMs = *ms;
          break;
        }
        case kTimes: {
          auto n = Integer(i + 1, 1, INT_MAX);
          if (!n) return false;
          o.times = *n;
          break;
        }
        case kAs: {
          auto type = ValueTypeOf(P(i + 1));
          if (!type) return Refuse(i + 1, ValueTypeWordList());
          o.range.layout.type = *type;
          o.range.typed = true;
          if (!P(i + 2).empty() && !IsWord(P(i + 2))) {
            auto order = WordOrderOf(P(i + 2));
            if (!order) return Refuse(i + 2, WordOrderWordList());
            o.range.layout.order = *order;
            ++i;
          }
          break;
        }
        case kCsv:
          if (P(i + 1).empty()) {
            if (report_) Say(ctx_, kErr05);
            return false;
          }
          // A name that is only a folder ("logs/") would make a hidden ".csv".
          if (BaseName(SplitFileName(ctx_.values.ResolveValue(P(i + 1)))).empty())
            return Refuse(i + 1, " FILE");
          o.csvFile = P(i + 1);
          break;
        case kMqtt:
          o.mqtt = true;
          // The words after mqtt that are its own; `i` ends on the last.
          i += TakeMqttPollWords([&](int k) -> const std::string& { return P(i + 1 + k); },
                                 o.mqttWords);
          --i;
          break;
        case kPrometheus:
        case kInflux:
          (word == kPrometheus ? o.prometheus : o.influx) = true;
          --i;  // a word without a value
          break;
        case kJson:
          o.json = true;
          // An optional file: the next parameter when it is no word.
          if (!P(i + 1).empty() && !IsWord(P(i + 1)))
            o.jsonFile = P(i + 1);
          else
            --i;
          break;
      }
      i += 2;
    }
    return true;
  }

 private:
  const std::string& P(int i) const {
    static const std::string kNone;
    return i >= 1 && i <= kMaxParams ? args_.p[i] : kNone;
  }
  bool Refuse(int ordinal, std::string_view form) {
    if (report_) SayParameter(ctx_, ordinal, form);
    return false;
  }
  std::optional<int> Integer(int i, int lo, int hi) {
    if (report_) return IntegerOrReport(ctx_, i, P(i), lo, hi);
    int n = ReadInteger(ctx_.values.ResolveValue(P(i)), -1);
    if (n < lo || n > hi) return std::nullopt;
    return n;
  }

  Context& ctx_;
  const CommandArgs& args_;
  bool report_;
};

// Checks in the order of the parameters, except that the address and the
// count are checked against the layout of a type word given after them.
std::optional<PollOptions> OptionsOrReport(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[1].empty() || p[2].empty() || p[3].empty()) {
    Say(ctx, kErr05);
    return std::nullopt;
  }
  PollOptions o;
  o.connection = NumberAfterWord(p[1], kTableWords[2]);
  if (o.connection < 0) {
    SayParameter(ctx, 1, " con[0-7]");
    return std::nullopt;
  }
  auto type = WordOrReport(ctx, 2, p[2], {"dinp", "coil", "ireg", "hreg"});
  if (!type) return std::nullopt;
  o.range.type = *type;
  const bool counted = !p[4].empty() && !IsWord(p[4]);
  const int wordsFrom = counted ? 5 : 4;
  // What the words say about the layout up to the first wrong one.
  PollOptions learnt = o;
  TrailingWords(ctx, args, false).Walk(wordsFrom, learnt);
  o.range.layout = learnt.range.layout;
  // The last register of a value must be a cell too.
  const int step = o.range.Step();
  auto address = IntegerOrReport(ctx, 3, p[3], kFirstAddress, kLastAddress + 1 - step);
  if (!address) return std::nullopt;
  o.range.address = *address;
  if (counted) {
    const int most = std::min(kMaxCells, kLastAddress - *address + 1) / step;
    auto count = IntegerOrReport(ctx, 4, p[4], 1, most);
    if (!count) return std::nullopt;
    o.range.count = *count;
  }
  if (!TrailingWords(ctx, args, true).Walk(wordsFrom, o)) return std::nullopt;
  o.mqttWords.periodMs = o.everyMs;
  // Writes are taken by point name only: the map form of poll takes them.
  if (o.mqttWords.set) {
    Say(ctx, kMqt24);
    return std::nullopt;
  }
  return o;
}

// The poll of a range: one request a poll, its verdict recorded in the state
// the screen draws.
class RangeSource : public PollSource {
 public:
  RangeSource(Context& ctx, const PollOptions& o) : ctx_(ctx), o_(o), state_(o.range) {
    const ConnectionEntry& con = ctx.modbus.tables.connections[o.connection];
    protocol_ = con.protocol;
    device_ = con.device;
    uid_ = static_cast<uint8_t>(ctx.modbus.tables.protocols[protocol_].uid & 0xFF);
    function_ = kReadFunctions[o.range.type];
    route_ = RouteOf(ctx.modbus.tables, protocol_, device_);
    request_ = BuildRequestMessage({uid_, function_, static_cast<uint16_t>(o.range.address),
                                    static_cast<uint16_t>(o.range.Cells())},
                                   ctx.registers);
  }

  PollRead Read() override {
    // A silent slave shows as "no answer" in the poll's own line, on every route.
    const RunOptions quiet{.announce = false, .reportTimeout = false};
    Exchange done = ExchangeOnEntries(ctx_, protocol_, device_, request_, quiet);
    SayOutcome(ctx_, done, quiet);
    PollRead read;
    read.escaped = done.escaped;
    roundTripUs_ = done.roundTripUs;
    badChecksum_ = false;
    if (done.outcome == Exchange::kReplied && route_) {
      const ReplyVerdict verdict = JudgeReply(route_->framing, done.message,
                                              ChecksumPolicy::kRequire, uid_, function_);
      badChecksum_ = verdict.kind == ReplyVerdict::kBadChecksum;
      read.reply = PollReplyOf(verdict, function_, o_.range.Cells());
    }
    else if (done.outcome == Exchange::kNotAFrame || done.outcome == Exchange::kMalformed)
      read.reply.kind = PollReply::kMalformed;
    return read;
  }

  std::string Keep(const LocalTime& start, const PollReply& reply) override {
    if (reply.kind == PollReply::kValues)
      StoreReplyValues(ctx_.registers, function_, o_.range.address, reply.values);
    state_.nowMs = ctx_.clock.MonotonicMs();
    state_.Record(reply, roundTripUs_);
    return PollLine(start, o_.range, reply, ctx_.catalog);
  }

  const PollStats& Stats() const override { return state_.Stats(); }
  void Skip(int64_t slots) override { state_.Skip(slots); }

  // The display first, then the csv file and the broker.
  PollSinks Sinks(const std::string& csvPath) {
    PollSinks sinks;
    auto reading = [this](const PolledEvent& poll) {
      DeviceReading r = RangeReading(o_.range, o_.connection, poll, roundTripUs_, badChecksum_);
      r.tags = ConnectionTags(ctx_, o_.connection);
      return r;
    };
    if (o_.json && o_.jsonFile.empty())
      sinks.push_back(MakeJsonLinesSink(ctx_, reading, {}));
    else if (ctx_.console.IsTerminal())
      sinks.push_back(MakeScreenSink(ctx_, state_, [this] { return Title(); }, o_.times));
    else
      sinks.push_back(MakeLineSink(ctx_));
    if (!csvPath.empty()) sinks.push_back(MakeCsvSink(ctx_, o_.range, csvPath));
    if (!o_.jsonFile.empty())
      sinks.push_back(MakeJsonLinesSink(ctx_, reading, FilePathFor(ctx_, o_.jsonFile, ".ndjson")));
    if (o_.mqtt)
      sinks.push_back(MakeMqttSink(ctx_, o_.connection, o_.mqttWords, RangeValues(o_.range)));
    if (o_.prometheus) sinks.push_back(MakePrometheusSink(ctx_, reading));
    if (o_.influx) sinks.push_back(MakeInfluxSink(ctx_, reading));
    return sinks;
  }

 private:
  std::string Title() const {
    const Context& c = ctx_;
    const ProtocolEntry& pro = c.modbus.tables.protocols[protocol_];
    const DeviceEntry& dev = c.modbus.tables.devices[device_];
    const char* protocol = ProtocolWord(pro.protocolType);
    std::string t = "con" + std::to_string(o_.connection) + " " + (protocol ? protocol : "?") +
                    " " + c.Text(kHlp09) + std::to_string(uid_) + " ";
    if (route_ && route_->transport == TransportKind::kStream) {
      t += EndpointName(route_->endpoint);
    } else {
      const char* baud = BaudRateWord(dev.baudRateIndex);
      const char parity = ParityLetter(dev.parityIndex);
      t += dev.deviceName.Str() + " " + (baud ? baud : "?") + " " + std::to_string(dev.dataBits) +
           static_cast<char>(parity ? parity - 'a' + 'A' : '?') + std::to_string(dev.stopBits);
    }
    const PollRange& r = o_.range;
    t += std::string("   ") + kRegisterTypeWords[r.type] + " " + std::to_string(r.address) + "-" +
         std::to_string(r.address + r.Cells() - 1);
    if (r.typed)
      t += std::string(" ") + kValueTypeWords[static_cast<int>(r.layout.type)] + " " +
           kWordOrderWords[static_cast<int>(r.layout.order)];
    t += "   " + c.Text(kPol10) + std::to_string(o_.everyMs) + c.Text(kPol05);
    if (o_.mqtt) t += "   mqtt " + MqttStateWord(c);
    // A title wider than the screen closes up its gaps rather than lose its end.
    if (static_cast<int>(t.size()) >= c.screenWidth)
      for (size_t at; (at = t.find("   ")) != std::string::npos;) t.replace(at, 3, " ");
    return t;
  }

  Context& ctx_;
  PollOptions o_;
  PollState state_;
  int protocol_ = 0, device_ = 0;
  uint8_t uid_ = 1;
  ModbusFunction function_ = kReadHoldingRegisters;
  std::optional<Route> route_;
  std::vector<uint8_t> request_;
  int64_t roundTripUs_ = 0;  // of the last exchange
  bool badChecksum_ = false;  // its reply failed its checksum
};

}  // namespace

CommandResult CmdPoll(Context& ctx, const CommandArgs& args) {
  auto options = OptionsOrReport(ctx, args);
  if (!options) return kFailure;
  // Nothing to poll: the not-set line, and no poll was answered.
  if (!CheckConnectionSet(ctx, options->connection)) return kFailure;
  std::string csvPath;
  if (!options->csvFile.empty()) csvPath = FilePathFor(ctx, options->csvFile, ".csv");
  RangeSource source(ctx, *options);
  PollSinks sinks = source.Sinks(csvPath);
  return RunPoll(ctx, source, sinks, options->everyMs, options->times);
}

}  // namespace quorvant
