// The storage statistics exporter's driver. Every request carries a 24-byte
// input whose first word is the selector and whose 16-bit option at byte 4
// has bit 0 set for a size query and the list type in bits 2 and up. A size
// query answers the buffer's size as a 4-byte word; a data query copies the
// buffer. Fixture: {"kind": "storageExporter", "type": 0, "method": 8 (the
// size and data method), "deletionMethod": 5, "deletion": 1,
// "buffers": {"<selector>" or "<selector>.<type>": data},
// "reportedSizes": {same keys: n}, "failSelectors": [selector, ...],
// "forcedSelectors": [selector, ...] (answered only with option bit 1, the
// forced request, set)}.
#include <algorithm>
#include <string>

#include "BuiltInDrivers.h"

namespace kelvo::registry {
namespace {

class StorageExporter : public Driver {
 public:
  explicit StorageExporter(const Value& config) : config_(config) {}

  int call(uint32_t method, std::span<const uint64_t>, std::span<const uint8_t> in, std::vector<uint64_t>&,
           std::vector<uint8_t>& out) override {
    if (auto deletion = config_["deletionMethod"].asUInt(); deletion && method == *deletion) {
      const auto answer = static_cast<uint32_t>(config_["deletion"].asUInt().value_or(0));
      Write(out, answer);
      return kSuccess;
    }
    if (method != config_["method"].asUInt().value_or(0)) return kErrorUnsupported;
    if (in.size() < 8) return kErrorBadArgument;
    const uint32_t selector = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
    const uint16_t options = static_cast<uint16_t>(in[4] | in[5] << 8);
    if (const Array* fail = config_["failSelectors"].array()) {
      for (const auto& f : *fail) {
        if (f.asUInt() == selector) return kErrorNoDevice;
      }
    }
    if (const Array* forced = config_["forcedSelectors"].array(); forced && !(options & 2)) {
      for (const auto& f : *forced) {
        if (f.asUInt() == selector) return kErrorUnsupported;
      }
    }
    const uint32_t type = options >> 2;
    std::string key = std::to_string(selector);
    if (type) key.append(".").append(std::to_string(type));
    const Bytes* buffer = config_["buffers"][key].bytes();
    if (!buffer) return kErrorUnsupported;
    if (options & 1) {
      Write(out, static_cast<uint32_t>(config_["reportedSizes"][key].asUInt().value_or(buffer->size())));
      return kSuccess;
    }
    const size_t n = std::min(out.size(), buffer->size());
    std::copy_n(buffer->begin(), n, out.begin());
    out.resize(n);
    return kSuccess;
  }

 private:
  static void Write(std::vector<uint8_t>& out, uint32_t v) {
    const size_t n = std::min<size_t>(out.size(), 4);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    out.resize(n);
  }
  Value config_;
};

}  // namespace

std::unique_ptr<Driver> MakeStorageExporter(const Value& config) { return std::make_unique<StorageExporter>(config); }

}  // namespace kelvo::registry
