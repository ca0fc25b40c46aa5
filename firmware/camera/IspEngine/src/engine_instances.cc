// The engine's instance pointers, apart from the classes, so that the
// callers that only look them up (the controller's resume path, the tunable
// manager) do not pull the engine in.
#include "camera/isp_driver_bases.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/pio_dma.h"

CPIODMA* CPIODMA::pInstance = nullptr;
CPIODMA* CPIODMA::pInstance2 = nullptr;
CIspHWRegConfig* CIspHWRegConfig::pHWBank[2] = {nullptr, nullptr};
CIspHWRegConfig* CIspHWRegConfig::pDefaultHWRegValue = nullptr;
void (*CISPBESProcDrv::suspendFunc)() = nullptr;
void (*CISPBESProcDrv::resumeFunc)() = nullptr;
