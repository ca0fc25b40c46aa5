// The lens-shading commands: the host's full-image and flash lens-shading
// configurations, adaptive lens shading (switch and method, operating
// mode, polynomial tables, the half-resolution test pattern, the profile
// set, fast mode) and the flash lens-shading switch. A configuration is
// checked and copied into the channel's own buffer before any object sees
// it, as the host may reuse its record once the command is answered; the
// objects are the channel's lens-shading and adaptive-lens-shading ones
// (made by the generation). A configuration that does not hold, an
// index or count out of range, or a command for an object the channel
// does not have is refused with a line and changes nothing.
#include <cstring>

#include "algo_control_log.h"
#include "bsp/heap.h"
#include "camera/algo_control.h"

// --- Posting operations ----------------------------------------------------------

namespace {

unsigned int PostRecordTable(CAlgoControl& algo, uint32_t id, unsigned long ch, void const* record,
                             uint32_t length) {
  if (!record) return kAlgoControlRefused;
  sAlgoCmdTable t{{ch, 1}, reinterpret_cast<uintptr_t>(record), 0, 0, length, 0};
  return algo.Post(id, &t, sizeof t);
}

}  // namespace

unsigned int CAlgoControl::LsParamsFullImageSet(unsigned long ch, void const* config, uint32_t length) {
  return PostRecordTable(*this, kAlgoCmdLsParamsFullImageSet, ch, config, length);
}

unsigned int CAlgoControl::FlashLsParamsFullImageSet(unsigned long ch, void const* config, uint32_t length) {
  return PostRecordTable(*this, kAlgoCmdFlashLsParamsFullImageSet, ch, config, length);
}

unsigned int CAlgoControl::ALS2ProfileSet(unsigned long ch, void const* profile, uint32_t length) {
  return PostRecordTable(*this, kAlgoCmdALS2ProfileSet, ch, profile, length);
}

unsigned int CAlgoControl::ALSEnableSet(unsigned long ch, bool on, uint32_t method) {
  return PostPair(kAlgoCmdALSEnableSet, ch, on, method);
}

unsigned int CAlgoControl::ALSCOperationModeSet(unsigned long ch, uint32_t mode) {
  return PostPair(kAlgoCmdALSCOperationModeSet, ch, mode, 0);
}

unsigned int CAlgoControl::ALSPolynomialTableSet(unsigned long ch, uint8_t index, uint8_t count, uint32_t value,
                                                 int64_t const* coeffs) {
  if (count && !coeffs) return kAlgoControlRefused;
  sAlgoCmdALSPoly a{};
  a.head = sAlgoCmdHead{ch, 1};
  a.index = index;
  a.count = count;
  a.value = value;
  if (count) std::memcpy(a.coeff, coeffs, sizeof a.coeff[0] * (count < kAlgoALSCoeffs ? count : kAlgoALSCoeffs));
  return Post(kAlgoCmdALSPolynomialTableSet, &a, sizeof a);
}

unsigned int CAlgoControl::ALSTestPatternSet(unsigned long ch, uint32_t pattern) {
  return PostPair(kAlgoCmdALSTestPatternSet, ch, pattern, 0);
}

unsigned int CAlgoControl::ALSFastmodeEnable(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdALSFastmodeEnable, ch, on, 0);
}

unsigned int CAlgoControl::FlashLSCEnable(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdFlashLSCEnable, ch, on, 0);
}

// --- Handlers ----------------------------------------------------------------------

namespace {

// The host's configuration copied into the channel's buffer (made on first
// use): false when no buffer could be had.
bool CopyConfig(uint8_t*& buffer, uint8_t const* record, uint32_t length) {
  constexpr uint32_t kSize = sizeof(sCIspCmdVelmorChLSCConfigure);
  if (!buffer) buffer = static_cast<uint8_t*>(_yombleMalloc(kSize));
  if (!buffer) return false;
  uint32_t const n = length < kSize ? length : kSize;
  std::memcpy(buffer, record, n);
  std::memset(buffer + n, 0, kSize - n);
  return true;
}

}  // namespace

unsigned int CAlgoControl::LSCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoRawSettings& r = d->raw;
  sAlgoCmdPair p{};
  std::memcpy(&p, args, sizeof p);
  bool const at = p.a != 0;
  CAdaptiveLS* als = d->adaptiveLS;
  switch (code) {
    case kAlgoCmdLsParamsFullImageSet:
    case kAlgoCmdFlashLsParamsFullImageSet: {
      bool const flash = code == kAlgoCmdFlashLsParamsFullImageSet;
      sAlgoCmdTable t;
      uint8_t const* record = CmdTable(code, ch, args, sCIspCmdVelmorChLSCConfigure::kCoeffAt, &t);
      if (!record) return kAlgoControlRefused;
      if (char const* why = CheckCalibration(record, t.length, flash)) {
        ALGO_CMD_ERR("command=%u: ch=%lu lens-shading configuration refused: %s", static_cast<unsigned>(code), ch,
                     why);
        return kAlgoControlRefused;
      }
      if (!CopyConfig(flash ? r.flashLscConfig : r.lscConfig, record, t.length)) {
        ALGO_CMD_ERR("ch=%lu: no buffer for the lens-shading configuration", ch);
        return kAlgoControlRefused;
      }
      if (flash) {
        r.flashLscConfigSet = 1;
        return 0;
      }
      auto const* cfg = reinterpret_cast<sCIspCmdVelmorChLSCConfigure const*>(r.lscConfig);
      if (d->lensShading) d->lensShading->SetLSParamFullImage(cfg, r.lsModeIsOne != 0);
      if (als) {
        // The 16-bit words 7, 8, 19, 20, 25 and 26 of the configuration.
        auto word = [&](unsigned k) { return uint32_t{LoadField<uint16_t>(r.lscConfig + 2 * k)}; };
        als->SetParamsFullImage(word(7), word(8));
        als->SetCameraChannel(static_cast<uint32_t>(ch), word(7), word(8), word(19), word(20), word(25), word(26));
      }
      return 0;
    }
    default:
      break;
  }
  // The rest act on an object of the channel.
  bool const forLensShading = code == kAlgoCmdFlashLSCEnable;
  bool const known = forLensShading || (code >= kAlgoCmdALSEnableSet && code <= kAlgoCmdALSFastmodeEnable);
  if (!known) return kAlgoControlRefused;
  if (forLensShading ? !d->lensShading : !als) {
    ALGO_CMD_ERR("command=%u: ch=%lu has no %s", static_cast<unsigned>(code), ch,
                 forLensShading ? "lens shading" : "adaptive lens shading");
    return kAlgoControlRefused;
  }
  switch (code) {
    case kAlgoCmdALSEnableSet:
      als->SetEnable(at, p.b);
      return 0;
    case kAlgoCmdALSCOperationModeSet:
      als->SetALSCOperationMode(p.a);
      return 0;
    case kAlgoCmdALSPolynomialTableSet: {
      sAlgoCmdALSPoly a;
      std::memcpy(&a, args, sizeof a);
      if (a.index >= kAlgoALSTables || a.count > kAlgoALSCoeffs) break;
      als->SetALSPolynomialTable(a.index, a.count, a.value, a.coeff);
      return 0;
    }
    case kAlgoCmdALSTestPatternSet:
      // Patterns other than 0 and 1 are ignored.
      if (p.a <= 1) als->EnableHalfALSC(p.a == 1);
      return 0;
    case kAlgoCmdALS2ProfileSet: {
      sAlgoCmdTable t;
      uint8_t const* record = CmdTable(code, ch, args, 1, &t);
      if (!record) return kAlgoControlRefused;
      // The profile set is checked and copied by the adaptive lens shading.
      if (!als->ProfileSet(record, t.length)) {
        ALGO_CMD_ERR("command=%u: ch=%lu profile set of %u bytes refused", static_cast<unsigned>(code), ch,
                     static_cast<unsigned>(t.length));
        return kAlgoControlRefused;
      }
      return 0;
    }
    case kAlgoCmdALSFastmodeEnable:
      als->ALSFastmodeEnable(at);
      return 0;
    case kAlgoCmdFlashLSCEnable:
      d->lensShading->FlashLSCEnable(at);
      return 0;
    default:
      return kAlgoControlRefused;
  }
  ALGO_CMD_ERR("command=%u: ch=%lu index out of range", static_cast<unsigned>(code), ch);
  return kAlgoControlRefused;
}
