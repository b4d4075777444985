# The generated sources both platforms store in the host: the desktop pages
# and the icons, rendered from the one vector mark.

# The stored pages: the Vite build in dist/ when there is one, else a
# placeholder page, compressed into a generated source.
set(QOR_PAGES_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH "Built desktop pages to store in the host")
set(QOR_SERVICE_ORIGIN "https://app.qor.test" CACHE STRING "Built-in default service origin")
set(QOR_SEARCH_ORIGIN "https://search.qor.test" CACHE STRING "Origin of the browser panel's search service")
# The minisign public key every update must be signed with: the base64 of its
# two-line text. The default is the release signer's key; a build for
# another signer sets its own.
set(QOR_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQyMkJCMjgxMEE4NEMzMzUKUldRMXc0UUtnYklyUXB5TnZyenFSNlJvZEdvdzNzNmNhaTZEOTZGREZKNlQvdThpcEFKYitKTkQK"
  CACHE STRING "minisign public key of the release signer (base64 of the key text)")
file(GLOB_RECURSE QOR_BUILT_PAGES CONFIGURE_DEPENDS ${QOR_PAGES_DIR}/*)
file(GLOB_RECURSE QOR_PLACEHOLDER_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/placeholder/*)
if(EXISTS ${QOR_PAGES_DIR}/index.html)
  set(QOR_STORED_DIR ${QOR_PAGES_DIR})
  set(QOR_STORED_FILES ${QOR_BUILT_PAGES})
else()
  set(QOR_STORED_DIR ${CMAKE_CURRENT_SOURCE_DIR}/assets/placeholder)
  set(QOR_STORED_FILES ${QOR_PLACEHOLDER_PAGES})
endif()
find_program(NODE_EXECUTABLE node REQUIRED)
set(QOR_STORED_PAGES_CPP ${CMAKE_CURRENT_BINARY_DIR}/stored_pages.cpp)
add_custom_command(OUTPUT ${QOR_STORED_PAGES_CPP}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_pages.mjs ${QOR_STORED_DIR} ${QOR_STORED_PAGES_CPP}
  DEPENDS ${QOR_STORED_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_pages.mjs
  COMMENT "Storing the desktop pages from ${QOR_STORED_DIR}")

# The tray and application icons, rendered from the one vector mark; the
# Windows build also gets them as .ico files for its resources.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(QOR_ICONS_DIR ${CMAKE_BINARY_DIR}/icons)
set(QOR_ICONS_CPP ${CMAKE_CURRENT_BINARY_DIR}/stored_icons.cpp)
add_custom_command(OUTPUT ${QOR_ICONS_CPP}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/render_icons.mjs
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/mark.svg ${RSVG_CONVERT} ${QOR_ICONS_DIR} ${QOR_ICONS_CPP}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/assets/icons/mark.svg ${CMAKE_CURRENT_SOURCE_DIR}/tools/render_icons.mjs
  COMMENT "Rendering the icons")


# The lines of the pages' copy tables the host shows itself (its desktop
# notifications), generated from those tables so no text is typed twice.
file(GLOB_RECURSE QOR_COPY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/copy.ts ${CMAKE_SOURCE_DIR}/packages/ui/src/copy.ts
  ${CMAKE_SOURCE_DIR}/packages/protocol/src/*.ts)
set(QOR_COPY_CPP ${CMAKE_CURRENT_BINARY_DIR}/copy_texts.cpp)
add_custom_command(OUTPUT ${QOR_COPY_CPP}
  COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_copy.mjs ${CMAKE_SOURCE_DIR}/src/copy.ts ${QOR_COPY_CPP}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  DEPENDS ${QOR_COPY_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_copy.mjs
  COMMENT "Taking the host's texts from the copy tables")
