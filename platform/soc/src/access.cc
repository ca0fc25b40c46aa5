// Host implementation of the accessor: every call goes to the installed bus.
#include "soc/access.h"

#include <cstdio>
#include <cstdlib>

#include "soc/bus.h"

namespace soc {
namespace {

// The register accessors and the cache calls all get their bus here, so using one before
// Bus::Install ends the process with a message instead of giving a made-up value.
Bus& CurrentBus() {
  Bus* bus = Bus::Current();
  if (bus == nullptr) {
    fprintf(stderr, "soc: register access with no bus installed\n");
    std::abort();
  }
  return *bus;
}

template <typename T>
T ReadAs(uint64_t address) {
  // Left unset because Bus::Read fills all its bytes, with zeros when the access aborts and the
  // abort hook returns.
  T value;
  CurrentBus().Read(address, sizeof(T), &value);
  return value;
}

template <typename T>
void WriteAs(uint64_t address, T value) {
  CurrentBus().Write(address, sizeof(T), &value);
}

}  // namespace

uint8_t Read8(uint64_t address) { return ReadAs<uint8_t>(address); }
uint16_t Read16(uint64_t address) { return ReadAs<uint16_t>(address); }
uint32_t Read32(uint64_t address) { return ReadAs<uint32_t>(address); }
uint64_t Read64(uint64_t address) { return ReadAs<uint64_t>(address); }
Reg128 Read128(uint64_t address) { return ReadAs<Reg128>(address); }

void Write8(uint64_t address, uint8_t value) { WriteAs(address, value); }
void Write16(uint64_t address, uint16_t value) { WriteAs(address, value); }
void Write32(uint64_t address, uint32_t value) { WriteAs(address, value); }
void Write64(uint64_t address, uint64_t value) { WriteAs(address, value); }
void Write128(uint64_t address, Reg128 value) { WriteAs(address, value); }

// On the host this only adds an entry to the bus's log and moves no data.
void CacheMaintain(CacheOp op, uint64_t address, uint64_t length) {
  CurrentBus().cache_log().Record({op, address, length, false});
}

// The last field marks an operation on the whole cache; address and length are then just zero.
void CacheMaintainAll(CacheOp op) { CurrentBus().cache_log().Record({op, 0, 0, true}); }

}  // namespace soc
