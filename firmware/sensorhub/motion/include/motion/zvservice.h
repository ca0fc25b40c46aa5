// The motion service "zvl": the motion library's thread and run loop, the
// host's motion commands (operation 32) checked against a table of
// lengths, queued in six slots and handled on the motion thread (a few
// here, every one then shown to each motion module), and the one sender
// of the library's reports to the host. It also relays accelerometer
// samples, follows the gyroscope's rate, keeps two small host properties,
// answers the report descriptor and sends the activity, step and
// calibration reports.
//
// Nothing on its paths allocates: commands are copied into fixed slots,
// reports are built on the stack and sent at once.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "motion/zvevent.h"
#include "motion/zvlog.h"
#include "motion/zvmath.h"
#include "motion/zvrings.h"

inline constexpr uint32_t ZV_OP_MOTION_COMMAND = 32;
inline constexpr uint32_t ZV_OP_ACCEL_DATA = 194;
inline constexpr uint32_t ZV_SENSOR_TYPE = 0xFF00;
inline constexpr uint32_t ZV_ACCEL_UNIT = 3;
inline constexpr uint32_t ZV_GYRO_UNIT = 9;
inline constexpr uint32_t ZV_COMMAND_SLOTS = 6;
inline constexpr uint32_t ZV_COMMAND_SLOT_BYTES = 248;
inline constexpr uint32_t ZV_MAX_REPORT = 232;
inline constexpr uint32_t ZV_CONFIGURATION_BYTES = 46;
inline constexpr uint32_t ZV_ACCEL_INTERVAL_US = 10000;
// The baseband link's host-data reports (to the service's own data
// callbacks: the baseband forwards them to the modem).
inline constexpr uint32_t ZV_OP_BASEBAND_DATA = 244;
inline constexpr uint32_t ZV_BASEBAND_DATA_FLAGS = 4;

// The motion state the baseband is told (0-4) for the classifier's
// baseband motion record (112 bytes: code at 8, count at 12, time at 40).
uint32_t zv_baseband_motion_state(const uint8_t* record);

// Link states.
enum : uint32_t { ZV_LINK_OFF = 0, ZV_LINK_WAKE_REQUESTED = 1, ZV_LINK_ON = 2 };

// Report flags: which held reports sendState sends again.
enum : uint8_t {
  ZV_SENT_ACTIVITY = 1u << 0,
  ZV_SENT_STEPS = 1u << 1,
  ZV_HELD_STATE_RECORD = 1u << 2,
  ZV_SENT_ON_BODY = 1u << 3,
};

// The length of each command id (1..64) including its id byte; 0 for
// an id that is never accepted.
uint32_t zv_command_length(uint32_t id);

// The motion library's wrapper of a service handle.
class ZVKAVRENServiceInterface {
 public:
  // KAVREN_service_find; logs "KAVREN_service_find(%u, %u) failed." on failure.
  bool find(uint32_t type, uint32_t unit);
  // A 4-byte property write (property 0 of a sensor is its interval in us),
  // as the given client of the service (null: the service's own).
  uint32_t setProperty(uint32_t key, uint32_t value, void* client = nullptr);
  // A property read of up to 4 bytes (little-endian, zero-extended); 0
  // (logged) when it fails.
  uint32_t getProperty(uint32_t key, void* client = nullptr);
  kavren_service_entry* row = nullptr;
};

// Finds the service by type and unit and registers a data callback on it,
// logging failures; false when either fails.
// The wake code a report that wakes the host carries for a reason (flags
// bits 16 and up).
uint32_t zv_wake_code(uint32_t reason);

bool zv_register_data_callback(ZVKAVRENServiceInterface* service, uint32_t type, uint32_t unit,
                               kavren_data_callback_fn callback, void* context);

// A sensor service's sample event (its 24-byte header and payload) of the
// given type and at least `needed` bytes, whose index word at 26 is 0 (not
// a wake sample) when the payload has one (`indexed`), or null; a short
// event of that type is logged with `too_short` and dropped.
const uint8_t* zv_sensor_sample_event(const void* header, uint64_t header_length, uint16_t type, uint64_t needed,
                                      ZvlFormat too_short, bool indexed = true);

// A report descriptor into the caller's buffer: 0xE00002DB and length 0
// when the capacity is short of it.
uint32_t zv_answer_descriptor(void* output, uint64_t capacity, uint64_t* output_length, const uint8_t* descriptor,
                              uint64_t n);

// One relayed accelerometer record (g, platform time).
struct ZVAccelRecord {
  float x, y, z;
  uint64_t timestamp;
};
static_assert(sizeof(ZVAccelRecord) == 24);

class ZVKAVRENService : public KAVRENService, public ZVLogSink {
 public:
  ZVKAVRENService();

  // The service table's phases and calls.
  void connected(RunLoop* loop) override;  // the motion start, once the table is started
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t query(void* output, uint64_t capacity, uint64_t* output_length) override;
  uint32_t write(uint32_t type, const void* data, uint64_t length, void* client, kavren_hook_record* hook) override;
  void setEndpointPower(SharedMemoryEndpoint* endpoint, uint32_t on) override;
  void handleBroadcast(uint64_t a, uint64_t b, uint64_t c, void* client) override;

  // The motion start: the motion run loop, the sensor services, the
  // subscribers and the log drain, then every module's start. 0 always;
  // the service stays not ready when a sensor service is missing.
  uint32_t startMotion(RunLoop* loop);
  uint32_t processCommand(uint32_t operation, const void* input, uint64_t input_size, void* output,
                          uint64_t* output_size);
  uint32_t getReportDescriptor(void* output, uint64_t capacity, uint64_t* output_size);
  void setHostPower(bool on);

  // The baseband link. The radio lines are the board's: `apply` drives
  // line 5 with bit 0 and line 6 with bit 1 of its value and answers a
  // status; none given, the board has no such lines.
  using RadioLines = uint32_t (*)(void* context, uint32_t bits);
  void setRadioLines(RadioLines apply, void* context) {
    radioLines_ = apply;
    radioContext_ = context;
  }
  void setBasebandGpioMotion(uint32_t state, uint64_t time, bool force);
  void reportAuxState(uint8_t value, uint64_t time);
  void applyGpioOverride(const uint8_t* command);
  void applyAuxOverride(const uint8_t* command);
  void rateChanged(uint32_t kind, const uint32_t* rate, kavren_service_entry* sender);

  // Sends one report (at most 232 bytes) from the service's row: flags 1
  // for an ordinary report, 2 | code << 16 for a wake request.
  uint32_t sendData(const void* buffer, uint32_t length, uint32_t flags, uint64_t timestamp);
  void wakeAP(uint32_t reason);
  bool isStreaming();
  bool ready() const { return (serviceFlags_ & 1) != 0; }
  RunLoop* motionRunLoop() { return &runLoop_; }
  // The loop the service started on (the sensors' calls run there).
  RunLoop* serviceRunLoop() { return serviceLoop_; }
  // The accelerometer's shared ring, announced by event 6.
  const ZVSharedRing<ZVAccelRecord, 128>& accelRing() const { return relay_; }
  const uint8_t* configuration() const { return configuration_; }

  // The image's build version (at most 110 characters are sent) and its 16
  // boot-information bytes, for the identity report.
  void setIdentity(const char* version, const uint8_t boot[16]);

  // The log drain's needs.
  bool logStreaming() override { return isStreaming(); }
  int8_t logLevelSetting() override { return static_cast<int8_t>(configuration_[10]); }
  void sendLogBatch(const uint8_t* batch, uint32_t length) override;

  // Run-loop actions (static trampolines take the service as owner).
  static uint32_t handleCommands(void* self);
  static uint32_t drainLog(void* self);
  static uint32_t updateAccelRate(void* self);
  static uint32_t onActivity(void* self);
  static uint32_t onStepCount(void* self);
  static uint32_t onMotionValue(void* self);
  static uint32_t onElevation(void* self);
  static uint32_t onBroadcastValues(void* self);
  static uint32_t onCompassCalibration(void* self);
  static uint32_t onBodyState(void* self);
  static uint32_t onBasebandMotion(void* self);
  // The baseband's speed packets: exactly 5 bytes beginning with 'A', put
  // on the speed event (10) and acknowledged to the host (type 33).
  static void onSpeedPacket(void* context, kavren_service_entry* row, const void* header, uint64_t header_length,
                            const void* data, uint64_t length, uint32_t flags);
  static void relayAccelerometer(void* context, kavren_service_entry* row, const void* header, uint64_t header_length,
                                 const void* data, uint64_t length, uint32_t flags);

  // For tests: the state the reports follow.
  uint8_t reportFlags() const { return reportFlags_; }
  uint32_t linkState() const { return linkState_; }
  uint64_t relayedCount() const { return relay_.total; }
  const ZVRing<ZVAccelRecord, 128>& relayRing() const { return relay_.ring; }
  uint8_t property212() const { return property212_; }
  uint32_t property213() const { return property213_; }
  uint32_t gpioMotionState() const { return gpioMotionState_; }
  uint32_t gpioApplied() const { return gpioApplied_; }
  uint16_t linkConfig() const { return linkConfig_; }

 private:
  void handleOne(uint8_t* command);
  void configure(const uint8_t* command);
  void sendActivityReport();
  void sendStepReport();
  void sendMotionValue();
  void sendOnBodyReport();
  void sendStateRecord();
  void sendIdentity();

  struct Elevation {
    uint8_t head[16];
    uint8_t u8_20;
    uint16_t u16_22;
    uint32_t u32_16;  // a float, -1.0 until a record arrives
    uint16_t u16_24;
    uint32_t u32_28;
  };

  uint32_t linkState_ = ZV_LINK_ON;
  nbrk_lock linkLock_ = 0;
  uint8_t serviceFlags_ = 0;
  uint8_t configuration_[ZV_CONFIGURATION_BYTES] = {};
  uint8_t stateRecord_[48] = {};
  uint32_t activitySequence_ = 0;
  uint32_t stepSequence_ = 0;
  uint8_t lastMotionCode_ = 0;
  uint8_t reportFlags_ = 0;
  uint8_t property212_ = 0;
  uint32_t property213_ = 5000;
  Elevation elevation_{};
  uint8_t orientation_ = 0;
  uint8_t orientationAtStart_ = 0;
  uint8_t activeFlag_ = 0;
  uint64_t lastTransitionTime_ = 0;

  // The baseband link: the host's override of the motion state told, the
  // state from the classifier, the state last applied, the host's link
  // configuration (bit 0 the motion-state reports, bit 1 the auxiliary
  // ones) and the auxiliary state with its override.
  uint8_t gpioOverride_ = 0;
  uint32_t gpioOverrideValue_ = 1;
  uint32_t gpioMotionState_ = 1;
  uint32_t gpioApplied_ = 1;
  uint16_t linkConfig_ = 0;
  uint8_t auxOverride_ = 0;
  uint8_t auxOverrideValue_ = 0;
  uint8_t auxSent_ = 0;
  uint8_t auxState_ = 0;
  RadioLines radioLines_ = nullptr;
  void* radioContext_ = nullptr;
  void sendLinkData(const uint8_t* bytes, uint32_t length, uint64_t time);

  RunLoop runLoop_{};
  RunLoop* serviceLoop_ = nullptr;
  alignas(16) uint8_t stack_[0x3000];
  ZVKAVRENServiceInterface accelService_;
  ZVKAVRENServiceInterface gyroService_;
  kavren_service_entry* dovrentService_ = nullptr;
  RunLoopEventSource logSource_{};

  nbrk_lock commandLock_ = 0;
  RunLoopEventSource commandSource_{};
  ZVRing<uint8_t[ZV_COMMAND_SLOT_BYTES], ZV_COMMAND_SLOTS> commandRing_;

  ZVRecordSubscriber<152> activity_;
  ZVRecordSubscriber<112> basebandMotion_;
  ZVRecordSubscriber<72> stepCount_;
  ZVRecordSubscriber<2> motionValue_;
  ZVRecordSubscriber<32> elevationSub_;
  ZVRecordSubscriber<12> broadcastValues_;
  ZVRecordSubscriber<128> compassCalibration_;
  ZVRecordSubscriber<8> onBody_;

  ZVSharedRing<ZVAccelRecord, 128> relay_;
  ZVEventObserver accelDemand_{};

  const char* version_ = "VelmorKavrenFirmware zvl 1";
  uint8_t boot_[16] = {};
};
