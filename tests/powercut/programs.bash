#!/usr/bin/env bash
# Builds the power-cut harness's programs and prints where they are, one
# NAME=PATH a line: workload, flash_save, flash_download, check and probe
# (statically linked for the device VM) and state_check (the replay's
# checker, for the build machine).
#
#   tests/powercut/programs.bash [MUTANT_PATCH]
#
# With MUTANT_PATCH the workload (and with it the device programs it starts)
# is built from a scratch copy of the checkout with the patch applied
# (`patch -p1` at the copy's root): the faults the power cuts must catch come
# from outside, never from a switch in the device code. The checkers are
# always built from the checkout as it is.
set -euo pipefail
repository=$(cd "$(dirname "$0")/../.." && pwd -P)
cd "$repository"
mutant=${1:-}

scripts/ppc-deps build/ppc-deps >/dev/null
ppc_targets=(powercut-workload powercut-flash-save powercut-flash-download powercut-check powercut-probe)
cmake --preset ppc >/dev/null
cmake --build build/ppc -j2 --target "${ppc_targets[@]}" >/dev/null
cmake --preset native >/dev/null
cmake --build build/native -j2 --target powercut-state-check >/dev/null
workload_build=build/ppc
if [[ -n $mutant ]]; then
    [[ -f $mutant ]] || { echo "programs.bash: no patch $mutant" >&2; exit 3; }
    # One scratch copy and build for every mutant: a change of mutant builds
    # again only what the two patches touch.
    copy=build/powercut/mutant
    mkdir -p "$copy/src"
    # The checkout as it is in the working tree, untracked files included;
    # tar keeps the times, so an unchanged file is not built again.
    git ls-files -z -co --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy/src"
    patch -s -p1 -d "$copy/src" <"$mutant" || { echo "programs.bash: $mutant does not apply" >&2; exit 3; }
    # The files of this patch and of the last one are newer than their
    # objects, whatever their times in the checkout.
    touch "$copy/applied.patch"
    sed -n 's|^+++ b/\([^[:space:]]*\).*|\1|p' "$mutant" "$copy/applied.patch" | sort -u |
        while read -r file; do [[ ! -e $copy/src/$file ]] || touch "$copy/src/$file"; done
    cp "$mutant" "$copy/applied.patch"
    cmake -S "$copy/src" -B "$copy/ppc" --preset ppc \
        -DCMAKE_FIND_ROOT_PATH="$repository/build/ppc-deps/ppc-sysroot" >/dev/null
    cmake --build "$copy/ppc" -j2 --target powercut-workload powercut-flash-save powercut-flash-download >/dev/null
    workload_build=$copy/ppc
fi
printf 'workload=%s\n' "$repository/$workload_build/tests/powercut/powercut-workload"
printf 'flash_save=%s\n' "$repository/$workload_build/tests/powercut/powercut-flash-save"
printf 'flash_download=%s\n' "$repository/$workload_build/tests/powercut/powercut-flash-download"
printf 'check=%s\n' "$repository/build/ppc/tests/powercut/powercut-check"
printf 'probe=%s\n' "$repository/build/ppc/tests/powercut/powercut-probe"
printf 'state_check=%s\n' "$repository/build/native/tests/powercut/powercut-state-check"
