// The map file reader: lines, the header, fields with their quotes, and the
// rules of each column. Every row is checked; its first fault is its error.
#include "modbus/map/map_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>

#include "modbus/map/simulation_file.h"
#include "values/foreign_text.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

enum Column { kName, kTable, kAddress, kType, kOrder, kScale, kOffset, kDecimals, kUnit,
              kDescription, kAccess, kSim, kDeadband, kMinInterval, kMaxInterval, kEvery, kColumnCount };
static_assert(std::size(kMapColumns) == kColumnCount);

// Begins with a blank, as each `form` does. The ranges of bit and text are spelled out here, while
// Type checks them against `kMaxPointBit` and `kMaxTextRegisters`; a change there has to be
// repeated here.
constexpr const char* kNumberTypeForm =
    " s16 u16 s32 u32 f32 s64 u64 f64 bit0-bit15 text1-text125";

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 units, would be negative
// and pass for control characters.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 && c != '\t';
}

// One line split at `sep`. A field that begins (after blanks) with a quote
// runs to the next lone quote; "" inside stands for one quote. Nothing when
// a quote is left open or something other than blanks follows a closing one;
// `bad` is then the place (from 0) of the field at fault.
std::optional<std::vector<std::string>> SplitFields(std::string_view line, char sep,
                                                    size_t& bad) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // Two quotes in a row are one quote of the text, and the field goes on: "5"" pipe" gives
          // 5" pipe. A single quote closes the field.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      // After the closing quote only the separator or the end of the line may follow, so "a"b is a
      // fault and not a field ab.
      if (!closed || (i < line.size() && line[i] != sep)) {
        bad = fields.size();
        return std::nullopt;
      }
    } else {
      // Without a quote at its start a field is taken as it stands up to the next separator, and a
      // quote further inside is an ordinary character.
      const size_t end = std::min(line.find(sep, i), line.size());
      field = std::string(TrimBlanks(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(field));
    // The end is tested before the separator is stepped over. A line that ends in a separator
    // therefore goes round once more and gives an empty last field: "a,b," has three fields.
    if (i >= line.size()) return fields;
    ++i;  // the separator
  }
}

// The separator the header uses: the one of the two that occurs more often
// outside quotes; a comma when neither does or both as often.
char SeparatorOf(std::string_view header) {
  int commas = 0, semicolons = 0;
  bool quoted = false;
  for (char c : header) {
    // A doubled quote inside a quoted field flips this twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
  }
  return semicolons > commas ? ';' : ',';
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '-' || c == '.';
}

// A number written after "bit" or "text" within lo..hi, digits only.
std::optional<int> SuffixNumber(std::string_view word, std::string_view prefix, int lo, int hi) {
  if (word.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = word.substr(prefix.size());
  // Three digits at most keep the sum below far from overflow. A leading zero is refused so that
  // each number has one spelling: bit0 and bit5 pass, bit05 does not.
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

std::string Words(std::initializer_list<const char*> words) {
  std::string out;
  for (const char* w : words) out += std::string(" ") + w;
  return out;
}

// The checks of one row in column order; the first fault is kept.
class RowReader {
 public:
  RowReader(const std::array<int, kColumnCount>& at, const std::vector<std::string>& fields,
            int line, char sep)
      : at_(at), fields_(fields), line_(line), sep_(sep) {}

  std::optional<MapPoint> Read(MapError& error) {
    MapPoint p;
    p.line = line_;
    if (!Name(p) || !Table(p) || !Address(p) || !Type(p) || !Order(p) || !Scaling(p) ||
        !Decimals(p) || !Texts(p) || !Access(p) || !Extent(p) || !Sim(p) || !Filters(p) ||
        !Every(p)) {
      error = error_;
      return std::nullopt;
    }
    return p;
  }

 private:
  // A column the header lacks (place -1) and a row that ends early both read as an empty field, so
  // both get the same default or the same error as an empty one.
  std::string_view Field(Column c) const {
    const int i = at_[c];
    return i >= 0 && static_cast<size_t>(i) < fields_.size() ? std::string_view(fields_[i])
                                                             : std::string_view();
  }
  // Returns false so that a check can record its fault and fail in one statement.
  bool Fault(Column c, MessageId rule, std::string form = {}) {
    error_ = {line_, kMapColumns[c], rule, std::move(form)};
    return false;
  }

  bool Name(MapPoint& p) {
    std::string_view name = Field(kName);
    if (name.empty()) return Fault(kName, kMap10);
    if (name.size() > kMaxPointName || !std::all_of(name.begin(), name.end(), IsNameChar))
      return Fault(kName, kMap03);
    p.name = name;
    return true;
  }
  bool Table(MapPoint& p) {
    std::string_view t = Field(kTable);
    for (int i = kDinp; i <= kHreg; ++i)
      if (t == kRegisterTypeWords[i]) {
        p.table = i;
        return true;
      }
    return Fault(kTable, MessageId{}, Words({"coil", "dinp", "ireg", "hreg"}));
  }
  bool Address(MapPoint& p) {
    int a = ReadInteger(Field(kAddress), -1);
    if (!ScanInteger(Field(kAddress)) || !RegisterBuffer::ValidAddress(a))
      return Fault(kAddress, MessageId{}, " 1-9999");
    p.address = a;
    return true;
  }
  bool Type(MapPoint& p) {
    std::string_view t = Field(kType);
    if (p.InBits()) {
      if (!t.empty() && t != "bool") return Fault(kType, MessageId{}, " bool");
      p.kind = PointKind::kBool;
      return true;
    }
    if (t.empty()) t = "u16";
    if (auto v = ValueTypeOf(t)) {
      p.kind = PointKind::kNumber;
      p.layout.type = *v;
    } else if (auto b = SuffixNumber(t, "bit", 0, kMaxPointBit)) {
      p.kind = PointKind::kBit;
      p.size = *b;
    } else if (auto n = SuffixNumber(t, "text", 1, kMaxTextRegisters)) {
      p.kind = PointKind::kText;
      p.size = *n;
    } else {
      return Fault(kType, MessageId{}, kNumberTypeForm);
    }
    return true;
  }
  bool Order(MapPoint& p) {
    std::string_view o = Field(kOrder);
    if (o.empty()) return true;
    auto order = WordOrderOf(o);
    switch (p.kind) {
      case PointKind::kNumber:
        if (!order) return Fault(kOrder, MessageId{}, WordOrderWordList());
        break;
      case PointKind::kText:
        if (order != WordOrder::kAbcd && order != WordOrder::kBadc)
          return Fault(kOrder, MessageId{}, " abcd badc");
        break;
      default:
        if (order != WordOrder::kAbcd) return Fault(kOrder, MessageId{}, " abcd");
    }
    p.layout.order = *order;
    return true;
  }
  // scale and offset: numbers for number types; bits and text take 1 and 0 only.
  bool Scaling(MapPoint& p) {
    const bool number = p.kind == PointKind::kNumber;
    for (Column c : {kScale, kOffset}) {
      std::string_view text = Field(c);
      if (text.empty()) continue;
      auto real = RealText(DecimalPoint(text));
      long double v = real ? ReadReal(*real, 0) : 0;
      if (!real || !std::isfinite(v))
        return number ? Fault(c, c == kScale ? kMap06 : kMap05)
                      : Fault(c, MessageId{}, c == kScale ? " 1" : " 0");
      if (c == kScale) {
        if (v == 0) return number ? Fault(c, kMap06) : Fault(c, MessageId{}, " 1");
        if (!number && v != 1) return Fault(c, MessageId{}, " 1");
        p.scale = v;
        p.scaleText = text;
      } else {
        if (!number && v != 0) return Fault(c, MessageId{}, " 0");
        p.offset = v;
        p.offsetText = text;
      }
    }
    return true;
  }
  // A file separated by semicolons comes from a spreadsheet that writes a
  // decimal comma: "0,1" is 0.1 there.
  std::string DecimalPoint(std::string_view text) const {
    std::string out(text);
    if (sep_ == ';' && std::count(out.begin(), out.end(), ',') == 1 &&
        out.find('.') == std::string::npos)
      out[out.find(',')] = '.';
    return out;
  }
  bool Decimals(MapPoint& p) {
    std::string_view text = Field(kDecimals);
    if (text.empty()) return true;
    if (p.kind != PointKind::kNumber) return Fault(kDecimals, kMap46);
    const int n = ReadInteger(text, -1);
    if (!ScanInteger(text) || n < 0 || n > kMaxPointDecimals)
      return Fault(kDecimals, MessageId{}, " 0-" + std::to_string(kMaxPointDecimals));
    p.decimals = n;
    return true;
  }
  // deadband: a number of 0 or more, of number points; the intervals:
  // milliseconds 0 to a day, max_interval not below min_interval.
  bool Filters(MapPoint& p) {
    if (std::string_view text = Field(kDeadband); !text.empty()) {
      if (p.kind != PointKind::kNumber) return Fault(kDeadband, kMap46);
      auto real = RealText(DecimalPoint(text));
      const long double v = real ? ReadReal(*real, -1) : -1;
      if (!real || !(v >= 0) || !std::isfinite(v)) return Fault(kDeadband, MessageId{}, " 0 or more");
      p.deadband = static_cast<double>(v);
    }
    for (Column c : {kMinInterval, kMaxInterval}) {
      std::string_view text = Field(c);
      if (text.empty()) continue;
      const int n = ReadInteger(text, -1);
      if (!ScanInteger(text) || n < 0 || n > kMaxPointIntervalMs)
        return Fault(c, MessageId{}, " 0-" + std::to_string(kMaxPointIntervalMs));
      (c == kMinInterval ? p.minIntervalMs : p.maxIntervalMs) = n;
    }
    if (p.maxIntervalMs > 0 && p.maxIntervalMs < p.minIntervalMs)
      return Fault(kMaxInterval, MessageId{}, " " + std::to_string(p.minIntervalMs) + "-" +
                                                  std::to_string(kMaxPointIntervalMs));
    return true;
  }
  bool Texts(MapPoint& p) {
    for (Column c : {kUnit, kDescription}) {
      std::string_view text = Field(c);
      if (text.size() > kMaxPointText) return Fault(c, kMap07);
      (c == kUnit ? p.unit : p.description) = text;
    }
    return true;
  }
  bool Access(MapPoint& p) {
    std::string_view a = Field(kAccess);
    const bool writableTable = p.table == kCoil || p.table == kHreg;
    if (a.empty()) {
      p.writable = writableTable;
    } else if (a == "r") {
      p.writable = false;
    } else if (a == "rw" && writableTable) {
      p.writable = true;
    } else {
      return Fault(kAccess, MessageId{}, writableTable ? " r rw" : " r");
    }
    return true;
  }
  // A rate of its own (ms); empty: the rate of whoever reads the map.
  bool Every(MapPoint& p) {
    std::string_view text = Field(kEvery);
    if (text.empty()) return true;
    const int n = ReadInteger(text, -1);
    if (!ScanInteger(text) || n < kMinPointEveryMs || n > kMaxPointEveryMs)
      return Fault(kEvery, MessageId{},
                   " " + std::to_string(kMinPointEveryMs) + "-" + std::to_string(kMaxPointEveryMs));
    p.everyMs = n;
    return true;
  }
  bool Sim(MapPoint& p) {
    SimFault fault;
    std::optional<Simulation> sim = ReadSimulation(Field(kSim), p, fault);
    if (!sim) return Fault(kSim, fault.rule, fault.form);
    p.sim = std::move(*sim);
    return true;
  }
  // The point's last cell must be a cell of the buffer too.
  bool Extent(MapPoint& p) {
    const int last = kLastAddress + 1 - p.Cells();
    if (p.address > last) return Fault(kAddress, MessageId{}, " 1-" + std::to_string(last));
    return true;
  }

  const std::array<int, kColumnCount>& at_;
  const std::vector<std::string>& fields_;
  int line_;
  char sep_;
  MapError error_;
};

// "# overlap ok" (any case, blanks and trailing separators aside, as a
// spreadsheet saves a line of one cell).
bool AllowsOverlap(std::string_view comment) {
  comment.remove_prefix(1);
  while (!comment.empty() && (comment.back() == ',' || comment.back() == ';' ||
                              comment.back() == ' ' || comment.back() == '\t'))
    comment.remove_suffix(1);
  return ToLowerAscii(TrimBlanks(comment)) == "overlap ok";
}

// Two points take a cell in common, other than two bits of one register.
bool Overlap(const MapPoint& a, const MapPoint& b) {
  if (a.table != b.table || a.address > b.LastAddress() || b.address > a.LastAddress())
    return false;
  return !(a.kind == PointKind::kBit && b.kind == PointKind::kBit && a.address == b.address &&
           a.size != b.size);
}

// One error for each point that overlaps a point on an earlier line, naming
// that line and point; none for a point whose line has an error already.
void OverlapErrors(const std::vector<MapPoint>& points, std::vector<MapError>& errors) {
  std::vector<size_t> order(points.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const MapPoint &pa = points[a], &pb = points[b];
    if (pa.table != pb.table) return pa.table < pb.table;
    if (pa.address != pb.address) return pa.address < pb.address;
    return pa.line < pb.line;
  });
  // For each point, the first point on an earlier line that it overlaps.
  std::vector<int> first(points.size(), -1);
  std::vector<size_t> open;  // points whose cells reach the address at hand
  for (size_t j : order) {
    const MapPoint& p = points[j];
    std::erase_if(open, [&](size_t i) {
      return points[i].table != p.table || points[i].LastAddress() < p.address;
    });
    for (size_t i : open) {
      if (!Overlap(points[i], p)) continue;
      const size_t later = points[i].line > p.line ? i : j, earlier = later == i ? j : i;
      if (first[later] < 0 || points[first[later]].line > points[earlier].line)
        first[later] = static_cast<int>(earlier);
    }
    open.push_back(j);
  }
  for (size_t i = 0; i < points.size(); ++i) {
    if (first[i] < 0) continue;
    const MapPoint& other = points[static_cast<size_t>(first[i])];
    std::string form = " " + std::to_string(other.line);
    form += " (" + other.name + ")";
    errors.push_back({points[i].line, kMapColumns[kAddress], kMap44, std::move(form)});
  }
}

// The name of the column at place `field` (from 0) of a row, or its place
// counted from 1 when the header names none there.
std::string ColumnAt(const std::array<int, kColumnCount>& at, int field) {
  auto named = std::find(at.begin(), at.end(), field);
  return named != at.end() ? kMapColumns[named - at.begin()] : std::to_string(field + 1);
}

}  // namespace

// The first match is the only one for points from ParseMapFile, which refuses names that differ
// only in case.
int FindPoint(const std::vector<MapPoint>& points, std::string_view name) {
  const std::string wanted = ToLowerAscii(name);
  for (size_t i = 0; i < points.size(); ++i)
    if (ToLowerAscii(points[i].name) == wanted) return static_cast<int>(i);
  return -1;
}

MapFile ParseMapFile(std::string_view bytes) {
  MapFile out;
  auto fault = [&](int line, std::string column, MessageId rule, std::string form = {}) {
    out.errors.push_back({line, std::move(column), rule, std::move(form)});
  };
  bool haveHeader = false;
  char sep = ',';
  std::array<int, kColumnCount> at;
  at.fill(-1);
  size_t headerFields = 0;
  std::vector<std::string> lowerNames;  // of the rows read so far
  std::vector<int> nameLines;
  // Spreadsheets saving "CSV UTF-8" put a byte-order mark before the header.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    bytes.remove_prefix(kByteOrderMark.size());
  int lineNo = 0;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxMapLineLength) {
      fault(lineNo, {}, kMap12);
      continue;
    }
    if (std::any_of(line.begin(), line.end(), IsControl)) {
      fault(lineNo, {}, kMap11);
      continue;
    }
    std::string_view trimmed = TrimBlanks(line);
    if (!trimmed.empty() && trimmed.front() == '#') out.overlapAllowed |= AllowsOverlap(trimmed);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (!haveHeader) {
      haveHeader = true;
      sep = SeparatorOf(line);
      size_t bad = 0;
      auto fields = SplitFields(line, sep, bad);
      if (!fields) {
        fault(lineNo, std::to_string(bad + 1), kMap08);
        continue;
      }
      headerFields = fields->size();
      for (size_t i = 0; i < fields->size(); ++i) {
        const std::string word = ToLowerAscii((*fields)[i]);
        auto known = std::find(std::begin(kMapColumns), std::end(kMapColumns), word);
        if (known == std::end(kMapColumns)) {
          std::string form;
          for (const char* c : kMapColumns) form += std::string(" ") + c;
          fault(lineNo, std::to_string(i + 1), MessageId{}, form);
          break;
        }
        int& place = at[static_cast<size_t>(known - std::begin(kMapColumns))];
        if (place >= 0) {
          fault(lineNo, word, kMap15);
          break;
        }
        place = static_cast<int>(i);
      }
      if (!out.errors.empty()) continue;
      for (Column c : {kName, kTable, kAddress})
        if (at[c] < 0) {
          fault(lineNo, kMapColumns[c], kMap16);
          break;
        }
      continue;
    }
    size_t bad = 0;
    auto fields = SplitFields(line, sep, bad);
    if (!fields) {
      fault(lineNo, ColumnAt(at, static_cast<int>(bad)), kMap08);
      continue;
    }
    if (fields->size() > headerFields) {
      fault(lineNo, std::to_string(headerFields + 1), kMap09);
      continue;
    }
    // Controls that turn text around would show a reader another value
    // than the one the program reads.
    auto turned = std::find_if(fields->begin(), fields->end(), [](const std::string& f) {
      return BidiControlAt(f) != std::string::npos;
    });
    if (turned != fields->end()) {
      fault(lineNo, ColumnAt(at, static_cast<int>(turned - fields->begin())), kMap45);
      continue;
    }
    MapError error;
    auto point = RowReader(at, *fields, lineNo, sep).Read(error);
    if (!point) {
      out.errors.push_back(std::move(error));
      continue;
    }
    const std::string lower = ToLowerAscii(point->name);
    auto same = std::find(lowerNames.begin(), lowerNames.end(), lower);
    if (same != lowerNames.end()) {
      fault(lineNo, "name", kMap04, " " + std::to_string(nameLines[same - lowerNames.begin()]));
      continue;
    }
    lowerNames.push_back(lower);
    nameLines.push_back(lineNo);
    if (static_cast<int>(out.points.size()) == kMaxMapPoints) {
      fault(lineNo, {}, kMap13);
      break;
    }
    out.points.push_back(std::move(*point));
  }
  if (!haveHeader && out.errors.empty()) fault(1, {}, kMap14);
  ResolveFollows(out.points, nameLines, out.errors);
  if (!out.overlapAllowed) {
    OverlapErrors(out.points, out.errors);
    std::stable_sort(out.errors.begin(), out.errors.end(),
                     [](const MapError& a, const MapError& b) { return a.line < b.line; });
  }
  if (!out.errors.empty()) out.points.clear();
  return out;
}

}  // namespace quorvant
