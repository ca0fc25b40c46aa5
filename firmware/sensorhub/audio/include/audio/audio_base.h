// What all of the always-on audio pipeline shares: its status
// codes, four-character codes, the check-and-log lines its operations
// write when a check fails, the per-object lock guard, and the image's
// table of callbacks (the only functions a request may name: a request
// carries a handle into this table, never a code address).
#pragma once

#include <cstdint>
#include <cstring>

#include "Kavren/hubutil.h"
#include "Kavren/status.h"
#include "nimbra/thread.h"

namespace lumbre {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kGeneralFailure = 0xE00002BC;
inline constexpr uint32_t kNoResources = 0xE00002BE;
inline constexpr uint32_t kNoNode = 0xE00002C0;
inline constexpr uint32_t kBadArgument = 0xE00002C2;
inline constexpr uint32_t kLocked = 0xE00002C4;
inline constexpr uint32_t kUnsupported = 0xE00002C7;
inline constexpr uint32_t kInternal = 0xE00002C9;
inline constexpr uint32_t kNotWritable = 0xE00002CF;
inline constexpr uint32_t kBusy = 0xE00002D5;
inline constexpr uint32_t kOffline = 0xE00002D7;
inline constexpr uint32_t kNotReady = 0xE00002D8;
inline constexpr uint32_t kTooSmall = 0xE00002DB;
inline constexpr uint32_t kNotPermitted = 0xE00002E2;
inline constexpr uint32_t kUnpowered = 0xE00002E3;
inline constexpr uint32_t kNotInList = 0xE00002F0;

// Little-endian fields of records the host or an image gives (any alignment).
template <typename T>
inline T LoadLe(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// 'abcd' with the first character in the most significant byte.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
// The code's four characters, each outside 0x20..0x7E printed as a blank,
// terminated (for "%s" where a line shows a code).
struct FourCCText {
  char text[5];
};
FourCCText FourCCString(uint32_t code);

// One log line of the audio code (level 1, through KAVREN_log), formatted
// once; a test may watch the lines through its hook.
void LUMBRE_log(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
using LumbreLogHook = void (*)(const char* text);
void LUMBRE_set_log_hook(LumbreLogHook hook);

// The four check lines.
#define LUMBRE_EXP_FAIL(file, text, status) \
  LUMBRE_log(file, __LINE__, "exp \"%s\" fail, %s(), ln %d, stat %#x", text, __func__, __LINE__, status)
#define LUMBRE_COND_FAIL(file, text, status) \
  LUMBRE_log(file, __LINE__, "cond \"%s\" fail, %s() ln %d, stat %#x", text, __func__, __LINE__, status)
#define LUMBRE_PTR_FAIL(file, text, status) \
  LUMBRE_log(file, __LINE__, "ptr \"%s\" is null, cant cont, %s(), ln %d, stat %#x", text, __func__, __LINE__, status)
#define LUMBRE_STAT_FAIL(file, status) \
  LUMBRE_log(file, __LINE__, "fail, stat %#x, %s(), ln %d: ", status, __func__, __LINE__)

// Every public node operation holds its node's lock for its scope
// (nested entries of one thread keep the outer hold).
using LumbreLocked = KavrenLocked;

// The image's callbacks. Each registration gives a handle (1 up; 0 is
// "none"); a lookup answers null for a handle that was never given or is
// of another kind, so a word a host wrote can never become a call.
enum class CallbackKind : uint8_t {
  kCompletion = 1,  // void(status, record)   (chain completions)
  kValue = 2,       // void(status, value, record)
  kData = 3,        // an audio data client (the voice trigger's feed)
};
using CompletionCallback = void (*)(uint32_t status, const void* record);
using ValueCallback = void (*)(uint32_t status, uint64_t value, const void* record);
inline constexpr uint32_t kCallbackSlots = 16;
uint64_t LUMBRE_callback_register(CallbackKind kind, void (*function)());
void (*LUMBRE_callback_lookup(uint64_t handle, CallbackKind kind))();
// For a cold boot and tests: every handle forgotten.
void LUMBRE_callback_reset();

}  // namespace lumbre
