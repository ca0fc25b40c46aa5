// The device-motion service (instances 5, 4 and 8): the host's interval,
// the push policy (every n-th 5-ms report to the host, every report to the
// hub's fast-path clients), configuration commands, the status string, the
// report descriptor, and the instance's attitude filter (the heading
// variant for 4 and 8), made afresh on each activation.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/service.h"
#include "motion/zvattitude.h"

// A hub service reading device-motion reports through its ping-pong buffer.
class ZVFastPathClient {
 public:
  virtual void push(const uint8_t* report, uint32_t length, uint64_t timestamp) = 0;

 protected:
  ~ZVFastPathClient() = default;
};

// What a device-motion service asks of its provider: a client's needs
// changed (any thread); the provider applies them on the motion run loop.
class ZVDMProviderRequests {
 public:
  virtual void requestUpdate() = 0;

 protected:
  ~ZVDMProviderRequests() = default;
};

class ZVKAVRENDMService : public KAVRENService {
 public:
  static constexpr uint32_t kFastPathClients = 16;
  static constexpr uint32_t kDescriptorBytes = 21;
  static constexpr uint32_t kStatusBytes = 21;
  static constexpr uint64_t kSuspendAfter = 10000000ull;  // us

  ZVKAVRENDMService(uint8_t instance, ZVKAVRENDMContainer* container);

  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  void deviceNotification(SharedMemoryEndpoint* endpoint, uint32_t type, uint64_t argument) override;
  // The start, once every row has started: finds "zvl" and the
  // accelerometer and gyroscope services and joins the library's provider;
  // without them the service stays not ready.
  void connected(RunLoop* loop) override;
  // The provider has its motion run loop: the suspend timer goes there, host
  // reports leave from this service's row, and the service is ready.
  void providerStarted(ZVDMProviderRequests* provider, RunLoop* loop);
  // With a provider, activation (the fresh filter) happens on the motion
  // run loop: the provider calls this from its state update.
  void applyPendingActivation();
  bool activationPending() const { return activationPending_ != 0; }
  // The client's host reports need a filter state per gyroscope sample.
  bool gyroscopeRequired() const { return linked_ != 0 && requestedState != 0; }

  uint32_t openFastPathClient(ZVFastPathClient* client);
  uint32_t closeFastPathClient(ZVFastPathClient* client);
  // One report of the provider: to every fast-path client while pushing is
  // on, and every decimation-th to the host while an interval is set.
  void pushReport(const uint8_t* report, uint32_t length, uint64_t timestamp);
  // The 10-s suspend timer's action (the run loop's timer calls it).
  void suspendTimerFired();
  // Marks the service ready (start found "zvl" and the sensor services).
  void setReady(bool ready) { ready_ = ready ? 1 : 0; }

  ZVAttitudeFilter* filter() { return filter_; }
  bool linked() const { return linked_ != 0; }

  ZVFastPathClient* fastPathClients[kFastPathClients] = {};
  uint8_t fastPathCount = 0;
  uint8_t instance;
  uint8_t alwaysOn = 0;
  uint8_t visionCompassBiasCorrection = 0;
  uint8_t pushEnabled = 0;
  // A 32-bit count: interval / 5000 reaches 720,000 within the hour.
  uint32_t decimation = 1;
  uint32_t decimationCounter = 0;
  uint8_t statusDigits = 0;
  uint32_t reportInterval = 0;
  uint32_t effectiveInterval = 0;
  SharedMemoryEndpoint* attachedDevice = nullptr;
  uint32_t requestedState = 0;
  uint8_t courseCapable = 0;
  uint8_t visionBiasMode = 0;
  uint8_t reportMode = 1;
  uint16_t statusFlags = 0;
  uint8_t suspendPending = 0;
  kavren_service_entry* row = nullptr;  // where host reports go
  // Host reports also go here when set (the tests' capture).
  void (*hostSink)(void* context, const uint8_t* report, uint32_t length, uint64_t timestamp) = nullptr;
  void* hostSinkContext = nullptr;

 private:
  void applyConfiguration(bool biasChanged);
  void activate();
  static void SuspendTimer(void* self, RunLoopEventSource* source);

  ZVKAVRENDMContainer* container_;
  uint8_t ready_ = 0;
  uint8_t linked_ = 0;
  uint8_t activationPending_ = 0;
  uint8_t timerReady_ = 0;
  ZVDMProviderRequests* provider_ = nullptr;
  TimerRunLoopEventSource suspendTimer_{};
  ZVAttitudeFilter* filter_ = nullptr;
  // The filter lives in place: the heading variant for instances 4 and 8.
  alignas(ZVCourseCorrectionFilter) uint8_t filterStorage_[sizeof(ZVCourseCorrectionFilter)];
};
