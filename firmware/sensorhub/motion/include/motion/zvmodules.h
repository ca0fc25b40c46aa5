// The motion library's own modules. They register in the order of the
// library's module list (the list then runs backwards); the ones of later
// parts of the library join this order where they belong.
#pragma once

#include <cstdint>

#include "motion/zvevent.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

// The activity republisher: passes the classifier's record (event 3) on
// to event 4 when it changed, or always while the host listens.
class ZVActivityRepublisher : public ZVModule {
 public:
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  static uint32_t republish(void* self);

 private:
  ZVKAVRENService* service_ = nullptr;
  ZVRecordSubscriber<152> classifier_;
  uint8_t previous_[104] = {};
};

// The status relay: passes the classification-time record (event 23) on
// to event 18 when its state word changed or a refresh is pending (two
// records after each elevation output). When records were only kept
// while unchanged, the last kept one goes out first if its marker (the
// stepping interval's start time, the u64 at byte 8) was never sent.
class ZVStatusRelay : public ZVModule {
 public:
  static constexpr uint32_t kRecordBytes = 72;
  static constexpr uint32_t kMarkerAt = 8;

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  static uint32_t onElevation(void* self);
  static uint32_t onRecord(void* self);

  uint8_t stored[kRecordBytes] = {};
  uint64_t publishedMarker = 0;
  uint32_t refresh = 0;

 private:
  ZVSignalSubscriber elevation_;
  ZVRecordSubscriber<kRecordBytes> record_;
};

inline constexpr uint32_t ZV_GYRO_DATA = 193;
inline constexpr uint32_t ZV_GYRO_INTERVAL_US = 5000;
inline constexpr uint32_t ZV_GYRO_RING_RECORDS = 64;

// The full-rate gyroscope ring (a motion module): every sample of the
// gyroscope service, announced by event 25; the gyroscope runs at 5 ms
// while the event has requesters and is released when it has none.
class ZVGyroRing : public ZVModule {
 public:
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  const ZVSharedRing<ZVGyroRecord, ZV_GYRO_RING_RECORDS>& ring() const { return ring_; }
  static void onSample(void* context, kavren_service_entry* row, const void* header, uint64_t header_length,
                       const void* data, uint64_t length, uint32_t flags);
  static uint32_t updateRate(void* self);

 private:
  ZVSharedRing<ZVGyroRecord, ZV_GYRO_RING_RECORDS> ring_;
  ZVKAVRENServiceInterface gyro_;
  ZVEventObserver demand_{};
};

// The library's gyroscope ring.
ZVGyroRing* zv_gyro_ring();

// Links the library's modules into the image (called by the service).
void zv_library_modules();
