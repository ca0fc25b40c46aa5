// The sensor drivers' bus device (sensorbus.h).
#include "Kavren/sensorbus.h"

#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/status.h"

bool KAVREN_sensor_program_read(const uint32_t program[4], uint8_t* reg, uint32_t* length) {
  if (program == nullptr || program[1] != 0xFF030000u || (program[3] & 0xFFFF0000u) != 0xFF010000u) return false;
  const uint32_t n = program[3] & 0xFFFF;
  if (n == 0 || n > KAVREN_SENSOR_READ_MAX || program[0] > 0xFF) return false;
  *reg = uint8_t(program[0]);
  *length = n;
  return true;
}

const SensorBusRead* SensorBus::take() {
  if (count_ == 0) return nullptr;
  taken_ = reads_[first_];
  first_ = (first_ + 1) % KAVREN_SENSOR_READS_KEPT;
  --count_;
  return &taken_;
}

SensorBusRead* SensorBus::slotForRead() {
  if (count_ == KAVREN_SENSOR_READS_KEPT) {
    // The oldest is lost: the driver did not keep up.
    ++overflows_;
    first_ = (first_ + 1) % KAVREN_SENSOR_READS_KEPT;
    --count_;
  }
  SensorBusRead* r = &reads_[(first_ + count_) % KAVREN_SENSOR_READS_KEPT];
  ++count_;
  return r;
}

void I2cSensorBus::init(const kavren_i2c_bus* bus, uint8_t address7, RunLoop* loop) {
  device_.init(bus, uint8_t(address7 << 1), 0);
  loop_ = loop;
  TimerRunLoopEventSource::initTimer(&timer_, &Tick, this);
}

uint32_t I2cSensorBus::readRegisters(uint8_t reg, void* buffer, uint32_t length) {
  return device_.read(reg, buffer, length);
}

uint32_t I2cSensorBus::writeRegisters(uint8_t reg, const void* data, uint32_t length) {
  return device_.write(reg, data, length);
}

uint32_t I2cSensorBus::startProgram(const uint32_t program[4], uint32_t period_us, void (*done)(void*),
                                    void* context) {
  uint8_t reg;
  uint32_t length;
  if (!KAVREN_sensor_program_read(program, &reg, &length) || period_us == 0 || done == nullptr)
    return KAVREN_BAD_ARGUMENT;
  stopProgram();
  std::memcpy(program_, program, sizeof program_);
  done_ = done;
  context_ = context;
  if (!added_) {
    RunLoop::addEventSource(loop_ != nullptr ? loop_ : RunLoop::current(), &timer_.source.base);
    added_ = true;
  }
  timer_.interval = period_us;
  timer_.periodic = true;
  TimerRunLoopEventSource::start(&timer_);
  return KAVREN_OK;
}

void I2cSensorBus::stopProgram() {
  if (added_) TimerRunLoopEventSource::stop(&timer_);
  done_ = nullptr;
  dropAll();
}

uint32_t I2cSensorBus::startWriteProgram(uint8_t reg, const uint8_t* data, uint32_t length, uint32_t period_us,
                                         void (*done)(void*), void* context) {
  if (data == nullptr || length == 0 || length > KAVREN_I2C_MAX_BYTES - 1 || period_us == 0) return KAVREN_BAD_ARGUMENT;
  stopWriteProgram();
  write_reg_ = reg;
  write_data_ = data;
  write_length_ = length;
  written_ = done;
  written_context_ = context;
  if (!write_added_) {
    TimerRunLoopEventSource::initTimer(&write_timer_, &WriteTick, this);
    RunLoop::addEventSource(loop_ != nullptr ? loop_ : RunLoop::current(), &write_timer_.source.base);
    write_added_ = true;
  }
  write_timer_.interval = period_us;
  write_timer_.periodic = true;
  TimerRunLoopEventSource::start(&write_timer_);
  return KAVREN_OK;
}

void I2cSensorBus::stopWriteProgram() {
  if (write_added_) TimerRunLoopEventSource::stop(&write_timer_);
  write_data_ = nullptr;
  written_ = nullptr;
}

void I2cSensorBus::WriteTick(void* self, RunLoopEventSource*) {
  auto* b = static_cast<I2cSensorBus*>(self);
  if (b->write_data_ == nullptr) return;
  // A failed write is the client's to see: the next period writes again.
  b->device_.write(b->write_reg_, b->write_data_, b->write_length_);
  if (b->written_ != nullptr) b->written_(b->written_context_);
}

void I2cSensorBus::Tick(void* self, RunLoopEventSource*) {
  auto* b = static_cast<I2cSensorBus*>(self);
  uint8_t reg;
  uint32_t length;
  if (b->done_ == nullptr || !KAVREN_sensor_program_read(b->program_, &reg, &length)) return;
  SensorBusRead* r = b->slotForRead();
  constexpr uint32_t kChunk = 60;
  for (uint32_t at = 0; at < length; at += kChunk) {
    const uint32_t n = length - at < kChunk ? length - at : kChunk;
    if (b->device_.read(reg, r->data + at, n) != KAVREN_OK) std::memset(r->data + at, 0x7F, n);
  }
  r->length = length;
  r->ticks = timebase_now_ticks();
  b->done_(b->context_);
}
