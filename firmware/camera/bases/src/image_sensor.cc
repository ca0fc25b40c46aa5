/*
 * Holds the behaviour that camera sensor drivers share: register writes over an I2C bus
 * controller, exposure and frame timing, module NVM access, defect lists, link AUX transfers and
 * the test patterns and strobe of Sony chips. Direct writes go to the bus at once, while queued
 * ones gather in the bus controller until Flush triggers them, so registers that belong together
 * are queued first and flushed once. ConfigTimingTake copies a configuration's line length, frame
 * length and pixel clock into members, and the timing methods work from those or from the
 * configuration behind mConfigIndex. The bus methods answer 0 for success. Register writes also
 * pass through a ring log that EventDump prints.
 */
#include "camera/image_sensor.h"

#include <cstring>
#include <initializer_list>

#include "bsp/cache.h"
#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "camera/dummy_sensor.h"
#include "camera/nvm_formats.h"
#include "camera/pdaf_geometry.h"
#include "camera/pdaf_sensor.h"
#include "camera/strobe_driver.h"
#include "camera/system_utilities.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"

namespace {

// The event type's value is the index into this table, so its order has to match evtType.
// EventDump skips types above kEvtI2CMisc before it looks a name up.
char const* const kEventNames[] = {"RVSync", "FVSync", "DmaDone", "SourceGo", "Misc_Signal", "I2C_Write", "I2C_Misc"};

}  // namespace

// Both buffers come zeroed, and either allocation may fail without stopping construction. That is
// why EventLog, EventDump, Info and InfoRecordFill test their pointer before use.
CImageSensor::CImageSensor(char const* name, CObject* parent, void* registerBlock, CSMBusController* bus,
                           uint16_t i2cAddress, sSensorModuleDeviceData const* moduleData, bool fake)
    : CDeviceDriverPeripheral(name, parent, registerBlock),
      mpBus(bus),
      mI2CAddress(i2cAddress),
      mpModuleData(moduleData),
      mFakeSensor(fake) {
  busController = defaultBusController = bus;
  // Every rail starts as unassigned. PowerRailUpdate later replaces the whole table, never single
  // lines.
  for (uint16_t& line : mPowerRails.lines) line = sPowerRailInfo::kNoLine;
  mStreamInfo[0].enabled = 1;
  mEventLog = static_cast<sSensorEventLogEntry*>(_yombleCalloc(kEventCapacity, sizeof(sSensorEventLogEntry)));
  mpModuleInfo = static_cast<sCImageSensorModuleInfo*>(_yombleCalloc(1, sizeof(sCImageSensorModuleInfo)));
  // The simulated core exists for a fake sensor; StreamingStartSimulate, StreamingStopSimulate and
  // AttachSema do nothing when the pointer is null.
  if (fake) mpFakeCore = CImageSensorDummyCore::Create("fakeSensorCore", this);
}

CImageSensor::~CImageSensor() {
  delete mpFakeCore;
  // Cleared before Standby runs, so that nothing called from there can reach the deleted core.
  mpFakeCore = nullptr;
  // The qualified name states what holds in a destructor anyway: derived parts are gone and this
  // class's own Standby is the one that runs. It comes before the frees, so a write logged on the
  // way still finds a live event log.
  CImageSensor::Standby(true);
  _yombleFree(nvmData);
  nvmData = nullptr;
  _yombleFree(mpModuleInfo);
  _yombleFree(mEventLog);
  _yombleFree(mStaging);
}

// Replaces the NVM buffer with a zeroed one and fills it from the module's stored image, if there
// is one. A size of 0 still allocates one byte, so a non-null nvmData means success while
// nvmDataSize stays 0 and readers get nothing. Pointers into the old buffer are dead after this
// call.
bool CImageSensor::NvmImageCreate(uint32_t size) {
  _yombleFree(nvmData);
  nvmData = static_cast<uint8_t*>(_yombleCalloc(size ? size : 1, 1));
  nvmDataSize = nvmData ? size : 0;
  if (!nvmData || !mpModuleData) return nvmData != nullptr;
  // The shorter of the two lengths is copied: an image of 4096 bytes in a buffer of 8192 leaves
  // the upper half zero, and a longer image is cut.
  uint32_t const n = mpModuleData->imageLength < size ? mpModuleData->imageLength : size;
  std::memcpy(nvmData, mpModuleData->image, n);
  return true;
}

int CImageSensor::Info() const {
  int n = CDeviceDriver::Info();
  tOutputter const out = Outputter();
  n += out("  I2C: %p\n", static_cast<void*>(mpBus));
  n += out("  Main Clock: %d\n", static_cast<int>(mPixelClock));
  n += out("  TotalH: %d, microsecondPerHLine (us) %f\n", mLineLength, static_cast<double>(LineTimeGet()));
  n += out("  TotalV: %d, OneFrameTime (us) %f\n", static_cast<int>(mFrameLength), static_cast<double>(FrameTimeGet()));
  n += out("  ReadOutTime (us): %f, VBlank (us) %f \n", static_cast<double>(ReadOutTimeGet()),
           static_cast<double>(FrameTimeGet() - ReadOutTimeGet()));
  // Multiplied as double because the product of line and frame length can outgrow 32 bits. A clock
  // of 600,000,000 with 5000 by 4000 gives 30 frames a second; a product of zero prints 0 instead
  // of dividing.
  double const lines = static_cast<double>(mLineLength) * mFrameLength;
  n += out("  Frame rate %f, Sensor Temperature %d\n", lines > 0 ? mPixelClock / lines : 0.0, mTemperature);
  n += out("  NVM data size: %d\n", static_cast<int>(nvmDataSize));
  n += out("  numTestPatterns %d\n", static_cast<int>(TestPatternCountGet()));
  if (mpModuleInfo) {
    if (mpModuleInfo->actuatorFlag) n += out("  Actuator Id: %d\n", mpModuleInfo->actuator);
    if (mpModuleInfo->lensFlag) n += out("  Lens Id: %d\n", mpModuleInfo->lens);
    if (mpModuleInfo->irFilterFlag) n += out("  IRFilter Id: %d\n", mpModuleInfo->irFilter);
  }
  return n;
}

void CImageSensor::PowerRailUpdate(sPowerRailInfo const* rails) {
  if (rails) mPowerRails = *rails;
}

// Counts how many pairs from k on have consecutive register addresses, up to kBurstMax. Addresses
// 0x0100, 0x0101, 0x0102, 0x0200 give 3 from k = 0 and 1 from k = 3. The answer is at least 1
// without a look at count, so k must be below count.
unsigned long CImageSensor::BurstLength(uint16_t const* pairs, unsigned long k, unsigned long count) {
  unsigned long n = 1;
  while (n < kBurstMax && k + n < count && pairs[2 * (k + n)] == static_cast<uint16_t>(pairs[2 * k] + n)) ++n;
  return n;
}

// Lays out one bus packet: two address bytes, then one byte for each pair of the run. out must
// have room for 2 + kBurstMax bytes. Only the low byte of a pair's value is sent. The result is
// how many pairs the caller has to step over.
unsigned long CImageSensor::PackBurst(uint16_t const* pairs, unsigned long k, unsigned long count, uint8_t* out) {
  unsigned long const n = BurstLength(pairs, k, count);
  RegBytes(pairs[2 * k], out);
  for (unsigned long i = 0; i < n; ++i) out[2 + i] = static_cast<uint8_t>(pairs[2 * (k + i) + 1]);
  return n;
}

// Sends a register table directly, joining neighbouring addresses into bursts. It addresses the
// chip by mI2CAddress, whereas the single-register methods use mDeviceAddress.
void CImageSensor::sendSensorConfig(unsigned long count, uint16_t const* pairs) {
  if (!pairs) return;
  for (unsigned long k = 0; k < count;) {
    uint8_t packet[2 + kBurstMax];
    unsigned long const n = PackBurst(pairs, k, count, packet);
    if (mpBus) mpBus->Write(mI2CAddress, packet, 2, packet + 2, n, kDefaultTimeout);
    // One log entry stands for the whole burst and shows its first register and value, so a dump
    // lists fewer writes than the table has pairs.
    EventLog(kEvtI2CWrite, pairs[2 * k], packet[2]);
    k += n;
  }
}

// Queues a register table in bursts and then triggers the queue once. With null pairs nothing is
// added, but the flush still takes place. Without a bus, or without memory for the packets, it
// returns 1 before anything is queued.
uint32_t CImageSensor::sendSensorConfigQueued(unsigned long count, uint16_t* pairs) {
  if (!mpBus) return 1;
  // Each burst of n pairs is 2 + n bytes on the wire: 3 x count covers all.
  unsigned long const need = 3 * count;
  // The staging buffer grows on demand and is kept for later calls until the destructor frees it.
  // After a failed allocation its size is 0, so the next call tries again.
  if (pairs && need > mStagingSize) {
    _yombleFree(mStaging);
    mStaging = static_cast<uint8_t*>(_yombleMalloc(need));
    mStagingSize = mStaging ? need : 0;
    if (!mStaging) return 1;
  }
  // A burst the bus does not take ends the list; what was queued is still
  // flushed, so that nothing of it waits for another driver's flush, and
  // the refusal is the answer.
  uint32_t refused = 0;
  // Each burst gets its own stretch of the staging buffer, so packing the next one does not
  // overwrite bytes already handed to the queue.
  unsigned long at = 0;
  for (unsigned long k = 0; pairs && k < count && refused == 0;) {
    uint8_t* const packet = mStaging + at;
    unsigned long const n = PackBurst(pairs, k, count, packet);
    refused = static_cast<uint32_t>(mpBus->EnqueueWrite(mI2CAddress, packet, 2, packet + 2, n, kDefaultTimeout));
    // Only a burst the queue accepted is logged, unlike in sendSensorConfig, which logs without
    // looking at the bus status.
    if (refused == 0) EventLog(kEvtI2CWrite, pairs[2 * k], packet[2]);
    at += 2 + n;
    k += n;
  }
  uint32_t const flushed = Flush(true, kSensorUpdateConfig);
  return refused ? refused : flushed;
}

// Writes one byte at once, bypassing the queue. The event is logged before the bus is tested, so a
// sensor without a bus still shows it in the dump while the caller gets 1. mWritesUnlogged
// silences the log for this and the other single-register writes.
uint32_t CImageSensor::RegOneByteUpdate(uint16_t reg, uint8_t value, uint32_t timeout) {
  if (!mWritesUnlogged) EventLog(kEvtI2CWrite, reg, value);
  return mpBus ? static_cast<uint32_t>(mpBus->Write(mDeviceAddress, reg, value, timeout)) : 1;
}

uint32_t CImageSensor::RegOneWordUpdate(uint16_t reg, uint16_t value, uint32_t timeout) {
  if (!mWritesUnlogged) EventLog(kEvtI2CWrite, reg, value);
  return mpBus ? static_cast<uint32_t>(mpBus->Write(mDeviceAddress, reg, value, timeout)) : 1;
}

// Adds a write to the bus queue; the chip sees it after a Flush. The unnamed last argument is
// ignored here, so the update type that counts is the one given to Flush. The 2 and 1 in the call
// are the byte widths of the register address and the value.
uint32_t CImageSensor::OneByteUpdateQueue(uint16_t reg, uint8_t value, uint32_t) {
  if (!mWritesUnlogged) EventLog(kEvtI2CWrite, reg, value);
  return mpBus ? static_cast<uint32_t>(mpBus->EnqueueQuickWrite(mDeviceAddress, reg, 2, value, 1, kDefaultTimeout)) : 1;
}

uint32_t CImageSensor::OneWordUpdateQueue(uint16_t reg, uint16_t value, uint32_t) {
  if (!mWritesUnlogged) EventLog(kEvtI2CWrite, reg, value);
  return mpBus ? static_cast<uint32_t>(mpBus->EnqueueQuickWrite(mDeviceAddress, reg, 2, value, 2, kDefaultTimeout)) : 1;
}

// Only the low 24 bits are used, both in the log and on the bus: 0x01234567 is sent as 0x234567.
// Callers that must not wrap have to limit the value first.
uint32_t CImageSensor::TripleBytesUpdateQueue(uint16_t reg, uint32_t value, uint32_t) {
  if (!mWritesUnlogged) EventLog(kEvtI2CWrite, reg, value & 0xFFFFFF);
  return mpBus ? static_cast<uint32_t>(
                     mpBus->EnqueueQuickWrite(mDeviceAddress, reg, 2, value & 0xFFFFFF, 3, kDefaultTimeout))
               : 1;
}

// Writes the table pair by pair in its own order, with no bursts, for sequences in which each
// register is to be a transfer of its own.
void CImageSensor::sendInit(unsigned long count, uint16_t const* pairs) {
  for (unsigned long k = 0; pairs && k < count; ++k)
    RegOneByteUpdate(pairs[2 * k], static_cast<uint8_t>(pairs[2 * k + 1]));
}

// Triggers what has been queued on the bus controller. The update type is cast straight to the
// bus's own enum, so the two enums have to keep equal values.
uint32_t CImageSensor::Flush(bool timed, eImageSensorUpdateType type) {
  if (!mpBus) return 1;
  return static_cast<uint32_t>(mpBus->Trigger(timed, static_cast<eDeviceI2CUpdateType>(type), 0));
}

// Reads n consecutive bytes starting at reg into out, which must hold them. Without a bus it
// returns 1 and leaves out untouched, so callers preset their buffers.
uint32_t CImageSensor::RegRead(uint16_t reg, uint8_t* out, uint32_t n) {
  if (!mpBus) return 1;
  uint8_t address[2];
  RegBytes(reg, address);
  return static_cast<uint32_t>(mpBus->Read(mDeviceAddress, address, 2, out, n, kDefaultTimeout));
}

// Sends a gain code only when it differs from the last one sent. A bytes value of 1 writes a
// single byte and any other value writes a word.
uint32_t CImageSensor::AnalogGainCodeSend(uint16_t reg, uint32_t code, uint32_t bytes) {
  if (code == mAnalogGainCode) return 0;
  uint32_t status = bytes == 1 ? OneByteUpdateQueue(reg, static_cast<uint8_t>(code), kSensorUpdateAnalogGain)
                               : OneWordUpdateQueue(reg, static_cast<uint16_t>(code), kSensorUpdateAnalogGain);
  if (status == 0) status = Flush(true, kSensorUpdateAnalogGain);
  // Remembered only after both the queueing and the flush succeeded. Stored earlier, a failed
  // update would look done and the same code would never be sent again.
  if (status == 0) mAnalogGainCode = code;
  return status;
}

// Turns an exposure in pixel clocks into whole lines that are a multiple of step. With 5000 clocks
// a line, a fine part of 500 and an exposure of 1,000,500 it gets 200 lines; a frame of 150 lines
// with a margin of 10 cuts that to 140, which step 4 leaves as it is.
uint32_t CImageSensor::CoarseIntegrationLines(uint32_t exposure, uint32_t frameLength, uint32_t step) const {
  uint32_t const config = mConfigIndex >= 0 ? static_cast<uint32_t>(mConfigIndex) : 0;
  if (step == 0) step = 1;
  // The minimum is rounded up to the step so that it is itself a legal value: 3 lines with step 4
  // become 4.
  int64_t const minimum = (int64_t{coarseIntLinesMinGet(config)} + step - 1) / step * step;
  int64_t const fine = FineIntegrationGet(config);
  // Signed 64-bit arithmetic, because an exposure below the fine part, or a frame shorter than the
  // margin further down, gives a negative number that the minimum then replaces.
  int64_t lines = mLineLength ? (int64_t{exposure} - fine) / mLineLength : 0;
  int64_t const longest = int64_t{frameLength} - mIntegrationMargin;
  if (lines > longest) lines = longest;
  lines = lines / step * step;
  // Applied last, so the chip's minimum wins even over the limit set by the frame length.
  if (lines < minimum) lines = minimum;
  return static_cast<uint32_t>(lines > 0xFFFFFFFF ? 0xFFFFFFFF : lines);
}

// Queues frame length and exposure and triggers them together, so that they leave in one flush. A
// refused step skips the rest, and mFrameLength changes only on full success; the timing methods
// therefore keep describing the last frame length that was sent.
uint32_t CImageSensor::ExposureWithFrameLengthSend(uint16_t exposureReg, uint32_t lines, uint16_t frameLengthReg,
                                                   uint32_t frameLength) {
  uint32_t status =
      OneWordUpdateQueue(frameLengthReg, static_cast<uint16_t>(frameLength), kSensorUpdateExposureFrameLength);
  if (status == 0) status = OneWordUpdateQueue(exposureReg, static_cast<uint16_t>(lines), kSensorUpdateExposureFrameLength);
  if (status == 0) status = Flush(true, kSensorUpdateExposureFrameLength);
  if (status == 0) mFrameLength = frameLength;
  return status;
}

// Gives the image bytes that really lie inside the mapping, or -1 if not even the header fits. The
// size is tested before imageLength is read, because that field sits in the mapping too. A length
// that claims more than the room behind the header is cut to that room.
int64_t CImageSensor::ModuleImageBytes(sSensorModuleDeviceData const* module, uint64_t mappedSize) {
  if (!module || mappedSize < sSensorModuleDeviceData::kHeader) return -1;
  uint64_t const room = mappedSize - sSensorModuleDeviceData::kHeader;
  return static_cast<int64_t>(module->imageLength < room ? module->imageLength : room);
}

// Debug levels 190 and 191 switch the sync mode to 1 and 0. The result tells the caller whether
// the level was meant for this method, so other levels can be handled elsewhere.
bool CImageSensor::SyncModeDebugLevel(int level, char const* who) {
  if (level != 190 && level != 191) return false;
  mSyncMode = level == 190 ? 1 : 0;
  Outputter()("%s: SyncMode %d\n", who ? who : Name(), static_cast<int>(mSyncMode));
  return true;
}

uint32_t CImageSensor::MultiDeviceSyncQueue(uint32_t pulse) {
  // These starting values are what gets written when the sensor is neither master nor slave.
  uint8_t r108 = 0, r109 = 0, r4125 = 0, r4126 = 0x0F;
  uint32_t offset = 0;
  bool write4126 = true;
  if (mSyncMode == kSyncMaster) {
    // The master alone carries the pulse position as its offset; in the other modes the offset
    // register gets 0.
    r108 = 0x02, r109 = 0x01, offset = pulse, r4125 = 0x01, r4126 = 0x0E;
  } else if (mSyncMode == kSyncSlave || mSyncMode == kSyncSlaveAlt) {
    // A slave leaves register 0x4126 as it is, so whatever was written there before stays in
    // force.
    r108 = 0x03, write4126 = false;
  }
  OneByteUpdateQueue(0x0108, r108, kSensorUpdateConfig);
  OneByteUpdateQueue(0x0109, r109, kSensorUpdateConfig);
  TripleBytesUpdateQueue(0x0151, offset, kSensorUpdateConfig);
  OneByteUpdateQueue(0x4125, r4125, kSensorUpdateConfig);
  if (write4126) OneByteUpdateQueue(0x4126, r4126, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

// Makes a configuration current. An unknown index returns false with all timing members unchanged.
// Line length, frame length, clock and line time are set together here because the frame, readout
// and strobe calculations combine them.
bool CImageSensor::ConfigTimingTake(unsigned long index) {
  sCImageSensorConfig const* c = ConfigGet(index);
  if (!c) return false;
  mConfigIndex = static_cast<int16_t>(index);
  mLineLength = static_cast<uint16_t>(c->lineLength);
  mFrameLength = c->frameLength;
  mPixelClock = c->pixelClock;
  // Microseconds a line: 5000 clocks at 500,000,000 Hz are 10. A zero clock gives 0, which
  // SonyLinkFlashOutPulseQueue takes as unknown timing.
  mLineTimeUs = mPixelClock ? static_cast<float>(mLineLength) * 1000000.0f / static_cast<float>(mPixelClock) : 0;
  return true;
}

// Expresses an exposure in sixteenths of a line, using whole lines only. An exposure of 50,000 at
// 5000 clocks a line is 10 lines, so 160. Anything shorter than a line gives 16, which is one full
// line, unless max is smaller.
uint32_t CImageSensor::SixteenthsOfALine(uint32_t exposure, uint32_t lineLength, uint32_t frameLength,
                                         uint32_t margin, uint32_t max) {
  int64_t limit = int64_t{frameLength} - margin;
  // Keeps at least one line when the margin is as long as the frame or longer.
  if (limit < 1) limit = 1;
  int64_t lines = lineLength ? exposure / lineLength : 0;
  if (lines > limit) lines = limit;
  uint64_t const value = lines ? static_cast<uint64_t>(lines) * 16 : 16;
  return value > max ? max : static_cast<uint32_t>(value);
}

// Works out the frame length for a frame rate given in 1/256 frames a second. For 30 fps, which is
// 7680, a clock of 600,000,000 and 5000 clocks a line it computes 600,000,000 x 256 / (5000 x
// 7680) = 4000 lines. The product needs 64 bits.
uint32_t CImageSensor::FrameLengthForRate(uint16_t fps, uint16_t* rate) const {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  if (!c) return 0;
  uint16_t r = fps < c->minFrameRate ? c->minFrameRate : fps > c->maxFrameRate ? c->maxFrameRate : fps;
  // Reports the rate after clamping to the configuration's range, so the caller learns what it
  // really gets. It is set even if 0 is returned below for a zero rate or line length.
  if (rate) *rate = r;
  if (r == 0 || mLineLength == 0) return 0;
  return static_cast<uint32_t>(uint64_t{mPixelClock} * 256 / (uint64_t{mLineLength} * r));
}

// A simulated sensor is accepted when the module data asks for simulation, does not name another
// chip, and the requested id is this chip's.
bool CImageSensor::FakeProbeAccepts(sSensorModuleDeviceData const* module, uint32_t chip, uint32_t sensorId) {
  return module && module->simulated != 0 && !ModuleNamesOtherChip(module, chip) && sensorId == chip;
}

// A module sensorId of 0 names no chip and so raises no objection; missing module data does not
// either.
bool CImageSensor::ModuleNamesOtherChip(sSensorModuleDeviceData const* module, uint32_t chip) {
  return module && module->sensorId != 0 && module->sensorId != chip;
}

// Needs just a bus and an address, no state of a sensor object, so a chip can be looked for before
// its driver exists. Reads are limited to 1 to 8 bytes.
uint32_t CImageSensor::ProbeRead(CSMBusController* bus, uint16_t address, uint16_t reg, uint8_t* out, uint32_t n) {
  if (!bus || !out || n == 0 || n > 8) return 1;
  uint8_t sub[2];
  RegBytes(reg, sub);
  int const status = bus->Read(address, sub, 2, out, n, kDefaultTimeout);
  if (status != 0) bus->ErrorCountAdd(-1);  // an absent chip is no bus error
  return static_cast<uint32_t>(status);
}

// Checks an upload placed in shared memory and splits it into three lists of 3-byte records. The
// header holds four bytes that are not looked at here, then three 32-bit part lengths. out is
// cleared first, so a refused upload leaves no pointers behind.
uint32_t CImageSensor::BootUploadCheck(void const* sequence, uint32_t size, sBootUpload* out, char const* who) {
  auto refuse = [&](char const* why) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: boot upload at 0x%llx (%u bytes) refused: %s\n", who,
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(sequence)), size, why);
    return 1u;
  };
  if (!out) return 1;
  *out = {};
  if (!sequence) return refuse("no upload");
  if (size < kBootUploadHeader) return refuse("shorter than its header");
  if (size > kBootUploadMax) return refuse("larger than 1 MiB");
  // The range is checked before the cache call and the first read, as both would otherwise touch
  // memory outside the shared window.
  if (!IOProcessorRangeValid(reinterpret_cast<uintptr_t>(sequence), size)) return refuse("outside the shared window");
  auto const* bytes = static_cast<uint8_t const*>(sequence);
  // Drops cached copies, so that the bytes read next are the ones the host wrote to memory.
  yombleCacheInvalidate(bytes, size);
  // The lengths are read once: the host's memory may change under us.
  uint32_t length[3];
  std::memcpy(length, bytes + 4, sizeof length);
  uint64_t total = kBootUploadHeader;
  for (uint32_t const n : length) {
    // Bounding each length by the size and summing in 64 bits keeps huge lengths from wrapping
    // round to a small total that would pass the next test.
    if (n > size) return refuse("a part longer than the upload");
    total += n;
  }
  if (total > size) return refuse("its parts do not fit in it");
  uint32_t at = kBootUploadHeader;
  // Finds where each part starts: lengths of 30, 9 and 3 give 10, 3 and 1 records, beginning at 0,
  // 30 and 39 bytes after the header.
  for (int k = 0; k < 3; ++k) {
    out->records[k] = bytes + at;
    out->count[k] = length[k] / 3;
    at += 3 * out->count[k];
  }
  return 0;
}

// Copies a range of the sensor's NVM into the buffer, page by page through the chip's data window.
// The length is cut at the buffer's end, and an offset past it returns 1. The first bus error ends
// the read, and nvmData keeps the bytes read so far.
uint32_t CImageSensor::NvmPagesRead(uint32_t offset, uint32_t length, uint32_t readyPolls) {
  if (!nvmData || offset >= nvmDataSize) return 1;
  if (length > nvmDataSize - offset) length = nvmDataSize - offset;
  bool allReady = true, warned = false;
  auto select = [&](uint32_t page) {
    uint32_t s = RegOneByteUpdate(kNvmPage, static_cast<uint8_t>(page));
    if (s == 0) s = RegOneByteUpdate(kNvmStart, 1);
    uint8_t ready = 0;
    for (uint32_t poll = 0; s == 0 && poll < readyPolls; ++poll) {
      // Waits between polls but not before the first, so a page that is ready at once costs no
      // delay.
      if (poll) KS_delay(0, 1);
      s = RegRead(kNvmStatus, &ready, 1);
      if (ready & 1) break;
    }
    if (s != 0 || !(ready & 1)) {
      // A page that never reports ready is still read as long as the bus answers. The flag only
      // prevents the image from being marked as fully loaded.
      allReady = false;
      if (!warned)
        CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: NVM page %u not ready\n", Name(), page);
      warned = true;
    }
    return s;
  };
  uint32_t status = 0;
  // A read from the start that covers whole pages takes each page in one transfer; other ranges go
  // through the small steps below.
  if (offset == 0 && length % kNvmPageBytes == 0) {
    for (uint32_t p = 0; p * kNvmPageBytes < length && status == 0; ++p) {
      status = select(p);
      if (status == 0) status = RegRead(kNvmData, nvmData + p * kNvmPageBytes, kNvmPageBytes);
    }
  } else {
    // Up to four bytes a read, never across the page's end: a read that
    // starts off a four-byte step stays inside the 64-byte window, and the
    // next page is selected when the position enters it.
    uint32_t page = 0xFFFFFFFF;
    for (uint32_t at = offset; at < offset + length && status == 0;) {
      uint32_t const inPage = at % kNvmPageBytes;
      uint32_t n = offset + length - at;
      if (n > 4) n = 4;
      if (n > kNvmPageBytes - inPage) n = kNvmPageBytes - inPage;
      if (at / kNvmPageBytes != page) status = select(page = at / kNvmPageBytes);
      if (status == 0) status = RegRead(static_cast<uint16_t>(kNvmData + inPage), nvmData + at, n);
      at += n;
    }
  }
  // Set only by one successful read of the entire image with every page ready. From then on
  // NVMDataGet answers from memory unless told to read again.
  if (status == 0 && allReady && offset == 0 && length == nvmDataSize) mNvmLoaded = true;
  return status;
}

// The streaming flag is cleared even when the write fails. SonyLinkTestPatternSet depends on that
// flag to decide which patterns it may switch.
uint32_t CImageSensor::ModeSelectStandby() {
  uint32_t const s = RegOneByteUpdate(0x0100, 0x00);
  mStreaming = false;
  return s;
}

// Begins an AUX transfer through a block of registers: address at window + 0 to 2, command and
// length at + 3, status at + 4 to 6, ready at + 8 and data from + 0x10. The caller follows with
// AuxFinish. Failures leave their reason in mAuxFailure, and mAuxQuiet suppresses the messages.
uint32_t CImageSensor::AuxStart(uint16_t window, uint32_t address, uint32_t length, uint8_t command, char const* what) {
  mAuxFailure = kAuxOk;
  mAuxReady = 0;
  if (length == 0 || length > kAuxMax) return 0xFFFFFFFF;
  uint8_t ready = 0;
  bool const read = RegRead(static_cast<uint16_t>(window + 8), &ready, 1) == 0;
  mAuxReady = ready;
  if (!read || ready == 0) {
    mAuxFailure = kAuxNotReady;
    if (!mAuxQuiet) YOMBLE_ERR(DbgLevelGet(), "LPDP:AUX channel is not ready for aux %s! \n", what);
    return 0xFFFFFFFF;
  }
  // The address has 20 bits and goes out high part first: 0x12345 becomes 0x01, 0x23, 0x45.
  RegOneByteUpdate(window, static_cast<uint8_t>(address >> 16 & 0x0F));
  RegOneByteUpdate(static_cast<uint16_t>(window + 1), static_cast<uint8_t>(address >> 8));
  RegOneByteUpdate(static_cast<uint16_t>(window + 2), static_cast<uint8_t>(address));
  // The low four bits hold the length minus one, so reading 4 bytes writes 0x83. This comes last
  // because the address has to be in place when the command arrives.
  RegOneByteUpdate(static_cast<uint16_t>(window + 3), static_cast<uint8_t>(command | ((length - 1) & 0x0F)));
  return 0;
}

// Waits for the channel to become ready again and then checks the result. A failed register read
// counts as not ready, and after kAuxPolls tries the channel is reported as stuck. The first
// status byte must be 1 for success.
uint32_t CImageSensor::AuxFinish(uint16_t window, uint32_t address, char const* what) {
  uint8_t ready = 0;
  uint32_t polls = 0;
  while (polls < kAuxPolls && (RegRead(static_cast<uint16_t>(window + 8), &ready, 1) != 0 || ready == 0)) ++polls;
  if (polls == kAuxPolls) {
    mAuxFailure = kAuxStuck;
    if (!mAuxQuiet) YOMBLE_ERR(DbgLevelGet(), "LPDP:AUX ready status stuck! \n");
    return 0xFFFFFFFF;
  }
  uint8_t status[3] = {};
  bool const read = RegRead(static_cast<uint16_t>(window + 4), status, 3) == 0;
  // Saved before it is judged, so the status bytes can still be looked at after a failure.
  std::memcpy(mAuxStatus, status, sizeof mAuxStatus);
  if (!read || status[0] != 1) {
    mAuxFailure = kAuxStatus;
    if (mAuxQuiet) return 0xFFFFFFFF;
    // The first letter of what selects the message: "Write" and "Read2" have different texts.
    if (what[0] == 'W')
      Outputter()("CImageSensorIMX303::LPDPAuxWrite: AUX read starting at dpcd address 0x%05x failed,  status "
                  "(0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n",
                  address, status[0], status[1], status[2]);
    else
      Outputter()("::LPDPAux%s: 0x%05x failed,  status (0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n", what,
                  address, status[0], status[1], status[2]);
    return 0xFFFFFFFF;
  }
  return 0;
}

// The data registers are read only after AuxFinish reported success; on an earlier failure out is
// left untouched.
uint32_t CImageSensor::LinkAuxRead(uint16_t window, uint32_t address, uint32_t length, uint8_t* out) {
  if (!out) return 0xFFFFFFFF;
  if (uint32_t const s = AuxStart(window, address, length, 0x80, "read")) return s;
  if (uint32_t const s = AuxFinish(window, address, "Read2")) return s;
  return RegRead(static_cast<uint16_t>(window + 0x10), out, length) == 0 ? 0 : 0xFFFFFFFF;
}

uint32_t CImageSensor::LinkAuxWrite(uint16_t window, uint32_t address, uint32_t length, uint8_t const* data) {
  if (!data) return 0xFFFFFFFF;
  if (uint32_t const s = AuxStart(window, address, length, 0x40, "write")) return s;
  uint8_t sub[2];
  RegBytes(static_cast<uint16_t>(window + 0x10), sub);
  if (!mpBus || mpBus->Write(mDeviceAddress, sub, 2, data, length, kDefaultTimeout) != 0) return 0xFFFFFFFF;
  // The same command register is written a second time, now with the top bit added: for 2 bytes
  // 0x41 becomes 0xC1. The read command 0x80 has that bit from the start, but a write must place
  // its data first.
  RegOneByteUpdate(static_cast<uint16_t>(window + 3), static_cast<uint8_t>(0xC0 | ((length - 1) & 0x0F)));
  return AuxFinish(window, address, "Write");
}

uint32_t CImageSensor::FastLinkTraining() {
  YOMBLE_ERR(DbgLevelGet(), "Fast Link Training not supported.\n");
  return 1;
}

uint32_t CImageSensor::LpdpLinkTraining() { return mFastLinkTraining ? FastLinkTraining() : FullLinkTraining(); }

// Looks each wanted register up in a register table and puts its value at the same index in out.
// If a register occurs several times, the first pair counts. One that is not found gets its
// default with keepDefault; otherwise out keeps what the caller put there.
void CImageSensor::RegisterListSearch(sRegSearchEntry const* entries, uint16_t count, uint16_t const* pairs,
                                      unsigned long pairCount, uint8_t* out, bool keepDefault) {
  if (!entries || !out) return;
  for (uint16_t i = 0; i < count; ++i) {
    bool found = false;
    for (unsigned long p = 0; pairs && p < pairCount; ++p) {
      if (pairs[2 * p] == entries[i].reg) {
        out[i] = static_cast<uint8_t>(pairs[2 * p + 1]);
        found = true;
        break;
      }
    }
    if (!found && keepDefault) out[i] = entries[i].defaultValue;
  }
}

// Returns how many bytes lie within the image: with 1024 bytes of data, offset 1000 and length 100
// give 24. The sensor is asked only if read is set or the full image has not been loaded yet. A
// null out just refreshes the buffer.
uint32_t CImageSensor::NVMDataGet(uint32_t offset, uint8_t* out, uint32_t length, bool read) {
  if (!nvmData || offset >= nvmDataSize) return 0;
  uint32_t const n = length < nvmDataSize - offset ? length : nvmDataSize - offset;
  if (read || !mNvmLoaded) NVMDataLoadFromSensor(offset, n);
  if (out) std::memcpy(out, nvmData + offset, n);
  return n;
}

void CImageSensor::ImageDataRegionGet(unsigned long index, sBTRect* region) const {
  if (!region) return;
  sCImageSensorConfig const* c = index < mConfigCount ? ConfigGet(index) : nullptr;
  *region = sBTRect{0, 0, c ? c->width : 0u, c ? c->height : 0u};
}

// Records the choice and writes no register. An index past the table returns 1 and keeps the old
// one.
uint32_t CImageSensor::MipiFreqConfigSet(unsigned long index) {
  if (index >= mLinkFreqCount) return 1;
  mLinkFreqIndex = static_cast<uint16_t>(index);
  return 0;
}

uint32_t CImageSensor::PixFreqConfigSet(unsigned long index) {
  if (index >= mPixFreqCount) return 1;
  mPixFreqIndex = static_cast<uint16_t>(index);
  return 0;
}

uint32_t CImageSensor::CurrAgileFreqArraySet(unsigned long index, uint32_t*, uint32_t) {
  if (index >= mAgileFreqCount) return 1;
  // Setting the same index again leaves the previous one alone: after 0, 2, 2 the previous index
  // is still 0.
  if (index != mAgileFreqIndex) {
    mAgileFreqPrevIndex = mAgileFreqIndex;
    mAgileFreqIndex = static_cast<uint16_t>(index);
  }
  return 0;
}

// Applies analog gain, exposure and digital gain in this order and stops at the first failure, so
// the later settings are then not attempted.
uint32_t CImageSensor::AESettingsUpdate(uBTColorEntry16 analog, uint32_t exposure, uBTColorEntry16 digital) {
  if (uint32_t const s = AnalogGainUpdate(analog)) return s;
  if (uint32_t const s = ExposureUpdate(exposure)) return s;
  return DigitalGainUpdate(digital);
}

// Converts microseconds to pixel clocks: 10,000 at 500,000,000 Hz are 5,000,000. The product is
// formed in 64 bits because it passes 32 bits long before the division.
uint32_t CImageSensor::ExposureTimeUpdate(uint32_t microseconds) {
  return ExposureUpdate(static_cast<uint32_t>(uint64_t{mPixelClock} * microseconds / 1000000));
}

void CImageSensor::StreamingStartSimulate() {
  if (mpFakeCore) mpFakeCore->StreamingStart();
}

uint32_t CImageSensor::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
  // A refused update before the start is taken again at a later frame, as
  // the chips' own forms leave it: only the start's status is the answer.
  ExposureWithTotalVUpdate(frameLength, exposure);
  AnalogGainUpdate(static_cast<uBTColorEntry16>(gain));
  return StreamingStart();
}

void CImageSensor::StreamingStopSimulate() {
  if (mpFakeCore) mpFakeCore->StreamingStop();
}

void CImageSensor::AttachSema(long sof, long eof1, long eof2) {
  if (mpFakeCore) mpFakeCore->AttachSema(sof, eof1, eof2);
}

// Uses the configuration's own frame length, not mFrameLength, which exposure updates may have
// made longer.
float CImageSensor::MinFrameTimeGet() const {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return c ? mLineTimeUs * static_cast<float>(c->frameLength) : 0.0f;
}

// Counts only the configuration's image rows: 3000 rows at 10 microseconds are 30,000. Info prints
// the rest of the frame time as vertical blanking.
float CImageSensor::ReadOutTimeGet() const {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return c ? mLineTimeUs * static_cast<float>(c->height) : 0.0f;
}

uint32_t CImageSensor::GetMinVSizeForBracketing() {
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  return c ? c->frameLength : 0;
}

void CImageSensor::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = 0;
  if (rows) *rows = 0;
  if (size) *size = 0;
}

void CImageSensor::PerModuleLSCGet(uint8_t* valid, uint8_t*, float*, float*) {
  if (valid) *valid = 0;
}

// Spreads grid points evenly with both ends included: 5 columns from 0 to 100 stand at 0, 25, 50,
// 75 and 100. A single column or row sits at its start value, which also avoids dividing by zero.
void CImageSensor::PerModuleComputeUniformLSCGridPos(uint8_t columns, uint8_t rows, float x0, float x1, float y0,
                                                     float y1, float* x, float* y) {
  if (!x || !y) return;
  for (uint8_t i = 0; i < columns; ++i)
    x[i] = columns < 2 ? x0 : x0 + static_cast<float>(i) * (x1 - x0) / static_cast<float>(columns - 1);
  for (uint8_t i = 0; i < rows; ++i)
    y[i] = rows < 2 ? y0 : y0 + static_cast<float>(i) * (y1 - y0) / static_cast<float>(rows - 1);
}

uint32_t CImageSensor::ConfigBinningModeGet(uint32_t config) {
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  return c && (c->binH || c->binV) ? 1 : 0;
}

// The default reports zero levels. Each array that is passed must have room for 5 values.
uint32_t CImageSensor::ReadBlackLevel(int* first, int* second, bool, bool, bool) {
  for (int k = 0; k < 5; ++k) {
    if (first) first[k] = 0;
    if (second) second[k] = 0;
  }
  return 0;
}

uint32_t CImageSensor::ReadEVMBlackLevel(int* out, bool, bool) {
  for (int k = 0; out && k < 5; ++k) out[k] = 0;
  return 0;
}

void CImageSensor::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = false;
  if (stabilisation) *stabilisation = false;
  if (type) *type = 0;
  if (flash) *flash = false;
}

uint32_t CImageSensor::FPDCGet(sCIspCmdChSensorFPDCGet* out) {
  if (!out) return 1;
  std::memset(out, 0, sizeof *out);
  return 0;
}

// Keeps copies of register overrides for CustomSettingsProgram. Each call replaces the earlier
// list, a null array empties it, and entries beyond kCustomMax are dropped.
void CImageSensor::CustomSettingsSet(uint16_t count, uint16_t const* registers, uint8_t const* values) {
  if (!registers || !values) count = 0;
  mCustomCount = count < kCustomMax ? count : kCustomMax;
  for (uint16_t k = 0; k < mCustomCount; ++k) {
    mCustomAddress[k] = registers[k];
    mCustomValue[k] = values[k];
  }
}

// Writes the stored overrides straight to the bus, with a message for each instead of an event log
// entry. It has to come after the regular settings, since a later write to the same register would
// undo an override.
void CImageSensor::CustomSettingsProgram() {
  for (uint16_t k = 0; k < mCustomCount; ++k) {
    Outputter()("%s: sensor setting overwritten! address=%#x, value=%#x.\n", Name(), mCustomAddress[k],
                mCustomValue[k]);
    uint8_t reg[2];
    RegBytes(mCustomAddress[k], reg);
    if (mpBus) mpBus->Write(mI2CAddress, reg, 2, &mCustomValue[k], 1, kDefaultTimeout);
  }
}

uint32_t CImageSensor::IsContextSwitchRequired(uint32_t, uint32_t next, uint32_t* out) {
  if (out) *out = next;
  YOMBLE_ERR(DbgLevelGet(), "%s: context switch not implemented|", Name());
  return 0xFFFF;
}

uint32_t CImageSensor::StaticDefectTableGet(uint32_t, sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                            sCIspStaticDPCData*) const {
  if (info) *info = {};
  if (count) *count = 0;
  return 0;
}

uint32_t CImageSensor::SensorShutterValueQuery(uint32_t exposure) {
  uint32_t const line = mLineLength;
  if (line == 0) return exposure;
  return line > exposure ? line : exposure - exposure % line;
}

// Stores the requested HDR ratio, where 256 stands for 1. It is limited by how many more bits the
// configuration's raw format has than format 1: four extra bits give a shift of 12 and a limit of
// 4096, which is a ratio of 16. Outside HDR configurations the request is ignored and still
// answered with 0.
uint32_t CImageSensor::UpdateHdrRatio(uint16_t ratio) {
  if (mConfigIndex < 0 || !IsHDRConfiguration(static_cast<uint32_t>(mConfigIndex))) return 0;
  sCImageSensorConfig const* c = ConfigGet(static_cast<unsigned long>(mConfigIndex));
  uint32_t const bits = c ? RawPixelCountGet(c->rawFormat) : 0, base = RawPixelCountGet(1);
  int const shift = static_cast<int>(bits) - static_cast<int>(base) + 8;
  // The bounds keep the shift legal and the limit within the 16 bits of mHdrRatioRequested.
  uint32_t const limit = shift <= 0 ? 1 : shift >= 16 ? 0xFFFF : (1u << shift);
  mHdrRatioRequested = static_cast<uint16_t>(ratio < limit ? ratio : limit);
  return 0;
}

uint16_t CImageSensor::HdrRatioGet() {
  if (mConfigIndex < 0 || !IsHDRConfiguration(static_cast<uint32_t>(mConfigIndex))) return 256;
  return mHdrRatioInUse;
}

// The largest value a raw pixel can take, 1023 for 10 bits. An unknown configuration gives 0, and
// 32 bits are handled apart because shifting by the full width is undefined.
uint32_t CImageSensor::PixelMaxValueGet(uint32_t config) const {
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  uint32_t const bits = c ? RawPixelCountGet(c->rawFormat) : 0;
  return bits == 0 ? 0 : bits >= 32 ? 0xFFFFFFFF : (1u << bits) - 1;
}

uint32_t CImageSensor::HDRConfigGet(uint32_t config, uint32_t, sSensorHDRInfo* out) const {
  if (!out) return 1;
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  uint32_t const max = PixelMaxValueGet(config);
  *out = sSensorHDRInfo{0, 256, static_cast<uint16_t>(c ? c->pedestal : 0), max, max};
  return 0;
}

uint32_t CImageSensor::MinEITGet(uint32_t config) const {
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  return c ? c->lineLength : 0;
}

// Gives the frame time at the slowest rate in microseconds. The rate is in 1/256 frames a second,
// so 7680 (30 fps) yields 33,333.
uint32_t CImageSensor::MaxIntegrationTimeGet(uint32_t config) const {
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  return c && c->minFrameRate ? 256000000u / c->minFrameRate : 0;
}

uint32_t CImageSensor::CreateNewConfig(uint8_t, uint16_t, uint16_t, uint16_t, uint16_t) {
  YOMBLE_ERR(DbgLevelGet(), "%s: Custom sensor configuration not supported!\n", Name());
  return 0xFFFFFFFF;
}

void CImageSensor::ReadOutOffsetGet(uint16_t* x, uint16_t* y, unsigned long config) const {
  // A configuration of 0xFFFFFFFF or above asks for the current one. If there is none,
  // mConfigCount is put in as an index that cannot match, and both offsets come out as 0.
  if (config >= 0xFFFFFFFF) config = mConfigIndex >= 0 ? static_cast<unsigned long>(mConfigIndex) : mConfigCount;
  sCImageSensorConfig const* c = config < mConfigCount ? ConfigGet(config) : nullptr;
  if (x) *x = c ? c->readOutX : 0;
  if (y) *y = c ? c->readOutY : 0;
}

// Adds an entry to the ring, overwriting the oldest when it is full. For types up to kEvtSourceGo
// the two arguments are a timestamp and a frame count, for the others a register and its value.
void CImageSensor::EventLog(evtType type, uint64_t argument, uint32_t value) {
  if (!mEventLog) return;
  sSensorEventLogEntry& e = mEventLog[mEventCount % kEventCapacity];
  e = {};
  e.type = type;
  if (type <= kEvtSourceGo) {
    e.time.timestamp = argument;
    e.time.frameCount = value;
  } else {
    e.reg.reg = static_cast<uint32_t>(argument);
    // For registers that EventValueSecret picks out, a write is logged with value 0, so the dump
    // shows that the write happened but not what was written.
    e.reg.value = type == kEvtI2CWrite && EventValueSecret(e.reg.reg) ? 0 : value;
  }
  // Counts all events ever logged and is not wrapped here; the slot comes from the remainder, and
  // EventDump needs the total to find the oldest entry.
  ++mEventCount;
}

void CImageSensor::EventDump() const {
  tOutputter const out = Outputter();
  out("  Sensor Name = \033[35m%s\033[0m, evtCounter %d\n", Name(), static_cast<int>(mEventCount));
  if (mEventCount == 0 || !mEventLog) {
    out("    No events issued so far.\n");
    return;
  }
  uint32_t const shown = mEventCount < kEventCapacity ? mEventCount : kEventCapacity;
  uint32_t const frequency = IspTimestampFrequency();
  // Walks from the oldest entry still held to the newest. After kEventCapacity + 3 events it
  // starts at number 3, as 0 to 2 have been overwritten.
  for (uint32_t k = mEventCount - shown; k < mEventCount; ++k) {
    uint32_t const index = k % kEventCapacity;
    sSensorEventLogEntry const& e = mEventLog[index];
    if (e.type > kEvtI2CMisc) continue;
    char const* const name = kEventNames[e.type];
    if (e.type <= kEvtSourceGo) {
      // Timestamps are in ticks: 12,000,000 at a frequency of 24,000,000 print as 0.5 seconds.
      double const seconds = frequency ? static_cast<double>(e.time.timestamp) / frequency : 0.0;
      if (e.type == kEvtRVSync)
        out("%s -\033[32m%#02d:     [%s] \t->         ts: [%f] fc= %d\033[0m\n", Name(), static_cast<int>(index),
            name, seconds, static_cast<int>(e.time.frameCount));
      else
        out("%s -%#02d:     [%s] \t->         ts: [%f] fc= %d\n", Name(), static_cast<int>(index), name, seconds,
            static_cast<int>(e.time.frameCount));
    } else {
      // Misc_Signal is a register and value pair like the bus events.
      out("%s -%#02d: [%s] \t-> reg: %#04x, value: %d, %#04x\n", Name(), static_cast<int>(index), name,
          e.reg.reg, static_cast<int>(e.reg.value), e.reg.value);
    }
  }
}

// raw must hold 11 bytes, and the output needs at least 18. The size is capped before the cast so
// that it cannot turn negative as an int.
uint32_t CImageSensor::SerialNumberString(char* out, uint32_t size, uint8_t const raw[11]) {
  if (!out || !raw || size < 18) return 1;
  return Base34SNString(raw, out, static_cast<int>(size < 0x7FFFFFFF ? size : 0x7FFFFFFF)) ? 0 : 1;
}

// Joins three register words into the 11 raw bytes, high byte first. The middle word gives only
// its low three bytes: 0x11223344, 0x00556677 and 0x8899AABB become 11 22 33 44 55 66 77 88 99 AA
// BB.
uint32_t CImageSensor::SerialNumberFromWords(char* out, uint32_t size, uint32_t first, uint32_t second,
                                             uint32_t third) {
  uint32_t const words[3] = {first, second, third}, bytes[3] = {4, 3, 4};
  uint8_t raw[11];
  uint8_t* at = raw;
  for (int w = 0; w < 3; ++w)
    for (uint32_t k = 0; k < bytes[w]; ++k) *at++ = static_cast<uint8_t>(words[w] >> (8 * (bytes[w] - 1 - k)));
  return SerialNumberString(out, size, raw);
}

uint32_t CImageSensor::InfoRecordFill(sCImageSensorInfo* info, uint32_t address, uint32_t i2cClock, uint32_t patterns,
                                     uint32_t interfaceWord, uint32_t longestFrameUs, uint32_t chipWord,
                                     char const* serial) const {
  if (!info) return 1;
  std::memset(info, 0, sizeof *info);
  info->deviceAddress = address;
  info->i2cClock = i2cClock;
  info->testPatterns = patterns;
  info->interface = interfaceWord;
  info->constant2048 = 2048;
  info->longestFrameUs = longestFrameUs;
  if (mpModuleInfo) info->module = *mpModuleInfo;
  // Comes after the module copy because it replaces the serial number inside it. The whole field
  // is copied whatever the string's length, so serial must point to a buffer at least that large.
  if (serial) std::memcpy(info->module.serial, serial, sizeof info->module.serial);
  info->chipWord = chipWord;
  return 0;
}

// Adds a defect unless it is already listed. It returns false only when there is no room; negative
// coordinates and duplicates are passed over with true, so a caller can take false as the signal
// to stop.
bool CImageSensor::DefectAppend(sSensorDefect* list, uint32_t& count, uint32_t capacity, int32_t col,
                               int32_t row) const {
  if (col < 0 || row < 0) return true;
  for (uint32_t k = 0; k < count; ++k)
    if (list[k].col == col && list[k].row == row) return true;
  if (count >= capacity) {
    CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: defect list full at %u entries\n", Name(), capacity);
    return false;
  }
  list[count++] = {static_cast<uint16_t>(col), static_cast<uint16_t>(row)};
  return true;
}

// Allocates a zeroed array aligned to 64 bytes. The 63 spare bytes leave room to round up: a block
// at 0x1010 yields 0x1040. *raw is the pointer to free, never the returned one, and it must be
// null or from an earlier call because it is freed first.
uint32_t* CImageSensor::PackedDefectsAlloc(void** raw, uint32_t words) {
  _yombleFree(*raw);
  *raw = _yombleCalloc(1, uint64_t{words} * sizeof(uint32_t) + 63);
  return *raw ? reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(*raw) + 63) & ~uintptr_t{63}) : nullptr;
}

// Insertion sort in place, by row and then by column. It is quick for short or nearly sorted
// lists, while the time grows with the square of the length for unordered ones.
void CImageSensor::SortDefects(sSensorDefect* d, uint32_t n) {
  if (!d) return;
  for (uint32_t i = 1; i < n; ++i) {
    sSensorDefect const x = d[i];
    uint32_t j = i;
    for (; j > 0 && (d[j - 1].row > x.row || (d[j - 1].row == x.row && d[j - 1].col > x.col)); --j) d[j] = d[j - 1];
    d[j] = x;
  }
}

// Finds the code c for a gain of 256 / (256 - c), where a gain value of 256 means 1, and puts the
// gain really reached back into the argument. A gain of 512 gives code 128 exactly. The top code
// 224 gives 2048, eight times.
uint32_t CImageSensor::SonyAnalogGainCode(uint16_t& gain) {
  if (gain < 256) gain = 256;
  uint32_t c = 256 - 65536u / gain;
  if (c > 224) c = 224;
  uint32_t achieved = 65536u / (256 - c);
  // Steps back one code if rounding overshot the request: 1000 first gives code 191 with 1008, so
  // code 190 with 992 is used.
  if (gain < achieved && c > 1) achieved = 65536u / (256 - --c);
  gain = static_cast<uint16_t>(achieved);
  return c;
}

// Byte 3 selects the base clock, and bytes 1 and 0 divide it: 0x00000204 gives 1,600,000,000 / 2 /
// 4 = 200,000,000. A zero divider returns 0.
uint32_t CImageSensor::TimingClockFromWord(uint32_t w) {
  uint32_t const b0 = w & 0xFF, b1 = w >> 8 & 0xFF, b3 = w >> 24;
  uint32_t const base = (b3 == 1 || b3 == 2) ? 1056000000u : 1600000000u;
  return b0 && b1 ? base / b1 / b0 : 0;
}

// Translates defects from sensor coordinates into a configuration's image: readout start, binning,
// crop, then the bounds check. The order matters, since the start is in unbinned pixels and the
// crop in binned ones. The result goes out as packed words, as sorted entries, or as both; entries
// must have room for up to n records.
uint32_t CImageSensor::DefectsForConfig(sSensorDefect const* list, uint32_t n, sCImageSensorConfig const& c,
                                        sReadOutWindow const& w, uint32_t* packed, uint32_t packedCapacity,
                                        sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                        sCIspStaticDPCData* entries) {
  if (count) *count = 0;
  // Asks for at least one element, so that an empty list is not mistaken for a failed allocation.
  auto* taken = static_cast<sSensorDefect*>(_yombleCalloc(n ? n : 1, sizeof(sSensorDefect)));
  if (!taken) return 1;
  uint32_t m = 0;
  for (uint32_t k = 0; list && k < n; ++k) {
    int32_t r = list[k].row - w.yStart, col = list[k].col - w.xStart;
    if (r < 0 || col < 0) continue;
    // Halves the position but keeps its parity, so a defect stays on the same colour row: rows 4,
    // 5, 6 and 7 become 2, 3, 2 and 3. Columns are treated the same way.
    if (c.binV) r = ((r / 2) & ~1) | (r & 1);
    if (c.binH) col = ((col / 2) & ~1) | (col & 1);
    r -= w.cropY;
    col -= w.cropX;
    if (r < 0 || col < 0 || r >= c.height || col >= c.width) continue;
    // Binning can bring two defects onto one pixel, as rows 4 and 6 above, so duplicates are
    // removed after the translation.
    bool seen = false;
    for (uint32_t j = 0; j < m && !seen; ++j) seen = taken[j].row == r && taken[j].col == col;
    if (!seen) taken[m++] = {static_cast<uint16_t>(col), static_cast<uint16_t>(r)};
  }
  uint32_t out = m;
  if (info && packed) {
    out = PackDefects(taken, m, packed, packedCapacity);
    *info = {reinterpret_cast<uint64_t>(packed), out * 4, out};
    // The ISP's defect engine reads the list from memory, past the cache.
    if (out) WriteBackDataCacheRange(packed, out * sizeof(uint32_t));
  }
  if (entries) {
    SortDefects(taken, m);
    for (uint32_t j = 0; j < m; ++j) entries[j] = {taken[j].col, taken[j].row, 0, 255, 255};
    // With entries requested, the reported count is the number of entries; the packed count may
    // differ by the row marker or by dropped pixels.
    out = m;
  }
  if (count) *count = out;
  _yombleFree(taken);
  return 0;
}

// Builds a sorted list of 24-bit words with 11 bits of row and 13 of column. Rows from 2048 on do
// not fit, so a marker word separates them: row 2050, column 5 is stored after the marker as row
// 2, column 5.
uint32_t CImageSensor::PackDefects(sSensorDefect const* defects, uint32_t count, uint32_t* out, uint32_t capacity) {
  if (!defects || !out || capacity == 0) return 0;
  // Sorted insertion of the 26-bit keys, each once; one place is kept for
  // the row marker, and pixels that find no place are dropped.
  uint32_t n = 0;
  bool full = false;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t const key = static_cast<uint32_t>(defects[k].row & 0x1FFF) << 13 | (defects[k].col & 0x1FFF);
    // A pixel that would read as the row marker (column 8191) is no pixel
    // of any sensor: it is left out rather than split the list twice.
    if ((key & 0xFFFFFF) == kDefectRowMarker) continue;
    // Searches from the end, which is quick when defects already arrive in order.
    uint32_t at = n;
    while (at > 0 && out[at - 1] > key) --at;
    if (at > 0 && out[at - 1] == key) continue;
    // Leaves one word free for the marker, so a capacity of 4 takes three pixels.
    if (n + 1 >= capacity) {
      if (!full) CLogger::Error("WRN: ", YOMBLE_SOURCE_FILE, __LINE__, "defect list full at %u entries\n", n);
      full = true;
      continue;
    }
    for (uint32_t j = n; j > at; --j) out[j] = out[j - 1];
    out[at] = key;
    ++n;
  }
  // n stands for no marker needed. As the keys are sorted, everything from the first row of 2048
  // or above onwards belongs behind the marker.
  uint32_t marker = n;
  for (uint32_t k = 0; k < n && marker == n; ++k)
    if ((out[k] >> 13) >= 2048) marker = k;
  // Cut to 24 bits only after the marker's place is known, since this removes the very bits that
  // tell the high rows apart.
  for (uint32_t k = 0; k < n; ++k) out[k] &= 0xFFFFFF;
  if (marker < n) {
    for (uint32_t j = n; j > marker; --j) out[j] = out[j - 1];
    out[marker] = kDefectRowMarker;
    ++n;
  }
  return n;
}

uint8_t CImageSensor::ComputeCRC8(uint8_t const* data, unsigned long length, uint8_t polynomial) {
  return nvm::ComputeCRC8(data, length, polynomial);
}

// Tries the probes in turn until one returns a sensor. The table ends at the first entry without a
// probe. The search begins at start and wraps round: 5 rows from 3 are tried as 3, 4, 0, 1, 2, and
// a start past the end counts as 0. row is written only on success.
CImageSensor* SensorArraySearch(sSensorArrayEntry const* array, unsigned long start, CSMBusController* bus,
                                char const* name, CObject* parent, sSensorModuleDeviceData const* module,
                                uint8_t moduleConfig, unsigned long channel, unsigned long* row) {
  if (!array) return nullptr;
  unsigned long rows = 0;
  while (array[rows].probe) ++rows;
  if (rows == 0) return nullptr;
  if (start >= rows) start = 0;
  for (unsigned long k = 0; k < rows; ++k) {
    unsigned long const at = (start + k) % rows;
    if (CImageSensor* found = array[at].probe(bus, name, parent, module, moduleConfig, channel)) {
      if (row) *row = at;
      return found;
    }
  }
  return nullptr;
}

// -- The Sony serial-link chips' test patterns, strobe and black level --------

void CImageSensor::AfDacPrint(char const* tag, int infinity, int macro, bool peaks, int peakInfinity, int peakMacro,
                              bool closing) const {
  tOutputter const out = Outputter();
  out("\n");
  out("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", tag, infinity);
  out("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", tag, macro);
  if (peaks) {
    out("%s AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        %8d\n", tag, peakInfinity);
    out("%s AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             %8d\n", tag, peakMacro);
  }
  if (closing) out("\n");
}

uint32_t CImageSensor::PDAFInfoGet(uint32_t, PDAF::Sensor* out) const {
  if (out) *out = PDAF::Sensor{};
  return 0;
}

// Describes the focus pixel area in unbinned sensor coordinates. With binH = 1 the factor is 2, so
// a start of 8 and a crop of 4 give x = 16, and a width of 2000 counts as 4000. The return value
// is the intent, 1 for a photo configuration and 0 otherwise, not an error code.
uint32_t CImageSensor::SonyLinkPDAFInfoGet(uint32_t config, int32_t descriptor, uint16_t xStart, uint16_t yStart,
                                           uint16_t cropX, uint16_t cropY, PDAF::Sensor* out) const {
  sCImageSensorConfig const* c = ConfigGet(config);
  if (!out || !c) return CImageSensor::PDAFInfoGet(config, out);
  PDAF::Sensor s{};
  s.descr = PDAF::SensorDescr::Get(descriptor);
  s.unit = s.descr ? mPdafUnit : nullptr;
  s.binX = c->binH + 1;
  s.binY = c->binV + 1;
  s.x = xStart + s.binX * cropX;
  s.y = yStart + s.binY * cropY;
  s.width = s.binX * c->width;
  s.height = s.binY * c->height;
  // A window taller than the focus descriptor covers is described with half its height.
  if (s.descr && s.height > s.descr->sizeY) s.height /= 2;
  s.intent = IsPhotoConfiguration(config) ? 1 : 0;
  *out = s;
  return static_cast<uint32_t>(s.intent);
}

// Adds up the points of all focus grids; two grids of 10 by 20 give 400. The loop is bounded by
// the array size as well as by the stored count, and empty grids add nothing.
uint32_t CImageSensor::SonyLinkFocusSiteCount(int32_t descriptor) {
  PDAF::SensorDescr const* d = PDAF::SensorDescr::Get(descriptor);
  if (!d) return 0;
  uint32_t n = 0;
  for (int32_t k = 0; k < d->focusLayout.count && k < PDAF::FocusLayout::kMaxPatterns; ++k) {
    PDAF::Grid const& g = d->focusLayout.patterns[k].grid;
    if (g.countX > 0 && g.countY > 0) n += static_cast<uint32_t>(g.countX) * static_cast<uint32_t>(g.countY);
  }
  return n;
}

// Sets the size of streams 1 and 2 from the dividers h and v. A 4032 by 3024 image divided by 8
// gives 504 by 378, recorded as 252 by 189 with a size of 1008 x 378 = 381,024 bytes. A zero
// divider gives size 0. Without queue only this bookkeeping is done.
uint32_t CImageSensor::SonyLinkThumbnailSet(uint8_t h, uint8_t v, sCImageSensorConfig const* config, bool queue) {
  uint32_t const w = config && h ? config->width / h : 0, t = config && v ? config->height / v : 0;
  for (int k : {1, 2}) {
    mStreamInfo[k].width = w / 2;
    mStreamInfo[k].height = t / 2;
    mStreamInfo[k].size = (2 * w & 0x1FFFC) * (t & 0xFFFE);
  }
  if (!queue) return 0;
  uint16_t const word = static_cast<uint16_t>(h << 8 | v);
  OneWordUpdateQueue(0x01D1, word, kSensorUpdateConfig);
  OneWordUpdateQueue(0x01DD, word, kSensorUpdateConfig);
  return Flush(true, kSensorUpdateConfig);
}

// Only types 1 and 2 have an enable register here; for 0 and 3 just the flag changes, though the
// flush is made in any case.
uint32_t CImageSensor::SonyLinkThumbnailEnable(uint32_t type, bool on) {
  if (type > 3) return 1;
  mStreamInfo[type].enabled = on ? 1 : 0;
  if (type == 1) OneByteUpdateQueue(0x01D0, on ? 1 : 0, kSensorUpdateConfig);
  if (type == 2) OneByteUpdateQueue(0x01DC, on ? 1 : 0, kSensorUpdateConfig);
  return Flush(true, kSensorUpdateConfig);
}

void CImageSensor::SonyLinkThumbnailGet(uint8_t h, uint8_t v, sCImageSensorConfig const* config, uint32_t* outH,
                                        uint32_t* outV, uint32_t* width, uint32_t* height, bool halved) {
  if (outH) *outH = h;
  if (outV) *outV = v;
  if (!width || !height) return;
  uint32_t const shift = halved ? 1 : 0;
  *width = (config && h ? config->width / h : 0) >> shift;
  *height = (config && v ? config->height / v : 0) >> shift;
}

// Takes the chip out of the PRBS7 or D10.2 pattern. The last five registers are written with a
// pause around each; waitFirst moves the pause before the write instead of after it.
uint32_t CImageSensor::SonyLinkPrbsOff(bool waitFirst) {
  Outputter()("PRBS7/10.2 deselected.\n");
  RegOneByteUpdate(0x0550, 1);
  RegOneByteUpdate(0x0525, 1);
  RegOneWordUpdate(0x0600, 0);
  uint16_t const regs[6] = {0xA594, 0xA707, 0xA71F, 0xA0E2, 0xA0E3, 0xA509};
  uint8_t const values[6] = {0, 0x0F, 0x0F, 0, 0, 0};
  for (int k = 0; k < 6; ++k) RegOneByteUpdate(regs[k], values[k]);
  uint16_t const slow[5] = {0xA543, 0xA553, 0xA703, 0xA544, 0xA554};
  uint8_t const slowValues[5] = {0, 0, 0x0F, 0, 0};
  uint32_t s = 0;
  for (int k = 0; k < 5; ++k) {
    if (waitFirst) KS_delay(0, 100);
    s = RegOneByteUpdate(slow[k], slowValues[k]);
    if (!waitFirst) KS_delay(0, 100);
  }
  return s;
}

// Switches a test pattern on or off. last is the caller's record of the selected pattern and must
// be kept between calls, because patterns 6 to 8 need their own steps to be undone. Those steps
// are taken only while streaming.
uint32_t CImageSensor::SonyLinkTestPatternSet(uint32_t mode, bool on, uint32_t& last, bool wordModeZero) {
  uint32_t s = 0;
  if (!on) {
    s = RegOneWordUpdate(0x0600, 0);
    if (last == 6 && mStreaming) {
      Outputter()("PN31 deselected.\n");
      KS_delay(0, 300);
      uint16_t const regs[6] = {0xB910, 0xB911, 0xB913, 0xB93B, 0xB93F, 0xB903};
      uint8_t const values[6] = {0, 0, 0, 0, 1, 0};
      for (int k = 0; k < 6; ++k) s = RegOneByteUpdate(regs[k], values[k]);
    } else if ((last == 7 || last == 8) && mStreaming) {
      s = SonyLinkPrbsOff(false);
    }
    if (last >= 6 && last <= 8) last = mode;
    return s;
  }
  // Any pattern but 6 first switches a pattern 6 off, also one that is
  // refused below for want of streaming.
  if (mode != 6 && last == 6) {
    // Goes one level deep at most: the call for off returns early and sets last to 0.
    SonyLinkTestPatternSet(0, false, last, wordModeZero);
    KS_delay(0, 60);
  }
  if (mode >= 6 && mode <= 8 && !mStreaming) {
    char const* const texts[3] = {"PN31 Test Pattern not available unless streaming started.\n",
                                  "PRBS7 Test Pattern not available unless streaming started.\n",
                                  "D10.2 Test Pattern not available unless streaming started.\n"};
    Outputter()(texts[mode - 6]);
    last = mode;
    return 0;
  }
  last = mode;
  if (mode == 0) return wordModeZero ? RegOneWordUpdate(0x0600, 2) : RegOneByteUpdate(0x0601, 2);
  if (mode <= 4) {
    // Modes 1 to 4 are solid colours, one row each, for the four registers 0x0602 to 0x0608. Mode
    // 1 sets all four to the middle value 512.
    static constexpr uint16_t kColours[4][4] = {
        {512, 512, 512, 512}, {1023, 0, 0, 0}, {0, 1023, 0, 1023}, {0, 0, 1023, 0}};
    for (int k = 0; k < 4; ++k) RegOneWordUpdate(static_cast<uint16_t>(0x0602 + 2 * k), kColours[mode - 1][k]);
    return RegOneWordUpdate(0x0600, 1);
  }
  if (mode == 5) return RegOneWordUpdate(0x0600, 0x0100);
  if (mode >= 9) return RegOneWordUpdate(0x0600, static_cast<uint16_t>(mode));
  if (mode == 6) {
    Outputter()("PN31 selected.\n");
    KS_delay(0, 300);
    uint16_t const regs[6] = {0xB910, 0xB911, 0xB913, 0xB93B, 0xB93F, 0xB903};
    uint8_t const values[6] = {2, 1, 1, 1, 1, 1};
    for (int k = 0; k < 6; ++k) s = RegOneByteUpdate(regs[k], values[k]);
    return s;
  }
  // Only modes 7 and 8 get this far, so whatever is not PRBS7 is D10.2.
  bool const prbs = mode == 7;
  Outputter()(prbs ? "PRBS7 selected. Issue propertywrite (ch) 0x500 0\n"
                   : "D10.2 selected. Issue propertywrite (ch) 0x500 0\n");
  RegOneByteUpdate(0x0550, 0);
  RegOneByteUpdate(0x0525, 1);
  RegOneWordUpdate(0x0600, 0x0100);
  uint16_t const regs[6] = {0xA594, 0xA707, 0xA71F, 0xA0E2, 0xA0E3, 0xA509};
  uint8_t const values[6] = {1, 0, 0, 7, 0xE0, static_cast<uint8_t>(prbs ? 0x0F : 0)};
  for (int k = 0; k < 6; ++k) RegOneByteUpdate(regs[k], values[k]);
  uint16_t const slow[5] = {0xA543, 0xA553, 0xA703, 0xA544, 0xA554};
  uint8_t const p = prbs ? 6 : 1;
  uint8_t const slowValues[5] = {p, p, 0, 1, 1};
  for (int k = 0; k < 5; ++k) {
    s = RegOneByteUpdate(slow[k], slowValues[k]);
    KS_delay(0, 100);
  }
  return s;
}

// Queues the strobe registers and flushes them together. With a frame of 4000 lines and a period
// of one frame the high time is 4000 x 1.2 = 4800 lines.
void CImageSensor::SonyLinkFlashOutRequest(bool on) {
  if (on) {
    OneByteUpdateQueue(0x0347, 0, kSensorUpdateConfig);
    // The strobe's high period in lines, at most the register's 24 bits.
    double const lines = mFrameLength * 1.2 * CStrobeDriver::strobe_hi_period_frames;
    TripleBytesUpdateQueue(0x0359, static_cast<uint32_t>(lines < 16777215.0 ? lines : 16777215.0), kSensorUpdateConfig);
    for (uint16_t reg : {0x012F, 0x034F, 0x0360, 0x0348, 0x0340})
      OneByteUpdateQueue(reg, 1, kSensorUpdateConfig);
  } else {
    for (uint16_t reg : {0x012F, 0x0340, 0x0348}) OneByteUpdateQueue(reg, 0, kSensorUpdateConfig);
  }
  Flush(false, kSensorUpdateConfig);
}

// Scales the raw byte so that 254 reads as 105 degrees and 127 as 52.5, before the offset is taken
// off. The caller gets the fraction; mTemperature, which Info prints, keeps whole degrees only.
float CImageSensor::SonyThermometerRead(float offset) {
  uint8_t raw = 0;
  RegRead(0x0129, &raw, 1);
  float const t = static_cast<float>(raw) * 105.0f / 254.0f - offset;
  RegOneByteUpdate(0x0128, 0x01);
  mTemperature = static_cast<int16_t>(t);
  return t;
}

// Stores the inverse of the factor on a scale where 256 is 1: 64 gives 65536 / 64 = 1024 with mode
// 2, and 256 gives 256. Other factors select mode 1 and keep the gain factor set before.
uint32_t CImageSensor::SonyInverseBinningGainFactorSet(uint16_t factor) {
  if (factor == 64) {
    mBinningGainFactor = 1024;
    mBinningMode = 2;
    return 0;
  }
  if (factor == 256) mBinningGainFactor = 256;
  mBinningMode = 1;
  return 0;
}

// Computes the level at which each white balance gain reaches the 10-bit maximum. 0x3FF000 is 1023
// x 4096, so a gain of 4096 is 1. With a pedestal of 64 that gain gives 1023 and a gain of 8192
// gives 544. A zero gain is turned away first, as it would divide by zero.
void CImageSensor::SonyHdrWBClip(uint16_t gainA, uint16_t gainB) {
  if (!gainA || !gainB) return;
  sCImageSensorConfig const* c = mConfigIndex >= 0 ? ConfigGet(static_cast<unsigned long>(mConfigIndex)) : nullptr;
  double const p = c ? c->pedestal : 0;
  double const clip = 0x3FF000 - p * 4096;
  // A 16-bit level: a gain too small for it gives the largest level.
  auto level = [&](uint16_t gain) {
    double const v = clip / gain + 0.5 + p;
    return static_cast<uint16_t>(v >= 65535.0 ? 65535.0 : v <= 0 ? 0.0 : v);
  };
  OneWordUpdateQueue(0x01E0, level(gainA), kSensorUpdateConfig);
  OneWordUpdateQueue(0x01E6, level(gainB), kSensorUpdateConfig);
  if (Flush(false, kSensorUpdateConfig) != 0) Outputter()("%s: WBClip update failred", Name());
}

uint32_t CImageSensor::SonyLinkBlackLevelClampEnable(bool on) {
  OneByteUpdateQueue(0xD907, 0x76, kSensorUpdateConfig);
  OneByteUpdateQueue(0x7140, on ? 1 : 0, kSensorUpdateConfig);
  return Flush(false, kSensorUpdateConfig);
}

// Reads black levels and offsets, each into an array of 5 with the total in the last place; es1
// selects another set of register addresses. Values that are not asked for are set to 0.
uint32_t CImageSensor::SonyLinkReadBlackLevel(int* levels, int* offsets, bool readTotal, bool readChannels,
                                            bool readOffsets, bool es1) {
  bool const later = !es1;
  uint32_t s = 0;
  if (levels) {
    uint8_t b[8] = {};
    levels[4] = 0;
    if (readTotal) {
      s = RegRead(later ? 0x0400 : 0x0418, b, 2);
      // The cast to 16 bits restores the sign: bytes 0xFF, 0xF0 mean -16.
      levels[4] = static_cast<int16_t>(b[0] << 8 | b[1]);
    }
    for (int k = 0; k < 4; ++k) levels[k] = 0;
    if (readChannels) {
      s = RegRead(later ? 0x0404 : 0x041C, b, 8);
      int const w[4] = {static_cast<int16_t>(b[0] << 8 | b[1]), static_cast<int16_t>(b[2] << 8 | b[3]),
                        static_cast<int16_t>(b[4] << 8 | b[5]), static_cast<int16_t>(b[6] << 8 | b[7])};
      // The chip's channel order differs from the caller's: the two values within each pair change
      // places. The offsets below are swapped in the same way.
      levels[0] = w[1], levels[1] = w[0], levels[2] = w[3], levels[3] = w[2];
    }
  }
  if (offsets) {
    for (int k = 0; k < 5; ++k) offsets[k] = 0;
    if (readOffsets) {
      // An offset takes three bytes, and the first only tells the sign: 01 FF F0 is -16 and 00 00
      // 10 is 16.
      auto group = [](uint8_t const* g) {
        uint32_t const v = uint32_t{g[1]} << 8 | g[2];
        return static_cast<int>(g[0] ? (v | 0xFFFF0000u) : v);
      };
      uint8_t one[3] = {}, four[12] = {};
      RegRead(later ? 0x04B5 : 0x0471, one, 3);
      s = RegRead(later ? 0x04BD : 0x0479, four, 12);
      offsets[4] = group(one);
      offsets[0] = group(four + 3), offsets[1] = group(four), offsets[2] = group(four + 9), offsets[3] = group(four + 6);
    }
  }
  return s;
}

// If the line time is unknown nothing has been queued, so it returns 1 without a flush. The mask
// keeps all 21 bits that the delay can have.
uint32_t CImageSensor::SonyLinkFlashOutPulseConfig(float delayUs, float widthUs) {
  if (!SonyLinkFlashOutPulseQueue(delayUs, widthUs, 0x1FFFFF)) return 1;
  return Flush(false, kSensorUpdateConfig);
}

// Converts the pulse to lines and queues it; the caller has to flush. At 10 microseconds a line, a
// width of 500 and a delay of 1000 become 50 and 100 lines. The width is never less than 2 lines.
bool CImageSensor::SonyLinkFlashOutPulseQueue(float delayUs, float widthUs, uint32_t delayMask) {
  if (mLineTimeUs <= 0) return false;
  float const w = widthUs / mLineTimeUs;
  // Within the registers: 24 bits of width, 21 of delay (a negative or
  // non-number delay counts as 0).
  uint32_t const width = w >= 16777215.0f ? 16777215u : w > 2.0f ? static_cast<uint32_t>(w) : 2u;
  float const d = delayUs / mLineTimeUs;
  int32_t const delay = d >= 2097151.0f ? 2097151 : d > 0.0f ? static_cast<int32_t>(d) : 0;
  OneByteUpdateQueue(0x0347, 0, kSensorUpdateConfig);
  TripleBytesUpdateQueue(0x0359, width, kSensorUpdateConfig);
  OneByteUpdateQueue(0x5211, 1, kSensorUpdateConfig);
  // A delay as long as the frame or longer is only reported; the pulse is queued all the same.
  if (static_cast<uint32_t>(delay) >= mFrameLength)
    YOMBLE_ERR(DbgLevelGet(), "%s: Delay time too long %d > %d", Name(), static_cast<int>(delay),
               static_cast<int>(mFrameLength));
  OneByteUpdateQueue(0x0348, 1, kSensorUpdateConfig);
  OneByteUpdateQueue(0x012F, 1, kSensorUpdateConfig);
  TripleBytesUpdateQueue(0x0365, static_cast<uint32_t>(delay) & delayMask, kSensorUpdateConfig);
  return true;
}
