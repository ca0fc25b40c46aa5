// The newest generation's raw reprocessing hooks: the raw input source of
// a reprocessed frame, the reprocessing's windows from the host metadata
// that came with it, and the source's start and release.
#include <cstdint>

#include "camera/config_drv.h"
#include "camera/frame_meta.h"
#include "camera/ic_capture_wendo.h"
#include "camera/ic_metadata.h"

namespace {

// Section 0 of the host record: the kind of raw input, the input window
// and the word after it, the output region.
constexpr unsigned long kSection = 0;
constexpr uint64_t kInputKindAt = 400, kInputWindowAt = 404, kInputWordAt = 412, kRegionAt = 508;

// Four u16 (x, y, width, height) of section 0; false when they lie
// outside it.
bool ReadRect(CICHostMetaRecord const& r, uint8_t const* host, uint64_t at, sBTRect* out) {
  uint16_t v[4];
  for (uint64_t k = 0; k < 4; ++k)
    if (!r.Read(host, kSection, at + 2 * k, &v[k])) return false;
  *out = sBTRect{v[0], v[1], v[2], v[3]};
  return true;
}

// A front-end source the raw input can start (the sensor interfaces'
// and the processing sources).
bool Startable(uint32_t source) {
  return source >= static_cast<uint32_t>(CConfigDrv::kFirstGoSource) &&
         source < static_cast<uint32_t>(CConfigDrv::kDataSources);
}

}  // namespace

void CImageCaptureWendo::RawImageProcessIOSetup(CBuffer*, sMetaData* meta, uint8_t const* host, uint64_t hostSize) {
  CICHostMetaRecord r;
  uint16_t kind = 0;
  if (rawInputSource == kNoInputSource && r.Parse(host, hostSize) && r.Read(host, kSection, kInputKindAt, &kind))
    rawInputSource = InputSourceGet(kind);
  if (meta) meta->capture.vision.dataSource = rawInputSource;
}

int CImageCaptureWendo::RawImageProcessSizeSetup(sCImageSensorConfig const*, uint8_t const* host, uint64_t hostSize) {
  CICHostMetaRecord r;
  if (!r.Parse(host, hostSize)) return 1;
  // Every field is read before any is taken: a record whose section 0
  // does not hold them all changes nothing.
  sReprocessWindows w = reprocessWindows;
  sBTRect region = outputRegion;
  if (r.Present(kSection) && (!ReadRect(r, host, kInputWindowAt, &w.input) ||
                              !r.Read(host, kSection, kInputWordAt, &w.inputWord) ||
                              !ReadRect(r, host, kRegionAt, &region)))
    return 1;
  w.outputCopy = w.output;
  reprocessWindows = w;
  outputRegion = region;
  return 0;
}

void CImageCaptureWendo::RawInputTrigger() {
  CConfigDrv* d = CConfigDrv::Existing();
  if (!d || !Startable(rawInputSource)) return;
  d->SourceGo(static_cast<eDataSource>(rawInputSource), static_cast<eRegisterBank>(Bank()),
              static_cast<eRegisterBank>(255));
}

void CImageCaptureWendo::RawProcessingDone() {
  CConfigDrv* d = CConfigDrv::Existing();
  if (!d || !Startable(rawInputSource)) return;
  d->DataDestinationConfig(static_cast<eDataSource>(rawInputSource), static_cast<eDataDestination>(0),
                           static_cast<eRegisterBank>(Bank()));
  d->SourceGo(static_cast<eDataSource>(rawInputSource), static_cast<eRegisterBank>(Bank()),
              static_cast<eRegisterBank>(255));
}
