#include "AuthRelay.h"

#include "Log.h"
#include "ValueFunctions.h"

namespace tallvik {

using kelvo::Value;

Validator RelayValidator(RelayPart part) {
  return [part](const kelvo::registry::Handle& h) {
    const Value flags = kelvo::registry::Property(h, "flags");
    const kelvo::Bytes* bytes = flags.bytes();
    if (!bytes || bytes->size() < 3) {
      Log6().error("Service for VelmorAuthCPRelay does not have flags");
      return false;
    }
    uint32_t word = 0;
    for (size_t i = 0; i < std::min<size_t>(bytes->size(), 4); ++i) word |= uint32_t{(*bytes)[i]} << (8 * i);
    const bool match = (*bytes)[2] == static_cast<uint8_t>(part);
    if (part == RelayPart::TopModule) {
      Log6().debug("VelmorAuthCPRelay is top module: %d. Flags: %x.", match ? 1 : 0, word);
    } else {
      Log6().debug("VelmorAuthCPRelay is battery: %d. Flags: %x.", match ? 1 : 0, word);
    }
    return match;
  };
}

Value RelayString(const Validator& validator, const char* property) {
  const auto bytes = DAComponentUtil::getRegistryClass(kAuthRelayClass, property, std::nullopt, validator);
  return bytes ? Value::str(textOfBytes(*bytes)) : Value::null();
}

Value RelayTrusted(const Validator& validator) {
  const auto bytes = DAComponentUtil::getRegistryClass(kAuthRelayClass, "isTrusted", std::nullopt, validator);
  return Value::boolean(bytes && !bytes->empty() && (*bytes)[0] != 0);
}

Value RelayBase64(const Validator& validator, const char* property, bool byName) {
  const auto bytes = byName ? DAComponentUtil::getRegistryName(kAuthRelayClass, property, std::nullopt, validator)
                            : DAComponentUtil::getRegistryClass(kAuthRelayClass, property, std::nullopt, validator);
  return bytes ? base64String(*bytes) : Value::null();
}

}  // namespace tallvik
