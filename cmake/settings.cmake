# Build-time settings of the shell. Defaults live under the reserved .example
# domain; a build for real hosts needs nothing but -D options.
set(TALVION_IDENTIFIER "example.talvion.desktop" CACHE STRING "Application identifier (reverse-domain form)")
set(TALVION_WEB_HOST "app.talvion.example" CACHE STRING "The maker's web host, also the host of the built-in dashboard address")
set(TALVION_TUNNEL_HOST "dev.talvion.example" CACHE STRING "The development tunnel host")
set(TALVION_DOWNLOAD_HOST "downloads.talvion.example" CACHE STRING "The host that serves the update manifest")
set(TALVION_PACKAGE_NAME "talvion-shell" CACHE STRING "The package name")
# The default updater key is a throwaway pair made for this repository; its
# secret half was discarded, so no real update can be signed for it. To ship your own: `minisign -G -p talvion.pub
# -s talvion.key`, then pass -DTALVION_UPDATER_PUBKEY="$(base64 -w0 talvion.pub)".
# The value is the base64 of the whole two-line public-key file (152 characters
# for the 114-byte file whose comment line reads "untrusted comment: minisign
# public key: <key id>").
set(TALVION_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEFBRDNDMjdFMEI1QjFBODkKUldTSkdsc0xmc0xUcW03akhtUjUxS2luTzFDdGNxSkVWTm84aVh4RlVoUjhaR1JKMGUyejFLNksK"
  CACHE STRING "Base64 of the two-line minisign public-key file that verifies updates")
set(TALVION_UPDATE_USER_AGENT "talvion-updater/${PROJECT_VERSION}" CACHE STRING "User-Agent of the updater's requests")
