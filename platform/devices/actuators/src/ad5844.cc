/*
 * Simulates a chip with registers at its base address and drive and sensor frames on the next.
 * Focus codes and drives move simple first-order plants, and also a detailed focus plant and stage
 * once those are attached; sensor frames then come from the detailed ones. A large focus step can
 * be split in two, its second half waiting in arcPending_ and arcAt_ until ArcCatchUp delivers it,
 * so that must run before the focus plant is advanced. Bus callbacks and private helpers rely on
 * the caller holding the mutex.
 */
#include "actuator_devices/ad5844.h"

#include <cmath>
#include <cstdlib>

namespace actdev {


Ad5844::Ad5844(Clock clock, uint8_t base, uint16_t revision)
    : Chip(std::move(clock)),
      base_(base) {
  regs_.Bind(this, base);
  frame_.Bind(this, static_cast<uint8_t>(base + 1));
  spare_.Bind(this, static_cast<uint8_t>(base + 2));
  ports_ = {&regs_, &frame_, &spare_};
  file_.Set(0x00, 0x0005);
  file_.Set(0x01, revision);
  // Bit 0x0002 starts out set, so focus codes are taken from 0x06; clearing it hands the focus to
  // 0x09.
  file_.Set(0x56, 0x0003);
  focus_ = Plant(4000000.0, kNeutralUm);
}

void Ad5844::Attach(isp::I2cBus& bus) {
  for (ChipPort* p : ports_) bus.Attach(p->Address(), p);
}

uint16_t Ad5844::Register(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return file_.Get(reg);
}

void Ad5844::SetRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  file_.Set(reg, value);
}

// Makes register 0x02 read as not running even after a start; started_ itself is untouched.
void Ad5844::StayInactive(bool on) {
  std::lock_guard lock(mutex_);
  stayInactive_ = on;
}

void Ad5844::SetThermalShutdown(bool on) {
  std::lock_guard lock(mutex_);
  uint16_t const v = file_.Get(0xFF);
  file_.Set(0xFF, on ? (v | 0x40) : (v & ~0x40));
  // The register bit is refreshed even on a repeated call, but the plants react to a change only.
  if (on == shutDown_) return;
  shutDown_ = on;
  uint64_t const now = Now();
  // A half step already due has to land at its own time before the plant is brought up to the
  // shutdown.
  ArcCatchUp(now);
  if (plant_) {
    plant_->AdvanceTo(now);
    if (on)
      plant_->ShutdownAt(now);
    else
      plant_->Recover();
  }
  // The stage is released to zero while shut down. Drives written meanwhile are still kept in
  // driveX_ and driveY_, and recovery applies the latest pair.
  if (stage_) stage_->Drive(on ? 0 : driveX_, on ? 0 : driveY_, now);
}

bool Ad5844::ThermalShutdown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

void Ad5844::SetTemperature(double celsius) {
  std::lock_guard lock(mutex_);
  temperature_ = celsius;
}

bool Ad5844::Started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int Ad5844::FocusCode() const {
  std::lock_guard lock(mutex_);
  return focusCode_;
}

int Ad5844::DriveX() const {
  std::lock_guard lock(mutex_);
  return driveX_;
}

int Ad5844::DriveY() const {
  std::lock_guard lock(mutex_);
  return driveY_;
}

double Ad5844::OisX() const {
  std::lock_guard lock(mutex_);
  return stage_ ? stage_->PositionUm(0, Now()) : x_.Height(Now());
}

double Ad5844::OisY() const {
  std::lock_guard lock(mutex_);
  return stage_ ? stage_->PositionUm(1, Now()) : y_.Height(Now());
}

void Ad5844::FollowStagePlant(StagePlant::Config const& c) {
  std::lock_guard lock(mutex_);
  stage_ = std::make_unique<StagePlant>(c);
  // A newly attached stage takes over the drives already in force instead of waiting for the next
  // write.
  stage_->Drive(driveX_, driveY_, Now());
}

bool Ad5844::FollowsStage() const {
  std::lock_guard lock(mutex_);
  return stage_ != nullptr;
}

double Ad5844::StagePositionUm(int axis) const {
  std::lock_guard lock(mutex_);
  return stage_ ? stage_->PositionUm(axis, Now()) : 0.0;
}

void Ad5844::StageOscillate(int axis, StagePlant::Oscillation o) {
  std::lock_guard lock(mutex_);
  if (stage_) stage_->Oscillate(axis, o);
}

// The first-order axes follow even during a shutdown; the stage does not, and catches up on
// recovery.
void Ad5844::DriveAxes(int x, int y) {
  uint64_t const now = Now();
  x_.Move(kOisUmPerCode * x, now);
  y_.Move(kOisUmPerCode * y, now);
  if (stage_ && !shutDown_) stage_->Drive(x, y, now);
}

void Ad5844::CoupleFocusToStage(StageCoupling const& k) {
  std::lock_guard lock(mutex_);
  coupling_ = k;
  coupled_ = true;
}

double Ad5844::FocusStageCouplingCounts(double hUm, double xUm, double yUm) const {
  std::lock_guard lock(mutex_);
  return Coupling(hUm, xUm, yUm);
}

// Counts that the stage's position adds to the focus sensors: a polynomial in x and y without a
// constant term, its coefficients interpolated linearly between two heights. With heights 0 and
// 100, h = 25 gives t = 0.25, so coefficients 4 and 8 blend to 5. Heights outside the pair
// extrapolate, and equal heights use the first row.
double Ad5844::Coupling(double h, double x, double y) const {
  if (!coupled_) return 0.0;
  double const span = coupling_.atUm[1] - coupling_.atUm[0];
  double const t = span != 0.0 ? (h - coupling_.atUm[0]) / span : 0.0;
  double const m[5] = {x, x * x, y, x * y, y * y};
  double s = 0.0;
  for (int k = 0; k < 5; ++k) s += (coupling_.c[0][k] + t * (coupling_.c[1][k] - coupling_.c[0][k])) * m[k];
  return s;
}

std::vector<std::pair<int, int>> Ad5844::Drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}

void Ad5844::FollowFocusPlant(FocusPlant::Config const& c) {
  std::lock_guard lock(mutex_);
  plant_ = std::make_unique<FocusPlant>(c);
  // A half step waiting for the previous plant must not reach the new one, which gets the full
  // code at once.
  arcPending_ = false;
  plant_->Drive(focusCode_, Now());
}

double Ad5844::PlantPositionUm() const {
  std::lock_guard lock(mutex_);
  uint64_t const now = Now();
  ArcCatchUp(now);
  return plant_ ? plant_->PositionUm(now) : 0.0;
}

double Ad5844::PlantPositionIntegralUmS(uint64_t* nowNs) const {
  std::lock_guard lock(mutex_);
  // Without a plant both the reported time and the integral are 0.
  uint64_t const now = plant_ ? Now() : 0;
  ArcCatchUp(now);
  if (nowNs) *nowNs = now;
  return plant_ ? plant_->PositionIntegralUmS(now) : 0.0;
}

int Ad5844::PlantCode() const {
  std::lock_guard lock(mutex_);
  if (!plant_) return 0;
  ArcCatchUp(Now());
  plant_->AdvanceTo(Now());
  return plant_->AppliedCode();
}

void Ad5844::PlantTemperatureScript(std::vector<std::pair<uint64_t, float>> points) {
  std::lock_guard lock(mutex_);
  if (plant_) plant_->TemperatureScript(std::move(points));
}

void Ad5844::PlantShutdownAt(uint64_t nowNs) {
  std::lock_guard lock(mutex_);
  if (!plant_) return;
  ArcCatchUp(Now());
  plant_->ShutdownAt(nowNs);
}

namespace {
// The chip's ringing period for the period code of the control word
// (0x12's low byte), in nanoseconds.
uint64_t ArcPeriodNs(uint16_t word) { return (uint64_t{word & 0xFFu} + 128) * 51200; }
// The smallest step shaped (4 focus positions): a servo's corrections,
// even late ones, stay below it.
constexpr int kArcShapedCodes = 32;
}  // namespace

// Drives the plant with the full focusCode_ at arcAt_, not at the time of the call, so the motion
// does not depend on how often anyone looks. Callers run it before advancing the plant, because
// the plant's time does not go back. Nothing happens while the half is still in the future.
void Ad5844::ArcCatchUp(uint64_t now) const {
  if (!plant_ || !arcPending_ || arcAt_ > now) return;
  arcPending_ = false;
  plant_->Drive(focusCode_, arcAt_);
}

void Ad5844::FocusFrom(uint16_t value, bool shaped) {
  uint64_t const now = Now();
  // Taken before focusCode_ is overwritten; both the step size and the halfway code come from it.
  int const before = focusCode_;
  focusCode_ = Signed11(value);
  focus_.Move(kNeutralUm + kUmPerCode * focusCode_, now);
  if (!plant_) return;
  ArcCatchUp(now);
  uint16_t const arc = file_.Get(0x12);
  // A low byte of 0 in register 0x12 gives 128 * 51200 = 6553600 ns, so the half is 3276800 ns.
  uint64_t const half = ArcPeriodNs(arc) / 2;
  // Shaped: a step of kArcShapedCodes or more in the large steps' mode (3)
  // that comes alone (half a period or more after the code before it).
  // Codes that follow each other faster (a servo's) take effect whole, any
  // half still to come with them; so do smaller steps (shaping a servo's
  // small or late correction only holds it back by half a period, and a
  // servo on a loaded host hunts around that delay).
  bool const alone = !codeWritten_ || now - lastCodeAt_ >= half;
  codeWritten_ = true;
  lastCodeAt_ = now;
  bool const large = std::abs(focusCode_ - before) >= kArcShapedCodes;
  if (!shaped || ((arc >> 8) & 3) != 3 || !alone || !large) {
    // The whole code goes out now, so a half still waiting is dropped rather than repeated later.
    arcPending_ = false;
    plant_->Drive(focusCode_, now);
    return;
  }
  // A step from 0 to 101 goes to 50 now and to 101 half a period later. The division truncates
  // toward zero, and the second drive uses the full code, so the odd count is not lost.
  plant_->Drive(before + (focusCode_ - before) / 2, now);
  arcPending_ = true;
  arcAt_ = now + half;
}

void Ad5844::Register16(uint8_t reg, uint16_t value) {
  writes_.emplace_back(reg, value);
  // Read from the file after the whole message was stored, so a message that changes 0x56 and a
  // focus register together is judged by the new setting.
  bool const apsClosed = (file_.Get(0x56) & 0x0002) == 0;
  switch (reg) {
    case 0x02:
      // 0x0800 resets the controller; it runs again after a start.
      if (value == 0x0800) started_ = false;
      break;
    case 0x03:
      if (value == 0x00E3) started_ = true;
      break;
    case 0x04:
      // Each axis register redrives both axes, the other one with its latched value.
      driveX_ = Signed11(value);
      DriveAxes(driveX_, driveY_);
      break;
    case 0x05:
      driveY_ = Signed11(value);
      DriveAxes(driveX_, driveY_);
      break;
    case 0x06:
      // Only the register chosen by 0x56 moves the lens; a write to the other is stored and
      // logged. Codes through 0x09 are never split.
      if (!apsClosed) FocusFrom(value, true);
      break;
    case 0x09:
      if (apsClosed) FocusFrom(value, false);
      break;
    default:
      break;
  }
}

void Ad5844::OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) {
  if (address == base_) {
    std::vector<std::pair<uint8_t, uint16_t>> written;
    file_.Write(bytes, &written);
    for (auto const& [reg, value] : written) Register16(reg, value);
  } else if (address == base_ + 1 && bytes.size() == 3) {
    // The frame updates the same latches as registers 0x04 and 0x05, so the two ways of driving
    // can be mixed.
    auto const [x, y] = DriveFrameCodes(bytes);
    driveX_ = x;
    driveY_ = y;
    drives_.emplace_back(x, y);
    DriveAxes(x, y);
  }
}

void Ad5844::BuildFrame() {
  uint64_t const now = Now();
  ArcCatchUp(now);
  uint16_t a = Field12(x_.Height(now) * kCountsPerUm);
  uint16_t b = Field12(y_.Height(now) * kCountsPerUm);
  if (stage_) {
    // An attached stage replaces the first-order axes in the frame; its counts are still clamped
    // to 12 bits.
    a = Field12(stage_->HallX(now));
    b = Field12(stage_->HallY(now));
  }
  // The focus sensors: W rises with the height, E falls as much (the
  // followed plant's own Hall sensors when there is one).
  double const h = focus_.Height(now) - kNeutralUm;
  uint16_t w = Field12(h * kCountsPerUm);
  uint16_t e = Field12(-h * kCountsPerUm);
  double celsius = temperature_;
  if (plant_) {
    // The stage's share in the sensors' field (none while shut down:
    // the sensors read 0), whole counts as the converter gives them.
    double shift = 0.0;
    if (stage_ && coupled_ && !plant_->ShutDown(now))
      shift = std::round(Coupling(plant_->PositionUm(now), stage_->PositionUm(0, now), stage_->PositionUm(1, now)));
    // The share enters the two sensors with opposite signs: a shift of 2.6 rounds to 3, giving W +
    // 3 and E - 3.
    w = Field12(plant_->HallW(now) + shift);
    e = Field12(plant_->HallE(now) - shift);
    // An attached plant's temperature takes the place of the one set by SetTemperature.
    celsius = plant_->Temperature(now);
  }
  // A shutdown blanks all four position fields but leaves the temperature below readable.
  if (shutDown_) a = b = w = e = 0;
  // At 25 degrees: 1569 + 143 = 1712 = 0x6B0, sent as 0x06 then 0xB0.
  uint16_t const t = static_cast<uint16_t>(std::lround(1569.0 + celsius * 5.72)) & 0xFFF;
  uint8_t* f = frameBytes_;
  PackFields12(a, b, f);
  PackFields12(w, e, f + 3);
  f[6] = 0;
  f[7] = static_cast<uint8_t>(t >> 8);
  f[8] = static_cast<uint8_t>(t);
  for (int i = 9; i < 14; ++i) f[i] = 0;
}

uint8_t Ad5844::OnRead(uint8_t address, unsigned index) {
  if (address == base_) {
    // Noted before ReadNext, which may move the pointer on to the next register.
    uint8_t const reg = file_.Pointer();
    uint8_t byte = file_.ReadNext();
    // The control register's running bits only while started.
    if (reg == 0x02 && (!started_ || stayInactive_)) {
      // Keeps the top three bits: a stored 0x8001 reads as 0x80 then 0x00 while not running. The
      // stored value is unchanged.
      uint16_t const v = file_.Get(0x02) & 0xE000;
      byte = (index % 2 == 0) ? static_cast<uint8_t>(v >> 8) : static_cast<uint8_t>(v);
    }
    return byte;
  }
  if (address == base_ + 1) {
    // One sample on the first byte serves the whole frame.
    if (index == 0) BuildFrame();
    return index < 14 ? frameBytes_[index] : 0;
  }
  return 0;
}

}  // namespace actdev
