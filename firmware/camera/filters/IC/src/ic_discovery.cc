// The capture filter's device discovery: the sensor drivers by model name,
// the channel's sensor factory array from the board's rows, the module
// description of the boot argument, and the sensor, focus, strobe and LED
// discoveries of a channel's first reset.
#include "camera/ic_discovery.h"

#include <cstddef>
#include <cstring>

#include "bsp/heap.h"
#include "camera/auto_focus_device.h"
#include "camera/board_tables.h"
#include "camera/system_configurator.h"
#include "camera/bus_controllers.h"
#include "camera/dummy_sensor.h"
#include "camera/ic_capture_oska.h"
#include "camera/imx229.h"
#include "camera/lens_service.h"
#include "camera/imx257.h"
#include "camera/imx303.h"
#include "camera/imx313.h"
#include "camera/imx314.h"
#include "camera/imx343.h"
#include "camera/imx353.h"
#include "camera/imx356.h"
#include "camera/imx403.h"
#include "camera/imx405.h"
#include "camera/imx414.h"
#include "camera/imx505.h"
#include "camera/imx514.h"
#include "camera/imx590.h"
#include "camera/nv_storage.h"
#include "camera/nvm_records.h"
#include "camera/ov7739.h"
#include "camera/ov9762.h"
#include "camera/sensor_tuning_chips.h"
#include "camera/vd56g0.h"
#include "camera/shared_services.h"
#include "camera/strobe_driver.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/fsm.h"

// Finds the devices of one capture channel and gives them to the filter. DevicesDiscover drives
// the steps in a fixed order: the module's storage first, since its sections and configuration
// byte go to the sensor, then the sensor, whose module facts decide whether a focus actuator and a
// strobe are looked for at all. Sensor candidates come from an array set on the filter or from the
// board's row, resolved by name against the driver table. The static index tables are shared by
// all filters and remember per channel where a search ended. DiscoveredRelease undoes the work and
// deletes only what discovery itself created.
uint64_t CImageCaptureOska::sensorDiscoverIndex[4] = {};
uint64_t CImageCaptureOska::autoFocusDiscoverIndex[4] = {};
uint64_t CImageCaptureOska::strobeDiscoverIndex[4] = {};
uint64_t CImageCaptureOska::ledDiscoverIndex[4] = {};
// The board's hooks, shared by all filters. Each hook is tested before it is called here, so a
// board that leaves one null skips that step: without `focus` or `bus` no actuator is searched
// for, without `strobe` no strobe.
sICBoardServices CImageCaptureOska::board;

namespace {

using tProbe = decltype(sSensorArrayEntry::probe);
// The OV7739 line has a probe without the channel too: the factory form.
constexpr tProbe kOv7736 = static_cast<tProbe>(&CImageSensorOV7736::IsAttached);
constexpr tProbe kOv7739 = static_cast<tProbe>(&CImageSensorOV7739::IsAttached);

// Every sensor driver of this system, with its own tuning where it has one.
sICSensorDriver const kDrivers[] = {
    {"IMX229", {&CImageSensorIMX229::IsAttached, &CSensorTuningParamIMX229::Create}},
    {"IMX257", {&CImageSensorIMX257::IsAttached, nullptr}},
    {"IMX303", {&CImageSensorIMX303::IsAttached, &CSensorTuningParamIMX303::Create}},
    {"IMX313", {&CImageSensorIMX313::IsAttached, &CSensorTuningParamIMX313::Create}},
    {"IMX314", {&CImageSensorIMX314::IsAttached, &CSensorTuningParamIMX314::Create}},
    {"IMX354", {&CImageSensorIMX354::IsAttached, &CSensorTuningParamIMX354::Create}},
    {"IMX343", {&CImageSensorIMX343::IsAttached, &CSensorTuningParamIMX343::Create}},
    {"IMX353", {&CImageSensorIMX353::IsAttached, &CSensorTuningParamIMX353::Create}},
    {"IMX353T", {&CImageSensorIMX353T::IsAttached, &CSensorTuningParamIMX353::Create}},
    {"IMX356", {&CImageSensorIMX356::IsAttached, &CSensorTuningParamIMX356::Create}},
    {"IMX403", {&CImageSensorIMX403::IsAttached, &CSensorTuningParamIMX403::Create}},
    {"IMX405", {&CImageSensorIMX405::IsAttached, &CSensorTuningParamIMX405::Create}},
    {"IMX505", {&CImageSensorIMX505::IsAttached, &CSensorTuningParamIMX505::Create}},
    {"IMX414", {&CImageSensorIMX414::IsAttached, &CSensorTuningParamIMX414::Create}},
    {"IMX514", {&CImageSensorIMX514::IsAttached, &CSensorTuningParamIMX514::Create}},
    {"IMX590", {&CImageSensorIMX590::IsAttached, &CSensorTuningParamIMX590::Create}},
    {"VD56G0", {&CImageSensorVD56G0::IsAttached, &CSensorTuningParamVD56G0::Create}},
    {"OV9762", {&CImageSensorOV9762::IsAttached, &CSensorTuningParamOV9762::Create}},
    {"OV7736", {kOv7736, nullptr}},
    {"OV7739", {kOv7739, nullptr}},
};

}  // namespace

// Compares whole names, case included, so "IMX353" and "IMX353T" are different drivers. The result
// points into the constant table and stays valid for the life of the program; a null or unknown
// name gives null.
sSensorArrayEntry const* ICSensorDriverFind(char const* name) {
  if (!name) return nullptr;
  for (sICSensorDriver const& d : kDrivers)
    if (std::strcmp(d.name, name) == 0) return &d.entry;
  return nullptr;
}

// Joins a probe and a tuning factory that may come from two models. Sensor "IMX313" with tuning
// "IMX403" gives the IMX313 probe and the IMX403 factory; a null or empty tuning keeps the
// sensor's own, and "base" leaves the factory null, which TuningInstall turns into the base
// tuning.
sSensorArrayEntry ICSensorRowResolve(char const* sensor, char const* tuning, bool* known) {
  sSensorArrayEntry row = {nullptr, nullptr};
  sSensorArrayEntry const* driver = ICSensorDriverFind(sensor);
  // Set before the early return, so that the caller can tell an unknown sensor from a known one
  // that merely has no tuning.
  if (known) *known = driver != nullptr;
  if (!driver) return row;
  row.probe = driver->probe;
  if (!tuning || !*tuning) {
    row.tuning = driver->tuning;
  } else if (std::strcmp(tuning, "base") != 0) {
    // Another model's tuning (the board names the class by its model).
    sSensorArrayEntry const* other = ICSensorDriverFind(tuning);
    // An unknown tuning name does not reject the row: the sensor stays known and ends up with the
    // base tuning.
    row.tuning = other ? other->tuning : nullptr;
  }
  return row;
}

// `capacity` includes the closing null entry, so a capacity of 4 holds at most three drivers. Rows
// whose sensor name has no driver are left out and the later ones move up. The result counts the
// drivers without the closing entry.
unsigned long ICSensorArrayFromBoard(sBoardSensorRow const* rows, sSensorArrayEntry* out, unsigned long capacity) {
  if (!out || capacity == 0) return 0;
  unsigned long n = 0;
  // The rows end at the first null sensor name. A null `rows` is allowed and leaves just the
  // closing entry.
  for (unsigned long k = 0; rows && rows[k].sensor && n + 1 < capacity; ++k) {
    bool known = false;
    sSensorArrayEntry const row = ICSensorRowResolve(rows[k].sensor, rows[k].tuning, &known);
    if (known) out[n++] = row;
  }
  out[n] = {nullptr, nullptr};
  return n;
}

// The boot argument numbers are not consecutive: channel 1 reads argument 4 but channel 2 reads
// argument 6. A channel of 8 or more gets -1, which ModuleDataRead takes as having no description.
int ICModuleDataBootArg(unsigned long channel) {
  static constexpr int kArgs[8] = {3, 4, 6, 7, 8, 9, 10, 11};
  return channel < 8 ? kArgs[channel] : -1;
}

// Checks and copies a block written by the host in two stages: the fixed header first, because it
// holds the image length, then header and image together. On success the caller owns `bytes` and
// must release it with _yombleFree; on refusal `why` receives the reason.
sICModuleData ICModuleDataTake(uint64_t address, char const** why) {
  sICModuleData d;
  char const* reason = nullptr;
  uint64_t const header = sSensorModuleDeviceData::kHeader;
  if (!IOProcessorRangeValid(address, header)) {
    reason = "header outside the shared window";
  } else {
    // The host's block may lie at any byte: read it as bytes.
    auto const* given = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(address));
    // The host writes this memory behind the processor's cache, so stale lines must be dropped
    // before the length is read, and again below for the longer range.
    yombleCacheInvalidate(given, header);
    uint32_t length = 0;
    std::memcpy(&length, given + offsetof(sSensorModuleDeviceData, imageLength), sizeof length);
    // Widened to 64 bits so that adding the header size cannot wrap around for a large 32-bit
    // length.
    uint64_t const image = length;
    if (image > sICModuleData::kMaxImage) {
      reason = "image too long";
    } else if (!IOProcessorRangeValid(address, header + image)) {
      reason = "image outside the shared window";
    } else if (!(d.bytes = static_cast<uint8_t*>(_yombleMalloc(header + image)))) {
      reason = "no memory";
    } else {
      // One copy: the length read once is the length used.
      yombleCacheInvalidate(given, header + image);
      std::memcpy(d.bytes, given, header + image);
      // The host may have changed its block between the two reads. Writing back the checked length
      // keeps the copy's own field in step with the bytes allocated for it.
      reinterpret_cast<sSensorModuleDeviceData*>(d.bytes)->imageLength = static_cast<uint32_t>(image);
      d.length = header + image;
    }
  }
  // Written on success too, as null, so the caller need not preset it.
  if (why) *why = reason;
  return d;
}

// --- The filter's discoveries ------------------------------------------------------------

uint64_t* CImageCaptureOska::SavedIndex(uint64_t (&table)[4]) const { return channel < 4 ? &table[channel] : nullptr; }

// Keeps the pointer and not the entries, so the array must still exist when SensorDiscover
// searches it. Null goes back to the board's row.
void CImageCaptureOska::SensorArraySet(sSensorArrayEntry const* array) { sensorArrayOverride = array; }

// Replaces the channel's tuning. A null row, or a row without a factory, installs the base tuning,
// so a channel without a sensor can still have one. Without the tuning service nothing is changed.
void CImageCaptureOska::TuningInstall(sSensorArrayEntry const* row) {
  CTuningParamService* service = CTuningParamService::instance;
  if (!service) return;
  if (tuning) {
    // Unregistered before the delete, so that the service is not left registered with an object
    // that is gone. If the creation below fails, the channel stays unregistered.
    service->TuningParamUnregister(channel);
    delete tuning;
  }
  tuning = row && row->tuning ? row->tuning("SensorTuning", this) : CSensorTuningParam::Create("SensorTuning", this);
  if (!tuning) return;
  service->TuningParamRegister(channel, tuning);
  if (row && sensor) tuning->SetImageSensorHandle(sensor);
}

// Drops the old copy first, so every early return leaves `moduleData` null rather than a
// description from an earlier read.
void CImageCaptureOska::ModuleDataRead() {
  _yombleFree(moduleData);
  moduleData = nullptr;
  int const arg = ICModuleDataBootArg(channel);
  unsigned int address = 0;
  // A missing argument or a zero address means that no description was given, and is passed over
  // silently; only a block that was given and refused is reported.
  if (arg < 0 || !CEnvironment::instance || CEnvironment::instance->BootArg(static_cast<unsigned long>(arg), &address) != 0 ||
      address == 0)
    return;
  char const* why = nullptr;
  sICModuleData const d = ICModuleDataTake(address, &why);
  if (!d.bytes) {
    CLogger::Print("WRN: %s: module description at %#x refused: %s\n", Name(), address, why);
    return;
  }
  // The block now belongs to the filter, and is released by the next ModuleDataRead or by
  // DiscoveredRelease.
  moduleData = d.bytes;
}

// The casts are not checked at run time. They rest on the fixed order of `nvSections`: serial
// number, colour calibration, lens shading calibration, defect data. Changing that order means
// changing it here and in ModuleConfigByte.
void CImageCaptureOska::NVStorageHandOver(CImageSensor* to) {
  to->NVStorageInit(static_cast<CNVStorageSerialNumber*>(nvSections[0]), static_cast<CNVStorageColorCal*>(nvSections[1]),
                    static_cast<CNVStorageLscCal*>(nvSections[2]), static_cast<CNVStorageDpc*>(nvSections[3]));
}

// Answers 0 when the serial section is absent, not valid or cannot be read, so a caller cannot
// tell these cases from a stored 0.
uint8_t CImageCaptureOska::ModuleConfigByte() const {
  auto* serial = static_cast<CNVStorageSerialNumber*>(nvSections[0]);
  if (!serial || !nvValid[0]) return 0;
  stModuleConfig config = {};
  return serial->GetModuleConfig(&config) ? config.item[6] : 0;
}

// Returns the place of the sensor found, or the index it started from when the search fails, so
// that a failed search does not lose the remembered place. Repeated calls return the saved index
// without probing again.
uint64_t CImageCaptureOska::SensorDiscover() {
  uint64_t* saved = SavedIndex(sensorDiscoverIndex);
  uint64_t const index = saved ? *saved : 0;
  // A sensor found lives as long as the filter (its description with it).
  if (discovered) return index;
  if (!smBus || !smBus->SmbHwOK()) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "%s: SMB HW not ok!", Name());
    TuningInstall(nullptr);
    return 0;
  }
  // The sensors answer their probes only with their input clock running.
  if (board.inputClock) board.inputClock(channel);
  // Both reads come before the search because their results are passed to it. The configuration
  // byte also needs the storage sections, which is why DevicesDiscover looks for the storage
  // first.
  ModuleDataRead();
  uint8_t const config = ModuleConfigByte();
  // The array: the one given to this filter, else the board's row's.
  sSensorArrayEntry rows[kMaxSensorRows];
  sSensorArrayEntry const* array = sensorArrayOverride;
  if (!array) {
    sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel));
    ICSensorArrayFromBoard(c ? c->sensorArray : nullptr, rows, kMaxSensorRows);
    // `rows` lives only as long as this call. That is enough for TuningInstall below, which uses
    // its row at once and does not keep it.
    array = rows;
  }
  char n[CFSM::kNameSize];
  NameAppend(n, "Sensor");
  auto const* module = reinterpret_cast<sSensorModuleDeviceData const*>(moduleData);
  unsigned long at = 0;
  CImageSensor* found = SensorArraySearch(array, index, smBus, n, this, module, config, channel, &at);
  if (found) {
    discovered = found;
    // Attached before TuningInstall runs, because that method hands the filter's `sensor` to the
    // new tuning.
    AttachDevice(eICDeviceImageSensor, found);
    if (board.powerRegister) board.powerRegister(found, channel, 0);
    // A depth sensor gets the capture's time-of-flight sequencing.
    if (CTOFSensor* depth = found->TofSensorGet()) TofSensorSet(depth);
    TuningInstall(&array[at]);
    if (nvStorage) NVStorageHandOver(found);
    // These facts gate the next steps: AutoFocusDiscover returns at once without `focus`, and
    // StrobeDiscover without `flash`.
    found->GetBasicModuleInfo(&moduleFacts.focus, &moduleFacts.stabilisation, &moduleFacts.type, &moduleFacts.flash);
    // `at` counts entries of the array searched, not rows of the board: if the second of three
    // board names has no driver, the third is saved as 1.
    if (saved) *saved = at;
  } else if (CTuningParamService::instance) {
    CLogger::Print("No sensor found on channel %zu !\n", static_cast<size_t>(channel));
    TuningInstall(nullptr);
  }
  // A failed search keeps the sensor installed before.
  installedSensor = found ? found : installedSensor;
  Trace(kTraceSensorDiscover);
  return found ? at : index;
}

// Passes on `sensorInfo` as it stands, without asking the sensor again, so it must have been
// filled before this call. Without a sensor or a lens service nothing is registered.
void CImageCaptureOska::LensModuleRegister() {
  CLensService* const lenses = CLensService::instance;
  if (!sensor || !lenses) return;
  sCImageSensorModuleInfo const& m = sensorInfo.module;
  lenses->SetSensorModuleInfo(static_cast<unsigned>(channel), sensor->IDGet(), m.lens, m.actuator, m.integrator);
}

// Answers true only if the record was read from the sensor and handed to the focus device. A
// failed allocation counts as not read.
bool CImageCaptureOska::FocusCalibrationFromModule() {
  auto* focus = static_cast<CAutoFocusDevice*>(devices[eICDeviceFocus]);
  if (!focus || !sensor) return false;
  // From the heap for the hand-over only: the actuators keep a copy.
  auto* record = static_cast<sApsCalData*>(_yombleCalloc(1, sizeof(sApsCalData)));
  // The order of the test matters: the sensor is asked only when there is a record to fill, and 0
  // is its answer for success.
  bool const read = record && sensor->ApsCalDataGet(record) == 0;
  if (read) {
    CLogger::Print("%s: focus calibration of channel %zu from the module's memory: infinity %u, macro %u, %.4f um a mA\n",
                   Name(), static_cast<size_t>(channel), record->peak_infinity, record->peak_macro,
                   static_cast<double>(record->vcmSensitivity));
    focus->APSCalibrationDataSet(record);
  }
  _yombleFree(record);
  return read;
}

// Needs the sensor and its module facts, so it must run after SensorDiscover. Each failure returns
// the given index unchanged, which lets the caller write the result back without a check.
uint64_t CImageCaptureOska::AutoFocusDiscover(uint64_t index, char const* name) {
  if (!sensor || !moduleFacts.focus || !board.focus || !board.bus) return index;
  sCImageSensorInfo info = {};
  sensor->InfoGet(&info);
  // The focus bus of the channel's row; a negative number: none.
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel));
  if (!c || c->i2cFocus < 0) return index;
  CSMBusController* bus = board.bus(static_cast<unsigned long>(c->i2cFocus));
  if (!bus) return index;
  // Holds the saved index on the way in, and whatever place the board's search leaves in it on the
  // way out.
  uint32_t last = static_cast<uint32_t>(index);
  // A combined focus and stabilisation actuator (found by the
  // stabilisation list) is both the focus and the stabilisation device,
  // registered once.
  bool combined = false;
  CAutoFocusDevice* found =
      board.focus(bus, name, this, &info, channel, moduleFacts.stabilisation, &last, &combined);
  if (!found) return index;
  AttachDevice(eICDeviceFocus, found);
  // Marks the actuator as created by discovery. DiscoveredRelease deletes the focus device only
  // when this is set.
  focusOwned = true;
  if (combined) {
    // An unchecked downcast: the board may set `combined` only for an object that really is a
    // COisDevice.
    stabiliser = static_cast<COisDevice*>(found);
    StabiliserAttach(stabiliser);
  }
  if (board.powerRegister) board.powerRegister(found, channel, 2);
  return last;
}

// Has no list position of its own to report, so the index comes back unchanged even when a strobe
// is found. The choice is made by the sensor's model, which is why a sensor must be attached
// first.
uint64_t CImageCaptureOska::StrobeDiscover(uint64_t index, char const* name) {
  if (!sensor || !moduleFacts.flash || !board.strobe) return index;
  // The strobe's own bus when the row names one, else the channel's.
  sConnectivity const* c = CSystemConfigurator::ConnectivitiesGet(static_cast<int>(channel));
  CSMBusController* bus = smBus;
  // Only -1 selects the channel's own bus, unlike the focus bus, where a negative number means
  // there is no actuator.
  if (c && c->i2cStrobeA != -1 && board.bus) bus = board.bus(static_cast<unsigned long>(c->i2cStrobeA));
  // The strobe goes with the sensor's model code (the low 16 bits of its
  // id: 0x405, 0xD56), not its information record's chip word.
  CStrobeDriver* strobe = board.strobe(bus, name, static_cast<uint16_t>(sensor->IDGet()), channel, this);
  if (!strobe) return index;
  AttachDevice(eICDeviceStrobe, strobe);
  strobeOwned = true;
  if (board.powerRegister) board.powerRegister(strobe, channel, 3);
  return index;
}

uint64_t CImageCaptureOska::LEDDiscover(uint64_t index, char const*) {
  // The indicator LED is the sensor's to give; no sensor of this system
  // has one.
  return index;
}

void CImageCaptureOska::DevicesDiscover() {
  // Once per filter: a channel whose module has no sensor is not probed
  // again at every reset.
  if (discoveryDone) return;
  discoveryDone = true;
  char n[CFSM::kNameSize];
  uint64_t* saved = SavedIndex(nvStorageDiscoverIndex);
  if (smBus && smBus->SmbHwOK() && !nvStorage) {
    uint64_t const found = NVStorageDiscover(saved ? *saved : 0, NameAppend(n, "NVStorage"));
    if (saved) *saved = found;
  }
  // SensorDiscover hands the storage sections to a sensor it finds. One attached beforehand skips
  // that path and gets them here, except for the placeholder and the fake sensor.
  if (!sensor) SensorDiscover();
  else if (nvStorage && sensor != placeholder && sensor != fakeSensor)
    NVStorageHandOver(sensor);
  // Read again for a sensor that was attached beforehand, since SensorDiscover did not fill the
  // facts for it.
  if (sensor && sensor != placeholder)
    sensor->GetBasicModuleInfo(&moduleFacts.focus, &moduleFacts.stabilisation, &moduleFacts.type, &moduleFacts.flash);
  saved = SavedIndex(autoFocusDiscoverIndex);
  // A focus device already attached is kept, and its saved index is left alone.
  if (!devices[eICDeviceFocus]) {
    uint64_t const found = AutoFocusDiscover(saved ? *saved : 0, NameAppend(n, "AutoFocus"));
    if (saved) *saved = found;
    Trace(kTraceFocusDiscover);
  }
  saved = SavedIndex(strobeDiscoverIndex);
  if (!devices[eICDeviceStrobe]) {
    uint64_t const found = StrobeDiscover(saved ? *saved : 0, NameAppend(n, "Strobe"));
    if (saved) *saved = found;
    Trace(kTraceStrobeDiscover);
  }
  saved = SavedIndex(ledDiscoverIndex);
  uint64_t const led = LEDDiscover(saved ? *saved : 0, NameAppend(n, "LED"));
  if (saved) *saved = led;
}

// Takes the devices down before the sensor, and the sensor before the module description it was
// searched with. Ownership flags and pointers are cleared on the way, so a second call finds
// nothing left to delete.
void CImageCaptureOska::DiscoveredRelease() {
  if (focusOwned) {
    CDeviceDriver* focus = devices[eICDeviceFocus];
    // A combined actuator goes as the stabiliser too.
    if (stabiliser && static_cast<CDeviceDriver*>(stabiliser) == focus) {
      // Both roles point to one object, so the stabiliser's must be given up before the single
      // delete below.
      StabiliserAttach(nullptr);
      stabiliser = nullptr;
    }
    AttachDevice(eICDeviceFocus, nullptr);
    delete focus;
  }
  focusOwned = false;
  if (strobeOwned) {
    CDeviceDriver* strobe = devices[eICDeviceStrobe];
    AttachDevice(eICDeviceStrobe, nullptr);
    delete strobe;
  }
  strobeOwned = false;
  if (discovered) {
    // The sequencing set on a discovered depth sensor goes before it.
    if (discovered->TofSensorGet()) TofRelease();
    // Another sensor may be attached by now; it must not be detached on behalf of the discovered
    // one.
    if (sensor == discovered) AttachDevice(eICDeviceImageSensor, nullptr);
    if (installedSensor == discovered) installedSensor = nullptr;
    delete discovered;
  }
  discovered = nullptr;
  // Unregistered before the delete, as in TuningInstall. The tuning is deleted even when the
  // service no longer exists.
  if (tuning && CTuningParamService::instance) CTuningParamService::instance->TuningParamUnregister(channel);
  delete tuning;
  tuning = nullptr;
  _yombleFree(moduleData);
  moduleData = nullptr;
}
