/*
 * Identifies, sets up and runs two related sensors, the second as a subclass that replaces only
 * what differs. A probe reads the identity and builds the object, whose constructor copies the
 * module memory into an image and decodes the module record from it. ConfigSet picks a table row,
 * which names a register list; the reset and the list go out first and the output size after them.
 * Exposure, frame length and gain are queued under an update type and sent by a flush of that
 * type. mLineLength and mFrameLength carry the current timing from the mode and frame-rate calls
 * into the exposure arithmetic.
 */
#include "camera/ov7739.h"

#include "camera/bus_controllers.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

using GainStep = CImageSensorOV7739::sGainStep;

// sensorId, width, height, binH, binV, byte0, byte1, max, min, line, frame,
// clock, row, pedestal, half, word, read-out x / y, clock word, raw format.
sCImageSensorConfig const kTable7739[2] = {
    {0x7739, 640, 480, 0, 0, 0, 1, 512, 256, 2046, 2969, 12149148, 1, 16, 4, 0, 8, 8, 0x13, 1},
    {0x7739, 656, 488, 0, 0, 0, 1, 7669, 512, 788, 543, 12825000, 0, 16, 4, 0, 0, 0, 0x12, 1}};
// The line and frame lengths must agree with the list: 806 is 0x0326 in 0x380C/0x380D and 531 is
// 0x0213 in 0x380E/0x380F of kList7736.
sCImageSensorConfig const kTable7736[1] = {
    {0x7736, 656, 488, 0, 0, 0, 1, 7669, 512, 806, 531, 12825000, 0, 16, 4, 0, 0, 0, 0x12, 1}};

// Codes 0x00-0x1F, 0x30-0x3F and 0x70-0x7F; not strictly ascending (0x10
// gives less than 0x0F, 0x3F and 0x70 the same).
constexpr GainStep kGain[64] = {
    {0x00, 256},  {0x01, 269},  {0x02, 292},  {0x03, 306},  {0x04, 324},  {0x05, 342},  {0x06, 361},  {0x07, 374},
    {0x08, 393},  {0x09, 406},  {0x0A, 425},  {0x0B, 438},  {0x0C, 457},  {0x0D, 475},  {0x0E, 493},  {0x0F, 507},
    {0x10, 502},  {0x11, 538},  {0x12, 574},  {0x13, 610},  {0x14, 646},  {0x15, 682},  {0x16, 718},  {0x17, 745},
    {0x18, 781},  {0x19, 808},  {0x1A, 844},  {0x1B, 871},  {0x1C, 906},  {0x1D, 942},  {0x1E, 978},  {0x1F, 1005},
    {0x30, 1041}, {0x31, 1097}, {0x32, 1190}, {0x33, 1246}, {0x34, 1339}, {0x35, 1395}, {0x36, 1469}, {0x37, 1525},
    {0x38, 1599}, {0x39, 1674}, {0x3A, 1748}, {0x3B, 1804}, {0x3C, 1878}, {0x3D, 1953}, {0x3E, 2027}, {0x3F, 2064},
    {0x70, 2064}, {0x71, 2175}, {0x72, 2359}, {0x73, 2470}, {0x74, 2617}, {0x75, 2728}, {0x76, 2875}, {0x77, 3023},
    {0x78, 3170}, {0x79, 3281}, {0x7A, 3428}, {0x7B, 3539}, {0x7C, 3686}, {0x7D, 3834}, {0x7E, 3981}, {0x7F, 4092}};

// The OV7739's list of register-table index 0 on any board but 8.
constexpr uint16_t kList7739[] = {
    0x300E, 0x04, 0x302E, 0x08, 0x3008, 0x42, 0x3000, 0x20, 0x3011, 0x09, 0x3012, 0x12, 0x300F, 0xCB, 0x3010, 0x00,
    0x3013, 0xCB, 0x3014, 0x00, 0x3015, 0x06, 0x3103, 0x40, 0x3104, 0x03, 0x3618, 0x04, 0x4837, 0x57, 0x4605, 0x00,
    0x4608, 0x01, 0x4609, 0xEA, 0x3800, 0x00, 0x3801, 0x6A, 0x3802, 0x00, 0x3803, 0x0A, 0x3804, 0x02, 0x3805, 0x90,
    0x3808, 0x02, 0x3809, 0x90, 0x3806, 0x01, 0x3807, 0xE8, 0x380A, 0x01, 0x380B, 0xE8, 0x3810, 0x10, 0x3811, 0x04,
    0x380C, 0x03, 0x380D, 0x14, 0x380E, 0x02, 0x380F, 0x1F, 0x3017, 0x00, 0x3018, 0x00, 0x3602, 0x14, 0x3611, 0x44,
    0x3631, 0x22, 0x3622, 0x00, 0x3633, 0x25, 0x370D, 0x07, 0x3620, 0x42, 0x3714, 0x19, 0x370B, 0x43, 0x3713, 0x1A,
    0x401C, 0x00, 0x401E, 0x11, 0x4702, 0x01, 0x4303, 0xFF, 0x4307, 0xFF, 0x430B, 0xFF, 0x4305, 0x00, 0x4309, 0x00,
    0x430D, 0x00, 0x4801, 0x0F, 0x4601, 0x02, 0x3500, 0x00, 0x3501, 0x07, 0x3502, 0x00, 0x350B, 0x00, 0x3A00, 0x7A,
    0x3A18, 0x00, 0x3A19, 0x3F, 0x3503, 0x23, 0x3A0F, 0x35, 0x3A10, 0x2C, 0x3A1B, 0x36, 0x3A1E, 0x2B, 0x3A11, 0x90,
    0x3A1F, 0x10, 0x5000, 0x04, 0x5001, 0x00, 0x4300, 0x00, 0x3C00, 0x80, 0x3C01, 0x32, 0x3C04, 0x12, 0x3C05, 0x60,
    0x3C06, 0x00, 0x3C07, 0x20, 0x3C08, 0x00, 0x3C09, 0xC2, 0x300D, 0x22, 0x3C0A, 0x94, 0x3C0B, 0x70, 0x3A0B, 0x7D,
    0x3A09, 0x96, 0x3000, 0x23, 0x3008, 0x02};
// The array holds register and value alternately, so the pair count is half the element count.
constexpr unsigned long kList7739Pairs = sizeof kList7739 / sizeof kList7739[0] / 2;
// List7739 turns these 91 pairs into at most 92, and InitSettingsSet sizes its stack buffer by
// that. A pair added to the list needs a larger buffer there as well as a new number here.
static_assert(kList7739Pairs == 91);

// The OV7736's list (any board but 7).
constexpr uint16_t kList7736[] = {
    0x300E, 0x04, 0x3008, 0x42, 0x3011, 0x09, 0x3012, 0x12, 0x300F, 0xCB, 0x3010, 0x00, 0x3013, 0xCB, 0x3014, 0x00,
    0x3015, 0x06, 0x3103, 0x40, 0x3104, 0x03, 0x3618, 0x04, 0x4837, 0x57, 0x4605, 0x00, 0x4608, 0x01, 0x4609, 0xEA,
    0x380C, 0x03, 0x380D, 0x26, 0x380E, 0x02, 0x380F, 0x13, 0x3017, 0x00, 0x3018, 0x00, 0x3104, 0x03, 0x3630, 0x11,
    0x3600, 0x1C, 0x3602, 0x04, 0x3611, 0x44, 0x3612, 0x63, 0x3631, 0x22, 0x3620, 0xC2, 0x3622, 0x00, 0x3632, 0x39,
    0x3633, 0x25, 0x3623, 0x03, 0x3703, 0x2C, 0x370B, 0x43, 0x370D, 0x0B, 0x370E, 0x00, 0x3713, 0x08, 0x3714, 0x36,
    0x3715, 0x1A, 0x3716, 0x01, 0x401C, 0x00, 0x401E, 0x11, 0x4001, 0x02, 0x4004, 0x06, 0x4702, 0x01, 0x4303, 0xFF,
    0x4307, 0xFF, 0x430B, 0xFF, 0x4305, 0x00, 0x4309, 0x00, 0x430D, 0x00, 0x4300, 0x00, 0x4801, 0x0F, 0x4601, 0x02,
    0x302D, 0x50, 0x501F, 0x00, 0x3A00, 0x7A, 0x3A18, 0x00, 0x3A19, 0x3F, 0x3A0F, 0x35, 0x3A10, 0x2C, 0x3A1B, 0x36,
    0x3A1E, 0x2B, 0x3A11, 0x90, 0x3A1F, 0x10, 0x3C00, 0x80, 0x3C01, 0x32, 0x3C04, 0x12, 0x3C05, 0x60, 0x3C06, 0x00,
    0x3C07, 0x20, 0x3C08, 0x00, 0x3C09, 0xC2, 0x300D, 0x22, 0x3C0A, 0x94, 0x3C0B, 0x70, 0x3A0B, 0x7D, 0x3A09, 0x96,
    0x3503, 0x23, 0x3500, 0x00, 0x3501, 0x21, 0x3502, 0xA0, 0x350A, 0x00, 0x350B, 0x00, 0x5181, 0x04, 0x5000, 0x04,
    0x5001, 0x00, 0x3800, 0x00, 0x3801, 0x88, 0x3802, 0x00, 0x3803, 0x0A, 0x3804, 0x02, 0x3805, 0x90, 0x3808, 0x02,
    0x3809, 0x90, 0x3806, 0x01, 0x3807, 0xE8, 0x380A, 0x01, 0x380B, 0xE8, 0x3810, 0x08, 0x3811, 0x04, 0x3000, 0x23,
    0x3008, 0x02};
constexpr unsigned long kList7736Pairs = sizeof kList7736 / sizeof kList7736[0] / 2;
// InitSettingsSet sizes its copy from this count, so here the assertion guards the list's content
// rather than a buffer.
static_assert(kList7736Pairs == 105);

// A list's value changed in place.
void Change(uint16_t* pairs, unsigned long n, uint16_t reg, uint16_t value) {
  // Each occurrence of the register is changed, not just the first, and a register absent from the
  // list is not added. A register written twice on purpose, such as 0x3000 or 0x3008, would lose
  // its two-step sequence if changed this way.
  for (unsigned long k = 0; k < n; ++k)
    if (pairs[2 * k] == reg) pairs[2 * k + 1] = value;
}

// The OV7739's list of a register-table index (0 to 2) into `out` (room
// for 92 pairs): index 0 as given (0x3801 = 0x64 on board 8); index 1 with
// 0x4805 = 0x50 after 0x302E, 0x300F / 0x3010 moved after the first
// 0x3000, and the 0x380C-0x380F timing; index 2 as 1 with its window.
unsigned long List7739(uint32_t index, uint32_t board, uint16_t* out) {
  // Counts the pairs written so far; put appends at this position without a bounds check, so the
  // caller's room has to suffice.
  unsigned long n = 0;
  auto put = [&](uint16_t reg, uint16_t value) {
    out[2 * n] = reg;
    out[2 * n + 1] = value;
    ++n;
  };
  for (unsigned long k = 0; k < kList7739Pairs; ++k) {
    uint16_t const reg = kList7739[2 * k], value = kList7739[2 * k + 1];
    if (index == 0) {
      put(reg, value);
      continue;
    }
    // Dropped at their old place because they are put back further up, right after the first
    // 0x3000. The count for index 1 and 2 is thus 91 - 2 + 2, plus one for 0x4805, which makes 92.
    if (reg == 0x300F || reg == 0x3010) continue;
    put(reg, value);
    if (reg == 0x302E) put(0x4805, 0x50);
    // 0x3000 stands in the list twice, with 0x20 near the start and 0x23 near the end. Testing the
    // value keeps the moved pair from being inserted a second time.
    if (reg == 0x3000 && value == 0x20) put(0x300F, 0xCB), put(0x3010, 0x00);
  }
  if (index == 0) {
    if (board == 8) Change(out, n, 0x3801, 0x64);
    return n;
  }
  // The four bytes spell 0x07FE = 2046 and 0x0B99 = 2969, the line and frame lengths of
  // kTable7739[0], whose row selects index 1. Both places have to change together.
  Change(out, n, 0x380C, 0x07);
  Change(out, n, 0x380D, 0xFE);
  Change(out, n, 0x380E, 0x0B);
  Change(out, n, 0x380F, 0x99);
  // Only low bytes change; the high byte 0x01 in 0x3806 and 0x380A stays, so the height becomes
  // 0x0170 = 368 instead of 0x01E8 = 488. Neither row of kTable7739 selects this index, so
  // ConfigSet does not reach it.
  if (index == 2) {
    Change(out, n, 0x3801, 0x08);
    Change(out, n, 0x3803, 0x08);
    Change(out, n, 0x3807, 0x70);
    Change(out, n, 0x380B, 0x70);
  }
  return n;
}

}  // namespace

// Without an environment the board counts as 0, which matches neither 7 nor 8, so the lists and
// memory rules for ordinary boards apply.
uint32_t CImageSensorOV7739::BoardId() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }

// -- Probes and construction ---------------------------------------------------

CImageSensor* CImageSensorOV7739::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t) {
  // A module record naming another chip ends the probe before any bus traffic.
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  uint8_t id[2] = {};
  if (ProbeRead(bus, kAddress, 0x300A, id, 2) != 0) return nullptr;
  // The identity arrives high byte first, so both bytes together must read 0x7739.
  if (id[0] != 0x77 || id[1] != 0x39) return nullptr;
  return new CImageSensorOV7739(name, parent, bus, module);
}

CImageSensor* CImageSensorOV7739::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long) {
  // The channel plays no part in the probe; the five-argument call selects the other overload,
  // which ignores its last argument too.
  return IsAttached(bus, name, parent, module, 0);
}

CImageSensorOV7739::CImageSensorOV7739(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, kAddress, module, false) {
  // Line and frame length get starting values here, so exposure arithmetic has something to work
  // with before a configuration is chosen.
  mDeviceAddress = kAddress;
  mLineLength = 840;
  mFrameLength = 3936;
  mTestPatternCount = 1;
  mConfigCount = 2;
  // The image has to exist before ModuleInfoGet, since the load returns at once without one and
  // the record would then be decoded from zeros.
  NvmImageCreate(kNvmBytes);
  // During base construction this resolves to the OV7739's version even when an OV7736 is being
  // built, which is why the derived constructor applies its own rule afterwards.
  ModuleInfoGet();
}

CImageSensor* CImageSensorOV7736::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t) {
  if (ModuleNamesOtherChip(module, kChip)) return nullptr;
  uint8_t id[2] = {};
  // Only the high byte is settled here; the low byte decides below between direct acceptance
  // (0x36), the reset test (0x39) and refusal.
  if (ProbeRead(bus, kAddress, 0x300A, id, 2) != 0 || id[0] != 0x77) return nullptr;
  if (id[1] == 0x39) {
    // Some OV7736 answer with the OV7739's identity: after a reset, 0x501F
    // reads 1 on an OV7736 only; otherwise the OV7739's probe takes it.
    uint8_t sub[2], reset = 0x82;
    // No sensor object exists yet, so the register address is split into bytes and the reset
    // written on the bus directly.
    RegBytes(0x3008, sub);
    bus->Write(kAddress, sub, 2, &reset, 1, kDefaultTimeout);
    // The pause gives the chip time to come out of the reset before 0x501F is read.
    KS_delay(0, 25);
    uint8_t mark = 0;
    if (ProbeRead(bus, kAddress, 0x501F, &mark, 1) != 0 || mark != 1) return nullptr;
  } else if (id[1] != 0x36) {
    // Refused without a reset, so a chip with any other low byte is left undisturbed.
    return nullptr;
  }
  return new CImageSensorOV7736(name, parent, bus, module);
}

CImageSensor* CImageSensorOV7736::IsAttached(CSMBusController* bus, char const* name, CObject* parent,
                                             sSensorModuleDeviceData const* module, uint8_t, unsigned long) {
  return IsAttached(bus, name, parent, module, 0);
}

CImageSensorOV7736::CImageSensorOV7736(char const* name, CObject* parent, CSMBusController* bus,
                                       sSensorModuleDeviceData const* module)
    : CImageSensorOV7739(name, parent, bus, module) {
  mLineLength = 840;
  mFrameLength = 3936;
  mTestPatternCount = 1;
  // Lowers the inherited count of 2, as ConfigGet here has a row for index 0 only.
  mConfigCount = 1;
  // The OV7739's constructor identified the module with its own rule.
  QuadruplesOwn();
}

void CImageSensorOV7736::QuadruplesOwn() {
  // With the bit clear, the quadruples stay as the OV7739's rule set them. Bit 7 does not collide
  // with the other fields, which use the low four bits of bytes 10 and 13.
  if (NvmByte(BoardId() == 7 ? 10 : 13) & 0x80) QuadruplesSet(NvmByte(14), NvmByte(15));
}

uint32_t CImageSensorOV7736::ModuleInfoGet() {
  // The base call must come first: it sets the quadruples on each run and would overwrite this
  // chip's choice if called last.
  uint32_t const s = CImageSensorOV7739::ModuleInfoGet();
  QuadruplesOwn();
  return s;
}

sCImageSensorConfig const* CImageSensorOV7739::ConfigGet(unsigned long index) const {
  return index < 2 ? &kTable7739[index] : nullptr;
}

sCImageSensorConfig const* CImageSensorOV7736::ConfigGet(unsigned long index) const {
  return index < 1 ? &kTable7736[index] : nullptr;
}

// -- Reset, standby, streaming ----------------------------------------------

int CImageSensorOV7739::Reset() {
  RegOneByteUpdate(0x3008, 0x82);
  return 0;
}

// Shared by both chips' Standby. The six registers written here are all rewritten by each
// StreamingStart, so a register added here needs its counterpart in both.
void CImageSensorOV7739::StandbyWrites() {
  RegOneByteUpdate(0x3017, 0x9F);
  RegOneByteUpdate(0x3018, 0xF0);
  RegOneByteUpdate(0x300E, 0x14);
  RegOneByteUpdate(0x302E, 0x08);
  RegOneByteUpdate(0x4805, 0xD0);
  RegOneByteUpdate(0x3008, 0x42);
}

int CImageSensorOV7739::Standby(bool on) {
  if (!on) return static_cast<int>(StreamingStart());
  // The chip copies its memory into the read buffer on the way down.
  RegOneByteUpdate(0x3D10, 0x00);
  // Writing 0 and then 1 triggers the copy, the same pair NVMDataLoadFromSensor uses. It goes out
  // before StandbyWrites puts the chip down.
  RegOneByteUpdate(0x3D10, 0x01);
  // Tells a later NVMDataLoadFromSensor to skip its own clearing and trigger and read the buffer
  // as it is.
  mBufferLoaded = true;
  StandbyWrites();
  return 0;
}

int CImageSensorOV7736::Standby(bool on) {
  if (!on) return static_cast<int>(StreamingStart());
  RegOneByteUpdate(0x3D10, 0x00);
  RegOneByteUpdate(0x3D10, 0x01);
  // mBufferLoaded is not set on this chip's way down, so a later memory load still clears and
  // triggers the buffer itself.
  StandbyWrites();
  return 0;
}

uint32_t CImageSensorOV7739::StreamingStart() {
  uint16_t const writes[] = {0x3000, 0x23, 0x3008, 0x02, 0x3017, 0x00, 0x3018, 0x00, 0x300E,
                             0x04,   0x302E, 0x00, 0x4805, 0x10, 0x3008, 0x02, 0x3000, 0x20};
  // The array alternates register and value, so 18 elements are 9 writes. 0x3008 and 0x3000 appear
  // twice, and their last values, 0x02 and 0x20, are the ones that remain.
  sendInit(sizeof writes / sizeof writes[0] / 2, writes);
  return 0;
}

uint32_t CImageSensorOV7736::StreamingStart() {
  uint16_t const writes[] = {0x3212, 0x00, 0x302D, 0x50, 0x483B, 0x33, 0x3212, 0x10, 0x3212, 0xA0,
                             0x3017, 0x00, 0x3018, 0x00, 0x300E, 0x04, 0x302E, 0x00, 0x4805, 0x10,
                             0x3008, 0x02, 0x3000, 0x20};
  sendInit(sizeof writes / sizeof writes[0] / 2, writes);
  return 0;
}

// -- Modes --------------------------------------------------------------------

int CImageSensorOV7739::InitSettingsSet(uint32_t index) {
  RegOneByteUpdate(0x3008, 0x82);
  // The list follows a reset of the whole chip, so the pause has to lie between the two.
  KS_delay(0, 25);
  if (index > 2) return 0;  // no list: the reset only
  uint16_t list[2 * 92];
  // The list is built into the local buffer first; its returned length is 91 pairs for index 0 and
  // 92 for 1 and 2.
  sendSensorConfig(List7739(index, BoardId(), list), list);
  return 0;
}

int CImageSensorOV7736::InitSettingsSet(uint32_t index) {
  uint32_t s = RegOneByteUpdate(0x3008, 0x82);
  KS_delay(0, 25);
  if (index != 0) return static_cast<int>(s);
  uint16_t list[2 * kList7736Pairs];
  // Copied because board 7 needs three values changed and the constant list must stay as it is for
  // other boards.
  for (unsigned long k = 0; k < 2 * kList7736Pairs; ++k) list[k] = kList7736[k];
  if (BoardId() == 7) {
    Change(list, kList7736Pairs, 0x3012, 0x02);
    Change(list, kList7736Pairs, 0x3015, 0x07);
    Change(list, kList7736Pairs, 0x4837, 0x64);
  }
  for (unsigned long k = 0; k < kList7736Pairs; ++k)
    s = RegOneByteUpdate(list[2 * k], static_cast<uint8_t>(list[2 * k + 1]));
  return static_cast<int>(s);
}

uint32_t CImageSensorOV7739::ConfigSet(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return 1;
  ConfigTimingTake(index);
  // The list number comes from the row, not from the configuration index: configuration 0 uses
  // list 1 and configuration 1 uses list 0.
  InitSettingsSet(c->registerRow);
  // Must follow the list, which carries 656 x 488 itself; for configuration 0 this narrows it to
  // 640 x 480.
  OutputSizeSet(c->width, c->height);
  return 0;
}

uint32_t CImageSensorOV7736::ConfigSet(unsigned long index) {
  // An unknown index leaves both chip and timing untouched.
  if (index != 0) return 1;
  ConfigTimingTake(0);
  InitSettingsSet(0);
  OutputSizeSet(656, 488);
  return 0;
}

void CImageSensorOV7739::OutputSizeSet(uint16_t width, uint16_t height) {
  // Each word covers two byte registers, high byte first, as in the lists: 656 is 0x02 in 0x3804
  // and 0x90 in 0x3805. Width and height each go to two places, which keeps them equal.
  RegOneWordUpdate(0x3804, width);
  RegOneWordUpdate(0x3808, width);
  RegOneWordUpdate(0x3806, height);
  RegOneWordUpdate(0x380A, height);
}

void CImageSensorOV7739::StartPositionSet(uint16_t x, uint16_t y) {
  // ConfigSet does not call this, so a mode change brings back the start position held in the
  // register list.
  RegOneWordUpdate(0x3800, x);
  RegOneWordUpdate(0x3802, y);
}

// -- Exposure, frame length, gain -------------------------------------------

uint32_t CImageSensorOV7739::ExposureUpdate(uint32_t exposure) {
  // The value can take 20 bits. For example 0x12345 is 4660 lines and 5 sixteenths; 0x01 goes to
  // 0x3500 and 0x2345 to the word at 0x3501.
  uint32_t const value = SixteenthsOfALine(exposure, mLineLength, mFrameLength, 4, 0xFFFFF);
  OneByteUpdateQueue(0x3500, static_cast<uint8_t>(value >> 16), kSensorUpdateExposure);
  OneWordUpdateQueue(0x3501, static_cast<uint16_t>(value), kSensorUpdateExposure);
  return Flush(true, kSensorUpdateExposure);
}

uint32_t CImageSensorOV7739::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
  // Computed with the new frame length rather than mFrameLength, because both reach the chip in
  // the same flush.
  uint32_t const value = SixteenthsOfALine(exposure, mLineLength, frameLength, 4, 0xFFFFF);
  OneByteUpdateQueue(0x3500, static_cast<uint8_t>(value >> 16), kSensorUpdateExposureFrameLength);
  OneWordUpdateQueue(0x3501, static_cast<uint16_t>(value), kSensorUpdateExposureFrameLength);
  OneWordUpdateQueue(0x380E, static_cast<uint16_t>(frameLength), kSensorUpdateExposureFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateExposureFrameLength);
  // Remembered only once the flush succeeds, so a failed one leaves later exposure arithmetic on
  // the previous length.
  if (s == 0) mFrameLength = frameLength;
  return s;
}

uint32_t CImageSensorOV7739::TotalVSizeSet(uint32_t lines) {
  OneWordUpdateQueue(0x380E, static_cast<uint16_t>(lines), kSensorUpdateFrameLength);
  uint32_t const s = Flush(true, kSensorUpdateFrameLength);
  // ExposureUpdate reads this length on its next call; the exposure registers themselves are not
  // recomputed here.
  if (s == 0) mFrameLength = lines;
  return s;
}

uint32_t CImageSensorOV7739::FrameRateSet(uint16_t fps) {
  uint16_t rate = fps;
  uint32_t const length = FrameLengthForRate(fps, &rate);
  // With no configuration chosen there is no timing to change: nothing is written and the rate
  // returned is 0.
  if (mConfigIndex < 0) return 0;
  mFrameLength = length;
  RegOneWordUpdate(0x380C, mLineLength);
  RegOneWordUpdate(0x380E, static_cast<uint16_t>(length));
  // The frame length goes to 0x350C as well as 0x380E; the other frame-length calls write 0x380E
  // alone.
  RegOneWordUpdate(0x350C, static_cast<uint16_t>(length));
  return rate;
}

uint32_t CImageSensorOV7739::SensorAnalogGainQuery(uint16_t& gain) {
  // The first step whose next step asks for more than the request.
  for (uint32_t k = 0; k + 1 < 64; ++k) {
    // A request of 505 stops at 0x0E, because the next step gives 507, and gain becomes 493. A
    // request of 507 passes 0x0F, as the step after it gives 502, and ends at 0x10 with 502.
    // Anything below 269, even 0, yields code 0x00 and 256.
    if (kGain[k + 1].gain > gain) {
      gain = kGain[k].gain;
      return kGain[k].code;
    }
  }
  // Reached for requests of 4092 and more, which are held at the last step.
  gain = 4092;
  return 0x7F;
}

uint32_t CImageSensorOV7739::GainSend(uBTColorEntry16 gain, eImageSensorUpdateType type) {
  // The query rounds its argument in place, so it works on a copy and the achieved gain is not
  // passed back to the caller.
  uint16_t g = gain;
  OneByteUpdateQueue(0x350B, static_cast<uint8_t>(SensorAnalogGainQuery(g)), type);
  return Flush(true, type);
}

// Differs from the OV7736's version only in the update type given to the flush.
uint32_t CImageSensorOV7739::AnalogGainUpdate(uBTColorEntry16 gain) { return GainSend(gain, kSensorUpdateAnalogGain); }

uint32_t CImageSensorOV7739::TestPatternSet(uint32_t, bool on) {
  // There is a single pattern, so its number is ignored and only on or off counts.
  OneByteUpdateQueue(0x503D, on ? 0x80 : 0x00, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

// -- Calibration memory, module record, information ---------------------------

void CImageSensorOV7739::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  // Data already supplied from outside is kept, and an offset past the end does nothing. This
  // check also keeps the subtraction on the next line from wrapping below zero.
  if (IsExternalNVMDataLoaded(offset, length) || !mpNvmData || offset >= mNvmSize) return;
  // Offset 4 with length 20 is cut to 12, so the read ends with the 16-byte image.
  if (length > mNvmSize - offset) length = mNvmSize - offset;
  if (!mBufferLoaded) {
    // Clears the 16 buffer bytes and stops short of 0x3D10, the trigger, which is written
    // separately afterwards.
    for (uint16_t r = 0x3D00; r < 0x3D10; ++r) RegOneByteUpdate(r, 0x00);
    RegOneByteUpdate(0x3D10, 0x00);
    RegOneByteUpdate(0x3D10, 0x01);
  }
  // Waits in both cases, whether the copy was triggered just above or by an earlier standby.
  KS_delay(0, 25);
  for (uint32_t at = offset; at < offset + length; ++at)
    RegRead(static_cast<uint16_t>(0x3D00 + at % 256), mpNvmData + at, 1);
}

void CImageSensorOV7739::QuadruplesSet(uint8_t p, uint8_t q) {
  // The largest byte gives 255 x 128 = 32640, which still fits the 16-bit word.
  mpModuleInfo->colorCal[0] = mpModuleInfo->colorCal[2] = static_cast<uint16_t>(p * 128);
  mpModuleInfo->colorCal[1] = mpModuleInfo->colorCal[3] = static_cast<uint16_t>(q * 128);
}

uint32_t CImageSensorOV7739::ModuleInfoGet() {
  // The constructor and any later call both pass here, so the record is decoded from a fresh load
  // unless the data came from outside. NvmByte gives 0 where there is no image.
  NVMDataLoadFromSensor(0, kNvmBytes);
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  for (uint32_t k = 0; k < 3; ++k) m.identity[k] = 0;
  for (uint32_t k = 0; k < 5; ++k) m.identity[3 + k] = NvmByte(k);
  m.year = (NvmByte(5) >> 1) & 0x0F;
  // The six-bit week straddles two bytes, with its top bit in bit 0 of byte 5. Bytes 0x17 and 0x4B
  // give year 11, week 32 + 9 = 41 and day 3.
  m.week = static_cast<uint16_t>(NvmByte(6) >> 3 | (NvmByte(5) & 1) << 5);
  m.day = NvmByte(6) & 0x07;
  m.integrator = NvmByte(10) & 0x03;
  m.actuatorFlag = 1;
  m.lens = (NvmByte(10) >> 2) & 0x03;
  m.lensFlag = 1;
  m.irFilter = NvmByte(13) & 0x0F;
  m.flag64 = 0;
  // Bytes 14 and 15 replace 11 and 12 only when both hold: board 8 and the top bit of byte 13.
  bool const other = BoardId() == 8 && (NvmByte(13) & 0x80);
  QuadruplesSet(NvmByte(other ? 14 : 11), NvmByte(other ? 15 : 12));
  return 0;
}

uint32_t CImageSensorOV7739::InfoGet(sCImageSensorInfo* info) const {
  uint32_t const s = InfoRecordFill(info, kAddress, 400000, mTestPatternCount, 2, 200000, 0x3804, nullptr);
  // Replaces the value after the common fill, which would otherwise overwrite it, and only when
  // that fill succeeded.
  if (s == 0) info->constant2048 = 4096;
  return s;
}
