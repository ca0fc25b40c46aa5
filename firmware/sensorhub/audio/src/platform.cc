// This board's audio graph and its set-up (platform.h).
#include "audio/platform.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "nimbra/services.h"

namespace lumbre {

namespace {
constexpr const char* kFile = "Platform";

// Copies through memcpy, so p need not be aligned, and stores v in the host's own byte order.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The microphones' low-power record: FIFO mode 0, 'pll ' while the host
// sleeps, 768 kHz, decimation 4 x 4 x 3, passes 1, 2, 3, no coefficients,
// 20 ms of settling.
struct LowPowerRecord {
  uint8_t bytes[PdmRecord::kSize];
  LowPowerRecord() {
    std::memset(bytes, 0, sizeof bytes);
    Put32(bytes + PdmRecord::kSleepSource, kClockPll);
    Put32(bytes + PdmRecord::kFrequency, 768000);
    bytes[PdmRecord::kFactors] = 4, bytes[PdmRecord::kFactors + 1] = 4, bytes[PdmRecord::kFactors + 2] = 3;
    bytes[PdmRecord::kPasses] = 1, bytes[PdmRecord::kPasses + 1] = 2, bytes[PdmRecord::kPasses + 2] = 3;
    Put32(bytes + PdmRecord::kSettlingCount, 1);
    Put32(bytes + PdmRecord::kSettling, 20);
  }
};
// Both microphones are constructed with a pointer to these same bytes, so a change here reaches
// pdm0 and pdm1 alike.
const LowPowerRecord kLowPower;

const PdmDevices kPdmDevices{&PMGRCLKGEN_AON,
                             &LUMBRE_PDMC_LPD,
                             &LUMBRE_AUDIO_CFG,
                             &gDev_LUMBRE_AUDIO_SHIM,
                             &LPD_RX_SHIM,
                             nullptr,
                             {&LUMBRE_DECIMATOR[0], &LUMBRE_DECIMATOR[1], &LUMBRE_DECIMATOR[2], &LUMBRE_DECIMATOR[3]},
                             kDecimators,
                             nullptr};
constexpr DREPPAPDM2DeviceClkConfig kPdm0Clock{0, 0, 0x9, 2, 3, 0};
constexpr DREPPAPDM2DeviceClkConfig kPdm1Clock{1, 1, 0x12, 2, 3, 0};

// kMuxNum and kMuxVal pair up index by index, and the 2 ahead of them in kMiscConfig matches their
// length, so adding a pair means changing all three.
const uint8_t kMuxNum[] = {0, 1};
const uint8_t kMuxVal[] = {1, 2};
const DREPPAWMiscConfig kMiscConfig{0x10, 0, 0, 2, kMuxNum, kMuxVal, 1, 1, 1, 1, 1, 1, 1, 0, nullptr, nullptr};
}  // namespace

// Puts the devices back first, then the clock generator's descriptor, then the objects that track
// power and clock state on top of them.
void LUMBRE_audio_cold_reset() {
  DreppaResetDevices();
  PdmResetDevices();
  AudioShimResetDevices();
  // Repeats the initializer in soc.cc. The two must change together, or the clock would use a
  // different base after a cold reset than at first start.
  PMGRCLKGEN_AON = {nullptr, 0x2'4C10'0000, 0x80000, 0};
  PMGR::resetAll();
  PMGRClkGenClock* c = nullptr;
  if (PMGRClkGenClock::getInstance(&c, kDreppaClockOffset) == kSuccess && c != nullptr) c->clear();
}

// Builds a small firmware image in out and returns its length, or 0 with nothing written when out
// is null or capacity is too small.
uint32_t DreppaBuiltInImage(uint8_t* out, uint32_t capacity) {
  constexpr uint32_t kCodeWords = 256;
  // The parts lie back to back: 16 bytes of pre at 0, 1024 of code at 16, 8 of post at 1040, the
  // table at 1048 and the trailer at 1144.
  constexpr uint32_t pre = 0, code = 16, post = code + 4 * kCodeWords, table = post + 8, trailer = table + 3 * 32;
  constexpr uint32_t size = trailer + kTrailerSize;
  if (out == nullptr || capacity < size) return 0;
  // The table entries below fill only 16 of their 32 bytes, so the rest relies on this clearing.
  std::memset(out, 0, size);
  Put32(out + pre, 0xF00000), Put32(out + pre + 4, 1), Put32(out + pre + 8, 0xF00004), Put32(out + pre + 12, 2);
  for (uint32_t i = 0; i < kCodeWords; ++i) Put32(out + code + 4 * i, 0xD5900000 + i);
  Put32(out + post, 0xF00010), Put32(out + post + 4, 3);
  // Each row holds the part's offset in the image, its length in bytes and the 64-bit word that
  // opens its table entry. The code's row comes out as 16, 1024, 0x1000.
  const uint32_t entries[3][3] = {{pre, 16, 0}, {code, 4 * kCodeWords, 0x1000}, {post, 8, 0}};
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* e = out + table + 32 * i;
    Put64(e, entries[i][2]);
    Put32(e + 8, entries[i][0]);
    Put32(e + 12, entries[i][1]);
  }
  Put32(out + trailer, kFwsgMagic);
  Put32(out + trailer + 4, kFwsgVersion);
  // The trailer gives the table's offset and its entry count; the 3 must follow the number of rows
  // in entries.
  Put32(out + trailer + 8, table);
  Put32(out + trailer + 12, 3);
  return size;
}

// The link arrays take addresses of members that may not be constructed yet, so a node's
// constructor may keep those pointers but must not look through them. The counts passed along (3
// for in0, 1 for pdm0, 0 for pdm1) must match the arrays.
FerolinAudioPlatform::FerolinAudioPlatform()
    : mbx0_up{&in0},
      mbx0(FourCC("mbx0"), mbx0_up, &history),
      in0_up{&pdm0},
      in0_down{&mbx0, &rms, &wemb},
      lpai(FourCC("lpai"), &lpai_members),
      in0(FourCC("in0 "), &lpai, in0_up, in0_down, 3, in0_buffer, sizeof in0_buffer, kTickMs),
      pdm0_down{&in0},
      pdm0(FourCC("pdm0"), kLowPower.bytes, {kClockOff, 0}, kPdmDevices, 0xF, nullptr, 0, kPdm0Clock, 0, pdm0_down, 1),
      pdm1(FourCC("pdm1"), kLowPower.bytes, {kClockOff, 0}, kPdmDevices, 0xF, nullptr, 0, kPdm1Clock, 1, nullptr, 0),
      drep(FourCC("drep"), &drfw, &misc, &kMiscConfig, {}),
      hpai(FourCC("hpai"), &hpai_members, &kHPRoute, &fifos, &pdm1, &drep, &gDev_LUMBRE_AUDIO_SHIM) {
  // The second microphone shares the controller and clocks of the first.
  pdm1.setQuiet(true);
}

// Rebuilds the object in the same storage, so outside pointers to it keep their address. The
// peers, chain targets and firmware are set in init, which has to run again afterwards.
void FerolinAudioPlatform::Reconstruct(FerolinAudioPlatform* p) {
  p->~FerolinAudioPlatform();
  new (p) FerolinAudioPlatform();
}

uint32_t FerolinAudioPlatform::init(AudioNodeList* nodes, AudioNodeList* managers) {
  VelmorLUMBREAudioNodeBase* const all[] = {&lpai, &hpai, &pdm0, &in0, &mbx0, &drep, &drfw, &wemb, &rms, &pdm1};
  for (VelmorLUMBREAudioNodeBase* n : all) {
    if (!nodes->AddNode(n)) NBRK_abort("audio panic.. cond fail: !(sGlobalNodeList.AddNode(&node))");
  }
  // The members of the low-power chain. rms hangs off in0 as well but is not part of this set.
  VelmorLUMBREAudioNodeBase* const lp[] = {&in0, &pdm0, &mbx0, &wemb};
  for (VelmorLUMBREAudioNodeBase* n : lp) {
    if (!lpai_members.AddNode(n)) NBRK_abort("audio panic.. cond fail: !(sLPAudioInputChainNodeSet.AddNode(&node))");
  }
  hpai_members.AddNode(&drep);
  hpai_members.AddNode(&pdm1);
  managers->AddNode(&lpai);
  managers->AddNode(&hpai);
  pdm0.setPeer(&pdm1);
  pdm1.setPeer(&pdm0);
  lpai.setTargets(&pdm0, &in0, &mbx0, &wemb, &history);
  // The DSP's firmware is handed over before any hardware is touched; if drfw refuses it, init
  // returns without calling device_init.
  const uint32_t size = DreppaBuiltInImage(mImage, sizeof mImage);
  uint32_t st = drfw.setProperty(FirmwareAssetProperties::kFirmware, mImage, size);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile,
                    "dreppaFirmwareAsset.setProperty(FirmwareAssetProperties::kFirmware, veveririr_default_firmware, "
                    "veveririr_default_firmware_szBytes)",
                    st);
    return st;
  }
  st = device_init();
  if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "device_init()", st);
  return st;
}

// Stops at the first failure and reports it as kInternal, whatever the driver's own status was.
// Windows mapped before the failure stay mapped.
uint32_t FerolinAudioPlatform::device_init() {
  // The register windows of the clock generator and the DSP this board
  // has, in the set-up's order; the microphones' windows are their
  // device's own to map.
  struct Window {
    nbrk_device* device;
    const char* text;
  };
  const Window windows[] = {
      {&PMGRCLKGEN_AON, "NBRK_dev_map_registers(gDev_PMGRCLKGEN_AON)"},
      {&gDev_lumbre_dreppa_gregs, "NBRK_dev_map_registers(gDev_lumbre_dreppa_gregs)"},
      {&gDev_DREPPAW_MISC, "NBRK_dev_map_registers(gDev_DREPPAW_MISC)"},
      {&gDev_LUMBRE_AUDIO_DREPPA_DMA0_wrap, "NBRK_dev_map_registers(gDev_LUMBRE_AUDIO_DREPPA_DMA0_wrap)"},
      {&gDev_LUMBRE_DREPPA, "NBRK_dev_map_registers(gDev_LUMBRE_DREPPA)"},
  };
  for (const Window& w : windows) {
    if (NBRK_dev_map_registers(w.device) != NBRK_ST_OK) {
      LUMBRE_EXP_FAIL(kFile, w.text, kInternal);
      return kInternal;
    }
  }
  // The power manager objects in soc.cc switch power through this same device, so it is
  // initialised here, before they are used.
  if (NBRK_dev_control(&NBRK_AUD_PMGR_DEVICE, NBRK_DEV_CTRL_INIT, 0, nullptr) != NBRK_ST_OK) {
    LUMBRE_EXP_FAIL(kFile, "NBRK_dev_control(NBRK_AUD_PMGR_DEVICE, NBRK_DEV_INIT, 0, 0)", kInternal);
    return kInternal;
  }
  return kSuccess;
}

}  // namespace lumbre
