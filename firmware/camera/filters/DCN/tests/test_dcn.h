// A detection filter for tests of the base: its four frame contexts, and
// the contexts post-processing was asked for.
#pragma once

#include <utility>
#include <vector>

#include "camera/dcn/dcn_proc.h"

namespace dcntest {

class TestDcn : public CDcnProcWendo {
 public:
  TestDcn() : CDcnProcWendo("TestDcn", nullptr, 40, 96, 4) {}
  FrameContext frames[kContexts] = {};
  std::vector<std::pair<unsigned, uint32_t>> posted;  // context, frame
  int postResult = 0;

 protected:
  FrameContext* ctxs(unsigned long index) override { return index < kContexts ? &frames[index] : nullptr; }
  int PostProcessor(unsigned index) override {
    posted.push_back({index, frames[index].frame});
    return postResult;
  }
  unsigned long CmdPropertyWrite(void*, unsigned long, unsigned long, void const*) override { return 0; }
  unsigned long CmdTwo(unsigned long, void*) override { return 0; }
};

}  // namespace dcntest
