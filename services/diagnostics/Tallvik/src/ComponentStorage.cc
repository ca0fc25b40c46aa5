#include "ComponentStorage.h"

#include <string>

#include "DAComponentUtil.h"
#include "ValueFunctions.h"
#include "kelvo/facts/DeviceFacts.h"
#include "kelvo/services/Services.h"
#include "nand/info.h"

namespace tallvik {

using kelvo::Value;

namespace {

Value DecimalOrNull(const Value& v) {
  if (auto n = v.asUInt()) return Value::str(std::to_string(*n));
  if (auto n = v.asInt()) return Value::str(std::to_string(*n));
  return Value::null();
}

}  // namespace

void ComponentStorage::populateAttributes(kelvo::MutableDict& a) {
  const auto volume = kelvo::services::MountedVolumeSize("/");
  a.set("nandCapacity", volume ? Value::str(std::to_string(volume->blocks * volume->blockSize)) : Value::null());
  const Value usage = kelvo::facts::Answer("DiskUsage");
  a.set("nandAvailable", DecimalOrNull(usage[kDiskUsageAvailableKey]));
  a.set("nandTotalDiskCapacity", DecimalOrNull(usage[kDiskUsageCapacityKey]));
  auto serial = DAComponentUtil::getRegistryClass("VelmorEmbeddedNVMeController", "Serial Number");
  if (!serial) serial = DAComponentUtil::getRegistryClass("VelmorKreloNVMeController", "Serial Number");
  a.set("serialNumber", serial ? Value::str(textOfBytes(*serial)) : Value::null());
  if (auto info = nand::CopyCarevoNANDInfo()) a.set("nandInfo", *info);
}

}  // namespace tallvik
