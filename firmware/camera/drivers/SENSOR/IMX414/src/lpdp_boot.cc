#include "camera/lpdp_boot.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/sensor_trace.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

uint8_t CImageSensorLpdpBoot::sDefaultKey[kKeyBytes] = {};
uint32_t (*CImageSensorLpdpBoot::sensorResetMap)(unsigned long) = nullptr;

namespace {

// The clock set-up every boot sends first; it ends with the start pairs.
constexpr uint16_t kClockTable[] = {0x1210, 0x0C, 0x1211, 0x00, 0x1103, 0x01, 0x1113, 0x01};
constexpr uint32_t kClockPairs = 4;
constexpr uint16_t kStartRegister = 0x1103, kStartRegister2 = 0x1113;
constexpr uint32_t kTraceBootStart = 0x1B0, kTraceBootDone = 0x1B1;
constexpr int kLevelError = 10;

}  // namespace

void CImageSensorLpdpBoot::DefaultKeySet(uint8_t const key[kKeyBytes]) {
  if (key) std::memcpy(sDefaultKey, key, kKeyBytes);
}

CImageSensorLpdpBoot::CImageSensorLpdpBoot(char const* name, CObject* parent, CSMBusController* bus,
                                           uint16_t address, sSensorModuleDeviceData const* module)
    : CImageSensor(name, parent, nullptr, bus, address, module, false) {
  mDeviceAddress = static_cast<uint8_t>(address);
  mSlots[0] = {kClockTable, kClockPairs};
  mBootSeqCount = kClockPairs;
  if (CResourcePool::instance) {
    mBootLock = CResourcePool::instance->ObjectAcquire();
    if (mBootLock) KS_defres(static_cast<RESOURCE>(mBootLock), 0);
  }
}

CImageSensorLpdpBoot::~CImageSensorLpdpBoot() {
  _yombleFree(mpBootSeq);
  if (mBootLock && CResourcePool::instance) CResourcePool::instance->Return(mBootLock);
}

bool CImageSensorLpdpBoot::Booted(uint64_t word) const {
  uint64_t const need = mProvisioned ? kBootedProvisioned : kBootedOpen;
  return (word & need) == need;
}

void CImageSensorLpdpBoot::LinkTrainingListSet(uint32_t k, uint16_t const* pairs, uint32_t count) {
  if (k < 3) mLinkTrainingList[k] = {pairs, count};
}

// -- The host's upload ------------------------------------------------------

uint32_t CImageSensorLpdpBoot::SecureBootSeqSet(void* sequence, uint32_t size) {
  if (mpBootSeq) {
    if (DbgLevelGet() >= kLevelError) CLogger::Print("boot sequence already uploaded.\n");
    return 1;
  }
  if (!mProvisioned) YOMBLE_WRN(DbgLevelGet(), "attempt to secure boot a non-provisioned sensor!\n");
  sBootUpload upload;
  if (BootUploadCheck(sequence, size, &upload, Name()) != 0) return 1;
  // Room for every pair of the three parts (4 bytes a record of 3), the
  // key block and the pairs that close the patch.
  uint64_t const bytes = uint64_t{size} * 4 / 3 + 320;
  auto* buffer = static_cast<uint16_t*>(_yombleMalloc(static_cast<size_t>(bytes)));
  if (!buffer) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: no room for the boot sequence\n", Name());
    return 1;
  }
  uint32_t at = 0;  // pairs written
  auto convert = [&](uint32_t part) {
    uint8_t const* r = upload.records[part];
    for (uint32_t k = 0; k < upload.count[part]; ++k, r += 3) {
      buffer[2 * at] = static_cast<uint16_t>(r[0] << 8 | r[1]);
      buffer[2 * at + 1] = r[2];
      ++at;
    }
  };
  convert(0);
  mSlots[1] = {buffer, upload.count[0]};
  uint32_t const patchStart = at;
  convert(1);
  uint32_t patch = upload.count[1];
  if (patch >= 2 && mProvisioned) {
    // The patch's own start pairs go; the key block and the start pairs
    // close it instead.
    for (uint16_t const reg : {kStartRegister2, kStartRegister})
      if (patch && buffer[2 * (patchStart + patch - 1)] == reg) --patch, --at;
    uint8_t const* key = mHostKeySet ? mHostKey : sDefaultKey;
    for (uint32_t k = 0; k < kKeyBytes; ++k, ++at) {
      buffer[2 * at] = static_cast<uint16_t>(kKeyRegister + k);
      buffer[2 * at + 1] = key[k];
    }
    buffer[2 * at] = kStartRegister, buffer[2 * at + 1] = 1, ++at;
    buffer[2 * at] = kStartRegister2, buffer[2 * at + 1] = 1, ++at;
    patch += kKeyBytes + 2;
  }
  mSlots[2] = {buffer + 2 * patchStart, patch};
  uint32_t const finalStart = at;
  convert(2);
  mSlots[3] = {buffer + 2 * finalStart, upload.count[2]};
  mpBootSeq = buffer;
  mBootSeqCount = kClockPairs + mSlots[1].count + mSlots[2].count + mSlots[3].count;
  return 0;
}

// -- Keys -------------------------------------------------------------------

uint32_t CImageSensorLpdpBoot::PublicKeySet(uint8_t* key, uint32_t length, uint64_t, uint8_t*, uint32_t) {
  if (key && length == kKeyBytes) {
    std::memcpy(mHostKey, key, kKeyBytes);
    mHostKeySet = true;
  }
  return 0;
}

uint32_t CImageSensorLpdpBoot::PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* extra, uint32_t extraLength) {
  if (extra && extraLength) std::memset(extra, 0, extraLength);
  if (out && outLength >= kKeyBytes && mProvisioned && mPublicKeyValid) {
    std::memcpy(out, mPublicKey, kKeyBytes);
    if (outLength < kPublicKeyBytes) return kKeyBytes;
    std::memcpy(out + kKeyBytes, mPublicKey + kKeyBytes, kKeyBytes);
    return kPublicKeyBytes;
  }
  // Only the key's own bytes are cleared, however long the caller says
  // its buffer is.
  if (out) std::memset(out, 0, outLength < kPublicKeyBytes ? outLength : kPublicKeyBytes);
  if (DbgLevelGet() >= kLevelError)
    CLogger::Print("PublicKeyGet: Not Available. %d %d %d\n", static_cast<int>(outLength), mProvisioned ? 1 : 0,
                   mPublicKeyValid ? 1 : 0);
  return 0;
}

// -- Boot -------------------------------------------------------------------

uint32_t CImageSensorLpdpBoot::Boot() {
  // The boot task does not look at the answer: a failure is reported here.
  uint32_t const booted = BootSequence(1);
  if (!booted) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: sensor boot failed\n", Name());
  return booted;
}

uint64_t CImageSensorLpdpBoot::GetSensorState() {
  uint8_t a[9] = {}, b[8] = {};
  RegRead(0x1303, a, sizeof a);
  RegRead(0x1330, b, StateHasModeByte() ? 8 : 4);
  return uint64_t{a[0]} << 56 | uint64_t{a[4]} << 48 | uint64_t{a[8]} << 40 |
         (StateHasModeByte() ? uint64_t{b[7]} << 32 : 0) | uint64_t{b[0]} << 24 | uint64_t{b[1]} << 16 |
         uint64_t{b[2]} << 8 | b[3];
}

uint32_t CImageSensorLpdpBoot::BootSequence(uint32_t flags) {
  uint64_t const start = IspTimeCodeGet();
  if (mpBus && mpBus->IsDummy()) return 1;
  if (mBootLock) KS_lockw(static_cast<RESOURCE>(mBootLock));
  uint32_t result = 0;
  bool boot = true;
  if (!mpBootSeq || mBootSeqCount == 0) {
    uint32_t const r = BootWithoutUpload();
    if (r != kBootOn) result = r, boot = false;
  }
  if (boot) {
    SensorTraceEvent(kTraceBootStart);
    if (Booted(GetSensorState())) {
      result = 1;
    } else {
      LoadPatchPointers();
      for (uint32_t k = 0; k < kSlots; ++k) {
        if (!mSlots[k].pairs || mSlots[k].count == 0) continue;
        sendSensorConfig(mSlots[k].count, mSlots[k].pairs);
        SlotWait(k, mSlots[k].count);
      }
      if (!mProvisioned) {
        OpenBootWait();
        result = 1;
      } else {
        uint64_t word = 0;
        for (uint32_t k = 0; k < kBootPolls && !result; ++k) {
          KS_delay(0, 10);
          word = GetSensorState();
          if ((word & kBootedProvisioned) == kBootedProvisioned) result = 1;
        }
        if (!result && DbgLevelGet() >= kLevelError)
          CLogger::Print("%s timeout! %016llx\n", ChipName(), static_cast<unsigned long long>(word));
        if (!(flags & 2) && RegRead(0x1380, mPublicKey, kKeyBytes) == 0 &&
            RegRead(0x13C0, mPublicKey + kKeyBytes, kKeyBytes) == 0)
          mPublicKeyValid = true;
      }
    }
  }
  SensorTraceEvent(kTraceBootDone);
  if (mBootLock) KS_unlock(static_cast<RESOURCE>(mBootLock));
  uint64_t const word = GetSensorState();
  uint64_t const startUs = start / kTimeCodesPerUs;
  BootLogLine(word, startUs, IspTimeCodeGet() / kTimeCodesPerUs - startUs);
  mStreaming = false;
  if (result) return 1;
  StatusRegistersDump();
  return 0;
}

void CImageSensorLpdpBoot::BootLogLine(uint64_t word, uint64_t, uint64_t elapsedUs) {
  CLogger::Print("%s bootseq syscfg %016llx tm %llu\n", ChipName(), static_cast<unsigned long long>(word),
                 static_cast<unsigned long long>(elapsedUs));
}

void CImageSensorLpdpBoot::HWReset() {
  CLogger::Print("%s: HWReset: %llu\n", ChipName(), static_cast<unsigned long long>(IspTimeCodeGet() / kTimeCodesPerUs));
  if (!sensorResetMap) {
    CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: no sensor-reset line on this board\n", Name());
    return;
  }
  uint64_t const line = kSensorResetBlock + sensorResetMap(2);
  soc::Write32(line, 0);
  KS_delay(0, 2);
  soc::Write32(line, 0x41);
  KS_delay(0, 60);
}

// -- Link -------------------------------------------------------------------

uint32_t CImageSensorLpdpBoot::LPDPAuxRead(uint32_t address, uint8_t length, uint8_t* out) {
  return LinkAuxRead(kAuxWindow, address, length, out);
}

bool CImageSensorLpdpBoot::SetHSOutputReg(int millivolts) {
  if (millivolts < 200 || millivolts > 450) {
    CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n",
                   static_cast<unsigned>(IDGet()), millivolts);
    return false;
  }
  auto const code = static_cast<uint8_t>((millivolts - 100) / 25);
  RegOneByteUpdate(0x0518, code);
  RegOneByteUpdate(0x0519, code);
  CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x%02x\n", static_cast<unsigned>(IDGet()), millivolts,
                 code, code);
  return true;
}

uint32_t CImageSensorLpdpBoot::SensorHsOutputLevelSet(uint16_t millivolts) {
  // An illegal level is refused (1), the stored one kept.
  if (millivolts < 200 || millivolts > 450) {
    SetHSOutputReg(millivolts);
    return 1;
  }
  mHsOutputLevel = millivolts;
  SetHSOutputReg(millivolts);
  return 0;
}

uint32_t CImageSensorLpdpBoot::FullLinkTraining() {
  sCImageSensorConfig const* row = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  TrainingPrepare();
  uint32_t const lanes = row ? row->chipWord : 1;
  RegOneByteUpdate(0x0511, static_cast<uint8_t>(lanes < 4 ? lanes + 0x81 : 0x80));
  uint8_t mode[4] = {};
  RegRead(0x1304, mode, 4);
  TrainingListsSend();
  uint8_t result[4] = {}, ready = 0;
  RegRead(0x05C4, result, 4);
  RegRead(0x05E8, &ready, 1);
  uint32_t status = 1;
  if (ready != 1) {
    RegRead(0x1304, mode, 4);
    if (DbgLevelGet() >= kLevelError)
      CLogger::Print("%s LPDP FL No AuxReady():%d %s_OPERATION_MODE:  0x%02x%02x%02x%02x\n", ChipName(), ready,
                     ChipName(), mode[0], mode[1], mode[2], mode[3]);
    StatusRegistersDump();
  } else {
    uint8_t lane[6] = {};
    bool trained = false;
    for (uint32_t k = 0; k < kTrainingPolls && !trained; ++k) {
      if (LPDPAuxRead(0x00202, 6, lane) != 0) {
        CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x202);
        continue;
      }
      trained = LanesTrained(lane[0]);
    }
    if (trained) {
      CLogger::Print("LPDP full link training done. %02x\n", lane[0]);
      status = 0;
    } else {
      // A link that never trains is reported (1); streaming goes on.
      if (DbgLevelGet() >= kLevelError) CLogger::Print("LPDP full link training had failed: 0x%02x\n", lane[0]);
      StatusRegistersDump();
    }
  }
  TrainingDone();
  return status;
}

uint32_t CImageSensorLpdpBoot::GetFrameCount() {
  uint8_t n = 0;
  RegRead(0x0018, &n, 1);
  return n;
}

// -- Dumps and debug commands -------------------------------------------------

void CImageSensorLpdpBoot::StatusRegistersDump() {
  int const level = DbgLevelGet();
  DbgLevelSet(255);
  GetSensorState();
  DbgLevelSet(level);
  std::memset(mStatusDump, 0, sizeof mStatusDump);
  RegRead(0x1300, mStatusDump, 61);
  CLogger::Print("\nstatus dump:\n");
  auto line = [&](uint32_t reg, uint8_t const* b) {
    CLogger::Print("%04x : %02x %02x %02x %02x %02x %02x %02x %02x\n", reg, b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                   b[7]);
  };
  for (uint32_t k = 0; k < 8; ++k) {
    line(0x1300 + 8 * k, mStatusDump + 8 * k);
    if (k % 4 == 3) KS_delay(0, 5);
  }
  std::memset(mStatusDump, 0, sizeof mStatusDump);
  RegRead(0x13C0, mStatusDump + kKeyBytes, kKeyBytes);
  RegRead(0x1380, mStatusDump, kKeyBytes);
  for (uint32_t k = 0; k < 16; ++k) {
    line(0x1380 + 8 * k, mStatusDump + 8 * k);
    if (k % 4 == 3) KS_delay(0, 5);
  }
}

unsigned long CImageSensorLpdpBoot::SpecialFn(unsigned long long command, unsigned long long, unsigned long long,
                                              unsigned long long) {
  switch (command) {
    case 0: {
      static char const* const kNames[kSlots] = {"\nClk: %d\n", "\nCert: %d\n", "\nPatch: %d\n", "\nvtPatch: %d\n"};
      for (uint32_t s = 0; s < kSlots; ++s) {
        CLogger::Print(kNames[s], static_cast<int>(mSlots[s].count));
        for (uint32_t k = 0; mSlots[s].pairs && k < mSlots[s].count; ++k) {
          uint16_t const reg = mSlots[s].pairs[2 * k];
          // The key block's values are the key: never printed.
          if (EventValueSecret(reg))
            CLogger::Print("  %04x: **\n", reg);
          else
            CLogger::Print("  %04x: %x\n", reg, mSlots[s].pairs[2 * k + 1]);
          KS_delay(0, 1);
        }
      }
      CLogger::Print("\ndone.\n");
      break;
    }
    case 1:
      CLogger::Print("%s: FrmCnt: %02x\n", ChipName(), static_cast<unsigned>(GetFrameCount()));
      break;
    case 2: {
      uint8_t key[kPublicKeyBytes] = {};
      PublicKeyGet(key, sizeof key, nullptr, 0);
      static uint8_t const kNoUid[16] = {};
      uint8_t const* u = mpNvmData && mNvmSize >= 16 ? mpNvmData + mNvmSize - 16 : kNoUid;
      CLogger::Print("    UID: %02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x\n\n", u[0], u[1], u[2],
                     u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
      CLogger::Print("%s: AkG Keys:\n", ChipName());
      for (uint32_t k = 0; k < 8; ++k) {
        uint8_t const* b = key + 16 * k;
        CLogger::Print("    0x%04x: %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n",
                       16 * k, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                       b[14], b[15]);
      }
      break;
    }
    case 3:
      StatusRegistersDump();
      break;
    default:
      break;
  }
  return 0;
}
