// The payload through protobuf-c: values copied into its structures for
// packing, and out of them after unpacking, which runs on an allocator of
// bounded memory.
#include "outputs/sparkplug_payload.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "outputs/sparkplug_b.pb-c.h"
#include "outputs/metrics.h"

namespace quorvant {

namespace {

using PbPayload = Quorvant__Spb__Payload;
using PbMetric = Quorvant__Spb__Payload__Metric;
using PbSet = Quorvant__Spb__Payload__PropertySet;
using PbProperty = Quorvant__Spb__Payload__PropertyValue;

// The decoder's memory: at most this much for one payload (its structures
// take several times the bytes of the wire).
constexpr size_t kMaxDecodeMemory = 16 * kMaxSpbPayloadBytes;

// The bytes one decode holds at the moment, as protobuf-c asked for them; the kHead bytes in front
// of each block are not counted. Each DecodeSpbPayload call has its own, so calls share nothing.
struct Budget {
  size_t used = 0;
};

// Each block starts with its size, so that free gives it back.
constexpr size_t kHead = alignof(std::max_align_t);

// Allocation callback for protobuf-c. A null return makes the unpack give up, which the decoder
// reports as "not a payload", the same as for malformed bytes.
void* BudgetAlloc(void* data, size_t size) {
  auto* budget = static_cast<Budget*>(data);
  // The test of size alone comes first so that the sum cannot wrap: both terms are then at most 4
  // MiB (16 * 256 KiB).
  if (size > kMaxDecodeMemory || budget->used + size > kMaxDecodeMemory) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHead));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  // kHead is the strictest alignment of the basic types, so stepping over it keeps the address
  // malloc gave aligned for whatever is stored there.
  return block + kHead;
}

// Takes pointers from BudgetAlloc alone, since it reads the size from the bytes in front of them.
void BudgetFree(void* data, void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHead;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<Budget*>(data)->used -= size;
  std::free(block);
}

bool Signed(SpbType t) {
  return t == SpbType::kInt8 || t == SpbType::kInt16 || t == SpbType::kInt32 ||
         t == SpbType::kInt64;
}
// Types that travel in int_value. What is not listed, kUnknown included, goes to long_value.
bool Narrow(SpbType t) {
  return t == SpbType::kInt8 || t == SpbType::kInt16 || t == SpbType::kInt32 ||
         t == SpbType::kUInt8 || t == SpbType::kUInt16 || t == SpbType::kUInt32;
}

// Everything a packed payload points to, owned here while it is packed.
struct Packing {
  // Must have its final size before metricPointers is filled; growing later would move the
  // elements and leave those pointers dangling.
  std::vector<PbMetric> metrics;
  std::vector<PbMetric*> metricPointers;
  // This and the vectors below hold their items through unique_ptr, so an item keeps its address
  // when the vector around it grows.
  std::vector<std::unique_ptr<PbSet>> sets;
  std::vector<std::unique_ptr<PbProperty>> properties;
  std::vector<std::unique_ptr<std::vector<PbProperty*>>> propertyPointers;
  std::vector<std::unique_ptr<std::vector<char*>>> keys;
};

// protobuf-c's text fields are not const, but packing just reads them. Nothing is copied, so the
// string must live until the pack is done.
char* Text(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Builds the property set as two parallel arrays, keys[i] naming values[i], and hands all of it to
// the Packing. A null result leaves the field out of the metric.
PbSet* PropertiesOf(const SpbMetric& m, Packing& p) {
  if (!m.engUnit && !m.engLow && !m.engHigh) return nullptr;
  // Static because the set keeps pointers to these texts after this function has returned.
  static const std::string kUnit = "engUnit", kLow = "engLow", kHigh = "engHigh";
  auto keys = std::make_unique<std::vector<char*>>();
  auto values = std::make_unique<std::vector<PbProperty*>>();
  auto add = [&](const std::string& key) -> PbProperty& {
    keys->push_back(Text(key));
    auto& v = p.properties.emplace_back(std::make_unique<PbProperty>());
    quorvant__spb__payload__property_value__init(v.get());
    values->push_back(v.get());
    return *v;
  };
  if (m.engUnit) {
    PbProperty& v = add(kUnit);
    v.has_type = true;
    v.type = static_cast<uint32_t>(SpbType::kString);
    v.value_case = QUORVANT__SPB__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE;
    v.string_value = Text(*m.engUnit);
  }
  for (const auto& [key, bound] : {std::pair{&kLow, m.engLow}, std::pair{&kHigh, m.engHigh}}) {
    // Tests whether the bound is there, not its value, so a low of 0 is still sent.
    if (!bound) continue;
    PbProperty& v = add(*key);
    v.has_type = true;
    v.type = static_cast<uint32_t>(SpbType::kDouble);
    v.value_case = QUORVANT__SPB__PAYLOAD__PROPERTY_VALUE__VALUE_DOUBLE_VALUE;
    v.double_value = *bound;
  }
  auto& set = p.sets.emplace_back(std::make_unique<PbSet>());
  quorvant__spb__payload__property_set__init(set.get());
  // Counts and array addresses are taken after the last add, as a push_back may move an array.
  set->n_keys = keys->size();
  set->keys = keys->data();
  set->n_values = values->size();
  set->values = values->data();
  // Moving the unique_ptr leaves the vector itself where it is, so set->keys and set->values stay
  // valid.
  p.keys.push_back(std::move(keys));
  p.propertyPointers.push_back(std::move(values));
  return set.get();
}

// The alternative held in the variant picks the wire field; the metric's type only decides between
// float and double, and between int_value and long_value.
void PackValue(const SpbMetric& m, PbMetric& out) {
  const SpbValue& v = m.value;
  if (std::holds_alternative<std::monostate>(v)) {
    out.has_is_null = true;
    out.is_null = true;
    return;
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    out.value_case = QUORVANT__SPB__PAYLOAD__METRIC__VALUE_STRING_VALUE;
    out.string_value = const_cast<char*>(s->c_str());
    return;
  }
  if (const bool* b = std::get_if<bool>(&v)) {
    out.value_case = QUORVANT__SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
    out.boolean_value = *b;
    return;
  }
  if (const double* d = std::get_if<double>(&v)) {
    if (m.type == SpbType::kFloat) {
      out.value_case = QUORVANT__SPB__PAYLOAD__METRIC__VALUE_FLOAT_VALUE;
      out.float_value = static_cast<float>(*d);
    } else {
      out.value_case = QUORVANT__SPB__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE;
      out.double_value = *d;
    }
    return;
  }
  // A whole number: the narrow types in int_value (two's complement for the
  // signed ones), the 64-bit ones in long_value.
  const uint64_t bits = std::holds_alternative<int64_t>(v)
                            ? static_cast<uint64_t>(std::get<int64_t>(v))
                            : std::get<uint64_t>(v);
  if (Narrow(m.type)) {
    out.value_case = QUORVANT__SPB__PAYLOAD__METRIC__VALUE_INT_VALUE;
    // Keeps the low 32 bits: -5 as kInt16 goes out as 4294967291, which Whole() turns back into
    // -5.
    out.int_value = static_cast<uint32_t>(bits);
  } else {
    out.value_case = QUORVANT__SPB__PAYLOAD__METRIC__VALUE_LONG_VALUE;
    out.long_value = bits;
  }
}

// A whole number of the wire as its type reads it.
SpbValue Whole(uint64_t bits, SpbType type, int width) {
  // Unsigned and unknown types stay uint64_t, so the type decides which alternative the variant
  // holds.
  if (!Signed(type)) return bits;
  if (width < 64) {
    const uint64_t sign = uint64_t{1} << (width - 1);
    // Cuts to the type's width, then extends the sign. For kInt16 and 4294967291: the mask leaves
    // 65531, the xor with 32768 gives 32763, and minus 32768 is -5. A sender that puts just 65531
    // on the wire gets the same result.
    bits &= (sign << 1) - 1;
    return static_cast<int64_t>(bits ^ sign) - static_cast<int64_t>(sign);
  }
  return static_cast<int64_t>(bits);
}

// The width of a signed value inside int_value. The default also serves kInt64, whose sign is then
// taken from bit 31; for unsigned types Whole() ignores the width.
int WidthOf(SpbType t) {
  switch (t) {
    case SpbType::kInt8: return 8;
    case SpbType::kInt16: return 16;
    default: return 32;
  }
}

// A null text fits, so callers handle null on their own. The limit is inclusive and leaves out the
// terminator.
bool TextFits(const char* s) { return s == nullptr || std::strlen(s) <= kMaxSpbTextBytes; }

}  // namespace

std::string EncodeSpbPayload(const SpbPayload& payload) {
  Packing p;
  p.metrics.resize(payload.metrics.size());
  for (size_t i = 0; i < payload.metrics.size(); ++i) {
    const SpbMetric& m = payload.metrics[i];
    PbMetric& out = p.metrics[i];
    quorvant__spb__payload__metric__init(&out);
    // An empty name is left out, so the receiver has to go by the alias.
    if (!m.name.empty()) out.name = Text(m.name);
    // protobuf-c writes an optional number when its has_ flag is set, so an alias of 0 still goes
    // out while a missing one does not.
    out.has_alias = m.alias.has_value();
    out.alias = m.alias.value_or(0);
    out.has_timestamp = m.timestamp.has_value();
    out.timestamp = m.timestamp.value_or(0);
    if (m.type != SpbType::kUnknown) {
      out.has_datatype = true;
      out.datatype = static_cast<uint32_t>(m.type);
    }
    if (m.historical) {
      out.has_is_historical = true;
      out.is_historical = true;
    }
    out.properties = PropertiesOf(m, p);
    PackValue(m, out);
    p.metricPointers.push_back(&out);
  }
  PbPayload pb;
  quorvant__spb__payload__init(&pb);
  pb.has_timestamp = payload.timestamp.has_value();
  pb.timestamp = payload.timestamp.value_or(0);
  pb.has_seq = payload.seq.has_value();
  pb.seq = payload.seq.value_or(0);
  pb.n_metrics = p.metricPointers.size();
  pb.metrics = p.metricPointers.data();
  // The pack call is given no buffer length, so the string must have the exact packed size
  // beforehand.
  std::string bytes(quorvant__spb__payload__get_packed_size(&pb), '\0');
  quorvant__spb__payload__pack(&pb, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

std::optional<SpbPayload> DecodeSpbPayload(std::string_view bytes, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<SpbPayload> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (bytes.size() > kMaxSpbPayloadBytes) return fail("payload too long");
  Budget budget;
  // Points at budget on the stack. Both are declared before `owned`, so they are still there when
  // its deleter frees the structures.
  ProtobufCAllocator allocator{BudgetAlloc, BudgetFree, &budget};
  PbPayload* pb = quorvant__spb__payload__unpack(&allocator, bytes.size(),
                                                 reinterpret_cast<const uint8_t*>(bytes.data()));
  if (pb == nullptr) return fail("not a payload");
  // Frees on each return below, the failures included, and through the same allocator, as
  // BudgetFree needs the size BudgetAlloc stored.
  std::unique_ptr<PbPayload, std::function<void(PbPayload*)>> owned(
      pb, [&allocator](PbPayload* q) { quorvant__spb__payload__free_unpacked(q, &allocator); });
  if (pb->n_metrics > kMaxSpbMetrics) return fail("too many metrics");
  SpbPayload out;
  if (pb->has_timestamp) out.timestamp = pb->timestamp;
  if (pb->has_seq) out.seq = pb->seq;
  out.metrics.reserve(pb->n_metrics);
  for (size_t i = 0; i < pb->n_metrics; ++i) {
    const PbMetric& m = *pb->metrics[i];
    if (!TextFits(m.name)) return fail("metric name too long");
    SpbMetric& r = out.metrics.emplace_back();
    if (m.name) r.name = m.name;
    if (m.has_alias) r.alias = m.alias;
    if (m.has_timestamp) r.timestamp = m.timestamp;
    // A number past kString leaves the type at kUnknown, so r.type holds only values of the enum.
    // It is set before the value, which is read by it.
    if (m.has_datatype && m.datatype <= static_cast<uint32_t>(SpbType::kString))
      r.type = static_cast<SpbType>(m.datatype);
    r.historical = m.has_is_historical && m.is_historical;
    const bool null = m.has_is_null && m.is_null;
    // The null flag wins over a value sent along with it.
    switch (null ? QUORVANT__SPB__PAYLOAD__METRIC__VALUE__NOT_SET : m.value_case) {
      case QUORVANT__SPB__PAYLOAD__METRIC__VALUE_INT_VALUE:
        r.value = Whole(m.int_value, r.type, WidthOf(r.type));
        break;
      case QUORVANT__SPB__PAYLOAD__METRIC__VALUE_LONG_VALUE:
        r.value = Whole(m.long_value, r.type, 64);
        break;
      case QUORVANT__SPB__PAYLOAD__METRIC__VALUE_FLOAT_VALUE:
        r.value = static_cast<double>(m.float_value);
        break;
      case QUORVANT__SPB__PAYLOAD__METRIC__VALUE_DOUBLE_VALUE:
        r.value = m.double_value;
        break;
      case QUORVANT__SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE:
        r.value = static_cast<bool>(m.boolean_value);
        break;
      case QUORVANT__SPB__PAYLOAD__METRIC__VALUE_STRING_VALUE:
        if (!TextFits(m.string_value)) return fail("metric text too long");
        r.value = std::string(m.string_value ? m.string_value : "");
        break;
      default:
        break;  // null, bytes: no value the node takes
    }
    if (const PbSet* set = m.properties) {
      // The two counts come separately from the wire, so the shorter one ends the loop.
      for (size_t k = 0; k < set->n_keys && k < set->n_values; ++k) {
        const char* key = set->keys[k];
        const PbProperty& v = *set->values[k];
        if (key == nullptr) continue;
        // A property of another kind, or a unit too long, is skipped, while a name or text value
        // too long fails the whole payload.
        if (std::strcmp(key, "engUnit") == 0 &&
            v.value_case == QUORVANT__SPB__PAYLOAD__PROPERTY_VALUE__VALUE_STRING_VALUE &&
            TextFits(v.string_value) && v.string_value)
          r.engUnit = v.string_value;
        const bool low = std::strcmp(key, "engLow") == 0, high = std::strcmp(key, "engHigh") == 0;
        if ((low || high) && v.value_case == QUORVANT__SPB__PAYLOAD__PROPERTY_VALUE__VALUE_DOUBLE_VALUE)
          (low ? r.engLow : r.engHigh) = v.double_value;
      }
    }
  }
  return out;
}

std::optional<std::string> SpbValueText(const SpbValue& value) {
  if (const bool* b = std::get_if<bool>(&value)) return std::string(*b ? "1" : "0");
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&value)) return std::to_string(*u);
  if (const double* d = std::get_if<double>(&value)) {
    // NaN and infinity have no decimal text, so they count as no value.
    if (!std::isfinite(*d)) return std::nullopt;
    return SampleValue(*d);
  }
  return std::nullopt;
}

}  // namespace quorvant
