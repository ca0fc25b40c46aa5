#include <cstring>

#include "host/encoder/kodo2_image.h"

#include "nimbra_port/machine.h"

namespace host::encoder {

namespace {
// The block's sources that reach the wrapper: the pipe interrupt manager's.
// (The micro-controllers' lines stay unconnected: the block never raises
// them on its own, and lines 4 to 7 are the host doorbells'.)
constexpr unsigned kWired[] = {1, 3, 14, 15, 16, 17, 23, 25, 26, 27, 29, 32};
}  // namespace

Kodo2Image::Kodo2Image(const nbrk_image_config* config) : NimbraFrameworkImage("kodo2", config) {}

Kodo2Image::~Kodo2Image() { Stop(); }

LinkStatus Kodo2Image::ReadRegister(uint64_t address, uint32_t* value) {
  if (address != kModelTimeRegister) return NimbraFrameworkImage::ReadRegister(address, value);
  *value = uint32_t(block_.CodingNanoseconds() / 1000);
  return LinkStatus::kOk;
}

LinkStatus Kodo2Image::WriteRegister(uint64_t address, uint32_t value) {
  if (address == kDmaFaultRegister) {
    block_.FailNextDma();
    return LinkStatus::kOk;
  }
  if (address != kHoldRegister) return NimbraFrameworkImage::WriteRegister(address, value);
  block_.Hold(value != 0);
  return LinkStatus::kOk;
}

void Kodo2Image::AttachDevices(nimbra_port::Machine& machine) {
  NimbraFrameworkImage::AttachDevices(machine);
  machine.bus().Attach(kEncoderWindow, block_);
  for (unsigned source : kWired) block_.line(source).Connect(&machine.icu(), source);
  // The pipe reads the source and the transcoder writes the coded frame in
  // the image's memory (the host's shared range included).
  soc::Bus* bus = &machine.bus();
  block_.SetMemory([bus](uint64_t address, uint64_t size) -> uint8_t* {
    return bus->memory() ? bus->memory()->HostAddress(address, size) : nullptr;
  });
  // PIO DMA copies move bytes within the same memory.
  block_.SetCopy([bus](const ::encoder::DmaCopy& c) {
    uint8_t* to = bus->memory() ? bus->memory()->HostAddress(c.destination, c.length) : nullptr;
    const uint8_t* from = bus->memory() ? bus->memory()->HostAddress(c.source, c.length) : nullptr;
    if (to && from && c.length) std::memmove(to, from, c.length);
  });
  simcore::Core& core = machine.core();
  block_.RunOnItsOwn(
      [&core](uint64_t delay, std::function<void()> event) { core.ScheduleAt(core.Now() + delay, std::move(event)); },
      kStageTicks);
}

}  // namespace host::encoder
