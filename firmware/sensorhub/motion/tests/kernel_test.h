// The booted kernel the motion modules' tests run on: they log through the
// motion log, so each body starts with a fresh one.
#pragma once

#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/profile.h"
#include "Kavren/status.h"
#include "motion/zvlog.h"

namespace zvtest {

class MotionKernelTest : public nimbra::testing::KernelTest {
 protected:
  // Runs body on a freshly booted kernel with an empty log until it returns.
  void Exec(std::function<void()> body) {
    Restart([&] {
      zvl_log_reset();
      BecomeMainThread();
      body();
    });
    Run();
  }
};

// How many records of the log ring are of this format with this many
// argument words.
inline int Logged(ZvlFormat format, uint32_t words) {
  const uint32_t header = (words << 24) | zvl_format_offset(format);
  int n = 0;
  for (uint32_t w : zvl_log_ring().ring) n += w == header;
  return n;
}

// A profile service with the trace profiler (12) whose class 1 is switched
// on, as the image's "c:1:ff" does: Take() reads its queue as the host
// does (property 209), each record as its id and then its six arguments.
// Make one inside Exec's body; it switches the class off again when it
// goes.
class TraceQueue {
 public:
  TraceQueue() {
    alignas(ProfileService) static uint8_t storage[sizeof(ProfileService)];
    static const uint8_t kIndices[] = {0, KAVREN_TRACE_PROFILER};
    profile_ = new (storage) ProfileService(kIndices, 2, "");
    trace_ = profile_->profiler(KAVREN_TRACE_PROFILER);
    trace_->masks[1] = 0xFF;
    trace_->any = true;
  }
  ~TraceQueue() {
    trace_->masks[1] = 0;
    trace_->any = false;
  }
  std::vector<std::vector<uint32_t>> Take() {
    std::vector<std::vector<uint32_t>> events;
    uint8_t records[32 * KAVREN_PROFILE_RECORD];
    uint64_t length = sizeof records;
    if (profile_->getProperty(209, records, &length, nullptr) != KAVREN_OK) return events;
    for (uint64_t i = 0; i < length / KAVREN_PROFILE_RECORD; ++i) {
      std::vector<uint32_t> e(7);
      std::memcpy(&e[0], records + i * KAVREN_PROFILE_RECORD, 4);
      std::memcpy(&e[1], records + i * KAVREN_PROFILE_RECORD + 16, 24);
      events.push_back(e);
    }
    return events;
  }

 private:
  ProfileService* profile_ = nullptr;
  KavrenProfiler* trace_ = nullptr;
};

}  // namespace zvtest
