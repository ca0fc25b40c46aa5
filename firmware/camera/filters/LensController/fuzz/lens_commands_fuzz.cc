// The lens controller's command records as its callers could fill them:
// any id, any channel word (small and huge), argument areas of any length
// up to the record's, after command 1 set up channels with and without a
// focus actuator and one with a position-system actuator (its focus servo
// stepped between commands); then frame inputs with host records whose
// section offsets come from the input. Every input must end with the sanitizers
// quiet, nothing made for a channel of 4 or more, and no host byte written
// outside its record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "actuator_devices/stage_plant.h"
#include "bsp/heap.h"
#include "camera/fakes/focus_actuator.h"
#include "camera/lens_controller.h"
#include "camera/lens_ctrl_drv.h"
#include "stage_ois.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/message.h"

namespace {

class Lens : public CLensController {
 public:
  Lens() : CLensController("LensFuzz", nullptr, 30, 96, 4) {}
  unsigned long Command(uint32_t code, unsigned long length, void* args) {
    return CmdProcessor(code, length, yombleMsg::kCmdArgs, args);
  }
  void Frame(unsigned long channel, unsigned long count, CBuffer** buffers) {
    BufferProcessor(channel * kInputPins, count, buffers, 0, nullptr);
  }
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  uint8_t const* p = data;
  uint8_t const* const end = data + size;
  if (size < 2) return 0;

  camera::fakes::FocusActuator actuator("AF", nullptr, nullptr), aps("APS", nullptr, nullptr);
  aps.ApsAvailableSet(true);
  Lens lens;
  actdev::StagePlant stage;
  uint64_t stageNs = 0;
  lenstest::StageOis ois(&stage, &stageNs);
  // Command 1 for channel 0 with the actuator, channel 1 without one,
  // channel 2 with the position system, channel 3 with a stabiliser.
  uint8_t setup[yombleMsg::kCmdArgs] = {};
  uint64_t const channels[4] = {0, 1, 2, 3};
  uint64_t const devices[4] = {reinterpret_cast<uintptr_t>(&actuator), 0, reinterpret_cast<uintptr_t>(&aps), 0};
  uint64_t const stabilisers[4] = {0, 0, 0, reinterpret_cast<uintptr_t>(&ois)};
  for (int k = 0; k < 4; ++k) {
    std::memcpy(setup + 4, &channels[k], 8);
    std::memcpy(setup + 16, &devices[k], 8);
    std::memcpy(setup + 24, &stabilisers[k], 8);
    lens.Command(CLensController::kCmdSetup, 16 + 32, setup);
  }
  for (uint32_t field : {25u, 49u, 50u, 51u, 56u}) lens.HostMetaDataEnable(2, field, true);

  for (int step = 0; step < 32 && end - p >= 3; ++step) {
    uint8_t args[yombleMsg::kCmdArgs] = {};
    uint8_t const op = *p++;
    uint32_t id = (op & 0x80) ? op : op % 75;
    // Command 1 carries device objects its firmware callers made; those
    // are not the input's to choose.
    if (id == CLensController::kCmdSetup) id = CLensController::kCmdRestart;
    unsigned long const length = *p++ % (yombleMsg::kCmdArgs + 1);
    uint8_t const ch = *p++;
    uint64_t const channel = (ch & 0x80) ? (uint64_t{ch} << 40) : ch % 6;
    std::memcpy(args + 4, &channel, 8);
    for (unsigned long k = 16; k < length && p < end; ++k) args[k] = *p++;
    lens.Command(id, length, args);
    if (CLensCtrlDrv* d = lens.Driver(2)) d->I2CEvent(nullptr, 0);  // one servo sample
    if (CLensCtrlDrv* d = lens.Driver(3)) {  // one stabiliser sample
      stageNs += 1000000;
      d->TimerEvent(nullptr, 0);
      d->I2CEvent(nullptr, 0);
    }
    for (unsigned long c = 4; c < CLensController::kChannels; ++c) Check(lens.Driver(c) == nullptr);
  }
  lens.MoveToPosition(p < end ? *p : 9, 10);

  // Frame inputs with section offsets from the input, guarded on both sides.
  if (end - p >= 25) {
    size_t const length = 64 + static_cast<size_t>(p[0] | p[1] << 8);
    std::vector<uint8_t> host(length + 64, 0xA5);
    uint8_t* const record = host.data() + 32;
    std::memset(record, 0, length);
    uint32_t lensAt = 0, focusAt = 0;
    uint32_t servoAt[4] = {};  // APS rows, reduced rows, statistics, motion statistics
    std::memcpy(&lensAt, p + 1, 4);
    std::memcpy(&focusAt, p + 5, 4);
    std::memcpy(servoAt, p + 9, sizeof servoAt);
    p += 25;
    if (length >= 0x24) {
      std::memcpy(record + sLCHostSections::kLensValuesWord, &lensAt, 4);
      std::memcpy(record + sLCHostSections::kFocusWord, &focusAt, 4);
    }
    size_t const servoWords[4] = {sLCHostSections::kApsWord, 0xf4, 0xdc, 0xd8};
    for (int k = 0; k < 4; ++k)
      if (servoWords[k] + 4 <= length) std::memcpy(record + servoWords[k], &servoAt[k], 4);
    std::vector<uint8_t> meta(64);
    for (unsigned long c = 0; c < 3; ++c) {
      CBuffer b[3] = {CBuffer(nullptr, false), CBuffer(nullptr, false), CBuffer(nullptr, false)};
      uint64_t const ma = reinterpret_cast<uintptr_t>(meta.data()), ha = reinterpret_cast<uintptr_t>(record);
      uint32_t const ms = 64, hs = static_cast<uint32_t>(length), stride = 0;
      b[0].Link(0, 1, &ma, &ms, &stride, &ms);
      b[1].Link(0, 1, &ma, &ms, &stride, &ms);
      b[2].Link(0, 1, &ha, &hs, &stride, &hs);
      CBuffer* in[3] = {&b[0], &b[1], &b[2]};
      lens.Frame(c, 3, in);
    }
    for (size_t k = 0; k < 32; ++k) Check(host[k] == 0xA5 && host[32 + length + k] == 0xA5);
  }
  return 0;
}
