# cmake -DMODULE=<cmake/DottedQuad.cmake> -P DottedQuadTest.cmake
# Checks which OMT address settings the build accepts.
cmake_minimum_required(VERSION 3.20)
include(${MODULE})

# address|accepted
set(cases
  "127.0.0.1|TRUE"
  "0.0.0.0|TRUE"
  "255.255.255.255|TRUE"
  "192.168.1.10|TRUE"
  "10.0.0.200|TRUE"
  "256.0.0.1|FALSE"
  "1.2.3|FALSE"            # inet_addr would read this as 1.2.0.3
  "1.2.3.4.5|FALSE"
  "010.0.0.1|FALSE"        # inet_addr would read the leading zero as octal
  "1..2.3|FALSE"
  "1.2.3.|FALSE"
  ".1.2.3|FALSE"
  "|FALSE"
  "localhost|FALSE"
  "0x7f.0.0.1|FALSE"
  " 127.0.0.1|FALSE"
  "127.0.0.1\;1|FALSE"
)
set(failures 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "|" bar REVERSE)
  string(SUBSTRING "${case}" 0 ${bar} address)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  is_dotted_quad("${address}" accepted)
  if(NOT accepted STREQUAL expected)
    message(SEND_ERROR "\"${address}\": accepted ${accepted}, expected ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} address cases failed")
endif()
