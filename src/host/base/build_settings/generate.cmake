# Writes one build-settings source file (touched only when its text changes,
# so an unchanged setting rebuilds nothing). Run as
#   cmake -DTEMPLATE=... -DOUTPUT=... -DTV_VERSION=... -DTV_MANIFEST_URL=...
#         (-DTV_PUBLIC_KEY=... | -DTV_PUBLIC_KEY_FILE=...) -P generate.cmake
if(DEFINED TV_PUBLIC_KEY_FILE)
  file(READ "${TV_PUBLIC_KEY_FILE}" TV_PUBLIC_KEY)
endif()
string(STRIP "${TV_PUBLIC_KEY}" TV_PUBLIC_KEY)
string(TOLOWER "${TV_PUBLIC_KEY}" TV_PUBLIC_KEY)
if(NOT TV_PUBLIC_KEY STREQUAL "" AND NOT TV_PUBLIC_KEY MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "update public key: not hex: ${TV_PUBLIC_KEY}")
endif()
string(LENGTH "${TV_PUBLIC_KEY}" key_length)
if(NOT key_length EQUAL 0 AND NOT key_length EQUAL 64)
  message(FATAL_ERROR "update public key: ${key_length} hex digits, not 64")
endif()
if(NOT TV_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "version: not three dot-separated numbers: ${TV_VERSION}")
endif()
if(NOT TV_MANIFEST_URL MATCHES "^https://[^/\"\\\\]+/([^\"\\\\]*/)?desktop/update\\.json$")
  message(FATAL_ERROR "update manifest URL: not an https URL ending in /desktop/update.json: ${TV_MANIFEST_URL}")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
