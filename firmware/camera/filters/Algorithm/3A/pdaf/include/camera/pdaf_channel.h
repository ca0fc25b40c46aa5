// One camera channel of phase-detection focus: its configured sensor,
// scene, controller and last output; per frame the decision whether and on
// which region the pixel engine runs (with a status for every skip), the
// engine's workload by power level, and the results fed to the scene and
// the controller when the run's task finishes.
#pragma once

#include <cstdint>

#include "camera/pdaf_frame_meta.h"
#include "camera/pdaf_scene.h"
#include "camera/pdaf_task.h"
#include "camera/pdaf_trace.h"

class CBuffer;

namespace PDAF {

struct PDAFCommand {
  int32_t kind;  // 1 focus now
  PDAFCommandFocusNow focusNow;
};

// The host's focus-now record as the channel reads it.
struct FocusNowRecord {
  uint8_t pdafAllowed, lockWhenDone;
  uint32_t timeLimit, objectLevel, cbafMethod, captureType, speedHint, tag;
};

// The channel's focus map (4,144 bytes): the defocus of every tile of a
// tiling of up to 512 tiles, built chunk by chunk and kept consistent with
// a moving lens.
struct FocusMap {
  struct Cell {
    int16_t defocus;  // 1/256 units of the phase (factor x lens units)
    uint8_t confidence, count, valid, noTexture, source, ratio;
  };
  uint8_t valid;
  uint8_t pad1[3];
  int32_t index;  // the sync word of the frame of the last chunk
  uint16_t lensPosition;
  int16_t sensorWidth, sensorHeight;
  int16_t area[4];   // x, y, width, height relative to the sensor origin
  int16_t chunk[4];  // the last chunk's sensor rectangle, the same way
  int16_t tileWidth, tileHeight;
  uint8_t columns, rows;
  uint8_t validPart[4];  // x, y, width, height in tiles
  float phaseSlope, phaseToLens;
  Cell cells[512];
};
static_assert(sizeof(FocusMap::Cell) == 8);
static_assert(sizeof(FocusMap) == 4144);

class Channel {
 public:
  enum Status : unsigned {
    STATUS_DONE = 0, STATUS_RUNNING = 1, STATUS_EMPTY = 3, STATUS_SUSPENDED = 4, STATUS_BYPASSED = 5,
    STATUS_DISABLED = 6, STATUS_BUSY = 7, STATUS_NO_TASK = 8, STATUS_NO_REGION = 9,
  };

  Channel(unsigned long index, ROIManager& manager);
  virtual ~Channel() = default;
  Channel(Channel const&) = delete;
  Channel& operator=(Channel const&) = delete;

  void reset();
  // False (and nothing configured) without a descriptor or a calibration
  // unit, or for an intent other than VIDEO or PHOTO.
  bool configure(Sensor const& sensor, PDAFCommand* out);
  bool abortTasks();
  bool suspend(bool clearScene);
  bool resume();
  void stop();
  unsigned process(FrameInfo const& frame, unsigned kind, CBuffer* const* buffers, PixelEngine::TaskPool& pool);
  // After every statistics frame (kinds 0-3): the next chunk of the focus
  // map when the frame asks for one, the tuning has a map and the platform
  // builds maps (a wish on another platform is logged and dropped); a map
  // no longer asked for is cleared. The chunk runs in task slot 2.
  void processFocusMap(FrameInfo const& frame, unsigned kind, CBuffer* const* buffers, PixelEngine::TaskPool& pool);
  bool handleSignal(long signal, bool& done);
  void getPowerParams(FocusTuning::Power const& power, FrameInfo const& frame, bool local, float distance,
                      int& workload, bool& corr);
  Output getOutput() const;
  // The debug record kept with the latest result: only while debug bit 0 is
  // set and the channel is enabled and not suspended (a suspended channel's
  // record describes a frame it no longer tracks); null otherwise.
  Debug::Metadata const* getDebug() const {
    return (debugMask & 1) && enabled && !suspended ? &debugRecord : nullptr;
  }
  void focusNow(FocusNowRecord const& record, uint64_t nowMs);
  void focusHint() { focusNowPending = 1; }
  bool useShiftMap(uint64_t nowMs) const;
  // The frame information of a frame's metadata; the given AFE, FPC and
  // shift-map parts are copied, the missing ones zeroed.
  void makeFrameInfo(FrameMeta const& meta, FrameInfo::AFE const* afe, FrameInfo::FPC const* fpc,
                     FrameInfo::ShiftMap const* shiftMap, FrameInfo& out);
  // A focus-map chunk's result: `own` is the task's copy of the header
  // (chunk, the map's tile grid in maxTilesX x maxTilesY), `context` the
  // run's context, `frame` its frame.
  // The trace of the latest result: mode 0 the main estimates, 1 the
  // correlation estimates.
  void getTrace(unsigned long mode, Trace::Channel& out) const;
  void processDoneFocusMap(Update const& own, PixelEngine::Context const& context, FrameInfo const& frame);

  uint64_t index;
  uint32_t state = 0;
  uint32_t logMask = 0;
  uint32_t debugMask = 0;  // bit 0: keep the debug record
  uint8_t enabled = 0, suspended = 0;
  PixelEngine::Task* task[3] = {};
  Sensor sensor = {};
  int32_t intent = INTENT_PHOTO;
  ROIManager* roiManager;
  Rect focusRect = {};
  uint64_t lastShiftMapTime = 0;
  int32_t maxWorkload = 0, corrEnable = -1, weightMapEnable = -1, powerLevel = -1;
  uint8_t loadRing[256] = {};
  uint64_t loadIndex = 0;
  uint32_t loadSum = 0;
  int32_t verticalMode = -1;
  int32_t focusMapMaxWorkload = -1, focusMapCorrEnable = -1, focusMapMergeMethod = -1;
  uint8_t flashFocusLatch = 0;
  Scene scene;
  Controller controller;
  Output output = {};
  FocusNowRecord hostFocusNow = {};
  uint8_t focusNowPending = 0;
  PDAFCommand command = {};
  int32_t noDataCount = 0;
  uint8_t ignoreUpdates = 0;
  static constexpr uint32_t kFocusMapPlatform = 0xC4;
  uint8_t focusMapSupported = 0;  // set at construction on the platform 0xC4
  uint8_t focusMapActive = 0;
  FocusMap focusMap = {};
  Rect focusMapArea = {};
  int32_t chunkState = -1;  // the focus map's chunk cursor; -1 = start
  Debug::Metadata debugRecord = {};  // refreshed after each result while debug bit 0 is set

 private:
  void processDone(PixelEngine::Task& t, FrameInfo const& frame, unsigned kind);
  void finishFocusMap(PixelEngine::Task& t);
  // The frame's part of an update's header (lens, windows, noise, gains).
  void fillFrameHeader(FrameInfo const& frame, Update& u) const;
  // A shift-map run's grid (kind 4) from the frame's shift map; false when
  // the map's buffer cannot hold the grid its metadata describes.
  static bool fillGridHeader(FrameInfo const& frame, CBuffer* const* buffers, Update& u);
  void resetOutput();
  // The focus map's geometry line (log bit 9): the mapped area with its
  // tiles and tile size, the chunk's sensor rectangle and its tiles.
  void logFocusMapGeometry(uint64_t frameNumber, Rect const& area, int32_t columns, int32_t rows, int32_t tileWidth,
                           int32_t tileHeight, Update const& u) const;
  FrameInfo frames_[3] = {};  // the frame of each slot's run
  unsigned kinds_[3] = {};
  MiniMap* miniMap_ = nullptr;
};

}  // namespace PDAF
