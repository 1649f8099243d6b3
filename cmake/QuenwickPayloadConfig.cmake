# The payload build settings: where the setup downloads its payload from, the SHA-256 digest the
# payload must have, and the PEM file of root certificates the setup trusts (embedded at build
# time; the operating system's certificate store is never consulted). A release build and a test
# build of the same source differ only here.
#
# The default build trusts only a test authority made in the build tree at configure time
# (test-authority/root.pem, with a server certificate for localhost beside it for the local
# payload server); the release preset trusts Debian's ca-certificates bundle.

set(QUENWICK_TEST_AUTHORITY_DIR ${CMAKE_BINARY_DIR}/test-authority)
execute_process(
  COMMAND ${QUENWICK_PYTHON} ${CMAKE_SOURCE_DIR}/apps/setup/tests/support/test_authority.py
          ${QUENWICK_TEST_AUTHORITY_DIR} --server localhost
  RESULT_VARIABLE authority_result)
if(NOT authority_result EQUAL 0)
  message(FATAL_ERROR "Couldn't make the test authority in ${QUENWICK_TEST_AUTHORITY_DIR}")
endif()

set(QUENWICK_PAYLOAD_URL "https://localhost:47448/QuenwickPayload-0.4.48.zip"
    CACHE STRING "URL the setup downloads its payload from")
set(QUENWICK_PAYLOAD_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "SHA-256 digest of the payload: 64 lower-case hexadecimal digits")
set(QUENWICK_ROOT_CERTS "${QUENWICK_TEST_AUTHORITY_DIR}/root.pem"
    CACHE FILEPATH "PEM file of the root certificates the setup trusts")

if(NOT QUENWICK_PAYLOAD_SHA256 MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "QUENWICK_PAYLOAD_SHA256 must be lower-case hexadecimal: ${QUENWICK_PAYLOAD_SHA256}")
endif()
string(LENGTH "${QUENWICK_PAYLOAD_SHA256}" sha_length)
if(NOT sha_length EQUAL 64)
  message(FATAL_ERROR "QUENWICK_PAYLOAD_SHA256 must have 64 digits: ${QUENWICK_PAYLOAD_SHA256}")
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
