// The register computation over host-loaded calibrations and adjusted
// configurations: the input picks a preset and edits bytes of the
// configuration and of a synthetic calibration (offset, value pairs). Every
// run must end in a status with the sanitizers quiet and the copy in bounds.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "depth_fixture.h"
#include "pde/regs_update.h"

namespace {

struct World {
  RegsUpdate regs;
  std::unique_ptr<sCIspCmdChGlimraCalibration> base = std::make_unique<sCIspCmdChGlimraCalibration>();
  std::unique_ptr<sCIspCmdChGlimraCalibration> cal = std::make_unique<sCIspCmdChGlimraCalibration>();
  std::unique_ptr<glimraRegs_t> window = std::make_unique<glimraRegs_t>();
  World() { pde::testing::BuildCalibration(pde::testing::CalibrationA(), base.get()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static World* world = new World;
  if (size < 2) return 0;
  unsigned const preset = data[0] % kDepthCfgPresetCount;
  static constexpr int kBits[] = {10, 12, 13, 14, 15, 11, 0};
  uint8_t const mode = data[1];
  PCEDepthConfig config = pde::testing::RunConfig(preset);
  *world->cal = *world->base;
  // Edits of three bytes: the high bit of the first says which record, the
  // rest an offset into it, the third byte the value.
  for (size_t i = 2; i + 3 <= size; i += 3) {
    uint32_t offset = (uint32_t(data[i] & 0x7F) << 8) | data[i + 1];
    if (data[i] & 0x80) {
      config.bytes[offset % sizeof config.bytes] = data[i + 2];
    } else {
      world->cal->bytes[offset % sizeof world->cal->bytes] = data[i + 2];
    }
  }
  world->regs.SetPackMode(kBits[mode % 7], (mode & 0x10) != 0, (mode & 0x20) != 0, 1280);
  world->regs.SetFp16((mode & 0x40) != 0);
  int result = world->regs.CreateRegistersList(*world->cal, config);
  world->regs.CopyToRegs(world->window.get(), false);
  if (result == 0 && (mode & 0x80)) {
    world->regs.UpdateRegistersForTargetCamera(*world->cal, config);
    world->regs.CopyToRegs(world->window.get(), true);
  }
  double offset = 0, scale = 0;
  world->regs.GetNormalizedDxToCanoncialDisparity(&offset, &scale);
  return 0;
}
