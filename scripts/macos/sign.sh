#!/usr/bin/env bash
# Signing for the macOS workflow. With Developer ID identities (the workflow's secrets) the bundles
# get the hardened runtime and a secure time stamp, the package the Installer identity, and
# notarytool and stapler make Gatekeeper accept both; without them the bundles are signed ad hoc,
# which is enough to run on Apple silicon, and the package stays unsigned (README, "On macOS").
#   sign.sh keychain                  imports $MACOS_CERTIFICATES_P12 (base64) into a new keychain
#   sign.sh bundles BUNDLE.app...     signs every Mach-O file inside out, then each bundle
#   sign.sh package IN.pkg OUT.pkg    signs the installer package (a copy when there is no identity)
#   sign.sh notarize FILE             submits FILE, waits for the verdict and staples the ticket
# Environment: MACOS_CERTIFICATES_P12, MACOS_CERTIFICATES_PASSWORD, MACOS_APPLICATION_IDENTITY,
# MACOS_INSTALLER_IDENTITY, MACOS_NOTARY_APPLE_ID, MACOS_NOTARY_TEAM_ID, MACOS_NOTARY_PASSWORD;
# every one may be empty.
set -euo pipefail

application_identity=${MACOS_APPLICATION_IDENTITY:-}
installer_identity=${MACOS_INSTALLER_IDENTITY:-}

sign_one() {
    if [ -n "$application_identity" ]; then
        codesign --force --options runtime --timestamp --sign "$application_identity" "$1"
    else
        codesign --force --sign - "$1"
    fi
}

case "${1:-}" in
keychain)
    if [ -z "${MACOS_CERTIFICATES_P12:-}" ]; then
        echo "no signing certificates given: the bundles are signed ad hoc"
        exit 0
    fi
    keychain="$RUNNER_TEMP/quorvane-signing.keychain-db"
    password=$(uuidgen)
    security create-keychain -p "$password" "$keychain"
    security set-keychain-settings -lut 21600 "$keychain"
    security unlock-keychain -p "$password" "$keychain"
    printf '%s' "$MACOS_CERTIFICATES_P12" | base64 --decode >"$RUNNER_TEMP/certificates.p12"
    security import "$RUNNER_TEMP/certificates.p12" -k "$keychain" -P "${MACOS_CERTIFICATES_PASSWORD:-}" \
        -T /usr/bin/codesign -T /usr/bin/productsign
    rm -f "$RUNNER_TEMP/certificates.p12"
    security set-key-partition-list -S apple-tool:,apple: -s -k "$password" "$keychain" >/dev/null
    security list-keychains -d user -s "$keychain" login.keychain-db
    ;;
bundles)
    shift
    for bundle in "$@"; do
        # Inside out: the libraries and plugins, then the frameworks, then the bundle itself.
        while IFS= read -r -d '' file; do
            if file -b "$file" | grep -q '^Mach-O' && [ "$file" != "$bundle/Contents/MacOS/$(basename "$bundle" .app)" ]; then
                sign_one "$file"
            fi
        done < <(find "$bundle/Contents" -type f \( -path '*/Frameworks/*' -o -path '*/PlugIns/*' \) -print0)
        while IFS= read -r -d '' framework; do
            sign_one "$framework"
        done < <(find "$bundle/Contents" -type d -name '*.framework' -print0)
        sign_one "$bundle"
        codesign --verify --deep --strict --verbose=2 "$bundle"
    done
    ;;
package)
    if [ -n "$installer_identity" ]; then
        productsign --timestamp --sign "$installer_identity" "$2" "$3"
    else
        cp "$2" "$3"
    fi
    ;;
notarize)
    if [ -z "$application_identity" ] || [ -z "${MACOS_NOTARY_APPLE_ID:-}" ]; then
        echo "no Developer ID or notary account given: $2 is not notarized"
        exit 0
    fi
    xcrun notarytool submit "$2" --apple-id "$MACOS_NOTARY_APPLE_ID" --team-id "${MACOS_NOTARY_TEAM_ID:-}" \
        --password "${MACOS_NOTARY_PASSWORD:-}" --wait
    xcrun stapler staple "$2"
    xcrun stapler validate "$2"
    ;;
*)
    echo "usage: $0 keychain | bundles BUNDLE.app... | package IN.pkg OUT.pkg | notarize FILE" >&2
    exit 2
    ;;
esac
