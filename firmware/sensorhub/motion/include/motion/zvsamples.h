// Three motion modules between the sensors and the rest of the library:
// the pressure ring (every barometer sample, announced by event 1), the
// gyroscope's rate tracker (the rate snapped to the sensor's table, a
// 50-Hz decimated ring announced by event 24, the running total of the
// gyroscope's time reported when it stops) and the sample buffers that
// stream delta-coded accelerometer, gyroscope and pressure samples to the
// host in 218-byte chunks (command 18).
#pragma once

#include <cstdint>

#include "motion/zvattitude.h"
#include "motion/zvevent.h"
#include "motion/zvmodules.h"
#include "motion/zvrings.h"
#include "motion/zvservice.h"

inline constexpr uint32_t ZV_EVENT_PRESSURE_SAMPLES = 1;
inline constexpr uint32_t ZV_EVENT_GYRO_DECIMATED = 24;

// One barometer sample: pascals, degrees Celsius, the sample's time (us).
struct ZVPressureRecord {
  float pressure, temperature;
  uint64_t timestamp;
};
static_assert(sizeof(ZVPressureRecord) == 16);

inline constexpr uint16_t ZV_PRESSURE_DATA = 0xC4;
inline constexpr uint32_t ZV_PRESSURE_TYPE = 0x20;
inline constexpr uint32_t ZV_PRESSURE_UNIT = 49;
inline constexpr uint32_t ZV_PRESSURE_INTERVAL_US = 40000;

// The pressure feed: event 1, the barometer while read: fast (40 ms) from
// its start, slow (1 s) after more than 5 s of still activity records,
// fast again after more than 2 s of others (not for a "Bosch-K" sensor);
// each sample compensated for temperature by command 14's coefficients.
class ZVPressureRing : public ZVModule {
 public:
  static constexpr uint32_t kSlowIntervalUs = 1000000;
  enum : uint32_t { kOff = 0, kSlow = 1, kFast = 2 };

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  const ZVSharedRing<ZVPressureRecord, 64>& ring() const { return ring_; }
  static void onSample(void* context, kavren_service_entry* row, const void* header, uint64_t header_length,
                       const void* data, uint64_t length, uint32_t flags);
  static uint32_t updateRate(void* self);
  static uint32_t onActivity(void* self);
  static uint32_t onBias(void* self);
  // One classifier record's code and time: the rate switching.
  void activity(uint32_t code, uint64_t time);
  // Command 14's fields (coefficient, offset, temperature limit).
  void bias(const uint8_t* command);
  // The compensated pressure of a raw sample (Pa, deg C).
  float compensate(float raw, float celsius) const;

  uint32_t rateState = kOff;
  uint64_t rateTimer = 0;
  float tempCoefficient = 0.0f, pressureOffset = 0.0f, tempLimit = 3.4028235e38f;
  uint8_t running = 0;
  uint8_t rateSwitching = 1;
  uint32_t interval = 0;

 private:
  void setInterval(uint32_t us);

  ZVSharedRing<ZVPressureRecord, 64> ring_;
  ZVKAVRENServiceInterface barometer_;
  ZVEventObserver demand_{};
  ZVRecordSubscriber<152> activity_;
  ZVRecordSubscriber<16> bias_;
};
ZVPressureRing* zv_pressure_ring();

// One record of the 50-Hz gyroscope ring: degrees per second, the samples
// the output averaged, degrees Celsius, the output's time.
struct ZVDecimatedGyroRecord {
  float x, y, z, samples, temperature;
  uint64_t timestamp;
};

// The rate tracker: follows every full-rate gyroscope sample (listening
// only: it never asks for the gyroscope).
class ZVRateTracker : public ZVModule {
 public:
  static constexpr uint32_t kRates = 6;
  static constexpr uint32_t kRateTable[kRates] = {1000, 1250, 2500, 5000, 10000, 20000};
  static constexpr uint32_t kOwnRate = 28572;  // from here the interval is taken as it is

  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* buffer) override;
  // One full-rate sample (deg/s, deg C, us).
  void onSample(const ZVAxisRecord& g);
  // The gyroscope stopped (its rate became 0): type 38 with the total.
  void stopped();
  static uint32_t gyroscopeReady(void* self);
  static uint32_t rateReady(void* self);

  uint32_t interval() const { return interval_; }
  uint32_t lower() const { return lower_; }
  uint32_t upper() const { return upper_; }
  uint64_t total() const { return total_; }
  float largestMagnitude() const { return largest_; }
  const ZVSharedRing<ZVDecimatedGyroRecord, 32>& ring() const { return ring_; }

 private:
  void snap(uint32_t measured);

  ZVKAVRENService* service_ = nullptr;
  uint32_t interval_ = 0, lower_ = 0, upper_ = 0;
  uint64_t previous_ = 0;
  uint64_t total_ = 0;
  float largest_ = 0.0f;
  uint32_t averaged_ = 0;
  ZVDecimatingLowPass3 filter_;
  ZVSharedRing<ZVDecimatedGyroRecord, 32> ring_;
  ZVSignalSubscriber gyro_;
  ZVRecordSubscriber<4> rate_;
  ZVRingCursor cursor_;
};
ZVRateTracker* zv_rate_tracker();

// A stream's bit packer: fields appended value bit 0 first behind a
// sentinel bit; a full byte is stored as it completes (the first field's
// bit in the byte's top bit).
struct ZVBitPacker {
  static constexpr uint32_t kCapacity = 1024;
  uint32_t accumulator = 1;
  uint32_t count = 0;
  uint8_t bytes[kCapacity] = {};
  void put(uint64_t value, uint32_t bits);
  // Completes the last byte with zero bits.
  void flush();
  void clear();
};

// The sample buffers. Chunks: {u16 25, u32 sequence, u16 length, u8 last,
// u8 stream (0 accelerometer, 1 gyroscope, 2 pressure), u64 the block's
// first sample time, 200 bytes}. A block: 7 zero bits, then per sample
// the time (a 4-bit step change in -7..7, or -8 and the 64-bit time), the
// 3-bit width code and each value's delta in that width; values and
// times start from 0 in every block.
class ZVSampleBuffers : public ZVModule {
 public:
  static constexpr uint32_t kChunkBytes = 218;
  static constexpr uint32_t kChunkData = 200;
  struct Stream {
    uint8_t id;
    uint8_t values;             // 3, or 2 for pressure (pressure, temperature)
    uint32_t limit;             // packed bytes that end a block
    int32_t clamp;              // a delta's bound
    const uint8_t* widths;      // by width code
    uint32_t divisor = 0;       // 0: stopped
    uint32_t counter = 0;
    int32_t previous[3] = {};
    uint64_t previousTime = 0;
    int64_t previousStep = 0;
    uint64_t blockTime = 0;
    uint8_t inBlock = 0;
    ZVBitPacker packer;
  };

  ZVSampleBuffers();
  void start(RunLoop* loop, ZVKAVRENService* service) override;
  void command(const uint8_t* buffer) override;
  // One sample of a stream in its fixed-point units.
  void add(Stream* s, const int32_t* values, uint64_t time);
  static uint32_t accelerometerReady(void* self);
  static uint32_t gyroscopeReady(void* self);
  static uint32_t pressureReady(void* self);

  Stream accel, gyro, pressure;
  uint32_t sequence = 0;
  // Chunks also go here when set (the tests' capture).
  void (*chunkSink)(void* context, const uint8_t* chunk, uint32_t length) = nullptr;
  void* chunkSinkContext = nullptr;

 private:
  void set(Stream* s, ZVSignalSubscriber* sub, ZVRingCursor* c, uint32_t divisor);
  void send(Stream* s);

  ZVKAVRENService* service_ = nullptr;
  uint8_t started_ = 0;
  ZVSignalSubscriber accelSub_, gyroSub_, pressureSub_;
  ZVRingCursor accelCursor_, gyroCursor_, pressureCursor_;
};
ZVSampleBuffers* zv_sample_buffers();

