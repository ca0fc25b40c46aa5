// The history of motion samples (attitude and gravity by time stamp) that
// the motion-capture filter appends and other filters look up by the time
// stamp of their frame, interpolating between the two samples around it;
// and the latest presence-sensing states of each message type.
#pragma once

#include <cstdint>

#include "camera/history_ring.h"

struct _sQuaternion {
  double w, x, y, z;
};
struct _sVector3d {
  float x, y, z;
};

// A motion sample as the motion capture hands it on (160 bytes): form 2
// parsed, form 0 the first 64 bytes of the sample as received. Fields a
// sample is too short for are 0.
struct sMotionDataMeta {
  uint64_t timeStamp;   // receive time: ISP time code of the ring pass
  uint64_t sampleTime;  // microseconds of the sensor hub's clock
  uint32_t kind;        // form: 2 parsed, 0 raw
  union {
    uint8_t raw[64];  // form 0
    struct {          // form 2
      uint16_t sampleByte0;
      _sQuaternion attitude;
      _sVector3d gravity;
      _sQuaternion predicted;
      _sVector3d acceleration;  // samples of at least 82 bytes
      uint8_t accelerationFlag;
      float bias;
      _sVector3d rotation;  // samples of at least 94 bytes
      uint8_t sampleByte54;
    };
  };
  uint32_t errorCount;  // the capture's error count when it was posted
};
static_assert(sizeof(sMotionDataMeta) == 160, "a motion sample is 160 bytes");

// A presence-sensing state (24 bytes) as the sensor hub reports it: its
// time stamp orders it; byte 8 bit 4 marks a pocket state; byte 14 is the
// message type (0 report, 1 detection mode), which selects its history.
struct sHeskerState {
  uint64_t timeStamp;
  uint8_t flags;  // bit 4: pocket
  uint8_t rest[5];
  uint8_t type;  // 0: ring A, other: ring B
  uint8_t tail[9];
};
constexpr uint8_t kHeskerPocket = 0x10;
static_assert(sizeof(sHeskerState) == 24, "a presence state is 24 bytes");

class CMotionService {
 public:
  static CMotionService* instance;
  CMotionService(uint32_t capacity = 0, uint32_t margin = 0);
  ~CMotionService();

  uint32_t AddMotionData(sMotionDataMeta const* sample);
  bool GetLatestIndex(uint64_t& index) const;
  sMotionDataMeta const* GetRawMotionDataByIndex(uint64_t index) const;
  // 0 with the samples at or around `ts` (lower = upper on an exact hit;
  // ts 0 is the newest), or -1. `beyondNewest` in: whether a time stamp past
  // the newest may be answered with the newest; out: whether it was.
  int GetIndexByTs(uint64_t ts, uint64_t& lower, uint64_t& upper, bool& beyondNewest) const;
  int GetGravityByTs(uint64_t ts, _sVector3d* out, bool allowNewer) const;
  int GetQuaternionByTs(uint64_t ts, _sQuaternion* out, bool allowNewer) const;
  int AddHeskerState(sHeskerState const* state);
  int GetLatestHeskerState(sHeskerState* out, uint32_t type);
  void Reset();
  uint32_t Count() const { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }

 private:
  struct sPresence {
    sHeskerState state;
    uint64_t key;
  };
  using PresenceRing = CHistoryRing<sPresence, 24>;
  sMotionDataMeta const* Slot(uint64_t index) const { return &storage[index % capacity]; }
  bool Valid(uint64_t index) const { return Slot(index)->kind == 2; }
  // 0 with the samples around `ts` and how far `ts` lies from `a` to `b`
  // (b null when `a` answers alone: an exact hit or past the newest), or -1.
  int Bracket(uint64_t ts, bool allowNewer, sMotionDataMeta const*& a, sMotionDataMeta const*& b, float& f) const;
  sMotionDataMeta* storage = nullptr;
  uint64_t writeIndex = 0;
  uint32_t count = 0, capacity, limit;
  PresenceRing* presence[2] = {};
  long lock = 0;
  sHeskerState latest = {};
  uint64_t latestKey = 0;
};
