// The lenses' shared record: for each of four lenses (one per camera
// channel) the characterisation that turns a focus code into a lens
// position, the module identity it was chosen by, the history of focus
// (Z) moves, the run mode of its absolute-position system and its logical
// open-loop position. The host reads and writes the characterisation
// through the channel commands.
#pragma once

#include <cstdint>

#include "camera/history_ring.h"
#include "yomble/object.h"

// A characterisation entry (64 bytes); `value` is the 56 bytes from byte 8.
struct sLensCharacterizationValue {
  uint8_t unused[16];
  uint32_t sensorID;
  uint8_t integratorInfo;
  uint8_t lensCoefficientsValid;
  uint8_t pad[2];
  float lensCoefficients[5];  // breakpoint, offset and slope below it, offset and slope from it on
  float reserved;
  float gravityFactor;
  uint32_t reserved2;
};
struct sLensCharacterization {
  uint32_t lensId;
  uint32_t actuatorId;
  sLensCharacterizationValue value;
};
static_assert(sizeof(sLensCharacterization) == 64, "a characterisation entry is 64 bytes");

// A focus move (48 bytes): kind 2 rests at the start, any other kind moves
// linearly from start to target over the duration.
struct _sLenPositionZ {
  uint16_t start, target;
  uint32_t kind;
  uint64_t timeStamp;  // ISP time-stamp ticks
  uint32_t durationUs;
  uint8_t writer[28];
};
static_assert(sizeof(_sLenPositionZ) == 48, "a focus move is 48 bytes");

// The lens-control driver's stabilisation record: 56 bytes of its own,
// then the fields the service reads and writes.
struct _sLenPositionXY {
  uint8_t driver[56];
  float x, y;
  uint32_t a, b;
  uint64_t timeStamp;
};

class CLensService : public CObject {
 public:
  static constexpr unsigned kLenses = 4, kPending = 10, kDebugSamples = 32;
  static constexpr uint32_t kSetBytes = 52, kGetBytes = 56;  // the commands with their 12-byte header
  static constexpr uint32_t kDebugBytes = 1592;
  static constexpr uint32_t kFailed = 0xFFFFFFFFu;
  static CLensService* instance;

  CLensService(char const* name, CObject* parent, uint32_t capacity = 0, uint32_t margin = 0);
  ~CLensService() override;

  // Stores the module identity and picks the characterisation from the
  // board's built-in list (or the host's pending entries).
  void SetSensorModuleInfo(unsigned lens, uint32_t sensorId, uint32_t lensId, uint32_t actuatorId,
                           uint32_t integratorId);
  // The same on a given board.
  void SetSensorModuleInfo(unsigned lens, uint32_t sensorId, uint32_t lensId, uint32_t actuatorId,
                           uint32_t integratorId, uint32_t board);
  // The host's calibration command (`length` bytes with the header): 0, or
  // kFailed for a lens past 3 or a record shorter than 52 bytes (ignored).
  uint32_t SetLensCalibrationInfo(unsigned lens, uint8_t const* command, uint32_t length);
  // The reply into `room` bytes with the header: 0, or kFailed (nothing
  // written) for a lens past 3 or less than 56 bytes of room.
  uint32_t GetLensCalibrationInfo(unsigned lens, uint8_t* reply, uint32_t room);
  // The lens's `value` when calibrated, else the built-in default; null
  // past lens 3.
  sLensCharacterizationValue const* GetLenCharacterizationData(unsigned lens) const;
  uint32_t GetLenPosition(float* out, unsigned lens, uint32_t code, float g) const;
  bool Calibrated(unsigned lens) const { return lens < kLenses && calibrated[lens]; }
  uint32_t PendingCount() const { return pendingCount; }

  // The stabilisation history: appended in time order, each sample with
  // the running time integrals of x and y (split by sign).
  uint32_t AddLenXYPos(unsigned lens, _sLenPositionXY const* s);
  uint32_t GetLenXYByIndex(unsigned lens, uint64_t index, _sLenPositionXY* out) const;
  // The number of samples appended to a lens's history (its newest has
  // index count - 1); 0 past lens 3.
  uint64_t LenXYCount(unsigned lens) const;
  uint32_t GetLenXYIndexByTs(unsigned lens, uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest) const;
  // The mean x and y between the samples at t0 and t1 (the integrals'
  // difference over the time), or sample t0's when no time passed.
  uint32_t GetAvgXYPos(unsigned lens, uint64_t t0, uint64_t t1, float& x, float& y) const;
  void ResetLenXY();

  uint32_t AddLenZPos(_sLenPositionZ const* s, unsigned lens);
  uint32_t GetLenZByIndex(uint64_t index, _sLenPositionZ* out, unsigned lens) const;
  // The number of focus moves appended to a lens's history; 0 past lens 3.
  uint64_t LenZCount(unsigned lens) const;
  uint32_t GetLenZIndexByTs(uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest, unsigned lens) const;
  // The mean lens position over [t0, t1]: 0 with `out`, kFailed, or
  // kNoWindow (-8) when the window holds no time or t0's sample is after t1's.
  static constexpr uint32_t kNoWindow = static_cast<uint32_t>(-8);
  uint32_t GetAvgZPos(uint64_t t0, uint64_t t1, unsigned lens, float* out) const;
  // The newest focus moves not yet reported (at most 32) and lens 0's
  // calibration into a host metadata record of at least 1592 bytes.
  void GetLenServiceDebugInfo(void* out, uint32_t size, unsigned lens);

  // The record rings (two, of 32-byte records) and the small rings (four,
  // of 16-byte records) the service keeps beside the lens histories; it
  // makes and removes them, and the lens drivers append the focal-length
  // samples of a camera (ring = channel) with `RecordAppend`. Exposure
  // control reads the two values in the last eight bytes of a record
  // ring's newest record (the focal lengths efl and pfl): false (nothing
  // written) for an empty ring or one past the last.
  static constexpr unsigned kRecordRings = 2, kSmallRings = 4;
  struct sRecord {
    uint8_t head[8];
    uint64_t timeStamp;
    uint8_t body[8];
    float values[2];
  };
  struct sSmallRecord {
    uint8_t head[8];
    uint64_t timeStamp;
  };
  bool NewestRecordValues(unsigned ring, float* first, float* second) const;
  // Appends one record to a record ring when the ring is empty or its
  // newest record is older: false (nothing appended) otherwise, or for a
  // ring past the last.
  bool RecordAppend(unsigned ring, sRecord const& record);
  // A copy of a record ring's newest record: false for an empty ring or one
  // past the last.
  bool NewestRecord(unsigned ring, sRecord* out) const;
  unsigned RecordRingCount() const { return kRecordRings; }
  unsigned SmallRingCount() const { return kSmallRings; }

  void SetApsRunMode(unsigned lens, uint32_t mode);
  uint32_t GetApsRunMode(unsigned lens) const { return lens < kLenses ? apsMode[lens] : 0; }
  uint32_t GetApsType(unsigned lens) const;
  void SetLogicalOLPosFromDAC(unsigned lens, uint16_t position);
  uint16_t GetLogicalOLPosFromDAC(unsigned lens) const { return lens < kLenses ? olPosition[lens] : 0; }

  using CObject::Info;
  int Info() const override;

 private:
  struct sModule {
    uint32_t valid, lensId, actuatorId, sensorId, integratorId;
  };
  sLensCharacterization slots[kLenses] = {};
  uint32_t calibrated[kLenses] = {};
  sModule modules[kLenses] = {};
  long lock = 0;
  struct sXYSample {
    float x, y;
    uint32_t a, b;
    uint64_t timeStamp;
    uint64_t xPos, xNeg, yPos, yNeg;
  };
  using XYRing = CHistoryRing<sXYSample, 16>;
  // The motion service's search rule: a single sample answers only its own
  // time stamp (or 0).
  int XYIndexByTs(XYRing const& r, uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest) const;
  XYRing* xy[kLenses] = {};
  CHistoryRing<_sLenPositionZ>* z[kLenses] = {};
  CHistoryRing<sRecord>* records[kRecordRings] = {};
  CHistoryRing<sSmallRecord>* small[kSmallRings] = {};
  uint64_t debugCursor[kLenses] = {};
  sLensCharacterization pending[kPending] = {};
  uint32_t pendingCount = 0;
  uint32_t apsMode[kLenses] = {};
  uint16_t olPosition[kLenses] = {};
};
