# Fails unless the library's dynamic symbols are exactly the Cli_* functions quabrel.h declares.
# Arguments: -DNM=<nm> -DLIB=<libQuabrel.so> -DHEADER=<quabrel.h>
include(${CMAKE_CURRENT_LIST_DIR}/../support/quabrel_symbols.cmake)
quabrel_declared_functions(${HEADER} declared counts)

command_lines(lines ${NM} -D --defined-only ${LIB})
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

list(LENGTH declared count)
if(NOT count EQUAL 16 OR NOT "${exported}" STREQUAL "${declared}")
  message(FATAL_ERROR "exported: ${exported}\ndeclared: ${declared}")
endif()
message(STATUS "${count} exports, as declared")
