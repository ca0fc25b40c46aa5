// The raw, noise, colour and tone knobs the host sets by use case: the raw
// noise filter's strength, highlight recovery, the multi-band noise
// reduction's mode and levels, the sharpening and local-contrast knobs and
// the square-root tone curve. The setups read them from the next frame on.
// A use case (or level) outside its table is refused with a line and
// changes nothing; a getter then answers nothing.
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control.h"

void CAlgoControl::KnobDefaults(sAlgoKnobSettings& k) {
  k = sAlgoKnobSettings{};
  for (unsigned uc = 0; uc < kAlgoUseCases; ++uc) {
    k.rnfStrength[uc] = k.shKnob[uc] = k.lceKnob[uc] = 128;
    k.hrEnable[uc] = 1;
    k.mbnrOn[uc] = 1;
    std::memset(k.mbnr[uc].level, 128, sizeof k.mbnr[uc].level);
  }
}

namespace {

// A knob of one byte by use case, set or answered through a pair block
// (a = the knob, b = the use case).
unsigned int PostKnob(CAlgoControl& algo, uint32_t id, unsigned long ch, uint8_t knob, uint32_t useCase) {
  return algo.PostPair(id, ch, knob, useCase);
}

unsigned int PostKnobGet(CAlgoControl& algo, uint32_t id, unsigned long ch, uint8_t* knob, uint32_t useCase) {
  if (!knob) return kAlgoControlRefused;
  sAlgoCmdPair a{{ch, 1}, *knob, useCase};
  unsigned int status = algo.Post(id, &a, sizeof a, &a, sizeof a);
  if (status == 0) *knob = static_cast<uint8_t>(a.a);
  return status;
}

}  // namespace

unsigned int CAlgoControl::RNFStrengthSet(unsigned long ch, uint8_t strength, uint32_t useCase) {
  return PostKnob(*this, kAlgoCmdRNFStrengthSet, ch, strength, useCase);
}

unsigned int CAlgoControl::RNFStrengthGet(unsigned long ch, uint8_t* strength, uint32_t useCase) {
  return PostKnobGet(*this, kAlgoCmdRNFStrengthGet, ch, strength, useCase);
}

unsigned int CAlgoControl::HREnable(unsigned long ch, bool on, uint32_t useCase) {
  return PostKnob(*this, kAlgoCmdHREnable, ch, on, useCase);
}

unsigned int CAlgoControl::MBNREnable(unsigned long ch, uint32_t mode, bool flag, uint32_t useCase) {
  sAlgoCmdQuad a{{ch, 1}, mode, flag, useCase, 0};
  return Post(kAlgoCmdMBNREnable, &a, sizeof a);
}

unsigned int CAlgoControl::MBNRConfig(unsigned long ch, uint8_t first, uint8_t second, uint8_t level,
                                      uint32_t useCase) {
  sAlgoCmdQuad a{{ch, 1}, first, second, level, useCase};
  return Post(kAlgoCmdMBNRConfig, &a, sizeof a);
}

unsigned int CAlgoControl::MBNRConfigGet(unsigned long ch, uint32_t useCase, sAlgoMBNRRecord* out) {
  if (!out) return kAlgoControlRefused;
  sAlgoCmdMBNRGet a{{ch, 1}, useCase, 0, *out};
  unsigned int status = Post(kAlgoCmdMBNRConfigGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) *out = a.record;
  return status;
}

unsigned int CAlgoControl::MsMBNRMConfigGet(unsigned long ch, uint32_t width, uint32_t height, uint32_t maxLevels,
                                            sAlgoMsMbnrConfig* out) {
  if (!out) return kAlgoControlRefused;
  sAlgoCmdMsMbnrGet a{{ch, 1}, width, height, maxLevels, {}};
  unsigned int status = Post(kAlgoCmdMsMBNRMConfigGet, &a, sizeof a, &a, sizeof a);
  if (status == 0) *out = a.config;
  return status;
}

unsigned int CAlgoControl::SHKnobSet(unsigned long ch, uint8_t knob, uint32_t useCase) {
  return PostKnob(*this, kAlgoCmdSHKnobSet, ch, knob, useCase);
}

unsigned int CAlgoControl::SHKnobGet(unsigned long ch, uint8_t* knob, uint32_t useCase) {
  return PostKnobGet(*this, kAlgoCmdSHKnobGet, ch, knob, useCase);
}

unsigned int CAlgoControl::SqrtToneCurveEnable(unsigned long ch, bool on) {
  return PostKnob(*this, kAlgoCmdSqrtToneCurveEnable, ch, on, 0);
}

unsigned int CAlgoControl::LCEKnobSet(unsigned long ch, uint8_t knob, uint32_t useCase) {
  return PostKnob(*this, kAlgoCmdLCEKnobSet, ch, knob, useCase);
}

unsigned int CAlgoControl::LCEKnobGet(unsigned long ch, uint8_t* knob, uint32_t useCase) {
  return PostKnobGet(*this, kAlgoCmdLCEKnobGet, ch, knob, useCase);
}

unsigned int CAlgoControl::KnobCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoKnobSettings& k = d->knobs;
  sAlgoCmdPair p{};
  std::memcpy(&p, args, sizeof p);
  // The byte knobs: where each is kept.
  uint8_t* table = nullptr;
  bool answer = false;
  switch (code) {
    case kAlgoCmdRNFStrengthGet:
      answer = true;
      [[fallthrough]];
    case kAlgoCmdRNFStrengthSet:
      table = k.rnfStrength;
      break;
    case kAlgoCmdHREnable:
      table = k.hrEnable;
      p.a = p.a != 0;
      break;
    case kAlgoCmdSHKnobGet:
      answer = true;
      [[fallthrough]];
    case kAlgoCmdSHKnobSet:
      table = k.shKnob;
      break;
    case kAlgoCmdLCEKnobGet:
      answer = true;
      [[fallthrough]];
    case kAlgoCmdLCEKnobSet:
      table = k.lceKnob;
      break;
    case kAlgoCmdSqrtToneCurveEnable:
      d->general.sqrtToneCurve = p.a != 0;
      return 0;
    case kAlgoCmdMBNREnable: {
      sAlgoCmdQuad a;
      std::memcpy(&a, args, sizeof a);
      if (a.c >= kAlgoUseCases) break;
      k.mbnr[a.c].mode = a.a;
      k.mbnr[a.c].flag = a.b != 0;
      k.mbnrOn[a.c] = a.a != 2;
      return 0;
    }
    case kAlgoCmdMBNRConfig: {
      sAlgoCmdQuad a;
      std::memcpy(&a, args, sizeof a);
      if (a.d >= kAlgoUseCases || a.c >= kAlgoMBNRLevels) break;
      k.mbnr[a.d].level[a.c][0] = static_cast<uint8_t>(a.a);
      k.mbnr[a.d].level[a.c][1] = static_cast<uint8_t>(a.b);
      k.mbnrConfigChanged = 1;
      return 0;
    }
    case kAlgoCmdMBNRConfigGet: {
      sAlgoCmdMBNRGet a;
      std::memcpy(&a, args, sizeof a);
      if (a.useCase >= kAlgoUseCases) break;
      std::memcpy(args + offsetof(sAlgoCmdMBNRGet, record), &k.mbnr[a.useCase], sizeof(sAlgoMBNRRecord));
      return 0;
    }
    case kAlgoCmdMsMBNRMConfigGet: {
      sAlgoCmdMsMbnrGet a;
      std::memcpy(&a, args, sizeof a);
      if (!MsMbnrConfigOf(ch, a.width, a.height, a.maxLevels, &a.config)) {
        ALGO_CMD_ERR("command=%u: ch=%lu no multi-scale configuration", static_cast<unsigned>(code), ch);
        return kAlgoControlRefused;
      }
      std::memcpy(args, &a, sizeof a);
      return 0;
    }
    default:
      return RawCmd(code, args, ch, d);
  }
  if (table && p.b < kAlgoUseCases) {
    if (answer) {
      uint32_t const v = table[p.b];
      std::memcpy(args + offsetof(sAlgoCmdPair, a), &v, sizeof v);
    } else {
      table[p.b] = static_cast<uint8_t>(p.a);
    }
    return 0;
  }
  ALGO_CMD_ERR("command=%u: ch=%lu use case or level out of range", static_cast<unsigned>(code), ch);
  return kAlgoControlRefused;
}
