#include "ProcessState.h"

#include "kelvo/foundation/Runtime.h"

namespace tallvik {

ProcessState& Process() {
  static ProcessState* state = [] {
    auto* s = new ProcessState();
    kelvo::OnRuntimeReset([s] { *s = ProcessState(); });
    return s;
  }();
  return *state;
}

}  // namespace tallvik
