# Helpers that give every target the same warnings and, for the unit tests, a
# sanitized twin.

set(PELMORA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# The twins compile at -Og with line tables only, except in a Debug build:
# every check stays (-O0 would lose the object-size check, which needs the
# optimiser's object sizes; -Og keeps that pass), the reports keep their file
# and line, and the compiler spends a third less than at -O1 (a third of the
# time at -O2 -g, where the twins were three quarters of a clean build).
set(PELMORA_SANITIZE_COMPILE_FLAGS ${PELMORA_SANITIZE_FLAGS} "$<$<NOT:$<CONFIG:Debug>>:-Og;-g1>")

function(pelmora_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
endfunction()

# Our own libraries, so that a sanitized twin links the twins of its
# dependencies instead of the plain ones.
set_property(GLOBAL PROPERTY PELMORA_OWN_LIBRARIES "")

function(pelmora_map_san out)
  get_property(own GLOBAL PROPERTY PELMORA_OWN_LIBRARIES)
  set(result "")
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST own)
      list(APPEND result ${lib}_san)
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The sanitized twins of the libraries exist for the tests only, so they are
# unity builds too: the files of one directory a few at a time (a directory's
# files share most of their headers, and the headers of two directories may
# not agree: engine/anim and engine/render both define kMaxJoints). The
# libraries the programs ship, and the plain libraries the plain tests run
# against, stay one unit per file, so the tests still check every file as it
# is compiled on its own. Files named in pelmora_library's NO_UNITY compile on
# their own in the twin as well: those whose file-local names (a type, a
# constant, a function even of another signature) another file of their
# directory also has, those that define a header-only library's
# implementation macro, and the heaviest units, which would take the unit
# over the memory a job is counted for (scripts/jobs). Three files a unit
# took a fifth less compile time than one by one (1,636 CPU-seconds against
# 2,036); the heaviest such unit peaks at 1.5 GB.
option(PELMORA_UNITY_TWINS "Compile the sanitized twins of the libraries a few files at a time" ON)
set(PELMORA_UNITY_TWIN_BATCH 3 CACHE STRING "Files of one directory in one unit of a sanitized library twin")

# pelmora_library(NAME n SOURCES ... [INCLUDE dirs] [PUBLIC libs] [PRIVATE libs] [OPTIONS flags]
#                 [NO_UNITY files relative to the current source directory])
function(pelmora_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;INCLUDE;PUBLIC;PRIVATE;OPTIONS;NO_UNITY" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "pelmora_library(${L_NAME}): no sources")
  endif()
  foreach(rel IN LISTS L_NO_UNITY)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${rel}")
      message(FATAL_ERROR "pelmora_library(${L_NAME}): NO_UNITY names ${rel}, which does not exist")
    endif()
  endforeach()
  set(variants ${L_NAME})
  if(PELMORA_SANITIZED_TESTS AND PELMORA_BUILD_TESTS)
    list(APPEND variants ${L_NAME}_san)
  endif()
  foreach(t IN LISTS variants)
    add_library(${t} STATIC ${L_SOURCES})
    target_include_directories(${t} PUBLIC ${L_INCLUDE})
    pelmora_warnings(${t})
    if(L_OPTIONS)
      target_compile_options(${t} PRIVATE ${L_OPTIONS})
    endif()
    if(t STREQUAL L_NAME)
      target_link_libraries(${t} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
    else()
      pelmora_map_san(pub ${L_PUBLIC})
      pelmora_map_san(priv ${L_PRIVATE})
      target_link_libraries(${t} PUBLIC ${pub} PRIVATE ${priv})
      target_compile_options(${t} PUBLIC ${PELMORA_SANITIZE_COMPILE_FLAGS})
      target_link_options(${t} PUBLIC ${PELMORA_SANITIZE_FLAGS})
      if(PELMORA_UNITY_TWINS)
        pelmora_unity_groups(${t} ${L_SOURCES} NO_UNITY ${L_NO_UNITY})
      endif()
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PELMORA_OWN_LIBRARIES ${L_NAME})
endfunction()

# pelmora_unity_groups(target sources... NO_UNITY files...): the target's
# sources as units of PELMORA_UNITY_TWIN_BATCH files of one directory, in
# the order given; the NO_UNITY files on their own. The groups are source
# properties, which only a target with UNITY_BUILD reads.
function(pelmora_unity_groups target)
  cmake_parse_arguments(U "" "" "NO_UNITY" ${ARGN})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A file of the unit looks like a header to GCC, and a type of its
  # anonymous namespace like one that every unit would see.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(src IN LISTS U_UNPARSED_ARGUMENTS)
    get_filename_component(abs "${src}" ABSOLUTE)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${abs}")
    if(rel IN_LIST U_NO_UNITY)
      set_source_files_properties("${abs}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    get_filename_component(dir "${rel}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${target}_${dir}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR group "${count_${key}} / ${PELMORA_UNITY_TWIN_BATCH}")
    set_source_files_properties("${abs}" PROPERTIES UNITY_GROUP "${key}_${group}")
    math(EXPR count_${key} "${count_${key}} + 1")
  endforeach()
endfunction()

# Parsing GoogleTest and the standard headers is much of what a small test
# file costs; each test program parses them once.
option(PELMORA_PRECOMPILED_HEADERS "Precompile the headers every test program includes" ON)
function(pelmora_test_headers target)
  if(PELMORA_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <filesystem> <functional> <memory>
      <optional> <string> <vector>)
  endif()
endfunction()

# pelmora_tests(AREA name LINK libs... [NO_SAN] [SERIAL stems...] [NO_UNITY stems...] [SOURCES files...]
#               [INCLUDE dirs...])
# The tests of one directory become a few programs, each listing every test to
# CTest as <program>.<Suite>.<Name>: all <x>_test.cpp files are the headless
# program <area>_tests (and its sanitized twin <area>_tests_san); the
# <x>_gltest.cpp files open a window (run under Xvfb by scripts/test) and are
# <area>_gltests, with no sanitized twin, since Mesa's software renderer is
# not ours to check. Files named in SERIAL drive the X server from outside
# (focus, keys, signals to a child program) and form <area>_gltests_serial,
# whose tests run alone, since windows that other tests open at the same
# moment take the focus or the CPU they rely on. Where Xvfb is installed,
# each of those tests runs instead on a display of its own (tests/own-display),
# where no other window can take the focus, beside the other tests: it holds
# PELMORA_OWN_DISPLAY_CPUS of CTest's parallel slots, which keep the CPU for
# it, and one "windows" resource, of which scripts/test's resource file
# offers two, so that no more than two such tests share the machine (their
# scripted servers wait a minute at most for the client's next step). They
# start first, as the suite's longest tests. One link per program, not per
# file, is most of what a clean build saves. SOURCES and INCLUDE go to every
# program of the area. gtest_discover_tests gives every test
# SKIP_REGULAR_EXPRESSION "[  SKIPPED ]", so a GTEST_SKIP shows as skipped in
# CTest, never as passed; scripts/test fails when a window test was skipped.
#
# The headless programs are unity builds: their files are compiled a few at a
# time as one unit, so the headers and templates they share are parsed and
# generated once per batch, not once per file: four of the heaviest client
# test files took 160 s as one unit against 230 s one by one (sanitized).
# That unit peaked at 2.1 GB against 1.3 GB for its heaviest file, so a
# batch holds three files, which keeps the heaviest units near the 1.2 GB a
# job that scripts/jobs counts. Files of one batch share their anonymous
# namespaces and using-directives: a file whose helpers take a name (a type,
# a constant, a function even of another signature) that an earlier file's
# helpers have is named in NO_UNITY and compiled on its own.
option(PELMORA_UNITY_TESTS "Compile the headless test programs a few files at a time" ON)
set(PELMORA_UNITY_BATCH 3 CACHE STRING "Test files in one unit of a unity-built test program")
find_program(PELMORA_XVFB Xvfb)
set(PELMORA_OWN_DISPLAY_CPUS 3 CACHE STRING "CTest slots each test on a display of its own holds")
function(pelmora_tests)
  cmake_parse_arguments(T "NO_SAN" "AREA" "LINK;SERIAL;NO_UNITY;SOURCES;INCLUDE" ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB gl CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_gltest.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp")
  set(gl_parallel "")
  set(gl_serial "")
  foreach(src IN LISTS gl)
    get_filename_component(stem "${src}" NAME_WE)
    if(stem IN_LIST T_SERIAL)
      list(APPEND gl_serial "${src}")
    else()
      list(APPEND gl_parallel "${src}")
    endif()
  endforeach()
  foreach(stem IN LISTS T_SERIAL T_NO_UNITY)
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp")
      message(FATAL_ERROR "pelmora_tests(${T_AREA}): SERIAL or NO_UNITY names ${stem}, which has no ${stem}.cpp")
    endif()
  endforeach()
  foreach(stem IN LISTS T_NO_UNITY)
    set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()

  set(programs "")
  if(unit)
    list(APPEND programs "${T_AREA}_tests|unit|FALSE|FALSE")
    if(PELMORA_SANITIZED_TESTS AND NOT T_NO_SAN)
      list(APPEND programs "${T_AREA}_tests_san|unit|FALSE|TRUE")
    endif()
  endif()
  if(gl_parallel)
    list(APPEND programs "${T_AREA}_gltests|gl_parallel|FALSE|FALSE")
  endif()
  if(gl_serial)
    list(APPEND programs "${T_AREA}_gltests_serial|gl_serial|TRUE|FALSE")
  endif()

  foreach(entry IN LISTS programs)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 t)
    list(GET entry 1 kind)
    list(GET entry 2 serial)
    list(GET entry 3 sanitized)
    add_executable(${t} ${${kind}} ${support} ${T_SOURCES})
    pelmora_warnings(${t})
    target_include_directories(${t} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}" ${T_INCLUDE})
    target_compile_definitions(${t} PRIVATE
      PELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      PELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(sanitized)
      pelmora_map_san(links ${T_LINK})
      target_compile_options(${t} PRIVATE ${PELMORA_SANITIZE_COMPILE_FLAGS})
      target_link_options(${t} PRIVATE ${PELMORA_SANITIZE_FLAGS})
      set(labels unit sanitized)
    else()
      set(links ${T_LINK})
      set(labels unit)
      if(kind MATCHES "^gl")
        set(labels gl)
      endif()
    endif()
    target_link_libraries(${t} PRIVATE ${links} GTest::gtest GTest::gmock GTest::gtest_main)
    pelmora_test_headers(${t})
    if(PELMORA_UNITY_TESTS AND kind STREQUAL "unit")
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PELMORA_UNITY_BATCH})
      # GCC takes a test file included by a batch for a header, and a fixture
      # in its anonymous namespace for one that every unit would see.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${t} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    set(run_properties RUN_SERIAL ${serial})
    if(serial AND PELMORA_XVFB AND NOT WIN32)
      set_target_properties(${t} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/tests/own-display")
      set(run_properties PROCESSORS ${PELMORA_OWN_DISPLAY_CPUS} RESOURCE_GROUPS "windows:1" COST 1000)
    endif()
    gtest_discover_tests(${t}
      TEST_PREFIX "${t}."
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS "${labels}" TIMEOUT 300 ${run_properties})
  endforeach()
endfunction()
