# Third-party libraries, all from Debian packages.

# nlohmann-json is header-only. The cross build must not see the host's
# /usr/include, so the headers are reached through a folder of their own.
find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
  PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(NLOHMANN_JSON_ONLY_DIR ${CMAKE_BINARY_DIR}/deps/nlohmann-json/include)
file(MAKE_DIRECTORY ${NLOHMANN_JSON_ONLY_DIR})
file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${NLOHMANN_JSON_ONLY_DIR}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${NLOHMANN_JSON_ONLY_DIR})

# GoogleTest is built from Debian's sources for each target.
if(HALVORA_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
