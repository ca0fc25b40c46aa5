// The board configuration object as the camera's parts call it: the ISP
// hardware timers it lends, the board's GPIOs, the bus controllers, the
// master and statistics-master channels, the ISP clock and the
// cache-partition table. `CSystemConfigurator::instance` is null until the
// board is configured; callers check it.
#pragma once

#include <cstdint>

#include "camera/board_tables.h"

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
  int StatsMasterGet();
  void StatsMasterSet(int channel);
  uint32_t StatsMasterModeGet();
  uint32_t DefaultISPClkInMHzGet();
  uint32_t DefaultISPClkControlGet();
  void DefaultISPClkControlSet(uint32_t control, uint32_t mhz);
  void SaveHWRegConfigs();
  void LoadHWRegConfigs();
  void ResetParams();

  // The board's channel tables (board_tables.h), copied to the heap by
  // ChannelMappingInit: false, with an "ERR:" line, for a board id the
  // tables do not know (nothing is copied).
  static bool ChannelMappingInit();
  static bool ChannelMappingInit(uint32_t boardId);
  static void ChannelMappingRelease();
  static sVirtualChannelConnectivity* vcList;
  static uint64_t totVCs;
  static sMultiChannelGroup* multiChannelList;
  static uint64_t totMultiChannels;
  // The row's wiring, or null for a channel the board does not have.
  static sConnectivity* ConnectivitiesGet(int channel);
  // A channel's group master: the master when it is in a group with one
  // set, else the channel itself.
  int MasterChannelGet(unsigned long channel);
  void MasterChannelSet(unsigned long channel, int master);
  void Master3AChannelSet(unsigned long channel, int master);
  // The board's device maps; an index past 3 gives zeros.
  static void GetDeviceSMBRegisterMap(unsigned long bus, sSMBSetupRegs* out);
  static uint32_t GetDeviceSensorResetMap(unsigned long slot);
  static uint32_t GetDeviceSensorClockMap(unsigned long slot);
  static uint32_t GetDeviceStrobeNTCVoltageMap();
  static uint32_t GetDeviceStrobeIVFMVoltageMap();
  // The host's sensor-interface change: SIF 0-3 or -1 on a channel the
  // board has; false (nothing changed) otherwise.
  static bool SifInterfaceUpdate(unsigned long channel, int sif);

  // Written by the back-channel client as the host grants cache ways.
  sCachePartition cachePartitions[kCachePartitions] = {};
};
