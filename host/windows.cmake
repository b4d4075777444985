# The Windows build of the host services. The core sources below need no
# GTK, WebKit or libsecret; host/platform/windows implements what the core
# asks of the platform.

# libsodium cross-built by scripts/build-windows from Debian's source package.
set(QOR_SODIUM_PREFIX ${CMAKE_BINARY_DIR}/deps/sodium CACHE PATH "libsodium built for Windows")
if(NOT EXISTS ${QOR_SODIUM_PREFIX}/lib/libsodium.a)
  message(FATAL_ERROR "no Windows libsodium in ${QOR_SODIUM_PREFIX}: build with scripts/build-windows")
endif()
add_library(qor_sodium STATIC IMPORTED)
set_target_properties(qor_sodium PROPERTIES IMPORTED_LOCATION ${QOR_SODIUM_PREFIX}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${QOR_SODIUM_PREFIX}/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)

# The header-only libraries come from Debian's packages; only their own
# folders are put on the path, never the build machine's /usr/include.
set(QOR_HEADER_ONLY ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${QOR_HEADER_ONLY})
foreach(entry nlohmann asio asio.hpp)
  if(NOT EXISTS ${QOR_HEADER_ONLY}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${QOR_HEADER_ONLY}/${entry} SYMBOLIC)
  endif()
endforeach()

set(QOR_SRC ${CMAKE_CURRENT_SOURCE_DIR}/host/src)
# Whole modules where every file is platform-free, and single files from
# modules that otherwise need the windowing or the daemon link's parser.
file(GLOB QOR_CORE_MODULE_SOURCES CONFIGURE_DEPENDS
  ${QOR_SRC}/secret_store/*.cpp ${QOR_SRC}/identity/*.cpp ${QOR_SRC}/os/*.cpp ${QOR_SRC}/rpc_host/*.cpp)
add_library(qor_core OBJECT ${QOR_CORE_MODULE_SOURCES}
  ${QOR_SRC}/base/log.cpp
  ${QOR_SRC}/base/utf8.cpp
  ${QOR_SRC}/lib/task_folder_check.cpp
  ${QOR_SRC}/sidecar/launch.cpp)
file(GLOB_RECURSE QOR_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/platform/windows/*.cpp)

set(QOR_WINDOWS_DEFINITIONS WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00
  ASIO_NO_DEPRECATED QOR_VERSION="${PROJECT_VERSION}")
foreach(target qor_core)
  target_include_directories(${target} PUBLIC ${QOR_SRC} ${CMAKE_CURRENT_SOURCE_DIR}/host/platform ${QOR_HEADER_ONLY})
  target_compile_definitions(${target} PUBLIC ${QOR_WINDOWS_DEFINITIONS})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PUBLIC qor_sodium)
endforeach()

add_library(qor_desktop_lib STATIC $<TARGET_OBJECTS:qor_core> ${QOR_WINDOWS_SOURCES})
target_include_directories(qor_desktop_lib PUBLIC ${QOR_SRC} ${CMAKE_CURRENT_SOURCE_DIR}/host/platform ${QOR_HEADER_ONLY})
target_compile_definitions(qor_desktop_lib PUBLIC ${QOR_WINDOWS_DEFINITIONS})
target_compile_options(qor_desktop_lib PRIVATE -Wall -Wextra)
target_link_libraries(qor_desktop_lib PUBLIC qor_sodium
  advapi32 shell32 ole32 ws2_32 mswsock)

if(QOR_BUILD_TESTS)
  enable_testing()
  add_subdirectory(host/tests/windows)
endif()
