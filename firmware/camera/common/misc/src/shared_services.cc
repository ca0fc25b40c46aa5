#include "camera/shared_services.h"

#include <cmath>
#include <cstring>

#include "camera/sensor_tuning_param.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"

#define SVC_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {
uint32_t Rd32(uint8_t const* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Positions one decision counts at most (a huge step would otherwise walk
// without end).
constexpr uint32_t kMaxPositions = 1024;
}  // namespace

CTuningParamService* CTuningParamService::instance = nullptr;
CPipelineDecimationService* CPipelineDecimationService::instance = nullptr;
CHostMetaDataService* CHostMetaDataService::instance = nullptr;
CClassifierService* CClassifierService::instance = nullptr;

CTuningParamService::CTuningParamService() { instance = this; }
CTuningParamService::~CTuningParamService() {
  if (instance == this) instance = nullptr;
}

void CTuningParamService::TuningParamRegister(unsigned long c, CSensorTuningParam* t) {
  if (c < kChannels) tuning[c] = t;
}
void CTuningParamService::TuningParamUnregister(unsigned long c) {
  if (c < kChannels) tuning[c] = nullptr;
}

CSensorTuningParam* CTuningParamService::TuningParamsByID(uint32_t sensorId) const {
  for (CSensorTuningParam* t : tuning)
    if (t && t->IDGet() == sensorId) return t;
  return defaultTuning;
}

CPipelineDecimationService::CPipelineDecimationService(uint32_t pipelines_, uint32_t slots_)
    : pipelines(pipelines_), slotsPerPipeline(slots_) {
  slots = new sSlot[uint64_t{pipelines} * slotsPerPipeline];
  std::memset(slots, 0, sizeof(sSlot) * pipelines * slotsPerPipeline);
  rates = new uint32_t[pipelines]();
  instance = this;
}

int CPipelineDecimationService::LevelSet(uint32_t level, uint32_t rate) {
  if (level >= pipelines) return -1;
  currentLevel = static_cast<int32_t>(level);
  rates[level] = rate;
  return 0;
}

CPipelineDecimationService::~CPipelineDecimationService() {
  delete[] slots;
  delete[] rates;
  if (instance == this) instance = nullptr;
}

CPipelineDecimationService::sSlot* CPipelineDecimationService::Find(uint32_t p, uint32_t id, uint32_t variant,
                                                                    int& slot, bool takeFree) {
  sSlot* table = slots + uint64_t{p} * slotsPerPipeline;
  auto const matches = [&](sSlot const& s) { return s.inUse && s.id == id && s.variant == variant; };
  if (slot >= 0 && static_cast<uint32_t>(slot) < slotsPerPipeline && matches(table[slot])) return &table[slot];
  slot = -1;
  for (uint32_t k = 0; k < slotsPerPipeline; ++k)
    if (matches(table[k])) {
      slot = static_cast<int>(k);
      return &table[k];
    }
  if (!takeFree) return nullptr;
  for (uint32_t k = 0; k < slotsPerPipeline; ++k)
    if (!table[k].inUse) {
      slot = static_cast<int>(k);
      return &table[k];
    }
  return nullptr;
}

int CPipelineDecimationService::AddOrModifyOneConfig(uint32_t id, uint32_t, uint32_t pattern, uint32_t period,
                                                     int& slot, int& pipeline) {
  if (pipeline < 0) pipeline = static_cast<int>(defaultPipeline);
  // A period indexes the pattern's bits and divides the position.
  if (period == 0 || period > kMaxPeriod || static_cast<uint32_t>(pipeline) >= pipelines) {
    SVC_ERR("decimation: stage %u period %u on pipeline %d refused\n", id, period, pipeline);
    return -1;
  }
  sSlot* s = Find(static_cast<uint32_t>(pipeline), id, 0, slot, true);
  if (!s) return -1;
  // A new record has decided no frame yet: its first one (frame 0 too) is
  // decided when it is asked, not taken as an earlier skip.
  if (!s->inUse) s->restart = 1;
  s->id = static_cast<uint16_t>(id);
  s->variant = 0;
  s->inUse = 1;
  s->period = period;
  s->pattern = pattern;
  int const runs = __builtin_popcount(pattern);
  s->interval = static_cast<float>(runs ? double(period) / runs : HUGE_VAL);
  return 0;
}

int CPipelineDecimationService::GetConfigSetting(uint32_t id, int& slot, int& pipeline, uint32_t* pattern,
                                                 uint32_t* period) {
  if (pipeline < 0) pipeline = static_cast<int>(defaultPipeline);
  if (static_cast<uint32_t>(pipeline) >= pipelines) return -1;
  sSlot* s = Find(static_cast<uint32_t>(pipeline), id, 0, slot, false);
  if (!s) return -1;
  if (pattern) *pattern = s->pattern;
  if (period) *period = s->period;
  return 0;
}

void CPipelineDecimationService::Restart(int pipeline, int slot) {
  if (pipeline < 0 || static_cast<uint32_t>(pipeline) >= pipelines || slot < 0 ||
      static_cast<uint32_t>(slot) >= slotsPerPipeline)
    return;
  slots[uint64_t(pipeline) * slotsPerPipeline + slot].restart = 1;
}

bool CPipelineDecimationService::IsSlotReadyToRun(uint32_t id, uint32_t variant, uint32_t frame, float& interval,
                                                  int& slot, float step, int& pipeline) {
  if (pipeline < 0) pipeline = static_cast<int>(defaultPipeline);
  sSlot* s = static_cast<uint32_t>(pipeline) < pipelines ? Find(static_cast<uint32_t>(pipeline), id, variant, slot, false)
                                                          : nullptr;
  if (!s) {
    interval = -1.0f;
    return true;
  }
  if (s->restart) {
    s->elapsed = s->phase = 0;
    s->nextPosition = s->due = 0;
    s->history = 0;
    s->lastFrame = frame - 1;
    s->restart = 0;
  }
  if (id != 10 && s->lastFrame >= frame && s->lastFrame - frame < 32) {
    bool const ran = (s->history >> (s->lastFrame - frame)) & 1;
    if (ran) interval = s->interval;
    return ran;
  }
  // A step that is not a number would leave the phase not a number for
  // every later frame: it advances nothing. A huge one is counted only up
  // to the positions a decision walks.
  if (!std::isfinite(step)) step = 0;
  double const x = s->phase + step;
  double const whole = std::floor(x);
  double const bound = double(kMaxPositions) * 2;
  int64_t n = static_cast<int64_t>(whole > bound ? bound : whole < -bound ? -bound : whole);
  if (s->nextPosition == s->period) {
    s->nextPosition = 0;
    n -= s->period;
  }
  uint32_t counted = 0;
  for (int64_t j = s->nextPosition; j <= n && counted < kMaxPositions; ++j, ++counted)
    if ((s->pattern >> (static_cast<uint64_t>(j) % s->period)) & 1) ++s->due;
  s->phase = x - std::floor(x / s->period) * s->period;
  s->nextPosition = static_cast<uint32_t>(std::floor(s->phase)) + 1;
  s->elapsed += step;
  s->history <<= 1;
  s->lastFrame = frame;
  bool run = false;
  if (s->interval <= step) {
    run = true;
    s->due = 0;
  } else if (s->due) {
    run = true;
    --s->due;
  }
  if (run) {
    s->history |= 1;
    interval = s->interval;
  }
  return run;
}

CHostMetaDataService::CHostMetaDataService() {
  for (long& l : locks) l = YombleLockCreate();
  instance = this;
}

CHostMetaDataService::~CHostMetaDataService() {
  for (long l : locks)
    if (l) YombleLockDelete(l);
  if (instance == this) instance = nullptr;
}

uint8_t* CHostMetaDataService::DMAConfigOneSectionGet(unsigned long c, uint8_t* meta, uint32_t size) {
  if (c >= kChannels || !meta || size < kListOffsetAt + 4) return nullptr;
  uint32_t const offset = Rd32(meta + kListOffsetAt);
  // The count and all sixteen entries inside the block.
  if (offset == 0 || offset > size || size - offset < 4 + kEntries * kEntrySize) return nullptr;
  uint8_t* list = meta + offset;
  if (locks[c]) KS_lockw(locks[c]);
  uint32_t const count = Rd32(list);
  uint8_t* entry = nullptr;
  if (count < kEntries) {
    Wr32(list, count + 1);
    entry = list + 4 + count * kEntrySize;
  }
  if (locks[c]) KS_unlock(locks[c]);
  return entry;
}

CClassifierService::CClassifierService() {
  for (long& l : locks) l = YombleLockCreate();
  instance = this;
}

CClassifierService::~CClassifierService() {
  for (long l : locks)
    if (l) YombleLockDelete(l);
  if (instance == this) instance = nullptr;
}

int CClassifierService::CClassifiersSet(uint32_t channelWord, uint8_t const* q, uint32_t length) {
  unsigned long const c = channelWord & 0xFFFF;
  if (c >= kChannels || !q || length < kRecordSize) {
    SVC_ERR("classifier: channel %lu, record of %u bytes refused\n", c, length);
    return -1;
  }
  if (locks[c]) KS_lockw(locks[c]);
  sRecord& r = records[c];
  std::memcpy(r.confidence, q + 12, sizeof r.confidence);
  std::memcpy(r.words, q + 64, sizeof r.words);
  aeNew = awbNew = true;
  highest = 0;
  lowest = 1;
  for (float f : r.confidence) {
    if (f > highest) highest = f;
    if (f < lowest) lowest = f;
  }
  if (locks[c]) KS_unlock(locks[c]);
  return 0;
}

bool CClassifierService::GetSceneClassConfidenceforAE(unsigned long c, float* lo, float* hi, float* conf,
                                                      bool* isNew) {
  if (!aeUse || c >= kChannels) return false;
  if (isNew) *isNew = aeNew;
  aeNew = false;
  if (lo) *lo = lowest;
  if (hi) *hi = highest;
  if (conf) *conf = records[c].confidence[1];
  return true;
}

bool CClassifierService::GetSceneClassConfidenceforAWB(unsigned long c, float* lo, float* hi, float* confA,
                                                       float* confB, bool* isNew) {
  if (!awbUse || c >= kChannels) return false;
  if (isNew) *isNew = awbNew;
  if (!awbNew) return true;
  if (lo) *lo = lowest;
  if (hi) *hi = highest;
  if (confA) *confA = records[c].confidence[9];
  if (confB) *confB = records[c].confidence[4];
  awbNew = false;
  return true;
}
