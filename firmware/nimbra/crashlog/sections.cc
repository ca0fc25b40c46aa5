// The kernel's own crash-log sections.
#include "crashlog/sections.h"

#include <cstring>

#include "nimbra/arch.h"
#include "nimbra/format.h"
#include "nimbra/timebase.h"

namespace {

constexpr const char* kOsVersion = "1.0";
constexpr uint32_t kMaxFrames = 64;
constexpr uint32_t kNoFrame = 1u << 16;

enum : uint64_t {
  kCutShort = 0xFFFFFF01,
  kEndOfChain = 0xFFFFFF02,
};

char g_message[512];
bool g_has_message;
uint32_t g_type;
uint8_t g_frame[NBRK_ARCH_CONTEXT_SIZE];
bool g_has_frame;
const char* g_client = "not set";
uint8_t g_uuid[16];

uint64_t Message(void*, void* buffer, uint64_t space) {
  if (!g_has_message || space < 5) return 0;
  auto* out = static_cast<char*>(buffer);
  const uint32_t one = 1;
  memcpy(out, &one, 4);
  const size_t n = strlen(g_message) + 1;
  const uint64_t room = space - 4;
  if (n > room) {
    memcpy(out + 4, g_message, room - 1);
    out[4 + room - 1] = '\0';
    return space;  // cut
  }
  memcpy(out + 4, g_message, n);
  return 4 + n;
}

uint64_t Version(void*, void* buffer, uint64_t space) {
  if (space < 17) return 0;
  auto* out = static_cast<char*>(buffer);
  memcpy(out, g_uuid, sizeof g_uuid);
  const size_t n = _nbrk_format(out + 16, space - 16, "Nimbra: %s - Client: %s", kOsVersion, g_client);
  return 16 + (n + 1 < space - 16 ? n + 1 : space - 16);
}

uint64_t Time(void*, void* buffer, uint64_t space) {
  if (space < 8) return 0;
  const uint64_t counter = _nbrk_timebase_read_counter(&_nbrk_timebase);
  memcpy(buffer, &counter, 8);
  return 8;
}

uint64_t Registers(void*, void* buffer, uint64_t space) {
  constexpr uint64_t kSize = 8 + NBRK_ARCH_CONTEXT_SIZE;
  // With less room the record is written as far as it goes (the capture
  // then marks the log cut), so no byte of the section is left stale.
  const uint64_t n = space < kSize ? space : kSize;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t head[2] = {g_type | (g_has_frame ? 0 : kNoFrame), static_cast<uint32_t>(NBRK_ARCH_CONTEXT_SIZE)};
  memcpy(out, head, n < sizeof head ? n : sizeof head);
  if (n > sizeof head) {
    if (g_has_frame) memcpy(out + sizeof head, g_frame, n - sizeof head);
    else memset(out + sizeof head, 0, n - sizeof head);
  }
  return n < kSize ? space : kSize;
}

// The faulting context's call stack: its program counter, then the calls
// it is in (each return address less the 4-byte call instruction), ended
// by 0xFFFFFF00 | reason.
uint64_t CallStack(void*, void* buffer, uint64_t space) {
  if (space < 16) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const bool from_thread = g_has_frame && _nbrk_arch_is_register_frame_in_thread_context(g_frame);
  const uint32_t head[2] = {0, 0x80000000u | (from_thread ? 0x40000000u : 0)};
  memcpy(out, head, sizeof head);
  const uint64_t slots = (space - 8) / 8;
  uint64_t entries[kMaxFrames + 1];
  uint64_t n = 0;
  if (g_has_frame) {
    entries[n++] = _nbrk_crashlog_frame_pc(g_frame);
    const uint32_t returns = _nbrk_arch_context_backtrace(g_frame, entries + n, kMaxFrames);
    for (uint32_t i = 0; i < returns; ++i) entries[n + i] -= 4;
    n += returns;
  }
  uint64_t end = kEndOfChain;
  if (n + 1 > slots) {
    n = slots - 1;
    end = kCutShort;
  }
  memcpy(out + 8, entries, n * 8);
  memcpy(out + 8 + n * 8, &end, 8);
  return 8 + (n + 1) * 8;
}

const nbrk_crashlog_kernel_section kSections[] = {
    {NBRK_CRASHLOG_TAG_STRING, 257, &Message},   {NBRK_CRASHLOG_TAG_VERSION, 512, &Version},
    {NBRK_CRASHLOG_TAG_TIME, 256, &Time},        {NBRK_CRASHLOG_TAG_REGISTERS, 1024, &Registers},
    {NBRK_CRASHLOG_TAG_CALLSTACK, 1024, &CallStack},
};

}  // namespace

nbrk_crashlog_kernel_sections _nbrk_crashlog_kernel_sections() { return {kSections, kSections + 5}; }

void _nbrk_crashlog_set_message(uint32_t type, const void* frame, const char* format, va_list args) {
  g_type = type;
  g_has_message = format != nullptr;
  if (g_has_message) _nbrk_vformat(g_message, sizeof g_message, format, args);
  g_has_frame = frame != nullptr;
  if (g_has_frame) memcpy(g_frame, frame, NBRK_ARCH_CONTEXT_SIZE);
}

uint64_t _nbrk_crashlog_frame_pc(const void* frame) {
  uint64_t pc;
  memcpy(&pc, static_cast<const uint8_t*>(frame) + NBRK_ARCH_CTX_PC, 8);
  return pc;
}

void _nbrk_crashlog_sections_reset() {
  g_has_message = false;
  g_has_frame = false;
  g_type = 0;
  g_client = "not set";
  memset(g_uuid, 0, sizeof g_uuid);
}

void NBRK_crashlog_set_client_version(const char* version) { g_client = version != nullptr ? version : "not set"; }

void NBRK_crashlog_set_build_uuid(const uint8_t uuid[16]) { memcpy(g_uuid, uuid, sizeof g_uuid); }
