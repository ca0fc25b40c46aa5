// The board configuration's part of the ISP engine: making and removing
// the engine's shared objects, and the register save areas a suspend
// keeps the live banks in. Its own library, linked by the image ahead of
// the fakes kit, whose recording save and load the controller's tests use.
#include "camera/isp_engine.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/system_configurator.h"
#include "yomble/logger.h"
#include "yomble/object.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr uint32_t kSections = 42;
constexpr uint32_t kClientReserve = 8;  // buffers the engine client does not take as request slots
constexpr int kServerPriority = 46;
constexpr uint32_t kEngineCreated = 378;

}  // namespace

int CSystemConfigurator::CreateISPEngine(uint32_t depth) {
  if (depth <= kClientReserve) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "CreateISPEngine: %u buffers leave no request slot\n", depth);
    return 1;
  }
  if (!CIspHWRegConfigWendo::Init(depth, depth)) return 1;
  if (!CIspFDRegConfigWendo::Init(depth)) {
    CIspHWRegConfigWendo::Destroy();
    return 1;
  }
  if (!CIspEngineServerWendo::pGlobalInstance)
    CIspEngineServerWendo::pGlobalInstance =
        new CIspEngineServerWendo("IspEngServerWendo", CRoot::Instance(), kServerPriority);
  Trace(kEngineCreated);
  CIspEngineClientWendo::InitShared(depth - kClientReserve);
  if (!sts[0]) {
    sts[0] = new CIspHWRegConfigWendo("STS0", nullptr, 0, 0);
    sts[1] = new CIspHWRegConfigWendo("STS1", nullptr, 1, 0);
  }
  return 0;
}

void CSystemConfigurator::DeleteISPEngine() {
  CIspEngineClientWendo::DestroyShared();
  delete CIspEngineServerWendo::pGlobalInstance;
  CIspEngineServerWendo::pGlobalInstance = nullptr;
  CIspFDRegConfigWendo::Destroy();
  for (CIspHWRegConfig*& area : sts) {
    delete area;
    area = nullptr;
  }
  CIspHWRegConfigWendo::Destroy();
}

void CSystemConfigurator::SaveHWRegConfigs() {
  CIspHWRegConfig* const* live = CIspHWRegConfig::pHWBank;
  if (!sts[0] || !sts[1] || !live[0] || !live[1]) return;
  for (uint32_t i = 0; i < kSections; ++i) {
    sts[0]->CopySectionFrom(live[0], i, true, true, true);
    sts[1]->CopySectionFrom(live[1], i, true, true, true);
  }
}

void CSystemConfigurator::LoadHWRegConfigs() {
  CIspHWRegConfig* const* live = CIspHWRegConfig::pHWBank;
  if (!sts[0] || !sts[1] || !live[0] || !live[1]) return;
  for (uint32_t i = 0; i < kSections; ++i) {
    Breadcrumb(0x5A060300u | i);
    Breadcrumb(0x5A060380u | i);
    live[0]->CopySectionFrom(sts[0], i, true, true, true);
    live[1]->CopySectionFrom(sts[1], i, true, true, true);
  }
}
