// The closed-loop focus and stabilisation actuator chip on three
// consecutive 7-bit addresses (base 0x3C, or 0x1C when wired so):
//   base      16-bit registers, one register-address byte, values most
//             significant byte first, consecutive registers on.
//             0x00 identity (second byte 5), 0x01 revision (0 = the
//             deprecated parts), 0x02 control (reads 0 in its low 13 bits
//             until 0x03 <- 0x00E3 starts the chip), 0x06 focus code while
//             the loop is open, 0x09 while it is closed (bit 1 of 0x56
//             clear), 0xFF status (bit 6 thermal shutdown).
//   base + 1  the 14-byte position frame read without a register (Hall A,
//             Hall B, W, E as 12-bit two's complement, the temperature
//             field at bytes 7-8), and the 3-byte stabilisation drive.
//   base + 2  answers, does nothing.
// The lens height follows the signed 11-bit focus code (1024 = no current)
// through a first-order plant; the stabilisation axes follow their drive
// codes likewise. `FollowFocusPlant` puts a second-order focus plant
// (`FocusPlant`) in the first-order one's place: the code drives it, the
// frame's W and E are its Hall sensors, the frame's temperature field its
// scripted temperature (sensors 0 while its coil is shut down).
// While the loop is open and the ringing-control word (0x12: period code
// in the low byte, mode in bits 8-9) names the large steps' mode (3), the
// chip shapes a focus code step of 32 codes or more that comes alone (half
// a ringing period or more after the code before it) as it passes it to
// the followed plant:
// half the step at once, the other half half a ringing period later (the
// period (code + 128) x 51.2 us), so that a plant resonating at that
// period is left without ringing. Smaller steps, other modes, a closed
// loop (the code on 0x09) and codes that follow each other faster (a
// servo's) take effect whole.
// `FollowStagePlant` does the same for the stabilisation axes: the drive
// codes (the 3-byte frame or registers 0x04 / 0x05) drive a two-axis
// `StagePlant` (second order, hard stops, saturation, scripted
// oscillation), and the frame's Hall A / B are its Hall readings.
#pragma once

#include <memory>

#include "actuator_devices/chip.h"
#include "actuator_devices/focus_plant.h"
#include "actuator_devices/stage_plant.h"

namespace actdev {

class Ad5844 : public Chip {
 public:
  static constexpr uint8_t kBase = 0x3C, kAltBase = 0x1C;
  static constexpr double kNeutralUm = 85.0, kUmPerCode = 0.4, kOisUmPerCode = 0.1, kCountsPerUm = 8.0;

  explicit Ad5844(Clock clock, uint8_t base = kBase, uint16_t revision = 0x0002);
  void Attach(isp::I2cBus& bus) override;

  // Test side.
  ChipPort& RegisterPort() { return regs_; }
  uint16_t Register(uint8_t reg) const;
  void SetRegister(uint8_t reg, uint16_t value);
  ChipPort& FramePort() { return frame_; }
  // The chip keeps its control register at 0 after a start.
  void StayInactive(bool on);
  // The chip's thermal shutdown: its status bit (0xFF bit 6), neither coil
  // driven (the followed plant's coil takes no current, the stage's drives
  // are held at 0) and every sensor field of the frame 0; taken out, the
  // codes written meanwhile drive again.
  void SetThermalShutdown(bool on);
  bool ThermalShutdown() const;
  void SetTemperature(double celsius);
  bool Started() const;
  // The signed focus code in use and the stabilisation drive codes.
  int FocusCode() const;
  int DriveX() const;
  int DriveY() const;
  double OisX() const;
  double OisY() const;
  // Every 3-byte drive frame written, as (x, y) codes.
  std::vector<std::pair<int, int>> Drives() const;
  // From now on the lens is the plant `c` (its position about the neutral
  // height, its Hall readings in the frame's 12-bit fields).
  void FollowFocusPlant(FocusPlant::Config const& c);
  // The followed plant's lens position (micrometres from the neutral
  // height; 0 without one) and the drive code it applies.
  double PlantPositionUm() const;
  // The plant's height integrated over the chip's time so far (um x s;
  // FocusPlant::PositionIntegralUmS) and that time (ns); 0 and 0 with no
  // plant.
  double PlantPositionIntegralUmS(uint64_t* nowNs) const;
  int PlantCode() const;
  // The followed plant's temperature script and thermal shutdown.
  void PlantTemperatureScript(std::vector<std::pair<uint64_t, float>> points);
  void PlantShutdownAt(uint64_t nowNs);
  // From now on the stabilisation axes are the stage `c` (its Hall
  // readings in the frame's 12-bit A and B fields, held at +-2047).
  void FollowStagePlant(StagePlant::Config const& c);
  bool FollowsStage() const;
  // The followed stage's axis position (micrometres; 0 without one) and
  // its electrostatic oscillation script.
  double StagePositionUm(int axis) const;
  void StageOscillate(int axis, StagePlant::Oscillation o);
  // The focus sensors' dependence on the stage: with both a plant and a
  // stage followed, W reads s more and E s less, s = c1 x + c2 x^2 + c3 y
  // + c4 x y + c5 y^2 counts of the stage's position (x, y in um), each
  // coefficient linear in the lens position h (um, the plant's) through
  // its values at the two positions `atUm` (held beyond neither: the line
  // goes on).
  struct StageCoupling {
    double atUm[2] = {0, 0};
    double c[2][5] = {};
  };
  void CoupleFocusToStage(StageCoupling const& k);
  // The coupling's s at a lens position and stage position (0 without one).
  double FocusStageCouplingCounts(double hUm, double xUm, double yUm) const;

 protected:
  void OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) override;
  uint8_t OnRead(uint8_t address, unsigned index) override;

 private:
  void Register16(uint8_t reg, uint16_t value);
  // `shaped`: the code came while the loop is open (ringing control applies).
  void FocusFrom(uint16_t value, bool shaped);
  // Passes to the plant the shaped halves whose time has come by `now`.
  // (Const: the readers catch up too; the halves are the chip's time, not
  // its state.)
  void ArcCatchUp(uint64_t now) const;
  void BuildFrame();

  uint8_t base_;
  ChipPort regs_, frame_, spare_;
  RegisterFile file_{2};
  std::vector<std::pair<int, int>> drives_;
  Plant x_, y_;
  bool started_ = false, stayInactive_ = false, shutDown_ = false;
  int focusCode_ = 0, driveX_ = 0, driveY_ = 0;
  double temperature_ = 25.0;
  uint8_t frameBytes_[14] = {};
  std::unique_ptr<FocusPlant> plant_;
  // Ringing control: the last code's time, and whether its second half is
  // still to come (at `arcAt_`).
  bool codeWritten_ = false;
  uint64_t lastCodeAt_ = 0;
  mutable bool arcPending_ = false;
  mutable uint64_t arcAt_ = 0;
  std::unique_ptr<StagePlant> stage_;
  bool coupled_ = false;
  StageCoupling coupling_;
  void DriveAxes(int x, int y);
  double Coupling(double hUm, double xUm, double yUm) const;
};

}  // namespace actdev
