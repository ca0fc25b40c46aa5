#include "kelvo/foundation/TextForm.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "kelvo/foundation/Base64.h"
#include "kelvo/foundation/Strings.h"

namespace kelvo {

// ---------------------------------------------------------------- calendar

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
static int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

static constexpr double kFirstSecond = -62167219200.0;   // 0000-01-01T00:00:00Z
static constexpr double kPastLastSecond = 253402300800.0;  // 10000-01-01T00:00:00Z

std::optional<double> parseDate(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.f+]Z
  auto digits = [&](size_t at, size_t n, unsigned& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (size_t k = at; k < at + n; ++k) {
      if (t[k] < '0' || t[k] > '9') return false;
      out = out * 10 + static_cast<unsigned>(t[k] - '0');
    }
    return true;
  };
  unsigned y, mo, d, h, mi, s;
  if (t.size() < 20 || !digits(0, 4, y) || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' || !digits(8, 2, d) ||
      t[10] != 'T' || !digits(11, 2, h) || t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' ||
      !digits(17, 2, s) || t.back() != 'Z')
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kMonthDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  double fraction = 0;
  std::string_view rest = t.substr(19, t.size() - 20);
  if (!rest.empty()) {
    if (rest.size() < 2 || rest[0] != '.') return std::nullopt;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return std::nullopt;
    std::string text = "0" + std::string(rest);
    if (std::from_chars(text.data(), text.data() + text.size(), fraction).ec != std::errc()) return std::nullopt;
  }
  int64_t whole = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  return static_cast<double>(whole) + fraction;
}

std::optional<std::string> formatDate(double seconds) {
  if (!(seconds >= kFirstSecond && seconds < kPastLastSecond)) return std::nullopt;
  double whole = std::floor(seconds);
  int64_t w = static_cast<int64_t>(whole);
  int64_t days = w >= 0 ? w / 86400 : -((-w + 86399) / 86400);
  int64_t secOfDay = w - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char head[64];
  std::snprintf(head, sizeof head, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(secOfDay / 3600), static_cast<long long>(secOfDay / 60 % 60),
                static_cast<long long>(secOfDay % 60));
  double fraction = seconds - whole;
  for (int n = 0; n <= 9; ++n) {
    std::string text = head;
    if (n > 0) {
      char frac[24];
      std::snprintf(frac, sizeof frac, "%.*f", n, fraction);
      if (frac[0] != '0') continue;  // rounded up to a whole second
      text += frac + 1;
    } else if (fraction != 0) {
      continue;
    }
    text += 'Z';
    // A calendar text reads back as +0 for -0: -0 is written as a number.
    auto back = parseDate(text);
    if (back && *back == seconds && std::signbit(*back) == std::signbit(seconds)) return text;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- uuid

std::string formatUuid(const UuidBytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::optional<UuidBytes> parseUuid(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  UuidBytes out{};
  size_t byte = 0;
  for (size_t i = 0; i < t.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexDigitValue(t[i]);
    int lo = hexDigitValue(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

// ---------------------------------------------------------------- printing

namespace {

std::string realText(double v, Num width) {
  char buf[64];
  auto r = width == Num::Float ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v))
                               : std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

const char* nonFiniteName(double v) {
  if (std::isnan(v)) return "nan";
  return v > 0 ? "inf" : "-inf";
}

class Printer {
 public:
  explicit Printer(TextStyle style) : pretty_(style == TextStyle::Pretty) {}

  void value(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::Null: out += "null"; return;
      case Kind::Number: number(v); return;
      case Kind::String: string(*v.string()); return;
      case Kind::Data: tagged("#data", [&] { string(base64Encode(*v.bytes())); }); return;
      case Kind::Date: {
        double s = *v.dateSeconds();
        auto text = formatDate(s);
        if (text) {
          tagged("#date", [&] { string(*text); });
        } else if (std::isfinite(s)) {
          tagged("#date", [&] { out += realText(s, Num::Double); });
        } else {
          tagged("#date", [&] { string(nonFiniteName(s)); });
        }
        return;
      }
      case Kind::Uuid: tagged("#uuid", [&] { string(formatUuid(*v.uuid())); }); return;
      case Kind::Array: array(*v.array(), depth); return;
      case Kind::Dict: dict(*v.dict(), depth); return;
    }
  }

  std::string out;

 private:
  template <class F>
  void tagged(const char* tag, F body) {
    out += "{\"";
    out += tag;
    out += pretty_ ? "\": " : "\":";
    body();
    out += '}';
  }

  void number(const Value& v) {
    Num n = v.num();
    if (n == Num::Bool) {
      out += *v.asBool() ? "true" : "false";
    } else if (isFloating(n)) {
      double d = *v.asDouble();
      auto body = [&] {
        if (std::isfinite(d)) out += realText(d, n);
        else string(nonFiniteName(d));
      };
      if (n == Num::Double && std::isfinite(d)) body();
      else tagged(n == Num::Float ? "#float" : "#double", body);
    } else {
      std::string digits = isUnsigned(n) ? std::to_string(*v.asUInt()) : std::to_string(*v.asInt());
      if (n == Num::I64) {
        out += digits;
      } else {
        std::string tag = std::string("#") + numName(n);
        tagged(tag.c_str(), [&] { out += digits; });
      }
    }
  }

  void string(std::string_view s) {
    out += '"';
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    out += '"';
  }

  void newline(int depth) {
    if (!pretty_) return;
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void array(const Array& a, int depth) {
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) out += ',';
      newline(depth + 1);
      value(a[i], depth + 1);
    }
    newline(depth);
    out += ']';
  }

  void dict(const Dict& d, int depth) {
    if (d.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [key, v] : d) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      string(!key.empty() && key[0] == '#' ? "#" + key : key);
      out += pretty_ ? ": " : ":";
      value(v, depth + 1);
    }
    newline(depth);
    out += '}';
  }

  bool pretty_;
};

}  // namespace

std::string toText(const Value& value, TextStyle style) {
  if (!value) return "";
  Printer p(style);
  p.value(value, 0);
  if (style == TextStyle::Pretty) p.out += '\n';
  return std::move(p.out);
}

std::string describe(const Value& value) {
  if (!value) return "<absent>";
  return toText(value, TextStyle::Compact);
}

std::ostream& operator<<(std::ostream& os, const Value& value) { return os << describe(value); }

// ---------------------------------------------------------------- parsing

namespace {

constexpr int kMaxDepth = 256;

// A number token as written, before its width is known.
struct NumberToken {
  std::string_view text;
  bool integral;  // no fraction and no exponent
};

class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  std::optional<Value> document() {
    auto v = value(0);
    if (!v) return std::nullopt;
    skipSpace();
    if (p_ != t_.size()) return fail("trailing text");
    return v;
  }

  TextError error;

 private:
  std::nullopt_t fail(std::string message) {
    if (error.message.empty()) {
      error.offset = p_;
      error.message = std::move(message);
    }
    return std::nullopt;
  }

  void skipSpace() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }

  bool eat(char c) {
    skipSpace();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool word(std::string_view w) {
    if (t_.substr(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skipSpace();
    if (p_ >= t_.size()) return fail("value expected");
    char c = t_[p_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto s = string();
      if (!s) return std::nullopt;
      return Value::str(std::move(*s));
    }
    if (word("null")) return Value::null();
    if (word("true")) return Value::boolean(true);
    if (word("false")) return Value::boolean(false);
    auto n = number();
    if (!n) return std::nullopt;
    if (n->integral) {
      int64_t v;
      if (!parseInt(n->text, v)) return fail("integer out of range (tag it, e.g. {\"#u64\":...})");
      return Value::i64(v);
    }
    double d;
    if (!parseReal(n->text, d)) return fail("number out of range");
    return Value::f64(d);
  }

  std::optional<NumberToken> number() {
    size_t start = p_;
    if (p_ < t_.size() && t_[p_] == '-') ++p_;
    auto digitsRun = [&] {
      size_t s = p_;
      while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
      return p_ - s;
    };
    size_t intStart = p_;
    size_t intDigits = digitsRun();
    if (intDigits == 0) return fail("value expected");
    if (intDigits > 1 && t_[intStart] == '0') return fail("leading zero");
    bool integral = true;
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (digitsRun() == 0) return fail("digits expected after '.'");
      integral = false;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (digitsRun() == 0) return fail("digits expected in exponent");
      integral = false;
    }
    return NumberToken{t_.substr(start, p_ - start), integral};
  }

  static bool parseInt(std::string_view s, int64_t& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  }

  static bool parseReal(std::string_view s, double& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  }

  static bool parseFloat(std::string_view s, float& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
  }

  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<uint32_t> hex4() {
    if (p_ + 4 > t_.size()) return fail("short \\u escape");
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hexDigitValue(t_[p_++]);
      if (digit < 0) return fail("bad \\u escape");
      v = v << 4 | static_cast<uint32_t>(digit);
    }
    return v;
  }

  std::optional<std::string> string() {
    ++p_;  // opening quote
    std::string out;
    while (true) {
      if (p_ >= t_.size()) return fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(t_[p_++]);
      if (c == '"') return out;
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ >= t_.size()) return fail("unterminated string");
      char e = t_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fail("lone low surrogate");
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!word("\\u")) return fail("lone high surrogate");
            auto lo = hex4();
            if (!lo) return std::nullopt;
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone high surrogate");
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          appendUtf8(out, *cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  std::optional<Value> array(int depth) {
    ++p_;
    Array items;
    if (eat(']')) return Value::array(std::move(items));
    while (true) {
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
      if (eat(']')) return Value::array(std::move(items));
      if (!eat(',')) return fail("',' or ']' expected");
    }
  }

  std::optional<Value> object(int depth) {
    size_t open = p_++;
    Dict entries;
    if (eat('}')) return Value::dict(std::move(entries));
    while (true) {
      skipSpace();
      if (p_ >= t_.size() || t_[p_] != '"') return fail("key expected");
      size_t keyAt = p_;
      auto key = string();
      if (!key) return std::nullopt;
      if (!eat(':')) return fail("':' expected");
      if (!key->empty() && (*key)[0] == '#') {
        if (key->size() >= 2 && (*key)[1] == '#') {
          key->erase(0, 1);
        } else {
          if (!entries.empty()) {
            p_ = keyAt;
            return fail("a tag must be alone in its object");
          }
          return tagged(*key, open);
        }
      }
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      if (!entries.emplace(std::move(*key), std::move(*v)).second) {
        p_ = keyAt;
        return fail("duplicate key");
      }
      if (eat('}')) return Value::dict(std::move(entries));
      if (!eat(',')) return fail("',' or '}' expected");
    }
  }

  std::optional<Value> closeTag(Value v) {
    if (!eat('}')) return fail("'}' expected after tagged value");
    return v;
  }

  std::optional<Value> tagged(const std::string& tag, size_t open) {
    skipSpace();
    size_t at = p_;
    for (Num n : {Num::I8, Num::I16, Num::I32, Num::I64, Num::U8, Num::U16, Num::U32, Num::U64}) {
      if (tag != std::string("#") + numName(n)) continue;
      auto tok = number();
      if (!tok) return std::nullopt;
      if (!tok->integral) {
        p_ = at;
        return fail("integer expected");
      }
      auto v = integer(*tok, n, at);
      if (!v) return std::nullopt;
      return closeTag(std::move(*v));
    }
    if (tag == "#float" || tag == "#double") {
      Num n = tag == "#float" ? Num::Float : Num::Double;
      if (p_ < t_.size() && t_[p_] == '"') {
        auto s = string();
        if (!s) return std::nullopt;
        double v = *s == "nan" ? std::numeric_limits<double>::quiet_NaN()
                   : *s == "inf" ? std::numeric_limits<double>::infinity()
                   : *s == "-inf" ? -std::numeric_limits<double>::infinity()
                                  : 0;
        if (v == 0) {
          p_ = at;
          return fail("\"nan\", \"inf\" or \"-inf\" expected");
        }
        return closeTag(Value::f(v, n));
      }
      auto tok = number();
      if (!tok) return std::nullopt;
      if (n == Num::Float) {
        float f;
        if (!parseFloat(tok->text, f)) {
          p_ = at;
          return fail("float out of range");
        }
        return closeTag(Value::f32(f));
      }
      double d;
      if (!parseReal(tok->text, d)) {
        p_ = at;
        return fail("number out of range");
      }
      return closeTag(Value::f64(d));
    }
    if (tag == "#data" || tag == "#date" || tag == "#uuid") {
      if (tag == "#date" && p_ < t_.size() && t_[p_] != '"') {
        auto tok = number();
        if (!tok) return std::nullopt;
        double d;
        if (!parseReal(tok->text, d)) {
          p_ = at;
          return fail("number out of range");
        }
        return closeTag(Value::date(d));
      }
      if (p_ >= t_.size() || t_[p_] != '"') return fail("string expected");
      auto s = string();
      if (!s) return std::nullopt;
      if (tag == "#data") {
        auto bytes = base64Decode(*s);
        if (!bytes) {
          p_ = at;
          return fail("bad base64");
        }
        return closeTag(Value::data(std::move(*bytes)));
      }
      if (tag == "#uuid") {
        auto u = parseUuid(*s);
        if (!u) {
          p_ = at;
          return fail("bad uuid");
        }
        return closeTag(Value::uuid(*u));
      }
      std::optional<double> d;
      if (*s == "nan") d = std::numeric_limits<double>::quiet_NaN();
      else if (*s == "inf") d = std::numeric_limits<double>::infinity();
      else if (*s == "-inf") d = -std::numeric_limits<double>::infinity();
      else d = parseDate(*s);
      if (!d) {
        p_ = at;
        return fail("bad date");
      }
      return closeTag(Value::date(*d));
    }
    p_ = open;
    return fail("unknown tag " + tag);
  }

  std::optional<Value> integer(const NumberToken& tok, Num n, size_t at) {
    if (isUnsigned(n)) {
      uint64_t v = 0;
      auto r = std::from_chars(tok.text.data(), tok.text.data() + tok.text.size(), v);
      uint64_t max = n == Num::U8 ? 0xFF : n == Num::U16 ? 0xFFFF : n == Num::U32 ? 0xFFFFFFFF : UINT64_MAX;
      if (r.ec != std::errc() || r.ptr != tok.text.data() + tok.text.size() || v > max) {
        p_ = at;
        return fail("out of range for " + std::string(numName(n)));
      }
      return Value::u(v, n);
    }
    int64_t v = 0;
    int64_t lo = n == Num::I8 ? INT8_MIN : n == Num::I16 ? INT16_MIN : n == Num::I32 ? INT32_MIN : INT64_MIN;
    int64_t hi = n == Num::I8 ? INT8_MAX : n == Num::I16 ? INT16_MAX : n == Num::I32 ? INT32_MAX : INT64_MAX;
    if (!parseInt(tok.text, v) || v < lo || v > hi) {
      p_ = at;
      return fail("out of range for " + std::string(numName(n)));
    }
    return Value::i(v, n);
  }

  std::string_view t_;
  size_t p_ = 0;
};

}  // namespace

std::optional<Value> parseText(std::string_view text, TextError* error) {
  Parser p(text);
  auto v = p.document();
  if (!v && error) *error = p.error;
  return v;
}

std::optional<Value> readTextFile(const std::string& path, TextError* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = {0, path + ": cannot open"};
    return std::nullopt;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  TextError e;
  auto v = parseText(buffer.str(), &e);
  if (!v && error) *error = {e.offset, path + ": at byte " + std::to_string(e.offset) + ": " + e.message};
  return v;
}

bool writeTextFile(const std::string& path, const Value& value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << toText(value);
  return static_cast<bool>(out.flush());
}

}  // namespace kelvo
