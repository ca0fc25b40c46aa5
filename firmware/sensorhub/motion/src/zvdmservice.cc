// The device-motion service (motion/zvdmservice.h).
#include "motion/zvdmservice.h"

#include <cstring>
#include <new>

#include "Kavren/status.h"
#include "motion/zvdmprovider.h"
#include "motion/zvlog.h"
#include "motion/zvservice.h"

namespace {

// Serves one device-motion instance: it gathers what the host, the commands and the fast-path
// clients want, and passes on the provider's reports. Each change ends in applyConfiguration,
// which works out the intervals, asks for a filter or starts the suspend timer, and then signals
// the provider. The provider calls back on its loop, first applyPendingActivation to build the
// filter, then pushReport with each record. Properties and commands are refused until
// providerStarted has made the service ready.
constexpr uint32_t kMotionCommand = 32;
// One hour; the value still fits 32 bits, whose limit is 4294967295.
constexpr uint32_t kLongestInterval = 3600000000u;  // us: beyond, host pushing is off
constexpr uint32_t kReportPeriod = 5000;            // us between the provider's reports

}  // namespace

ZVKAVRENDMService::ZVKAVRENDMService(uint8_t n, ZVKAVRENDMContainer* container)
    : instance(n), reportMode(n == 8 ? 2 : 1), container_(container) {}

// Key 0 answers the period really delivered, not the one asked for: a request of 12000 us gives
// decimation 2 and so 10000. Key 57 writes the flags lowest bit first, so 0x0005 starts with 101,
// then a dash and the last two decimal digits of statusDigits, 7 as 07.
uint32_t ZVKAVRENDMService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  uint8_t answer[kStatusBytes];
  uint64_t size;
  if (key == 0 || key == 81) {
    const uint32_t v = key == 81 ? 128u : (effectiveInterval != 0 ? decimation * kReportPeriod : 0u);
    std::memcpy(answer, &v, 4);
    size = 4;
  } else if (key == 57) {
    answer[0] = 2;
    for (int bit = 0; bit < 16; ++bit) answer[1 + bit] = (statusFlags >> bit) & 1 ? '1' : '0';
    answer[17] = '-';
    answer[18] = static_cast<uint8_t>('0' + (statusDigits / 10) % 10);
    answer[19] = static_cast<uint8_t>('0' + statusDigits % 10);
    answer[20] = 0;
    size = kStatusBytes;
  } else {
    return KAVRENService::getProperty(key, output, output_length, client);
  }
  if (output == nullptr || output_length == nullptr || *output_length < size) return KAVREN_TOO_LONG;
  std::memcpy(output, answer, size);
  *output_length = size;
  return KAVREN_OK;
}

uint32_t ZVKAVRENDMService::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  if (!ready_) {
    zvl_log(1, ZvlFormat::DmSetPropertyNotReady, static_cast<unsigned>(instance));
    return KAVREN_NOT_READY;
  }
  if (key != 0) return KAVREN_UNSUPPORTED;
  if (length != 4 || value == nullptr) return KAVREN_BAD_ARGUMENT;
  // Only the endpoint stored by deviceNotification may set the interval.
  if (client != attachedDevice) return KAVREN_UNSUPPORTED;
  uint32_t interval;
  std::memcpy(&interval, value, 4);
  if (interval > kLongestInterval) {
    zvl_log(1, ZvlFormat::DmPushSuspended, static_cast<unsigned>(instance));
    interval = 0;
  }
  reportInterval = interval;
  applyConfiguration(false);
  return KAVREN_OK;
}

uint32_t ZVKAVRENDMService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void*,
                                          uint64_t* output_length) {
  if (operation != kMotionCommand) return KAVREN_UNSUPPORTED;
  if (!ready_) {
    zvl_log(1, ZvlFormat::DmCommandNotReady, static_cast<unsigned>(instance));
    return KAVREN_NOT_READY;
  }
  const auto* in = static_cast<const uint8_t*>(input);
  uint8_t command = 255;
  if (in != nullptr && input_length > 0) {
    // The length must match the command exactly; anything else keeps 255 and ends as unsupported,
    // so the reads of in[1] and in[2] below stay inside the input.
    if ((in[0] == 1 && input_length == 5) || (in[0] == 2 && input_length == 3)) command = in[0];
  }
  zvl_log(1, ZvlFormat::DmProcessingCommand, static_cast<unsigned>(instance), static_cast<unsigned>(command));
  if (output_length != nullptr) *output_length = 0;
  if (command == 1) return KAVREN_OK;
  if (command == 2) {
    const uint8_t on = in[1] != 0 ? 1 : 0, vision = in[2] != 0 ? 1 : 0;
    zvl_log(1, ZvlFormat::DmConfiguration, static_cast<unsigned>(instance), static_cast<int>(alwaysOn),
            static_cast<int>(on), static_cast<int>(visionCompassBiasCorrection), static_cast<int>(vision));
    // Compared before the new value is stored, because a change must rebuild the filter.
    const bool biasChanged = vision != visionCompassBiasCorrection;
    alwaysOn = on;
    visionCompassBiasCorrection = vision;
    applyConfiguration(biasChanged);
    return KAVREN_OK;
  }
  zvl_log(1, ZvlFormat::DmUnsupportedCommand, static_cast<unsigned>(instance), static_cast<unsigned>(command));
  return KAVREN_UNSUPPORTED;
}

uint32_t ZVKAVRENDMService::query(void* output, uint64_t capacity, uint64_t* output_length) {
  const uint8_t descriptor[kDescriptorBytes] = {0x06, 0x0C, 0xFF, 0x09, instance, 0xA1, 0x01,
                                                0x85, 0x00, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                                0x75, 0x08, 0x95, 0x5C, 0x81, 0x02, 0xC0};
  return zv_answer_descriptor(output, capacity, output_length, descriptor, sizeof descriptor);
}

void ZVKAVRENDMService::deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) {
  if (type == 0) attachedDevice = endpoint;
  if (type == 2 && argument <= 1) pushEnabled = static_cast<uint8_t>(argument);
  KAVRENService::deviceNotification(endpoint, type, argument);
}

// The service joins the provider only when the log service, the accelerometer and the gyroscope
// are all found; otherwise it stays not ready.
void ZVKAVRENDMService::connected(RunLoop*) {
  kavren_service_entry* zvl = nullptr;
  if (KAVREN_service_find_by_name("zvl", &zvl) == 0) {
    zvl_log(1, ZvlFormat::DmFindByNameFailed);
    return;
  }
  ZVKAVRENServiceInterface accel, gyro;
  if (!accel.find(ZV_SENSOR_TYPE, ZV_ACCEL_UNIT) || !gyro.find(ZV_SENSOR_TYPE, ZV_GYRO_UNIT)) return;
  zv_dm_provider()->addClient(this);
}

// setReady comes last, since from then on applyConfiguration runs and may start the timer. A row
// that is already set is kept.
void ZVKAVRENDMService::providerStarted(ZVDMProviderRequests* provider, RunLoop* loop) {
  provider_ = provider;
  TimerRunLoopEventSource::initTimer(&suspendTimer_, &SuspendTimer, this);
  suspendTimer_.interval = kSuspendAfter;
  suspendTimer_.periodic = false;
  RunLoop::addEventSource(loop, &suspendTimer_.source.base);
  timerReady_ = 1;
  if (row == nullptr) row = row_;
  setReady(true);
}

void ZVKAVRENDMService::SuspendTimer(void* self, RunLoopEventSource*) {
  auto* s = static_cast<ZVKAVRENDMService*>(self);
  s->suspendTimerFired();
  if (s->provider_ != nullptr) s->provider_->requestUpdate();
}

uint32_t ZVKAVRENDMService::openFastPathClient(ZVFastPathClient* client) {
  if (fastPathCount == kFastPathClients) return KAVREN_BUSY;
  fastPathClients[fastPathCount++] = client;
  zvl_log(1, ZvlFormat::DmFastPathOpen, static_cast<unsigned>(instance), static_cast<unsigned>(fastPathCount));
  applyConfiguration(false);
  return KAVREN_OK;
}

uint32_t ZVKAVRENDMService::closeFastPathClient(ZVFastPathClient* client) {
  for (uint8_t i = 0; i < fastPathCount; ++i) {
    if (fastPathClients[i] != client) continue;
    // The last entry fills the gap, so the order of the clients can change; closing the last one
    // just clears its slot.
    fastPathClients[i] = fastPathClients[--fastPathCount];
    fastPathClients[fastPathCount] = nullptr;
    zvl_log(1, ZvlFormat::DmFastPathClose, static_cast<unsigned>(instance), static_cast<unsigned>(fastPathCount));
    applyConfiguration(false);
    return KAVREN_OK;
  }
  return KAVREN_BAD_ARGUMENT;
}

// Calls off a running suspension first, so a reopen in time finds linked_ still set and goes on
// with the same filter and its attitude.
void ZVKAVRENDMService::applyConfiguration(bool biasChanged) {
  if (!ready_) return;
  suspendPending = 0;
  if (timerReady_) TimerRunLoopEventSource::stop(&suspendTimer_);
  if (biasChanged) {
    // Dropping the link makes the branch below ask for an activation, which is where
    // visionBiasMode takes the new setting.
    requestedState = 0;
    linked_ = 0;
  }
  zvl_log(1, ZvlFormat::DmApplyConfiguration, static_cast<unsigned>(instance), reportInterval,
          static_cast<int>(alwaysOn), fastPathCount != 0 ? 1u : 0u);
  const bool inactive = reportInterval == 0 && fastPathCount == 0 && !alwaysOn;
  if (!inactive) {
    requestedState = reportInterval != 0 ? 1 : 0;
    effectiveInterval = reportInterval;
    // Rounds down to whole report periods, at least one: 12000 us gives 2, 3000 us gives 1, and so
    // does 0, when only a fast-path client or alwaysOn keeps the service active.
    decimation = reportInterval < kReportPeriod ? 1 : reportInterval / kReportPeriod;
    if (!linked_) {
      if (provider_ != nullptr) {
        activationPending_ = 1;  // the provider activates on its loop
      } else {
        activate();
      }
    }
  } else {
    // Host reports stop at once; the filter stays linked for a reopen
    // within 10 s.
    requestedState = 0;
    effectiveInterval = 0;
  }
  if (inactive && (linked_ || activationPending_)) {
    suspendPending = 1;  // the 10-s timer runs
    if (timerReady_) TimerRunLoopEventSource::start(&suspendTimer_);
  }
  if (provider_ != nullptr) provider_->requestUpdate();
}

// Called from the provider's onUpdate, so a filter is not replaced in the middle of a sample.
void ZVKAVRENDMService::applyPendingActivation() {
  if (!activationPending_) return;
  activationPending_ = 0;
  if (!linked_) activate();
}

// The filter is built in place in filterStorage_, so the old one must be destroyed first, and the
// new one starts without an attitude. Only instances 4 and 8 get the course filter, which the
// provider's casts depend on.
void ZVKAVRENDMService::activate() {
  linked_ = 1;
  visionBiasMode = visionCompassBiasCorrection;
  courseCapable = (instance == 4 || instance == 8) ? 1 : 0;
  reportMode = instance == 8 ? 2 : 1;
  statusFlags = 0;
  if (filter_ != nullptr) filter_->~ZVAttitudeFilter();
  if (courseCapable) {
    filter_ = new (filterStorage_) ZVCourseCorrectionFilter(container_);
  } else {
    filter_ = new (filterStorage_) ZVAttitudeFilter(container_);
  }
}

void ZVKAVRENDMService::suspendTimerFired() {
  // applyConfiguration clears the flag, so a timer that fires after a reopen changes nothing.
  if (!suspendPending) return;
  suspendPending = 0;
  requestedState = 0;
  linked_ = 0;
  activationPending_ = 0;
  effectiveInterval = 0;
  decimation = 1;
  decimationCounter = 0;
}

void ZVKAVRENDMService::pushReport(const uint8_t* report, uint32_t length, uint64_t timestamp) {
  // Fast-path clients get each report while pushing is enabled; the interval and decimation below
  // concern the host only.
  if (pushEnabled)
    for (uint8_t i = 0; i < fastPathCount; ++i) fastPathClients[i]->push(report, length, timestamp);
  if (effectiveInterval == 0) return;
  // Brings the counter back into range after decimation has shrunk: 5 with a new decimation of 2
  // becomes 1. With 2, the counter runs 0, 1, 0, 1 here and each second report is sent.
  if (decimation != 0) decimationCounter %= decimation;
  if (decimationCounter == 0) {
    if (row != nullptr) KAVREN_service_send_data(row, 1, timestamp, report, length);
    if (hostSink != nullptr) hostSink(hostSinkContext, report, length, timestamp);
  }
  ++decimationCounter;
}
