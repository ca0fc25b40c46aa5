// The projector module's capacitance and temperature companions.
#include "camera/projector_companions.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "camera/bus_controllers.h"
#include "camera/motion_capture_base.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

uint32_t CHollin::accessKey = 0x5A5AA5A5;
uint32_t CHollin::triggerWords[2] = {0x00000001, 0x00000001};

namespace {

constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;

struct sLayout {
  uint32_t build, serial, coeff, exps, deadSparse, deadDense;
  uint32_t parts[7];
};
sLayout const kOld = {28, 39, 52, 58, 160, 163, {3, 16, 8, 24, 25, 26, 27}};
sLayout const kNew = {11, 46, 64, 70, 72, 75, {3, 5, 4, 6, 7, 8, 9}};
char const* const kPartNames[7] = {"Melbix", "Pobrin", "Rendhal", "Substrate", "Pimsar", "Flex", "Kalveth"};
char const* const kEmittersOld[12] = {"LHD", "LHS", "LCD", "LCS", "MHD", "MHS", "MCD", "MCS", "HHD", "HHS", "HCD", "HCS"};
char const* const kEmittersNew[4] = {"LHD", "LCD", "HHD", "HCD"};
int Bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

}  // namespace

// -- CHollin ----------------------------------------------------------------

int CHollin::GetHollinStatus(CSMBusController* bus, uint32_t* out) {
  if (!bus) return 1;
  uint8_t const sub[2] = {0x88, 0x60};
  uint8_t b[4] = {};
  for (int left = 2; left > 0; --left) {
    if (bus->Read(kAddress, sub, 2, b, 4, kTimeout) == 0) {
      uint32_t const w = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
      if (out) *out = w & 0x3FF;
      return 0;
    }
    if (left > 1) ISP_delay(1, 0);  // the retry's wait; the last failure returns at once
    CLogger::Print("WRN: Read HN status FAIL %d\n", left);
    bus->ErrorCountAdd(-1);
  }
  return 1;
}

CHollin* CHollin::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  if (!bus) return nullptr;
  uint8_t const sub[2] = {0x3F, 0xE0};
  uint8_t b[4] = {};
  if (bus->Read(kAddress, sub, 2, b, 4, kTimeout) == 0) {
    uint32_t const id = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    if (id != kIdentity) {
      CLogger::Print("HN invalid: %x\n", id);
      return nullptr;
    }
  } else {
    bus->ErrorCountAdd(-1);
  }
  uint32_t status = 0;
  if (GetHollinStatus(bus, &status) != 0) {
    bus->ErrorCountAdd(-1);
    return nullptr;
  }
  uint32_t const mode = (status >> 1) & 7;
  if (mode == 3 || mode == 4 || mode == 5 || mode == 7) return nullptr;
  return new CHollin(name, parent, bus, status);
}

CHollin::CHollin(char const* name, CObject* parent, CSMBusController* bus, uint32_t st)
    : CDeviceDriverPeripheral(name, parent, static_cast<unsigned long>(kAddress)), status(st) {
  busController = bus;
  defaultBusController = bus;
  Reset();
  std::memset(map, 0, sizeof map);
  serial[0] = 0;
  if (Mode() == 0) GetOTPMap(false);
  if (Mode() == 0 || Mode() == 6) CLogger::Print("HN Cap: %d\n", Capacitance(0));
}

CHollin::~CHollin() {
  if (Mode() == 0) {
    WriteWord(0x88A0, 2);
    WriteWord(0x88C0, 0);
  }
}

int CHollin::ReadWord(uint16_t reg, uint32_t* value) {
  uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
  uint8_t b[4] = {};
  if (!busController || busController->Read(kAddress, sub, 2, b, 4, kTimeout) != 0) return 1;
  *value = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  return 0;
}

void CHollin::WriteWord(uint16_t reg, uint32_t value) {
  if (!busController) return;
  busController->Write(kAddress, reg, value, kTimeout);
  busController->Trigger(true, eDeviceI2CUpdateDefault, 0);
}

int CHollin::Reset() {
  CLogger::Print("HN %s: %x\n", Mode() != 0 ? "armed" : "unarmed", status);
  if (status & 4) return 0;
  if (Mode() == 0) WriteWord(0x8880, accessKey);
  uint32_t unused = 0;
  ReadWord(0x3FE0, &unused);
  ReadWord(0x0000, &unused);
  ReadWord(0x0060, &unused);
  ReadWord(0x00E0, &unused);
  uint32_t w[3] = {};
  ReadWord(0x0080, &w[0]);
  ReadWord(0x00A0, &w[1]);
  ReadWord(0x00C0, &w[2]);
  uint64_t const low = static_cast<uint64_t>(w[1]) << 32 | w[0];
  uint32_t const high = w[2] & 0xFFFF;
  thresholds[0] = static_cast<uint32_t>(low & 0xFFFFF);
  thresholds[1] = static_cast<uint32_t>((low >> 20) & 0xFFFFF);
  thresholds[2] = static_cast<uint32_t>((low >> 40) & 0xFFFFF);
  thresholds[3] = static_cast<uint32_t>((low >> 60) | static_cast<uint64_t>(high) << 4) & 0xFFFFF;
  CLogger::Print("HN CAP thresholds: %05x %05x %05x %05x\n", thresholds[0], thresholds[1], thresholds[2],
                 thresholds[3]);
  return 0;
}

void CHollin::PowerOn() {
  powered = 1;
  if (Mode() != 0) return;
  WriteWord(0x8880, accessKey);
  WriteWord(0x88A0, 2);
  WriteWord(0x88C0, 2);
}

void CHollin::PowerOff() {
  powered = 0;
  if (Mode() != 0) return;
  WriteWord(0x88A0, 2);
  WriteWord(0x88C0, 0);
}

uint32_t CHollin::Status() {
  uint32_t s = 0xFFFFFFFF;
  GetHollinStatus(busController, &s);
  return s;
}

bool CHollin::MapLoaded() const {
  for (int i = 0; i < 8; ++i)
    if (map[i]) return true;
  return false;
}

float CHollin::CoefficientDecode(uint8_t first, uint8_t second, uint8_t exponent) {
  uint32_t const m = static_cast<uint32_t>(first & 0x7F) << 7 | second >> 1;
  // A mantissa above 9 is brought into [1, 10): 95 is 9.5, 11 is 1.1.
  float v = static_cast<float>(m);
  if (m > 9)
    while (v >= 10.0f) v /= 10.0f;
  float const value = v * std::pow(10.0f, -static_cast<float>(exponent & 0x0F));
  return (first & 0x80) ? value : -value;
}

void CHollin::MapDecode() {
  sLayout const& l = map[0] <= 4 ? kOld : kNew;
  Base34SNString(map + l.serial, serial, sizeof serial);
  serial[sizeof serial - 1] = 0;
  CLogger::Print("[VANTREL] - Serial Number: %s , Build: C%x\n", serial, GetVantrelBuild());
  uint8_t const e[3] = {static_cast<uint8_t>(map[l.exps] >> 4), static_cast<uint8_t>(map[l.exps] & 0x0F),
                        static_cast<uint8_t>(map[l.exps + 1] >> 4)};
  for (int i = 0; i < 3; ++i) coeff[i] = CoefficientDecode(map[l.coeff + 2 * i], map[l.coeff + 2 * i + 1], e[i]);
}

void CHollin::GetOTPMap(bool force) {
  if (Mode() == 0) PowerOn();
  if (!MapLoaded() || force) {
    CLogger::Print("read from EEPROM\n");
    uint32_t length = kMapBytes, got = 0;
    for (uint32_t row = 0; got < length; ++row) {
      uint32_t const n = got + 64 > kMapBytes ? kMapBytes - got : 64;
      uint16_t const reg = static_cast<uint16_t>(0x4000 + 0x200 * row);
      uint8_t const sub[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
      if (!busController || busController->Read(kAddress, sub, 2, map + got, n, kTimeout) != 0) {
        CLogger::Print("ERR: %s: map row %u not read\n", Name(), row);
        break;
      }
      if (row == 0) length = map[0] <= 4 ? kMapBytes : 148;
      got += n;
    }
    mapLength = got;
  } else {
    CLogger::Print("read from FDR Build: C%x, Version:%d\n", GetVantrelBuild(), map[0]);
  }
  if (serial[0] == 0 || force) MapDecode();
}

char const* CHollin::GetVantrelSN(unsigned long* len) {
  GetOTPMap(false);
  if (len) *len = 18;
  return serial;
}

uint8_t CHollin::GetVantrelBuild() { return map[(map[0] <= 4 ? kOld : kNew).build]; }

void CHollin::SetVantrelParams(uint8_t const* data, uint32_t len) {
  if (!data || len == 0) return;
  uint32_t const n = len > kMapBytes ? kMapBytes : len;
  std::memcpy(map, data, n);
  mapLength = n;
  serial[0] = 0;
  GetOTPMap(false);
}

void CHollin::MapDump() const {
  sLayout const& l = map[0] <= 4 ? kOld : kNew;
  CLogger::Print("[VANTREL] - version %x, Integrator %02x, Plat %02x\n", map[0], map[2] >> 3, map[2] & 7);
  for (int i = 0; i < 7; ++i) {
    uint8_t const p = map[l.parts[i]];
    CLogger::Print("[VANTREL] - %s vendor %02x, %s version %02x, %s variant %02x\n", kPartNames[i], p >> 5,
                   kPartNames[i], (p >> 2) & 7, kPartNames[i], p & 3);
  }
  FolDump();
  CLogger::Print("[VANTREL] - Serial Number: %s\n", serial);
  if (map[0] <= 4)
    CLogger::Print("[VANTREL] - Config Name: C%02x%02x%c\n", map[28], map[29], map[37]);
  else
    CLogger::Print("[VANTREL] - Config Name: C%02x%02x\n", map[11], map[12]);
  CLogger::Print("[VANTREL] - Dead Emitter Sparse: %02x, %02x, %02x\n", map[l.deadSparse], map[l.deadSparse + 1],
                 map[l.deadSparse + 2]);
  CLogger::Print("[VANTREL] - Dead Emitter Dense:  %02x, %02x, %02x\n", map[l.deadDense], map[l.deadDense + 1],
                 map[l.deadDense + 2]);
  CLogger::Print("[VANTREL] - NTC Calibration:  a %.12f, b %.12f, c %.12f\n", static_cast<double>(coeff[0]),
                 static_cast<double>(coeff[1]), static_cast<double>(coeff[2]));
  // The emitter records: eight bytes of decimal digits each.
  bool const old = map[0] <= 4;
  char const* const* const names = old ? kEmittersOld : kEmittersNew;
  uint32_t const count = old ? 12 : 4, first = old ? 60 : 80;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* r = map + first + 8 * i;
    CLogger::Print("[VANTREL] - %s:  PTOT %04d mW, CWL 9%02d.%02d nm, TEMP %02d.%02d C, SPW %01d.%03d nm\n", names[i],
                   Bcd(r[6]) * 100 + Bcd(r[7]), Bcd(r[0]), Bcd(r[1]), Bcd(r[4]), Bcd(r[5]), r[2] >> 4,
                   (r[2] & 0x0F) * 100 + Bcd(r[3]));
  }
}

void CHollin::FolDump() const {
  uint8_t const version = map[0];
  if (version <= 5) {
    // Three bytes as they are, then the 24-bit value that follows them in
    // base-34 digits (four on the old layout, three on layout 5).
    uint8_t const* b = version <= 4 ? nullptr : map + 20;
    uint32_t const h0 = b ? b[0] : map[7], h1 = b ? b[1] : map[168], h2 = b ? b[2] : map[169];
    uint8_t const* v = b ? b + 3 : map + 170;
    uint32_t value = static_cast<uint32_t>(v[0]) << 16 | static_cast<uint32_t>(v[1]) << 8 | v[2];
    int const digits = b ? 3 : 4;
    char text[5] = {};
    for (int k = digits - 1; k >= 0; --k) {
      // The first digit takes what is left ('?' when it does not fit).
      text[k] = Base34Symbol(k == 0 ? value : value % 34);
      if (k) value /= 34;
    }
    CLogger::Print(b ? "[VANTREL] - FOL Number: %03x%02x%02x%sABCDE\n" : "[VANTREL] - FOL Number: %03x%02x%02x%sABCDEF\n",
                   h0, h1, h2, text);
    return;
  }
  char text[32] = {};
  if (Base34SNString(map + 20, text, sizeof text)) {
    CLogger::Print("[VANTREL] - FOL Number: %s\n", text);
  } else if (DbgLevelGet() >= 20) {
    uint8_t const* f = map + 20;
    CLogger::Print("WRN: [VANTREL] folVal incorrect! %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", f[0], f[1], f[2],
                   f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]);
  }
  CLogger::Print("[VANTREL] - Station ID: %03x\n", map[61]);
}

uint8_t const* CHollin::OTPDataGetV6(unsigned long* len) {
  MapDump();
  if (len) *len = kMapBytes;
  return map;
}

uint8_t const* CHollin::OTPDataGet(unsigned long* len) {
  GetOTPMap(false);
  if (map[0] >= 5) return OTPDataGetV6(len);
  MapDump();
  if (len) *len = kMapBytes;
  return map;
}

int CHollin::Capacitance(int kind) {
  uint32_t const mode = Mode();
  if (mode != 0 && mode != 6) return 0;
  bool done = false;
  uint32_t w = 0;
  if (kind == 2) {
    done = ReadWord(0x88E0, &w) == 0 && (w & 1);
  } else if (mode == 6) {
    WriteWord(0x8820, triggerWords[0]);
    WriteWord(0x8840, triggerWords[1]);
    ISP_delay(10, 0);
    done = true;
  } else {
    WriteWord(0x88A0, 3);
    WriteWord(0x88C0, 3);
    if (kind == 1) return 0;
    ISP_delay(3, 0);
    for (int i = 0; i < 20 && !done; ++i) {
      done = ReadWord(0x88E0, &w) == 0 && (w & 1);
      if (!done) ISP_delay(1, 0);
    }
  }
  if (!done) {
    if (DbgLevelGet() >= 10) CLogger::Print("ERR: capacitance measurement timeout. Bricked? %x\n", w);
    return 0;
  }
  uint32_t count = 0, scale = 0;
  ReadWord(0x1800, &count);
  ReadWord(0x0880, &scale);
  double const lo = scale & 0x3FF, hi = (scale >> 10) & 0x3FF;
  double const n = count & 0xFFFFF;
  return static_cast<int>((lo * 0.04 + ((hi * 0.989 - lo) * 0.04 / 600) * 200) * 1.957842912754752 * n);
}

float CHollin::TemperatureCal(int ohms) {
  if (serial[0] == 0) GetOTPMap(false);
  if (coeff[0] == coeff[1] && coeff[1] == coeff[2]) return -1000.0f;
  if (ohms <= 0) return -1000.0f;
  float const l = static_cast<float>(std::log(static_cast<double>(ohms)));
  float const inv = coeff[0] + coeff[1] * l + coeff[2] * l * l * l;
  if (inv == 0.0f) return -1000.0f;
  return static_cast<float>(static_cast<double>(1.0f / inv) - 273.15);
}

float CHollin::TemperatureCal(float celsius) {
  double const r = std::exp((1.0 / (celsius + 273.15) - 0.0033540165) * 3435.0) * 10000.0;
  // Below about -128 C (or not a number) the resistance passes what an
  // int holds: no calibrated answer, as for a resistance of 0.
  if (!(r < 2147483647.0)) return -1000.0f;
  return TemperatureCal(static_cast<int>(r));
}

unsigned long CHollin::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                 unsigned long long d) {
  switch (a) {
    case 0:
      Reset();
      CLogger::Print("Hollin Capacitance: %d\n", Capacitance(0));
      break;
    case 1:
      GetOTPMap(false);
      break;
    case 2:
      if (b == 0) {
        for (float t : {51.0f, 15.0f, 40.0f, 50.0f})
          CLogger::Print("Example ntc temp cal: %f\n", static_cast<double>(TemperatureCal(t)));
      } else if (b == 1) {
        CLogger::Print("Example ntc R temp cal: %f\n", static_cast<double>(TemperatureCal(static_cast<int>(c))));
      } else {
        float const t = static_cast<float>((static_cast<double>(c) - 10000.0) / 100.0);
        CLogger::Print("Example ntc temp cal: %f\n", static_cast<double>(TemperatureCal(t)));
      }
      break;
    case 3:
      coeff[0] = static_cast<float>(static_cast<double>(b) / 1e8);
      coeff[1] = static_cast<float>(static_cast<double>(c) / 1e8);
      coeff[2] = static_cast<float>(static_cast<double>(d) / 1e8);
      CLogger::Print("[VANTREL] - NTC Calibration:  a %f, b %f, c %f\n", static_cast<double>(coeff[0]),
                     static_cast<double>(coeff[1]), static_cast<double>(coeff[2]));
      break;
    case 4: {
      uint8_t bytes[16];
      for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(c >> (56 - 8 * i));
      }
      char text[18] = {};
      if (Base34SNString(bytes, text, sizeof text))
        CLogger::Print("base34 SN: %s\n", text);
      else if (DbgLevelGet() >= 20)
        CLogger::Print("WRN: base34 input incorrect! %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", bytes[0],
                       bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                       bytes[10]);
      break;
    }
    default:
      break;
  }
  return 0;
}

// -- CGralk -----------------------------------------------------------------

int CGralk::Transfer(CSMBusController* bus, CMotionCaptureBase* route, bool write, uint8_t reg, uint8_t* data,
                     size_t n) {
  if (route) {
    // A negative answer is a failed message (no coprocessor, no reply).
    uint8_t const count = static_cast<uint8_t>(n);
    int const r = write ? route->SendI2CWriteMsgToLUMBRE(0, 0, kAddress, reg, count, data)
                        : route->SendI2CReadMsgToLUMBRE(0, 0, kAddress, reg, count, data);
    return r < 0 ? 1 : 0;
  }
  if (!bus) return 1;
  return write ? bus->Write(kAddress, &reg, 1, data, n, kTimeout) : bus->Read(kAddress, &reg, 1, data, n, kTimeout);
}

bool CGralk::Identify(CSMBusController* bus, CMotionCaptureBase* route, bool probe) {
  uint8_t b[2] = {0xFF, 0xFF};
  if (Transfer(bus, route, false, 0x00, b, 2) != 0) {
    // The probe's failure on a camera bus is not counted as a bus error.
    if (probe && !route && bus) bus->ErrorCountAdd(-1);
    return false;
  }
  return static_cast<uint16_t>(b[0] << 8 | b[1]) == kIdentity;
}

CGralk* CGralk::IsAttached(CSMBusController* bus, char const* name, CObject* parent) {
  CMotionCaptureBase* const route = CMotionCaptureBase::pInstance;
  if (!route && !bus) {
    CLogger::Print("GK not detected.\n");
    return nullptr;
  }
  bool const present = Identify(route ? nullptr : bus, route, true);
  auto* g = new CGralk(name, parent, route ? nullptr : bus, present, route);
  if (g && present) g->GetTemperature(true);
  return g;
}

CGralk::CGralk(char const* name, CObject* parent, CSMBusController* bus, bool isPresent, CMotionCaptureBase* via)
    : CDeviceDriverPeripheral(name, parent, static_cast<unsigned long>(kAddress)), route(via),
      present(isPresent ? 1 : 0) {
  busController = bus;
  defaultBusController = bus;
}

bool CGralk::EnsurePresent() {
  if (!present && Identify(busController, route, false)) present = 1;
  return present != 0;
}

int CGralk::Read(uint8_t reg, uint8_t* out, size_t n) {
  if (!EnsurePresent()) return 1;
  return Transfer(busController, route, false, reg, out, n);
}

int CGralk::Write(uint8_t reg, uint8_t value) {
  if (!EnsurePresent()) return 1;
  return Transfer(busController, route, true, reg, &value, 1);
}

uint32_t CGralk::Status() {
  uint8_t v = 0;
  return Read(0x24, &v, 1) == 0 ? v : 0xFFFFFFFF;
}

int CGralk::GetTemperature(bool nonBlocking) {
  uint8_t v = 0;
  if (trim == 0xFF) {
    if (Read(0x0F, &v, 1) != 0) {
      if (DbgLevelGet() >= 10) CLogger::Print("ERR: Cannot access gralk (%d). %d\n", 1, 0x0F);
      return kUnavailable;
    }
    trim = v & 0x3F;
  }
  if (!nonBlocking) {
    if (Write(0x32, 0x80) != 0) {
      if (DbgLevelGet() >= 10) CLogger::Print("ERR: Cannot access gralk (%d). %d\n", 2, 0x32);
      return kUnavailable;
    }
    startTime = IspTimeCodeGet() / 6;
    bool ready = false;
    for (int i = 0; i < 20 && !ready; ++i) {
      ISP_delay(1, 0);
      if (Read(0x32, &v, 1) != 0) {
        if (DbgLevelGet() >= 10) CLogger::Print("ERR: Cannot access gralk (%d). %d\n", 4, 0x32);
        return kUnavailable;
      }
      ready = !(v & 0x40);
    }
    if (!ready) {
      if (DbgLevelGet() >= 10)
        CLogger::Print("ERR: GK temperature read timeout. %02x (started @%llu %llu - %d)\n", v,
                       static_cast<unsigned long long>(startTime),
                       static_cast<unsigned long long>(IspTimeCodeGet() / 6), 20);
      return kUnavailable;
    }
  } else {
    if (Read(0x32, &v, 1) != 0) {
      if (DbgLevelGet() >= 10) CLogger::Print("ERR: Cannot access gralk (%d). %d\n", 3, 0x32);
      return kUnavailable;
    }
    if ((v & 0x40) && DbgLevelGet() >= 10)
      CLogger::Print("ERR: GK temperature read BUSY. %02x (started @%llu - %d)\n", v,
                     static_cast<unsigned long long>(startTime), 0);
    if (Write(0x32, 0x80) != 0) {
      if (DbgLevelGet() >= 10) CLogger::Print("ERR: Cannot access gralk (%d). %d\n", 5, 0x32);
      return kUnavailable;
    }
    startTime = IspTimeCodeGet() / 6;
  }
  return static_cast<int>((static_cast<int>(v & 0x3F) - static_cast<int>(trim)) * 2.58 + 30.0);
}

unsigned long CGralk::SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                                unsigned long long) {
  if (a == 1 && b == 4) {
    uint32_t const s = Status();
    CLogger::Print("GRALK status: %02x\n", s);
    return s;
  }
  if (a == 1 && b == 5) {
    int const t = GetTemperature(c != 1);
    CLogger::Print("GRALK temp: %d C.\n", t);
    return static_cast<unsigned long>(static_cast<long>(t));
  }
  if (a == 2) {
    // At most the 32 bytes of the buffer, whatever the host asks.
    uint8_t buf[kDebugReadMax] = {};
    size_t const n = c > kDebugReadMax ? kDebugReadMax : static_cast<size_t>(c);
    if (n > 0 && Read(static_cast<uint8_t>(b), buf, n) == 0)
      CLogger::Print("GRALK read: %02x %02x %02x %02x\n", buf[0], buf[1], buf[2], buf[3]);
    return 0;
  }
  if (a == 3) Write(static_cast<uint8_t>(b), static_cast<uint8_t>(c));
  return 0;
}
