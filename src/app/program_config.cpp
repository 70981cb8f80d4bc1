// The program configuration file (Boost.PropertyTree's INI reader and
// writer), and the tls command, which reads its TLS sections again.
//
// The file is read by a user's editor as much as by the program, so reading
// is forgiving: a UTF-8 byte-order mark is skipped, a line the INI reader
// refuses is left out (a repeated key keeps its first value, a repeated or
// broken section header is left out with the keys below it), and a value
// that is not a number in its range gives its default. Saving never loses
// what it could not read: a repaired file (or one with comments or empty
// sections, which Boost's writer drops) is copied aside first, and a file that
// cannot be read at all is left alone.
#include "app/program_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "app/app_cmds.h"
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/map/map_cmds.h"
#include "mqtt/broker_hosts.h"
#include "mqtt/mqtt_session.h"
#include "shell/report.h"
#include "site/site_cmds.h"
#include "site/site_state.h"
#include "sys/file_io.h"
#include "values/bool_word.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

namespace pt = boost::property_tree;

constexpr const char* kColourSection = "cmdline-colors";
constexpr const char* kConnectionSection = "connection";
constexpr const char* kHistorySection = "cmdline-history";
constexpr const char* kSerialSection = "serial-ports";
constexpr const char* kModbusSection = "modbus";
// The map bound to each connection: conN (its file), conN_gap and, when it
// is not 125, conN_max.
constexpr const char* kMapSection = "register-maps";
constexpr const char* kMqttSection = "mqtt";
constexpr const char* kTlsSection = "tls";
constexpr const char* kTlsRolesSection = "tls-roles";
// The site file the collector runs: file (its path).
constexpr const char* kSiteSection = "site";

// The keys of the colours, in the order of kColourMembers.
constexpr const char* kColourKeys[] = {"foreground", "background", "receivedtext",
                                       "transmittedtext", "variable_monitor"};
static_assert(std::size(kColourKeys) == std::size(kColourMembers), "a key per colour");

// More refused lines than this and the file is taken as not an INI file.
constexpr int kMaxRefusedLines = 64;
// Backups of repaired files: quorvant.ini.bak, then .bak.1 to .bak.99.
constexpr int kMaxBackups = 100;

enum class FileState {
  kMissing,
  kClean,
  kRepaired,    // read with lines left out, not readable as INI at all, or
                // holding comments that a rewrite drops
  kUnreadable,  // exists but cannot be read (rights, a folder, an I/O error)
};

struct Document {
  FileState state = FileState::kMissing;
  std::string bytes;  // the file as it was read
  pt::ptree tree;
  int error = 0;  // why an unreadable file could not be read
};

// The blanks the INI reader trims (the classic locale's white space).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsSectionLine(std::string_view line) { return Trim(line).substr(0, 1) == "["; }

// Boost's reader drops comments and empty sections, so rewriting a file that
// has them would lose them.
bool HasWhatARewriteDrops(const std::vector<std::string>& lines, const pt::ptree& tree) {
  for (const std::string& line : lines) {
    std::string_view t = Trim(line);
    if (t.empty()) continue;
    if (t[0] == ';' || t[0] == '#') return true;
    if (t[0] == '[' && tree.find(std::string(Trim(t.substr(1, t.find(']') - 1)))) ==
                           tree.not_found())
      return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// Parses with Boost's INI reader; each line it refuses is blanked and the
// parse starts again. A refused section header takes the keys below it along,
// so that they do not fall into the section before it. Sets `repaired` when a
// line was left out or a rewrite would lose one; false when too many were
// refused.
bool ParseIni(std::string_view text, pt::ptree& tree, bool& repaired) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (int refused = 0; refused <= kMaxRefusedLines; ++refused) {
    std::istringstream in(Join(lines));
    in.imbue(std::locale::classic());
    try {
      pt::read_ini(in, tree);
      if (HasWhatARewriteDrops(lines, tree)) repaired = true;
      return true;
    } catch (const pt::ini_parser_error& e) {
      size_t bad = e.line();
      if (bad == 0 || bad > lines.size()) break;
      repaired = true;
      bool section = IsSectionLine(lines[bad - 1]);
      lines[bad - 1].clear();
      for (size_t i = bad; section && i < lines.size() && !IsSectionLine(lines[i]); ++i)
        lines[i].clear();
    }
  }
  tree.clear();
  return false;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  bytes = s.str();
  return !in.bad();
}

Document ReadDocument(const std::string& path) {
  Document doc;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    doc.state = errno == ENOENT ? FileState::kMissing : FileState::kUnreadable;
    doc.error = errno;
    return doc;
  }
  if (!S_ISREG(st.st_mode) || !ReadWholeFile(path, doc.bytes)) {
    doc.state = FileState::kUnreadable;
    doc.error = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EIO;
    return doc;
  }
  std::string_view text = doc.bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool repaired = false;
  if (!ParseIni(text, doc.tree, repaired)) repaired = true;
  doc.state = repaired ? FileState::kRepaired : FileState::kClean;
  return doc;
}

std::optional<std::string> Lookup(const pt::ptree& tree, const char* section, const char* key) {
  auto s = tree.find(section);
  if (s == tree.not_found()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.not_found()) return std::nullopt;
  return k->second.data();
}

// A decimal integer filling the whole value; nothing for anything else,
// numbers beyond 64 bits included.
std::optional<long long> Integer(const pt::ptree& tree, const char* section, const char* key) {
  std::optional<std::string> value = Lookup(tree, section, key);
  if (!value) return std::nullopt;
  long long n = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, n);
  if (ec != std::errc() || ptr != end || value->empty()) return std::nullopt;
  return n;
}

int IntegerIn(const pt::ptree& tree, const char* section, const char* key, int lo, int hi,
              int fallback) {
  std::optional<long long> n = Integer(tree, section, key);
  return n && *n >= lo && *n <= hi ? static_cast<int>(*n) : fallback;
}

int Clamped(const pt::ptree& tree, const char* section, const char* key, int lo, int hi,
            int fallback) {
  std::optional<long long> n = Integer(tree, section, key);
  return n ? static_cast<int>(std::clamp<long long>(*n, lo, hi)) : fallback;
}

std::string ComKey(int i) { return "com" + std::to_string(i + 1); }
std::string LineKey(int i) { return "line" + std::to_string(i); }
std::string MapKey(int c) { return "con" + std::to_string(c); }
std::string MapGapKey(int c) { return MapKey(c) + "_gap"; }
std::string MapMaxKey(int c) { return MapKey(c) + "_max"; }

// A map that cannot be loaded at start stays bound without points, so that
// its key is written again and the map comes back once its file does.
void LoadMapBindings(Context& ctx, const pt::ptree& tree) {
  for (int c = 0; c < kTableSize; ++c) {
    std::string path = DecodeConfigText(Lookup(tree, kMapSection, MapKey(c).c_str()).value_or(""));
    if (path.empty()) continue;
    std::string whyNot;
    if (!LoadMapBinding(ctx, c, path, true, &whyNot)) {
      MapBinding unloaded;
      unloaded.path = path;
      unloaded.loaded = false;
      unloaded.notLoaded = whyNot;
      ctx.maps[c] = std::move(unloaded);
    }
    PlanLimits& limits = ctx.maps[c]->limits;
    limits.gap = IntegerIn(tree, kMapSection, MapGapKey(c).c_str(), 0, kMaxMapGap, kDefaultMapGap);
    limits.maxRegisters = IntegerIn(tree, kMapSection, MapMaxKey(c).c_str(), 1,
                                    kMaxRequestRegisters, kMaxRequestRegisters);
  }
}

// The site named in the settings is loaded again; one that does not load
// is kept by name (and saved again), with why.
void LoadSite(Context& ctx, const pt::ptree& tree) {
  const std::string path = DecodeConfigText(Lookup(tree, kSiteSection, "file").value_or(""));
  if (path.empty() || LoadSiteFile(ctx, path, true)) return;
  ctx.site.path = path;
  ctx.site.notLoaded = ctx.Text(kSit26) + path + ctx.Text(kSit27);
}

// The section node; created at the end when missing. A top-level key of the
// same name cannot hold keys, so its value goes (the file counts as repaired).
pt::ptree& SectionNode(pt::ptree& tree, const char* name, bool& repaired) {
  auto it = tree.find(name);
  if (it == tree.not_found()) return tree.push_back({name, pt::ptree()})->second;
  if (!it->second.data().empty()) {
    it->second.data().clear();
    repaired = true;
  }
  return it->second;
}

void Put(pt::ptree& section, const std::string& key, const std::string& value) {
  auto it = section.find(key);
  if (it == section.not_found()) {
    section.push_back({key, pt::ptree(value)});
  } else {
    it->second.data() = value;
  }
}

void SaveMapBindings(const Context& ctx, pt::ptree& tree, bool& repaired) {
  const bool any = std::any_of(ctx.maps.begin(), ctx.maps.end(),
                               [](const std::optional<MapBinding>& b) { return b.has_value(); });
  if (!any && tree.find(kMapSection) == tree.not_found()) return;
  pt::ptree& maps = SectionNode(tree, kMapSection, repaired);
  for (int c = 0; c < kTableSize; ++c) {
    const std::optional<MapBinding>& b = ctx.maps[c];
    if (!b) {
      maps.erase(MapKey(c));
      maps.erase(MapGapKey(c));
      maps.erase(MapMaxKey(c));
      continue;
    }
    Put(maps, MapKey(c), EncodeConfigText(b->path));
    Put(maps, MapGapKey(c), std::to_string(b->limits.gap));
    // Only a limit of the user's is written: the files of maps without one
    // stay as they were.
    if (b->limits.maxRegisters == kMaxRequestRegisters)
      maps.erase(MapMaxKey(c));
    else
      Put(maps, MapMaxKey(c), std::to_string(b->limits.maxRegisters));
  }
  // An empty section would be written as a key of its own.
  if (maps.empty()) tree.erase(kMapSection);
}

void SaveSite(const Context& ctx, pt::ptree& tree, bool& repaired) {
  if (ctx.site.path.empty()) {
    if (tree.find(kSiteSection) != tree.not_found()) tree.erase(kSiteSection);
    return;
  }
  Put(SectionNode(tree, kSiteSection, repaired), "file", EncodeConfigText(ctx.site.path));
}

// The rights of the file at `path`, or the usual ones for a new file.
mode_t ModeFor(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Keeps the file as it was under the first free backup name; an existing
// backup is never overwritten.
// 0 or the errno.
int KeepBackup(const std::string& path, std::string_view bytes) {
  for (int n = 0; n < kMaxBackups; ++n) {
    std::string name = path + ".bak" + (n == 0 ? "" : "." + std::to_string(n));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ModeFor(path));
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    WriteOutcome out;
    out.error = AppendWhole(fd, bytes);
    if (out.ok() && ::fsync(fd) != 0) out.error = errno;
    if (::close(fd) != 0 && out.ok()) out.error = errno;
    if (!out.ok()) ::unlink(name.c_str());
    return out.error;
  }
  return EEXIST;
}

// Reads the keys of one section the user writes: a value that is not one of
// those allowed is said (the file, the key, what is allowed) and the default
// used. A key that is missing or left empty gives its default silently.
class SectionReader {
 public:
  SectionReader(Context& ctx, const pt::ptree& tree, const char* section)
      : ctx_(ctx), tree_(tree), section_(section) {}

  std::optional<std::string> Text(const char* key) const {
    return Lookup(tree_, section_, key);
  }

  int Integer(const char* key, int lo, int hi, int fallback) const {
    const std::optional<std::string> value = Given(key);
    if (!value) return fallback;
    std::optional<long long> n = quorvant::Integer(tree_, section_, key);
    if (n && *n >= lo && *n <= hi) return static_cast<int>(*n);
    Bad(key, *value, std::to_string(lo) + "-" + std::to_string(hi), std::to_string(fallback));
    return fallback;
  }

  // One of `words`; another is said and `fallback` used.
  std::string Word(const char* key, std::initializer_list<const char*> words,
                   const char* fallback) const {
    const std::optional<std::string> value = Given(key);
    if (!value) return fallback;
    std::string allowed;
    for (const char* w : words) {
      if (*value == w) return *value;
      allowed += (allowed.empty() ? "" : " ") + std::string(w);
    }
    Bad(key, *value, allowed, fallback);
    return fallback;
  }

  bool Boolean(const char* key, bool fallback) const {
    const std::optional<std::string> value = Given(key);
    if (!value) return fallback;
    if (std::optional<bool> b = BooleanWord(*value)) return *b;
    Bad(key, *value, std::string(kBooleanWords), fallback ? "on" : "off");
    return fallback;
  }

  // Says that `value` of `key` is not one of `allowed`, `used` in its place.
  void Bad(const char* key, const std::string& value, const std::string& allowed,
           const std::string& used) const {
    Say(ctx_, kCfg01,
        ProgramConfigPath(ctx_) + ": [" + section_ + "] " + key + "=" + value +
            ctx_.Text(kCfg02) + allowed + ctx_.Text(kCfg03) + used + ".");
  }

 private:
  std::optional<std::string> Given(const char* key) const {
    std::optional<std::string> value = Lookup(tree_, section_, key);
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  Context& ctx_;
  const pt::ptree& tree_;
  const char* section_;
};

// The brokers tried in turn (`hosts`, in place of host and port), and
// whether the broker keeps the session; a session kept needs a client id that
// stays the same from one start to the next.
void LoadBrokerList(Context& ctx, const SectionReader& r, MqttSettings& m) {
  const std::string hosts = r.Text("hosts").value_or("");
  m.hosts.clear();
  if (!hosts.empty()) {
    if (auto list = ParseBrokerHosts(hosts, m.port))
      m.hosts = std::move(*list);
    else
      r.Bad("hosts", hosts,
            ctx.Text(kMqh01) + std::to_string(kMaxBrokerHosts) + ctx.Text(kMqh02),
            BrokerAddressText({m.host, m.port}));
  }
  m.cleanSession = r.Boolean("clean_session", true);
  if (!m.cleanSession && m.clientId.empty()) {
    r.Bad("clean_session", r.Text("clean_session").value_or(""), ctx.Text(kMqh03), "on");
    m.cleanSession = true;
  }
}

// The [mqtt] section is the user's: read here, never written back.
void LoadMqttSettings(Context& ctx, const pt::ptree& tree, MqttSettings& m) {
  const MqttSettings d;
  const SectionReader r(ctx, tree, kMqttSection);
  auto text = [&](const char* key, std::string& into) { into = r.Text(key).value_or(into); };
  text("host", m.host);
  if (m.host.empty()) m.host = d.host;
  m.port = r.Integer("port", 1, 65535, d.port);
  text("client_id", m.clientId);
  LoadBrokerList(ctx, r, m);
  text("username", m.username);
  text("password_file", m.passwordFile);
  m.keepalive = r.Integer("keepalive", 5, 65535, d.keepalive);
  m.qos = r.Integer("qos", 0, 1, d.qos);
  m.retain = r.Boolean("retain", d.retain);
  text("prefix", m.prefix);
  while (m.prefix.size() > 1 && m.prefix.back() == '/') m.prefix.pop_back();
  text("cafile", m.cafile);
  text("certfile", m.certfile);
  text("keyfile", m.keyfile);
  m.queue = r.Integer("queue", 1, kMaxMqttQueue, d.queue);
  m.maxWritesPerS = r.Integer("max_writes_per_s", 1, kMaxMqttWritesPerS, d.maxWritesPerS);
  m.spoolMb = r.Integer("spool_mb", 0, 100'000, d.spoolMb);
  m.degradeAfter = r.Integer("degrade_after", 1, 1000, d.degradeAfter);
  const std::string payload = r.Word("payload", {"text", "json", "line"}, "text");
  m.payload = payload == "json"   ? MqttPayload::kJson
              : payload == "line" ? MqttPayload::kLine
                                  : MqttPayload::kText;
  m.discovery = r.Word("discovery", {"off", "homeassistant"}, "off") == "homeassistant";
}

// The sections of the outputs are the user's too: read here, never written
// back; the addresses are checked when a poll opens the output.
void LoadOutputSettings(Context& ctx, const pt::ptree& tree, OutputSettings& o) {
  const OutputSettings d;
  const SectionReader prometheus(ctx, tree, "prometheus");
  o.prometheusListen = prometheus.Text("listen").value_or(d.prometheusListen);
  if (o.prometheusListen.empty()) o.prometheusListen = d.prometheusListen;
  const SectionReader r(ctx, tree, "influx");
  auto& i = o.influx;
  i.url = r.Text("url").value_or(d.influx.url);
  if (i.url.empty()) i.url = d.influx.url;
  i.database = r.Text("database").value_or(d.influx.database);
  if (i.database.empty()) i.database = d.influx.database;
  i.username = r.Text("username").value_or("");
  i.passwordFile = r.Text("password_file").value_or("");
  i.batch = r.Integer("batch", 1, 100'000, d.influx.batch);
  i.flushMs = r.Integer("flush_ms", 0, 3'600'000, d.influx.flushMs);
  i.spoolMb = r.Integer("spool_mb", 0, 100'000, d.influx.spoolMb);
  const SectionReader spb(ctx, tree, "sparkplug");
  o.sparkplug.group = spb.Text("group").value_or(d.sparkplug.group);
  if (o.sparkplug.group.empty()) o.sparkplug.group = d.sparkplug.group;
  o.sparkplug.node = spb.Text("node").value_or("");
  o.sparkplug.hostId = spb.Text("host_id").value_or("");
}

// The lines of a section of the file as written that are not KEY=VALUE (nor
// empty, nor comments); the INI reader leaves them out.
std::vector<std::string> BadLinesOf(std::string_view text, std::string_view section) {
  std::vector<std::string> bad;
  bool inside = false;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      inside = close != std::string_view::npos && Trim(line.substr(1, close - 1)) == section;
      continue;
    }
    const size_t equals = line.find('=');
    if (inside && (equals == std::string_view::npos || Trim(line.substr(0, equals)).empty()))
      bad.emplace_back(line);
  }
  return bad;
}

// The TLS settings are the user's: the program reads them, never writes them.
void ReadTlsSettings(Context& ctx, const Document& doc, TlsSettings& tls) {
  const pt::ptree& tree = doc.tree;
  tls = TlsSettings{};
  tls.badRoleLines = BadLinesOf(doc.bytes, kTlsRolesSection);
  const SectionReader r(ctx, tree, kTlsSection);
  tls.ca = r.Text("ca").value_or("");
  tls.cert = r.Text("cert").value_or("");
  tls.key = r.Text("key").value_or("");
  tls.keyPasswordFile = r.Text("key_password_file").value_or("");
  tls.crl = r.Text("crl").value_or("");
  tls.verifyName = r.Boolean("verify_name", true);
  if (auto roles = tree.find(kTlsRolesSection); roles != tree.not_found())
    for (const auto& [role, value] : roles->second) tls.roles[role] = value.data();
}

}  // namespace

std::string ProgramConfigPath(const Context& ctx) {
  return ctx.programDirectory + "settings/quorvant.ini";
}

std::string EncodeConfigText(std::string_view text) {
  bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
  if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()) || quoted))
    return "\"" + std::string(text) + "\"";
  return std::string(text);
}

std::string DecodeConfigText(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

void LoadProgramConfig(Context& ctx) {
  // Temporary files of a save at exit that was killed are removed.
  RecoverFileSet({ProgramConfigPath(ctx)});
  const Document doc = ReadDocument(ProgramConfigPath(ctx));
  const pt::ptree& tree = doc.tree;
  const ProgramSettings defaults;
  ProgramSettings& s = ctx.settings;

  for (size_t i = 0; i < std::size(kColourMembers); ++i)
    s.*kColourMembers[i] =
        IntegerIn(tree, kColourSection, kColourKeys[i], 0, 15, defaults.*kColourMembers[i]);
  s.echoMode = static_cast<uint8_t>(IntegerIn(tree, kConnectionSection, "echo", 0, 2, kEchoOff));

  // The history numbers are held inside their range rather than dropped, so
  // that a count one too high still keeps every line reachable.
  CommandHistory& h = ctx.history;
  h.histlast = Clamped(tree, kHistorySection, "histlast", 0, kHistorySlots, 0);
  h.histitem = Clamped(tree, kHistorySection, "histitem", 0, h.histlast, 0);
  for (int i = 0; i < kHistorySlots; ++i)
    h.lines[i] = DecodeConfigText(
        Lookup(tree, kHistorySection, LineKey(i).c_str()).value_or(std::string()));

  for (int i = 0; i < 4; ++i) {
    std::string device = Lookup(tree, kSerialSection, ComKey(i).c_str()).value_or("");
    s.comDevices[i] = device.empty() ? defaults.comDevices[i] : device;
  }

  std::string timing = Lookup(tree, kModbusSection, "timing").value_or("");
  s.timingMode = timing == TimingWord(kTimingFast) ? kTimingFast : kTimingClassic;
  s.timeoutMs = IntegerIn(tree, kModbusSection, "timeout", kMinTimeoutMs, kMaxTimeoutMs,
                          kDefaultTimeoutMs);
  s.portIdleMs = IntegerIn(tree, kModbusSection, "port_idle_ms", 0, kMaxPortIdleMs,
                           kDefaultPortIdleMs);

  LoadMqttSettings(ctx, tree, ctx.mqtt.settings);
  LoadOutputSettings(ctx, tree, s.outputs);

  ReadTlsSettings(ctx, doc, s.tls);

  // The traffic log runs from the start only when the user wrote its file
  // here; the program never writes this key.
  std::string traffic = Lookup(tree, kModbusSection, "traffic_log").value_or("");
  if (!traffic.empty()) {
    std::string path = FilePathFor(ctx, traffic);
    if (!ctx.modbus.traffic.Open(path)) Say(ctx, kLog02, path + "!");
  }
  LoadMapBindings(ctx, tree);
  LoadSite(ctx, tree);
}

void LoadTlsSettings(Context& ctx) {
  ReadTlsSettings(ctx, ReadDocument(ProgramConfigPath(ctx)), ctx.settings.tls);
}

WriteOutcome SaveProgramConfig(Context& ctx) {
  std::error_code ignored;
  std::filesystem::create_directories(ctx.programDirectory + "settings", ignored);
  const std::string path = ProgramConfigPath(ctx);
  Document doc = ReadDocument(path);
  if (doc.state == FileState::kUnreadable) return WriteOutcome{doc.error, true};
  bool repaired = doc.state == FileState::kRepaired;
  pt::ptree& tree = doc.tree;
  const ProgramSettings& s = ctx.settings;

  pt::ptree& colours = SectionNode(tree, kColourSection, repaired);
  for (size_t i = 0; i < std::size(kColourMembers); ++i)
    Put(colours, kColourKeys[i], std::to_string(s.*kColourMembers[i]));
  Put(SectionNode(tree, kConnectionSection, repaired), "echo", std::to_string(s.echoMode));
  pt::ptree& history = SectionNode(tree, kHistorySection, repaired);
  Put(history, "histitem", std::to_string(ctx.history.histitem));
  Put(history, "histlast", std::to_string(ctx.history.histlast));
  for (int i = 0; i < kHistorySlots; ++i)
    Put(history, LineKey(i), EncodeConfigText(ctx.history.lines[i]));
  pt::ptree& serial = SectionNode(tree, kSerialSection, repaired);
  for (int i = 0; i < 4; ++i) Put(serial, ComKey(i), s.comDevices[i]);
  pt::ptree& modbus = SectionNode(tree, kModbusSection, repaired);
  Put(modbus, "timing", TimingWord(s.timingMode));
  Put(modbus, "timeout", std::to_string(s.timeoutMs));
  Put(modbus, "port_idle_ms", std::to_string(s.portIdleMs));
  SaveMapBindings(ctx, tree, repaired);
  SaveSite(ctx, tree, repaired);

  std::ostringstream out;
  try {
    pt::write_ini(out, tree);
  } catch (const pt::ptree_error&) {
    return WriteOutcome{EINVAL, doc.state != FileState::kMissing};
  }
  // A file that already holds exactly these bytes is left alone: most runs
  // change no setting, and rewriting costs a new file, a sync and a rename.
  if (!repaired && doc.state == FileState::kClean && out.str() == doc.bytes) return WriteOutcome{};
  if (repaired)
    if (int error = KeepBackup(path, doc.bytes); error != 0) return WriteOutcome{error, true};
  return WriteWholeFile(path, out.str());
}

CommandResult CmdTls(Context& ctx, const CommandArgs&) {
  // The user may have edited the sections since the start.
  LoadTlsSettings(ctx);
  return CheckTls(ctx);
}

}  // namespace quorvant
