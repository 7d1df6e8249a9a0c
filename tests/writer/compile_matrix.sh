#!/usr/bin/env bash
# The public writer header, as app authors compile it: C99 and C11 with the C
# compilers, C++11, C++14 and C++17 with the C++ compilers (each pair given,
# for example the host's gcc and clang and mingw-w64's), with -pedantic-errors
# and every warning an error. Prints one line per cell and "N passed, M
# failed"; exits 1 on any failure.
#
#   tests/writer/compile_matrix.sh CC:CXX [CC:CXX...]
set -u
SRC=$(cd "$(dirname "$0")/../.." && pwd)
USE="$SRC/tests/writer/matrix_use.c"
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
passed=0
failed=0
cell() {
    local compiler=$1 lang=$2 std=$3
    if "$compiler" -x "$lang" -std="$std" -pedantic-errors -Wall -Wextra -Werror -I"$SRC/include" -c "$USE" \
        -o "$OUT/use.o" >"$OUT/log" 2>&1; then
        passed=$((passed + 1))
        echo "PASS: $compiler -std=$std"
    else
        failed=$((failed + 1))
        echo "FAIL: $compiler -std=$std"
        sed 's/^/    | /' "$OUT/log" | head -n 20
    fi
}
for pair in "$@"; do
    cc=${pair%%:*}
    cxx=${pair#*:}
    if ! command -v "$cc" >/dev/null 2>&1 || ! command -v "$cxx" >/dev/null 2>&1; then
        echo "SKIP: $cc / $cxx not installed"
        continue
    fi
    for std in c99 c11; do cell "$cc" c "$std"; done
    for std in c++11 c++14 c++17; do cell "$cxx" c++ "$std"; done
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
