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
  static uint32_t followDemand(void* self);

 private:
  ZVKAVRENService* service_ = nullptr;
  ZVRecordSubscriber<152> classifier_;
  ZVEventObserver demand_{};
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
  static uint32_t followDemand(void* self);

  uint8_t stored[kRecordBytes] = {};
  uint64_t publishedMarker = 0;
  uint32_t refresh = 0;

 private:
  ZVSignalSubscriber elevation_;
  ZVRecordSubscriber<kRecordBytes> record_;
  ZVEventObserver demand_{};
};

inline constexpr uint32_t ZV_AXIS_RING_RECORDS = 128;

// A three-axis sensor's shared ring (a motion module): every sample event
// of the sensor service (unit, data type) appended and announced by the
// event; while the event has requesters the sensor runs at the interval,
// else it is released.
class ZVAxisRing : public ZVModule {
 public:
  ZVAxisRing(uint32_t unit, uint16_t type, uint32_t event, uint32_t interval, ZvlFormat tooShort)
      : unit_(unit), type_(type), event_(event), interval_(interval), tooShort_(tooShort) {}
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  const ZVSharedRing<ZVAxisRecord, ZV_AXIS_RING_RECORDS>& ring() const { return ring_; }
  static void onSample(void* context, kavren_service_entry* row, const void* header, uint64_t header_length,
                       const void* data, uint64_t length, uint32_t flags);
  static uint32_t updateRate(void* self);

 protected:
  ~ZVAxisRing() = default;
  // After each append, under the event's lock; true: report() follows,
  // once the lock is released.
  virtual bool appended(const ZVAxisRecord&) { return false; }
  virtual void report(const ZVAxisRecord&) {}
  ZVKAVRENService* service_ = nullptr;

 private:
  uint32_t unit_;
  uint16_t type_;
  uint32_t event_;
  uint32_t interval_;
  ZvlFormat tooShort_;
  ZVSharedRing<ZVAxisRecord, ZV_AXIS_RING_RECORDS> ring_;
  ZVKAVRENServiceInterface sensor_;
  ZVEventObserver demand_{};
  uint32_t asked_ = 0;  // the interval the sensor was last asked for (0: released)
};

inline constexpr uint16_t ZV_GYRO_DATA = 193;
inline constexpr uint32_t ZV_GYRO_INTERVAL_US = 5000;

// The full-rate gyroscope ring: event 25, 5 ms while read.
class ZVGyroRing : public ZVAxisRing {
 public:
  ZVGyroRing() : ZVAxisRing(ZV_GYRO_UNIT, ZV_GYRO_DATA, ZV_EVENT_GYROSCOPE, ZV_GYRO_INTERVAL_US,
                            ZvlFormat::ShortGyroscopeEvent) {}
};

// The library's gyroscope ring.
ZVGyroRing* zv_gyro_ring();

inline constexpr uint16_t ZV_COMPASS_DATA = 195;
inline constexpr uint32_t ZV_COMPASS_UNIT = 10;
inline constexpr uint32_t ZV_COMPASS_INTERVAL_US = 10000;
inline constexpr uint32_t ZV_COMPASS_EXTREMES_EVERY = 180000;

// The shared compass ring: event 20, 10 ms while read; the field
// magnitude's extremes, sent to the host (type 31) every 180,000 samples
// and restarted by command 23.
class ZVCompassRing : public ZVAxisRing {
 public:
  ZVCompassRing() : ZVAxisRing(ZV_COMPASS_UNIT, ZV_COMPASS_DATA, ZV_EVENT_COMPASS, ZV_COMPASS_INTERVAL_US,
                               ZvlFormat::ShortCompassEvent) {}
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* buffer) override;
  float maximum() const { return maximum_; }
  float minimum() const { return minimum_; }

 protected:
  bool appended(const ZVAxisRecord& record) override;
  void report(const ZVAxisRecord& record) override;

 private:
  void restart();
  float maximum_ = -1.0f;
  float minimum_ = 3.4028235e38f;
  uint32_t samples_ = 0;
  uint8_t report_[12] = {};
};

// The library's compass ring.
ZVCompassRing* zv_compass_ring();

// The command-5 listeners: motion command 5 (a speed from positioning or
// the baseband) goes to every listener, in the order they joined, with the
// command's bytes. Listeners join from their modules' start (once each);
// everything runs on the motion run loop.
class ZVSpeedCommandModule : public ZVModule {
 public:
  static constexpr uint32_t kListeners = 4;
  static constexpr uint8_t kCommand = 5;
  using Listener = void (*)(void* context, const uint8_t* command);

  void start(RunLoop*, ZVKAVRENService*) override {}
  void command(const uint8_t* buffer) override;
  // False when every place is taken; a listener already there stays once.
  bool listen(Listener listener, void* context);

 private:
  struct Entry {
    Listener listener;
    void* context;
  };
  Entry listeners_[kListeners] = {};
  uint32_t count_ = 0;
};
ZVSpeedCommandModule* zv_speed_command_module();
ZVActivityRepublisher* zv_activity_republisher();
ZVStatusRelay* zv_status_relay();

// Registers the library's 18 modules, once, in their order: the gyro-bias
// report module, the first (linear) estimator module, the pressure feed,
// the compass ring, the activity republisher, the second (binned)
// estimator module, the compass calibration, the command-5 listeners,
// elevation and floors, the gyroscope's rate tracker, the full-rate
// gyroscope ring, the sample buffers, the motion alarms, the
// classification, the stabilisation lookup, on-body detection, the
// device-motion provider and the status relay. The list runs backwards:
// they start, and see each command, from the status relay to the report
// module. Called by the motion service's construction.
void zv_library_modules();
