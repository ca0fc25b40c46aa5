// The flood and dot projector: probe, register model, power, modes and
// contexts, arming, firing estimate, interrupts, protection, validation.
#include "camera/strobe_castiv.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/power_supply.h"
#include "camera/projector_companions.h"
#include "camera/system_configurator.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

// Shared by all instances and changeable. OneByteUpdateQueue sets `armed` by comparing what goes
// to 0x2E with this value, so arming must use it and it must not be 0, the value that disarms.
uint8_t CStrobeCastiv::armValue = 0xA5;
uint8_t CStrobeCastiv::testAccessValue = 0x5C;
uint32_t CStrobeCastiv::limitOverrideKey = 0x4C494D54;
uint32_t CStrobeCastiv::figuresOverrideKey = 0x46494753;
uint32_t CStrobeCastiv::configCheckKey = 0x43464743;
uint32_t CStrobeCastiv::testFireKey = 0x46495245;
uint32_t CStrobeCastiv::busDumpKey = 0x44554D50;
uint32_t CStrobeCastiv::gralkRemoveKey = 0x474B5254;

namespace {

constexpr uint32_t kTimeout = CIOController::kDefaultTimeout;

// The arguments follow the pulse order, which crosses the output numbers: pulse[0] drives output
// 1, pulse[1] output 0 and pulse[2] output 2, the flood. Currents are in mA and widths in
// microseconds.
ProjectorMode MakeTemplate(uint32_t i1, uint32_t i0, uint32_t i2, int32_t width) {
  ProjectorMode m;
  m.pulse[0].current = i1;
  m.pulse[1].current = i0;
  m.pulse[2].current = i2;
  for (int k = 0; k < 3; ++k) m.pulse[k].width = width;
  return m;
}

ProjectorMode const kModeTemplates[CStrobeCastiv::kTemplates] = {
    [] {
      ProjectorMode m = MakeTemplate(0, 0, 0, 2940);
      m.entry = 1;
      return m;
    }(),
    MakeTemplate(1529, 0, 0, 2940), MakeTemplate(1242, 0, 0, 2940), MakeTemplate(1529, 1824, 0, 2940),
    MakeTemplate(828, 986, 0, 2940), MakeTemplate(0, 0, 222, 1000), MakeTemplate(394, 0, 0, 2940)};
ProjectorMode const kAllOff{};

// Pairs of register and value, ended by 0x8000. SetContext overwrites many of the values in the
// driver's own copy, so the delays, current codes and selects here are just starting points.
// LEDTorchControl also takes 0x1000 as a wait.
uint16_t const kSequence[][2] = {{0x28, 0x00}, {0x4A, 0x00}, {0x4B, 0x00}, {0x4C, 0x09}, {0x4D, 0x00}, {0x4E, 0x00},
                                 {0x4F, 0x00}, {0x48, 0x00}, {0xE0, 0x00}, {0xE1, 0x00}, {0x54, 0x01}, {0x55, 0x1F},
                                 {0x56, 0x00}, {0x57, 0x00}, {0x58, 0x00}, {0x59, 0x00}, {0x61, 0x00}, {0x62, 0x00},
                                 {0x63, 0x00}, {0x5F, 0x06}, {0x60, 0x06}, {0x8000, 0}};
// The constructor copies the whole table into a block of this size without a bounds test, so it
// must grow with the table.
constexpr size_t kSequenceBytes = 128;
// Indexed by outConfig, where bit 2 is output 0, bit 1 output 1 and bit 0 output 2. Entries 3, 5
// and 7 belong to combinations ProjectorModeControl refuses.
uint8_t const kOutSelect[8] = {0, 4, 2, 5, 1, 5, 3, 5};

// The current is in the low 16 bits, and 0xFFFF there means unset, which counts as no current.
uint32_t Ma(uint32_t current) {
  uint32_t const v = current & 0xFFFF;
  return v == 0xFFFF ? 0 : v;
}

// The floor entry of a linear table (first, first + step, ...) of `n`
// entries whose codes go up by `codeStep` from `code0`.
uint8_t FloorLookup(uint32_t value, uint32_t first, uint32_t step, uint32_t n, uint32_t code0, uint32_t codeStep,
                    uint8_t keep) {
  // Values below the table take its first code, while values past its end return `keep`.
  if (value < first) return static_cast<uint8_t>(code0);
  // An idle voltage of 1150 mV in a table from 850 by 50 is entry 6, and so code 6. Values between
  // two entries take the lower one.
  uint32_t const i = (value - first) / step;
  if (i >= n) {
    CLogger::Print("%s: %d not exists\n", "LUTSearch", static_cast<int>(value));
    return keep;
  }
  return static_cast<uint8_t>(code0 + i * codeStep);
}

}  // namespace

ProjectorMode const& CStrobeCastiv::Template(int i) { return kModeTemplates[i < 0 || i >= kTemplates ? 0 : i]; }

// -- probe and construction -------------------------------------------------

CStrobeDriver* CStrobeCastiv::IsAttached(CSMBusController* bus, char const* name, CObject* parent, unsigned long tag,
                                         CSMBusController* gralkBus) {
  if (!bus) return nullptr;
  // The strobe's rails as the power supply describes them (none: every
  // entry unset).
  sPowerRailInfo rails;
  std::memset(&rails, 0xFF, sizeof rails);
  void const* descr = nullptr;
  // A non-zero result from GetPowerRail means the rail was found. Its lines go on before the ID
  // read, since the chip needs its supply to answer.
  if (CPowerSupply::instance && CPowerSupply::instance->GetPowerRail(tag, ePowerRailStrobe, &descr) != 0 && descr) {
    CPowerSupply::instance->PowerRailMapping(descr, &rails);
    RailsSwitch(rails, true);
  }
  // For the exits that give up the probe and switch the rails off again.
  auto none = [&rails]() -> CStrobeDriver* {
    RailsSwitch(rails, false);
    return nullptr;
  };
  uint8_t const reg = 0x00;
  uint8_t id[3] = {};
  if (bus->Read(kAddress, &reg, 1, id, 3, kTimeout) != 0) {
    bus->ErrorCountAdd(-1);
    return none();
  }
  // High byte first: {0x01, 0xB6, 0x10} gives device 0x01B6, and the identity passed to the driver
  // is 0x01B61000.
  uint16_t const dev = static_cast<uint16_t>(id[0] << 8 | id[1]);
  if (dev == 0x00B6 && id[2] != 0x10) {
    CLogger::Print("Unsupported Castiv version %02x%02x%02x\n", id[0], id[1], id[2]);
    return nullptr;
  }
  if (dev != 0x01B6 && dev != 0x00B6) {
    CLogger::Print("Unrecognized Castiv DEVID %02x%02x%02x\n", id[0], id[1], id[2]);
    return none();
  }
  auto* d = new CStrobeCastiv(name, parent, bus, static_cast<uint32_t>(dev) << 16 | static_cast<uint32_t>(id[2]) << 8,
                              gralkBus);
  if (!d) return none();
  d->PowerRailUpdate(&rails);
  uint32_t const hw = d->ProjectorHWVersionGet();
  // Device 0x01B6 starts at 0x200 and passes. Device 0x00B6 starts at 0x100 and needs an OTP
  // revision of at least 2. A version of 0 means no HN companion was found; that driver is kept
  // although the message is printed.
  if (hw > 0x101) return d;
  CLogger::Print("%s: Unsupported PROJ HW version %x\n", d->Name(), hw);
  if (hw == 0) return d;
  // Deleted before the rails go off, because the destructor may still write registers.
  delete d;
  return none();
}

// The order matters: the companions exist before Reset resets them, the sequence before SetContext
// fills it, and the OTP limits are loaded before Standby passes the first mode through the current
// checks.
CStrobeCastiv::CStrobeCastiv(char const* name, CObject* parent, CSMBusController* bus, uint32_t id,
                             CSMBusController* gralkBus)
    : CStrobeDriver(name, parent, nullptr, bus, kAddress), identity(id) {
  char companion[kNameSize + 4];
  hollin = CHollin::IsAttached(bus, NameAppend(companion, "HN"), this);
  if (!hollin) CLogger::Print("No HN device detected.\n");
  gralk = CGralk::IsAttached(gralkBus, NameAppend(companion, "GK"), this);
  if (!gralk) CLogger::Print("No GK device detected.\n");
  // The start-up sequence lives with the driver, on the system's heap.
  sequence = static_cast<sSeq*>(_yombleMalloc(kSequenceBytes));
  // Without the memory the driver carries on: SeqSet, SeqGet and the loop in LEDTorchControl all
  // test for a null sequence.
  if (sequence) {
    std::memset(sequence, 0, kSequenceBytes);
    for (size_t i = 0; i < sizeof kSequence / sizeof kSequence[0]; ++i) sequence[i] = {kSequence[i][0], kSequence[i][1]};
  }
  mclkCode = FloorLookup(mclkHz, 6000000, 500000, 44, 48, 4, 48);
  idleVoltCode = FloorLookup(idleVoltMv, 850, 50, 32, 0, 1, 0);
  // A calI2Ua of 0 means the flood is uncalibrated. ProjectorModeControl then skips the
  // calibration check, and strobe type 3 works out to no current.
  calPwUs = 9000;
  calI2Ua = 0;
  variant = 0;
  powerOn = 1;
  initialised = 0;
  pulseNow = pulseBefore = 0xFF;
  Reset();
  ChipInit();
  SetContext();
  // GetOTPVersion takes eight zero bytes as not yet loaded, so the shadow is cleared first to make
  // it read the chip.
  std::memset(otp, 0, sizeof otp);
  GetOTPVersion();
  Standby(false);
  vantrelBuild = 0xFF;
}

// Flag 0x20 is up while Reset or LEDTorchControl is in the middle of a register sequence. If it is
// still set here, the registers from 0x85 to 0x89 and 0x29 are put back to the values Reset gives
// them.
CStrobeCastiv::~CStrobeCastiv() {
  if (flags & 0x20) {
    Quick(0x85, 0x40);
    for (uint8_t r = 0x86; r <= 0x89; ++r) OneByteUpdateQueue(r, 0);
    OneByteUpdateQueue(0x29, 0);
    flags &= ~0x20u;
  }
  // Comes from _yombleMalloc, so it goes back through the matching free and not through delete.
  // The two companions are owned by this driver as well.
  _yombleFree(sequence);
  delete gralk;
  delete hollin;
}

void CStrobeCastiv::DurationGet(uint32_t* a, uint32_t* b) {
  if (a) *a = 350;
  if (b) *b = 10;
}

// -- register path ----------------------------------------------------------

void CStrobeCastiv::Quick(uint8_t reg, uint8_t value) {
  // The write is queued and the queue triggered, but no result comes back: a caller cannot learn
  // here whether it reached the chip.
  if (!busController) return;
  busController->EnqueueQuickWrite(kAddress, reg, 1, value, 1, kTimeout);
  busController->Trigger(true, eDeviceI2CUpdateDefault, 0);
}

int CStrobeCastiv::ReadRegs(uint8_t reg, uint8_t* out, size_t n, uint32_t timeout) {
  if (!busController) return 1;
  return busController->Read(kAddress, &reg, 1, out, n, timeout);
}

void CStrobeCastiv::OneByteUpdateQueue(uint8_t reg, uint8_t value) {
  // Two shadow ranges, 0xE0 to 0xE5 and 0x28 to 0x75, drop a write whose value the chip should
  // already hold. That keeps re-arming with an unchanged context short.
  if (reg >= 0xE0 && reg <= 0xE5) {
    int const i = reg - 0xE0;
    if (cacheValidE[i] && cacheE[i] == value) return;
    cacheValidE[i] = true;
    cacheE[i] = value;
    Quick(reg, value);
  } else if (reg >= 0x28 && reg <= 0x75 && reg != 0x2E && reg != 0x31 && reg != 0x46) {
    int const i = reg - 0x28;
    if (cacheValid[i] && cache[i] == value) return;
    cacheValid[i] = true;
    cache[i] = value;
  }
  Quick(reg, value);
  // The one place where `armed` becomes 1. It follows what was sent, not what the chip confirms.
  if (reg == 0x2E) armed = value == armValue ? 1 : 0;
}

void CStrobeCastiv::SeqSet(uint16_t reg, uint16_t value) {
  // Changes the stored sequence and sends nothing; the values go out when LEDTorchControl arms. A
  // register the table lacks is ignored without a message.
  if (!sequence) return;
  for (size_t i = 0; i < kSequenceBytes / sizeof(sSeq) && sequence[i].reg != 0x8000; ++i)
    if (sequence[i].reg == reg) sequence[i].value = value;
}

uint16_t CStrobeCastiv::SeqGet(uint16_t reg) const {
  if (!sequence) return 0;
  for (size_t i = 0; i < kSequenceBytes / sizeof(sSeq) && sequence[i].reg != 0x8000; ++i)
    if (sequence[i].reg == reg) return sequence[i].value;
  return 0;
}

uint8_t CStrobeCastiv::GetCurrentCode(uint32_t ua, uint8_t kind) const {
  // The flood has an offset, so 0 uA gives code 10, not 0, and 222000 uA gives 37. The cap of
  // 2032760 uA is the point where the code reaches 255; more would wrap in the byte.
  if (kind == 2) {
    if (ua > 2032760) ua = 2032760;
    return static_cast<uint8_t>((ua + 87118) / 8297);
  }
  if (ua > 2514300) {
    if (DbgLevelGet() >= 10) CLogger::Print("ERR: current (%d uA) too high!\n", static_cast<int>(ua));
    ua = 2514300;
  }
  // Steps of 9.86 mA, rounded to the nearest: 1529000 uA gives code 155. The cap above keeps the
  // code at 255 or below.
  return static_cast<uint8_t>((ua + 4930) / 9860);
}

// -- power and reset --------------------------------------------------------

void CStrobeCastiv::RailsSwitch(sPowerRailInfo const& rails, bool on) {
  if (!CSystemConfigurator::instance) return;
  if (!on) {
    // Exactly the reverse of the order used to switch on.
    for (int i : {8, 9, 4, 3}) {
      uint16_t const line = rails.lines[i];
      if (line < sPowerRailInfo::kNoLine) CSystemConfigurator::instance->GpioSet(line, false);
    }
    return;
  }
  for (int i : {3, 4, 9, 8}) {
    uint16_t const line = rails.lines[i];
    // An entry with no line is skipped, so a board without one of the rails needs no special case.
    if (line >= sPowerRailInfo::kNoLine) continue;
    CSystemConfigurator::instance->GpioSet(line, true);
    // The settling time follows the last rail and is spent only if that rail has a line.
    if (i == 8) ISP_delay(10, 0);
  }
}

void CStrobeCastiv::PowerOn() {
  // The rails come first because Reset writes registers. Reset also empties the shadow, which no
  // longer describes a chip that has lost its supply.
  RailsOn();
  Reset();
}

void CStrobeCastiv::PowerOff() {
  // The companions are shut down while the rails are still up.
  if (hollin) hollin->PowerOff();
  if (gralk) gralk->PowerOff();
  RailsOff();
}

void CStrobeCastiv::ChipInit() {
  if (flags & 0x04) SetDebugEntry(1);
  if (!(flags & 0x02)) {
    ISP_delay(1, 0);
    CcDisable(0xFF, 0xFF, 0xE1);
  }
  dieReadCount = 0xFE;
  // Not available rather than 0, which would pass for a real temperature.
  standbyNtc = idleNtc = activeNtc = standbyDie = idleDie = activeDie = gralkTemp = kUnavailable;
  for (float& h : ntcHistory) h = kUnavailable;
}

int CStrobeCastiv::Reset() {
  // Must come before the writes below: with the shadow still valid, values equal to the remembered
  // ones would be dropped and the chip would keep whatever it has.
  std::memset(cacheValid, 0, sizeof cacheValid);
  std::memset(cacheValidE, 0, sizeof cacheValidE);
  SetWDTInterval(0);
  if (hollin) hollin->Reset();
  if (gralk) gralk->Reset();
  flags |= 0x20;
  OneByteUpdateQueue(0x31, 0x10);
  OneByteUpdateQueue(0x32, 0x04);
  OneByteUpdateQueue(0x73, 0x06);
  OneByteUpdateQueue(0x74, 0x00);
  OneByteUpdateQueue(0x49, 0);
  OneByteUpdateQueue(0x4A, 0);
  OneByteUpdateQueue(0x85, 0x40);
  for (uint8_t r = 0x86; r <= 0x89; ++r) OneByteUpdateQueue(r, 0);
  OneByteUpdateQueue(0x29, 0);
  // The thermal and protection states are forgotten here, so a reset lifts both blocks.
  thermalOff = 0;
  overheatEvent = 0;
  protection = 0;
  armed = 0;
  sel34 = 0;
  dieReadCount = 0xFE;
  unavailableRun = 0;
  flags &= ~0x20u;
  // Starting at 1 and not 0 means that if a thermal cut-off comes next, the first mode set is
  // already replaced by the one that fires nothing.
  protectionCount = 1;
  // Cleared together with outSelect to match the 0 just written to 0x49; ValidateConfig compares
  // the chip with both.
  std::memset(reqUa, 0, sizeof reqUa);
  outSelect = 0;
  initialised = 1;
  return 0;
}

int CStrobeCastiv::Standby(bool on) {
  // Both directions first set every current to 0, so the context that mode 1 may load for standby
  // drives nothing.
  ProjectorModeControl(&kAllOff);
  if (on) {
    LEDTorchControl(1);
    overheatEvent = 0;
  } else {
    // Clears the flags of the latest check only. The copy in `fault`, which GetProjectorErrors and
    // ValidateConfig use, stays.
    std::memset(latched, 0, sizeof latched);
    LEDTorchControl(6);
  }
  return 0;
}

void CStrobeCastiv::LockDown() {
  CStrobeDriver::LockDown();
  OneByteUpdateQueue(0x2E, 0);
  OneByteUpdateQueue(0x31, 0x10);
}

void CStrobeCastiv::AllowOn() {
  if (!initialised) Reset();
  CStrobeDriver::AllowOn();
}

// -- modes ------------------------------------------------------------------

int CStrobeCastiv::GetProjectorDefaultLUT(ProjectorMode* out, int n) {
  if (!out) return 0;
  // At most n entries are copied, but the full count is returned, so a caller with a short buffer
  // can see that there were more. A negative n copies nothing.
  int const k = n < kTemplates ? (n < 0 ? 0 : n) : kTemplates;
  for (int i = 0; i < k; ++i) out[i] = kModeTemplates[i];
  return kTemplates;
}

int CStrobeCastiv::ProjectorModeControl(eStrobeType type, uint32_t sel, uint32_t level, uint32_t pulseWidth,
                                        ProjectorMode* out) {
  ProjectorMode m;
  // Turns a strobe type and a level from 0 to 255 into a template with scaled currents. Level 128
  // of 1529 mA becomes 767 mA, as the division drops the fraction.
  switch (static_cast<uint32_t>(type)) {
    case 0:
      m = kModeTemplates[5];
      m.pulse[2].current = 0;
      break;
    case 1:
    case 2:
    case 5:
      m = kModeTemplates[1];
      m.pulse[0].current = level * 1529 / 255;
      break;
    case 3:
      m = kModeTemplates[5];
      // Scaled from the calibrated current, not from the template: 222000 uA at level 128 gives
      // 111 mA. Without a calibration the product is 0 and the flood stays dark.
      m.pulse[2].current = ((calI2Ua + 990) / 1000 * level) / 255;
      if (calPwUs) m.pulse[2].width = static_cast<int32_t>(calPwUs);
      break;
    case 4:
      m = kModeTemplates[3];
      m.pulse[1].current = level * 1824 / 255;
      m.pulse[0].current = level * 1529 / 255;
      break;
    case 6:
      m = kModeTemplates[2];
      m.pulse[0].current = level * 1242 / 255;
      break;
    case 7:
      m = kModeTemplates[4];
      m.pulse[1].current = level * 986 / 255;
      m.pulse[0].current = level * 828 / 255;
      break;
    case 8:
      m = kModeTemplates[0];
      break;
    default:
      m = kModeTemplates[0];
      if (DbgLevelGet() >= 10) CLogger::Print("ERR: %s: unsupported projector pattern 0x%x\n", Name(), type);
      break;
  }
  // Current in mA for outputs 3 and 4. `sel` 1 or 2 chooses which one gets it; another value
  // leaves both off.
  uint32_t const low = vantrelBuild == 0x51 ? 45 : 58;
  m.pulse[3].current = sel == 1 ? low : 0;
  m.pulse[4].current = sel == 2 ? low : 0;
  // An explicit width travels in `entry` and is marked by the flag; Apply then uses it instead of
  // the widths in the pulses.
  if (pulseWidth) {
    m.flags = kExplicitPulse;
    m.entry = pulseWidth;
  }
  // Goes through the checking overload, so a level above 255 is still held to the limits. `out`
  // receives the stored mode after those limits, not the request.
  int const r = ProjectorModeControl(&m);
  if (out) *out = mode;
  return r;
}

// Stores the mode in the fields SetContext works from and sends nothing. It does not check the
// main currents, so they must have passed ProjectorModeControl or be all off.
void CStrobeCastiv::Apply(ProjectorMode const& m) {
  delayAUs = delayBUs = repeat = outConfig = pulseWidthUs = 0;
  std::memset(ioutUa, 0, sizeof ioutUa);
  ProjectorMode a = m;
  uint32_t const i0 = Ma(a.pulse[1].current), i1 = Ma(a.pulse[0].current), i2 = Ma(a.pulse[2].current);
  pulseWidthUs = a.flags == kExplicitPulse ? a.entry : GetPrimaryPulseWidth(&a);
  reqUa[0] = i0 * 1000;
  reqUa[1] = i1 * 1000;
  reqUa[2] = i2 * 1000;
  repeat = 1;
  // One bit for each main output: the template with 1529 and 1824 mA gives 6, the flood template
  // 1.
  outConfig = (i0 != 0) << 2 | (i1 != 0) << 1 | (i2 != 0);
  // A host's delay: -1 keeps none, a negative one is 0, and no delay goes
  // past the register's 20 bits of cycles.
  if (a.pulse[0].delay != -1) delayAUs = a.pulse[0].delay < 0 ? 0 : static_cast<uint32_t>(a.pulse[0].delay);
  // At 24 MHz there are 24 cycles in a microsecond, so the limit is 1048575 / 24 = 43690 us. The
  // divisor falls back to 1 for a clock under 1 MHz, which would otherwise divide by zero.
  uint32_t const maxDelayUs = 0xFFFFFu / (mclkHz / 1000000u ? mclkHz / 1000000u : 1u);
  if (delayAUs > maxDelayUs) delayAUs = maxDelayUs;
  ioutUa[0] = i0 * 1000;
  ioutUa[1] = i1 * 1000;
  ioutUa[2] = i2 * 1000;
  // 163 mA is the most these outputs get; SetContext turns it into code 31.
  ioutUa[3] = (a.pulse[3].current > 163 ? 163 : a.pulse[3].current) * 1000;
  ioutUa[4] = (a.pulse[4].current > 163 ? 163 : a.pulse[4].current) * 1000;
  mode = a;
}

int CStrobeCastiv::ProjectorModeControl(ProjectorMode const* in) {
  if (!in) return 0;
  ProjectorMode m = *in;
  // While protected, the mode is thinned out by count. After EnterProtectionMode the first call
  // passes unchanged and the next ten fire nothing. The one after that gets the reduced pattern or
  // flood template and sets the count back to 1, so about one call in eleven fires. With no
  // current requested the count just runs on.
  if (protection || thermalOff) {
    if (protectionCount < 11) {
      if (protectionCount != 0) m = kModeTemplates[0];
      ++protectionCount;
    } else if (Ma(m.pulse[0].current) || Ma(m.pulse[1].current)) {
      m = kModeTemplates[6];
      protectionCount = 1;
    } else if (Ma(m.pulse[2].current)) {
      m = kModeTemplates[5];
      protectionCount = 1;
    } else {
      m = kModeTemplates[0];
      ++protectionCount;
    }
  }
  uint32_t const i0 = Ma(m.pulse[1].current), i1 = Ma(m.pulse[0].current), i2 = Ma(m.pulse[2].current);
  // The flood output with a pattern output cannot be driven together: such
  // a mode is refused and the projector left with nothing to fire.
  uint32_t const config = (i0 != 0) << 2 | (i1 != 0) << 1 | (i2 != 0);
  if (config == 3 || config == 5 || config == 7) {
    CLogger::Print("ERR: %s: unsupported buck boost configuration on context A! %x\n", Name(), config);
    Apply(kAllOff);
    // Keeps LEDTorchControl from arming until a later mode is accepted.
    modeRefused = true;
    return 0;
  }
  // Eye safety: the currents held to the chip's limits and the flood's
  // calibration, the flood pulse to its calibrated width.
  uint32_t const calI2 = calI2Ua ? (calI2Ua + 990) / 1000 : 0;
  // The limits come from the OTP through GetOTPVersion. On a part limited to 395 mA, a request for
  // 1824 mA is stored as 395 and the mode still counts as accepted.
  if (i0 > maxMa[0]) {
    CLogger::Print("ERR: %s: iout0 %d - max0 %d\n", Name(), i0, maxMa[0]);
    m.pulse[1].current = maxMa[0];
  }
  if (i1 > maxMa[1]) {
    CLogger::Print("ERR: %s: iout1 %d - max1 %d\n", Name(), i1, maxMa[1]);
    m.pulse[0].current = maxMa[1];
  }
  uint32_t lim2 = maxMa[2];
  if (i2 > maxMa[2]) CLogger::Print("ERR: %s: iout2 %d - max2 %d\n", Name(), i2, maxMa[2]);
  // Allows 1 mA over the calibration: with 200000 uA calibrated, 201 mA passes and 202 mA is cut
  // to 200.
  if (calI2Ua && calI2Ua + 1000 < i2 * 1000) {
    CLogger::Print("ERR: %s: IOUT2 %d - calI2 %d\n", Name(), i2, calI2Ua);
    if (calI2 < lim2) lim2 = calI2;
  }
  // Applied once, with the lower of the chip's limit and the calibrated one.
  if (i2 > lim2) m.pulse[2].current = lim2;
  uint32_t const width = m.flags == kExplicitPulse ? m.entry : GetPrimaryPulseWidth(&m);
  // Concerns the flood alone, and a calPwUs of 0 switches it off. Both the explicit width and the
  // widths in the pulses are cut, since either could be the one Apply uses.
  if (i2 && calPwUs && calPwUs + kPulseMarginUs < width) {
    CLogger::Print("ERR: %s: PW %d - calPW %d\n", Name(), width, calPwUs);
    uint32_t const held = calPwUs + kPulseMarginUs;
    if (m.flags == kExplicitPulse) m.entry = held;
    for (auto& p : m.pulse)
      if (p.width > 0 && static_cast<uint32_t>(p.width) > held) p.width = static_cast<int32_t>(held);
  }
  Apply(m);
  modeRefused = false;
  return 1;
}

// The first pulse whose width is neither 0 nor -1 decides. A result of 0 makes ProjectorIsFiring
// answer that nothing fires.
uint32_t CStrobeCastiv::GetPrimaryPulseWidth(ProjectorMode* m) {
  if (!m) return 0;
  for (auto const& p : m->pulse)
    if (p.width != 0 && p.width != -1) return static_cast<uint32_t>(p.width);
  return 0;
}

uint32_t CStrobeCastiv::CurrentUa(int output) const { return output >= 0 && output < 5 ? ioutUa[output] : 0; }

// Fills the sequence from the fields Apply set and does not touch the chip. LEDTorchControl calls
// it just before sending, so the latest mode is what gets armed.
void CStrobeCastiv::SetContext() {
  SeqSet(0x5F, idleVoltCode);
  SeqSet(0x60, idleVoltCode);
  SeqSet(0x54, static_cast<uint16_t>(repeat));
  if (repeat) {
    if (outConfig == 3 || outConfig == 5 || outConfig == 7)
      CLogger::Print("ERR: %s: unsupported buck boost configuration on context A! %x\n", Name(), outConfig);
    // Microseconds to clock cycles: 100 us at 24 MHz is 2400, or 0x0960, sent as 0x60 to 0x57 and
    // 0x09 to 0x58. The delay limit in Apply also keeps this product within 32 bits.
    uint32_t const a = (mclkHz / 1000) * delayAUs / 1000, b = (mclkHz / 1000) * delayBUs / 1000;
    SeqSet(0x57, a & 0xFF);
    SeqSet(0x58, (a >> 8) & 0xFF);
    // Only the low four bits belong to the delay; the upper four keep their value.
    SeqSet(0x59, static_cast<uint16_t>((SeqGet(0x59) & 0xF0) | ((a >> 16) & 0x0F)));
    SeqSet(0x61, b & 0xFF);
    SeqSet(0x62, (b >> 8) & 0xFF);
    SeqSet(0x63, static_cast<uint16_t>((SeqGet(0x63) & 0xF0) | ((b >> 16) & 0x0F)));
    SeqSet(0x4B, GetCurrentCode(ioutUa[0], 0));
    SeqSet(0x4C, GetCurrentCode(ioutUa[1], 1));
    SeqSet(0x4D, GetCurrentCode(ioutUa[2], 2));
  }
  uint8_t select = 0;
  // Outputs 3 and 4 go with a pattern output. With the flood or nothing selected, `select` stays 0
  // and the old codes in 0xE0 and 0xE1 are not used. A current of 58 mA gives code 11.
  if (outConfig >= 2) {
    SeqSet(0xE0, static_cast<uint16_t>(ioutUa[3] ? (ioutUa[3] + 2627) / 5254 : 0));
    SeqSet(0xE1, static_cast<uint16_t>(ioutUa[4] ? (ioutUa[4] + 2627) / 5254 : 0));
    if (ioutUa[3]) select |= 0x20;
    if (ioutUa[4]) select |= 0x10;
  }
  SeqSet(0x48, select);
  sel34 = select;
}

// -- arming -----------------------------------------------------------------

void CStrobeCastiv::LEDTorchControl(uint32_t m) {
  if ((!powerOn || thermalOff) && DbgLevelGet() >= 10) CLogger::Print("ERR: %s: PROJECTOR IS OFF.\n", Name());
  // Modes 3, 4 and 5 change a single register and return; the arming state stays as it was.
  if (m == 3) {
    OneByteUpdateQueue(0x46, static_cast<uint8_t>(torchCode));
    return;
  }
  if (m == 4 || m == 5) {
    Quick(0x55, m == 4 ? 0 : 0x1F);
    return;
  }
  // Read once, so that the decision and the message below agree even if the watchdog runs out in
  // between.
  bool const expired = WDTExpired();
  // Never armed while over temperature, whatever the mode asks, nor after a
  // refused mode.
  if (!expired && m != 6 && Permitted() && !thermalOff && !modeRefused) {
    SetContext();
    flags |= 0x20;
    // Loads the context in table order. Entries from 0x100 up are not registers: 0x1000 waits and
    // 0x8000 ends the list.
    for (size_t i = 0; sequence && i < kSequenceBytes / sizeof(sSeq) && sequence[i].reg != 0x8000; ++i) {
      if (sequence[i].reg == 0x1000)
        ISP_delay(sequence[i].value, 0);
      else if (sequence[i].reg < 0x100)
        OneByteUpdateQueue(static_cast<uint8_t>(sequence[i].reg), static_cast<uint8_t>(sequence[i].value));
    }
    flags &= ~0x20u;
    // The arm value goes out last, once the full context is loaded, so the chip does not start
    // with half of the new settings. The flag set by SetErrorRecovery makes the other modes that
    // get here arm as well.
    if (m == 0 || m == 2 || (flags & 0x10)) {
      OneByteUpdateQueue(0x2E, armValue);
    } else {
      // Selects the outputs without arming: configuration 6 takes entry 3. ValidateConfig later
      // expects this value in 0x49.
      outSelect = kOutSelect[outConfig & 7];
      OneByteUpdateQueue(0x49, outSelect);
    }
    // A projector that was not armed falls through, and the writes below disarm it again.
    if (armed) return;
  }
  // Logged before the disarm, so that the record shows the state the projector was in.
  if (m == 6) ProjectorState(true, nullptr);
  OneByteUpdateQueue(0x2E, 0);
  OneByteUpdateQueue(0x31, 0x10);
  if (m == 6 || Permitted()) {
    if (!expired)
      CLogger::Print("PROJECTOR Standby. %d @%llu\n", static_cast<int>(m),
                     static_cast<unsigned long long>(IspTimeCodeGet()));
    else if (DbgLevelGet() >= 10)
      CLogger::Print("ERR: %s: PROJECTOR WDT EXPIRED.\n", Name());
  } else if (DbgLevelGet() >= 10) {
    CLogger::Print("ERR: %s: PROJECTOR ON DENIED.\n", Name());
  }
  // Clears the reported mode only. The ioutUa values stay, so arming again in mode 0 loads the
  // same currents.
  mode.entry = 0;
  mode.pulse[0].current = mode.pulse[1].current = mode.pulse[2].current = 0;
}

uint32_t CStrobeCastiv::ProjectorIsFiring(uint32_t x, bool* isFlood, uint32_t* pulses) {
  if (WDTExpired() || !Permitted() || !armed || repeat == 0 || pulseWidthUs == 0 ||
      (ioutUa[0] == 0 && ioutUa[1] == 0 && ioutUa[2] == 0))
    return 0;
  // A caller that passes neither pointer wants just the yes or no.
  if (!isFlood && !pulses) return 1;
  float value = 0;
  bool flood = ioutUa[2] != 0;
  uint64_t k;
  if (!flood) {
    // The weight depends on the outputs in use: output 1 alone, both, or output 0 alone.
    k = ioutUa[0] == 0 ? 1760 : (ioutUa[1] ? 3914 : 2091);
    if (ioutUa[3] || ioutUa[4]) k += 65;
  } else {
    k = 439;
  }
  if (flood && (variant & 1)) {
    value = static_cast<float>(x) * 1.66f;
  } else {
    // Needs 64 bits: 2940 us, x = 1000 and k = 1760 already make 5174400000. The quotient is then
    // 14920, cut to 14 by the division, and the estimate comes to 132 pulses.
    uint64_t const p = static_cast<uint64_t>(pulseWidthUs) * x * k;
    // An x of 0 would divide by zero, so the quotient is set to 0 and the estimate ends at 0
    // pulses.
    uint64_t const q = p ? 77205544554455ull / p : 0;
    value = static_cast<float>(x) * static_cast<float>(std::pow(static_cast<double>(q / 1000), 4.0 / 3.0)) + 128.0f;
  }
  if (isFlood) *isFlood = flood;
  if (pulses) *pulses = static_cast<uint32_t>(value / 256.0f);
  return 1;
}

// -- interrupts, errors, state ----------------------------------------------

uint32_t CStrobeCastiv::InterruptCheck(CStrobeDriver* other) {
  // Reads the interrupt flags over the other driver's bus and stores the findings in this object,
  // apart from the two throttle words. GetProjectorErrors and ValidateConfig do not read the flags
  // themselves, so they report what the last call here found.
  uint64_t const now = IspTimeCodeGet();
  if (!other) return 0;
  CSMBusController* const bus = other->BusControllerGet();
  if (!bus) return 0;
  hollinStatus = gralkStatus = 0;
  std::memset(latched, 0, sizeof latched);
  struct Row {
    uint8_t mask, ignored, flag;
  } const rows[5] = {{0x85, 0x40, 0x7C}, {0x86, 0, 0x7E}, {0x87, 0, 0x80}, {0x88, 0, 0x82}, {0x89, 0, 0x84}};
  uint32_t summary = 0;
  bool any = false;
  // The two throttle words go into the other projector's record; another
  // kind of strobe has none, so they stay in this one's.
  uint32_t const otherId = other->IDGet();
  auto* o = other == this || otherId == 0x01B6 || otherId == 0x00B6 ? static_cast<CStrobeCastiv*>(other) : this;
  for (int g = 0; g < 5; ++g) {
    uint8_t f = 0;
    // A group that cannot be read is skipped and counts as no event.
    if (bus->Read(kAddress, &rows[g].flag, 1, &f, 1, kTimeout) != 0) continue;
    f = static_cast<uint8_t>(f & ~rows[g].ignored);
    if (!f) continue;
    CLogger::Print("Castiv ERR: @ %x = %x, timeStamp %llu\n", rows[g].flag, f, static_cast<unsigned long long>(now));
    armed = 0;
    latched[g] = f;
    any = true;
    // Only the first group with a flag is returned, register first: flag 0x04 in 0x7E gives
    // 0x7E04. Later groups are still logged and latched.
    if (!summary) summary = static_cast<uint32_t>(rows[g].flag) << 8 | f;
    uint8_t w[2] = {};
    uint8_t reg = 0;
    // Flags that point to a companion are followed up at once, so that its status belongs to the
    // same event.
    if (g == 1 && (f & 0x40) && hollin) {
      hollinStatus = hollin->Status();
      hollinCap = static_cast<uint32_t>(hollin->Capacitance(0));
      CLogger::Print("Cap: %d\n", hollinCap);
    }
    if (g == 1 && (f & 0x80) && gralk) gralkStatus = gralk->Status();
    if (g == 1 && (f & 0x04)) {
      reg = 0x0C;
      if (bus->Read(kAddress, &reg, 1, w, 2, kTimeout) == 0) o->word0C = static_cast<uint16_t>(w[0] << 8 | w[1]);
    }
    if (g == 3 && (f & 0x10)) {
      reg = 0x0A;
      if (bus->Read(kAddress, &reg, 1, w, 2, kTimeout) == 0) o->word0A = static_cast<uint16_t>(w[0] << 8 | w[1]);
    }
  }
  // Replaced only by a new event. The last fault therefore remains visible after checks that find
  // nothing, while `latched` is rewritten on each check.
  if (any) std::memcpy(fault, latched, sizeof fault);
  uint8_t reg = 0x1C;
  bus->Read(kAddress, &reg, 1, &ccState[0], 1, kTimeout);
  reg = 0xF0;
  bus->Read(kAddress, &reg, 1, &ccState[1], 1, kTimeout);
  reg = 0x07;
  bus->Read(kAddress, &reg, 1, &hsm, 1, kTimeout);
  if (any)
    CLogger::Print("Castiv ERR: state %02x status %02x HSM %02x\n", ccState[0], ccState[1], hsm);
  else if (flags & 1)
    CLogger::Print("No interrupt triggerred.\n");
  return summary & 0xFFFF;
}

// Uses saved values and no bus traffic. The fifth fault byte has its own field because `status`
// takes four.
int CStrobeCastiv::GetProjectorErrors(ProjectorError* e) {
  if (!e) return 1;
  *e = ProjectorError{};
  std::memcpy(e->status, fault, 4);
  e->byte4 = fault[4];
  e->byte8[0] = ccState[0];
  e->byte8[1] = ccState[1];
  e->byte8[2] = hsm;
  e->capacitanceStatus = static_cast<uint16_t>(hollinStatus);
  // Written by byte offset, so it depends on the layout of ProjectorError and must be looked at
  // when that structure changes.
  std::memcpy(reinterpret_cast<uint8_t*>(e) + 20, &hollinCap, 4);
  e->temperatureStatus[0] = static_cast<uint8_t>(gralkStatus);
  e->throttle[0] = word0A;
  e->throttle[1] = word0C;
  return 0;
}

uint32_t CStrobeCastiv::ProjectorState(bool verbose, uint8_t* out) {
  uint8_t v = 0;
  ReadRegs(0x07, &v, 1, kTimeout);
  if (out) *out = v;
  if (!verbose) {
    // A dummy bus or a missing permission gives 3, whatever the register says.
    if (!busController || busController->IsDummy() || !Permitted()) return 3;
    if (v < 4) return 0;
    // 0x40 to 0x43 share result 1 with 0x04 to 0x2F. After that 0x30 to 0x37 give 2, 0x38 to 0x3B
    // give 3, 0x3C to 0x3F give 4, and the rest 0xFFFE.
    if (v < 0x30 || (v >> 2) == 0x10) return 1;
    if (v < 0x38) return 2;
    if ((v >> 2) == 0x0E) return 3;
    if ((v >> 2) == 0x0F) return 4;
    return 0xFFFE;
  }
  uint8_t masks[5] = {}, rp = 0, pd = 0, sd = 0;
  for (int i = 0; i < 5; ++i) ReadRegs(static_cast<uint8_t>(0x85 + i), &masks[i], 1, kTimeout);
  ReadRegs(0x08, &rp, 1, kTimeout);
  ReadRegs(0x29, &pd, 1, kTimeout);
  ReadRegs(0x2E, &sd, 1, kTimeout);
  // The first state printed is the one InterruptCheck saved; the last value on the line is the
  // fresh one.
  CLogger::Print("PROJECTOR State: {st %02x rp %02x pd %02x sd %02x}, lat {%02x %02x %02x %02x %02x}, msk {%02x %02x "
                 "%02x %02x %02x} %02x\n",
                 hsm, rp, pd, sd, fault[0], fault[1], fault[2], fault[3], fault[4], masks[0], masks[1], masks[2],
                 masks[3], masks[4], v);
  return 0xFFFE;
}

uint32_t CStrobeCastiv::StrobePulseCountGet(bool read) {
  if (read) {
    // The previous reading is kept so that ValidateConfig can see whether the counter moved. The
    // count is in the upper six bits: 0x2C is 11.
    pulseBefore = pulseNow;
    ReadRegs(0x08, &pulseNow, 1, kTimeout);
  }
  return pulseNow >> 2;
}

// Works in two stages. Stored faults and events are gathered as bits and returned together; the
// registers are compared only if there are none, and then just the first mismatch is returned.
uint32_t CStrobeCastiv::ValidateConfig(int countCheck) {
  uint8_t r[9] = {};
  uint8_t const regs[9] = {0x4B, 0x4C, 0x4D, 0xE0, 0xE1, 0x49, 0x4A, 0x48, 0x07};
  for (int i = 0; i < 9; ++i) ReadRegs(regs[i], &r[i], 1, kTimeout);
  uint8_t const state = r[8] & 0xF0;
  // The expected codes come from the currents after limiting, through the same conversion
  // SetContext uses, so both sides round alike.
  uint8_t const e0 = GetCurrentCode(reqUa[0], 0), e1 = GetCurrentCode(reqUa[1], 1), e2 = GetCurrentCode(reqUa[2], 2);
  if (hollin) hollinStatus = hollin->Status();
  char const* p = "CStrobeCastiv ValidateConfigB0 - ";
  uint32_t bits = 0;
  uint32_t const gs = gralk ? gralk->Status() : 0;
  if (gralk && gs != 0) {
    CLogger::Print("%sFailed GK Status! (0x%02x)\n", p, gs);
    bits |= 0x2000;
  }
  if (fault[0] | fault[1] | fault[2] | fault[3] | fault[4]) {
    CLogger::Print("%sFailed Fault State! (0x%02x 0x%02x 0x%02x 0x%02x 0x%02x)\n", p, fault[0], fault[1], fault[2],
                   fault[3], fault[4]);
    bits |= 0x8000;
  }
  if (ccState[0] | ccState[1]) {
    CLogger::Print("%sFailed CC State! (0x%02x 0x%02x)\n", p, ccState[0], ccState[1]);
    bits |= 0x4000;
  }
  if (protection) {
    CLogger::Print("%sProjector is in SW protected mode! (%d)\n", p, protection);
    bits |= 0x20000;
  }
  if (overheatEvent) {
    CLogger::Print("%sProjector had an overheat event!\n", p);
    bits |= 0x40000;
  }
  if (countCheck < 1) {
    CLogger::Print("%sSkipping strobe count validation! (%d)\n", p, countCheck);
  } else {
    StrobePulseCountGet(true);
    // An unchanged counter means no pulse since the last reading. It wraps after 64, so exactly 64
    // pulses would look like none.
    if ((pulseNow >> 2) == (pulseBefore >> 2)) {
      CLogger::Print("%sFailed strobe count validation! (%d %d %d)\n", p, pulseNow >> 2, pulseBefore >> 2, countCheck);
      return bits | 0x10000;
    }
  }
  if (bits) return bits;
  struct Check {
    uint8_t actual, expected;
    char const* what;
    uint32_t bit;
  } const checks[] = {
      {state, 0x30, "Failed Device state validation (Not Active)! (Expected:%x Actual:%x)\n", 0x400},
      {r[5], outSelect, "Failed Context A Channel Select A/B validation! (Expected:%x Actual:%x)\n", 4},
      {r[6], 0x80, "Failed Context A Channel Select C validation! (Expected:%x Actual:%x)\n", 8},
      {r[7], sel34, "Failed Context A Channel Select A/B 34 validation! (Expected:%x Actual:%x)\n", 0x10},
      {r[0], e0, "Failed Context A IOUT0 validation! (Expected:%x Actual:%x)\n", 0x20},
      {r[1], e1, "Failed Context A IOUT1 validation! (Expected:%x Actual:%x)\n", 0x40},
      {r[2], e2, "Failed Context A IOUT2 validation! (Expected:%x Actual:%x)\n", 0x80},
  };
  for (auto const& c : checks) {
    if (c.actual == c.expected) continue;
    CLogger::Print("%s", p);
    // Each text is itself the format string and must take the expected value first, then the
    // actual one.
    CLogger::Print(c.what, c.expected, c.actual);
    return c.bit;
  }
  // Compared only when one of the two outputs is selected, since otherwise their codes may be left
  // over from an earlier mode.
  if (sel34) {
    uint8_t const e3 = static_cast<uint8_t>((ioutUa[3] + 2627) / 5254), e4 = static_cast<uint8_t>((ioutUa[4] + 2627) / 5254);
    if (r[3] != e3) {
      CLogger::Print("%sFailed Context A IOUT3 validation! (Expected:%x Actual:%x Sel34:%d)\n", p, e3, r[3], sel34);
      return 0x100;
    }
    if (r[4] != e4) {
      CLogger::Print("%sFailed Context A IOUT4 validation! (Expected:%x Actual:%x Sel34:%d)\n", p, e4, r[4], sel34);
      return 0x200;
    }
  }
  return 0;
}

void CStrobeCastiv::ContinuityCheck(bool report) {
  // Disarmed before the registers change. The writes go through the shadow, so the next arming
  // sees which values differ from its context and sends them again.
  OneByteUpdateQueue(0x2E, 0);
  OneByteUpdateQueue(0x46, static_cast<uint8_t>(torchCode));
  OneByteUpdateQueue(0x5F, idleVoltCode);
  OneByteUpdateQueue(0x60, idleVoltCode);
  OneByteUpdateQueue(0x54, 1);
  OneByteUpdateQueue(0x49, 1);
  OneByteUpdateQueue(0x4B, 0);
  ISP_delay(1, 0);
  // The check lights nothing: every high-current code is 0, but the arm
  // still obeys the permission, the watchdog and the thermal state.
  if (Permitted() && !WDTExpired() && !thermalOff) OneByteUpdateQueue(0x2E, armValue);
  ISP_delay(50, 0);
  if (report) {
    uint8_t i = 0, s = 0;
    ReadRegs(0x7C, &i, 1, kTimeout);
    ReadRegs(0x1E, &s, 1, kTimeout);
    CLogger::Print("CASTIV - %s: Int %02x, State %02x\n", "ContinuityCheck", i, s);
  } else {
    CLogger::Print("CASTIV - %s\n", "ContinuityCheck");
  }
  // Disarms whether or not the arm above was allowed, and clears the output select.
  OneByteUpdateQueue(0x2E, 0);
  OneByteUpdateQueue(0x49, 0);
  ISP_delay(1, 0);
}

uint32_t CStrobeCastiv::IsPDECompatible(ProjectorMode* m, eStrobeType* type, uint16_t* a, uint16_t* b) {
  if (!m) return 0;
  bool const e3 = Ma(m->pulse[3].current) != 0, e4 = Ma(m->pulse[4].current) != 0;
  // 1 for output 3, 2 for output 4 and 3 for both; a mode without a pattern output resets it to 0
  // below.
  if (b) *b = static_cast<uint16_t>(e3 && e4 ? 3 : e3 ? 1 : e4 ? 2 : 0);
  uint32_t const i1 = Ma(m->pulse[0].current);
  // Output 0 decides first. The template with 1529 and 1824 mA gives type 4 and code 2; the one
  // with 828 and 986 mA gives type 4 and code 4, as 828 is under 1301. The type numbers are those
  // ProjectorModeControl accepts.
  if (Ma(m->pulse[1].current)) {
    if (type) *type = static_cast<eStrobeType>(4);
    if (a) *a = i1 < 1301 ? 4 : 2;
    return 1;
  }
  if (i1) {
    if (type) *type = static_cast<eStrobeType>(5);
    if (a) *a = i1 < 1301 ? 3 : 1;
    return 1;
  }
  bool const flood = Ma(m->pulse[2].current) != 0;
  if (type) *type = static_cast<eStrobeType>(flood ? 3 : 8);
  if (a) *a = flood ? 0x1000 : 0;
  if (b) *b = 0;
  return 0;
}

uint32_t CStrobeCastiv::EnterProtectionMode(bool on, uint32_t) {
  protection = on ? 1 : 0;
  // Starts the count afresh, so the first mode after this call is not replaced.
  protectionCount = 0;
  return on ? 1 : 0;
}

void CStrobeCastiv::SetErrorRecovery(bool on) {
  if (on)
    flags |= 0x10;
  else
    flags &= ~0x10u;
}

uint32_t CStrobeCastiv::GetProjectorStatus(eProjectorComponent component, bool) {
  // The status is that of the HN companion, read afresh whatever the second argument says; without
  // the companion the answer is 0xFFFFFFFF.
  if (component == eProjectorComponentDriver) return 0;
  if (!hollin) return 0xFFFFFFFF;
  hollinStatus = hollin->Status();
  return hollinStatus;
}

uint32_t CStrobeCastiv::ChangeOTPPage(uint32_t page) {
  if (page > 1) {
    CLogger::Print("ERR: OTP page %u is out of range [0:1].\n", page);
    return 1;
  }
  // 0x24 lies outside the shadowed ranges, so selecting the same page twice still writes it.
  OneByteUpdateQueue(0x24, static_cast<uint8_t>(page));
  return 0;
}

uint32_t CStrobeCastiv::EnableTestMode(bool on) {
  OneByteUpdateQueue(0xBC, on ? testAccessValue : 0);
  return 0;
}

void CStrobeCastiv::SetVantrelParams(uint8_t* data, uint32_t len) {
  if (hollin) hollin->SetVantrelParams(data, len);
}

void CStrobeCastiv::ReloadStrobeSN() {
  if (hollin) hollin->GetOTPMap(true);
}

// -- OTP shadow -------------------------------------------------------------

uint32_t CStrobeCastiv::ProjectorHWVersionGet() const {
  if (!hollin) return 0;
  // Six bits from the OTP plus a base from the device ID: 0x00B6 with revision 3 gives 0x103,
  // 0x01B6 gives 0x203. It needs the OTP shadow that GetOTPVersion loads.
  return (otp[0xEF - 0xB0] & 0x3F) | ((identity >> 16) & 0x100 ? 0x200 : 0x100);
}

// The chip is read once; with any of the first eight bytes set, later calls only work out the
// limits and serial number again from the shadow.
void CStrobeCastiv::GetOTPVersion() {
  bool loaded = false;
  for (int i = 0; i < 8; ++i) loaded = loaded || otp[i];
  if (!loaded) {
    // The bytes are read from page 1, and page 0 is selected again afterwards. The two reads fill
    // the shadow from 0xB0 to 0xFF, which is why every index below subtracts 0xB0.
    OneByteUpdateQueue(0x24, 1);
    ReadRegs(0xB0, otp, 64, kTimeout);
    ReadRegs(0xF0, otp + 64, 16, kTimeout);
    OneByteUpdateQueue(0x24, 0);
  }
  auto o = [&](int reg) { return static_cast<uint32_t>(otp[reg - 0xB0]); };
  // Each limit code straddles two bytes, low nibble first: 0x50 in 0xE5 and 0x0A in 0xE6 give
  // 0xA5, or 165.
  uint32_t const c0 = o(0xE5) >> 4 | (o(0xE6) & 0x0F) << 4;
  uint32_t const c1 = o(0xE6) >> 4 | (o(0xE7) & 0x0F) << 4;
  uint32_t const c2 = o(0xE7) >> 4 | (o(0xE8) & 0x0F) << 4;
  // Code 165 becomes 1627 mA. Codes up to 40, including the 0 of an empty entry, all give 395 mA,
  // which is the value of code 40.
  maxMa[0] = c0 > 40 ? (c0 * 9860 + 990) / 1000 : 395;
  maxMa[1] = c1 > 40 ? (c1 * 9860 + 990) / 1000 : 395;
  // A code below the flood's offset has no current: 0, where the unsigned
  // difference would wrap to an unlimited flood.
  maxMa[2] = c2 * 8297 > 81980 ? (c2 * 8297 - 81980) / 1000 : 0;
  // The serial number is stored back to front, and its second byte is joined from two registers:
  // the top two bits of 0xBA and the low six of 0xC8.
  uint8_t const s[10] = {otp[0xBB - 0xB0],
                         static_cast<uint8_t>((otp[0xBA - 0xB0] & 0xC0) | (otp[0xC8 - 0xB0] & 0x3F)),
                         otp[0xC7 - 0xB0],
                         otp[0xC6 - 0xB0],
                         otp[0xC5 - 0xB0],
                         otp[0xC4 - 0xB0],
                         otp[0xC3 - 0xB0],
                         otp[0xC2 - 0xB0],
                         otp[0xC1 - 0xB0],
                         otp[0xC0 - 0xB0]};
  std::memcpy(serial, s, sizeof serial);
  CLogger::Print("CASTIV - SN: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n", s[0], s[1], s[2], s[3], s[4], s[5], s[6],
                 s[7], s[8], s[9]);
}
