/*
 * Simulates a chip with two bus addresses: one for 16-bit registers, the other for three-byte
 * drive frames written to it and six-byte sensor frames read from it. Focus codes and drives found
 * in a finished message become moves of the first-order plants, and a frame read samples those
 * plants. ChipPort holds the mutex around each bus call, so OnMessage, OnRead and their helpers
 * take no lock, while the public accessors take it themselves.
 */
#include "actuator_devices/ad5842.h"

#include <cmath>

namespace actdev {

Ad5842::Ad5842(Clock clock, Variant variant, uint16_t revision, uint8_t identity)
    : Chip(std::move(clock)), variant_(variant) {
  uint8_t const base = variant == Variant::k5842 ? 0x1C : 0x0E;
  regs_.Bind(this, base);
  stream_.Bind(this, static_cast<uint8_t>(base + 1));
  ports_ = {&regs_, &stream_};
  // Zero asks for the variant's own identity; a nonzero argument is stored as given.
  if (identity == 0) identity = variant == Variant::k5842 ? 3 : variant == Variant::k5841 ? 2 : 1;
  file_.Set(0x00, identity);
  file_.Set(0x01, revision);
  file_.Set(0x1D, 0x0800);
  focus_ = Plant(4000000.0, kNeutralUm);
}

void Ad5842::Attach(isp::I2cBus& bus) {
  for (ChipPort* p : ports_) bus.Attach(p->Address(), p);
}

uint16_t Ad5842::Register(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  return file_.Get(reg);
}

void Ad5842::SetRegister(uint8_t reg, uint16_t value) {
  std::lock_guard lock(mutex_);
  file_.Set(reg, value);
}

void Ad5842::SetTemperature(double celsius) {
  std::lock_guard lock(mutex_);
  temperature_ = celsius;
}

void Ad5842::SetHallOffset(int x, int y) {
  std::lock_guard lock(mutex_);
  hallX_ = x;
  hallY_ = y;
}

void Ad5842::ScriptFrame(std::optional<std::vector<uint8_t>> bytes) {
  std::lock_guard lock(mutex_);
  script_ = std::move(bytes);
}

unsigned Ad5842::FrameReads() const {
  std::lock_guard lock(mutex_);
  return frameReads_;
}

unsigned Ad5842::CoilReads() const {
  std::lock_guard lock(mutex_);
  return coilReads_;
}

int Ad5842::FocusCode() const {
  std::lock_guard lock(mutex_);
  return focusCode_;
}

std::vector<std::pair<int, int>> Ad5842::Drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}

std::vector<uint8_t> Ad5842::DriveHeads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

// Runs once per completed register, after the whole message is in the file, so file_.Get here sees
// values that came later in the same message.
void Ad5842::Register16(uint8_t reg, uint16_t value) {
  writes_.emplace_back(reg, value);
  bool moved = false;
  if (variant_ != Variant::k5840 && reg == 0x06) {
    focusCode_ = Signed11(value);
    moved = true;
  } else if (variant_ == Variant::k5840 && reg == 0x0D) {
    // From revision 2 the code is signed 11-bit. Below that only ten bits count, and 0x00FF in
    // register 0x0F shifts them into the negative half: 0x3FF becomes 1023 - 1024 = -1.
    if (file_.Get(0x01) >= 2) {
      focusCode_ = Signed11(value);
    } else {
      int const v = value & 0x3FF;
      focusCode_ = file_.Get(0x0F) == 0x00FF ? v - 1024 : v;
    }
    moved = true;
  }
  if (moved) focus_.Move(kNeutralUm + kUmPerCode * focusCode_, Now());
}

void Ad5842::OnMessage(uint8_t address, std::vector<uint8_t> const& bytes) {
  if (address == regs_.Address()) {
    std::vector<std::pair<uint8_t, uint16_t>> written;
    file_.Write(bytes, &written);
    for (auto const& [reg, value] : written) Register16(reg, value);
  } else if (address == stream_.Address() && bytes.size() == 3) {
    auto const [x, y] = DriveFrameCodes(bytes);
    drives_.emplace_back(x, y);
    heads_.push_back(bytes[0]);
    x_.Move(kOisUmPerCode * x, Now());
    y_.Move(kOisUmPerCode * y, Now());
  }
}

void Ad5842::BuildFrame() {
  ++frameReads_;
  if (script_) {
    // A short script is padded with zeros and a long one cut to the frame. It is not used up: it
    // replaces the sensors until ScriptFrame changes it.
    for (unsigned i = 0; i < sizeof frame_; ++i) frame_[i] = i < script_->size() ? (*script_)[i] : 0;
    return;
  }
  uint64_t const now = Now();
  PackFields12(Field12(x_.Height(now) * kCountsPerUm + hallX_), Field12(y_.Height(now) * kCountsPerUm + hallY_),
               frame_);
  if (variant_ == Variant::k5842) {
    // West rises with the height, East falls as much.
    double const h = focus_.Height(now) - kNeutralUm;
    PackFields12(Field12(h * kCountsPerUm), Field12(-h * kCountsPerUm), frame_ + 3);
  } else {
    // At 25 degrees the k5840 line gives 2133.55, rounded to 2134 = 0x856, sent as 0x08 then 0x56.
    double const raw = variant_ == Variant::k5840 ? 1953.76 + 7.1917 * temperature_ : 1948.0 + 7.2 * temperature_;
    uint16_t const t = static_cast<uint16_t>(std::lround(raw)) & 0xFFF;
    frame_[3] = static_cast<uint8_t>(t >> 8);
    frame_[4] = static_cast<uint8_t>(t);
    frame_[5] = 0;
  }
}

uint8_t Ad5842::OnRead(uint8_t address, unsigned index) {
  if (address == regs_.Address()) {
    // Must look at the pointer before ReadNext moves it; testing index 0 counts a two-byte read
    // once.
    if (index == 0 && file_.Pointer() == 0x1D && variant_ == Variant::k5842) ++coilReads_;
    return file_.ReadNext();
  }
  if (address == stream_.Address()) {
    // Sampling on the first byte alone keeps the whole frame at one instant.
    if (index == 0) BuildFrame();
    return index < sizeof frame_ ? frame_[index] : 0;
  }
  return 0;
}

}  // namespace actdev
