// The phase-detection filter's frame road: the input sets of the three
// pins, the choice of the pixel engine's input, the multi-camera decision,
// the results posted to the contrast focus filter, the completions of
// remote runs and the per-frame summary line.
#include <cstdio>
#include <cstring>

#include "camera/pdaf_filter.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

bool Valid(PDAF::Rect const& r) { return r.width > 0 && r.height > 0; }

// The smallest rectangle holding both inputs, with an invalid one ignored. {0, 0, 10, 10} and {20,
// 5, 10, 10} give {0, 0, 30, 15}. When neither is valid, b comes back unchanged, so the result can
// itself be invalid.
PDAF::Rect Union(PDAF::Rect const& a, PDAF::Rect const& b) {
  if (!Valid(a)) return b;
  if (!Valid(b)) return a;
  int64_t const x0 = a.x < b.x ? a.x : b.x, y0 = a.y < b.y ? a.y : b.y;
  // The far edges are summed in 64 bits, because origin plus size can pass the 32-bit range. The
  // resulting width and height are capped at INT32_MAX before they are narrowed.
  int64_t const ax1 = int64_t{a.x} + a.width, bx1 = int64_t{b.x} + b.width;
  int64_t const ay1 = int64_t{a.y} + a.height, by1 = int64_t{b.y} + b.height;
  int64_t const w = (ax1 > bx1 ? ax1 : bx1) - x0, h = (ay1 > by1 ? ay1 : by1) - y0;
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(w > INT32_MAX ? INT32_MAX : w),
          static_cast<int32_t>(h > INT32_MAX ? INT32_MAX : h)};
}

// The phase-detection view of the frame's record in the metadata plane,
// copied out of the shared memory; false when the buffer is missing or its
// plane too small for the record.
bool MetaOf(CBuffer* b, PDAF::FrameMeta& m) {
  PDAF::FrameMeta const* view = b ? PDAF::FrameMetaIn(b->Data(0), b->Size(0)) : nullptr;
  if (!view) return false;
  b->Invalidate();
  // The copy is taken after the cache invalidate, so it holds what memory has now. Callers may
  // then change m, as ClipWindows does, without touching the shared plane.
  std::memcpy(&m, view, sizeof m);
  return true;
}

bool Present(CBuffer* b) { return b && b->Data(0) && b->Size(0) > 0; }

// The metadata's statistics rectangles held to the sensor's read-out
// window: a window reaching outside it is cut there, one wholly outside is
// empty, so nothing downstream meets coordinates past the sensor.
void ClipWindows(PDAF::Sensor const& s, PDAF::FrameMeta& m) {
  PDAF::Rect const window{s.x, s.y, s.width, s.height};
  PDAF::Rect* const rects[6] = {&m.afeWindow[0], &m.afeWindow[1], &m.afeExtra[0],
                                &m.afeExtra[1],  &m.fpcWindow[0], &m.fpcWindow[1]};
  for (PDAF::Rect* r : rects) *r = PDAF::Intersect(*r, window);
}

// The AFE part of a frame: the metadata's two windows and vertical mode,
// with the work and metadata unions the pin asks for.
PDAF::FrameInfo::AFE AFEOf(PDAF::FrameMeta const& m, PDAF::Rect const& work, PDAF::Rect const& area) {
  PDAF::FrameInfo::AFE a{};
  a.window0 = m.afeWindow[0], a.window1 = m.afeWindow[1];
  a.verticalMode = m.afeMode;
  a.windowUnion = work, a.metaUnion = area;
  return a;
}

// A frame with a shift map while a shift-map result is less than 500 ms
// old is not measured.
bool SkipForShiftMap(PDAF::Channel const& c, PDAF::FrameMeta const& m) {
  return m.shiftMapPresent && c.useShiftMap(PDAF::PixelEngine::TaskPool::NowMs());
}

// The tags are at most five characters, to fit the summary line's region column. A value outside
// the listed cases prints as TAP.
char const* RegionName(PDAF::RoiType t) {
  switch (t) {
    case PDAF::ROI_NOTSET: return "N/SET";
    case PDAF::ROI_DEFAULT: return "DEFLT";
    case PDAF::ROI_HUMAN_FACE: return "HFACE";
    case PDAF::ROI_HUMAN: return "HUMAN";
    case PDAF::ROI_PET: return "PET";
    case PDAF::ROI_SALIENCY: return "SALCY";
  }
  return "TAP";
}

}  // namespace

void CPDAF::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  unsigned long const ch = InputChannelGet(input);
  unsigned long const pin = input % kInPins;
  // Input for an unknown channel, or one without state, skips the pin handlers, which dereference
  // channel[ch] unchecked. The base class call below still runs for it.
  if (ch < kChannels && channel[ch] && channel[ch]->state && buffers) {
    if (pin == 0)
      ProcessPin0(ch, count, buffers);
    else if (pin == 1)
      ProcessPin1(ch, count, buffers);
    else
      ProcessPin2(ch, count, buffers);
  }
  CIOObject::BufferProcessor(input, count, buffers, 0, nullptr);
}

void CPDAF::ProcessPin0(unsigned long ch, unsigned long count, CBuffer** b) {
  PDAF::Channel& c = *channel[ch];
  CBuffer* in[5] = {};
  // Inputs the caller did not deliver stay null, and Present and MetaOf both turn null away. The
  // rest of the method can therefore index all five without looking at count again.
  for (unsigned long k = 0; k < 5 && k < count; ++k) in[k] = b[k];
  PDAF::FrameMeta meta;
  // Input 0 is the metadata, 1 and 2 belong to window 0, 3 and 4 to window 1. Half a pair counts
  // as no pair.
  bool const pair0 = Present(in[1]) && Present(in[2]), pair1 = Present(in[3]) && Present(in[4]);
  bool const hasMeta = MetaOf(in[0], meta);
  if (!hasMeta || (!pair0 && !pair1)) {
    ++framesDropped;
    // Without metadata a null goes to PrintSummary, which then prints the channel's last output
    // under its own flow name instead of DROPPED.
    if (logMask & 0x10) PrintSummary(ch, "OUT", c.getOutput(), hasMeta ? &meta : nullptr);
    return;
  }
  // This return comes before PrepareChannel, so a skipped frame leaves lastMeta, the group state
  // and the regions as they were. It is not counted in framesDropped.
  if (SkipForShiftMap(c, meta)) return;
  // Clipping has to precede the unions and the validity tests below. A window wholly off the
  // sensor becomes empty here and so steers the choice of kind.
  ClipWindows(c.sensor, meta);
  PrepareChannel(ch, meta);
  PDAF::FrameInfo::AFE afe = AFEOf(meta, Union(meta.afeWindow[0], meta.afeWindow[1]),
                                   Union(meta.afeExtra[0], meta.afeExtra[1]));
  PDAF::FrameInfo::FPC fpc{meta.fpcWindow[0], meta.fpcWindow[1]};
  bool const v0 = Valid(afe.window0), v1 = Valid(afe.window1);
  unsigned kind;
  CBuffer* run[4] = {};
  // The pixel data follows the valid windows. Two windows with both pairs run as kind 1, one
  // window with its pair as kind 0. Two valid windows with a single pair match none of these
  // branches and end in the last one, where the frame is dropped.
  if (v0 && v1 && pair0 && pair1) {
    kind = 1, run[0] = in[1], run[1] = in[2], run[2] = in[3], run[3] = in[4];
  } else if (v0 && !v1 && pair0) {
    kind = 0, run[0] = in[1], run[1] = in[2];
  } else if (!v0 && v1 && pair1) {
    // Window 1 alone: it is the first window of the run.
    kind = 0, run[0] = in[3], run[1] = in[4];
    // The windows are swapped rather than overwritten, in both the AFE and the FPC part, so that
    // slot 0 describes the buffers in run[0] and run[1]. Swapping one part alone would pair the
    // pixels with the wrong window.
    afe.window0 = meta.afeWindow[1], afe.window1 = meta.afeWindow[0];
    fpc.window0 = meta.fpcWindow[1], fpc.window1 = meta.fpcWindow[0];
    afe.windowUnion = afe.window0;
  } else if (!v0 && !v1) {
    kind = static_cast<unsigned>(-1);  // the channel reports empty statistics
  } else {
    // A valid window without its pair: nothing runs this frame.
    ++framesDropped;
    // No run was started for this frame, so what goes out is the output the channel already holds.
    // The focus rectangle is not posted on this path.
    PostOutputs(ch);
    if (logMask & 0x10) PrintSummary(ch, "OUT", c.getOutput(), &meta);
    return;
  }
  // frameInfo is one member refilled by all three pin handlers, so filling it and handing it to
  // process belong together within one call.
  c.makeFrameInfo(meta, &afe, &fpc, nullptr, frameInfo);
  unsigned const status = c.process(frameInfo, kind, run, taskPool);
  // The focus map step comes before AfterRun, because the result posted there copies the channel's
  // focusMap. The status passed on is that of process alone.
  c.processFocusMap(frameInfo, kind, run, taskPool);
  AfterRun(ch, status, &meta);
}

void CPDAF::ProcessPin1(unsigned long ch, unsigned long count, CBuffer** b) {
  PDAF::Channel& c = *channel[ch];
  PDAF::FrameMeta meta;
  // The count test stands first so that b[0] and b[1] are not read from a shorter array. Unlike
  // pin 0, a drop here prints no summary line.
  if (count < 2 || !MetaOf(b[0], meta) || !Present(b[1])) {
    ++framesDropped;
    return;
  }
  if (SkipForShiftMap(c, meta)) return;
  ClipWindows(c.sensor, meta);
  PrepareChannel(ch, meta);
  // This pin carries a single window, so the unions are simply the first rectangles of the
  // metadata. Its run is kind 2 with one pixel buffer, and the FPC windows stay empty.
  PDAF::FrameInfo::AFE const afe = AFEOf(meta, meta.afeWindow[0], meta.afeExtra[0]);
  PDAF::FrameInfo::FPC const fpc{};
  c.makeFrameInfo(meta, &afe, &fpc, nullptr, frameInfo);
  CBuffer* run[4] = {b[1]};
  unsigned const status = c.process(frameInfo, 2, run, taskPool);
  c.processFocusMap(frameInfo, 2, run, taskPool);
  AfterRun(ch, status, &meta);
}

void CPDAF::ProcessPin2(unsigned long ch, unsigned long count, CBuffer** b) {
  PDAF::Channel& c = *channel[ch];
  PDAF::FrameMeta meta;
  // Here the metadata is the third input and the shift map buffer the first. There is no
  // SkipForShiftMap test, since this pin is what delivers the shift map, and no clipping, since
  // the AFE and FPC windows are not used.
  if (count < 3 || !Present(b[0]) || !MetaOf(b[2], meta)) {
    ++framesDropped;
    return;
  }
  PrepareChannel(ch, meta);
  PDAF::FrameInfo::ShiftMap s{};
  s.kind = meta.shiftMapKind;
  s.x = meta.shiftMapCorner[0], s.y = meta.shiftMapCorner[1];
  // The corners are left, top, right and bottom, so the size is a difference. Corners 100, 50,
  // 740, 530 give a map of 640 x 480 at (100, 50).
  s.width = int32_t{meta.shiftMapCorner[2]} - meta.shiftMapCorner[0];
  s.height = int32_t{meta.shiftMapCorner[3]} - meta.shiftMapCorner[1];
  s.param0 = meta.shiftMapParam[0], s.param1 = meta.shiftMapParam[1], s.param2 = meta.shiftMapParam[2];
  c.makeFrameInfo(meta, nullptr, nullptr, &s, frameInfo);
  // The fourth buffer is optional and is passed as null when the set has three.
  CBuffer* run[4] = {b[0], b[1], b[2], count > 3 ? b[3] : nullptr};
  unsigned const status = c.process(frameInfo, 4, run, taskPool);
  AfterRun(ch, status, &meta);
}

void CPDAF::AfterRun(unsigned long ch, unsigned status, PDAF::FrameMeta const* meta) {
  // A run on the remote engine reports through its task's signal; the
  // result is posted then, once.
  if (status == PDAF::Channel::STATUS_RUNNING) return;
  // The focus rectangle goes out ahead of the result, the same order SignalProcessor keeps for
  // runs that finish later.
  PostFocusRect(ch);
  PostOutputs(ch);
  PDAF::Output const out = channel[ch]->getOutput();
  if (status == PDAF::Channel::STATUS_DONE) {
    if (logMask & 0x10) PrintSummary(ch, "OUT", out, nullptr);
    printTraces(ch, traceMask[ch]);
  } else if (logMask & 0x10) {
    // Passing the metadata makes PrintSummary label the frame DROPPED and take frame number, lens
    // position and light level from it, since the output may still describe an earlier frame.
    PrintSummary(ch, "OUT", out, meta);
  }
}

unsigned long CPDAF::SignalProcessor(long signal) {
  for (unsigned long ch = 0; ch < kChannels; ++ch) {
    PDAF::Channel* const c = channel[ch];
    bool done = false;
    // The first channel that recognises the signal claims it and ends the search. A claimed signal
    // that does not finish the run posts nothing but still returns 0.
    if (!c || !c->handleSignal(signal, done)) continue;
    if (done) {
      PostFocusRect(ch);
      PostOutputs(ch);
      if (logMask & 0x10) PrintSummary(ch, "OUT", c->getOutput(), nullptr);
      printTraces(ch, traceMask[ch]);
    }
    return 0;
  }
  // A late completion of a run the pool gave up on is the pool's.
  if (taskPool.handleSignal(signal)) return 0;
  CLogger::Print("PDAF:CH?    %-10s (UNKNOWN)\n", "SIGRECV");
  return static_cast<unsigned long>(-1);
}

// --- multi-camera groups -------------------------------------------------------

void CPDAF::PrepareChannel(unsigned long ch, PDAF::FrameMeta const& meta) {
  // The three pin handlers call this before makeFrameInfo, so suspension and regions are settled
  // before the frame is processed.
  lastMeta[ch] = meta;
  ApplyMultiCam(ch, meta);
  PrepareRegions(ch, meta);
  channel[ch]->scene.histoIirOverride = histoIirOverride;
}

void CPDAF::ApplyMultiCam(unsigned long ch, PDAF::FrameMeta const& meta) {
  // The group state changes on the master's frames alone, and the other cameras follow the last
  // value it left. Sequence 4 gives state 2, 6 gives state 3, and 1, 3 or 5 gives 0, which is
  // normal measuring.
  if (meta.master) {
    uint8_t const f = meta.flashSequence;
    groupState = f == 0 || f == 2 || f == 4 ? 2 : f == 6 ? 3 : 0;
  }
  if (groupState == 2 || groupState == 3) {
    // Pre-flash and strobe frames of the group: nobody measures.
    for (PDAF::Channel* c : channel)
      if (c) c->suspend(false);
    // All channels were suspended by one frame, but they come back one at a time. Each waits for a
    // frame of its own that reaches the switch below.
    return;
  }
  int run;
  switch (Behavior()) {
    case PDAF_MULTICAM_MASTER_ONLY: run = meta.master != 0; break;
    case PDAF_MULTICAM_WIDE_ONLY: run = ch == 0; break;
    case PDAF_MULTICAM_TELE_ONLY: run = ch == 1; break;
    case PDAF_MULTICAM_NONE: run = 0; break;
    case PDAF_MULTICAM_ANY: case PDAF_MULTICAM_ALL: case PDAF_MULTICAM_WIDE_MASTER: run = 1; break;
    // An unlisted behaviour gives -1, which neither suspends nor resumes, so the channel keeps its
    // present state.
    default: run = -1; break;
  }
  PDAF::Channel& c = *channel[ch];
  if (run == 0)
    c.suspend(true);
  else if (run == 1)
    c.resume();
}

void CPDAF::PostOutputs(unsigned long ch) {
  int32_t const b = Behavior();
  // In these two behaviours a finished frame of any channel posts the results of all enabled
  // channels, because the choice between them depends on channel 0.
  if (b == PDAF_MULTICAM_ALL || b == PDAF_MULTICAM_WIDE_MASTER) {
    PostOutputMultiCam();
    return;
  }
  PDAF::Channel& c = *channel[ch];
  PDAF::Output const out = c.getOutput();
  c.controller.forced = 0;
  postOutputToCAF(ch, false, out);
  if (recordedRois) SendRecordedRois(ch, out);
}

// Works in two passes: the first copies all outputs and updates the hint state, the second posts.
// Posting inside the first would send results before the fallback and the muting are decided.
void CPDAF::PostOutputMultiCam() {
  PDAF::Output out[kChannels];
  bool live[kChannels] = {};
  bool unavailable[2] = {}, tracking[2] = {};
  bool ch0Missing = true;
  for (unsigned long k = 0; k < kChannels; ++k) {
    PDAF::Channel* const c = channel[k];
    uint64_t const bit = uint64_t{1} << k;
    if (!c || !c->enabled) {
      hintChannels &= ~bit;
      continue;
    }
    live[k] = true;
    out[k] = c->getOutput();
    bool const isTracking = out[k].flow == PDAF::FLOW_TRACKING && out[k].focusStable;
    if (k < 2) unavailable[k] = out[k].available == 0, tracking[k] = isTracking;
    if (k == 0) ch0Missing = false;
    // Losing stable tracking restarts the channel's hint count, so hints counted before the loss
    // cannot help to mute channel 1 afterwards.
    if (!isTracking) hintCount[k] = 0, hintChannels &= ~bit;
  }
  // Channel 1 keeps quiet about hints while channel 0 tracks with hints of
  // its own and channel 1 has nothing to offer.
  bool const mute1 = tracking[0] && unavailable[1] && hintCount[0] > 1;
  // With channel 0 absent or disabled the others post their own results. The contrast fallback
  // below is for a channel 0 that is enabled but has no output.
  if (ch0Missing || !unavailable[0]) {
    for (unsigned long k = 0; k < kChannels; ++k) {
      if (!live[k]) continue;
      channel[k]->controller.forced = 0;
      postOutputToCAF(k, k == 1 && mute1, out[k]);
      if (recordedRois) SendRecordedRois(k, out[k]);
    }
    return;
  }
  // Channel 0 has no output: every channel falls back to contrast focus.
  for (unsigned long k = 0; k < kChannels; ++k) {
    if (!live[k]) continue;
    channel[k]->controller.forced = 1;
    // The changes are made on a copy, so the channel's own output survives the fallback. A goal
    // equal to the present position asks for no lens movement, and the first region rectangle is
    // kept.
    PDAF::Output o = out[k];
    o.flow = PDAF::FLOW_NO_DATA;
    o.validPercent = 0, o.auxPercent = 0;
    o.focusPosGoal = o.focusPos;
    o.focusStable = 0;
    o.region.rects[1] = o.region.rects[2] = {};
    postOutputToCAF(k, k == 1 && mute1, o);
    if (recordedRois) SendRecordedRois(k, o);
  }
}

// --- results ---------------------------------------------------------------------

uint16_t CPDAF::VerticalMode(unsigned long ch) const {
  PDAF::Channel const* const c = channel[ch];
  if (!c) return 0;
  // A mode set on the channel wins, with a negative value meaning none is set. Next comes the
  // tuning's mode while the focus map is active, and 0 otherwise.
  if (c->verticalMode >= 0) return static_cast<uint16_t>(c->verticalMode);
  if (c->focusMapActive && c->sensor.descr)
    return static_cast<uint16_t>(c->sensor.descr->focusTuning.focusMap.verticalMode);
  return 0;
}

void CPDAF::postOutputToCAF(unsigned long ch, bool mute, PDAF::Output const& o) {
  // Channel 0's pool serves the results of every channel.
  CBufferPool* const pool = Pool(0);
  // Outputs are numbered kOutPins to a channel. The first carries the result buffer and the second
  // the focus rectangle. Without a connected pipe nothing is built and neither counter moves.
  if (!OutputPipe(ch * kOutPins) || !pool) return;
  CBuffer* const buffer = pool->Get(0);
  if (!buffer) {
    ++resultsDropped;
    return;
  }
  // The size is checked before the memset, which writes the whole result. The buffer has to go
  // back to the pool on this path too.
  if (!buffer->Data(0) || buffer->Size(0) < sizeof(CPDAFResult)) {
    ++resultsDropped;
    buffer->Release(false, false);
    return;
  }
  auto* r = static_cast<CPDAFResult*>(buffer->Data(0));
  // Pool buffers are reused, and the debug, focus map and focus rectangle parts below are filled
  // conditionally. Without the clearing they could carry data of an earlier result.
  std::memset(r, 0, sizeof *r);
  r->channel = ch;
  r->flow = static_cast<uint32_t>(o.flow);
  r->frameNumber = static_cast<uint32_t>(o.frame.frameNumber);
  r->weight = o.weight;
  r->focusPos = static_cast<uint16_t>(o.focusPos), r->focusPosGoal = static_cast<uint16_t>(o.focusPosGoal);
  r->targetPos = o.targetPos;
  r->baseLimit = static_cast<uint16_t>(o.baseLimit), r->limit = static_cast<uint16_t>(o.limit);
  r->controlWord = o.controlWord;
  r->lensMoved = o.frame.lensFlag ? 1 : 0;
  std::memcpy(r->controlHead, o.controlHead, sizeof r->controlHead);
  std::memcpy(r->focusNow, focusNowRecord[ch].bytes, sizeof r->focusNow);
  r->validPercent = static_cast<uint16_t>(o.validPercent), r->auxPercent = static_cast<uint16_t>(o.auxPercent);
  r->focusStable = o.focusStable, r->forcedTrigger = o.forcedTrigger;
  std::memcpy(r->searchPos, o.searchPos, sizeof r->searchPos);
  r->searchPosCount = o.searchPosCount;
  r->muteFocusHint = (o.muteFocusHint || mute) ? 1 : 0;
  r->marginal = o.marginal;
  // The region is packed by byte offset: type in byte 0, index from byte 4, the rectangles from
  // byte 8. Bytes 1 to 3 stay zero.
  r->region[0] = static_cast<uint8_t>(o.region.type);
  std::memcpy(r->region + 4, &o.region.index, sizeof o.region.index);
  std::memcpy(r->region + 8, o.region.rects, sizeof o.region.rects);
  PDAF::Channel const* const c = channel[ch];
  if (PDAF::Debug::Metadata const* d = c ? c->getDebug() : nullptr) std::memcpy(r->debug, d->bytes, sizeof r->debug);
  if (c && c->focusMapActive && c->focusMap.valid) std::memcpy(r->focusMap, &c->focusMap, sizeof r->focusMap);
  if (c) {
    PDAF::Rect const& f = c->focusRect;
    r->focusRect[0] = static_cast<uint32_t>(f.x), r->focusRect[1] = static_cast<uint32_t>(f.y);
    r->focusRect[2] = static_cast<uint32_t>(f.width), r->focusRect[3] = static_cast<uint32_t>(f.height);
  }
  r->verticalMode = VerticalMode(ch);
  buffer->PayloadSet(sizeof(CPDAFResult));
  // The cache is written back before the post, so that a reader on another processor finds the
  // finished result in memory.
  buffer->WriteBack();
  if (logMask & 0x20) PrintSummary(ch, "CAF", o, nullptr);
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  msg.ref.count = 1;
  msg.ref.buffers[0] = buffer;
  if (OutputPost(ch * kOutPins, &msg, 0) == 0)
    ++resultsPosted;
  else
    ++resultsDropped;
  // This drops the hold taken by Get, whether or not the post succeeded. The buffer must not be
  // touched after this.
  buffer->Release(false, false);
}

void CPDAF::PostFocusRect(unsigned long ch) {
  if (!OutputPipe(ch * kOutPins + 1) || !channel[ch]) return;
  PDAF::Rect const& f = channel[ch]->focusRect;
  uint32_t const rect[4] = {static_cast<uint32_t>(f.x), static_cast<uint32_t>(f.y), static_cast<uint32_t>(f.width),
                            static_cast<uint32_t>(f.height)};
  uint16_t const mode = VerticalMode(ch);
  yombleMsg msg{};
  // The payload is sent inline and needs no pool buffer: 16 bytes of rectangle, then the 2-byte
  // vertical mode. The length of 20 leaves two bytes over.
  msg.header = yombleMsg::Header(eYombleMsgData, 0, 20);
  std::memcpy(msg.data, rect, sizeof rect);
  std::memcpy(msg.data + sizeof rect, &mode, sizeof mode);
  OutputPost(ch * kOutPins + 1, &msg, 0);
}

void CPDAF::PrintSummary(unsigned long ch, char const* label, PDAF::Output const& o,
                         PDAF::FrameMeta const* dropped) const {
  PDAF::Channel const* const c = channel[ch];
  long long frame = static_cast<long long>(o.frame.frameNumber);
  int pos = o.focusPos;
  unsigned lux = o.frame.lux;
  // A non-null dropped record replaces frame, lens position and light level. The other columns,
  // the time included, still come from o.
  if (dropped) frame = dropped->frameNumber, pos = dropped->lensPos, lux = dropped->lux;
  char const* const flow = dropped ? "DROPPED" : PDAF::FlowName(o.flow);
  // Capped at 99 so that a full 100 percent does not widen the two-digit column.
  int const valid = o.validPercent > 99 ? 99 : o.validPercent;
  // Lens: "/" for the frame's lens flag, "=" for stable focus, "-" for neither. In the next column
  // "X" means no output and "#" that the channel ignores updates.
  char const* const lens = o.frame.lensFlag ? "/" : o.focusStable ? "=" : "-";
  char const* const avail = !o.available ? "X" : (c && c->ignoreUpdates) ? "#" : "-";
  char const* const grid = o.gridOn ? "S" : o.frame.shiftMapSecond ? "-" : o.frame.shiftMapPresent ? "?" : "!";
  CLogger::Print(
      "PDAF:CH%zu %-3s #%07lld %-8s %3d > %3d (%6.2f) %2d%% %s%s%s [%6.2f:%3d:%3d] %-5s %5dlx %3d:%s%s%s:%03d "
      "%7lldms\n",
      static_cast<size_t>(ch), label, frame, flow, pos, o.focusPosGoal, static_cast<double>(o.targetPos), valid,
      o.forcedTrigger ? "!" : "-", lens, avail, static_cast<double>(o.weight), o.baseLimit, o.limit,
      RegionName(o.region.type), static_cast<int>(lux), o.workload, o.gridOff ? "F" : "-", o.corrOn ? "C" : "-", grid,
      static_cast<int>(o.averageLoad), static_cast<long long>(o.frame.timeMs));
}

void CPDAF::printTraces(unsigned long ch, uint32_t mask) {
  PDAF::Channel const* const c = channel[ch];
  if (!c || !(mask & 7)) return;
  if (mask & 3) {
    // Allocated on the first trace and kept for later ones, shared by all channels. Its content is
    // valid only until the next getTrace.
    if (!traceBuffer) traceBuffer = new uint8_t[sizeof(PDAF::Trace::Channel)];
    if (!traceBuffer) return;
    auto* trace = reinterpret_cast<PDAF::Trace::Channel*>(traceBuffer);
    // Bit 0 wins over bit 1, so a mask of 3 prints trace 0 and not both.
    c->getTrace((mask & 1) ? 0 : 1, *trace);
    PDAF::Trace::Channel::Print(*trace);
  }
  if ((mask & 4) && c->focusMapActive && c->focusMap.valid) {
    // The opening line leaves its data string unfinished. The base64 lines that follow continue
    // it, so the two calls must stay adjacent.
    CLogger::Print(":pdaf:{\"ch\":%d,\"index\":%lld,\"type\":\"%s\",\"data\":\"..\n", static_cast<int>(ch),
                   static_cast<long long>(c->focusMap.index), "focusmap");
    PDAF::Trace::PrintBase64Buffer(reinterpret_cast<char const*>(&c->focusMap), sizeof c->focusMap,
                                   PDAF::Trace::kLineFormat, PDAF::Trace::kLastLineFormat, PDAF::Trace::kLineChars);
  }
}
