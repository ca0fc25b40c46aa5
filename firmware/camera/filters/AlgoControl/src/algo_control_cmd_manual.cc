// The multi-camera ordering and the manual controls: white-balance gains,
// colour matrix, global and local tone curves, local-tone-mapping data,
// bracketing tuning and the temporal filter's parameters. Tables come by
// the poster's pointer and are copied in while the poster waits; a missing
// table, or one shorter than what it must hold, is refused and changes
// nothing.
#include <cstring>

#include "algo_control_log.h"
#include "bsp/heap.h"
#include "camera/algo_control.h"

void CAlgoControl::ManualDefaults(sAlgoManualSettings& m) {
  sAlgoManualLTM const keep = m.ltm;
  m = sAlgoManualSettings{};
  m.ltm.data = keep.data;
  m.ltm.capacity = keep.capacity;
  // The temporal filter starts switched off by command.
  m.ctfOff = 1;
}

// --- Posting operations ----------------------------------------------------------

namespace {

unsigned int PostTable(CAlgoControl& algo, uint32_t id, unsigned long ch, void const* table, uint32_t length,
                       uint32_t a = 0, uint32_t b = 0) {
  if (!table) return kAlgoControlRefused;
  sAlgoCmdTable t{{ch, 1}, reinterpret_cast<uintptr_t>(table), a, b, length, 0};
  return algo.Post(id, &t, sizeof t);
}

}  // namespace

unsigned int CAlgoControl::MSControlEnable(uint32_t mask) {
  sAlgoCmdPair a{{0, 1}, mask, 0};
  return Post(kAlgoCmdMSControlEnable, &a, sizeof a);
}

unsigned int CAlgoControl::CTFParamSet(unsigned long ch, uint32_t const (&a)[5], uint32_t const (&b)[5],
                                       uint32_t const (&c)[3], uint32_t const (&d)[3]) {
  sAlgoCmdCTFParams p{{ch, 1}, {}};
  std::memcpy(p.v, a, sizeof a);
  std::memcpy(p.v + 5, b, sizeof b);
  std::memcpy(p.v + 10, c, sizeof c);
  std::memcpy(p.v + 13, d, sizeof d);
  return Post(kAlgoCmdCTFParamSet, &p, sizeof p);
}

unsigned int CAlgoControl::ManualControlConfigWB(unsigned long ch, uint16_t const (&gains)[3], bool alt) {
  return PostTable(*this, kAlgoCmdManualControlConfigWB, ch, gains, sizeof gains, alt);
}

unsigned int CAlgoControl::ManualControlConfigCCM(unsigned long ch, int16_t const (&matrix)[9]) {
  return PostTable(*this, kAlgoCmdManualControlConfigCCM, ch, matrix, sizeof matrix);
}

unsigned int CAlgoControl::ManualControlConfigGTC(unsigned long ch, uint16_t const (&curve)[kAlgoCurvePoints]) {
  return PostTable(*this, kAlgoCmdManualControlConfigGTC, ch, curve, sizeof curve);
}

unsigned int CAlgoControl::ManualControlConfigLTMGTC(unsigned long ch, uint16_t const (&curve)[kAlgoCurvePoints]) {
  return PostTable(*this, kAlgoCmdManualControlConfigLTMGTC, ch, curve, sizeof curve);
}

unsigned int CAlgoControl::ManualControlConfigLTM(unsigned long ch, bool flag, uint16_t n, void const* data,
                                                  uint32_t length) {
  // No entries need no data.
  static uint8_t const kNone = 0;
  return PostTable(*this, kAlgoCmdManualControlConfigLTM, ch, data ? data : (n ? nullptr : &kNone), length, flag, n);
}

unsigned int CAlgoControl::BracketingTuningSet(unsigned long ch, void const* tuning, uint32_t length) {
  return PostTable(*this, kAlgoCmdBracketingTuningSet, ch, tuning, length);
}

unsigned int CAlgoControl::BracketingTuningGet(unsigned long ch, void* tuning, uint32_t length) {
  return PostTable(*this, kAlgoCmdBracketingTuningGet, ch, tuning, length);
}

// --- Handlers ----------------------------------------------------------------------

unsigned int CAlgoControl::MSControl(uint32_t mask) {
  if (mask) {
    mDualSync.active = 1;
    mDualSync.channelMask = mask;
  } else {
    mDualSync = sAlgoDualSync{};
  }
  for (unsigned long c = 0; c < mChannelCount; ++c) {
    sAlgoControlChDescr& d = mChDescr[c];
    d.orderSync = (mask >> c) & 1;
    if (d.inQueue && d.inQueue->Count())
      ALGO_WRN("there are frames pending in the preview input queue, ch=%ld", static_cast<long>(c));
    if (d.stillQueue && d.stillQueue->Count())
      ALGO_WRN("there are frames pending in the still input queue,ch=%ld", static_cast<long>(c));
  }
  mDualSync.doneMask = 0;
  mDualSync.lastPreview = mDualSync.lastStill = 255;
  return 0;
}

unsigned int CAlgoControl::ManualCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d) {
  sAlgoManualSettings& m = d->manual;
  if (code == kAlgoCmdCTFParamSet) {
    sAlgoCmdCTFParams p;
    std::memcpy(&p, args, sizeof p);
    for (unsigned i = 0; i < 16; ++i)
      m.ctfParams[i] = static_cast<float>(static_cast<double>(p.v[i]) * (1.0 / 65536.0));
    m.ctfParamsSet = 1;
    return 0;
  }
  if (code == kAlgoCmdCTFStopRequest) {
    // A stop already done is not repeated unless a new one was asked for.
    if (m.ctfStopDone && !m.ctfStopFlag) return 0;
    if (d->hVideoFlow) d->hVideoFlow->StopCTF(ch, m.ctfStopFlag != 0);
    m.ctfStopDone = 1;
    m.ctfOff = 1;
    m.ctfStopFlag = 0;
    return 0;
  }
  sAlgoCmdTable t;
  std::memcpy(&t, args, sizeof t);
  // What each table must hold at least.
  uint32_t need = 0;
  switch (code) {
    case kAlgoCmdManualControlConfigWB:
      need = 3 * sizeof(uint16_t);
      break;
    case kAlgoCmdManualControlConfigCCM:
      need = sizeof m.ccm;
      break;
    case kAlgoCmdManualControlConfigGTC:
    case kAlgoCmdManualControlConfigLTMGTC:
      need = sizeof m.gtc;
      break;
    case kAlgoCmdManualControlConfigLTM:
      need = kAlgoManualLTMEntry * (t.b & 0xFFFF);
      break;
    case kAlgoCmdBracketingTuningSet:
    case kAlgoCmdBracketingTuningGet:
      need = kAlgoBracketingTuningSize;
      break;
    default:
      return kAlgoControlRefused;
  }
  uint8_t* table = CmdTable(code, ch, args, need, &t);
  if (!table) return kAlgoControlRefused;
  switch (code) {
    case kAlgoCmdManualControlConfigWB: {
      uint16_t g[3];
      std::memcpy(g, table, sizeof g);
      uint16_t* out = t.a ? m.wbAlt : m.wb;
      out[0] = g[0];
      out[1] = out[2] = g[1];
      out[3] = g[2];
      return 0;
    }
    case kAlgoCmdManualControlConfigCCM:
      std::memcpy(m.ccm, table, sizeof m.ccm);
      return 0;
    case kAlgoCmdManualControlConfigGTC:
      std::memcpy(m.gtc, table, sizeof m.gtc);
      return 0;
    case kAlgoCmdManualControlConfigLTMGTC:
      std::memcpy(m.ltmGtc, table, sizeof m.ltmGtc);
      return 0;
    case kAlgoCmdManualControlConfigLTM: {
      sAlgoManualLTM& l = m.ltm;
      if (need > l.capacity) {
        _yombleFree(l.data);
        l.data = static_cast<uint8_t*>(_yombleMalloc(need));
        // Without a buffer nothing is held: no capacity, no valid data.
        l.capacity = l.data ? need : 0;
        if (!l.data) {
          l.valid = 0;
          l.count = 0;
          ALGO_CMD_ERR("ch=%lu: no buffer of %u bytes for the manual LTM data", ch, static_cast<unsigned>(need));
          return kAlgoControlRefused;
        }
      }
      if (need) std::memcpy(l.data, table, need);
      l.flag = t.a != 0;
      l.count = static_cast<uint16_t>(t.b);
      l.valid = 1;
      return 0;
    }
    case kAlgoCmdBracketingTuningSet:
      std::memcpy(m.bracketingTuning, table, sizeof m.bracketingTuning);
      return 0;
    case kAlgoCmdBracketingTuningGet:
      std::memcpy(table, m.bracketingTuning, sizeof m.bracketingTuning);
      return 0;
    default:
      return kAlgoControlRefused;
  }
}
