# Shared by the scripts: repository root, package installation, build helpers.
# shellcheck shell=bash

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

qv_say() { printf '==> %s\n' "$*" >&2; }

# Installs every package of scripts/debian-packages.txt that is not installed yet.
qv_install_packages() {
    local wanted missing=() pkg
    wanted=$(grep -v '^[[:space:]]*#' "$QV_ROOT/scripts/debian-packages.txt" | awk 'NF { print $1 }')
    for pkg in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    qv_say "installing Debian packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "not root and no sudo: install ${missing[*]} by hand" >&2; return 1; }
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

qv_jobs() { nproc 2>/dev/null || echo 2; }

# qv_build PRESET [TARGET...]: configures (once) and builds a preset.
qv_build() {
    local preset=$1; shift
    cmake --preset "$preset" -S "$QV_ROOT" >/dev/null
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" --parallel "$(qv_jobs)" --target "$@"
    else
        cmake --build --preset "$preset" --parallel "$(qv_jobs)"
    fi
}
