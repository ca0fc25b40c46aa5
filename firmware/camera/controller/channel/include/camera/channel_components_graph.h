// What the channel components (camera/channel_components.h) are served on
// in the image (src/channel_components.cc): the image's flow graph,
// handed down to them, and what a call that reaches no filter answers, the
// image's count of such calls. The tests (and the stand-in test image)
// link the fakes kit's recorders of the same operations instead, which read
// nothing here.
#pragma once

class CImageFlowWendo;

namespace camera::components {

struct Serving {
  // A call no object serves (`tag` its component's short name, "AE",
  // "TM", ...): its status is what the host sees. Unset, the call is
  // logged as "AE: Op: nothing serves it" and refused with -1.
  using Unserved = int (*)(char const* tag, char const* operation);
  static inline Unserved unserved = nullptr;
  // The graph whose channels' filters serve the calls (null: none, before
  // the graph is made and after it goes: every call reaches nothing).
  static inline CImageFlowWendo* graph = nullptr;
};

}  // namespace camera::components
