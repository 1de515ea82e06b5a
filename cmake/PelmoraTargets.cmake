# Helpers that give every target the same warnings and, for the unit tests, a
# sanitized twin.

set(PELMORA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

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

# pelmora_library(NAME n SOURCES ... [INCLUDE dirs] [PUBLIC libs] [PRIVATE libs] [OPTIONS flags])
function(pelmora_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;INCLUDE;PUBLIC;PRIVATE;OPTIONS" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "pelmora_library(${L_NAME}): no sources")
  endif()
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
      target_compile_options(${t} PUBLIC ${PELMORA_SANITIZE_FLAGS})
      target_link_options(${t} PUBLIC ${PELMORA_SANITIZE_FLAGS})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PELMORA_OWN_LIBRARIES ${L_NAME})
endfunction()

# pelmora_tests(AREA name LINK libs... [NO_SAN] [SERIAL stems...])
# Every <x>_test.cpp in the calling directory becomes a test program
# <area>_<x>_test (and its sanitized twin <area>_<x>_test_san); every
# <x>_gltest.cpp becomes a program that needs a display (run under Xvfb by
# scripts/test) and gets no sanitized twin, since Mesa's software renderer is
# not ours to check. Programs named in SERIAL drive the X server from outside
# (focus, keys, signals to a child program) and run alone, since windows that
# other tests open at the same moment take the focus or the CPU they rely on.
function(pelmora_tests)
  cmake_parse_arguments(T "NO_SAN" "AREA" "LINK;SERIAL" ${ARGN})
  file(GLOB unit CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB gl CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_gltest.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp")
  foreach(src IN LISTS unit gl)
    get_filename_component(stem "${src}" NAME_WE)
    set(exe ${T_AREA}_${stem})
    set(variants ${exe})
    if(src IN_LIST unit AND PELMORA_SANITIZED_TESTS AND NOT T_NO_SAN)
      list(APPEND variants ${exe}_san)
    endif()
    foreach(t IN LISTS variants)
      add_executable(${t} ${src} ${support})
      pelmora_warnings(${t})
      target_include_directories(${t} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
      target_compile_definitions(${t} PRIVATE
        PELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
      if(t STREQUAL exe)
        target_link_libraries(${t} PRIVATE ${T_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
        set(labels unit)
        if(src IN_LIST gl)
          set(labels gl)
        endif()
      else()
        pelmora_map_san(links ${T_LINK})
        target_link_libraries(${t} PRIVATE ${links} GTest::gtest GTest::gmock GTest::gtest_main)
        target_compile_options(${t} PRIVATE ${PELMORA_SANITIZE_FLAGS})
        target_link_options(${t} PRIVATE ${PELMORA_SANITIZE_FLAGS})
        set(labels unit sanitized)
      endif()
      set(serial FALSE)
      if(stem IN_LIST T_SERIAL)
        set(serial TRUE)
      endif()
      gtest_discover_tests(${t}
        TEST_PREFIX "${t}."
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        PROPERTIES LABELS "${labels}" TIMEOUT 300 RUN_SERIAL ${serial})
    endforeach()
  endforeach()
endfunction()
