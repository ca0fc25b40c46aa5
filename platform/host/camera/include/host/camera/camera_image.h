// The camera image in its own process behind the host link: the framework
// image's platform (camera board, doorbells, the shared region, the
// start-up on each start of the core) with the ISP hardware model core on
// the core's bus, its interrupt lines on the board's interrupt controller
// and its timers inside the board's GPIO and IPI block, and the PMU's
// camera domains, an image sensor at 0x10 on each of the four I2C buses
// and the camera power chip at 0x40 on bus 0, the front end (interrupt
// status and lines, sensor interfaces), the MIPI receivers, the back-end
// scaler's two cores (program memories and controls) and the SPMI
// controller of SPMI bus 0 with its configuration block, the depth engine
// (its jobs on the virtual clock, writing only the image's memory, line 14,
// gated by the PMU's domain 6); a
// suspended image is powered on again with kPowerOnDoorbell. The front
// end's sensor interfaces take the pattern (`kPattern`) as their frames,
// timed by the model: each go starts a frame `kFrameStartMs` later, which
// ends `kFrameReadOutMs` after its start, written through the interface's
// output DMA into the image's memory. The sensor hub's end of the motion
// capture's rings is a model inside the image (`MotionHubPeer`): the host
// places its rings and starts its samples through `MotionHubBlock`'s
// registers, and it runs on the image's virtual clock, raising line 103.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "actuator_devices/ad5844.h"
#include "camera_devices/bus_bridge.h"
#include "camera_devices/link_sensor.h"
#include "camera_devices/lpdp_boot_sensor.h"
#include "camera_devices/link_receiver.h"
#include "camera_devices/power_chip.h"
#include "camera_devices/projector_chips.h"
#include "camera_devices/secure_sensor.h"
#include "camera_devices/sensor.h"
#include "camera_devices/strobe_chips.h"
#include "host/camera/camera_link.h"
#include "host/camera/motion_hub_peer.h"
#include "host/camera/pattern.h"
#include "isp/bes.h"
#include "isp/depth_engine.h"
#include "isp/front_end.h"
#include "isp/isp_hardware.h"
#include "isp/mipi.h"
#include "isp/pmu.h"
#include "isp/spmi_controller.h"
#include "process_image.h"

namespace host::camera {

class CameraImage : public ::yomble::testing::ProcessImage {
 public:
  // The default picture of the sensor interfaces (`pattern()` the one in
  // use, PatternPlace).
  static constexpr camdev::PatternGeometry kPattern = kCameraPattern;
  static constexpr uint64_t kFrameStartMs = 3, kFrameReadOutMs = 30;
  // Channel 0's focus lens: a 70 Hz, Q 15 resonator moving 0.4 um a drive
  // code, each Hall sensor 8 counts a micrometre (the module calibration
  // the image's channel 0 is given describes the same module).
  static constexpr actdev::FocusPlant::Config kFocusPlant{70.0, 15.0, 0.4, 8.0, 0, 0, 0, 0};
  // Its stabilisation stage: X a 75 Hz, Q 6 resonator with hard stops at
  // +-94 um, Y 95 Hz, Q 9 with stops at +-97 um (beyond a 50 um step's
  // overshoot, inside the drive's 102 um), each moving 0.1 um a drive code
  // with its Hall sensor 8 counts a micrometre (the module's stabiliser
  // calibration describes the same stage).
  static actdev::StagePlant::Config StagePlant();
  explicit CameraImage(std::string name);
  host::LinkStatus RingDoorbell(uint32_t doorbell) override;
  // The shared registers, and the motion hub's block (MotionHubBlock).
  host::LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;
  host::LinkStatus WriteRegister(uint64_t address, uint32_t value) override;
  ~CameraImage() override;

  isp::IspHardware& hardware() { return isp_; }
  isp::Pmu& pmu() { return pmu_; }
  isp::FrontEnd& frontEnd() { return frontEnd_; }
  isp::MipiReceivers& mipi() { return mipi_; }
  isp::BesCores& besCores() { return bes_; }
  isp::DepthEngine& depthEngine() { return depth_; }
  isp::RegisterBlock& pmp() { return pmp_; }
  camdev::Sensor& sensor(unsigned bus) { return sensors_[bus % isp::kI2cBuses]; }
  camdev::PowerChip& powerChip() { return powerChip_; }
  actdev::Ad5844& focusActuator() { return focusActuator_; }
  isp::SpmiController& spmi() { return spmi_; }
  isp::SpmiRegisterSlave& spmiSlave() { return spmiSlave_; }
  camdev::BusBridge& bridge() { return bridge_; }
  camdev::Sensor& bridgedSensor() { return bridgedSensor_; }
  camdev::LinkReceiver& linkReceiver() { return link_; }
  // A sensor left to the image's own discovery: a model of the chip
  // `model` at the address its driver probes on camera bus `bus` (0-3 the
  // ISP's buses, 4-7 the bus bridge's ports), in place of the plain sensor
  // model there: the secure-boot sensor for 0x0D56 (the VD56G0), the
  // serial-link sensor booted over I2C for 0x0414 and 0x0514, else a
  // serial-link chip of the Sony family (its identity word, its calibration
  // memory, its trained link; for 0x0343 the IMX343's QB module, for
  // 0x0353 and 0x0356 the IMX353's QG module at 0x20, for 0x0314 and
  // 0x0354 the pair told apart at 0xD400, for 0x0303 and 0x0257 their
  // link channels at 0xB180 and 0x6180). Placed before the core starts;
  // false for a bus past the last.
  static constexpr unsigned kDiscoveryBuses = isp::kI2cBuses + camdev::BusBridge::kPorts;
  // `patches` (offset, bytes) are written over the model's module memory;
  // false when one does not fit it or the model has none.
  using MemoryPatches = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
  bool DiscoverySensorPlace(unsigned bus, uint16_t model, bool provisioned = false,
                            MemoryPatches const& patches = {});
  // The discovery chip on `bus` wired to sensor interface `k`: from then
  // on that interface's frames are the pattern at the output size the
  // chip's driver last programmed (the OV9762's 0x034C/0x034E words, the
  // IMX343's, IMX405's and IMX505's 0x0178/0x017A), the image's own pattern while
  // the chip holds none. False for an interface past the last, a bus with
  // no discovery chip, or a chip without such words.
  bool DiscoverySensorWire(unsigned bus, unsigned k);
  // The output size the chip wired to interface `k` holds; false with none.
  bool ChipOutputSize(unsigned k, uint32_t* width, uint32_t* height) const;
  // What a provisioned serial-link chip boots with (its 64-byte key, the
  // host's key of the tests) and the 128-byte public key it offers.
  static constexpr uint8_t kProvisionedKeyByte = 0xA5;
  // Where the small front sensor (0x9762) answers.
  static constexpr uint8_t kSmallSensorAddress = 0x36;
  // Where the OV7736 and OV7739 (0x7736, 0x7739) answer.
  static constexpr uint8_t kOv77Address = 0x3C;
  // Where the IMX353 and IMX356 (0x0353, 0x0356) answer.
  static constexpr uint8_t kImx353Address = 0x20;
  // Where the IMX229's companion part answers (on camera bus 1).
  static constexpr uint8_t kImx229Companion = 0x42;
  static constexpr uint8_t kPublicKeyFirstByte = 0x40;

  // The flood and dot projector of the infrared camera on camera bus `bus`:
  // its driver chip (identity 0x01B6 0x10, limit codes 200/200/100,
  // hardware version 3) and its capacitance companion (status 0x15, build
  // 0x51 in its 216-byte map), the chip's NTC readings following `ramp` on
  // the core's virtual time; its temperature companion (0x33) behind the
  // motion hub's model, its conversions following the same ramp. Placed before the core starts; false for a bus
  // past the last or a second projector.
  bool ProjectorPlace(unsigned bus, std::vector<NtcPoint> ramp);
  camdev::ProjectorChip* projector() { return projector_.get(); }
  // The rear camera's LED flash chip (the two-LED kind at 0x63) of chip
  // revision `revision` on camera bus `bus`, its firings timed on the ISP
  // time code (LedFlashModelBlock), its thermal fault set when `hot`.
  // Placed before the core starts; false for a bus past the last or a
  // second chip.
  bool LedFlashPlace(unsigned bus, uint8_t revision, bool hot = false);
  // The lit scene's card under the LED flash: radiance (codes a line of
  // exposure at unit gain) for each ampere the LEDs draw.
  static constexpr double kLedRadiancePerAmpere = 1.0;
  // Channel 0's scene seen through its lens (FocusScene): the frames of the
  // front end's interface 0 are the pattern blurred by the distance
  // between the focus actuator's plant and the scene's in-focus height;
  // what it saw is FocusSceneBlock's. Placed before the core starts.
  void FocusScenePlace(FocusScene const& scene);
  // A second closed-loop focus actuator (an AD5844, its lens the plant
  // `kFocusPlant`) on camera bus `bus`, on the core's virtual time. Placed
  // before the core starts; false for bus 0 (channel 0's actuator), a bus
  // past the last or a second one.
  bool FocusPlantPlace(unsigned bus);
  // Channel 0's stage with its X axis's hard stop at the oscillation
  // detector's upper edge of the detecting module's calibration (69.6875
  // um; StageDetectionArg), placed before the core starts.
  void StageDetectionPlace();
  // Every sensor interface's sensor keeps streaming between gos
  // (isp::FrontEnd::SetFreeRunning), placed before the core starts.
  void FreeRunningSensorsPlace();
  // The raw scalers' phase-pair outputs with a disparity that follows the
  // focus actuator's plant at its mean height while interface 0's last
  // frame was taken (PhaseScene); what they gave is
  // PhaseSceneBlock's. Placed before the core starts.
  void PhaseScenePlace(PhaseScene const& scene);
  // Channel 0's scene a grey card under a light (LightScene): the frames
  // of the front end's interface 0 are the card at the level the sensor
  // model on camera bus 0 integrates it with the exposure lines (0x014D,
  // three bytes) and analog gain code (0x0149: 256 / (256 - code)) its
  // registers held: the gain as it is when the frame is taken, the lines
  // as they were when the frame before was, each pixel with a sensor's
  // shot and read noise about its colour's level (the same for the same
  // frame number); what it saw is LightSceneBlock's, whose level and
  // colour words the host may write while frames are taken. Placed before
  // the core starts.
  void LightScenePlace(LightScene const& scene);
  // The infrared camera's scene with faces (FaceScene): the frames of its
  // interface are the scene's picture. Placed before the core starts.
  void FaceScenePlace(FaceScene const& scene) {
    faceSceneOn_ = true;
    faceScene_ = scene;
  }
  // What the infrared camera's dot projector falls on (DepthScene): the
  // depth engine's jobs find depth on it and count it in their histogram's
  // bin 0 (isp::DepthEngine::SetScene); DepthSceneBlock reads and moves it.
  // Placed before the core starts.
  void DepthScenePlace(DepthScene const& scene) { depth_.SetScene({true, scene.distanceMm, scene.coverage}); }
  // Every sensor interface's picture `width` x `height` in place of the
  // default pattern's (its depth kept). Placed before the core starts.
  void PatternPlace(uint32_t width, uint32_t height) { pattern_ = {width, height, kPattern.bits}; }
  camdev::PatternGeometry const& pattern() const { return pattern_; }
  // The arm value of the projector driver's builds.
  static constexpr uint8_t kProjectorArm = 0xA5;

 protected:
  void AttachDevices(host::ImagePlatform& platform) override;
  void Boot(simcore::Core& core) override;
  bool OwnDoorbell(unsigned index, uint32_t value) override;

 private:
  // The models' view of the image's memory: [address, address + length)
  // whole inside the arena's regions or inside the host's memory after the
  // shared region (the extra heap and the blocks granted beyond it), else
  // null.
  uint8_t* ImageMemory(host::ImagePlatform& platform, uint64_t address, uint64_t length) const;
  // The motion hub's block: what a register write does (under hubMutex_).
  void HubWrite(uint32_t offset, uint32_t value);
  // The box radius of interface k's frame now (the scene's, interface 0).
  int SceneRadius(unsigned k);
  bool HubLayOut();
  // Runs `event` (under hubMutex_) `us` microseconds of virtual time from
  // now, on the present core; nothing without one.
  void HubAfter(uint64_t us, std::function<void(uint64_t nowUs)> event);
  void HubSample(uint32_t generation, uint64_t nowUs);
  isp::IspHardware isp_;
  isp::FrontEnd frontEnd_;
  isp::MipiReceivers mipi_;
  isp::BesCores bes_{isp_};
  isp::Pmu pmu_{isp::kPmu};
  isp::DepthEngine depth_{isp::kDepth0,
                          [this](unsigned line, bool asserted) { board().irqc.SetExternal(line, asserted); }};
  simcore::Core* core_ = nullptr;
  // The performance manager's request registers the host names.
  isp::RegisterBlock pmp_{"pmp", 0xF0F00000ull, 0x1000};
  camdev::Sensor sensors_[isp::kI2cBuses];
  std::unique_ptr<isp::I2cSlave> discoverySensors_[kDiscoveryBuses];
  // By sensor interface: the discovery chip wired to it and its output
  // size words' first register.
  struct WiredChip {
    isp::I2cRegisterSlave* chip = nullptr;
    uint16_t sizeRegister = 0;
  };
  std::array<WiredChip, isp::FrontEnd::kInterfaces> wired_{};
  uint16_t discoveryModels_[kDiscoveryBuses] = {};
  // The IMX229's companion part (0x42 on camera bus 1), with its chip.
  std::unique_ptr<isp::I2cRegisterSlave> companion_;
  camdev::PowerChip powerChip_;
  std::unique_ptr<camdev::ProjectorChip> projector_;
  std::unique_ptr<camdev::CapacitanceChip> projectorCompanion_;
  std::unique_ptr<camdev::LedFlashChip> ledFlash_;
  std::unique_ptr<camdev::TemperatureChip> projectorTemperature_;
  camdev::PatternGeometry pattern_ = kPattern;
  bool focusSceneOn_ = false;
  FocusScene focusScene_;
  bool phaseSceneOn_ = false;
  PhaseScene phaseScene_;
  std::atomic<uint32_t> phaseOutputs_{0};
  std::atomic<int32_t> phaseLensNm_{0}, phasePhase_{0};
  // The lens's mean height (nm) while interface 0's last frame was taken,
  // and the plant's integral and time at that frame's read-out.
  std::atomic<int32_t> phaseExposedNm_{0};
  std::atomic<bool> phaseExposed_{false};
  std::atomic<uint32_t> phaseExposures_{0};  // interface 0's frames exposed
  double phaseFromUmS_ = 0;
  uint64_t phaseFromNs_ = 0;
  // The phase the scene gives a raw scaler's records now.
  // The phase the scene gives a raw scaler's record at `place` (0 to 1)
  // of its output; the block's words are each output's (its first record).
  int32_t ScenePhase(unsigned scaler, double place);
  bool lightSceneOn_ = false;
  LightScene lightScene_;
  bool faceSceneOn_ = false;
  FaceScene faceScene_;
  // The face scene's picture as a frame.
  void FaceFrame(isp::FrontEndFrame* out) const;
  std::atomic<uint32_t> lightFrames_{0}, lightLines_{0}, lightGain_{0}, lightGreen_{0}, lightRed_{0}, lightBlue_{0};
  std::atomic<uint32_t> lightLevel_{LightSceneBlock::kUnitLevel};
  // The red and blue shares the host wrote (LightSceneBlock::kRedShare,
  // kBlueShare; 0: the placed light's), and a share as the block reads it.
  std::atomic<uint32_t> lightRedShare_{0}, lightBlueShare_{0};
  uint32_t LightShare(uint32_t written, double placed) const;
  // The exposure lines the chip held when the frame before was taken:
  // lines latch a frame after a gain does, as the chip's driver expects.
  bool litSampled_ = false;
  uint32_t litLinesBefore_ = 0;
  // Interface k's frame `n` under the light (interface 0; the others the
  // pattern).
  bool LitFrame(unsigned k, uint32_t n, isp::FrontEndFrame* out);
  // The chip on camera bus 0 whose registers the lit scene reads (none
  // until a serial-link chip is placed there).
  isp::I2cRegisterSlave* litChip_ = nullptr;
  std::atomic<uint32_t> sceneFrames_{0};
  std::atomic<int32_t> sceneLensNm_{0}, sceneRadius_{0};
  // The scene's in-focus height, which the host may move while streaming.
  std::atomic<int32_t> sceneInFocusNm_{0};
  // The closed-loop focus and stabilisation actuator on bus 0 (channel 0's
  // focus bus on board 196), on the core's virtual time (nanoseconds), its
  // lens the focus plant `kFocusPlant`; the other buses carry none.
  actdev::Ad5844 focusActuator_{[this]() -> uint64_t {
    if (!core_ || core_->frequency() == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(core_->Now()) * 1000000000u / core_->frequency());
  }};
  // The second focus actuator (FocusPlantPlace), none until placed.
  std::unique_ptr<actdev::Ad5844> plantActuator_;
  // The SPMI controller of bus 0 (line 25) and the SPMI configuration block.
  isp::SpmiController spmi_;
  isp::RegisterBlock spmiConf_{"spmi-conf", isp::kSpmiConfig, isp::kSpmiConfigSize};
  // A register slave at SPMI slave id 0.
  isp::SpmiRegisterSlave spmiSlave_;
  // The camera bus bridge (second revision) at SPMI slave id 9, an image
  // sensor on its port 0 (bridged bus 4).
  camdev::BusBridge bridge_{0xC9};
  camdev::Sensor bridgedSensor_;
  // The serial camera-link receiver.
  camdev::LinkReceiver link_{&isp_.log()};
  // The motion hub: its model, its block's registers, the samples still to
  // send in the present run of them (`hubGeneration_` tells a sample event
  // of an earlier run, which then does nothing).
  std::mutex hubMutex_;
  // The stage's scripted oscillation word (ActuatorModelBlock::kOscillation).
  std::atomic<uint32_t> stageOscillation_{0};
  // The sensor interfaces whose frames do not come (IspModelBlock::kHeldInterfaces).
  std::atomic<uint32_t> heldInterfaces_{0};
  MotionHubPeer hub_{[this] { board().irqc.SetExternal(MotionHubPeer::kLine, true); }};
  uint32_t hubRegisters_[MotionHubBlock::kSize / 4] = {};
  uint32_t hubSamplesLeft_ = 0, hubGeneration_ = 0;
};

}  // namespace host::camera
