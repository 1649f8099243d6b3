# Authenticode signing (SHA-256) of the setup and the uninstaller with Debian's osslsigncode, as
# the last step of their link: after the linker (which strips the release build) and before
# anything runs or packs them. The bytes as linked are kept beside each in unsigned/. The signing
# time is the source's date (SOURCE_DATE_EPOCH, else the commit's time: build/signing-time,
# written by cmake/source_date_epoch.py at every build), so two builds of one commit with the
# same key give the same signed bytes; a time stamp, which differs on every run, comes after
# them, and the signed bytes before it are kept in unstamped/.
#
# The default build signs with the code-signing certificate of its own test authority
# (test-authority/codesign.pem). A release build signs with the publisher's key:
#   QUENWICK_SIGNING_PKCS12         the PKCS#12 file holding the key and its certificate chain
#   QUENWICK_SIGNING_PASSWORD_FILE  a file holding its password; when empty, the password is
#                                   read at build time from the environment variable
#                                   QUENWICK_SIGNING_PASSWORD. The password itself never enters
#                                   the cache or the build tree.
#   QUENWICK_TIMESTAMP_URL          an RFC 3161 time-stamp server that countersigns the
#                                   signatures, so that they stay valid after the certificate
#                                   expires (needs the network at build time; empty: none)
#
# A build signed with the test authority's certificate countersigns the setup's signature through
# the test authority's own time-stamp authority (QUENWICK_TEST_TIMESTAMP), which the signing step
# starts on a free loopback port and stops again, so that the time-stamped form is built and
# verified by every default build. The uninstaller of the sample payload is stamped only through
# QUENWICK_TIMESTAMP_URL: the sample payload stays the same bytes from one build to the next.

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
    "RFC 3161 time-stamp server for the signatures (empty: no time stamp)")
option(QUENWICK_TEST_TIMESTAMP
       "When signing with the test authority's certificate and without QUENWICK_TIMESTAMP_URL, time-stamp the setup's signature through the test authority's local time-stamp authority" ON)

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
set(QUENWICK_TIMESTAMP_ARGUMENTS "")
set(QUENWICK_TEST_TIMESTAMP_ARGUMENTS "")
if(QUENWICK_TIMESTAMP_URL)
  set(QUENWICK_TIMESTAMP_ARGUMENTS --timestamp-url ${QUENWICK_TIMESTAMP_URL})
  set(QUENWICK_TEST_TIMESTAMP_ARGUMENTS ${QUENWICK_TIMESTAMP_ARGUMENTS})
elseif(QUENWICK_TEST_TIMESTAMP AND NOT QUENWICK_SIGNING_PKCS12)
  set(QUENWICK_TEST_TIMESTAMP_ARGUMENTS --test-timestamp-authority ${QUENWICK_TEST_AUTHORITY_DIR})
elseif(QUENWICK_RELEASE)
  message(WARNING "QUENWICK_TIMESTAMP_URL is empty: the release's signatures carry no time stamp "
                  "and stop verifying on Windows when the signing certificate expires.")
endif()

# The signing time: the source's date, looked up at every build (the commit changes without a
# configure), rewritten only when it changes, and then everything signed is signed again.
set(QUENWICK_SIGNING_TIME_FILE ${CMAKE_BINARY_DIR}/signing-time)
add_custom_target(quenwick_signing_time
  COMMAND ${QUENWICK_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.py
          ${PROJECT_SOURCE_DIR} ${QUENWICK_SIGNING_TIME_FILE}
  BYPRODUCTS ${QUENWICK_SIGNING_TIME_FILE}
  COMMENT "Signing time: the source's date"
  VERBATIM)

# quenwick_sign(TARGET DESCRIPTION [TEST_TIMESTAMP]): signs TARGET's file after every link,
# keeping the linked bytes as unsigned/<file name> in TARGET's binary folder, time-stamped through
# QUENWICK_TIMESTAMP_URL, or with TEST_TIMESTAMP also through the test authority's time-stamp
# authority (QUENWICK_TEST_TIMESTAMP). A changed key or signing time relinks and re-signs.
function(quenwick_sign target description)
  cmake_parse_arguments(arg "TEST_TIMESTAMP" "" "" ${ARGN})
  if(arg_TEST_TIMESTAMP)
    set(timestamp ${QUENWICK_TEST_TIMESTAMP_ARGUMENTS})
  else()
    set(timestamp ${QUENWICK_TIMESTAMP_ARGUMENTS})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QUENWICK_PYTHON_WITH_PATH} ${PROJECT_SOURCE_DIR}/cmake/sign_executable.py
            $<TARGET_FILE:${target}> $<TARGET_FILE_DIR:${target}>/unsigned/$<TARGET_FILE_NAME:${target}>
            --description ${description} --osslsigncode ${QUENWICK_OSSLSIGNCODE}
            ${QUENWICK_SIGNING_ARGUMENTS} --signing-time-file ${QUENWICK_SIGNING_TIME_FILE}
            ${timestamp}
    COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
    VERBATIM)
  add_dependencies(${target} quenwick_signing_time)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
               ${QUENWICK_SIGNING_INPUTS} ${QUENWICK_SIGNING_TIME_FILE})
endfunction()
