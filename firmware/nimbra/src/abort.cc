// Fatal stops: the text, the crash capture, then the dead loop.
#include "nimbra/abort.h"

#include <cstdarg>

#include "nimbra/arch.h"
#include "nimbra/format.h"

namespace {

char g_stop_text[512];
nbrk_crash_capture_fn g_capture;

}  // namespace

void _nbrk_set_crash_capture(nbrk_crash_capture_fn capture) { g_capture = capture; }

void NBRK_abort(const char* format, ...) {
  _nbrk_arch_interrupts_save();
  va_list args;
  va_start(args, format);
  _nbrk_vformat(g_stop_text, sizeof g_stop_text, format, args);
  va_end(args);
  if (g_capture != nullptr) {
    const nbrk_crash_capture_fn capture = g_capture;
    g_capture = nullptr;  // a fault inside the capture must not loop
    capture(g_stop_text);
  }
  _nbrk_arch_dead_loop(g_stop_text);
}

void _nbrk_assert_failed(const char* file, int line, const char* condition) {
  NBRK_abort("ASSERTION FAILED: %s:%d\n\t%s\n", file, line, condition);
}

void _nbrk_assert_failed_values(const char* file, int line, const char* condition, uint64_t a, uint64_t b) {
  NBRK_abort("ASSERTION FAILED: %s:%d: \n\t%s, %llx, %llx\n", file, line, condition, static_cast<unsigned long long>(a),
             static_cast<unsigned long long>(b));
}
