// Values of the object runtime: the null marker, numbers that keep their
// width, strings, data, dates, UUIDs, arrays and dictionaries.
//
// A `Value` is an immutable, reference-counted node; copying a Value copies a
// handle. A default-constructed Value is "absent" (no value at all), which is
// not the null marker: a dictionary look-up of a missing key gives absent,
// while a key that holds the null marker gives `Value::null()`.
//
// Equality is deep and type-exact: 1 as an unsigned 8-bit number differs from
// 1 as a signed 64-bit number, and a float differs from a double of the same
// value. Floating-point numbers compare by bit pattern, except that every NaN
// equals every other NaN of the same width, so a value always equals itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

enum class Kind : uint8_t { Null, Number, String, Data, Date, Array, Dict, Uuid };
// The width of a number. Booleans are numbers of width `Bool`.
enum class Num : uint8_t { Bool, I8, I16, I32, I64, U8, U16, U32, U64, Float, Double };

class Value;
using Bytes = std::vector<uint8_t>;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value, std::less<>>;  // sorted: deterministic order
using UuidBytes = std::array<uint8_t, 16>;

bool isSigned(Num num);    // I8..I64
bool isUnsigned(Num num);  // U8..U64
bool isFloating(Num num);  // Float, Double
const char* numName(Num num);  // "bool", "i8", ... "float", "double"
const char* kindName(Kind kind);

class Value {
 public:
  Value() = default;  // absent

  static const Value& null();  // the one null marker
  static Value boolean(bool b);
  // A signed or unsigned integer of the given width; the value is converted
  // to that width as a C cast would (so i(300, Num::I8) holds 44).
  static Value i(int64_t v, Num width = Num::I64);
  static Value u(uint64_t v, Num width = Num::U64);
  // Float rounds to single precision.
  static Value f(double v, Num width = Num::Double);
  static Value str(std::string s);
  static Value data(Bytes bytes);
  static Value data(std::span<const uint8_t> bytes);
  static Value date(double unixSeconds);  // seconds since 1970-01-01T00:00:00Z
  static Value uuid(const UuidBytes& bytes);
  // Absent items and entries are dropped: a container holds only values.
  static Value array(Array items);
  static Value dict(Dict entries);

  // Width-named shorthands.
  static Value i8(int8_t v) { return i(v, Num::I8); }
  static Value i16(int16_t v) { return i(v, Num::I16); }
  static Value i32(int32_t v) { return i(v, Num::I32); }
  static Value i64(int64_t v) { return i(v, Num::I64); }
  static Value u8(uint8_t v) { return u(v, Num::U8); }
  static Value u16(uint16_t v) { return u(v, Num::U16); }
  static Value u32(uint32_t v) { return u(v, Num::U32); }
  static Value u64(uint64_t v) { return u(v, Num::U64); }
  static Value f32(float v) { return f(v, Num::Float); }
  static Value f64(double v) { return f(v, Num::Double); }

  // True unless absent (the null marker is present).
  explicit operator bool() const { return node_ != nullptr; }
  bool isAbsent() const { return node_ == nullptr; }
  bool isNull() const;
  // Kind of a present value; asking an absent value is allowed and gives Null.
  Kind kind() const;
  bool is(Kind k) const { return node_ && kind() == k; }
  bool isNumber() const { return is(Kind::Number); }
  bool isBool() const { return isNumber() && num() == Num::Bool; }
  Num num() const;  // width of a number; Num::I64 for anything else

  // Typed access; null when the value is of another kind (or absent).
  const std::string* string() const;
  const Bytes* bytes() const;
  const Array* array() const;
  const Dict* dict() const;
  const UuidBytes* uuid() const;
  std::optional<double> dateSeconds() const;

  // Numeric access of any number (bool included). asInt is empty for an
  // unsigned value above INT64_MAX and for a non-integral or out-of-range
  // floating value; asUInt is empty for a negative one.
  std::optional<int64_t> asInt() const;
  std::optional<uint64_t> asUInt() const;
  std::optional<double> asDouble() const;
  std::optional<bool> asBool() const;  // booleans only

  // Dictionary and array look-ups; absent when missing or of another kind.
  Value get(std::string_view key) const;
  Value operator[](std::string_view key) const { return get(key); }
  Value at(size_t index) const;
  size_t count() const;  // entries of an array or dictionary, else 0

  // Same node (identity), not equality.
  bool same(const Value& other) const { return node_ == other.node_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Node;
  explicit Value(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A dictionary under construction. Setting an absent value erases the key.
class MutableDict {
 public:
  MutableDict() = default;
  explicit MutableDict(Dict entries) : entries_(std::move(entries)) {}
  void set(std::string key, Value value);
  Value get(std::string_view key) const;
  bool has(std::string_view key) const { return entries_.find(key) != entries_.end(); }
  void erase(std::string_view key);
  void merge(const Dict& other);  // other's keys win
  size_t size() const { return entries_.size(); }
  const Dict& entries() const { return entries_; }
  Dict snapshot() const { return entries_; }
  Value value() const { return Value::dict(entries_); }

 private:
  Dict entries_;
};

}  // namespace kelvo
