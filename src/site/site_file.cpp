// The site file reader. Lines are scanned first, with their numbers: the
// sections and keys with their lines, comments dropped; what is left is read
// by Boost's INI reader, as the settings are, and its tree gives the values.
// Then every key is checked against its section's rules and the devices'
// routes and maps against each other.
#include "site/site_file.h"

#include <algorithm>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "modbus/link/connections.h"
#include "modbus/wire/line_timing.h"

namespace quorvant {

namespace {

namespace pt = boost::property_tree;

// The scan splits at '\n' alone, so in a file with CRLF line ends each line keeps its '\r'.
// Counting it as a blank lets Trim remove it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it. A text of blanks alone
// becomes empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A comment runs from "#" or ";" at the start of a line or after a blank to
// the line's end; "a#b" is a value.
std::string_view WithoutComment(std::string_view line) {
  // The first mark that qualifies ends the line: "host = a#b ; note" gives "host = a#b", as that
  // "#" follows no blank. Quotes have no meaning here, so a value cannot hold a blank followed by
  // either mark.
  for (size_t i = 0; i < line.size(); ++i)
    if ((line[i] == '#' || line[i] == ';') && (i == 0 || IsBlank(line[i - 1])))
      return Trim(line.substr(0, i));
  return Trim(line);
}

struct Key {
  std::string name, value;
  int line = 0;
  // Set by Get; a key still unmarked when Unused runs is one its section does not know.
  bool used = false;
};

struct Section {
  std::string kind;  // site, line, device, csv, mqtt, prometheus, influx, json
  std::string name;  // of a line or a device
  // The header's line, or -1 for the placeholder of a refused header, whose keys are skipped.
  int line = 0;
  std::vector<Key> keys;
};

enum class Kind { kNone, kSite, kLine, kDevice, kCsv, kMqtt, kPrometheus, kInflux, kJson };

struct KindWord {
  const char* word;
  Kind kind;
  // Whether the header must carry a name, as in [line bus1], or must not, as in [csv].
  bool named;
};
constexpr KindWord kKinds[] = {{"site", Kind::kSite, false},   {"line", Kind::kLine, true},
                               {"device", Kind::kDevice, true}, {"csv", Kind::kCsv, false},
                               {"mqtt", Kind::kMqtt, false},
                               {"prometheus", Kind::kPrometheus, false},
                               {"influx", Kind::kInflux, false},
                               {"json", Kind::kJson, false}};

Kind KindOf(const Section& s) {
  // The name must be there exactly when the kind wants one. [line] without a name and [csv x] with
  // one both fail the test and give kNone, as does an empty placeholder section.
  for (const KindWord& k : kKinds)
    if (s.kind == k.word && s.name.empty() != k.named) return k.kind;
  return Kind::kNone;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Reads one file and is then spent, as Read moves the errors and the site out. Scan fills
// sections_ and text_, CheckWithIniReader replaces the values with those of the INI tree, and
// Build turns the sections into site_. Faults are collected instead of ending the work, so one run
// can report many.
class Reader {
 public:
  Reader(const SiteMapLoader& loadMap) : loadMap_(loadMap) {}

  SiteRead Read(std::string_view bytes, const std::string& name) {
    SiteRead out;
    if (bytes.size() > kMaxSiteFileBytes) {
      Fault(1, kSit17, {});
    } else {
      Scan(bytes);
      // Lines refused for length or control characters are missing from text_, so after a scan
      // fault Boost's line numbers could be off. Build runs all the same, to find the faults in
      // the sections that did scan.
      if (errors_.empty()) CheckWithIniReader();
      Build(name);
    }
    // Faults come in the order of the passes, not of the lines. The stable sort keeps those of one
    // line in the order they were found.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const SiteError& a, const SiteError& b) { return a.line < b.line; });
    out.errors = std::move(errors_);
    if (out.errors.empty()) out.site = std::move(site_);
    return out;
  }

 private:
  void Fault(int line, MessageId what, std::string detail) {
    errors_.push_back({line, what, std::move(detail)});
  }

  void Scan(std::string_view bytes) {
    // A UTF-8 byte order mark would otherwise stand before the "[" of the first header and make it
    // look like a key.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    int lineNo = 0;
    // `<=` lets a last line without '\n' and an empty text through. For "a\n" the loop sees "a"
    // and then an empty line at start 2; start becomes 3 and it ends.
    for (size_t start = 0; start <= bytes.size();) {
      size_t end = bytes.find('\n', start);
      if (end == std::string_view::npos) end = bytes.size();
      std::string_view raw = bytes.substr(start, end - start);
      start = end + 1;
      ++lineNo;
      // The limit is on the raw line, with its comment and '\r' counted.
      if (raw.size() > kMaxSiteLineLength) {
        Fault(lineNo, kSit16, {});
        continue;
      }
      // Without the unsigned cast, UTF-8 bytes above 0x7F would be negative where char is signed,
      // and would be refused as control characters.
      if (std::any_of(raw.begin(), raw.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\t' && c != '\r') || u == 0x7F;
          })) {
        Fault(lineNo, kSit16, {});
        continue;
      }
      std::string_view line = WithoutComment(raw);
      // Empty and comment lines are added too, as bare line ends, so that the line in a Boost
      // error is the line of the file.
      text_ += std::string(line) + '\n';
      if (line.empty()) continue;
      if (line.front() == '[') {
        // The first "]" must end the line: "[line a] x" is a fault.
        const size_t close = line.find(']');
        if (close == std::string_view::npos || close + 1 != line.size()) {
          Fault(lineNo, kSit03, {});
          continue;
        }
        std::string_view inside = Trim(line.substr(1, close - 1));
        Section s;
        s.line = lineNo;
        // The first blank parts kind from name: "device pump1" gives "device" and "pump1". Blanks
        // further on stay in the name and are refused by IsNameChar.
        const size_t blank = inside.find_first_of(" \t");
        s.kind = inside.substr(0, blank);
        if (blank != std::string_view::npos) s.name = Trim(inside.substr(blank));
        const std::string header(inside);
        if (KindOf(s) == Kind::kNone) {
          Fault(lineNo, kSit01, header);
          // The empty section takes up the keys that follow; without it they would land in the
          // section before. Its empty kind makes KindOf give kNone, so Build passes it over.
          sections_.push_back({});  // its keys are not read
          sections_.back().line = -1;
          continue;
        }
        if (!s.name.empty() &&
            (s.name.size() > 32 || !std::all_of(s.name.begin(), s.name.end(), IsNameChar))) {
          Fault(lineNo, kSit18, s.name);
          sections_.push_back({});
          sections_.back().line = -1;
          continue;
        }
        // Kind and name together must be unique, so a line and a device may share a name.
        // Placeholders have line -1 and do not count.
        auto same = std::find_if(sections_.begin(), sections_.end(), [&](const Section& o) {
          return o.line > 0 && o.kind == s.kind && o.name == s.name;
        });
        if (same != sections_.end()) {
          Fault(lineNo, kSit04, header + " (" + std::to_string(same->line) + ")");
          sections_.push_back({});
          sections_.back().line = -1;
          continue;
        }
        sections_.push_back(std::move(s));
        continue;
      }
      // The first "=" parts key from value, so a value may hold more of them.
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
        Fault(lineNo, kSit03, {});
        continue;
      }
      if (sections_.empty()) {
        Fault(lineNo, kSit02, std::string(Trim(line.substr(0, eq))));
        continue;
      }
      Section& s = sections_.back();
      if (s.line < 0) continue;  // said with its header
      Key k{std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))), lineNo};
      auto same = std::find_if(s.keys.begin(), s.keys.end(),
                               [&](const Key& o) { return o.name == k.name; });
      // The first of two equal keys stays; the fault names the line it stands on in brackets.
      if (same != s.keys.end()) {
        Fault(lineNo, kSit05, k.name + " (" + std::to_string(same->line) + ")");
        continue;
      }
      s.keys.push_back(std::move(k));
    }
    if (std::count_if(sections_.begin(), sections_.end(),
                      [](const Section& s) { return s.kind == "device"; }) > kMaxSiteDevices)
      Fault(1, kSit19, " " + std::to_string(kMaxSiteDevices));
    if (std::count_if(sections_.begin(), sections_.end(),
                      [](const Section& s) { return s.kind == "line"; }) > kMaxSiteLines)
      Fault(1, kSit19, " " + std::to_string(kMaxSiteLines));
  }

  // The program's INI reader takes the lines as scanned (comments out); the
  // values come from its tree. Whatever it refuses is said at its line.
  void CheckWithIniReader() {
    pt::ptree tree;
    try {
      std::istringstream in(text_);
      // The classic locale keeps the program's global locale from changing how the text is read.
      in.imbue(std::locale::classic());
      pt::read_ini(in, tree);
    } catch (const pt::ini_parser_error& e) {
      // An error that carries no line has 0 there, while lines count from 1.
      Fault(static_cast<int>(std::max<unsigned long>(1, e.line())), kSit03, {});
      return;
    }
    for (Section& s : sections_) {
      if (s.line < 0) continue;
      const std::string header = s.name.empty() ? s.kind : s.kind + " " + s.name;
      // find takes the header as one key, so the dot allowed in names is no path separator, as it
      // would be in get_child. A section not found under this spelling keeps its scanned values.
      auto node = tree.find(header);
      if (node == tree.not_found()) continue;
      for (Key& k : s.keys) {
        auto value = node->second.find(k.name);
        if (value != node->second.not_found()) k.value = value->second.data();
      }
    }
  }

  // The key of a section, marked as used; nothing when it is not there.
  const Key* Get(Section& s, const char* name) {
    // Fetching a key is what makes it known, so each reader must ask for all its keys before it
    // calls Unused. The pointer goes into s.keys and holds while that vector is not changed.
    for (Key& k : s.keys)
      if (k.name == name) {
        k.used = true;
        return &k;
      }
    return nullptr;
  }

  // A key that is absent or faulty leaves `into` as it was, so the default must be set before the
  // call.
  void Integer(Section& s, const char* name, int lo, int hi, int& into) {
    const Key* k = Get(s, name);
    if (k == nullptr) return;
    int n = 0;
    const char* end = k->value.data() + k->value.size();
    auto [ptr, ec] = std::from_chars(k->value.data(), end, n);
    // from_chars stops at the first character it cannot use, so `ptr != end` refuses "10ms". A
    // number too large for int comes back in `ec`.
    if (k->value.empty() || ec != std::errc() || ptr != end || n < lo || n > hi) {
      Fault(k->line, kSit06, std::string(name) + ": " + std::to_string(lo) + "-" +
                                  std::to_string(hi));
      return;
    }
    into = n;
  }

  void Switch(Section& s, const char* name, bool& into) {
    const Key* k = Get(s, name);
    if (k == nullptr) return;
    if (k->value == "on" || k->value == "off")
      into = k->value == "on";
    else
      Fault(k->line, kSit06, std::string(name) + ": on off");
  }

  // One of `words`; its index, or -1 (said) when it is none of them.
  template <size_t N>
  int Word(Section& s, const char* name, const char* const (&words)[N]) {
    const Key* k = Get(s, name);
    // -2 is a key not given and -1 one with a wrong word, already reported; callers keep their
    // default for both.
    if (k == nullptr) return -2;
    for (size_t i = 0; i < N; ++i)
      if (k->value == words[i]) return static_cast<int>(i);
    std::string form = std::string(name) + ":";
    for (const char* w : words) form += std::string(" ") + w;
    Fault(k->line, kSit06, form);
    return -1;
  }

  void Text(Section& s, const char* name, std::string& into) {
    if (const Key* k = Get(s, name)) into = k->value;
  }

  void Unused(Section& s) {
    for (const Key& k : s.keys)
      if (!k.used) Fault(k.line, kSit02, k.name);
  }

  // shard = K/N: 1 <= K <= N <= the most shards.
  void Shard(Section& s) {
    const Key* k = Get(s, "shard");
    if (k == nullptr) return;
    const std::string& v = k->value;
    const size_t slash = v.find('/');
    int index = 0, count = 0;
    // The whole text must be a number. "2/4" gives 2 and 4; "2/4/8" is refused, as the part after
    // the first slash, "4/8", is not read to its end.
    const auto number = [](std::string_view text, int& into) {
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
      return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    };
    if (slash == std::string::npos || !number(std::string_view(v).substr(0, slash), index) ||
        !number(std::string_view(v).substr(slash + 1), count) || index < 1 || index > count ||
        count > kMaxSiteShards) {
      Fault(k->line, kSit06, "shard: K/N, 1 <= K <= N <= " + std::to_string(kMaxSiteShards));
      return;
    }
    // Both are set or neither: a shardCount of 0 stands for a site without a shard.
    site_.shardIndex = index;
    site_.shardCount = count;
  }

  void ReadLine(Section& s) {
    SiteLine l;
    l.name = s.name;
    l.line = s.line;
    Text(s, "device", l.port);
    if (l.port.empty()) Fault(s.line, kSit12, s.name);
    static constexpr const char* kBauds[] = {"1200",  "2400",  "4800",  "9600",
                                             "19200", "38400", "57600", "115200"};
    // This checks the lengths alone. The words must also stand in the order of kBaudRates, since
    // the index found here is used there.
    static_assert(std::size(kBauds) == std::size(kBaudRates));
    if (int b = Word(s, "baud", kBauds); b >= 0) l.baudRateIndex = b;
    if (const Key* k = Get(s, "format")) {
      const std::string& f = k->value;
      // strchr also finds the terminating zero of its string, hence the test of f[1] for 0 below.
      // The size is tested first there, so a shorter text is not indexed.
      const char* parity = f.size() == 3 ? std::strchr("eno", f[1]) : nullptr;
      if (f.size() != 3 || f[0] < '7' || f[0] > '8' || f[1] == 0 || parity == nullptr ||
          (f[2] != '1' && f[2] != '2'))
        Fault(k->line, kSit06, "format: 7-8, n e o, 1-2 (8e1)");
      else {
        l.dataBits = f[0] - '0';
        // The index is looked up in kParityLetters itself, so the order of the letters in "eno"
        // does not matter. "8e1" gives 8 data bits, the index of 'e' and 1 stop bit.
        l.parityIndex = static_cast<int>(std::find(std::begin(kParityLetters),
                                                   std::end(kParityLetters), f[1]) -
                                         std::begin(kParityLetters));
        l.stopBits = f[2] - '0';
      }
    }
    static constexpr const char* kFramings[] = {"rtu", "ascii"};
    if (int f = Word(s, "framing", kFramings); f >= 0)
      l.framing = f == 0 ? Framing::kRtu : Framing::kAscii;
    Integer(s, "timeout", 1, 60000, l.timeoutMs);
    Integer(s, "gap", 0, 10000, l.gapMs);
    Switch(s, "rs485", l.rs485);
    Integer(s, "rts_before", 0, 100000, l.rtsBeforeUs);
    Integer(s, "rts_after", 0, 100000, l.rtsAfterUs);
    Switch(s, "echo", l.echo);
    Unused(s);
    // Done before the line is added, or it would match itself. Ports are compared as written, and
    // an empty one has had its own fault.
    for (const SiteLine& o : site_.lines)
      if (!l.port.empty() && o.port == l.port)
        Fault(s.line, kSit10, l.port + " (" + o.name + ", " + std::to_string(o.line) + ")");
    site_.lines.push_back(std::move(l));
  }

  void ReadDevice(Section& s) {
    SiteDevice d;
    d.name = s.name;
    d.line = s.line;
    d.everyMs = site_.everyMs;
    // Both keys are fetched before the choice, so neither is reported as unknown when the device
    // gives the two together.
    const Key* line = Get(s, "line");
    const Key* host = Get(s, "host");
    if (line != nullptr && host != nullptr) {
      Fault(host->line, kSit08, {});
    } else if (line != nullptr) {
      // All lines have been read by now, so a device may stand above its line in the file. The
      // index kept is a place in site_.lines, which must not be reordered later.
      auto found = std::find_if(site_.lines.begin(), site_.lines.end(),
                                [&](const SiteLine& l) { return l.name == line->value; });
      if (found == site_.lines.end())
        Fault(line->line, kSit09, line->value);
      else
        d.serialLine = static_cast<int>(found - site_.lines.begin());
      for (const char* tcpOnly : {"port", "protocol"})
        if (const Key* k = Get(s, tcpOnly)) Fault(k->line, kSit08, {});
    } else if (host != nullptr) {
      d.endpoint.host = host->value;
      if (host->value.empty() || host->value.size() > 253) Fault(host->line, kSit06, "host");
      int port = 502;
      Integer(s, "port", 1, 65535, port);
      // The cast loses nothing: Integer lets through 1-65535 and otherwise leaves 502.
      d.endpoint.port = static_cast<uint16_t>(port);
      static constexpr const char* kProtocols[] = {"tcp", "tls", "rtu", "ascii"};
      const int p = Word(s, "protocol", kProtocols);
      // "tls" (1), a missing key (-2) and a wrong word (-1) all fall to kTcp; the stream kind
      // below is what tells TLS apart.
      d.framing = p == 2 ? Framing::kRtu : p == 3 ? Framing::kAscii : Framing::kTcp;
      d.endpoint.kind = p == 1 ? StreamKind::kTls : StreamKind::kPlain;
    } else {
      Fault(s.line, kSit07, s.name);
    }
    // A slave on a serial line answers 1-247 (0 is everyone's, unanswered).
    if (d.Serial() || line != nullptr)
      Integer(s, "unit", 1, 247, d.unit);
    else
      Integer(s, "unit", 0, 255, d.unit);
    Integer(s, "every", kMinPointEveryMs, kMaxPointEveryMs, d.everyMs);
    Integer(s, "retries", 0, 10, d.retries);
    Integer(s, "busy_wait", 0, 60000, d.busyWaitMs);
    Integer(s, "degrade_after", 1, 1000, d.degradeAfter);
    Integer(s, "degrade_every", kMinPointEveryMs, kMaxPointEveryMs, d.degradeEveryMs);
    Switch(s, "single_connection", d.singleConnection);
    Integer(s, "timeout", 1, 60000, d.timeoutMs);
    Integer(s, "map_gap", 0, kMaxMapGap, d.limits.gap);
    Integer(s, "map_max", 1, kMaxRequestRegisters, d.limits.maxRegisters);
    // Fetched ahead of Unused, which would otherwise report it as an unknown key.
    const Key* map = Get(s, "map");
    Unused(s);
    if (map == nullptr || map->value.empty()) {
      Fault(map != nullptr ? map->line : s.line, kSit13, s.name);
    } else if (errors_.empty()) {
      // A map is loaded only for a file that is right so far: a faulty file
      // says its own faults without a map's.
      d.mapName = map->value;
      // A map that fails adds a fault, so the maps of the devices after it are not loaded in this
      // run.
      SiteMap loaded = loadMap_(d.mapName);
      if (!loaded.loaded)
        Fault(map->line, kSit11, loaded.why);
      else if (loaded.points.empty())
        Fault(map->line, kSit11, d.mapName);
      else
        d.points = std::move(loaded.points);
    }
    // A faulty device is added as well; Read hands the site out when there are no errors at all.
    site_.devices.push_back(std::move(d));
  }

  // A section of one key, which it must give.
  void OnlyText(Section& s, const char* name, std::string& into) {
    // A missing key and an empty value end in the same fault, at the section's header, since both
    // leave `into` empty.
    Text(s, name, into);
    if (into.empty()) Fault(s.line, kSit06, name);
    Unused(s);
  }

  // The ranges are the settings' own for these keys.
  void ReadPrometheus(Section& s) {
    SiteOutputs& o = site_.outputs;
    // The section's presence turns the output on, even with no key in it; what it leaves out stays
    // empty.
    o.prometheus = true;
    Text(s, "listen", o.prometheusListen);
    Unused(s);
  }

  void ReadInflux(Section& s) {
    SiteOutputs& o = site_.outputs;
    o.influx = true;
    Text(s, "url", o.influxUrl);
    Text(s, "database", o.influxDatabase);
    Text(s, "username", o.influxUsername);
    Text(s, "password_file", o.influxPasswordFile);
    // Each of these numbers starts at -1, below its range, so a 0 given for flush_ms or spool_mb
    // differs from a key not given.
    Integer(s, "batch", 1, 100'000, o.influxBatch);
    Integer(s, "flush_ms", 0, 3'600'000, o.influxFlushMs);
    Integer(s, "spool_mb", 0, 100'000, o.influxSpoolMb);
    Unused(s);
  }

  void Build(const std::string& name) {
    // The caller's name is set first, and a `name` in [site] then replaces it.
    site_.name = name;
    // [site] first: its rate is every device's default.
    for (Section& s : sections_)
      if (KindOf(s) == Kind::kSite) {
        Text(s, "name", site_.name);
        Integer(s, "every", kMinPointEveryMs, kMaxPointEveryMs, site_.everyMs);
        Shard(s);
        Unused(s);
      }
    // Lines have a pass of their own before the devices, which look them up by name, so the order
    // of the sections in the file is free.
    for (Section& s : sections_)
      if (KindOf(s) == Kind::kLine) ReadLine(s);
    for (Section& s : sections_) {
      switch (KindOf(s)) {
        case Kind::kDevice:
          ReadDevice(s);
          break;
        case Kind::kCsv:
          OnlyText(s, "folder", site_.outputs.csvFolder);
          break;
        case Kind::kMqtt:
          site_.outputs.mqtt = true;
          Text(s, "prefix", site_.outputs.mqttPrefix);
          Switch(s, "set", site_.outputs.mqttSet);
          Unused(s);
          break;
        case Kind::kPrometheus:
          ReadPrometheus(s);
          break;
        case Kind::kInflux:
          ReadInflux(s);
          break;
        case Kind::kJson:
          OnlyText(s, "file", site_.outputs.jsonFile);
          break;
        default:
          break;
      }
    }
    // Done after all sections, when both the prefix and the site's final name are known. An empty
    // `prefix` counts as not given.
    if (site_.outputs.mqttPrefix.empty()) site_.outputs.mqttPrefix = site_.name;
  }

  // A reference, not a copy: the loader must live as long as the Reader, which in ParseSiteFile is
  // a single expression.
  const SiteMapLoader& loadMap_;
  std::vector<Section> sections_;
  std::string text_;  // the lines without their comments, for the INI reader
  std::vector<SiteError> errors_;
  SiteFile site_;
};

}  // namespace

SiteRead ParseSiteFile(std::string_view bytes, const std::string& name,
                       const SiteMapLoader& loadMap) {
  return Reader(loadMap).Read(bytes, name);
}

}  // namespace quorvant
