// The boot of the secure classes (B0, B2, BA) and of the VD56G2MI: the
// built-in lists, the chip status, the boot ROM's states, the key
// exchange; and their initial settings.
#include <cstring>

#include "camera/bus_controllers.h"
#include "camera/sensor_power.h"
#include "camera/sensor_trace.h"
#include "camera/system_utilities.h"
#include "camera/vd56g0.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

// The boot lists. The clock set-up is the chip's; the certificate and
// patch bodies are the chip maker's boot material, of which only their
// closing commands are held.
constexpr uint16_t kClock[] = {0x0303, 0x02, 0x0308, 0x6C, 0x030A, 0x04, 0x0301, 0x0C, 0x0302, 0x00, 0x0100, 0x01};
constexpr uint16_t kCertDone[] = {0x0100, 0x04};
constexpr uint16_t kPatchDone[] = {0x0100, 0x08};
constexpr uint16_t kFirmwareStart[] = {0x0100, 0x80};
constexpr uint16_t kVd56g2Clock[] = {0x0240, 0x0C, 0x0241, 0x00, 0x0242, 0x02, 0x0243, 0x70,
                                     0x0247, 0x00, 0x0248, 0x00, 0x0200, 0x01};
constexpr uint16_t kVd56g2Cert[] = {0x0200, 0x02};
constexpr uint16_t kVd56g2Patch[] = {0x0200, 0x04};
constexpr uint16_t kVd56g2Final[] = {0x0200, 0x40};

constexpr uint16_t kB0Prefix[] = {0x3DAF, 0x02, 0x3DB0, 0x22};
#define VD56G0_MODE_PAIRS                                                                                           \
  0x0120, 0x05, 0x0121, 0x58, 0x0122, 0x03, 0x0123, 0x00, 0x012D, 0x1A, 0x0130, 0x14, 0x0131, 0x1A, 0x0146, 0x00,   \
      0x0147, 0xED, 0x014A, 0x00, 0x015E, 0x07, 0x015F, 0xB4, 0x0160, 0x00, 0x0161, 0x00, 0x0164, 0x00, 0x0165, 0x00, \
      0x0166, 0x05, 0x0167, 0x20, 0x0162, 0x04, 0x0163, 0x50, 0x030B, 0x12
constexpr uint16_t kB0Mode[] = {VD56G0_MODE_PAIRS};
constexpr uint16_t kB2Mode[] = {VD56G0_MODE_PAIRS, 0x0139, 0x08, 0x013A, 0x00, 0x0168, 0x01,
                                0x0190, 0x11,      0x030D, 0x0C, 0x030E, 0x0C};
constexpr uint16_t kBAMode[] = {VD56G0_MODE_PAIRS, 0x0139, 0x00, 0x013A, 0x00, 0x0168, 0x01, 0x0190,
                                0x11,              0x0304, 0x85, 0x0305, 0x00, 0x0306, 0x00};
#undef VD56G0_MODE_PAIRS
constexpr uint16_t kVd56g2Mode[] = {
    0x0300, 0x04, 0x0301, 0xCC, 0x0302, 0x00, 0x0303, 0x00, 0x0304, 0x0E, 0x0305, 0x00, 0x0306, 0x71, 0x0307, 0x2A,
    0x0308, 0x00, 0x0309, 0x82, 0x030A, 0x00, 0x030B, 0xE3, 0x0320, 0x40, 0x0337, 0x00, 0x0338, 0x00, 0x033B, 0x00,
    0x033C, 0x00, 0x0350, 0x00, 0x0351, 0x07, 0x03C0, 0x08, 0x03C1, 0xE8, 0x03C2, 0x01, 0x03C3, 0xC3, 0x03C4, 0x00,
    0x03C6, 0x00, 0x03C9, 0x00, 0x03CA, 0x00, 0x03CB, 0x04, 0x03CC, 0x50, 0x03CD, 0x00, 0x03CE, 0x00, 0x03CF, 0x05,
    0x03D0, 0x20, 0x0244, 0x92, 0x0245, 0x00, 0x0246, 0x00, 0x3CF4, 0x33, 0x3CF8, 0x00, 0x3CFC, 0x09, 0x3D00, 0x39};
constexpr uint16_t kVd56g2NotSecure[] = {0x0307, 0x0A};
constexpr uint16_t kNotSecure[] = {0x0131, 0x0A};

template <size_t N>
constexpr uint32_t Pairs(uint16_t const (&)[N]) {
  return static_cast<uint32_t>(N / 2);
}

constexpr int kLevelError = 10;
constexpr uint32_t kTraceBoot = 0x167, kTraceBootDone = 0x168;
constexpr uint64_t kTimeCodesPerUs = 6;
uint64_t NowUs() { return IspTimeCodeGet() / kTimeCodesPerUs; }

}  // namespace

// -- B0 -------------------------------------------------------------------------

CImageSensorVD56G0B0::CImageSensorVD56G0B0(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, uint16_t revision)
    : CImageSensorVD56G0(name, parent, bus, module, revision) {
  if (WaitForState(0x00A7, 1, 1, 20)) {
    SensorConfigUpdate(kClock, Pairs(kClock));
    if ((revision & 0xFFF0) == 0x0B00) UpdateTimeStamp("VD56G0B0 Boot done");
  } else if (DbgLevelGet() >= kLevelError) {
    CLogger::Print("sensor not up!\n");
  }
}

CImageSensorVD56G0B0::~CImageSensorVD56G0B0() = default;

void CImageSensorVD56G0B0::BootSeqLoad() {
  mBootTables[0] = {kClock, Pairs(kClock)};
  mBootTables[1] = {nullptr, 0};
  mBootTables[2] = {kPatchDone, Pairs(kPatchDone)};
  mBootTables[3] = {nullptr, 0};
}

uint16_t CImageSensorVD56G0B0::Preboot() {
  UpdateTimeStamp("Preboot start");
  if (!WaitForState(0x00AC, 4, 4, 20)) {
    YOMBLE_ERR(DbgLevelGet(), "sensor not ready!\n");
    return 0;
  }
  uint8_t status = 0, rom = 0;
  RegRead(0x00A7, &status, 1);
  RegRead(0x0026, &rom, 1);
  UpdateTimeStamp("Preboot end");
  return static_cast<uint16_t>(rom << 8 | status);
}

uint16_t CImageSensorVD56G0B0::QueryBootStatus(uint32_t) {
  uint8_t b[2] = {};
  if (RegRead(0x00A8, b, 2) != 0) {
    YOMBLE_ERR(DbgLevelGet(), "QueryBootStatus fail!\n");
    return 0;
  }
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t CImageSensorVD56G0B0::PublicKeyExchange(uint32_t mode) {
  if ((mode & 4) && Provisioned()) {
    UpdateTimeStamp("PublicKeyExchange start");
    static constexpr uint16_t kRequest[] = {0x0100, 0x10, 0x0100, 0x20};
    SensorConfigUpdate(kRequest, Pairs(kRequest));
    SensorKeyTake();
    UpdateTimeStamp("PublicKeyExchange end");
  }
  if (mode & 2) return 0;
  KDF_HMACBoot();
  uint8_t const* const key = HostKeyChosen();
  if (mEpochReady || !Provisioned() || !key) return 0;
  uint16_t list[2 * (kKeyBytes + 1)];
  for (uint32_t k = 0; k < kKeyBytes; ++k) list[2 * k] = static_cast<uint16_t>(0x072A + k), list[2 * k + 1] = key[k];
  list[2 * kKeyBytes] = 0x0100, list[2 * kKeyBytes + 1] = 0x40;
  SensorConfigUpdate(list, kKeyBytes + 1);
  if (!WaitForState(0x00B8, 16, 16, HostKeyTries())) {
    YOMBLE_ERR(DbgLevelGet(), "Wait for host public keys time out\n");
    return 1;
  }
  if (!WaitForState(0x00A9, 16, 16, 100)) {
    YOMBLE_ERR(DbgLevelGet(), "Wait for EPOCH time out\n");
    return 1;
  }
  // Only the host's own key establishes the epoch the secure start needs.
  if (mHostKeyValid) mEpochReady = true;
  return 0;
}

void CImageSensorVD56G0B0::SensorKeyTake() {
  if (!WaitForState(0x00B8, 4, 4, 100)) {
    YOMBLE_ERR(DbgLevelGet(), "Wait for sensor public keys time out\n");
    return;
  }
  if (RegRead(0x0037, mSensorPublicKey, kKeyBytes) == 0)
    mSensorKeyRead = true;
  else
    YOMBLE_ERR(DbgLevelGet(), "PublicKey Read fail!\n");
}

uint8_t const* CImageSensorVD56G0B0::HostKeyChosen() const { return mHostKeyValid ? mHostPublicKey : sDefaultHostKey; }

uint32_t CImageSensorVD56G0B0::BootFailed(uint32_t mode) {
  if (mBootLock) KS_unlock(static_cast<RESOURCE>(mBootLock));
  CLogger::Print("VD56G0 boot up(%d) failed. %x\n", static_cast<int>(mBootCount), static_cast<unsigned>(mode));
  // The supply prints the module's supplies, shutdown and clock lines.
  CSensorPower::Diagnose(0xADC);
  if (!(mode & 4)) StatusRegistersDump();
  return 0;
}

uint32_t CImageSensorVD56G0B0::BootSequence(uint32_t mode) {
  SensorTraceEvent(kTraceBoot);
  if (OnDummyBus()) return 1;
  if (mBootLock) KS_lockw(static_cast<RESOURCE>(mBootLock));
  if (mChipStatus == 0) {
    mChipStatus = (Preboot() & 0xFFFFFu) | uint32_t{mRevision & 0xFFFu} << 20;
    CLogger::Print("VD56G0 chip status: %08x %s\n", static_cast<unsigned>(mChipStatus),
                   Provisioned() ? "provisioned" : "non-provisioned");
  }
  ++mBootCount;
  CLogger::Print("VD56G0 %s(%d) started %x %llu\n", "BootSequence", static_cast<int>(mBootCount),
                 static_cast<unsigned>(mode), static_cast<unsigned long long>(NowUs()));
  UpdateTimeStamp("BootSequence Start");
  auto done = [&](char const* how) {
    if (mBootLock) KS_unlock(static_cast<RESOURCE>(mBootLock));
    CLogger::Print("VD56G0 %s boot up(%d). %x %d\n", how, static_cast<int>(mBootCount), static_cast<unsigned>(mode),
                   mBooted ? 1 : 0);
    return 1u;
  };
  uint8_t s = StateRead();
  if (s == 0xFF) {
    // Halted: nothing is written; only a power cycle brings it back.
    YOMBLE_ERR(DbgLevelGet(), "Sensor in Halt state! A power cycle is needed.\n");
    return BootFailed(mode);
  }
  if (s >= 7) {
    mBooted = true;
    CLogger::Print("Crovan already boot up.\n");
    return done(mode & 1 ? "partially" : "successfully");
  }
  if (mBootSeqBuffer && mBootSeqTotal) {
    if (!Provisioned()) YOMBLE_WRN(DbgLevelGet(), "attempt to secure boot a non-provisioned sensor!!!\n");
  } else if (Provisioned()) {
    // A provisioned sensor boots only from the host's lists.
    YOMBLE_ERR(DbgLevelGet(), "%s: no boot sequence for a provisioned sensor\n", Name());
    return BootFailed(mode);
  } else {
    BootSeqLoad();
  }
  UpdateTimeStamp("BootSequence 1");
  if (!WaitForState(0x00A7, 1, 1, 20)) {
    YOMBLE_ERR(DbgLevelGet(), "system not up!\n");
    return BootFailed(mode);
  }
  sBootList const& clock = mBootTables[0];
  if (s <= 3 && clock.pairs && clock.count) {
    mSensorKeyRead = false;
    mEpochReady = false;
    SensorConfigUpdate(clock.pairs, clock.count);
    if (!WaitForState(0x00AC, 4, 0xFF, 20)) {
      YOMBLE_ERR(DbgLevelGet(), "VD56G0_Bx_DEV_0_clock_config time out\n");
      return BootFailed(mode);
    }
  }
  UpdateTimeStamp("BootSequence clk");
  sBootList const& cert = mBootTables[1];
  if ((QueryBootStatus(1) & 0x6) != 0x6 && cert.pairs && cert.count) {
    SensorConfigUpdate(cert.pairs, cert.count);
    if (!WaitForState(0x00A9, 2, 2, 100)) {
      YOMBLE_ERR(DbgLevelGet(), "VD56G0_Bx_DEV_0_patch_header time out\n");
      return BootFailed(mode);
    }
  }
  UpdateTimeStamp("BootSequence cert");
  sBootList const& patch = mBootTables[2];
  if ((QueryBootStatus(2) & 0x7B7E) != 0x7B7E && patch.pairs && patch.count) {
    SensorConfigUpdate(patch.pairs, patch.count);
    if (!WaitForState(0x00A8, 0x40, 0x40, 100)) {
      YOMBLE_ERR(DbgLevelGet(), "VD56G0_Bx_DEV_0_patch_header time out\n");
      return BootFailed(mode);
    }
  }
  UpdateTimeStamp("BootSequence patch");
  QueryBootStatus(3);
  sBootList const& last = mBootTables[3];
  if (last.pairs && last.count) SensorConfigUpdate(last.pairs, last.count);
  if (!(mode & 2)) {
    mEpochReady = false;
    if (PublicKeyExchange(mode) != 0) return BootFailed(mode);
  }
  if (mode & 1) return done("partially");
  SensorConfigUpdate(kFirmwareStart, Pairs(kFirmwareStart));
  if (!WaitForState(0x00AC, 7, 0xFF, 45)) {
    YOMBLE_ERR(DbgLevelGet(), "VD56G0_Bx_VT_patch time out\n");
    s = StateRead();
    YOMBLE_ERR(DbgLevelGet(), "sensorStatus %d\n", s);
    return BootFailed(mode);
  }
  RegRead(0x04AC, &mNvmRevision, 1);
  RegRead(0x07EC, mKcvStatus, 3);
  UpdateTimeStamp("BootSequence done");
  SensorTraceEvent(kTraceBootDone);
  mBooted = true;
  return done("successfully");
}

void CImageSensorVD56G0B0::ModeListSend() {
  SensorConfigUpdate(kB0Prefix, Pairs(kB0Prefix));
  SensorConfigUpdate(kB0Mode, Pairs(kB0Mode));
}

int CImageSensorVD56G0B0::InitSettingsSet(uint32_t mode) {
  UpdateTimeStamp("InitSettingSet start");
  ModeListSend();
  UpdateClockConfig();
  if (mode != 2) SensorConfigUpdate(kNotSecure, Pairs(kNotSecure));
  if (ModeRegisterByMode())
    ApplyMiscSettings(mode);
  else
    OneByteUpdateQueue(0x0124, static_cast<uint8_t>(mMiscRegValue | (mSyncMode == 2 ? 1 : 0)), kSensorUpdateConfig);
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}

// -- B2 and BA --------------------------------------------------------------------

CImageSensorVD56G0B2::CImageSensorVD56G0B2(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, uint16_t revision)
    : CImageSensorVD56G0B0(name, parent, bus, module, revision) {
  PdpPresetCreate();
  UpdateTimeStamp("VD56G0B2 Boot done");
}

void CImageSensorVD56G0B2::BootSeqLoad() {
  // The chip maker's sets for ROM version 0x0A (bits 14-8 of the chip
  // status) and for the others differ only in their bodies, of which the
  // closing commands are held: one set serves both.
  mBootTables[0] = {kClock, Pairs(kClock)};
  mBootTables[1] = {kCertDone, Pairs(kCertDone)};
  mBootTables[2] = {kPatchDone, Pairs(kPatchDone)};
  mBootTables[3] = {kFirmwareStart, Pairs(kFirmwareStart)};
}

void CImageSensorVD56G0B2::ModeListSend() { SensorConfigUpdate(kB2Mode, Pairs(kB2Mode)); }

CImageSensorVD56G0BA::CImageSensorVD56G0BA(char const* name, CObject* parent, CSMBusController* bus,
                                           sSensorModuleDeviceData const* module, uint16_t revision)
    : CImageSensorVD56G0B0(name, parent, bus, module, revision) {
  CLogger::Print("Turvel %04x\n", revision);
  PdpPresetCreate();
  UpdateTimeStamp("VD56G0BA Boot done");
}

void CImageSensorVD56G0BA::BootSeqLoad() {
  if (mBootTables[1].pairs && mBootTables[1].count) return;
  uint8_t rom = 0;
  if (RegRead(0x0026, &rom, 1) != 0) YOMBLE_ERR(DbgLevelGet(), "%s BootSeqLoad fail!\n", Name());
  mBootTables[0] = {kClock, Pairs(kClock)};
  mBootTables[1] = {kCertDone, Pairs(kCertDone)};
  mBootTables[2] = {kPatchDone, Pairs(kPatchDone)};
  mBootTables[3] = {kFirmwareStart, Pairs(kFirmwareStart)};
}

void CImageSensorVD56G0BA::SensorKeyTake() {
  // The key is read at once, and counts as read even when the read fails.
  if (RegRead(0x0037, mSensorPublicKey, kKeyBytes) != 0) YOMBLE_ERR(DbgLevelGet(), "PublicKey Read fail!\n");
  mSensorKeyRead = true;
}

void CImageSensorVD56G0BA::ModeListSend() { SensorConfigUpdate(kBAMode, Pairs(kBAMode)); }

// -- VD56G2MI ---------------------------------------------------------------------

void CImageSensorVD56G2MI::BootSeqLoad() {
  if (mBootTables[1].pairs && mBootTables[1].count) return;
  mBootTables[0] = {kVd56g2Clock, Pairs(kVd56g2Clock)};
  mBootTables[1] = {kVd56g2Cert, Pairs(kVd56g2Cert)};
  mBootTables[2] = {kVd56g2Patch, Pairs(kVd56g2Patch)};
  mBootTables[3] = {kVd56g2Final, Pairs(kVd56g2Final)};
}

uint32_t CImageSensorVD56G2MI::BootSequence(uint32_t mode) {
  SensorTraceEvent(kTraceBoot);
  if (OnDummyBus()) return 1;
  if (mBootLock) KS_lockw(static_cast<RESOURCE>(mBootLock));
  UpdateTimeStamp("BootSequence Start");
  if (mBootSeqBuffer && mBootSeqTotal) {
    if (!Provisioned()) YOMBLE_WRN(DbgLevelGet(), "attempt to secure boot a non-provisioned sensor!!!\n");
  } else {
    BootSeqLoad();
  }
  // Each list (when there is one) with its wait; each step is stamped,
  // the final list's by the start below.
  static constexpr TICKS kWaits[4] = {20, 40, 20, 40};
  static constexpr char const* kSteps[4] = {"BootSequence 1", "BootSequence clk", "BootSequence cert",
                                            "BootSequence patch"};
  for (uint32_t k = 0; k < 4; ++k) {
    UpdateTimeStamp(kSteps[k]);
    sBootList const& list = mBootTables[k];
    if (!list.pairs || !list.count) continue;
    if (k == 0) mSensorKeyRead = mEpochReady = false;
    SensorConfigUpdate(list.pairs, list.count);
    KS_delay(0, kWaits[k]);
  }
  if (!(mode & 2)) mEpochReady = false;
  if (!(mode & 1)) {
    static constexpr uint16_t kStart[] = {0x0200, 0x80};
    SensorConfigUpdate(kStart, 1);
    KS_delay(0, 20);
    UpdateTimeStamp("BootSequence done");
    SensorTraceEvent(kTraceBootDone);
    CLogger::Print("VD56G2 successfully boot up. %x\n", static_cast<unsigned>(mode));
  }
  if (mBootLock) KS_unlock(static_cast<RESOURCE>(mBootLock));
  mBooted = true;
  return 1;
}

int CImageSensorVD56G2MI::InitSettingsSet(uint32_t mode) {
  UpdateTimeStamp("InitSettingSet start");
  SensorConfigUpdate(kVd56g2Mode, Pairs(kVd56g2Mode));
  if (mode != 2) SensorConfigUpdate(kVd56g2NotSecure, Pairs(kVd56g2NotSecure));
  UpdateTimeStamp("InitSettingSet end");
  return 0;
}
