# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE=... -P expect_discard_refused.cmake
# Passes when the compiler reports both discarded results in SOURCE, and only then.
execute_process(
  COMMAND ${COMPILER} -std=c++23 -fsyntax-only -Wunused-result -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE status ERROR_VARIABLE diagnostics OUTPUT_VARIABLE diagnostics)
string(REGEX MATCHALL "discarded_result.cpp:(9|10):[0-9]+: warning: ignoring return(ed)? value"
  found "${diagnostics}")
list(LENGTH found count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected the two discarded results to be reported:\n${diagnostics}")
endif()
