// The plug-in module's principal class: what the HID event system asks to
// match services and to make their filters.
#include "WencorServiceFilter.h"
#include "kelvo/foundation/Module.h"

namespace wencor {
namespace {

class WencorServiceFilterClass final : public kelvo::hid::HIDServiceFilterClass {
 public:
  void setBundleInfo(const kelvo::Value& info) override { bundleInfo_ = info; }
  bool matchService(const kelvo::hid::HIDService& service, const kelvo::Value& options, int64_t* score) override {
    return WencorServiceFilter::matchService(service, options, score);
  }
  kelvo::hid::HIDServiceFilterRef initWithService(const kelvo::hid::HIDServiceRef& service) override {
    return WencorServiceFilter::initWithService(service, bundleInfo_);
  }

 private:
  kelvo::Value bundleInfo_;
};

WencorServiceFilterClass gPrincipalClass;

}  // namespace
}  // namespace wencor

KELVO_MODULE_ENTRY(kelvo::hid::HIDServiceFilterClass, &wencor::gPrincipalClass)
