# Every third-party library, found the same way on Debian (config packages and
# pkg-config files) and on Windows with vcpkg.
find_package(PkgConfig)
find_package(Threads REQUIRED)

find_package(SDL2 CONFIG REQUIRED)
if(NOT TARGET SDL2::SDL2 AND TARGET SDL2::SDL2-static)
  add_library(SDL2::SDL2 ALIAS SDL2::SDL2-static)
endif()
# epoxy has no config package; vcpkg installs its pkg-config file, but Windows
# rarely has pkg-config: then the header and library are looked up directly,
# under the target name pkg-config would have given.
if(PKG_CONFIG_FOUND)
  pkg_check_modules(EPOXY IMPORTED_TARGET epoxy)
endif()
if(NOT TARGET PkgConfig::EPOXY)
  find_path(EPOXY_INCLUDE_DIR epoxy/gl.h REQUIRED)
  find_library(EPOXY_LIBRARY NAMES epoxy epoxy-0 libepoxy REQUIRED)
  add_library(PkgConfig::EPOXY UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::EPOXY PROPERTIES IMPORTED_LOCATION "${EPOXY_LIBRARY}"
                                                    INTERFACE_INCLUDE_DIRECTORIES "${EPOXY_INCLUDE_DIR}")
endif()
find_package(glm CONFIG REQUIRED)
find_package(Freetype REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Text shaping: vcpkg ships a config package, Debian a pkg-config file.
find_package(harfbuzz CONFIG QUIET)
add_library(pelmora_harfbuzz INTERFACE)
if(TARGET harfbuzz::harfbuzz)
  target_link_libraries(pelmora_harfbuzz INTERFACE harfbuzz::harfbuzz)
else()
  pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
  target_link_libraries(pelmora_harfbuzz INTERFACE PkgConfig::HARFBUZZ)
endif()

# Header-only libraries without a config package on Debian.
find_path(TINYGLTF_INCLUDE_DIR tiny_gltf.h REQUIRED)
add_library(pelmora_tinygltf INTERFACE)
target_include_directories(pelmora_tinygltf SYSTEM INTERFACE "${TINYGLTF_INCLUDE_DIR}")
target_link_libraries(pelmora_tinygltf INTERFACE nlohmann_json::nlohmann_json)

find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(pelmora_stb INTERFACE)
target_include_directories(pelmora_stb SYSTEM INTERFACE "${STB_INCLUDE_DIR}")

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(pelmora_asio INTERFACE)
target_include_directories(pelmora_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(pelmora_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(pelmora_asio INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(pelmora_asio INTERFACE ws2_32 mswsock)
  target_compile_definitions(pelmora_asio INTERFACE _WIN32_WINNT=0x0A00)
endif()

find_package(Backward CONFIG PATHS /usr/lib/backward)
add_library(pelmora_backtrace INTERFACE)
if(TARGET Backward::Backward)
  target_link_libraries(pelmora_backtrace INTERFACE Backward::Backward)
  target_compile_definitions(pelmora_backtrace INTERFACE PELMORA_HAVE_BACKWARD=1)
endif()

if(PELMORA_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(PELMORA_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
