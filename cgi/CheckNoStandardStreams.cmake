# cmake -DNM=<nm> -DBINARY=<export.cgi> -P CheckNoStandardStreams.cmake
#
# export.cgi skips the construction of std::cout and its siblings
# (SkipStreamInit.cpp). Code that used one of them would write through an
# unbuilt object, so a binary that contains one is removed and the build fails.
execute_process(COMMAND "${NM}" "${BINARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${BINARY}")
  message(FATAL_ERROR "${NM} could not list the symbols of ${BINARY}")
endif()
# std::cin, cout, cerr, clog and their wide forms, as mangled names.
string(REGEX MATCH " _ZSt(3cin|4cout|4cerr|4clog|4wcin|5wcout|5wcerr|5wclog)\n" used "${symbols}")
if(used)
  file(REMOVE "${BINARY}")
  string(STRIP "${used}" used)
  message(FATAL_ERROR "${BINARY} uses a standard stream (${used}), which it never constructs: "
                      "write through stdio instead")
endif()
