// The capture filter's devices: the calibration memory's discovery and
// its sections, the display ambient-light window, and the test mode that
// puts the placeholder sensor in the sensor's place.
#include "camera/ic_devices.h"

#include <cstring>

#include "camera/dummy_sensor.h"
#include "camera/ic_capture_oska.h"
#include "camera/image_sensor.h"
#include "camera/imx303.h"
#include "camera/imx314.h"
#include "camera/nv_storage.h"
#include "camera/nvm_formats.h"
#include "camera/sensor_tuning_chips.h"
#include "yomble/logger.h"
#include "bsp/heap.h"
#include "camera/bus_controllers.h"
#include "yomble/rtxc/fsm.h"

uint64_t CImageCaptureOska::nvStorageDiscoverIndex[4] = {};
uint64_t CImageCaptureOska::fakeSensorDiscoverIndex[4] = {};

sICNvmLayout CICNvmLayoutOf(uint32_t format) {
  sICNvmLayout l;
  if (format < 1 || format > 4) return l;
  l.layout = format;
  static constexpr uint32_t kOffsets[4] = {0, 31, 49, 558}, kSizes[4] = {30, 18, 477, 465};
  for (unsigned k = 0; k < sICNvmLayout::kSections; ++k) {
    l.offset[k] = kOffsets[k];
    l.size[k] = kSizes[k];
    l.parsed[k] = kSizes[k];
  }
  // The serial number is parsed over a whole 32-byte record.
  l.parsed[0] = 32;
  l.window = 32;
  if (format == 4) {
    l.offset[3] = 654;
    l.size[3] = l.parsed[3] = 369;
    l.window = 128;
  }
  return l;
}

// --- The ambient-light window --------------------------------------------------------

CNVStorageWindow::CNVStorageWindow(char const* name, CObject* parent, CNVStorageON24LS128_256* storage, uint32_t base,
                                   uint32_t size)
    : CDeviceDriver(name, parent, 0ul), storage(storage), base(base), size(size) {}

bool CNVStorageWindow::Inside(int offset, uint32_t length) const {
  // In 64 bits: no offset and length may wrap round into the window.
  return offset >= 0 && uint64_t{static_cast<uint32_t>(offset)} + length <= size;
}

uint32_t CNVStorageWindow::Read(int offset, uint8_t* data, uint32_t length) {
  if (!storage || !data || !Inside(offset, length)) return 0;
  return storage->Read(static_cast<int>(base + static_cast<uint32_t>(offset)), data, length);
}

uint32_t CNVStorageWindow::Write(int offset, uint8_t const* data, uint32_t length) {
  if (!storage || !data || !Inside(offset, length)) return 0;
  return storage->Write(static_cast<int>(base + static_cast<uint32_t>(offset)), data, length);
}

// --- Discovery ---------------------------------------------------------------------------

uint64_t CImageCaptureOska::NVStorageDiscover(uint64_t index, char const* name) {
  NVStorageRelease();
  // The memory's only driver: the module's serial EEPROM.
  using tProbe = CNVStorageON24LS128_256* (*)(CSMBusController*, char const*, CObject*);
  static tProbe const kProbes[] = {&CNVStorageON24LS128_256::IsAttached, nullptr};
  constexpr uint64_t kCount = 1;
  uint64_t const start = index < kCount ? index : 0;
  // Without the channel's bus nothing can be probed.
  if (!kProbes[start] || !smBus) return index;
  CSMBusController* bus = smBus;
  for (uint64_t k = 0; k < kCount; ++k) {
    uint64_t const i = (start + k) % kCount;
    if (CNVStorageON24LS128_256* found = kProbes[i](bus, name, this)) {
      NVStorageAttach(found);
      nvOwned = true;
      return i;
    }
  }
  return index;
}

void CImageCaptureOska::NVStorageAttach(CNVStorageON24LS128_256* storage) {
  NVStorageRelease();
  nvStorage = storage;
  ProcessNVStorage();
}

void CImageCaptureOska::NVStorageRelease() {
  for (CDeviceDriver*& s : nvSections) {
    delete s;
    s = nullptr;
  }
  delete nvWindow;
  nvWindow = nullptr;
  nvLayout = sICNvmLayout{};
  for (bool& v : nvValid) v = false;
  nvBlocksRead = 0;
  if (nvOwned) delete nvStorage;
  nvOwned = false;
  nvStorage = nullptr;
}

void CImageCaptureOska::ProcessNVStorage() {
  if (!nvStorage) return;
  uint8_t head[64] = {};
  nvStorage->Read(0, head, sizeof head);
  uint32_t const format = DetermineNVMFormat(head, sizeof head);
  if (format == 0) return;
  nvLayout = CICNvmLayoutOf(format);
  char n[CFSM::kNameSize];
  auto* serial = new CNVStorageSerialNumber(NameAppend(n, "SerialNumber"), this);
  auto* colour = new CNVStorageColorCal(NameAppend(n, "ColorCal"), this);
  auto* shading = new CNVStorageLscCal(NameAppend(n, "LscCal"), this);
  auto* defects = new CNVStorageDpc(NameAppend(n, "Dpc"), this);
  CNVStorageSection* sections[sICNvmLayout::kSections] = {serial, colour, shading, defects};
  for (unsigned k = 0; k < sICNvmLayout::kSections; ++k) {
    nvSections[k] = sections[k];
    if (sections[k] && nvLayout.parsed[k]) sections[k]->Init(nvLayout.parsed[k]);
  }
  nvWindow = new CNVStorageWindow(NameAppend(n, "DispAlsCal"), this, nvStorage, sICNvmLayout::kWindowOffset,
                                  nvLayout.window);
  if (!nvLayout.Loads()) return;
  auto* block = static_cast<uint8_t*>(_yombleMalloc(sICNvmLayout::kBlock));
  if (!block) return;
  bool valid[sICNvmLayout::kSections] = {};
  nvBlocksRead = 0;
  for (uint32_t b = 0; b < sICNvmLayout::kBlocks; ++b) {
    bool all = true;
    for (bool v : valid) all = all && v;
    if (all) break;
    std::memset(block, 0, sICNvmLayout::kBlock);
    nvStorage->Read(static_cast<int>(b * sICNvmLayout::kBlock), block, sICNvmLayout::kBlock);
    ++nvBlocksRead;
    for (unsigned k = 0; k < sICNvmLayout::kSections; ++k) {
      if (valid[k] || !sections[k]) continue;
      sections[k]->SetBank(b);
      sections[k]->Write(0, block + nvLayout.offset[k], nvLayout.size[k]);
      valid[k] = sections[k]->Validate() != 0;
    }
  }
  for (unsigned k = 0; k < sICNvmLayout::kSections; ++k) nvValid[k] = valid[k];
  _yombleFree(block);
}

// --- The placeholder sensor ------------------------------------------------------------------

namespace {
CImageCaptureOska::sFakeSensorRow const kFakeSensorArray[] = {
    {&CImageSensorIMX303::IsFakeAttached, &CSensorTuningParamIMX303::Create},
    {&CImageSensorIMX314::IsFakeAttached, &CSensorTuningParamIMX314::Create},
    {nullptr, nullptr}};
}  // namespace

CImageCaptureOska::sFakeSensorRow const* CImageCaptureOska::fakeSensorArray = kFakeSensorArray;

void CImageCaptureOska::FakeSensorRelease() {
  if (fakeSensor) {
    if (sensor == fakeSensor) AttachDevice(eICDeviceImageSensor, nullptr);
    if (fakeSensor->IsStreaming()) fakeSensor->StreamingStopSimulate();
    delete fakeSensor;
  }
  fakeSensor = nullptr;
  _yombleFree(fakeModule);
  fakeModule = nullptr;
}

uint32_t CImageCaptureOska::InstallFakeSensor(uint32_t id, void const* description, uint64_t bytes) {
  if (id == 0) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "restore sensor back is NOT supported yet\n");
    return 0;
  }
  // Only while the channel is reset or idle and no boot runs: a sensor
  // swapped under a stream or a boot would be used after it went.
  int const state = MainState();
  if ((state != IC_STATE_RESET && state != IC_STATE_IDLE) || bootState == 1) {
    CLogger::Print("WRN: %s: fake sensor %#x refused in state %d\n", Name(), id, state);
    return kRefused;
  }
  if (id == kPlaceholderSensorId) {
    if (!placeholder) placeholder = new CImageSensorDummy("DummySensor", this);
    if (!placeholder) return kRefused;
    // The sensor discovery installed is kept (not deleted): the placeholder
    // only takes its place.
    if (sensor && sensor != placeholder && sensor != fakeSensor) installedSensor = sensor;
    AttachDevice(eICDeviceImageSensor, placeholder);
    placeholder->AttachSema(Signal(kSigRisingSync), Signal(kSigFallingSync), Signal(kSigFrameDone));
    sensorInfo = sCImageSensorInfo{};
    placeholder->InfoGet(&sensorInfo);
    // The channel's tuning made anew, the base's.
    TuningInstall(nullptr);
    CaptureDataReset();
    return 0;
  }
  // Without a description given here, the channel's own module
  // description from the host (its boot argument) serves when it is a
  // simulated one of this chip (or of any chip).
  if (!description && moduleData) {
    auto const* own = reinterpret_cast<sSensorModuleDeviceData const*>(moduleData);
    if (own->simulated && (own->sensorId == 0 || own->sensorId == id)) {
      description = moduleData;
      bytes = sSensorModuleDeviceData::kHeader + uint64_t{own->imageLength};
    }
  }
  // The host's description is checked against the bytes it gave before a
  // probe reads it: the header must be whole and the image inside.
  uint64_t length = sSensorModuleDeviceData::kHeader;
  if (description) {
    auto const* given = static_cast<sSensorModuleDeviceData const*>(description);
    int64_t const image = CImageSensor::ModuleImageBytes(given, bytes);
    if (image < 0) {
      CLogger::Print("WRN: %s: fake sensor %#x: module description of %u bytes is short\n", Name(), id,
                     static_cast<unsigned>(bytes));
      return kRefused;
    }
    if (given->imageLength != static_cast<uint64_t>(image)) {
      CLogger::Print("WRN: %s: fake sensor %#x: module image of %u bytes runs past the description\n", Name(), id,
                     static_cast<unsigned>(given->imageLength));
      return kRefused;
    }
    length += given->imageLength;
  }
  // The driver keeps its module description for its life: a copy of ours.
  auto* module = static_cast<uint8_t*>(_yombleCalloc(length, 1));
  if (!module) return kRefused;
  if (description) {
    std::memcpy(module, description, length);
  } else {
    auto* header = reinterpret_cast<sSensorModuleDeviceData*>(module);
    header->sensorId = id;
    header->simulated = 1;
  }
  CSMBusController* const bus = PlaceholderBus();
  CImageSensor* found = nullptr;
  uint64_t rows = 0, row = 0;
  while (fakeSensorArray && fakeSensorArray[rows].probe) ++rows;
  // Every install probes from the first row, with the module configuration
  // of a valid serial number; the row found is kept for the channel.
  uint8_t const config = ModuleConfigByte();
  for (uint64_t at = 0; at < rows && !found; ++at) {
    found = fakeSensorArray[at].probe(bus, "FakeSensor", this,
                                      reinterpret_cast<sSensorModuleDeviceData const*>(module), config, id);
    row = at;
    if (found && channel < 4) fakeSensorDiscoverIndex[channel] = at;
  }
  if (!found) {
    CLogger::Print("WRN: %s: no fake sensor %#x\n", Name(), id);
    _yombleFree(module);
    return kRefused;
  }
  // The sensor discovery installed is kept; an earlier simulated sensor goes.
  if (sensor && sensor != placeholder && sensor != fakeSensor) installedSensor = sensor;
  FakeSensorRelease();
  fakeSensor = found;
  fakeModule = module;
  AttachDevice(eICDeviceImageSensor, fakeSensor);
  fakeSensor->AttachSema(Signal(kSigRisingSync), Signal(kSigFallingSync), Signal(kSigFrameDone));
  sensorInfo = sCImageSensorInfo{};
  fakeSensor->InfoGet(&sensorInfo);
  LensModuleRegister();
  // The row's tuning, and the calibration memory's sections when there is one.
  sSensorArrayEntry const tuningRow = {nullptr, fakeSensorArray[row].tuning};
  TuningInstall(&tuningRow);
  if (nvStorage) NVStorageHandOver(fakeSensor);
  CaptureDataReset();
  return 0;
}
