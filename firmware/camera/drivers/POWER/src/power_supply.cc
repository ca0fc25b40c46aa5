// The power-supply base: requests become messages on "PMUCmdPipe", the
// task carries them out one at a time in the order posted, a waiting
// caller resumes on its own client semaphore once its request (and so
// every earlier one) is done. The bookkeeping (device bits, rail flags,
// switch-on time codes) is written by the task only.
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/device_driver.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/message.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

CPowerSupply* CPowerSupply::instance = nullptr;

namespace {

constexpr int kTaskPriority = 55;
constexpr unsigned long kTaskStack = 1024;
constexpr int kPipeDepth = 8;
constexpr uint32_t kTokenBase = 0xAA550000;
// How long a request waits for room in the pipe and, when its caller
// waits, for the task to carry it out, in kernel ticks. A request takes
// tens of ticks (its chip writes and their 2- to 10-tick settles; a camera
// bus held low is given up after 300 polls of 2 ticks) and at most eight
// are queued ahead of it: 10 s is only passed by a task that no longer
// runs its requests.
constexpr TICKS kRequestTicks = 10000;
// Token low bits 3-0x0A are fields 0-7, 1 and 2 fields 8 and 9.
int FieldOf(uint32_t token) {
  if ((token & 0xFFFF0000u) != kTokenBase) return -1;
  uint32_t const t = token & 0xFFFF;
  if (t >= 3 && t <= 0x0A) return static_cast<int>(t - 3);
  if (t == 1 || t == 2) return static_cast<int>(t + 7);
  return -1;
}

}  // namespace

int32_t const CPowerSupply::kRailTable[kChannels][4] = {
    {0x01, 0x01, -1, 0x20},
    {0x02, 0x02, -1, 0x20},
    {0x04, 0x04, -1, -1},
    {0x08, 0x08, -1, 0x10},
};

CPowerSupply::CPowerSupply(char const* name, CObject* parent, uint32_t id) : CObject(name, parent), driverId(id) {
  epoch = KS_inqtime();
  for (uint64_t& t : powerOnTimeCode) t = kOff;
  for (long& c : clients) c = DriverSemaTake();
  ready = DriverSemaTake();
  pipe = new CPipe("PMUCmdPipe", this, kPipeDepth);
  pipe->AttachFilter(this);
}

CPowerSupply::~CPowerSupply() {
  StopTask();
  delete pipe;
  for (long c : clients) DriverSemaReturn(c);
  DriverSemaReturn(ready);
  if (instance == this) instance = nullptr;
}

void CPowerSupply::StopTask() {
  if (!task) return;
  // Everything queued is finished first.
  Cmd(kWaitHWReady, 0, 0, true);
  if (CTaskPool::instance) CTaskPool::instance->Terminate(task);
  task = 0;
  if (instance == this) instance = nullptr;
}

// --- Requests ------------------------------------------------------------------------

int CPowerSupply::Cmd(uint32_t code, uint64_t a, uint64_t b, bool wait) {
  yombleMsg msg;
  std::memset(&msg, 0, sizeof msg);
  msg.header = yombleMsg::Header(eYombleMsgCmd, 0, yombleMsg::kPayload);
  msg.cmd.code = code;
  std::memcpy(msg.cmd.args, &a, sizeof a);
  std::memcpy(msg.cmd.args + 8, &b, sizeof b);
  if (!wait) return Post(msg);
  int index = -1;
  for (unsigned k = 0; k < kClients; ++k) {
    // A request given up on is answered late: its signal is taken here,
    // so that it does not answer a later request on the same semaphore.
    if (owed[k] && KS_inqsema(clients[k]) == SEMA_DONE) {
      KS_pend(clients[k]);
      owed[k] = false;
    }
    if (index < 0 && clients[k] && !owed[k] && KS_inqsema(clients[k]) == SEMA_PENDING) index = static_cast<int>(k);
  }
  if (index < 0) {
    CLogger::Print("ERR: %s: all %u client semaphores wait, request %u refused\n", Name(), kClients, code);
    return -1;
  }
  msg.cmd.code |= kWaitFlag;
  msg.data[yombleMsg::kPayload - 1] = static_cast<uint8_t>(index);
  if (Post(msg) != 0) return -1;
  if (KS_waitt(clients[index], kRequestTicks) == RC_GOOD) return 0;
  owed[index] = true;
  CLogger::Print("ERR: %s: request %u not done in %ld ms\n", Name(), code, static_cast<long>(kRequestTicks));
  return -1;
}

int CPowerSupply::Post(yombleMsg const& msg) {
  if (pipe->Post(&msg, kRequestTicks) == 0) return 0;
  CLogger::Print("ERR: %s: request %u not queued in %ld ms\n", Name(), msg.cmd.code & 0x7FFF,
                 static_cast<long>(kRequestTicks));
  return -1;
}

int CPowerSupply::Init() { return Cmd(kInit, 0, 0, true); }
int CPowerSupply::Reset() { return Cmd(kReset, 0, 0, true); }
int CPowerSupply::WaitHWReady() { return Cmd(kWaitHWReady, 0, 0, true); }
int CPowerSupply::TurnOnAllRail() { return Cmd(kTurnOnAllRail, 0, 0, false); }
int CPowerSupply::TurnOffAllRail() { return Cmd(kTurnOffAllRail, 0, 0, true); }
int CPowerSupply::TurnOffSelRail(uint32_t mask, uint64_t count) { return Cmd(kTurnOffSelRail, mask, count, true); }

int CPowerSupply::TurnOnPower(uint64_t channel, uint32_t rail) {
  // A virtual channel whose power word carries all of 0x0D1AC000 names its
  // power channel in the low 12 bits.
  if (sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel & 0x7FFFFFFF)))
    if ((c->powerChannel & 0x0D1AC000u) == 0x0D1AC000u) channel = c->powerChannel & 0xFFF;
  if (channel >= kChannels || rail > ePowerRailAll) {
    CLogger::Print("ERR: %s: TurnOnPower channel %llu rail %u out of range, nothing switched\n", Name(),
                   static_cast<unsigned long long>(channel), rail);
    return 0;
  }
  // A request the task did not carry out in time switched nothing yet.
  return Cmd(kTurnOnPower, channel, rail, true) == 0 ? 1 : 0;
}

int CPowerSupply::TurnOffPower(uint64_t channel, uint32_t rail) {
  if (channel >= kChannels || rail > ePowerRailAll) {
    CLogger::Print("ERR: %s: TurnOffPower channel %llu rail %u out of range, nothing switched\n", Name(),
                   static_cast<unsigned long long>(channel), rail);
    return 0;
  }
  return Cmd(kTurnOffPower, channel, rail, true) == 0 ? 1 : 0;
}

int CPowerSupply::TurnOnDevicePower(uint32_t bitfield) {
  Cmd(kTurnOnDevicePower, bitfield, 0, false);
  return 1;
}

int CPowerSupply::TurnOffDevicePower(uint32_t bitfield) {
  Cmd(kTurnOffDevicePower, bitfield, 0, false);
  return 1;
}

// --- Direct operations -----------------------------------------------------------------

bool CPowerSupply::IsPowerOn(uint64_t channel, uint32_t rail) const {
  if (channel >= kChannels || rail > ePowerRailAll) return false;
  if (rail < kRails) return railOn[channel][rail] != 0;
  for (uint8_t f : railOn[channel])
    if (!f) return false;
  return true;
}

int CPowerSupply::RegisterDevice(CObject* device, uint64_t channel, uint32_t rail) {
  if (channel >= kChannels || rail >= kRails) {
    CLogger::Print("ERR: %s: RegisterDevice channel %llu rail %u out of range\n", Name(),
                   static_cast<unsigned long long>(channel), rail);
    return 0;
  }
  devices[channel][rail] = device;
  return 1;
}

uint64_t CPowerSupply::GetPowerOnTimeCode(uint32_t bit) const { return bit < kTimeCodes ? powerOnTimeCode[bit] : kOff; }

void CPowerSupply::WaitTaskReady() {
  // The task signals once that it runs; the signal is given back at once,
  // so that every later wait (the board's set-up waits again before its
  // second request on some boards) passes instead of waiting for ever.
  // A task that did not start (none could be had) fails every waiting
  // request after its bound, and so this wait.
  if (KS_waitt(ready, kRequestTicks) != RC_GOOD) {
    CLogger::Print("ERR: %s: the task did not start in %ld ms\n", Name(), static_cast<long>(kRequestTicks));
    return;
  }
  KS_signal(ready);
}

void CPowerSupply::Run() {
  if (task || !CTaskPool::instance) return;
  task = CTaskPool::instance->Spawn("PowerSupplyDrvTask", kTaskPriority, kTaskStack, &CPowerSupply::TaskEntry, this,
                                    false);
}

void CPowerSupply::PowerRailMapping(void const* descr, sPowerRailInfo* info) const {
  if (!descr || !info) return;
  auto const* pair = static_cast<sPowerRailDescr const*>(descr);
  for (; pair->token != sPowerRailDescr::kEnd; ++pair) {
    int const field = FieldOf(pair->token);
    if (field < 0) {
      CLogger::Print("Unsupported power rail token %x\n", pair->token);
      continue;
    }
    info->lines[field] = static_cast<uint16_t>(pair->value);
  }
}

void CPowerSupply::ForceTurnOnPowerRail(bool on, sPowerRailDescr const* pair) const {
  if (!pair) return;
  for (; pair->token != sPowerRailDescr::kEnd; ++pair) {
    if (FieldOf(pair->token) < 0) {
      CLogger::Print("Unsupported power rail token %x\n", pair->token);
      continue;
    }
    if (CSystemConfigurator::instance) CSystemConfigurator::instance->GpioSet(static_cast<int>(pair->value), on);
  }
}

uint32_t CPowerSupply::ConvertWithTable(int32_t const table[kChannels][4], uint64_t channel, uint32_t rail) {
  if (channel >= kChannels) return 0;
  if (rail == ePowerRailFlash) return 0x40;
  if (rail > ePowerRailAll) return 0;
  uint32_t all = 0;
  for (int r = 0; r < 4; ++r)
    if (table[channel][r] >= 0) all |= static_cast<uint32_t>(table[channel][r]);
  if (rail < 4 && table[channel][rail] >= 0) return static_cast<uint32_t>(table[channel][rail]);
  return all;
}

// --- The unsupported optional operations ----------------------------------------------------

namespace {
int NotSupported(CObject const* o, char const* what) {
  CLogger::Print("%s: %s Not Supported\n", o->Name(), what);
  return 0;
}
}  // namespace

int CPowerSupply::MeasurementsReadGet(void*) { return 0; }
int CPowerSupply::GetState() { return NotSupported(this, "GetState"); }
int CPowerSupply::GetBoardInfo(uint32_t*, uint32_t*) { return NotSupported(this, "GetBoardInfo"); }
int CPowerSupply::MiscOutputSet(ePowerOutputSrc, float, int, unsigned long) {
  return NotSupported(this, "MiscOutputSet");
}
int CPowerSupply::MiscOutputParamGet() { return NotSupported(this, "MiscOutputParamGet"); }
uint32_t CPowerSupply::ManualConversionRead(uint16_t, uint16_t) {
  return static_cast<uint32_t>(NotSupported(this, "ManualConversionRead"));
}
int CPowerSupply::GetPowerRail(uint64_t, uint32_t, void const**) { return NotSupported(this, "GetPowerRail"); }

int CPowerSupply::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  n += out("  Class: CPowerSupply\n");
  n += out("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
  return n;
}

// --- Task side -----------------------------------------------------------------------------

double CPowerSupply::Seconds() const { return static_cast<double>(KS_inqtime() - epoch) / 1000.0; }

void CPowerSupply::Trace(uint32_t id) {
  CLogger::Print("[PowerSupply] trace %u\n", id);
  if (CSystemConfigurator::tracePost) CSystemConfigurator::tracePost(id);
}

void CPowerSupply::ShutdownPin(unsigned camera, uint32_t value) const {
  if (!CSystemConfigurator::instance || camera >= kChannels) return;
  soc::Write32(kGpioBase + CSystemConfigurator::GetDeviceSensorResetMap(camera), value);
}

void CPowerSupply::ClockPin(unsigned camera, uint32_t value) const {
  if (!CSystemConfigurator::instance || camera >= kChannels) return;
  soc::Write32(kGpioBase + CSystemConfigurator::GetDeviceSensorClockMap(camera), value);
}

uint32_t CPowerSupply::ShutdownPinRead(unsigned camera) const {
  if (!CSystemConfigurator::instance || camera >= kChannels) return 0;
  return soc::Read32(kGpioBase + CSystemConfigurator::GetDeviceSensorResetMap(camera));
}

void CPowerSupply::StampOn(uint32_t bitfield, uint32_t bits) {
  uint64_t const now = KS_inqtime();
  for (unsigned b = 0; b < 6; ++b)
    if ((bitfield & bits) & (1u << b)) powerOnTimeCode[b] = now;
}

void CPowerSupply::StampOff(uint32_t bitfield, uint32_t bits) {
  for (unsigned b = 0; b < 6; ++b)
    if ((bitfield & bits) & (1u << b)) powerOnTimeCode[b] = kOff;
}

void CPowerSupply::ChannelFlags(uint64_t channel, uint32_t rail, bool on) {
  if (channel >= kChannels) return;
  if (rail == ePowerRailAll) {
    for (uint8_t& f : railOn[channel]) f = on;
  } else if (rail < kRails) {
    railOn[channel][rail] = on;
  }
}

void CPowerSupply::sendScript(uint32_t count, sConfigScript const* script) {
  if (!script) return;
  for (uint32_t k = 0; k < count; ++k) {
    sConfigScript const& e = script[k];
    switch (e.command) {
      case 0:
      case 1: ScriptChipWrite(e.argument, e.value); break;
      case 17: KS_delay(0, e.value); break;
      case 18: ShutdownPin(e.argument, e.value); break;
      case 19: ClockPin(e.argument, e.value); break;
      case 20:
        if (CSystemConfigurator::instance) CSystemConfigurator::instance->GpioSet(e.argument, e.value != 0);
        break;
      case 255: return;
      default:
        if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("%s: unknown script cmd %x\n", ScriptOwner(), e.command);
        break;
    }
  }
}

int CPowerSupply::CmdTurnOnPower(uint64_t channel, uint32_t rail) {
  uint32_t const bits = ConvertPowerRailBitfields(channel, rail);
  int const result = setCameraEnable(bits, true) ? 1 : 0;
  lastSwitchOnOk = CmdTurnOnDevicePower(bits) != 0;
  // A camera left off (a shorted supply, a stuck bus) keeps its flags
  // clear, so that IsPowerOn tells the truth.
  ChannelFlags(channel, rail, lastSwitchOnOk);
  return result;
}

void CPowerSupply::CmdTurnOffPower(uint64_t channel, uint32_t rail) {
  uint32_t const bits = ConvertPowerRailBitfields(channel, rail);
  CmdTurnOffDevicePower(bits);
  setCameraEnable(bits, false);
  ChannelFlags(channel, rail, false);
}

int CPowerSupply::CmdTurnOnAllRail() {
  lastSwitchOnOk = CmdTurnOnDevicePower(0xFFFFFFFF) != 0;
  for (auto& channel : railOn)
    for (uint8_t& f : channel) f = 1;
  return 0;
}

void CPowerSupply::CmdTurnOffAllRail() {
  for (uint64_t c = 0; c < kChannels; ++c) {
    CmdTurnOffDevicePower((ConvertPowerRailBitfields(c, ePowerRailAll) & 0xFFFFFF) | static_cast<uint32_t>(c << 24));
    ChannelFlags(c, ePowerRailAll, false);
  }
}

void CPowerSupply::CmdTurnOffSelRail(uint32_t mask, uint64_t count) {
  for (uint64_t c = 0; c < count && c < kChannels; ++c) {
    if (!((mask >> c) & 1)) continue;
    CmdTurnOffDevicePower((ConvertPowerRailBitfields(c, ePowerRailAll) & 0xFFFFFF) | static_cast<uint32_t>(c << 24));
    ChannelFlags(c, ePowerRailAll, false);
  }
  setCameraEnable(0, false);
}

void CPowerSupply::TaskEntry() {
  auto* s = static_cast<CPowerSupply*>(KS_inqtask_arg(0));
  if (s) s->Task();
}

void CPowerSupply::Task() {
  KS_signal(ready);
  instance = this;
  yombleMsg msg;
  for (;;) {
    if (pipe->Pend(&msg, -1) != 0) continue;
    Dispatch(msg);
    if (msg.cmd.code & kWaitFlag) {
      uint8_t const index = msg.data[yombleMsg::kPayload - 1];
      if (index < kClients) KS_signal(clients[index]);
    }
  }
}

void CPowerSupply::Dispatch(yombleMsg const& msg) {
  uint64_t a = 0, b = 0;
  std::memcpy(&a, msg.cmd.args, sizeof a);
  std::memcpy(&b, msg.cmd.args + 8, sizeof b);
  epoch = KS_inqtime();
  switch (msg.cmd.code & 0x7FFF) {
    case kInit: CmdInit(false); break;
    case kReset:
      for (uint64_t& t : powerOnTimeCode) t = kOff;
      std::memset(railOn, 0, sizeof railOn);
      cameraPowerBitEnable = 0;
      CmdInit(true);
      SpecialFnSupply(2780, 0, 0, 0);
      break;
    case kTurnOnPower: CmdTurnOnPower(a, static_cast<uint32_t>(b)); break;
    case kTurnOnDevicePower: lastSwitchOnOk = CmdTurnOnDevicePower(static_cast<uint32_t>(a)) != 0; break;
    case kTurnOffPower: CmdTurnOffPower(a, static_cast<uint32_t>(b)); break;
    case kTurnOffDevicePower: CmdTurnOffDevicePower(static_cast<uint32_t>(a)); break;
    case kTurnOnAllRail:
      CmdTurnOnAllRail();
      SpecialFnSupply(2780, 0, 0, 0);
      break;
    case kTurnOffSelRail: CmdTurnOffSelRail(static_cast<uint32_t>(a), b); break;
    case kTurnOffAllRail: CmdTurnOffAllRail(); break;
    default: break;  // 0 and unknown codes: only the reply
  }
}
