# For the scripts that check the built libraries' symbols (cmake -P): the functions quabrel.h
# declares, and the lines a tool prints.

# The Cli_ and Qb_ functions quabrel.h declares, sorted, into NAMES_VAR; their argument counts,
# in the same order, into COUNTS_VAR.
function(quabrel_declared_functions header names_var counts_var)
  file(READ ${header} text)
  string(REGEX MATCHALL "[ \t](Cli|Qb)_[A-Za-z]+\\([^)]*\\)" declarations "${text}")
  list(SORT declarations)
  set(names "")
  set(counts "")
  foreach(declaration IN LISTS declarations)
    string(REGEX MATCH "((Cli|Qb)_[A-Za-z]+)\\(([^)]*)\\)" ignored "${declaration}")
    list(APPEND names ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_3}" arguments)
    if(arguments STREQUAL "" OR arguments STREQUAL "void")
      list(APPEND counts 0)
    else()
      string(REGEX REPLACE "[^,]" "" commas "${arguments}")
      string(LENGTH "${commas}" count)
      math(EXPR count "${count} + 1")
      list(APPEND counts ${count})
    endif()
  endforeach()
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${counts_var} "${counts}" PARENT_SCOPE)
endfunction()

# Runs the command and gives its standard output as a list of lines, empty ones kept as a lone
# space; fails the script when the command fails.
function(command_lines out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n\n" "\n \n" text "${text}")
  string(REPLACE "\n\n" "\n \n" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()
