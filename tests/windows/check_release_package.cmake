# Fails unless the release ZIP holds the flat installation directory (program, library, the
# example profile, its kind, the CPU state lookup) and the installation note with Windows line ends, and its binaries
# are as pe_checks.cmake says.
# Arguments: -DZIP=<Pelorin-VERSION-win32.zip> -DWORK=<a directory to unpack it in>
#            -DPROFILE=<examples/install/Boiler.prf> -DOBJDUMP=<i686 objdump> -DHEADER=<quabrel.h>
include(${CMAKE_CURRENT_LIST_DIR}/pe_checks.cmake)
set(FAILED "")
if(NOT EXISTS ${ZIP})
  message(FATAL_ERROR "no release package ${ZIP}")
endif()
get_filename_component(top ${ZIP} NAME_WLE)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ZIP} OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc)
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
list(SORT entries)
set(expected ${top}/Boiler.prf ${top}/INSTALL-PRTG.txt ${top}/Pelorin.Kind ${top}/Quabrel.dll
             ${top}/lookups/ ${top}/lookups/pelorin.cpustate.ovl ${top}/pelorin.exe)
if(NOT rc EQUAL 0 OR NOT "${entries}" STREQUAL "${expected}")
  list(APPEND FAILED "release package holds: ${entries}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP}")
endif()
set(dir ${WORK}/${top})

file(READ ${dir}/Pelorin.Kind kind)
if(NOT kind STREQUAL "prtg\n")
  list(APPEND FAILED "release package: Pelorin.Kind says '${kind}', not prtg")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PROFILE} ${dir}/Boiler.prf
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  list(APPEND FAILED "release package: Boiler.prf is not the example profile")
endif()
# Every line of the note ends in CR LF, and it has more than ten of them. Read as hex, one
# byte a list element, so that no text handling hides a CR.
file(READ ${dir}/INSTALL-PRTG.txt note HEX)
string(REGEX MATCHALL ".." bytes "${note}")
list(JOIN bytes " " bytes)
string(REGEX MATCHALL "0a" lfs "${bytes}")
string(REGEX MATCHALL "0d 0a" crlfs "${bytes}")
list(LENGTH lfs lf)
list(LENGTH crlfs crlf)
if(lf LESS_EQUAL 10 OR NOT lf EQUAL crlf)
  list(APPEND FAILED "release package: the note has ${lf} line ends, ${crlf} of them CR LF")
endif()

check_binaries("release package" ${OBJDUMP} pei-i386 ${dir} ${HEADER})
finish()
