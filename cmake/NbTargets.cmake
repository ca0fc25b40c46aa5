# Helpers every module uses, so flags and test wiring live in one place.

# Our own code builds without a warning, and a new one fails the build (CI
# included), in the GCC builds and the clang fuzz build alike. Third-party
# headers come in as system headers and keep theirs.
option(NB_WERROR "Treat compiler warnings in the project's own code as errors" ON)
set(NB_WARNINGS -Wall -Wextra)
if(NB_WERROR)
  list(APPEND NB_WARNINGS -Werror)
endif()
# Undefined behaviour fails the test that meets it. GCC's "undefined" group
# leaves out float-to-integer casts: the target saturates them, so host code
# that relies on it must say so (target::SatCast) and is caught when it does not.
# It leaves out floating-point division by zero too: an infinity or a NaN made
# that way ends in a register, a reported value or a QP, so every divisor that
# can be zero is checked first and a division that is not is caught.
set(NB_UB_CHECKS undefined,float-cast-overflow,float-divide-by-zero)
set(NB_SANITIZER_FLAGS -fsanitize=address,${NB_UB_CHECKS} -fno-omit-frame-pointer -fno-sanitize-recover=${NB_UB_CHECKS})

if(NB_SANITIZE)
  add_compile_options(${NB_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  # A sanitised executable carries one relative relocation per pointer in its
  # (large, instrumented) data: packed, they take a third off each test
  # executable and so off the build tree.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" NB_LINKER_PACKS_RELOCS)
  if(NB_LINKER_PACKS_RELOCS)
    add_link_options(-Wl,-z,pack-relative-relocs)
  endif()
endif()
add_compile_options(${NB_WARNINGS})

# In the fuzz build every library carries coverage instrumentation, so the
# fuzzers see the code they drive and not only their own entry files.
if(NB_FUZZ)
  # The first UBSan report stops the fuzzer, so libFuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Code that runs on the coprocessors: the target has unsigned plain char,
# fuses no multiply-add unless asked, and has neither exceptions nor RTTI.
set(NB_FIRMWARE_FLAGS -fno-exceptions -fno-rtti -funsigned-char -ffp-contract=off)

function(nb_firmware_flags target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${target} INTERFACE ${NB_FIRMWARE_FLAGS})
  else()
    target_compile_options(${target} PRIVATE ${NB_FIRMWARE_FLAGS})
  endif()
endfunction()

# nb_add_gtest(NAME SOURCES a.cc b.cc LIBS x y [LABELS l] [FIRMWARE] [TIMEOUT s])
# Builds a GoogleTest binary and registers each case with CTest, each case
# given 120 s unless TIMEOUT says otherwise.
function(nb_add_gtest name)
  cmake_parse_arguments(A "FIRMWARE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The fuzz build compiles only the fuzzers; the test target still exists
  # (outside "all", unregistered) so modules may add properties to it.
  if(NB_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(A_FIRMWARE)
    target_compile_options(${name} PRIVATE -funsigned-char -ffp-contract=off)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "unit;${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()

# nb_add_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark binary.
# Benchmarks are built with everything else but run by hand (release preset).
function(nb_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT NB_BENCHMARKS OR NB_FUZZ)
    # Not built, but the target exists so modules may add properties to it.
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# nb_add_fuzzer(NAME SOURCES ... LIBS ... [SEEDS dir] [ROUNDS n])
# The source defines LLVMFuzzerTestOneInput. Under the fuzz preset (clang)
# it becomes a libFuzzer binary run for NB_FUZZ_SECONDS by ctest -L fuzz;
# in ordinary builds it links a replay driver that feeds the seeds and a
# fixed stream of pseudo-random inputs (ROUNDS of them, 20000 unless
# given), so every build exercises it.
add_custom_target(all_fuzzers)
function(nb_add_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS;ROUNDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(seed_args)
  if(A_SEEDS)
    set(seed_args ${A_SEEDS})
  endif()
  if(NB_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_dependencies(all_fuzzers ${name})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME fuzz.${name}
             COMMAND ${name} -seed=${NB_FUZZ_SEED} -max_total_time=${NB_FUZZ_SECONDS} -print_final_stats=1 ${corpus}
                     ${seed_args})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
    set(round_args)
    if(A_ROUNDS)
      set(round_args -rounds=${A_ROUNDS})
    endif()
    add_test(NAME replay.${name} COMMAND ${name} ${round_args} ${seed_args})
    set_tests_properties(replay.${name} PROPERTIES LABELS "unit;replay" TIMEOUT 300)
  endif()
endfunction()
