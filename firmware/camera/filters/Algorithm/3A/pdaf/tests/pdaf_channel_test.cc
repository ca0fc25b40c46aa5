// A phase-detection channel on the kernel: configure (refusing a sensor
// without descriptor, unit or a served intent), the skip statuses 3 to 9,
// a local run through the pool, power levels, the output for the filter,
// and focus-now commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/pdaf_channel.h"
#include "capture.h"
#include "pdaf_on_kernel.h"
#include "pdaf_scripted_host.h"
#include "test_environment.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pools.h"

namespace {

using namespace PDAF;

using pdaf_testing::OnKernel;

struct World {
  std::unique_ptr<SensorDescr> descr = std::make_unique<SensorDescr>(*SensorDescr::Get(3));
  std::unique_ptr<SensorUnit> unit = std::make_unique<SensorUnit>();
  Sensor sensor{};
  ROIManager manager;
  std::unique_ptr<Channel> ch;
  PixelEngine::TaskPool pool{3, PixelEngine::LOCAL};
  long signals[3] = {};
  CBufferPoolStatic* inputs = nullptr;
  FrameInfo frame{};
  explicit World(bool initPool = true) {
    std::memset(unit.get(), 0, sizeof *unit);
    sensor.descr = descr.get(), sensor.unit = unit.get();
    sensor.width = 4224, sensor.height = 3176, sensor.binX = sensor.binY = 1, sensor.intent = INTENT_PHOTO;
    ch = std::make_unique<Channel>(0, manager);
    for (long& s : signals) s = CSemaphorePool::instance->ObjectAcquire();
    if (initPool) pool.init(nullptr, 3, signals);
    uint32_t const sizes[1] = {8u << 20}, align[1] = {64}, strides[1] = {0};
    inputs = new CBufferPoolStatic("PDAFIn", nullptr, 1, 1, sizes, align, strides);
    frame.valid = 1, frame.lensPos = 100, frame.lux = 200, frame.frameNumber = 9;
    frame.noise[0] = 1, frame.noise[1] = 0.5f, frame.noise[2] = 1, frame.sensorGain = 1, frame.extraGain = 1;
    frame.sceneLevel = 500;
    frame.afe.window0 = frame.afe.windowUnion = frame.afe.metaUnion = {0, 0, 4224, 3176};
    frame.method = METHOD_PDAF;
  }
  ~World() {
    ch.reset();
    pool.deinit();
    delete inputs;
    for (long s : signals) CSemaphorePool::instance->ObjectReturn(s);
  }
  unsigned Process(unsigned kind = 2) {
    CBuffer* b = inputs->Get(0);
    if (b) std::memset(b->Data(0), 0, b->Size(0));
    CBuffer* in[4] = {b, b, b, b};
    unsigned const status = ch->process(frame, kind, in, pool);
    if (b) b->Release(false, false);
    return status;
  }
};

TEST(PdafChannel, ConfigureRefusesWhatItCannotServe) {
  OnKernel([] {
    World w;
    EXPECT_EQ(w.ch->getOutput().flow, FLOW_NA);
    struct {
      char const* what;
      std::function<void(Sensor&)> spoil;
    } const cases[] = {
        {"no descriptor", [](Sensor& s) { s.descr = nullptr; }},
        {"no unit", [](Sensor& s) { s.unit = nullptr; }},
        {"intent 2", [](Sensor& s) { s.intent = 2; }},
        {"intent -1", [](Sensor& s) { s.intent = -1; }},
    };
    for (auto const& c : cases) {
      Sensor s = w.sensor;
      c.spoil(s);
      PDAFCommand out{};
      EXPECT_FALSE(w.ch->configure(s, &out)) << c.what;
      EXPECT_FALSE(w.ch->enabled) << c.what;
      EXPECT_EQ(out.kind, 0) << c.what;
    }
    PDAFCommand out{};
    ASSERT_TRUE(w.ch->configure(w.sensor, &out));
    EXPECT_EQ(out.kind, 1);
    EXPECT_EQ(out.focusNow.focusMethods[1], METHOD_CBAF_ONESHOT);
    EXPECT_EQ(static_cast<uint32_t>(out.focusNow.commandTag), 0xdeadbeefu);
    EXPECT_EQ(w.ch->getOutput().flow, FLOW_NO_DATA) << "until the first result";
    EXPECT_EQ(w.manager.categoryMask & 0xF, 0x7u);
    w.sensor.intent = INTENT_VIDEO;
    ASSERT_TRUE(w.ch->configure(w.sensor, &out));
    EXPECT_EQ(out.focusNow.focusMethods[1], METHOD_CBAF_PEAKTRACKING);
  });
}

TEST(PdafChannel, SkipStatuses) {
  OnKernel([] {
    struct {
      char const* what;
      unsigned status;
      std::function<void(World&)> set;
      unsigned kind;
    } const cases[] = {
        {"unknown kind", 3, nullptr, 5},
        {"empty window", 3, [](World& w) { w.frame.afe.windowUnion = {0, 0, 0, 10}; }, 2},
        {"suspended", 4, [](World& w) { w.ch->suspend(false); }, 2},
        {"invalid frame", 5, [](World& w) { w.frame.valid = 0; }, 2},
        {"disabled", 6, [](World& w) { w.ch->enabled = 0; }, 2},
        {"other task in progress", 7, [](World& w) { w.ch->task[0] = &w.pool.task(2); }, 2},
        {"no task in the pool", 8, [](World& w) { w.pool.deinit(); }, 2},
        {"no region in the work rectangle", 9, [](World& w) { w.frame.afe.windowUnion = {0, 0, 64, 64}; }, 2},
    };
    for (auto const& c : cases) {
      World w;
      ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
      w.ch->logMask = 2;
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      if (c.set) c.set(w);
      EXPECT_EQ(w.Process(c.kind), c.status) << c.what;
      EXPECT_NE(yomble::testing::Captured().find("PDAF:CH0 DMARECV    #00000009 ("), std::string::npos)
          << c.what << ": " << yomble::testing::Captured();
      w.ch->task[0] = nullptr;
    }
  });
}

TEST(PdafChannel, ALocalRunFeedsSceneAndController) {
  OnKernel([] {
    World w;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    EXPECT_EQ(w.Process(), Channel::STATUS_DONE);
    Output const o = w.ch->getOutput();
    EXPECT_EQ(o.flow, FLOW_NO_DATA) << "flat planes carry no phase";
    EXPECT_GT(o.workload, 0);
    EXPECT_EQ(w.ch->task[0], nullptr);
    // Every region rectangle in thousandths of the sensor.
    for (Rect const& r : o.region.rects) {
      EXPECT_GE(r.x, 0);
      EXPECT_LE(r.width, 1000);
    }
    EXPECT_EQ(o.region.index, -1);
    PixelEngine::Task* free[3] = {w.pool.getTask(0, 1), w.pool.getTask(0, 2), w.pool.getTask(0, 3)};
    EXPECT_TRUE(free[0] && free[1] && free[2]) << "the task went back";
  });
}

// The debug record is kept after each result while debug bit 0 is set and
// emptied by the first result after it is cleared.
TEST(PdafChannel, TheDebugRecordFollowsDebugBitZero) {
  OnKernel([] {
    World w;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    auto kept = [&w] { return w.ch->debugRecord.bytes[0] != 0 || w.ch->debugRecord.bytes[1] != 0; };
    w.ch->debugMask = 1;
    ASSERT_EQ(w.Process(), Channel::STATUS_DONE);
    EXPECT_TRUE(kept()) << "saved with the result";
    w.ch->debugMask = 0;
    ASSERT_EQ(w.Process(), Channel::STATUS_DONE);
    EXPECT_FALSE(kept()) << "emptied once debugging is off";
  });
}

// Configure logs the sensor's descriptor and calibration unit under log bit
// 1 (nothing without it); a run logs the region rectangle it was given as
// the visible rectangle under bit 10; while a focus map is being built the
// focus rectangle is that region rectangle itself; reset empties the debug
// record.
TEST(PdafChannel, ConfigureAndRunLinesTheFocusRectangleAndReset) {
  OnKernel([] {
    World w;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    w.ch->logMask = 0;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    EXPECT_EQ(yomble::testing::Captured().find("sizeX:"), std::string::npos) << yomble::testing::Captured();
    w.ch->logMask = 2;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("CH0 "), std::string::npos) << log;
    EXPECT_NE(log.find("sizeX:  4224"), std::string::npos) << "the descriptor: " << log;
    EXPECT_NE(log.find("nvm.gain["), std::string::npos) << "the unit: " << log;
    // The visible rectangle, only under bit 10.
    w.frame.afe.metaUnion = {16, 8, 4000, 3000};
    w.ch->logMask = 0;
    yomble::testing::Clear();
    ASSERT_EQ(w.Process(), Channel::STATUS_DONE);
    EXPECT_EQ(yomble::testing::Captured().find("VISIBLE"), std::string::npos);
    Rect const focus = w.ch->focusRect;
    EXPECT_FALSE(focus.x == 16 && focus.y == 8 && focus.width == 4000 && focus.height == 3000)
        << "the region manager's rectangle without a focus map";
    w.ch->logMask = 0x400;
    yomble::testing::Clear();
    ASSERT_EQ(w.Process(), Channel::STATUS_DONE);
    EXPECT_NE(yomble::testing::Captured().find("PDAF:CH0 VISIBLE    [ 4000 x 3000 @ (  +16,    +8) ]\n"),
              std::string::npos)
        << yomble::testing::Captured();
    // A focus map in progress: the focus rectangle is the region rectangle.
    w.ch->focusMapActive = 1;
    ASSERT_EQ(w.Process(), Channel::STATUS_DONE);
    EXPECT_EQ(w.ch->focusRect.x, 16);
    EXPECT_EQ(w.ch->focusRect.y, 8);
    EXPECT_EQ(w.ch->focusRect.width, 4000);
    EXPECT_EQ(w.ch->focusRect.height, 3000);
    // Reset empties a kept debug record.
    w.ch->debugMask = 1;
    ASSERT_EQ(w.Process(), Channel::STATUS_DONE);
    ASSERT_TRUE(w.ch->debugRecord.bytes[0] || w.ch->debugRecord.bytes[1]);
    w.ch->reset();
    bool clear = true;
    for (uint8_t b : w.ch->debugRecord.bytes) clear = clear && b == 0;
    EXPECT_TRUE(clear) << "reset empties the debug record";
    EXPECT_EQ(w.ch->focusRect.width, 0);
  });
}

TEST(PdafChannel, PowerLevels) {
  OnKernel([] {
    World w;
    FocusTuning::Power p{};
    p.enabled = 1, p.loadThreshold = 200, p.levelCount = 3;
    p.levels[0] = {2, 16, 0, 0};
    p.levels[1] = {10, 32, 0, 0};
    p.levels[2] = {50, 64, 1, 0};
    p.lowLight = {0, 128, 1, 0};
    p.brightnessThreshold = 0, p.noiseThreshold = 0;
    struct {
      float distance;
      int level, workload;
      bool corr;
    } const steps[] = {
        {1, 0, 16, false},  {30, 2, 64, true},   // rises at once
        {5, 2, 64, true},                        // falls only at level 0's threshold
        {2, 0, 16, false},  {8, 1, 32, false},
    };
    for (auto const& s : steps) {
      int workload = 0;
      bool corr = false;
      w.ch->getPowerParams(p, w.frame, false, s.distance, workload, corr);
      EXPECT_EQ(w.ch->powerLevel, s.level) << s.distance;
      EXPECT_EQ(workload, s.workload) << s.distance;
      EXPECT_EQ(corr, s.corr) << s.distance;
    }
    // A load above the threshold forces level 1; low light takes over.
    w.ch->loadSum = 201 << 8;
    int workload = 0;
    bool corr = false;
    w.ch->getPowerParams(p, w.frame, false, 1, workload, corr);
    EXPECT_EQ(w.ch->powerLevel, 1);
    p.noiseThreshold = 0.5f;
    w.ch->getPowerParams(p, w.frame, false, 1, workload, corr);
    EXPECT_EQ(w.ch->powerLevel, -1);
    EXPECT_EQ(workload, 128);
    // A local engine runs one tile column's worth; the overrides win.
    w.ch->getPowerParams(p, w.frame, true, 1, workload, corr);
    EXPECT_EQ(workload, 1);
    w.ch->maxWorkload = 40, w.ch->corrEnable = 0;
    w.ch->getPowerParams(p, w.frame, true, 1, workload, corr);
    EXPECT_EQ(workload, 40);
    EXPECT_FALSE(corr);
  });
}

TEST(PdafChannel, FocusNowAndIdleOutput) {
  OnKernel([] {
    World w;
    Output idle = w.ch->getOutput();
    EXPECT_EQ(idle.focusPos, 9999);
    EXPECT_EQ(idle.controlWord, 0xFFFF);
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    FocusNowRecord r{};
    r.pdafAllowed = 1, r.lockWhenDone = 1, r.timeLimit = 900, r.cbafMethod = 2, r.captureType = 1, r.speedHint = 0x1207,
    r.tag = 44;
    w.ch->focusNow(r, 500);
    EXPECT_EQ(w.ch->intent, INTENT_VIDEO);
    EXPECT_TRUE(w.ch->focusNowPending);
    EXPECT_EQ(w.ch->controller.behavior.focusingMode, PDAFCommandFocusNow::LOCK_WHEN_DONE);
    EXPECT_EQ(w.ch->controller.behavior.focusMethods[1], METHOD_CBAF_PEAKTRACKING);
    EXPECT_EQ(w.ch->controller.behavior.lensMotionSpeedHint, 7);
    EXPECT_EQ(w.ch->controller.lockScanGoal, 128);
    r.pdafAllowed = 0, r.lockWhenDone = 0, r.cbafMethod = 7, r.captureType = 5;
    w.ch->focusNow(r, 600);
    EXPECT_EQ(w.ch->intent, INTENT_VIDEO) << "capture type 5 leaves the intent";
    EXPECT_EQ(w.ch->controller.behavior.focusMethods[0], METHOD_NONE);
    EXPECT_TRUE(w.ch->suspend(false));
    Output const suspended = w.ch->getOutput();
    EXPECT_EQ(suspended.flow, FLOW_NA);
    EXPECT_EQ(suspended.region.rects[0].x, 1024 * 1000 / 4224) << "in thousandths of the sensor";
    EXPECT_EQ(suspended.region.rects[0].width, 2048 * 1000 / 4224);
    EXPECT_TRUE(w.ch->resume());
  });
}

}  // namespace

namespace {

using pdaf_testing::ScriptedHost;

TEST(PdafChannel, ScriptedFramesGoNoDataTrackingLocked) {
  OnKernel([] {
    World w;
    ScriptedHost host;
    host.pool = &w.pool;
    PixelEngine::RemoteClient::instance = &host;
    w.pool.setProtocol(PixelEngine::REMOTE_BLOCKING);
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    EXPECT_EQ(w.ch->getOutput().flow, FLOW_NO_DATA);
    auto frameAt = [&](int k, uint16_t lens) {
      camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", (1000 + 33 * k) * 6000ull);
      w.frame.frameNumber = k, w.frame.lensPos = lens, host.lens = lens;
      return w.Process();
    };
    // The lens stays at 100 while the estimate builds up: NO_DATA, then
    // TRACKING towards 130.
    int tracking = -1;
    for (int k = 0; k < 12 && tracking < 0; ++k) {
      ASSERT_EQ(frameAt(k, 100), Channel::STATUS_DONE) << k;
      if (w.ch->output.flow == FLOW_TRACKING) tracking = k;
    }
    ASSERT_GE(tracking, 0) << "TRACKING after the NO_DATA of configure";
    EXPECT_NEAR(w.ch->output.targetPos, 130, 2.0f);
    // A focus-now with lock-when-done; the lens reaches the target.
    FocusNowRecord r{};
    r.pdafAllowed = 1, r.lockWhenDone = 1, r.timeLimit = 5000, r.cbafMethod = 1, r.captureType = 0, r.tag = 3;
    w.ch->focusNow(r, 1000 + 33 * 20);
    int locked = -1;
    for (int k = 20; k < 60 && locked < 0; ++k) {
      frameAt(k, 130);
      if (w.ch->output.flow == FLOW_LOCKED) locked = k;
    }
    EXPECT_GE(locked, 21) << "locked after the scan and the on-target time";
    EXPECT_EQ(static_cast<int>(w.ch->getOutput().flow), 4) << "LOCKED as the contrast focus reads it";
    EXPECT_EQ(w.ch->output.focusStable, 1);
    PixelEngine::RemoteClient::instance = nullptr;
  });
}

}  // namespace

namespace {

// A focus map's cells follow the lens: a later chunk at a lens 10 higher
// shifts the kept cells by factor x 10.
TEST(PdafChannel, FocusMapCellsShiftWithTheLens) {
  OnKernel([] {
    World w;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    w.ch->focusMapSupported = 1, w.ch->focusMapActive = 1;
    auto ctx = std::make_unique<PixelEngine::UpdateBuffer>();
    std::memset(ctx.get(), 0, sizeof *ctx);
    ctx->context.phaseToLens = 2.0f;  // factor 128
    ctx->context.phaseSlope = 0.75f;
    Update own{};
    own.maxTilesX = 20, own.maxTilesY = 4;  // the map's grid
    own.chunkX = 0, own.tilesX = 20, own.tilesY = 4;
    for (int t = 0; t < 80; ++t) {
      PixelEngine::TileEstimate& e = ctx->context.output.tiles[t].estimate[0];
      e.flags = PixelEngine::kValid | 0x40, e.defocus = 1.5f, e.weight = 6400, e.count = 80, e.blend = 0.1f;
    }
    ctx->context.output.tiles[1].estimate[0].blend = 0.2506f;  // 200.98: ratio 200
    ctx->context.output.tiles[2].estimate[0].blend = 0.5f;     // 400.5: held at 255
    w.frame.lensPos = 100, w.frame.syncWord = 77;
    w.ch->processDoneFocusMap(own, ctx->context, w.frame);
    FocusMap const& m = w.ch->focusMap;
    EXPECT_EQ(m.valid, 1);
    EXPECT_EQ(m.index, 77);
    EXPECT_EQ(m.sensorWidth, 4224);
    EXPECT_EQ(m.sensorHeight, 3176);
    EXPECT_EQ(m.phaseSlope, 0.75f);
    EXPECT_EQ(m.phaseToLens, 2.0f);
    EXPECT_EQ(m.columns, 20);
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.cells[0].defocus, 192) << "1.5 x 128";
    EXPECT_EQ(m.cells[0].confidence, 100);
    EXPECT_EQ(m.cells[0].count, 10);
    EXPECT_EQ(m.cells[0].valid, 1);
    EXPECT_EQ(m.cells[0].source, 1);
    EXPECT_EQ(m.cells[0].ratio, 80);
    EXPECT_EQ(m.cells[1].ratio, 200);
    EXPECT_EQ(m.cells[2].ratio, 255);
    EXPECT_EQ(m.cells[79].defocus, 192);
    // The next chunk covers no tile (an empty chunk); the lens moved +10.
    own.tilesX = 0;
    w.frame.lensPos = 110;
    w.ch->processDoneFocusMap(own, ctx->context, w.frame);
    EXPECT_EQ(m.cells[0].defocus, 192 - 1280);
    EXPECT_EQ(m.cells[79].defocus, 192 - 1280);
    EXPECT_EQ(m.lensPosition, 110);
    // A smaller grid clears the cells past it; no active map clears all.
    own.maxTilesX = 10;
    w.ch->processDoneFocusMap(own, ctx->context, w.frame);
    EXPECT_EQ(m.cells[40].defocus, 0);
    EXPECT_EQ(m.cells[39].defocus, 192 - 1280);
    w.ch->focusMapActive = 0;
    w.ch->processDoneFocusMap(own, ctx->context, w.frame);
    EXPECT_EQ(m.valid, 0);
  });
}

// The shift of the kept cells rounds half away from zero the way the lens
// moved, also when a negative phase-to-lens factor turns the product's sign.
TEST(PdafChannel, FocusMapShiftRoundsTheWayTheLensMoved) {
  struct Case {
    float phaseToLens;  // factor 256 / phaseToLens
    uint16_t from, to;
    int16_t kept;  // a cell of defocus 0 after the move
  };
  Case const cases[] = {
      {-3.0f, 100, 110, 852},   // -853.33 + 0.5
      {-3.0f, 110, 100, -852},  // 853.33 - 0.5
      {3.0f, 100, 110, -853},   // 853.33 + 0.5
      {3.0f, 110, 100, 853},    // -853.33 - 0.5
  };
  for (Case const& c : cases) {
    OnKernel([&c] {
      World w;
      ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
      w.ch->focusMapSupported = 1, w.ch->focusMapActive = 1;
      auto ctx = std::make_unique<PixelEngine::UpdateBuffer>();
      std::memset(ctx.get(), 0, sizeof *ctx);
      ctx->context.phaseToLens = c.phaseToLens;
      Update own{};
      own.maxTilesX = 4, own.maxTilesY = 1, own.tilesX = 4, own.tilesY = 1;
      for (int t = 0; t < 4; ++t) ctx->context.output.tiles[t].estimate[0].flags = PixelEngine::kValid;
      w.frame.lensPos = c.from;
      w.ch->processDoneFocusMap(own, ctx->context, w.frame);
      ASSERT_EQ(w.ch->focusMap.cells[3].defocus, 0);
      own.tilesX = 0;  // no new tile: only the shift changes the cells
      w.frame.lensPos = c.to;
      w.ch->processDoneFocusMap(own, ctx->context, w.frame);
      EXPECT_EQ(w.ch->focusMap.cells[3].defocus, c.kept) << c.phaseToLens << " " << c.from << "->" << c.to;
    });
  }
}

}  // namespace

namespace {

// A signalled run: the frame's status is 1 (running), its slot busy for the
// next frame (7), and the task's signal brings the result in.
TEST(PdafChannel, SignalledRunCompletesThroughItsSignal) {
  OnKernel([] {
    World w;
    ScriptedHost host;
    host.pool = &w.pool;
    PixelEngine::RemoteClient::instance = &host;
    w.pool.setProtocol(PixelEngine::REMOTE_NON_BLOCKING);
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 1000 * 6000ull);
    ASSERT_EQ(w.Process(), Channel::STATUS_RUNNING);
    ASSERT_NE(w.ch->task[0], nullptr);
    EXPECT_EQ(w.Process(), Channel::STATUS_BUSY);
    bool done = true;
    EXPECT_FALSE(w.ch->handleSignal(12345, done)) << "not this channel's signal";
    EXPECT_FALSE(done);
    EXPECT_TRUE(w.ch->handleSignal(w.ch->task[0]->signal(), done));
    EXPECT_TRUE(done);
    EXPECT_EQ(w.ch->task[0], nullptr);
    EXPECT_EQ(w.ch->output.flow, FLOW_TRACKING);
    // An abort while a run is out: the slot is kept until its signal.
    ASSERT_EQ(w.Process(), Channel::STATUS_RUNNING);
    long const signal = w.ch->task[0]->signal();
    EXPECT_FALSE(w.ch->abortTasks());
    EXPECT_TRUE(w.ch->handleSignal(signal, done));
    EXPECT_FALSE(done);
    EXPECT_EQ(w.ch->task[0], nullptr) << "the dropped task is forgotten";
    PixelEngine::RemoteClient::instance = nullptr;
  });
}

}  // namespace

namespace {

// The focus map on a platform that builds maps: each statistics frame that
// asks for one runs the next chunk (at most 128 tiles) of the tuning's
// 4032 x 3024 area centred in the sensor, on the local engine in the map's
// own task slot; the chunks walk the whole tiling and start again.
TEST(PdafChannel, AFocusMapIsBuiltChunkByChunk) {
  OnKernel([] {
    World w;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    w.ch->focusMapSupported = 1;
    w.ch->logMask = 0x200;
    w.frame.focusMapRequest = 1, w.frame.afe.verticalMode = 1, w.frame.syncWord = 41;
    CBuffer* b = w.inputs->Get(0);
    ASSERT_NE(b, nullptr);
    std::memset(b->Data(0), 0, b->Size(0));
    CBuffer* in[4] = {b, b, b, b};
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    FocusMap const& m = w.ch->focusMap;
    // The statistics run of the frame, then the map's chunk.
    ASSERT_EQ(w.ch->process(w.frame, 2, in, w.pool), Channel::STATUS_DONE);
    std::vector<uint8_t> seen(512, 0);
    int frames = 0;
    for (; frames < 80; ++frames) {
      w.frame.frameNumber = 100 + frames;
      w.ch->processFocusMap(w.frame, 2, in, w.pool);
      EXPECT_EQ(w.ch->task[2], nullptr) << "a local chunk finishes at once";
      ASSERT_EQ(m.valid, 1) << frames;
      int const cols = m.columns, rows = m.rows;
      ASSERT_GT(cols * rows, 128) << "more than one chunk";
      ASSERT_LE(cols * rows, 512);
      EXPECT_EQ(m.index, 41);
      // Centred: the area's margins to the sensor differ by under a tile.
      EXPECT_LE(m.area[2], 4032);
      EXPECT_NEAR(m.area[0], 4224 - m.area[0] - m.area[2], 160);
      int const tileCols = (m.chunk[2] + m.tileWidth - 1) / m.tileWidth;
      int const tileRows = (m.chunk[3] + m.tileHeight - 1) / m.tileHeight;
      EXPECT_LE(tileCols * tileRows, 128) << "no chunk beyond the engine's tiles";
      for (int r = m.validPart[1]; r < m.validPart[1] + m.validPart[3]; ++r)
        for (int c = m.validPart[0]; c < m.validPart[0] + m.validPart[2]; ++c) seen[r * cols + c] = 1;
      if (w.ch->chunkState == 0) break;  // the walk starts again
    }
    ASSERT_LT(frames, 80) << "the walk ends";
    int covered = 0;
    for (int k = 0; k < m.columns * m.rows; ++k) covered += seen[k];
    EXPECT_EQ(covered, m.columns * m.rows) << "every tile of the map measured once in a walk";
    EXPECT_NE(yomble::testing::Captured().find("PDAF:CH0 FOCUSMAP   #00000100 ["), std::string::npos)
        << yomble::testing::Captured();
    {
      // The geometry twice for a chunk that finishes at once: at its set-up
      // and with its result, the same line.
      std::string const log = yomble::testing::Captured(), tag = "PDAF:CH0 FOCUSMAP   #00000100 [";
      size_t const first = log.find(tag), second = first == std::string::npos ? first : log.find(tag, first + 1);
      ASSERT_NE(second, std::string::npos) << log;
      EXPECT_EQ(log.find(tag, second + 1), std::string::npos) << log;
      EXPECT_EQ(log.substr(first, log.find('\n', first) - first), log.substr(second, log.find('\n', second) - second));
    }
    PixelEngine::Task* free[3] = {w.pool.getTask(0, 1), w.pool.getTask(0, 2), w.pool.getTask(0, 3)};
    EXPECT_TRUE(free[0] && free[1] && free[2]) << "every task went back";
    for (PixelEngine::Task* t : free) t->reset();
    // A map no longer asked for is cleared.
    w.frame.focusMapRequest = 0;
    w.ch->processFocusMap(w.frame, 2, in, w.pool);
    EXPECT_EQ(m.valid, 0);
    EXPECT_EQ(w.ch->focusMapActive, 0);
    b->Release(false, false);
  });
}

// Focus maps are built on the platform 0xC4 (the environment's board id):
// a channel made there supports them, one made elsewhere or without an
// environment does not.
TEST(PdafChannel, FocusMapsAreSupportedOnThePlatformThatBuildsThem) {
  OnKernel([] {
    struct {
      uint32_t board;
      bool environment, supported;
    } const cases[] = {{0xC4, true, true}, {0xC3, true, false}, {0, true, false}, {0xC4, false, false}};
    for (auto const& c : cases) {
      std::unique_ptr<yomble::testing::TestEnvironment> env;
      CEnvironment* const before = CEnvironment::instance;
      if (c.environment)
        env = std::make_unique<yomble::testing::TestEnvironment>(
            std::initializer_list<yomble::testing::TestEnvironment::Arg>{}, c.board);
      else
        CEnvironment::instance = nullptr;
      World w;
      EXPECT_EQ(w.ch->focusMapSupported, c.supported ? 1 : 0) << c.board << " " << c.environment;
      w.ch.reset();
      env.reset();
      CEnvironment::instance = before;
    }
  });
}

// Frames that build no focus map chunk, each leaving every task free.
TEST(PdafChannel, FramesThatBuildNoFocusMap) {
  OnKernel([] {
    struct {
      char const* what;
      std::function<void(World&)> set;
      unsigned kind;
      bool active;  // the map is wanted, only this frame runs nothing
    } const cases[] = {
        {"a platform that builds no maps", [](World& w) { w.ch->focusMapSupported = 0; }, 2, false},
        {"the frame asks for none", [](World& w) { w.frame.focusMapRequest = 0; }, 2, false},
        {"a tuning without a map", [](World& w) { w.descr->focusTuning.focusMap.width = 0; }, 2, false},
        {"an empty statistics window", [](World& w) { w.frame.afe.windowUnion = {0, 0, 0, 0}; }, 2, false},
        {"another vertical mode", [](World& w) { w.frame.afe.verticalMode = 0; }, 2, true},
        {"the map's slot busy", [](World& w) { w.ch->task[2] = &w.pool.task(2); }, 2, true},
        {"a shift-map run", nullptr, 4, false},
        {"an unknown kind", nullptr, 7, false},
    };
    for (auto const& c : cases) {
      World w;
      ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
      w.ch->focusMapSupported = 1;
      w.frame.focusMapRequest = 1, w.frame.afe.verticalMode = 1;
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      if (c.set) c.set(w);
      CBuffer* b = w.inputs->Get(0);
      CBuffer* in[4] = {b, b, b, b};
      w.ch->processFocusMap(w.frame, c.kind, in, w.pool);
      b->Release(false, false);
      EXPECT_EQ(w.ch->focusMap.valid, 0) << c.what;
      EXPECT_EQ(w.ch->focusMapActive, c.active ? 1 : 0) << c.what;
      w.ch->task[2] = nullptr;
      PixelEngine::Task* free[3] = {w.pool.getTask(0, 1), w.pool.getTask(0, 2), w.pool.getTask(0, 3)};
      EXPECT_TRUE(free[0] && free[1] && free[2]) << c.what;
      for (PixelEngine::Task* t : free)
        if (t) t->reset();
      bool const warned =
          yomble::testing::Captured().find("focus map enabled but not supported by this device") != std::string::npos;
      EXPECT_EQ(warned, std::string(c.what) == "a platform that builds no maps") << c.what;
    }
  });
}

// A shift-map run (kind 4) reads the grid its metadata describes (columns
// and rows in the first two parameters) from the map's buffer; a map whose
// buffer cannot hold that grid, or with no grid, runs nothing.
TEST(PdafChannel, AShiftMapRunReadsTheGridItsMetadataDescribes) {
  OnKernel([] {
    auto shiftMapFrame = [](World& w) {
      w.frame.crop = {0, 0, 4224, 3176};
      w.frame.shiftMapPresent = 1;
      w.frame.shiftMap = {1, 0, 0, 0, 4224, 3176, 66, 50, 0};
    };
    {
      World w;
      ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
      shiftMapFrame(w);
      EXPECT_EQ(w.Process(4), Channel::STATUS_DONE);
      EXPECT_EQ(w.ch->output.gridOn, 1) << "the grid path ran";
      EXPECT_NE(w.ch->lastShiftMapTime, 0u);
      EXPECT_EQ(w.ch->task[1], nullptr);
    }
    struct {
      char const* what;
      std::function<void(FrameInfo::ShiftMap&)> spoil;
    } const cases[] = {
        {"no columns", [](FrameInfo::ShiftMap& m) { m.param0 = 0; }},
        {"no rows", [](FrameInfo::ShiftMap& m) { m.param1 = 0; }},
        {"more columns than a row pitch holds", [](FrameInfo::ShiftMap& m) { m.param0 = 0x8000; }},
        {"a grid larger than its buffer", [](FrameInfo::ShiftMap& m) { m.param0 = 0x7FFF, m.param1 = 0xFFFFFFFFu; }},
        {"an empty area", [](FrameInfo::ShiftMap& m) { m.width = 0; }},
        {"a negative area", [](FrameInfo::ShiftMap& m) { m.height = -5; }},
    };
    for (auto const& c : cases) {
      World w;
      ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
      shiftMapFrame(w);
      c.spoil(w.frame.shiftMap);
      EXPECT_EQ(w.Process(4), Channel::STATUS_EMPTY) << c.what;
      EXPECT_EQ(w.ch->lastShiftMapTime, 0u) << c.what;
      EXPECT_EQ(w.ch->task[1], nullptr) << c.what;
      PixelEngine::Task* free[3] = {w.pool.getTask(0, 1), w.pool.getTask(0, 2), w.pool.getTask(0, 3)};
      EXPECT_TRUE(free[0] && free[1] && free[2]) << c.what;
      for (PixelEngine::Task* t : free)
        if (t) t->reset();
    }
  });
}

// The output for the filter in thousandths of the sensor rectangle: the
// default rectangle {1024, 768, 2048, 1536} of a configured channel and of
// a disabled one, a rectangle past the sensor held at 0 and 1000.
TEST(PdafChannel, TheOutputIsInThousandthsOfTheSensor) {
  OnKernel([] {
    World w;
    w.sensor.x = 100, w.sensor.y = 50, w.sensor.width = 4096, w.sensor.height = 3072;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    Output o = w.ch->getOutput();
    EXPECT_EQ(o.flow, FLOW_NO_DATA);
    EXPECT_EQ(o.focusPos, 9999);
    Rect const r0 = o.region.rects[0];
    EXPECT_EQ(r0.x, (1024 - 100) * 1000 / 4096);
    EXPECT_EQ(r0.y, (768 - 50) * 1000 / 3072);
    EXPECT_EQ(r0.width, 500);
    EXPECT_EQ(r0.height, 500);
    w.ch->output.region.rects[1] = {0, 0, 4196, 3072};
    o = w.ch->getOutput();
    EXPECT_EQ(o.region.rects[1].x, 0);
    EXPECT_EQ(o.region.rects[1].width, 1000);
    EXPECT_EQ(o.region.rects[1].height, 1000);
    EXPECT_EQ(o.region.index, -1);
    w.ch->enabled = 0;
    o = w.ch->getOutput();
    EXPECT_EQ(o.flow, FLOW_NA);
    EXPECT_EQ(o.weight, -1);
    EXPECT_EQ(o.focusPosGoal, 9999);
    EXPECT_EQ(o.controlWord, 0xFFFF);
    EXPECT_EQ(o.region.rects[0].width, 500);
    EXPECT_EQ(o.region.rects[0].height, 500);
    EXPECT_EQ(o.region.rects[1].width, 0);
  });
}

// Reset gives back the host's focus-now defaults (CBAF method 1, speed 9,
// tag 0xdeadbeef) whatever record came before.
TEST(PdafChannel, ResetRestoresTheFocusNowDefaults) {
  OnKernel([] {
    World w;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    FocusNowRecord rec{};
    rec.cbafMethod = 2, rec.speedHint = 3, rec.tag = 0x1234, rec.captureType = 1, rec.pdafAllowed = 1;
    w.ch->focusNow(rec, 10);
    EXPECT_EQ(w.ch->hostFocusNow.tag, 0x1234u);
    w.ch->reset();
    FocusNowRecord const& h = w.ch->hostFocusNow;
    EXPECT_EQ(h.tag, 0xdeadbeefu);
    EXPECT_EQ(h.speedHint, 9u);
    EXPECT_EQ(h.cbafMethod, 1u);
    EXPECT_EQ(h.captureType, 0u);
    EXPECT_EQ(h.pdafAllowed, 0);
    EXPECT_EQ(w.ch->intent, INTENT_PHOTO);
  });
}

// Configure marks phase detection allowed in the host's record; a
// focus-now record's capture type below 3 sets the intent (0 PHOTO, 1 and
// 2 VIDEO), and its time limit and speed byte reach the controller.
TEST(PdafChannel, FocusNowRecordsIntentTimeLimitAndSpeed) {
  OnKernel([] {
    World w;
    EXPECT_EQ(w.ch->hostFocusNow.pdafAllowed, 0);
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    EXPECT_EQ(w.ch->hostFocusNow.pdafAllowed, 1);
    struct {
      uint32_t captureType;
      Intent intent;
      uint32_t timeLimit, speed;
      uint8_t speedByte;
    } const cases[] = {
        {2, INTENT_VIDEO, 700, 0x1C8, 0xC8},
        {0, INTENT_PHOTO, 300, 0x85, 0x85},
        {3, INTENT_PHOTO, 0, 9, 9},  // capture type 3 leaves the intent
    };
    for (auto const& c : cases) {
      FocusNowRecord r{};
      r.pdafAllowed = 1, r.lockWhenDone = 1, r.timeLimit = c.timeLimit, r.cbafMethod = 1;
      r.captureType = c.captureType, r.speedHint = c.speed, r.tag = 5;
      w.ch->focusNow(r, 100);
      EXPECT_EQ(w.ch->intent, c.intent) << c.captureType;
      EXPECT_EQ(w.ch->controller.behavior.lock.timeLimit, c.timeLimit) << c.captureType;
      EXPECT_EQ(w.ch->controller.behavior.lensMotionSpeedHint, c.speedByte) << c.captureType;
    }
  });
}

// Each result puts (weight x tiles + 7) / 8 into the load ring, weight 1
// without and 2 with the correlation; the output's average is the ring's
// sum / 256. After three NO_DATA results in a row the next run turns the
// correlation on.
TEST(PdafChannel, TheLoadRingAndTheCorrelationAfterThreeNoDataResults) {
  OnKernel([] {
    World w;
    ASSERT_TRUE(w.ch->configure(w.sensor, nullptr));
    std::memset(w.ch->loadRing, 200, sizeof w.ch->loadRing);
    w.ch->loadSum = 200u * 256;
    for (int run = 0; run < 5; ++run) {
      ASSERT_EQ(w.Process(), Channel::STATUS_DONE) << run;
      Output const& o = w.ch->output;
      ASSERT_EQ(o.flow, FLOW_NO_DATA) << run;
      bool const corr = run >= 3;
      EXPECT_EQ(o.corrOn, corr) << run;
      EXPECT_EQ(w.ch->noDataCount, run < 3 ? run + 1 : 3) << run;
      uint32_t const weight = corr ? 2 : 1;
      EXPECT_EQ(w.ch->loadRing[run], (weight * uint32_t(o.workload) + 7) / 8) << run << " " << o.workload;
      EXPECT_EQ(w.ch->loadIndex, uint64_t(run + 1));
      uint32_t sum = 0;
      for (uint8_t v : w.ch->loadRing) sum += v;
      EXPECT_EQ(w.ch->loadSum, sum) << run;
      EXPECT_EQ(o.averageLoad, sum / 256) << run;
    }
  });
}

}  // namespace
