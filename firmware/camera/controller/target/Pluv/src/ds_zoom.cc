// Zoom, scaler sizing and crops, and the output and processing settings of
// the dual-stream controller: the channel-level steps around the pure
// geometry of camera/ds_geometry.h.
#include <cstdio>
#include <cstring>

#include "camera/ds_controller_pluv.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer_pool_dynamic.h"

#define PLUV_ERR(...) \
  do { if (debugLevel >= 10) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__); } while (0)

using dsgeo::sZoomInput;
using dsgeo::sZoomResult;

namespace {

uint16_t Rd16(uint8_t const* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

uint16_t Clamp16(uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); }

}  // namespace

sZoomInput CDSControllerPluv::ZoomInput(unsigned long c) {
  sZoomInput in;
  sDSCChannelInfo* r = Channel(c);
  if (!r) return in;
  sDSCChannelInfoPluv const& p = pluv[c];
  sMaxZoomFactor z{};
  ComputeMaxZoomFactor(c, &z);
  in.limits = {z.feX, z.feY, z.out0X, z.out1X, z.out0Y, z.out1Y, z.overall, z.out0, z.out1, z.fe};
  in.option = p.cropOption;
  in.captureWidth = r->captureSize[0];
  in.captureHeight = r->captureSize[1];
  in.fesSizeSet = p.fesSizeSet;
  in.fesCropCopy = p.fesCropCopy;
  in.fesOutWidth = p.fesOutWidth;
  in.fesOutHeight = p.fesOutHeight;
  for (int n = 0; n < 2; ++n) {
    in.besInput[n] = p.besInput[n];
    if (!in.besInput[n].width) in.besInput[n] = {0, 0, r->scalerInputSize[n][0], r->scalerInputSize[n][1]};
  }
  for (int n = 0; n < 3; ++n) {
    in.outWidth[n] = r->outputConfig[n].width;
    in.outHeight[n] = r->outputConfig[n].height;
  }
  in.outEnabled[0] = r->outputEnable[sDSCChannelInfo::kOutputConfigured0];
  in.outEnabled[1] = r->outputEnable[sDSCChannelInfo::kOutputConfigured1];
  in.outEnabled[2] = p.outEnabled[2];
  in.yccCrop = p.yccCrop;
  in.region1 = p.region1;
  in.region2 = p.region2;
  in.region1Set = p.region1Set;
  in.region2Set = p.region2Set;
  in.currentFesCrop = p.fesCrop;
  in.yccCompression = p.yccCompression;
  in.verticalSecondStageOff = p.verticalSecondStageOff;
  in.dualRescale = p.dualRescale;
  in.auxCascade = p.auxSclCascade;
  // The sensor's tuning gives the largest FES crop origins for the
  // factor the mapping's limits leave.
  if (Has("CTuningParamService", c)) {
    in.originLimit = &CDSControllerPluv::TuningOriginLimit;
    in.originContext = this;
    in.originChannel = static_cast<uint32_t>(c);
  }
  return in;
}

void CDSControllerPluv::TuningOriginLimit(void* context, uint32_t c, uint32_t f, uint32_t* ox, uint32_t* oy) {
  auto* self = static_cast<CDSControllerPluv*>(context);
  sDSCChannelInfo* r = self ? self->Channel(c) : nullptr;
  if (!r || !ox || !oy) return;
  // The sensor configuration, the sensor's width and height and the
  // factor; the two limits come back as x | y << 16.
  uint64_t const limits =
      self->Port("CTuningParamService", "MaxFesOriginGet",
                 {c, self->pluv[c].sensorConfig, r->sensorFrameRect.width, r->sensorFrameRect.height, f});
  *ox = static_cast<uint32_t>(limits & 0xFFFF);
  *oy = static_cast<uint32_t>((limits >> 16) & 0xFFFF);
}

int CDSControllerPluv::ApplyZoomFactor(unsigned long c, uint16_t const factors[3], bool, bool flag,
                                       uint16_t const* cropValues, bool perOutput) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || !factors) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  sZoomParam z;
  z.sequence = ++p.zoomSequence;
  if (cropValues) {
    z.cropValues[0] = cropValues[0];
    z.cropValues[1] = cropValues[1];
  }
  sZoomInput const in = ZoomInput(c);
  uint32_t const f3[3] = {factors[0], factors[1], factors[2]};
  sZoomResult const m = perOutput ? dsgeo::MapPerOutputZoomFactor(in, f3, flag) : dsgeo::MapZoomFactor(in, f3[0], flag);
  ZoomRecordFill(r, m, f3, perOutput, &z);
  p.fesCrop = z.fesCrop;
  p.fesCropCopy = p.fesCrop;
  p.besCrop[0] = m.bes[0];
  p.besCrop[1] = m.bes[1];
  if (p.sbs && !p.fesSizeSet) {
    p.fesOutWidth = Clamp16(m.z.width >> p.dualRescale);
    p.fesOutHeight = Clamp16(m.z.height);
  }
  for (int n = 0; n < 3; ++n) p.auxCrop[n] = z.outputCrop[n];
  UpdateFDCrop(r);
  sBTRect const& preview = m.bes[r->previewScaler == 1 ? 1 : 0];
  lastZoom = z;
  ports->Send("CICBase", "ZoomUpdate", {c}, &z, sizeof z);
  return StatZoomUpdate(c, preview);
}

void CDSControllerPluv::ZoomRecordFill(sDSCChannelInfo const* r, sZoomResult const& m, uint32_t const f3[3],
                                       bool perOutput, sZoomParam* z) const {
  sDSCChannelInfoPluv const& p = pluv[r->channel];
  z->fesCrop = {m.c1.x + m.c2.x, m.c1.y + m.c2.y, m.c2.width, m.c2.height};
  z->besCrop[0] = m.bes[0];
  z->besCrop[1] = m.bes[1];
  for (int n = 0; n < 3; ++n) {
    uint32_t const f = perOutput ? f3[n] : f3[0];
    uint32_t const w = r->outputConfig[n].width, h = r->outputConfig[n].height;
    dsgeo::OutputZoomCrop(w, f, &z->outputCrop[n].x, &z->outputCrop[n].width);
    dsgeo::OutputZoomCrop(h, f, &z->outputCrop[n].y, &z->outputCrop[n].height);
  }
  // The statistics window: the preview crop's part given by the record's
  // region (thousandths: x and y after the two cell counts, then width and
  // height), aligned down to 4, kept inside the capture.
  sBTRect const& preview = m.bes[r->previewScaler == 1 ? 1 : 0];
  sBTRect& s = z->statWindow;
  uint32_t const W = r->captureSize[0], H = r->captureSize[1];
  s.x = dsgeo::Min(preview.x + dsgeo::Div(static_cast<uint64_t>(preview.width) * p.statGrid[2], 1000), W) & ~3u;
  s.y = dsgeo::Min(preview.y + dsgeo::Div(static_cast<uint64_t>(preview.height) * p.statGrid[3], 1000), H) & ~3u;
  s.width = dsgeo::Min(dsgeo::Div(static_cast<uint64_t>(preview.width) * p.statWindow[0], 1000), W - s.x) & ~3u;
  s.height = dsgeo::Min(dsgeo::Div(static_cast<uint64_t>(preview.height) * p.statWindow[1], 1000), H - s.y) / 24 * 24;
}

int CDSControllerPluv::ProcessZoomCommand(uint8_t* q, uint32_t length, bool flag) {
  if (!q || length < 16) return -1;
  uint32_t const word = Rd32(q + 8);
  uint32_t const factor = Rd32(q + 12);
  bool const pair = (word >> 31) & 1u;
  unsigned long const c = word & 0xFFFF;
  if (!pair && c >= ChannelCount()) return -1;
  if (pair && ChannelCount() < 2) return -1;
  uint16_t const f = Clamp16(factor < dsgeo::kZoom1x ? dsgeo::kZoom1x : factor);
  uint16_t perChannel[2] = {f, f};
  uint16_t crops[2] = {};
  unsigned long const first = pair ? 0 : c, last = pair ? 1 : c;
  if (pair) {
    uint32_t const D = pluv[pair ? 0 : c].fovRatio;
    uint32_t const second = dsgeo::PairedZoomFactor(f, D);
    unsigned long const mappedFirst = second <= dsgeo::kZoom1x ? 0 : 1;
    uint32_t const mf = dsgeo::Max(mappedFirst == 0 ? f : second, dsgeo::kZoom1x);
    sZoomInput const in = ZoomInput(mappedFirst);
    sZoomResult const m = dsgeo::MapZoomFactor(in, mf, flag);
    for (int k = 0; k < 2; ++k) {
      uint32_t const rfx = dsgeo::Div(static_cast<uint64_t>(in.fesCropCopy.width) << 10, m.z.width);
      uint32_t const rfy = dsgeo::Div(static_cast<uint64_t>(in.fesCropCopy.height) << 10, m.z.height);
      uint32_t const rkx = dsgeo::Div(static_cast<uint64_t>(in.besInput[k].width) << 10, m.bes[k].width);
      uint32_t const rky = dsgeo::Div(static_cast<uint64_t>(in.besInput[k].height) << 10, m.bes[k].height);
      uint64_t const vx = (512 + static_cast<uint64_t>(rfx) * rkx) >> 10, vy = (512 + static_cast<uint64_t>(rfy) * rky) >> 10;
      uint64_t v = vx < vy ? vx : vy;
      if (second > dsgeo::kZoom1x) v = (v * D) >> 10;
      crops[k] = Clamp16(static_cast<uint32_t>(v > 0xFFFF ? 0xFFFF : v));
    }
    perChannel[1] = Clamp16(second);
  }
  int status = 0;
  for (unsigned long ch = first; ch <= last; ++ch) {
    uint16_t const fc = perChannel[ch - first];
    sDSCChannelInfoPluv& p = pluv[ch];
    if (channels[ch].channelStarted) {
      uint16_t const fs[3] = {fc, fc, fc};
      status = ApplyZoomFactor(ch, fs, false, flag, pair ? crops : nullptr, false);
    } else {
      p.zoomFactor[0] = p.zoomFactor[1] = p.zoomFactor[2] = fc;
      p.cropRequest = 0;
      if (pair) {
        p.cropValues[0] = crops[0];
        p.cropValues[1] = crops[1];
      }
    }
    if (CProcWindowService::instance)
      ZoomWindowsRecord(ch, dsgeo::MapZoomFactor(ZoomInput(ch), dsgeo::Max(fc, dsgeo::kZoom1x), flag), 95, fc);
    if (printEnabled) CLogger::Print("[%s] CH = %d  Set Zoom factor [%.2f]\n", Name(), static_cast<int>(ch), fc / 1024.0);
  }
  return status;
}

int CDSControllerPluv::Set1xZoomFactor(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t const W = r->captureSize[0], H = r->captureSize[1];
  p.auxCrop[0] = p.auxCrop[1] = {0, 0, W, H};
  p.fesCrop = {0, 0, W >> p.dualRescale, H};
  p.fesCropCopy = p.fesCrop;
  p.besCropCopy[0] = p.besInput[0];
  p.besCropCopy[1] = p.besInput[1];
  p.zoomFactor[0] = p.zoomFactor[1] = p.zoomFactor[2] = 1024;
  ports->Send("CICBase", "Zoom1xFESCropSet", {c}, &p.fesCrop, sizeof p.fesCrop);
  ports->Send("CAlgoControlBESProc", "Zoom1xCropSet", {c, 0}, &p.besInput[0], sizeof(sBTRect));
  return static_cast<int>(ports->Send("CAlgoControlBESProc", "Zoom1xCropSet", {c, 1}, &p.besInput[1], sizeof(sBTRect)));
}

namespace {
sProcWindowRect WindowOf(sBTRect const& r) {
  return {static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height};
}
}  // namespace

void CDSControllerPluv::ProcWindowRequest(sDSCChannelInfo const* r,
                                          sProcWindowRect (&crops)[CProcWindowService::kCrops],
                                          sProcWindowSize (&sizes)[CProcWindowService::kSizes]) {
  CDSController::ProcWindowRequest(r, crops, sizes);
  if (r->channel >= ChannelCount()) return;
  sDSCChannelInfoPluv const& p = pluv[r->channel];
  if (p.fesCrop.width && p.fesCrop.height) crops[2] = WindowOf(p.fesCrop);
  if (p.fesOutWidth && p.fesOutHeight) sizes[1] = {p.fesOutWidth, p.fesOutHeight};
  for (unsigned long k = 0; k < 2; ++k)
    if (p.besCrop[k].width && p.besCrop[k].height) crops[3 + k] = WindowOf(p.besCrop[k]);
  crops[6] = WindowOf(p.yccCrop);
  if (p.yccCaptureCropSet) crops[7] = WindowOf(p.yccCaptureCrop);
}

void CDSControllerPluv::ProcWindowsRecord(unsigned long c, uint32_t cropMask, uint32_t sizeMask) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || !CProcWindowService::instance) return;
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize sizes[CProcWindowService::kSizes];
  ProcWindowRequest(r, crops, sizes);
  ProcWindowRecord(r, crops, sizes, cropMask, sizeMask, WindowFlags(c));
}

void CDSControllerPluv::ZoomWindowsRecord(unsigned long c, sZoomResult const& m, uint32_t cropMask,
                                          uint32_t outputFactor) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || !CProcWindowService::instance) return;
  sProcWindowRect crops[CProcWindowService::kCrops];
  sProcWindowSize sizes[CProcWindowService::kSizes];
  ProcWindowRequest(r, crops, sizes);
  crops[0] = WindowOf(m.c1);
  crops[1] = WindowOf(m.c2);
  crops[2] = WindowOf(m.z);
  crops[3] = WindowOf(m.bes[0]);
  crops[4] = WindowOf(m.bes[1]);
  crops[6] = WindowOf(m.ycc);
  sBTRect out0;
  dsgeo::OutputZoomCrop(r->outputConfig[0].width, outputFactor, &out0.x, &out0.width);
  dsgeo::OutputZoomCrop(r->outputConfig[0].height, outputFactor, &out0.y, &out0.height);
  crops[14] = WindowOf(out0);
  ProcWindowRecord(r, crops, sizes, cropMask, 0, WindowFlags(c));
}

void CDSControllerPluv::ProcessMulitCamZoomCommand(uint8_t const* q, bool const* selectors) {
  // u16 count at 8, 8-byte entries {channel, BES, auxiliary, YCC} from 10.
  if (!q) return;
  uint32_t const count = Rd16(q + 8);
  if (count > 6) {
    PLUV_ERR("[%s] multi-camera zoom of %u entries refused\n", Name(), count);
    return;
  }
  sSyncGroupZoomFactor groups[3];  // the other channels, channel 4, channels 2 and 3
  uint32_t bootArg16 = static_cast<uint32_t>(Port("CEnvironment", "BootArgGet", {16}));
  for (uint32_t e = 0; e < count; ++e) {
    uint8_t const* entry = q + 10 + 8 * e;
    unsigned long const c = Rd16(entry);
    if (c >= ChannelCount()) {
      PLUV_ERR("[%s] multi-camera zoom entry %u: channel %lu refused\n", Name(), e, c);
      continue;
    }
    uint16_t f[3];
    for (int k = 0; k < 3; ++k) f[k] = static_cast<uint16_t>(dsgeo::Max(Rd16(entry + 2 + 2 * k), dsgeo::kZoom1x));
    sDSCChannelInfoPluv& p = pluv[c];
    p.pendingMultiCamZoom = 1;
    p.multiCamEntry[0] = static_cast<uint16_t>(c);
    for (int k = 0; k < 3; ++k) p.multiCamEntry[1 + k] = f[k];
    int const g = (c == 2 || c == 3) ? 2 : (c == 4 && (bootArg16 & 2u)) ? 1 : 0;
    sSyncGroupZoomFactor& group = groups[g];
    if (group.count >= sSyncGroupZoomFactor::kMembers) {
      PLUV_ERR("[%s] multi-camera zoom: a group holds four channels, channel %lu left out\n", Name(), c);
      continue;
    }
    sSyncGroupZoomFactor::sMember& member = group.members[group.count++];
    member.channel = static_cast<uint16_t>(c);
    std::memcpy(member.factors, f, sizeof f);
    member.selector = selectors ? selectors[e] : 0;
  }
  for (sSyncGroupZoomFactor const& group : groups)
    if (group.count) ProcessSyncGroupZoomCommand(group);
}

bool CDSControllerPluv::SyncGroupValid(sSyncGroupZoomFactor const& group) const {
  if (!group.count || group.count > sSyncGroupZoomFactor::kMembers) return false;
  for (unsigned m = 0; m < group.count; ++m)
    if (group.members[m].channel >= ChannelCount()) return false;
  return true;
}

int CDSControllerPluv::ProcessSyncGroupZoomCommand(sSyncGroupZoomFactor const& group) {
  if (!SyncGroupValid(group)) return -1;
  sZoomResult mapped[sSyncGroupZoomFactor::kMembers];
  int const status = ApplySynchronziedZoomFactor(group, mapped);
  for (unsigned m = 0; m < group.count; ++m) {
    sSyncGroupZoomFactor::sMember const& member = group.members[m];
    unsigned long const c = member.channel;
    sDSCChannelInfoPluv& p = pluv[c];
    if (!channels[c].channelStarted) {
      std::memcpy(p.zoomFactor, member.factors, sizeof p.zoomFactor);
      p.cropRequest = 1;
    }
    if (CProcWindowService::instance) ZoomWindowsRecord(c, mapped[m], 0x405F, member.factors[0]);
    if (printEnabled)
      CLogger::Print("[%s] CH = %d  Set multi-cam zoom factor [BES %.2f AUX %.2f YCC %.2f]\n", Name(),
                     static_cast<int>(c), member.factors[0] / 1024.0, member.factors[1] / 1024.0,
                     member.factors[2] / 1024.0);
  }
  return status;
}

int CDSControllerPluv::ApplySynchronziedZoomFactor(sSyncGroupZoomFactor const& group, sZoomResult* mapped) {
  if (!SyncGroupValid(group)) return -1;
  // All members change at the same frame: one record to the capture.
  struct sEntry {
    uint32_t channel;
    sZoomParam zoom;
  } entries[sSyncGroupZoomFactor::kMembers];
  for (unsigned m = 0; m < group.count; ++m) {
    unsigned long const c = group.members[m].channel;
    uint16_t const* f = group.members[m].factors;
    uint32_t const f3[3] = {f[0], f[1], f[2]};
    sZoomResult const r = dsgeo::MapPerOutputZoomFactor(ZoomInput(c), f3, false);
    if (mapped) mapped[m] = r;
    entries[m].channel = static_cast<uint32_t>(c);
    entries[m].zoom.sequence = ++pluv[c].zoomSequence;
    ZoomRecordFill(&channels[c], r, f3, true, &entries[m].zoom);
  }
  return static_cast<int>(ports->Send("CICBase", "MultiCamZoomUpdate", {group.count}, entries,
                                      static_cast<uint32_t>(group.count * sizeof(sEntry))));
}

// Scaler sizing.

dsgeo::sFesRequest CDSControllerPluv::FesRequest(unsigned long c) {
  dsgeo::sFesRequest q;
  sDSCChannelInfo* r = Channel(c);
  if (!r) return q;
  sDSCChannelInfoPluv const& p = pluv[c];
  q.bes0 = p.request[0];
  q.bes1 = p.request[1];
  q.ycc = p.request[2];
  q.bes0Set = p.requestSet[0];
  q.bes1Set = p.requestSet[1];
  q.yccSet = p.requestSet[2];
  q.refCrop = p.refFesCrop;
  q.refOutWidth = p.refFesOutWidth;
  q.refOutHeight = p.refFesOutHeight;
  q.region1 = p.region1;
  q.region2 = p.region2;
  q.region1Set = p.region1Set;
  q.region2Set = p.region2Set;
  q.sensorWidth = r->sensorFrameRect.width;
  q.sensorHeight = r->sensorFrameRect.height;
  q.sbs = p.sbs;
  q.dualRescale = p.dualRescale;
  return q;
}

int CDSControllerPluv::CropRequestSet(unsigned long c, unsigned kind, sBTRect const& rect) {
  if (!Channel(c) || kind > 2) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  p.request[kind] = rect;
  p.requestSet[kind] = 1;
  p.refFesCrop = p.fesCrop;
  p.refFesOutWidth = p.fesOutWidth;
  p.refFesOutHeight = p.fesOutHeight;
  return 0;
}

int CDSControllerPluv::ApplyFESAdjustment(unsigned long c) {
  if (!Channel(c)) return -1;
  // The requests' reference before the FES changes.
  sDSCChannelInfoPluv& p = pluv[c];
  sBTRect const ref = p.refFesCrop;
  double const sx = p.refFesOutWidth ? static_cast<double>(ref.width) / p.refFesOutWidth : 1.0;
  double const sy = p.refFesOutHeight ? static_cast<double>(ref.height) / p.refFesOutHeight : 1.0;
  int status = OptimizeFESSize(c);
  // The new FES: crop pixels per output pixel (a zero output leaves the
  // request's place unscaled).
  double const nx = p.fesOutWidth ? static_cast<double>(p.fesCrop.width) / p.fesOutWidth : 0.0;
  double const ny = p.fesOutHeight ? static_cast<double>(p.fesCrop.height) / p.fesOutHeight : 0.0;
  // A scaled offset toward zero, held to the s32 range (a host request
  // far outside the reference would overflow the conversion).
  auto const whole = [](double v) -> double {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647.0;
    if (v <= -2147483648.0) return -2147483648.0;
    return static_cast<double>(static_cast<int32_t>(v));
  };
  auto const place = [&](sBTRect const& q, uint32_t xAlign, uint32_t yAlign) {
    double const x = static_cast<double>(ref.x) - p.fesCrop.x + whole(sx * q.x);
    double const y = static_cast<double>(ref.y) - p.fesCrop.y + whole(sy * q.y);
    auto const at = [](double v, double per, uint32_t align) -> uint32_t {
      if (v <= 0 || per <= 0) return 0;
      double const w = v / per;
      return w >= 4294967295.0 ? 0xFFFFFFFFu / align * align : static_cast<uint32_t>(w) / align * align;
    };
    return sBTRect{at(x, nx, xAlign), at(y, ny, yAlign), q.width, q.height};
  };
  for (unsigned long k = 0; k < 2; ++k)
    if (p.requestSet[k]) status |= ProcessBESCropCommand(c, place(p.request[k], 2, 2), k);
  if (p.requestSet[2])
    status |= ProcessYCCCropCommand(c, place(p.request[2], p.yccTileAlign ? 32 : 2, p.yccTileAlign ? 8 : 2));
  return status;
}

void CDSControllerPluv::ComputeSinglePipelineMaxFESOutputSize(unsigned long c, uint32_t* width, uint32_t* height) {
  dsgeo::SinglePipelineMaxFESOutputSize(FesRequest(c), feWidthLimit, feHeightLimit, width, height);
}

int CDSControllerPluv::ProcessYCCCropCommand(unsigned long c, sBTRect const& rect) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x  YCC CROP -> [%d, %d][%d, %d]  original crop = [%d %d %d %d]\n", Name(),
                   static_cast<unsigned>(c), rect.x, rect.y, rect.width, rect.height, p.yccCrop.x, p.yccCrop.y,
                   p.yccCrop.width, p.yccCrop.height);
  if (!dsgeo::Same(rect, p.yccCrop)) {
    p.yccCrop = rect;
    if (!r->channelStarted) {
      ProcWindowsRecord(c, 1u << 6, 0);
      CICBase::ProcWindowSizeSet(c, 5, &rect, nullptr);
    }
  }
  if (r->channelStarted) return 0;
  return static_cast<int>(ports->Send("CAlgoControl", "ClrProcCropSet", {c, 0}, &p.yccCrop, sizeof p.yccCrop));
}

int CDSControllerPluv::ProcessFESSizeCommand(unsigned long c, uint32_t width, uint32_t height) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  // The FES output size is kept in 16 bits: a larger size is refused.
  if (width > 0xFFFF || height > 0xFFFF) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t status = 0;
  p.fesOutWidth = static_cast<uint16_t>(width);
  p.fesOutHeight = static_cast<uint16_t>(height);
  status |= static_cast<uint32_t>(Port("CAlgoControlBayerProc", "FSCLOutputSizeSet", {c, width, height}));
  if (!r->channelStarted)
    status |= static_cast<uint32_t>(Port("CICBase", "FSCLSizeSet",
                                         {c, p.fesCrop.x, p.fesCrop.y, p.fesCrop.width, p.fesCrop.height, width, height}));
  for (unsigned long k = 0; k < 2; ++k) {
    if (p.requestSet[k]) continue;  // a crop the host set keeps its size
    p.besCrop[k].width = p.besInput[k].width = width;
    p.besCrop[k].height = p.besInput[k].height = height;
    status |= static_cast<uint32_t>(ports->Send("CAlgoControlBESProc", "Zoom1xCropSet", {c, k}, &p.besInput[k], sizeof(sBTRect)));
  }
  for (unsigned long k = 0; k < 2; ++k)
    if (!r->outputEnable[k]) {
      r->outputConfig[k].width = width;
      r->outputConfig[k].height = height;
    }
  if (!p.requestSet[2]) p.yccCrop = {0, 0, width, height};  // nor does a YCC crop the host set
  if (p.bufferInputStride && !r->channelStarted) {
    status |= BufferInputConfigure(r);
    status |= YccProcDmaConfigure(r, height, p.bufferInputStride);
  }
  p.fesWidthCopy = static_cast<uint16_t>(width);
  p.fesSizeSet = 1;
  r->outputEnable[sDSCChannelInfo::kFesSizeChanged] = 1;
  ProcWindowsRecord(c, 0, 1u << 1);
  return static_cast<int>(status);
}

uint32_t CDSControllerPluv::YccProcDmaConfigure(sDSCChannelInfo* r, uint32_t height, uint32_t stride) {
  CBufferPoolDynamic* const pool = r->outputPools[6];  // "YCCProcDMA"
  uint64_t const luma = uint64_t{height} * stride, chroma = uint64_t{height / 2} * stride;
  // A plane past the pool's limit is refused, the pool left as it was.
  if (!pool || luma > kMaxPlaneSize) return 0xFFFFFFFFu;
  uint32_t const sizes[2] = {static_cast<uint32_t>(luma), static_cast<uint32_t>(chroma)};
  uint32_t const alignments[2] = {outputAlignment, outputAlignment}, strides[2] = {stride, stride};
  return pool->Configure(2, sizes, alignments, strides) == 0 ? 0 : 0xFFFFFFFFu;
}

int CDSControllerPluv::ProcessFESCropCommand(unsigned long c, sBTRect const& rect) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t status = 0;
  p.fesCrop = rect;
  status |= static_cast<uint32_t>(ports->Send("CAlgoControlBayerProc", "FSCLCropSet", {c}, &rect, sizeof rect));
  p.fesCropCopy = rect;
  status |= static_cast<uint32_t>(ports->Send("CICBase", "Zoom1xFESCropSet", {c}, &rect, sizeof rect));
  if (CProcWindowService* windows = CProcWindowService::instance) {
    windows->FsclEnableSet(c, true, false);
    ProcWindowsRecord(c, 1u << 2, 0);
  }
  if (!r->channelStarted)
    status |= static_cast<uint32_t>(
        Port("CICBase", "FSCLSizeSet", {c, rect.x, rect.y, rect.width, rect.height, p.fesOutWidth, p.fesOutHeight}));
  if (printEnabled)
    CLogger::Print("[%s] CH = 0x%x  FES CROP -> [%d, %d][%d, %d] sensor [%d, %d], FSCL output [%d, %d]\n", Name(),
                   static_cast<unsigned>(c), rect.x, rect.y, rect.width, rect.height, r->sensorFrameRect.width,
                   r->sensorFrameRect.height, p.fesOutWidth, p.fesOutHeight);
  return static_cast<int>(status);
}

int CDSControllerPluv::ProcessBESCropCommand(unsigned long c, sBTRect const& rect, unsigned long k) {
  sDSCChannelInfo* r = Channel(c);
  if (!r || k > 1) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  if (printEnabled) {
    uint32_t const bw = p.fesSizeSet ? p.fesOutWidth : r->sensorFrameRect.width;
    uint32_t const bh = p.fesSizeSet ? p.fesOutHeight : r->sensorFrameRect.height;
    CLogger::Print("[%s] CH = 0x%x  BES[%d] CROP -> [%d, %d][%d, %d] within [%d, %d][%d, %d]  original crop = [%d %d %d %d]\n",
                   Name(), static_cast<unsigned>(c), static_cast<int>(k), rect.x, rect.y, rect.width, rect.height, 0, 0,
                   bw, bh, p.besCrop[k].x, p.besCrop[k].y, p.besCrop[k].width, p.besCrop[k].height);
  }
  if (!dsgeo::Same(rect, p.besCrop[k])) {
    int saved = 4;
    if (!r->channelStarted) {
      uint64_t const mode = Port("CICBase", "StreamingModeGet", {c});
      saved = mode == 0xFFFFFFFFu ? 4 : static_cast<int>(mode);
      CICBase::StreamingModeSet(c, 0, true);
    }
    p.besCrop[k] = rect;
    UpdateFDCrop(r);
    if (!p.outputConfigPending) CropRegionSet(r);
    if (!r->channelStarted) CICBase::StreamingModeSet(c, saved, true);
    p.besInput[k] = rect;
    ports->Send("CAlgoControlBESProc", "Zoom1xCropSet", {c, k}, &rect, sizeof rect);
    ProcWindowsRecord(c, k ? 1u << 4 : 1u << 3, 0);
  }
  if (!r->channelStarted)
    return static_cast<int>(ports->Send("CAlgoControlBESProc", "ScalerCropSet", {c, k != 0}, &p.besCrop[k], sizeof(sBTRect)));
  return 0;
}

int CDSControllerPluv::OptimizeFESSize(unsigned long c) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  dsgeo::sFesSize const s = dsgeo::OptimizeFESSize(FesRequest(c));
  if (!s.changed) return 0;
  int status = ProcessFESSizeCommand(c, s.width, s.height);
  status |= ProcessFESCropCommand(c, s.crop);
  sDSCChannelInfoPluv const& p = pluv[c];
  uint32_t const w = p.sbs ? p.fesOutWidth / 2u : p.fesOutWidth, h = p.sbs ? p.fesOutHeight / 2u : p.fesOutHeight;
  status |= UpdateLTMParam(c, {0, 0, w, h});
  return status;
}

int CDSControllerPluv::OutputConfigSet(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  int status = 0;
  for (unsigned long k = 0; k < 3; ++k) {
    sOutputConfig const& o = r->outputConfig[k];
    uint32_t format = 0, flag = 1;
    dsgeo::OutputFormatMap(o.format, &format, &flag);
    // The output's colour range (its record's +20), not its buffer width.
    Port("CAlgoControlBESProc", "OutputFormatSet", {c, format, flag, k, o.range});
    Port("CAlgoControlBESProc", "OutputSizeSet", {c, o.width, o.height, k});
    OutputColorRangeConfig(r, o.range, k);
    sRectSize const size{static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.height)};
    status = CICBase::ProcWindowSizeSet(c, static_cast<int>(k + 1), nullptr, &size);
  }
  pluv[c].outputConfigPending = 0;
  return status;
}

int CDSControllerPluv::OutputCropSet(sDSCChannelInfo* r, unsigned long k) {
  if (!r || k > 2) return -1;
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv const& p = pluv[c];
  sBTRect const& crop = k < 2 ? p.besCrop[k] : p.yccCrop;
  int status = static_cast<int>(ports->Send("CAlgoControlBESProc", "ScalerCropSet", {c, k}, &crop, sizeof crop));
  if (k == 2 || p.extraWindowsPending) {
    sRectSize const size{static_cast<uint16_t>(r->outputConfig[k].width), static_cast<uint16_t>(r->outputConfig[k].height)};
    status = CICBase::ProcWindowSizeSet(c, static_cast<int>(k + 1), &crop, &size);
  }
  return status;
}

int CDSControllerPluv::OutputCropSet(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t status = 0;
  for (unsigned long k = 0; k < 3; ++k) status |= static_cast<uint32_t>(OutputCropSet(r, k));
  if (p.extraWindowsPending) {
    // The YCC crop's window and region 2's.
    status |= static_cast<uint32_t>(CICBase::ProcWindowSizeSet(c, 5, &p.yccCrop, nullptr));
    status |= static_cast<uint32_t>(CICBase::ProcWindowSizeSet(c, 6, &p.region2, nullptr));
    p.extraWindowsPending = 0;
  }
  return static_cast<int>(status);
}

int CDSControllerPluv::CropRegionSet(sDSCChannelInfo* r) {
  unsigned long const c = r->channel;
  sDSCChannelInfoPluv& p = pluv[c];
  int status = OutputCropSet(r);
  if (!p.statWindowsSet || p.rawReprocessMode == 1) {
    StatWindowsSet(c, c);
    p.statWindowsSet = 1;
  }
  if (p.lscCropEnable) {
    dsgeo::sLensShadingCrop const l = dsgeo::LensShadingCrop(p.fesCrop, p.binningShift, p.sensorOffset);
    ports->Send("CLSC", "LSParamsCroppedImageSet", {c, 1}, &l, sizeof l);
    ports->Send("CAlgoControlBayerProc", "LSParamsCroppedImageSet", {c}, &l, sizeof l);
    Port("CLSC", "LensShadingModeSet", {c, p.lscMode, 1});
    Port("CAlgoControlBayerProc", "LensShadingModeSet", {c, p.lscMode});
  }
  status = ProcWindowRegionSet(c, p.sensorConfig);
  if (!p.sbs) {
    ports->Send("CAlgoControlBayerProc", "FSCLCropSet", {c}, &p.fesCrop, sizeof p.fesCrop);
    Port("CAlgoControlBayerProc", "FSCLOutputSizeSet", {c, p.fesOutWidth, p.fesOutHeight});
  }
  return status;
}

// Output and processing settings.

int CDSControllerPluv::UpdateLTMParam(unsigned long c, sBTRect const& rect) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  // The grid of that size from the LTM core; none answered, none set.
  dsgeo::sLTMGrid grid{};
  if (rect.width >= dsgeo::kFesMinWidth && rect.height >= dsgeo::kFesMinHeight &&
      ports->Receive("CLTMCoreLTM51", "GetLTMBlockSize", {rect.width, rect.height}, &grid, sizeof grid) == 0)
    Port("CAlgoControlNoiClrProc", "LTMGridConfig",
         {c, static_cast<uint32_t>(grid.grid0), static_cast<uint32_t>(grid.grid1), grid.blockWidth, grid.blockHeight, 1});
  int status = static_cast<int>(Port("CAlgoControlNoiClrProc", "LTMCompGainConfig", {c, rect.width / 8, rect.height / 8, 1}));
  // The channel's own last values (a configuration selection resets them,
  // so that its first update reaches the filter).
  uint16_t* const last = r->ltmAppliedParams;
  uint16_t const mode = r->ltmMode;
  if (rect.width != last[0] || rect.height != last[1] || mode != last[2]) {
    Port("CLTM", "InitParamsSet", {c, rect.width, rect.height, mode});
    status = static_cast<int>(Port("CLTM", "ParamsReset", {c, rect.width, rect.height}));
    last[0] = static_cast<uint16_t>(rect.width);
    last[1] = static_cast<uint16_t>(rect.height);
    last[2] = mode;
  }
  return status;
}

int CDSControllerPluv::ProcWindowRegionSet(unsigned long c, uint32_t) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv const& p = pluv[c];
  uint32_t const sw = r->sensorFrameRect.width, sh = r->sensorFrameRect.height;
  for (uint64_t w : {0u, 6u, 5u, 3u, 4u}) Port("CAlgoControlBayerProc", "ComponentRegionSet", {c, w, 0, 0, sw, sh});
  Port("CAlgoControlBayerProc", "RNFOptCenterSet", {c, sw / 2, sh / 2});
  sBTRect const region = p.sbs ? sBTRect{0, 0, sw / 2, sh / 2} : sBTRect{0, 0, p.fesOutWidth, p.fesOutHeight};
  UpdateLTMParam(c, region);
  int status = 0;
  for (uint64_t w : {4u, 8u, 12u})
    status = static_cast<int>(Port("CAlgoControlNoiClrProc", "ComponentRegionSet", {c, w, 0, 0, region.width, region.height}));
  return status;
}

int CDSControllerPluv::OutputColorRangeConfig(sDSCChannelInfo* r, uint32_t mode, unsigned long output) {
  dsgeo::sColorRangeTable const* t = dsgeo::ColorRangeTable(mode);
  // A mode without a table is refused, nothing sent.
  if (!t) return -1;
  ports->Send("CAlgoControlNoiClrProc", "CSCCoefficientsSet", {r->channel, output == 2, 1}, t->coefficients,
              sizeof t->coefficients);
  dsgeo::sColorRangeCsc const csc = dsgeo::ColorRangeCsc(*t);
  return static_cast<int>(ports->Send("CAlgoControlNoiClrProc", "CSCConfigSet", {r->channel, output == 2, 1}, &csc,
                                      sizeof csc));
}

int CDSControllerPluv::TemporalFilterStart(unsigned long c, uint32_t width, uint32_t height, bool shared) {
  sDSCChannelInfo* r = Channel(c);
  if (!r) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  uint32_t const bits = GetCTFDataBitDepth(r->rawFormat);
  dsgeo::sTFFrame const t = dsgeo::TFFrameSize(bits, width, height);
  uint64_t buffer = 0;
  // A shared reference frame is asked of the flow graph's reserved
  // operation, which has none to give in this system.
  if (!shared && t.size)
    buffer = Port("CImageFlow", "CTFBufferMalloc", {c, t.size, t.stride});
  if (!buffer) {
    PLUV_ERR("TF reference frame memory unavailable!\n");
    return static_cast<int>(0xFFFFFFFFu);
  }
  p.tfReference = buffer;
  p.tfStride = t.stride;
  uint32_t status = static_cast<uint32_t>(Port("CAlgoControlNoiClrProc", "BufConfig",
                                               {c, buffer, t.stride, p.motionHistory, p.tfSecondWord, width, height,
                                                2, bits < 14 ? 2u : 3u, 1}));
  p.tfMode = 2;
  status |= static_cast<uint32_t>(Port("CAlgoControlNoiClrProc", "TFConfig", {c, p.tfConfig[0], p.tfConfig[1], p.tfConfigByte, 1}));
  p.tfEnabled = 1;
  return static_cast<int>(status);
}

int CDSControllerPluv::TemporalFilterStop(unsigned long c, uint32_t, uint32_t) {
  sDSCChannelInfoPluv* p = Pluv(c);
  if (!p) return -1;
  int status = 0;
  if (p->tfEnabled) {
    Port("CAlgoControlNoiClrProc", "TFEnable", {c, 0, 1});
    status = static_cast<int>(Port("CAlgoControlNoiClrProc", "BufConfig", {c, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    p->tfEnabled = 0;
  }
  if (p->tfReference) {
    Port("CImageFlow", "CTFBufferFree", {c});
    p->tfReference = 0;
    p->tfStride = 0;
    p->tfMode = 0;
  }
  return status;
}

bool CDSControllerPluv::LegacyMetadata(uint32_t version, char const* text, uint32_t length) {
  if (version < 1047) return true;
  if (version != 1047 || !text) return false;
  for (char const* known : {"QuibISP-14.64.00", "QuibISP-14.63.03"}) {
    size_t const n = std::strlen(known);
    if (length >= n && std::strncmp(text, known, n) == 0 && (length == n || text[n] == '\0')) return true;
  }
  return false;
}

uint32_t CDSControllerPluv::RawReprocessConfigurationUpdate(sDSCChannelInfo* r, uint8_t* meta, uint32_t size,
                                                            bool force) {
  if (!r || !meta || size < 24) return 0xFFFFFFFFu;
  sDSCChannelInfoPluv& p = pluv[r->channel];
  uint32_t const version = Rd32(meta);
  uint32_t const at = Rd32(meta + 20);
  // The capture section is read through u16 315 (through the selector byte
  // 661 from version 1852 on); it must lie after the header and inside the
  // buffer.
  uint32_t const needed = version >= 1852 ? 662 : 632;
  if (at < CDSController::kMetaHeader || at > size || size - at < needed) {
    PLUV_ERR("[%s] CH = 0x%lx raw metadata: capture section at %u of %u bytes refused\n", Name(), r->channel, at, size);
    return 0xFFFFFFFFu;
  }
  uint8_t* cap = meta + at;
  auto const u16 = [cap](unsigned i) { return Rd16(cap + 2 * i); };
  auto const set16 = [cap](unsigned i, uint16_t v) { std::memcpy(cap + 2 * i, &v, 2); };
  char const* text = reinterpret_cast<char const*>(cap + 96);
  uint32_t textLength = 0;
  while (textLength < 16 && text[textLength]) ++textLength;
  if (LegacyMetadata(version, text, textLength)) {
    if (cap[43]) {
      for (unsigned i : {204u, 206u, 248u, 28u}) {
        set16(i, u16(256));
        set16(i + 1, u16(257));
      }
      for (unsigned w : {13u, 101u, 123u}) std::memset(cap + 4 * w, 0, 4);
    } else {
      // Host values: the fix-up never takes the origin below 0.
      set16(202, u16(202) > u16(254) ? static_cast<uint16_t>(u16(202) - u16(254)) : 0);
      set16(203, u16(203) > u16(255) ? static_cast<uint16_t>(u16(203) - u16(255)) : 0);
    }
  }
  if (u16(12) != r->captureSize[0] || u16(13) != r->captureSize[1] || u16(206) != p.fesOutWidth ||
      u16(207) != p.fesOutHeight)
    force = true;
  r->previewScaler = version >= 1852 ? cap[661] : 0;
  if (!force) return 0;
  if (u16(200) >= 4) {
    p.fesCrop = {0, 0, u16(314), u16(315)};
    r->captureSize[0] = u16(314);
    r->captureSize[1] = u16(315);
  }
  auto const rect = [&](unsigned i) { return sBTRect{u16(i), u16(i + 1), u16(i + 2), u16(i + 3)}; };
  p.besInput[0] = r->previewScaler ? rect(218) : rect(26);
  p.besCrop[0] = rect(26);
  p.besCrop[1] = rect(218);
  p.fesCrop = {u16(202) > u16(246) ? u16(202) - u16(246) : 0u, u16(203) > u16(247) ? u16(203) - u16(247) : 0u, u16(204),
               u16(205)};
  p.fesOutWidth = u16(206);
  p.fesOutHeight = u16(207);
  r->sensorFrameRect = {0, 0, u16(314), u16(315)};
  r->selectedFrameRect = {static_cast<uint32_t>(u16(312)) + u16(246), static_cast<uint32_t>(u16(313)) + u16(247), u16(248),
                          u16(249)};
  return static_cast<uint32_t>(CropRegionSet(r));
}
