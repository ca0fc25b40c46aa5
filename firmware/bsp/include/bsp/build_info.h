// The build-information record of the image: memory layout, names and
// versions, and the extra heap the image asks the host for. The getters
// return the texts' addresses.
#pragma once

#include <cstddef>
#include <cstdint>

// The camera image's memory: RAM from the image's base, then the window
// shared with the host. The record's labels and the default memory layout
// both come from these.
constexpr uint32_t kSysRamBase = 0;
constexpr uint32_t kSysRamSize = 0x01000000;
constexpr uint32_t kSysSharedBase = 0x01000000;
constexpr uint32_t kSysSharedSize = 0x9F000000;

extern "C" {

extern uint32_t const sys_ram_base;
extern uint32_t const sys_ram_size;
extern uint32_t const sys_shared_base;
extern uint32_t const sys_shared_size;
extern uint32_t const sys_extra_heap_size_min;

char const* GetDisclaimer(void);
char const* GetApplication(void);
char const* GetCompileMode(void);
char const* GetLinkDate(void);
char const* GetLinkTime(void);
char const* GetDeviceName(void);
char const* GetRelease(void);
char const* GetToolchainName(void);
char const* GetToolchainVersion(void);
char const* GetToolchainType(void);
// Entry `index` of the repository name and version lists: 0 when both are
// non-empty, else -1 (the camera image has no versions, so always -1).
int GetRepositoryInfo(unsigned index, char const** name, char const** version);

// Section sizes of the loaded image, for the start-up report.
struct sImageSections {
  size_t text, cstring, constants;
  size_t data, bss, common, noinit;
};
void BSP_image_sections(sImageSections* out);

// Counts cold starts; kept across restarts of the loaded image.
extern uint32_t bsp_restart_cntr;
}
