// The ISP block drivers as the camera's controller and channel set-up call
// them: the front-end configuration driver, the two programmed-I/O DMA
// engines, the default hardware-register configuration, and the
// suspend and resume functions the statistics and back-end drivers
// install. Every pointer is null until its driver exists; callers check.
#pragma once

#include <cstdint>

#include "camera/isp_hw_reg_config.h"
#include "camera/pio_dma.h"

class CObject;

enum eRivuBEIFChromaAlignment : int;
enum eRivuBEIFPixFormat : int;
enum eRivuBEIFConfigInSel : int;

class CConfigDrv {
 public:
  // The driver, made on the first call (under `parent`); null without one.
  static CConfigDrv* Instance(CObject* parent);
  void TimerConfig(bool enable, uint8_t divider);
  void Reset();
  // The back-end interface of a channel.
  void BEIFConfig(unsigned long channel, eRivuBEIFChromaAlignment alignment, eRivuBEIFPixFormat format, int mode,
                  eRivuBEIFConfigInSel inSel);
};

// The PIO DMA engines (CPIODMA) and the register shadow
// (CIspHWRegConfig) are the engine's own (IspEngine).

class CFEStatsDrv {
 public:
  static void (*resumeFunc)();
};

class CISPBESProcDrv {
 public:
  static void (*resumeFunc)();
  static void (*suspendFunc)();
};
