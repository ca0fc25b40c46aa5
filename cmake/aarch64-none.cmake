# Cross build for a bare 64-bit Arm core (the Nimbra kernel's aarch64 port):
# freestanding, no C library, no host headers or libraries.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# General registers only: the port saves no floating-point state. Strict
# alignment: the code runs before the MMU is on, when every access is a
# device access.
set(NB_AARCH64_FLAGS "-ffreestanding -fno-builtin -mgeneral-regs-only -mstrict-align -mno-outline-atomics -fno-pic -fno-pie \
-fno-stack-protector -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_C_FLAGS_INIT "${NB_AARCH64_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${NB_AARCH64_FLAGS} -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-fno-pic")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
