// General processing: a host frame of an open session becomes a still on
// the frame output or a strip job, with a metadata record rebuilt from
// the host's request (its input section A and settings section B) and the
// cached side buffers of a channel.
#include <cstring>

#include "camera/noise_model.h"
#include "camera/system_utilities.h"
#include "camera/time_machine.h"
#include "camera/tm_host_meta.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

using namespace timemachine;

namespace {
constexpr uint32_t kRecordHead = 56, kDescriptorSize = 40, kMaxDescriptors = 5;
constexpr uint32_t kInputNeed = 38, kSettingsNeed = 566;
// The strip job's post waits at most this long for room (ticks).
constexpr unsigned kStripWaitTicks = 10;

// A section of the request metadata: the offset word at `word`, `need`
// bytes inside the plane; else null.
uint8_t const* RequestSection(uint8_t const* p, uint64_t size, uint32_t word, uint32_t need) {
  if (!p || size < uint64_t{word} + 4) return nullptr;
  uint32_t const off = Rd32(p + word);
  return off && uint64_t{off} + need <= size ? p + off : nullptr;
}
}  // namespace

void CTimeMachine::GeneralProcessing(Descr_t& d, CBuffer* const* b) {
  uint64_t rs = 0, ms = 0;
  uint8_t const* rec = b[3] ? fw->Plane(b[3], 0, &rs) : nullptr;
  uint8_t const* req = b[1] ? fw->Plane(b[1], 0, &ms) : nullptr;
  // 1. The session.
  if (!rec || rs < kRecordHead || !req) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu: general-processing request without its record refused\n", name, d.channel);
    return;
  }
  uint16_t const id = Rd16(rec);
  if (id >= kSessions) {
    CLogger::Print("%s: Invalid session ID!\n", name);
    return;
  }
  if (!sessions[id].active) {
    CLogger::Print("%s: Session not started!\n", name);
    return;
  }
  uint32_t const type = sessions[id].type;
  // 2. Every channel's side buffers, cached once.
  for (unsigned long ch = 0; ch < channels; ++ch)
    if (!descr[ch].cachedSetting) CacheSetting(descr[ch], 0);
  Retain(b[1]);
  // 3. The rebuilt metadata.
  CBuffer* sb = fw->PoolExists(d.channel, kPoolStillMeta) ? fw->PoolGet(d.channel, kPoolStillMeta) : nullptr;
  sTMFrameMeta* meta = Meta(sb);
  if (!meta) {
    CLogger::Print("%s: Meta data buffer unavailable!\n", name);
    Release(sb);
    CBuffer* b1 = b[1];
    Release(b1);
    return;
  }
  GenerateMetaData(d, b, meta, type);
  // 4. The extra record.
  sFrameExtraInfo x{};
  uint8_t const* sB = RequestSection(req, ms, 12, 8);
  x.frame = sB ? Rd32(sB + 4) : 0;
  x.second = uint32_t{Rd16(rec + 24)} | uint32_t{Rd16(rec + 26)} << 16;
  x.registerBank = d.registerBank;
  x.flowType = 3;
  // 5. By the session's type.
  auto slot = [&](unsigned k) { return reinterpret_cast<CBuffer*>(static_cast<uintptr_t>(meta->buffers[k])); };
  bool posted = false;
  switch (type) {
    case 0: {
      CBuffer* o[kFrameSlots] = {b[0], sb, b[2]};
      posted = fw->Post(d.channel, kOutFrame, kFrameSlots, o, sizeof x, &x);
      break;
    }
    case 1: {
      // The strip job's taker (the engine agent) gives the host back every
      // buffer the record names and then lets the record's references go:
      // the record holds one on each, taken here (b1's from step 2 goes
      // below), so no buffer is let go twice and none is kept.
      for (unsigned k = 0; k < 5; ++k) Retain(slot(k));
      CBuffer* o[5] = {b[0], slot(2), b[1], sb, b[2]};
      posted = fw->PostWaiting(d.channel, kOutStrip, 5, o, sizeof x, &x, kStripWaitTicks);
      if (!posted) {
        YOMBLE_ERR(dbgLevel, "%s: ch=%lu: strip job not taken within %u ticks, dropped\n", name, d.channel,
                   kStripWaitTicks);
        for (unsigned k = 0; k < 5; ++k) {
          CBuffer* named = slot(k);
          Release(named);
        }
      }
      break;
    }
    case 2: {
      CBuffer* o[6] = {b[0], slot(2), slot(3), b[1], sb, b[2]};
      posted = fw->Post(d.channel, kOutStrip, 6, o, sizeof x, &x);
      break;
    }
    default:
      break;
  }
  // The request metadata stays held for the rebuilt record only when that
  // record went out (a strip job's record holds its own references).
  if (!posted || type == 1) {
    CBuffer* b1 = b[1];
    Release(b1);
  }
  // 6.
  Release(sb);
}

namespace {
// The white-balance levels and gain pair a rebuilt record is made of.
struct sWbLevels {
  uint16_t R = 4096, G = 4096, Bl = 4096, g0 = 16384, g1 = 16384;
};

// White balance and colour matrix when the settings ask for none of their
// own: the cached metadata's, else unit gains and the identity matrix.
void WbDefaults(sTMFrameMeta* m, sTMFrameMeta const* cachedMeta, sWbLevels& wb) {
  if (cachedMeta) {
    wb.R = cachedMeta->colour.wbGains[0];
    wb.G = cachedMeta->colour.wbGains[1];
    wb.Bl = cachedMeta->colour.wbGains[3];
    std::memcpy(m->colour.ccm, cachedMeta->colour.ccm, sizeof m->colour.ccm);
    m->colour.colourTemperature = cachedMeta->colour.colourTemperature;
    wb.g0 = cachedMeta->colour.gainPair[0];
    wb.g1 = cachedMeta->colour.gainPair[1];
  } else {
    for (unsigned i = 0; i < 9; ++i) m->colour.ccm[i] = i % 4 == 0 ? 4096 : 0;
    m->colour.colourTemperature = 4000;
  }
}

// The colour fields derived from the levels: the gains scaled by the gain
// pair, the matrix gain (the largest over the smallest) and the levels
// that divides.
void ColourFieldsDerive(sTMFrameMeta* m, sWbLevels const& wb) {
  uint16_t const R = wb.R, G = wb.G, Bl = wb.Bl, g0 = wb.g0, g1 = wb.g1;
  auto scaled = [](uint32_t gain, uint32_t pair) -> uint16_t {
    uint64_t const p = uint64_t{gain} * pair;
    return p >= 1ull << 30 ? 65535 : static_cast<uint16_t>(p >> 14);
  };
  uint16_t const Rp = scaled(R, g0), Bp = scaled(Bl, g1);
  uint16_t const levelsA[4] = {R, G, G, Bl}, gains[4] = {Rp, G, G, Bp};
  std::memcpy(m->colour.levelsA, levelsA, sizeof levelsA);
  std::memcpy(m->colour.wbGains, gains, sizeof gains);
  std::memcpy(m->colour.baseGains, gains, sizeof gains);
  uint32_t const hi = Rp > G ? (Rp > Bp ? Rp : Bp) : (G > Bp ? G : Bp);
  uint32_t const lo = Rp < G ? (Rp < Bp ? Rp : Bp) : (G < Bp ? G : Bp);
  uint32_t const r = lo ? hi * 4096 / lo : 0;
  m->colour.matrixGain = static_cast<uint16_t>(r);
  for (unsigned i = 0; i < 4; ++i) m->colour.levelsB[i] = static_cast<uint16_t>(r ? gains[i] * 4096u / r : 0);
  m->gainPairMax = g0 > g1 ? g0 : g1;
}

// The settings section: exposure, white balance and colour matrix, the
// host's setting words; defaults (the cached metadata's colour) without it.
// `name` heads the lines of what is not supported.
void SettingsSectionApply(char const* name, sTMFrameMeta* m, uint8_t const* B, sTMFrameMeta const* cachedMeta,
                          sWbLevels& wb) {
  if (B) {
    switch (B[0]) {
      case 0:
      case 2:
        m->exposureWord = B[0] == 0 ? (uint32_t{Rd16(B + 8)} << 8) / (m->normGain ? m->normGain : 256) : Rd16(B + 8);
        m->ae.words[1] = cachedMeta ? cachedMeta->ae.words[1] : 200;
        m->ae.words[2] = cachedMeta ? cachedMeta->ae.words[2] : 200;
        break;
      case 1:
        CLogger::Print("%s: AE stat regeneration not supported.\n", name);
        break;
      default:
        break;
    }
    switch (B[1]) {
      case 0:
        WbDefaults(m, cachedMeta, wb);
        break;
      case 2:
        wb.R = Rd16(B + 10);
        wb.G = Rd16(B + 12);
        wb.Bl = Rd16(B + 14);
        for (unsigned i = 0; i < 9; ++i) m->colour.ccm[i] = static_cast<int16_t>(Rd16(B + 16 + 2 * i));
        m->colour.colourTemperature = 4000;
        break;
      case 1:
        CLogger::Print("%s: AWB stat regeneration not supported.\n", name);
        break;
      default:
        break;
    }
    if (B[2] == 1) CLogger::Print("%s: ToneCurve stat regeneration not supported.\n", name);
    if (B[3] == 1) CLogger::Print("%s: LTM stat regeneration not supported.\n", name);
    if (B[3] == 2) CLogger::Print("%s: Manual LTM setting not supported.\n", name);
    std::memcpy(m->settingBytes, B + 551, 5);
    m->settingFlag = B[549];
    m->settingWord = Rd32(B + 560);
    m->bracketCapture = B[564];
    m->brM = static_cast<int8_t>(B[565]);
  } else {
    WbDefaults(m, cachedMeta, wb);
    m->exposureWord = 256;
    for (unsigned i = 0; i < 4; ++i) m->settingBytes[i] = 0x80;
    m->settingWord = 256;
  }
  m->colour.colourTemperatureCopy = static_cast<uint16_t>(m->colour.colourTemperature);
  m->colour.gainPair[0] = wb.g0;
  m->colour.gainPair[1] = wb.g1;
}

// The fields every rebuilt still carries: its origin, frame description,
// processing words and the exposure and white-balance states.
void StillFieldsFill(sTMFrameMeta* m, uint8_t const* rec, sTMFrameMeta const* cachedMeta) {
  m->frameOrigin = 1;
  m->frameDesc[0] = 3;
  m->frameDesc[1] = Rd16(rec + 30) ? 1 : 0;
  m->frameDesc[2] = 1;
  uint32_t const processing[6] = {3, 14, 256, 256, 8192, 8192};
  std::memcpy(m->processing, processing, sizeof processing);
  m->ae.state = 1;
  m->awb.head[1] = 1;
  m->processHalf = cachedMeta ? cachedMeta->processHalf : 256;
}
}  // namespace

bool CTimeMachine::GenerateMetaData(Descr_t& d, CBuffer* const* b, sTMFrameMeta* m, uint32_t type) {
  CBuffer* const b1 = b[1];
  CBuffer* const b3 = b[3];
  uint64_t rs = 0, ms = 0;
  uint8_t const* rec = fw->Plane(b3, 0, &rs);
  uint8_t const* req = fw->Plane(b1, 0, &ms);
  uint8_t const* A = RequestSection(req, ms, 8, kInputNeed);
  uint8_t const* B = RequestSection(req, ms, 12, kSettingsNeed);
  if (!A && req && ms >= 12 && Rd32(req + 8))
    YOMBLE_ERR(dbgLevel, "%s: input section outside the request metadata, defaults used\n", name);
  if (!B && req && ms >= 16 && Rd32(req + 12))
    YOMBLE_ERR(dbgLevel, "%s: settings section outside the request metadata, defaults used\n", name);
  // 1. A channel's cached metadata of the same sensor.
  sTMFrameMeta const* cachedMeta = nullptr;
  sCachedSetting const* cachedEntry = nullptr;
  if (A) CachedSettingFind(Rd32(A), cachedEntry, cachedMeta);
  // 2.
  std::memset(m, 0, sizeof *m);
  m->channelId = static_cast<uint8_t>(cachedMeta ? cachedMeta->channelId : d.channel);
  m->timestamp = fw->TimeCode();
  m->words[0] = Rd16(rec + 24);
  m->words[1] = Rd16(rec + 26);
  m->requestWord = Rd32(rec + 4);
  uint16_t const kind = Rd16(rec + 28);
  m->processWord = kind >= 4 && kind <= 8 ? 20 : 38;
  // 3. The input section: black level, bit depth, white level; the
  // sensor's noise model for the channel's slot from the section's words
  // at 4, 8, 16 and 12.
  if (InputSectionApply(m, A) && CNoiseModel::instance) {
    sSensorNoiseModel const model{Rd32(A + 4), Rd32(A + 8), Rd32(A + 16), Rd32(A + 12)};
    CNoiseModel::instance->SensorNoiseModelSet(static_cast<uint8_t>(d.channel), m->sensorId, &model, 0, false);
  }
  // 4. The settings section.
  sWbLevels wb;
  SettingsSectionApply(name, m, B, cachedMeta, wb);
  // 5. The derived colour fields.
  ColourFieldsDerive(m, wb);
  StillFieldsFill(m, rec, cachedMeta);
  // 6. The host's buffer descriptors.
  BufferDescriptorsTake(m, rec, rs, b, type);
  // 7. The request metadata and the cached side buffers fill what is left.
  if (!m->buffers[0]) m->buffers[0] = reinterpret_cast<uintptr_t>(b1);
  for (unsigned i = 0; i < 4; ++i)
    if (!m->buffers[1 + i] && cachedEntry) m->buffers[1 + i] = reinterpret_cast<uintptr_t>(cachedEntry->side[i]);
  return true;
}

void CTimeMachine::CachedSettingFind(uint32_t sensorId, sCachedSetting const*& entry, sTMFrameMeta const*& meta) {
  for (unsigned long ch = 0; ch < channels && !meta; ++ch) {
    sCachedSetting const* c = descr[ch].cachedSetting;
    sTMFrameMeta const* cm = c ? Meta(c->side[3]) : nullptr;
    if (cm && cm->sensorId == sensorId) {
      meta = cm;
      entry = c;
    }
  }
}

bool CTimeMachine::InputSectionApply(sTMFrameMeta* m, uint8_t const* A) {
  m->normGain = 256;
  m->unitWords[0] = m->unitWords[1] = 256;
  m->blackNorm = 256;
  if (!A) return false;
  uint32_t const L = Rd16(A + 22), n = Rd16(A + 24), white = Rd16(A + 26);
  if (n < 1 || n > 16 || L >= 1u << n || white <= L || (L << (16 - n)) >= 65535) {
    YOMBLE_ERR(dbgLevel, "%s: input section with black %u, bits %u, white %u refused, defaults used\n", name, L, n,
               white);
    return false;
  }
  m->sensorId = Rd32(A);
  uint32_t const black16 = L << (16 - n);
  m->black16 = black16;
  m->normGain = static_cast<uint16_t>((256u << n) / ((1u << n) - L));
  m->blackNorm = static_cast<uint16_t>(0xDEFF00u / (65535u - black16));
  uint16_t const order = Rd16(A + 20);
  m->bayerOrder = BayerFirstPixelConvert(order >= 4 ? 1 : order);
  m->whiteLevel = static_cast<uint16_t>(white);
  m->inputWords[0] = Rd16(A + 28);
  m->inputWords[1] = Rd16(A + 30);
  if (A[32]) {
    m->rangeExpansion = 1;
    m->rangeGainWord = static_cast<uint16_t>((1u << n) * 256u / (white - L));
  } else {
    m->rangeGainWord = 256;
    for (auto& w : m->blackWords) w = static_cast<uint16_t>(black16);
  }
  return true;
}

// At most five descriptors inside the record, each naming by its buffer
// pointer one of the buffers the message carries after its first four (the
// controller's outputs), or one of the request's own buffers by its plane
// address. A pointer the message does not carry is never taken.
void CTimeMachine::BufferDescriptorsTake(sTMFrameMeta* m, uint8_t const* rec, uint64_t rs, CBuffer* const* b,
                                         uint32_t type) {
  uint32_t count = Rd32(rec + 48);
  if (count > kMaxDescriptors || kRecordHead + uint64_t{count} * kDescriptorSize > rs) {
    YOMBLE_ERR(dbgLevel, "%s: %u buffer descriptors do not fit the request record, none taken\n", name, count);
    count = 0;
  }
  CBuffer* const requestBuffers[3] = {b[0], b[1], b[2]};
  unsigned side = 2;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* desc = rec + kRecordHead + i * kDescriptorSize;
    uint16_t const k = Rd16(desc + 20);
    uint64_t address = 0;
    std::memcpy(&address, desc + 32, 8);
    CBuffer* named = nullptr;
    for (unsigned k = 4; k < kMsgBuffers && address; ++k)
      if (b[k] && reinterpret_cast<uintptr_t>(b[k]) == address) named = b[k];
    for (CBuffer* c : requestBuffers)
      if (!named && c && address && fw->PlaneAddress(c, 0) == address) named = c;
    if (!named) {
      YOMBLE_ERR(dbgLevel, "%s: buffer descriptor %u names no buffer of the request, ignored\n", name, i);
      continue;
    }
    int target = -1;
    if (type == 2 || k == 0 || k == 1 || k == 18 || k == 25) {
      if (side <= 3) target = static_cast<int>(side++);
    } else if (k == 3) {
      target = 0;
    } else if (k == 13) {
      target = 1;
    } else if (k == 16) {
      target = 4;
    }
    if (target >= 0) m->buffers[target] = reinterpret_cast<uintptr_t>(named);
  }
}

