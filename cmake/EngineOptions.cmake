# Compiler settings shared by every target: warnings, reproducible floating point, sanitizers,
# and ccache when it is installed.
find_program(ENGINE_CCACHE ccache)
if(ENGINE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${ENGINE_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${ENGINE_CCACHE}")
endif()

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
# glibc's headers spell long as 64 bits; the engine's 32-bit long is handled in its own typedefs.

if(ENGINE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# engine_executable_defaults(TARGET): what every executable of the tree carries; in the sanitized
# and fuzz trees, the sanitizer runtime's default options (cmake/SanitizerDefaults.cpp says why).
function(engine_executable_defaults target)
  if(ENGINE_SANITIZE OR ENGINE_FUZZ)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp")
  endif()
  if(ENGINE_FUZZ)
    target_compile_definitions(${target} PRIVATE ENGINE_FUZZ_TREE)
  endif()
endfunction()

if(ENGINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz tree needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
endif()
