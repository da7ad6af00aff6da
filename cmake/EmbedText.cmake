# Writes a source file that carries a file's bytes in the program (cmake -P,
# see monitor/CMakeLists.txt):
#
#   cmake -DOUT=file.cpp -DNAME=Function -P EmbedText.cmake INPUT
#
# The source defines std::string_view NAME(), the INPUT's bytes as the build
# found them. OUT is written only when they change.
if(NOT OUT OR NOT NAME)
  message(FATAL_ERROR "EmbedText.cmake needs -DOUT= and -DNAME=")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/ScriptArgs.cmake)
list(LENGTH SCRIPT_ARGS _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "EmbedText.cmake: one input file, not ${_count}")
endif()
list(GET SCRIPT_ARGS 0 _input)
if(NOT EXISTS "${_input}")
  message(FATAL_ERROR "EmbedText.cmake: ${_input} is missing")
endif()
get_filename_component(_name "${_input}" NAME)
file(READ "${_input}" _hex HEX)
string(LENGTH "${_hex}" _digits)
math(EXPR _size "${_digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# Sixteen bytes a line.
set(_line "")
foreach(_i RANGE 15)
  string(APPEND _line "0x[0-9a-f][0-9a-f],")
endforeach()
string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
set(_text "// Made by the build (cmake/EmbedText.cmake) from ${_name}; not to be edited.
#include <string_view>

namespace {
const unsigned char Bytes[] = {
    ${_bytes}0x00};
}  // namespace

std::string_view ${NAME}() { return {reinterpret_cast<const char *>(Bytes), ${_size}}; }
")
tw_write_if_changed("${OUT}" "${_text}")
