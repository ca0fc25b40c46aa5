// The raw-processing commands: defect-pixel correction and its static
// tables, the black level and the raw scalers' zero bias, the raw noise
// filter (switch, optical centre, radius scale, knob and knob-by-gain
// table, radial gains), the full-resolution scaler's crop and output size,
// the phase-detection sensor, the cropped image's lens-shading parameters
// and mode, side-by-side and dual rescaling, the PDC raw and focus-pixel
// data switches. Each is kept in the channel's `raw` for the setups of the
// next frame; those that act at once are handed to the generation's
// drivers as well (`DriverCmd`). An index out of its table, a static
// table larger than its buffer or a black level that cannot be normalised
// is refused with a line and changes nothing else.
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"

void CAlgoControl::RawDefaults(sAlgoRawSettings& r) {
  // The configuration copies' buffers stay for reuse; no configuration is
  // held.
  uint8_t* const lsc = r.lscConfig;
  uint8_t* const flash = r.flashLscConfig;
  r = sAlgoRawSettings{};
  r.lscConfig = lsc;
  r.flashLscConfig = flash;
  r.dpcEnable = 1;
  for (uint32_t& g : r.blcGain) g = 65536;
  r.zeroBias = 8448;
  r.rnfKnob = r.rnfKnobRequest = 128;
  r.rnfKnobGainCount = 1;
  for (unsigned i = 0; i < kAlgoKnobGainPoints; ++i) {
    r.rnfKnobGain[i] = 256;
    r.rnfKnobGainKnob[i] = 128;
  }
  r.rnfRadiusScale = 4;
  r.fsclCrop = sBTRect{0, 0, 640, 480};
  r.fsclOutW = 640;
  r.fsclOutH = 480;
}

uint8_t* CAlgoControl::CmdTable(uint32_t code, unsigned long ch, uint8_t const* args, uint32_t need,
                                sAlgoCmdTable* t) {
  std::memcpy(t, args, sizeof *t);
  uint8_t* table = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t->table));
  if (!table || t->length < need) {
    ALGO_CMD_ERR("command=%u: ch=%lu table of %u bytes, %u needed", static_cast<unsigned>(code), ch,
                 table ? static_cast<unsigned>(t->length) : 0u, static_cast<unsigned>(need));
    return nullptr;
  }
  return table;
}

// --- Posting operations ----------------------------------------------------------

namespace {

template <class Block>
unsigned int PostRecord(CAlgoControl& algo, uint32_t id, unsigned long ch, void const* record) {
  if (!record) return kAlgoControlRefused;
  Block b{};
  b.head = sAlgoCmdHead{ch, 1};
  std::memcpy(reinterpret_cast<uint8_t*>(&b) + sizeof b.head, record, sizeof b - sizeof b.head);
  return algo.Post(id, &b, sizeof b);
}

}  // namespace

unsigned int CAlgoControl::DPCEnable(unsigned long ch, bool on) { return PostPair(kAlgoCmdDPCEnable, ch, on, 0); }

unsigned int CAlgoControl::DefectivePixelTableConfig(unsigned long ch, void const* table, uint32_t size,
                                                     uint32_t captureType, uint32_t param) {
  sAlgoCmdTable t{{ch, 1}, reinterpret_cast<uintptr_t>(table), captureType, param, size, 0};
  return Post(kAlgoCmdDefectivePixelTableConfig, &t, sizeof t);
}

unsigned int CAlgoControl::BLCConfig(unsigned long ch, uint32_t colour, uint16_t gain, uint32_t offset1,
                                     uint32_t offset2, uint32_t white, uint32_t bits) {
  sAlgoCmdBLC a{{ch, 1}, colour, gain, offset1, offset2, 0, white, bits, 0};
  return Post(kAlgoCmdBLCConfig, &a, sizeof a);
}

unsigned int CAlgoControl::ZeroBiasSet(unsigned long ch, uint16_t bias) {
  return PostPair(kAlgoCmdZeroBiasSet, ch, bias, 0);
}

unsigned int CAlgoControl::RNFEnable(unsigned long ch, bool on) { return PostPair(kAlgoCmdRNFEnable, ch, on, 0); }

unsigned int CAlgoControl::RNFOptCenterSet(unsigned long ch, uint16_t x, uint16_t y) {
  return PostPair(kAlgoCmdRNFOptCenterSet, ch, x, y);
}

unsigned int CAlgoControl::RNFRadiusScaleSet(unsigned long ch, uint16_t scale) {
  return PostPair(kAlgoCmdRNFRadiusScaleSet, ch, scale, 0);
}

unsigned int CAlgoControl::RNFKnobGainAdaptationEnable(unsigned long ch, bool on) {
  return PostPair(kAlgoCmdRNFKnobGainAdaptationEnable, ch, on, 0);
}

unsigned int CAlgoControl::RNFKnobGainAdaptationTableSet(unsigned long ch, uint16_t count,
                                                         uint16_t const (&gains)[kAlgoKnobGainPoints],
                                                         uint8_t const (&knobs)[kAlgoKnobGainPoints]) {
  sAlgoCmdKnobGainTable a{};
  a.head = sAlgoCmdHead{ch, 1};
  a.count = count < kAlgoKnobGainPoints ? count : kAlgoKnobGainPoints;
  std::memcpy(a.gain, gains, sizeof a.gain);
  std::memcpy(a.knob, knobs, sizeof a.knob);
  return Post(kAlgoCmdRNFKnobGainAdaptationTableSet, &a, sizeof a);
}

unsigned int CAlgoControl::RNFKnobGainAdaptationTableGet(unsigned long ch, uint16_t* count,
                                                         uint16_t (&gains)[kAlgoKnobGainPoints],
                                                         uint8_t (&knobs)[kAlgoKnobGainPoints]) {
  if (!count) return kAlgoControlRefused;
  sAlgoCmdKnobGainTable a{};
  a.head = sAlgoCmdHead{ch, 1};
  unsigned int status = Post(kAlgoCmdRNFKnobGainAdaptationTableGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) {
    *count = a.count;
    std::memcpy(gains, a.gain, sizeof a.gain);
    std::memcpy(knobs, a.knob, sizeof a.knob);
  }
  return status;
}

unsigned int CAlgoControl::RNFRadialGainsInit(unsigned long ch, uint16_t const (&gains)[kAlgoCurvePoints]) {
  sAlgoCmdTable t{{ch, 1}, reinterpret_cast<uintptr_t>(gains), 0, 0, sizeof gains, 0};
  return Post(kAlgoCmdRNFRadialGainsInit, &t, sizeof t);
}

unsigned int CAlgoControl::RNFKnobSet(unsigned long ch, uint8_t knob) { return PostPair(kAlgoCmdRNFKnobSet, ch, knob, 0); }

unsigned int CAlgoControl::FSCLCropSet(unsigned long ch, sBTRect const* crop) {
  if (!crop) return kAlgoControlRefused;
  sAlgoCmdVisionCrop a{{ch, 1}, 0, 0, *crop};
  return Post(kAlgoCmdFSCLCropSet, &a, sizeof a);
}

unsigned int CAlgoControl::FSCLOutputSizeSet(unsigned long ch, uint16_t width, uint16_t height) {
  return PostPair(kAlgoCmdFSCLOutputSizeSet, ch, width, height);
}

unsigned int CAlgoControl::PDAFSensorSet(unsigned long ch, void const* sensor) {
  return PostRecord<sAlgoCmdPDAFSensor>(*this, kAlgoCmdPDAFSensorSet, ch, sensor);
}

unsigned int CAlgoControl::LSParamsCroppedImageSet(unsigned long ch, void const* params) {
  return PostRecord<sAlgoCmdLSCropped>(*this, kAlgoCmdLSParamsCroppedImageSet, ch, params);
}

unsigned int CAlgoControl::LensShadingModeSet(unsigned long ch, uint32_t mode) {
  return PostPair(kAlgoCmdLensShadingModeSet, ch, mode, 0);
}

unsigned int CAlgoControl::SBSEnable(unsigned long ch, bool on) { return PostPair(kAlgoCmdSBSEnable, ch, on, 0); }

unsigned int CAlgoControl::DualRsclEnable(unsigned long ch, bool a, bool b) {
  return PostPair(kAlgoCmdDualRsclEnable, ch, a, b);
}

unsigned int CAlgoControl::PDCRawEnable(unsigned long ch, bool a, bool b) {
  return PostPair(kAlgoCmdPDCRawEnable, ch, a, b);
}

unsigned int CAlgoControl::FPCDataEnable(unsigned long ch, bool a, bool b) {
  return PostPair(kAlgoCmdFPCDataEnable, ch, a, b);
}

// --- Handlers ----------------------------------------------------------------------

namespace {

// The black level of one colour channel, as stored and as the black-level
// units take it; false when the bit depth is outside 1-16 or the white
// level does not lie above the first offset (no normalising gain exists).
bool BlackLevel(sAlgoCmdBLC const& a, sAlgoRawSettings& r) {
  uint32_t k = 0;
  if (!AlgoNormalisingGain(a.bits, a.offset1, a.white, &k)) return false;
  int const s = 16 - static_cast<int>(a.bits);
  uint64_t const o1 = uint64_t{a.offset1} << s, o2 = uint64_t{a.offset2} << s;
  uint32_t const m = static_cast<uint32_t>(uint64_t{a.gain & 0xFFFF} * k);
  unsigned const c = a.colour;
  r.blcOffset1[c] = static_cast<uint16_t>(o1);
  r.blcOffset2[c] = static_cast<uint16_t>(o2);
  r.blcGain[c] = m >> 12;
  r.blcUnitGain[c] = static_cast<uint16_t>(m >> 16);
  r.blcUnitOffset1[c] = static_cast<uint32_t>(0 - o1) & 0x1FFFF;
  r.blcUnitOffset2[c] = static_cast<uint32_t>(0 - o2) & 0x1FFFF;
  return true;
}

}  // namespace

unsigned int CAlgoControl::RawCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoRawSettings& r = d->raw;
  sAlgoCmdPair p{};
  std::memcpy(&p, args, sizeof p);
  bool const at = p.a != 0, bt = p.b != 0;
  switch (code) {
    case kAlgoCmdDPCEnable:
      r.dpcEnable = at;
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdDefectivePixelTableConfig: {
      sAlgoCmdTable t;
      std::memcpy(&t, args, sizeof t);
      unsigned const slot = t.a == 3 ? 1 : 0;
      uint8_t const* table = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(t.table));
      if (table && t.length > kAlgoDPCStaticCapacity) {
        // A table larger than the slot's buffer: the slot holds none.
        r.dpcStaticSize[slot] = 0;
        ALGO_CMD_ERR("command=%u: ch=%lu static table of %u bytes, at most %u", static_cast<unsigned>(code), ch,
                     static_cast<unsigned>(t.length), kAlgoDPCStaticCapacity);
        return kAlgoControlRefused;
      }
      if (table && t.length) {
        std::memcpy(r.dpcStatic[slot], table, t.length);
        r.dpcStaticSize[slot] = t.length;
      } else {
        r.dpcStaticSize[slot] = 0;
      }
      r.dpcStaticParam[slot] = t.b;
      return 0;
    }
    case kAlgoCmdBLCConfig: {
      sAlgoCmdBLC a;
      std::memcpy(&a, args, sizeof a);
      if (a.colour >= kAlgoColourChannels) break;
      if (!BlackLevel(a, r)) {
        ALGO_CMD_ERR("command=%u: ch=%lu black level %u, white %u of %u bits cannot be normalised",
                     static_cast<unsigned>(code), ch, static_cast<unsigned>(a.offset1),
                     static_cast<unsigned>(a.white), static_cast<unsigned>(a.bits));
        return kAlgoControlRefused;
      }
      DriverCmd(ch, code, args);
      return 0;
    }
    case kAlgoCmdZeroBiasSet:
      r.zeroBias = static_cast<uint16_t>(p.a);
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdRNFEnable:
      r.rnfEnable = at;
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdRNFOptCenterSet:
      r.rnfOptCenterX = static_cast<uint16_t>(p.a);
      r.rnfOptCenterY = static_cast<uint16_t>(p.b);
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdRNFRadiusScaleSet:
      // The drivers take the whole value; the setups keep its low byte.
      r.rnfRadiusScale = static_cast<uint8_t>(p.a);
      DriverCmd(ch, code, args);
      return 0;
    case kAlgoCmdRNFKnobGainAdaptationEnable:
      r.rnfKnobGainAdapt = at;
      return 0;
    case kAlgoCmdRNFKnobGainAdaptationTableSet: {
      sAlgoCmdKnobGainTable a;
      std::memcpy(&a, args, sizeof a);
      r.rnfKnobGainCount = a.count < kAlgoKnobGainPoints ? a.count : kAlgoKnobGainPoints;
      std::memcpy(r.rnfKnobGain, a.gain, sizeof r.rnfKnobGain);
      std::memcpy(r.rnfKnobGainKnob, a.knob, sizeof r.rnfKnobGainKnob);
      return 0;
    }
    case kAlgoCmdRNFKnobGainAdaptationTableGet: {
      sAlgoCmdKnobGainTable a;
      std::memcpy(&a, args, sizeof a);
      a.count = r.rnfKnobGainCount;
      std::memcpy(a.gain, r.rnfKnobGain, sizeof a.gain);
      std::memcpy(a.knob, r.rnfKnobGainKnob, sizeof a.knob);
      std::memcpy(args, &a, sizeof a);
      return 0;
    }
    case kAlgoCmdRNFRadialGainsInit: {
      sAlgoCmdTable t;
      uint8_t const* table = CmdTable(code, ch, args, sizeof r.rnfRadialGains, &t);
      if (!table) return kAlgoControlRefused;
      std::memcpy(r.rnfRadialGains, table, sizeof r.rnfRadialGains);
      r.rnfRadialGainsSet = 1;
      return 0;
    }
    case kAlgoCmdRNFKnobSet:
      r.rnfKnob = r.rnfKnobRequest = static_cast<uint8_t>(p.a);
      return 0;
    case kAlgoCmdRNFKnobGet: {
      uint32_t const v = r.rnfKnob;
      std::memcpy(args + offsetof(sAlgoCmdPair, a), &v, sizeof v);
      return 0;
    }
    case kAlgoCmdFSCLCropSet: {
      sAlgoCmdVisionCrop a;
      std::memcpy(&a, args, sizeof a);
      r.fsclCrop = a.crop;
      return 0;
    }
    case kAlgoCmdFSCLOutputSizeSet:
      r.fsclOutW = static_cast<uint16_t>(p.a);
      r.fsclOutH = static_cast<uint16_t>(p.b);
      r.fsclOutSizeSet = 1;
      return 0;
    case kAlgoCmdPDAFSensorSet:
      std::memcpy(r.pdafSensor, args + offsetof(sAlgoCmdPDAFSensor, sensor), sizeof r.pdafSensor);
      r.pdafSensorSet = 1;
      return 0;
    case kAlgoCmdLSParamsCroppedImageSet:
      std::memcpy(r.lsCropped, args + offsetof(sAlgoCmdLSCropped, params), sizeof r.lsCropped);
      r.lsCroppedSet = 1;
      return 0;
    case kAlgoCmdLensShadingModeSet:
      r.lsMode = p.a;
      r.lsModeIsOne = p.a == 1;
      return 0;
    case kAlgoCmdSBSEnable:
      r.sbsEnable = at;
      return 0;
    case kAlgoCmdDualRsclEnable:
      r.dualRsclA = at;
      r.dualRsclB = bt;
      return 0;
    case kAlgoCmdPDCRawEnable:
      r.pdcRaw = at;
      r.pdcRaw2 = bt;
      return 0;
    case kAlgoCmdFPCDataEnable:
      r.fpcData = at;
      r.fpcData2 = bt;
      return 0;
    default:
      return NoiClrCmd(code, args, ch, d);
  }
  ALGO_CMD_ERR("command=%u: ch=%lu index out of range", static_cast<unsigned>(code), ch);
  return kAlgoControlRefused;
}
