// The defect-pixel filter's world for tests: the filter of one channel with
// its input pipe and pool ("AlgoOutDPCStat", "VFlowDPCStat") and output
// pipe and pool ("dpcSettingsOut", "DpcPool"), a noise model with the
// sensor, and the sensor's tuning.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/dpc_filter.h"
#include "camera/noise_model.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace dpc_testing {

// The noise model, the tuning object and the records built here share this id, so a frame's
// `tuningId` names the sensor that the world has set up.
constexpr uint32_t kSensor = 0x258;

struct Tuning : CSensorTuningParam {
  uint32_t IDGet() const override { return kSensor; }
};

// The caller keeps ownership of `filter`: the world binds and starts it, then stops it on
// destruction, so the filter must outlive the world.
struct DpcWorld {
  explicit DpcWorld(CDPCVelmor* f, unsigned long outputs = 4, uint32_t outputBytes = CDPCVelmor::kPluvBytes)
      : filter(f) {
    uint32_t const inSize = CDPCVelmor::kInputBytes, outSize = outputBytes, align = 64;
    inPool = new CBufferPoolStatic("VFlowDPCStat", nullptr, 14, 1, &inSize, &align, &inSize);
    // With `outputs` 0 there is no output pool and the bind below is skipped, so the filter starts
    // without one.
    outPool = outputs ? new CBufferPoolStatic("DpcPool", nullptr, outputs, 1, &outSize, &align, &outSize) : nullptr;
    in = new CPipe("AlgoOutDPCStat", nullptr, 8);
    out = new CPipe("dpcSettingsOut", nullptr, 8);
    out->AttachFilter(&sink);  // the algorithm control's pin: a pipe without a reader drops its posts
    sSensorNoiseModel const model = {0, 3 * 65536, 2 * 65536, 65536 / 2};
    EXPECT_EQ(noise.SensorNoiseModelSet(0, kSensor, &model, 0, false), 0);
    service.TuningParamRegister(0, &tuning);
    EXPECT_EQ(filter->BindInput(0, in), 0u);
    EXPECT_EQ(filter->BindOutput(0, out), 0u);
    if (outPool) {
      EXPECT_EQ(filter->BindBufferPool(0, outPool), 0u);
    }
    // Started last, once the pipes, pools, noise model and tuning are in place.
    EXPECT_EQ(filter->Start(), 0u);
  }
  ~DpcWorld() {
    // Stopped first, while the noise model, service and tuning still exist; as members they are
    // destroyed only after this body.
    filter->Stop();
    service.TuningParamUnregister(0);
  }
  // A frame record with the statistics, posted on the input pipe.
  static sDPCFrameRecord Record(uint16_t g0, uint16_t g1, uint16_t g2, uint16_t lux, uint32_t frame) {
    sDPCFrameRecord r{};
    r.gain[0] = g0, r.gain[1] = g1, r.gain[2] = g2, r.lux = lux, r.frameNumber = frame;
    r.noiseScale = 256, r.noiseInput = 256, r.sensorMode = 0, r.tuningId = kSensor, r.tuningWord = 1000;
    r.wb[0] = r.wb[1] = r.wb[2] = r.wb[3] = 256;
    r.word2 = 0x22, r.word3 = 0x33, r.word1 = 0x11;
    return r;
  }
  // Uses up the caller's reference to `buffer`: it is released here whether or not the post
  // succeeds. Without a buffer one is taken from `inPool`, and an empty pool gives false.
  bool Post(sDPCFrameRecord const& r, CBuffer* buffer = nullptr) {
    CBuffer* b = buffer ? buffer : inPool->Get(0);
    if (!b) return false;
    std::memset(b->Data(0), 0x5A, CDPCVelmor::kStatistics);
    // The record lies directly behind the statistics, at byte `kStatistics`, while the payload set
    // below counts the statistics alone.
    std::memcpy(static_cast<uint8_t*>(b->Data(0)) + CDPCVelmor::kStatistics, &r, sizeof r);
    b->PayloadSet(CDPCVelmor::kStatistics);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 1;
    m.ref.buffers[0] = b;
    bool const ok = in->Post(&m, 0) == 0;
    b->Release(false, false);
    return ok;
  }
  // The next settings buffer's bytes (empty when none came).
  std::vector<uint8_t> Take() {
    yombleMsg m{};
    unsigned int const rc = out->Pend(&m, 0);
    if (rc != 0 || m.ref.count != 1 || !m.ref.buffers[0]) {
      // A missing buffer also fails the test, but does not stop it; the caller goes on with an
      // empty vector.
      ADD_FAILURE() << "pend " << rc << " count " << m.ref.count << " class " << m.Class();
      return {};
    }
    CBuffer* b = m.ref.buffers[0];
    uint8_t const* d = static_cast<uint8_t const*>(b->Data(0));
    // Copied before the release, after which the buffer may be filled again.
    std::vector<uint8_t> bytes(d, d + b->Payload(0));
    b->Release(false, false);
    return bytes;
  }
  static sRawProcDPCPluvSettings Settings(std::vector<uint8_t> const& bytes) {
    sRawProcDPCPluvSettings s{};
    // Fewer than `kPluvBytes` bytes give all-zero settings rather than an error, so a test that
    // expects zeros should check the size as well.
    if (bytes.size() >= CDPCVelmor::kPluvBytes) std::memcpy(&s, bytes.data() + CDPCVelmor::kSettingsOffset, sizeof s);
    return s;
  }

  CObject sink{"AlgoCtrl", nullptr};
  CDPCVelmor* filter;
  CBufferPoolStatic* inPool;
  CBufferPoolStatic* outPool;
  CPipe* in;
  CPipe* out;
  CNoiseModel noise{"NoiseModel", nullptr, 4};
  CTuningParamService service;
  Tuning tuning;
};

}  // namespace dpc_testing
