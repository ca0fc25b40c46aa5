// The board configuration object as the camera's parts call it: the ISP
// hardware timers it lends, the board's GPIOs, the bus controllers, the
// master and statistics-master channels, the ISP clock and the
// cache-partition table. `CSystemConfigurator::instance` is null until the
// board is configured; callers check it.
#pragma once

#include <cstdint>

class CISPTimer;
class CSMBusController;
class CSpmiController;
class CLPDP;

struct sCachePartition {
  uint32_t granted;
  uint8_t ways;
  uint8_t wayIds[3];
  uint8_t valid;
};

class CSystemConfigurator {
 public:
  static constexpr unsigned long kCachePartitions = 5;
  static CSystemConfigurator* instance;

  // The first free ISP timer, or null when all four are lent.
  CISPTimer* ISPTimerGet();
  void ISPTimerReturn(CISPTimer* timer);
  // Reference-counted: a GPIO goes low when every holder has released it.
  void GpioSet(int gpio, bool on);
  void GpioSuspend();
  void GpioReset();
  CSMBusController* SMBInstanceGet(unsigned long bus);
  CSpmiController* SpmiInstanceGet(unsigned long bus);
  CLPDP* LPDPInstanceGet();
  int MasterChannelGet(unsigned long channel);
  void MasterChannelSet(unsigned long channel, int master);
  void Master3AChannelSet(unsigned long channel, int master);
  int StatsMasterGet();
  void StatsMasterSet(int channel);
  uint32_t StatsMasterModeGet();
  uint32_t DefaultISPClkInMHzGet();
  uint32_t DefaultISPClkControlGet();
  void DefaultISPClkControlSet(uint32_t control, uint32_t mhz);
  void SaveHWRegConfigs();
  void LoadHWRegConfigs();
  void ResetParams();

  // Written by the back-channel client as the host grants cache ways.
  sCachePartition cachePartitions[kCachePartitions] = {};
};
