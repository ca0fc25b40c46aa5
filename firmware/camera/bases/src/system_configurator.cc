// The board configuration object's own state: the start-up trace events,
// the ISP timers it lends, the statistics master, the default ISP clock
// and the performance manager's frequency and bandwidth requests, the
// high-performance tunable mode and the real-time DMA rates.
#include "camera/system_configurator.h"

#include <cstdio>

#include "camera/bus_controllers.h"
#include "camera/camera_services.h"
#include "camera/config_drv.h"
#include "camera/debug_utility.h"
#include "camera/memory_dump.h"
#include "camera/isp_timer.h"
#include "camera/power_supply.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

#define CFG_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

// Set by the constructor and cleared by the destructor; the free clock functions find the board
// configuration through it and must cope with null.
CSystemConfigurator* CSystemConfigurator::instance = nullptr;
void (*CSystemConfigurator::tracePost)(uint32_t id) = nullptr;
void (*CSystemConfigurator::algorithmHelperMake)() = nullptr, (*CSystemConfigurator::algorithmHelperRelease)() = nullptr;

namespace {

// ORed into register addresses both when PmpValid checks them and when PmpWrite uses them, so the
// address checked is the address written.
constexpr uint32_t kPmpHigh = 0xF0000000u;

// Accepts a descriptor when both registers are word-aligned and their four bytes lie wholly inside
// the performance manager's window. The bit must be below 32 because PmpWrite shifts a 32-bit 1 by
// it, and a larger shift is undefined.
bool PmpValid(sCIspPMPControlDescriptor const& d) {
  auto const inside = [](uint64_t address) {
    uint64_t const a = address | kPmpHigh;
    return (a & 3) == 0 && a >= CSystemConfigurator::kPmpWindowBase &&
           a + 4 <= CSystemConfigurator::kPmpWindowBase + CSystemConfigurator::kPmpWindowSize;
  };
  return inside(d.request) && inside(d.doorbell) && d.bit < 32;
}

}  // namespace

void CSystemConfigurator::Breadcrumb(uint32_t value) {
  if (CEnvironment::instance) CEnvironment::instance->LogToGPR(value, 6);
}

void CSystemConfigurator::Trace(uint32_t id) {
  char const* name = GetString_eKTraceEventLog(id);
  // Known names are printed without their common prefix, by stepping the pointer past it; an id
  // without a name must not reach that addition. The hook below gets the id in either case.
  CLogger::Print("[SysConfigurator] %s\n", name ? name + kKTraceEventPrefix : "UNKNOWN_EVENT");
  if (tracePost) tracePost(id);
}

CSystemConfigurator::CSystemConfigurator() {
  // Set before the remaining steps, so code they call that looks up the instance already finds
  // this object.
  instance = this;
  Trace(380);  // the configuration driver is there
  // The chip's tunables (none on a chip without them); a manager made
  // before this configuration stays its maker's.
  bool const existed = TunableManager::GetInstance() != nullptr;
  TunableManager* const tunables = TunableManager::Create(ChipIDGet(), 2, nullptr);
  // Remembered only when made here, because the destructor deletes whatever this member points to.
  if (!existed) tunableManager = tunables;
  Trace(381);  // tunables
  boardKnown = ChannelMappingInit();
  // The placeholder handed to a device that has no bus (the configurator's
  // name, "DummySmb" and bus 0).
  dummySmb = new CSMBusControllerDummy("SysConfiguratorDummySmb00", nullptr);
  Trace(382);  // buses
  Trace(383);  // serial link
  ResetParams();
  unsigned int arg14 = 0;
  // False only when BootArg returns 0 and leaves a nonzero value in arg14. Without an environment,
  // or with the argument at 0, the block counts as supported.
  hwBlock0Supported = !CEnvironment::instance || CEnvironment::instance->BootArg(14, &arg14) != 0 || arg14 == 0;
}

// Brings up the board's devices after construction, in dependency order. The memory dump, power
// supply, debug utility and timers are made only where none exists yet, so ones already in place
// are kept.
void CSystemConfigurator::BoardSetup() {
  // The diagnostic words camera objects leave for the host after a
  // failure, in host-shared memory.
  if (!memoryDump) memoryDump = new CMemoryDump("SysConfiguratorMemDump", nullptr, kMemoryDumpBytes);
  SmbChannelInit();
  // None on a board without the chip: the camera then runs without
  // switching.
  if (!powerSupply) powerSupply = PowerDiscoverSMB("PowerSupplyDrv", nullptr);
  GeneralGpioInit();
  if (powerSupply) {
    // The supply is given its rail request only after its task reports ready.
    powerSupply->WaitTaskReady();
    powerSupply->TurnOnAllRail();
  }
  // The algorithm helper (coefficient sets and calculators) for the
  // configuration's life.
  if (algorithmHelperMake) algorithmHelperMake();
  LPDPInit();
  char name[CObject::kNameSize];
  for (unsigned long t = 0; t < kTimers; ++t) {
    // A timer installed earlier from elsewhere keeps its slot and stays unowned, so the destructor
    // leaves it to its maker.
    if (timers[t].timer) continue;
    std::snprintf(name, sizeof name, "ISPTimer%lu", t);
    // Slot t maps to registers at kBase + t x kStride and to line kFirstLine + t, so slot 2 lies
    // two strides above the base.
    ISPTimerInstall(t, new CISPTimerWendo(name, nullptr, CISPTimer::kBase + t * CISPTimer::kStride,
                                          CISPTimer::kFirstLine + static_cast<int>(t), IspTimerFrequency()));
    // ISPTimerInstall does not touch this flag, so ownership has to be recorded here for the
    // destructor to delete the timer.
    timers[t].owned = true;
  }
  // The debug commands' host files.
  if (!debugUtility) debugUtility = new CDebugUtility("DebugUtil", nullptr);
  uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
  // Boards 80 to 83 start the SPMI controller and the SMB bridge before the supply's Init. Boards
  // 44 and 45 request the rails a second time. Without an environment the id is 0 and neither
  // branch runs.
  if (board >= 80 && board <= 83) {
    SpmiControllerInit();
    SmbBridgeInit();
    if (powerSupply) {
      powerSupply->WaitTaskReady();
      powerSupply->Init();
    }
  } else if ((board == 44 || board == 45) && powerSupply) {
    powerSupply->WaitTaskReady();
    powerSupply->TurnOnAllRail();
  }
  // Setup does not return until the supply's hardware is ready, whichever board branch was taken.
  if (powerSupply) powerSupply->WaitHWReady();
}

// Takes down what the constructor and BoardSetup made. Members are set to null after deletion, and
// parts that BoardSetup never made are skipped by their null checks.
CSystemConfigurator::~CSystemConfigurator() {
  delete debugUtility;
  debugUtility = nullptr;
  // The supply goes while the SMB channels still exist, the reverse of the order in BoardSetup,
  // and after its hardware has settled.
  if (powerSupply) {
    powerSupply->WaitHWReady();
    delete powerSupply;
    powerSupply = nullptr;
  }
  for (auto& t : timers)
    if (t.owned) {
      delete t.timer;
      t = {};
    }
  SpmiControllerRelease();
  SmbChannelRelease();
  delete dummySmb;
  dummySmb = nullptr;
  LPDPRelease();
  GeneralGpioDeinit();
  ChannelMappingRelease();
  if (tunableManager) {
    // Both tunable blocks get their earlier values back before the manager that holds them is
    // deleted.
    tunableManager->RestoreTunables(0);
    tunableManager->RestoreTunables(1);
    delete tunableManager;
    tunableManager = nullptr;
  }
  delete memoryDump;
  memoryDump = nullptr;
  if (algorithmHelperRelease) algorithmHelperRelease();
  // A configurator constructed later may have taken over the pointer; it must not be cleared by
  // the older one's end.
  if (instance == this) instance = nullptr;
}

// A null timer leaves the slot empty and not free, so ISPTimerGet passes over it. A slot number
// beyond the table is ignored.
void CSystemConfigurator::ISPTimerInstall(unsigned long slot, CISPTimer* timer) {
  if (slot >= kTimers) return;
  timers[slot].timer = timer;
  timers[slot].free = timer != nullptr;
}

// Lends the first free timer in slot order and marks it taken until ISPTimerReturn. The result is
// null when none is left, so the caller has to check it.
CISPTimer* CSystemConfigurator::ISPTimerGet() {
  for (auto& t : timers)
    if (t.timer && t.free) {
      t.free = false;
      return t.timer;
    }
  CFG_ERR("ISPTimerGet: NULL\n");
  return nullptr;
}

void CSystemConfigurator::ISPTimerReturn(CISPTimer* timer) {
  // A null pointer or a timer that is not in the table matches no slot and changes nothing.
  for (auto& t : timers)
    if (timer && t.timer == timer) {
      // One handed back still running would go on calling its last holder
      // and refuse the next holder's Start: stop it (which also drops its
      // callback) before it is lent again.
      timer->Stop();
      t.free = true;
    }
}

void CSystemConfigurator::ResetParams() {
  // This also forgets the last frequency and bandwidth sent, so the next request is compared with
  // the structure's defaults.
  sysConfig = sSysConfig{};
  statsMaster = -1;
  irRgb = 0;
  statsMasterMode = 0;
}

// Stores the default even while PMP control is disabled; the register write is then skipped. A
// nonzero mhz wins over control: (1, 480) requests 480 MHz, while (1, 0) requests entry 1 of the
// clock table, 427 MHz.
void CSystemConfigurator::DefaultISPClkControlSet(uint32_t control, uint32_t mhz) {
  sysConfig.defaultIspClock = control;
  sysConfig.defaultIspClockMHz = mhz;
  PMPFrequencyRequestDefault();
}

void CSystemConfigurator::PMPFrequencyRequestDefault() {
  if (sysConfig.defaultIspClockMHz) PMPFrequencyRequestMHz(sysConfig.defaultIspClockMHz);
  else PMPFrequencyRequest(sysConfig.defaultIspClock);
}

bool CSystemConfigurator::PMPControlSetup(sCIspPMPControlDescriptor const* f, sCIspPMPControlDescriptor const* b) {
  if (!f || !b || !PmpValid(*f) || !PmpValid(*b)) {
    CFG_ERR("PMP registers [0x%llx, 0x%llx bit %u] refused: not in the performance manager's window\n",
            static_cast<unsigned long long>(f ? f->request : 0), static_cast<unsigned long long>(f ? f->doorbell : 0),
            f ? f->bit : 0);
    // A refused pair also switches off control that an earlier valid pair had enabled, so later
    // requests write nothing.
    pmpControlEnabled = false;
    return false;
  }
  pmpFrequency = *f;
  pmpBandwidth = *b;
  pmpControlEnabled = true;
  // Needs the enable flag set just above, as the request returns at once without it. Clock 0 asks
  // for 300 MHz.
  PMPFrequencyRequest(0);
  return true;
}

void CSystemConfigurator::PmpWrite(sCIspPMPControlDescriptor const& d, uint32_t value) {
  // The value must be in the request register before the doorbell announces it. A descriptor with
  // bit 5 rings with 0x20.
  soc::Write32(d.request | kPmpHigh, value);
  soc::Write32(d.doorbell | kPmpHigh, 1u << d.bit);
}

// Takes a clock index, not a frequency: 0, 1 and 2 mean 300, 427 and 533 MHz. Another index is
// logged and falls back to 300.
void CSystemConfigurator::PMPFrequencyRequest(uint32_t clock) {
  if (!pmpControlEnabled) return;
  static constexpr uint32_t kMHz[3] = {300, 427, 533};
  uint32_t mhz = 300;
  if (clock < 3) mhz = kMHz[clock];
  else CFG_ERR("ISP_CLOCK_UNDEFINED !!\n");
  if (mhz == sysConfig.currentMHz) return;
  PmpWrite(pmpFrequency, mhz);
  sysConfig.currentMHz = mhz;
}

void CSystemConfigurator::PMPFrequencyRequestMHz(uint32_t mhz) {
  if (!pmpControlEnabled) return;
  uint16_t const dither = sysConfig.freqDitherMode;
  if (mhz == sysConfig.currentMHz && dither == sysConfig.lastDither) return;
  // The frequency sits in the low half and the dither mode in the high half: 427 MHz with dither 3
  // is 0x000301AB.
  PmpWrite(pmpFrequency, mhz | (uint32_t{dither} << 16));
  sysConfig.currentMHz = mhz;
  sysConfig.lastDither = dither;
}

void CSystemConfigurator::PMPBandWidthRequest(int read, int write) {
  // Summed as the register words are, without a signed overflow.
  sysConfig.totalBandwidth = static_cast<uint32_t>(read) + static_cast<uint32_t>(write);
  if (!pmpControlEnabled) return;
  if (static_cast<uint32_t>(read) == sysConfig.rBWR && static_cast<uint32_t>(write) == sysConfig.wBWR) return;
  sysConfig.rBWR = static_cast<uint32_t>(read);
  sysConfig.wBWR = static_cast<uint32_t>(write);
  // Read goes in the low half and write in the high half, 16 bits apiece: read 100 and write 50
  // give 0x00320064.
  PmpWrite(pmpBandwidth, (static_cast<uint32_t>(read) & 0xFFFF) | (static_cast<uint32_t>(write) << 16));
}

uint32_t CSystemConfigurator::IspHPerfBlockInit(unsigned long c, bool a, uint32_t streaming, bool d) {
  // No real-time resource manager in this firmware to ask which pipes are
  // in use: the same as the dual form.
  return IspHPerfBlockInitDual(c, a, streaming, d);
}

// Picks a tunable mode and loads it into both blocks. The performance mode decides first;
// otherwise the streaming mode does, with channels 0, 1 and 4 using different sets from the rest.
// Channel 3 with streaming 3 and performance mode 0 gives 3. The mode is returned even when there
// is no manager to load it.
uint32_t CSystemConfigurator::IspHPerfBlockInitDual(unsigned long c, bool, uint32_t streaming, bool d) {
  // The performance mode, then the streaming mode.
  uint32_t m = 0;
  uint32_t const perf = sysConfig.hPerfMode;
  bool const near = c < 2 || c == 4;
  if (perf == 7 || perf == 11 || perf == 13 || perf == 14) m = 4;
  else if (perf == 15) m = 5;
  else if (streaming == 1) m = near ? 0 : 2;
  else if (streaming == 3) m = near ? 1 : 3;
  // This flag overrides whatever the performance and streaming modes chose.
  if (d) m = 6;
  if (TunableManager* tm = TunableManager::GetInstance()) {
    tm->LoadTunables(0, m);
    tm->LoadTunables(1, m);
  }
  return m;
}

uint32_t CSystemConfigurator::IspHPerfBlockInitFlags(unsigned long, bool a, bool b, bool d) {
  // Both flags give 0, a alone 8, b alone 7 and neither 1.
  uint32_t m = a && b ? 0 : a ? 8 : b ? 7 : 1;
  if (d) m = 6;
  if (TunableManager* tm = TunableManager::GetInstance()) {
    tm->LoadTunables(0, m);
    tm->LoadTunables(1, m);
  }
  return m;
}

void CSystemConfigurator::StaticTunablesCheck() {
  if (TunableManager* tm = TunableManager::GetInstance()) tm->StaticTunablesCheck();
}

void CSystemConfigurator::IspHPerfBlockReset() {
  if (TunableManager* tm = TunableManager::GetInstance()) tm->ReLoadAllTunables();
}

void CSystemConfigurator::LoadRawReprocessingTunables(unsigned long) {
  if (TunableManager* tm = TunableManager::GetInstance()) {
    // Raw reprocessing runs on the restored values of both blocks rather than on a mode of its
    // own.
    tm->RestoreTunables(0);
    tm->RestoreTunables(1);
  }
}

uint32_t CSystemConfigurator::GetRTBWR(unsigned long channel, uint32_t& read, uint32_t& write) const {
  // Zeroed first, so the outputs are defined on a chip without a tunable manager.
  read = write = 0;
  TunableManager const* tm = TunableManager::GetInstance();
  return tm ? tm->GetRTBWR(channel, read, write) : 0;
}

uint32_t CSystemConfigurator::GetRTBWR(uint32_t& read, uint32_t& write) const {
  read = write = 0;
  TunableManager const* tm = TunableManager::GetInstance();
  return tm ? tm->GetRTBWR(read, write) : 0;
}

uint32_t CSystemConfigurator::ConfigRTDma(unsigned long channel, uint32_t dma, uint32_t width, uint32_t bpp,
                                          float time) {
  // Bits to whole bytes: a width of 4032 at 10 bits is 40320 bits, or 5040 bytes. Over a time of
  // 1000 that is 5.04, and the 0.99 added below makes the truncated rate 6, so a rate is not
  // understated.
  uint32_t const bytes = (width * bpp) >> 3;
  // A time of 0 or less (or not a number) has no rate; one too short for
  // a 32-bit rate gets the largest.
  double const exact = time > 0 ? static_cast<double>(bytes / time) + 0.99 : 0.0;
  // The bound is tested before the cast, because converting a double beyond the 32-bit range is
  // undefined.
  uint32_t const rate = exact >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(exact);
  if (TunableManager* tm = TunableManager::GetInstance()) tm->ConfigRTDma(channel, true, dma, rate);
  return rate;
}

// Debug entry selected by a number: 1010 changes a virtual channel's AUX, 9910 sets a GPIO, 9911
// prints one and 9918 prints GPIO information or values. Unknown codes do nothing, and the result
// is 0 even for a refused argument.
int CSystemConfigurator::SpecialFn(uint32_t code, int64_t a, int64_t b, int64_t) {
  if (code == 1010) {
    // The sign is tested before the unsigned comparison, and a missing table is refused along with
    // a bad row.
    if (a < 0 || static_cast<uint64_t>(a) >= totVCs || !vcList) {
      CFG_ERR("SpecialFn 1010: row %lld is not one of the board's %llu\n", static_cast<long long>(a),
              static_cast<unsigned long long>(totVCs));
      return 0;
    }
    vcList[a].connectivity.AUX = static_cast<int32_t>(b);
    CLogger::Print("vcList[%d].connectivity.AUX = %d\n", static_cast<int>(a), static_cast<int>(b));
  } else if (code == 9910 || code == 9911) {
    if (a < 0 || a > 0x7FFFFFFF) {
      CFG_ERR("SpecialFn %u: gpio %lld refused\n", code, static_cast<long long>(a));
      return 0;
    }
    if (code == 9910) GpioSet(static_cast<int>(a), b != 0);
    else CLogger::Print("gpio(%d) = %d\n", static_cast<int>(a), static_cast<int>(GpioRead(static_cast<int>(a))));
  } else if (code == 9918) {
    if (a == kGpioInfoSelector) {
      GpioInfo();
    } else if (a == kGpioValuesSelector) {
      for (int line = 0; line < gpio.lineCount; ++line)
        CLogger::Print("gpio(%02d) = %d\n", line, static_cast<int>(GpioRead(line)));
    }
  }
  return 0;
}

int CSystemConfigurator::Info() const {
  CLogger::Print("statsMS=%d,IR-RGB=%d,rBWR=%d,wBWR=%d MBs,PMPCtrlEn=%d\n", statsMaster, static_cast<int>(irRgb),
                 static_cast<int>(sysConfig.rBWR), static_cast<int>(sysConfig.wBWR), pmpControlEnabled ? 1 : 0);
  for (uint64_t r = 0; vcList && r < totVCs; ++r) {
    sVirtualChannelConnectivity const& v = vcList[r];
    sConnectivity const& c = v.connectivity;
    char name[33] = {};
    // The precision limits the read to 32 characters, and the 33rd byte of the buffer holds the
    // terminator.
    std::snprintf(name, sizeof name, "%.32s", c.name);
    CLogger::Print("   VC (%d) %-12sI2C(sensor %2d focus %2d strobeA %2d strobeB %2d), MultiC %2d, SIF %2d, MIPI %2d\n",
                   v.index, name, c.i2cSensor, c.i2cFocus, c.i2cStrobeA, c.i2cStrobeB, v.multiChannel, c.SIF, c.MIPI);
  }
  for (uint64_t g = 0; multiChannelList && g < totMultiChannels; ++g) {
    sMultiChannelGroup const& m = multiChannelList[g];
    char line[256];
    int n = std::snprintf(line, sizeof line, "MultiC (#%zu): tot %zu, Master %d Master3A %d ( ", static_cast<size_t>(g),
                          static_cast<size_t>(m.count), m.master, m.master3A);
    // At most three members are read, whatever count says. Since snprintf returns the length it
    // wanted, n is also kept below 240 to leave room for the closing bracket.
    for (uint64_t k = 0; k < m.count && k < 3 && n > 0 && n < 240; ++k)
      n += std::snprintf(line + n, sizeof line - n, "%d, ", m.members[k]);
    std::snprintf(line + n, sizeof line - n, ")\n");
    CLogger::Print("   %s", line);
  }
  return 0;
}

// --- The ISP clocks -------------------------------------------------------------------------

void CSystemConfigurator::IspClockInit() {
  IspSensorInputClockInit(0, 18, false);
  IspSensorInputClockInit(1, 18, false);
}

int CSystemConfigurator::IspSensorInputClockInit(uint32_t clock, uint32_t frequency, bool) {
  // The bool parameter is ignored, and 0 is returned without a result from the driver.
  CConfigDrv::Instance(nullptr)->SensorClockEnable(clock, true, frequency);
  return 0;
}

// The free function of the same name comes here once an instance exists and asks the driver
// directly before that, so both routes give the same answer.
uint32_t CSystemConfigurator::IspTimestampFrequency() { return CConfigDrv::Instance(nullptr)->IspTimestampFrequency(); }
uint32_t CSystemConfigurator::IspTimerFrequency() { return CConfigDrv::Instance(nullptr)->IspTimerFrequency(); }
uint32_t CSystemConfigurator::IspSMBFrequency() { return CConfigDrv::Instance(nullptr)->IspSMBFrequency(); }
void CSystemConfigurator::IspClockOff() { CConfigDrv::Instance(nullptr)->IspClockOff(); }

uint64_t CSystemConfigurator::ClockToMicroSecondConvert(uint32_t ticks) {
  return CConfigDrv::Instance(nullptr)->ClockToMicroSecondConvert(ticks);
}
