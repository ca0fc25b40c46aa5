#include "host/camera/camera_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "camera_devices/defocus.h"
#include "camera_devices/otp_window_sensor.h"
#include "camera_devices/sensor_link.h"
#include "isp/model_time.h"
#include "simcore/core.h"

namespace host::camera {

namespace {

// The lit card's noise: a sensor of kLitCodesPerElectron codes an electron
// at unit gain and kLitReadNoise codes of read noise. A pixel's code is its
// colour's level plus that colour's noise at a normal deviate picked by a
// hash of the frame number and the pixel's place, clipped to the codes.
constexpr double kLitCodesPerElectron = 0.25, kLitReadNoise = 1.0;
class LitNoise {
 public:
  LitNoise(uint32_t frame, double gain, uint16_t red, uint16_t green, uint16_t blue, double full)
      : seed_(frame * 0x9E3779B9u + 0x7F4A7C15u) {
    uint16_t const levels[3] = {red, green, blue};
    for (unsigned c = 0; c < 3; ++c) {
      double const sigma =
          std::sqrt(kLitCodesPerElectron * gain * levels[c] + kLitReadNoise * kLitReadNoise * gain * gain);
      for (unsigned i = 0; i < kDeviates; ++i) {
        double const v = levels[c] + sigma * Deviate(i);
        codes_[c][i] = static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, full));
      }
    }
  }
  // Pixel `place`'s code in colour c (0 red, 1 green, 2 blue).
  uint16_t At(uint32_t place, unsigned c) const {
    uint32_t x = place ^ seed_;
    x ^= x >> 16, x *= 0x7FEB352Du, x ^= x >> 15, x *= 0x846CA68Bu, x ^= x >> 16;
    return codes_[c][x & (kDeviates - 1)];
  }

 private:
  static constexpr unsigned kDeviates = 4096;
  // The standard normal deviate at the middle of the i-th of kDeviates
  // equal slices of probability (the normal distribution inverted by
  // bisection of erfc, once).
  static double Deviate(unsigned i) {
    static std::array<double, kDeviates> const table = [] {
      std::array<double, kDeviates> t{};
      for (unsigned j = 0; j < kDeviates; ++j) {
        double const p = (j + 0.5) / kDeviates;
        double lo = -8, hi = 8;
        for (int k = 0; k < 60; ++k) {
          double const mid = (lo + hi) / 2;
          (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
        }
        t[j] = (lo + hi) / 2;
      }
      return t;
    }();
    return table[i];
  }
  uint32_t seed_;
  uint16_t codes_[3][kDeviates];
};

// `v` in the module memories' 16-bit float (IEEE half precision, rounded
// to the nearest; the values here are normal numbers), low byte first.
void PutF16(std::vector<uint8_t>& m, size_t at, double v) {
  int e = 0;
  double const f = std::frexp(std::fabs(v), &e);  // |v| = f 2^e, f in [0.5, 1)
  uint32_t bits = v == 0.0 ? 0u : static_cast<uint32_t>(e + 14) << 10 | static_cast<uint32_t>(std::lround((2 * f - 1) * 1024));
  if (v < 0) bits |= 0x8000;
  m[at] = static_cast<uint8_t>(bits), m[at + 1] = static_cast<uint8_t>(bits >> 8);
}

// `v` in the memories' 24-bit float: 16 bits of mantissa low byte first,
// then the exponent (bias 63) in bits 22-16 and the sign in bit 23.
void PutF24(std::vector<uint8_t>& m, size_t at, double v) {
  int e = 0;
  double const f = std::frexp(std::fabs(v), &e);
  uint32_t mantissa = static_cast<uint32_t>(std::lround((2 * f - 1) * 65536));
  if (mantissa == 65536) mantissa = 0, ++e;
  uint32_t bits = v == 0.0 ? 0u : static_cast<uint32_t>(e + 62) << 16 | mantissa;
  if (v < 0) bits |= 0x800000;
  for (size_t k = 0; k < 3; ++k) m[at + k] = static_cast<uint8_t>(bits >> (8 * k));
}

// The IMX343 module's focus calibration in its memory: the common block of
// the position sensing (revision 17, at 0x400, its offset in index word
// 24) with the closed-loop module's terms (8 sensor counts a um about 85
// um, 2.729 um a mA, resonance 70 Hz at Q 15, 25 C, the image distance
// 3.941 mm past the lens), and the infinity and macro peak codes at 104
// (1,120 and 1,632: the focus range's 1,024 not stored).
void Imx343FocusCalibration(std::vector<uint8_t>& m) {
  constexpr size_t kBlock = 0x400;
  double const umPerMa = 0.4 * 6.8233333;
  m[24] = static_cast<uint8_t>(kBlock), m[25] = static_cast<uint8_t>(kBlock >> 8);
  m[kBlock] = 17;
  m[kBlock + 3] = 0x01;
  PutF16(m, kBlock + 0x18, 25.0);
  PutF16(m, kBlock + 0x1E, 1009 / 256.0);
  PutF16(m, kBlock + 0x32, 70.0);
  PutF16(m, kBlock + 0x34, 15.0);
  PutF24(m, kBlock + 0x3E, 85.0);
  PutF24(m, kBlock + 0x41, 0.125);
  PutF24(m, kBlock + 0x47, 85.0);
  PutF24(m, kBlock + 0x4A, 0.125);
  PutF16(m, kBlock + 0x7C, 25.0);
  PutF24(m, kBlock + 0x10C, -85.0 / umPerMa);
  PutF24(m, kBlock + 0x10F, 1.0 / umPerMa);
  PutF24(m, kBlock + 0x118, 1.0 / umPerMa);
  PutF24(m, kBlock + 0x11B, 85.0);
  PutF24(m, kBlock + 0x11E, umPerMa);
  PutF24(m, kBlock + 0x127, umPerMa);
  m[104] = 96, m[105] = 0, m[106] = 0x60, m[107] = 0x02;
}

// The IMX343 module's colour calibration, measured absolutely at its
// plant: the block at 0x280 (its offset in index word 10) that stands in
// for the colour ratios of the colour and focus block (byte 0 bit 0: the
// colour; bit 1 clear: the focus limits stay the colour block's), the
// ratios times 2048 low byte first: light A R/G 0.8125 and B/G 0.375, D50
// R/G 0.625 and B/G 0.5625.
void Imx343ColourCalibration(std::vector<uint8_t>& m) {
  constexpr size_t kBlock = 0x280;
  m[10] = static_cast<uint8_t>(kBlock), m[11] = static_cast<uint8_t>(kBlock >> 8);
  m[kBlock] = 0x01;
  uint16_t const ratios[4] = {0x0680, 0x0300, 0x0500, 0x0480};
  for (size_t k = 0; k < 4; ++k)
    m[kBlock + 2 + 2 * k] = static_cast<uint8_t>(ratios[k]), m[kBlock + 3 + 2 * k] = static_cast<uint8_t>(ratios[k] >> 8);
}

// CRC-8 of the module memories' blocks: long division by the generator
// x^8 + x^7 + x^6 + x^4 + x^2 + 1, from 0.
uint8_t BlockCrc8(uint8_t const* data, size_t n) {
  uint32_t r = 0;
  for (size_t k = 0; k < n; ++k) {
    r ^= static_cast<uint32_t>(data[k]) << 8;
    for (int b = 0; b < 8; ++b) {
      r <<= 1;
      if (r & 0x10000) r ^= 0x1D5 << 8;
    }
  }
  return static_cast<uint8_t>(r >> 8);
}

// The IMX343 module's lens-shading block at 0x600 (its offset in index
// word 12): revision 1 with its table in use (byte 0), the CRC-8 of bytes
// 2-663 in byte 1, and from byte 4 four colour planes of 15 x 11 gains,
// 64 at the centre node and rising by the square of the distance from it
// (plane k one more than plane k - 1).
void Imx343ShadingCalibration(std::vector<uint8_t>& m) {
  constexpr size_t kBlock = 0x600, kColumns = 15, kRows = 11;
  m[12] = static_cast<uint8_t>(kBlock), m[13] = static_cast<uint8_t>(kBlock >> 8);
  m[kBlock] = 1 << 2 | 1;
  for (size_t plane = 0; plane < 4; ++plane)
    for (size_t row = 0; row < kRows; ++row)
      for (size_t column = 0; column < kColumns; ++column) {
        int const dx = static_cast<int>(column) - 7, dy = static_cast<int>(row) - 5;
        m[kBlock + 4 + (plane * kRows + row) * kColumns + column] =
            static_cast<uint8_t>(64 + dx * dx + dy * dy + static_cast<int>(plane));
      }
  m[kBlock + 1] = BlockCrc8(m.data() + kBlock + 2, 662);
}

// The module memory of a serial-link chip of the Sony family, read by the
// capture's discovery through the chip's page window; the link's training
// result the drivers wait for is set beside it (4D 00 00).
std::vector<uint8_t> LinkModuleMemory(uint16_t model) {
  if (model == 0x0343) {
    // The IMX343's QB module: 4,096 bytes in the new layout (FE 00, error
    // correction off), the link rates enabled, type 25, part code 0x3041,
    // the build block at 0x300 with the camera project (25) and the
    // serial's three words ("F5K2234ABCDE1234E"), the module's focus
    // calibration, its lens shading and its colour calibration.
    std::vector<uint8_t> memory(4096);
    memory[0] = 0xFE, memory[2] = 1, memory[7] = 0x03;
    memory[34] = 25, memory[37] = 0x30, memory[38] = 0x41;
    memory[0x302] = 25;
    uint8_t const serial[11] = {0x29, 0x10, 0xBA, 0x97, 0x57, 0xC2, 0xE1, 0x25, 0xFF, 0xB3, 0x02};
    std::copy(serial, serial + sizeof serial, memory.begin() + 0x307);
    Imx343FocusCalibration(memory);
    Imx343ShadingCalibration(memory);
    Imx343ColourCalibration(memory);
    return memory;
  }
  if (model == 0x0353 || model == 0x0356) {
    // The IMX353's QG module (also the IMX356's): the new layout, the
    // link rates enabled, type 0x1A, part code 0x2F41, and the PSRR
    // module's bytes (32 = 3, 35 = 0x0F, 61 = 1); byte 52, the project
    // byte the IMX356's row reads, 0.
    std::vector<uint8_t> memory(4096);
    memory[0] = 0xFE, memory[2] = 1, memory[32] = 3, memory[34] = 0x1A, memory[35] = 0x0F;
    memory[37] = 0x2F, memory[38] = 0x41, memory[61] = 1;
    return memory;
  }
  if (model == 0x0314 || model == 0x0354) {
    // The IMX314's (and IMX354's) 2,176-byte memory, format 3 (its first
    // map), no defects.
    std::vector<uint8_t> memory(2176);
    memory[0] = 3;
    return memory;
  }
  if (model == 0x0303) {
    // The IMX303's module: camera project 13, version 12, build 0x30.
    std::vector<uint8_t> memory(4096);
    memory[1] = 13, memory[2] = 12, memory[4] = 0x30;
    return memory;
  }
  if (model == 0x0229) {
    // The IMX229's 688-byte module record in its 768-byte memory: module
    // revision 3 at byte 8, integrator 6 in byte 2, built in year 6, week
    // 23, day 3, and no defects in either list.
    std::vector<uint8_t> memory(768);
    memory[2] = 0x60, memory[8] = 3, memory[18] = 6, memory[19] = 23, memory[20] = 3;
    return memory;
  }
  // Byte 0x20 is the one the discovery's rows look at.
  std::vector<uint8_t> memory(6144);
  memory[0x20] = 3;
  return memory;
}

}  // namespace

CameraImage::CameraImage(std::string name)
    : ProcessImage(std::move(name)),
      isp_([this](unsigned line, bool asserted) { board().irqc.SetExternal(line, asserted); }),
      frontEnd_(isp_, [this](unsigned line, bool asserted) { board().irqc.SetExternal(line, asserted); }),
      mipi_(isp_, [this](unsigned line, bool asserted) { board().irqc.SetExternal(line, asserted); }),
      spmi_(0, isp_.spmi[0], [this](bool asserted) { board().irqc.SetExternal(isp::kSpmiLine, asserted); },
            &isp_.log()) {
  // Nothing in the image reads the ISP's write log, and a stream writes
  // registers without end: it keeps none.
  isp_.log().Keep(false);
  isp_.Plug(isp::kPmu, pmu_);
  // The depth engine in place of the plain depth windows, switched with
  // its power domain.
  isp_.Plug(isp::kDepth0, depth_);
  depth_.SetLog(&isp_.log(), [this] { return core_ ? core_->Now() : 0; });
  pmu_.SetObserver([this](unsigned domain, bool on) {
    if (domain == isp::DepthEngine::kDomain) depth_.SetPowered(on);
  });
  isp_.Plug(spmi_.base(), spmi_);
  isp_.Plug(spmiConf_.base(), spmiConf_);
  isp_.spmi[0].Attach(0, &spmiSlave_);
  spmiSlave_.Set(0x1234, 0x5A);
  spmiSlave_.Set(0x1235, 0xA5);
  bridge_.SetRaise([this](unsigned line) { spmi_.RaiseExternal(line); });
  isp_.spmi[0].Attach(9, &bridge_);
  bridge_.Port(0).Attach(camdev::Sensor::kAddress, &bridgedSensor_);
  isp_.Plug(pmp_.base(), pmp_);
  isp_.Plug(link_.base(), link_);
  for (unsigned bus = 0; bus < isp::kI2cBuses; ++bus) isp_.i2cBus[bus].Attach(camdev::Sensor::kAddress, &sensors_[bus]);
  isp_.i2cBus[0].Attach(camdev::PowerChip::kAddress, &powerChip_);
  focusActuator_.Attach(isp_.i2cBus[0]);
  focusActuator_.FollowFocusPlant(kFocusPlant);
  focusActuator_.FollowStagePlant(StagePlant());
  // The camera 1 core supply's 1.05 V on the converter's 1.5 V range.
  powerChip_.SetAdc(0x16, 2866);
  hubRegisters_[MotionHubBlock::kPeriod / 4] = 5000;
  hubRegisters_[MotionHubBlock::kVersion / 4] = 7;
}

actdev::StagePlant::Config CameraImage::StagePlant() {
  actdev::StagePlant::Config c;
  double const f0[2] = {75.0, 95.0}, q[2] = {6.0, 9.0}, stop[2] = {94.0, 97.0};
  for (int k = 0; k < 2; ++k) {
    actdev::FocusPlant::Config& a = c.axis[k];
    a.f0 = f0[k], a.Q = q[k], a.umPerCode = 0.1, a.hallPerUm = 8.0, a.latencyNs = 0, a.stopUm = stop[k];
  }
  return c;
}

CameraImage::~CameraImage() {
  // The core stops before the models it drives go.
  Stop();
  isp_.Connect(nullptr);
  frontEnd_.Connect(nullptr);
  mipi_.Connect(nullptr);
  bes_.Connect(nullptr);
  depth_.Connect(nullptr);
  core_ = nullptr;
}

bool CameraImage::DiscoverySensorPlace(unsigned bus, uint16_t model, bool provisioned,
                                       MemoryPatches const& patches) {
  if (bus >= kDiscoveryBuses) return false;
  // The host's bytes over a model's memory: each inside it.
  bool patched = true;
  auto patch = [&](std::vector<uint8_t>& memory) {
    for (auto const& [offset, bytes] : patches) {
      if (offset > memory.size() || bytes.size() > memory.size() - offset) {
        patched = false;
        return;
      }
      std::copy(bytes.begin(), bytes.end(), memory.begin() + offset);
    }
  };
  isp::I2cBus& on = bus < isp::kI2cBuses ? isp_.i2cBus[bus] : bridge_.Port(bus - isp::kI2cBuses);
  on.Detach(camdev::Sensor::kAddress);
  std::unique_ptr<isp::I2cSlave> chip;
  uint8_t address = camdev::LinkSensor::kAddress;
  if (model == 0x0D56) {
    // The secure-boot sensor (device id 0x5060, revision B2) at its own
    // address.
    auto secure = std::make_unique<camdev::SecureSensor>(0x5060, 0x0B1F, provisioned);
    camdev::SecureSensor::Key key;
    for (size_t k = 0; k < key.size(); ++k) key[k] = static_cast<uint8_t>(kPublicKeyFirstByte + k);
    secure->SensorKey(key);
    chip = std::move(secure);
    address = camdev::SecureSensor::kAddress;
  } else if (model == 0x9762) {
    // The small front sensor with its banked module memory (readable only
    // while it streams): the serial's bytes (integrator 0x61, format 0x21,
    // year 6, week 23, day 3, unit 0x0102) and no defect records.
    auto otp = std::make_unique<camdev::OtpWindowSensor>(camdev::OtpWindowSensor::kBanked, uint16_t{0x0000}, model);
    std::vector<uint8_t> memory(1024);
    memory[1] = 0x21, memory[2] = 0x61, memory[3] = 7, memory[6] = 0x66;
    memory[0x11] = 5, memory[0x12] = 6, memory[0x13] = 23, memory[0x14] = 3;
    memory[0x15] = 0x02, memory[0x16] = 0x01, memory[0x18] = 0x5A;
    patch(memory);
    otp->Memory(std::move(memory));
    chip = std::move(otp);
    address = kSmallSensorAddress;
  } else if (model == 0x7736 || model == 0x7739) {
    // The small sensors sharing the identity 0x77 0x39 at 0x300A: the
    // OV7736 tells itself by 0x501F reading 1 after its reset (0x3008 =
    // 0x82), the OV7739 by anything else.
    auto otp = std::make_unique<camdev::OtpWindowSensor>(camdev::OtpWindowSensor::kBuffered, uint16_t{0x300A},
                                                         uint16_t{0x7739});
    otp->Set(0x501F, 0xEE);
    otp->OnReset(0x3008, 0x82, 0x501F, model == 0x7736 ? 1 : 0);
    std::vector<uint8_t> memory(16);
    patch(memory);
    otp->Memory(std::move(memory));
    chip = std::move(otp);
    address = kOv77Address;
  } else if (model == 0x0414 || model == 0x0514) {
    // The serial-link sensor booted over I2C, its first sample.
    // Provisioned (a secure boot: the second sample): a unique id, the
    // key it boots with and its public key.
    camdev::LpdpBootSensor::Uid uid{};
    if (provisioned) uid.fill(0x5A);
    auto lpdp = std::make_unique<camdev::LpdpBootSensor>(static_cast<uint8_t>(model >> 8), static_cast<uint8_t>(model),
                                                         provisioned ? 1 : 0, 8, uid);
    if (provisioned) {
      camdev::LpdpBootSensor::Key key;
      key.fill(kProvisionedKeyByte);
      lpdp->ExpectKey(key);
      std::array<uint8_t, 128> offered;
      for (size_t k = 0; k < offered.size(); ++k) offered[k] = static_cast<uint8_t>(kPublicKeyFirstByte + k);
      lpdp->PublicKey(offered);
    }
    chip = std::move(lpdp);
  } else {
    // The IMX354 answers with the IMX314's identity; 0xD400 tells them
    // apart (after the chips' access sequence), 0x1007 = 0x16 is the
    // later silicon.
    bool const pair314 = model == 0x0314 || model == 0x0354;
    // The IMX303's link channel is at 0xB180 and the IMX257's (a link
    // source, revision 1) at 0x6180, each one's firmware ready at once
    // (0xAA33, 0x5A33).
    uint16_t const aux = model == 0x0303 ? 0xB180 : model == 0x0257 ? 0x6180 : 0x05E0;
    auto link = std::make_unique<camdev::LinkSensor>(pair314 ? uint16_t{0x0314} : model,
                                                     model == 0x0257 ? 1 : 2, aux);
    if (model == 0x0303) link->Set(0xAA33, 1);
    if (model == 0x0229) {
      // Its companion part answers on camera bus 1 with revision 0x21.
      companion_ = std::make_unique<isp::I2cRegisterSlave>(1);
      companion_->Set(0x00, 0x21);
      isp_.i2cBus[1].Detach(kImx229Companion);
      isp_.i2cBus[1].Attach(kImx229Companion, companion_.get());
    }
    if (model == 0x0257) link->Set(0x5A33, 1);
    if (pair314) {
      link->Set(0xD400, 0x03);
      link->Set(0xD401, static_cast<uint8_t>(model));
      link->Set(0x1007, 0x16);
    }
    std::vector<uint8_t> memory = LinkModuleMemory(model);
    patch(memory);
    link->Image(std::move(memory));
    link->Set(0x05C4, 0x4D);
    // The IMX303's training result is 4D 02 00.
    if (model == 0x0303) link->Set(0x05C6, 2);
    if (model == 0x0353 || model == 0x0356) {
      // At 0x20; fab 3 in 0x0002's top bits over revision 2.
      link->Set(0x0002, 0xC2);
      address = kImx353Address;
    }
    // The lit scene reads its exposure and gain from the chip on bus 0.
    if (bus == 0) litChip_ = link.get();
    chip = std::move(link);
  }
  // The secure and serial-link boot models keep no module memory here.
  if (!patches.empty() && (model == 0x0D56 || model == 0x0414 || model == 0x0514)) patched = false;
  if (!patched) return false;
  on.Attach(address, chip.get());
  discoverySensors_[bus] = std::move(chip);
  discoveryModels_[bus] = model;
  return true;
}

bool CameraImage::DiscoverySensorWire(unsigned bus, unsigned k) {
  if (k >= wired_.size() || bus >= kDiscoveryBuses) return false;
  uint16_t const model = discoveryModels_[bus];
  uint16_t const reg = model == 0x9762 ? 0x034C : model == 0x0343 || model == 0x0405 || model == 0x0505 ? 0x0178 : 0;
  auto* chip = dynamic_cast<isp::I2cRegisterSlave*>(discoverySensors_[bus].get());
  if (!reg || !chip) return false;
  wired_[k] = {chip, reg};
  // The chip streams on its own clock while its stream register (0x0100)
  // is on, the interface armed or not: a stop that unarms the interface
  // still sees the frame in flight end.
  frontEnd_.SetFreeRunning(k, [chip] { return (chip->Get(0x0100) & 1) != 0; });
  return true;
}

bool CameraImage::ChipOutputSize(unsigned k, uint32_t* width, uint32_t* height) const {
  if (k >= wired_.size() || !wired_[k].chip) return false;
  isp::I2cRegisterSlave const& c = *wired_[k].chip;
  uint16_t const r = wired_[k].sizeRegister;
  auto word = [&c](uint16_t at) { return uint32_t{c.Get(at)} << 8 | c.Get(at + 1); };
  *width = word(r);
  *height = word(r + 2);
  return *width && *height;
}

namespace {

// The ramp's value at `ms`: straight lines between its points, the first
// before it and the last after.
double RampAt(std::vector<NtcPoint> const& ramp, uint64_t ms) {
  if (ms <= ramp.front().ms) return ramp.front().celsius;
  for (size_t k = 1; k < ramp.size(); ++k) {
    NtcPoint const& a = ramp[k - 1];
    NtcPoint const& b = ramp[k];
    if (ms > b.ms) continue;
    if (b.ms == a.ms) return b.celsius;
    return a.celsius + (b.celsius - a.celsius) * static_cast<double>(ms - a.ms) / static_cast<double>(b.ms - a.ms);
  }
  return ramp.back().celsius;
}

// The projector chip whose NTC readings follow a ramp of virtual time: each
// read of the NTC words takes the ramp's value at the core's present time.
class RampedProjectorChip : public camdev::ProjectorChip {
 public:
  RampedProjectorChip(std::vector<NtcPoint> ramp, std::function<uint64_t()> nowMs)
      : ProjectorChip(0x01B6, 0x10, CameraImage::kProjectorArm), ramp_(std::move(ramp)), nowMs_(std::move(nowMs)) {}

 protected:
  uint8_t OnRead(uint32_t reg) override {
    if (reg == 0x0E && !ramp_.empty()) {
      double const t = RampAt(ramp_, nowMs_());
      // A new value only when it moves: the chip keeps the last readings
      // for its own thermal check.
      if (t != last_) {
        last_ = t;
        SetNtcCelsius(t, t, t);
      }
    }
    return ProjectorChip::OnRead(reg);
  }

 private:
  std::vector<NtcPoint> ramp_;
  std::function<uint64_t()> nowMs_;
  double last_ = 25.0;
};

// The module's temperature companion, on the motion hub's own bus: each
// conversion it starts takes the ramp's value at the core's present time.
class RampedTemperatureChip : public camdev::TemperatureChip {
 public:
  RampedTemperatureChip(std::vector<NtcPoint> ramp, std::function<uint64_t()> nowMs)
      : ramp_(std::move(ramp)), nowMs_(std::move(nowMs)) {}

 protected:
  void OnWrite(uint32_t reg, uint8_t value) override {
    if (reg == 0x32 && (value & 0x80) && !ramp_.empty()) SetCelsius(RampAt(ramp_, nowMs_()));
    TemperatureChip::OnWrite(reg, value);
  }

 private:
  std::vector<NtcPoint> ramp_;
  std::function<uint64_t()> nowMs_;
};

// A word of the LED flash chip's block (LedFlashModelBlock): a firing
// whose enable byte has bit 5 set is a main flash, any other a torch.
uint32_t LedFlashWord(camdev::LedFlashChip const& chip, uint32_t offset) {
  using L = LedFlashModelBlock;
  std::vector<camdev::LedFlashChip::Light> const lights = chip.Lights();
  auto isFlash = [](camdev::LedFlashChip::Light const& l) { return ((l.what >> 16) & 0x20) != 0; };
  camdev::LedFlashChip::Light const* torch = nullptr;
  camdev::LedFlashChip::Light const* flash = nullptr;
  uint32_t torches = 0, flashes = 0;
  for (camdev::LedFlashChip::Light const& l : lights) {
    camdev::LedFlashChip::Light const*& first = isFlash(l) ? flash : torch;
    ++(isFlash(l) ? flashes : torches);
    if (!first) first = &l;
  }
  auto low = [](uint64_t t) { return static_cast<uint32_t>(t); };
  switch (offset) {
    case L::kFirings: return static_cast<uint32_t>(lights.size());
    case L::kViolations: {
      uint32_t n = 0;
      for (camdev::FiringReferee::Firing const& f : chip.FiringsLocked()) n += f.violation ? 1 : 0;
      return n;
    }
    case L::kEnable: return chip.Get(0x01);
    case L::kTorchFirings: return torches;
    case L::kFlashFirings: return flashes;
    case L::kFirstTorch: return torch ? torch->what : 0;
    case L::kFirstTorchOn: return torch ? low(torch->on) : 0;
    case L::kFirstTorchOff: return torch ? low(torch->off) : 0;
    case L::kFirstFlash: return flash ? flash->what : 0;
    case L::kFirstFlashOn: return flash ? low(flash->on) : 0;
    case L::kFirstFlashOff: return flash ? low(flash->off) : 0;
    default: return 0;
  }
}

}  // namespace

bool CameraImage::ProjectorPlace(unsigned bus, std::vector<NtcPoint> ramp) {
  if (bus >= kDiscoveryBuses || projector_) return false;
  isp::I2cBus& on = bus < isp::kI2cBuses ? isp_.i2cBus[bus] : bridge_.Port(bus - isp::kI2cBuses);
  auto nowMs = [this]() -> uint64_t {
    if (!core_ || core_->frequency() == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(core_->Now()) * 1000u / core_->frequency());
  };
  projector_ = std::make_unique<RampedProjectorChip>(ramp, nowMs);
  // The temperature companion sits on the always-on coprocessor's bus: the
  // motion hub's model carries the capture's messages to it.
  projectorTemperature_ = std::make_unique<RampedTemperatureChip>(std::move(ramp), nowMs);
  {
    std::lock_guard lock(hubMutex_);
    hub_.I2cChip(camdev::TemperatureChip::kAddress, projectorTemperature_.get());
  }
  projector_->SetLimitCodes(200, 200, 100);
  projector_->SetHwVersion(3);
  projectorCompanion_ = std::make_unique<camdev::CapacitanceChip>();
  std::vector<uint8_t> map(216, 0);
  map[0] = 5;
  map[11] = 0x51;
  projectorCompanion_->SetOtpMap(map);
  projectorCompanion_->SetStatus(0x15);
  on.Attach(camdev::ProjectorChip::kAddress, projector_.get());
  on.Attach(camdev::CapacitanceChip::kAddress, projectorCompanion_.get());
  return true;
}

bool CameraImage::LedFlashPlace(unsigned bus, uint8_t revision, bool hot) {
  if (bus >= kDiscoveryBuses || ledFlash_) return false;
  isp::I2cBus& on = bus < isp::kI2cBuses ? isp_.i2cBus[bus] : bridge_.Port(bus - isp::kI2cBuses);
  ledFlash_ = std::make_unique<camdev::LedFlashChip>(camdev::LedFlashChip::k3566, revision);
  ledFlash_->Hot(hot);
  // Each firing is timed on the ISP time code, the frames' time stamps.
  ledFlash_->Clock([this]() -> uint64_t {
    if (!core_ || core_->frequency() == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(core_->Now()) * isp::kTimeCodeHz / core_->frequency());
  });
  on.Attach(camdev::LedFlashChip::kAddress3566, ledFlash_.get());
  return true;
}

void CameraImage::AttachDevices(host::ImagePlatform& platform) {
  ProcessImage::AttachDevices(platform);
  board().ipi.MapLowWindow(&isp_.timers);
  if (!isp_.Attach(bus())) std::fprintf(stderr, "%s: an ISP window overlaps another\n", name().c_str());
  // The front end's DMAs write the image's memory at its physical
  // addresses; every sensor interface's frames are the pattern, timed by
  // the model after each go.
  frontEnd_.SetMemory([this, &platform](uint64_t address, uint64_t length) {
    return ImageMemory(platform, address, length);
  });
  depth_.SetMemory([this, &platform](uint64_t address, uint64_t length) {
    return ImageMemory(platform, address, length);
  });
  // The PIO DMA engines and the engine's jobs reach the image's memory
  // too, each range checked whole against it: the register shadows and
  // the packet scratch lie in the image's heap, most of it the extra heap
  // in the host's memory.
  isp_.SetDmaMemory([this, &platform](uint64_t address, uint64_t length) {
    return ImageMemory(platform, address, length);
  });
  isp::FrontEnd::FrameSource frames = camdev::PatternFrames(pattern_);
  // An interface a discovery chip is wired to takes the pattern at the
  // chip's output size; a held interface gets no frame.
  frames = [this, plain = std::move(frames)](unsigned k, uint32_t n, isp::FrontEndFrame* out) {
    if ((heldInterfaces_ >> k) & 1u) return false;
    camdev::PatternGeometry g = pattern_;
    return ChipOutputSize(k, &g.width, &g.height) ? camdev::PatternFrame(g, n, out) : plain(k, n, out);
  };
  if (lightSceneOn_) {
    frames = [this, pattern = std::move(frames)](unsigned k, uint32_t n, isp::FrontEndFrame* out) {
      return k == 0 ? LitFrame(k, n, out) : pattern(k, n, out);
    };
  }
  if (faceSceneOn_) {
    frames = [this, inner = std::move(frames)](unsigned k, uint32_t n, isp::FrontEndFrame* out) {
      if (k != faceScene_.interface || ((heldInterfaces_ >> k) & 1u)) return inner(k, n, out);
      FaceFrame(out);
      return true;
    };
  }
  if (phaseSceneOn_) {
    isp_.sources.SetRsclPhase([this](unsigned scaler, double place) { return ScenePhase(scaler, place); });
    // A sensor exposes its frame with the lens where it is while the frame
    // is taken, not where it has moved to by the time the raw scalers read
    // the frame, and a lens still ringing after a move is seen at its mean
    // height over the exposure: interface 0's frame holds the lens's mean
    // height since the frame before it was read out, and the scalers' phase
    // pairs of that frame answer for it.
    frames = [this, inner = std::move(frames)](unsigned k, uint32_t n, isp::FrontEndFrame* out) {
      if (k == 0) {
        uint64_t nowNs = 0;
        double const integral = focusActuator_.PlantPositionIntegralUmS(&nowNs);
        double const um = phaseExposed_ && nowNs > phaseFromNs_
                              ? (integral - phaseFromUmS_) / (static_cast<double>(nowNs - phaseFromNs_) * 1e-9)
                              : focusActuator_.PlantPositionUm();
        phaseExposedNm_ = static_cast<int32_t>(std::lround(um * 1000.0));
        phaseFromUmS_ = integral, phaseFromNs_ = nowNs;
        phaseExposed_ = true;
        ++phaseExposures_;
      }
      return inner(k, n, out);
    };
  }
  if (focusSceneOn_) frames = camdev::DefocusedFrames(std::move(frames), [this](unsigned k) { return SceneRadius(k); });
  frontEnd_.SetFrameSource(std::move(frames));
}

uint8_t* CameraImage::ImageMemory(host::ImagePlatform& platform, uint64_t address, uint64_t length) const {
  if (uint8_t* at = platform.arena().HostAddress(address, length)) return at;
  soc::Arena const* peer = peerMemory();
  return peer ? peer->HostAddress(address, length) : nullptr;
}

void CameraImage::FaceFrame(isp::FrontEndFrame* out) const {
  uint32_t const w = faceScene_.width, h = faceScene_.height;
  out->width = w, out->height = h;
  out->pixels.assign(size_t{w} * h, static_cast<uint16_t>(faceScene_.background));
  for (FaceScene::Face const& f : faceScene_.faces)
    for (uint32_t y = f.y; y < h && y < uint64_t{f.y} + f.height; ++y)
      for (uint32_t x = f.x; x < w && x < uint64_t{f.x} + f.width; ++x)
        out->pixels[size_t{y} * w + x] = static_cast<uint16_t>(faceScene_.level);
}

void CameraImage::FocusScenePlace(FocusScene const& scene) {
  focusSceneOn_ = true;
  focusScene_ = scene;
  sceneInFocusNm_ = static_cast<int32_t>(std::lround(scene.inFocusUm * 1000.0));
}

bool CameraImage::FocusPlantPlace(unsigned bus) {
  if (bus == 0 || bus >= isp::kI2cBuses || plantActuator_) return false;
  plantActuator_ = std::make_unique<actdev::Ad5844>([this]() -> uint64_t {
    if (!core_ || core_->frequency() == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(core_->Now()) * 1000000000u / core_->frequency());
  });
  plantActuator_->Attach(isp_.i2cBus[bus]);
  plantActuator_->FollowFocusPlant(kFocusPlant);
  return true;
}

void CameraImage::StageDetectionPlace() {
  actdev::StagePlant::Config c = StagePlant();
  c.axis[0].stopUm = 17840 / 256.0;
  focusActuator_.FollowStagePlant(c);
}

void CameraImage::FreeRunningSensorsPlace() {
  for (unsigned k = 0; k < isp::FrontEnd::kInterfaces; ++k) frontEnd_.SetFreeRunning(k, true);
}

void CameraImage::PhaseScenePlace(PhaseScene const& scene) {
  phaseSceneOn_ = true;
  phaseScene_ = scene;
}

int32_t CameraImage::ScenePhase(unsigned, double place) {
  // Before interface 0's first frame the lens where it is now.
  double const lens = phaseExposed_ ? phaseExposedNm_.load() / 1000.0 : focusActuator_.PlantPositionUm();
  auto held = [&](double inFocusUm) {
    double const phase = std::round((inFocusUm - lens) * phaseScene_.phasePerUm);
    return phase < -4096.0 ? -4096 : phase > 4095.0 ? 4095 : static_cast<int32_t>(phase);
  };
  if (place == 0) {
    // An output's first record: the block tells the lens and the phase of
    // the scene's middle.
    phaseLensNm_ = static_cast<int32_t>(lens * 1000.0);
    phasePhase_ = held(phaseScene_.inFocusUm);
    ++phaseOutputs_;
  }
  return held(phaseScene_.inFocusUm + phaseScene_.tiltUm * (place - 0.5));
}

uint32_t CameraImage::LightShare(uint32_t written, double placed) const {
  if (written) return written;
  return static_cast<uint32_t>(std::lround(placed / lightScene_.green * LightSceneBlock::kUnitShare));
}

void CameraImage::LightScenePlace(LightScene const& scene) {
  lightSceneOn_ = true;
  lightScene_ = scene;
}

bool CameraImage::LitFrame(unsigned, uint32_t n, isp::FrontEndFrame* out) {
  // The exposure lines (three bytes, the first most significant) and the
  // analog gain code the chip holds now; no chip on bus 0 integrates
  // nothing.
  using L = LightSceneBlock;
  uint32_t now = 0, nowGain = 256;
  if (litChip_) {
    now = uint32_t{litChip_->Get(0x014D)} << 16 | uint32_t{litChip_->Get(0x014E)} << 8 | litChip_->Get(0x014F);
    nowGain = 65536u / (256u - litChip_->Get(0x0149));
  }
  // The frame integrates the gain written while it was taken and the
  // lines written while the frame before was (the first frame what the
  // chip held at the start): exposure lines take a frame longer to latch
  // than a gain, as the chip's driver expects.
  if (!litSampled_) {
    litLinesBefore_ = now;
    litSampled_ = true;
  }
  uint32_t const lines = litLinesBefore_, gain = nowGain;
  litLinesBefore_ = now;
  double const full = static_cast<double>((1u << pattern_.bits) - 1);
  // The rear camera's LED flash, lit while the frame is read, adds its
  // light to the card's: kLedRadiancePerAmpere for each ampere its LEDs
  // draw.
  double const led = ledFlash_ ? ledFlash_->LitMilliamps() / 1000.0 * kLedRadiancePerAmpere : 0.0;
  double const radiance = lightScene_.radiance * (lightLevel_ / 256.0) + led;
  auto level = [&](double share) {
    double const v = radiance * share * lines * gain / 256.0;
    return static_cast<uint16_t>(v >= full ? full : v + 0.5);
  };
  // A colour the host wrote replaces the placed light's share.
  auto share = [&](uint32_t written, double placed) {
    return written ? lightScene_.green * written / L::kUnitShare : placed;
  };
  uint16_t const red = level(share(lightRedShare_, lightScene_.red)), green = level(lightScene_.green),
                 blue = level(share(lightBlueShare_, lightScene_.blue));
  uint32_t const w = lightScene_.width, h = lightScene_.height;
  out->width = w;
  out->height = h;
  out->pixels.resize(size_t{w} * h);
  // Each pixel carries the sensor's noise about its colour's level, both
  // the shot and the read noise through the analog gain. The Bayer quads:
  // red and green on even lines, green and blue on odd ones.
  LitNoise const noise(n, gain / 256.0, red, green, blue, full);
  for (uint32_t y = 0; y < h; ++y) {
    uint16_t* line = &out->pixels[size_t{y} * w];
    unsigned const even = (y & 1) ? 1 : 0, odd = (y & 1) ? 2 : 1;
    for (uint32_t x = 0; x < w; ++x) line[x] = noise.At(y * w + x, (x & 1) ? odd : even);
  }
  if (uint32_t const band = lightScene_.stripes)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = band; x < w; x += 2 * band)
        std::fill_n(&out->pixels[size_t{y} * w + x], std::min(band, w - x), uint16_t{0});
  lightLines_ = lines;
  lightGain_ = gain;
  lightGreen_ = green;
  lightRed_ = red;
  lightBlue_ = blue;
  ++lightFrames_;
  return true;
}

int CameraImage::SceneRadius(unsigned k) {
  if (k != 0) return 0;
  double const lens = focusActuator_.PlantPositionUm();
  int const r = camdev::DefocusRadius(lens, sceneInFocusNm_ / 1000.0, focusScene_.spreadUm);
  sceneLensNm_ = static_cast<int32_t>(lens * 1000.0);
  sceneRadius_ = r;
  ++sceneFrames_;
  return r;
}

host::LinkStatus CameraImage::RingDoorbell(uint32_t doorbell) {
  if (doorbell != kPowerOnDoorbell) return ProcessImage::RingDoorbell(doorbell);
  board().power.PowerOn();
  return host::LinkStatus::kOk;
}

host::LinkStatus CameraImage::ReadRegister(uint64_t address, uint32_t* value) {
  using F = FocusSceneBlock;
  if (address >= F::kBase && address < F::kBase + F::kSize && address % 4 == 0) {
    switch (static_cast<uint32_t>(address - F::kBase)) {
      case F::kFrames: *value = sceneFrames_; break;
      case F::kLensNm: *value = static_cast<uint32_t>(sceneLensNm_.load()); break;
      case F::kRadius: *value = static_cast<uint32_t>(sceneRadius_.load()); break;
      case F::kPlantLensNm: {
        long const nm = plantActuator_ ? std::lround(plantActuator_->PlantPositionUm() * 1000.0) : 0;
        *value = static_cast<uint32_t>(static_cast<int32_t>(nm));
        break;
      }
      case F::kInFocusNm: *value = static_cast<uint32_t>(sceneInFocusNm_.load()); break;
      default: *value = 0;
    }
    return host::LinkStatus::kOk;
  }
  using S = PhaseSceneBlock;
  if (address >= S::kBase && address < S::kBase + S::kSize && address % 4 == 0) {
    switch (static_cast<uint32_t>(address - S::kBase)) {
      case S::kOutputs: *value = phaseOutputs_; break;
      case S::kLensNm: *value = static_cast<uint32_t>(phaseLensNm_.load()); break;
      case S::kPhase: *value = static_cast<uint32_t>(phasePhase_.load()); break;
      case S::kExposed: *value = phaseExposures_; break;
      default: *value = 0;
    }
    return host::LinkStatus::kOk;
  }
  using L = LightSceneBlock;
  if (address >= L::kBase && address < L::kBase + L::kSize && address % 4 == 0) {
    switch (static_cast<uint32_t>(address - L::kBase)) {
      case L::kFrames: *value = lightFrames_; break;
      case L::kLines: *value = lightLines_; break;
      case L::kGain: *value = lightGain_; break;
      case L::kGreen: *value = lightGreen_; break;
      case L::kRed: *value = lightRed_; break;
      case L::kBlue: *value = lightBlue_; break;
      case L::kLevel: *value = lightLevel_; break;
      case L::kRedShare: *value = LightShare(lightRedShare_, lightScene_.red); break;
      case L::kBlueShare: *value = LightShare(lightBlueShare_, lightScene_.blue); break;
      default: *value = 0;
    }
    return host::LinkStatus::kOk;
  }
  using A = ActuatorModelBlock;
  if (address >= A::kBase && address < A::kBase + A::kSize && address % 4 == 0) {
    auto const nm = [](double um) { return static_cast<uint32_t>(static_cast<int32_t>(std::lround(um * 1000.0))); };
    switch (static_cast<uint32_t>(address - A::kBase)) {
      case A::kShutdown: *value = focusActuator_.ThermalShutdown() ? 1 : 0; break;
      case A::kStageXNm: *value = nm(focusActuator_.StagePositionUm(0)); break;
      case A::kStageYNm: *value = nm(focusActuator_.StagePositionUm(1)); break;
      case A::kLensNm: *value = nm(focusActuator_.PlantPositionUm()); break;
      case A::kOscillation: *value = stageOscillation_; break;
      default: *value = 0;
    }
    return host::LinkStatus::kOk;
  }
  using I = IspModelBlock;
  if (address >= I::kBase && address < I::kBase + I::kSize && address % 4 == 0) {
    *value = 0;
    std::vector<isp::PioViolation> refused = isp_.pio0.Violations();
    for (isp::PioViolation const& v : isp_.pio1.Violations()) refused.push_back(v);
    switch (static_cast<uint32_t>(address - I::kBase)) {
      case I::kPioViolations: *value = static_cast<uint32_t>(refused.size()); break;
      case I::kLastViolation: *value = refused.empty() ? 0 : static_cast<uint32_t>(refused.back().address); break;
      case I::kModelMicrosLow: *value = static_cast<uint32_t>(isp::ModelTime::TotalNs() / 1000); break;
      case I::kModelMicrosHigh: *value = static_cast<uint32_t>(isp::ModelTime::TotalNs() / 1000 >> 32); break;
      case I::kFrameMicros: *value = static_cast<uint32_t>(isp::ModelTime::PartNs(isp::ModelTime::kFrame) / 1000); break;
      case I::kJobMicros: *value = static_cast<uint32_t>(isp::ModelTime::PartNs(isp::ModelTime::kJob) / 1000); break;
      case I::kPioDmaMicros:
        *value = static_cast<uint32_t>(isp::ModelTime::PartNs(isp::ModelTime::kPioDma) / 1000);
        break;
      case I::kHeldInterfaces: *value = heldInterfaces_; break;
      default: break;
    }
    return host::LinkStatus::kOk;
  }
  using P = ProjectorModelBlock;
  if (address >= P::kBase && address < P::kBase + P::kSize && address % 4 == 0) {
    *value = 0;
    if (!projector_) return host::LinkStatus::kOk;
    std::vector<camdev::FiringReferee::Firing> const firings = projector_->Firings();
    switch (static_cast<uint32_t>(address - P::kBase)) {
      case P::kFirings: *value = static_cast<uint32_t>(firings.size()); break;
      case P::kViolations: *value = static_cast<uint32_t>(projector_->Violations()); break;
      case P::kArmed: *value = projector_->Armed() ? 1 : 0; break;
      case P::kLastCodes:
        *value = static_cast<uint32_t>(projector_->Get(0x4B)) | static_cast<uint32_t>(projector_->Get(0x4C)) << 8 |
                 static_cast<uint32_t>(projector_->Get(0x4D)) << 16;
        break;
      default: break;
    }
    return host::LinkStatus::kOk;
  }
  using D = DepthSceneBlock;
  if (address >= D::kBase && address < D::kBase + D::kSize && address % 4 == 0) {
    isp::DepthEngine::Scene const scene = depth_.GetScene();
    switch (static_cast<uint32_t>(address - D::kBase)) {
      case D::kJobs: *value = depth_.SceneJobs(); break;
      case D::kBin0: *value = depth_.LastBin0(); break;
      case D::kDistanceMm: *value = scene.distanceMm; break;
      case D::kCoverage: *value = scene.coverage; break;
      default: *value = 0;
    }
    return host::LinkStatus::kOk;
  }
  using W = LedFlashModelBlock;
  if (address >= W::kBase && address < W::kBase + W::kSize && address % 4 == 0) {
    *value = ledFlash_ ? LedFlashWord(*ledFlash_, static_cast<uint32_t>(address - W::kBase)) : 0;
    return host::LinkStatus::kOk;
  }
  using B = MotionHubBlock;
  if (address < B::kBase || address >= B::kBase + B::kSize || address % 4 != 0)
    return ProcessImage::ReadRegister(address, value);
  uint32_t const offset = static_cast<uint32_t>(address - B::kBase);
  std::lock_guard lock(hubMutex_);
  switch (offset) {
    case B::kSent: *value = hub_.samplesSent; break;
    case B::kSeen: *value = hub_.requestsSeen; break;
    case B::kReplied: *value = hub_.repliesSent; break;
    case B::kRateSet: *value = hub_.lastRateSet; break;
    case B::kRate: *value = hub_.rate; break;
    case B::kSequence: *value = hub_.NextSequence(); break;
    case B::kAngle: *value = static_cast<uint32_t>(hub_.Angle()); break;
    case B::kDrained: {
      *value = 0;
      for (uint32_t e = 0; e < 3; ++e)
        if (hub_.Drained(e)) *value |= 1u << e;
      break;
    }
    default: *value = hubRegisters_[offset / 4];
  }
  return host::LinkStatus::kOk;
}

host::LinkStatus CameraImage::WriteRegister(uint64_t address, uint32_t value) {
  using F = FocusSceneBlock;
  if (address == F::kBase + F::kInFocusNm) {
    // The scene moves for the frames taken from now on.
    int32_t const nm = static_cast<int32_t>(value);
    if (!focusSceneOn_ || nm < -500000 || nm > 500000) return host::LinkStatus::kBadArgument;
    sceneInFocusNm_ = nm;
    return host::LinkStatus::kOk;
  }
  if (address == ActuatorModelBlock::kBase + ActuatorModelBlock::kShutdown) {
    if (value > 1) return host::LinkStatus::kBadArgument;
    focusActuator_.SetThermalShutdown(value == 1);
    return host::LinkStatus::kOk;
  }
  if (address == ActuatorModelBlock::kBase + ActuatorModelBlock::kOscillation) {
    // From now on (0: none) a sinusoid of the word's amplitude (um, low
    // half) and frequency (Hz, high half) rides on the stage's X axis.
    uint32_t const um = value & 0xFFFF, hz = value >> 16;
    if (value != 0 && (um == 0 || hz == 0 || um > 200 || hz > 400)) return host::LinkStatus::kBadArgument;
    uint64_t const now = core_ && core_->frequency() != 0
                             ? static_cast<uint64_t>(static_cast<unsigned __int128>(core_->Now()) * 1000000000u /
                                                     core_->frequency())
                             : 0;
    actdev::StagePlant::Oscillation o;
    if (value != 0) o = {now, UINT64_MAX, static_cast<double>(um), static_cast<double>(hz)};
    focusActuator_.StageOscillate(0, o);
    stageOscillation_ = value;
    return host::LinkStatus::kOk;
  }
  if (address == IspModelBlock::kBase + IspModelBlock::kHeldInterfaces) {
    if (value >> isp::FrontEnd::kInterfaces) return host::LinkStatus::kBadArgument;
    heldInterfaces_ = value;
    return host::LinkStatus::kOk;
  }
  using D = DepthSceneBlock;
  if (address == D::kBase + D::kDistanceMm || address == D::kBase + D::kCoverage) {
    // The object moves (or grows) for the jobs that start from now on.
    isp::DepthEngine::Scene scene = depth_.GetScene();
    bool const distance = address == D::kBase + D::kDistanceMm;
    if (!scene.placed || !DepthSceneValid(distance ? value : scene.distanceMm, distance ? scene.coverage : value))
      return host::LinkStatus::kBadArgument;
    (distance ? scene.distanceMm : scene.coverage) = value;
    depth_.SetScene(scene);
    return host::LinkStatus::kOk;
  }
  using L = LightSceneBlock;
  if (address == L::kBase + L::kLevel) {
    if (value == 0 || value > L::kMostLevel) return host::LinkStatus::kBadArgument;
    lightLevel_ = value;
    return host::LinkStatus::kOk;
  }
  if (address == L::kBase + L::kRedShare || address == L::kBase + L::kBlueShare) {
    if (value < L::kLeastShare || value > L::kMostShare) return host::LinkStatus::kBadArgument;
    (address == L::kBase + L::kRedShare ? lightRedShare_ : lightBlueShare_) = value;
    return host::LinkStatus::kOk;
  }
  using B = MotionHubBlock;
  if (address < B::kBase || address >= B::kBase + B::kSize || address % 4 != 0)
    return ProcessImage::WriteRegister(address, value);
  std::lock_guard lock(hubMutex_);
  HubWrite(static_cast<uint32_t>(address - B::kBase), value);
  return host::LinkStatus::kOk;
}

void CameraImage::HubWrite(uint32_t offset, uint32_t value) {
  using B = MotionHubBlock;
  switch (offset) {
    case B::kControl:
      if (value == B::kLayOut) {
        hubRegisters_[offset / 4] = HubLayOut() ? 0 : 1;
      } else if (value == B::kForget) {
        hub_.Forget();
        hubSamplesLeft_ = 0;
        hubRegisters_[offset / 4] = 0;
      } else {
        hubRegisters_[offset / 4] = 1;
      }
      return;
    case B::kSamples: {
      // A new run of samples; those of the run before stop.
      hubSamplesLeft_ = value;
      uint32_t const generation = ++hubGeneration_;
      if (value != 0)
        HubAfter(hubRegisters_[B::kPeriod / 4], [this, generation](uint64_t nowUs) { HubSample(generation, nowUs); });
      return;
    }
    case B::kScript:
      if (value == B::kReplyLost) hub_.Script(MotionHubPeer::Reply::kLost);
      else if (value == B::kReplyLate) hub_.Script(MotionHubPeer::Reply::kLate);
      else hub_.Script(MotionHubPeer::Reply::kAnswer, static_cast<int32_t>(value >> 8));
      return;
    case B::kRate: hub_.rate = value; return;
    case B::kSequence: hub_.NextSequence(static_cast<uint16_t>(value)); return;
    case B::kLose: hub_.Lose(value); return;
    case B::kBadChecksums: hub_.BadChecksums(value); return;
    case B::kRotation: hub_.Rotate(static_cast<int32_t>(value)); return;
    default:
      // The rings' words and the period are kept; the counters are read
      // only.
      if (offset == B::kPeriod || offset == B::kVersion || (offset >= B::kRings && offset < B::kRings + 0x30))
        hubRegisters_[offset / 4] = value;
  }
}

namespace {
// The smallest ring the hub lays out (the camera takes none shorter).
constexpr uint32_t kHubRingLeast = 256;
}  // namespace

bool CameraImage::HubLayOut() {
  using B = MotionHubBlock;
  struct Ends {
    uint8_t *to, *from;
    uint32_t toLength, fromLength;
  } ends[3] = {};
  soc::Arena& arena = platform().arena();
  // Every ring checked against the image's memory before any is laid out.
  for (uint32_t e = 0; e < 3; ++e) {
    uint32_t const* w = &hubRegisters_[(B::kRings + 0x10 * e) / 4];
    Ends& x = ends[e];
    x.toLength = w[1];
    x.fromLength = w[3];
    if (x.toLength == 0) continue;
    // A ring has its control block and at least one line of data.
    auto unusable = [](uint32_t length) { return length < kHubRingLeast || length % 64 != 0; };
    if (unusable(x.toLength) || (x.fromLength && unusable(x.fromLength))) return false;
    x.to = arena.HostAddress(w[0], x.toLength);
    x.from = x.fromLength ? arena.HostAddress(w[2], x.fromLength) : nullptr;
    if (!x.to || (x.fromLength && !x.from)) return false;
  }
  uint32_t const version = hubRegisters_[B::kVersion / 4];
  if (version != 6 && version != 7) return false;
  hub_.Forget();
  bool laid = true;
  for (uint32_t e = 0; e < 3; ++e)
    if (ends[e].to)
      laid = hub_.Endpoint(e, ends[e].to, ends[e].toLength, ends[e].from, ends[e].fromLength, true, e == 0 ? version : 7) &&
             laid;
  return laid;
}

void CameraImage::HubAfter(uint64_t us, std::function<void(uint64_t nowUs)> event) {
  simcore::Core* const core = core_;
  if (!core || core->frequency() == 0) return;
  uint64_t const perUs = core->frequency() / 1000000 ? core->frequency() / 1000000 : 1;
  core->ScheduleAt(core->Now() + us * perUs, [this, core, perUs, event = std::move(event)] {
    std::lock_guard lock(hubMutex_);
    event(core->Now() / perUs);
  });
}

void CameraImage::HubSample(uint32_t generation, uint64_t nowUs) {
  if (generation != hubGeneration_ || hubSamplesLeft_ == 0) return;
  hub_.SampleAt(nowUs);
  if (--hubSamplesLeft_ != 0)
    HubAfter(hubRegisters_[MotionHubBlock::kPeriod / 4],
             [this, generation](uint64_t at) { HubSample(generation, at); });
}

bool CameraImage::OwnDoorbell(unsigned index, uint32_t) {
  if (index != MotionHubBlock::kDoorbell) return false;
  // The hub reads what the camera wrote a little later, as its own task
  // would.
  HubAfter(MotionHubBlock::kServeUs, [this](uint64_t nowUs) { hub_.ServeAt(nowUs); });
  return true;
}

void CameraImage::Boot(simcore::Core& core) {
  // A frame starts 3 ms after its go and ends 30 ms later.
  uint64_t const ms = core.frequency() / 1000;
  frontEnd_.SetTiming(kFrameStartMs * ms, kFrameReadOutMs * ms);
  isp_.Connect(&core);
  frontEnd_.Connect(&core);
  mipi_.Connect(&core);
  bes_.Connect(&core);
  core_ = &core;
  depth_.Connect(&core);
  ProcessImage::Boot(core);
}

}  // namespace host::camera
