# is_dotted_quad(TEXT RESULT): sets RESULT to TRUE when TEXT is an IPv4
# address written as four decimal numbers 0 to 255 without leading zeros.
# inet_addr also accepts "10.1" or the octal "010.0.0.1"; such settings are
# refused so that an address always means what it looks like.
function(is_dotted_quad text result)
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
  if("${text}" MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
