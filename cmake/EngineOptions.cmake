# Compiler settings shared by every target: warnings, reproducible floating point, sanitizers,
# and ccache when it is installed.
find_program(ENGINE_CCACHE ccache)
find_program(ENGINE_ENV env)
if(ENGINE_CCACHE AND ENGINE_ENV)
  # The precompiled headers and the sources that use them are cached too: the compiler itself
  # checks that the definitions they were made with still hold (and nothing uses __TIME__).
  set(CMAKE_C_COMPILER_LAUNCHER "${ENGINE_ENV}" CCACHE_SLOPPINESS=pch_defines,time_macros "${ENGINE_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${ENGINE_ENV}" CCACHE_SLOPPINESS=pch_defines,time_macros "${ENGINE_CCACHE}")
endif()

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
# LLVM's linker where it is installed: it links the large test executables in a fraction of the
# time of the default one, for g++ and clang alike.
find_program(ENGINE_LLD NAMES ld.lld)
if(ENGINE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# glibc's headers spell long as 64 bits; the engine's 32-bit long is handled in its own typedefs.

if(ENGINE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # gcc names an AddressSanitizer build with __SANITIZE_ADDRESS__, clang 14 only through
  # __has_feature; the sources ask the first, so clang is told it too.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
endif()

if(ENGINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz tree needs clang (libFuzzer)")
  endif()
  # Coverage for libFuzzer in every unit; only the fuzz targets link libFuzzer itself (a unit
  # test or a tool links the sanitizer runtime alone, whose coverage callbacks do nothing).
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()

# engine_executable_defaults(TARGET [FUZZ]): what every executable of the tree carries; in the
# sanitized and fuzz trees, the sanitizer runtime's default options (cmake/SanitizerDefaults.cpp
# says why), compiled once for the unit tests and tools and once for the fuzz targets (FUZZ),
# whose quarantine is smaller.
if(ENGINE_SANITIZE OR ENGINE_FUZZ)
  add_library(SanitizerDefaults OBJECT "${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp")
  if(ENGINE_FUZZ)
    add_library(FuzzSanitizerDefaults OBJECT "${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp")
    target_compile_definitions(FuzzSanitizerDefaults PRIVATE ENGINE_FUZZ_TREE)
  endif()
endif()
function(engine_executable_defaults target)
  if(ARGV1 STREQUAL "FUZZ")
    target_link_libraries(${target} PRIVATE FuzzSanitizerDefaults)
    target_compile_definitions(${target} PRIVATE ENGINE_FUZZ_TREE)
  elseif(ENGINE_SANITIZE OR ENGINE_FUZZ)
    target_link_libraries(${target} PRIVATE SanitizerDefaults)
  endif()
endfunction()
