#!/usr/bin/env bash
# The house's gates, both at zero findings:
#   format  clang-format --dry-run --Werror (the project's .clang-format) over
#           every C and C++ file of ours (not third_party/);
#   tidy    clang-tidy (.clang-tidy) over src/, with the compile commands of a
#           host build made for it in build/lint.
# Prints "N passed, M failed" for the two gates; exits 1 when one fails.
set -u
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/lib.sh
ensurePackages clang-format clang-tidy cmake || exit 1

passed=0
failed=0

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v '^third_party/')
echo "== clang-format over ${#files[@]} files"
if clang-format --dry-run --Werror "${files[@]}"; then
    echo "PASS: format"
    passed=$((passed + 1))
else
    echo "FAIL: format (clang-format -i on the files above fixes it)"
    failed=$((failed + 1))
fi

echo "== clang-tidy over src/"
tidy_ok=1
cmake --preset host -B build/lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cpp' | grep -v -e '^src/platform/win32/' -e '_win32\.cpp$')
if [ ! -f build/lint/compile_commands.json ]; then
    echo "no compile commands in build/lint"
    tidy_ok=0
elif ! run-clang-tidy -p build/lint -quiet -j "$(buildJobs)" "${sources[@]/#/$root/}" >build/lint/tidy.log 2>&1; then
    tidy_ok=0
fi
if [ "$tidy_ok" = 1 ] && ! grep -q 'warning:\|error:' build/lint/tidy.log; then
    echo "PASS: tidy"
    passed=$((passed + 1))
else
    grep -E 'warning:|error:' build/lint/tidy.log | sed 's/\x1b\[[0-9;]*m//g' | sort -u
    echo "FAIL: tidy (full output in build/lint/tidy.log)"
    failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
