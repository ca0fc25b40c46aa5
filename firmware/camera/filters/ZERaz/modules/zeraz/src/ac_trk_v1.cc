/*
 * Follows objects from frame to frame around a network run: before the network it decides which
 * squares of the image are cropped, and after it reads the score maps and moves the boxes. The
 * node holds the configuration and scratch memory, while the track list, the frame counter and a
 * magic word live in a state record that the caller passes to the calls. The magic word enforces
 * the order: create or start, pre-process, network, post-process, then pre-process again. When the
 * frame counter is 0, detections are associated with the tracks; on other frames detections are
 * refused and the tracks are followed by their score maps.
 */
#include "camera/zeraz/ac_trk_v1.h"

#include <cmath>
#include <cstring>

#include "ac_log.h"
#include "ac_alloc.h"
#include "bsp/heap.h"

namespace zeraz {

uint32_t const kAcTrkV1NodeConfigDefaultRawData_len = sizeof(AcTrkV1NodeConfig);

// Fills the configuration used when init gets none. The leading memset also terminates the
// strings, since the copies below stop one byte short of the room.
void AcTrkV1DefaultConfig(AcTrkV1NodeConfig& c) {
  std::memset(&c, 0, sizeof(c));
  std::strncpy(c.version, "2.0", sizeof(c.version) - 1);
  c.position = {4, 4, 0.25f, 1.04f, 1, {1.0f, 0.0f, 0.0f}, 0.8f, 0.59f, 128};
  c.templateSize = 64;
  // Must equal smScoreMapSize below, because postProcess lays the window over the response with
  // that row length.
  constexpr uint32_t kSide = 23;
  double hann[kSide], sum = 0.0;
  for (uint32_t i = 0; i < kSide; ++i) {
    // Symmetric Hann curve: 0 at both ends and 1 at index 11. Its 23 values sum to 11, so after
    // the division by the squared sum the centre cell is 1/121 and the whole window sums to 1, the
    // same total as a normalized response.
    hann[i] = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * i / (kSide - 1));
    sum += hann[i];
  }
  for (uint32_t r = 0; r < kSide; ++r)
    for (uint32_t k = 0; k < kSide; ++k) c.penaltyWindow[r * kSide + k] = static_cast<float>(hann[r] * hann[k] / (sum * sum));
  c.assoc = {0.2f, 0.5f, 0.3f, 0.0f, 2, 1, {0, 0, 0}};
  c.maxResultCount = 10;
  c.maxTrackCount = 5;
  c.searchWidth = c.searchHeight = 128, c.searchChannels = 4;
  c.templateWidth = c.templateHeight = 64, c.templateChannels = 4;
  c.kernelCols = 49, c.kernelRows = 1, c.kernelChannels = 128, c.kernelType = 7;
  c.scoreType = 7;
  c.smScoreMapSize = 23;
  c.upsampledSize = 89;
  c.detectionPeriod = 5;
  c.newTrackIou = 0.25f;
  c.oldOverlap = 0.5f;
  std::strncpy(c.searchInputName, "Placeholder_1/q", 31);
  std::strncpy(c.kernelInputName, "cc_kernel_input", 31);
  // Writes "procedure_1" to "procedure_5" by replacing the digit at index 10. Entry 0 stays empty.
  for (uint32_t k = 1; k <= 5; ++k) {
    char name[32] = "procedure_0";
    name[10] = static_cast<char>('0' + k);
    std::memcpy(c.firstProcedureNames[k], name, sizeof(name));
    std::memcpy(c.secondProcedureNames[k], name, sizeof(name));
  }
}

// Widens a 16-bit half float. Normal values get their hidden bit back: 0x3C00 has exponent 15 and
// mantissa 0, so 1024 * 2^(15 - 25) = 1.0. Exponent 0 is zero or a subnormal in steps of 2^-24,
// and exponent 31 is infinity or NaN.
float AcTrkV1HalfToFloat(uint16_t h) {
  uint32_t const sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float v;
  if (exp == 0) v = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31) v = mant ? NAN : INFINITY;
  else v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

namespace {

// Floats for the largest response that init accepts: a map side of 23 and 3 scales. Raising either
// limit in init needs more room here.
constexpr uint32_t kMapRoom = 23 * 23 * 3;

int32_t CheckVersion(AcTrkV1NodeState const& s) {
  if (s.version == kAcTrkStateVersion) return kAcOk;
  AC_ERR("Incorrect trk node state version (%u vs %u)\n", s.version, kAcTrkStateVersion);
  return kAcBadState;
}
// Accepts a state in either half of the frame cycle. A state still at the init magic is refused,
// which is what a failed init leaves behind.
int32_t CheckReady(AcTrkV1NodeState const& s) {
  if (int32_t const st = CheckVersion(s)) return st;
  return s.magic == kAcTrkMagicReady || s.magic == kAcTrkMagicPreProcessed ? kAcOk : kAcBadState;
}
// Forgets the tracks but keeps nextId, so tracks created after a restart do not reuse earlier ids.
// Setting the magic to ready also abandons a frame that was pre-processed but not post-processed.
void Empty(AcTrkV1NodeState& s) {
  s.trackCount = 0;
  s.scheduleCounter = 0;
  s.preProcessFlags = 0;
  s.overflow = 0;
  s.magic = kAcTrkMagicReady;
}

// Closes the gaps in place and keeps the order of the survivors; postProcess depends on that order
// to pair tracks with reported objects.
uint32_t RemoveDropped(AcTrkV1Object* tracks, uint32_t count) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (tracks[i].status == kAcTrkDrop) continue;
    if (out != i) tracks[out] = tracks[i];
    ++out;
  }
  return out;
}

}  // namespace

// Per-handle working memory. Nothing here carries a track between frames; that is the job of
// AcTrkV1NodeState.
struct AcTrkV1Node {
  AcTrkV1NodeConfig config;
  uint8_t* assocWork;
  uint32_t assocWorkSize;
  float* response;
  float* upsampled;
  BmBuffer responseView;
  BmBuffer upsampledView;
  // Room for the 3x3 neighbourhood that the kill threshold sorts.
  float scratch[9];
  // Boxes (x, y, width, height) of the tracks born on the current detection frame, rebuilt by
  // postProcess.
  float born[11][4];

  int32_t init(AcTrkV1NodeConfig const* cfg, bool detectEveryFrame, AcTrkV1NodeState& state);
  int32_t getParams(AcTrkV1NodeState const& state, AcTrkV1Params& params) const;
  int32_t setUpNetBuffers(AcTrkV1NetBufferPointers const& pointers, AcTrkV1Params const& params,
                          AcTrkV1NetBuffers& views) const;
  int32_t preProcess(AcTrkV1Control const& control, AcV1Object const* detections, uint32_t detectionCount,
                     uint32_t flags, AcTrkV1NodeState& state, AcTrkV1NetInputCropControls& crops);
  int32_t postProcess(AcTrkV1NetBuffers const& views, uint32_t count, AcTrkV1NodeState& state,
                      AcV1Object* objects, uint32_t& objectCount);
  // Clears the pointers after freeing, so that a later release does not hand over the same blocks
  // again. init calls this first, so the pointers must already hold valid values when init runs.
  void release() {
    _yombleFree(assocWork);
    _yombleFree(response);
    _yombleFree(upsampled);
    assocWork = nullptr, response = upsampled = nullptr;
  }
};

struct AcTrkV1Handle {
  AcTrkV1Node* node;
  AcTrkV1Params params;
  AcTrkV1NetBuffers netBuffers;
};

// Validates the configuration, allocates the scratch memory and empties the state. The state's
// version and magic are checked first, so the caller must have set both before the first call.
int32_t AcTrkV1Node::init(AcTrkV1NodeConfig const* cfg, bool detectEveryFrame, AcTrkV1NodeState& state) {
  if (int32_t const st = CheckVersion(state)) return st;
  if (state.magic != kAcTrkMagicReady && state.magic != kAcTrkMagicPreProcessed && state.magic != kAcTrkMagicInit)
    return kAcInvalid;
  // Set before anything can fail: until an init succeeds, the state then stays at a magic that
  // preProcess and CheckReady refuse.
  state.magic = kAcTrkMagicInit;
  release();
  if (cfg) {
    std::memcpy(&config, cfg, sizeof(config));
  } else {
    if (kAcTrkV1NodeConfigDefaultRawData_len != sizeof(AcTrkV1NodeConfig)) {
      AC_ERR("Incorrect kAcTrkV1NodeConfigDefaultRawData_len (expected %d, actual %d)\n",
             static_cast<int>(sizeof(AcTrkV1NodeConfig)), static_cast<int>(kAcTrkV1NodeConfigDefaultRawData_len));
      return kAcBadDefault;
    }
    AcTrkV1DefaultConfig(config);
  }
  AcTrkV1NodeConfig& c = config;
  if (c.position.numScales >= 4) {
    AC_ERR("Too many scales (%d)!\n", static_cast<int>(c.position.numScales));
    return kAcInvalid;
  }
  if (c.smScoreMapSize >= 24) {
    AC_ERR("smScoreMapSize (%d) too large!\n", static_cast<int>(c.smScoreMapSize));
    return kAcInvalid;
  }
  if (c.maxResultCount < 1 || c.maxResultCount > kAcV1MaxObjects) {
    AC_ERR("Invalid maxResultCount (%d)!\n", static_cast<int>(c.maxResultCount));
    return kAcInvalid;
  }
  // Association works with up to maxResultCount tracks, but the network batches have only
  // maxTrackCount slots. The gap between the two is what preProcess handles as overflow.
  if (c.maxTrackCount < 1 || c.maxTrackCount > kAcV1MaxObjects || c.maxTrackCount > c.maxResultCount) {
    AC_ERR("Invalid maxTrackCount (%d)!\n", static_cast<int>(c.maxTrackCount));
    return kAcInvalid;
  }
  // Sizes the response maps and crops divide by.
  if (c.position.numScales == 0 || c.smScoreMapSize == 0 || c.upsampledSize == 0 || c.templateSize == 0 ||
      c.position.responseUpsample == 0 || c.position.searchSize == 0 || c.detectionPeriod == 0)
    return kAcInvalid;
  assocWorkSize = AcTrkV1AssocWorkSize(c.maxResultCount);
  assocWork = static_cast<uint8_t*>(_yombleMalloc(assocWorkSize));
  response = static_cast<float*>(_yombleMalloc(sizeof(float) * kMapRoom));
  // One square map per scale, stacked by rows; the defaults give 89 * 89 = 7921 floats for each
  // scale.
  uint32_t const up = c.upsampledSize * c.upsampledSize * c.position.numScales;
  upsampled = static_cast<float*>(_yombleMalloc(sizeof(float) * up));
  if (!assocWork || !response || !upsampled) {
    release();
    return kAcInvalid;
  }
  // Changes the node's copy, not the caller's configuration. A period of 1 brings the counter back
  // to 0 after each post-process, and one missed detection is enough to drop a track.
  if (detectEveryFrame) {
    c.assoc.maxMissed = 1;
    c.detectionPeriod = 1;
  }
  // The scales lie below each other: rows are the map side times the number of scales, columns one
  // map side.
  responseView = BmBuffer::Floats(response, c.smScoreMapSize * c.position.numScales, c.smScoreMapSize);
  upsampledView = BmBuffer::Floats(upsampled, c.upsampledSize * c.position.numScales, c.upsampledSize);
  state.magic = kAcTrkMagicReady;
  state.trackCount = 0;
  state.nextId = 1;
  state.scheduleCounter = 0;
  state.preProcessFlags = 0;
  state.overflow = 0;
  return kAcOk;
}

// Derives the buffer sizes the caller must provide. Rows are padded to the 64-byte stride and
// multiplied by maxTrackCount: the default search batch is 4 * 128 = 512 bytes per row, times 128
// rows, times 5 tracks, or 327680 bytes. setUpNetBuffers uses the same strides, so the two must
// change together.
int32_t AcTrkV1Node::getParams(AcTrkV1NodeState const& state, AcTrkV1Params& p) const {
  if (int32_t const st = CheckReady(state)) return st;
  AcTrkV1NodeConfig const& c = config;
  std::memset(&p, 0, sizeof(p));
  p.maxResultCount = c.maxResultCount;
  p.maxTrackCount = c.maxTrackCount;
  p.searchWidth = c.searchWidth, p.searchHeight = c.searchHeight, p.searchChannels = c.searchChannels;
  p.searchBatchSize = fd::BmRoundUp64(c.searchChannels * c.searchWidth) * c.maxTrackCount * c.searchHeight;
  p.templateWidth = c.templateWidth, p.templateHeight = c.templateHeight, p.templateChannels = c.templateChannels;
  p.templateBatchSize = fd::BmRoundUp64(c.templateChannels * c.templateWidth) * c.maxTrackCount * c.templateHeight;
  p.scoreCols = p.scoreRows = c.smScoreMapSize;
  p.numScales = c.position.numScales;
  p.scoreBatchSize = c.smScoreMapSize * c.maxTrackCount *
                     fd::BmRoundUp64(fd::FormatSize(c.scoreType) * c.smScoreMapSize) * c.position.numScales;
  p.scoreType = c.scoreType;
  p.kernelCols = c.kernelCols, p.kernelRows = c.kernelRows, p.kernelChannels = c.kernelChannels;
  p.kernelBatchSize =
      fd::BmRoundUp64(fd::FormatSize(c.kernelType) * c.kernelCols) * c.maxTrackCount * c.kernelRows * c.kernelChannels;
  p.kernelType = c.kernelType;
  p.newTrackIou = c.newTrackIou;
  p.oldOverlap = c.oldOverlap;
  std::memcpy(p.searchInputName, c.searchInputName, 32);
  std::memcpy(p.kernelInputName, c.kernelInputName, 32);
  // The bound is inclusive: a maxTrackCount of 5 copies entries 0 to 5.
  for (uint32_t k = 0; k <= c.maxTrackCount && k < kAcTrkProcedures; ++k) {
    std::memcpy(p.firstProcedureNames[k], c.firstProcedureNames[k], 32);
    std::memcpy(p.secondProcedureNames[k], c.secondProcedureNames[k], 32);
  }
  return kAcOk;
}

// Cuts the four batches into one view per track slot. Both arrays below list search, template,
// kernel and score in the same order, which is also the first index of the views.
int32_t AcTrkV1Node::setUpNetBuffers(AcTrkV1NetBufferPointers const& ptr, AcTrkV1Params const& p,
                                     AcTrkV1NetBuffers& views) const {
  uint32_t const need[4] = {p.searchBatchSize, p.templateBatchSize, p.kernelBatchSize, p.scoreBatchSize};
  for (uint32_t b = 0; b < 4; ++b)
    if (ptr.batch[b].Address() == 0 || ptr.batch[b].size < need[b]) return kAcInvalid;
  AcTrkV1NodeConfig const& c = config;
  struct Shape {
    uint32_t rows, cols, type, stride;
  } const shapes[4] = {
      {c.searchHeight, c.searchChannels * c.searchWidth, 1, fd::BmRoundUp64(c.searchChannels * c.searchWidth)},
      {c.templateHeight, c.templateChannels * c.templateWidth, 1,
       fd::BmRoundUp64(c.templateChannels * c.templateWidth)},
      {c.kernelRows * c.kernelChannels, c.kernelCols, c.kernelType,
       fd::BmRoundUp64(c.kernelCols * fd::FormatSize(c.kernelType))},
      {c.smScoreMapSize * c.position.numScales, c.smScoreMapSize, c.scoreType,
       fd::BmRoundUp64(c.smScoreMapSize * fd::FormatSize(c.scoreType))},
  };
  // Slots from maxTrackCount up keep a zero address, which postProcess takes as having no score
  // map.
  std::memset(&views, 0, sizeof(views));
  for (uint32_t b = 0; b < 4; ++b) {
    auto* base = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ptr.batch[b].Address()));
    for (uint32_t k = 0; k < c.maxTrackCount; ++k)
      views.views[b][k] = BmBuffer::Of(base + uint64_t{k} * shapes[b].stride * shapes[b].rows, shapes[b].rows,
                                       shapes[b].cols, shapes[b].stride, shapes[b].type);
  }
  return kAcOk;
}

// Associates detections with tracks, gives tracks their batch slots and prepares the crops. Newly
// created and matched tracks get a template crop; the rest get a search crop, and with the
// track-all flag the created and matched ones are searched too.
int32_t AcTrkV1Node::preProcess(AcTrkV1Control const& control, AcV1Object const* detections,
                                uint32_t detectionCount, uint32_t flags, AcTrkV1NodeState& state,
                                AcTrkV1NetInputCropControls& crops) {
  AcTrkV1NodeConfig const& c = config;
  if (int32_t const st = CheckVersion(state)) return st;
  if (state.magic != kAcTrkMagicReady) {
    AC_ERR("Tracker pre-process must follow successful start or post-process\n");
    return kAcBadState;
  }
  AcV1InputPyramidInfo const& pyr = control.pyramid;
  if (pyr.format >= 2) {
    AC_ERR("Invalid AcTrkV1Node input pyramid format (%d)\n", static_cast<int>(pyr.format));
    return kAcInvalid;
  }
  if (pyr.numLevels < 1 || pyr.numLevels > 4) {
    AC_ERR("Invalid number of AcTrkV1Node input pyramid levels (%d)\n", static_cast<int>(pyr.numLevels));
    return kAcInvalid;
  }
  if (control.netWidth == 0 || control.netHeight == 0) return kAcInvalid;
  uint32_t const last = pyr.numLevels - 1;
  // How much smaller the last pyramid level is than the network's frame, taken on the tighter
  // axis.
  float const s = std::fmin(static_cast<float>(pyr.width[last]) / static_cast<float>(control.netWidth),
                            static_cast<float>(pyr.height[last]) / static_cast<float>(control.netHeight));
  if (!(s > 0.0f)) return kAcInvalid;
  // Largest template side in frame pixels, chosen so that on the last level it covers just under
  // twice templateSize. With s = 0.5 and a template of 64 the limit is 255.99.
  float const limit = 2.0f * static_cast<float>(c.templateSize) / s - 0.01f;
  state.preProcessFlags = flags;
  if (detectionCount > kAcV1MaxObjects) detectionCount = kAcV1MaxObjects;
  bool const initTracks = (flags & kAcTrkV1NodePreProcessFlag_InitWithDetResults) != 0;
  if (initTracks && state.trackCount != 0) {
    AC_ERR("kAcTrkV1NodePreProcessFlag_InitWithDetResults allowed only at first frame!\n");
    return kAcBadDefault;
  }
  // Both refusals come before the detections become tracks, so that a
  // refused frame leaves the track list as it was.
  if (detectionCount > 0 && state.scheduleCounter != 0) {
    AC_ERR("Detector not expected to run on this frame (frame counter is %d, number of detected objects is %d)\n",
           static_cast<int>(state.scheduleCounter), static_cast<int>(detectionCount));
    return kAcBadState;
  }
  // The detections enter as tracks with their own ids and are then associated with the same
  // detections below, which is where their template boxes are computed.
  if (initTracks) {
    for (uint32_t i = 0; i < detectionCount; ++i) {
      AcTrkV1Object& t = state.tracks[i];
      std::memset(&t, 0, sizeof(t));
      t.object = detections[i];
      t.slot = static_cast<int32_t>(i);
    }
    state.trackCount = detectionCount;
  }
  std::memset(&crops, 0, sizeof(crops));
  uint32_t created = 0, matched = 0;
  // A null list says that the detector did not run, so no track is charged with a miss. An empty
  // list on a detection frame does count as a miss.
  uint32_t const count = acTrkV1ObjectAssocTrkDet(
      state.tracks, state.trackCount, c.maxResultCount, state.scheduleCounter == 0 ? detections : nullptr,
      detectionCount, c.assoc, limit, created, matched, state.nextId, assocWork, assocWorkSize);
  state.trackCount = count;
  for (uint32_t i = 0; i < count; ++i) state.tracks[i].status = kAcTrkCurrent;
  // Too many tracks for the batches: no crops are made this frame. postProcess then reports the
  // boxes unchanged and resets the counter, so the detector is due on the next frame.
  if (count > c.maxTrackCount) {
    state.overflow = 1;
  } else {
    bool const wasOverflow = state.overflow != 0;
    state.overflow = 0;
    uint8_t used[kAcV1MaxObjects] = {};
    // Association puts created and matched tracks first. These get a new template crop and may
    // change slot; the others must keep theirs, because no template is cropped for them again.
    // After an overflow every slot is dealt out anew.
    uint32_t const fresh = wasOverflow ? count : created + matched;
    for (uint32_t i = fresh; i < count; ++i) {
      int32_t const slot = state.tracks[i].slot;
      if (slot >= 0 && static_cast<uint32_t>(slot) < c.maxTrackCount) used[slot] = 1;
    }
    // Hands out the lowest free slots. With 3 fresh tracks and one kept track in slot 1, the fresh
    // ones get 0, 2 and 3.
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
      int32_t const slot = state.tracks[i].slot;
      // A kept track whose slot lies past the batches (a state restored from
      // the host) gets a new one like the fresh tracks.
      if (i >= fresh && slot >= 0 && static_cast<uint32_t>(slot) < c.maxTrackCount) continue;
      while (next < c.maxTrackCount && used[next]) ++next;
      state.tracks[i].slot = next < c.maxTrackCount ? static_cast<int32_t>(next) : -1;
      if (next < c.maxTrackCount) used[next] = 1;
    }
    uint32_t const from = (flags & kAcTrkV1NodePreProcessFlag_TrackAll) ? 0 : created + matched;
    float const ratio = static_cast<float>(c.position.searchSize) / static_cast<float>(c.templateSize);
    for (uint32_t i = from; i < count; ++i) {
      AcTrkV1Object& t = state.tracks[i];
      if (t.slot < 0) {
        t.status = kAcTrkDrop;
        continue;
      }
      // The search square is centred on the object and scaled from the template side, so a ratio
      // of 2 turns a template side of 50 into a search side of 100.
      float const side = t.templateBox[2] * ratio;
      float const sx = t.object.x + t.object.width / 2 - side / 2, sy = t.object.y + t.object.height / 2 - side / 2;
      // A square reaching past the left or top edge is pushed inside at full size, and the push is
      // remembered. At sx = -12 the box starts at 0 and padLeft is 12, which postProcess needs to
      // find the object's true place in the crop.
      t.padLeft = sx < 0.0f ? -sx : 0.0f;
      t.padTop = sy < 0.0f ? -sy : 0.0f;
      t.searchBox[0] = std::fmax(sx, 0.0f);
      t.searchBox[1] = std::fmax(sy, 0.0f);
      t.searchBox[2] = t.searchBox[3] = side;
      bool const ok = fd::acCropResizeGenerateConfig(control.netWidth, control.netHeight, pyr, c.searchWidth,
                                                     c.searchHeight, t.searchBox[0], t.searchBox[1], side, side,
                                                     fd::kAcCropResizeOffsetMode, crops.searchCrops[t.slot]);
      t.status = ok ? kAcTrkCurrent : kAcTrkDrop;
      // Highest used slot plus one, not the number of crops: slots 0 and 3 give a count of 4, with
      // zeroed records between them.
      if (ok && static_cast<uint32_t>(t.slot) + 1 > crops.searchCount) crops.searchCount = t.slot + 1;
    }
    for (uint32_t i = 0; i < created + matched && i < count; ++i) {
      AcTrkV1Object& t = state.tracks[i];
      if (t.status == kAcTrkDrop) continue;
      if (t.slot < 0) {
        t.status = kAcTrkDrop;
        continue;
      }
      bool const ok = fd::acCropResizeGenerateConfig(
          control.netWidth, control.netHeight, pyr, c.templateWidth, c.templateHeight, t.templateBox[0],
          t.templateBox[1], t.templateBox[2], t.templateBox[3], fd::kAcCropResizeOffsetMode,
          crops.templateCrops[t.slot]);
      if (!ok) t.status = kAcTrkDrop;
      else if (static_cast<uint32_t>(t.slot) + 1 > crops.templateCount) crops.templateCount = t.slot + 1;
    }
    state.trackCount = RemoveDropped(state.tracks, count);
  }
  // Kept in the state by slot, so that postProcess knows which score maps belong to this frame.
  for (uint32_t k = 0; k < kAcV1MaxObjects; ++k) state.searchValid[k] = crops.searchCrops[k].valid;
  state.magic = kAcTrkMagicPreProcessed;
  return kAcOk;
}

// Turns score maps into new boxes. objectCount is the room in objects on entry and the number
// written on success. After a refusal the magic stays at pre-processed, and a start or restart can
// clear it.
int32_t AcTrkV1Node::postProcess(AcTrkV1NetBuffers const& views, uint32_t count, AcTrkV1NodeState& state,
                                 AcV1Object* objects, uint32_t& objectCount) {
  AcTrkV1NodeConfig const& c = config;
  if (int32_t const st = CheckVersion(state)) return st;
  if (state.magic != kAcTrkMagicPreProcessed) {
    AC_ERR("Tracker post-process must follow successful pre-process\n");
    return kAcInvalid;
  }
  // A track list longer than the list's room (a state record not written by
  // this node) is refused like a count that does not match.
  if (state.trackCount != count || count > kAcV1MaxObjects) {
    AC_ERR("Numbers of net outputs (%d) and tracked objects (%d) mismatch!\n", static_cast<int>(count),
           static_cast<int>(state.trackCount));
    return kAcInvalid;
  }
  // Read before the counter advances at the end, so it still describes the frame that preProcess
  // handled.
  bool const detectionFrame = state.scheduleCounter == 0;
  uint32_t bornCount = 0;
  if (detectionFrame)
    for (uint32_t i = 0; i < state.trackCount && bornCount < 11; ++i)
      if (state.tracks[i].age == 1) {
        AcV1Object const& o = state.tracks[i].object;
        born[bornCount][0] = o.x, born[bornCount][1] = o.y, born[bornCount][2] = o.width,
        born[bornCount][3] = o.height;
        ++bornCount;
      }
  uint32_t const capacity = objectCount;
  uint32_t out = 0;
  uint32_t const sm = c.smScoreMapSize, scales = c.position.numScales, up = c.upsampledSize;
  BmBuffer const window = BmBuffer::Of(c.penaltyWindow, responseView.rows, sm, sm * 4, fd::kFormatFloat);
  for (uint32_t i = 0; i < state.trackCount; ++i) {
    AcTrkV1Object& t = state.tracks[i];
    // Leaving the loop here reports fewer objects than there are tracks, so the count comparison
    // after the loop refuses the frame.
    if (t.slot < 0 || t.slot >= static_cast<int32_t>(kAcV1MaxObjects)) break;
    BmBuffer const& score = views.views[kAcTrkScoreOutput][t.slot];
    // Without a score map for this frame the track is reported at its last box.
    if (!state.searchValid[t.slot] || score.Address() == 0) {
      if (out >= capacity) {
        AC_ERR("newObjects buffer too small!\n");
        return kAcInvalid;
      }
      objects[out++] = t.object;
      continue;
    }
    for (uint32_t r = 0; r < responseView.rows; ++r)
      for (uint32_t k = 0; k < sm; ++k) {
        uint16_t h;
        std::memcpy(&h, score.RowBytes(r) + 2 * k, 2);
        responseView.Row(r)[k] = AcTrkV1HalfToFloat(h);
      }
    // Converts frame pixels to response cells. With searchSize 128, a stride of 4 and a search
    // side of 64, q is 0.5, so a padLeft of 12 moves the penalty window 6 cells to the left, to
    // where the object lies in the pushed crop.
    float const q = (static_cast<float>(c.position.searchSize) / t.searchBox[2]) /
                    static_cast<float>(c.position.responseStride);
    acTrkV1ScoreNormalizeApplyPenalty(responseView, window, static_cast<int>(std::lround(-t.padLeft * q)),
                                      static_cast<int>(std::lround(-t.padTop * q)), c.position.windowWeight);
    uint32_t row, col;
    float peak;
    AcTrkV1MapPeak(responseView, 0, responseView.rows, row, col, peak);
    // The first frame after a detection frame sets the track's threshold from its own peak. Later
    // frames drop the track when its peak falls below that.
    if (state.scheduleCounter == 1 && t.missCount == 0) {
      t.killThreshold = acTrkV1ScoreKillThreshold(responseView, scratch, 9, peak, col, row);
    } else if (peak < t.killThreshold) {
      t.status = kAcTrkDrop;
      continue;
    }
    float const f = static_cast<float>(up) / static_cast<float>(sm);
    // The peak row counts through the stacked scales; the remainder is its row within one map.
    uint32_t const pr = row % sm;
    // Only a patch of two cells either side of the peak is upsampled. For sizes 23 and 89, row 11
    // gives rows 35 to 51. The subtraction is done in float so that rows 0 and 1 do not wrap.
    auto lo = [&](uint32_t v) { return static_cast<uint32_t>(std::lround(std::fmax((static_cast<float>(v) - 2) * f, 0.0f))); };
    auto hi = [&](uint32_t v) {
      return static_cast<uint32_t>(std::lround(std::fmin((static_cast<float>(v) + 2) * f + 1, static_cast<float>(up))));
    };
    fd::bmBufferPartialResizeCHW(responseView, fd::kBmBufferResizeBicubic, scales, lo(pr), hi(pr), lo(col), hi(col),
                                 upsampledView);
    float x1, y1, x2, y2, spare = 0.0f;
    // Also updates searchBox[2] in place. spare takes a value that is not used afterwards.
    acTrkV1PositionUpdate(t.object.x + t.object.width / 2, t.object.y + t.object.height / 2, t.object.width,
                          t.object.height, t.padLeft, t.padTop, c.position, upsampledView, x1, y1, x2, y2, spare,
                          t.searchBox[2]);
    if (out >= capacity) {
      AC_ERR("newObjects buffer too small!\n");
      return kAcInvalid;
    }
    AcV1Object& o = objects[out++];
    o = t.object;
    o.x = x1, o.y = y1, o.width = x2 - x1, o.height = y2 - y1;
    // A track born this frame is not checked against its own birth box.
    if (detectionFrame && !(state.preProcessFlags & kAcTrkV1NodePreProcessFlag_InitWithDetResults) && t.age != 1) {
      // A followed track that lands on a newly born one is taken as the same object: the older
      // track is dropped and its record is taken back.
      for (uint32_t b = 0; b < bornCount; ++b)
        if (AcV1BoxIou(o.x, o.y, o.width, o.height, born[b][0], born[b][1], born[b][2], born[b][3]) >
            c.newTrackIou) {
          t.status = kAcTrkDrop;
          --out;
          break;
        }
    }
  }
  uint32_t const left = RemoveDropped(state.tracks, state.trackCount);
  // Dropped tracks have no record and the order is the same in both lists, so with equal counts
  // objects[i] belongs to tracks[i]. The tracks take their new boxes only after this check.
  if (left != out) {
    AC_ERR("New tracked object count (%d) and report object count (%d) mismatch!\n", static_cast<int>(left),
           static_cast<int>(out));
    return kAcBadState;
  }
  for (uint32_t i = 0; i < left; ++i) state.tracks[i].object = objects[i];
  uint32_t const kept = acTrkV1ObjectRemoveOldOverlapObjects(state.tracks, left, c.oldOverlap);
  // The overlap removal reorders the tracks, so the records are written again from them.
  for (uint32_t i = 0; i < kept; ++i) objects[i] = state.tracks[i].object;
  objectCount = kept;
  state.trackCount = kept;
  // With a period of 5 the counter runs 0, 1, 2, 3, 4 and back to 0. An overflow cuts the cycle
  // short.
  if (++state.scheduleCounter >= c.detectionPeriod || state.overflow) state.scheduleCounter = 0;
  state.magic = kAcTrkMagicReady;
  return kAcOk;
}

int32_t AcTrkV1Create(AcTrkV1Handle** handle, uint8_t const* detectEveryFrame, AcTrkV1NodeState* state) {
  if (!handle || !detectEveryFrame || !state) return kAcInvalid;
  AcTrkV1Handle* h = nullptr;
  AcTrkV1Node* node = nullptr;
  if (!AcNewHandle(h, node)) return kAcInvalid;
  // init refuses a state without these two values, so they are set first. On failure the caller's
  // handle is left unwritten.
  state->version = kAcTrkStateVersion;
  state->magic = kAcTrkMagicInit;
  int32_t st = node->init(nullptr, *detectEveryFrame != 0, *state);
  if (st == kAcOk) st = node->getParams(*state, h->params);
  if (st != kAcOk) {
    node->release();
    AcFreeHandle(h);
    return st;
  }
  *handle = h;
  return kAcOk;
}

int32_t AcTrkV1Reinit(AcTrkV1Handle* handle, AcTrkV1NodeConfig const* config, uint8_t detectEveryFrame,
                      AcTrkV1NodeState* state) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  int32_t st = handle->node->init(config, detectEveryFrame != 0, *state);
  if (st == kAcOk) st = handle->node->getParams(*state, handle->params);
  return st;
}

int32_t AcTrkV1Destroy(AcTrkV1Handle* handle) {
  if (!handle || !handle->node) return kAcInvalid;
  handle->node->release();
  AcFreeHandle(handle);
  return kAcOk;
}

// Also accepts a state between pre- and post-process, whose pending frame is then discarded.
int32_t AcTrkV1Start(AcTrkV1Handle* handle, AcTrkV1NodeState* state) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  if (int32_t const st = CheckReady(*state)) return st;
  Empty(*state);
  return kAcOk;
}

int32_t AcTrkV1Stop(AcTrkV1Handle* handle, AcTrkV1NodeState*) { return handle && handle->node ? kAcOk : kAcInvalid; }

int32_t AcTrkV1GetParams(AcTrkV1Handle* handle, AcTrkV1NodeState* state, AcTrkV1Params& params) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  params = handle->params;
  return kAcOk;
}

// preProcess refuses a non-empty detection list unless the counter is 0, so callers ask here
// whether to run the detector.
int32_t AcTrkV1GetDetScheduleInfo(AcTrkV1Handle* handle, AcTrkV1NodeState* state, AcTrkV1DetScheduleInfo& info) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  if (int32_t const st = CheckReady(*state)) return st;
  info.runDetector = state->scheduleCounter == 0 ? 1 : 0;
  return kAcOk;
}

// Lists the memory regions for the state record, the template batch and the kernel batch, joining
// neighbours into one.
int32_t AcTrkV1GetExtState(AcTrkV1Handle* handle, AcTrkV1NodeState const* stateAddress,
                           AcTrkV1NetBufferPointers const* pointers, AcTrkV1ExtState* ext) {
  if (!handle || !handle->node || !stateAddress || !pointers || !ext) return kAcInvalid;
  AcTrkV1NetBufferPointer const& tpl = pointers->batch[kAcTrkTemplateInput];
  AcTrkV1NetBufferPointer const& ker = pointers->batch[kAcTrkKernelOutput];
  if (tpl.Address() == 0 || ker.Address() == 0 || tpl.size == 0 || ker.size == 0) return kAcInvalid;
  uint64_t start[3] = {reinterpret_cast<uintptr_t>(stateAddress), tpl.Address(), ker.Address()};
  uint32_t size[3] = {sizeof(AcTrkV1NodeState), tpl.size, ker.size};
  // Joins a region to an earlier listed one that ends where it starts. A state at 0x1000 of 0x200
  // bytes and a template batch at 0x1200 become one region, which can then also absorb a kernel
  // batch starting at its new end. Absorbed regions get size 0 and are skipped below.
  for (uint32_t k = 1; k < 3; ++k)
    for (uint32_t e = 0; e < k; ++e)
      if (size[e] != 0 && start[e] + size[e] == start[k]) {
        size[e] += size[k];
        size[k] = 0;
        break;
      }
  ext->count = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    if (size[k] == 0) continue;
    ext->regions[ext->count++] = {static_cast<uint32_t>(start[k]), static_cast<uint32_t>(start[k] >> 32), size[k]};
  }
  return kAcOk;
}

int32_t AcTrkV1PreProcess(AcTrkV1Handle* handle, AcTrkV1Control const& control, AcV1Result const& detections,
                          AcTrkV1NodeState* state, AcTrkV1NetBufferPointers const& pointers,
                          AcTrkV1NetInputCropControls& crops, AcTrkV1NetBuffers& netBuffers) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  if (int32_t const st = handle->node->setUpNetBuffers(pointers, handle->params, netBuffers)) return st;
  // The restart comes before the flags take effect, so a restart combined with initWithDetResults
  // finds the empty track list it requires.
  if (control.restart) {
    if (int32_t const st = CheckReady(*state)) return st;
    Empty(*state);
  }
  uint32_t const flags = (control.initWithDetResults ? uint32_t{kAcTrkV1NodePreProcessFlag_InitWithDetResults} : 0u) |
                         (control.trackAll ? uint32_t{kAcTrkV1NodePreProcessFlag_TrackAll} : 0u);
  return handle->node->preProcess(control, detections.objects, detections.objectCount, flags, *state, crops);
}

int32_t AcTrkV1PostProcess(AcTrkV1Handle* handle, AcTrkV1Control const&, AcTrkV1NetBufferPointers const& pointers,
                           AcTrkV1NodeState* state, AcV1Result& result) {
  if (!handle || !handle->node || !state) return kAcInvalid;
  // After an overflow no slot has a valid search, so the score maps are not read and the batch
  // pointers need not be checked.
  if (!state->overflow)
    if (int32_t const st = handle->node->setUpNetBuffers(pointers, handle->params, handle->netBuffers)) return st;
  result.objectCount = kAcV1MaxObjects;
  if (int32_t const st =
          handle->node->postProcess(handle->netBuffers, state->trackCount, *state, result.objects, result.objectCount)) {
    // The records were not all written: none is reported.
    result.objectCount = 0;
    return st;
  }
  return AcV1RegisterModel(result, "trk", handle->node->config.version);
}

}  // namespace zeraz
