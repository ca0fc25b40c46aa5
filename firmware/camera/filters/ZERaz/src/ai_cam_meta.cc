/*
 * Prepares a camera frame for the detection, tracking and attribute stages and publishes what they
 * find. The frame input is checked and sized from the frame's buffers, and the stage controls are
 * filled from it. The metadata object is then initialised for the frame and given an output
 * buffer, after which results can be written into that buffer and reported to the region service.
 * With a debug area behind the metadata block, the input pyramid, stage results and tracker state
 * can be recorded there, and the replay loader rebuilds a frame input from such a recording using
 * the same section layout.
 */
#include "camera/zeraz/ai_cam_meta.h"

#include <cmath>
#include <cstring>

#include "camera/dcn/dcn_meta.h"
#include "camera/ic_meta_buffers.h"
#include "camera/motion_service.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/services.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

using namespace zeraz;

#define AC_META_SOURCE "filters/ZERaz/anfd1/CAICamMetaAnfd1"
#define AC_META_ERR(...) CLogger::Error("ERR: ", AC_META_SOURCE, __LINE__, __VA_ARGS__)
#define AC_META_WRN(...) CLogger::Error("WRN: ", AC_META_SOURCE, __LINE__, __VA_ARGS__)

namespace {

// The full network input size. Boxes in the results are in these coordinates, and OutputScale
// converts them to the channel's output.
constexpr float kNetWidth = 597.0f, kNetHeight = 448.0f;
constexpr uint32_t kDebugHeader = 200, kSectionStart = 256;
// Sections 0 to 2 hold one pyramid level each, section 3 the stage results and section 4 the
// tracker's state. The replay loader lays files out from the same table, so changing a size
// changes what it can read.
constexpr uint32_t kSectionSizes[5] = {1966112, 491552, 130592, 49158, 368708};
constexpr uint32_t kLevels = 3;

// Copying byte by byte allows offsets that are not aligned for T, which a plain pointer cast would
// not. Neither Put nor Get checks the range; the caller must.
template <typename T>
void Put(uint8_t* base, uint32_t at, T v) {
  std::memcpy(base + at, &v, sizeof(v));
}
template <typename T>
T Get(uint8_t const* base, uint64_t at) {
  T v;
  std::memcpy(&v, base + at, sizeof(v));
  return v;
}

uint8_t* Data(CBuffer* b) { return b ? static_cast<uint8_t*>(b->Data(0)) : nullptr; }

// Negative values become 0 before the cast, and fractions are cut off: -3.7 gives 0 and 12.9 gives
// 12. In Unsigned the test also avoids converting a negative float to an unsigned type, which is
// undefined.
int32_t ClampedInt(float v) { return static_cast<int32_t>(v < 0.0f ? 0.0f : v); }
uint32_t Unsigned(float v) { return v > 0.0f ? static_cast<uint32_t>(v) : 0u; }

// A rectangle of the channel's output (window domain 12) normalised to the
// raw frame.
sFloatRect NormalisedRaw(uint32_t channel, sProcWindowRect const& out, uint32_t frame) {
  // Both rectangles start as zeros, so without the window service the result is an empty
  // rectangle.
  sProcWindowRect raw{};
  sFloatRect norm{};
  if (CProcWindowService::instance) {
    CProcWindowService::instance->MapAbsoluteRect(channel, 12, 0, &out, &raw, frame, false);
    CProcWindowService::instance->NormalizeRawRect(channel, &raw, &norm, frame);
  }
  return norm;
}

// The sections' offsets in the debug area: each enabled one after the
// previous, its size rounded up to 64.
void LayOut(CAICamMetaAnfd1::Section* sections) {
  uint32_t at = kSectionStart;
  for (uint32_t k = 0; k < CAICamMetaAnfd1::kSections; ++k) {
    CAICamMetaAnfd1::Section& s = sections[k];
    s.enabled = k < 5;
    s.size = k < 5 ? kSectionSizes[k] : 0;
    s.offset = s.enabled ? at : 0;
    // Section 0 starts at 256 and its 1966112 bytes round up to 1966144, so section 1 starts at
    // 1966400. A disabled section has size and offset 0 and takes no room.
    if (s.enabled) at += (s.size + 63u) & ~63u;
  }
}

}  // namespace

// Fits the frame into 597 x 448 with its aspect kept; 1.3325893 is 597 / 448. A 1920 x 1080 frame
// is wider than that, so it gets 597 and floor(0.5625 * 597) = 335; a 1080 x 1920 frame gets 448
// high and 252 wide. Both frame dimensions must be non-zero.
void AcV1FrameInput::SetNetSize() {
  float const w = static_cast<float>(frameWidth), h = static_cast<float>(frameHeight);
  float const aspect = w / h;
  if (aspect >= 1.3325893f) {
    netWidth = 597;
    netHeight = static_cast<uint32_t>(std::floor(h / w * kNetWidth));
  } else {
    netHeight = 448;
    netWidth = static_cast<uint32_t>(std::floor(aspect * kNetHeight));
  }
}

// Takes luma from list[2], chroma from list[3] and the bit depth from list[0], which may be
// absent. The object is cleared first, and the network size is set only after every check has
// passed, so it is still 0 after a return of -1.
int32_t AcV1FrameInput::Initialize(uint32_t, uint64_t count, CBuffer** list, uint32_t extraLength, void const* extra) {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  bufferCount = count;
  buffers = list;
  pyramid.format = 0;
  pyramid.numLevels = kLevels;
  bitDepth = 8;
  if (count < 4 || !list || !list[2] || !list[3] || !extra || extraLength < 8) return -1;
  uint8_t const* meta = Data(list[0]);
  // The size test makes byte 10687 readable. Any value other than 10 there means 8 bits.
  if (meta && list[0]->Size(0) > 10687) bitDepth = meta[10687] == 10 ? 10 : 8;
  uint16_t words[4];
  std::memcpy(words, extra, sizeof(words));
  frameWidth = words[2];
  frameHeight = words[3];
  // A frame without a size gives the detector no input size (U9).
  if (frameWidth == 0 || frameHeight == 0) return -1;
  uint32_t const sample = bitDepth == 10 ? 2 : 1;
  uint32_t w = frameWidth, h = frameHeight;
  for (uint32_t l = 0; l < kLevels; ++l) {
    // The frame's own size is not a level: the pyramid starts at half of it, rounding up. A 1920 x
    // 1080 frame gives 960 x 540, 480 x 270 and 240 x 135.
    w = (w + 1) / 2, h = (h + 1) / 2;
    pyramid.width[l] = w, pyramid.height[l] = h;
    lumaPlane[l] = list[2]->Address(l);
    // Luma level l pairs with chroma plane l + 1; address, size and stride must all use the same
    // shift.
    chromaPlane[l] = list[3]->Address(l + 1);
    lumaSize[l] = list[2]->Size(l);
    chromaSize[l] = list[3]->Size(l + 1);
    pyramid.stride[2 * l] = list[2]->Stride(l);
    pyramid.stride[2 * l + 1] = list[3]->Stride(l + 1);
  }
  for (uint32_t l = 0; l < kLevels; ++l) {
    if (!lumaPlane[l] || !chromaPlane[l]) return -1;
    // Row length in bytes, so 10-bit samples count double. The products below are formed in 64
    // bits so that a large stride cannot wrap and slip under the plane size.
    uint64_t const lw = uint64_t{pyramid.width[l]} * sample, lh = pyramid.height[l];
    uint32_t const ls = pyramid.stride[2 * l], cs = pyramid.stride[2 * l + 1];
    // Every level must lie whole inside its planes.
    if (ls < lw || cs < lw || uint64_t{ls} * lh > lumaSize[l] || uint64_t{cs} * ((lh + 1) / 2) > chromaSize[l])
      return -1;
  }
  SetNetSize();
  return 0;
}

// The axis with the larger gravity component decides, with ties going to y. Along x the answer
// depends on how the camera is mounted: x = 9.8, y = 0.5 gives 0 for camera orientation 1 but 2
// for camera orientation 0. Any other camera orientation gives 2 for either sign of x.
uint32_t AcV1OrientationOf(uint32_t cameraOrientation, float x, float y) {
  if (std::fabs(x) <= std::fabs(y)) return y >= 0 ? 3 : 1;
  return (x >= 0 && cameraOrientation == 1) || (x < 0 && cameraOrientation == 0) ? 0 : 2;
}

uint32_t AcV1Orientation(uint32_t channel) {
  CMotionService const* motion = CMotionService::instance;
  if (!motion) return 0;
  _sVector3d g{};
  // Time stamp 0 asks for the newest sample.
  if (motion->GetGravityByTs(0, &g, true) != 0) return 0;
  return AcV1OrientationOf(CServices::GetCameraOrientationByChannelId(channel), g.x, g.y);
}

// The tracker and attribute controls copy size and orientation from the detector's, so all three
// stages work in the same coordinates. With bitPerfect the full 597 x 448 is used whatever the
// frame's aspect.
void AcV1SetFrameInfo(AcV1FrameInput const& input, AcV1StageControls& c, bool bitPerfect, bool restart,
                      uint32_t orientation) {
  std::memset(&c, 0, sizeof(c));
  c.det.netWidth = bitPerfect ? 597 : input.netWidth;
  c.det.netHeight = bitPerfect ? 448 : input.netHeight;
  c.det.orientation = orientation;
  c.trk.netWidth = c.det.netWidth;
  c.trk.netHeight = c.det.netHeight;
  c.trk.pyramid = input.pyramid;
  c.trk.orientation = c.det.orientation;
  c.trk.restart = restart ? 1 : 0;
  c.attr.netWidth = c.det.netWidth;
  c.attr.netHeight = c.det.netHeight;
  c.attr.pyramid = input.pyramid;
  c.attr.orientation = c.det.orientation;
}

// The definition of the static member, needed before C++17 because other functions bind references
// to its elements.
constexpr CAICamMetaAnfd1::LevelRoom CAICamMetaAnfd1::kLevelRooms[3];

// Laid out here as well as in Initialize, so the section table is valid before the first frame.
CAICamMetaAnfd1::CAICamMetaAnfd1() { LayOut(sections); }

void CAICamMetaAnfd1::Initialize(CBuffer* frameMeta_, CBuffer* sharedMeta_, uint32_t debugLevel_) {
  frameMeta = frameMeta_;
  sharedMeta = sharedMeta_;
  debugLevel = debugLevel_;
  // The frame's number and start come from the capture's record (the
  // region record's time stamp must grow frame by frame, or the region
  // service keeps only the first frame's faces); none without the record.
  frameNumber = 0xFFFFFFFFu, timestamp = 0;
  if (sICFrameMeta const* const record = frameMeta ? dcn::DcnFrameRecord(Data(frameMeta), frameMeta->Size(0)) : nullptr) {
    frameNumber = record->frameNumber;
    timestamp = record->startOfFrame;
  }
  uint8_t const* shared = Data(sharedMeta);
  if (shared && sharedMeta->Size(0) >= 24) {
    uint32_t const sub = Get<uint32_t>(shared, 20);
    // The word at byte 20 is the offset of a sub-block, with 0 meaning none. The block must reach
    // 652 bytes, the end of the last word read from it, and the 64-bit sum keeps a huge offset
    // from wrapping. When it is missing, the channel and word keep their earlier values.
    if (sub != 0 && uint64_t{sub} + 652 <= sharedMeta->Size(0)) {
      cameraChannel = Get<uint16_t>(shared, uint64_t{sub} + 458);
      sharedWord = Get<uint32_t>(shared, uint64_t{sub} + 648);
    }
  }
  LayOut(sections);
}

int32_t CAICamMetaAnfd1::AcquireAnfdMeta(CBufferPool* pool, bool withDebug) {
  CBuffer* b = pool ? pool->Get(0) : nullptr;
  if (!b) return -1;
  if (UseBuffer(b, withDebug) != 0) {
    // A buffer that cannot be used is handed back at once. On success it stays referenced in
    // output and is not released here.
    b->Release(false, false);
    return -1;
  }
  return 0;
}

// Needs room for the block and, with debug, for the debug area directly behind it. Nothing is
// changed when the buffer is refused. WriteResult and the debug writers depend on the pointers set
// here.
int32_t CAICamMetaAnfd1::UseBuffer(CBuffer* b, bool withDebug) {
  uint64_t const need = uint64_t{kBlockSize} + (withDebug ? kDebugSize : 0);
  if (!b || !b->Data(0) || b->Size(0) < need) return -1;
  output = b;
  block = Data(b);
  debug = withDebug ? block + kBlockSize : nullptr;
  std::memset(block, 0, kBlockSize);
  if (debug) {
    // Written only when a debug area follows; AcV1ReplayLoadInput rejects data where this word is
    // not the block size.
    Put<uint32_t>(block, 48, kBlockSize);
    std::memset(debug, 0, kDebugHeader);
    Put<uint32_t>(debug, 4, kDebugSize);
    for (uint32_t k = 0; k < kSections; ++k) {
      Put<uint32_t>(debug, 8 + 8 * k, sections[k].size);
      Put<uint32_t>(debug, 12 + 8 * k, sections[k].offset);
    }
    // Only the per-slot flags are cleared, not the results behind them, so a slot's bytes count
    // only when its flag is 1.
    std::memset(debug + sections[3].offset, 0, kStageSlots);
  }
  b->PayloadSet(static_cast<uint32_t>(need));
  return 0;
}

// Factor from network coordinates to the channel's output, taken from the side that limited the
// fit in SetNetSize. For 1920 x 1080 the ratios are 3.216 and 2.411, and the larger is right
// because the width filled the network input. Without a known output size, width, height and scale
// are all 0.
float CAICamMetaAnfd1::OutputScale(uint32_t channel, uint32_t& width, uint32_t& height) const {
  width = height = 0;
  if (CProcWindowService::instance) {
    sProcWindowSize const* s = CProcWindowService::instance->ProcWindowOutputSizeGet(channel, 8, frameNumber);
    if (s) width = s->width, height = s->height;
  }
  return std::fmax(static_cast<float>(width) * (1.0f / kNetWidth), static_cast<float>(height) * (1.0f / kNetHeight));
}

// Fills the block in two tables of face records, one at 52 in output coordinates and one at 3380
// with boxes in network coordinates. Offsets 52, 3380 and 6708 are 3328 bytes apart, which is the
// room each table has. UseBuffer must have succeeded first.
int32_t CAICamMetaAnfd1::WriteResult(AcV1Result const& result, sCIspFDProcMsgExtraInfo& extra, uint32_t channel) {
  if (!block) {
    AC_META_WRN("invalid fdMeta buffer, skip reporting\n");
    return -1;
  }
  if (result.objectCount > kAcV1MaxObjects) return -1;
  uint32_t w, h;
  float const scale = OutputScale(channel, w, h);
  Put<uint32_t>(block, 0, kVersion);
  Put<uint32_t>(block, 4, frameNumber);
  Put<uint64_t>(block, 8, timestamp);
  Put<uint32_t>(block, 16, w);
  Put<uint32_t>(block, 20, h);
  Put<uint32_t>(block, 28, 0x0CE4);
  uint32_t flags[3] = {};
  uint32_t n = 0;
  for (uint32_t i = 0; i < result.objectCount && n < kRecords; ++i) {
    AcV1Object const& o = result.objects[i];
    if (o.classIndex != 0) continue;
    // Each flag says whether at least one face had that attribute valid; they are written once the
    // loop is over.
    for (uint32_t k = 0; k < 3; ++k) flags[k] |= o.attrValid[k] ? 1u : 0u;
    uint8_t* r = block + 52 + kRecordSize * n++;
    float const* boxes[3] = {&o.x, o.eyeBox[0], o.eyeBox[1]};
    for (uint32_t b = 0; b < 3; ++b) {
      float const* box = boxes[b];
      sProcWindowRect out;
      // fmax returns its other argument when one is NaN, so a NaN coordinate ends up as 0 as well.
      out.x = ClampedInt(std::fmax(box[0], 0.0f) * scale);
      out.y = ClampedInt(std::fmax(box[1], 0.0f) * scale);
      out.width = Unsigned(box[2] * scale);
      out.height = Unsigned(box[3] * scale);
      Put<int32_t>(r, 16 * b, out.x);
      Put<int32_t>(r, 16 * b + 4, out.y);
      Put<uint32_t>(r, 16 * b + 8, out.width);
      Put<uint32_t>(r, 16 * b + 12, out.height);
      sFloatRect const norm = NormalisedRaw(channel, out, frameNumber);
      float const nv[4] = {norm.x, norm.y, norm.w, norm.h};
      // Fractions are stored as thousandths, cut off: 0.1234 becomes 123.
      for (uint32_t k = 0; k < 4; ++k) Put<int16_t>(r, 48 + 8 * b + 2 * k, static_cast<int16_t>(nv[k] * 1000.0f));
    }
    Put<uint16_t>(r, 72, 1);
    Put<uint16_t>(r, 74, static_cast<uint16_t>(o.smile));
    // The mean of the two eyes in integer arithmetic: 40 and 45 give 42.
    Put<int32_t>(r, 76, (o.blink[0] + o.blink[1]) / 2);
    Put<int32_t>(r, 80, o.blink[0]);
    Put<int32_t>(r, 84, o.blink[1]);
    Put<int32_t>(r, 88, o.roll);
    Put<int32_t>(r, 92, o.yaw);
    Put<int32_t>(r, 96, o.confidence);
    Put<uint32_t>(r, 100, o.id);
    Put<uint32_t>(block, 6712 + 4 * i, o.tracked);
  }
  Put<uint32_t>(block, 36, flags[0]);
  Put<uint32_t>(block, 40, flags[1]);
  Put<uint32_t>(block, 44, flags[2]);
  // The second table starts as a copy, so it inherits the attributes and normalised boxes; the
  // loop below replaces only the pixel boxes with unscaled ones.
  std::memcpy(block + 3380, block + 52, kRecords * kRecordSize);
  for (uint32_t i = 0; i < result.objectCount; ++i) {
    AcV1Object const& o = result.objects[i];
    uint8_t* r = block + 3380 + kRecordSize * i;
    float const* boxes[3] = {&o.x, o.eyeBox[0], o.eyeBox[1]};
    for (uint32_t b = 0; b < 3; ++b) {
      Put<int32_t>(r, 16 * b, ClampedInt(boxes[b][0]));
      Put<int32_t>(r, 16 * b + 4, ClampedInt(boxes[b][1]));
      Put<uint32_t>(r, 16 * b + 8, Unsigned(boxes[b][2]));
      Put<uint32_t>(r, 16 * b + 12, Unsigned(boxes[b][3]));
    }
  }
  Put<float>(block, 6708, scale);
  std::memcpy(block + 6840, &result, kAcV1ModelInfoSize);
  Put<uint32_t>(block, 24, n);
  Put<int32_t>(block, 32, -1);
  extra = {frameNumber, w, h, n};
  return 0;
}

void AcV1WindowInfo(uint32_t channel, uint32_t frame, uint32_t level) {
  if (level < 50 || !CProcWindowService::instance) return;
  CLogger::Print("WindowCrop Info ch %zu fr %d\n", static_cast<size_t>(channel), static_cast<int>(frame));
  struct Window {
    char const* name;
    unsigned long crop, size;
  } const windows[] = {{"PreviewSecondary", 4, 3}, {"Preview", 3, 2}, {"Raw", 0, 0}};
  for (Window const& w : windows) {
    sProcWindowRect const* r = CProcWindowService::instance->ProcWindowAbsoluteCropGet(channel, w.crop, frame);
    sProcWindowSize const* z = CProcWindowService::instance->ProcWindowOutputSizeGet(channel, w.size, frame);
    // The service may have no rectangle or size for a window, in which case zeros are printed.
    sProcWindowRect const rect = r ? *r : sProcWindowRect{};
    sProcWindowSize const size = z ? *z : sProcWindowSize{};
    CLogger::Print("%20s Rect (%4d %4d %4d %4d) Size (%4d %4d)\n", w.name, static_cast<int>(rect.x),
                   static_cast<int>(rect.y), static_cast<int>(rect.width), static_cast<int>(rect.height),
                   static_cast<int>(size.width), static_cast<int>(size.height));
  }
}

// Builds a region node from the faces, trimmed to the channel's output, and hands it to the region
// service. The largest trimmed face becomes the main one. The node is reported even when it holds
// no face.
int32_t CAICamMetaAnfd1::ReportROI(AcV1Result const& result, uint32_t channel) {
  _sROIInfoNode node;
  std::memset(&node, 0, sizeof(node));
  node.channelCheck = channel;
  node.channel = channel;
  node.timeStamp = timestamp;
  node.frame = frameNumber;
  primaryIndex = -1;
  uint32_t w, h;
  float const scale = OutputScale(channel, w, h);
  uint64_t best = 0;
  for (uint32_t i = 0; i < result.objectCount && i < kAcV1MaxObjects && node.count < 16; ++i) {
    AcV1Object const& o = result.objects[i];
    if (o.classIndex != 0) continue;
    float const x = std::fmin(std::fmax(o.x, 0.0f), kNetWidth), y = std::fmin(std::fmax(o.y, 0.0f), kNetHeight);
    // The box may extend only to the edge of the network input: x = 590 with width 20 gives
    // min(19, 7) = 7. The outer fmax keeps a degenerate box from going negative.
    float const bw = std::fmax(std::fmin(o.width - 1.0f, kNetWidth - x), 0.0f);
    float const bh = std::fmax(std::fmin(o.height - 1.0f, kNetHeight - y), 0.0f);
    uint32_t const sx = static_cast<uint32_t>(x * scale), sy = static_cast<uint32_t>(y * scale);
    uint32_t sw = static_cast<uint32_t>(bw * scale), sh = static_cast<uint32_t>(bh * scale);
    // Drops boxes that start outside the output. When the output size is unknown, w and h are 0
    // and every box is dropped here, which also keeps the divisions below from dividing by 0.
    if (!(sx < w && sy < h)) continue;
    if (sx + sw > w) sw = w - sx;
    // Needed because the scale follows the larger ratio and can overshoot the other side. At 1920
    // x 1080, y = 300 and bh = 100 become 964 and 321, so the height is cut to 1080 - 964 = 116.
    if (sy + sh > h) sh = h - sy;
    uint64_t const area = uint64_t{sw} * sh;
    // The strict comparison keeps the first of equally large faces, and a face with no area never
    // becomes the main one. The index counts regions in the node, not objects in the result, so it
    // must be taken before count grows.
    if (area > best) {
      primaryIndex = static_cast<int32_t>(node.count);
      best = area;
    }
    _sROIRegion& r = node.regions[node.count++];
    r.label = o.id;
    r.cls = 2;
    r.secondAllowed = 1;
    r.valid = 1;
    r.score = static_cast<float>(o.confidence);
    sProcWindowRect const out = {static_cast<int32_t>(sx), static_cast<int32_t>(sy), sw, sh};
    sFloatRect const norm = NormalisedRaw(channel, out, frameNumber);
    r.rect[0] = norm.x, r.rect[1] = norm.y, r.rect[2] = norm.w, r.rect[3] = norm.h;
    float const fw = static_cast<float>(w), fh = static_cast<float>(h);
    r.rect2[0] = static_cast<float>(sx) / fw, r.rect2[1] = static_cast<float>(sy) / fh;
    r.rect2[2] = static_cast<float>(sw) / fw, r.rect2[3] = static_cast<float>(sh) / fh;
  }
  // With no main face, -1 is stored as 0xFFFFFFFF.
  node.mainFace = static_cast<uint32_t>(primaryIndex);
  if (CROIService::instance) CROIService::instance->AddROI(1, &node);
  return 0;
}

// Each level's section holds luma at its start, chroma at chromaOffset and a size record at
// recordOffset. A level that does not fit is skipped and turns the return value into -1, but the
// remaining levels are still written.
int32_t CAICamMetaAnfd1::WriteReplayData(AcV1FrameInput const& input, AcV1InputPyramidInfo const& pyramid) {
  if (!debug) return -1;
  debug[0] = 1;
  int32_t rc = 0;
  for (uint32_t l = 0; l < kLevels && l < pyramid.numLevels; ++l) {
    if (!sections[l].enabled) continue;
    uint8_t* s = debug + sections[l].offset;
    uint32_t const w = pyramid.width[l], h = pyramid.height[l], ch = (h + 1) / 2;
    uint32_t const ls = pyramid.stride[2 * l], cs = pyramid.stride[2 * l + 1];
    uint64_t const lumaBytes = uint64_t{ls} * h, chromaBytes = uint64_t{cs} * ch;
    LevelRoom const& room = kLevelRooms[l];
    // A level larger than its room, or than the planes it comes from, is
    // not written (U8).
    if (lumaBytes > room.chromaOffset || chromaBytes > room.recordOffset - room.chromaOffset ||
        lumaBytes > input.lumaSize[l] || chromaBytes > input.chromaSize[l] || !input.lumaPlane[l] ||
        !input.chromaPlane[l]) {
      AC_META_ERR("replay level %u (%u x %u, strides %u %u) does not fit\n", l, w, h, ls, cs);
      rc = -1;
      continue;
    }
    // AcV1ReplayLoadInput reads these words by position, so the order must match there.
    uint32_t const record[8] = {w, h, ls, 0, w, ch, cs, 0};
    std::memcpy(s + room.recordOffset, record, sizeof(record));
    struct {
      uint8_t* to;
      uint64_t from;
      uint64_t bytes;
    } const copies[2] = {{s, input.lumaPlane[l], lumaBytes}, {s + room.chromaOffset, input.chromaPlane[l], chromaBytes}};
    for (auto const& c : copies) {
      auto const* from = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(c.from));
      uint32_t const words = static_cast<uint32_t>(c.bytes / 4);
      // The optional copy function works in whole 4-byte words, and memcpy takes over when it is
      // absent or reports failure. The 0 to 3 bytes left are copied separately: 1030 bytes are 257
      // words and 2 bytes.
      if (!copy || copy(copyContext, c.to, from, words) != 0) std::memcpy(c.to, from, 4ull * words);
      std::memcpy(c.to + 4ull * words, from + 4ull * words, c.bytes % 4);
    }
  }
  return rc;
}

// Sets the slot's flag byte at the front of section 3 and copies the result behind the flags, from
// byte 6 on. Without a debug area or with a slot out of range it does nothing.
void CAICamMetaAnfd1::SaveStageResult(uint32_t slot, AcV1Result const& result) {
  if (!debug || slot >= kStageSlots) return;
  uint8_t* s = debug + sections[3].offset;
  s[slot] = 1;
  std::memcpy(s + 6 + kStageSlotSize * slot, &result, sizeof(result));
}

// The pointer reaches into the output buffer and lives no longer than it. Null without a debug
// area, which the container's save and restore answer with kAcInvalid.
sCIspAnfdDebugTrkExtState* CAICamMetaAnfd1::TrkExtStateArea() {
  return debug ? reinterpret_cast<sCIspAnfdDebugTrkExtState*>(debug + sections[4].offset) : nullptr;
}

// Rebuilds a frame input from recorded data without copying pixels: the plane addresses point into
// replay, which must outlive the input. A return of -1 can leave input partly filled.
int32_t AcV1ReplayLoadInput(uint8_t const* replay, uint64_t size, AcV1FrameInput& input) {
  std::memset(static_cast<void*>(&input), 0, sizeof(input));
  uint32_t const block = CAICamMetaAnfd1::kBlockSize, debugSize = CAICamMetaAnfd1::kDebugSize;
  // 52 bytes are enough to read the word at 48; the check against the full size comes before
  // anything further in is touched.
  if (!replay || size < 52) return -1;
  uint32_t const version = Get<uint32_t>(replay, 0);
  // A file of another version is said and read all the same: its layout is
  // checked below as any file's is.
  if (version != CAICamMetaAnfd1::kVersion)
    AC_META_ERR("replay meta ver 0x%x vs. 0x%x\n", version, CAICamMetaAnfd1::kVersion);
  if (size < uint64_t{block} + debugSize || Get<uint32_t>(replay, 48) != block ||
      Get<uint32_t>(replay, block + 4) != debugSize)
    return -1;
  CAICamMetaAnfd1::Section sections[CAICamMetaAnfd1::kSections];
  // Section positions come from the built-in layout, not from the table stored in the file.
  LayOut(sections);
  uint8_t const* debug = replay + block;
  input.pyramid.format = 0;
  input.bitDepth = 8;
  uint32_t levels = 0;
  for (uint32_t l = 0; l < kLevels; ++l) {
    uint8_t const* s = debug + sections[l].offset;
    CAICamMetaAnfd1::LevelRoom const& room = CAICamMetaAnfd1::kLevelRooms[l];
    uint32_t rec[8];
    std::memcpy(rec, s + room.recordOffset, sizeof(rec));
    if (rec[0] == 0) break;  // the levels present come first
    uint32_t const w = rec[0], h = rec[1], ls = rec[2], cw = rec[4], ch = rec[5], cs = rec[6];
    // Every plane must lie inside its room of the file (U6).
    if (h == 0 || ls < w || cs < cw || uint64_t{ls} * h > room.chromaOffset ||
        uint64_t{cs} * ch > room.recordOffset - room.chromaOffset)
      return -1;
    input.pyramid.width[l] = w, input.pyramid.height[l] = h;
    input.pyramid.stride[2 * l] = ls, input.pyramid.stride[2 * l + 1] = cs;
    input.lumaPlane[l] = reinterpret_cast<uintptr_t>(s);
    input.chromaPlane[l] = reinterpret_cast<uintptr_t>(s + room.chromaOffset);
    input.lumaSize[l] = uint64_t{ls} * h;
    input.chromaSize[l] = uint64_t{cs} * ch;
    ++levels;
  }
  if (levels == 0) return -1;
  input.pyramid.numLevels = levels;
  // Level 0 is half the frame rounded up, so an odd size comes back one larger: 1081 was stored as
  // 541 and returns as 1082.
  input.frameWidth = 2 * input.pyramid.width[0];
  input.frameHeight = 2 * input.pyramid.height[0];
  input.SetNetSize();
  return 0;
}
