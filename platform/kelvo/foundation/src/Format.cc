/*
 * Expands printf-style format strings, with %@ and annotations such as %{public}s, over typed
 * arguments. The run function walks the format, takes arguments in order, converts each to the
 * type its conversion needs and gives snprintf a specifier rebuilt to match. A missing or
 * unsuitable argument prints as a marker and formatting goes on. The two entry points differ only
 * in whether private items are replaced.
 */
#include "kelvo/foundation/Format.h"

#include <cstdio>

#include "kelvo/foundation/TextForm.h"

namespace kelvo {

namespace {

constexpr const char* kWrongArgument = "<?>";

std::string printfOne(const std::string& conversion, auto value) {
  // The first call only measures. The buffer then gets one extra byte for the terminating NUL,
  // which the final resize cuts off.
  int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
  if (n < 0) return kWrongArgument;
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), conversion.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<int64_t> signedOf(const FormatArg& a) {
  if (auto* v = std::get_if<int64_t>(&a.data())) return *v;
  // Large unsigned values wrap to negative but keep their bits, so the unsigned conversions get
  // them back: 2^64 - 1 passes through as -1 and %llu prints it in full.
  if (auto* v = std::get_if<uint64_t>(&a.data())) return static_cast<int64_t>(*v);
  if (auto* v = std::get_if<Value>(&a.data())) {
    if (auto i = v->asInt()) return i;
    if (auto u = v->asUInt()) return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

// Integers are accepted here, so %f with 3 prints 3.000000. The reverse does not hold: signedOf
// refuses a plain double, and %d then prints the marker.
std::optional<double> realOf(const FormatArg& a) {
  if (auto* v = std::get_if<double>(&a.data())) return *v;
  if (auto* v = std::get_if<int64_t>(&a.data())) return static_cast<double>(*v);
  if (auto* v = std::get_if<uint64_t>(&a.data())) return static_cast<double>(*v);
  if (auto* v = std::get_if<Value>(&a.data())) return v->asDouble();
  return std::nullopt;
}

// Text of a %@ or %s argument: strings as they are, values by description.
std::optional<std::string> textOf(const FormatArg& a, bool object) {
  if (auto* s = std::get_if<std::string>(&a.data())) return *s;
  if (auto* v = std::get_if<Value>(&a.data())) {
    if (const std::string* s = v->string()) return *s;
    if (object) return describe(*v);
  }
  if (object) {
    if (auto* v = std::get_if<int64_t>(&a.data())) return std::to_string(*v);
    if (auto* v = std::get_if<uint64_t>(&a.data())) return std::to_string(*v);
    if (auto* v = std::get_if<double>(&a.data())) return printfOne("%g", *v);
  }
  return std::nullopt;
}

// Truncates an integer to the width its length modifier names, as printf
// would read it.
int64_t truncSigned(int64_t v, std::string_view length) {
  if (length == "hh") return static_cast<int8_t>(v);
  if (length == "h") return static_cast<int16_t>(v);
  if (length.empty()) return static_cast<int32_t>(v);
  return v;
}
uint64_t truncUnsigned(uint64_t v, std::string_view length) {
  if (length == "hh") return static_cast<uint8_t>(v);
  if (length == "h") return static_cast<uint16_t>(v);
  if (length.empty()) return static_cast<uint32_t>(v);
  return v;
}

std::string run(std::string_view f, const FormatArgs& args, bool redact) {
  std::string out;
  size_t next = 0;
  // Gives null once the arguments run out, which the conversions below turn into the marker.
  auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    // Remembers where the specifier began, so that an unfinished or unknown one can be copied out
    // as written.
    size_t start = i++;
    if (i < f.size() && f[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::string_view annotation;
    if (i < f.size() && f[i] == '{') {
      size_t close = f.find('}', i);
      if (close == std::string_view::npos) {
        out.append(f.substr(start));
        break;
      }
      annotation = f.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    std::string conversion = "%";
    while (i < f.size() && std::string_view("-+ #0'").find(f[i]) != std::string_view::npos) conversion += f[i++];
    // Reads a width or a precision. A '*' takes its number from the arguments, ahead of the value
    // itself: "%*d" with 6 and 42 becomes "%6lld" and prints 42 in six columns. Without a usable
    // argument the number is 0.
    auto number = [&] {
      if (i < f.size() && f[i] == '*') {
        ++i;
        const FormatArg* a = take();
        auto v = a ? signedOf(*a) : std::nullopt;
        conversion += std::to_string(v ? static_cast<int>(*v) : 0);
        return;
      }
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') conversion += f[i++];
    };
    number();
    if (i < f.size() && f[i] == '.') {
      conversion += f[i++];
      number();
    }
    size_t lengthStart = i;
    while (i < f.size() && std::string_view("hlzjtLq").find(f[i]) != std::string_view::npos) ++i;
    // The length is kept out of the rebuilt specifier. Integers are cut to that width by
    // truncSigned or truncUnsigned and then always passed as long long, so the specifier and the
    // argument type agree.
    std::string_view length = f.substr(lengthStart, i - lengthStart);
    if (i >= f.size()) {
      out.append(f.substr(start));
      break;
    }
    char conv = f[i++];
    bool isText = conv == 's' || conv == '@';
    // Text is private unless annotated public; other conversions are public unless annotated
    // private. So %s and %{private}d are hidden in the public form, while %d and %{public}s are
    // shown.
    bool isPublic = annotation.find("public") != std::string_view::npos ||
                    (!isText && annotation.find("private") == std::string_view::npos);
    std::string item;
    const FormatArg* a = nullptr;
    switch (conv) {
      case 'd':
      case 'i': {
        a = take();
        auto v = a ? signedOf(*a) : std::nullopt;
        item = v ? printfOne(conversion + "lld", static_cast<long long>(truncSigned(*v, length))) : kWrongArgument;
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        a = take();
        auto v = a ? signedOf(*a) : std::nullopt;
        item = v ? printfOne(conversion + "ll" + conv,
                              static_cast<unsigned long long>(truncUnsigned(static_cast<uint64_t>(*v), length)))
                  : kWrongArgument;
        break;
      }
      case 'c': {
        a = take();
        auto v = a ? signedOf(*a) : std::nullopt;
        item = v ? printfOne(conversion + "c", static_cast<int>(static_cast<unsigned char>(*v))) : kWrongArgument;
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        a = take();
        auto v = a ? realOf(*a) : std::nullopt;
        item = v ? printfOne(conversion + conv, *v) : kWrongArgument;
        break;
      }
      case 'p': {
        a = take();
        auto v = a ? signedOf(*a) : std::nullopt;
        item = v ? printfOne("0x%llx", static_cast<unsigned long long>(*v)) : kWrongArgument;
        break;
      }
      case 's':
      case '@': {
        a = take();
        auto v = a ? textOf(*a, conv == '@') : std::nullopt;
        item = v ? printfOne(conversion + "s", v->c_str()) : kWrongArgument;
        break;
      }
      default:
        // An unknown conversion takes no value argument and is copied unchanged. The continue goes
        // on with the outer loop, past the append below.
        out.append(f.substr(start, i - start));
        continue;
    }
    // The item was formatted even if it is hidden, so its arguments are used up and later
    // specifiers read the same ones in both forms.
    out += redact && !isPublic ? std::string("<private>") : item;
  }
  return out;
}

}  // namespace

std::string formatArgs(std::string_view format, const FormatArgs& args) { return run(format, args, false); }
std::string formatArgsPublic(std::string_view format, const FormatArgs& args) { return run(format, args, true); }

}  // namespace kelvo
