// The newest generation's face-detection commands (the detector's enable,
// PRE output size, input crop, map-size reads and queries, the back-end
// interface's pixel format) and the super-wide camera's distortion
// calibration taken from its sensor.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algo_control_log.h"
#include "camera/algo_control_sizes.h"
#include "camera/algo_control_wendo.h"
#include "camera/dist_tables.h"
#include "camera/proc_window_service.h"

#undef ALGO_SOURCE
// Handles two kinds of work for a channel: commands that arrive as byte blocks, and per-frame
// set-up of the face detector, vision pipe and main scaler. The public face-detection calls fill a
// command structure and post it; FDCommand unpacks such a block and changes the channel's record
// in mW, which the frame set-ups read later. VisionSetup chooses the raw resize or the PDE path,
// works out the PDE input size and pipeline, then hands both to PDESetup. PDESetup programs the
// hardware and fills the processing windows that VisionSetup publishes afterwards. PDEWarp adds a
// lens-correction mesh for channel 0 and reports failure so that its caller can switch the warp
// off.
#define ALGO_SOURCE "filters/AlgoControl/CAlgoControlWendo"

namespace {

// Index into mW, so the calibration needs at least five channels; SetSWideDistCalFromSensor checks
// this before it writes.
constexpr unsigned long kSWideChannel = 4;

// The mask drops bit 15 before doubling, so the result fits 16 bits: 640 gives 1280 and 0x7FFF
// gives 0xFFFE, while 0x8000 gives 0.
uint16_t Twice(uint32_t v) { return static_cast<uint16_t>((v & 0x7FFF) * 2); }

// The vision pipe's source register holds 14 bits of width and 13 of
// height: a larger PDE input leaves the path off for the frame.
constexpr uint32_t kPDEMaxInWidth = 0x3FFF, kPDEMaxInHeight = 0x1FFF;

// The processing-window kinds the PDE path records: the resizer's input
// rectangle and pipe-0 output size, the PDE rectangle and output size.
constexpr unsigned kPWVisCrop = 10, kPWPDECrop = 11, kPWVisSize = 9, kPWPDESize = 10;
// Bits 10 to 13 and bits 9 to 12. PDESetup fills rectangles 10 and 11 and sizes 9 and 10; the
// other kinds under these masks go out zeroed, as VisionSetup initialised them. A new kind needs
// its bit here as well as its array entry.
constexpr uint32_t kPWCropMask = 0x3C00, kPWSizeMask = 0x1E00;

// Only the origin is clamped; width and height pass through unchanged. An x of -8 with width 100
// becomes x 0 with width 100, so the right edge moves from 92 to 100.
sBTRect BT(sAlgoRect const& r) {
  return {r.x < 0 ? 0u : static_cast<uint32_t>(r.x), r.y < 0 ? 0u : static_cast<uint32_t>(r.y), r.width, r.height};
}
// Each member is truncated separately, so 1003 becomes 250. It brings a rectangle to the scale of
// the quarter-size PDE input that VisionSetup computes with the same division.
sBTRect Quarter(sBTRect const& r) { return {r.x / 4, r.y / 4, r.width / 4, r.height / 4}; }
sAlgoRect RectOfBT(sBTRect const& r) {
  return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
}
sProcWindowRect PW(sBTRect const& r) { return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height}; }
uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v); }

}  // namespace

// The still path's PDE enable is its own; a path the input check turned off
// stays off until the host sends the enables again.
void CAlgoControlWendo::PDEEnableChanged(unsigned long ch, bool video, bool still) {
  // Index 0 is the video path and index 1 the still path, the same numbering PDESetup uses for its
  // path variable. Both entries are overwritten, which is what re-arms a path that
  // PDEInputLargeEnough switched off.
  if (!mW || ch >= mChannelCount) return;
  mW[ch].pdePathEnable[0] = video;
  mW[ch].pdePathEnable[1] = still;
}

unsigned int CAlgoControlWendo::FDEnable(unsigned long ch, bool on) {
  sAlgoCmdFlag a{};
  a.head.channel = ch;
  a.on = on;
  return Post(kAlgoCmdFDEnable, &a, sizeof a);
}

// The block carries the addresses of the channel's own answer slots, not the caller's array,
// because FDCommand refuses other locations. The caller's four values are copied out only on
// status 0 and otherwise stay untouched.
unsigned int CAlgoControlWendo::GetFDMapSize(unsigned long ch, uint16_t* four) {
  if (!mW || ch >= mChannelCount || !four) return kAlgoControlRefused;
  sAlgoCmdFDMapSize a{};
  a.head.channel = ch;
  for (unsigned i = 0; i < 4; ++i) a.answer[i] = reinterpret_cast<uintptr_t>(&mW[ch].fdAnswer[i]);
  unsigned int const status = Post(kAlgoCmdGetFDMapSize, &a, sizeof a);
  if (status == 0) std::memcpy(four, mW[ch].fdAnswer, sizeof mW[ch].fdAnswer);
  return status;
}

// Asks what map sizes a given input and crop would give, without storing them as the channel's
// current sizes. The answer passes through the same fdAnswer slots as GetFDMapSize, so each call
// overwrites the other's answer there.
unsigned int CAlgoControlWendo::QueryFDMapSize(unsigned long ch, uint16_t srcW, uint16_t srcH, sBTRect const& crop,
                                               uint16_t outW, uint16_t outH, uint16_t* four) {
  if (!mW || ch >= mChannelCount || !four) return kAlgoControlRefused;
  sAlgoCmdFDQuery a{};
  a.head.channel = ch;
  a.srcWidth = srcW, a.srcHeight = srcH, a.crop = crop, a.outWidth = outW, a.outHeight = outH;
  for (unsigned i = 0; i < 4; ++i) a.answer[i] = reinterpret_cast<uintptr_t>(&mW[ch].fdAnswer[i]);
  unsigned int const status = Post(kAlgoCmdQueryFDMapSize, &a, sizeof a);
  // FDCommand passes the driver's own return value through as the status, so a non-zero value need
  // not mean refusal. Only the two listed values keep the slots from being copied to the caller.
  if (status != kAlgoControlRefused && status != 0xFFFFFFFF)
    std::memcpy(four, mW[ch].fdAnswer, sizeof mW[ch].fdAnswer);
  return status;
}

// Decodes one command block: length check, channel check, then the change itself. The block is raw
// bytes of unknown alignment, so the structures are copied out with memcpy instead of being read
// in place.
unsigned int CAlgoControlWendo::FDCommand(uint32_t code, uint8_t* args, unsigned long length) {
  static constexpr unsigned long kSizes[] = {sizeof(sAlgoCmdFlag),      sizeof(sAlgoCmdFDSize),
                                             sizeof(sAlgoCmdFDCrop),    sizeof(sAlgoCmdFDMapSize),
                                             sizeof(sAlgoCmdFDQuery),   sizeof(sAlgoCmdBEIFFormat)};
  // The code indexes the table directly, so the caller must pass only the six consecutive commands
  // that start at kAlgoCmdFDEnable, and the sizes must stay in command order. A new command needs
  // an entry here and a case below.
  unsigned long const need = kSizes[code - kAlgoCmdFDEnable];
  if (!args || length < need) {
    ALGO_ERR("command=%u: argument block of %lu bytes, %lu needed", code, length, need);
    return kAlgoControlRefused;
  }
  // Every argument structure must begin with this head: the channel is read from offset 0 before
  // the command's own type is looked at.
  sAlgoCmdHead head;
  std::memcpy(&head, args, sizeof head);
  if (!mW || head.channel >= mChannelCount) {
    ALGO_ERR("command=%u: ch=%llu out of range", code, static_cast<unsigned long long>(head.channel));
    return kAlgoControlRefused;
  }
  unsigned long const ch = static_cast<unsigned long>(head.channel);
  sAlgoWendoCh& w = mW[ch];
  // May be null without an engine. Setting the output size and querying a map size then refuse,
  // while the crop command still stores its values and returns 0.
  IAlgoFDDriver* fd = w.engine ? w.engine->FD(w.drv[kDrvFD]) : nullptr;
  // The answer locations must be the channel's own slots.
  auto ownSlots = [&](uint64_t const* answer) {
    for (unsigned i = 0; i < 4; ++i)
      if (answer[i] != reinterpret_cast<uintptr_t>(&w.fdAnswer[i])) {
        ALGO_ERR("command=%u: ch=%lu answer locations are not the filter's, refused", code, ch);
        return false;
      }
    return true;
  };
  switch (code) {
    case kAlgoCmdFDEnable: {
      sAlgoCmdFlag a;
      std::memcpy(&a, args, sizeof a);
      bool const supported = w.engine && w.engine->NewerFaceDetector();
      // A request on hardware without the newer detector also clears a flag set earlier, so
      // FDSetup then skips the maps.
      w.fdEnable = supported ? a.on != 0 : 0;
      // Here 1 means supported and 0 unsupported, unlike the commands below where 0 means done.
      return supported ? 1u : 0u;
    }
    case kAlgoCmdSetFDOutputSize: {
      sAlgoCmdFDSize a;
      std::memcpy(&a, args, sizeof a);
      if (!fd) return kAlgoControlRefused;
      uint16_t const wd = static_cast<uint16_t>(a.width), ht = static_cast<uint16_t>(a.height);
      // The driver receives the output size and its double, and returns the sizes it settled on
      // through the four pointers. The byte count is read afterwards because it belongs to the
      // configuration just set. FDSetup later compares fdPreOut with the tuning's map size.
      fd->SetPREOutputSize(wd, ht, Twice(wd), Twice(ht), &w.fdPreOut[0], &w.fdPreOut[1], &w.fdMap[0], &w.fdMap[1]);
      w.fdMapBytes = fd->GetPREMapSize();
      return 0;
    }
    case kAlgoCmdSetFDCropRegion: {
      sAlgoCmdFDCrop a;
      std::memcpy(&a, args, sizeof a);
      w.fdSrc[0] = a.srcWidth, w.fdSrc[1] = a.srcHeight;
      w.fdCrop = a.crop;
      w.fdCropOption = a.option;
      w.fdHalfWidth = a.halfWidth;
      // Half width affects the horizontal values only. The crop's x and width are halved and then
      // forced even: x 101 becomes 50 and width 1922 becomes 961, then 960. The source width is
      // halved without rounding to even, and heights stay as sent.
      if (a.halfWidth) {
        w.fdCrop.x = (w.fdCrop.x >> 1) & ~1u;
        w.fdCrop.width = (w.fdCrop.width >> 1) & ~1u;
        w.fdSrc[0] = static_cast<uint16_t>(w.fdSrc[0] >> 1);
      }
      // The back-end interface and the detector must be told the same source size, so both use the
      // stored, already halved values.
      if (IAlgoBEIFDriver* beif = w.engine ? w.engine->BEIF(w.drv[kDrvBEIFProc]) : nullptr)
        beif->SrcFrameSizeSet(w.fdSrc[0], w.fdSrc[1]);
      if (fd) fd->SetInputPictureSize(w.fdSrc[0], w.fdSrc[1], w.fdCrop);
      return 0;
    }
    case kAlgoCmdGetFDMapSize: {
      sAlgoCmdFDMapSize a;
      std::memcpy(&a, args, sizeof a);
      if (!ownSlots(a.answer)) return kAlgoControlRefused;
      // The order is PRE output width and height, then map width and height. These are stored
      // results of the last size set-up, whether by command or by FDSetup, so no driver is needed
      // to answer.
      w.fdAnswer[0] = w.fdPreOut[0], w.fdAnswer[1] = w.fdPreOut[1];
      w.fdAnswer[2] = w.fdMap[0], w.fdAnswer[3] = w.fdMap[1];
      return 0;
    }
    case kAlgoCmdQueryFDMapSize: {
      sAlgoCmdFDQuery a;
      std::memcpy(&a, args, sizeof a);
      if (!ownSlots(a.answer)) return kAlgoControlRefused;
      if (!fd) return kAlgoControlRefused;
      return fd->GetActualMapSize(a.srcWidth, a.srcHeight, a.crop, a.outWidth, a.outHeight, Twice(a.outWidth),
                                  Twice(a.outHeight), w.fdAnswer);
    }
    // The size table admits no other code, so what arrives here is the pixel-format command.
    default: {
      sAlgoCmdBEIFFormat a;
      std::memcpy(&a, args, sizeof a);
      w.beifPixelFormat[0] = a.format;
      w.beifPixelFormat[1] = a.packing;
      return 0;
    }
  }
}

// Nothing is stored until the sensor, channel, read and focal checks have passed, so a failure
// leaves the previous calibration whole.
void CAlgoControlWendo::SetSWideDistCalFromSensor(IAlgoSWideSensor* sensor) {
  char const* const op = "SetSWideDistCalFromSensor";
  if (!sensor) {
    CLogger::Print("%s: %s: SWIDE sensor handle missing!\n", Name(), op);
    return;
  }
  if (!mW || mChannelCount <= kSWideChannel) {
    ALGO_ERR("%s: %s: no channel %lu", Name(), op, kSWideChannel);
    return;
  }
  sAlgoSWideDistCal c{};
  if (sensor->DistCalGet(&c) != 0) {
    ALGO_ERR("%s: %s: DistCal data get fail", Name(), op);
    return;
  }
  // The focal term f x 1000 / (1000 - f) has no value from 1000 on.
  if (!(c.f < 1000.0)) {
    // The test is written as a negated less-than so that a NaN focal value is refused too.
    ALGO_ERR("%s: %s: focal value %g out of range", Name(), op, c.f);
    return;
  }
  mSWideDistCal = c;
  auto& g = mW[kSWideChannel].gdcCfg;
  g.centreX = static_cast<float>(c.centreX);
  g.centreY = static_cast<float>(c.centreY);
  // The sensor's arrays are regrouped: r1, r3 and r5 fill rows 0 to 2, and r2, r4 and r6 fill rows
  // 3 to 5. Rows 2 and 5 are assigned element by element, the others copied as bytes, which needs
  // matching element types on both sides.
  std::memcpy(g.r[0], c.r1, sizeof g.r[0]);
  std::memcpy(g.r[1], c.r3, sizeof g.r[1]);
  for (unsigned i = 0; i < 8; ++i) g.r[2][i] = c.r5[i];
  std::memcpy(g.r[3], c.r2, sizeof g.r[3]);
  std::memcpy(g.r[4], c.r4, sizeof g.r[4]);
  for (unsigned i = 0; i < 8; ++i) g.r[5][i] = c.r6[i];
  // The order changes here as well: source elements 2, 0, 1, 3 become elements 0 to 3.
  g.g[0] = static_cast<float>(c.g[2]);
  g.g[1] = static_cast<float>(c.g[0]);
  g.g[2] = static_cast<float>(c.g[1]);
  g.g[3] = static_cast<float>(c.g[3]);
  // Computed in double and narrowed last. A focal value of 200 gives 200000 / 800 = 250, and 500
  // gives 1000.
  g.focal = static_cast<float>(c.f * 1000.0 / (1000.0 - c.f));
  mW[kSWideChannel].pdeGdcTableSize = static_cast<float>(c.t);
}

// --- The phase-detect path's limits, input check and pre-scale; the depth map -----------------

void CAlgoControlWendo::PDEOutputLimits(sAlgoWendoCh const& w, uint32_t* width, uint32_t* height) const {
  // The shape comes from output 1 if enabled, then output 0, then the processing crop. It only
  // chooses between the two height limits; the width limit is the same for both. 1920x1080 gives
  // 9600 > 7560 and is wide, 1440x1080 gives 7200 and is not, and a zero height counts as not
  // wide.
  uint32_t sw = w.clrProcCrop[2].width, sh = w.clrProcCrop[2].height;
  if (w.outputEnable[1]) {
    sw = w.besOutWidth[1], sh = w.besOutHeight[1];
  } else if (w.outputEnable[0]) {
    sw = w.besOutWidth[0], sh = w.besOutHeight[0];
  }
  // Wider than 1.4 (in integers: 5 w > 7 h) takes the wide height.
  bool const wide = sh && static_cast<uint64_t>(sw) * 5 > static_cast<uint64_t>(sh) * 7;
  *width = w.pdeMaxSize.width;
  *height = wide ? w.pdeMaxSize.heightWide : w.pdeMaxSize.height;
}

// More than a test: when either dimension is too small it clears the path's enable in the channel,
// and the path stays off on later frames. PDESetup ignores the return value and reads that flag
// instead. Equal sizes pass.
bool CAlgoControlWendo::PDEInputLargeEnough(unsigned long ch, uint32_t inW, uint32_t inH, uint32_t limW,
                                            uint32_t limH, unsigned path) {
  if (!mW || ch >= mChannelCount || path > 1) return false;
  if (inW >= limW && inH >= limH) return true;
  ALGO_ERR("input size %dx%d is smaller than output size %dx%d, not enable PDE", static_cast<int>(inW),
           static_cast<int>(inH), static_cast<int>(limW), static_cast<int>(limH));
  mW[ch].pdePathEnable[path] = 0;
  return false;
}

void CAlgoControlWendo::PDEPreScaleSteps(uint32_t inW, uint32_t inH, uint32_t limW, uint32_t limH, uint32_t* sx,
                                         uint32_t* sy) {
  // Ratios above 4 up to 8 take one step, up to 16 two, up to 32 three. Anything else, including a
  // ratio above 32, takes none.
  auto steps = [](float r) -> uint32_t { return r > 4 && r <= 8 ? 1 : r > 8 && r <= 16 ? 2 : r > 16 && r <= 32 ? 3 : 0; };
  // The width first takes one step for every further 2048 pixels, then the ratio steps for what
  // remains. An input of 4000x3000 with limits 1152x648 gives b = 1, 2000 / 1152 = 1.7 and so sx =
  // 1; 3000 / 648 = 4.6 gives sy = 1. The shift is held to 31 because shifting a 32-bit value
  // further is undefined.
  uint32_t const b = inW ? (inW - 1) / 2048 : 0;
  *sx = limW ? b + steps(static_cast<float>(inW >> (b < 32 ? b : 31)) / static_cast<float>(limW)) : 0;
  *sy = limH ? steps(static_cast<float>(inH) / static_cast<float>(limH)) : 0;
}

void CAlgoControlWendo::DPMSetup(unsigned long ch) {
  if (!mW || ch >= mChannelCount) return;
  mW[ch].dpmActive = mW[ch].dpmDone = mW[ch].dpmEnable = 0;
}

// --- The face detector's maps and the vision pipe's raw-resize input --------------------------

void CAlgoControlWendo::FDSetup(unsigned long ch, CBuffer* src, CBuffer*, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  IAlgoFDDriver* fd = w.engine ? w.engine->FD(w.drv[kDrvFD]) : nullptr;
  IAlgoFDMapDriver* maps = w.engine ? w.engine->FDMap(w.drv[kDrvFD]) : nullptr;
  sAlgoFrameMetaWendo m = MetaOf(src);
  // Cleared before any exit, so a frame without maps gets zeroed map information written back
  // instead of the previous frame's.
  w.fdMapsValid = 0;
  w.fdMapsInfo = {};
  bool const skip = FrameKind(x) == 2 || m.mdToneFlag || m.mdLTMStatsOff;
  if (m.mdFDInputValid && fd) {
    sBTRect r;
    r.x = static_cast<uint32_t>(m.mdFDInputRect[0]), r.y = static_cast<uint32_t>(m.mdFDInputRect[1]);
    r.width = static_cast<uint32_t>(m.mdFDInputRect[2]), r.height = static_cast<uint32_t>(m.mdFDInputRect[3]);
    // Binning halves the horizontal axis only, so x and width are halved and made even while y and
    // height stay, in step with the halved source width below.
    if (w.fdBinning) {
      r.x = (r.x >> 1) & ~1u;
      r.width = (r.width >> 1) & ~1u;
    }
    uint16_t const width = static_cast<uint16_t>(w.fdSrc[0] >> (w.fdBinning ? 1 : 0)), height = w.fdSrc[1];
    if (IAlgoBEIFDriver* beif = w.engine->BEIF(w.drv[kDrvBEIFProc])) beif->SrcFrameSizeSet(width, height);
    fd->SetInputPictureSize(width, height, r);
    uint16_t const mw = m.mdFDMapRequest[0], mh = m.mdFDMapRequest[1];
    fd->SetPREOutputSize(mw, mh, static_cast<uint16_t>(2 * mw), static_cast<uint16_t>(2 * mh), &w.fdPreOut[0],
                         &w.fdPreOut[1], &w.fdMap[0], &w.fdMap[1]);
    w.fdMapBytes = fd->GetPREMapSize();
  }
  if (!w.fdEnable || skip || FDSuspended() || !maps) {
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDMapsInfo), w.fdMapsInfo.offset, sizeof m.mdFDMapsInfo);
    return;
  }
  if (w.fdPreTuned) {
    // The tuning's map size is taken over only when its id changes; the held size then serves the
    // following frames.
    if (w.fdPreTuningId != w.fdPreId) {
      w.fdPreId = w.fdPreTuningId;
      w.fdTuningMapSize[0] = w.fdPreTuningMap[0], w.fdTuningMapSize[1] = w.fdPreTuningMap[1];
    }
    maps->ConfigPREAXIGenCache(2);
    maps->PREInit(w.fdPreTuning);
    maps->SetCoefK(w.fdCoefK);
  }
  // Maps are laid out only when the tuning was made for exactly the output size the driver settled
  // on. On a mismatch fdMapsValid stays 0 and the zeroed information is what gets written back.
  if (w.fdTuningMapSize[0] == w.fdPreOut[0] && w.fdTuningMapSize[1] == w.fdPreOut[1]) {
    maps->ComputePREMapsInfo(w.fdMapsInfo.offset, w.fdMapsInfo.size, w.fdMapsInfo.stride, w.fdMapsInfo.kind);
    maps->ConfigInputPictureSize();
    maps->ConfigPREOutputSize();
    maps->SetInputPictureFormat(w.fdInputFormat != 0);
    w.fdMapsValid = 1;
    std::memcpy(m.mdFDMapsInfo, w.fdMapsInfo.offset, sizeof m.mdFDMapsInfo);
    m.mdFDMapBytes = w.fdMapBytes;
    // The first pair is the detector's source size and the second the PRE output size.
    m.mdFDPreOut[0] = w.fdSrc[0], m.mdFDPreOut[1] = w.fdSrc[1];
    m.mdFDPreOut[2] = w.fdPreOut[0], m.mdFDPreOut[3] = w.fdPreOut[1];
    m.mdFDMapW = w.fdMap[0], m.mdFDMapH = w.fdMap[1];
    m.mdFDPreId = w.fdPreId;
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDPreOut), m.mdFDPreOut, sizeof m.mdFDPreOut);
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDMapW), &m.mdFDMapW, sizeof m.mdFDMapW);
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDMapH), &m.mdFDMapH, sizeof m.mdFDMapH);
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDPreId), &m.mdFDPreId, sizeof m.mdFDPreId);
    MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDMapBytes), &m.mdFDMapBytes, sizeof m.mdFDMapBytes);
  }
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdFDMapsInfo), w.fdMapsInfo.offset, sizeof m.mdFDMapsInfo);
}

// Makes the vision output straight from the raw frame. It doesn't check the channel itself;
// VisionSetup has done so before calling.
void CAlgoControlWendo::VisionRawResize(unsigned long ch, sAlgoFrameMetaWendo const& m) {
  sAlgoWendoCh& w = mW[ch];
  IAlgoVisionDriver* v = w.engine ? w.engine->Vision(w.drv[kDrvVisStats]) : nullptr;
  uint32_t const W = m.mdFrameWidth2, H = m.mdFrameHeight2, outW = w.visRawOut[0], outH = w.visRawOut[1];
  // A zero size leaves the vision output off.
  if (!v || !W || !H || !outW || !outH) {
    w.visOn = 0;
    return;
  }
  v->InputConfig(static_cast<uint16_t>(W), static_cast<uint16_t>(H), m.mdFirstPixel);
  v->PDPEnable(false);
  v->GlobalLutConfig(false);
  v->VNFEnable(false);
  v->MMSEnable(false);
  // The largest centred crop of the output's aspect, on even pixels.
  float const r = std::fmin(static_cast<float>(W) / outW, static_cast<float>(H) / outH);
  // Held to the input: in single precision r x out can round past a size
  // near 2^32.
  auto within = [](double v, uint32_t limit) { return v < limit ? static_cast<uint32_t>(v) : limit; };
  // For 4096x3072 scaled to 1024x512 the smaller ratio is 4, so the crop is 4096x2048 and starts
  // at y = (3072 - 2048) / 2 = 512.
  uint32_t const cropW = within(static_cast<double>(r) * outW, W) & ~1u;
  uint32_t const cropH = within(static_cast<double>(r) * outH, H) & ~1u;
  uint32_t const cropX = ((W - cropW) / 2) & ~1u, cropY = ((H - cropH) / 2) & ~1u;
  float const rx = outW <= cropW ? static_cast<float>(cropW) / outW : static_cast<float>(W) / outW;
  float const ry = outH <= cropH ? static_cast<float>(cropH) / outH : static_cast<float>(H) / outH;
  // An input wider than 4096 is halved horizontally in pre-processing, so the remaining horizontal
  // ratio is half as large when the steps are chosen.
  bool const wide = W > 4096;
  float const hx = wide ? rx / 2 : rx;
  auto steps = [&](float q) -> uint32_t {
    // From 8 upwards each doubling adds a step, to four steps for 64 to 128; above 128 there are
    // none. The force flag turns none into one.
    uint32_t const s = q > 128 ? 0 : q >= 64 ? 4 : q >= 32 ? 3 : q >= 16 ? 2 : q >= 8 ? 1 : 0;
    return w.visForcePrescale && s == 0 ? 1 : s;
  };
  uint32_t const hs = steps(hx), vs = steps(ry);
  v->PreProcessingConfig(0, hs || vs, wide);
  v->PreProcessingLumaCoeffSet(w.visLumaCoeff[0], w.visLumaCoeff[1], w.visLumaCoeff[2]);
  v->PreProcessingScaleFactorSet(static_cast<uint8_t>(hs ? hs - 1 : 0), static_cast<uint8_t>(vs ? vs - 1 : 0));
  v->ResEnable(true);
  v->ResSetMode(1, 1);
  // The resizer works on the pre-scaled image, so its source and crop must shrink by the same
  // steps. For 8192x4096 to 512x256, hx = 8 gives hs = 1 and ry = 16 gives vs = 2. The source
  // becomes 4096x1024, then 2048x1024 after the wide halving, which leaves the resizer a ratio of
  // 4 on both axes.
  uint32_t srcW = W >> hs, x0 = cropX >> hs, cw = cropW >> hs;
  uint32_t const srcH = H >> vs, y0 = cropY >> vs, chh = cropH >> vs;
  if (wide) srcW >>= 1, x0 >>= 1, cw >>= 1;
  v->ResSetSrcSize(srcW, static_cast<uint16_t>(srcH));
  v->ResSetupRes(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(cw), static_cast<float>(chh), outW,
                 outH);
  w.visOn = 1;
  w.visDone = 1;
  w.visOutPipe0[0] = outW, w.visOutPipe0[1] = outH;
  w.visFlag = 0;
}

void CAlgoControlWendo::VisionSetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x) {
  if (!mW || ch >= mChannelCount) return;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo const m = MetaOf(src);
  // The raw resize takes precedence: when it is on, the function returns without reaching the PDE
  // path or publishing windows.
  if (w.visRawResizeOn) {
    IAlgoVisionDriver* v = w.engine ? w.engine->Vision(w.drv[kDrvVisStats]) : nullptr;
    // One exact frame size has fixed settings in place of computed ones. The resizer source of
    // 276x328 is 1104x1312 divided by four on each axis.
    if (w.visRawResizeMode == 1 && m.mdFrameWidth2 == 1104 && m.mdFrameHeight2 == 1312 && v) {
      v->InputConfig(1104, 1312, m.mdFirstPixel);
      v->PDPEnable(false);
      v->GlobalLutConfig(false);
      v->VNFEnable(false);
      v->MMSEnable(false);
      v->PreProcessingConfig(2, 2, false);
      v->PreProcessingLumaCoeffSet(0, 0, 0);
      v->PreProcessingScaleFactorSet(2, 2);
      v->ResEnable(true);
      v->ResSetMode(0, 0);
      v->ResSetSrcSize(276, 328);
      v->ResSetupResFixed(0, 0, 83968, 83968, 51150, 51150, 216, 256);
      w.visOn = 1;
      w.visDone = 1;
      w.visOutPipe0[0] = 216, w.visOutPipe0[1] = 256;
      w.visFlag = 0;
      return;
    }
    VisionRawResize(ch, m);
    return;
  }
  // The processing-window path: the PDE output of the frame's path.
  bool const still = FrameKind(x) == 2;
  if (!w.pdePathEnable[still ? 1 : 0] || m.mdFullFrameWarp) return;
  if (ch == 0 && m.mdToneCurveFreeze) {
    // This replaces the channel's stored limits and warp switch, not local values, so they also
    // hold for later frames until something sets them again. It has to come before PDEOutputLimits
    // reads them.
    w.pdeMaxSize = {1152, 864, 648};
    w.pdeGDC = 0;
  }
  w.pdeGDCUsed = 0;
  w.pdeSelfInput = 0;
  uint32_t limW = 0, limH = 0;
  PDEOutputLimits(w, &limW, &limH);
  uint32_t width = 0, height = 0, config = 1;
  bool p = false;
  // These frames use the scaler's own input as the PDE input, so p stays false and PDESetup takes
  // pipeline 0 without programming the main scaler.
  if (ch == 1 || w.inPass) {
    width = w.besInWidth, height = w.besInHeight;
    config = 0;
    w.pdeSelfInput = 1;
  } else if (w.outputEnable[0]) {
    // Output 0 already supplies the image, extra lines included, so the main scaler is needed only
    // when the output is warped. Output 0 is tested before output 1 here, the reverse of
    // PDEOutputLimits.
    width = w.besOutWidth[0];
    height = static_cast<uint32_t>(w.besOutExtraLines[0]) + w.besOutHeight[0];
    p = w.pdeGDC != 0;
  } else if (w.outputEnable[1]) {
    if (ch == 4) {
      width = mPDEChannel4Size[0], height = mPDEChannel4Size[1];
    } else {
      width = w.besCrop[1].width / 4, height = w.besCrop[1].height / 4;
      // A quarter-size image no wider than the limit would have to be enlarged by the resizer, so
      // the main scaler makes the output directly. With a limit of 1152, a 4000 wide crop gives
      // 1000 and takes pipeline 1; an 8000 wide one gives 2000 and takes pipeline 0.
      p = w.pdeGDC || width <= w.pdeMaxSize.width;
    }
  } else {
    sBTRect r;
    if (m.mdOutputMode == 2 || m.mdOutputMode == 3) {
      r = BT(w.clrProcCrop[2]);
    } else {
      sAlgoRect const vis{m.mdVisRect[0], m.mdVisRect[1], static_cast<uint32_t>(m.mdVisRect[2]),
                          static_cast<uint32_t>(m.mdVisRect[3])};
      r = AlgoMapRect(ch, 0, 5, BT(vis), m.base.tm.frame, still);
    }
    width = r.width / 4, height = r.height / 4;
    p = w.pdeGDC || width <= w.pdeMaxSize.width;
  }
  w.pdePipeline = p;
  sProcWindowRect rects[CProcWindowService::kCrops] = {};
  sProcWindowSize sizes[CProcWindowService::kSizes] = {};
  // The result is not used. If PDESetup leaves early, the arrays stay zeroed and are still
  // published below.
  PDESetup(ch, src, dst, x, width, height, p, rects, sizes);
  if (CProcWindowService* pw = CProcWindowService::instance)
    pw->ProcWindowSet(ch, m.base.tm.frame, rects, sizes, true, kPWCropMask, kPWSizeMask, config, p, w.sbsEnable != 0,
                      w.visFlag != 0, true, true);
}

// Returns 1 only when pipeline 0 has been set up completely. Pipeline 1 returns 0 even when it
// succeeds, and marks itself through pdeActive instead, so 0 must not be read as failure.
uint32_t CAlgoControlWendo::PDESetup(unsigned long ch, CBuffer* src, CBuffer* dst, sFrameExtraInfo* x, uint32_t width,
                                     uint32_t height, bool useBES, sProcWindowRect* rects, sProcWindowSize* sizes) {
  if (!mW || ch >= mChannelCount || !rects || !sizes) return 0;
  sAlgoWendoCh& w = mW[ch];
  sAlgoFrameMetaWendo m = MetaOf(src);
  bool const still = FrameKind(x) == 2;
  unsigned const path = still ? 1 : 0;
  uint32_t const frame = m.base.tm.frame;
  IAlgoVisionDriver* v = w.engine ? w.engine->Vision(w.drv[kDrvVisStats]) : nullptr;
  IAlgoBESDriver* b = w.bes;
  w.pdeActive = 0;
  // 1. The output limits; an empty output or an input the pipe cannot
  // take leaves the path off for this frame.
  uint32_t limW = 0, limH = 0;
  PDEOutputLimits(w, &limW, &limH);
  if (!limW || !limH || !width || !height || width > kPDEMaxInWidth || height > kPDEMaxInHeight) {
    w.visOn = 0;
    return 0;
  }
  sBTRect const vis{m.mdVisRect[0] < 0 ? 0u : static_cast<uint32_t>(m.mdVisRect[0]),
                    m.mdVisRect[1] < 0 ? 0u : static_cast<uint32_t>(m.mdVisRect[1]),
                    static_cast<uint32_t>(m.mdVisRect[2]), static_cast<uint32_t>(m.mdVisRect[3])};
  bool const mapped = ch == 0 || ch == 1 || ch == 4;
  sBTRect const scalerSource = BT(w.outputEnable[1] ? w.besCrop[1] : w.clrProcCrop[2]);
  sBTRect rect;
  if (!useBES) {
    // 2. Pipeline 0: the vision rectangle in the PDE input.
    if (v) v->SetPipe0SrcFrame(width, height);
    w.visOn = w.pdePathEnable[path];
    w.visFlag = 0;
    if (!w.pdeSelfInput) {
      rect = mapped ? AlgoMapRect(ch, 0, w.outputEnable[0] ? 6 : 5, vis, frame, still) : vis;
      if (!w.outputEnable[0]) rect = Quarter(rect);
    } else if (mapped) {
      rect = AlgoMapRect(ch, 0, 5, vis, frame, still);
    } else if (ch == 2) {
      sAlgoRect const& crop = w.outputEnable[0] ? w.besCrop[0] : w.outputEnable[1] ? w.besCrop[1] : w.clrProcCrop[2];
      rect = AlgoMapRect(ch, 5, 1, BT(crop), frame, still);
    } else {
      rect = vis;
    }
  } else {
    // 3. Pipeline 1: the main scaler needs an image at least as large as
    // the limits (the frame's processed size; for a frame without one, the
    // crop the scaler reads).
    uint32_t const pw = w.processedWidth ? w.processedWidth : scalerSource.width;
    uint32_t const ph = w.processedHeight ? w.processedHeight : scalerSource.height;
    // Called for its effect on the path's enable, which the check in step 4 then reads.
    PDEInputLargeEnough(ch, pw, ph, limW, limH, path);
    rect = mapped ? AlgoMapRect(ch, 0, 5, scalerSource, frame, still) : scalerSource;
  }
  // 4. What the frame's metadata and the host get of the PDE path.
  if (!w.pdePathEnable[path]) return 0;
  // Changes only what is reported to the metadata and the host; the windows and the hardware below
  // keep using rect.
  sBTRect const shown = m.mdToneCurveFreeze
                            ? BT(w.outputEnable[1] ? w.besCrop[1] : w.outputEnable[0] ? w.besCrop[0] : w.clrProcCrop[2])
                            : rect;
  uint16_t const eight[8] = {Low16(shown.x), Low16(shown.y), Low16(shown.width), Low16(shown.height),
                             Low16(vis.x),   Low16(vis.y),   Low16(vis.width),   Low16(vis.height)};
  std::memcpy(m.mdPDERect, eight, sizeof m.mdPDERect);
  std::memcpy(m.mdPDEVisRect, eight + 4, sizeof m.mdPDEVisRect);
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdPDERect), m.mdPDERect, sizeof m.mdPDERect);
  MetaWriteBack(src, offsetof(sAlgoFrameMetaWendo, mdPDEVisRect), m.mdPDEVisRect, sizeof m.mdPDEVisRect);
  // 6. The host's PDE section: the eight values from byte 4, bit 0 of the
  // second half-word marks them (only a section that holds them all).
  hostmeta::CHostMetaView const host = HostMetaOf(dst);
  // Asks for 20 bytes: four leading bytes and eight 16-bit values at offsets 4 to 18. The flag
  // word is read first and written back with bit 0 added, so its other bits survive.
  if (host.Section(hostmeta::kPDE, 4 + sizeof eight)) {
    for (unsigned i = 0; i < 8; ++i) host.Write<uint16_t>(hostmeta::kPDE, 4 + 2 * i, eight[i]);
    uint16_t flags = 0;
    host.Read<uint16_t>(hostmeta::kPDE, 2, &flags);
    host.Write<uint16_t>(hostmeta::kPDE, 2, static_cast<uint16_t>(flags | 1));
  }
  HostRefusals(ch, host);
  // 7. The frame's processing windows.
  sProcWindowSize const limits{limW, limH};
  rects[kPWVisCrop] = PW(rect);
  sizes[kPWVisSize] = limits;
  // Pipeline 1 cuts rect out itself, while in pipeline 0 the PDE output is the whole limit-sized
  // image the resizer delivers.
  rects[kPWPDECrop] = useBES ? PW(rect) : sProcWindowRect{0, 0, limW, limH};
  sizes[kPWPDESize] = limits;
  if (!useBES) {
    // 8. Pipeline 0: pre-scale, then the resizer down to the limits.
    uint32_t sx = 0, sy = 0;
    PDEPreScaleSteps(width, height, limW, limH, &sx, &sy);
    // The resizer sees the image after pre-scaling, so the rectangle shrinks by the same sx and sy
    // as the source size passed to ResSetSrcSize.
    sAlgoRect const shifted{static_cast<int32_t>(rect.x) >> sx, static_cast<int32_t>(rect.y) >> sy, rect.width >> sx,
                            rect.height >> sy};
    if (v) {
      v->PDPEnable(false);
      v->PreProcessingScaleFactorSet(static_cast<uint8_t>(sx), static_cast<uint8_t>(sy));
      v->PreProcessingConfig(2, sx || sy, false);
      v->GlobalLutConfig(false);
      v->ResEnable(true);
      v->ResSetMode(1, 1);
    }
    w.visResIn = shifted;
    w.visResOut = {0, 0, limW, limH};
    sBTRect const out{0, 0, limW, limH};
    uint32_t const key = GetKeySubsampleFactor(&out, &w.visParam);
    w.keyOutSize[0] = limW >> key, w.keyOutSize[1] = limH >> key;
    if (v) {
      v->ResSetSrcSize(width >> sx, static_cast<uint16_t>(height >> sy));
      v->ResSetupRes(static_cast<float>(shifted.x), static_cast<float>(shifted.y), static_cast<float>(shifted.width),
                     static_cast<float>(shifted.height), limW, limH);
    }
    w.visDone = 1;
    w.visOutPipe0[0] = limW, w.visOutPipe0[1] = limH;
    // Skipped when output 0 or the pass's own input already provides the image, since nothing has
    // to be produced then.
    if (!w.outputEnable[0] && !w.pdeSelfInput && b) {
      // The main scaler makes the PDE input from the streamed image.
      b->EnableScaler(true, 0);
      b->SetScalerVertNumTap(8, 0);
      b->SetScalerCropStart(scalerSource.x, scalerSource.y, 0);
      b->SetOutputPictureSizeFormat(scalerSource.width, scalerSource.height, width, height, 0, 4, 0, 0, 0, true, 0, 16,
                                    false);
      if (ch == 4 && w.pdeGDC && w.engine) {
        w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, 28);
        UpdateGDCMetaInfo(4, m, RectOfBT(scalerSource), width, height);
      }
    }
    return 1;
  }
  // 9. Pipeline 1: the main scaler makes the PDE output itself.
  w.visOutPipe0[0] = limW, w.visOutPipe0[1] = limH;
  w.pdeActive = 1;
  if (!b) return 0;
  b->EnableScaler(true, 0);
  b->SetScalerVertNumTap(8, 0);
  b->SetScalerCropStart(rect.x, rect.y, 0);
  b->SetOutputPictureSizeFormat(rect.width, rect.height, limW, limH, 0, 4, 0, 0, 0, true, 0, 16, false);
  if (ch == 4 && w.pdeGDC && !w.outputEnable[0] && w.engine) {
    w.engine->PipeSelSet(IAlgoEngineWendo::kBaseShadow, 15, 28);
    UpdateGDCMetaInfo(4, m, RectOfBT(rect), limW, limH);
    return 0;
  }
  // Channel 0's warped PDE output from its lens's correction table.
  if (ch == 0 && w.pdeGDC && mDist && PDEWarp(w, b, mDist->PairDriver(0), rect, limW, limH)) return 0;
  // Reached when no warp applies, and also when PDEWarp fails after it has switched the warp on,
  // so the scaler never runs without a mesh.
  b->EnableGDC(false, 0);
  return 0;
}

// Builds the correction mesh for one frame and returns true only with a valid mesh held in the
// channel. The channel owns the mesh buffer until the next call releases it; on failure the
// pointer is null and the caller must switch the warp off.
bool CAlgoControlWendo::PDEWarp(sAlgoWendoCh& w, IAlgoBESDriver* b, CDistDrv* drv, sBTRect const& crop,
                                uint32_t outW, uint32_t outH) {
  // Channel 0 is lens 1 (dst) of lens pair 0.
  constexpr uint32_t kLens = 1;
  if (!drv) return false;
  // Narrower outputs take a larger value: 511 gives 3, 512 gives 2, 1152 gives 1 and 2048 gives 0.
  uint32_t const quib = outW < 512 ? 3 : outW < 1024 ? 2 : outW < 2048 ? 1 : 0;
  uint8_t const shift = static_cast<uint8_t>(b->RadScaleQuibToTovra(quib));
  // The static table, taken once and again whenever the driver has a new
  // one for the lens.
  if (!w.pdeGDCStaticHeld || DistNewStaticTable(drv, kLens)) {
    uint32_t radius = 0;
    if (DistStaticTable(drv, kLens, w.pdeGDCStatic, &radius) != 0) {
      // Clearing the held flag makes the next call try again, and the driver is told the table was
      // taken only after a successful copy.
      w.pdeGDCStaticHeld = 0;
      return false;
    }
    DistStaticTableDone(drv, kLens);
    w.pdeGDCStaticRadius = radius;
    w.pdeGDCStaticHeld = 1;
  }
  // The old mesh goes back before a new one is requested, so the channel never holds two. Size and
  // validity are reset at once because the failure exits below rely on them being 0.
  if (w.pdeMeshBuf) w.pdeMeshBuf->Release(false, false);
  w.pdeMeshBuf = mWarperPool ? mWarperPool->Get(0) : nullptr;
  w.pdeMeshSize = 0;
  w.pdeMeshValid = 0;
  if (!w.pdeMeshBuf || !w.pdeMeshBuf->Data(0)) {
    ALGO_ERR("can not get mesh buffer");
    if (w.pdeMeshBuf) w.pdeMeshBuf->Release(false, false);
    w.pdeMeshBuf = nullptr;
    return false;
  }
  double cx = 0, cy = 0;
  DistLensCentre(drv, kLens, &cx, &cy);
  IAlgoBESDriver::sGDCTable table;
  std::memcpy(table.v, w.pdeGDCStatic, sizeof table.v);
  b->EnableGDC(true, 0);
  uint32_t const capacity = w.pdeMeshBuf->Size(0);
  uint32_t size = 0;
  // The lens centre is passed in sixteenths of a pixel, so 960.5 becomes 15368. The call reports
  // the bytes it needs through size, which is checked against the capacity before the mesh is
  // marked valid.
  b->SetGDCM3Buffer(w.pdeMeshBuf->Data(0), capacity, &size, static_cast<int32_t>(cx * 16),
                    static_cast<int32_t>(cy * 16), shift, &table, crop, outW, outH);
  uint32_t a[12] = {};
  a[3] = 7, a[7] = 0, a[8] = 1, a[10] = 3, a[11] = 0;
  b->SetupWarpConfig(a);
  if (size == 0 || size > capacity) {
    // No mesh: released, and the warp is switched off by the caller.
    w.pdeMeshBuf->Release(false, false);
    w.pdeMeshBuf = nullptr;
    return false;
  }
  w.pdeMeshSize = size;
  w.pdeMeshValid = 1;
  w.pdeGDCUsed = 1;
  return true;
}
