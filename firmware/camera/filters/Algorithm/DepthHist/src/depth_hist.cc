#include "camera/depth_hist.h"

#include <cstring>

#include "camera/power_supply.h"
#include "camera/strobe_driver.h"
#include "camera/tof_sensor.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {
template <typename T>
T Get(uint8_t const* a, unsigned at) {
  T v;
  std::memcpy(&v, a + at, sizeof v);
  return v;
}
}  // namespace

CDepthHistProc::CDepthHistProc(char const* name, CObject* parent, int priority)
    : CAFilterBase(name, parent, priority, 1, 1, 1) {
  Initialization();
  spawned = Spawn(kStack, 0, nullptr, false) == 0;
}

CDepthHistProc::~CDepthHistProc() = default;

int CDepthHistProc::Info() const {
  int n = CAFilterBase::Info();
  n += Outputter()("  enabled %d\n", mEnabled ? 1 : 0);
  return n;
}

// --- wrappers ----------------------------------------------------------------------------

unsigned int CDepthHistProc::EnableSet(bool on) {
  uint8_t const a[2] = {1, static_cast<uint8_t>(on ? 1 : 0)};
  return CmdPostAF(kDHPCmdEnableSet, a, sizeof a, -1);
}

unsigned int CDepthHistProc::EnableGet(bool* on) {
  uint8_t a[2] = {1, 0};
  unsigned int const r = CmdPostAF(kDHPCmdEnableGet, a, sizeof a, -1, a, sizeof a);
  if (r == 0 && on) *on = a[1] != 0;
  return r;
}

unsigned int CDepthHistProc::TaskPrioritySet(unsigned int priority) {
  uint8_t a[8] = {1};
  std::memcpy(a + 4, &priority, 4);
  return CmdPostAF(kDHPCmdTaskPrioritySet, a, sizeof a, -1);
}

unsigned int CDepthHistProc::SetupDeviceByChannel(unsigned int channel, CTOFSensor* sensor, CStrobeDriver* strobe) {
  uint8_t a[32] = {};
  uint64_t const c = channel, s = reinterpret_cast<uintptr_t>(sensor), p = reinterpret_cast<uintptr_t>(strobe);
  std::memcpy(a, &c, 8);
  a[8] = 1;
  std::memcpy(a + 16, &s, 8);
  std::memcpy(a + 24, &p, 8);
  return CmdPostAF(kDHPCmdSetupDevice, a, sizeof a, -1);
}

unsigned int CDepthHistProc::TofProjectorComplianceGet(unsigned long channel, sCIspTofProjectorCompliance* record) {
  uint8_t a[24] = {};
  uint64_t const c = channel, r = reinterpret_cast<uintptr_t>(record);
  std::memcpy(a, &c, 8);
  a[8] = 1;
  std::memcpy(a + 16, &r, 8);
  return CmdPostAF(kDHPCmdTofProjectorComplianceGet, a, sizeof a, -1);
}

unsigned int CDepthHistProc::HostComplianceGet(uint8_t* command, uint32_t length) {
  if (!command || length < kHostRecordSize) {
    YOMBLE_ERR(DbgLevelGet(), "%s: compliance reply area of %u bytes refused (%u needed)\n", Name(), length,
               kHostRecordSize);
    return kAFRefused;
  }
  sCIspTofProjectorCompliance rec{};
  unsigned int const r = TofProjectorComplianceGet(Get<uint32_t>(command, 8), &rec);
  std::memcpy(command + kHostRecordAt, &rec, sizeof rec);
  return r;
}

// --- commands ------------------------------------------------------------------------------

CAFilterBase::sCommand CDepthHistProc::CommandFind(unsigned long id) {
  static constexpr unsigned long kMin[kDHPCmdLast + 1] = {1, 1, 1, 12, 12, 0, 2, 2, 8, 24, 32};
  if (id > kDHPCmdLast || id == kDHPCmdReset2) return {};
  // 9 and 10 carry addresses (and a channel where the flag would be).
  bool const pointer = id == kDHPCmdTofProjectorComplianceGet || id == kDHPCmdSetupDevice;
  return {&CDepthHistProc::Handle, kMin[id], pointer};
}

unsigned int CDepthHistProc::Handle(CAFilterBase* f, unsigned long id, unsigned long, void* args) {
  return static_cast<CDepthHistProc*>(f)->Command(id, static_cast<uint8_t*>(args));
}

unsigned int CDepthHistProc::Command(unsigned long id, uint8_t* a) {
  switch (id) {
    case kAlgoFilterCmdReset: return 0;
    case kAlgoFilterCmdUpdateSuspend: bUpdateSuspended = true; return 0;
    case kAlgoFilterCmdUpdateResume: bUpdateSuspended = false; return 0;
    case kAlgoFilterCmdPropertyWrite:
    case kAlgoFilterCmdPropertyRead: return 0;  // no properties
    case kDHPCmdEnableSet: mEnabled = a[1] != 0; return 0;
    case kDHPCmdEnableGet: a[1] = mEnabled ? 1 : 0; return 0;
    case kDHPCmdTaskPrioritySet: {
      // Only the kernel's task priorities are taken.
      uint32_t const p = Get<uint32_t>(a, 4);
      if (p < 1 || p > 255 || !TaskId()) return kAFRefused;
      KS_defpriority(TaskId(), static_cast<int>(p));
      return 0;
    }
    case kDHPCmdTofProjectorComplianceGet: {
      auto* rec = reinterpret_cast<sCIspTofProjectorCompliance*>(static_cast<uintptr_t>(Get<uint64_t>(a, 16)));
      if (!rec) return kAFRefused;
      return Compliance(Get<uint64_t>(a, 0), rec);
    }
    case kDHPCmdSetupDevice:
      mpImageSensor = reinterpret_cast<CTOFSensor*>(static_cast<uintptr_t>(Get<uint64_t>(a, 16)));
      mpStrobeDriver = reinterpret_cast<CStrobeDriver*>(static_cast<uintptr_t>(Get<uint64_t>(a, 24)));
      return 0;
    default: return kAFRefused;
  }
}

unsigned int CDepthHistProc::Compliance(uint64_t ch, sCIspTofProjectorCompliance* rec) {
  std::memset(rec, 0, sizeof *rec);
  if (!mpImageSensor || !mpStrobeDriver) {
    // Nothing to ask before the devices are bound: a cleared record that
    // says "not streaming", and a failure.
    rec->tofMode = kTofModeNotStreaming;
    YOMBLE_ERR(DbgLevelGet(), "%s: projector compliance before device set-up\n", Name());
    return kAFRefused;
  }
  // 2. The sensor's mode, asked before any rail is switched.
  if (mpImageSensor->TofStreamingGet()) {
    float v = 0;
    mpImageSensor->MiscOutputParamGet(static_cast<eTofOutputParam>(0), &v, 4);
    rec->tofMode = static_cast<uint8_t>(static_cast<int32_t>(v));
    mpImageSensor->MiscOutputParamGet(static_cast<eTofOutputParam>(1), &rec->tofParam1, 4);
    mpImageSensor->MiscOutputParamGet(static_cast<eTofOutputParam>(2), &rec->tofParam2, rec->tofMode);
  } else {
    rec->tofMode = kTofModeNotStreaming;
  }
  // 3. Rails 0 and 3 on for the readings when the channel is not all on.
  CPowerSupply* const power = CPowerSupply::instance;
  bool switched = false;
  if (power && !power->IsPowerOn(ch, ePowerRailAll)) {
    power->TurnOnPower(ch, ePowerRailSensor);
    power->TurnOnPower(ch, ePowerRailStrobe);
    switched = true;
  }
  // 4-5.
  rec->sensorTemperature = static_cast<float>(mpImageSensor->SensorTemperatureReadGet());
  mpStrobeDriver->TofGetProjectorCompliance(rec);
  // 6. The supply's outputs (the supplies of this system supply none and
  // say so): the bytes stay 0.
  if (power)
    for (int output = 0; output < 3; ++output) power->MiscOutputParamGet();
  // 7.
  if (switched) {
    power->TurnOffPower(ch, ePowerRailSensor);
    power->TurnOffPower(ch, ePowerRailStrobe);
  }
  return 0;
}

// --- the buffer loop -----------------------------------------------------------------------

void CDepthHistProc::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers,
                                     unsigned long extraLength, void* extra) {
  if (input == 0 && mEnabled) {
    // The capture sends at least three buffers; a shorter set prints a null address.
    void const* third = count > 2 && buffers[2] ? buffers[2]->Data(0) : nullptr;
    CLogger::Print("DHP %s buffers received %p\n", Name(), third);
    CBuffer* const out = Pool(0) ? Pool(0)->Get(0) : nullptr;
    if (out) {
      out->PayloadSet(out->Size(0));
      out->WriteBack();
      yombleMsg m{};
      m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      m.ref.count = 1;
      m.ref.buffers[0] = out;
      OutputPost(0, &m, 0);
      out->Release(false, false);
    }
  }
  CIOObject::BufferProcessor(input, count, buffers, extraLength, extra);
}
