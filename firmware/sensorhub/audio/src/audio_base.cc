// What the audio pipeline shares (audio_base.h).
#include "audio/audio_base.h"

#include <cstdarg>

#include "Kavren/service.h"
#include "nimbra/format.h"

namespace lumbre {

namespace {

LumbreLogHook g_log_hook = nullptr;

struct CallbackSlot {
  CallbackKind kind;
  void (*function)();
};
CallbackSlot g_callbacks[kCallbackSlots];
nbrk_lock g_callbacks_lock;

}  // namespace

FourCCText FourCCString(uint32_t code) {
  FourCCText t{};
  // The most significant byte becomes the first character, so 0x61626364 gives "abcd". A byte
  // outside 0x20 to 0x7E shows as a space, which keeps the text four characters long.
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<uint8_t>(code >> (24 - 8 * i));
    t.text[i] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : ' ';
  }
  t.text[4] = 0;
  return t;
}

void LUMBRE_log(const char* file, int line, const char* format, ...) {
  char text[192];
  va_list args;
  va_start(args, format);
  _nbrk_vformat(text, sizeof text, format, args);
  va_end(args);
  if (g_log_hook != nullptr) g_log_hook(text);
  // The finished text goes through "%s" because a percent sign in it would otherwise be read as a
  // format directive.
  KAVREN_log(1, file, line, "%s", text);
}

void LUMBRE_set_log_hook(LumbreLogHook hook) { g_log_hook = hook; }

uint64_t LUMBRE_callback_register(CallbackKind kind, void (*function)()) {
  if (function == nullptr) return 0;
  LumbreLocked hold(&g_callbacks_lock);
  for (uint32_t i = 0; i < kCallbackSlots; ++i) {
    CallbackSlot& s = g_callbacks[i];
    if (s.function == function && s.kind == kind) return i + 1;
    // Slots fill from the front and only the reset empties them, so no duplicate can lie past the
    // first free one. Handles are the index plus one, leaving 0 for a null function or a full
    // table.
    if (s.function == nullptr) {
      s = {kind, function};
      return i + 1;
    }
  }
  return 0;
}

void (*LUMBRE_callback_lookup(uint64_t handle, CallbackKind kind))() {
  if (handle == 0 || handle > kCallbackSlots) return nullptr;
  const CallbackSlot& s = g_callbacks[handle - 1];
  return s.kind == kind ? s.function : nullptr;
}

void LUMBRE_callback_reset() {
  for (CallbackSlot& s : g_callbacks) s = {};
  g_callbacks_lock = 0;
}

}  // namespace lumbre
