// The first part of every framework class with a virtual table: a debug
// level that gates its reports, and a per-class hook for raw arguments.
#pragma once

#include <cstddef>

class CDbgLevelBase {
 public:
  CDbgLevelBase() = default;
  virtual ~CDbgLevelBase() = default;
  CDbgLevelBase(CDbgLevelBase const&) = delete;
  CDbgLevelBase& operator=(CDbgLevelBase const&) = delete;

  // Stores the new level and returns the previous one.
  virtual int DbgLevelSet(int level);
  virtual unsigned long SpecialFn(unsigned long long, unsigned long long, unsigned long long, unsigned long long);
  int DbgLevelGet() const { return dbgLevel; }

  // Framework objects live in the framework heap. On the target the image's
  // global new and delete are that heap already; on the host the process's
  // allocator belongs to the sanitizer runtime, so the framework classes
  // bring their own. A failed allocation yields a null object, as the
  // firmware expects (nothing throws).
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

 protected:
  int dbgLevel = 0;
};

// Report gates of the framework: errors from level 10, warnings from 20.
constexpr int kDbgLevelError = 10;
constexpr int kDbgLevelWarning = 20;
