# The fuzz build links libjpeg-turbo and libpng built from Debian's sources of the installed
# versions with the fuzzers' coverage and AddressSanitizer (scripts/fuzz-codecs), so coverage
# guides the fuzzers through the codecs too. Included before find_package(JPEG) and (PNG), which
# then take these.
set(PIPELINE_FUZZ_CODECS ${CMAKE_BINARY_DIR}/codecs)
execute_process(
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fuzz-codecs ${PIPELINE_FUZZ_CODECS} ${CMAKE_C_COMPILER}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/fuzz-codecs failed: no instrumented codecs for the fuzz build")
endif()
set(JPEG_INCLUDE_DIR ${PIPELINE_FUZZ_CODECS}/libjpeg-turbo/include CACHE PATH "" FORCE)
set(JPEG_LIBRARY_RELEASE ${PIPELINE_FUZZ_CODECS}/libjpeg-turbo/lib/libjpeg.a CACHE FILEPATH "" FORCE)
set(PNG_PNG_INCLUDE_DIR ${PIPELINE_FUZZ_CODECS}/libpng1.6/include CACHE PATH "" FORCE)
set(PNG_LIBRARY_RELEASE ${PIPELINE_FUZZ_CODECS}/libpng1.6/lib/libpng16.a CACHE FILEPATH "" FORCE)
