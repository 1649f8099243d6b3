# Script mode: writes OUTPUT from TEMPLATE with @PAYLOAD_SHA256@ replaced by the payload digest,
# given as SHA256 or read from SHA256_FILE (the sample payload's, written when it is built).
#
#   cmake -DTEMPLATE=in -DOUTPUT=out.cpp (-DSHA256=hex | -DSHA256_FILE=file) -P QuenwickPayloadConfigSource.cmake
if(NOT DEFINED SHA256)
  file(READ "${SHA256_FILE}" SHA256)
  string(STRIP "${SHA256}" SHA256)
endif()
string(LENGTH "${SHA256}" length)
if(NOT SHA256 MATCHES "^[0-9a-f]+$" OR NOT length EQUAL 64)
  message(FATAL_ERROR "Not a SHA-256 digest of 64 lower-case hexadecimal digits: '${SHA256}'")
endif()
file(READ "${TEMPLATE}" text)
string(REPLACE "@PAYLOAD_SHA256@" "${SHA256}" text "${text}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
