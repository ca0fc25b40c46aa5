#include "kelvo/foundation/Archive.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvo {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'A', '1'};
constexpr size_t kHeaderSize = 8;

enum Tag : uint8_t {
  kNull = 0x00,
  kBool = 0x01,
  kI64 = 0x02,
  kF64 = 0x03,
  kString = 0x04,
  kData = 0x05,
  kUuid = 0x06,
  kArray = 0x07,
  kDict = 0x08,
  kDate = 0x09,
  kObject = 0x10,
  kObjectList = 0x11,
  kI8 = 0x20,
  kI16 = 0x21,
  kI32 = 0x22,
  kU8 = 0x23,
  kU16 = 0x24,
  kU32 = 0x25,
  kU64 = 0x26,
  kF32 = 0x27,
};

Tag numberTag(Num n) {
  switch (n) {
    case Num::Bool: return kBool;
    case Num::I8: return kI8;
    case Num::I16: return kI16;
    case Num::I32: return kI32;
    case Num::I64: return kI64;
    case Num::U8: return kU8;
    case Num::U16: return kU16;
    case Num::U32: return kU32;
    case Num::U64: return kU64;
    case Num::Float: return kF32;
    case Num::Double: return kF64;
  }
  return kI64;
}

}  // namespace

// ---------------------------------------------------------------- object

void ArchiveObject::encode(std::string key, Value value) {
  if (!value) {
    fields_.erase(key);
    return;
  }
  fields_.insert_or_assign(std::move(key), Field(std::move(value)));
}

void ArchiveObject::encodeObject(std::string key, ArchiveObject object) {
  fields_.insert_or_assign(std::move(key), Field(std::make_shared<const ArchiveObject>(std::move(object))));
}

void ArchiveObject::encodeObjects(std::string key, std::vector<ArchiveObject> objects) {
  fields_.insert_or_assign(std::move(key), Field(std::move(objects)));
}

std::vector<std::string> ArchiveObject::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, f] : fields_) out.push_back(k);
  return out;
}

Value ArchiveObject::value(std::string_view key) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) return Value();
  const Value* v = std::get_if<Value>(&it->second);
  return v ? *v : Value();
}

std::optional<std::string> ArchiveObject::string(std::string_view key) const {
  Value v = value(key);
  if (const std::string* s = v.string()) return *s;
  return std::nullopt;
}

std::optional<int64_t> ArchiveObject::int64(std::string_view key) const {
  Value v = value(key);
  if (!v.isNumber() || v.num() != Num::I64) return std::nullopt;
  return v.asInt();
}

std::optional<bool> ArchiveObject::boolean(std::string_view key) const { return value(key).asBool(); }

std::optional<double> ArchiveObject::real(std::string_view key) const {
  Value v = value(key);
  if (!v.isNumber() || v.num() != Num::Double) return std::nullopt;
  return v.asDouble();
}

std::optional<Bytes> ArchiveObject::data(std::string_view key) const {
  Value v = value(key);
  if (const Bytes* b = v.bytes()) return *b;
  return std::nullopt;
}

std::optional<UuidBytes> ArchiveObject::uuid(std::string_view key) const {
  Value v = value(key);
  if (const UuidBytes* u = v.uuid()) return *u;
  return std::nullopt;
}

const ArchiveObject* ArchiveObject::object(std::string_view key, std::string_view className) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) return nullptr;
  auto* o = std::get_if<std::shared_ptr<const ArchiveObject>>(&it->second);
  if (!o || (!className.empty() && (*o)->className() != className)) return nullptr;
  return o->get();
}

const std::vector<ArchiveObject>* ArchiveObject::objects(std::string_view key) const {
  auto it = fields_.find(key);
  if (it == fields_.end()) return nullptr;
  return std::get_if<std::vector<ArchiveObject>>(&it->second);
}

bool operator==(const ArchiveObject& a, const ArchiveObject& b) {
  if (a.className_ != b.className_ || a.fields_.size() != b.fields_.size()) return false;
  for (auto ia = a.fields_.begin(), ib = b.fields_.begin(); ia != a.fields_.end(); ++ia, ++ib) {
    if (ia->first != ib->first || ia->second.index() != ib->second.index()) return false;
    if (auto* v = std::get_if<Value>(&ia->second)) {
      if (!(*v == std::get<Value>(ib->second))) return false;
    } else if (auto* o = std::get_if<std::shared_ptr<const ArchiveObject>>(&ia->second)) {
      if (!(**o == *std::get<std::shared_ptr<const ArchiveObject>>(ib->second))) return false;
    } else if (!(std::get<std::vector<ArchiveObject>>(ia->second) == std::get<std::vector<ArchiveObject>>(ib->second))) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- codec

class ArchiveCodec {
 public:
  // ---- writing
  struct Writer {
    const ArchiveLimits& limits;
    Bytes out;
    bool ok = true;

    void u8(uint8_t v) { out.push_back(v); }
    void le(uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void count(size_t n) {
      if (n > limits.maxCount || n > 0xFFFF) ok = false;
      le(n, 2);
    }
    void str(std::string_view s) {
      if (!isValidUtf8(s) || s.size() > 0xFFFFFFFFu) ok = false;
      le(s.size(), 4);
      out.insert(out.end(), s.begin(), s.end());
    }
    void depth(int d) {
      if (d > limits.maxDepth) ok = false;
    }

    void value(const Value& v, int d) {
      depth(d);
      switch (v.kind()) {
        case Kind::Null: u8(kNull); return;
        case Kind::Number: {
          Tag tag = numberTag(v.num());
          u8(tag);
          switch (tag) {
            case kBool: u8(*v.asBool() ? 1 : 0); return;
            case kI8: le(static_cast<uint64_t>(*v.asInt()), 1); return;
            case kI16: le(static_cast<uint64_t>(*v.asInt()), 2); return;
            case kI32: le(static_cast<uint64_t>(*v.asInt()), 4); return;
            case kI64: le(static_cast<uint64_t>(*v.asInt()), 8); return;
            case kU8: le(*v.asUInt(), 1); return;
            case kU16: le(*v.asUInt(), 2); return;
            case kU32: le(*v.asUInt(), 4); return;
            case kU64: le(*v.asUInt(), 8); return;
            case kF32: le(std::bit_cast<uint32_t>(static_cast<float>(*v.asDouble())), 4); return;
            default: le(std::bit_cast<uint64_t>(*v.asDouble()), 8); return;
          }
        }
        case Kind::String: u8(kString); str(*v.string()); return;
        case Kind::Data: {
          const Bytes& b = *v.bytes();
          u8(kData);
          if (b.size() > 0xFFFFFFFFu) ok = false;
          le(b.size(), 4);
          out.insert(out.end(), b.begin(), b.end());
          return;
        }
        case Kind::Uuid: u8(kUuid); out.insert(out.end(), v.uuid()->begin(), v.uuid()->end()); return;
        case Kind::Date: u8(kDate); le(std::bit_cast<uint64_t>(*v.dateSeconds()), 8); return;
        case Kind::Array:
          u8(kArray);
          count(v.count());
          for (const Value& item : *v.array()) value(item, d + 1);
          return;
        case Kind::Dict:
          u8(kDict);
          count(v.count());
          for (const auto& [key, item] : *v.dict()) {
            str(key);
            value(item, d + 1);
          }
          return;
      }
    }

    void object(const ArchiveObject& o, int d) {
      depth(d);
      u8(kObject);
      str(o.className_);
      count(o.fields_.size());
      for (const auto& [key, field] : o.fields_) {
        str(key);
        if (auto* v = std::get_if<Value>(&field)) {
          value(*v, d + 1);
        } else if (auto* child = std::get_if<std::shared_ptr<const ArchiveObject>>(&field)) {
          object(**child, d + 1);
        } else {
          const auto& list = std::get<std::vector<ArchiveObject>>(field);
          depth(d + 1);
          u8(kObjectList);
          count(list.size());
          for (const auto& item : list) object(item, d + 2);
        }
      }
    }
  };

  static std::optional<Bytes> write(const ArchiveObject& root, const ArchiveLimits& limits) {
    Writer w{limits, Bytes(kMagic, kMagic + 4), true};
    w.le(0, 4);  // the length, filled in below
    w.object(root, 1);
    size_t body = w.out.size() - kHeaderSize;
    if (!w.ok || w.out.size() > limits.maxBytes || body > 0xFFFFFFFFu) return std::nullopt;
    for (int i = 0; i < 4; ++i) w.out[4 + i] = static_cast<uint8_t>(body >> (8 * i));
    return std::move(w.out);
  }

  // ---- reading
  struct Reader {
    std::span<const uint8_t> in;
    const ArchiveClasses& classes;
    const ArchiveLimits& limits;
    size_t p = 0;
    ArchiveError error;

    bool fail(std::string message) {
      if (error.message.empty()) error = {p, std::move(message)};
      return false;
    }
    bool need(size_t n) { return in.size() - p >= n || fail("truncated: " + std::to_string(n) + " bytes needed"); }
    bool u8(uint8_t& v) {
      if (!need(1)) return false;
      v = in[p++];
      return true;
    }
    bool le(uint64_t& v, int bytes) {
      if (!need(static_cast<size_t>(bytes))) return false;
      v = 0;
      for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[p + static_cast<size_t>(i)]) << (8 * i);
      p += static_cast<size_t>(bytes);
      return true;
    }
    bool count(size_t& n) {
      uint64_t v;
      if (!le(v, 2)) return false;
      if (v > limits.maxCount) {
        p -= 2;
        return fail("count " + std::to_string(v) + " over the limit");
      }
      n = static_cast<size_t>(v);
      return true;
    }
    bool str(std::string& s) {
      uint64_t len;
      if (!le(len, 4)) return false;
      if (len > in.size() - p) {
        p -= 4;
        return fail("string length " + std::to_string(len) + " beyond the input");
      }
      s.assign(reinterpret_cast<const char*>(in.data() + p), static_cast<size_t>(len));
      if (!isValidUtf8(s)) return fail("string is not UTF-8");
      p += static_cast<size_t>(len);
      return true;
    }
    bool depth(int d) { return d <= limits.maxDepth || fail("nesting deeper than " + std::to_string(limits.maxDepth)); }

    std::optional<Value> value(uint8_t tag, int d) {
      if (!depth(d)) return std::nullopt;
      uint64_t raw;
      switch (tag) {
        case kNull: return Value::null();
        case kBool: {
          uint8_t b;
          if (!u8(b)) return std::nullopt;
          if (b > 1) {
            --p;
            fail("boolean byte is not 0 or 1");
            return std::nullopt;
          }
          return Value::boolean(b == 1);
        }
        case kI8: if (!le(raw, 1)) return std::nullopt; return Value::i8(static_cast<int8_t>(raw));
        case kI16: if (!le(raw, 2)) return std::nullopt; return Value::i16(static_cast<int16_t>(raw));
        case kI32: if (!le(raw, 4)) return std::nullopt; return Value::i32(static_cast<int32_t>(raw));
        case kI64: if (!le(raw, 8)) return std::nullopt; return Value::i64(static_cast<int64_t>(raw));
        case kU8: if (!le(raw, 1)) return std::nullopt; return Value::u8(static_cast<uint8_t>(raw));
        case kU16: if (!le(raw, 2)) return std::nullopt; return Value::u16(static_cast<uint16_t>(raw));
        case kU32: if (!le(raw, 4)) return std::nullopt; return Value::u32(static_cast<uint32_t>(raw));
        case kU64: if (!le(raw, 8)) return std::nullopt; return Value::u64(raw);
        case kF32: if (!le(raw, 4)) return std::nullopt; return Value::f32(std::bit_cast<float>(static_cast<uint32_t>(raw)));
        case kF64: if (!le(raw, 8)) return std::nullopt; return Value::f64(std::bit_cast<double>(raw));
        case kDate: if (!le(raw, 8)) return std::nullopt; return Value::date(std::bit_cast<double>(raw));
        case kString: {
          std::string s;
          if (!str(s)) return std::nullopt;
          return Value::str(std::move(s));
        }
        case kData: {
          uint64_t len;
          if (!le(len, 4)) return std::nullopt;
          if (len > in.size() - p) {
            p -= 4;
            fail("data length " + std::to_string(len) + " beyond the input");
            return std::nullopt;
          }
          Bytes b(in.begin() + static_cast<std::ptrdiff_t>(p), in.begin() + static_cast<std::ptrdiff_t>(p + len));
          p += static_cast<size_t>(len);
          return Value::data(std::move(b));
        }
        case kUuid: {
          if (!need(16)) return std::nullopt;
          UuidBytes u;
          std::memcpy(u.data(), in.data() + p, 16);
          p += 16;
          return Value::uuid(u);
        }
        case kArray: {
          size_t n;
          if (!count(n)) return std::nullopt;
          Array items;
          for (size_t i = 0; i < n; ++i) {
            uint8_t t;
            if (!u8(t)) return std::nullopt;
            auto item = value(t, d + 1);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
          }
          return Value::array(std::move(items));
        }
        case kDict: {
          size_t n;
          if (!count(n)) return std::nullopt;
          Dict entries;
          for (size_t i = 0; i < n; ++i) {
            size_t keyAt = p;
            std::string key;
            uint8_t t;
            if (!str(key) || !u8(t)) return std::nullopt;
            auto item = value(t, d + 1);
            if (!item) return std::nullopt;
            if (!entries.emplace(std::move(key), std::move(*item)).second) {
              p = keyAt;
              fail("duplicate key");
              return std::nullopt;
            }
          }
          return Value::dict(std::move(entries));
        }
        default:
          --p;
          fail("unknown tag " + std::to_string(tag));
          return std::nullopt;
      }
    }

    std::optional<ArchiveObject> object(int d, bool isRoot) {
      if (!depth(d)) return std::nullopt;
      size_t classAt = p;
      std::string cls;
      if (!str(cls)) return std::nullopt;
      bool allowed = isRoot ? cls == classes.root
                            : std::find(classes.nested.begin(), classes.nested.end(), cls) != classes.nested.end();
      if (!allowed) {
        p = classAt;
        fail("class \"" + cls + "\" not allowed here");
        return std::nullopt;
      }
      ArchiveObject o(std::move(cls));
      size_t n;
      if (!count(n)) return std::nullopt;
      for (size_t i = 0; i < n; ++i) {
        size_t keyAt = p;
        std::string key;
        uint8_t tag;
        if (!str(key) || !u8(tag)) return std::nullopt;
        if (o.fields_.count(key)) {
          p = keyAt;
          fail("duplicate key \"" + key + "\"");
          return std::nullopt;
        }
        if (tag == kObject) {
          auto child = object(d + 1, false);
          if (!child) return std::nullopt;
          o.encodeObject(std::move(key), std::move(*child));
        } else if (tag == kObjectList) {
          if (!depth(d + 1)) return std::nullopt;
          size_t m;
          if (!count(m)) return std::nullopt;
          std::vector<ArchiveObject> list;
          for (size_t k = 0; k < m; ++k) {
            uint8_t t;
            if (!u8(t)) return std::nullopt;
            if (t != kObject) {
              --p;
              fail("object expected in an object list");
              return std::nullopt;
            }
            auto child = object(d + 2, false);
            if (!child) return std::nullopt;
            list.push_back(std::move(*child));
          }
          o.encodeObjects(std::move(key), std::move(list));
        } else {
          auto v = value(tag, d + 1);
          if (!v) return std::nullopt;
          o.fields_.insert_or_assign(std::move(key), ArchiveObject::Field(std::move(*v)));
        }
      }
      return o;
    }
  };

  static std::optional<ArchiveObject> read(std::span<const uint8_t> in, const ArchiveClasses& classes,
                                           ArchiveError* error, const ArchiveLimits& limits) {
    Reader r{in, classes, limits, 0, {}};
    auto result = [&]() -> std::optional<ArchiveObject> {
      if (in.size() > limits.maxBytes) {
        r.fail("archive of " + std::to_string(in.size()) + " bytes over the limit");
        return std::nullopt;
      }
      if (in.size() < kHeaderSize || std::memcmp(in.data(), kMagic, 4) != 0) {
        r.fail("not a KVA1 archive");
        return std::nullopt;
      }
      r.p = 4;
      uint64_t len = 0;
      r.le(len, 4);
      if (len != in.size() - kHeaderSize) {
        r.p = 4;
        r.fail(len > in.size() - kHeaderSize ? "length beyond the input" : "trailing bytes after the archive");
        return std::nullopt;
      }
      uint8_t tag;
      if (!r.u8(tag)) return std::nullopt;
      if (tag != kObject) {
        --r.p;
        r.fail("root is not an object");
        return std::nullopt;
      }
      auto root = r.object(1, true);
      if (root && r.p != in.size()) {
        r.fail("trailing bytes after the root object");
        return std::nullopt;
      }
      return root;
    }();
    if (!result && error) *error = r.error;
    return result;
  }
};

std::optional<Bytes> archive(const ArchiveObject& root, const ArchiveLimits& limits) {
  return ArchiveCodec::write(root, limits);
}

std::optional<ArchiveObject> unarchive(std::span<const uint8_t> bytes, const ArchiveClasses& classes,
                                       ArchiveError* error, const ArchiveLimits& limits) {
  return ArchiveCodec::read(bytes, classes, error, limits);
}

}  // namespace kelvo
