// Status codes of the Nimbra kernel: u32, the sign bit marks a failure.
#pragma once

#include <cstdint>

using nbrk_status_t = uint32_t;

inline constexpr nbrk_status_t NBRK_ST_OK = 0;
inline constexpr nbrk_status_t NBRK_ST_NOTHING_TO_DO = 0x20001;
inline constexpr nbrk_status_t NBRK_ST_ALREADY_OWNED = 0x20002;
inline constexpr nbrk_status_t NBRK_ST_BAD_ARGUMENT = 0x80000001;
inline constexpr nbrk_status_t NBRK_ST_UNKNOWN_OPERATION = 0x80000003;
inline constexpr nbrk_status_t NBRK_ST_NO_SPACE = 0x80000004;
inline constexpr nbrk_status_t NBRK_ST_NO_MEMORY = 0x80000005;
inline constexpr nbrk_status_t NBRK_ST_BUSY = 0x80000006;
inline constexpr nbrk_status_t NBRK_ST_NOT_READY = 0x80000007;
inline constexpr nbrk_status_t NBRK_ST_ABSENT = 0x80000008;
inline constexpr nbrk_status_t NBRK_ST_ALREADY = 0x80000009;
inline constexpr nbrk_status_t NBRK_ST_BUS_ERROR = 0x8000000A;
inline constexpr nbrk_status_t NBRK_ST_NOT_SUPPORTED = 0x8000000B;
inline constexpr nbrk_status_t NBRK_ST_NOT_FOUND = 0x8000000C;
inline constexpr nbrk_status_t NBRK_ST_ALREADY_ADDED = 0x8000000D;
inline constexpr nbrk_status_t NBRK_ST_FULL = 0x8000000E;
inline constexpr nbrk_status_t NBRK_ST_TIMEOUT = 0x8000000F;
inline constexpr nbrk_status_t NBRK_ST_EMPTY = 0x80000010;
inline constexpr nbrk_status_t NBRK_ST_NO_KEY = 0x80000012;
// Reserved: no thread or semaphore operation returns it.
inline constexpr nbrk_status_t NBRK_ST_WAIT_INTERRUPTED = 0x80020011;

constexpr bool NBRK_ST_IS_ERROR(nbrk_status_t status) { return (status & 0x80000000u) != 0; }
