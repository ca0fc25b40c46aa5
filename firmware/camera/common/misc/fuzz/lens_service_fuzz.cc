// The lens service's host calibration set and get, with the module
// identities that decide which record a lens takes, fed records of any
// bytes and any length, lenses past the last and replies of any room. A
// set answers kFailed exactly for a lens past 3 or a record shorter than
// its 52 bytes, a get exactly for a lens past 3 or less than 56 bytes of
// room (and writes nothing then); a get never writes past its room, and
// every lens position of a calibrated lens is a number.
//
// Input: records of an operation byte (0 set, 1 get, 2 module identity,
// 3 lens position), a lens byte (0-5), then the operation's bytes: a set
// a length byte and the record; a get a room byte; an identity five words
// (sensor, lens, actuator, integrator, board); a position a u16 code and a
// float gravity.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/fuzz_input.h"
#include "camera/lens_service.h"
#include "kernel_harness.h"

namespace {

using camera::fuzzing::Check;
using camera::fuzzing::Reader;

void Run(Reader& in) {
  CLensService lens("LensService", nullptr);
  for (int step = 0; step < 64 && in.More(); ++step) {
    uint8_t const op = in.Byte() % 4;
    unsigned const which = in.Byte() % 6;
    switch (op) {
      case 0: {
        uint32_t const length = in.Byte();
        std::vector<uint8_t> record(length);
        in.Bytes(record.data(), length);
        uint32_t const st = lens.SetLensCalibrationInfo(which, record.data(), length);
        Check((st == CLensService::kFailed) == (which >= CLensService::kLenses || length < CLensService::kSetBytes));
        break;
      }
      case 1: {
        uint32_t const room = in.Byte() % 80;
        std::vector<uint8_t> reply(room, 0xA5);
        uint32_t const st = lens.GetLensCalibrationInfo(which, reply.data(), room);
        bool const refused = which >= CLensService::kLenses || room < CLensService::kGetBytes;
        Check((st == CLensService::kFailed) == refused);
        if (refused)
          for (uint8_t b : reply) Check(b == 0xA5);
        break;
      }
      case 2: {
        uint32_t w[5];
        for (uint32_t& v : w) v = in.Word();
        lens.SetSensorModuleInfo(which, w[0], w[1], w[2], w[3], w[4] % 64);
        Check(lens.GetLenCharacterizationData(which) == nullptr || which < CLensService::kLenses);
        break;
      }
      default: {
        uint32_t const code = in.Half();
        float g;
        uint32_t bits = in.Word();
        std::memcpy(&g, &bits, 4);
        float out = 0;
        if (lens.GetLenPosition(&out, which, code, std::isfinite(g) ? g : 0.0f) == 0) Check(std::isfinite(out));
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(1 << 20);
  _yombleHeapInit(heap.data(), heap.size());
  Reader in{data, data + size};
  yomble::testing::KernelHarness h;
  h.Run([&in] { Run(in); });
  return 0;
}
