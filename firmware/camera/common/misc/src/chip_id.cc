// The ISP's chip generation and revision from pipe 0's id register.
#include "camera/system_utilities.h"
#include "soc/access.h"

namespace {
constexpr uint64_t kIdRegister = 0x22B800000ull;
}  // namespace

uint32_t ChipIDGet() { return ChipIDFromRegister(soc::Read32(kIdRegister)); }
uint32_t ChipRevGet() { return ChipRevFromRegister(soc::Read32(kIdRegister)); }
