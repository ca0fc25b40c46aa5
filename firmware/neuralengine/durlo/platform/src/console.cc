#include "durlo/console.h"

#include "nimbra/heap.h"

nbrk_console* NBRK_console_default = nullptr;

namespace {
void InputCallback(void* console) { NBRK_semaphore_signal(&static_cast<nbrk_console*>(console)->sema); }

nbrk_status_t Control(nbrk_device* device, uint32_t operation, uint64_t argument, void* context = nullptr) {
  uint64_t out = reinterpret_cast<uint64_t>(context);
  return NBRK_dev_control(device, operation, argument, &out);
}
}  // namespace

nbrk_status_t NBRK_console_init(nbrk_console* console) {
  *console = nbrk_console{};
  console->one = 1;
  return NBRK_semaphore_init(&console->sema);
}

nbrk_status_t NBRK_console_set_input_device(nbrk_console* console, nbrk_device* device) {
  const auto callback = reinterpret_cast<uint64_t>(&InputCallback);
  if (Control(device, kConsoleRxCallback, callback, console) == NBRK_ST_OK) {
    console->inputMode = 0;
  } else {
    if (Control(device, kConsoleRxFifoCallback, callback, console) == NBRK_ST_OK) {
      Control(device, kConsoleRxFifoTrigger, 4);
      Control(device, kConsoleFifoEnable, 1);
    } else {
      Control(device, kConsoleFifoEnable, 0);
    }
    console->inputMode = 1;
  }
  console->input = device;
  return NBRK_ST_OK;
}

nbrk_status_t NBRK_console_add_output_device(nbrk_console* console, nbrk_device* device) {
  auto* grown = static_cast<nbrk_device**>(
      NBRK_realloc(console->outputs, sizeof(nbrk_device*) * (size_t{console->outputCount} + 1)));
  if (grown == nullptr) return NBRK_ST_NO_MEMORY;
  console->outputs = grown;
  console->outputs[console->outputCount++] = device;
  return NBRK_ST_OK;
}

int NBRK_console_putchar(int ch) {
  nbrk_console* c = NBRK_console_default;
  bool allTook = true;
  for (uint32_t i = 0; c != nullptr && i < c->outputCount; ++i) {
    uint8_t byte = static_cast<uint8_t>(ch);
    nbrk_status_t st;
    uint64_t length;
    // A device that reports a length of 0 could not take the byte yet.
    do {
      length = 1;
      st = NBRK_dev_call<nbrk_dev_data_fn>(__FILE__, __LINE__, c->outputs[i], 1, kConsoleWriteMode,
                                           static_cast<void*>(&byte), &length);
    } while (st == NBRK_ST_OK && length == 0);
    allTook &= st == NBRK_ST_OK;
  }
  return allTook ? static_cast<int>(static_cast<uint8_t>(ch)) : -1;
}
