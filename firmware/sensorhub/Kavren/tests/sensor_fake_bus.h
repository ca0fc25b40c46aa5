// A sensor bus device straight onto a chip model, for the drivers' tests
// and fuzzers: register accesses go to the model at once, and the read
// program runs (or delivers the caller's bytes) when the caller says.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Kavren/sensorbus.h"
#include "Kavren/status.h"
#include "sensorhub/i2c.h"

namespace sensorhub::testing {

inline uint64_t g_ticks = 0;  // the caller's clock, 24 MHz

// The bus device straight onto a chip model; the read program runs when
// the test says.
class FakeBus : public SensorBus {
 public:
  explicit FakeBus(sensorhub::I2cSlave* chip) : chip_(chip) {}
  uint32_t readRegisters(uint8_t reg, void* buffer, uint32_t length) override {
    if (fail) return KAVREN_NO_DEVICE;
    chip_->Start(false);
    chip_->Write(reg);
    chip_->Start(true);
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) out[i] = chip_->Read();
    chip_->Stop();
    return KAVREN_OK;
  }
  uint32_t writeRegisters(uint8_t reg, const void* data, uint32_t length) override {
    if (fail) return KAVREN_NO_DEVICE;
    chip_->Start(false);
    chip_->Write(reg);
    for (uint32_t i = 0; i < length; ++i) chip_->Write(static_cast<const uint8_t*>(data)[i]);
    chip_->Stop();
    writes.push_back({reg, static_cast<const uint8_t*>(data)[0]});
    return KAVREN_OK;
  }
  uint32_t startProgram(const uint32_t p[4], uint32_t period_us, void (*done)(void*), void* context) override {
    std::memcpy(program, p, sizeof program);
    period = period_us;
    done_ = done;
    context_ = context;
    ++starts;
    return KAVREN_OK;
  }
  void stopProgram() override { done_ = nullptr; }
  bool running() const { return done_ != nullptr; }
  // The write program, when the test gives the device its second channel.
  bool write_channel = false;
  uint32_t startWriteProgram(uint8_t reg, const uint8_t* data, uint32_t length, uint32_t period_us,
                             void (*done)(void*), void* context) override {
    if (!write_channel) return KAVREN_UNSUPPORTED;
    write_reg = reg;
    write_data = data;
    write_length = length;
    write_period = period_us;
    written_ = done;
    written_context_ = context;
    return KAVREN_OK;
  }
  void stopWriteProgram() override { written_ = nullptr; write_period = 0; }
  bool hasWriteProgram() const override { return write_channel; }
  bool writing() const { return written_ != nullptr; }
  // The write program's write at the test clock's `ticks`.
  void WriteAt(uint64_t ticks) {
    g_ticks = ticks;
    if (written_ == nullptr) return;
    writeRegisters(write_reg, write_data, write_length);
    written_(written_context_);
  }
  uint8_t write_reg = 0;
  const uint8_t* write_data = nullptr;
  uint32_t write_length = 0, write_period = 0;
  // The program's read at the test clock's `ticks`.
  void RunAt(uint64_t ticks) {
    g_ticks = ticks;
    uint8_t reg;
    uint32_t length;
    if (!KAVREN_sensor_program_read(program, &reg, &length)) return;
    SensorBusRead* r = slotForRead();
    readRegisters(reg, r->data, length);
    r->length = length;
    r->ticks = ticks;
    if (done_ != nullptr) done_(context_);
  }
  // Bytes the test made, as one completed read.
  void Inject(const std::vector<uint8_t>& bytes, uint64_t ticks) {
    SensorBusRead* r = slotForRead();
    const size_t n = bytes.size() < sizeof r->data ? bytes.size() : sizeof r->data;
    if (n != 0) std::memcpy(r->data, bytes.data(), n);
    r->length = uint32_t(n);
    r->ticks = ticks;
    if (done_ != nullptr) done_(context_);
  }
  uint8_t Last(uint8_t reg) const {
    for (size_t i = writes.size(); i-- > 0;) {
      if (writes[i].first == reg) return writes[i].second;
    }
    return 0xEE;
  }

  bool fail = false;
  uint32_t program[4] = {};
  uint32_t period = 0;
  uint32_t starts = 0;
  std::vector<std::pair<uint8_t, uint8_t>> writes;

 private:
  sensorhub::I2cSlave* chip_;
  void (*done_)(void*) = nullptr;
  void* context_ = nullptr;
  void (*written_)(void*) = nullptr;
  void* written_context_ = nullptr;
};

}  // namespace sensorhub::testing
