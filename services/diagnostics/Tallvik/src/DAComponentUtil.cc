#include "DAComponentUtil.h"

#include "Log.h"

namespace tallvik {

using kelvo::Kind;
using kelvo::Num;
using kelvo::Value;
using kelvo::registry::Handle;
using kelvo::registry::Match;

namespace {

Bytes StringBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The class/name family's conversion of a property to bytes.
std::optional<Bytes> PropertyBytes(const Value& v) {
  if (const Bytes* b = v.bytes()) return *b;
  if (const std::string* s = v.string()) return StringBytes(*s);
  if (v.isBool()) return Bytes{static_cast<uint8_t>(*v.asBool() ? 1 : 0)};
  if (v.isNumber() && !kelvo::isFloating(v.num())) {
    const auto n = static_cast<uint64_t>(v.asInt().value_or(static_cast<int64_t>(v.asUInt().value_or(0))));
    Bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
    return out;
  }
  Log6().error("Unsupported type from ioreg");
  return std::nullopt;
}

void Narrow(Match& m, std::optional<std::string_view> key) {
  if (key) m.nameMatch[std::string(*key)] = Value::boolean(true);
}

}  // namespace

DAComponentUtil& DAComponentUtil::sharedInstance() {
  static DAComponentUtil instance;
  return instance;
}

std::optional<Bytes> DAComponentUtil::getIOregData(std::string_view className, std::string_view property,
                                                   size_t length, std::optional<std::string_view> optionalKey) {
  auto match = kelvo::registry::ClassMatch(className);
  if (!match) {
    Log6().error("Class %s not found", className);
    return std::nullopt;
  }
  Narrow(*match, optionalKey);
  auto services = kelvo::registry::Matching(*match);
  if (services.empty()) {
    Log6().error("IO service for %s not found", className);
    return std::nullopt;
  }
  const Value v = kelvo::registry::Property(services.front(), property);
  if (!v) {
    Log6().error("ioreg entry %@ does not exist", Value::str(std::string(property)));
    return std::nullopt;
  }
  if (const Bytes* b = v.bytes()) return Bytes(b->begin(), b->begin() + std::min(length, b->size()));
  if (const std::string* s = v.string()) return StringBytes(*s);
  Log6().error("Unsupported type from ioreg");
  return std::nullopt;
}

std::optional<Bytes> DAComponentUtil::getRegistryClass(std::string_view className, std::string_view property,
                                                       std::optional<std::string_view> optionalKey,
                                                       const Validator& classValidator) {
  return getMatchingDict(kelvo::registry::ClassMatch(className), property, optionalKey, classValidator);
}

std::optional<Bytes> DAComponentUtil::getRegistryName(std::string_view name, std::string_view property,
                                                      std::optional<std::string_view> optionalKey,
                                                      const Validator& classValidator) {
  return getMatchingDict(kelvo::registry::NameMatch(name), property, optionalKey, classValidator);
}

bool DAComponentUtil::registryNameExists(std::string_view name, std::optional<std::string_view> optionalKey,
                                         const Validator& passingValidator) {
  return static_cast<bool>(getRegistryService(kelvo::registry::NameMatch(name), optionalKey, passingValidator));
}

Handle DAComponentUtil::getRegistryService(const std::optional<Match>& matching,
                                           std::optional<std::string_view> optionalKey,
                                           const Validator& optionalClassValidator) {
  if (!matching) {
    Log6().error("Class/name not found");
    return {};
  }
  Match m = *matching;
  Narrow(m, optionalKey);
  // Handles not chosen are released as the list goes out of scope.
  for (auto& h : kelvo::registry::Matching(m)) {
    if (!optionalClassValidator || optionalClassValidator(h)) return std::move(h);
  }
  return {};
}

std::optional<Bytes> DAComponentUtil::getMatchingDict(const std::optional<Match>& matching, std::string_view property,
                                                      std::optional<std::string_view> optionalKey,
                                                      const Validator& optionalClassValidator) {
  const Handle service = getRegistryService(matching, optionalKey, optionalClassValidator);
  if (!service) {
    Log6().error("IO service not found");
    return std::nullopt;
  }
  const Value v = kelvo::registry::Property(service, property);
  if (!v) {
    Log6().error("ioreg entry does not exist");
    return std::nullopt;
  }
  return PropertyBytes(v);
}

}  // namespace tallvik
