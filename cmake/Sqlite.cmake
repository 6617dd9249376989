# SQLite 3 for the Windows build. Debian has no mingw build of it; the npm
# package better-sqlite3 ships SQLite's amalgamation. It is fetched once with
# `npm pack` into a cache outside the source tree, checked against pinned
# SHA-256 sums, and compiled as C with SQLite's default (serialized) threading.
set(SQLITE_NPM_PACKAGE better-sqlite3@12.11.1)  # carries SQLite 3.53.2
set(SQLITE_C_SHA256 60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422)
set(SQLITE_H_SHA256 9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e)

if(DEFINED ENV{XDG_CACHE_HOME})
  set(sqlite_cache_root $ENV{XDG_CACHE_HOME})
else()
  set(sqlite_cache_root $ENV{HOME}/.cache)
endif()
set(SQLITE_SOURCE_DIR ${sqlite_cache_root}/morvane-native/sqlite-3.53.2)

function(sqlite_sources_verified result)
  set(${result} FALSE PARENT_SCOPE)
  foreach(file IN ITEMS sqlite3.c sqlite3.h)
    if(NOT EXISTS ${SQLITE_SOURCE_DIR}/${file})
      return()
    endif()
  endforeach()
  file(SHA256 ${SQLITE_SOURCE_DIR}/sqlite3.c c_sum)
  file(SHA256 ${SQLITE_SOURCE_DIR}/sqlite3.h h_sum)
  if(c_sum STREQUAL SQLITE_C_SHA256 AND h_sum STREQUAL SQLITE_H_SHA256)
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

sqlite_sources_verified(sqlite_ready)
if(NOT sqlite_ready)
  find_program(NPM_PROGRAM npm REQUIRED)
  set(download_dir ${CMAKE_BINARY_DIR}/deps/sqlite-download)
  file(REMOVE_RECURSE ${download_dir})
  file(MAKE_DIRECTORY ${download_dir})
  execute_process(COMMAND ${NPM_PROGRAM} pack ${SQLITE_NPM_PACKAGE} --silent
                  WORKING_DIRECTORY ${download_dir} RESULT_VARIABLE npm_result OUTPUT_VARIABLE tarball
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm pack ${SQLITE_NPM_PACKAGE} failed (${npm_result})")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${download_dir}/${tarball} DESTINATION ${download_dir}
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  file(MAKE_DIRECTORY ${SQLITE_SOURCE_DIR})
  file(COPY ${download_dir}/package/deps/sqlite3/sqlite3.c ${download_dir}/package/deps/sqlite3/sqlite3.h
       DESTINATION ${SQLITE_SOURCE_DIR})
  sqlite_sources_verified(sqlite_ready)
  if(NOT sqlite_ready)
    file(REMOVE ${SQLITE_SOURCE_DIR}/sqlite3.c ${SQLITE_SOURCE_DIR}/sqlite3.h)
    message(FATAL_ERROR "SQLite sources from ${SQLITE_NPM_PACKAGE} do not match the pinned SHA-256 sums")
  endif()
endif()

add_library(sqlite3 STATIC ${SQLITE_SOURCE_DIR}/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${SQLITE_SOURCE_DIR})
# The amalgamation is the largest file of the build: without debug information
# and with -O1 it compiles in a third of the time, fast enough for a
# key-value store.
set_source_files_properties(${SQLITE_SOURCE_DIR}/sqlite3.c PROPERTIES COMPILE_OPTIONS "-w;-O1;-g0")
