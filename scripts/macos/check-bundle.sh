#!/usr/bin/env bash
# Checks that application bundles hold everything they load, as macdeployqt left them: every
# Mach-O file inside (executables, frameworks, plugins) is built for both arm64 and x86_64, loads
# only the system's libraries or its own (@rpath, @executable_path, @loader_path), finds each
# @rpath library in Contents/Frameworks, and has run paths only inside the bundle.
#   scripts/macos/check-bundle.sh BUNDLE.app...
# macOS only (otool, lipo, file). Exits 1 naming every fault.
set -euo pipefail

faults=0
fault() {
    echo "$1" >&2
    faults=$((faults + 1))
}

check_macho() {
    local bundle=$1 binary=$2 archs dependency rpath
    archs=$(lipo -archs "$binary" 2>/dev/null || true)
    for arch in arm64 x86_64; do
        case " $archs " in
        *" $arch "*) ;;
        *) fault "$binary: no $arch code (has: ${archs:-none})" ;;
        esac
    done
    # The first line names the file; a library's own install name follows, which is no dependency.
    while read -r dependency; do
        case "$dependency" in
        /System/Library/* | /usr/lib/*) ;;
        @rpath/*)
            if [ ! -e "$bundle/Contents/Frameworks/${dependency#@rpath/}" ]; then
                fault "$binary: loads $dependency, which is not in $bundle/Contents/Frameworks"
            fi
            ;;
        @executable_path/* | @loader_path/*) ;;
        *) fault "$binary: loads $dependency from outside the bundle and the system" ;;
        esac
    done < <(otool -L "$binary" | tail -n +2 | sed -E 's/^[[:space:]]+//; s/ \(compatibility.*$//' |
        grep -vxF "$(otool -D "$binary" | tail -n +2)" || true)
    while read -r rpath; do
        case "$rpath" in
        @executable_path/* | @loader_path/*) ;;
        *) fault "$binary: run path $rpath points outside the bundle" ;;
        esac
    done < <(otool -l "$binary" | awk '$1 == "cmd" && $2 == "LC_RPATH" { getline; getline; print $2 }')
}

if [ $# -eq 0 ]; then
    echo "usage: $0 BUNDLE.app..." >&2
    exit 2
fi
for bundle in "$@"; do
    checked=0
    while IFS= read -r -d '' file; do
        if file -b "$file" | grep -q '^Mach-O'; then
            check_macho "$bundle" "$file"
            checked=$((checked + 1))
        fi
    done < <(find "$bundle" -type f -print0)
    if [ "$checked" -eq 0 ]; then
        fault "$bundle: no Mach-O file found"
    fi
    echo "$bundle: $checked Mach-O files checked"
done
if [ "$faults" -ne 0 ]; then
    echo "$faults faults" >&2
    exit 1
fi
