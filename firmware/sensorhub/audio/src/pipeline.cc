// The low-power input path (pipeline.h).
#include "audio/pipeline.h"

#include <cstring>
#include <initializer_list>

#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/systick.h"

namespace lumbre {

namespace {
namespace P = AudioNodeProperties;
namespace IO = IOHandlerProperties;
using namespace AudioNodeStates;

constexpr uint32_t kTooBig = 0xE00002BD;
constexpr uint32_t kLiveType = 238;
constexpr uint64_t kFailureLogUs = 7000000;

uint32_t FrameBytes(const StreamDescription& f) { return f.channels * f.bytesPerSample; }
}  // namespace

uint32_t ChannelCount(uint32_t mask) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < 4; ++i) n += (mask >> i) & 1;
  return n;
}

uint32_t PayloadXor(const uint8_t* payload, uint64_t bytes) {
  uint32_t x = 0;
  for (uint64_t i = 0; i + 4 <= bytes; i += 4) x ^= LoadLe<uint32_t>(payload + i);
  return x;
}

// ---- Channel map ------------------------------------------------------------------------

uint32_t AudioChannelMap::configure(uint32_t in, uint32_t out, uint32_t mask, uint32_t bytes_per_sample) {
  if (in == 0 || in < out || in > 16 || out > 16 || bytes_per_sample != 2) return kBadArgument;
  mIn = in;
  mOut = out;
  std::memset(mForward, kUnused, sizeof mForward);
  std::memset(mReverse, kUnused, sizeof mReverse);
  const uint32_t input = (16 / in) * in, output = out != 0 ? (16 / out) * out : 0;
  uint32_t i = 0;
  for (uint32_t j = 0; j < input && i < output; ++j) {
    if ((mask >> ((j % in) / 2)) & 1) {
      mForward[i] = static_cast<uint8_t>(j);
      mReverse[j] = static_cast<uint8_t>(i);
      ++i;
    }
  }
  return kSuccess;
}

void AudioChannelMap::extract(const uint8_t* input, uint32_t* input_bytes, uint8_t* output,
                              uint32_t* output_bytes) const {
  if (mIn == 0) {
    *input_bytes = *output_bytes = 0;
    return;
  }
  uint32_t frames = *input_bytes / mIn;
  if (mOut != 0 && *output_bytes / mOut < frames) frames = *output_bytes / mOut;
  if (mIn == mOut) {
    std::memcpy(output, input, frames * mIn);
  } else {
    for (uint32_t f = 0; f < frames; ++f)
      for (uint32_t k = 0; k < mOut; ++k) output[f * mOut + k] = input[f * mIn + mForward[k]];
  }
  *input_bytes = frames * mIn;
  *output_bytes = frames * mOut;
}

void AudioChannelMap::expand(const uint8_t* input, uint32_t* input_bytes, uint8_t* output,
                             uint32_t* output_bytes) const {
  if (mIn == 0 || mOut == 0) {
    *input_bytes = *output_bytes = 0;
    return;
  }
  uint32_t frames = *input_bytes / mOut;
  if (*output_bytes / mIn < frames) frames = *output_bytes / mIn;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t j = 0; j < mIn; ++j)
      output[f * mIn + j] = mReverse[j] == kUnused ? 0 : input[f * mOut + mReverse[j]];
  *input_bytes = frames * mOut;
  *output_bytes = frames * mIn;
}

// ---- 'wemb' ------------------------------------------------------------------------------

VelmorLUMBREDataCallback::VelmorLUMBREDataCallback(uint32_t identifier)
    : AudioNode(identifier, FourCC("call"), &table_, 0, nullptr, nullptr, 0, nullptr, 0) {
  initValue(200, kSlots * kSlotSize);
  initValue(201, kSlots);
  bindData(mPropertyTable->addUnlocked(202), &mClient, sizeof mClient, kReadWrite);
  mChannelMap.configure(8, 2, 0x1);
  mDownstreamFormat = {FourCC("PCML"), 16000, 1, 2};
  mUpstreamFormat = {FourCC("PCML"), 16000, 4, 2};
}

bool VelmorLUMBREDataCallback::hasProperty(uint32_t id) { return (id >= 200 && id <= 202) || AudioNode::hasProperty(id); }

bool VelmorLUMBREDataCallback::hostWritable(uint32_t id) {
  // The slot layout and the callback are the image's own: a host never
  // names a function the image would call.
  if (id >= 200 && id <= 202) return false;
  return AudioNode::hostWritable(id);
}

uint32_t VelmorLUMBREDataCallback::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (id == 200 || id == 201) return kNotWritable;
  if (id == 202) {
    if (data == nullptr || size != sizeof mClient) return kBadArgument;
    decltype(mClient) c;
    std::memcpy(&c, data, sizeof c);
    if (c.callback != 0 && LUMBRE_callback_lookup(c.callback, CallbackKind::kData) == nullptr) return kBadArgument;
    mClient = c;
    return kSuccess;
  }
  return AudioNode::_setProperty(id, data, size);
}

uint32_t VelmorLUMBREDataCallback::_performStateChange(uint32_t type, bool* pending) {
  if (type == kToRunning) mSlotIndex = 0;
  return AudioNode::_performStateChange(type, pending);
}

uint32_t VelmorLUMBREDataCallback::_availableOutputFrames() {
  const uint32_t fb = FrameBytes(mDownstreamFormat);
  return fb != 0 ? (kSlotSize - sizeof(AudioPacketHeader)) / fb : 0;
}

uint32_t VelmorLUMBREDataCallback::_writeOutputFrames(const void* data, uint32_t frames, uint64_t time,
                                                      uint64_t position) {
  setValue(P::kTransferCount, value(P::kTransferCount) + 1);
  using Fn = uint32_t (*)(void*, const void*, uint64_t, uint64_t, uint64_t);
  const auto fn = reinterpret_cast<Fn>(LUMBRE_callback_lookup(mClient.callback, CallbackKind::kData));
  if (fn == nullptr) return kSuccess;
  if (data == nullptr) return kBadArgument;
  const uint64_t in_bytes = uint64_t{frames} * FrameBytes(mUpstreamFormat);
  const uint64_t out_bytes = mChannelMap.inBytes() != 0 ? frames * uint64_t{mChannelMap.outBytes()} : in_bytes;
  if (out_bytes > kSlotSize - sizeof(AudioPacketHeader) || in_bytes > 0xFFFFFFFF) {
    LUMBRE_PTR_FAIL("VelmorLUMBREDataCallback", "outPacket", kInternal);
    return kInternal;
  }
  if (mSlotIndex >= kSlots) {
    LUMBRE_PTR_FAIL("VelmorLUMBREDataCallback", "outBuffer", kNoResources);
    return kNoResources;
  }
  uint8_t* slot = mSlots + mSlotIndex * kSlotSize;
  uint8_t* payload = slot + sizeof(AudioPacketHeader);
  uint32_t consumed = static_cast<uint32_t>(in_bytes), produced = kSlotSize - sizeof(AudioPacketHeader);
  if (mChannelMap.inBytes() != 0) {
    mChannelMap.extract(static_cast<const uint8_t*>(data), &consumed, payload, &produced);
  } else {
    std::memcpy(payload, data, in_bytes);
    produced = static_cast<uint32_t>(in_bytes);
  }
  AudioPacketHeader h{getIdentifier(), 1, 0, 0, time, PayloadXor(payload, produced),
                      produced + static_cast<uint32_t>(sizeof h), 0};
  std::memcpy(slot, &h, sizeof h);
  fn(reinterpret_cast<void*>(mClient.context), slot, h.total, time, position);
  setValue(P::kBytesOut, value(P::kBytesOut) + produced);
  mSlotIndex = (mSlotIndex + 1) % kSlots;
  return kSuccess;
}

// ---- 'rms ' --------------------------------------------------------------------------------

namespace {
float Power10(float x) {
  // 10^x for the gain (x a few units): e^(x ln 10) by its series.
  const float y = x * 2.302585093f;
  float term = 1, sum = 1;
  for (int i = 1; i < 40; ++i) {
    term *= y / float(i);
    sum += term;
  }
  return sum;
}
}  // namespace

VelmorLUMBREAudioRMSDevice::VelmorLUMBREAudioRMSDevice(uint32_t identifier)
    : AudioNode(identifier, FourCC("rms "), &table_, 0, nullptr, nullptr, 0, nullptr, 0),
      mGain(Power10(25.0f / 20.0f) / 32768.0f) {
  bindData(mPropertyTable->addUnlocked(200), &mGainDb, 4, kReadWrite);
  bindData(mPropertyTable->addUnlocked(201), &mEnabled, 4, kReadWrite);
  bindData(mPropertyTable->addUnlocked(202), &mBlockMode, 4, kReadWrite);
  bindData(mPropertyTable->addUnlocked(205), &mLength, 4, kReadWrite);
  bindData(mPropertyTable->addUnlocked(206), mMeanSquares, sizeof mMeanSquares, kReadWrite);
  mUpstreamFormat = {FourCC("PCML"), 16000, 4, 2};
}

bool VelmorLUMBREAudioRMSDevice::hasProperty(uint32_t id) {
  return (id >= 200 && id <= 202) || id == 205 || id == 206 || AudioNode::hasProperty(id);
}

uint32_t VelmorLUMBREAudioRMSDevice::init(AudioProvider* provider, RunLoop* loop) {
  if (value(P::kDeviceDownstreamDeviceCount) != 0) {
    LUMBRE_COND_FAIL("VelmorLUMBREAudioRMSDevice",
                     "0 == mPropertyTable[AudioNodeProperties::kDeviceDownstreamDeviceCount].value", kUnsupported);
    return kUnsupported;
  }
  const uint32_t st = AudioNode::init(provider, loop);
  if (st != kSuccess) LUMBRE_EXP_FAIL("VelmorLUMBREAudioRMSDevice", "super::init(inProvider, inRunLoop)", st);
  return st;
}

uint32_t VelmorLUMBREAudioRMSDevice::_setProperty(uint32_t id, const void* data, uint64_t size) {
  // The averaging length divides every update: it is never 0.
  if (id == 205 && (data == nullptr || size != 4 || LoadLe<uint32_t>(data) == 0)) return kBadArgument;
  return AudioNode::_setProperty(id, data, size);
}

uint32_t VelmorLUMBREAudioRMSDevice::_writeOutputFrames(const void* data, uint32_t frames, uint64_t, uint64_t) {
  if (mEnabled == 0) return kSuccess;
  setValue(P::kTransferCount, value(P::kTransferCount) + 1);
  const uint32_t ch = mUpstreamFormat.channels, bps = mUpstreamFormat.bytesPerSample;
  if (data == nullptr || frames == 0 || ch == 0 || ch > 4 || bps != 2 || mLength == 0) return kSuccess;
  const auto* s = static_cast<const uint8_t*>(data);
  const float g2 = mGain * mGain, L = float(mLength);
  const uint32_t fb = ch * bps;
  if (mBlockMode != 0 && 8 % fb == 0) {
    // Groups of 8 bytes (4 samples): g frames each, n groups.
    const uint32_t g = 8 / fb, n = frames / g;
    // Fewer frames than a group measure nothing, but they are still taken.
    if (n == 0) {
      setValue(P::kBytesOut, value(P::kBytesOut) + frames * fb);
      return kSuccess;
    }
    float lane[4] = {};
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t l = 0; l < 4; ++l) {
        const float v = float(LoadLe<int16_t>(s + 8 * k + 2 * l));
        lane[l] += v * v * g2 / float(n);
      }
    float block[4] = {};
    if (g == 4) block[0] = (lane[0] + lane[1] + lane[2] + lane[3]) / 4;
    if (g == 2) block[0] = (lane[0] + lane[2]) / 2, block[1] = (lane[1] + lane[3]) / 2;
    if (g == 1) block[0] = lane[0], block[1] = lane[1], block[2] = lane[2], block[3] = lane[3];
    const float f = frames < mLength ? float(frames) : L;
    for (uint32_t c = 0; c < ch; ++c) mMeanSquares[c] = mMeanSquares[c] * (L - f) / L + block[c] * f / L;
  } else {
    for (uint32_t k = 0; k < frames; ++k)
      for (uint32_t c = 0; c < ch; ++c) {
        const float v = float(LoadLe<int16_t>(s + fb * k + 2 * c));
        mMeanSquares[c] = mMeanSquares[c] * (L - 1) / L + g2 / L * v * v;
      }
  }
  setValue(P::kBytesOut, value(P::kBytesOut) + frames * fb);
  return kSuccess;
}

// ---- History ring ---------------------------------------------------------------------------

uint32_t VelmorLUMBREAudioLocalCircularBuffer::init(kavren_service_entry* row) {
  mRow = row;
  mChannelMap.configure(8, 8, 0xF);
  clear();
  return kSuccess;
}

void VelmorLUMBREAudioLocalCircularBuffer::clear() {
  // The capacity is a whole number of history frames, so that no fragment
  // ever has less room than a frame.
  const uint32_t frame = mChannelMap.outBytes();
  mCapacity = frame != 0 ? (kSize / frame) * frame : kSize;
  mWrite = 0;
  mFull = 0;
  std::memset(mStorage, 0xA0, kSize);
}

void VelmorLUMBREAudioLocalCircularBuffer::write(const uint8_t* data, uint32_t bytes, uint64_t time,
                                                 uint64_t position) {
  mTime = time;
  mPosition = position;
  const uint32_t frame = mChannelMap.outBytes(), in_frame = mChannelMap.inBytes();
  // No history channel: nothing is kept (and no fragment could make progress).
  if (frame == 0 || in_frame == 0 || mCapacity < frame) return;
  if (mCapacity != (kSize / frame) * frame) clear();
  uint32_t left = bytes - bytes % in_frame;
  while (left > 0) {
    uint32_t in = left, out = mCapacity - mWrite;
    mChannelMap.extract(data, &in, mStorage + mWrite, &out);
    if (in == 0 || out == 0) break;
    data += in;
    left -= in;
    // Coming round to the start: everything before is the oldest history.
    if (mWrite + out >= mCapacity) mFull = 1;
    mWrite = (mWrite + out) % mCapacity;
  }
}

// ---- Mailbox --------------------------------------------------------------------------------

VelmorLUMBREAudioMailbox::VelmorLUMBREAudioMailbox(uint32_t identifier, VelmorLUMBREAudioNodeBase** upstream,
                                                   VelmorLUMBREAudioLocalCircularBuffer* history)
    : AudioNode(identifier, FourCC("mbox"), &table_, 0, nullptr, nullptr, 0, upstream, 1), mHistory(history) {
  initValue(200, kMaxPayload);
  initValue(201, FourCC("in0 "));
  mUpstreamFormat = {FourCC("PCML"), 16000, 4, 2};
}

bool VelmorLUMBREAudioMailbox::hasProperty(uint32_t id) { return id == 200 || id == 201 || AudioNode::hasProperty(id); }

bool VelmorLUMBREAudioMailbox::hostWritable(uint32_t id) {
  // The payload bound is the record area's size.
  if (id == 200) return false;
  return AudioNode::hostWritable(id);
}

uint32_t VelmorLUMBREAudioMailbox::init(AudioProvider* provider, RunLoop* loop) {
  uint32_t st = AudioNode::init(provider, loop);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL("Mbox", "super::init(inProvider, inRunLoop)", st);
    return st;
  }
  // The mailbox ends the chain and has one feed; the log names the check
  // that failed.
  const char* broken = value(P::kDeviceDownstreamDeviceCount) != 0
                           ? "0 == mPropertyTable[AudioNodeProperties::kDeviceDownstreamDeviceCount].value"
                       : value(P::kDeviceUpstreamDeviceCount) != 1
                           ? "1 == mPropertyTable[AudioNodeProperties::kDeviceUpstreamDeviceCount].value"
                           : nullptr;
  if (broken != nullptr) {
    LUMBRE_COND_FAIL("Mbox", broken, kUnsupported);
    return kUnsupported;
  }
  if (mHistory != nullptr) mHistory->init(mRow);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioMailbox::_performStateChange(uint32_t type, bool* pending) {
  *pending = false;
  if (type == kDownToPowered && mHistory != nullptr) mHistory->clear();
  if (type == kToRunning) mLastFailureLog = 0, mLogged = 0;
  const uint32_t st = AudioNode::_performStateChange(type, pending);
  if (st != kSuccess) LUMBRE_EXP_FAIL("Mbox", "super::_performStateChange(inType, outPending)", st);
  return st;
}

uint32_t VelmorLUMBREAudioMailbox::_availableOutputFrames() {
  const uint32_t fb = FrameBytes(mUpstreamFormat);
  return fb != 0 ? value(200) / fb : 0;
}

uint32_t VelmorLUMBREAudioMailbox::fail(const void*, uint32_t frames, uint64_t time, uint64_t position,
                                        uint32_t st) {
  const uint64_t now = KAVREN_get_current_timestamp();
  if (mLogged == 0 || now - mLastFailureLog >= kFailureLogUs) {
    LUMBRE_log("Mbox", __LINE__, "%s::%s(%p %d %lld %lld) {pckt %p} fail, st %#x", "Mbox", "_writeOutputFrames",
               static_cast<const void*>(nullptr), int(frames), static_cast<long long>(time),
               static_cast<long long>(position), static_cast<const void*>(nullptr), st);
    mLastFailureLog = now;
    mLogged = 1;
  }
  return st;
}

uint32_t VelmorLUMBREAudioMailbox::_writeOutputFrames(const void* data, uint32_t frames, uint64_t time,
                                                      uint64_t position) {
  if (data == nullptr) return fail(data, frames, time, position, kInternal);
  setValue(P::kTransferCount, value(P::kTransferCount) + 1);
  const uint32_t fb = FrameBytes(mUpstreamFormat);
  const uint64_t payload = uint64_t{frames} * fb;
  ++mSequence;
  if (payload > kMaxPayload) return fail(data, frames, time, position, kTooBig);
  uint8_t* packet = mRecord + kPrefix;
  std::memcpy(packet + sizeof(AudioPacketHeader), data, payload);
  const uint32_t total = static_cast<uint32_t>(payload + sizeof(AudioPacketHeader));
  const AudioPacketHeader h{value(201), 1, mSequence, 0, time,
                            PayloadXor(packet + sizeof(AudioPacketHeader), payload), total, 0};
  std::memcpy(packet, &h, sizeof h);
  const uint64_t bytes_position = position * fb;
  const uint32_t record_length = total + kPrefix;
  std::memcpy(mRecord, &time, 8);
  std::memcpy(mRecord + 8, &bytes_position, 8);
  std::memcpy(mRecord + 16, &record_length, 4);
  setValue(P::kBytesOut, value(P::kBytesOut) + static_cast<uint32_t>(payload));
  const uint32_t st = _dispatchLiveData(mRecord, record_length, time);
  if (st != kSuccess) return fail(data, frames, time, position, st);
  if (mHistory != nullptr)
    mHistory->write(static_cast<const uint8_t*>(data), static_cast<uint32_t>(payload), time, bytes_position);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioMailbox::_dispatchLiveData(const uint8_t* record, uint32_t length, uint64_t time) {
  if (mRow == nullptr) {
    LUMBRE_log("Mbox", __LINE__, "ptr \"%s\" is null, cant cont, %s(), ln %d, stat %#x", "provider",
               "_dispatchLiveData", __LINE__, kInternal);
    return kInternal;
  }
  KAVREN_service_deliver_data(mRow, kLiveType, 0, time, record, length);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioMailbox::notificationCallback(void* endpoint, uint32_t kind, uint64_t v, uint64_t) {
  if (kind != 2 || v != 3 || mHistory == nullptr || endpoint == nullptr) return kSuccess;
  auto* ep = static_cast<SharedMemoryEndpoint*>(endpoint);
  if (ep->client() == nullptr) return kSuccess;
  const uint32_t bytes = mHistory->historyBytes();
  kavren_packet_header h{};
  h.length = bytes + kPrefix;
  h.version = KAVREN_PACKET_VERSION;
  h.kind = KAVREN_KIND_DATA << 4;
  h.type = kLiveType;
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(h.timestamp, &now, 8);
  uint8_t prefix[kPrefix];
  const uint64_t t = mHistory->time(), p = mHistory->position();
  const uint32_t len = bytes + kPrefix;
  std::memcpy(prefix, &t, 8);
  std::memcpy(prefix + 8, &p, 8);
  std::memcpy(prefix + 16, &len, 4);
  const uint8_t* d = mHistory->data();
  const uint32_t w = mHistory->writeOffset();
  kavren_iovec fragments[4] = {{&h, sizeof h}, {prefix, kPrefix}, {d, 0}, {d, 0}};
  if (mHistory->full()) {
    fragments[2] = {d + w, mHistory->capacity() - w};
    fragments[3] = {d, w};
  } else {
    fragments[2] = {d, w};
  }
  ep->client()->send(mHistory->row(), 0, KAVREN_SEND_STORABLE | KAVREN_SEND_HISTORICAL, fragments, 4);
  return kSuccess;
}

// ---- 'in0 ' ---------------------------------------------------------------------------------

VelmorLUMBREAudioTimerEventIO::VelmorLUMBREAudioTimerEventIO(uint32_t identifier,
                                                             VelmorLUMBREAudioNodeBase* channel_control,
                                                             VelmorLUMBREAudioNodeBase** upstream,
                                                             VelmorLUMBREAudioNodeBase** downstream,
                                                             uint32_t downstream_count, uint8_t* buffer,
                                                             uint64_t buffer_bytes, uint32_t tick_ms)
    : AudioNode(identifier, FourCC("ioh "), &table_, 1, channel_control, downstream, downstream_count, upstream, 1),
      mAudioBuffer(buffer),
      mAudioBufferSizeBytes(buffer_bytes),
      mTickMs(tick_ms) {
  initValue(IO::kSupportsHistoricalData, 1);
  bindData(mPropertyTable->addUnlocked(IO::kStreamDescription), &mStream, sizeof mStream, kReadWrite);
  initValue(IO::kSupportsListeningOnGestureProp, 0);
  initValue(IO::kListeningOnGesture, 0);
  mChannelControl = channel_control != nullptr ? 1 : 0;
  mUpstreamFormat = mDownstreamFormat = {FourCC("PCML"), 16000, 4, 2};
}

bool VelmorLUMBREAudioTimerEventIO::hasProperty(uint32_t id) {
  return (id >= IO::kSupportsHistoricalData && id <= IO::kListeningOnGesture) || AudioNode::hasProperty(id);
}

bool VelmorLUMBREAudioTimerEventIO::hostWritable(uint32_t id) {
  if (id == IO::kSupportsHistoricalData || id == IO::kStreamDescription || id == IO::kSupportsListeningOnGestureProp)
    return false;
  return AudioNode::hostWritable(id);
}

uint32_t VelmorLUMBREAudioTimerEventIO::init(AudioProvider* provider, RunLoop* loop) {
  if (loop == nullptr) {
    LUMBRE_PTR_FAIL("EventIO", "inRunLoop", kNoResources);
    return kNoResources;
  }
  if (value(P::kDeviceUpstreamDeviceCount) != 1) {
    LUMBRE_COND_FAIL("EventIO", "1 == mPropertyTable[AudioNodeProperties::kDeviceUpstreamDeviceCount].value",
                     kUnsupported);
    return kUnsupported;
  }
  if (mAudioBuffer == nullptr || mAudioBufferSizeBytes == 0) return kNoResources;
  // The pump's source, ticked by its systick client (one of the image's
  // eight).
  RunLoopEventSource::init(&mTickSource, &Tick, this);
  KAVREN_systick_add_client(&mSystick);
  RunLoop::addEventSource(loop, &mTickSource.base);
  setValue(NodeProperties::kAttachable, 1);
  return AudioNode::init(provider, loop);
}

uint32_t VelmorLUMBREAudioTimerEventIO::ready(RunLoop* loop) { return AudioNode::ready(loop); }

uint32_t VelmorLUMBREAudioTimerEventIO::Tick(void* node) {
  static_cast<VelmorLUMBREAudioTimerEventIO*>(node)->eventEntry();
  return 0;
}

// The systick client starts with the tick period and the tick source's
// interval (asked of the source once, while it is not known), its deadline
// from now, no watchdog; then the ticks reach the pump.
uint32_t VelmorLUMBREAudioTimerEventIO::_startAudio(bool* pending) {
  *pending = false;
  mThrottle = 0;
  const uint64_t period = uint64_t{mTickMs} * 1000;
  kavren_systick_slot* slot = mSystick.slot >= 0 ? KAVREN_systick_slot(uint32_t(mSystick.slot)) : nullptr;
  if (period == 0) KAVREN_assert_fail("Systick.cpp", 91, period);
  if (slot == nullptr || slot->tick == nullptr) KAVREN_assert_fail("Systick.cpp", 92, 0);
  if (slot->interval_us == 0xFFFFFFFF) {
    uint32_t interval = 0;
    uint64_t n = sizeof interval;
    if (slot->accel == nullptr ||
        KAVREN_service_get_property(slot->accel, KAVREN_SYSTICK_SOURCE_INTERVAL_PROPERTY, &interval, &n, mSystick.service) !=
            KAVREN_OK ||
        n != sizeof interval)
      interval = 0;
    slot->interval_us = interval;
  }
  KAVREN_systick_client_start(&mSystick, period, true, 0, KAVREN_get_current_timestamp());
  RunLoopEventSource::enable(&mTickSource, true);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioTimerEventIO::_stopAudio(bool* pending) {
  *pending = false;
  RunLoopEventSource::disable(&mTickSource);
  KAVREN_systick_client_stop(&mSystick);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioTimerEventIO::_performStateChange(uint32_t type, bool* pending) {
  *pending = false;
  uint32_t st = kSuccess;
  if (type == kDownToPowered && (st = _stopAudio(pending)) != kSuccess) {
    LUMBRE_EXP_FAIL("EventIO", "_stopAudio(outPending)", st);
    return st;
  }
  if (type == kToRunning && (st = _startAudio(pending)) != kSuccess) {
    LUMBRE_EXP_FAIL("EventIO", "_startAudio(outPending)", st);
    return st;
  }
  return AudioNode::_performStateChange(type, pending);
}

void VelmorLUMBREAudioTimerEventIO::eventEntry() {
  if (value(P::kState) != kRunning) {
    if (mThrottle == 0) {
      LUMBRE_log("EventIO", __LINE__, "EventIO::eventEntry('%s') Node not in running state",
                 FourCCString(getIdentifier()).text);
      mThrottle = 100;
    }
    --mThrottle;
    return;
  }
  LumbreLocked hold(&mLock);
  const uint32_t F = FrameBytes(mUpstreamFormat);
  const uint64_t B = mAudioBufferSizeBytes;
  auto* up = mUpstream != nullptr && mUpstreamBound > 0 ? static_cast<AudioNode*>(mUpstream[0]) : nullptr;
  if (F == 0 || up == nullptr) return;
  const uint32_t whole = static_cast<uint32_t>(B / F);
  bool stop = false;
  for (uint32_t t = 0; t < kMaxTransfers; ++t) {
    const uint32_t before = value(P::kBytesIn);
    setValue(P::kTransferCount, value(P::kTransferCount) + 1);
    std::memset(mAudioBuffer, 0, B);
    uint32_t n = 0;
    up->availableInputFrames(&n, &stop);
    if (n > whole) n = whole;
    const uint32_t downs = value(P::kDeviceDownstreamDeviceCount) < mDownstreamBound
                               ? value(P::kDeviceDownstreamDeviceCount)
                               : mDownstreamBound;
    for (uint32_t j = 0; j < downs; ++j) {
      auto* d = static_cast<AudioNode*>(mDownstream[j]);
      if (d == nullptr) continue;
      const uint32_t a = d->availableOutputFrames();
      if (a < n) n = a;
    }
    if (n < whole / 8 || n == 0) break;
    uint64_t time = 0, position = 0;
    up->readInputFrames(mAudioBuffer, n, &time, &position);
    setValue(P::kBytesIn, before + n * F);
    for (uint32_t j = 0; j < downs; ++j) {
      auto* d = static_cast<AudioNode*>(mDownstream[j]);
      if (d == nullptr) continue;
      d->deliverOutputFrames(mAudioBuffer, n, time, position);
      setValue(P::kBytesOut, value(P::kBytesOut) + n * F);
    }
    if (stop || value(P::kBytesIn) == before) break;
  }
  if (stop) _setProperty(P::kIORunning, "\0\0\0\0", 4);
}

uint32_t VelmorLUMBREAudioTimerEventIO::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (id == IO::kListeningOnGesture) {
    if (data == nullptr || size != 4) return kBadArgument;
    if (value(IO::kSupportsListeningOnGestureProp) == 0) {
      LUMBRE_COND_FAIL("IOHandler", "mPropertyTable[IOHandlerProperties::kSupportsListeningOnGestureProp].value",
                       kUnsupported);
      return kUnsupported;
    }
    const uint32_t v = LoadLe<uint32_t>(data);
    if (v == 1 && mWakeHintRegistered == 0) {
      const uint32_t st = mOwner != nullptr ? mOwner->registerForWakeHint() : kInternal;
      if (st != kSuccess) {
        LUMBRE_EXP_FAIL("IOHandler", "getProvider()->registerForWakeHint()", st);
        return st;
      }
      mWakeHintRegistered = 1;
    }
    setValue(id, v);
    return kSuccess;
  }
  const uint32_t st = AudioNode::_setProperty(id, data, size);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL("EventIO", "super::_setProperty(inProperty, inPropertyData, inPropertySize)", st);
    return st;
  }
  if (id == P::kPreWarmed || id == P::kIORunning) {
    uint32_t r = propagatePropertyChangeUpstream(id, data, size);
    if (r != kSuccess) return r;
    return propagatePropertyChangeDownstream(id, data, size);
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioTimerEventIO::wakeHint() {
  if (value(IO::kListeningOnGesture) == 0) return kSuccess;
  uint32_t st = setProperty32(P::kPreWarmed, 1);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL("IOHandler", "setProperty(AudioNodeProperties::kPreWarmed, true)", st);
    return st;
  }
  if ((st = setProperty32(P::kIORunning, 1)) != kSuccess) {
    LUMBRE_EXP_FAIL("IOHandler", "setProperty(AudioNodeProperties::kIORunning, true)", st);
    return st;
  }
  ++mWakeHints;
  const uint64_t now = KAVREN_get_current_timestamp();
  uint8_t report[36] = {};
  const uint32_t words[4] = {getIdentifier(), 2, mWakeHints, 0};
  std::memcpy(report, words, 16);
  std::memcpy(report + 16, &now, 8);
  const uint32_t tail[2] = {0, 36};
  std::memcpy(report + 24, tail, 8);
  return mOwner != nullptr ? mOwner->sendWakeHint(report, sizeof report) : kSuccess;
}

// ---- 'lpai' ---------------------------------------------------------------------------------

LPAudioInputChain::LPAudioInputChain(uint32_t identifier, AudioNodeList* members)
    : VelmorLUMBREAudioChain(identifier, &table_, members) {}

void LPAudioInputChain::setTargets(AudioNode* pdm, AudioNode* input, AudioNode* mailbox,
                                   VelmorLUMBREDataCallback* wemb, VelmorLUMBREAudioLocalCircularBuffer* history) {
  mPdm = pdm;
  mInput = input;
  mMailbox = mailbox;
  mWemb = wemb;
  mHistory = history;
}

uint32_t LPAudioInputChain::getChannelControl(void* out) {
  if (out == nullptr) return kBadArgument;
  std::memcpy(out, &mControl, sizeof mControl);
  return kSuccess;
}

uint32_t LPAudioInputChain::setChannelControl(const void* record) {
  if (record == nullptr) return kBadArgument;
  LUMBREChannelControl c;
  std::memcpy(&c, record, sizeof c);
  // Every frame's layout follows from the active channels: at least one
  // of the four, none beyond them.
  const uint32_t active = c.present & c.enabled;
  if (active == 0 || active > 0xF) {
    LUMBRE_COND_FAIL("Platform", "0 < (present & enabled) <= 0xF", kBadArgument);
    return kBadArgument;
  }
  // The streams are laid out while nothing flows.
  if (getState() == kRunning) return kBusy;
  mControl = c;
  const uint32_t n = ChannelCount(active);
  // The microphone's stream with the active channels.
  StreamDescription f{FourCC("PCML"), 16000, n, 2};
  if (mPdm != nullptr) {
    uint64_t size = sizeof f;
    if (mPdm->getProperty(P::kDownstreamFormatProperty, &f, &size) != kSuccess || size != sizeof f)
      f = {FourCC("PCML"), 16000, n, 2};
    f.channels = n;
  }
  // Each node's formats, upstream first; a failed write ends the change
  // (the nodes are named as the platform's messages name them).
  struct Target {
    AudioNode* node;
    const char* upstream;
    const char* downstream;
  };
  const Target targets[] = {
      {mPdm, "pdm1.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription, streamDescriptionSize)",
       "pdm1.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription, streamDescriptionSize)"},
      {mInput, "lpai.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription, streamDescriptionSize)",
       "lpai.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription, streamDescriptionSize)"},
      {mMailbox, "mbx0.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription, streamDescriptionSize)",
       "mbx0.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription, streamDescriptionSize)"},
  };
  for (const Target& t : targets) {
    if (t.node == nullptr) continue;
    uint32_t st = t.node->setProperty(P::kUpstreamFormatProperty, &f, sizeof f);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL("Platform", t.upstream, st);
      return st;
    }
    if ((st = t.node->setProperty(P::kDownstreamFormatProperty, &f, sizeof f)) != kSuccess) {
      LUMBRE_EXP_FAIL("Platform", t.downstream, st);
      return st;
    }
  }
  const uint32_t h = active & c.history;
  if (mHistory != nullptr) {
    mHistory->channelMap().configure(n * 2, 2 * ChannelCount(h), h);
    mHistory->clear();
  }
  if (mInput != nullptr) {
    const uint32_t st = mInput->setProperty32(IOHandlerProperties::kSupportsHistoricalData, h != 0 ? 1 : 0);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL("Platform", "lpai.setProperty(IOHandlerProperties::kSupportsHistoricalData, supportsHistoricalData)",
                      st);
      return st;
    }
  }
  if (mWemb != nullptr) {
    // The feed takes the active channels in; its output is the trigger
    // channels its packets carry (at least one, so that its frames per
    // call stay those of a single stream), and those frames fill a slot.
    const uint32_t t = active & c.trigger;
    const StreamDescription out{f.format, f.rate, ChannelCount(t) != 0 ? ChannelCount(t) : 1, 2};
    uint32_t st = mWemb->setProperty(P::kUpstreamFormatProperty, &f, sizeof f);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL("Platform",
                      "wemb.setProperty(AudioNodeProperties::kUpstreamFormatProperty, &streamDescription, "
                      "streamDescriptionSize)",
                      st);
      return st;
    }
    if ((st = mWemb->setProperty(P::kDownstreamFormatProperty, &out, sizeof out)) != kSuccess) {
      LUMBRE_EXP_FAIL("Platform",
                      "wemb.setProperty(AudioNodeProperties::kDownstreamFormatProperty, &streamDescription, "
                      "streamDescriptionSize)",
                      st);
      return st;
    }
    mWemb->channelMap().configure(n * 2, 2 * ChannelCount(t), t);
  }
  return kSuccess;
}

}  // namespace lumbre
