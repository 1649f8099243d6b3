# Authenticode signing (SHA-256) of the setup with Debian's osslsigncode, as the last step of its
# link: after the linker (which strips the release build) and before anything runs it. The bytes
# as linked are kept beside it in unsigned/, which is what two builds of one commit must share.
#
# The default build signs with the code-signing certificate of its own test authority
# (test-authority/codesign.pem). A release build signs with the publisher's key:
#   QUENWICK_SIGNING_PKCS12         the PKCS#12 file holding the key and its certificate chain
#   QUENWICK_SIGNING_PASSWORD_FILE  a file holding its password; when empty, the password is
#                                   read at build time from the environment variable
#                                   QUENWICK_SIGNING_PASSWORD. The password itself never enters
#                                   the cache or the build tree.
#   QUENWICK_TIMESTAMP_URL          an RFC 3161 time-stamp server that countersigns the
#                                   signature, so that it stays valid after the certificate
#                                   expires (needs the network at build time; empty: none)

find_program(QUENWICK_OSSLSIGNCODE osslsigncode)
if(NOT QUENWICK_OSSLSIGNCODE)
  message(FATAL_ERROR "osslsigncode is missing: run scripts/setup-debian.sh")
endif()

option(QUENWICK_TEST_SIGNING
       "Without QUENWICK_SIGNING_PKCS12, sign with the test authority's code-signing certificate" ON)
set(QUENWICK_SIGNING_PKCS12 "" CACHE FILEPATH
    "PKCS#12 file with the code-signing key and certificate of a release build")
set(QUENWICK_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the password of QUENWICK_SIGNING_PKCS12 (empty: the environment variable QUENWICK_SIGNING_PASSWORD at build time)")
set(QUENWICK_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamp server for the signature (empty: no time stamp)")

if(QUENWICK_SIGNING_PKCS12)
  if(NOT EXISTS "${QUENWICK_SIGNING_PKCS12}")
    message(FATAL_ERROR "QUENWICK_SIGNING_PKCS12 names no file: ${QUENWICK_SIGNING_PKCS12}")
  endif()
  if(QUENWICK_SIGNING_PASSWORD_FILE AND NOT EXISTS "${QUENWICK_SIGNING_PASSWORD_FILE}")
    message(FATAL_ERROR "QUENWICK_SIGNING_PASSWORD_FILE names no file: ${QUENWICK_SIGNING_PASSWORD_FILE}")
  endif()
  set(QUENWICK_SIGNING_ARGUMENTS --pkcs12 ${QUENWICK_SIGNING_PKCS12})
  set(QUENWICK_SIGNING_INPUTS ${QUENWICK_SIGNING_PKCS12})
  if(QUENWICK_SIGNING_PASSWORD_FILE)
    list(APPEND QUENWICK_SIGNING_ARGUMENTS --password-file ${QUENWICK_SIGNING_PASSWORD_FILE})
    list(APPEND QUENWICK_SIGNING_INPUTS ${QUENWICK_SIGNING_PASSWORD_FILE})
  endif()
elseif(QUENWICK_TEST_SIGNING)
  set(QUENWICK_SIGNING_ARGUMENTS --cert ${QUENWICK_TEST_AUTHORITY_DIR}/codesign.pem
                                 --key ${QUENWICK_TEST_AUTHORITY_DIR}/codesign.key)
  set(QUENWICK_SIGNING_INPUTS ${QUENWICK_TEST_AUTHORITY_DIR}/codesign.pem)
else()
  message(FATAL_ERROR "This build signs with the publisher's key: set QUENWICK_SIGNING_PKCS12 "
                      "(and QUENWICK_SIGNING_PASSWORD_FILE or QUENWICK_SIGNING_PASSWORD)")
endif()
if(QUENWICK_TIMESTAMP_URL)
  list(APPEND QUENWICK_SIGNING_ARGUMENTS --timestamp-url ${QUENWICK_TIMESTAMP_URL})
endif()

# quenwick_sign(TARGET DESCRIPTION): signs TARGET's file after every link, keeping the linked
# bytes as unsigned/<file name> in TARGET's binary folder. A changed key relinks and re-signs.
function(quenwick_sign target description)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QUENWICK_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/sign_executable.py
            $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/unsigned/$<TARGET_FILE_NAME:${target}>
            --description ${description} --osslsigncode ${QUENWICK_OSSLSIGNCODE}
            ${QUENWICK_SIGNING_ARGUMENTS}
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QUENWICK_SIGNING_INPUTS})
endfunction()
