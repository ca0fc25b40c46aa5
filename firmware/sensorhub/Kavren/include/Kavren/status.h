// Status codes of the sensor hub's service layer (u32; 0 is success).
#pragma once

#include <cstdint>

inline constexpr uint32_t KAVREN_OK = 0;
inline constexpr uint32_t KAVREN_ERROR = 0xE00002BC;
inline constexpr uint32_t KAVREN_NO_MEMORY = 0xE00002BD;
inline constexpr uint32_t KAVREN_NO_RESOURCES = 0xE00002BE;
inline constexpr uint32_t KAVREN_NO_DEVICE = 0xE00002C0;
inline constexpr uint32_t KAVREN_BAD_ARGUMENT = 0xE00002C2;
inline constexpr uint32_t KAVREN_MODE_CONFLICT = 0xE00002C5;  // another test mode is active
inline constexpr uint32_t KAVREN_UNSUPPORTED = 0xE00002C7;
inline constexpr uint32_t KAVREN_NOT_MAPPED = 0xE00002C9;
inline constexpr uint32_t KAVREN_BUSY = 0xE00002D5;
inline constexpr uint32_t KAVREN_LINK_CLOSED = 0xE00002D7;  // a link that is closed or off
inline constexpr uint32_t KAVREN_NOT_READY = 0xE00002D8;
inline constexpr uint32_t KAVREN_TOO_LONG = 0xE00002DB;
inline constexpr uint32_t KAVREN_ABORTED = 0xE00002EB;
inline constexpr uint32_t KAVREN_NOT_FOUND = 0xE00002F0;

// Operation codes of service calls.
enum : uint32_t {
  KAVREN_OP_QUERY = 1,
  KAVREN_OP_SET_PROPERTY = 4,
  KAVREN_OP_REQUEST_A = 6,
  KAVREN_OP_REQUEST_B = 7,
  KAVREN_OP_GET_PROPERTY = 10,
  KAVREN_OP_SET_NAMED_PROPERTY = 16,
  KAVREN_OP_GET_NAMED_PROPERTY = 17,
  KAVREN_OP_ATTACH_PROVIDER = 25,
  KAVREN_OP_DETACH_PROVIDER = 26,
  KAVREN_OP_DATA = 196,
  KAVREN_OP_ENDPOINT_ATTACH = 256,
  KAVREN_OP_INIT = 257,
  KAVREN_OP_PROBE = 258,
  KAVREN_OP_START = 259,
  KAVREN_OP_CONNECTED = 260,
  KAVREN_OP_BROADCAST = 261,
  KAVREN_OP_ANNOUNCE = 262,
  KAVREN_OP_ENDPOINT_POWER = 264,
  KAVREN_OP_ENDPOINT_OPENED = 265,
  KAVREN_OP_SEND_TO_HOST = 266,
  KAVREN_OP_HOST_DATA = 274,
  KAVREN_OP_HOST_CONTROL = 275,
  KAVREN_OP_ADD_SOURCE = 277,
  KAVREN_OP_REMOVE_SOURCE = 278,
  KAVREN_OP_WRITE = 288,
  KAVREN_OP_COMMAND = 289,
};

// Operations that only the image itself issues: they carry pointers, rows
// or host-bound buffers in their arguments, so a host sub-packet never
// reaches a service with one of them.
constexpr bool KAVREN_op_internal(uint32_t op) {
  return op == 196 || op == 224 || op == 238 || op == 244 || op == 247 || (op >= 256 && op <= 266) || op == 274 ||
         op == 275 || op == 277 || op == 278 || op == 288 || op == 289;
}
