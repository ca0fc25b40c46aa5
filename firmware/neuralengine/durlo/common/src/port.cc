#include "durlo/port.h"

#include "yomble/logger.h"

DurloPort& durloPort() {
  static DurloPort port{};
  return port;
}

bool DurloCheck(bool condition, char const* source, int line, char const* text) {
  if (condition) return true;
  CLogger::Assert("ASSERT: ", source, static_cast<unsigned long>(line), "%s", text);
  if (durloPort().stop != nullptr) durloPort().stop(source, line, text);
  return false;
}

void* DurloMutexAcquire() { return durloPort().mutexAcquire != nullptr ? durloPort().mutexAcquire() : nullptr; }

void DurloMutexReturn(void*& mutex) {
  if (mutex != nullptr && durloPort().mutexReturn != nullptr) durloPort().mutexReturn(mutex);
  mutex = nullptr;
}

void* DurloSharedMalloc(size_t size, uint32_t tag, char const* source, int line) {
  return durloPort().sharedMalloc != nullptr ? durloPort().sharedMalloc(size, tag, source, line) : nullptr;
}

void DurloSharedFree(void* block) {
  if (block != nullptr && durloPort().sharedFree != nullptr) durloPort().sharedFree(block);
}

uint64_t DurloHostAddress(void const* block) {
  if (durloPort().hostAddress != nullptr) return durloPort().hostAddress(block);
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
}
