// printf-style formatting with the platform's object conversion:
//
//   %@            a Value (its describe() text), a string, or anything with a
//                 `description()` member
//   %{public}@    the same, marked public; %{private}s marks a string private
//   %d %i %u %x %X %o %c %s %f %e %g %a %p %%   with flags, width, precision and
//                 length modifiers (hh h l ll z j t L q) as printf takes them
//
// Arguments are type-checked at run time, never by reading the stack: an
// argument of the wrong kind or a missing one prints "<?>" in its place.
//
// For the log, strings and objects are private unless marked public, and
// numbers are public unless marked private: `formatPublic` gives the text
// with private arguments shown as "<private>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kelvo/foundation/Value.h"

namespace kelvo {

template <class T>
concept Describable = requires(const T& t) {
  { t.description() } -> std::convertible_to<std::string>;
};

class FormatArg {
 public:
  template <class T>
    requires std::is_integral_v<T>
  FormatArg(T v) {  // NOLINT: implicit by design
    if constexpr (std::is_same_v<T, bool>) data_ = static_cast<int64_t>(v);
    else if constexpr (std::is_signed_v<T>) data_ = static_cast<int64_t>(v);
    else data_ = static_cast<uint64_t>(v);
  }
  template <class T>
    requires std::is_enum_v<T>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(double v) : data_(v) {}
  FormatArg(float v) : data_(static_cast<double>(v)) {}
  FormatArg(const char* s) : data_(std::string(s ? s : "(null)")) {}
  FormatArg(std::string s) : data_(std::move(s)) {}
  FormatArg(std::string_view s) : data_(std::string(s)) {}
  FormatArg(const Value& v) : data_(v) {}
  FormatArg(const void* p) : data_(reinterpret_cast<uintptr_t>(p)), pointer_(true) {}
  template <class T>
    requires Describable<T>
  FormatArg(const T& t) : data_(std::string(t.description())) {}

  const std::variant<int64_t, uint64_t, double, std::string, Value>& data() const { return data_; }
  bool pointer() const { return pointer_; }

 private:
  std::variant<int64_t, uint64_t, double, std::string, Value> data_;
  bool pointer_ = false;
};

using FormatArgs = std::vector<FormatArg>;

std::string formatArgs(std::string_view format, const FormatArgs& args);
std::string formatArgsPublic(std::string_view format, const FormatArgs& args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, FormatArgs{FormatArg(args)...});
}
template <class... Args>
std::string formatPublic(std::string_view fmt, const Args&... args) {
  return formatArgsPublic(fmt, FormatArgs{FormatArg(args)...});
}

}  // namespace kelvo
