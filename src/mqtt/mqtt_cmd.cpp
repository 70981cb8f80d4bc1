// mqtt: the broker connection (state, connect, off) and publishing from
// scripts. The session does the work; this file says its outcomes.
#include <functional>
#include <string>

#include "mqtt/mqtt_cmd.h"
#include "mqtt/mqtt_text.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/record_log.h"
#include "values/value_params.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr int kMaxPort = 65535;

// An empty path stays empty because MqttSession::Start reads that as "not given"; prefixing it
// would switch on a password file or TLS. No separator is added, so programDirectory must bring
// its own trailing slash.
std::string SettingsPath(const Context& ctx, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return ctx.programDirectory + "settings/" + path;
}

std::string StateText(const Context& ctx) {
  const MqttSession& m = ctx.mqtt;
  switch (m.State()) {
    case MqttState::kOnline:
      if (!m.RefusedSubscriptions().empty()) return ctx.Text(kMqt02) + ctx.Text(kMqt38);
      return ctx.Text(kMqt02);
    case MqttState::kConnecting:
      return ctx.Text(kMqt03);
    case MqttState::kWaiting:
      return ctx.Text(kMqt04) + std::to_string((m.RetryInMs() + 999) / 1000) + ctx.Text(kMqt21);
    case MqttState::kOff:
      break;
  }
  return ctx.Text(kMqt05);
}

// The prefix in force, or the one a connect would take.
std::string PrefixOf(const Context& ctx) {
  if (ctx.mqtt.Active()) return ctx.mqtt.Prefix();
  const std::string& typed = ctx.mqtt.settings.prefix;
  return typed.empty() ? "quorvant/" + ctx.projectName : typed;
}

// The brokers in turn, the one in use and the moves between them (while
// off: the list of the settings), and a session the broker keeps; nothing
// with one broker and a clean session.
void ShowBrokers(Context& ctx) {
  const MqttSession& m = ctx.mqtt;
  if (m.Active() && m.Hosts().size() > 1) {
    Say(ctx, kMqh04, BrokerHostsText(m.Hosts()) + ctx.Text(kMqh05) +
                         std::to_string(m.HostIndex() + 1) + ctx.Text(kMqh06) +
                         std::to_string(m.Hosts().size()) + ctx.Text(kMqh07) +
                         std::to_string(m.Moves()));
  } else if (!m.Active() && !m.settings.hosts.empty()) {
    Say(ctx, kMqh04, BrokerHostsText(m.settings.hosts));
  }
  if (!m.settings.cleanSession) Say(ctx, kMqh08, ctx.Text(kMqh09));
  if (m.settings.discovery) Say(ctx, kMqd01);
}

// The settings a connect is made with (the password never).
void ShowSettings(Context& ctx) {
  const MqttSettings& s = ctx.mqtt.settings;
  Say(ctx, kMqt25, ctx.mqtt.ClientId());
  Say(ctx, kMqt26, PrefixOf(ctx));
  Say(ctx, kMqt27, std::to_string(s.qos) + ctx.Text(kMqt28) + (s.retain ? "on" : "off"));
  std::string tls = ctx.Text(kMqt05);
  if (!s.cafile.empty()) {
    tls = ctx.Text(kMqt30) + SettingsPath(ctx, s.cafile);
    if (!s.certfile.empty()) tls += ctx.Text(kMqt31) + SettingsPath(ctx, s.certfile);
    tls += ")";
  }
  Say(ctx, kMqt29, tls);
  Say(ctx, kMqt32, std::to_string(s.maxWritesPerS) + ctx.Text(kMqt33));
  ShowBrokers(ctx);
  if (!ctx.mqtt.Active()) return;
  Say(ctx, kMqt39, ctx.mqtt.Protocol() == kMqtt5 ? "MQTT 5" : "MQTT 3.1.1");
  for (const std::string& filter : ctx.mqtt.RefusedSubscriptions()) Say(ctx, kMqt40, filter);
}

CommandResult ShowState(Context& ctx) {
  ctx.mqtt.Service();
  Say(ctx, kMqt01, ctx.mqtt.Endpoint() + ", " + StateText(ctx));
  ctx.console.WriteLine(ctx.Text(kMqt06) + std::to_string(ctx.mqtt.Sent()) + ctx.Text(kMqt07) +
                        std::to_string(ctx.mqtt.Queued()) + ctx.Text(kMqt08) +
                        std::to_string(ctx.mqtt.Dropped()) +
                        // What waits on disk, while there is some.
                        (ctx.mqtt.Spooled() > 0
                             ? ctx.Text(kOpt14) + std::to_string(ctx.mqtt.Spooled())
                             : std::string()));
  ShowSettings(ctx);
  return kSuccess;
}

CommandResult Connect(Context& ctx, const CommandArgs& args) {
  std::string host = ctx.mqtt.settings.host;
  int port = ctx.mqtt.settings.port;
  // Nothing typed: the settings' brokers, a list when there is one.
  if (args.p[2].empty()) return ConnectMqtt(ctx, host, port, ctx.mqtt.settings.hosts);
  host = UnescapeBlanks(ctx.values.ResolveValue(args.p[2]));
  if (!args.p[3].empty()) {
    auto typed = IntegerOrReport(ctx, 3, args.p[3], 1, kMaxPort);
    if (!typed) return kFailure;
    port = *typed;
  }
  return ConnectMqtt(ctx, host, port);
}

CommandResult Publish(Context& ctx, const CommandArgs& args) {
  const auto& p = args.p;
  if (p[2].empty() || p[3].empty()) return Fail(ctx, kErr05);
  MqttMessage m;
  m.qos = ctx.mqtt.settings.qos;
  bool retainSeen = false, qosSeen = false;
  // The options come in either order, each once at most, and the first empty parameter ends them.
  // A failure offers only the words still unused: a second "retain" gets just "qos".
  for (int i = 4; i <= kMaxParams && !p[i].empty(); ++i) {
    if (p[i] == "retain" && !retainSeen) {
      retainSeen = m.retain = true;
    } else if (p[i] == "qos" && !qosSeen) {
      // At the last parameter there is no next one to read; the empty text passed instead is
      // reported as a missing number.
      auto qos = IntegerOrReport(ctx, i + 1, i < kMaxParams ? p[i + 1] : "", 0, 1);
      if (!qos) return kFailure;
      m.qos = *qos;
      qosSeen = true;
      ++i;
    } else {
      std::string words;
      if (!retainSeen) words += " retain";
      if (!qosSeen) words += " qos";
      return ParameterFailure(ctx, i, words);
    }
  }
  // Checked after the parameters, so a mistyped line gets its own message even while the session
  // is off. The prefix used below is also only filled in by a connect.
  if (!ctx.mqtt.Active()) return Fail(ctx, kMqt19);
  const std::string typed = UnescapeBlanks(ctx.values.ResolveValue(p[2]));
  m.topic = TopicUnder(ctx.mqtt.Prefix(), typed);
  // The message shows the topic as typed, without the prefix.
  if (!PublishableTopic(m.topic)) return Fail(ctx, kMqt20, typed + "!");
  m.payload = UnescapeBlanks(ctx.values.ResolveValue(p[3]));
  ctx.mqtt.Publish(std::move(m));
  return kSuccess;
}

}  // namespace

// Unlike ShowState this does not serve the socket, so the word is the state as last served.
std::string MqttStateWord(const Context& ctx) { return StateText(ctx); }

namespace {

// What a connect to host:port is made with: the [mqtt] settings, the files
// resolved; nothing, after its message, when the prefix is no topic.
std::optional<MqttTarget> TargetOrReport(Context& ctx, const std::string& host, int port,
                                         const std::vector<BrokerAddress>& hosts) {
  const MqttSettings& s = ctx.mqtt.settings;
  MqttTarget target;
  target.host = hosts.empty() ? host : hosts.front().host;
  target.port = hosts.empty() ? port : hosts.front().port;
  target.hosts = hosts;
  target.prefix = s.prefix.empty() ? "quorvant/" + ctx.projectName : s.prefix;  // as PrefixOf
  target.passwordFile = SettingsPath(ctx, s.passwordFile);
  target.cafile = SettingsPath(ctx, s.cafile);
  target.certfile = SettingsPath(ctx, s.certfile);
  target.keyfile = SettingsPath(ctx, s.keyfile);
  target.timeoutMs = ctx.settings.timeoutMs;
  if (!PublishableTopic(TopicUnder(target.prefix, "status"))) {
    Say(ctx, kMqt20, target.prefix + "!");
    return std::nullopt;
  }
  // The spool of the project folder, opened at the first connect; one that
  // cannot be opened is said, and messages wait in memory only.
  if (s.spoolMb > 0 && !ctx.mqtt.HasSpool()) {
    const std::string path = FilePathFor(ctx, "mqtt", ".spool");
    int error = 0;
    if (auto spool = RecordLog::Open(path, static_cast<size_t>(s.spoolMb) << 20, error))
      ctx.mqtt.SetSpool(std::move(spool));
    else
      Say(ctx, kOpt10, path + ": " + ErrorText(error) + "!");
  }
  return target;
}

// The brokers a connect tries, as the settings write them.
std::string EndpointOf(const MqttTarget& target) {
  if (!target.hosts.empty()) return BrokerHostsText(target.hosts);
  return BrokerAddressText({target.host, target.port});
}

// The message of a handshake that failed in a known way, as the Modbus
// master says it.
std::optional<MessageId> TlsFailureMessage(NetError kind) {
  switch (kind) {
    case NetError::kTlsUnknownCa: return kTls01;
    case NetError::kTlsBadDate: return kTls02;
    case NetError::kTlsNameMismatch: return kTls03;
    case NetError::kTlsNotTls: return kTls06;
    case NetError::kTlsRevoked: return kTls38;
    case NetError::kTlsCrlUnusable: return kTls39;
    default: return std::nullopt;
  }
}

// Says how a connect went, naming the broker it ended with (of several, the
// one taken or tried last); failure when it did not connect.
CommandResult SayConnect(Context& ctx, MqttError error, const MqttTarget& target) {
  const std::string endpoint = ctx.mqtt.Endpoint();
  switch (error) {
    case MqttError::kNone:
      Say(ctx, kMqt09, endpoint + ".");
      return kSuccess;
    case MqttError::kRefused:
      return Fail(ctx, kMqt10, endpoint + "!");
    case MqttError::kUnknownHost:
      return Fail(ctx, kMqt11, ctx.mqtt.Hosts().at(ctx.mqtt.HostIndex()).host + "!");
    case MqttError::kBadLogin:
      return Fail(ctx, kMqt12);
    case MqttError::kNotAllowed:
      return Fail(ctx, kMqt13);
    case MqttError::kTls:
      if (std::optional<MessageId> kind = TlsFailureMessage(ctx.mqtt.TlsFailure())) {
        std::string names;
        if (ctx.mqtt.TlsFailure() == NetError::kTlsNameMismatch)
          names = CertificateNamesNote(ctx, ctx.mqtt.PeerNames());
        return Fail(ctx, *kind, endpoint + names + "!");
      }
      return Fail(ctx, kMqt14, ctx.mqtt.Detail() + "!");
    case MqttError::kTimedOut:
      return Fail(ctx, kMqt15, std::to_string(target.timeoutMs) + ctx.Text(kMqt22));
    case MqttError::kPasswordFile:
      return Fail(ctx, kMqt16, target.passwordFile + "!");
    case MqttError::kEscaped:
      return Fail(ctx, kMqt23);
    case MqttError::kTurnedAway:
    case MqttError::kFailed:
      break;
  }
  return Fail(ctx, kMqt17, ctx.mqtt.Detail() + "!");
}

}  // namespace

CommandResult ConnectMqtt(Context& ctx, const std::string& host, int port,
                          const std::vector<BrokerAddress>& hosts) {
  const std::optional<MqttTarget> target = TargetOrReport(ctx, host, port, hosts);
  if (!target) return kFailure;
  return SayConnect(ctx, ctx.mqtt.Connect(*target), *target);
}

namespace {

// The session connected when it is off, then a publisher under the base
// `baseOf` gives (asked after the connect: the prefix is the target's).
std::optional<PollPublisher> StartUnder(Context& ctx, const std::function<std::string()>& baseOf,
                                        const MqttPollWords& words) {
  MqttSession& m = ctx.mqtt;
  if (!m.Active()) {
    const std::optional<MqttTarget> target =
        TargetOrReport(ctx, m.settings.host, m.settings.port, m.settings.hosts);
    if (!target) return std::nullopt;
    const MqttError error = m.Connect(*target);
    if (NotReachedYet(error)) {
      // As during an outage: the poll goes on and the broker is tried again.
      m.KeepTrying();
      Say(ctx, kMqt34, EndpointOf(*target) + ctx.Text(kMqt35));
    } else if (SayConnect(ctx, error, *target) != kSuccess) {
      return std::nullopt;
    }
  }
  const PollPublishOptions options{.json = words.json, .payload = m.settings.payload,
                                   .changes = words.changes, .qos = m.settings.qos,
                                   .retain = m.settings.retain,
                                   .degradeAfter = m.settings.degradeAfter,
                                   .periodMs = words.periodMs};
  std::optional<PollPublisher> p;
  p.emplace([&m](MqttMessage msg) { m.Publish(std::move(msg)); }, baseOf(), options);
  if (words.set) m.Subscribe(p->SetFilter());
  return p;
}

}  // namespace

std::optional<PollPublisher> StartPollPublisher(Context& ctx, int connection,
                                                const MqttPollWords& words) {
  return StartUnder(
      ctx, [&] { return TopicUnder(ctx.mqtt.Prefix(), "con" + std::to_string(connection)); },
      words);
}

std::optional<PollPublisher> StartPublisher(Context& ctx, const std::string& base,
                                            const MqttPollWords& words) {
  return StartUnder(ctx, [&] { return base; }, words);
}

void SayRefusedSubscription(Context& ctx, const std::string& filter) {
  Say(ctx, kMqt36, filter + ctx.Text(kMqt37));
}

void StopPollPublisher(Context& ctx, const PollPublisher& publisher) {
  // Unsubscribe ignores a filter it does not know, so this also suits a poll that never
  // subscribed. The session itself stays connected.
  ctx.mqtt.Unsubscribe(publisher.SetFilter());
}

CommandResult CmdMqtt(Context& ctx, const CommandArgs& args) {
  const std::string& word = args.p[1];
  if (word.empty()) return ShowState(ctx);
  if (word == "connect") return Connect(ctx, args);
  if (word == "off") {
    if (!ctx.mqtt.Active()) return Fail(ctx, kMqt19);
    // This can take up to the connect timeout, as waiting messages are still sent.
    ctx.mqtt.Off();
    Say(ctx, kMqt18);
    return kSuccess;
  }
  if (word == "pub") return Publish(ctx, args);
  return ParameterFailure(ctx, 1, WordList({"connect", "off", "pub"}));
}

}  // namespace quorvant
