// The capture's reprocessing of a host-given frame: the host metadata
// record that came with the raw image brought into this firmware's
// layout and version and converted, the frame's metadata filled from it,
// and the frame sent on output pin 0 as a reprocessed frame.
#include "camera/device_driver.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_metadata.h"
#include "camera/image_sensor.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"

namespace {
constexpr unsigned kBusDevices[] = {eICDeviceImageSensor, eICDeviceFocus, eICDeviceStrobe};
}  // namespace

// The first reprocessed frame moves the sensor, the focus device and the
// strobe onto the placeholder bus until the capture stops, so that nothing
// a host-given frame sets up reaches a real device.
void CImageCaptureOska::DevicesToPlaceholderBus() {
  if (devicesOnPlaceholder) return;
  CSMBusController* const bus = PlaceholderBus();
  if (!bus) return;
  devicesOnPlaceholder = true;
  for (unsigned t : kBusDevices)
    if (devices[t]) static_cast<CDeviceDriverPeripheral*>(devices[t])->BusControllerSet(bus);
}

// The capture's stop gives each device back its own bus.
void CImageCaptureOska::DevicesBackToTheirBus() {
  if (!devicesOnPlaceholder) return;
  devicesOnPlaceholder = false;
  for (unsigned t : kBusDevices)
    if (devices[t]) static_cast<CDeviceDriverPeripheral*>(devices[t])->BusControllerRestore();
}

void CImageCaptureOska::RawImageProcess(CBuffer* raw, CBuffer* frameMeta, CBuffer* host, CBuffer* extraData) {
  if (!host || !host->Data(0)) return;
  DevicesToPlaceholderBus();
  sICHostMetaSensor s;
  s.channel = static_cast<uint32_t>(channel);
  s.firstFrame = reprocessedFrames == 0;
  if (sCImageSensorConfig const* c = sensor ? Config() : nullptr) {
    s.sensor = true;
    s.width = c->width;
    s.height = c->height;
    s.clock = c->pixelClock;
    s.bits = RawPixelCountGet(c->rawFormat);
  }
  sICHostMetaFrame f;
  uint32_t total = 0;
  if (ICHostMetaReprocess(Name(), dbgLevel, static_cast<uint8_t*>(host->Data(0)), host->Size(0), sections, s,
                          &reprocessedFrames, &f, &total) != 0)
    return;
  // The reprocessed frame's record is made here like a captured one's: the
  // capture's part filled from the host metadata, the later stages' part
  // empty. A buffer shorter than the record is sent unfilled (the later
  // stages refuse it).
  if (sMetaData* r = MetaDataOf(frameMeta)) {
    MetaDataStagesClear(r);
    sICFrameMeta* m = &r->capture;
    m->guard = sICFrameMeta::kGuard;
    m->valid = 1;
    m->channel = s.channel;
    m->frameNumber = f.frameCounter;
    m->exposureUs = f.integrationUs;
    m->exposureCounts = f.integrationClocks;
    m->analogGain = f.gains[0];
    m->digitalGain = f.gains[1];
    m->hdrRatio = f.hdrRatio;
  } else if (frameMeta) {
    CLogger::Print("ERR: %s: reprocessed frame's metadata buffer of %u bytes is shorter than its %zu-byte record\n",
                   Name(), frameMeta->Planes() ? frameMeta->Size(0) : 0u, sizeof(sMetaData));
  }
  // The generation's input for the frame (its raw input source into the
  // frame's record).
  RawImageProcessIOSetup(raw, MetaDataOf(frameMeta), static_cast<uint8_t const*>(host->Data(0)), host->Size(0));
  // The reprocessed frame: raw, frame metadata, host metadata, the two
  // statistics places, the extra data.
  CBuffer* b[10] = {raw, frameMeta, host, nullptr, nullptr, extraData, nullptr, nullptr, nullptr, nullptr};
  if (!PostBuffers(kOutFrame, 10, b, yombleMsg::Header(2, reprocessSequence++, 160)))
    CLogger::Print("%s: reprocessed frame #%u not sent\n", Name(), static_cast<unsigned>(f.frameCounter));
}
