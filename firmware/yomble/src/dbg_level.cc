#include "yomble/dbg_level.h"

#include "bsp/heap.h"

int CDbgLevelBase::DbgLevelSet(int level) {
  int previous = dbgLevel;
  dbgLevel = level;
  return previous;
}

unsigned long CDbgLevelBase::SpecialFn(unsigned long long, unsigned long long, unsigned long long,
                                       unsigned long long) {
  return 0;
}

void* CDbgLevelBase::operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
void CDbgLevelBase::operator delete(void* p) noexcept { _yombleFree(p); }
