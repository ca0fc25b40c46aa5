/*
 * Implements a value type whose contents sit in a constant node that is never changed once built.
 * The factories narrow or clean their input and then make the node, while the readers check kind
 * and number width before they touch the payload. A Value without a node is empty, which differs
 * from the null marker: containers drop empty items, and lookups return an empty Value for a
 * missing entry. MutableDict is the editable counterpart, and it also takes an empty Value to mean
 * removal.
 */
#include "kelvo/foundation/Value.h"

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

namespace kelvo {

// The kind, and for numbers the width in num, decide which payload alternative is held. Readers
// rely on that pairing, since std::get throws on a mismatch. Kinds other than Number leave num at
// I64, so comparing num is harmless for them.
struct Value::Node {
  Kind kind;
  Num num = Num::I64;
  // Numbers: signed widths and Bool in `integer`, unsigned in `uinteger`,
  // Float and Double in `real`; dates in `real`.
  std::variant<std::monostate, int64_t, uint64_t, double, std::string, Bytes, Array, Dict, UuidBytes> payload;
};

// These range tests depend on the enumerators of Num being declared in width order, with the
// signed and unsigned groups each contiguous.
bool isSigned(Num num) { return num >= Num::I8 && num <= Num::I64; }
bool isUnsigned(Num num) { return num >= Num::U8 && num <= Num::U64; }
bool isFloating(Num num) { return num == Num::Float || num == Num::Double; }

const char* numName(Num num) {
  switch (num) {
    case Num::Bool: return "bool";
    case Num::I8: return "i8";
    case Num::I16: return "i16";
    case Num::I32: return "i32";
    case Num::I64: return "i64";
    case Num::U8: return "u8";
    case Num::U16: return "u16";
    case Num::U32: return "u32";
    case Num::U64: return "u64";
    case Num::Float: return "float";
    case Num::Double: return "double";
  }
  return "?";
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Data: return "data";
    case Kind::Date: return "date";
    case Kind::Array: return "array";
    case Kind::Dict: return "dictionary";
    case Kind::Uuid: return "uuid";
  }
  return "?";
}

// All callers share this one node. It tests true as a Value, so arrays and dictionaries keep it,
// whereas they erase an empty Value.
const Value& Value::null() {
  static const Value marker(std::make_shared<const Node>(Node{Kind::Null, Num::I64, {}}));
  return marker;
}

Value Value::boolean(bool b) { return Value(std::make_shared<const Node>(Node{Kind::Number, Num::Bool, int64_t{b}})); }

// Keeps the low bits that fit the width, so i(300, I8) stores 44. Unsigned and floating widths are
// handed to u() and f(), which keeps the payload alternative in step with num.
Value Value::i(int64_t v, Num width) {
  switch (width) {
    case Num::I8: v = static_cast<int8_t>(v); break;
    case Num::I16: v = static_cast<int16_t>(v); break;
    case Num::I32: v = static_cast<int32_t>(v); break;
    case Num::I64: break;
    case Num::Bool: return boolean(v != 0);
    default:
      if (isUnsigned(width)) return u(static_cast<uint64_t>(v), width);
      return f(static_cast<double>(v), width);
  }
  return Value(std::make_shared<const Node>(Node{Kind::Number, width, v}));
}

// Mirror of i(): u(300, U8) stores 44. A signed or Bool width goes on to i(), so u(200, I8) stores
// -56 and a nonzero value with Bool becomes true.
Value Value::u(uint64_t v, Num width) {
  switch (width) {
    case Num::U8: v = static_cast<uint8_t>(v); break;
    case Num::U16: v = static_cast<uint16_t>(v); break;
    case Num::U32: v = static_cast<uint32_t>(v); break;
    case Num::U64: break;
    default:
      if (isFloating(width)) return f(static_cast<double>(v), width);
      return i(static_cast<int64_t>(v), width);
  }
  return Value(std::make_shared<const Node>(Node{Kind::Number, width, v}));
}

// A Float is rounded to single precision first but still stored as a double, so f(0.1, Float) and
// f(0.1, Double) hold different payloads.
Value Value::f(double v, Num width) {
  if (width == Num::Float) {
    v = static_cast<double>(static_cast<float>(v));
  } else if (width != Num::Double) {
    // An integer width: convert as the target arithmetic would, saturating.
    if (std::isnan(v)) return i(0, width);
    // The clamps below cover the 64-bit range, because casting an out-of-range double to an
    // integer is undefined. NaN has to be gone by now, as it would slip past each comparison. The
    // fraction is cut toward zero: 2.9 becomes 2.
    if (isUnsigned(width)) {
      if (v <= 0) return u(0, width);
      if (v >= 18446744073709551615.0) return u(std::numeric_limits<uint64_t>::max(), width);
      return u(static_cast<uint64_t>(v), width);
    }
    if (v <= -9223372036854775808.0) return i(std::numeric_limits<int64_t>::min(), width);
    // The literal rounds to 2^63 as a double, so whatever gets past this test is below 2^63 and
    // fits the cast.
    if (v >= 9223372036854775807.0) return i(std::numeric_limits<int64_t>::max(), width);
    return i(static_cast<int64_t>(v), width);
  }
  return Value(std::make_shared<const Node>(Node{Kind::Number, width, v}));
}

Value Value::str(std::string s) {
  return Value(std::make_shared<const Node>(Node{Kind::String, Num::I64, std::move(s)}));
}
Value Value::data(Bytes bytes) {
  return Value(std::make_shared<const Node>(Node{Kind::Data, Num::I64, std::move(bytes)}));
}
Value Value::data(std::span<const uint8_t> bytes) { return data(Bytes(bytes.begin(), bytes.end())); }
Value Value::date(double unixSeconds) {
  return Value(std::make_shared<const Node>(Node{Kind::Date, Num::I64, unixSeconds}));
}
Value Value::uuid(const UuidBytes& bytes) {
  return Value(std::make_shared<const Node>(Node{Kind::Uuid, Num::I64, bytes}));
}
// Empty items are removed before the node is built, so later items move down: {a, empty, b} has
// count 2 and b at index 1. Use null() to hold a place.
Value Value::array(Array items) {
  std::erase_if(items, [](const Value& v) { return !v; });
  return Value(std::make_shared<const Node>(Node{Kind::Array, Num::I64, std::move(items)}));
}
// An entry with an empty value vanishes here, while one holding the null marker stays as a real
// key.
Value Value::dict(Dict entries) {
  std::erase_if(entries, [](const auto& entry) { return !entry.second; });
  return Value(std::make_shared<const Node>(Node{Kind::Dict, Num::I64, std::move(entries)}));
}

// True just for the null marker. kind() reports Null for an empty Value as well, so kind() alone
// cannot tell the two apart.
bool Value::isNull() const { return node_ && node_->kind == Kind::Null; }
Kind Value::kind() const { return node_ ? node_->kind : Kind::Null; }
Num Value::num() const { return node_ ? node_->num : Num::I64; }

// The pointer leads into the node, so it stays valid only while some Value still holds that node.
// Another kind gives nullptr.
const std::string* Value::string() const { return is(Kind::String) ? &std::get<std::string>(node_->payload) : nullptr; }
const Bytes* Value::bytes() const { return is(Kind::Data) ? &std::get<Bytes>(node_->payload) : nullptr; }
const Array* Value::array() const { return is(Kind::Array) ? &std::get<Array>(node_->payload) : nullptr; }
const Dict* Value::dict() const { return is(Kind::Dict) ? &std::get<Dict>(node_->payload) : nullptr; }
const UuidBytes* Value::uuid() const { return is(Kind::Uuid) ? &std::get<UuidBytes>(node_->payload) : nullptr; }
std::optional<double> Value::dateSeconds() const {
  if (!is(Kind::Date)) return std::nullopt;
  return std::get<double>(node_->payload);
}

// Succeeds only when the number is exactly an int64_t. A double of 3.0 gives 3, while 2.5, NaN and
// a uint64_t above the signed maximum give nullopt. A Bool reads as 0 or 1.
std::optional<int64_t> Value::asInt() const {
  if (!isNumber()) return std::nullopt;
  if (isUnsigned(num())) {
    uint64_t v = std::get<uint64_t>(node_->payload);
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (isFloating(num())) {
    double v = std::get<double>(node_->payload);
    // The upper bound is exclusive because 2^63 is a valid double but no int64_t. Negating the
    // whole range test makes NaN fail too.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0) || std::trunc(v) != v) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return std::get<int64_t>(node_->payload);
}

std::optional<uint64_t> Value::asUInt() const {
  if (!isNumber()) return std::nullopt;
  if (isUnsigned(num())) return std::get<uint64_t>(node_->payload);
  if (isFloating(num())) {
    double v = std::get<double>(node_->payload);
    // The limit is 2^64, again exclusive. Negative zero passes, since it compares equal to 0, and
    // yields 0.
    if (!(v >= 0 && v < 18446744073709551616.0) || std::trunc(v) != v) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  int64_t v = std::get<int64_t>(node_->payload);
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

// May round: 64-bit integers beyond 2^53 are not all representable as a double, unlike the exact
// conversions above.
std::optional<double> Value::asDouble() const {
  if (!isNumber()) return std::nullopt;
  if (isUnsigned(num())) return static_cast<double>(std::get<uint64_t>(node_->payload));
  if (isFloating(num())) return std::get<double>(node_->payload);
  return static_cast<double>(std::get<int64_t>(node_->payload));
}

// Demands a real Bool; an integer 1 gives nullopt.
std::optional<bool> Value::asBool() const {
  if (!isBool()) return std::nullopt;
  return std::get<int64_t>(node_->payload) != 0;
}

// Returns an empty Value both for a missing key and for a Value that is no dictionary. A stored
// null comes back as the null marker, so callers can tell absent from null.
Value Value::get(std::string_view key) const {
  const Dict* d = dict();
  if (!d) return Value();
  auto it = d->find(key);
  return it == d->end() ? Value() : it->second;
}

Value Value::at(size_t index) const {
  const Array* a = array();
  if (!a || index >= a->size()) return Value();
  return (*a)[index];
}

size_t Value::count() const {
  if (const Array* a = array()) return a->size();
  if (const Dict* d = dict()) return d->size();
  return 0;
}

// Compares bit patterns, so 0.0 and -0.0 differ, while any two NaNs count as equal. A value
// holding NaN therefore still equals its copy.
static bool sameReal(double a, double b, Num width) {
  if (std::isnan(a) && std::isnan(b)) return true;
  if (width == Num::Float) return std::bit_cast<uint32_t>(static_cast<float>(a)) == std::bit_cast<uint32_t>(static_cast<float>(b));
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool operator==(const Value& a, const Value& b) {
  // Also makes two empty Values equal, as both node pointers are null; one empty and one filled
  // are unequal on the next line.
  if (a.node_ == b.node_) return true;
  if (!a.node_ || !b.node_) return false;
  const Value::Node& x = *a.node_;
  const Value::Node& y = *b.node_;
  // Equality is strict about width: an I32 of 1 is not equal to an I64 of 1.
  if (x.kind != y.kind || x.num != y.num) return false;
  switch (x.kind) {
    case Kind::Null: return true;
    case Kind::Number:
      if (isFloating(x.num)) return sameReal(std::get<double>(x.payload), std::get<double>(y.payload), x.num);
      return x.payload == y.payload;
    case Kind::Date: return sameReal(std::get<double>(x.payload), std::get<double>(y.payload), Num::Double);
    default: return x.payload == y.payload;  // containers compare element-wise through this operator
  }
}

// An empty value erases the key, so entries set here are never empty; a null marker is stored like
// other values.
void MutableDict::set(std::string key, Value value) {
  if (!value) {
    entries_.erase(key);
    return;
  }
  entries_.insert_or_assign(std::move(key), std::move(value));
}

Value MutableDict::get(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? Value() : it->second;
}

void MutableDict::erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

// On a shared key the value from other wins; keys found only here stay.
void MutableDict::merge(const Dict& other) {
  for (const auto& [k, v] : other) entries_.insert_or_assign(k, v);
}

}  // namespace kelvo
