# Fails unless the library's dynamic symbols are exactly the Cli_* functions quabrel.h declares.
# Arguments: -DNM=<nm> -DLIB=<libQuabrel.so> -DHEADER=<quabrel.h>
file(READ ${HEADER} header)
string(REGEX MATCHALL "[ \t]Cli_[A-Za-z]+\\(" declared "${header}")
list(TRANSFORM declared STRIP)
list(TRANSFORM declared REPLACE "\\($" "")
list(SORT declared)

execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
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
