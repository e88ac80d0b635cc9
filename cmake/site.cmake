# The embedded web site: builds web/ with Next.js when one of its sources changes, packs web/out into a
# generated C++ asset table (Brotli-compressed files in one blob) and links it into tolvar_core.

find_program(TOLVAR_NPM npm REQUIRED)
find_program(TOLVAR_NODE node REQUIRED)

set(TOLVAR_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(TOLVAR_SITE_DIR ${CMAKE_BINARY_DIR}/site)

# Everything under web/ but installed packages, build output and tests decides whether the site is rebuilt.
file(GLOB TOLVAR_WEB_TOP CONFIGURE_DEPENDS LIST_DIRECTORIES true ${TOLVAR_WEB_DIR}/*)
set(TOLVAR_WEB_SOURCES)
foreach(entry ${TOLVAR_WEB_TOP})
  get_filename_component(name ${entry} NAME)
  if(name MATCHES "^(node_modules|out|\\.next|next-env\\.d\\.ts|tsconfig\\.tsbuildinfo|vitest\\.config\\..*)$")
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${entry}/*)
    list(FILTER files EXCLUDE REGEX "\\.test\\.(ts|tsx|mjs)$")
    list(APPEND TOLVAR_WEB_SOURCES ${files})
  else()
    list(APPEND TOLVAR_WEB_SOURCES ${entry})
  endif()
endforeach()

# The application version reaches the pages (the devhost's answer to the version query); a changed version
# rewrites this file and so rebuilds the site.
configure_file(${CMAKE_SOURCE_DIR}/cmake/site_version.txt.in ${TOLVAR_SITE_DIR}/version.txt @ONLY)

add_custom_command(
  OUTPUT ${TOLVAR_SITE_DIR}/site_table.cpp ${TOLVAR_SITE_DIR}/site_blob.bin
  COMMAND ${CMAKE_COMMAND} -E env TOLVAR_VERSION=${PROJECT_VERSION}
          bash ${CMAKE_SOURCE_DIR}/cmake/build_site.sh ${TOLVAR_WEB_DIR} ${TOLVAR_SITE_DIR}
  DEPENDS ${TOLVAR_WEB_SOURCES} ${TOLVAR_SITE_DIR}/version.txt
          ${CMAKE_SOURCE_DIR}/cmake/build_site.sh ${CMAKE_SOURCE_DIR}/cmake/pack_site.mjs
  WORKING_DIRECTORY ${TOLVAR_WEB_DIR}
  COMMENT "Building the web site and packing it into the asset table"
  VERBATIM)

add_library(tolvar_site STATIC ${TOLVAR_SITE_DIR}/site_table.cpp)
set_source_files_properties(${TOLVAR_SITE_DIR}/site_table.cpp PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS ${TOLVAR_SITE_DIR}/site_blob.bin)
target_include_directories(tolvar_site PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tolvar_core PUBLIC tolvar_site)
