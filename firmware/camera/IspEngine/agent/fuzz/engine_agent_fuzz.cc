// The engine agent's host lists on the engine's server and the ISP model:
// vision requests whose configuration and invocation lists hold any bytes
// (counts, entry offsets, operation kinds and records, global ids, local
// indices, buffer references of any number, offset, stride and size),
// whose request names any number of data buffers, and the agent's commands
// and properties (but the file test's) with any code, arguments and
// value between them. A
// request runs or is refused whole, nothing reads or writes outside its
// buffers (the sanitizers watch), and every buffer is back in its pool
// at the end.
//
// One engine world serves every input: the kernel, the ISP model, the
// register shadows and the engine's server are made at the first input and
// kept (their start-up reads every register section back, far dearer than
// an input); each input gets an agent, its pools and pipes of its own,
// destroyed at its end, so no request's buffers outlive their input. The
// world also keeps a warp driver of its own once a first agent has come
// and gone (the first input's driver loaded the two cores' programs and
// its end stopped them): the cores then stay loaded between inputs, as while
// any other channel's agent lives, and an agent's start-up is its own
// registers' reset alone. The world's records (jobs run, the write log,
// the fakes' call log, the captured log lines) are cleared after every
// input, so an input costs the same however many came before it and
// allocates nothing it does not give back.
//
// Input: records of an operation byte, then: 0, a vision request: the
// data-buffer count byte, u16 lengths of the configuration and invocation
// lists and their bytes; 1, a command: u16 code, a length byte (at most
// 48) and its arguments; 2, a property write: u32 property, u32 value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/fakes/recorder.h"
#include "camera/fuzz_input.h"
#include "camera/isp_bes_proc_drv.h"
#include "capture.h"
#include "engine_agent_fixture.h"

namespace {

// An input's body waits on kernel ticks (the agent's deliveries): at most
// this many, ticked until the body has ended.
constexpr int kTicks = 3000;
constexpr size_t kMaxRecords = 6;

class Harness : public camera_engine_testing::CameraEngineAgentBase {
 public:
  void TestBody() override {}

  // The world, once.
  void Open() {
    SetUp();
    h.Run([this] { MakeServer(); });
  }

  void Run(uint8_t const* data, size_t size) {
    bool ended = false;
    h.Do([&] {
      Make();
      Records(data, size);
      Destroy();  // checks every buffer is back in its pool
      // After the first input that holds bytes, whose agent loaded the
      // cores and stopped them: libFuzzer's first call, an empty input,
      // counts nothing it reaches.
      if (warp == nullptr && size > 0) warp = new CISPBESProcDrvWendo("WorldWarp", nullptr, nullptr, nullptr);
      ended = true;
    });
    for (int k = 0; k < kTicks && !ended; ++k) h.Tick();
    // An input whose body never ends would leave the next one no kernel.
    if (!ended) std::abort();
    Forget();
  }

 private:
  // What the world recorded of an input.
  void Forget() {
    ran.clear();
    done.clear();
    hw.log().Clear();
    camera::fakes::Recorder::Instance().Reset();
    yomble::testing::Clear();
  }

  CISPBESProcDrvWendo* warp = nullptr;

  void Records(uint8_t const* data, size_t size) {
    camera::fuzzing::Reader in{data, data + size};
    for (size_t n = 0; n < kMaxRecords && in.More(); ++n) {
      switch (in.Byte() % 3) {
        case 0: {
          uint32_t const count = in.Byte();
          std::vector<uint8_t> config(in.Half() % (kListBytes + 1)), invocation(in.Half() % (kListBytes + 1));
          in.Bytes(config.data(), config.size());
          in.Bytes(invocation.data(), invocation.size());
          Post(config, invocation, count);
          break;
        }
        case 1: {
          uint8_t args[48] = {};
          uint32_t const code = in.Half();
          uint32_t const length = in.Byte() % (sizeof args + 1);
          in.Bytes(args, length);
          (void)agent->Command(code, args, length);
          break;
        }
        default: {
          // The key-operation file test reads the host's files, not its lists.
          uint32_t const property = in.Word();
          uint32_t const value = in.Word();
          if (property != CIspEngineAgentWendo::kPropFileTest) (void)agent->PropertyWrite(0, property, value);
          break;
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A failed check of the world (every ASSERT and EXPECT of the fixture)
  // stops the run.
  GTEST_FLAG_SET(throw_on_failure, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  // The framework's objects live in its heap, made once as a test binary's.
  static std::vector<uint8_t>* heap = [] {
    auto* memory = new std::vector<uint8_t>(64 << 20);
    _yombleHeapInit(memory->data(), memory->size());
    return memory;
  }();
  (void)heap;
  static Harness* h = [] {
    auto* world = new Harness;
    world->Open();
    return world;
  }();
  h->Run(data, size);
  return 0;
}
