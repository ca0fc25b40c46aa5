// The capture's per-frame metadata buffers.
#include "camera/ic_meta_buffers.h"

#include <algorithm>
#include <iterator>

#include "camera/frame_meta.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"

namespace {

// Lines of a frame for the initial exposure: at least the configuration's
// minimum and the exposure's own lines, at most the lines of a frame at
// the minimum frame rate. A zero rate or line word leaves its bound out.
uint32_t FrameLines(sICMetaSource const& s, uint64_t exposureCounts) {
  uint64_t lines = s.minFrameLength;
  if (s.lineCounts) lines = std::max<uint64_t>(lines, exposureCounts / s.lineCounts);
  if (s.lineCounts && s.minFrameRate)
    lines = std::min<uint64_t>(lines, s.pixelRate * 256 / s.minFrameRate / s.lineCounts);
  return static_cast<uint32_t>(std::min<uint64_t>(lines, 0xFFFFFFFF));
}

}  // namespace

void ICBufferDrop(CBuffer*& buffer) {
  if (buffer) buffer->Release(false, false);
  buffer = nullptr;
}

int CICMetaBuffers::MetaBufferGet(char const* name, CBufferPool* pool, sICMetaSource const& source, bool rawBuffer,
                                  uint32_t outputMode) {
  // The previous record is kept before its buffer may go back to the pool
  // (from where the same buffer may come again below).
  bool carry = frameMeta != nullptr;
  if (carry) carried = *frameMeta;
  // A current buffer held from an earlier frame is let go before the next
  // one takes its place, so the pool never loses a buffer.
  if (current && current != next) ICBufferDrop(current);
  current = next;
  next = nullptr;
  if (!(rawBuffer && outputMode == 1)) {
    ICBufferDrop(current);
    frameMeta = nullptr;
  }
  if (!pool) {
    CLogger::Print("%s: Meta data buffer pool unavailable!\n", name);
    return -1;
  }
  CBuffer* buffer = pool->Get(0);
  if (!buffer) {
    CLogger::Print("%s: Meta data buffer unavailable!\n", name);
    return -1;
  }
  sMetaData* record = MetaDataOf(buffer);
  if (!record) {
    CLogger::Print("ERR: %s: metadata buffer of %u bytes is shorter than its %zu-byte record: not used\n", name,
                   buffer->Planes() ? buffer->Size(0) : 0u, sizeof(sMetaData));
    buffer->Release(false, false);
    return -1;
  }
  buffer->PayloadSet(buffer->Size(0));
  // The later stages fill their part of this frame afresh.
  MetaDataStagesClear(record);
  sICFrameMeta* meta = &record->capture;
  if (carry) {
    *meta = carried;
  } else {
    Initialise(meta, source);
  }
  Refresh(meta, source);
  frameMeta = meta;
  next = buffer;
  return 0;
}

void CICMetaBuffers::MetaBufferRelease() {
  if (current == next) current = nullptr;
  ICBufferDrop(current);
  ICBufferDrop(next);
  frameMeta = nullptr;
}

void CICMetaBuffers::Initialise(sICFrameMeta* m, sICMetaSource const& s) {
  *m = sICFrameMeta{};
  m->valid = 1;
  m->channel = s.channel;
  m->configWord = s.sensor ? s.configWord : 0;
  m->second = 1;
  m->strobeMode = s.strobeMode;
  m->strobeExposure = s.initialExposure && s.strobeType != 0 && s.strobeType != 3;
  m->exposureUs = s.initialExposure ? s.exposureUs : 0;
  uint64_t counts = s.sensor ? s.mainClock * m->exposureUs / 1000000 : 0;
  m->exposureCounts = static_cast<uint32_t>(std::min<uint64_t>(counts, 0xFFFFFFFF));
  m->frameLength = s.config ? FrameLines(s, counts) : 0x660;
  m->frameRate = s.frameRateOverride ? s.frameRateOverride : (s.config ? s.maxFrameRate : 0);
  m->analogGain = m->digitalGain = m->sensorDigitalGain = m->ispGain = 256;
  // Until the exposure loop's first result, its bias is none (1.0).
  m->ae.applied.exposureBias = 256;
  m->scale = 1.0f;
  // Unit range-expansion gains until a start of frame builds curves.
  m->curveUnitGain[0] = m->curveUnitGain[1] = m->curveGain[0] = m->curveGain[1] = 256;
  m->guard = sICFrameMeta::kGuard;
  m->hdrRatio = s.sensor ? s.hdrRatio : 0x800;
  if (s.sensor) {
    m->binningMode = s.binningMode;
    m->hdr = s.hdr;
    m->nonQuad = s.nonQuad;
    m->sensorConfigMode =
        GetSensorConfigMode(s.modeFlags[0], s.modeFlags[1], s.modeByte, s.hdr, s.nonQuad, s.binningShift != 0);
    m->readoutX = s.readout[0];
    m->readoutY = s.readout[1];
  }
  uint32_t row = m->sensorConfigMode < kModeRows ? m->sensorConfigMode : 0;
  m->modeWord = modeTable[row][4] ? modeTable[row][4] : modeTable[0][4];
  m->focusPosition = s.actuator ? s.focusPosition : sICFrameMeta::kFocusUnknown;
  m->focusTarget = sICFrameMeta::kFocusUnknown;
  m->focusDistance = -1;
  savedFocus[0] = savedFocus[1] = 1;
  savedFocus[2] = sICFrameMeta::kFocusUnknown;
}

void CICMetaBuffers::Refresh(sICFrameMeta* m, sICMetaSource const& s) const {
  float step = 1.0f;
  if (s.decimationWord && m->frameRate) step = std::max(1.0f, static_cast<float>(s.decimationWord) * 256 / m->frameRate);
  m->decimationStep = step;
  m->outputDescriptor = s.outputDescriptor;
  m->countdownPositive = s.countdownPositive;
  if (s.windowCount > 3) {
    std::fill(std::begin(m->windows), std::end(m->windows), sBTRect{});
  } else {
    std::copy(std::begin(s.windows), std::end(s.windows), std::begin(m->windows));
  }
  // The lens position of this frame from the actuator (a record carried
  // over from the last frame would keep the last one's).
  if (s.actuator) m->focusPosition = s.focusPosition;
  m->rawPixelBits = RawPixelCountGet(s.feFormat);
  // The raw window lies at the buffer's origin; the read-out window is the
  // configuration's, at its read-out origin.
  m->rawWindow = s.config ? sBTRect{0, 0, s.rawSize[0], s.rawSize[1]} : sBTRect{};
  m->sensorWindow = s.config ? sBTRect{s.readout[0], s.readout[1], s.outputSize[0], s.outputSize[1]} : sBTRect{};
  if (s.params) std::copy(std::begin(s.paramWords), std::end(s.paramWords), std::begin(m->paramWords));
}

void ICFrameMetaAEFill(sICFrameMeta* m, uint32_t width, uint32_t height) {
  if (!m) return;
  sAEFrameRecord& ae = m->ae;
  ae.engine.frameNumber = m->frameNumber;
  ae.engine.outputWidth = width;
  ae.engine.outputHeight = height;
  ae.engine.sensorMode = 3;
  // The statistics see the raw frame: no binning gain, colour gains or
  // statistics scaling between the sensor and the tile sums (8.8 and 1 <<
  // 13 are 1.0); left 0, every tile's luma would be 0.
  ae.engine.binningGain = 256;
  ae.engine.commonGain = ae.engine.redGain = ae.engine.blueGain = ae.engine.commonGain2 = 256;
  ae.engine.statsScale = 8192;
  // The capture applies the filter's decisions by their update counter.
  ae.engine.aeCounterInUse = 1;
  ae.engine.exposure = m->exposureCounts;
  ae.engine.analogGain = m->analogGain;
  ae.engine.gainB = m->sensorDigitalGain;
  ae.engine.gainC = m->digitalGain;
  ae.engine.frameLines = m->frameLength;
  ae.engine.frameEIT = (((uint64_t{m->analogGain} * m->sensorDigitalGain >> 8) * m->digitalGain >> 8) *
                        m->exposureCounts) >> 8;
  ae.strobeState = 1;  // no strobe
  ae.exposureUs = m->exposureUs;
  // The exposure the frame was taken with, as the engine takes it in.
  ae.applied.exposure = m->exposureCounts;
  ae.applied.analogGain = m->analogGain;
  ae.applied.manualGain = m->sensorDigitalGain;
  ae.applied.digitalGain = m->digitalGain;
  ae.applied.vFrameSize = m->frameLength;
  ae.applied.evMinusRatio = 256;
}

void ICFrameMetaAWBFill(sICFrameMeta* m) {
  if (!m) return;
  sAWBFrameRecord& awb = m->awb;
  awb.frameNumber = m->frameNumber;
  awb.frameRate = static_cast<uint16_t>(m->frameRate);
  // A single camera runs its own 3A; no flash until the capture's flash
  // sequence says otherwise (it writes the phase after this).
  awb.threeARun = 1;
  awb.flashPhase = 1;
  // Nothing matched until a primary camera's white balance says so for
  // this frame (the record's buffer may carry an earlier frame's).
  awb.matched = sAWBMatchedWB{};
  // The lux of the last exposure result the capture took.
  for (unsigned i = 0; i < 3; ++i) awb.meta.lux[i] = m->ae.applied.lux[i];
  awb.meta.integrationTime = m->exposureUs;
  awb.meta.exposureGain[0] = m->analogGain;
  awb.meta.exposureGain[1] = m->sensorDigitalGain;
  awb.meta.exposureGain[2] = m->digitalGain;
  awb.meta.digitalGain = m->ispGain;
}

sICFrameMeta* CICMetaBuffers::Exposing() const {
  sMetaData* const raw = current != next ? MetaDataOf(current) : nullptr;
  return raw ? &raw->capture : frameMeta;
}

void CICMetaBuffers::CurrentRelease() {
  if (current && current != next) ICBufferDrop(current);
  current = nullptr;
}
