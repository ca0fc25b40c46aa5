// The debug record and the trace of a phase-detection channel: packed
// snapshots of its frame, regions, statistics and controller, and the
// Base64 lines the trace and the focus map are printed in.
#include "camera/pdaf_trace.h"

#include <cmath>
#include <cstring>

#include "camera/pdaf_sensor.h"
#include "yomble/logger.h"

namespace PDAF {

// Metadata::Save copies this value into bytes 4 to 7 of each block it writes.
uint32_t test = 0;

namespace {

// Keeps the low 8 bits without saturating, so 256 would be stored as 0. Callers clamp first where
// a cut value would mislead.
void P8(uint8_t* p, unsigned long o, int64_t v) { p[o] = static_cast<uint8_t>(v); }
// The copy goes through memcpy because `p + o` need not be aligned for the type. Bytes land in the
// machine's own order, which a reader of the record has to share.
void P16(uint8_t* p, unsigned long o, int64_t v) {
  uint16_t const x = static_cast<uint16_t>(v);
  std::memcpy(p + o, &x, sizeof x);
}
// Takes 64 bits so that packed expressions built from Field can be passed as they are; the upper
// half is dropped.
void P32(uint8_t* p, unsigned long o, uint64_t v) {
  uint32_t const x = static_cast<uint32_t>(v);
  std::memcpy(p + o, &x, sizeof x);
}
void P64(uint8_t* p, unsigned long o, uint64_t v) { std::memcpy(p + o, &v, sizeof v); }

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Float to integer for the fields: not a number counts as 0, and values far
// outside every field saturate before the conversion.
double Finite(float v) {
  if (std::isnan(v)) return 0;
  // 1e15 fits an int64_t, so the casts that follow are defined, and a double still holds halves
  // exactly at that size, so the 0.5 added by the callers is not lost.
  return v > 1e15f ? 1e15 : v < -1e15f ? -1e15 : static_cast<double>(v);
}
// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t Round(float v) {
  double const d = Finite(v);
  return static_cast<int64_t>(d >= 0 ? d + 0.5 : d - 0.5);
}
int64_t TruncHalf(float v) { return static_cast<int64_t>(Finite(v) + 0.5); }
int64_t Trunc(float v) { return static_cast<int64_t>(Finite(v)); }

// A signed value held to its field of `bits`, in two's complement.
uint64_t Field(int64_t v, unsigned bits) {
  // For 12 bits the range is -2048 to 2047. The mask below removes the sign extension, so -1
  // becomes 0xFFF; without it a negative value would set all the fields packed above it.
  int64_t const lo = -(int64_t{1} << (bits - 1)), hi = (int64_t{1} << (bits - 1)) - 1;
  return static_cast<uint64_t>(Clamp(v, lo, hi)) & ((uint64_t{1} << bits) - 1);
}

// Eight bytes in the order x, width, y, height, which is not the order in which the Rect
// initialisers in this code list them.
void PutRect(uint8_t* p, unsigned long o, Rect const& r) {
  P16(p, o, r.x), P16(p, o + 2, r.width), P16(p, o + 4, r.y), P16(p, o + 6, r.height);
}

// One object takes 12 bytes: rectangle, age, value, then a byte of type and flags. The callers
// space objects by 12, so a change of size must reach their offsets too.
void PutObject(ROIManager::Object const& o, uint8_t* p) {
  PutRect(p, 0, {o.roi.x, o.roi.y, o.roi.width, o.roi.height});
  P16(p, 8, Clamp(o.age, 0, 65535));
  float value;
  // The bytes of the field are read as a float, with no numeric conversion. The scale is 128 to
  // one, so 1.5 is stored as 192 and values near 2 and above saturate at 255.
  std::memcpy(&value, &o.roi.value, sizeof value);
  P8(p, 10, Clamp(TruncHalf(value * 128.0f), 0, 255));
  // Bits 5-7 are reserved: they keep what the holder put there.
  P8(p, 11, (p[11] & 0xE0u) | Debug::TypeCode(o.roi.type) | (o.roi.usable ? 0x10u : 0u));
}

// The statistics fields the trace and the Stats record share: `blendMax`
// and `flareShift` are where they differ.
void PutEstimates(SceneInfo const& info, uint8_t* p, unsigned long blendAt, int64_t blendMax, unsigned flareShift) {
  // The third estimate supplies the single-valued fields; the loop at the end stores percentile
  // and defocus for all three.
  SceneDefocus const& e = info.estimates[2];
  // 256 stands for 1.0. A blend of 2.0 gives 512, which the trace keeps and the Stats record holds
  // to 511.
  P16(p, blendAt, Clamp(TruncHalf(info.objectBlend * 256.0f), 0, blendMax));
  // With a hold of 20, the Stats shift of 2 gives 5, while the trace's shift of 0 gives 20, which
  // then saturates at 15 to stay within the upper four bits.
  uint32_t const flare = e.flareHold >> flareShift;
  P8(p, blendAt + 2, Debug::TypeCode(e.type) | ((flare > 15 ? 15u : flare) << 4));
  P8(p, blendAt + 3, 0);
  P16(p, blendAt + 4, Clamp(e.tiles, 0, 65535));
  P16(p, blendAt + 6, Clamp(e.validTiles, 0, 65535));
  P32(p, blendAt + 8, static_cast<uint64_t>(Clamp(e.confidence, 0, 65535)));
  // Percentiles go to offsets 12, 14 and 16 and defocus values to 18, 20 and 22, so the block ends
  // 24 bytes after `blendAt`. In the trace that is 920 + 24 = 944, where the output fields begin.
  for (int k = 0; k < 3; ++k) {
    P16(p, blendAt + 12 + 2 * k, Clamp(TruncHalf(info.estimates[k].percentile * 512.0f), 0, 65535));
    P16(p, blendAt + 18 + 2 * k, Clamp(TruncHalf(info.estimates[k].defocus * 64.0f), -32768, 32767));
  }
}

// The smoothed bins start 372 bytes after the merged ones, which is room for 93 bins of four
// bytes. A larger kBins would make the two tables overlap unless this offset and those behind it
// move.
void PutBins(SceneInfo const& info, uint8_t* p) {
  for (int b = 0; b < Histogram::kBins; ++b) {
    P32(p, 4ul * b, Debug::PackedBin(info.merged.bin[b]));
    P32(p, 372ul + 4ul * b, Debug::PackedBin(info.smoothed.bin[b]));
  }
}

// Tile count in bits 0 to 5, tile size in bits 6 to 15: 16 tiles of size 32 give 16 + 32 * 64 =
// 2064. Channel::printedSize reads the count back from the low six bits.
uint32_t TileHeaderWord(int32_t tiles, int32_t size) {
  return static_cast<uint32_t>(Clamp(tiles, 0, 63) | (Clamp(size, 0, 1023) << 6));
}

}  // namespace

namespace Debug {

// The codes are part of the stored format and do not follow the enumerators' own values. Every
// result fits in four bits, which the packed words rely on; 15 marks a type not listed.
uint32_t TypeCode(RoiType t) {
  switch (t) {
    case ROI_DEFAULT: return 0;
    case ROI_TAP: return 1;
    case ROI_HUMAN_FACE: return 2;
    case ROI_HUMAN: return 3;
    case ROI_PET: return 4;
    case ROI_SALIENCY: return 5;
  }
  return 15;
}

// Results stay within three bits, as SaveOutput and the trace pack them; 0 means a state not
// listed.
uint32_t FlowCode(int32_t flow) {
  switch (flow) {
    case FLOW_NO_DATA: return 1;
    case FLOW_TRACKING: return 4;
    case FLOW_PENDING: return 2;
    case FLOW_LOCKED: return 3;
  }
  return 0;
}

// Two bits, with 0 for any other method.
uint32_t MethodCode(int32_t m) {
  return m == METHOD_PDAF ? 3 : m == METHOD_CBAF_ONESHOT ? 1 : m == METHOD_CBAF_PEAKTRACKING ? 2 : 0;
}

// Packs one tile into 32 bits: defocus in eighths in bits 0 to 11, weight in bits 12 to 22, count
// in bits 23 to 31. A nonzero `set` selects the second estimate. A defocus of -1.5 becomes -12,
// stored as 0xFF4.
uint32_t TileCell(PixelEngine::TileResult const& tile, unsigned long set) {
  PixelEngine::TileEstimate const& e = tile.estimate[set ? 1 : 0];
  // Division by 32 rounding up, so a weight of 1 is stored as 1 and only a true zero reads as
  // zero. Widening first keeps the addition from wrapping.
  uint64_t const weight = (uint64_t{e.weight} + 31) >> 5;
  // The count's unit depends on the set: the second is scaled by 256/1000 to nearest, so 500 gives
  // 128, while the first is divided by 8 rounding up, so 9 gives 2. A reader needs to know the set
  // to undo it.
  uint64_t const count = set ? (uint64_t{e.count} * 256 + 500) / 1000 : (uint64_t{e.count} + 7) >> 3;
  return static_cast<uint32_t>(Field(Round(e.defocus * 8.0f), 12) | (weight > 2047 ? 2047 : weight) << 12 |
                               (count > 511 ? 511 : count) << 23);
}

uint32_t PackedBin(Histogram::Bin const& b) {
  // The weight loses its fraction and is then divided by 256 rounding up, so 1 is stored as 1 and
  // 257 as 2. Both counts are in quarters: 2.5 becomes 10.
  int64_t const w = Trunc(b.weight);
  return static_cast<uint32_t>(Clamp((w + 255) >> 8, 0, 255) | Clamp(TruncHalf(b.count * 4.0f), 0, 4095) << 8 |
                               Clamp(TruncHalf(b.brightCount * 4.0f), 0, 4095) << 20);
}

// Fills the frame part at the head of a view, ahead of the output record that SaveView puts at
// byte 164. The object table runs from byte 18 up to the first window at 138, which is room for
// ten objects of 12 bytes.
void SaveFrame(Sensor const& sensor, FrameInfo const& frame, ROIManager const* manager, uint8_t* p) {
  P32(p, 0, frame.frameNumber);
  PutRect(p, 4, {sensor.x, sensor.y, sensor.width, sensor.height});
  P8(p, 12, sensor.binX), P8(p, 13, sensor.binY);
  P16(p, 14, frame.lensPos);
  // The type's own value is stored here, not its TypeCode; 1 is written when there is no manager.
  P8(p, 16, manager ? manager->defaultRoi.type : 1);
  if (manager)
    for (int k = 0; k < ROIManager::kMaxObjects; ++k) PutObject(manager->objects[k], p + 18 + 12 * k);
  else
    std::memset(p + 18, 0, 12ul * ROIManager::kMaxObjects);
  PutRect(p, 138, frame.afe.window0);
  PutRect(p, 146, frame.afe.window1);
  if (manager) PutRect(p, 154, manager->visible);
}

void SaveRegion(Region const& r, unsigned long set, uint8_t* p) {
  P16(p, 0, (r.active ? 1u : 0u) | TypeCode(r.type) << 8);
  PutRect(p, 2, r.rect);
  P16(p, 10, TileHeaderWord(r.tiles.x, r.tileSize.x));
  P16(p, 12, TileHeaderWord(r.tiles.y, r.tileSize.y));
  // The product is taken in 64 bits so it cannot overflow. Holding it to 0..kMaxTiles keeps the
  // memset length below from going negative and the loop inside the tile array.
  int64_t const n64 = int64_t{r.tiles.x} * r.tiles.y;
  int const n = n64 < 0 ? 0 : n64 > Region::kMaxTiles ? Region::kMaxTiles : static_cast<int>(n64);
  // The cells past the region's tiles are zero; a used cell's byte 7 is
  // reserved and kept.
  std::memset(p + 16 + 8 * n, 0, 8ul * (Region::kMaxTiles - n));
  for (int t = 0; t < n; ++t) {
    uint8_t* const c = p + 16 + 8 * t;
    P32(c, 0, TileCell(r.tile[t].result, set));
    P16(c, 4, r.tile[t].result.estimate[set ? 1 : 0].flags);
    P8(c, 6, r.tile[t].result.brightness);
  }
  // Weight and count are divided by 32 and 8, rounding up, for both sets. The region's count is
  // capped at 255, one bit less than a tile's, so bit 31 of the word stays clear.
  uint64_t const weight = (uint64_t{r.weight} + 31) >> 5, count = (uint64_t{r.count} + 7) >> 3;
  P32(p, 1040, Field(Round(r.meanDefocus * 8.0f), 12) | (weight > 2047 ? 2047 : weight) << 12 |
                   (count > 255 ? 255 : count) << 23);
  P16(p, 1044, r.flags);
  P8(p, 1046, 0);
}

void SaveStats(SceneInfo const& info, uint8_t* p) {
  PutBins(info, p);
  PutEstimates(info, p, 744, 511, 2);
}

void SaveOutput(Output const& o, uint8_t* p) {
  FrameInfo const& f = o.frame;
  // Only the low 16 bits of the frame number are kept, so 65536 is stored as 0.
  P16(p, 0, f.frameNumber);
  // The flash state has two bits; a larger value is stored as 0 rather than spilling into the
  // light level.
  uint32_t const flash = f.flashState <= 3 ? f.flashState : 0;
  // Flow in bits 0 to 2, flash in bits 3 and 4, lux from bit 5. Tracking (4) with flash 1 and lux
  // 100 gives 4 + 8 + 3200 = 3212.
  P16(p, 2, FlowCode(o.flow) | flash << 3 | (f.lux > 1023 ? 1023u : f.lux) << 5);
  P8(p, 4, Clamp(o.focusPos, 0, 255));
  P8(p, 5, Clamp(o.focusPosGoal, 0, 255));
  // Sixteenths of a position: 100.25 is stored as 1604.
  P16(p, 6, Clamp(Round(o.targetPos * 16.0f), -32768, 32767));
  P16(p, 8, Clamp(Round(o.weight * 128.0f), -32768, 32767));
  P8(p, 10, Clamp(o.baseLimit, 0, 255));
  P8(p, 11, Clamp(o.limit, 0, 255));
  // All 16 bits are taken: the method fills bits 1 and 2 and the region type bits 8 to 11, so no
  // field can widen without moving the others.
  uint32_t const bits = (f.lensFlag ? 1u : 0u) | MethodCode(f.method) << 1 | (o.focusStable ? 1u : 0u) << 3 |
                        (o.forcedTrigger ? 1u : 0u) << 4 | (o.muteFocusHint ? 1u : 0u) << 5 |
                        (o.marginal ? 1u : 0u) << 6 | (o.shiftMapUsed ? 1u : 0u) << 7 | TypeCode(o.region.type) << 8 |
                        (o.gridOff ? 1u : 0u) << 12 | (o.corrOn ? 1u : 0u) << 13 | (o.gridOn ? 1u : 0u) << 14 |
                        (f.shiftMapSecond ? 1u : 0u) << 15;
  P16(p, 12, bits);
  // Halved after the fraction is cut, then held to a signed byte: 7 gives 3, and 300 gives 150,
  // which saturates at 127.
  P8(p, 14, Clamp(Trunc(f.scaleX) >> 1, -128, 127));
  P8(p, 15, Clamp(Trunc(f.scaleY) >> 1, -128, 127));
}

// The two unnamed parameters give this the same signature as SaveStateCorr, which lets SaveView
// choose between them in one expression.
void SaveStateFlow(Scene const& scene, Controller const&, Output const&, uint8_t* p) {
  SceneDefocus const& e = scene.mainInfo.estimates[2];
  // Eleven bits of defocus in quarters, then seven each for percentile, valid tiles and tiles,
  // filling 32. A defocus of 10.25 is stored as 41.
  P32(p, 0, Field(Round(e.defocus * 4.0f), 11) | static_cast<uint64_t>(Clamp(TruncHalf(e.percentile), 0, 127)) << 11 |
                static_cast<uint64_t>(Clamp(e.validTiles, 0, 127)) << 18 |
                static_cast<uint64_t>(Clamp(e.tiles, 0, 127)) << 25);
  P16(p, 4, Clamp(e.confidence, 0, 65535));
  uint32_t const flare = e.flareHold > 15 ? 15 : e.flareHold;
  // The blend is cut to sixteenths, and 1.0 would be 16, so it saturates at 15.
  P16(p, 6, TypeCode(e.type) | static_cast<uint32_t>(Clamp(Trunc(scene.mainInfo.objectBlend * 16.0f), 0, 15)) << 8 |
                flare << 12);
}

void SaveStateCorr(Scene const& scene, Controller const& c, Output const& o, uint8_t* p) {
  SceneDefocus const& e = scene.corrInfo.estimates[2];
  // Widths are 11, 5, 11, 4 and 1 bits. Each value is limited before its shift, because an excess
  // would be ORed into the next field.
  P32(p, 0, Field(Round(e.defocus * 4.0f), 11) | uint64_t{c.corrRange > 31 ? 31u : c.corrRange} << 11 |
                static_cast<uint64_t>(Clamp(c.minValid, 0, 2047)) << 16 |
                uint64_t{c.triggerCount > 15 ? 15u : c.triggerCount} << 27 | uint64_t{e.corrHisto & 1u} << 31);
  P16(p, 4, Clamp(e.confidence, 0, 65535));
  P16(p, 6, Clamp(e.validTiles, 0, 65535));
  int const n = o.searchPosCount;
  // A position count outside 1 to 32 is treated as no search, so the array is not indexed with it
  // and both direction bits stay clear.
  bool const any = n > 0 && n <= 32;
  uint8_t const first = any ? o.searchPos[0] : 0, last = any ? o.searchPos[n - 1] : 0;
  // The four correction limits are signed nine-bit fields, held to -256..255. Bit 59 marks a
  // search that ends above its start and bit 60 one that ends below; 40 to 80 sets bit 59, and
  // equal ends set neither.
  uint64_t const w = static_cast<uint64_t>(Clamp(c.minConf, 0, 2047)) | uint64_t{c.corrCount > 4095 ? 4095u : c.corrCount} << 11 |
                     Field(c.corrMax, 9) << 23 | Field(c.corrMin, 9) << 32 | Field(c.corrMaxStable, 9) << 41 |
                     Field(c.corrMinStable, 9) << 50 | uint64_t{any && first < last} << 59 |
                     uint64_t{any && first > last} << 60;
  // Bits 61-63 are reserved: they keep what the holder put there.
  uint64_t held;
  std::memcpy(&held, p + 8, sizeof held);
  P64(p, 8, (held & uint64_t{7} << 61) | w);
}

namespace {

// One body serves both views: kCorr selects the scene info, the tile estimate, the state record
// and the offsets that depend on that record's size.
template <bool kCorr>
void SaveView(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
              Controller const* controller, Output const* output, uint8_t* p) {
  SaveFrame(sensor, frame, manager, p);
  // The state starts at 180 and the statistics follow it directly, so the two offsets differ by
  // the eight bytes by which the correction state is longer.
  unsigned long const stats = kCorr ? 196 : 188, state = kCorr ? Layout::kStateCorr : Layout::kStateFlow;
  SaveStats(kCorr ? scene.corrInfo : scene.mainInfo, p + stats);
  for (int r = 0; r < 3; ++r) SaveRegion(scene.regions[r], kCorr ? 1 : 0, p + stats + Layout::kStats + Layout::kRegion * r);
  // Without an output the controller is ignored as well: output and state lie next to each other
  // and are cleared in one stroke, so no values from an earlier frame remain there.
  if (!output) {
    std::memset(p + 164, 0, Layout::kOutput + state);
    return;
  }
  SaveOutput(*output, p + 164);
  if (controller)
    (kCorr ? SaveStateCorr : SaveStateFlow)(scene, *controller, *output, p + 180);
  else
    std::memset(p + 180, 0, state);
}

}  // namespace

void SaveFlow(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
              Controller const* controller, Output const* output, uint8_t* p) {
  SaveView<false>(sensor, frame, scene, manager, controller, output, p);
}

void SaveCorr(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
              Controller const* controller, Output const* output, uint8_t* p) {
  SaveView<true>(sensor, frame, scene, manager, controller, output, p);
}

// The ring is kHistoryEntries slots followed by two 16-bit words, the slot written last and the
// number filled. Both are read from the buffer, so they must have been set up before the first
// call, as Metadata::Save does.
void SaveHistory(Controller const* controller, Scene const& scene, Output const* output, uint8_t* p) {
  unsigned long const at = kHistoryEntries * Layout::kHistoryEntry;
  uint16_t index, count;
  std::memcpy(&index, p + at, sizeof index);
  std::memcpy(&count, p + at + 2, sizeof count);
  if (count < kHistoryEntries) ++count;
  // The index advances before the write. The sum is wider than 16 bits, so even a stored 65535
  // goes to slot 0 and the entry stays inside the ring.
  index = index + 1u > kHistoryEntries - 1 ? 0 : static_cast<uint16_t>(index + 1u);
  uint8_t* const e = p + Layout::kHistoryEntry * index;
  // A missing output still uses up a slot, filled with zeros, so the ring advances on every call.
  if (!output) {
    std::memset(e, 0, Layout::kHistoryEntry);
  } else {
    SaveOutput(*output, e);
    if (controller) {
      SaveStateFlow(scene, *controller, *output, e + Layout::kOutput);
      SaveStateCorr(scene, *controller, *output, e + Layout::kOutput + Layout::kStateFlow);
    } else {
      std::memset(e + Layout::kOutput, 0, Layout::kStateFlow + Layout::kStateCorr);
    }
  }
  P16(p, at, index);
  P16(p, at + 2, count);
}

// The buffer carries state from one call to the next: the tag, the ring and the reserved bits. The
// holder has to zero it before the first save and keep it between saves.
void Metadata::Save(Sensor const& sensor, FrameInfo const& frame, Scene const& scene, ROIManager const* manager,
                    Controller const* controller, Output const* output, Metadata& out) {
  uint8_t* const p = out.bytes;
  SaveFlow(sensor, frame, scene, manager, controller, output, p + Layout::kMetaFlow);
  SaveCorr(sensor, frame, scene, manager, controller, output, p + Layout::kMetaCorr);
  uint16_t tag;
  // The tag is read before it is written at the end. Setting it earlier would hide a first save
  // and leave the ring's words without their starting values.
  std::memcpy(&tag, p, sizeof tag);
  uint8_t* const history = p + Layout::kMetaHistory;
  if (tag == 0) {
    // The first save: the ring starts so that its first entry is slot 0.
    P16(history, kHistoryEntries * Layout::kHistoryEntry, kHistoryEntries - 1);
    P16(history, kHistoryEntries * Layout::kHistoryEntry + 2, 0);
  }
  SaveHistory(controller, scene, output, history);
  uint8_t* const m = p + Layout::kMetaMiniMap;
  if (!manager) {
    std::memset(m, 0, Layout::kMiniMap);
  } else {
    // Bytes 2 and 3 are reserved: they keep what the holder put there.
    MiniMap const& mm = manager->miniMap;
    P16(m, 0, mm.word0);
    P32(m, 4, mm.word1);
    P16(m, 8, mm.width), P16(m, 10, mm.height), P16(m, 12, mm.stride);
    P16(m, 14, mm.rect.x), P16(m, 16, mm.rect.y);
    // The far edges are stored, not the sizes: x 10 with width 20 gives 30. The 64-bit sum avoids
    // overflow before the value is cut to 16 bits.
    P16(m, 18, int64_t{mm.rect.x} + mm.rect.width), P16(m, 20, int64_t{mm.rect.y} + mm.rect.height);
    P8(m, 22, mm.param0), P8(m, 23, mm.param1);
    std::memcpy(m + 24, mm.cells, MiniMap::kCells);
  }
  P16(p, 0, kFormatTag);
  P32(p, 4, PDAF::test);
  P32(p, 8, 0);
}

// The slot of the newest entry; older ones lie at lower slots, wrapping from 0 to the last.
uint16_t Metadata::historyIndex() const {
  uint16_t v;
  std::memcpy(&v, bytes + Layout::kMetaHistory + kHistoryEntries * Layout::kHistoryEntry, sizeof v);
  return v;
}

// Grows to kHistoryEntries and stays there. A count of 3 with index 2 means that slots 0 to 2 are
// filled.
uint16_t Metadata::historyCount() const {
  uint16_t v;
  std::memcpy(&v, bytes + Layout::kMetaHistory + kHistoryEntries * Layout::kHistoryEntry + 2, sizeof v);
  return v;
}

}  // namespace Debug

namespace Trace {

char const* const kLineFormat = ":pdaf:..%s..\n";
// Closes the string and the object that the header line in Channel::Print opens.
char const* const kLastLineFormat = ":pdaf:..%s\"}\n";

void Channel::Set(Sensor const* sensor, ROIManager const* manager, Scene const* scene, Controller const*,
                  FrameInfo const* frame, Output const* output, unsigned long mode, Channel& out) {
  uint8_t* const p = out.bytes;
  // Clearing first makes every null argument show up as zero fields, and lets printedSize count no
  // cells when there is no scene.
  std::memset(p, 0, kSize);
  P8(p, 12, mode);
  P16(p, 2, kFormatTag);
  if (frame) {
    P8(p, 0, frame->camera);
    P64(p, 4, frame->frameNumber);
    P16(p, 28, frame->lensPos);
    PutRect(p, 150, frame->afe.window0);
    PutRect(p, 158, frame->afe.window1);
  }
  if (sensor) {
    P16(p, 14, sensor->descr ? sensor->descr->sizeX : 0);
    P16(p, 16, sensor->descr ? sensor->descr->sizeY : 0);
    PutRect(p, 18, {sensor->x, sensor->y, sensor->width, sensor->height});
    P8(p, 26, sensor->binX), P8(p, 27, sensor->binY);
  }
  if (manager) {
    for (int k = 0; k < ROIManager::kMaxObjects; ++k) PutObject(manager->objects[k], p + 30 + 12 * k);
    PutRect(p, 166, manager->visible);
  }
  // Mode 0 shows the main info and any other mode the correction info; the tile cells below follow
  // the same choice.
  SceneInfo const* const view = scene ? (mode ? &scene->corrInfo : &scene->mainInfo) : nullptr;
  if (view) {
    for (int b = 0; b < Histogram::kBins; ++b) {
      P32(p, 176ul + 4ul * b, Debug::PackedBin(view->merged.bin[b]));
      P32(p, 548ul + 4ul * b, Debug::PackedBin(view->smoothed.bin[b]));
    }
    PutEstimates(*view, p, 920, 512, 0);
  }
  if (output) {
    P8(p, 944, Clamp(output->focusPos, 0, 255));
    P8(p, 945, Clamp(output->focusPosGoal, 0, 255));
    P16(p, 946, Clamp(Round(output->targetPos * 16.0f), -32768, 32767));
    P16(p, 948, (output->frame.lensFlag ? 1u : 0u) | Debug::MethodCode(output->frame.method) << 1 |
                    Debug::TypeCode(output->region.type) << 3 | (output->focusStable ? 1u : 0u) << 7 |
                    (output->forcedTrigger ? 1u : 0u) << 8 | Debug::FlowCode(output->flow) << 9);
  }
  if (!scene) return;
  // Runs on across the three regions, so their cells are packed without gaps. A reader finds where
  // a region starts by adding up the tile counts of those before it.
  unsigned long cells = 0;
  for (int r = 0; r < 3; ++r) {
    Region const& g = scene->regions[r];
    uint8_t* const h = p + 950 + 14 * r;
    P16(h, 0, (g.active ? 1u : 0u) | Debug::TypeCode(g.type) << 1);
    PutRect(h, 2, g.rect);
    P16(h, 10, TileHeaderWord(g.tiles.x, g.tileSize.x));
    P16(h, 12, TileHeaderWord(g.tiles.y, g.tileSize.y));
    // The sides are limited to 63 as in TileHeaderWord, so negative sizes give no cells.
    int64_t const n64 = Clamp(g.tiles.x, 0, 63) * Clamp(g.tiles.y, 0, 63);
    int const n = n64 > Region::kMaxTiles ? Region::kMaxTiles : static_cast<int>(n64);
    for (int t = 0; t < n && cells < kMaxCells; ++t, ++cells) {
      uint8_t* const c = p + kHeader + 8 * cells;
      P32(c, 0, Debug::TileCell(g.tile[t].result, mode));
      P16(c, 4, g.tile[t].result.estimate[mode ? 1 : 0].flags);
      P8(c, 6, g.tile[t].result.brightness);
    }
  }
}

// Recounts the cells from the tile words in the region headers, so only the used part of the
// buffer is printed. A single region of 16 by 8 tiles gives kHeader + 8 * 128 bytes.
unsigned long Channel::printedSize() const {
  unsigned long n = 0;
  for (int r = 0; r < 3; ++r) {
    uint16_t x, y;
    std::memcpy(&x, bytes + 950 + 14 * r + 10, sizeof x);
    std::memcpy(&y, bytes + 950 + 14 * r + 12, sizeof y);
    n += static_cast<unsigned long>(x & 63) * (y & 63);
  }
  return kHeader + 8 * (n < kMaxCells ? n : kMaxCells);
}

void Channel::Print(Channel const& t) {
  uint64_t frame;
  // The frame number sits at byte 4, which need not be aligned for 64 bits, hence the copy.
  std::memcpy(&frame, t.bytes + 4, sizeof frame);
  CLogger::Print(":pdaf:{\"ch\":%d,\"index\":%lld,\"type\":\"%s\",\"data\":\"..\n", static_cast<int>(t.bytes[0]),
                 static_cast<long long>(frame), "channel");
  PrintBase64Buffer(reinterpret_cast<char const*>(t.bytes), t.printedSize(), kLineFormat, kLastLineFormat, kLineChars);
}

void PrintBase64Buffer(char const* data, unsigned long size, char const* format, char const* lastFormat,
                       unsigned long lineChars) {
  static char const kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The line lives on the stack: at most 252 characters, whole groups.
  constexpr unsigned long kMaxLine = 252;
  // Rounded down to whole groups of four characters: 78 becomes 76, which carries 57 bytes.
  lineChars = lineChars < 4 ? 4 : lineChars > kMaxLine ? kMaxLine : lineChars & ~3ul;
  char line[kMaxLine + 1];
  auto const* in = reinterpret_cast<uint8_t const*>(data);
  if (!in) size = 0;
  // A multiple of three, so only the last line can end in a partial group and padding never
  // appears in the middle of the data.
  unsigned long const perLine = lineChars / 4 * 3;
  // Each format receives the line as its one string argument. The fallback adds no newline.
  char const* const middle = format ? format : "%s";
  char const* const last = lastFormat ? lastFormat : middle;
  unsigned long at = 0;
  // The body runs at least once, so empty or null data still prints one empty line in the last
  // format and whatever that format closes is closed.
  do {
    unsigned long const take = size - at > perLine ? perLine : size - at;
    bool const final = at + take >= size;
    unsigned long n = 0, k = 0;
    for (; k + 3 <= take; k += 3) {
      // Three bytes form 24 bits, cut into four six-bit indices: the bytes of "Man" become "TWFu".
      uint32_t const v = uint32_t{in[at + k]} << 16 | uint32_t{in[at + k + 1]} << 8 | in[at + k + 2];
      line[n++] = kAlphabet[v >> 18], line[n++] = kAlphabet[(v >> 12) & 63];
      line[n++] = kAlphabet[(v >> 6) & 63], line[n++] = kAlphabet[v & 63];
    }
    if (k < take) {
      // One or two bytes left: one padded group.
      uint32_t const v = uint32_t{in[at + k]} << 16 | (k + 1 < take ? uint32_t{in[at + k + 1]} << 8 : 0u);
      line[n++] = kAlphabet[v >> 18], line[n++] = kAlphabet[(v >> 12) & 63];
      line[n++] = k + 1 < take ? kAlphabet[(v >> 6) & 63] : '=';
      line[n++] = '=';
    }
    // At most 252 characters precede the terminator, which is why the array has one more.
    line[n] = 0;
    CLogger::Print(final ? last : middle, line);
    at += take;
    if (final) break;
  } while (true);
}

}  // namespace Trace

}  // namespace PDAF
