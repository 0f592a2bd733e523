# Link settings for the Lambda package (scripts/package, runtime provided.al2023).
#
# The target system brings glibc 2.34 and libgcc_s.so.1, nothing else we may rely on: its
# libstdc++ is older than g++ 12's, and its libcurl is another build with other symbol versions
# and other defaults. So bootstrap carries its own copy of everything above glibc:
# - statically linked: libstdc++ and every library Debian ships as a static archive (libcurl and
#   the libraries its Debian build is configured with, OpenSSL, libjpeg-turbo, zlib, libdeflate,
#   pugixml; libpng for the tests built with the package). A static archive costs no loader work
#   at start-up: no search, no mapping, no symbol lookups.
# - shared, copied into the package's lib/ by scripts/package and found through the RUNPATH
#   $ORIGIN/lib: the few libraries Debian ships only as shared objects (Kerberos' GSS-API, Cyrus
#   SASL, p11-kit), which Debian's libcurl and GnuTLS builds refer to, and ISA-L (libisal.so.2),
#   which the PNG decoder inflates with.
# - the target's own: glibc and libgcc_s.so.1. Debian's libgcc_s and the static libgcc_eh need
#   GLIBC_2.35, hence -shared-libgcc.

set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
foreach(layer ${PIPELINE_LAYERS})
  target_compile_options(pipeline_${layer} PRIVATE -ffunction-sections -fdata-sections)
endforeach()
target_compile_options(bootstrap PRIVATE -ffunction-sections -fdata-sections)

# Points an imported library target at the static archive `archive` for every configuration.
function(pipeline_use_static_archive target archive)
  find_library(pipeline_archive_${target} NAMES ${archive} REQUIRED NO_CACHE)
  set(path ${pipeline_archive_${target}})
  set_target_properties(${target} PROPERTIES
    IMPORTED_CONFIGURATIONS ""
    IMPORTED_LOCATION ${path} IMPORTED_LOCATION_RELEASE ${path} IMPORTED_LOCATION_DEBUG ${path})
endfunction()

# The static archive `archive` as a new imported target `name`.
function(pipeline_static_archive name archive)
  add_library(${name} STATIC IMPORTED)
  pipeline_use_static_archive(${name} ${archive})
endfunction()

pipeline_use_static_archive(OpenSSL::Crypto libcrypto.a)
pipeline_use_static_archive(OpenSSL::SSL libssl.a)
pipeline_use_static_archive(PNG::PNG libpng16.a)
pipeline_use_static_archive(JPEG::JPEG libjpeg.a)
pipeline_use_static_archive(ZLIB::ZLIB libz.a)
set_target_properties(pugixml::pugixml PROPERTIES INTERFACE_LINK_LIBRARIES pugixml::static)
set_target_properties(OpenSSL::Crypto PROPERTIES INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS};pthread")
set_target_properties(PkgConfig::DEFLATE PROPERTIES INTERFACE_LINK_LIBRARIES "")
pipeline_static_archive(pipeline_static_deflate libdeflate.a)
target_link_libraries(pipeline_imaging PUBLIC pipeline_static_deflate)

# Debian's libcurl.a wants every library its build was configured with (pkg-config --static
# libcurl), in link order. GnuTLS comes in only through librtmp and OpenLDAP, protocols we never
# use. On arm64 it carries its own copy of OpenSSL's AES assembly under the same global names:
# OpenSSL goes first, so the linker takes those routines from libcrypto.a and never pulls
# GnuTLS's duplicate.
set(curl_dependencies "")
foreach(name nghttp2 rtmp ssh2 psl ldap lber)
  pipeline_static_archive(pipeline_static_${name} lib${name}.a)
  list(APPEND curl_dependencies pipeline_static_${name})
endforeach()
# The archives' paths rather than the OpenSSL targets: CMake places a target after everything
# that needs it, which would put libcrypto.a behind GnuTLS again.
get_target_property(ssl_archive OpenSSL::SSL IMPORTED_LOCATION)
get_target_property(crypto_archive OpenSSL::Crypto IMPORTED_LOCATION)
list(APPEND curl_dependencies ${ssl_archive} ${crypto_archive})
foreach(name gnutls hogweed nettle gmp tasn1 idn2 unistring zstd brotlidec brotlicommon)
  pipeline_static_archive(pipeline_static_${name} lib${name}.a)
  list(APPEND curl_dependencies pipeline_static_${name})
endforeach()
# zlib by its path too: the imaging layer links the zlib target as well, and CMake would then
# place it once, ahead of libssh2.a, which needs it.
get_target_property(zlib_archive ZLIB::ZLIB IMPORTED_LOCATION)
list(APPEND curl_dependencies ${zlib_archive})
pipeline_use_static_archive(CURL::libcurl libcurl.a)
set_target_properties(CURL::libcurl PROPERTIES INTERFACE_LINK_LIBRARIES
  "${curl_dependencies};OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;-l:libsasl2.so.2;-l:libgssapi_krb5.so.2;-l:libp11-kit.so.0;resolv")

target_link_options(bootstrap PRIVATE
  -static-libstdc++ -shared-libgcc
  LINKER:--gc-sections LINKER:--as-needed LINKER:-O1 LINKER:--enable-new-dtags -s)
# $ORIGIN/lib alone, also where a library was linked from a folder of the build (the arm64 ISA-L).
set_target_properties(bootstrap PROPERTIES BUILD_WITH_INSTALL_RPATH TRUE INSTALL_RPATH "\$ORIGIN/lib")
