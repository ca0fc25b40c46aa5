// Registry look-ups of the reporters: one service by class or by name,
// optionally narrowed by a name key and a validator, and one property of it
// read as bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "kelvo/foundation/Value.h"
#include "kelvo/registry/Registry.h"

namespace tallvik {

using kelvo::Bytes;
using Validator = std::function<bool(const kelvo::registry::Handle&)>;

class DAComponentUtil {
 public:
  // One shared object per process, made on first use.
  static DAComponentUtil& sharedInstance();

  // Property bytes of the first service of `className`: the first `length`
  // bytes of a data property (fewer when it is shorter) or a string's UTF-8
  // bytes; any other type is unsupported.
  static std::optional<Bytes> getIOregData(std::string_view className, std::string_view property, size_t length,
                                           std::optional<std::string_view> optionalKey = std::nullopt);

  // Property bytes of the first service of the class (or entry of the name)
  // that passes the validator: data as is, strings as UTF-8, booleans as one
  // byte, integers as 8 little-endian bytes of the signed 64-bit value.
  static std::optional<Bytes> getRegistryClass(std::string_view className, std::string_view property,
                                               std::optional<std::string_view> optionalKey = std::nullopt,
                                               const Validator& classValidator = {});
  static std::optional<Bytes> getRegistryName(std::string_view name, std::string_view property,
                                              std::optional<std::string_view> optionalKey = std::nullopt,
                                              const Validator& classValidator = {});
  static bool registryNameExists(std::string_view name, std::optional<std::string_view> optionalKey = std::nullopt,
                                 const Validator& passingValidator = {});

  static kelvo::registry::Handle getRegistryService(const std::optional<kelvo::registry::Match>& matching,
                                                    std::optional<std::string_view> optionalKey,
                                                    const Validator& optionalClassValidator);
  static std::optional<Bytes> getMatchingDict(const std::optional<kelvo::registry::Match>& matching,
                                              std::string_view property, std::optional<std::string_view> optionalKey,
                                              const Validator& optionalClassValidator);

 private:
  DAComponentUtil() = default;
};

}  // namespace tallvik
