#include "durlo/sys_util.h"

#include <cstring>

#include "durlo/config_drv.h"
#include "durlo/port.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {
constexpr char kSysUtil[] = "./durlo/common/misc/SysUtil";
constexpr char kProfile[] = "./durlo/common/misc/CProfileUtility";

uint32_t Unsupported(char const* text, int line) {
  CLogger::Error("ERR: ", kSysUtil, static_cast<unsigned long>(line), "%s", text);
  DurloCheck(false, kSysUtil, line + 1, "0");
  return 0xFFFFFFFF;
}
}  // namespace

uint32_t IspTimestampFrequency() { return CConfigDrv::Instance(nullptr)->IspTimestampFrequency(); }

uint64_t IspTimeCodeGet() {
  uint32_t low = 0, high = 0;
  CConfigDrv::Instance(nullptr)->TimeCodeGet(&low, &high);
  return uint64_t{high} << 32 | low;
}

uint32_t ClockToMicroSecondConvert(uint32_t ticks) {
  return CConfigDrv::Instance(nullptr)->ClockToMicroSecondConvert(ticks);
}

eChipRevision ChipRevGet() {
  const uint32_t first = soc::Read32(DurloDeviceAddress(kNuvoChipIdRegister, 8));
  const uint32_t family = soc::Read32(DurloDeviceAddress(kNuvoChipIdRegister, 8)) >> 16;
  switch (family) {
    case 8:
    case 9:
    case 12:
      return kChipRev0;
    case 11:
    case 17:
      return (first & 0xFFFF0000u) != 0x00110000u ? kChipRev1 : kChipRev0;
    default:
      return static_cast<eChipRevision>(Unsupported("Pre-Oxwen is not supported !!!", 200));
  }
}

eChipId ChipIDGet() {
  switch (soc::Read32(DurloDeviceAddress(kNuvoChipIdRegister, 8)) >> 16) {
    case 8:
      return kChipId9;
    case 9:
      return kChipId11;
    case 11:
    case 17:
      return kChipId10;
    case 12:
      return kChipId12;
    default:
      return static_cast<eChipId>(Unsupported("Pre-Oxwen is not supported !!!", 200));
  }
}

eNuvoVersionID NuvoVersionGet() {
  static constexpr uint32_t kVersions[] = {0x00111001, 0x000B12EB, 0x000B2007, 0x00094007, 0x00094209, 0x000C103D};
  const uint32_t value = soc::Read32(DurloDeviceAddress(kNuvoChipIdRegister, 8));
  for (uint32_t v = 0; v < sizeof(kVersions) / sizeof(kVersions[0]); ++v) {
    if (kVersions[v] == value) return static_cast<eNuvoVersionID>(v);
  }
  return static_cast<eNuvoVersionID>(Unsupported("Pre-Treslo is not supported !!!", 236));
}

CTimeProfiler* CTimeProfiler::instance = nullptr;

CTimeProfiler::CTimeProfiler(Entry* entries, int capacity)
    : mutex_(DurloMutexAcquire()), entries_(entries), capacity_(capacity > 0 ? capacity : 1) {}

CTimeProfiler::~CTimeProfiler() { DurloMutexReturn(mutex_); }

void CTimeProfiler::ProfilingBegin() {
  if (active_ != 0) return;
  DurloLocked lock(mutex_);
  startTime_ = static_cast<uint32_t>(IspTimeCodeGet());
  writeIndex_ = startIndex_ = 0;
  active_ = 1;
}

void CTimeProfiler::ProfilingEnd() {
  if (active_ != 1) return;
  DurloLocked lock(mutex_);
  endTime_ = static_cast<uint32_t>(IspTimeCodeGet());
  active_ = 0;
}

void CTimeProfiler::Profiling(char const* name) { Profiling(name, static_cast<uint32_t>(IspTimeCodeGet())); }

void CTimeProfiler::Profiling(char const* name, uint32_t time) {
  if (active_ != 1) return;
  DurloLocked lock(mutex_);
  Entry& e = entries_[writeIndex_];
  e.time = time;
  strncpy(e.name, name, sizeof(e.name) - 1);
  e.name[sizeof(e.name) - 1] = 0;
  const uint32_t cap = static_cast<uint32_t>(capacity_);
  writeIndex_ = writeIndex_ + 1 == cap ? 0 : writeIndex_ + 1;
  if (writeIndex_ == startIndex_) {
    startIndex_ = startIndex_ + 1 == cap ? 0 : startIndex_ + 1;
    startTime_ = entries_[startIndex_].time;
  }
}

void CTimeProfiler::Show(int (*out)(char const*, ...)) const {
  const uint32_t cap = static_cast<uint32_t>(capacity_);
  auto span = [](uint32_t later, uint32_t earlier) {
    return later > earlier ? later - earlier : later + (0xFFFFFFFFu - earlier);
  };
  out("  Profiling: start #%d (%#x) end #%d (%#x)\n", startIndex_, startTime_, writeIndex_, endTime_);
  for (uint32_t i = startIndex_; i != writeIndex_; i = i + 1 == cap ? 0 : i + 1) {
    const Entry& e = entries_[i];
    const Entry& prev = entries_[i == 0 ? cap - 1 : i - 1];
    const uint32_t diff = span(e.time, startTime_);
    const uint32_t delta = span(e.time, prev.time);
    out("  %s @ %#x, diff: %#x, microsecond: %d, delta: %d\n", e.name, e.time, diff,
        ClockToMicroSecondConvert(diff), ClockToMicroSecondConvert(delta));
  }
}

CProfileUtility::CProfileUtility(char const** names, uint32_t numNodes)
    : mutex_(nullptr), names_(names), numNodes_(numNodes) {
  DurloCheck(numNodes < kMaxNodeNum, kProfile, 24, "numNodes < kMaxNodeNum");
  mutex_ = DurloMutexAcquire();
  DurloCheck(mutex_ != nullptr || durloPort().mutexAcquire == nullptr, kProfile, 30, "mutex_ != (RESOURCE) 0");
}

CProfileUtility::~CProfileUtility() { DurloMutexReturn(mutex_); }

int CProfileUtility::startNode(uint32_t i) {
  if (i >= kMaxNodeNum) return -1;
  DurloLocked lock(mutex_);
  nodes_[i].flags |= 3;
  nodes_[i].start = IspTimeCodeGet();
  current_ = static_cast<int>(i);
  return 0;
}

int CProfileUtility::stopNode(uint32_t i) {
  if (i >= kMaxNodeNum) return -1;
  DurloLocked lock(mutex_);
  const uint64_t now = IspTimeCodeGet();
  nodes_[i].ticks += now - nodes_[i].start;
  nodes_[i].count += 1;
  nodes_[i].flags &= static_cast<uint8_t>(~1u);
  return 0;
}
