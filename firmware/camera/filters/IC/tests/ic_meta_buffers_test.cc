#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <functional>
#include <string>

#include "camera/frame_meta.h"
#include "camera/ic_meta_buffers.h"
#include "camera/system_utilities.h"
#include "capture.h"
#include "ic_test_support.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

using yomble::testing::Captured;

void RunBody(std::function<void()> body) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  camera::ic_testing::RunBody(body);
}

CBufferPoolStatic* Pool(unsigned long count, uint32_t size = sizeof(sMetaData)) {
  uint32_t const sizes[1] = {size}, aligns[1] = {64}, strides[1] = {0};
  return new CBufferPoolStatic("Meta", nullptr, count, 1, sizes, aligns, strides);
}

// The record is the sensor's configuration the first time after a start,
// and the previous frame's record (with what later stages wrote into it)
// every later time; the per-frame fields are refreshed in both.
TEST(CameraICMetaBuffers, FirstGetInitialisesAndLaterOnesCopy) {
  RunBody([] {
    CBufferPoolStatic* pool = Pool(3);
    CICMetaBuffers m;
    sICMetaSource s;
    s.channel = 2;
    s.feFormat = 3;
    s.windows[1] = {1, 2, 3, 4};
    s.windowCount = 2;
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
    sICFrameMeta* a = m.FrameMeta();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, m.Next()->Data(0));
    EXPECT_EQ(m.Next()->Payload(0), sizeof(sMetaData));
    EXPECT_EQ(a->valid, 1);
    EXPECT_EQ(a->second, 1);
    EXPECT_EQ(a->channel, 2u);
    EXPECT_EQ(a->guard, 0xDEADBEEFDEADBEEFull);
    EXPECT_EQ(a->frameLength, 0x660u);  // no configuration
    EXPECT_EQ(a->frameRate, 0u);
    EXPECT_EQ(a->hdrRatio, 0x800u);     // no sensor
    EXPECT_EQ(a->analogGain, 256);
    EXPECT_EQ(a->ispGain, 256);
    EXPECT_EQ(a->scale, 1.0f);
    EXPECT_EQ(a->decimationStep, 1.0f);
    EXPECT_EQ(a->focusPosition, 0xDEADBEEFu);
    EXPECT_EQ(a->focusDistance, -1);
    EXPECT_EQ(a->windows[1].height, 4u);
    EXPECT_EQ(a->rawPixelBits, RawPixelCountGet(3));
    EXPECT_NE(a->rawPixelBits, 0u);
    EXPECT_EQ(m.savedFocus[0], 1u);
    EXPECT_EQ(m.savedFocus[2], 0xDEADBEEFu);

    // A later stage writes into the frame's record; the next one carries it.
    a->analogGain = 1024;
    a->frameNumber = 41;
    m.savedFocus[0] = 9;
    s.windowCount = 4;  // more than three: the windows are cleared
    s.params = true;
    s.paramWords[0] = 0x55;
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
    sICFrameMeta* b = m.FrameMeta();
    EXPECT_EQ(b->analogGain, 1024);
    EXPECT_EQ(b->frameNumber, 41u);
    EXPECT_EQ(b->guard, 0xDEADBEEFDEADBEEFull);
    EXPECT_EQ(b->windows[1].height, 0u);
    EXPECT_EQ(b->paramWords[0], 0x55u);
    EXPECT_EQ(m.savedFocus[0], 9u);  // not initialised again
    // Not a mode-1 raw frame: the previous buffer went back.
    EXPECT_EQ(m.Current(), nullptr);
    EXPECT_EQ(pool->BufferInPoolGet(), 2);

    // After a release the next record is initialised again.
    m.MetaBufferRelease();
    EXPECT_EQ(pool->BufferInPoolGet(), 3);
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
    EXPECT_EQ(m.FrameMeta()->analogGain, 256);
    m.MetaBufferRelease();
    EXPECT_EQ(pool->BufferInPoolGet(), 3);
    delete pool;
  });
}

// Every record carries the frame's raw geometry as the capture sets the
// frame up: the raw window at the buffer's origin in the raw buffer's size,
// the sensor's read-out window at the read-out origin in the
// configuration's size; a record made without a configuration has none.
// A carried record takes the current geometry, not the previous frame's.
TEST(CameraICMetaBuffers, EveryRecordCarriesTheFramesRawGeometry) {
  RunBody([] {
    CBufferPoolStatic* pool = Pool(2);
    CICMetaBuffers m;
    struct Case {
      char const* what;
      bool config;
      uint16_t raw[2], output[2], readout[2];
      sBTRect rawWindow, sensorWindow;
    } const cases[] = {
        {"the whole sensor output", true, {64, 48}, {64, 48}, {32, 0}, {0, 0, 64, 48}, {32, 0, 64, 48}},
        {"a raw buffer asked smaller than the output", true, {640, 480}, {4032, 3024}, {8, 4}, {0, 0, 640, 480},
         {8, 4, 4032, 3024}},
        {"the largest sizes", true, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF},
         {0, 0, 0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"no configuration", false, {64, 48}, {64, 48}, {32, 0}, {}, {}},
    };
    for (Case const& c : cases) {
      sICMetaSource s;
      s.config = s.sensor = c.config;
      s.rawSize[0] = c.raw[0], s.rawSize[1] = c.raw[1];
      s.outputSize[0] = c.output[0], s.outputSize[1] = c.output[1];
      s.readout[0] = c.readout[0], s.readout[1] = c.readout[1];
      ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0) << c.what;
      sICFrameMeta const* r = m.FrameMeta();
      ASSERT_NE(r, nullptr) << c.what;
      sBTRect const got[2] = {r->rawWindow, r->sensorWindow}, want[2] = {c.rawWindow, c.sensorWindow};
      for (unsigned k = 0; k < 2; ++k) {
        EXPECT_EQ(got[k].x, want[k].x) << c.what << " window " << k;
        EXPECT_EQ(got[k].y, want[k].y) << c.what << " window " << k;
        EXPECT_EQ(got[k].width, want[k].width) << c.what << " window " << k;
        EXPECT_EQ(got[k].height, want[k].height) << c.what << " window " << k;
      }
    }
    m.MetaBufferRelease();
    EXPECT_EQ(pool->BufferInPoolGet(), 2);
    delete pool;
  });
}

// Each record takes the focus actuator's position at its own frame, a
// record carried over from the last frame too (the lens moves between
// frames); without an actuator a carried record keeps what it carries.
TEST(CameraICMetaBuffers, EachRecordTakesTheActuatorsPositionOfItsFrame) {
  RunBody([] {
    CBufferPoolStatic* pool = Pool(2);
    CICMetaBuffers m;
    struct Step {
      char const* what;
      bool actuator;
      uint32_t position, want;
    } const steps[] = {
        {"the first record", true, 300, 300},
        {"carried, the lens moved", true, 310, 310},
        {"carried, the actuator gone", false, 999, 310},
    };
    for (Step const& step : steps) {
      sICMetaSource s;
      s.actuator = step.actuator;
      s.focusPosition = step.position;
      ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0) << step.what;
      ASSERT_NE(m.FrameMeta(), nullptr) << step.what;
      EXPECT_EQ(m.FrameMeta()->focusPosition, step.want) << step.what;
    }
    m.MetaBufferRelease();
    EXPECT_EQ(pool->BufferInPoolGet(), 2);
    delete pool;
  });
}

// Each record a buffer receives starts the later stages' part empty:
// what an earlier frame's stages wrote into the same buffer is gone, while
// the capture's part carries over from the previous frame.
TEST(CameraICMetaBuffers, EveryRecordClearsTheLaterStagesPart) {
  RunBody([] {
    CBufferPoolStatic* pool = Pool(1);
    {
      CBuffer* b = pool->Get(0);
      std::memset(b->Data(0), 0xA5, b->Size(0));
      b->Release(false, false);
    }
    CICMetaBuffers m;
    sICMetaSource s;
    for (int frame = 0; frame < 3; ++frame) {
      ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
      sMetaData* r = MetaDataOf(m.Next());
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(&r->capture, m.FrameMeta());
      for (size_t i = 0; i < sMetaData::kStagesSize; ++i) ASSERT_EQ(r->stages[i], 0) << "frame " << frame << " byte " << i;
      EXPECT_EQ(r->capture.frameNumber, frame ? 40u + frame : 0u) << frame;
      r->capture.frameNumber = 41 + frame;
      std::memset(r->stages, 0x3C, sizeof r->stages);  // a later stage's write
    }
    m.MetaBufferRelease();
    delete pool;
  });
}

// A mode-1 frame with a raw buffer keeps the next buffer as the current
// one; a current buffer still held from an earlier frame is let go, so the
// pool never drains however long the frames come.
TEST(CameraICMetaBuffers, CurrentBufferIsKeptForAModeOneRawFrameWithoutDrainingThePool) {
  RunBody([] {
    CBufferPoolStatic* pool = Pool(2);
    CICMetaBuffers m;
    sICMetaSource s;
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, true, 1), 0);
    CBuffer* first = m.Next();
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, true, 1), 0);
    EXPECT_EQ(m.Current(), first);
    EXPECT_NE(m.Next(), first);
    EXPECT_EQ(pool->BufferInPoolGet(), 0);
    for (int i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(m.MetaBufferGet("IC", pool, s, true, 1), 0);
      EXPECT_NE(m.Current(), nullptr);
      EXPECT_NE(m.Current(), m.Next());
    }
    m.MetaBufferRelease();
    EXPECT_EQ(pool->BufferInPoolGet(), 2);
    EXPECT_EQ(Captured().find("unavailable"), std::string::npos) << Captured();
    delete pool;
  });
}

// The initial exposure's frame length: at least the configuration's
// minimum and the exposure's lines, at most a frame at the minimum rate; a
// zero rate or line word leaves its bound out.
TEST(CameraICMetaBuffers, InitialFrameLengthFromTheExposure) {
  struct Case {
    uint32_t exposureUs, minLength, lineCounts;
    uint16_t minRate;
    uint32_t lines;
  } const cases[] = {
      {1000, 1000, 100, 7680, 1000},     // 24000 counts = 240 lines: the minimum
      {50000, 1000, 100, 7680, 8000},    // 12000 lines, capped at 24e6 / 30 / 100
      {20000, 1000, 100, 7680, 4800},    // 4800 lines
      {20000, 1000, 0, 7680, 1000},      // no line word: the minimum
      {50000, 1000, 100, 0, 12000},      // no minimum rate: no cap
  };
  RunBody([&] {
    CBufferPoolStatic* pool = Pool(1);
    for (auto const& c : cases) {
      SCOPED_TRACE(c.exposureUs * 10 + c.lineCounts);
      CICMetaBuffers m;
      sICMetaSource s;
      s.sensor = s.config = true;
      s.mainClock = 24000000;
      s.pixelRate = 24000000;
      s.initialExposure = true;
      s.exposureUs = c.exposureUs;
      s.minFrameLength = c.minLength;
      s.lineCounts = c.lineCounts;
      s.minFrameRate = c.minRate;
      s.maxFrameRate = 7680;
      s.hdrRatio = 256;
      ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
      EXPECT_EQ(m.FrameMeta()->exposureCounts, c.exposureUs * 24u);
      EXPECT_EQ(m.FrameMeta()->frameLength, c.lines);
      EXPECT_EQ(m.FrameMeta()->frameRate, 7680u);
      EXPECT_EQ(m.FrameMeta()->hdrRatio, 256u);
      m.MetaBufferRelease();
    }
    delete pool;
  });
}

TEST(CameraICMetaBuffers, SensorModesRateOverrideStrobeAndDecimation) {
  RunBody([] {
    CBufferPoolStatic* pool = Pool(1);
    CICMetaBuffers m;
    m.modeTable[0][4] = 70;
    m.modeTable[8][4] = 80;
    sICMetaSource s;
    s.sensor = s.config = true;
    s.modeFlags[0] = 1;
    s.modeByte = 4;  // (1, 0, 4): mode 8
    s.frameRateOverride = 3840;
    s.maxFrameRate = 7680;
    s.initialExposure = true;
    s.strobeType = 1;
    s.actuator = true;
    s.focusPosition = 300;
    s.decimationWord = 60;  // 60 x 256 / 15 fps = 4
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
    sICFrameMeta* f = m.FrameMeta();
    EXPECT_EQ(f->sensorConfigMode, 8u);
    EXPECT_EQ(f->modeWord, 80u);
    EXPECT_EQ(f->frameRate, 3840u);
    EXPECT_EQ(f->strobeExposure, 1);
    EXPECT_EQ(f->focusPosition, 300u);
    EXPECT_EQ(f->decimationStep, 4.0f);
    m.MetaBufferRelease();
    // Mode 10 (HDR) has no word of its own: row 0's; a small word is
    // raised to one frame; strobe type 3 is not a strobe exposure.
    s.hdr = true;
    s.strobeType = 3;
    s.decimationWord = 1;
    ASSERT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), 0);
    f = m.FrameMeta();
    EXPECT_EQ(f->sensorConfigMode, 10u);
    EXPECT_EQ(f->modeWord, 70u);
    EXPECT_EQ(f->strobeExposure, 0);
    EXPECT_EQ(f->decimationStep, 1.0f);
    m.MetaBufferRelease();
    delete pool;
  });
}

TEST(CameraICMetaBuffers, NoPoolNoBufferOrAShortBufferGivesNoRecord) {
  RunBody([] {
    CICMetaBuffers m;
    sICMetaSource s;
    EXPECT_EQ(m.MetaBufferGet("IC", nullptr, s, false, 0), -1);
    EXPECT_NE(Captured().find("IC: Meta data buffer pool unavailable!\n"), std::string::npos);
    CBufferPoolStatic* pool = Pool(1);
    CBuffer* held = pool->Get(0);
    EXPECT_EQ(m.MetaBufferGet("IC", pool, s, false, 0), -1);
    EXPECT_NE(Captured().find("IC: Meta data buffer unavailable!\n"), std::string::npos);
    EXPECT_EQ(m.Next(), nullptr);
    EXPECT_EQ(m.FrameMeta(), nullptr);
    held->Release(false, false);
    delete pool;
    // Pools of buffers too small for the whole record (the capture's own
    // part alone is not enough: the later stages write behind it): refused
    // and returned.
    for (uint32_t size : {64u, uint32_t{sizeof(sICFrameMeta)}, uint32_t{sizeof(sMetaData) - 1}}) {
      yomble::testing::Clear();
      CBufferPoolStatic* small = Pool(1, size);
      EXPECT_EQ(m.MetaBufferGet("IC", small, s, false, 0), -1) << size;
      EXPECT_NE(Captured().find("ERR: IC: metadata buffer of " + std::to_string(size) + " bytes is shorter than"),
                std::string::npos)
          << Captured();
      EXPECT_EQ(small->BufferInPoolGet(), 1);
      EXPECT_EQ(m.FrameMeta(), nullptr);
      delete small;
    }
  });
}

// The record's auto-exposure part, which the exposure filter reads at the
// start of the plane: the frame's number, exposure, gains and lines, the
// output size, counters in use, no strobe, and the exposure as the engine
// takes it in; the applied counter stays the capture's.
TEST(CameraICMetaBuffers, TheAutoExposurePartFollowsTheFrame) {
  sICFrameMeta m{};
  m.frameNumber = 7;
  m.exposureCounts = 48000;
  m.exposureUs = 20000;
  m.analogGain = 512;
  m.sensorDigitalGain = 256;
  m.digitalGain = 384;
  m.frameLength = 1650;
  m.ae.engine.appliedCounter = 5;
  ICFrameMetaAEFill(&m, 640, 480);
  auto const* ae = reinterpret_cast<sAEFrameRecord const*>(&m);
  EXPECT_EQ(ae->engine.frameNumber, 7u);
  EXPECT_EQ(ae->engine.outputWidth, 640u);
  EXPECT_EQ(ae->engine.outputHeight, 480u);
  EXPECT_EQ(ae->engine.aeCounterInUse, 1);
  EXPECT_EQ(ae->engine.appliedCounter, 5);
  EXPECT_EQ(ae->engine.exposure, 48000u);
  EXPECT_EQ(ae->engine.analogGain, 512);
  EXPECT_EQ(ae->engine.gainC, 384);
  EXPECT_EQ(ae->engine.frameLines, 1650u);
  EXPECT_EQ(ae->engine.frameEIT, 48000u * 3);  // 2.0 x 1.0 x 1.5
  EXPECT_EQ(ae->strobeState, 1u);
  EXPECT_EQ(ae->exposureUs, 20000u);
  EXPECT_EQ(ae->applied.exposure, 48000u);
  EXPECT_EQ(ae->applied.analogGain, 512);
  EXPECT_EQ(ae->applied.manualGain, 256);
  EXPECT_EQ(ae->applied.digitalGain, 384);
  EXPECT_EQ(ae->applied.evMinusRatio, 256);
}

// The record's white-balance part, behind the auto-exposure part: the
// frame's number and rate, its exposure time and the sensor's and ISP's
// gains as the engine's exposure words, no flash, the camera's own 3A run.
TEST(CameraICMetaBuffers, TheWhiteBalancePartFollowsTheFrame) {
  sICFrameMeta m{};
  m.frameNumber = 9;
  m.frameRate = 30 << 8;
  m.exposureUs = 20000;
  m.analogGain = 512;
  m.sensorDigitalGain = 256;
  m.digitalGain = 384;
  m.ispGain = 300;
  m.awb.wbHold = 1;
  ICFrameMetaAWBFill(&m);
  EXPECT_GE(offsetof(sICFrameMeta, awb), sizeof(sAEFrameRecord));
  EXPECT_EQ(m.awb.frameNumber, 9u);
  EXPECT_EQ(m.awb.frameRate, 30 << 8);
  EXPECT_EQ(m.awb.threeARun, 1);
  EXPECT_EQ(m.awb.flashPhase, 1);
  EXPECT_EQ(m.awb.meta.integrationTime, 20000u);
  EXPECT_EQ(m.awb.meta.exposureGain[0], 512);
  EXPECT_EQ(m.awb.meta.exposureGain[1], 256);
  EXPECT_EQ(m.awb.meta.exposureGain[2], 384);
  EXPECT_EQ(m.awb.meta.digitalGain, 300);
  EXPECT_EQ(m.awb.wbHold, 1);  // the rest stays as the frame's stages left it
  ICFrameMetaAWBFill(nullptr);
}

// The exposure filter's output record read as the capture's decision.
TEST(CameraICMetaBuffers, TheExposureFiltersOutputIsReadAsTheDecision) {
  auto* out = new sAEFilterOutput{};
  out->meta.base.flags = sICAEUpdate::kExposure | sICAEUpdate::kAnalog | sICAEUpdate::kFrameLength;
  out->counter = 9;
  out->meta.base.exposure = 30000;
  out->meta.base.vFrameSize = 1700;
  out->meta.base.analogGain = 640;
  out->meta.base.digitalGain = 300;
  out->meta.base.hdrExposureRatio = 0;
  sICAEUpdate d = CICAEDecision(*out);
  EXPECT_EQ(d.flags, out->meta.base.flags);
  EXPECT_EQ(d.frameNumber, 9);
  EXPECT_EQ(d.exposure, 30000u);
  EXPECT_EQ(d.lines, 1700u);
  EXPECT_EQ(d.analog, 640);
  EXPECT_EQ(d.sensorDigital, 256);  // none given
  EXPECT_EQ(d.pipelineDigital, 300);
  EXPECT_EQ(d.hdrRatio, 256);
  EXPECT_EQ(d.totalGain, 0);
  EXPECT_EQ(d.aeMode, 0u);
  // An intermediate gain goes with the exposure as the total gain.
  out->meta.base.flags |= sICAEUpdate::kGainWithExposure;
  out->meta.base.intermediateGain = 700;
  out->meta.requestKind = sAEMetaDataExt::kRequestManual;
  d = CICAEDecision(*out);
  EXPECT_EQ(d.totalGain, 700);
  EXPECT_EQ(d.aeMode, 258u);
  delete out;
}

}  // namespace
