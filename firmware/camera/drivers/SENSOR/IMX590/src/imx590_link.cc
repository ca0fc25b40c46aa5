// The IMX590's link training (the sensor's own status registers and the
// receiver's lane status), its status check with the decoded faults, the
// debug hook and the dump of the whole register space to a host file.
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/debug_utility.h"
#include "camera/imx590.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

constexpr uint64_t kLaneStatusBase = 0x22BC20808ull, kLaneStatusStride = 0x40000;
constexpr uint32_t kLaneRetries = 4;
// The unit its error and warning lines name.
constexpr char kLinkUnit[] = "drivers/SENSOR/IMX590/IMX590RegSetting";

struct Fault {
  uint8_t value;
  char const* text;
};
constexpr Fault kTrainingFaults[] = {
    {0x11, "0x2C7: Full Link Training is NG (CR error)\n"},
    {0x12, "0x2C7: Full Link Training is NG (EQ error)\n"},
    {0x15, "0x2C7: Full Link Training is NG (Link Rate error)\n"},
    {0x21, "0x2C7: Test Automation is NG (CR error)\n"},
    {0x22, "0x2C7: Test Automation is NG (EQ error)\n"},
    {0x25, "0x2C7: Test Automation is NG (Link Rate error, Lane Count error)\n"},
    {0x36, "0x2C7: FAST_LT_NG_PARAM_ERROR\n"},
    {0x71, "0x2C7: AUX CH error in Link Training\n"},
    {0x72, "0x2C7: Lane Count error in Link Training\n"},
    {0x73, "0x2C7: Lane Swap error in Link Training\n"},
};
constexpr Fault kStates[] = {
    {'r', "0x2C4: State Reset\n"},         {'B', "0x2C4: State Boot\n"},
    {'V', "0x2C4: State VT-PLL Start\n"},  {'v', "0x2C4: State VT-PLL Stop\n"},
    {'O', "0x2C4: State OT-PLL Start\n"},  {'o', "0x2C4: State OT-PLL Stop\n"},
    {'R', "0x2C4: State Re-Training\n"},   {'L', "0x2C4: State Link-Training\n"},
    {'M', "0x2C4: State Link Maintenance\n"}, {'A', "0x2C4: State ALPM\n"},
    {'C', "0x2C4: State VC Change\n"},     {'G', "0x2C4: State PLL Agile\n"},
    {'D', "0x2C4: State Manual DPCD\n"},   {'Y', "0x2C4: State Standby\n"},
    {'E', "0x2C4: State Error\n"},
};
constexpr Fault kOutputs[] = {
    {0, "0x110: Not streaming, No Aux\n"},
    {1, "0x110: Not streaming\n"},
    {2, "0x110: No Aux\n"},
};

char const* TextOf(Fault const* table, size_t n, uint8_t value) {
  for (size_t k = 0; k < n; ++k)
    if (table[k].value == value) return table[k].text;
  return nullptr;
}

// The link registers the register check compares (ended by 0xFFFF).
constexpr uint16_t kLinkCheck[] = {0x022C, 1,    0x0211, 0x80, 0x0212, 0,    0x0214, 0x18, 0x0218, 0x0C, 0x021C, 0,
                                   0x021D, 0,    0x0228, 0x34, 0x0229, 0xBC, 0x022A, 0,    0x0270, 0x20, 0x0271, 0,
                                   0x0250, 1,    0x0251, 2,    0x0254, 3,    0x0255, 0xE8, 0x0256, 3,    0x0257, 0xE8,
                                   0x0264, 0x3E, 0x0267, 2,    0x0252, 2,    0x0260, 3,    0x0261, 0xE8, 0x0262, 3,
                                   0x0263, 0xE8, 0x02EC, 0,    0xD2B1, 0,    0xFFFF, 0};

}  // namespace

#define IMX590_LINK_ERR(...) \
  (DbgLevelGet() >= kDbgLevelError ? CLogger::Error("ERR: ", kLinkUnit, __LINE__, __VA_ARGS__) : 0)

uint32_t (*CImageSensorIMX590::sLaneStatusGet)(uint32_t) = nullptr;

bool CImageSensorIMX590::LinkInfo(sSensorBoardLink* link) const {
  return CSensorPower::LinkOf(SensorChannelGet(), link);
}

uint32_t CImageSensorIMX590::FullLinkTraining() {
  sSensorBoardLink link{};
  LinkInfo(&link);
  if (link.lanePolarity != 0) {
    Outputter()("%s: Swap Pol: 0x%x\n", "FullLinkTraining", link.lanePolarity);
    Write8(0x02D4, static_cast<uint8_t>(link.lanePolarity));
  }
  if (link.trainingWord == sSensorBoardLink::kFastTraining) return ManualFastLinkTraining(static_cast<int>(link.port));
  sCImageSensorConfig const* config = ConfigGet(static_cast<unsigned long>(mConfigIndex < 0 ? 0 : mConfigIndex));
  if (config && config->registerRow == 5 && IsEs1()) {
    static constexpr uint16_t kRow5[] = {0x485A, 0, 0x485B, 3, 0x485C, 3, 0x485D, 3, 0x485E, 3,
                                         0x485F, 2, 0x40C4, 0, 0x40C5, 0, 0x483D, 0, 0x01F6, 0};
    sendSensorConfig(sizeof kRow5 / 4, kRow5);
  }
  static constexpr uint16_t kOn[] = {0x0224, 1, 0x0225, 1, 0x0200, 1, 0x0210, 1};
  sendSensorConfig(sizeof kOn / 4, kOn);
  FlushNow();
  KS_delay(0, 8);
  uint8_t status[4] = {}, output = 0;
  RegRead(0x02C4, status, 4);
  RegRead(0x0110, &output, 1);
  if (status[0] == 'E' || status[1] || status[2] || status[3]) {
    IMX590_LINK_ERR("%s 0x02C4: %02x %02x %02x %02x, 0x110: %02x\n", "FullLinkTraining", status[0], status[1],
                    status[2], status[3], output);
    // A link the sensor reports broken is a failed training (streaming
    // goes on; the caller sees it).
    return 1;
  }
  return 0;
}

uint32_t CImageSensorIMX590::ManualFastLinkTraining(int port) {
  static constexpr uint16_t kList[] = {0x022C, 0, 0x0251, 0,    0xA598, 7, 0x021D, 0, 0x0218, 0x0C,
                                       0x0219, 0x0C, 0x0254, 4, 0x0255, 0x65, 0x0260, 4, 0x0261, 0x65,
                                       0x0224, 1, 0x0225, 1,    0x0210, 1};
  sendSensorConfig(sizeof kList / 4, kList);
  FlushNow();
  uint32_t const v = mHsOutputVoltage;
  if (v >= 200 && v <= 450) {
    uint8_t const code = static_cast<uint8_t>((v - 100) / 25);
    Write8(0x0218, code);
    Write8(0x0219, code);
    Outputter()("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x\n", IDGet(), static_cast<int>(v), code);
  } else {
    Outputter()("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n", IDGet(), static_cast<int>(v));
  }
  KS_delay(0, 1);
  auto lanes = [&](uint32_t want, char const* timeout) {
    uint32_t status = 0;
    for (uint32_t k = 0; k <= kLaneRetries; ++k) {
      if (k) KS_delay(0, 1);
      status = sLaneStatusGet ? sLaneStatusGet(static_cast<uint32_t>(port))
                              : soc::Read32(kLaneStatusBase + static_cast<uint64_t>(port) * kLaneStatusStride);
      if ((status & want) == want) return;
    }
    Outputter()(timeout, 0, status);
  };
  uint8_t back = 0;
  Write8(0xA598, 3);
  RegRead(0xA598, &back, 1);
  lanes(1, "Clk Recovery timeout(%d) LANE0_1_STATUS: 0x%x\n");
  Write8(0xA598, 2);
  RegRead(0xA598, &back, 1);
  lanes(7, "Symbol lock timeout(%d) LANE0_1_STATUS: 0x%x\n");
  Write8(0xA598, 0);
  RegRead(0xA598, &back, 1);
  uint8_t error = 0;
  if (RegRead(0x02C7, &error, 1) != 0 || error != 0) {
    IMX590_LINK_ERR("IMX590 LPDP Man fast link training has failed: 0x%02x\n", error);
    return 1;
  }
  uint8_t state = 0;
  RegRead(0x02C4, &state, 1);
  if (state == 'D') Outputter()("Manual DPCD RW State\n");
  if (state == 'L') Outputter()("Link Training State\n");
  if (state == 'D' || state == 'L' || state == 'M') {
    Outputter()("IMX590 Fast Link Training Passed: 0x%x\n", state);
    return 0;
  }
  IMX590_LINK_ERR("IMX590 LPDP fast link training has failed: 0x%02x\n", state);
  return 1;
}

uint32_t CImageSensorIMX590::ValidateConfig() {
  uint8_t s[4] = {}, output = 0;
  RegRead(0x02C4, s, 4);
  uint32_t const r = RegRead(0x0110, &output, 1);
  if (r != 0) {
    Outputter()("IMX590 I2C error! (%x)\n", r);
    return kFaultLink;
  }
  Outputter()("IMX590 (%x): Stat 0x2C4=0x%x 0x2C5=0x%x 0x2C6=0x%x 0x2C7=0x%x 0x110=0x%x VBD=%f,%llu\n", 0u, s[0],
              s[1], s[2], s[3], output, static_cast<double>(mVbdMean), static_cast<unsigned long long>(mVbdCount));
  uint32_t mask = 0;
  if (s[1] || s[2] || s[3]) mask |= kFaultLink;
  if (s[1]) Outputter()("IMX590 Fault Decode %s", s[1] <= 0xF5 ? "0x2C5: AUX Read Error\n" : "0x2C5: AUX Write Error\n");
  if (s[2]) Outputter()("IMX590 Fault Decode %s", "0x2C6: Last Link Training is NG\n");
  if (char const* t = TextOf(kTrainingFaults, sizeof kTrainingFaults / sizeof *kTrainingFaults, s[3]))
    Outputter()("IMX590 Fault Decode %s", t);
  if (!mStreaming) {
    Outputter()("IMX590 Not streaming, Skipping state checks!\n");
  } else if (!((s[0] == 'A' || s[0] == 'M') && output == 3)) {
    if (char const* t = TextOf(kStates, sizeof kStates / sizeof *kStates, s[0])) Outputter()("IMX590 Fault Decode %s", t);
    if (char const* t = TextOf(kOutputs, sizeof kOutputs / sizeof *kOutputs, output))
      Outputter()("IMX590 Fault Decode %s", t);
    mask |= kFaultLink;
  }
  if (mVbdCount < 31) {
    Outputter()("IMX590 Not enough frames, Skipping VBDMON check!\n");
    return mask;
  }
  if (mVbdMean > 1020.0f) mask |= kFaultVbd;
  return mask;
}

unsigned long CImageSensorIMX590::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                            unsigned long long) {
  switch (a) {
    case 0:
      if (b == 1) mSyncMode = 3;
      if (b == 0) mSyncMode = 4;
      return 0;
    case 1:
      if (b == 0) return TofRegisterDump();
      if (b == 1) {
        for (uint32_t k = 0; kLinkCheck[2 * k] != 0xFFFF; ++k) {
          uint16_t const reg = kLinkCheck[2 * k];
          uint8_t value = 0;
          RegRead(reg, &value, 1);
          uint8_t const want = static_cast<uint8_t>(kLinkCheck[2 * k + 1]);
          Outputter()("Reg %02x%02x = %02x vs %02x -- %s\n", reg >> 8, reg & 0xFF, value, want,
                      value == want ? "match" : "mismatch");
        }
      }
      return 0;
    case 2:
      if (b == 0) {
        mVbdMean = 0;
        mVbdCount = 1;
      } else if (b == 1 && mVbdCount != 0) {
        mVbdMean += (static_cast<float>(c) - mVbdMean) / static_cast<float>(mVbdCount);
        ++mVbdCount;
      } else if (b == 2) {
        Outputter()("IM590 VBD Stats: Val=%f Num=%lld", static_cast<double>(mVbdMean),
                    static_cast<long long>(mVbdCount));
        return mVbdMean > 0 ? static_cast<unsigned long>(mVbdMean) : 0;
      }
      return 0;
    case 3:
      // A list of rows at an address the caller gives: never taken from
      // this hook, which the host's debug commands reach.
      CLogger::Error("WRN: ", kLinkUnit, __LINE__, "%s: SpecialFn(3) refused\n", Name());
      return 1;
    case 4: {
      uint32_t const variant = static_cast<uint32_t>(b & 0xFFFF);
      Outputter()("IMX590 DNL BIST Config index = %ul\n", variant);
      return DnlVariantSet(variant);
    }
    case 5: {
      uint8_t* frame = DnlFrameTake(static_cast<uint32_t>(b < 0xFFFFFFFF ? b : 0xFFFFFFFF));
      return reinterpret_cast<unsigned long>(frame);
    }
    case 6:
      return ApplyDnlBistPhase(static_cast<uint32_t>(b < 0xFFFFFFFF ? b : 0xFFFFFFFF));
    case 7:
      return mConfigIndex == 6 || (mConfigIndex >= 8 && mConfigIndex <= 11) || mConfigIndex == 14 ? 1 : 0;
    case 8:
      return mPllVtMpy;
    case 9:
      DnlEnabledSet(b);
      return 0;
    case 10:
      return static_cast<unsigned long>(DnlEnabledGet());
    case 11:
      return DnlVariantGet();
    case 16: {
      static constexpr uint16_t kOff[] = {0x0210, 0, 0x0200, 0, 0x5E12, 1, 0x5E12, 0};
      static constexpr uint16_t kOn[] = {0xAA0A, 2, 0xAA0B, 0x8F, 0xAA46, 2, 0x0200, 1, 0x0210, 1};
      if (b == 1) sendSensorConfig(sizeof kOff / 4, kOff);
      if (b == 2) sendSensorConfig(sizeof kOn / 4, kOn);
      if (b == 1 || b == 2) FlushNow();
      return 0;
    }
    default:
      return 0;
  }
}

void* CImageSensorIMX590::DumpBufferGet(uint32_t size) {
  return CSharedMemory::instance
             ? CSharedMemory::instance->Malloc(size, kDumpTag, this, nullptr, 0, __FILE__, __LINE__)
             : nullptr;
}

void CImageSensorIMX590::DumpBufferFree(void* buffer) {
  if (CSharedMemory::instance) CSharedMemory::instance->Free(buffer, kDumpTag);
}

uint32_t CImageSensorIMX590::TofRegisterDump() {
  auto* buffer = static_cast<uint8_t*>(DumpBufferGet(kDumpBytes));
  if (!buffer) return 1;
  Write8(0x4004, 1);
  FlushNow();
  KS_delay(0, 200);
  uint32_t status = 0;
  for (uint32_t at = 0; at < kDumpBytes && status == 0; at += kBurstMax) {
    uint32_t const n = kDumpBytes - at < kBurstMax ? kDumpBytes - at : kBurstMax;
    status = RegRead(static_cast<uint16_t>(at), buffer + at, n);
  }
  if (status == 0) {
    CDebugUtility* files = GetDebugUtility();
    if (!files || !files->saveDataFile("ParvaneRegs.bin", CDebugUtility::kPathSize, buffer, kDumpBytes)) {
      IMX590_LINK_ERR("%s: register dump not saved\n", Name());
      status = 1;
    }
  }
  // The buffer goes back whether or not the dump reached the host.
  DumpBufferFree(buffer);
  return status;
}
