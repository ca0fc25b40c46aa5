// The capture's device discovery: the board's sensor rows turned into the
// drivers' probes, the round robin from the channel's saved row, the
// IMX303 found on its model through the board's own array with its tuning
// and calibration sections, the module description of the boot argument
// taken only inside the shared window, the bus that is not working, and
// the focus actuator and strobe of a module that has them.
#include "camera/ic_discovery.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "bsp/checkcodes.h"
#include "camera/board_tables.h"
#include "camera/bus_controllers.h"
#include "camera/dummy_sensor.h"
#include "ic_stabiliser_fixture.h"
#include "camera/fakes/focus_actuator.h"
#include "camera/fakes/recorder.h"
#include "camera/focus_discovery.h"
#include "actuator_devices/ad5844.h"
#include "camera_devices/lpdp_boot_sensor.h"
#include "camera_devices/secure_sensor.h"
#include "camera_devices/tof_sensor.h"
#include "camera/ic_capture_oska.h"
#include "camera/ic_stabilisation.h"
#include "camera/imx303.h"
#include "camera/imx343.h"
#include "camera/rpc_client.h"
#include "camera/imx414.h"
#include "camera/imx590.h"
#include "camera/nv_storage.h"
#include "camera/ov7739.h"
#include "camera/sensor_tuning_chips.h"
#include "camera/sensor_tuning_param.h"
#include "camera/vd56g0.h"
#include "camera/shared_services.h"
#include "camera/system_configurator.h"
#include "link_sensor_rig.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/environment.h"
#include "test_environment.h"

namespace {

using yomble::testing::Captured;

bool Logged(char const* text) { return Captured().find(text) != std::string::npos; }

// A capture of no generation: discovery needs none of its hardware.
class Capture : public CImageCaptureOska {
 public:
  Capture(char const* name, unsigned long channel) : CImageCaptureOska(nullptr, name, 50, channel) {}
  int SensorInterfaceGo(unsigned long) override { return 0; }
  void SensorInterfaceUnArm() override {}
  void InstallDevices() override {}
  // A record query as the controller sends it (the record by pointer).
  unsigned long Query(uint32_t id, void* record) {
    uint8_t args[CICCmdLayout::kParamsAt + sizeof record] = {};
    uint64_t const ch = channel;
    std::memcpy(args + CICCmdLayout::kChannelAt, &ch, sizeof ch);
    args[CICCmdLayout::kFlagAt] = 1;
    std::memcpy(args + CICCmdLayout::kParamsAt, &record, sizeof record);
    return CmdProcessor(id, sizeof args, 0, args);
  }
};

TEST(CameraICDiscovery, BoardRowsBecomeTheDriversProbesInTheirOrder) {
  sBoardSensorRow const rows[] = {{"IMX343", ""},  {"IMX414", ""},     {"IMX999", ""}, {"IMX353T", "IMX353"},
                                  {"VD56G0", ""},  {"OV7736", "base"}, {"IMX303", ""}, {nullptr, nullptr}};
  sSensorArrayEntry out[8];
  ASSERT_EQ(ICSensorArrayFromBoard(rows, out, 8), 6u);
  // A model without a driver here is left out; the order stands.
  EXPECT_EQ(out[0].probe, ICSensorDriverFind("IMX343")->probe);
  EXPECT_EQ(out[1].probe, &CImageSensorIMX414::IsAttached);
  EXPECT_EQ(out[1].tuning, &CSensorTuningParamIMX414::Create);
  EXPECT_EQ(out[2].probe, ICSensorDriverFind("IMX353T")->probe);
  EXPECT_EQ(out[2].tuning, ICSensorDriverFind("IMX353")->tuning);
  EXPECT_EQ(out[3].probe, &CImageSensorVD56G0::IsAttached);
  EXPECT_EQ(out[3].tuning, &CSensorTuningParamVD56G0::Create);
  EXPECT_EQ(out[4].probe, ICSensorDriverFind("OV7736")->probe);
  EXPECT_EQ(out[4].tuning, nullptr) << "the base's tuning";
  EXPECT_EQ(out[5].probe, &CImageSensorIMX303::IsAttached);
  EXPECT_NE(out[5].tuning, nullptr);
  EXPECT_EQ(out[6].probe, nullptr);
  // Capacity: the rows that fit and the end.
  EXPECT_EQ(ICSensorArrayFromBoard(rows, out, 2), 1u);
  EXPECT_EQ(out[1].probe, nullptr);
  EXPECT_EQ(ICSensorArrayFromBoard(nullptr, out, 8), 0u);
  EXPECT_EQ(out[0].probe, nullptr);
  EXPECT_EQ(ICSensorArrayFromBoard(rows, out, 0), 0u);
  EXPECT_EQ(ICSensorDriverFind(nullptr), nullptr);
  EXPECT_EQ(ICSensorDriverFind("IMX590")->probe, &CImageSensorIMX590::IsAttached);
  EXPECT_EQ(ICSensorDriverFind("IMX590")->tuning, &CSensorTuningParamIMX590::Create);
  // Every model a board names either has its driver or none; the boards'
  // rows for the sensors this system drives all resolve.
  for (char const* name : {"IMX229", "IMX257", "IMX303", "IMX313", "IMX314", "IMX343", "IMX353", "IMX356", "IMX403",
                           "IMX405", "IMX505", "IMX590", "OV9762", "OV7739"})
    EXPECT_NE(ICSensorDriverFind(name), nullptr) << name;
  // The chips with a tuning class of their own make it.
  EXPECT_EQ(ICSensorDriverFind("IMX505")->tuning, &CSensorTuningParamIMX505::Create);
  EXPECT_EQ(ICSensorDriverFind("OV9762")->tuning, &CSensorTuningParamOV9762::Create);
  EXPECT_EQ(ICSensorDriverFind("IMX514")->tuning, &CSensorTuningParamIMX514::Create);
  EXPECT_EQ(ICModuleDataBootArg(0), 3);
  EXPECT_EQ(ICModuleDataBootArg(2), 6);
  EXPECT_EQ(ICModuleDataBootArg(7), 11);
  EXPECT_EQ(ICModuleDataBootArg(8), -1);
}

// --- Round robin on counting probes ------------------------------------------------------

std::vector<int> gCalls;
unsigned gAnswers = 0;  // bit k: probe k finds a sensor
sSensorModuleDeviceData gModule;
bool gModuleGiven = false;
uint8_t gConfig = 0;

template <int K>
CImageSensor* Probe(CSMBusController*, char const* name, CObject* parent, sSensorModuleDeviceData const* module,
                    uint8_t config, unsigned long) {
  gCalls.push_back(K);
  gModuleGiven = module != nullptr;
  if (module) std::memcpy(&gModule, module, sizeof gModule);
  gConfig = config;
  return gAnswers >> K & 1 ? new CImageSensorDummy(name, parent) : nullptr;
}

sSensorArrayEntry const kThree[] = {{&Probe<0>, nullptr}, {&Probe<1>, nullptr}, {&Probe<2>, nullptr}, {nullptr, nullptr}};
sSensorArrayEntry const kOne[] = {{&Probe<0>, nullptr}, {nullptr, nullptr}};

std::vector<unsigned long> gClocks;  // channels whose input clock was started
void ClockOf(unsigned long channel) { gClocks.push_back(channel); }

class NotWorkingBus : public CSMBusControllerDummy {
 public:
  NotWorkingBus() : CSMBusControllerDummy("DeadSmb", nullptr) {}
  bool SmbHwOK() const override { return false; }
};

TEST(CameraICDiscovery, TheSensorIsProbedRoundRobinFromTheChannelsLastRow) {
  camera::testing::IspRig rig;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    CTuningParamService tuning;
    CSMBusControllerDummy bus("Smb", nullptr);
    // Each discovery starts its channel's sensor input clock before the
    // probes; one that finds its sensor kept probes and starts nothing.
    CImageCaptureOska::board.inputClock = &ClockOf;
    struct Case {
      char const* what;
      unsigned long channel;
      sSensorArrayEntry const* array;
      unsigned answers;
      std::vector<int> calls;
      uint64_t index;
      bool found;
    } const cases[] = {
        {"from row 0", 3, kThree, 0b100, {0, 1, 2}, 2, true},
        {"the saved row first", 3, kThree, 0b100, {2}, 2, true},
        {"the last row wraps to row 0", 3, kThree, 0b001, {2, 0}, 0, true},
        {"none answers: the saved row stays", 3, kThree, 0, {0, 1, 2}, 0, false},
        {"a single failing row: one probe", 3, kOne, 0, {0}, 0, false},
        {"a channel past 3 saves nothing", 5, kThree, 0b010, {0, 1}, 1, true},
        {"... and starts from row 0 again", 5, kThree, 0b010, {0, 1}, 1, true},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      gCalls.clear();
      gClocks.clear();
      gAnswers = c.answers;
      yomble::testing::Clear();
      Capture ic("IC", c.channel);
      ic.BusControllerSet(&bus);
      ic.SensorArraySet(c.array);
      EXPECT_EQ(ic.SensorDiscover(), c.index);
      EXPECT_EQ(gCalls, c.calls);
      EXPECT_EQ(gClocks, std::vector<unsigned long>{c.channel});
      EXPECT_FALSE(gModuleGiven) << "no boot argument: no description";
      EXPECT_EQ(ic.ImageSensorGet() != nullptr, c.found);
      EXPECT_EQ(Logged("No sensor found on channel"), !c.found);
      // Default tuning when nothing answered; tuning for the channel both ways.
      ASSERT_NE(ic.Tuning(), nullptr);
      if (c.channel < 4) {
        EXPECT_EQ(tuning.TuningParam(c.channel), ic.Tuning());
      }
      if (c.found) {
        EXPECT_STREQ(ic.ImageSensorGet()->Name(), "ICSensor");
      }
      // A second discovery keeps the sensor found.
      if (c.found) {
        CImageSensor* first = ic.ImageSensorGet();
        gCalls.clear();
        gClocks.clear();
        ic.SensorDiscover();
        EXPECT_TRUE(gCalls.empty());
        EXPECT_TRUE(gClocks.empty());
        EXPECT_EQ(ic.ImageSensorGet(), first);
      }
    }
    // A bus that does not work: nothing probed, the default tuning.
    NotWorkingBus dead;
    gCalls.clear();
    gClocks.clear();
    gAnswers = 1;
    yomble::testing::Clear();
    Capture ic("IC", 1);
    ic.BusControllerSet(&dead);
    ic.SensorArraySet(kThree);
    EXPECT_EQ(ic.SensorDiscover(), 0u);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(gClocks.empty()) << "no clock for a bus that does not work";
    CImageCaptureOska::board.inputClock = nullptr;
    EXPECT_TRUE(Logged("IC: SMB HW not ok!"));
    EXPECT_EQ(ic.ImageSensorGet(), nullptr);
    ASSERT_NE(tuning.TuningParam(1), nullptr);
    // The devices are discovered once by a filter: a second run (the next
    // reset) probes nothing, even when the first found no sensor.
    gAnswers = 0;
    Capture once("IC", 2);
    once.BusControllerSet(&bus);
    once.SensorArraySet(kThree);
    once.DevicesDiscover();
    EXPECT_EQ(gCalls.size(), 3u);
    once.DevicesDiscover();
    EXPECT_EQ(gCalls.size(), 3u);
    gCalls.clear();
    // Without a bus at all, the same.
    Capture none("IC", 0);
    none.SensorArraySet(kThree);
    EXPECT_EQ(none.SensorDiscover(), 0u);
    EXPECT_TRUE(gCalls.empty());
  });
}

// --- The module description of the boot argument ----------------------------------------

TEST(CameraICDiscovery, TheModuleDescriptionIsTakenOnlyWholeInsideTheSharedWindow) {
  constexpr size_t kWindow = 16384, kAt = 0x100;
  auto* window = static_cast<uint8_t*>(
      mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  ASSERT_NE(window, MAP_FAILED);
  uint64_t const host = reinterpret_cast<uintptr_t>(window);
  IOProcessorWindowSet(host, kWindow);
  struct Case {
    char const* what;
    uint64_t at;  // from the window's start
    uint32_t length;
    bool taken;
    char const* why;
  } const cases[] = {
      {"header only", kAt, 0, true, nullptr},
      {"header and image", kAt, 200, true, nullptr},
      {"the image to the window's end", kWindow - 36 - 64, 64, true, nullptr},
      {"the image one past the window", kWindow - 36 - 64, 65, false, "image outside the shared window"},
      {"an image above 64 KiB", kAt, 64 * 1024 + 1, false, "image too long"},
      {"a length of all ones", kAt, 0xFFFFFFFF, false, "image too long"},
      {"the header across the window's end", kWindow - 20, 0, false, "header outside the shared window"},
      {"before the window", 0x100000000ull - 0x1000, 0, false, "header outside the shared window"},
  };
  camera::testing::IspRig rig;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    CSMBusControllerDummy bus("Smb", nullptr);
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      std::memset(window, 0, kWindow);
      if (c.at + 36 <= kWindow) {
        uint32_t const id = 0x303, one = 1;
        std::memcpy(window + c.at, &id, 4);
        std::memcpy(window + c.at + 4, &one, 4);
        std::memcpy(window + c.at + 32, &c.length, 4);
        if (c.taken && c.length) window[c.at + 36 + c.length - 1] = 0x5A;
      }
      uint64_t const address = c.at >= kWindow ? (host + c.at) & 0xFFFFFFFF : host + c.at;
      // Channel 2's description is boot argument 6.
      auto* env = new yomble::testing::TestEnvironment({{6, static_cast<uint32_t>(address)}});
      gCalls.clear();
      gAnswers = 0b001;
      yomble::testing::Clear();
      {
        Capture ic("IC", 2);
        ic.BusControllerSet(&bus);
        ic.SensorArraySet(kOne);
        ic.SensorDiscover();
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gModuleGiven, c.taken);
        EXPECT_EQ(ic.ModuleData() != nullptr, c.taken);
        if (c.taken) {
          EXPECT_EQ(gModule.sensorId, 0x303u);
          EXPECT_EQ(gModule.imageLength, c.length);
          // A copy: the host's block may change under the driver.
          EXPECT_NE(ic.ModuleData(), window + c.at);
          if (c.length) {
            EXPECT_EQ(ic.ModuleData()[36 + c.length - 1], 0x5A);
          }
        } else {
          EXPECT_TRUE(Logged("module description at")) << Captured();
          EXPECT_TRUE(Logged(c.why)) << Captured();
        }
      }
      delete env;
    }
    // No argument (0) and a channel without one: nothing mapped.
    auto* env = new yomble::testing::TestEnvironment({{6, 0}});
    Capture zero("IC", 2);
    zero.BusControllerSet(&bus);
    zero.SensorArraySet(kOne);
    zero.SensorDiscover();
    EXPECT_EQ(zero.ModuleData(), nullptr);
    delete env;
  });
  IOProcessorWindowSet(0, 0);
  munmap(window, kWindow);
}

// --- The IMX303 on its model through the board's array ------------------------------------

// A memory of layout 1 whose sections validate in block 0.
class Memory : public CNVStorageON24LS128_256 {
 public:
  explicit Memory(std::vector<uint8_t> image) : CNVStorageON24LS128_256("Mem", nullptr, nullptr, static_cast<uint32_t>(image.size())), image(std::move(image)) {}
  uint32_t Read(int offset, uint8_t* data, uint32_t length) override {
    if (offset < 0 || static_cast<size_t>(offset) + length > image.size()) return 0;
    std::memcpy(data, image.data() + offset, length);
    return length;
  }
  std::vector<uint8_t> image;
};

class Imx303OnBoard : public camera::testing::LinkSensorRig<CImageSensorIMX303> {
 protected:
  Imx303OnBoard()
      : LinkSensorRig(0x0303, 2, camdev::LinkSensor::kAddress, &CImageSensorIMX303::IsAttached, 0xB180) {
    sensor.Set(0xAA33, 1);
    sensor.Image(std::vector<uint8_t>(4096));
  }
};

CSMBusController* gFocusBus = nullptr;
std::vector<unsigned long> gFocusBuses;
CSMBusController* BusOf(unsigned long number) {
  gFocusBuses.push_back(number);
  return gFocusBus;
}
std::vector<std::pair<std::string, uint32_t>> gRegistered;
int Register(CObject* device, unsigned long, uint32_t rail) {
  gRegistered.push_back({static_cast<CDeviceDriver*>(device)->Name(), rail});
  return 0;
}
std::vector<uint16_t> gStrobeModels;
CStrobeDriver* StrobeOf(CSMBusController*, char const*, uint16_t model, unsigned long, CObject*) {
  gStrobeModels.push_back(model);
  return nullptr;
}
bool gStabilisationAsked = false;
// The board's answer: a plain focus actuator, or (gCombinedFound) a
// combined focus and stabilisation actuator from the stabilisation list.
bool gCombinedFound = false;
CAutoFocusDevice* Focus(CSMBusController* bus, char const* name, CObject* parent, sCImageSensorInfo const*,
                        unsigned long, bool stabilisation, uint32_t* last, bool* combined) {
  gStabilisationAsked = stabilisation;
  *last = 3;
  *combined = gCombinedFound;
  if (gCombinedFound) return new camera::ic_testing::Ois;
  return new camera::fakes::FocusActuator(name, parent, reinterpret_cast<CIOController*>(bus));
}

// Board 160's channel 2 lists IMX354, IMX303, IMX313, IMX314: the IMX354
// does not answer, the IMX303 does (row 1), with its own tuning, the
// calibration memory's sections and a focus actuator on the row's focus
// bus (2); the module has no strobe.
TEST_F(Imx303OnBoard, TheChannelFindsItsSensorThroughTheBoardsArray) {
  ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(160));
  Session([&](CSMBusController* smb) {
    CTuningParamService tuning;
    gRegistered.clear();
    gFocusBuses.clear();
    gFocusBus = smb;
    CImageCaptureOska::board.bus = &BusOf;
    CImageCaptureOska::board.powerRegister = &Register;
    CImageCaptureOska::board.focus = &Focus;
    {
      Capture ic("IC2", 2);
      ic.BusControllerSet(smb);
      std::vector<uint8_t> image(4096, 0);
      image[0] = 1;
      Memory memory(image);
      ic.NVStorageAttach(&memory);
      yomble::testing::Clear();
      ic.DevicesDiscover();
      CImageSensor* s = ic.ImageSensorGet();
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->IDGet(), 0x303u);
      EXPECT_STREQ(s->Name(), "IC2Sensor");
      EXPECT_EQ(s->SensorChannelGet(), 2u);
      EXPECT_EQ(ic.InstalledSensor(), s);
      ASSERT_NE(ic.Tuning(), nullptr);
      EXPECT_EQ(ic.Tuning()->IDGet(), 0x303u);
      EXPECT_EQ(tuning.TuningParam(2), ic.Tuning());
      // The calibration sections reach the sensor.
      EXPECT_EQ(s->NvSerialSection(), static_cast<CNVStorageSerialNumber*>(ic.NvSection(0)));
      EXPECT_EQ(s->NvDefectSection(), static_cast<CNVStorageDpc*>(ic.NvSection(3)));
      // The module: focus and stabilisation, no strobe.
      EXPECT_TRUE(ic.ModuleFacts().focus);
      EXPECT_TRUE(gStabilisationAsked);
      EXPECT_EQ(gFocusBuses, std::vector<unsigned long>{2});
      ASSERT_NE(ic.Device(eICDeviceFocus), nullptr);
      EXPECT_STREQ(ic.Device(eICDeviceFocus)->Name(), "IC2AutoFocus");
      EXPECT_EQ(ic.Device(eICDeviceStrobe), nullptr);
      std::vector<std::pair<std::string, uint32_t>> const rails = {{"IC2Sensor", 0}, {"IC2AutoFocus", 2}};
      EXPECT_EQ(gRegistered, rails);
      // What the controller's record queries give of it: the sensor and
      // what discovery found of the module, the memory and its sections
      // (layout 1 validates nothing in a blank image: sizes 32, 18, 477,
      // 465, the window 32).
      sCICSensorInfo info;
      ASSERT_EQ(ic.Query(eCICCmdSensorInfoGet, &info), 0u);
      EXPECT_EQ(info.present, 1);
      EXPECT_EQ(info.reserved, 0x303u);
      EXPECT_EQ(info.afHistory, 1) << "focus actuator";
      EXPECT_EQ(info.flagB, 1) << "stabilisation";
      EXPECT_EQ(info.flagD, 0) << "no flash";
      sCICNVStorageInfo nv;
      for (auto& e : nv.entry) e = {0xEE, 0xEE, 0xEE, 0xEE, 0xEEEEEEEE};
      ASSERT_EQ(ic.Query(eCICCmdNVStorageInfoGet, &nv), 0u);
      EXPECT_EQ(nv.entry[0].valid, 1);
      EXPECT_EQ(nv.entry[0].banks, 1);
      EXPECT_EQ(nv.entry[0].size, 0u);
      uint32_t const sizes[4] = {32, 18, 477, 465};
      for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(nv.entry[1 + k].size, sizes[k]) << k;
        EXPECT_EQ(nv.entry[1 + k].valid, ic.NvSectionValid(k) ? 1 : 0) << k;
        EXPECT_EQ(nv.entry[1 + k].zero, 0);
      }
      EXPECT_EQ(nv.entry[5].valid, 1);
      EXPECT_EQ(nv.entry[5].size, 32u);
      EXPECT_EQ(ic.Query(eCICCmdNVStorageInfoGet, nullptr), CICFilterBase::kRefused);
      ic.NVStorageAttach(nullptr);
    }
    // A second filter of the channel starts at the IMX303's row: the
    // IMX354's probe is not tried (its id read would come first).
    rig.hw.i2cBus[0].ClearTransfers();
    {
      Capture ic("IC2", 2);
      ic.BusControllerSet(smb);
      EXPECT_EQ(ic.SensorDiscover(), 1u);
      ASSERT_NE(ic.ImageSensorGet(), nullptr);
      EXPECT_EQ(ic.ImageSensorGet()->IDGet(), 0x303u);
    }
    // The chip gone: nothing found, the saved row stays.
    sensor.Set(0x0000, 0x00);
    {
      Capture ic("IC2", 2);
      ic.BusControllerSet(smb);
      yomble::testing::Clear();
      EXPECT_EQ(ic.SensorDiscover(), 1u);
      EXPECT_EQ(ic.ImageSensorGet(), nullptr);
      EXPECT_TRUE(Logged("No sensor found on channel 2 !\n"));
      // No sensor, no memory: the records stay cleared.
      sCICSensorInfo info;
      info.present = 7;
      ASSERT_EQ(ic.Query(eCICCmdSensorInfoGet, &info), 0u);
      EXPECT_EQ(info.present, 0);
      sCICNVStorageInfo nv;
      for (auto& e : nv.entry) e = {0xEE, 0xEE, 0xEE, 0xEE, 0xEEEEEEEE};
      ASSERT_EQ(ic.Query(eCICCmdNVStorageInfoGet, &nv), 0u);
      for (auto const& e : nv.entry) EXPECT_EQ(e.size | e.valid | e.banks | e.bank, 0u);
    }
    CImageCaptureOska::board = sICBoardServices{};
  });
  CSystemConfigurator::ChannelMappingRelease();
}

// The calibration memory's colour section (layout 1: 18 bytes at 31, its
// mode, then the light-A and D50 R/G, B/G ratios, its check byte the low
// byte of the CRC of the 16 before it) in the hardware information, each
// ratio shifted by the section's scale (3): mode 0, a module measured
// against its golden sample, as the ratios (the light-A pair, also as the
// data word) and gains (the D50 pair); mode 1 as the absolute
// calibration, its mode byte set; a ratio stored 0 stays 0. A section
// that fails its check is no calibration.
TEST_F(Imx303OnBoard, TheMemorysColourSectionIsTheHardwareInformationsCalibration) {
  struct Case {
    char const* name;
    uint8_t mode;
    bool intact;
  };
  Case const cases[] = {{"relative", 0, true}, {"absolute", 1, true}, {"check byte wrong", 1, false}};
  ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(160));
  Session([&](CSMBusController* smb) {
    CTuningParamService tuning;
    gFocusBus = smb;
    CImageCaptureOska::board.bus = &BusOf;
    CImageCaptureOska::board.powerRegister = &Register;
    CImageCaptureOska::board.focus = &Focus;
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      Capture ic("IC2", 2);
      ic.BusControllerSet(smb);
      std::vector<uint8_t> image(4096, 0);
      image[0] = 1;
      uint8_t* section = image.data() + 31;
      section[0] = c.mode;
      uint16_t const ratios[4] = {0x0801, 0x0702, 0x0000, 0x0604};
      for (int k = 0; k < 4; ++k) section[1 + 2 * k] = ratios[k] & 0xFF, section[2 + 2 * k] = ratios[k] >> 8;
      section[16] = static_cast<uint8_t>(CRC32(section, 16) + (c.intact ? 0 : 1));
      Memory memory(image);
      ic.NVStorageAttach(&memory);
      ic.DevicesDiscover();
      ASSERT_NE(ic.ImageSensorGet(), nullptr);
      EXPECT_EQ(ic.NvSectionValid(1), c.intact);
      sCICHwInfo hw;
      hw.colorCalPresent = hw.absColorCalByte = 0xEE;
      ASSERT_EQ(ic.Query(eCICCmdHwInfoGet, &hw), 0u);
      bool const relative = c.intact && c.mode == 0, absolute = c.intact && c.mode == 1;
      EXPECT_EQ(hw.colorCalPresent, c.intact ? 1 : 0);
      EXPECT_EQ(hw.colorCalRatio[0], relative ? 0x4008 : 0);
      EXPECT_EQ(hw.colorCalRatio[1], relative ? 0x3810 : 0);
      EXPECT_EQ(hw.colorCalWord, relative ? 0x38104008u : 0u);
      EXPECT_EQ(hw.colorCalGain[0], 0);
      EXPECT_EQ(hw.colorCalGain[1], relative ? 0x3020 : 0);
      EXPECT_EQ(hw.absColorCal[0], absolute ? 0x38104008u : 0u);
      EXPECT_EQ(hw.absColorCal[1], absolute ? 0x30200000u : 0u);
      EXPECT_EQ(hw.absColorCalByte, absolute ? 1 : 0);
      ic.NVStorageAttach(nullptr);
    }
    CImageCaptureOska::board = sICBoardServices{};
  });
  CSystemConfigurator::ChannelMappingRelease();
}

// A module whose actuator the stabilisation list found: the one object is
// the channel's focus and stabilisation device (the capture's stabilisation
// events use it), registered once on rail 2; a plain focus actuator is no
// stabiliser.
TEST_F(Imx303OnBoard, ACombinedActuatorIsTheFocusAndTheStabilisationDevice) {
  ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(160));
  Session([&](CSMBusController* smb) {
    CTuningParamService tuning;
    gFocusBus = smb;
    CImageCaptureOska::board.bus = &BusOf;
    CImageCaptureOska::board.powerRegister = &Register;
    CImageCaptureOska::board.focus = &Focus;
    for (bool const combined : {true, false}) {
      gRegistered.clear();
      gCombinedFound = combined;
      Capture ic("IC2", 2);
      ic.BusControllerSet(smb);
      CRPCClient rpc;
      CRPCClient::instance = &rpc;
      camera::fakes::Recorder::Instance().Reset();
      ic.DevicesDiscover();
      CRPCClient::instance = nullptr;
      ASSERT_NE(ic.ImageSensorGet(), nullptr) << combined;
      // The host hears the sensor's discovery (320), then the focus
      // device's (317) and the strobe's (318).
      std::vector<uint32_t> traces;
      for (std::string const& call : camera::fakes::Recorder::Instance().Calls())
        for (uint32_t id : {317u, 318u, 320u})
          if (call.rfind("TracePost2Host(8, 8, " + std::to_string(id) + ",", 0) == 0) traces.push_back(id);
      EXPECT_EQ(traces, (std::vector<uint32_t>{320, 317, 318})) << combined;
      CDeviceDriver* const focus = ic.Device(eICDeviceFocus);
      ASSERT_NE(focus, nullptr) << combined;
      if (combined) {
        ASSERT_NE(ic.StabilisationDevice(), nullptr);
        EXPECT_EQ(static_cast<CDeviceDriver*>(ic.StabilisationDevice()), focus);
        if (ic.Stabilisation()) {
          EXPECT_EQ(ic.Stabilisation()->Device(), ic.StabilisationDevice());
        }
        std::vector<std::pair<std::string, uint32_t>> const rails = {{"IC2Sensor", 0}, {"OIS", 2}};
        EXPECT_EQ(gRegistered, rails);
      } else {
        EXPECT_EQ(ic.StabilisationDevice(), nullptr);
      }
    }
    gCombinedFound = false;
    CImageCaptureOska::board = sICBoardServices{};
  });
  CSystemConfigurator::ChannelMappingRelease();
}

// The boards' own arrays find the other sensors of this system on their
// models: the IMX405 alone on board 80's wide channel and among the
// sixteen rows of board 160's first channel (after the six IMX343-line
// rows and the IMX414, IMX514 and VD56G0, whose probes pass it by), the
// IMX505 on board 80's super-wide channel; each with its own tuning.
TEST(CameraICDiscovery, TheBoardsArraysFindTheirSensorsOnTheirModels) {
  struct Case {
    uint32_t board;
    unsigned long channel;
    uint16_t model;
    uint64_t row;
    uint32_t tuning;
  } const cases[] = {
      {80, 0, 0x0405, 0, 0x405},
      {160, 0, 0x0405, 9, 0x405},
      {80, 4, 0x0505, 0, 0x505},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.board << " channel " << c.channel);
    camera::testing::IspRig rig;
    camdev::LinkSensor model(c.model, 2);
    std::vector<uint8_t> image(6144);
    image[0x20] = 3;
    model.Image(image);
    model.Set(0x05C4, 0x4D);
    rig.hw.i2cBus[0].Attach(camdev::LinkSensor::kAddress, &model);
    ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(c.board));
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      CTuningParamService tuning;
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      {
        Capture ic("IC", c.channel);
        ic.BusControllerSet(smb);
        EXPECT_EQ(ic.SensorDiscover(), c.row);
        ASSERT_NE(ic.ImageSensorGet(), nullptr);
        EXPECT_EQ(ic.ImageSensorGet()->IDGet(), c.model);
        ASSERT_NE(ic.Tuning(), nullptr);
        EXPECT_EQ(ic.Tuning()->IDGet(), c.tuning);
        sCICSensorInfo info;
        ASSERT_EQ(ic.Query(eCICCmdSensorInfoGet, &info), 0u);
        EXPECT_EQ(info.reserved, c.model);
      }
      delete smb;
    });
    CSystemConfigurator::ChannelMappingRelease();
  }
}

// Board 80's depth channel (5, "BackWivok") finds the IMX590 on its model
// through its one-row array; the capture gives the depth sensor its
// time-of-flight sequencing (released with the filter, before the sensor).
TEST(CameraICDiscovery, TheDepthChannelFindsTheIMX590AndSequencesIt) {
  camera::testing::IspRig rig;
  camdev::TofSensor model;
  rig.hw.i2cBus[0].Attach(camdev::TofSensor::kAddress, &model);
  ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(80));
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    CTuningParamService tuning;
    auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
    KS_delay(0, 2);
    {
      Capture ic("IC", 5);
      ic.BusControllerSet(smb);
      EXPECT_EQ(ic.SensorDiscover(), 0u);
      ASSERT_NE(ic.ImageSensorGet(), nullptr);
      EXPECT_EQ(ic.ImageSensorGet()->IDGet(), 0x590u);
      EXPECT_NE(ic.Tof(), nullptr);
    }
    delete smb;
  });
  CSystemConfigurator::ChannelMappingRelease();
}

// Board 80's front channels find the serial-link and the secure sensor
// through their arrays: the IMX414 (its first sample) on the colour
// channel, the VD56G0 (B2) on the infrared one.
TEST(CameraICDiscovery, TheFrontChannelsFindTheSerialLinkAndSecureSensors) {
  for (unsigned long channel : {2ul, 3ul}) {
    SCOPED_TRACE(testing::Message() << "channel " << channel);
    camera::testing::IspRig rig;
    camdev::LpdpBootSensor imx414(0x04, 0x14, 0);
    camdev::SecureSensor vd56g0(0x5060, 0x0B1F);
    if (channel == 2)
      rig.hw.i2cBus[0].Attach(camdev::LpdpBootSensor::kAddress, &imx414);
    else
      rig.hw.i2cBus[0].Attach(camdev::SecureSensor::kAddress, &vd56g0);
    ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(80));
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      CTuningParamService tuning;
      auto* smb = new CSMBusController("Smb00", nullptr, CSMBusController::kBlock0, 0, 20);
      KS_delay(0, 2);
      {
        Capture ic("IC", channel);
        ic.BusControllerSet(smb);
        EXPECT_EQ(ic.SensorDiscover(), 0u);
        ASSERT_NE(ic.ImageSensorGet(), nullptr);
        EXPECT_EQ(ic.ImageSensorGet()->IDGet(), channel == 2 ? 0x414u : 0xD56u);
        // The strobe is chosen by the sensor's model code; only the
        // VD56G0's module has one (its projector).
        gStrobeModels.clear();
        CImageCaptureOska::board.strobe = &StrobeOf;
        ic.StrobeDiscover(0, "ICStrobe");
        CImageCaptureOska::board.strobe = nullptr;
        EXPECT_EQ(gStrobeModels, channel == 2 ? std::vector<uint16_t>{} : std::vector<uint16_t>{0xD56});
      }
      delete smb;
    });
    CSystemConfigurator::ChannelMappingRelease();
    // Found, not yet booted (the capture's main machine boots later); the
    // VD56G0's class sends its clock list as it is made.
    EXPECT_FALSE(imx414.Booted());
    EXPECT_EQ(vd56g0.State(), channel == 3 ? 4 : 0);
  }
}

// The focus drivers' own discovery as the board's focus service: the
// IMX303's module has a stabilisation actuator, and the AD5844 beside it
// on the bus is found through the combined actuators' list and becomes
// the channel's focus device.
TEST_F(Imx303OnBoard, TheFocusDriversFindTheModulesCombinedActuator) {
  actdev::Ad5844 actuator([this] {
    return static_cast<uint64_t>(static_cast<double>(rig.h.core.Now()) * 1e9 /
                                 static_cast<double>(rig.h.core.frequency()));
  });
  actuator.Attach(rig.hw.i2cBus[0]);
  ASSERT_TRUE(CSystemConfigurator::ChannelMappingInit(160));
  Session([&](CSMBusController* smb) {
    gFocusBus = smb;
    gFocusBuses.clear();
    // The board's own services; its bus 2 here the model's master.
    ICBoardServicesInstall();
    EXPECT_EQ(CImageCaptureOska::board.focus, &AutoFocusDiscover);
    EXPECT_EQ(CImageSensorLpdpBoot::sensorResetMap, &CSystemConfigurator::GetDeviceSensorResetMap);
    EXPECT_EQ(CImageCaptureOska::board.bus(2), nullptr) << "no configurator: no bus";
    ASSERT_NE(CImageCaptureOska::board.placeholderBus, nullptr);
    EXPECT_EQ(CImageCaptureOska::board.placeholderBus(), nullptr) << "no configurator: no placeholder";
    EXPECT_EQ(CImageCaptureOska::board.powerRegister(nullptr, 2, 2), 1) << "no power supply";
    ASSERT_NE(CImageCaptureOska::board.inputClock, nullptr);
    CImageCaptureOska::board.inputClock(2);  // no configurator: nothing to start
    CImageCaptureOska::board.bus = &BusOf;
    {
      Capture ic("IC2", 2);
      ic.BusControllerSet(smb);
      ic.DevicesDiscover();
      ASSERT_NE(ic.ImageSensorGet(), nullptr);
      CDeviceDriver* focus = ic.Device(eICDeviceFocus);
      ASSERT_NE(focus, nullptr);
      EXPECT_EQ(focus->IDGet(), 0x5844u);
      EXPECT_STREQ(focus->Name(), "IC2AutoFocus");
      EXPECT_EQ(gFocusBuses, std::vector<unsigned long>{2});
      // Found by the stabilisation list: the channel's stabiliser too.
      EXPECT_EQ(static_cast<CDeviceDriver*>(ic.StabilisationDevice()), focus);
    }
    CImageCaptureOska::board = sICBoardServices{};
    CImageSensorLpdpBoot::sensorResetMap = nullptr;
  });
  CSystemConfigurator::ChannelMappingRelease();
}

}  // namespace
