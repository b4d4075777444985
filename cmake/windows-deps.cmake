# The libraries of the Windows build. libsodium and simdjson are cross-built
# by scripts/build-windows from Debian's source packages; zlib comes from
# Debian's mingw-w64 package; the header-only libraries from Debian's own.
# Each gets the target name the Linux build finds, so the modules' build
# files serve both.

set(QOR_WIN_DEPS ${CMAKE_BINARY_DIR}/deps CACHE PATH "Libraries built for Windows")
set(QOR_SODIUM_PREFIX ${QOR_WIN_DEPS}/sodium)
set(QOR_SIMDJSON_DIR ${QOR_WIN_DEPS}/simdjson)
foreach(needed ${QOR_SODIUM_PREFIX}/lib/libsodium.a ${QOR_SIMDJSON_DIR}/simdjson.cpp)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "no ${needed}: build with scripts/build-windows")
  endif()
endforeach()

find_package(Threads REQUIRED)

add_library(qor_sodium STATIC IMPORTED GLOBAL)
set_target_properties(qor_sodium PROPERTIES IMPORTED_LOCATION ${QOR_SODIUM_PREFIX}/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${QOR_SODIUM_PREFIX}/include INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
add_library(PkgConfig::SODIUM ALIAS qor_sodium)

add_library(qor_simdjson STATIC ${QOR_SIMDJSON_DIR}/simdjson.cpp)
target_include_directories(qor_simdjson SYSTEM PUBLIC ${QOR_SIMDJSON_DIR})
add_library(simdjson::simdjson ALIAS qor_simdjson)

add_library(qor_zlib STATIC IMPORTED GLOBAL)
set_target_properties(qor_zlib PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)
add_library(PkgConfig::ZLIB ALIAS qor_zlib)

# Only the libraries' own folders go on the path, never the build machine's
# /usr/include.
set(QOR_HEADER_ONLY ${QOR_WIN_DEPS}/include)
file(MAKE_DIRECTORY ${QOR_HEADER_ONLY})
foreach(entry nlohmann asio asio.hpp)
  if(NOT EXISTS ${QOR_HEADER_ONLY}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${QOR_HEADER_ONLY}/${entry} SYMBOLIC)
  endif()
endforeach()
add_library(qor_header_only INTERFACE)
target_include_directories(qor_header_only SYSTEM INTERFACE ${QOR_HEADER_ONLY})
add_library(nlohmann_json::nlohmann_json ALIAS qor_header_only)

# The engine's SDK, kept in the tree with its licence.
set(QOR_WEBVIEW2 ${CMAKE_SOURCE_DIR}/third_party/webview2)
add_library(qor_webview2 INTERFACE)
target_include_directories(qor_webview2 SYSTEM INTERFACE ${QOR_WEBVIEW2}/include ${QOR_WEBVIEW2}/shim)

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
