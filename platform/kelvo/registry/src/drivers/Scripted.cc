// A driver that answers each method from its fixture:
// {"kind": "scripted", "type": 0, "methods": {"<method>": {"status": code,
//  "scalars": [n, ...], "data": bytes}}}; an unlisted method is unsupported.
#include <algorithm>
#include <string>

#include "BuiltInDrivers.h"

namespace kelvo::registry {
namespace {

class Scripted : public Driver {
 public:
  explicit Scripted(const Value& config) : config_(config) {}

  int call(uint32_t method, std::span<const uint64_t>, std::span<const uint8_t>, std::vector<uint64_t>& scalars,
           std::vector<uint8_t>& out) override {
    const Value answer = config_["methods"][std::to_string(method)];
    if (!answer) return kErrorUnsupported;
    scalars.clear();
    if (const Array* list = answer["scalars"].array()) {
      for (const auto& s : *list) scalars.push_back(s.asUInt().value_or(0));
    }
    const Bytes* data = answer["data"].bytes();
    const size_t n = data ? std::min(out.size(), data->size()) : 0;
    if (data) std::copy_n(data->begin(), n, out.begin());
    out.resize(n);
    return static_cast<int>(answer["status"].asInt().value_or(kSuccess));
  }

 private:
  Value config_;
};

}  // namespace

std::unique_ptr<Driver> MakeScripted(const Value& config) { return std::make_unique<Scripted>(config); }

}  // namespace kelvo::registry
