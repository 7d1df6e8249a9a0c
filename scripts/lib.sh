# Shared by scripts/build.sh and scripts/test.sh (sourced, not run).

# Installs the Debian packages of "$@" that are missing. Nothing touches apt
# when all are present, so a prepared machine pays only for one dpkg-query.
ensurePackages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "== Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q </dev/null
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}

# Prints "<seconds>s" since the epoch second given.
elapsed() {
    echo "$(($(date +%s) - $1))s"
}

# TAMSELL_JOBS caps the parallel jobs on a machine shared with other builds.
buildJobs() {
    if [ -n "${TAMSELL_JOBS:-}" ]; then
        echo "$TAMSELL_JOBS"
    else
        nproc 2>/dev/null || echo 2
    fi
}
