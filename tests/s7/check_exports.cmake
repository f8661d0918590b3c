# Fails unless the library's dynamic symbols are exactly the functions quabrel.h declares,
# less those named in WITHOUT (a stand-in build that leaves optional ones out).
# Arguments: -DNM=<nm> -DLIB=<libQuabrel.so> -DHEADER=<quabrel.h> [-DWITHOUT=<name;...>]
include(${CMAKE_CURRENT_LIST_DIR}/../support/quabrel_symbols.cmake)
quabrel_declared_functions(${HEADER} declared counts)
list(LENGTH declared all)
if(WITHOUT)
  list(REMOVE_ITEM declared ${WITHOUT})
endif()

command_lines(lines ${NM} -D --defined-only ${LIB})
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)

list(LENGTH declared count)
list(LENGTH WITHOUT left_out)
math(EXPR expected "20 - ${left_out}")
if(NOT all EQUAL 20 OR NOT count EQUAL expected OR NOT "${exported}" STREQUAL "${declared}")
  message(FATAL_ERROR "exported: ${exported}\ndeclared: ${declared}\nleft out: ${WITHOUT}")
endif()
message(STATUS "${count} exports, as declared")
