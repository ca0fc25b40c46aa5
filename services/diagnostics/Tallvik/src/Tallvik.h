// The extension's principal class: chooses one component reporter by the
// component identity the host set and forwards every call to it.
#pragma once

#include <memory>

#include "kelvo/diag/Reporter.h"

namespace tallvik {

class Tallvik : public kelvo::diag::ReporterController {
 public:
  void setupWithContext(const kelvo::diag::Context& context) override;
  bool isPresent() override;
  void populateAttributes(kelvo::MutableDict& attributes) override;

 private:
  std::shared_ptr<kelvo::diag::Reporter> component;
};

}  // namespace tallvik
