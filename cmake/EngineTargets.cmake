# engine_library(NAME [FOLDER dir] [EXCLUDE dirs...] [DEPENDS libs...]): every .cpp below the
# folder NAME/ (or FOLDER, a path below the root) becomes the static library NAME, less the sources
# below the EXCLUDE folders (which are libraries of their own); headers are included from the
# repository root ("Core/String.h").
function(engine_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "EXCLUDE;DEPENDS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER "${name}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${excluded}/")
  endforeach()
  if(NOT sources)
    # An empty folder still gives a linkable library, so dependants need no special case.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// The ${name} library has no sources yet.\n")
    endif()
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  # Compiled in batches of neighbouring sources (ENGINE_UNITY): each batch parses the headers it
  # shares once, which more than halves the libraries' compile time. File-local names therefore
  # say what they are, so two files of a batch never declare the same one.
  if(ENGINE_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  endif()
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# engine_test(LIB [USES libs...] [SHARED files...] [FOLDERS dirs...] [OWN_PRECOMPILED_HEADERS]):
# tests/LIB/**/*.cpp become the GoogleTest executable LIB_tests. They share the test executables'
# precompiled headers, or with OWN_PRECOMPILED_HEADERS (for flags that change what the headers
# declare) precompile the same headers for themselves. USES names higher libraries a test needs as
# a fixture (a real file system under the streams of the core, say); the library itself never links
# them. SHARED names support files that other test executables use too: they are left out here and
# linked from the object library that compiles them once. FOLDERS names test folders of their own
# (tests/DIR/) compiled into the same executable, so that they share its link and its fixtures;
# each runs as the CTest entry DIR_tests (the executable's suites whose names start with DIR), and
# LIB_tests runs the rest, so every test still runs once.
function(engine_test lib)
  cmake_parse_arguments(ARG "OWN_PRECOMPILED_HEADERS" "" "USES;SHARED;FOLDERS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${lib}/*.cpp")
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
    list(APPEND sources ${folder_sources})
  endforeach()
  # In path order, whatever the folders: the batches below are runs of neighbouring files.
  list(SORT sources)
  foreach(shared IN LISTS ARG_SHARED)
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/${shared}")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_tests ${sources})
  engine_executable_defaults(${lib}_tests)
  # The test files are compiled in batches too (of ten): their helpers in anonymous namespaces
  # say whose they are, as the libraries' do.
  if(ENGINE_UNITY)
    set_target_properties(${lib}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 10)
    # gcc takes a source included into a batch file for a header, and so warns that GoogleTest's
    # test classes (external linkage) derive from a fixture in an anonymous namespace. Each test
    # file is still its own unit as far as linkage goes: the fixture and its tests sit in the same
    # file, so nothing is shared across files and the warning says nothing true here. It stays on
    # for the libraries, whose batches hold real headers' types.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${lib}_tests PRIVATE -Wno-subobject-linkage)
    endif()
    # Xlib's macros (Bool, None, Status...) break headers a later file of the batch includes
    # (Qt's refuses to compile after them), so a test file that includes Xlib, or the tests' X
    # server support that does, is compiled on its own.
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" xlib_includes REGEX "#include [<\"](X11/|tests/Platform/Window/XServer\\.h)")
      if(xlib_includes)
        set_source_files_properties("${source}" TARGET_DIRECTORY ${lib}_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # Options for the test files' own code only (the libraries they test keep the tree's flags): the
  # sanitized tree compiles it without optimisation, which halves what the code generator does
  # with GoogleTest's expanded assertions while the tests' time is spent in the libraries.
  if(ENGINE_TEST_COMPILE_OPTIONS)
    target_compile_options(${lib}_tests PRIVATE ${ENGINE_TEST_COMPILE_OPTIONS})
  endif()
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_USES} GTest::gmock GTest::gtest_main)
  if(TARGET TestPrecompiledHeaders)
    engine_use_precompiled_headers(${lib}_tests TestPrecompiledHeaders ${ARG_OWN_PRECOMPILED_HEADERS})
  endif()
  target_include_directories(${lib}_tests PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${lib}_tests PRIVATE
    ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ENGINE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(own_filter "")
  foreach(folder IN LISTS ARG_FOLDERS)
    add_test(NAME ${folder}_tests COMMAND ${lib}_tests --gtest_brief=1 "--gtest_filter=${folder}*"
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND own_filter "${folder}*")
  endforeach()
  if(own_filter)
    list(JOIN own_filter ":" own_filter)
    set(own_filter "--gtest_filter=-${own_filter}")
  endif()
  add_test(NAME ${lib}_tests COMMAND ${lib}_tests --gtest_brief=1 ${own_filter}
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# engine_precompiled_headers(NAME [OPTIONS opts...] [DEFINITIONS defs...] [LINK libs...] HEADERS headers...): an object
# library NAME that only precompiles HEADERS, once, for a family of executables whose sources all
# include them (the test executables, the fuzz targets, the benchmarks). Each member takes it with
# engine_use_precompiled_headers(TARGET NAME). The header is compiled with the family's own
# compile options and the usage requirements of LINK (their definitions and include folders), so
# that it is valid for every member: a compiler refuses a header precompiled with other options
# (clang fails, gcc warns and parses the text again). Every member is compiled as position
# independent code (-fPIC, which Qt asks of the members linking it), so that all agree on it.
function(engine_precompiled_headers name)
  cmake_parse_arguments(ARG "" "" "OPTIONS;DEFINITIONS;LINK;HEADERS" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// Precompiles the headers of ${name}; no code of its own.\n")
  endif()
  add_library(${name} OBJECT EXCLUDE_FROM_ALL "${source}")
  target_compile_options(${name} PRIVATE -fPIC)
  if(ARG_OPTIONS)
    target_compile_options(${name} PRIVATE ${ARG_OPTIONS})
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_LINK)
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  engine_precompiled_headers_cacheable(${name})
endfunction()
# clang stamps a precompiled header with its headers' modification times, which every checkout
# changes: without the stamp ccache can cache the header and the sources that use it.
function(engine_precompiled_headers_cacheable target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()
# engine_use_precompiled_headers(TARGET NAME [OWN]): TARGET takes the headers NAME precompiles;
# with OWN it precompiles the same headers with its own flags.
function(engine_use_precompiled_headers target pch)
  target_compile_options(${target} PRIVATE -fPIC)
  if(ARGV2)
    get_target_property(headers ${pch} PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${headers})
    engine_precompiled_headers_cacheable(${target})
  else()
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()
