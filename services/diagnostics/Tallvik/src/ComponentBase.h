// The base of every component reporter: absent, with no attributes, unless
// a reporter says otherwise.
#pragma once

#include "kelvo/diag/Reporter.h"

namespace tallvik {

class ComponentBase : public kelvo::diag::ReporterController {
 public:
  void setupWithContext(const kelvo::diag::Context&) override {}
  bool isPresent() override { return false; }
  void populateAttributes(kelvo::MutableDict&) override {}
};

}  // namespace tallvik
