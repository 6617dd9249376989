# embed_files(<target> <symbol-prefix> FILES <file>...)
# Compiles each file's bytes into <target> as `extern const std::string_view
# <symbol-prefix>_<sanitised file name>` (declared by the generated header
# <target>_embedded.h), so test programs carry their tables with them and do
# not need to find the source tree at run time (under Wine they could not).
function(embed_files target prefix)
  cmake_parse_arguments(EMBED "" "" "FILES" ${ARGN})
  set(header "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.h")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp")
  set(declarations "#pragma once\n#include <string_view>\n")
  set(definitions "#include \"${target}_embedded.h\"\n")
  foreach(file IN LISTS EMBED_FILES)
    get_filename_component(absolute "${file}" ABSOLUTE)
    get_filename_component(name "${file}" NAME)
    string(MAKE_C_IDENTIFIER "${prefix}_${name}" symbol)
    file(READ "${absolute}" bytes HEX)
    string(LENGTH "${bytes}" hex_length)
    math(EXPR length "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
    string(APPEND declarations "extern const std::string_view ${symbol};\n")
    string(APPEND definitions
      "static const char ${symbol}_bytes[] = {${bytes} 0};\n"
      "const std::string_view ${symbol}{${symbol}_bytes, ${length}};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${absolute}")
  endforeach()
  file(GENERATE OUTPUT "${header}" CONTENT "${declarations}")
  file(GENERATE OUTPUT "${source}" CONTENT "${definitions}")
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
