// The flood and dot projector: temperatures and the thermal cut-off, the
// projector's figures for the host, serial numbers and calibration, the
// debug entry, the register dump and the debug commands.
#include <cmath>
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/projector_companions.h"
#include "camera/strobe_castiv.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

namespace {

constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;
// The temperature words and single registers come back within 2 ticks; a
// row of the register map within 10.
constexpr uint32_t kShortReadTicks = 2, kRowReadTicks = 10;
// From this debug level each stored temperature reading is printed.
constexpr int kTemperatureTraceLevel = 250;

float DieCelsius(uint32_t w) { return w == 0 ? CStrobeCastiv::kUnavailable : (w - 709.0f) / -2.4213f + 27.0f; }

float NtcDivider(uint32_t w) {
  double const r = (w * 14.941406) / ((1.8 - w * 1.8 / 1024) * 10000.0);
  if (r <= 0) return CStrobeCastiv::kUnavailable;
  return static_cast<float>(1.0 / (std::log(r) / 3400.0 + 1.0 / 298.0) - 273.0);
}

bool Valid(float t) { return t > -273.0f; }

}  // namespace

// -- temperatures -----------------------------------------------------------

void CStrobeCastiv::GetADCValue(bool ntc, uint8_t* buf, uint8_t n) {
  if (!buf) return;
  flags |= 0x20;
  if (ReadRegs(ntc ? 0x0E : 0x03, buf, n, kShortReadTicks) != 0) {
    CLogger::Print("ERR: Read temperature failed 0x%02x\n", ntc ? 0x0E : 0x03);
    std::memset(buf, 0, n);
  }
  flags &= ~0x20u;
}

int CStrobeCastiv::GetTemperature(bool ntc, float* idle, float* active, float* standby) {
  uint8_t b[4] = {};
  GetADCValue(ntc, b, 4);
  uint32_t const word = static_cast<uint32_t>(b[0]) | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  uint32_t const w[3] = {word & 0x3FF, (word >> 10) & 0x3FF, (word >> 20) & 0x3FF};
  // Standby, idle, active.
  uint32_t const code[3] = {ntc ? w[0] : w[1], ntc ? w[1] : w[2], ntc ? w[2] : w[0]};
  float t[3];
  for (int i = 0; i < 3; ++i) {
    if (code[i] == 0) {
      t[i] = kUnavailable;
    } else if (!ntc) {
      t[i] = DieCelsius(code[i]);
    } else {
      float v = hollin ? hollin->TemperatureCal(static_cast<int>((code[i] * 3825) >> 8)) : -1000.0f;
      if (!hollin || v < -273.0f) v = NtcDivider(code[i]);
      t[i] = v;
    }
  }
  if (!idle) {
    CLogger::Print("CASTIV - %s: %02x %02x %02x %02x\n", "GetTemperature", b[0], b[1], b[2], b[3]);
    char const* const labels[2][3] = {
        {"CASTIV - DIE Temp(STB):", "CASTIV - DIE Temp(IDL):", "CASTIV - DIE Temp(ACT):"},
        {"CASTIV - NTC Temp(STB):", "CASTIV - NTC Temp(IDL):", "CASTIV - NTC Temp(ACT):"}};
    for (int i = 0; i < 3; ++i) {
      if (code[i] == 0)
        CLogger::Print("%s N/A.\n", labels[ntc][i]);
      else
        CLogger::Print("%s %f C.\n", labels[ntc][i], static_cast<double>(t[i]));
    }
    return 0;
  }
  if (standby) *standby = t[0];
  *idle = t[1];
  if (active) *active = t[2];
  if (DbgLevelGet() >= kTemperatureTraceLevel) {
    char const* const kind = ntc ? "NTC" : "DIE";
    CLogger::Print("CASTIV - standby%s: %f\n", kind, static_cast<double>(t[0]));
    CLogger::Print("CASTIV - idle%s: %f\n", kind, static_cast<double>(t[1]));
    CLogger::Print("CASTIV - active%s: %f\n", kind, static_cast<double>(t[2]));
  }
  return 0;
}

void CStrobeCastiv::ThermalCutOff(bool ntcCause, float value) {
  // Off first, so that the standby below takes the disarming path even
  // when the chip was armed.
  thermalOff = 1;
  overheatEvent = 1;
  ProjectorMode const off{};
  ProjectorModeControl(&off);
  LEDTorchControl(1);
  unsigned long long const now = IspTimeCodeGet();
  if (ntcCause)
    CLogger::Print("CASTIV thermal (%llu) - NTC overheated %f. Projector is OFF!\n", now, static_cast<double>(value));
  else
    CLogger::Print("CASTIV thermal (%llu) - GK  overheated %f. Projector is OFF!\n", now, static_cast<double>(value));
}

uint32_t CStrobeCastiv::ProjectorTemperatureReadGet(sProjectorTemperature* t) {
  if (!t) return 0;
  // A request with its low byte set reports what the last read stored.
  bool const fresh = (t->request & 0xFF) == 0;
  float reading = kUnavailable;
  if (fresh) {
    if (dieReadCount == 0 || dieReadCount >= 0xF8) GetTemperature(false, &idleDie, &activeDie, &standbyDie);
    dieReadCount = static_cast<uint8_t>(dieReadCount == 3 ? 0 : dieReadCount + 1);
    GetTemperature(true, &idleNtc, &reading, &standbyNtc);
    // The temperature companion only when the caller asks for it.
    if (t->windowSignal && gralk) {
      int const g = gralk->GetTemperature(true);
      gralkTemp = g == CGralk::kUnavailable ? kUnavailable : static_cast<float>(g);
    }
    // The active average: the new reading and the valid ones of the two
    // before it.
    float sum = reading;
    int n = 1;
    for (int i = 0; i < 2; ++i)
      if (Valid(ntcHistory[i])) {
        sum += ntcHistory[i];
        ++n;
      }
    ntcHistory[2] = ntcHistory[1];
    ntcHistory[1] = ntcHistory[0];
    ntcHistory[0] = reading;
    activeNtc = Valid(reading) ? sum / static_cast<float>(n) : kUnavailable;
  }
  if (!armed) OneByteUpdateQueue(0x31, 0x10);
  float const values[7] = {standbyNtc, idleNtc, activeNtc, standbyDie, idleDie, activeDie, gralkTemp};
  for (int i = 0; i < 7; ++i) t->value[i] = values[i];
  uint16_t reasons = 0;
  uint8_t flagByte = 0;
  if (DbgLevelGet() >= 250)
    CLogger::Print("{%f, %f, %f}, {%f, %f, %f}, %f\n", static_cast<double>(values[0]), static_cast<double>(values[1]),
                   static_cast<double>(values[2]), static_cast<double>(values[3]), static_cast<double>(values[4]),
                   static_cast<double>(values[5]), static_cast<double>(values[6]));
  // A dead sensor must not leave the laser armed: readings that are not
  // available while armed count, and three in a row cut the projector off
  // as an over-temperature would.
  if (fresh && !Valid(reading) && armed)
    ++unavailableRun;
  else if (fresh && Valid(reading))
    unavailableRun = 0;
  if (!thermalOff) {
    if (Valid(activeNtc) && activeNtc >= kCutOff) {
      ThermalCutOff(true, activeNtc);
    } else if (Valid(gralkTemp) && gralkTemp >= kCutOff) {
      ThermalCutOff(false, gralkTemp);
    } else if (unavailableRun >= kUnavailableLimit) {
      CLogger::Print("CASTIV thermal (%llu) - NTC not available %u times. Projector is OFF!\n",
                     static_cast<unsigned long long>(IspTimeCodeGet()), unavailableRun);
      ThermalCutOff(true, activeNtc);
      unavailableRun = 0;
    }
  } else {
    bool const ntcCool = (Valid(idleNtc) && idleNtc < kRecovery) || (Valid(activeNtc) && activeNtc < kRecovery);
    bool const gkCool = Valid(gralkTemp) && gralkTemp < kRecovery;
    // Not back on while the cut-off's own condition still holds (a cool
    // idle reading with the active average still at 70 C).
    bool const stillHot = Valid(activeNtc) && activeNtc >= kCutOff;
    if (ntcCool && gkCool && !stillHot) {
      thermalOff = 0;
      CLogger::Print("CASTIV thermal (%llu) - NTC cool down  %f, %f. Projector back ON.\n",
                     static_cast<unsigned long long>(IspTimeCodeGet()), static_cast<double>(idleNtc),
                     static_cast<double>(activeNtc));
    }
  }
  if (Valid(activeNtc) && activeNtc <= -10.0f) flagByte |= 2;
  if (thermalOff) {
    if (Valid(activeNtc) && activeNtc >= kCutOff) {
      reasons |= 2;
      flagByte |= 2;
    }
    if (Valid(gralkTemp) && gralkTemp >= kCutOff) {
      reasons |= 4;
      flagByte |= 4;
    }
  }
  t->status = reasons;
  t->extraStatus = flagByte;
  // The read's answer: 1, with the reasons' bits 1 (NTC) and 2 (the
  // temperature companion) for a caller that takes them from the answer.
  return 1u | reasons;
}

// -- the projector's figures, serial numbers, calibration -------------------

int CStrobeCastiv::GetProjectorSpec(ProjectorSpec* s) {
  if (!s) return 1;
  *s = ProjectorSpec{};
  uint32_t const hw = ProjectorHWVersionGet();
  vantrelBuild = hollin ? hollin->GetVantrelBuild() : 0xFF;
  uint32_t type = 0;
  uint32_t const b = vantrelBuild, p = calPwUs;
  if (hw == 0x104 && b == 0x42 && p == 9000)
    type = 6;
  else if (hw == 0x103 && b == 0x53 && p == 7500)
    type = 4;
  else if (hw == 0x103 && b == 0x51 && p == 3600)
    type = 3;
  else if (hw == 0x102 && p == 3600 && b == 0x51)
    type = 2;
  else if (hw == 0x102 && p == 3600 && b == 0x50)
    type = 1;
  s->word0 = type | hw << 16;
  for (int i = 0; i < 3; ++i) s->maxCurrent[i] = maxMa[i];
  s->calCurrent[2] = (calI2Ua + 990) / 1000;
  s->floodTimingUs = figures[0];
  s->calPulseWidth = calPwUs;
  s->maxFloodRun = figures[3];
  s->word15 = figures[1];
  s->minFloodIntervalUs = figures[2];
  s->rest[0] = figures[6];
  s->rest[1] = figures[4];
  s->rest[2] = figures[5];
  s->rest[3] = vantrelBuild;
  return 0;
}

int CStrobeCastiv::GetSerialNumberString(char* buf, uint32_t len) {
  if (!buf || !hollin) return 1;
  unsigned long n = 0;
  char const* sn = hollin->GetVantrelSN(&n);
  if (!sn || n > len) return 1;
  std::memcpy(buf, sn, n);
  return 0;
}

uint32_t CStrobeCastiv::NVMDataGet(eProjectorComponent component, uint32_t offset, uint8_t* buf, uint32_t len) {
  if (!buf) return 0;
  uint64_t const end = static_cast<uint64_t>(offset) + len;
  if (component == eProjectorComponentDriver) {
    // The chip's calibration bytes, OTP 0xC0-0xFF: a request reaching the
    // end gets the bytes from its offset to the end.
    if (offset >= 64 || end < 64) return 0;
    std::memcpy(buf, otp + 0x10 + offset, 64 - offset);
    return 64 - offset;
  }
  if (component == eProjectorComponentCapacitance && hollin) {
    unsigned long n = 0;
    uint8_t const* map = hollin->OTPDataGet(&n);
    if (!map || offset >= n || n > end) return 0;
    std::memcpy(buf, map + offset, n - offset);
    return static_cast<uint32_t>(n - offset);
  }
  return 0;
}

void CStrobeCastiv::SetQuenbySN(uint8_t* sn) {
  if (!sn) return;
  char text[33] = {};
  std::memcpy(text, sn, strnlen(reinterpret_cast<char const*>(sn), 32));
  if (std::strlen(text) >= 15 && std::memcmp(text + 11, "RWXT", 4) == 0) {
    variant |= 1;
    calPwUs = 2500;
    calI2Ua = 1754000;
  }
  CLogger::Print("%s SN: %s, cal current %d uA pw %d uS\n", (variant & 1) ? "CRUVIK" : "QUENBY", text,
                 static_cast<int>(calI2Ua), static_cast<int>(calPwUs));
}

void CStrobeCastiv::SetCalCurrents(uint32_t* cal) {
  if (!cal) return;
  if (cal[2] != 0 && !(variant & 1)) calI2Ua = cal[2] * 25;
  CLogger::Print("update %s: cur %d pw %d\n", Name(), static_cast<int>(calI2Ua), static_cast<int>(calPwUs));
}

// -- debug ------------------------------------------------------------------

void CStrobeCastiv::SetDebugEntry(uint32_t n) {
  CLogger::Print("B0 %s\n", "SetDebugEntry");
  if (n == 0) return;
  OneByteUpdateQueue(0xBC, testAccessValue);
  OneByteUpdateQueue(0x24, 1);
  uint32_t reg = 0xB0;
  while (reg <= 0xFF) {
    if (reg == 0xBF) {
      ++reg;
      continue;
    }
    uint32_t n4 = 0, value = 0;
    while (n4 < 4 && reg + n4 <= 0xFF && reg + n4 != 0xBF) {
      value = value << 8 | otp[reg + n4 - 0xB0];
      ++n4;
    }
    if (busController) {
      busController->EnqueueQuickWrite(kAddress, reg, 1, value, n4, kTimeout);
      busController->Trigger(true, eDeviceI2CUpdateDefault, 0);
    }
    ISP_delay(1, 0);
    reg += n4;
  }
  OneByteUpdateQueue(0x24, 0);
}

void CStrobeCastiv::RegDump(char const* name, uint32_t const* list) {
  CLogger::Print("B0 %s\n", "RegDump");
  if (name) CLogger::Print("CASTIV B0 - %s\n", name);
  if (list) {
    for (size_t i = 0; i < 64 && list[i] < 0x100; ++i) {
      if (flags & 0x20) ISP_delay(3, 0);
      uint8_t v = 0xFF;
      ReadRegs(static_cast<uint8_t>(list[i]), &v, 1, kShortReadTicks);
      CLogger::Print("CASTIV -  %02x: %02x\n", list[i], v);
    }
    return;
  }
  uint8_t regs[256];
  std::memset(regs, 0xFF, sizeof regs);
  for (uint32_t row = 0; row < 0x100; row += 0x20) {
    if (flags & 0x20) ISP_delay(3, 0);
    if (row == 0x60) {
      ReadRegs(0x60, regs + 0x60, 0x1B, kRowReadTicks);
      ReadRegs(0x7C, regs + 0x7C, 1, kRowReadTicks);
      ReadRegs(0x7E, regs + 0x7E, 2, kRowReadTicks);
    } else if (row == 0x80) {
      ReadRegs(0x80, regs + 0x80, 1, kRowReadTicks);
      ReadRegs(0x82, regs + 0x82, 1, kRowReadTicks);
      ReadRegs(0x84, regs + 0x84, 0x1C, kRowReadTicks);
    } else {
      ReadRegs(static_cast<uint8_t>(row), regs + row, 32, kRowReadTicks);
    }
  }
  for (uint32_t r = 0; r <= 0xF4; r += 4)
    CLogger::Print("CASTIV -  %02x: %02x %02x %02x %02x\n", r, regs[r], regs[r + 1], regs[r + 2], regs[r + 3]);
  GetOTPVersion();
  CLogger::Print("\nCASTIV B0 OTP:\n");
  for (uint32_t r = 0xB0; r <= 0xFC; r += 4)
    CLogger::Print("CASTIV -  %02x: %02x %02x %02x %02x\n", r, otp[r - 0xB0], otp[r - 0xB0 + 1], otp[r - 0xB0 + 2],
                   otp[r - 0xB0 + 3]);
}

namespace {

// The trim list of the debug entry's full re-initialisation; 0 waits 1 ms.
uint8_t const kTrims[][2] = {{0xBF, 0x01}, {0xE0, 0x00}, {0xE2, 0x04}, {0xE3, 0xAA}, {0xE4, 0x00}, {0xE5, 0x00},
                             {0xE6, 0x40}, {0xE7, 0x1C}, {0xE8, 0x13}, {0xE9, 0x1C}, {0xEA, 0x2D}, {0x00, 0x00},
                             {0xEB, 0x02}, {0xEC, 0xAE}, {0xED, 0x3C}, {0xEE, 0x29}, {0xEF, 0xFF}, {0xF0, 0x2C},
                             {0xF1, 0x1E}, {0xF2, 0x67}, {0xF3, 0x20}, {0xF4, 0x40}, {0xF5, 0x60}, {0xF6, 0xA8},
                             {0x00, 0x00}, {0xF7, 0x61}, {0xF8, 0x96}, {0xF9, 0x00}, {0xFA, 0x00}, {0xFB, 0x80},
                             {0xFC, 0x75}, {0xFD, 0xED}, {0xFE, 0x0D}, {0xFF, 0xF0}, {0xCA, 0xF0}, {0xCB, 0x77},
                             {0xCC, 0xFA}, {0x00, 0x00}, {0xCD, 0x1B}, {0xD0, 0x60}, {0xD1, 0xC2}, {0xD2, 0x5F},
                             {0xD3, 0x89}, {0xD4, 0xA5}, {0xD5, 0x1D}, {0xD6, 0x72}, {0xD7, 0xC2}, {0x00, 0x00}};
uint32_t const kStatusList[] = {0x07, 0x1C, 0x1D, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x2E, 0x100};
uint32_t const kContextList[] = {0x2E, 0x49, 0x4B, 0x4C, 0x4D, 0x48, 0xE0, 0xE1, 0x54, 0x100};
uint32_t const kConfigList[] = {0x28, 0x6B, 0x29, 0x2A, 0x31, 0x5F, 0x60, 0x46, 0x47,
                                0x85, 0x86, 0x87, 0x88, 0x89, 0xBC, 0x100};

}  // namespace

unsigned long CStrobeCastiv::StatusReport() {
  ProjectorError e;
  GetProjectorErrors(&e);
  CLogger::Print("Fault Status: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n", e.status[0], e.status[1], e.status[2],
                 e.status[3], e.byte4);
  CLogger::Print("CC State:     0x%02x 0x%02x\n", e.byte8[0], e.byte8[1]);
  CLogger::Print("Castiv State:  0x%02x\n", e.byte8[2]);
  if (gralkStatus != 0 && (gralkStatus & 0xFF) != 0xFF) CLogger::Print("Gralk State:  0x%02x\n", gralkStatus & 0xFF);
  if (hollinStatus & 0x3E9) CLogger::Print("Hollin State:  0x%04x\n", hollinStatus & 0xFFFF);
  if (e.throttle[0] || e.throttle[1]) CLogger::Print("Throttle State:  0x%02x 0x%02x\n", e.throttle[0], e.throttle[1]);
  uint64_t v = 0;
  uint8_t const bytes[8] = {e.status[0], e.status[1], e.status[2], e.status[3], e.byte4, e.byte8[0], e.byte8[1],
                            e.byte8[2]};
  for (uint8_t b : bytes) v = v << 8 | b;
  return static_cast<unsigned long>(v);
}

void CStrobeCastiv::CcDisable(uint8_t e4, uint8_t e5, uint8_t e6) {
  flags |= 0x20;
  OneByteUpdateQueue(0xBC, testAccessValue);
  OneByteUpdateQueue(0xBF, 1);
  OneByteUpdateQueue(0xE4, e4);
  OneByteUpdateQueue(0xE5, e5);
  OneByteUpdateQueue(0xE6, e6);
  OneByteUpdateQueue(0xBF, 0);
  ISP_delay(1, 0);
  flags &= ~0x20u;
  CLogger::Print("CASTIV: %s - CC disabled\n", Name());
}

unsigned long CStrobeCastiv::ConfigCheck() {
  unsigned long long const now = IspTimeCodeGet();
  uint8_t arm = 0;
  if (ReadRegs(0x2E, &arm, 1, kTimeout) != 0) {
    CLogger::Print("Read magic# failed\n");
    return static_cast<unsigned long>(-1);
  }
  if ((arm == armValue) != (armed != 0)) {
    CLogger::Print("standbyoff not match %x vs %x @ %llu\n", arm, armed ? armValue : 0, now);
    return static_cast<unsigned long>(-1);
  }
  // The context registers against what the torch sequence programmed.
  uint8_t r[5] = {};
  if (ReadRegs(0x49, r, 5, kTimeout) != 0) {
    CLogger::Print("Read config failed\n");
    return static_cast<unsigned long>(-1);
  }
  struct Pair {
    int position;
    uint8_t reg;
  } const pairs[] = {{2, 0x4B}, {3, 0x4C}, {4, 0x4D}};
  for (auto const& p : pairs) {
    uint16_t const want = SeqGet(p.reg);
    if (r[p.position] != want) {
      CLogger::Print("config not match(%d) %x vs %x @ %llu\n", p.position, want, r[p.position], now);
      return static_cast<unsigned long>(-1);
    }
  }
  return 0;
}

// The debug entry's functions, one per function number; each answers 0
// unless it reports a count, a status or a check.
unsigned long CStrobeCastiv::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                       unsigned long long d) {
  switch (a) {
    case 0:
      return DebugTrimsAtInit(b);
    case 1:
      return DebugKey(b, c, d);
    case 2:
      return DebugTemperature(b, c);
    case 3:
      return DebugStatus(b, c);
    case 4:
      return DebugDump(b, c, d);
    case 5:
      return DebugNvmDump(b);
    case 8:
      return DebugGralk(b);
    case 9:
      return DebugHollin(b, c);
    default:
      return 0;
  }
}

// Flag 0x02 keeps the current-control trims when the chip is set up again.
unsigned long CStrobeCastiv::DebugTrimsAtInit(unsigned long long b) {
  if (b == 0)
    flags &= ~0x02u;
  else
    flags |= 0x02;
  return 0;
}

// The keyed debug functions; the keys are tried in this order, the
// settable ones after the fixed numbers.
unsigned long CStrobeCastiv::DebugKey(unsigned long long b, unsigned long long c, unsigned long long d) {
  if (b == 0) {
    DebugReloadTrims();
  } else if (b == 2) {
    CcDisable(0x00, 0x20, 0x40);
  } else if (b == 1) {
    SetDebugEntry(1);
  } else if (b == 3) {
    calI2Ua = static_cast<uint32_t>(c);
    CLogger::Print("QUENBY DL: %d uA.\n", static_cast<int>(calI2Ua));
  } else if (b == 4) {
    calPwUs = static_cast<uint32_t>(c);
    CLogger::Print("QUENBY PW: %d uS.\n", static_cast<int>(calPwUs));
  } else if (b == 6) {
    uint8_t const* s = serial;
    CLogger::Print("CASTIV - SN: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", s[0], s[1], s[2], s[3], s[4], s[5],
                   s[6], s[7], s[8], s[9]);
  } else if (b == limitOverrideKey) {
    DebugLimitOverride(c, d);
  } else if (b == configCheckKey) {
    return ConfigCheck();
  } else if (b == figuresOverrideKey) {
    if (c < 7) figures[c] = static_cast<uint32_t>(d);
  } else if (b == 0xFFFF) {
    // The board's placeholder bus: the chip is no longer reached. Without
    // a board there is none, and the bus stays.
    CSMBusController* const placeholder =
        CSystemConfigurator::instance ? CSystemConfigurator::instance->DummyInstanceGet() : nullptr;
    if (!placeholder) return static_cast<unsigned long>(-1);
    BusControllerSet(placeholder);
  } else if (b == testFireKey) {
    // The test fire obeys the permission, watchdog and thermal state
    // as every arming does.
    ProjectorModeControl(&Template(2));
    LEDTorchControl(0);
  }
  return 0;
}

// Writes the trims through the test page, then sets the chip up again and
// checks the outputs' continuity.
void CStrobeCastiv::DebugReloadTrims() {
  flags |= 0x20;
  OneByteUpdateQueue(0xBC, testAccessValue);
  for (auto const& t : kTrims) {
    if (t[0] == 0)
      ISP_delay(1, 0);
    else
      OneByteUpdateQueue(t[0], t[1]);
  }
  flags &= ~0x20u;
  ChipInit();
  ContinuityCheck(true);
}

// A limit may be lowered from the debug entry, never raised above the
// chip's own.
void CStrobeCastiv::DebugLimitOverride(unsigned long long c, unsigned long long d) {
  if (c >= 5) return;
  if (c >= 3 || d <= maxMa[c])
    maxMa[c] = static_cast<uint32_t>(d);
  else
    CLogger::Print("ERR: %s: limit %llu of %llu mA above %u refused\n", Name(), c, d, maxMa[c]);
}

// Unless armed, puts the chip in standby and waits c milliseconds (2 by
// default, at most 1000); then reads the temperature (not for b all ones).
unsigned long CStrobeCastiv::DebugTemperature(unsigned long long b, unsigned long long c) {
  if (!armed) {
    OneByteUpdateQueue(0x31, 0x10);
    ISP_delay(c == 0 ? 2 : static_cast<long>(c > 1000 ? 1000 : c), 0);
  }
  if (b != 0xFFFFFFFFull) GetTemperature(b != 0, nullptr, nullptr, nullptr);
  return 0;
}

// The pulse count (b 3), the interrupt check (b 0) and the status report
// (b 1 after an interrupt check, b 2 from the state byte).
unsigned long CStrobeCastiv::DebugStatus(unsigned long long b, unsigned long long c) {
  if (b == 3) return DebugPulseCount();
  if (b == 0) {
    if (c == 4) ContinuityCheck(false);
    uint32_t const keep = flags;
    flags |= 1;
    InterruptCheck(this);
    flags = keep;
  } else if (b == 1) {
    InterruptCheck(this);
    if (hsm == 0x24) {
      ContinuityCheck(false);
      InterruptCheck(this);
    }
    return StatusReport();
  } else if (b == 2) {
    if (hsm == 0) ReadRegs(0x07, &hsm, 1, kTimeout);
    return StatusReport();
  }
  return 0;
}

// The three pulse counters' sum; 0 when they cannot be read.
unsigned long CStrobeCastiv::DebugPulseCount() {
  uint8_t p[3] = {};
  if (ReadRegs(0x12, p, 3, kTimeout) != 0) {
    CLogger::Print("ERR: Castiv Pulse count I2C read failed.\n");
    return 0;
  }
  return (p[0] & 0x3F) + (p[1] & 0x3F) + (p[2] & 0x3F);
}

// The register dumps, the firing trial (b 20), the bus's own dump, and the
// configuration for any other b.
unsigned long CStrobeCastiv::DebugDump(unsigned long long b, unsigned long long c, unsigned long long d) {
  if (b == 0) {
    RegDump("Reg Map", nullptr);
  } else if (b == 1) {
    RegDump("Device Status:", kStatusList);
  } else if (b == 2) {
    RegDump("Context Settings:", kContextList);
  } else if (b == 3) {
    RegDump("Device Configuration:", kConfigList);
  } else if (b == 20) {
    return DebugFiringTrial(c, d);
  } else if (b == busDumpKey) {
    if (busController) busController->SpecialFn(1, busDumpKey, 0, 0);
  } else {
    DebugShowConfig();
  }
  return 0;
}

// Runs the firing check with the pulse width in c's low 16 bits, one
// repeat and the five currents packed in d, passing c's high 16 bits on;
// restores the set pulse, repeat and currents and answers the pulse count.
unsigned long CStrobeCastiv::DebugFiringTrial(unsigned long long c, unsigned long long d) {
  uint32_t const keep[5] = {ioutUa[0], ioutUa[1], ioutUa[2], ioutUa[3], ioutUa[4]};
  uint32_t const keepPw = pulseWidthUs, keepRepeat = repeat;
  pulseWidthUs = static_cast<uint32_t>(c & 0xFFFF);
  repeat = 1;
  ioutUa[0] = static_cast<uint32_t>(d & 0xFFFF);
  ioutUa[1] = static_cast<uint32_t>((d >> 16) & 0xFFFF);
  ioutUa[2] = static_cast<uint32_t>((d >> 32) & 0xFFFF);
  ioutUa[3] = static_cast<uint32_t>((d >> 48) & 0xFF);
  ioutUa[4] = static_cast<uint32_t>((d >> 56) & 0xFF);
  bool flood = false;
  uint32_t pulses = 0;
  ProjectorIsFiring(static_cast<uint32_t>((c >> 16) & 0xFFFF), &flood, &pulses);
  std::memcpy(ioutUa, keep, sizeof keep);
  pulseWidthUs = keepPw;
  repeat = keepRepeat;
  CLogger::Print(" : %s %d pulses.\n", flood ? "Flood" : "Pattern", static_cast<int>(pulses));
  return pulses;
}

void CStrobeCastiv::DebugShowConfig() {
  CLogger::Print("CASTIV - %s:\n", "ShowConfig");
  CLogger::Print("CASTIV -     Mclk @ %d Hz\n", static_cast<int>(mclkHz));
  CLogger::Print("CASTIV -     Idle Volt @ %d mV\n", static_cast<int>(idleVoltMv));
  CLogger::Print("CASTIV -     Status: %s\n", TorchOnGet() ? "Idle" : "Standby");
  CLogger::Print("CASTIV -     Context A : %s\n", repeat ? "Enabled" : "Disabled");
  CLogger::Print("CASTIV -         delay %duS, iout0 %duA, iout1 %duA, iout2 %duA, repeat %d\n\n",
                 static_cast<int>(delayAUs), static_cast<int>(ioutUa[0]), static_cast<int>(ioutUa[1]),
                 static_cast<int>(ioutUa[2]), static_cast<int>(repeat));
}

// The chip's one-time memory (b 0) and the companion's (b 1, with the
// calibrated flood current and pulse).
unsigned long CStrobeCastiv::DebugNvmDump(unsigned long long b) {
  if (b == 0) {
    CLogger::Print("OTP NVM:\n");
    for (uint32_t r = 0xC0; r <= 0xFC; r += 4)
      CLogger::Print("     %02x: %02x %02x %02x %02x\n", r, otp[r - 0xB0], otp[r - 0xB0 + 1], otp[r - 0xB0 + 2],
                     otp[r - 0xB0 + 3]);
  } else if (b == 1 && hollin) {
    unsigned long n = 0;
    uint8_t const* map = hollin->OTPDataGet(&n);
    CLogger::Print("VANTREL NVM:\n");
    for (unsigned long r = 0; map && r + 4 <= n; r += 4)
      CLogger::Print("     %02x: %02x %02x %02x %02x\n", static_cast<unsigned>(r), map[r], map[r + 1], map[r + 2],
                     map[r + 3]);
    CLogger::Print("\n    Calibrated Quenby Current : %d, QUENBY PW: %d uS.\n", static_cast<int>(calI2Ua),
                   static_cast<int>(calPwUs));
  }
  return 0;
}

// Removes the temperature companion, or passes its own debug functions on.
unsigned long CStrobeCastiv::DebugGralk(unsigned long long b) {
  if (!gralk) {
    CLogger::Print("Gralk not available.\n");
    return 0;
  }
  if (b == gralkRemoveKey) {
    delete gralk;
    gralk = nullptr;
    return 0;
  }
  if (b == 5) return gralk->SpecialFn(1, 5, 1, 0);
  if (b == 4) return gralk->SpecialFn(1, 4, 0, 0);
  return 0;
}

// The capacitance companion: its status (b 4, with or without it), power
// off, on and reset (b 0 to 2), and a capacitance reading (b 3, channel c).
unsigned long CStrobeCastiv::DebugHollin(unsigned long long b, unsigned long long c) {
  if (b == 4) return GetProjectorStatus(eProjectorComponentCapacitance, false);
  if (!hollin) {
    CLogger::Print("Hollin not available.\n");
    return 0;
  }
  if (b == 0) hollin->PowerOff();
  if (b == 1) hollin->PowerOn();
  if (b == 2) hollin->Reset();
  if (b == 3) {
    if (c > 2) {
      CLogger::Print("ERR: unknown parameter! %llu\n", c);
      return 0;
    }
    int const v = hollin->Capacitance(static_cast<int>(c));
    if (c != 1) CLogger::Print("Hollin Capacitance: %d\n", v);
    return static_cast<unsigned long>(static_cast<long>(v));
  }
  return 0;
}
