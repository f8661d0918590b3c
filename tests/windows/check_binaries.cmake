# Fails unless pelorin.exe and Quabrel.dll of a Windows build are as pe_checks.cmake says.
# Arguments: -DOBJDUMP=<cross objdump> -DFORMAT=<pei-i386|pei-x86-64> -DDIR=<bin directory>
#            -DHEADER=<quabrel.h>
include(${CMAKE_CURRENT_LIST_DIR}/pe_checks.cmake)
set(FAILED "")
check_binaries(${FORMAT} ${OBJDUMP} ${FORMAT} ${DIR} ${HEADER})
finish()
