// The ISP block drivers as the camera's controller and channel set-up call
// them: the front-end configuration driver (camera/config_drv.h), the two programmed-I/O DMA
// engines, the default hardware-register configuration, and the
// suspend and resume functions the statistics and back-end drivers
// install. Every pointer is null until its driver exists; callers check.
#pragma once

#include <cstdint>

#include "camera/config_drv.h"
#include "camera/fe_stats_drv.h"
#include "camera/isp_driver_bases.h"  // CISPBESProcDrv's suspend and resume hooks
#include "camera/isp_hw_reg_config.h"
#include "camera/pio_dma.h"

// The PIO DMA engines (CPIODMA) and the register shadow
// (CIspHWRegConfig) are the engine's own (IspEngine).


