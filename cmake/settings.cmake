# Values compiled into the executable that packagers and tests may choose.

set(OMBRIN_UPDATER_ENDPOINTS
    "https://releases.quorvane.dev/ombrin/latest/{{target}}-{{arch}}.json;https://releases.quorvane.dev/ombrin/latest.json"
    CACHE STRING "Release feed addresses, tried in order (;-separated)")
set(OMBRIN_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDgxNDNDQUM3RDVBRTQ1MgpSV1JTNUZwOXJEd1VTSHA2U0lndmFldktreEFOMUtBUkp1ekc3WFNkaUJUaHVEMGhDVXZLcFptZgo="
    CACHE STRING "Base64 text of the minisign public-key file that signs releases")
# The default key's secret half was destroyed after generation: release builds must pass the release
# manager's own public key here (-DOMBRIN_UPDATER_PUBKEY=...), matching the key that signs the releases.
set(OMBRIN_BUNDLE_TYPE "" CACHE STRING "Installer kind of this package (deb, rpm, appimage, msi, nsis); empty when none")

# Instrumented builds. OMBRIN_SANITIZE takes clang's or gcc's sanitizer list for every target, e.g.
# "address,undefined" or "thread". OMBRIN_FUZZ builds the libFuzzer targets of tests/fuzz (clang only), with
# the libraries instrumented for coverage, AddressSanitizer and UndefinedBehaviorSanitizer.
set(OMBRIN_SANITIZE "" CACHE STRING "Sanitizers for every target (address,undefined or thread); empty for none")
option(OMBRIN_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)
if(OMBRIN_FUZZ)
  set(OMBRIN_SANITIZE "address,undefined")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(OMBRIN_SANITIZE)
  add_compile_options(-fsanitize=${OMBRIN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${OMBRIN_SANITIZE})
endif()
