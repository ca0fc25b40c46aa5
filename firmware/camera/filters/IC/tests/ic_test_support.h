// Helpers of the capture's tests: a body run on a fresh kernel, a record
// sent to one of the capture's inputs as its producer sends it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "camera/awb_records.h"
#include "camera/ic_update_queue.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/pipe.h"

namespace camera::ic_testing {

// Runs the body on a fresh kernel and checks that it ran to its end (a
// body whose task blocks leaves the core idle and ends early).
inline void RunBody(std::function<void()> const& body) {
  bool finished = false;
  yomble::testing::KernelHarness h;
  h.Run([&] {
    body();
    finished = true;
  });
  EXPECT_TRUE(finished) << "the body did not run to its end";
}

// Sends a record in the buffer as the exposure filter does: `size` bytes
// of it copied in when there are any, the payload set to `size`, a message
// referencing the buffer posted to the pipe, then the sender's own
// reference let go. Returns the pipe's status.
inline unsigned int PostRecord(CPipe& pipe, CBuffer* buffer, void const* record, size_t size) {
  if (record) std::memcpy(buffer->Data(0), record, size);
  buffer->PayloadSet(static_cast<uint32_t>(size));
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  m.ref.count = 1;
  m.ref.buffers[0] = buffer;
  unsigned int const status = pipe.Post(&m, 0);
  buffer->Release(false, false);
  return status;
}

// Sends a decision as the exposure filter lays it out: its output record
// (`sAEFilterOutput`) written into the buffer with the decision's flags,
// counter, exposure, frame lines and gains, and posted as above. The
// buffer must hold the record.
// `preflashDone` is the record's flash mark: 1 the pre-flash measured, 2
// the main flash's exposure.
inline unsigned int PostDecision(CPipe& pipe, CBuffer* buffer, sICAEUpdate const& d, bool keepOthers = false,
                                 uint8_t preflashDone = 0) {
  if (buffer->Size(0) < sizeof(sAEFilterOutput)) return 0xFFFFFFFF;
  auto* out = static_cast<sAEFilterOutput*>(buffer->Data(0));
  // The record's other fields as the buffer holds them, or cleared.
  if (!keepOthers) std::memset(static_cast<void*>(out), 0, sizeof *out);
  out->preflashDone = preflashDone;
  sAEMetaData& m = out->meta.base;
  m.flags = d.flags;
  out->counter = d.frameNumber;
  m.exposure = d.exposure;
  m.vFrameSize = d.lines;
  m.analogGain = d.analog;
  m.manualGain = d.sensorDigital;
  m.digitalGain = d.pipelineDigital;
  m.binningGain = d.binningGain;
  m.hdrExposureRatio = d.hdrRatio;
  out->meta.requestKind = d.aeMode;
  return PostRecord(pipe, buffer, nullptr, sizeof *out);
}

// Sends a white-balance record as the filter lays it out (all of
// `sAWBMetaData`): its done byte and the frame it was made on.
inline unsigned int PostWhiteBalance(CPipe& pipe, CBuffer* buffer, uint32_t frame, bool done = true) {
  if (buffer->Size(0) < sAWBMetaData::kSize) return 0xFFFFFFFF;
  sAWBMetaData record{};
  record.bytes[sAWBMetaData::kValid] = done ? 1 : 0;
  record.Put32(sAWBMetaData::kFrameNumber, frame);
  return PostRecord(pipe, buffer, record.bytes, sAWBMetaData::kSize);
}

// A sensor whose read-out window lies past read-out offsets (8, 4) and
// which crops (10, 2) of its own output digitally.
template <class Sensor>
class CroppedReadOut : public Sensor {
 public:
  using Sensor::Sensor;
  void ReadOutOffsetGet(uint16_t* x, uint16_t* y, unsigned long) const override {
    if (x) *x = 8;
    if (y) *y = 4;
  }
  void SensorDigitalCropGet(uint16_t* x, uint16_t* y) override {
    if (x) *x = 10;
    if (y) *y = 2;
  }
};

}  // namespace camera::ic_testing
