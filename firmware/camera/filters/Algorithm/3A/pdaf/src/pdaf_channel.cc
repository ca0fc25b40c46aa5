// A phase-detection channel: configure, per-frame runs with their skip
// statuses, power levels, results into the scene and the controller.
#include "camera/pdaf_channel.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/environment.h"

namespace PDAF {

namespace {

// Returns the ISP time in milliseconds, or 0 when the timestamp frequency reads 0, which also
// keeps the division from failing.
uint64_t NowMs() {
  uint32_t const f = IspTimestampFrequency();
  return f ? IspTimeCodeGet() * 1000u / f : 0;
}

// A negative width or height counts as empty too, so an intersection or union without area is
// rejected the same way as a zeroed rectangle.
bool Empty(Rect const& r) { return r.width <= 0 || r.height <= 0; }

}  // namespace

// Binds the channel to its region manager, which is held by pointer and so must outlive the
// channel, and passes the index on to the manager and the controller. reset() comes last and
// leaves the channel disabled until configure() succeeds.
Channel::Channel(unsigned long i, ROIManager& manager) : index(i), roiManager(&manager) {
  // The platform whose identifier word (the environment's board id) is
  // 0xC4 builds focus maps.
  CEnvironment const* env = CEnvironment::instance;
  focusMapSupported = env && env->BoardId() == kFocusMapPlatform ? 1 : 0;
  roiManager->channel = i;
  controller.setChannel(static_cast<uint32_t>(i));
  reset();
}

// Puts the output into its "no result" form. The position 9999 stands for unknown: process() reads
// it as a focus distance of 0, so it is not mistaken for a real lens position far from the target.
void Channel::resetOutput() {
  output = {};
  output.flow = FLOW_NA;
  output.frame.camera = static_cast<uint8_t>(index);
  output.focusPos = output.focusPosGoal = 9999;
  output.controlWord = 0xFFFF;
  output.region.index = -1;
  output.region.rects[0] = {1024, 768, 2048, 1536};
}

// Returns the channel to its unconfigured state. The load ring and loadSum are cleared together
// because the sum is kept incrementally from the ring, and clearing only one would skew the
// average for good.
void Channel::reset() {
  // Runs that cannot be released at once keep their slot, so handleSignal() can still collect
  // their completion after the reset.
  abortTasks();
  state = 0, enabled = 0;
  sensor = {};
  focusRect = {};
  lastShiftMapTime = 0;
  std::memset(loadRing, 0, sizeof loadRing);
  loadIndex = 0, loadSum = 0;
  intent = INTENT_PHOTO;
  scene.clear();
  resetOutput();
  hostFocusNow = {};
  hostFocusNow.cbafMethod = 1, hostFocusNow.speedHint = 9, hostFocusNow.tag = 0xdeadbeef;
  focusNowPending = 0, ignoreUpdates = 0;
  focusMapActive = 0, chunkState = -1, flashFocusLatch = 0;
  std::memset(&focusMap, 0, sizeof focusMap);
  focusMapArea = {};
  std::memset(&debugRecord, 0, sizeof debugRecord);
}

// Takes over the sensor and, when it is usable, starts the controller on a default
// continuous-focus command, which is also returned through `out` when that is given. The sensor is
// copied before the check, so after a failure its descriptor may be null, and the completion
// methods test for that.
bool Channel::configure(Sensor const& s, PDAFCommand* out) {
  intent = s.intent;
  sensor = s;
  if (!s.descr || !s.unit || (s.intent != INTENT_VIDEO && s.intent != INTENT_PHOTO)) {
    // Without its descriptor and unit, or with an intent the scene does not
    // serve, the channel stays unconfigured.
    if (logMask & 2) CLogger::Print("PDAF:CH%zu %-10s Not found!\n", static_cast<size_t>(index), "SENSOR");
    enabled = 0, state = 0;
    return false;
  }
  if (logMask & 2) {
    s.descr->log(index);
    s.unit->log(index);
  }
  // Replaces only the low four bits of the mask: bits 0 to 2 are set, bit 3 is cleared and the
  // higher bits stay. For example 0x1F becomes 0x17.
  roiManager->categoryMask = (roiManager->categoryMask & ~0xFu) | 0x7u;
  roiManager->intent = static_cast<uint32_t>(s.intent);
  state = 1, enabled = 1, lastShiftMapTime = 0;
  hostFocusNow.pdafAllowed = 1;
  PDAFCommandFocusNow c{};
  c.commandTag = static_cast<int32_t>(0xdeadbeef);
  c.focusingMode = PDAFCommandFocusNow::CONTINUOUS;
  c.focusMethods[0] = METHOD_PDAF;
  c.focusMethods[1] = s.intent == INTENT_PHOTO ? METHOD_CBAF_ONESHOT : METHOD_CBAF_PEAKTRACKING;
  c.lensMotionSpeedHint = 9;
  c.continuous.minOnTargetDurationToBeStable = 66;
  // The reset has to come before the default command, so that the command is given to a controller
  // that starts afresh.
  controller.reset();
  controller.focusNow(0, c);
  command = {1, c};
  resetOutput();
  // From here the output says "no data yet" instead of "not available", which is how a configured
  // channel without a result differs from an unconfigured one.
  output.flow = FLOW_NO_DATA;
  if (out) *out = command;
  return true;
}

// Asks the task in each slot to abort and empties the slots whose task was released. Returns true
// only when no slot is still occupied; a remaining task is collected later by handleSignal().
bool Channel::abortTasks() {
  bool all = true;
  for (PixelEngine::Task*& t : task) {
    if (!t) continue;
    bool released = false;
    t->abort(&released);
    if (released)
      t = nullptr;
    else
      all = false;
  }
  return all;
}

// Stops new runs and aborts those in flight. Returns whether the channel was running before; the
// scene is cleared only on that transition, so a repeated call does not clear it again.
bool Channel::suspend(bool clearScene) {
  bool const running = !suspended;
  suspended = 1;
  abortTasks();
  if (clearScene && running && enabled) scene.clear();
  return running;
}

// Lifts the suspension and returns whether there was one. Nothing is restarted here: the next
// process() call simply gets past its suspended check.
bool Channel::resume() {
  bool const was = suspended != 0;
  suspended = 0;
  return was;
}

// Ends the runs for good and empties the slots. kill() may wait for a remote run up to the
// client's time-out, so this call can block; a task abandoned on expiry is then the pool's to
// complete, not this channel's.
void Channel::stop() {
  for (PixelEngine::Task*& t : task)
    if (t) t->kill(), t = nullptr;
}

// Tells whether a shift map result arrived less than 500 ms ago; a stored time of 0 means there
// was none. The order test keeps the unsigned difference from wrapping when the clock reads
// earlier. With a stored time of 1000, 1499 gives true and 1500 gives false.
bool Channel::useShiftMap(uint64_t now) const {
  return lastShiftMapTime != 0 && now >= lastShiftMapTime && now - lastShiftMapTime < 500;
}

// Chooses the workload of the next chunk and whether to correlate, from the distance to focus, the
// recent load and the light. powerLevel carries the choice to the next frame. `corr` is both input
// and output: the tuning can only switch it on, while corrEnable can force it either way.
void Channel::getPowerParams(FocusTuning::Power const& power, FrameInfo const& frame, bool local, float distance,
                             int& workload, bool& corr) {
  workload = 0;
  if (power.enabled && power.levelCount > 0) {
    int const count = power.levelCount > 5 ? 5 : power.levelCount;
    int level = 0;
    // Within the first threshold the level falls straight to 0. Beyond it, the first level whose
    // threshold covers the distance is taken, or the last one if none does: thresholds 10, 30 and
    // 60 with a distance of 25 give level 1.
    if (distance > power.levels[0].defocusThreshold) {
      level = count - 1;
      for (int i = 0; i < count; ++i)
        if (power.levels[i].defocusThreshold >= distance) {
          level = i;
          break;
        }
      // While the distance stays above the first threshold the level may rise but not fall, which
      // stops it from swinging as the lens approaches. If the last level was 3 and the distance
      // now suggests 1, it stays 3, limited to the levels that exist.
      if (level < powerLevel) level = powerLevel < count ? powerLevel : count - 1;
    }
    // loadSum covers 256 samples, so the shift by 8 gives their average. Too high an average
    // overrides the distance and pins the level to 1, or to 0 when the tuning has a single level.
    if (static_cast<uint32_t>(loadSum >> 8) > power.loadThreshold) level = 1 < count ? 1 : count - 1;
    powerLevel = level;
    FocusTuning::PowerLevel const* chosen = &power.levels[level];
    // Only levels 0 and 1 give way to the low-light setting. A threshold of 0 switches its test
    // off. The comparisons are negated so that a noise value that is not a number counts as dark.
    // Storing -1 as the level means the next frame has no earlier level to hold on to.
    if (level <= 1) {
      float const noise = frame.noise[2] * frame.sensorGain * frame.extraGain;
      bool const dark = (power.noiseThreshold != 0 && !(power.noiseThreshold > noise)) ||
                        (power.brightnessThreshold != 0 && !(frame.sceneLevel > power.brightnessThreshold));
      if (dark) chosen = &power.lowLight, powerLevel = -1;
    }
    workload = chosen->workload;
    corr = corr || chosen->correlation;
  }
  // The overrides run from weakest to strongest: a local run is cut to workload 1, but a positive
  // maxWorkload replaces even that, and corrEnable is decisive unless negative.
  if (local) workload = 1;
  if (maxWorkload > 0) workload = maxWorkload;
  if (corrEnable >= 0) corr = corrEnable != 0;
}

// Starts one region update for a frame and returns how it went. Kinds 0 to 3 work on the
// statistics windows, kind 4 on a shift map. A run that completes at once is evaluated before
// returning; otherwise its task stays in a slot until handleSignal() sees its completion.
unsigned Channel::process(FrameInfo const& frame, unsigned kind, CBuffer* const* buffers,
                          PixelEngine::TaskPool& pool) {
  long long const n = static_cast<long long>(frame.frameNumber);
  auto skip = [&](char const* why, unsigned status) {
    if (logMask & 2) CLogger::Print("PDAF:CH%d %-10s #%08lld %s\n", static_cast<int>(frame.camera), "DMARECV", n, why);
    return status;
  };
  Rect work = {}, area = {};
  if (kind <= 3) work = frame.afe.windowUnion, area = frame.afe.metaUnion;
  else if (kind == 4) work = area = frame.crop;
  // A kind above 4 leaves the rectangle zeroed, so it is turned away by the same test as a frame
  // without statistics.
  if (kind > 4 || Empty(work)) return skip("(skip, empty dmas)", STATUS_EMPTY);
  if (suspended) return skip("(SUSPENDED)", STATUS_SUSPENDED);
  if (!frame.valid || !enabled) {
    // The output follows the lens while no run is made, so position and target agree and the next
    // run starts from a distance of 0.
    output.focusPos = output.focusPosGoal = frame.lensPos;
    output.targetPos = frame.lensPos;
    return !frame.valid ? skip("(BYPASSED)", STATUS_BYPASSED) : skip("(DISABLED)", STATUS_DISABLED);
  }
  // Statistics runs use slot 0, shift maps slot 1 and focus maps slot 2. A slot holds one run, so
  // a slow run makes later frames of the same sort be skipped but does not hold up the others.
  unsigned const slot = kind == 4 ? 1 : 0;
  if (task[slot]) return skip("(skip, other task in progress)", STATUS_BUSY);
  if (logMask & 0x400)
    CLogger::Print("PDAF:CH%zu VISIBLE    [ %4d x %4d @ (%+5d, %+5d) ]\n", static_cast<size_t>(index), area.width,
                   area.height, area.x, area.y);
  Rect focus;
  scene.setRegions(sensor, intent, static_cast<unsigned>(frame.afe.verticalMode), area, *roiManager, focus);
  // While a focus map is being built the focus rectangle is the whole
  // region rectangle.
  focusRect = focusMapActive ? area : focus;
  Region* const region = scene.getNextRegionToUpdate(work);
  if (!region) return skip("(skip, no region)", STATUS_NO_REGION);
  // Up to here a skip holds nothing. Once a task is taken, each early exit has to reset it, or it
  // would stay taken in the pool.
  PixelEngine::Task* const t = pool.getTask(frame.camera, frame.frameNumber);
  if (!t) return skip("(skip, no task available in pool)", STATUS_NO_TASK);
  auto* b = static_cast<PixelEngine::UpdateBuffer*>(t->getUpdate(true));
  // The buffer is reused between runs, so it is cleared before the header is filled; otherwise
  // fields not written below would keep values from an earlier run.
  std::memset(b, 0, PixelEngine::kUpdateBufferSize);
  FocusTuning const& tuning = sensor.descr->focusTuning;
  Rect chunk;
  bool corr = false;
  if (kind <= 3) {
    // Whether a remote client is there: the cached one, or a look-up at
    // most once a second while none is (a refresh every frame would look
    // one up every frame).
    bool const local = pool.getRPC(false) == nullptr || pool.protocol() == PixelEngine::LOCAL;
    float const distance = output.focusPos == 9999 ? 0.0f : std::fabs(static_cast<float>(output.focusPos) - output.targetPos);
    int workload = 0;
    // Correlation is requested once three used results in a row had no data; processDone() keeps
    // this count and starts it again at the first result that has some.
    corr = noDataCount > 2;
    getPowerParams(tuning.power[intent == INTENT_VIDEO ? 0 : 1], frame, local, distance, workload, corr);
    chunk = region->getNextChunk(tuning.engine, workload);
  } else {
    // A shift map covers the whole region in one chunk, so neither the power level nor the chunk
    // sequence applies.
    chunk = {0, 0, region->tiles.x, region->tiles.y};
  }
  Update& u = b->update;
  u.regionId = region->index;
  u.chunkX = chunk.x, u.chunkY = chunk.y;
  u.tilesX = chunk.width, u.tilesY = chunk.height;
  // The crop has to be in place before fillGridHeader(), which copies it as the tiled area.
  u.crop = region->getSensorRectForTiles(chunk);
  u.tileWidth = region->tileSize.x, u.tileHeight = region->tileSize.y;
  u.maxTilesX = region->tiles.x, u.maxTilesY = region->tiles.y;
  fillFrameHeader(frame, u);
  if (kind == 4 && !fillGridHeader(frame, buffers, u)) {
    // A shift map that does not hold the grid its metadata describes.
    t->reset();
    return skip("(skip, empty dmas)", STATUS_EMPTY);
  }
  static MiniMap const kNoMap = {};
  if (!UpdateSetup(sensor, kind, region->type, kind == 4 ? false : corr, 0, miniMap_ ? *miniMap_ : kNoMap, *b)) {
    // A set-up the engine refuses (such as an AFE layout for pattern kind 4):
    // the frame is dropped.
    t->reset();
    return skip("(skip, empty dmas)", STATUS_EMPTY);
  }
  // For a partial chunk, the region's values for the tiles outside it are put into the output
  // before the run starts. A chunk over the whole grid has no such tiles.
  if (chunk.width < region->tiles.x || chunk.height < region->tiles.y)
    region->setGainErrorsOutsideRect(chunk, b->context.output.flare);
  // Frame and kind are copied before the run starts because its completion may come after the
  // caller's frame is gone; handleSignal() evaluates the result with these copies.
  frames_[slot] = frame, kinds_[slot] = kind;
  if (t->process(kind, buffers)) {
    processDone(*t, frame, kind);
    t->setState(PixelEngine::Task::FINALIZED);
    t->reset();
    return STATUS_DONE;
  }
  // FREE after a false return means that nothing is in flight, so the pointer is dropped. In other
  // cases the task goes into its slot, where abort, stop and handleSignal() can find it.
  if (t->state() == PixelEngine::Task::FREE) return skip("(skip, no task available in pool)", STATUS_NO_TASK);
  task[slot] = t;
  return STATUS_RUNNING;
}

// Offers the signal to the tasks in the slots and returns true when one of them owns it. `done` is
// set only for a valid result. A signal that neither finishes nor releases the task leaves it in
// its slot to wait for a further one.
bool Channel::handleSignal(long signal, bool& done) {
  done = false;
  for (unsigned slot = 0; slot < 3; ++slot) {
    PixelEngine::Task* const t = task[slot];
    if (!t) continue;
    bool finished = false, released = false;
    if (!t->handleSignal(signal, &finished, &released)) continue;
    if (finished) {
      if (slot < 2)
        processDone(*t, frames_[slot], kinds_[slot]);
      else
        finishFocusMap(*t);
      t->setState(PixelEngine::Task::FINALIZED);
      t->reset();
      task[slot] = nullptr;
      done = true;
    } else if (released) {
      task[slot] = nullptr;
    }
    return true;
  }
  return false;
}

// Turns a finished run into a new output: it books the load, updates the scene and lets the
// controller decide. The order matters, since the controller reads the estimates the scene has
// just merged.
void Channel::processDone(PixelEngine::Task& t, FrameInfo const& frame, unsigned kind) {
  auto const* b = static_cast<PixelEngine::UpdateBuffer const*>(t.getUpdate(true));
  // The header as the firmware wrote it, never the shared buffer's.
  Update const& own = t.OwnUpdate();
  PixelEngine::Context const& ctx = b->context;
  uint64_t const now = NowMs();
  // A statistics result gives way when its frame came with a shift map and one was evaluated
  // within the last 500 ms. Shift map results are used regardless.
  bool use = kind == 4 || !frame.shiftMapPresent || !useShiftMap(now);
  // A clock reading of 0 is stored as 1 because 0 means that there was no shift map yet.
  if (kind == 4) lastShiftMapTime = now ? now : 1;
  // The cost of a run is 2 per tile with correlation, 1 without it, and 0 for a grid run without
  // correlation, which leaves no sample.
  uint32_t const weight = ctx.corrEnable ? 2 : ctx.gridEnable == 0 ? 1 : 0;
  int64_t const tiles = int64_t{own.tilesX} * own.tilesY;
  if (weight && tiles > 0) {
    // A sample is the cost in eighths, rounded up and capped at 255 to fit a byte: 120 tiles give
    // (120 + 7) / 8 = 15, and with correlation (240 + 7) / 8 = 30.
    int64_t const v = (weight * tiles + 7) / 8;
    uint8_t const sample = static_cast<uint8_t>(v > 255 ? 255 : v);
    // The oldest sample leaves the sum before it is overwritten, so loadSum stays equal to the sum
    // of the 256 ring entries without adding them up again.
    loadSum = loadSum - loadRing[loadIndex] + sample;
    loadRing[loadIndex] = sample;
    loadIndex = (loadIndex + 1) & 255;
  }
  // The load is booked before this exit because a discarded result has cost its work all the same.
  // A pending focus command also stays pending until a result is used.
  if (!use || !sensor.descr) return;
  FocusTuning const& tuning = sensor.descr->focusTuning;
  scene.update(tuning, intent, own, ctx, frame, weightMapEnable >= 0, ignoreUpdates != 0);
  if (logMask & 4) scene.info(index);
  output = controller.run(tuning, focusNowPending != 0, intent, static_cast<unsigned>(sensor.descr->patternKind), frame,
                          scene.mainInfo.estimates[2], scene.corrInfo.estimates[2],
                          static_cast<int>(tiles > 0 ? tiles : 0), now);
  // The controller's result replaced the whole output, so the fields describing the run and the
  // region can only be filled in after it.
  output.workload = static_cast<int32_t>(tiles > 0 ? tiles : 0);
  output.shiftMapUsed = frame.shiftMapPresent;
  output.gridOff = ctx.gridEnable == 0, output.corrOn = ctx.corrEnable != 0, output.gridOn = ctx.gridEnable != 0;
  output.averageLoad = static_cast<uint8_t>(loadSum / 256);
  Scene::InFocusRoi const& r = scene.inFocusRoi;
  output.region.type = r.type, output.region.index = r.index;
  output.region.rects[0] = r.region, output.region.rects[1] = r.focus, output.region.rects[2] = r.third;
  // Only a tracking or locked channel reports a region in focus; in other flows the inner
  // rectangles and the index are withdrawn, while the region rectangle stays.
  if (output.flow != FLOW_TRACKING && output.flow != FLOW_LOCKED) {
    output.region.rects[1] = output.region.rects[2] = {};
    output.region.index = -1;
  }
  noDataCount = output.flow == FLOW_NO_DATA ? (noDataCount < 3 ? noDataCount + 1 : 3) : 0;
  focusNowPending = 0;
  if (debugMask & 1)
    Debug::Metadata::Save(sensor, output.frame, scene, roiManager, &controller, &output, debugRecord);
  else if (debugRecord.bytes[0] || debugRecord.bytes[1])
    std::memset(&debugRecord, 0, sizeof debugRecord);  // no record kept while debugging is off
}

void Channel::getTrace(unsigned long mode, Trace::Channel& out) const {
  Trace::Channel::Set(&sensor, roiManager, &scene, &controller, &output.frame, &output, mode, out);
}

// Returns a copy for callers outside, with rectangles in thousandths of the sensor's size. A
// disabled or suspended channel reports no position; when suspended it keeps its region type and
// outer rectangle, when disabled it gives the default one. The stored output is not changed.
Output Channel::getOutput() const {
  Output o = output;
  if (!enabled || suspended) {
    Output::Region const region = o.region;
    o = {};
    o.flow = FLOW_NA;
    o.frame.camera = static_cast<uint8_t>(index);
    o.weight = -1;
    o.focusPos = o.focusPosGoal = 9999;
    o.controlWord = 0xFFFF;
    o.region = region;
    if (!enabled) {
      o.region = {};
      o.region.index = -1;
      o.region.rects[0] = {1024, 768, 2048, 1536};
    } else {
      o.region.rects[1] = o.region.rects[2] = {};
    }
  }
  // An unconfigured sensor has no size, so both divisors are at least 1.
  int64_t const w = sensor.width > 1 ? sensor.width : 1, h = sensor.height > 1 ? sensor.height : 1;
  for (Rect& r : o.region.rects) {
    // The product is formed in 64 bits to avoid overflow. On a sensor 4000 wide starting at 0, x =
    // 1000 and width = 2000 become 250 and 500. Positions before the sensor's edge become 0 and
    // sizes stop at 1000.
    int64_t const x = (int64_t{r.x} - sensor.x) * 1000 / w, y = (int64_t{r.y} - sensor.y) * 1000 / h;
    int64_t const rw = int64_t{r.width} * 1000 / w, rh = int64_t{r.height} * 1000 / h;
    r = {static_cast<int32_t>(x > 0 ? x : 0), static_cast<int32_t>(y > 0 ? y : 0),
         static_cast<int32_t>(rw < 1000 ? rw : 1000), static_cast<int32_t>(rh < 1000 ? rh : 1000)};
  }
  o.region.index = -1;
  return o;
}

// Translates a host focus request into a controller command. The record and its intent are kept
// even while the channel is disabled, but a command is made only when it is enabled. A capture
// type of 3 or more leaves the intent as it was.
void Channel::focusNow(FocusNowRecord const& rec, uint64_t nowMs) {
  if (rec.captureType < 3) intent = rec.captureType == 0 ? INTENT_PHOTO : INTENT_VIDEO;
  hostFocusNow = rec;
  if (!enabled) return;
  PDAFCommandFocusNow c{};
  c.commandTag = static_cast<int32_t>(rec.tag);
  int32_t const cbaf = rec.cbafMethod == 1 ? METHOD_CBAF_ONESHOT : rec.cbafMethod == 2 ? METHOD_CBAF_PEAKTRACKING : METHOD_NONE;
  // The first entry is the preferred method. Without permission for PDAF the other method moves
  // up, so the list does not begin with a method that may not run.
  if (rec.pdafAllowed)
    c.focusMethods[0] = METHOD_PDAF, c.focusMethods[1] = cbaf;
  else
    c.focusMethods[0] = cbaf, c.focusMethods[1] = METHOD_NONE;
  if (rec.lockWhenDone) {
    c.focusingMode = PDAFCommandFocusNow::LOCK_WHEN_DONE;
    c.lock.timeLimit = rec.timeLimit, c.lock.minScanCoverage = 100, c.lock.minOnTargetDurationToBeStable = 66;
  } else {
    c.focusingMode = PDAFCommandFocusNow::CONTINUOUS;
    c.continuous.minOnTargetDurationToBeStable = 66;
  }
  // Only the low byte of the hint is passed on, so 0x109 arrives as 9.
  c.lensMotionSpeedHint = static_cast<uint8_t>(rec.speedHint & 0xFF);
  controller.focusNow(nowMs, c);
  command = {1, c};
  // Tells the next used result that a new command is waiting; processDone() passes this to the
  // controller once and clears it.
  focusNowPending = 1;
}

// Fills the header fields that depend on the frame alone, shared by the region runs and the focus
// map runs; the tile geometry is the caller's part.
void Channel::fillFrameHeader(FrameInfo const& frame, Update& u) const {
  u.channel = static_cast<int32_t>(index);
  u.lensPosition = frame.lensPos;
  u.windows[0] = frame.afe.window0, u.windows[1] = frame.afe.window1;
  u.windowMode = frame.afe.verticalMode;
  u.noiseParamA = frame.noise[0], u.noiseParamB = frame.noise[1];
  u.gainA = frame.sensorGain, u.gainB = frame.extraGain, u.gainC = 1;
  u.brightness = frame.sceneLevel;
}

// Describes the shift map to the engine and returns false when its metadata or buffer cannot be
// used. It expects u.crop to be set already.
bool Channel::fillGridHeader(FrameInfo const& frame, CBuffer* const* buffers, Update& u) {
  // The shift map is a grid of 16-bit cells over the metadata's corner
  // rectangle: its first two parameters are the columns and rows, the third
  // the cells' scale (low half, 0 for 1.0) and offset (high half, signed).
  FrameInfo::ShiftMap const& m = frame.shiftMap;
  int64_t const cols = m.param0, rows = m.param1;
  // The column limit keeps the pitch of two bytes per cell within the 16-bit field: 32767 columns
  // give 65534 bytes.
  if (cols < 1 || rows < 1 || cols > 0x7FFF || m.width <= 0 || m.height <= 0) return false;
  uint64_t const pitch = static_cast<uint64_t>(cols) * 2;
  CBuffer* const grid = buffers ? buffers[0] : nullptr;
  // The buffer has to hold the whole grid the metadata claims, or the engine would read past its
  // end: 64 by 48 cells need 128 * 48 = 6144 bytes.
  if (!grid || !grid->Data(0) || static_cast<uint64_t>(grid->Size(0)) < pitch * static_cast<uint64_t>(rows))
    return false;
  u.gridPitch = static_cast<uint16_t>(pitch);
  u.gridArea = {m.x, m.y, m.width, m.height};
  u.gridCols = static_cast<int32_t>(cols), u.gridRows = static_cast<int32_t>(rows);
  // The scale has 32768 for 1.0. A third parameter of 0xFFF04000 gives 0x4000, a scale of one
  // half, and the offset 0xFFF0, which is -16.
  uint16_t const scale = static_cast<uint16_t>(m.param2 & 0xFFFF);
  u.gridScale = scale ? scale : 32768;
  u.gridOffset = static_cast<int16_t>(m.param2 >> 16);
  u.tiledArea = u.crop;
  return true;
}

// Runs one chunk of the focus map for a frame, beside the region runs and in its own slot. The map
// is filled over several frames, with chunkState marking how far it has come.
void Channel::processFocusMap(FrameInfo const& frame, unsigned kind, CBuffer* const* buffers, PixelEngine::TaskPool& pool) {
  if (!sensor.descr || kind > 3) return;
  FocusTuning::FocusMap const& tuning = sensor.descr->focusTuning.focusMap;
  bool wanted = frame.focusMapRequest && tuning.width > 0 && tuning.height > 0 && !Empty(frame.afe.windowUnion);
  if (wanted && !focusMapSupported) {
    CLogger::Error("WRN: ", "channel", __LINE__, "focus map enabled but not supported by this device\n");
    wanted = false;
  }
  // Once the map is no longer wanted it is cleared and its chunk sequence starts over. A run still
  // in flight is not stopped here; its completion finds focusMapActive at 0 and discards the
  // result.
  if (!wanted) {
    if (focusMapActive || focusMap.valid) std::memset(&focusMap, 0, sizeof focusMap);
    focusMapActive = 0, chunkState = -1;
    return;
  }
  focusMapActive = 1;
  // Only one map run is in flight at a time, and only frames whose statistics layout matches the
  // tuning take part. The map itself is kept on the frames passed over.
  if (task[2] || frame.afe.verticalMode != static_cast<uint32_t>(tuning.verticalMode)) return;
  PixelEngine::Task* const t = pool.getTask(frame.camera, frame.frameNumber);
  if (!t) return;
  auto* b = static_cast<PixelEngine::UpdateBuffer*>(t->getUpdate(true));
  std::memset(b, 0, PixelEngine::kUpdateBufferSize);
  // The tuning's area centred in the sensor, clipped to the statistics.
  Rect const centred{sensor.x + (sensor.width - tuning.width) / 2, sensor.y + (sensor.height - tuning.height) / 2,
                     tuning.width, tuning.height};
  Rect const wantedArea = Intersect(centred, frame.afe.windowUnion);
  Rect area;
  Vector2 tiles, tileSize;
  GetTiling(sensor, frame.afe.windowUnion, wantedArea, 512, area, tiles, tileSize);
  // The map has room for 512 cells, so a larger grid is refused before a run starts. The task is
  // already taken at this point and must be given back.
  if (tiles.x <= 0 || tiles.y <= 0 || int64_t{tiles.x} * tiles.y > 512) {
    t->reset();
    return;
  }
  // A positive override replaces the tuning's workload, 0 means a workload of 1 and a negative one
  // leaves the tuning in charge.
  int const workload = focusMapMaxWorkload > 0 ? focusMapMaxWorkload : focusMapMaxWorkload == 0 ? 1 : tuning.workload;
  Rect const chunk = GetNextChunk(sensor.descr->focusTuning.engine, tiles, workload, chunkState);
  Update& u = b->update;
  // The run belongs to none of the scene's regions; its result goes to processDoneFocusMap() and
  // not into the scene.
  u.regionId = -1;
  u.chunkX = chunk.x, u.chunkY = chunk.y;
  u.tilesX = chunk.width, u.tilesY = chunk.height;
  // Converts the chunk from tiles to sensor pixels and clips it where the last tiles overhang the
  // area. With an area from 100 to 1100 and tiles of 64, a chunk of 4 tiles at column 12 starts at
  // 868 and would end at 1124, so its width becomes 232 instead of 256.
  int32_t const x = area.x + tileSize.x * chunk.x, y = area.y + tileSize.y * chunk.y;
  int32_t const r = std::min(x + chunk.width * tileSize.x, area.x + area.width);
  int32_t const bottom = std::min(y + chunk.height * tileSize.y, area.y + area.height);
  u.crop = {x, y, std::max(r - x, 0), std::max(bottom - y, 0)};
  u.tileWidth = tileSize.x, u.tileHeight = tileSize.y;
  u.maxTilesX = tiles.x, u.maxTilesY = tiles.y;
  fillFrameHeader(frame, u);
  logFocusMapGeometry(frame.frameNumber, area, tiles.x, tiles.y, tileSize.x, tileSize.y, u);
  bool const corr = focusMapCorrEnable >= 0 ? focusMapCorrEnable != 0 : tuning.correlation != 0;
  uint8_t const merge = static_cast<uint8_t>(focusMapMergeMethod >= 0 ? focusMapMergeMethod : tuning.mergeMethod);
  static MiniMap const kNoMap = {};
  if (!UpdateSetup(sensor, kind, ROI_DEFAULT, corr, merge, miniMap_ ? *miniMap_ : kNoMap, *b)) {
    t->reset();
    return;
  }
  // The header carries only the chunk's crop, so the full area and the frame are kept here for the
  // completion to use.
  focusMapArea = area;
  frames_[2] = frame, kinds_[2] = kind;
  if (t->process(kind, buffers)) {
    finishFocusMap(*t);
    return;
  }
  if (t->state() != PixelEngine::Task::FREE) task[2] = t;
}

void Channel::logFocusMapGeometry(uint64_t frameNumber, Rect const& area, int32_t columns, int32_t rows,
                                  int32_t tileWidth, int32_t tileHeight, Update const& u) const {
  if (!(logMask & 0x200)) return;
  CLogger::Print("PDAF:CH%zu %-10s #%08lld [%04dx%04d @ (%04d, %04d) : %02dx%02d, %03dx%03d px] "
                 "[SUB %04dx%04d @ (%04d, %04d) : %02dx%02d @ (%02d, %02d)]\n",
                 static_cast<size_t>(index), "FOCUSMAP", static_cast<long long>(frameNumber), area.width, area.height,
                 area.x, area.y, columns, rows, tileWidth, tileHeight, u.crop.width, u.crop.height, u.crop.x, u.crop.y,
                 u.tilesX, u.tilesY, u.chunkX, u.chunkY);
}

// Evaluates the result before the task is reset, because the reset gives up the update buffer that
// the context lies in.
void Channel::finishFocusMap(PixelEngine::Task& t) {
  auto const* b = static_cast<PixelEngine::UpdateBuffer const*>(t.getUpdate(true));
  processDoneFocusMap(t.OwnUpdate(), b->context, frames_[2]);
  t.setState(PixelEngine::Task::FINALIZED);
  t.reset();
  task[2] = nullptr;
}

// Merges a chunk's tile results into the focus map. Cells outside the chunk keep their earlier
// values, corrected for the lens movement since, so the map as a whole always refers to one lens
// position.
void Channel::processDoneFocusMap(Update const& own, PixelEngine::Context const& ctx, FrameInfo const& frame) {
  if (!sensor.descr || !focusMapActive) {
    std::memset(&focusMap, 0, sizeof focusMap);
    return;
  }
  // Cells hold defocus in 1/256 steps after division by phaseToLens. With phaseToLens 4 the factor
  // is 64, and a defocus of 2.0 is stored as 128. A zero or non-finite value falls back to a
  // divisor of 1.
  float const factor = ctx.phaseToLens != 0 && std::isfinite(ctx.phaseToLens) ? 256.0f / ctx.phaseToLens : 256.0f;
  int32_t const cols = own.maxTilesX, rows = own.maxTilesY;
  int64_t const n64 = int64_t{cols} * rows;
  // The cell count is limited to the map's capacity, since it bounds the clearing and the writes
  // below.
  int32_t const n = n64 < 0 ? 0 : n64 > 512 ? 512 : static_cast<int32_t>(n64);
  // Rounded half away from zero in the direction `up` gives.
  auto toCell = [](float v, bool up) {
    float const r = up ? v + 0.5f : v - 0.5f;
    // The cast truncates toward zero, so with the half already added 2.5 becomes 3 and -2.5
    // becomes -3. Values beyond 16 bits saturate instead of wrapping.
    return static_cast<int16_t>(r > 32767.0f ? 32767 : r < -32768.0f ? -32768 : static_cast<int32_t>(r));
  };
  if (!focusMap.valid) {
    std::memset(focusMap.cells, 0, sizeof focusMap.cells);
  } else {
    // Cells past the current grid are cleared, so that a larger earlier grid leaves nothing
    // behind; the ones within it are kept.
    std::memset(&focusMap.cells[n], 0, sizeof(FocusMap::Cell) * (512 - n));
    if (frame.lensPos != focusMap.lensPosition) {
      // The kept cells follow the lens: their defocus is now that much less,
      // rounded the way the lens moved (whatever the factor's sign).
      int32_t const move = int32_t{frame.lensPos} - focusMap.lensPosition;
      // With a factor of 64, a lens moving from 500 to 503 gives a shift of 192, and a kept cell
      // of 320 becomes 128. This has to happen before lensPosition is overwritten below.
      int16_t const shift = toCell(factor * static_cast<float>(move), move > 0);
      for (int32_t i = 0; i < n; ++i) {
        int32_t const v = int32_t{focusMap.cells[i].defocus} - shift;
        focusMap.cells[i].defocus = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
    }
  }
  Rect local, global;
  // `local` addresses the usable tiles within the chunk's output and `global` the same tiles
  // within the whole map.
  GetValidUpdateSubset(own, ctx, {cols, rows}, local, global);
  focusMap.valid = 1;
  focusMap.index = static_cast<int32_t>(frame.syncWord);
  focusMap.lensPosition = frame.lensPos;
  focusMap.sensorWidth = static_cast<int16_t>(sensor.width), focusMap.sensorHeight = static_cast<int16_t>(sensor.height);
  Rect const a = focusMapArea, c = own.crop;
  // Both rectangles are stored relative to the sensor's origin, not in absolute coordinates.
  int16_t const area[4] = {int16_t(a.x - sensor.x), int16_t(a.y - sensor.y), int16_t(a.width), int16_t(a.height)};
  int16_t const chunk[4] = {int16_t(c.x - sensor.x), int16_t(c.y - sensor.y), int16_t(c.width), int16_t(c.height)};
  std::memcpy(focusMap.area, area, sizeof area);
  std::memcpy(focusMap.chunk, chunk, sizeof chunk);
  focusMap.tileWidth = static_cast<int16_t>(own.tileWidth), focusMap.tileHeight = static_cast<int16_t>(own.tileHeight);
  focusMap.columns = static_cast<uint8_t>(cols), focusMap.rows = static_cast<uint8_t>(rows);
  uint8_t const part[4] = {uint8_t(global.x), uint8_t(global.y), uint8_t(global.width), uint8_t(global.height)};
  std::memcpy(focusMap.validPart, part, sizeof part);
  focusMap.phaseSlope = ctx.phaseSlope, focusMap.phaseToLens = ctx.phaseToLens;
  for (int32_t r = 0; r < local.height; ++r)
    for (int32_t col = 0; col < local.width; ++col) {
      // The two grids have different row lengths: the source steps by the chunk's width, the
      // target by the map's columns. With a chunk 8 wide, a map 16 wide, local at (0, 0) and
      // global at (4, 2), row 1 and column 3 read tile 11 and write cell 55.
      int64_t const src = int64_t{local.y + r} * own.tilesX + local.x + col;
      int64_t const dst = int64_t{global.y + r} * cols + global.x + col;
      // The indices come from computed rectangles, so both are checked before the arrays are
      // touched.
      if (src < 0 || src >= PixelEngine::kMaxTiles || dst < 0 || dst >= n) continue;
      PixelEngine::TileEstimate const& e = ctx.output.tiles[src].estimate[0];
      FocusMap::Cell& cell = focusMap.cells[dst];
      float const defocus = std::isfinite(e.defocus) ? factor * e.defocus : 0.0f;
      cell.defocus = toCell(defocus, defocus >= 0);
      // Dividing by 64 rounds up, so a small non-zero weight does not turn into 0: 1 gives 1 and
      // 65 gives 2. The count below is treated the same way in eighths, and both stop at 255.
      cell.confidence = static_cast<uint8_t>(std::min<uint64_t>((uint64_t{e.weight} + 63) >> 6, 255));
      cell.count = static_cast<uint8_t>(std::min<uint64_t>((uint64_t{e.count} + 7) >> 3, 255));
      // Bit 5 marks a valid tile, bit 0 one without texture, and the bits from 6 up name the
      // source: 0xA1 gives valid, no texture and source 2.
      cell.valid = (e.flags >> 5) & 1, cell.noTexture = e.flags & 1, cell.source = e.flags >> 6;
      // The blend is stored in steps of 1/800, so 0.25 becomes 200 and values from about 0.32 up
      // saturate at 255.
      float const ratio = std::isfinite(e.blend) ? e.blend * 800 + 0.5f : 0;
      cell.ratio = static_cast<uint8_t>(ratio < 0 ? 0 : ratio > 255 ? 255 : static_cast<int32_t>(ratio));
    }
  logFocusMapGeometry(frame.frameNumber, focusMapArea, cols, rows, own.tileWidth, own.tileHeight, own);
}

}  // namespace PDAF
