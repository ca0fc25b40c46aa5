/*
 * Turns motion samples, lens positions and frame timing into one transform per picture strip and
 * programs the warper with them. Samples enter a ring by service index and leave it through the
 * frame record, from which the pipeline's input is made. The option bytes are both the host's
 * state record and the source of the core's settings. Frame and scaled widths are altered in the
 * caller's struct while the pipeline runs, and are put back before the warper is programmed.
 */
#include "camera/vis_ctrl_drv.h"

#include <cmath>
#include <cstring>
#include <new>

#include "camera/lens_service.h"
#include "camera/motion_service.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"

namespace {

// The characterisation used when the lens service has none for the
// channel: count 4, flags 3 and 1, the two focal segments about position
// 48, lens-shift gain 36.67.
constexpr sLensCharacterizationValue kDefaultLens = {{}, 4, 3, 1, {}, {48, 2742.1f, 0.9846f, 2750.2f, 0.7917f},
                                                     0, 36.67f, 0};

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void PutFloat(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
int32_t Get32(uint8_t const* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
float GetFloat(uint8_t const* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t Scaled16(uint16_t v, double r) {
  double const s = std::round(v * r);
  return s >= 65535 ? 65535 : s <= 0 ? 0 : static_cast<uint16_t>(s);
}

struct sWaitContext {
  CMotionService const* service;
  uint64_t from;
  void (*delay)(void*, uint32_t);
  void* context;
};
uint32_t NewSamples(void* c) {
  auto* w = static_cast<sWaitContext*>(c);
  uint64_t latest;
  if (!w->service->GetLatestIndex(latest) || latest <= w->from) return 0;
  uint64_t const n = latest - w->from;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}
// The hook replaces the kernel sleep when set. Otherwise the count is handed over as ticks without
// conversion, so it means milliseconds only with a 1 ms tick.
void Delay(void* c, uint32_t ms) {
  auto* w = static_cast<sWaitContext*>(c);
  if (w->delay)
    w->delay(w->context, ms);
  else
    KS_delay(0, static_cast<TICKS>(ms));
}

}  // namespace

// A failed allocation leaves a null pointer rather than throwing; Process tests all three and
// returns before using them.
CVisCtrlDrv::CVisCtrlDrv(char const* name, CObject* parent, unsigned ch)
    : CObject(name, parent), channel(ch) {
  record = new (std::nothrow) _sGvsFrameRecord();
  picIn = new (std::nothrow) _sGVSPicInData();
  core = new (std::nothrow) _sGVSStorageCore();
}

CVisCtrlDrv::~CVisCtrlDrv() {
  delete record;
  delete picIn;
  delete core;
}

sLensCharacterizationValue const& CVisCtrlDrv::LensCharacterisation() const {
  CLensService const* ls = CLensService::instance;
  sLensCharacterizationValue const* v = ls ? ls->GetLenCharacterizationData(channel) : nullptr;
  return v ? *v : kDefaultLens;
}

// Takes the stronger reduction: 1920x1080 to 1280x540 gives 1.5 and 2, so 2 x 1.1 = 2.2 with the
// default crop. FillFrameRecord calls it with the altered widths, where both reductions agree up
// to rounding.
double CVisCtrlDrv::Zoom(_sVisProcessFrameInfo const& info) const {
  double const rx = info.scaledWidth ? double(info.inputWidth) / info.scaledWidth : 1.0;
  double const ry = info.scaledHeight ? double(info.inputHeight) / info.scaledHeight : 1.0;
  double const ratio = rx > ry ? rx : ry;
  return (ratio > 0 ? ratio : 1.0) * VisCropFactor(cropRatio);
}

double CVisCtrlDrv::SampleMs(sMotionDataMeta const& m) const {
  return (static_cast<double>(m.sampleTime) + static_cast<double>(clockOffsetUs)) / 1000.0;
}

// Equal read and write positions mean empty, so the 128 places hold at most 127 pending samples,
// and a write that catches up drops the oldest. side must be written at the same index, since
// FillFrameRecord tests one and sums the other.
void CVisCtrlDrv::PushSample(sMotionDataMeta const& m) {
  ring[ringWrite] = {1, SampleMs(m) / 1000.0, m.attitude};
  side[ringWrite] = {{m.gravity.x, m.gravity.y, m.gravity.z}};
  ringWrite = (ringWrite + 1) % kRing;
  if (ringWrite == ringRead) ringRead = (ringRead + 1) % kRing;
}

void CVisCtrlDrv::CollectMotion(sVisFrameMeta const& f, _sVisProcessFrameInfo const& info) {
  CMotionService const* ms = CMotionService::instance;
  uint64_t latest = 0;
  sMotionDataMeta const* m = ms->GetLatestIndex(latest) ? ms->GetRawMotionDataByIndex(latest) : nullptr;
  if (!m) {
    CLogger::Print("No pMotion data!!!\n");
    return;
  }
  // How far the motion data lag the frame's end (sensor modes above 114
  // only; the others never wait).
  double end = 0;
  if (((f.sensorMode >> 8) & 0xFF) > 114) {
    double const scale = Zoom(info);
    double const readout = f.readoutUs / 1000.0, exposure = f.exposureUs / 1000.0;
    double const rows = f.rows ? readout * f.firstRow / f.rows : 0.0;
    // The crop is centred, so its first row comes half of the unused readout later. With frame
    // time 1000 ms, first row 0, scale 1.25, readout 20 and exposure 10, start is 1000 + 0 + 2 + 3
    // - 5 = 1000 and end 1016, or 1008 above mode 0x7800.
    double const start = f.frameTimeUs / 1000.0 + rows + (1 - 1 / scale) * readout / 2 + 3.0 - exposure / 2;
    end = start + (f.sensorMode > 0x7800 ? readout / scale / 2 : readout / scale);
  }
  double const sampleMs = SampleMs(*m);
  if (!(sampleMs > end)) {
    sWaitContext w{ms, latest, delayFn, delayContext};
    lastWaitMs = VisWaitForMotion(VisMotionWaitPlan(end - sampleMs), NewSamples, Delay, &w);
    if (lastWaitMs > longestWaitMs) longestWaitMs = lastWaitMs;
    // Samples may have arrived during the sleep; the newest index is read again so the copy below
    // includes them.
    if (!ms->GetLatestIndex(latest)) return;
  } else {
    lastWaitMs = 0;
  }

  // Every sample after the last one copied; the first time, the newest
  // ones back to exposure + 6 ms before the frame.
  uint64_t from;
  if (copiedAny) {
    from = lastCopied + 1;
  } else {
    from = latest;
    while (from > 0 && latest - from + 1 < kRing) {
      sMotionDataMeta const* p = ms->GetRawMotionDataByIndex(from - 1);
      if (!p) break;
      double const ageUs = double(f.frameTimeUs) - SampleMs(*p) * 1000.0;
      if (ageUs > double(f.exposureUs) + 6000.0) break;
      --from;
    }
  }
  // Limits a long gap to the newest 128 indices: latest 1000 starts at 873 at the earliest. The
  // first test keeps the unsigned subtraction from wrapping.
  if (latest >= kRing && from < latest - kRing + 1) from = latest - kRing + 1;
  for (uint64_t i = from; i <= latest; ++i)
    if (sMotionDataMeta const* p = ms->GetRawMotionDataByIndex(i)) PushSample(*p);
  // Also moves past indices whose sample could not be read, so they are not tried again.
  lastCopied = latest;
  copiedAny = true;
}

// The query's indices are ignored and its status alone counts. A forced value cannot turn the
// feature on for a channel without lens history, as that test comes first.
bool CVisCtrlDrv::LensShift(sVisFrameMeta const& f) const {
  // A channel has optical stabilisation when its lens-position history
  // holds samples.
  CLensService const* ls = CLensService::instance;
  uint64_t lower, upper;
  bool beyond = true;
  if (!ls || ls->GetLenXYIndexByTs(channel, 0, lower, upper, beyond) != 0) return false;
  if (forcedLensShift != -1) return forcedLensShift != 0;
  return f.orientation != 1;
}

// Process reads these byte offsets back into the core's options, so both sides must change
// together. It is called only until the core has accepted its options; slice, step, time offset
// and lens shift settings made later do not reach them.
void CVisCtrlDrv::BuildOptions(sVisFrameMeta const& f, _sVisProcessFrameInfo const& info) {
  uint8_t* o = options;
  std::memset(o, 0, kVisOptionRecord);
  o[1] = 1;
  o[2] = f.verticalBinning ? 1 : 0;
  o[4] = o[5] = o[6] = 1;
  Put32(o + 8, 80);
  Put32(o + 12, static_cast<uint32_t>(timeOffsetMs));
  Put32(o + 16, 1);
  PutFloat(o + 20, f.sensorOutputHeight ? float(info.frameHeight) / float(f.sensorOutputHeight) : 1.0f);
  VisStripGeometry(f.sensorMode, sliceOverride, stepExponentOverride, info.frameHeight, &slices, &stripStep);
  Put32(o + 24, static_cast<uint32_t>(slices));
  Put32(o + 28, static_cast<uint32_t>(stripStep));
  Put32(o + 36, 0xFFFFFFFFu);
  Put32(o + 40, info.frameWidth);
  Put32(o + 44, info.frameHeight);
  PutFloat(o + 48, float(VisMarginRatio(cropRatio)));
  Put32(o + 52, 1);
  Put32(o + 56, info.inputWidth);
  Put32(o + 60, info.inputHeight);
  lensShift = LensShift(f);
  Put32(o + 64, lensShift ? 1 : 0);
}

void CVisCtrlDrv::FillFrameRecord(sVisFrameMeta const& f, _sVisProcessFrameInfo const& info) {
  _sGvsFrameRecord& r = *record;
  CLensService const* ls = CLensService::instance;
  // The lens data are taken once and kept for later frames. For orientation 1 without calibration
  // both focal segments get the same constant and zero slopes, so the focal length does not follow
  // the lens position.
  if (!lensCharFilled) {
    r.lens = LensCharacterisation();
    if (f.orientation == 1 && !(ls && ls->Calibrated(channel))) {
      r.lens.lensCoefficients[1] = r.lens.lensCoefficients[3] = 2860.0f;
      r.lens.lensCoefficients[2] = r.lens.lensCoefficients[4] = 0;
    }
    lensCharFilled = true;
  }
  r.width = info.frameWidth, r.height = info.frameHeight;
  r.cropWidth = info.inputWidth, r.cropHeight = info.inputHeight;
  r.cx = float(info.frameWidth / 2) - 1, r.cy = float(info.frameHeight / 2) - 1;
  r.seconds = static_cast<uint32_t>(f.frameTimeUs / 1000000);
  r.nanoseconds = static_cast<uint32_t>(f.frameTimeUs % 1000000) * 1000;
  r.readoutUs = f.readoutUs;
  r.rowNum = f.firstRow, r.rowDen = f.rows;
  r.focalNum = r.focalDen = 1;
  r.focalScale = float(core->camera.pixelScale);
  r.exposure = float(f.exposureUs / 1e6);
  r.lensPosition = ls ? float(ls->GetLogicalOLPosFromDAC(channel)) : 0.0f;

  // The mean third side value of the samples within half a second.
  double const t = f.frameTimeUs / 1e6;
  double sum = 0;
  uint32_t n = 0;
  // Entries already handed to the pipeline still count here: reading moves ringRead but leaves
  // valid and side in place until they are overwritten.
  for (uint32_t i = 0; i < kRing; ++i)
    if (ring[i].valid && std::fabs(ring[i].time - t) <= 0.5) sum += side[i].v[2], ++n;
  r.hallValue = n ? float(sum / n) : 0.0f;

  r.zoom = float(Zoom(info));

  // The motion entries not yet given to the pipeline.
  r.motionCount = 0;
  // What exceeds the record's capacity stays in the ring for the next frame.
  while (ringRead != ringWrite && r.motionCount < kGvsMaxFrameSamples) {
    sRingEntry const& e = ring[ringRead];
    r.motion[r.motionCount++] = {e.attitude, e.time, e.valid};
    ringRead = (ringRead + 1) % kRing;
  }

  // The lens positions after the last one copied (at most 127 back); their
  // time stamps count ISP time-stamp ticks.
  r.hallCount = 0;
  uint64_t lower, newest;
  bool beyond = true;
  uint32_t const ticksPerSecond = IspTimestampFrequency();
  if (lensShift && ls && ticksPerSecond && ls->GetLenXYIndexByTs(channel, 0, lower, newest, beyond) == 0) {
    uint64_t from = newest > 127 ? newest - 127 : 0;
    // Takes the later of the two starts: newest 500 and last copied 495 give 496, five positions,
    // where the history limit alone would give 373.
    if (lensCopiedAny && lastLens + 1 > from) from = lastLens + 1;
    for (uint64_t i = from; i <= newest && r.hallCount < kGvsMaxFrameSamples; ++i) {
      _sLenPositionXY xy;
      if (ls->GetLenXYByIndex(channel, i, &xy) == 0)
        r.hall[r.hallCount++] = {{xy.x, xy.y}, double(xy.timeStamp) / ticksPerSecond};
    }
    lastLens = newest;
    lensCopiedAny = true;
  }
}

// room is the distance to the next block, so a larger object is cut rather than run into it. The
// whole dump area must fit the host's buffer, or nothing is copied.
void CVisCtrlDrv::Dump(sVisHostMeta const* host, uint32_t at, void const* data, uint32_t size, uint32_t room) const {
  if (!host || !host->base || !host->stateOffset || host->stateOffset % 4 ||
      uint64_t(host->stateOffset) + kDumpEnd > host->length)
    return;
  std::memcpy(host->base + host->stateOffset + at, data, size < room ? size : room);
}

// The status comes from the transform buffer call alone; later calls do not change it. Without a
// warper it is 0. info must hold the caller's widths again by now.
uint32_t CVisCtrlDrv::ProgramWarper(IVisWarper* bes, _sVisProcessFrameInfo const& info, sVisGdc const* gdc) {
  if (!bes) return 0;
  _sTransformContext const& t = core->transform;
  uint32_t const outW = t.outputWidth > 0 ? uint32_t(t.outputWidth) : 0;
  uint32_t const outH = t.outputHeight > 0 ? uint32_t(t.outputHeight) : 0;
  uint32_t const status =
      gdc ? bes->SetWarperGDCM3DmaBuffer(transforms, strips, uint32_t(stripStep), info.frameWidth, info.frameHeight,
                                         outW, outH, *gdc)
          : bes->SetWarperM3DmaBuffer(transforms, strips, uint32_t(stripStep), info.frameWidth, info.frameHeight,
                                      outW, outH);
  uint32_t const widthCode = info.frameWidth <= 1024 ? 2 : info.frameWidth <= 2048 ? 1 : 0;
  if (active) {
    uint32_t const shift = info.shift < 32 ? info.shift : 31;
    if (bes->SetOutputPictureSizeFormat(info.scaledWidth, info.scaledHeight, info.inputWidth >> shift,
                                        info.inputHeight >> shift, info.value, info.format, info.chromaH,
                                        info.chromaV)) {
      // The shift lowers the code by one per halving and stops at 0: step 128 with shift 1 gives 4
      // - 1 = 3.
      uint32_t const code = stripStep == 64 ? 3 : stripStep == 128 ? 4 : 2;
      bes->SetupWarpConfig(widthCode, code > shift ? code - shift : 0);
    }
  } else {
    bes->SetupWarpConfig(widthCode, 0);
  }
  return status;
}

// Motion is collected even when disabled, so the ring already holds recent samples when the
// control is switched on. The one-time set-up comes before the mode and size calls, which work on
// the core it prepares.
void CVisCtrlDrv::Process(sVisHostMeta const* host, sVisFrameMeta const* frame, IVisWarper* bes,
                          _sVisProcessFrameInfo* info, int* status, uint32_t option, uint32_t* result,
                          sVisGdc const* gdc) {
  (void)status;
  (void)option;
  if (result) *result = 0;
  if (!frame || !info || !record || !picIn || !core) return;
  sVisFrameMeta const& f = *frame;

  // The two records' headers, written whatever follows.
  uint8_t* const hb = host ? host->base : nullptr;
  uint64_t const hl = host ? host->length : 0;
  if (host) {
    VisWriteStateRecord(hb, hl, host->stateOffset, enabled, active, options);
    // Zero strips are written first, so a return further down leaves the host an empty transform
    // record instead of old contents.
    VisWriteTransformRecord(hb, hl, host->transformOffset, transforms, 0);
  }
  // This sticks for later frames with other modes, until SetForcedLensShift changes it.
  if (f.oisMode == 4) forcedLensShift = 0;
  // The frame's motion samples, waited for when they lag the frame.
  if (!CMotionService::instance) return;
  CollectMotion(f, *info);
  // Disabled, the control only collects.
  if (!enabled) return;

  // The widths follow the input's aspect for the call.
  double const scaledAspect = info->scaledHeight ? double(info->scaledWidth) / info->scaledHeight : 0;
  // Input 1920x1080 and scaled 640x480 give 1.7778 / 1.3333 = 1.3333, so a frame width of 1440
  // becomes 1920 and the scaled 640 becomes 853. A zero size gives 0 and ends the call.
  double const aspect =
      info->inputHeight && scaledAspect > 0 ? (double(info->inputWidth) / info->inputHeight) / scaledAspect : 0;
  if (!(aspect > 1e-5)) return;
  uint16_t const frameWidth = info->frameWidth, scaledWidth = info->scaledWidth;
  // This changes the caller's struct; a return after this point must put both widths back, as the
  // refusal path and the end do.
  info->frameWidth = Scaled16(frameWidth, aspect);
  info->scaledWidth = Scaled16(scaledWidth, aspect);

  // The first call sets the core up.
  if (!initialised) {
    BuildOptions(f, *info);
    _sGVSOptions o{};
    o.marginRatio = GetFloat(options + 48);
    o.strengthPercent = Get32(options + 8);
    o.slices = Get32(options + 24);
    o.stripStep = Get32(options + 28);
    o.warpMode = -1;
    o.perspectiveFit = options[5];
    o.timeOffsetMs = Get32(options + 12);
    o.forceIdentity = Get32(options + 32) != 0;
    o.lensShiftCompensation = Get32(options + 64) != 0;
    o.fixedCrop = options[0] != 0;
    o.inputWidth = Get32(options + 40), o.inputHeight = Get32(options + 44);
    o.cropWidth = Get32(options + 56), o.cropHeight = Get32(options + 60);
    // The second initialiser runs only if the first returned 0. After a refusal initialised stays
    // false, so the next enabled frame tries again from BuildOptions.
    if (GVSProessInitCore(core, &o) != 0 || GVSProessInitCore2(core, &o) != 0) {
      CLogger::Print("ERR: [%s] stabilisation core refused %d slices of %d rows\n", Name(), slices, stripStep);
      info->frameWidth = frameWidth, info->scaledWidth = scaledWidth;
      return;
    }
    sLensCharacterizationValue const& c = LensCharacterisation();
    float const pixelScale = GetFloat(options + 20) * (options[2] ? 0.5f : 1.0f);
    core->camera = {(info->frameWidth - 1) / 2.0, (info->frameHeight - 1) / 2.0, c.lensCoefficients[0],
                    c.lensCoefficients[1], c.lensCoefficients[2], c.lensCoefficients[3], c.lensCoefficients[4],
                    pixelScale, f.orientation == 1};
    GVSInitHallContext(core);
    lensCopiedAny = false;
    initialised = true;
  }

  // The lens ring's flags follow the OIS mode.
  if (f.oisMode != lastOisMode) {
    bool reset, raw;
    VisHallFlagsOnModeChange(lastOisMode, f.oisMode, &reset, &raw);
    GVSUpdateHallContext(core, reset, raw);
    lastOisMode = f.oisMode;
  }
  // The sizes, then the valid input rectangle: setting the sizes
  // resets the rectangle to the whole input.
  GVSSetupParameters(core, info->frameWidth, info->frameHeight, info->inputWidth, info->inputHeight);
  sVisRect const v = gdc ? VisValidInputRect(info->frameWidth, info->frameHeight, gdc->width, gdc->height)
                         : sVisRect{0, 0, info->frameWidth, info->frameHeight};
  GVSSetupValidInputRect(core, v.x, v.y, v.width, v.height);
  if (host) VisWriteStateRecord(hb, hl, host->stateOffset, enabled, active, options);
  // The frame record, the pipeline's input made from it, the strip
  // transforms; each dumped into the state record when the host has one.
  FillFrameRecord(f, *info);
  Dump(host, kDumpFrameRecord, record, sizeof *record, kDumpTransforms - kDumpFrameRecord);
  GVSGetPicIn(record, picIn);
  Dump(host, kDumpPicInBefore, picIn, sizeof *picIn, kDumpCore - kDumpPicInBefore);
  strips = GVSProcessOneFrame(core, picIn, transforms);
  if (strips > kVisMaxStrips) strips = kVisMaxStrips;
  Dump(host, kDumpCore, core, sizeof *core, kDumpPicInAfter - kDumpCore);
  Dump(host, kDumpPicInAfter, picIn, sizeof *picIn, kDumpEnd - kDumpPicInAfter);
  // Must come before VisWarperTransforms, which rewrites the matrices in place; the dump and the
  // host's transform record show the pipeline's own output.
  Dump(host, kDumpTransforms, transforms, sizeof transforms, kDumpWarp0 - kDumpTransforms);
  if (host) VisWriteTransformRecord(hb, hl, host->transformOffset, transforms, strips);

  // The widths back; the transforms as the warper takes them.
  info->frameWidth = frameWidth, info->scaledWidth = scaledWidth;
  // Dividing by the aspect undoes the widening of the frame: with 1.3333, x = 1920 comes back to
  // 1440, matching the restored width given to the warper.
  strips = VisWarperTransforms(transforms, strips, core->transform.marginH, core->transform.marginV, aspect);
  uint32_t const warp = ProgramWarper(bes, *info, gdc);
  Dump(host, kDumpWarpStatus, &warp, sizeof warp, 4);
  if (result) *result = warp;
}
