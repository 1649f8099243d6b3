# The payload build settings: where the setup downloads its payload from, the SHA-256 digest the
# payload must have, and the PEM file of root certificates the setup trusts (converted to DER and
# embedded at build time; the operating system's certificate store is never consulted). A
# release build and a test build of the same source differ only here (and in the signing key).
#
# The default build trusts only a test authority made in the build tree at configure time
# (test-authority/root.pem, with a server certificate for localhost beside it for the local
# payload server, the certificate the default build signs with, and the certificate of its local
# time-stamp authority); the release preset trusts
# Debian's ca-certificates bundle, signs with the publisher's key and builds no tests, and so
# makes no test authority.

set(QUENWICK_TEST_AUTHORITY_DIR ${CMAKE_BINARY_DIR}/test-authority)
set(QUENWICK_PAYLOAD_URL "https://localhost:47448/QuenwickPayload-${PROJECT_VERSION}.zip"
    CACHE STRING "URL the setup downloads its payload from")
option(QUENWICK_RELEASE
       "A build to publish: configure refuses a payload URL that names this machine" OFF)
set(QUENWICK_ROOT_CERTS "${QUENWICK_TEST_AUTHORITY_DIR}/root.pem"
    CACHE FILEPATH "PEM file of the root certificates the setup trusts")

# The test authority, for a build that uses it: one that trusts it, signs with its code-signing
# certificate (no publisher's key, test signing not switched off), or has tests (the local
# payload server shows its localhost certificate; the signature is verified against it).
cmake_path(IS_PREFIX QUENWICK_TEST_AUTHORITY_DIR "${QUENWICK_ROOT_CERTS}" NORMALIZE trusts_authority)
if(trusts_authority OR BUILD_TESTING OR
   (WIN32 AND NOT QUENWICK_SIGNING_PKCS12 AND (NOT DEFINED QUENWICK_TEST_SIGNING OR QUENWICK_TEST_SIGNING)))
  execute_process(
    COMMAND ${QUENWICK_PYTHON} ${CMAKE_SOURCE_DIR}/apps/setup/tests/support/test_authority.py
            ${QUENWICK_TEST_AUTHORITY_DIR} --server localhost --code-signing --timestamping
    RESULT_VARIABLE authority_result)
  if(NOT authority_result EQUAL 0)
    message(FATAL_ERROR "Couldn't make the test authority in ${QUENWICK_TEST_AUTHORITY_DIR}")
  endif()
endif()

# A release downloads from a real server: a payload URL whose host is this machine (localhost or
# a name under it, a 127.x.x.x address, the IPv6 loopback address) would install nothing
# anywhere else.
if(QUENWICK_RELEASE)
  string(TOLOWER "${QUENWICK_PAYLOAD_URL}" url)
  string(REGEX REPLACE "^[a-z][a-z0-9+.-]*://([^/?#]*@)?" "" authority "${url}")
  string(REGEX MATCH "^(\\[[^]]*\\]|[^:/?#]*)" host "${authority}")
  string(REGEX REPLACE "\\.$" "" host "${host}")
  if(host MATCHES "^(localhost|.*\\.localhost|127\\..*|\\[(0*:)*:?0*1\\]|\\[0*:0*:0*:0*:0*:0*:0*:0*1\\])$")
    message(FATAL_ERROR "A release build downloads its payload from a real server, but "
                        "QUENWICK_PAYLOAD_URL names this machine (${host}): ${QUENWICK_PAYLOAD_URL}. "
                        "Set the payload server's URL, or -DQUENWICK_RELEASE=OFF for a local "
                        "build of the release form.")
  endif()
endif()
# Not compiled in: scripts/make-manifest.py writes it into the package-manager manifest.
set(QUENWICK_INSTALLER_URL ""
    CACHE STRING "URL quenwick-setup.exe itself is published at (empty: beside the payload on its server)")
set(QUENWICK_PAYLOAD_FILE ""
    CACHE FILEPATH "The real payload archive: its size is checked and its SHA-256 digest embedded")
set(QUENWICK_PAYLOAD_SHA256 ""
    CACHE STRING "Explicit SHA-256 digest of the payload (64 lower-case hexadecimal digits); overrides the digest of the payload file or of the sample payload")
option(QUENWICK_SAMPLE_PAYLOAD
       "Without QUENWICK_PAYLOAD_FILE or QUENWICK_PAYLOAD_SHA256, expect the sample payload the build assembles" ON)
set(QUENWICK_EXPECTED_PAYLOAD_SIZE 24553884)
# The sample payload: the stand-in application and uninstaller packed by make_payload.py at build
# time (apps/setup/tests/support); its digest is known only once it is built.
set(QUENWICK_SAMPLE_PAYLOAD_ARCHIVE ${CMAKE_BINARY_DIR}/payload/QuenwickPayload-${PROJECT_VERSION}.zip)
set(QUENWICK_SAMPLE_PAYLOAD_DIGEST ${QUENWICK_SAMPLE_PAYLOAD_ARCHIVE}.sha256)

# The all-zero digest was the placeholder of earlier build trees; no payload has it.
if(QUENWICK_PAYLOAD_SHA256 STREQUAL "0000000000000000000000000000000000000000000000000000000000000000")
  set(QUENWICK_PAYLOAD_SHA256 "" CACHE STRING "" FORCE)
endif()

function(quenwick_check_sha256 digest what)
  string(LENGTH "${digest}" length)
  if(NOT digest MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 64)
    message(FATAL_ERROR "${what} must be 64 lower-case hexadecimal digits: ${digest}")
  endif()
endfunction()

# QUENWICK_PAYLOAD_DIGEST: the digest to embed when it is known at configure time; empty when it
# comes from the sample payload at build time.
set(QUENWICK_PAYLOAD_DIGEST "")
if(QUENWICK_PAYLOAD_FILE)
  if(NOT EXISTS "${QUENWICK_PAYLOAD_FILE}" OR IS_DIRECTORY "${QUENWICK_PAYLOAD_FILE}")
    message(FATAL_ERROR "QUENWICK_PAYLOAD_FILE names no file: ${QUENWICK_PAYLOAD_FILE}")
  endif()
  file(SIZE "${QUENWICK_PAYLOAD_FILE}" payload_size)
  if(NOT payload_size EQUAL QUENWICK_EXPECTED_PAYLOAD_SIZE)
    message(FATAL_ERROR "QUENWICK_PAYLOAD_FILE has ${payload_size} bytes; the setup expects "
                        "${QUENWICK_EXPECTED_PAYLOAD_SIZE}: ${QUENWICK_PAYLOAD_FILE}")
  endif()
  file(SHA256 "${QUENWICK_PAYLOAD_FILE}" QUENWICK_PAYLOAD_DIGEST)
  # A changed payload file configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUENWICK_PAYLOAD_FILE}")
  message(STATUS "Payload ${QUENWICK_PAYLOAD_FILE}: ${payload_size} bytes, SHA-256 ${QUENWICK_PAYLOAD_DIGEST}")
elseif(NOT QUENWICK_PAYLOAD_SHA256 AND NOT QUENWICK_SAMPLE_PAYLOAD)
  message(FATAL_ERROR "This build expects a real payload: set QUENWICK_PAYLOAD_FILE (or QUENWICK_PAYLOAD_SHA256)")
endif()
if(QUENWICK_PAYLOAD_SHA256)
  quenwick_check_sha256("${QUENWICK_PAYLOAD_SHA256}" QUENWICK_PAYLOAD_SHA256)
  set(QUENWICK_PAYLOAD_DIGEST "${QUENWICK_PAYLOAD_SHA256}")
endif()
if(NOT EXISTS "${QUENWICK_ROOT_CERTS}")
  message(FATAL_ERROR "QUENWICK_ROOT_CERTS names no file: ${QUENWICK_ROOT_CERTS}")
endif()

# The URL as the body of a C++ string literal: octal escapes for everything but plain ASCII
# letters, digits and URL punctuation, so that any text compiles to exactly its bytes.
function(quenwick_cpp_string_body out text)
  set(body "")
  string(LENGTH "${text}" length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${text}" ${i} 1 ch)
      if(ch MATCHES "^[A-Za-z0-9:/._~%@!$&'()*+,;=?#-]$")
        string(APPEND body "${ch}")
      else()
        # Non-plain characters: written as octal escapes of their UTF-8 bytes.
        string(HEX "${ch}" hex)
        string(LENGTH "${hex}" hex_length)
        math(EXPR hex_last "${hex_length} - 2")
        foreach(j RANGE 0 ${hex_last} 2)
          string(SUBSTRING "${hex}" ${j} 2 byte)
          math(EXPR value "0x${byte}" OUTPUT_FORMAT DECIMAL)
          math(EXPR d2 "${value} / 64")
          math(EXPR d1 "(${value} / 8) % 8")
          math(EXPR d0 "${value} % 8")
          string(APPEND body "\\${d2}${d1}${d0}")
        endforeach()
      endif()
    endforeach()
  endif()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# quenwick_payload_config_library(TARGET URL): a static library with built_in_payload_url() (URL)
# and built_in_payload_sha256() (QUENWICK_PAYLOAD_DIGEST, or the sample payload's digest once it
# is built). The product links the one for QUENWICK_PAYLOAD_URL; tests may link variants.
function(quenwick_payload_config_library target url)
  quenwick_cpp_string_body(config_url "${url}")
  set(config_sha256 "@PAYLOAD_SHA256@")  # filled in at build time
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp.in)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/apps/setup/src/payload/payload_config.cpp.in ${template} @ONLY)
  if(QUENWICK_PAYLOAD_DIGEST)
    set(digest_arguments -DSHA256=${QUENWICK_PAYLOAD_DIGEST})
    set(digest_depends "")
  else()
    set(digest_arguments -DSHA256_FILE=${QUENWICK_SAMPLE_PAYLOAD_DIGEST})
    set(digest_depends ${QUENWICK_SAMPLE_PAYLOAD_DIGEST})
  endif()
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${template} -DOUTPUT=${source} ${digest_arguments}
            -P ${PROJECT_SOURCE_DIR}/cmake/QuenwickPayloadConfigSource.cmake
    DEPENDS ${template} ${digest_depends} ${PROJECT_SOURCE_DIR}/cmake/QuenwickPayloadConfigSource.cmake
    COMMENT "Payload settings of ${target}"
    VERBATIM)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/apps/setup/src)
  if(NOT QUENWICK_PAYLOAD_DIGEST)
    add_dependencies(${target} quenwick_sample_payload)  # defined with the stand-ins
  endif()
endfunction()
