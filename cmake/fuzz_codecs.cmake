# The fuzz build links libjpeg-turbo and libpng built from Debian's sources with the fuzzers'
# coverage and AddressSanitizer (scripts/fuzz-codecs), so coverage guides the fuzzers through the
# codecs too: libjpeg-turbo of the installed version; libpng of the installed version, or of the
# nearest version whose source the mirror serves where it does not serve that one. Included
# before find_package(JPEG) and (PNG), which then take these; a codec the script had to leave
# out is found installed as usual.
set(PIPELINE_FUZZ_CODECS ${CMAKE_BINARY_DIR}/codecs)
execute_process(
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fuzz-codecs ${PIPELINE_FUZZ_CODECS} ${CMAKE_C_COMPILER}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/fuzz-codecs failed: no instrumented codecs for the fuzz build")
endif()

# pipeline_fuzz_codec(SOURCE_PACKAGE INCLUDE_VARIABLE LIBRARY_VARIABLE LIBRARY)
function(pipeline_fuzz_codec package include_variable library_variable library)
  set(prefix ${PIPELINE_FUZZ_CODECS}/${package})
  # Earlier runs' results stay in the cache: point both variables anew or let find_package search.
  unset(${include_variable} CACHE)
  unset(${library_variable} CACHE)
  if(EXISTS ${prefix}/built)
    set(${include_variable} ${prefix}/include CACHE PATH "${package}, instrumented")
    set(${library_variable} ${prefix}/lib/${library} CACHE FILEPATH "${package}, instrumented")
  endif()
endfunction()
pipeline_fuzz_codec(libjpeg-turbo JPEG_INCLUDE_DIR JPEG_LIBRARY_RELEASE libjpeg.a)
pipeline_fuzz_codec(libpng1.6 PNG_PNG_INCLUDE_DIR PNG_LIBRARY_RELEASE libpng16.a)
