/*
 * Serves fixed answers for both dummies and runs the core's frame clock. Queries read the row that
 * ConfigSet last loaded from the table given at construction. In the core, the one-shot timer
 * signals sema_, the task wakes, and Step signals one frame edge and arms the timer for the next,
 * so the clock runs only while each step re-arms it. StreamingStart begins that chain and
 * StreamingStop breaks it through the shared mStreaming flag and phase_. Create must be used to
 * obtain a core, since the constructor alone leaves it without kernel objects.
 */
#include "camera/dummy_sensor.h"

#include <cstring>

#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

// Rows 0 and 1 bin 2 x 2 at 2 frames a second at most; row 2 is the full
// 4032 x 3024 at 29.97. The placeholder's row 0 is 672 x 512, the core's
// 640 x 480.
constexpr sCImageSensorConfig Row0(uint16_t width, uint16_t height) {
  // Rates count in 1/256 frame a second: 512 here is 2.0, and 7672 in row 2 is 29.97.
  return {0x3650, width, height, 1, 1, 0, 1, 512, 256, 2348, 3264, 7663872, 0, 16, 2, 0, 0, 0, 18, 1};
}
constexpr sCImageSensorConfig kRow1 = {0x3650, 1280, 960, 1, 1, 0, 1, 512, 256, 4696, 6528, 15327744, 0, 16, 2, 0, 0, 0, 18, 1};
constexpr sCImageSensorConfig kRow2 = {0xBEEF, 4032, 3024, 0, 0, 0, 1, 7672, 256, 4416, 5124, 678857143, 1, 64, 21, 3, 32, 0, 1320, 1};

constexpr sCImageSensorConfig kPlaceholderTable[CImageSensorDummyBase::kConfigs] = {Row0(672, 512), kRow1, kRow2};
constexpr sCImageSensorConfig kCoreTable[CImageSensorDummyBase::kConfigs] = {Row0(640, 480), kRow1, kRow2};

}  // namespace

CImageSensorDummyBase::CImageSensorDummyBase(char const* name, CObject* parent, bool fake,
                                             sCImageSensorConfig const* table)
    : CImageSensor(name, parent, nullptr, nullptr, kChipNumber, nullptr, fake), table_(table) {
  // Index 0 is selected without loading row 0: the line length stays 640 (83.5 us a line) until
  // ConfigSet(0) makes it 2348 (306.4 us).
  mConfigIndex = 0;
  mLineLength = 640;
  mFrameLength = 480;
  mPixelClock = 7663872;
  mLineTimeUs = 640.0f * 1000000.0f / 7663872.0f;
  mTestPatternCount = 0;
  mConfigCount = kConfigs;
}

uint32_t CImageSensorDummyBase::ConfigSet(unsigned long index) {
  // Refused before any write, so a bad index leaves the current configuration whole.
  if (index >= kConfigs) return 1;
  sCImageSensorConfig const& c = table_[index];
  mConfigIndex = static_cast<int16_t>(index);
  mLineLength = static_cast<uint16_t>(c.lineLength);
  mPixelClock = c.pixelClock;
  mFrameLength = c.frameLength;
  mLineTimeUs = static_cast<float>(c.lineLength) * 1000000.0f / static_cast<float>(c.pixelClock);
  return 0;
}

sCImageSensorConfig const* CImageSensorDummyBase::ConfigGet(unsigned long index) const {
  return index < kConfigs ? &table_[index] : nullptr;
}

uint32_t CImageSensorDummyBase::InfoGet(sCImageSensorInfo* info) const {
  if (!info) return 1;
  std::memset(info, 0, sizeof *info);
  info->deviceAddress = kChipNumber;
  info->i2cClock = 400000;
  info->testPatterns = mTestPatternCount;
  info->interface = 2;
  info->constant2048 = 2048;
  info->longestFrameUs = 0;
  if (mpModuleInfo) info->module = *mpModuleInfo;
  info->chipWord = 0xFFFFFFFF;
  return 0;
}

uint32_t CImageSensorDummyBase::SensorAnalogGainQuery(uint16_t& gain) {
  if (gain < 256) gain = 256;
  return 0;
}

CImageSensorDummy::CImageSensorDummy(char const* name, CObject* parent)
    : CImageSensorDummyBase(name, parent, true, kPlaceholderTable) {}

CImageSensor* CImageSensorDummy::IsFakeAttached(CSMBusController*, char const* name, CObject* parent,
                                               sSensorModuleDeviceData const* module, uint8_t, uint32_t sensorId) {
  if (!FakeProbeAccepts(module, kChipNumber, sensorId)) return nullptr;
  return new CImageSensorDummy(name, parent);
}

uint32_t CImageSensorDummy::StreamingStart() {
  mStreaming = true;
  return 0;
}

uint32_t CImageSensorDummy::StreamingStop() {
  mStreaming = false;
  return 0;
}

// Passing false keeps the base from making a further core for this one.
CImageSensorDummyCore::CImageSensorDummyCore(char const* name, CObject* parent)
    : CImageSensorDummyBase(name, parent, false, kCoreTable) {}

CImageSensorDummyCore* CImageSensorDummyCore::Create(char const* name, CObject* parent) {
  auto* core = new CImageSensorDummyCore(name, parent);
  if (core && !core->Acquire()) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__,
                   "%s: no kernel objects left (semaphore %ld, timer %s, signal %s, task %ld)\n", name,
                   static_cast<long>(core->sema_), core->timer_ ? "yes" : "no", core->signal_ ? "yes" : "no",
                   static_cast<long>(core->task_));
    // The destructor gives back whichever objects were acquired, so a partial failure leaks
    // nothing from the pools.
    delete core;
    return nullptr;
  }
  return core;
}

bool CImageSensorDummyCore::Acquire() {
  if (CSemaphorePool::instance) sema_ = static_cast<SEMA>(CSemaphorePool::instance->ObjectAcquire());
  if (CTimerPool::instance) timer_ = CTimerPool::instance->Acquire();
  if (CSignalPool::instance) signal_ = CSignalPool::instance->Acquire();
  if (!sema_ || !timer_ || !signal_) return false;
  // The task comes last because it waits on sema_ as soon as it runs.
  if (CTaskPool::instance)
    task_ = CTaskPool::instance->Spawn(Name(), kPriority, kStack, &CImageSensorDummyCore::TaskEntry, this, false);
  return task_ != 0;
}

CImageSensorDummyCore::~CImageSensorDummyCore() {
  mStreaming = false;
  // Users go before what they use: the timer must stop signalling and the task must stop waiting
  // before the semaphore returns to the pool, where another owner may take it.
  if (timer_) KS_stop_timer(timer_);
  if (task_ && CTaskPool::instance) CTaskPool::instance->Terminate(task_);
  if (timer_ && CTimerPool::instance) CTimerPool::instance->Return(timer_);
  if (sema_ && CSemaphorePool::instance) CSemaphorePool::instance->Return(sema_);
  if (signal_ && CSignalPool::instance) CSignalPool::instance->Return();
}

void CImageSensorDummyCore::AttachSema(long sof, long eof1, long eof2) {
  sof_ = sof;
  eof1_ = eof1;
  eof2_ = eof2;
}

uint32_t CImageSensorDummyCore::StreamingStart() {
  // An even phase means the next step opens a frame, an odd one that a frame is open.
  phase_ = 0;
  mStreaming = true;
  KS_start_timer(timer_, kFirstFrameMs, 0, sema_);
  return 0;
}

uint32_t CImageSensorDummyCore::StreamingStop() {
  // Cleared before the wait, so a task woken meanwhile takes no step and cannot arm the timer
  // again.
  mStreaming = false;
  KS_stop_timer(timer_);
  KS_delay(0, kStopWaitMs);
  if (phase_ & 1) {
    Signal(eof1_);
    Signal(eof2_);
    // The frame is closed: a second stop signals nothing.
    ++phase_;
  }
  return 0;
}

void CImageSensorDummyCore::TaskEntry() {
  static_cast<CImageSensorDummyCore*>(KS_inqtask_arg(0))->Task();
}

void CImageSensorDummyCore::Task() {
  for (;;) {
    KS_wait(sema_);
    // A wake after a stop is consumed here without effect.
    if (mStreaming) Step();
  }
}

void CImageSensorDummyCore::Step() {
  if (mConfigIndex < 0 || static_cast<unsigned long>(mConfigIndex) >= kConfigs) return;
  if (phase_ & 1) {
    Signal(eof1_);
    Signal(eof2_);
    KS_start_timer(timer_, kBlankingMs, 0, sema_);
  } else {
    // Read at each frame start, so a ConfigSet during an open frame changes the length from the
    // next frame on.
    uint16_t const rate = ConfigGet(static_cast<unsigned long>(mConfigIndex))->maxFrameRate;
    float const periodMs = 256000.0f / static_cast<float>(rate);
    // Truncated to whole milliseconds: 7672 gives 33.37 - 3 = 30.37, so 30, and frames start 33 ms
    // apart.
    int body = static_cast<int>(periodMs - static_cast<float>(kBlankingMs));
    // Rates above 64000 (a period under 4 ms) would otherwise give a zero count.
    if (body < 1) body = 1;
    Signal(sof_);
    KS_start_timer(timer_, body, 0, sema_);
  }
  ++phase_;
}

void CImageSensorDummyCore::Signal(long sema) const {
  // A zero handle, as before AttachSema, is skipped.
  if (sema) KS_signal(static_cast<SEMA>(sema));
}
