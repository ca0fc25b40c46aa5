// The extension's module: the diagnostics host makes one principal object,
// `Tallvik`, for each request.
#include <new>

#include "Tallvik.h"
#include "kelvo/foundation/Module.h"

namespace {

class TallvikExtension final : public kelvo::diag::ReporterExtension {
 public:
  std::unique_ptr<kelvo::diag::ReporterController> makePrincipal() noexcept override {
    return std::unique_ptr<kelvo::diag::ReporterController>(new (std::nothrow) tallvik::Tallvik());
  }
};

TallvikExtension gExtension;

}  // namespace

KELVO_MODULE_ENTRY(kelvo::diag::ReporterExtension, &gExtension)
