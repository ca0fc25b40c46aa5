// The booted kernel the Kavren tests run their cases on: a case's body runs
// as the image's main, and a test that runs several cases gets a fresh
// machine for each case after the first.
#pragma once

#include <functional>
#include <utility>

#include "../../../nimbra/tests/kernel_fixture.h"

namespace kavren_test {

class KernelCaseTest : public nimbra::testing::KernelTest {
 protected:
  // Puts main on the image: the first case boots it, each later one boots a
  // fresh machine. True when it was a fresh machine, whose bus needs the
  // test's blocks attached again before it runs.
  bool BootCase(std::function<void()> main) {
    if (booted_) {
      Restart(std::move(main));
      return true;
    }
    Boot(std::move(main));
    booted_ = true;
    return false;
  }

 private:
  bool booted_ = false;
};

}  // namespace kavren_test
