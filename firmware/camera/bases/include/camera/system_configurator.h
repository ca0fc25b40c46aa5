// The board configuration object as the camera's parts call it: the ISP
// hardware timers it lends, the board's GPIOs, the bus controllers, the
// master and statistics-master channels, the ISP clock and the
// cache-partition table. `CSystemConfigurator::instance` is null until the
// board is configured; callers check it.
#pragma once

#include <cstdint>

#include "camera/board_tables.h"

class CGPIODriver;
class CISPTimer;
class CSMBusController;
class CSpmiController;
class CLPDP;
class CLPDPWendo;
class CPowerSupply;
class CDebugUtility;
class TunableManager;

struct sCachePartition {
  uint32_t granted;
  uint8_t ways;
  uint8_t wayIds[3];
  uint8_t valid;
};

// A performance-manager request register and its doorbell, as the host
// describes them (20 bytes).
struct sCIspPMPControlDescriptor {
  uint64_t request;
  uint64_t doorbell;
  uint32_t bit;
};

// The GPIO name space: the drivers, the board's line map and the users
// of shared lines.
struct sGPIOConfig {
  static constexpr unsigned long kDrivers = 8;
  CGPIODriver* driver[kDrivers] = {};
  uint16_t firstLine[kDrivers] = {};
  sGPIOLine const* map = nullptr;
  uint16_t lineCount = 0;
  uint32_t const* shared = nullptr;
  uint16_t sharedCount = 0;
  uint16_t totalLines = 0;
  uint8_t* refCount = nullptr;
  // Drivers another object owns (bit per driver): not deleted here.
  uint8_t borrowed = 0;
};

// The configuration words other parts read and write.
struct sSysConfig {
  uint8_t eventDmaMode = 1;
  uint32_t ltmWord = 0, channelsInSync = 0, hPerfMode = 0;
  uint8_t hPerfEnabled = 0;
  uint32_t defaultIspClock = 0, defaultIspClockMHz = 0, currentMHz = 0;
  uint16_t freqDitherMode = 0, lastDither = 0;
  uint32_t totalBandwidth = 0, rBWR = 0, wBWR = 0;
  // Set: the front end's first DMA starts a channel directly.
  uint8_t singleStream = 0;
};

class CSystemConfigurator {
 public:
  static constexpr unsigned long kCachePartitions = 5, kTimers = 4;
  // Where the performance manager's registers may lie once 0xF0000000 is
  // ORed into the host's addresses.
  static constexpr uint64_t kPmpWindowBase = 0xF0F00000ull, kPmpWindowSize = 0x1000;
  static CSystemConfigurator* instance;
  // Posts a trace event to the host (the image sets it to its back
  // channel); null: the marks are only logged.
  static void (*tracePost)(uint32_t id);
  // A mark of the board's set-up: its name to the log, the event to the
  // host's trace.
  static void Trace(uint32_t id);
  // The algorithm helper's life (its coefficient sets and calculators, code
  // of the algorithm control above the drivers), which the image fills:
  // made by BoardSetup, withdrawn with the configuration; null: nothing.
  static void (*algorithmHelperMake)();
  static void (*algorithmHelperRelease)();

  // Sets `instance`, posts the start-up trace events (380-383) with the
  // tunable manager made between 380 and 381 (none on a chip without
  // tunables), maps the board's channel tables, makes the placeholder bus
  // (before 382) and resets the configuration words. The configuration deletes the manager it made,
  // after putting both pipes back to the default mode.
  CSystemConfigurator();
  ~CSystemConfigurator();
  // Whether the board id has channel tables (the camera cannot run on one
  // that has none).
  bool BoardKnown() const { return boardKnown; }
  // The board's devices, in the order the board comes up: the memory dump
  // (kMemoryDumpBytes of host-shared memory), the I2C masters
  // of the used buses, the camera power supply found on them, the board's
  // GPIO map, all rails on, the algorithm helper (algorithmHelperMake), the
  // serial camera-link receiver and the four
  // ISP timers on the timers' clock and the debug utility "DebugUtil"; on
  // boards 80-83 the SPMI controller, the bus bridge's buses behind it and
  // the supply's initialisation; on boards 44 and 45 all rails on again. Waits until the supply is idle.
  // The configuration keeps and deletes what it makes.
  void BoardSetup();
  static constexpr unsigned long kMemoryDumpBytes = 1024;
  CPowerSupply* PowerSupplyGet() const { return powerSupply; }
  CDebugUtility* GetDebugUtility() const { return debugUtility; }

  // The first free ISP timer (of the ones installed, in order), or null
  // with "ISPTimerGet: NULL" when all are lent.
  CISPTimer* ISPTimerGet();
  // Gives a lent timer back, stopped; an unknown one is ignored.
  void ISPTimerReturn(CISPTimer* timer);
  void ISPTimerInstall(unsigned long slot, CISPTimer* timer);
  // Board lines by number. A shared line is reference-counted (at most
  // 255 users): on when the first user asks, off when the last lets go.
  // A line the map does not have, or whose driver does not, is refused
  // with "gpio %d not exist!" (GpioRead gives 0, the interrupt
  // operations 1).
  void GpioSet(int gpio, bool on);
  uint32_t GpioRead(int gpio);
  int GpioIsrRegister(uint32_t gpio, long argument);
  int GpioIsrUnregister(uint32_t gpio, long argument);
  int GpioIsrClear(uint32_t gpio);
  // One line per map line whose driver resolves: line, driver and index,
  // "shared" or "alone ", net name, value; a line that carries converter
  // channels also gets their readings (millivolts, microamperes; -1 for a
  // channel it does not have).
  void GpioInfo();
  // De-initialises every driver and zeroes the reference counts.
  void GpioSuspend();
  // Resets every driver at the resume: on boards 80-83 the SPMI
  // controller is set up again first; driver 0, then the breadcrumb
  // 0x5A060280; with an SPMI controller the next driver (when there is
  // one), 0x5A060200, and each bridged bus 4-7 there is reset and set up
  // again, each followed by 0x5A060200 + its bus; then the other drivers.
  void GpioReset();
  // A mark of the resume's progress in the environment's diagnostic
  // register.
  static void Breadcrumb(uint32_t value);
  // Boards 194 and 195: the board's map over the ISP's GPIO driver and the
  // power-supply chip's (both taken over); 1.
  int GpioMapInitWobrey(CGPIODriver* isp, CGPIODriver* supply);
  // The board's GPIO map, after the power supply was looked for: none on
  // boards 44, 45, 80-83; on 194 and 195 the Wobrey map over a new ISP
  // driver "GPIODrvISP" and the supply chip's driver (the supply's, only
  // borrowed; "Missing hPowerSupplyDrv!" without it); on every other
  // board the ISP driver "GPIODrvISP" alone. 0.
  int GeneralGpioInit();
  void GeneralGpioDeinit();
  sGPIOConfig const& Gpio() const { return gpio; }
  // The bus controllers: one I2C master ("<name>SmbNN", its task on line
  // NN) for each bus 0-3 that a channel row uses (sensor, focus or either
  // strobe), a dummy for the others; SMBInstanceGet gives bus 0-3's, null
  // past 3 or before SmbChannelInit. SmbChannelRelease deletes them.
  // SmbChannelRelease also deletes the bridged buses'.
  void SmbChannelInit();
  void SmbChannelRelease();
  // Bus 0-3: the ISP's masters; 4-15: the bridged buses (null until made).
  CSMBusController* SMBInstanceGet(unsigned long bus);
  // The board's placeholder bus "SysConfiguratorDummySmb00", for a device
  // that has no bus: no registers, every transfer done at once with
  // nothing sent (reads give zeros). Made with the configuration, deleted
  // with it.
  CSMBusController* DummyInstanceGet() const { return dummySmb; }
  // The bridged I2C buses 4-15: port (SIB) 0-3 of the bus bridge on SPMI
  // controller 0, 1 and 2 (bus 4 + 4 x controller + port), "<name>SmbNN",
  // priority 20, set up at once. The chip revision picks the driver: 0x00
  // and 0x81 the first revision's, 0x10 and 0xC9 the second's. 0, or 1 (an
  // invalid bus, no SPMI controller, an unknown revision: nothing made).
  int SmbBridgeControllerInit(unsigned long bus, uint32_t chipRevision);
  // The revision register of the bridge on SPMI controller `spmi`
  // (0xFFFFFFFF when nothing answers).
  uint32_t SmbBridgeRevisionRead(unsigned long spmi);
  // Every port of each bridge that answers: 0, or 1 when none does.
  int SmbBridgeInit();
  uint32_t UsedBusMask() const { return usedBusMask; }
  // The SPMI controller "<name>Spmi00" (line 25, priority 20) on the
  // blocks the SOC_SPMI description names. Boot argument 15 holds the
  // description's address in the shared window: four words, the CSR
  // block's address (word 0 low, word 1 high) then SPMI controller 0's
  // register block (words 2 and 3). No argument, or a description outside
  // the window: "Fail to get" / "Fail to wire shared SOC_SPMI boot arg", 1.
  // A CSR base of 0: "Invalid SOC_SPMI_CSR base address", 1. A controller
  // base of 0: "Invalid SOC_SPMI_0 base address", no controller, 0. Only
  // the platform's own blocks are taken (any other address is refused the
  // same way, 1); a controller made already gets the new blocks (and the
  // bridged buses on it are set up again: its reset emptied their lines).
  // SpmiInstanceGet gives it for bus 0. Each set-up past the CSR block
  // marks "MSC_SPMI_DONE" in the time profiler, as a bridged bus made does.
  static constexpr unsigned long kSocSpmiArg = 15;
  static constexpr size_t kSocSpmiWords = 4;
  static constexpr uint64_t kSpmiConfBlock = 0x22BACC000ull, kSpmiRegBlock = 0x22BAC0000ull;
  int SpmiControllerInit();
  // The same from the description's words (count: how many could be read).
  int SpmiControllerInit(uint32_t const* words, size_t count);
  void SpmiControllerRelease();
  // The GPIO lines of the devices on an SPMI bus: bus 0's have none, so the
  // map stays as it is (0); any other bus "Unsupported SPMI bus", 1.
  int GpioMapAppendSpmiDev(uint32_t bus, CSpmiController* controller);
  CSpmiController* SpmiInstanceGet(unsigned long bus);
  // The serial camera-link receiver "<name>LPDP00" over 0x22BC10000 (made
  // once; LPDPInit again keeps it); null before LPDPInit.
  int LPDPInit();
  void LPDPRelease();
  // A receiver made elsewhere (a test's), not deleted here; null removes it.
  void LPDPInstall(CLPDP* receiver);
  CLPDP* LPDPInstanceGet() { return lpdp; }
  // The receiver LPDPInit made (the board's own PHY), null when there is
  // none or another was installed.
  CLPDPWendo* LPDPWendoGet() { return lpdpOwned ? lpdpWendo : nullptr; }
  int StatsMasterGet() const { return statsMaster; }
  void StatsMasterSet(int channel) { statsMaster = channel; }
  uint32_t StatsMasterModeGet() const { return statsMasterMode; }
  void StatsMasterModeSet(uint32_t mode) { statsMasterMode = mode; }
  // The IR-RGB pairing value the stereo front-end processing reads (0
  // after a reset).
  void IrRgbSet(uint32_t value) { irRgb = value; }
  uint32_t IrRgbGet() const { return irRgb; }
  // The four clear-register base words the host gives, in its order.
  void ClearRegisterBaseSet(unsigned k, uint32_t value) {
    if (k < 4) clearRegisterBase[k] = value;
  }
  uint32_t ClearRegisterBaseGet(unsigned k) const { return k < 4 ? clearRegisterBase[k] : 0; }
  uint32_t DefaultISPClkInMHzGet() const { return sysConfig.defaultIspClockMHz; }
  uint32_t DefaultISPClkControlGet() const { return sysConfig.defaultIspClock; }
  // Stores the default clock (0-2: 300/427/533 MHz) and frequency and asks
  // the performance manager for it.
  void DefaultISPClkControlSet(uint32_t control, uint32_t mhz);
  void FreqDitherModeSet(uint16_t mode) { sysConfig.freqDitherMode = mode; }
  uint16_t FreqDitherModeGet() const { return sysConfig.freqDitherMode; }
  sSysConfig* SysConfigGet() { return &sysConfig; }
  // A channel's latency tolerance factor for its sensor interface (0: none
  // set, which leaves the interface's register at its reset value; 0 for a
  // channel past the table).
  static constexpr unsigned long kLatencyChannels = 8;
  uint32_t LatencyToleranceFactorGet(unsigned long channel) const {
    return channel < kLatencyChannels ? latencyTolerance[channel] : 0;
  }
  void LatencyToleranceFactorSet(unsigned long channel, uint32_t factor) {
    if (channel < kLatencyChannels) latencyTolerance[channel] = factor;
  }
  // The ISP engine: the register shadows' pools of `depth` buffers each,
  // the face-detection shadows', the engine server "IspEngServerWendo"
  // (made once), the client's `depth` - 8 request slots, and the two
  // register save areas "STS0" and "STS1" (made once, kept until
  // DeleteISPEngine). 0, or 1 with nothing left made when the shared
  // memory is refused or the depth is under 9.
  int CreateISPEngine(uint32_t depth);
  // The depth the channel controller makes the engine with on a board.
  static uint32_t IspEngineDepth(uint32_t boardId) {
    if ((boardId >= 180 && boardId <= 183) || boardId == 196) return 27;
    if (boardId >= 80 && boardId <= 83) return 33;
    if (boardId == 44 || boardId == 45) return 27;
    return 30;
  }
  void DeleteISPEngine();
  // Around a suspend: the live register banks' 42 sections copied into
  // the save areas, and back at the resume (breadcrumbs 0x5A060300 | i and
  // 0x5A060380 | i before section i). Nothing without an engine.
  void SaveHWRegConfigs();
  void LoadHWRegConfigs();
  class CIspHWRegConfig* SaveArea(unsigned long k) const { return k < 2 ? sts[k] : nullptr; }
  void ResetParams();

  // The ISP clocks, through the front end's configuration driver: the two
  // sensor input clocks at 18 MHz, one clock on at a rate (0; the flag is
  // not used), the time code's and the timers' and the I2C controllers'
  // input frequencies, the ISP clock off, time-code ticks in microseconds.
  // This board has no way to stop a sensor input clock or read its rate
  // back (nothing done, 0).
  void IspClockInit();
  int IspSensorInputClockInit(uint32_t clock, uint32_t frequency, bool flag);
  void IspSensorInputClockOff(uint32_t) {}
  uint32_t SensorInputClockGet(unsigned long) const { return 0; }
  uint32_t IspTimestampFrequency();
  uint32_t IspTimerFrequency();
  uint32_t IspSMBFrequency();
  void IspClockOff();
  uint64_t ClockToMicroSecondConvert(uint32_t ticks);

  // The performance manager's registers: each address (with 0xF0000000
  // ORed in) 4-aligned inside the window and a doorbell bit below 32, else
  // false with an "ERR:" line and the requests stay off.
  bool PMPControlSetup(sCIspPMPControlDescriptor const* frequency, sCIspPMPControlDescriptor const* bandwidth);
  void PMPFrequencyRequest(uint32_t clock);  // 0-2: 300/427/533 MHz
  void PMPFrequencyRequestMHz(uint32_t mhz);
  void PMPFrequencyRequestDefault();
  void PMPBandWidthRequest(int read, int write);
  uint32_t PMPBandWidthGet() const { return sysConfig.totalBandwidth; }
  bool PMPControlEnabled() const { return pmpControlEnabled; }
  // The tunable mode for a channel's streaming set-up (loaded into both
  // pipes when the tunable manager exists); the dual form leaves out the
  // pipes' use, which no part of this firmware reports (so both give the
  // same mode); the flags form by two flags.
  uint32_t IspHPerfBlockInit(unsigned long channel, bool a, uint32_t streamingMode, bool d);
  uint32_t IspHPerfBlockInitDual(unsigned long channel, bool a, uint32_t streamingMode, bool d);
  uint32_t IspHPerfBlockInitFlags(unsigned long channel, bool a, bool b, bool d);
  // The tunable manager's operations, each nothing without a manager: the
  // static tables' check (this generation's need none), every table loaded
  // again with both pipes in the default mode, both pipes put back in the
  // default mode for a raw reprocessing (nothing to undo after it), and the
  // enabled real-time DMA bandwidth of a channel or of all channels split
  // by direction (0 and both halves 0 without a manager).
  void StaticTunablesCheck();
  void IspHPerfBlockReset();
  void LoadRawReprocessingTunables(unsigned long channel);
  void UnloadRawReprocessingTunables(unsigned long) {}
  uint32_t GetRTBWR(unsigned long channel, uint32_t& read, uint32_t& write) const;
  uint32_t GetRTBWR(uint32_t& read, uint32_t& write) const;
  // bytes = width x bits / 8, rate = bytes / time + 0.99 (0 for a time of
  // 0 or less), to the tunable manager.
  uint32_t ConfigRTDma(unsigned long channel, uint32_t dma, uint32_t width, uint32_t bitsPerPixel, float time);
  bool IsHWBlockSupported(uint32_t block) const { return block != 0 || hwBlock0Supported; }
  static constexpr uint32_t MaxInputWidthGet() { return 4224; }
  static constexpr uint32_t MaxInputHeightGet() { return 3176; }
  static constexpr uint32_t MaxFESOutputWidthGet() { return 4224; }
  static constexpr uint32_t MaxFESOutputHeightGet() { return 3176; }
  static constexpr uint32_t MaxLineWidthGet() { return 2304; }
  // Debug commands (each answers 0): 1010 sets row a's AUX to b (a row the
  // board has); 9910 drives line a to b != 0, 9911 prints line a's value
  // (a negative line or one past 31 bits is refused); 9918 with
  // kGpioInfoSelector prints the GPIO table (GpioInfo), with
  // kGpioValuesSelector every map line's value; anything else does nothing.
  static constexpr int64_t kGpioInfoSelector = 0x4750494E, kGpioValuesSelector = 0x47504956;  // "GPIN", "GPIV"
  int SpecialFn(uint32_t code, int64_t a, int64_t b, int64_t c);
  int Info() const;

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
  // Set: each front-end statistics driver resets its statistics pipe when
  // it is made.
  uint8_t statsPipeReset = 0;

 private:
  void PmpWrite(sCIspPMPControlDescriptor const& d, uint32_t value);
  bool boardKnown = false;
  int statsMaster = -1;
  uint32_t irRgb = 0, statsMasterMode = 0;
  uint32_t clearRegisterBase[4] = {};
  bool pmpControlEnabled = false;
  sCIspPMPControlDescriptor pmpFrequency = {}, pmpBandwidth = {};
  struct {
    CISPTimer* timer;
    bool free;
    bool owned;  // made by BoardSetup, deleted with the configuration
  } timers[kTimers] = {};
  CPowerSupply* powerSupply = nullptr;
  TunableManager* tunableManager = nullptr;  // made by the construction
  class CMemoryDump* memoryDump = nullptr;
  CDebugUtility* debugUtility = nullptr;
  sSysConfig sysConfig;
  uint32_t latencyTolerance[kLatencyChannels] = {};
  bool hwBlock0Supported = true;
  CSMBusController* smb[4] = {};
  CSMBusController* dummySmb = nullptr;
  CSMBusController* bridged[12] = {};
  CSpmiController* spmi = nullptr;
  CLPDP* lpdp = nullptr;
  CLPDPWendo* lpdpWendo = nullptr;
  bool lpdpOwned = false;
  class CIspHWRegConfig* sts[2] = {};
  uint32_t usedBusMask = 0;
  // Who resolves a line: its reports of a line it cannot reach differ.
  enum class eGpioUse { kInterrupt, kRead, kSet };
  CGPIODriver* GpioResolve(int line, unsigned long* index, eGpioUse use);
  bool GpioShared(int line) const;
  sGPIOConfig gpio;
  long gpioLock = 0;
};
