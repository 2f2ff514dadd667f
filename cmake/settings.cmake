# Values compiled into the executable that packagers and tests may choose.

set(OMBRIN_UPDATER_ENDPOINTS
    "https://releases.quorvane.dev/ombrin/latest/{{target}}-{{arch}}.json;https://releases.quorvane.dev/ombrin/latest.json"
    CACHE STRING "Release feed addresses, tried in order (;-separated)")
set(OMBRIN_UPDATER_PUBKEY
    "RWQgT21icmluIHJlbGVhc2Uga2V5IHBsYWNlaG9sZGVyIGZvciAwLjEuNjIgYnVpbGRzCg=="
    CACHE STRING "Base64 text of the minisign public-key file that signs releases")
set(OMBRIN_BUNDLE_TYPE "" CACHE STRING "Installer kind of this package (deb, rpm, appimage, msi, nsis); empty when none")
