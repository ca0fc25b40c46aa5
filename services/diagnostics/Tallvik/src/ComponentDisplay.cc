#include "ComponentDisplay.h"

#include "AuthRelay.h"
#include "DAComponentUtil.h"
#include "DeviceTree.h"
#include "Log.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/services/Services.h"
#include "nand/bytes.h"

namespace tallvik {

using kelvo::Array;
using kelvo::MutableDict;
using kelvo::Value;
namespace registry = kelvo::registry;

namespace {

constexpr const char* kEepromClass = "VelmorEmbeddedTouchEEPROMDriver";
constexpr size_t kBimBytes = 32;

Value Scores(std::span<const uint8_t> r, size_t at) {
  return Value::array({Value::u16(nand::Le16(r, at)), Value::u16(nand::Le16(r, at + 2)), Value::u16(nand::Le16(r, at + 4))});
}

bool ServicePlaneHasName(const char* name) {
  const std::string source = std::string(registry::kServicePlane) + ":name";
  kelvo::Bytes wanted(name, name + std::char_traits<char>::length(name) + 1);
  std::vector<registry::Handle> handles;
  int found = 0;
  return FindDevicesWithProp(source.c_str(), &wanted, &handles, 10, &found) == 0 && found > 0;
}

// The four numbers of a zoom-table array, or nothing.
std::optional<std::array<int64_t, 4>> FourNumbers(const Value& v) {
  const Array* a = v.array();
  if (!a || a->size() != 4) return std::nullopt;
  std::array<int64_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    auto n = (*a)[i].asDouble();
    if (!(*a)[i].isNumber() || !n) return std::nullopt;
    out[i] = static_cast<int64_t>(*n);
  }
  return out;
}

}  // namespace

std::optional<Value> parseBIMData(const kelvo::Bytes& bytes) {
  uint8_t r[kBimBytes] = {};
  std::copy_n(bytes.begin(), std::min(bytes.size(), kBimBytes), r);
  const uint64_t timestamp = nand::Le64(r, 2);
  if (r[0] == 0xFF || timestamp == UINT64_MAX) {
    Log6().error(
        "Invalid BIM data retrieved. This unit likely has not run long enough to have dumped BIM data to the EEPROM.");
    return std::nullopt;
  }
  return Value::dict({{"version", Value::u8(r[0])},
                      {"header", Value::u8(r[1])},
                      {"timestamp", Value::u64(timestamp)},
                      {"scoreMin", Scores(r, 10)},
                      {"scoreMed", Scores(r, 16)},
                      {"scoreMax", Scores(r, 22)},
                      {"crc", Value::u32(nand::Le32(r, 28))}});
}

bool ComponentDisplay::isPresent() {
  if (DAComponentUtil::registryNameExists("DPDevice") || ServicePlaneHasName("lcd") || ServicePlaneHasName("edp")) {
    return true;
  }
  Log6().error("LCD NOT found.");
  return false;
}

bool ComponentDisplay::zoomed() {
  const Value table = kelvo::facts::Answer(kZoomTableQuestion);
  const auto normal = FourNumbers(table["default"]);
  const auto zoom = FourNumbers(table["zoomed"]);
  if (!normal || !zoom) return false;
  const auto device = kelvo::services::MainScreenDeviceName();
  const auto sizes = device ? kelvo::services::FramebufferCanvasSizes(*device) : std::nullopt;
  if (!sizes || sizes->empty()) return false;
  const auto [width, height] = sizes->back();
  return width == (*zoom)[0] * (*zoom)[1] && height == (*zoom)[2] * (*zoom)[3];
}

std::optional<uint64_t> ComponentDisplay::factoryDataSizeForRegion(uint32_t region) {
  const uint64_t in[] = {region};
  std::vector<uint64_t> out;
  std::vector<uint8_t> none;
  const int status = driverConnect.call(2, in, {}, out, none);
  const uint64_t size = out.empty() ? 0 : out[0];
  if (status != registry::kSuccess || out.size() != 1) {
    Log6().error("ConnectCallMethod() failed for get size with 0x%08x. size returned is %llu \n",
                 static_cast<uint32_t>(status), static_cast<unsigned long long>(size));
    return std::nullopt;
  }
  if (size == 0) {
    Log6().error("The returned regions size was 0. This device likely has TouchEEPROM FACTORY_DATA misconfigured.");
    return std::nullopt;
  }
  if (size > kMaxFactoryDataBytes) {
    Log6().error("The returned region size %llu is larger than %llu bytes.", static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(kMaxFactoryDataBytes));
    return std::nullopt;
  }
  return size;
}

std::optional<kelvo::Bytes> ComponentDisplay::readFactoryDataForRegion(uint32_t region) {
  const auto size = factoryDataSizeForRegion(region);
  if (!size) return std::nullopt;
  // Zeroed, and trimmed to what the driver wrote: nothing unwritten is parsed.
  kelvo::Bytes buffer(*size, 0);
  const uint64_t in[] = {region};
  std::vector<uint64_t> out;
  const int status = driverConnect.call(1, in, {}, out, buffer);
  if (status != registry::kSuccess) {
    Log6().error("ConnectCallMethod() to read data failed with 0x%08x", static_cast<uint32_t>(status));
    return std::nullopt;
  }
  return buffer;
}

std::optional<Value> ComponentDisplay::retrieveBIMData() {
  auto services = registry::Matching(*registry::ClassMatch(kEepromClass));
  if (services.empty()) {
    Log6().error("Unable to create the %s service", kEepromClass);
    return std::nullopt;
  }
  eepromService = std::move(services.front());
  int error = 0;
  driverConnect = registry::OpenConnection(eepromService, 0, &error);
  if (!driverConnect) {
    Log6().error("Unable to create the driver connect with error %X", static_cast<uint32_t>(error));
    eepromService.reset();
    return std::nullopt;
  }
  std::optional<Value> records[2];
  for (uint32_t region = 0; region < 2; ++region) {
    if (auto bytes = readFactoryDataForRegion(region)) records[region] = parseBIMData(*bytes);
  }
  driverConnect.close();
  eepromService.reset();
  if (!records[0] && !records[1]) return std::nullopt;
  return Value::dict({{"BIM1", records[0].value_or(Value::null())}, {"BIM2", records[1].value_or(Value::null())}});
}

void ComponentDisplay::populateAttributes(MutableDict& a) {
  a.set("isZoomed", Value::boolean(zoomed()));
  const Value serial = kelvo::facts::Answer(kPanelSerialQuestion);
  if (const kelvo::Bytes* b = serial.bytes(); b && !b->empty()) {
    a.set("serialNumber", Value::str(textOfBytes(*b)));
  } else if (const std::string* s = serial.string(); s && !s->empty()) {
    a.set("serialNumber", serial);
  }
  if (auto bim = retrieveBIMData()) a.set("BIM", *bim);
  const Validator topModule = RelayValidator(RelayPart::TopModule);
  a.set("deviceSupportsTopModuleAuth",
        Value::boolean(DAComponentUtil::registryNameExists(kAuthRelayClass, std::nullopt, topModule)));
  a.set("authPassed", RelayString(topModule, "AuthPassed"));
  a.set("fdrValidationStatus", RelayString(topModule, "FdrValidationStatus"));
  a.set("isTrusted", RelayTrusted(topModule));
  a.set("accessoryCertificate", RelayBase64(topModule, "AccessoryCertificate", true));
  a.set("chipId", RelayBase64(topModule, "IDSN", false));
}

}  // namespace tallvik
