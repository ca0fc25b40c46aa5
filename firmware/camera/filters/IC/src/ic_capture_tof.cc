// The capture's time-of-flight sequencer: made when the channel's sensor
// is a time-of-flight sensor, answering the sequencer's questions from the
// filter (streaming, the sensor's multi-sync mode and special functions,
// the stream's stop and start).
#include "bsp/heap.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_tof.h"
#include "camera/nv_storage.h"
#include "camera/strobe_driver.h"
#include "camera/tof_sensor.h"

struct CICTofCaptureHost : CICTofHost {
  explicit CICTofCaptureHost(CImageCaptureOska* f) : filter(f) {}
  static void* operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
  static void operator delete(void* p) noexcept { _yombleFree(p); }

  char const* Name() const override { return filter->Name(); }
  int DbgLevel() const override { return filter->DbgLevelGet(); }
  bool Streaming() override { return filter->Streaming(); }
  // The later silicon's layouts unless the sensor reports its first
  // revision through its debug entry (not reported by the drivers here).
  uint8_t Revision() override { return 1; }
  uint32_t MultiSyncMode() override { return sensor ? sensor->SyncModeGet() : 0; }
  void MultiSyncModeSet(uint32_t mode) override {
    if (sensor) sensor->SetSyncMode(static_cast<eImageSensorMultiSync>(mode));
  }
  uint32_t SensorSpecial(uint32_t fn, uint32_t value, void* data) override {
    return sensor ? static_cast<uint32_t>(sensor->SpecialFn(fn, value, reinterpret_cast<uintptr_t>(data), 0)) : 0;
  }
  void StreamingStop() override {
    if (sensor) sensor->StreamingStop();
  }
  void StreamingStart() override {
    if (sensor) sensor->StreamingStart();
  }
  bool MainIdleOrStopping() override { return filter->MainState() == IC_STATE_IDLE || filter->MainStopping(); }
  // The module's EEPROM, all of it that fits.
  uint32_t ModuleMemoryRead(uint8_t* out, uint32_t capacity) override {
    CNVStorageON24LS128_256* nv = filter->nvStorage;
    if (!nv || !out) return 0;
    uint32_t const bytes = nv->SizeGet() < capacity ? nv->SizeGet() : capacity;
    return bytes && nv->Read(0, out, bytes) ? bytes : 0;
  }

  CImageCaptureOska* filter;
  CTOFSensor* sensor = nullptr;
};

void CImageCaptureOska::TofSensorSet(CTOFSensor* s) {
  delete tof;
  tof = nullptr;
  delete tofHost;
  tofHost = nullptr;
  if (!s) return;
  tofHost = new CICTofCaptureHost(this);
  if (!tofHost) return;
  tofHost->sensor = s;
  auto* strobe = static_cast<CStrobeDriver*>(devices[eICDeviceStrobe]);
  tof = new CICTof(tofHost, s, strobe && strobe->GetLEDType() == 12 ? strobe : nullptr);
  if (tof && tof->Init() != 0) {
    delete tof;
    tof = nullptr;
  }
}

void CImageCaptureOska::TofRelease() { TofSensorSet(nullptr); }
