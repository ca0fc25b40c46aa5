// What the demos share: the host's line when something fails, an image
// started once (at the first step that needs it) and the steps on it.
#pragma once

#include <cstdio>

#include "runner.h"

namespace yombledemos {

// "host: WHAT"; false.
inline bool Fail(char const* what) {
  std::printf("host: %s\n", what);
  std::fflush(stdout);
  return false;
}

// Runs `start` the first time it is asked, then gives what it gave.
class Once {
 public:
  template <typename Start>
  bool Run(Start&& start) {
    if (!done_) {
      done_ = true;
      ok_ = start();
    }
    return ok_;
  }

 private:
  bool done_ = false, ok_ = false;
};

// A step of `demo` that runs once the demo has started (Demo::Started()).
template <typename Demo>
runner::Step On(Demo& demo, const char* name, const char* what, bool (Demo::*step)()) {
  return {name, what, [&demo, step] { return demo.Started() && (demo.*step)(); }};
}

}  // namespace yombledemos
