// The touch EEPROM's driver: method 2 gives a factory-data region's size,
// method 1 copies the region. Fixture: {"kind": "touchEEPROM", "type": 0,
// "regions": [data, ...], "reportedSizes": [n, ...] (sizes the driver claims,
// default the data's), "sizeStatus": code, "readStatus": code}.
#include "BuiltInDrivers.h"

#include <algorithm>

namespace kelvo::registry {
namespace {

class TouchEeprom : public Driver {
 public:
  explicit TouchEeprom(const Value& config) : config_(config) {}

  int call(uint32_t method, std::span<const uint64_t> in, std::span<const uint8_t>, std::vector<uint64_t>& out,
           std::vector<uint8_t>& bytes) override {
    if (in.size() != 1) return kErrorBadArgument;
    const Value region = config_["regions"].at(in[0]);
    const Bytes* data = region.bytes();
    if (!data) return kErrorBadArgument;
    if (method == 2) {
      if (auto status = config_["sizeStatus"].asInt()) return static_cast<int>(*status);
      out = {config_["reportedSizes"].at(in[0]).asUInt().value_or(data->size())};
      return kSuccess;
    }
    if (method == 1) {
      if (auto status = config_["readStatus"].asInt()) return static_cast<int>(*status);
      const size_t n = std::min(bytes.size(), data->size());
      std::copy_n(data->begin(), n, bytes.begin());
      bytes.resize(n);
      return kSuccess;
    }
    return kErrorUnsupported;
  }

 private:
  Value config_;
};

}  // namespace

std::unique_ptr<Driver> MakeTouchEeprom(const Value& config) { return std::make_unique<TouchEeprom>(config); }

}  // namespace kelvo::registry
