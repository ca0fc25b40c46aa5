// Stand-in services of the image (standins.h).
#include "standins.h"

#include <cstring>

#include "Kavren/Endpoint.h"
#include "Kavren/service.h"
#include "audio/voicetrigger.h"
#include "nimbra/semaphore.h"

namespace sensorhub {

uint32_t ProbedStandIn::probe(RunLoop*, uint16_t* priority) {
  if (priority != nullptr) *priority = priority_;
  return KAVREN_OK;
}

uint32_t WakeHintService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  static const uint8_t kDescriptor[20] = {0x06, 0x00, 0xFF, 0x0A, 0xFF, 0x00, 0xA1, 0x01, 0x15, 0x00,
                                          0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0};
  // A buffer under 20 bytes is refused whole, with nothing written and the length left as it was;
  // the descriptor is not truncated.
  if (output == nullptr || capacity < sizeof kDescriptor) return KAVREN_BAD_ARGUMENT;
  std::memcpy(output, kDescriptor, sizeof kDescriptor);
  *output_length = sizeof kDescriptor;
  return KAVREN_OK;
}

uint32_t WakeHintService::getNamedProperty(const char* name, void* output, uint64_t* output_length, void* client) {
  if (std::strcmp(name, kAggregateCounters) != 0)
    return KAVRENService::getNamedProperty(name, output, output_length, client);
  // The length is both input and output: the caller's room on entry, the bytes written on return.
  if (output == nullptr || *output_length < 1) return KAVREN_BAD_ARGUMENT;
  *static_cast<uint8_t*>(output) = 1;
  *output_length = 1;
  return KAVREN_OK;
}


// The base class sees the property first, and the client is noted only if it accepts. A refused or
// wrongly sized record leaves the previous callback in use.
uint32_t AudioStandIn::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const uint32_t st = lumbre::VelmorLUMBREAudioController::setProperty(key, value, length, client);
  // The feed goes to the same data client as the graph's.
  if (key == kDataClient && st == KAVREN_OK && value != nullptr && length == sizeof(lumbre::AudioDataClient)) {
    lumbre::AudioDataClient record;
    std::memcpy(&record, value, sizeof record);
    callback_ = record.callback;
    context_ = record.context;
  }
  return st;
}

uint32_t AudioStandIn::start(RunLoop* loop) {
  // The timer is set up and on the loop before the base class starts, so a later kFeed only has to
  // set its interval and start it.
  TimerRunLoopEventSource::initTimer(&tick_, &Tick, this);
  RunLoop::addEventSource(loop, &tick_.source.base);
  return lumbre::VelmorLUMBREAudioController::start(loop);
}

uint32_t AudioStandIn::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                     uint64_t* output_length) {
  if (operation != kFeed)
    return lumbre::VelmorLUMBREAudioController::handleCommand(operation, input, input_length, output, output_length);
  if (output_length != nullptr) *output_length = 0;
  // Lengths are in bytes: at least one packet (1152), at most the whole buffer (96000), and an
  // even count so that no sample is split.
  if (input == nullptr || input_length < 2 * kPacketSamples || input_length > sizeof feed_ || input_length % 2 != 0)
    return KAVREN_BAD_ARGUMENT;
  // Tick still reads from feed_ while samples remain, so a second feed must not overwrite it.
  if (fed_ < queued_) return KAVREN_BUSY;
  std::memcpy(feed_, input, input_length);
  fed_ = 0;
  queued_ = static_cast<uint32_t>(input_length / 2);
  // 576 * 1000000 / 16000 = 36000 us, the playing time of one packet.
  tick_.interval = uint64_t{kPacketSamples} * 1000000 / 16000;
  tick_.periodic = true;
  TimerRunLoopEventSource::start(&tick_);
  return KAVREN_OK;
}

void AudioStandIn::Tick(void* audio, RunLoopEventSource*) {
  auto* a = static_cast<AudioStandIn*>(audio);
  // Only full packets go out. With 1000 samples queued, the first tick sends 0 to 575; at the
  // second, 576 + 576 > 1000, so the last 424 are dropped. Zeroing both counts lets the next feed
  // in.
  if (a->fed_ + kPacketSamples > a->queued_) {
    TimerRunLoopEventSource::stop(&a->tick_);
    a->fed_ = a->queued_ = 0;
    return;
  }
  // 36 + 1152 = 1188 bytes. Header bytes other than the type at 4 and the total size at 28 stay
  // zero.
  uint8_t packet[36 + 2 * kPacketSamples] = {};
  const uint32_t type = 1, total = sizeof packet;
  std::memcpy(packet + 4, &type, 4);
  std::memcpy(packet + 28, &total, 4);
  std::memcpy(packet + 36, a->feed_ + a->fed_, 2 * kPacketSamples);
  // The stored callback is looked up again for each packet. If there is none, the packet is
  // skipped but fed_ still advances, so the feed ends on time.
  const auto fn = reinterpret_cast<lumbre::VtDataCallback>(
      lumbre::LUMBRE_callback_lookup(a->callback_, lumbre::CallbackKind::kData));
  if (fn != nullptr)
    fn(reinterpret_cast<void*>(a->context_), packet, sizeof packet, KAVREN_get_current_timestamp(), a->fed_);
  a->fed_ += kPacketSamples;
}

uint32_t AppStandIn::start(RunLoop* loop) {
  const uint32_t st = MovraApp::start(loop);
  // The timer joins the loop only once the base class has started.
  if (st != KAVREN_OK) return st;
  TimerRunLoopEventSource::initTimer(&later_, &Later, this);
  RunLoop::addEventSource(loop, &later_.source.base);
  return KAVREN_OK;
}

void AppStandIn::Later(void* app, RunLoopEventSource*) {
  auto* a = static_cast<AppStandIn*>(app);
  kavren_completion* c = a->held_;
  // Cleared before completing, so that held_ no longer names a finished completion and another
  // kLater can be accepted.
  a->held_ = nullptr;
  static const char kDone[] = "later";
  if (c != nullptr) KAVREN_complete_one(c, KAVREN_OK, kDone, sizeof kDone);
}

void AppStandIn::dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion,
                          void* client) {
  if (completion->operation != kLater) return MovraApp::dispatch(p, b, q, r, completion, client);
  uint32_t us = 0;
  // One completion can be held at a time; a second kLater during the wait is answered at once with
  // an error instead of replacing the first.
  if (b != 4 || p == 0 || held_ != nullptr) return KAVREN_complete(completion, KAVREN_BAD_ARGUMENT, nullptr, 0);
  std::memcpy(&us, reinterpret_cast<const void*>(p), 4);
  // Nothing is completed here: the request stays open until Later answers it from the run loop.
  held_ = completion;
  later_.interval = us;
  later_.periodic = false;
  TimerRunLoopEventSource::start(&later_);
}

uint32_t AppStandIn::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                   uint64_t* output_length) {
  const auto* in = static_cast<const uint8_t*>(input);
  switch (operation) {
    case kInject: {
      // Four bytes of flags and at least the name's terminator.
      if (in == nullptr || input_length < 5) return KAVREN_BAD_ARGUMENT;
      uint32_t flags;
      std::memcpy(&flags, in, 4);
      const auto* name = reinterpret_cast<const char*>(in + 4);
      // The search is bounded by the input, so the name is used as a C string only after its
      // terminator is found inside it.
      const void* end = std::memchr(name, 0, input_length - 4);
      if (end == nullptr) return KAVREN_BAD_ARGUMENT;
      const uint64_t name_length = static_cast<const uint8_t*>(end) - in - 4;
      // With flags, "als", its terminator and 6 bytes of data, input_length is 14 and name_length
      // 3, so payload is 14 - 4 - 3 - 1 = 6. The terminator found above keeps this from going
      // below zero.
      const uint64_t payload = input_length - 4 - name_length - 1;
      if (payload > 232) return KAVREN_TOO_LONG;
      kavren_service_entry* row = nullptr;
      if (!KAVREN_service_find_by_name(name, &row)) return KAVREN_NOT_FOUND;
      KAVREN_service_send_data(row, flags, KAVREN_get_current_timestamp(), in + 4 + name_length + 1, payload);
      *output_length = 0;
      return KAVREN_OK;
    }
    case kWrite: {
      // Missing input and an unterminated name both end up as a null end. There are no flags here,
      // so the name starts at byte 0.
      const void* end = in != nullptr ? std::memchr(in, 0, input_length) : nullptr;
      if (end == nullptr) return KAVREN_BAD_ARGUMENT;
      const uint64_t name_length = static_cast<const uint8_t*>(end) - in;
      kavren_service_entry* row = nullptr;
      if (!KAVREN_service_find_by_name(reinterpret_cast<const char*>(in), &row)) return KAVREN_NOT_FOUND;
      *output_length = 0;
      // The service's own result becomes the command's status.
      return KAVREN_service_write(row, in + name_length + 1, input_length - name_length - 1, nullptr);
    }
    case kBlock: {
      // The semaphore is local and its address goes only to these two calls, so no other code can
      // signal it.
      nbrk_semaphore never;
      NBRK_semaphore_init(&never);
      NBRK_semaphore_wait(&never);
      return KAVREN_OK;
    }
    default:
      return MovraApp::handleCommand(operation, input, input_length, output, output_length);
  }
}

}  // namespace sensorhub
