/*
 * Defines the image's memory constants and restart counter, and serves its identification strings
 * through C getters. The getters return pointers to static constant storage, so callers must
 * neither free nor modify the text. Repository names and versions are parallel packed lists
 * matched by index.
 */
#include "bsp/build_info.h"

#include <cstddef>

extern "C" {

uint32_t const sys_ram_base = kSysRamBase;
uint32_t const sys_ram_size = kSysRamSize;
uint32_t const sys_shared_base = kSysSharedBase;
uint32_t const sys_shared_size = kSysSharedSize;
uint32_t const sys_extra_heap_size_min = 0x03B00000;
uint32_t bsp_restart_cntr;

namespace {
char const kDisclaimer[48] = "Slatra coprocessor firmware. All rights kept.";
char const kApplication[] = "tovraisp";
char const kCompileMode[] = "release";
// __DATE__ is eleven characters long, so twelve bytes hold it and its terminator exactly.
char const kLinkDate[12] = __DATE__;
char const kLinkTime[] = __TIME__;
char const kDeviceName[] = "Lunzik";
char const kRelease[] = "1.0.0";
char const kRepoNames[] = "firmware\0platform\0";
char const kRepoVersions[] = "\0";
char const kToolchainName[] = "gcc";
char const kToolchainVersion[] = __VERSION__;
char const kToolchainType[] = "host";

// Entry `index` of a NUL-separated list ended by an empty entry, or null.
char const* ListEntry(char const* list, unsigned index) {
  // In the names list, index 1 steps over "firmware" and its terminator to reach "platform"; index
  // 2 meets the empty entry and ends in null.
  for (unsigned i = 0; *list; ++i) {
    if (i == index) return list;
    while (*list) ++list;
    ++list;
  }
  return nullptr;
}
}  // namespace

char const* GetDisclaimer(void) { return kDisclaimer; }
char const* GetApplication(void) { return kApplication; }
char const* GetCompileMode(void) { return kCompileMode; }
char const* GetLinkDate(void) { return kLinkDate; }
char const* GetLinkTime(void) { return kLinkTime; }
char const* GetDeviceName(void) { return kDeviceName; }
char const* GetRelease(void) { return kRelease; }
char const* GetToolchainName(void) { return kToolchainName; }
char const* GetToolchainVersion(void) { return kToolchainVersion; }
char const* GetToolchainType(void) { return kToolchainType; }

int GetRepositoryInfo(unsigned index, char const** name, char const** version) {
  char const* n = ListEntry(kRepoNames, index);
  char const* v = ListEntry(kRepoVersions, index);
  // Either output pointer may be null; a missing entry is stored as null even though -1 is
  // returned.
  if (name) *name = n;
  if (version) *version = v;
  return n && v ? 0 : -1;
}
}
