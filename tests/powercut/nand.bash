#!/usr/bin/env bash
# Power cuts and faults of raw NAND under UBI and UBIFS (scripts/powercut
# --fs nand): one boot of the device VM per run, /home on the kernel's NAND
# simulator, every cut recovered in the guest (tests/powercut/nand-guest.sh).
#
#   tests/powercut/nand.bash --sweep [--aged] [--passes P] [--mutant PATCH] [--seed S]
#                            [--mount OPTIONS] (in every mode)
#       Every cut of a save: the N-th program or erase from the start of the
#       editor's save, N = 1, 2, ... until a save ends without one, each
#       without and with a tear, then a cut at each phase of the save; P
#       passes of that (default 1), the volume's state moving on between them.
#       Then a page of a published export loses its data on the chip and the
#       export is downloaded through export.cgi: the download must fall short
#       of its stated length.
#   tests/powercut/nand.bash [--aged] [--mutant PATCH] [--seed S] ROUNDS
#       Random cuts: UBIFS's tst_recovery and UBI's tst_emulate_power_cut in
#       turn while the editor saves.
#   tests/powercut/nand.bash --faults [--mutant PATCH] [--seed S] ROUNDS
#       Flash faults, no cut: UBI's emulated I/O failures and bit flips, the
#       simulator's bad blocks, weak blocks, weak pages and bit flips (chosen
#       by the seed); counts the saves that returned 1 and -1. Each round
#       first publishes an export and downloads it through export.cgi; no
#       download may look complete with other bytes than those published.
#   --mount OPTIONS
#       /home's UBIFS mount options (default chk_data_crc, as the device
#       mounts it: UBIFS's own default hands a data node whose page failed
#       its ECC back unchecked).
#
# The simulated chip: 32 MiB, 2 KiB pages with 64-byte OOB, 128 KiB erase
# blocks, BCH ECC (4 bits per 512 bytes). After each cut: unmount, UBI
# detached, the power back, UBI attached with chk_gen and chk_io, UBIFS
# mounted with its chk_* checks, powercut-check against the round journal
# (the old or the new document, never a mixture, nothing empty, a save that
# returned never lost, no temporary left after the next save, whole debug
# log lines), and the kernel's log: after the power is back no UBI or UBIFS
# error or warning beyond recovery's own, never a kernel bug.
#
# Prints a row per cut that failed, the coverage table by the save's phase at
# the cut, and ends with "N passed, N failed"; exits 0 when all passed, 1
# when some failed (or, in a sweep, a phase was never cut), 3 when the
# harness could not run.
set -euo pipefail
repository=$(cd "$(dirname "$0")/../.." && pwd -P)
cd "$repository"

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

mode=random aged=0 passes=1 mutant= rounds= mount_options=chk_data_crc
seed=$(($(date +%s) % 1000000))
while (($#)); do
    case $1 in
    --sweep) mode=sweep; shift ;;
    --faults) mode=faults; shift ;;
    --aged) aged=1; shift ;;
    --passes) passes=${2:-}; shift 2 ;;
    --mutant) mutant=${2:-}; shift 2 ;;
    --seed) seed=${2:-}; shift 2 ;;
    --mount) mount_options=${2:-}; shift 2 ;;
    -h | --help) usage ;;
    *) [[ -z $rounds ]] || usage; rounds=$1; shift ;;
    esac
done
if [[ $mode == sweep ]]; then
    [[ -z $rounds && $passes =~ ^[1-9][0-9]*$ ]] || usage
    rounds=0
else
    [[ $rounds =~ ^[1-9][0-9]*$ && $passes == 1 ]] || usage
fi
[[ $seed =~ ^[0-9]+$ && $mount_options =~ ^[a-z_=,0-9]+$ ]] || usage

say() { printf 'powercut: %s\n' "$*" >&2; }
die() { say "$*"; exit 3; }

programs=$(tests/powercut/programs.bash ${mutant:+"$mutant"}) || die "the programs do not build"
save_program=$(sed -n 's/^flash_save=//p' <<<"$programs")
download_program=$(sed -n 's/^flash_download=//p' <<<"$programs")
checker=$(sed -n 's/^check=//p' <<<"$programs")
scripts/ppc-vm images >/dev/null || die "the device VM's images do not build"
eval "$(python3 tests/powercut/messages.py)"

suffix=
[[ $aged == 0 ]] || suffix=-aged
[[ $passes == 1 ]] || suffix+=-$passes-passes
work=$repository/build/powercut/nand-$mode$suffix${mutant:+-$(basename "$mutant" .patch)}
rm -rf "$work"
mkdir -p "$work"
journal=$work/journal.img
truncate -s 1M "$journal"
console=$work/console.log

# The chip: ID bytes of a 2 KiB-page, 128 KiB-block chip, shrunk to 2^8
# erase blocks (the simulator keeps the pages in the guest's memory).
chip="nandsim.id_bytes=0x20,0xa1,0x00,0x15 nandsim.overridesize=8 nandsim.bch=4"
faults_line=
if [[ $mode == faults ]]; then
    # The simulator's faults, from the seed: two factory-bad blocks; four
    # blocks whose erase fails after 0 or 1 erases; in every third block a
    # page whose first program fails (a flash wearing out: UBI moves the
    # data, tortures the block and marks it bad, until its spare blocks are
    # gone and it turns read-only within the run); bit flips in about one
    # read in 1,024 (up to 4 bits, which BCH corrects).
    RANDOM=$seed
    weak_blocks= weak_pages=
    for _ in 1 2 3 4; do
        weak_blocks+=${weak_blocks:+,}$((RANDOM % 250 + 4)):$((RANDOM % 2))
    done
    # Not in the first blocks: UBI's first attach writes its volume table
    # and UBIFS its format there, and a program that fails then fails the
    # set-up (a device's flash is formatted before it ships).
    for ((block = 24 + RANDOM % 3; block < 256; block += 3)); do
        weak_pages+=${weak_pages:+,}$((block * 64 + 2 + RANDOM % 60)):0
    done
    faults_line="nandsim.badblocks=$((RANDOM % 250 + 4)),$((RANDOM % 250 + 4)) nandsim.weakblocks=$weak_blocks nandsim.weakpages=$weak_pages nandsim.bitflips=4"
    chip+=" $faults_line"
fi
parameters="exportcgi.powercut $chip powercut.mode=$mode powercut.rounds=$rounds powercut.seed=$seed"
parameters+=" powercut.aged=$aged powercut.passes=$passes powercut.journal=/dev/vda powercut.mount=$mount_options"
parameters+=" powercut.save=$save_program powercut.download=$download_program powercut.check=$checker"
say "seed $seed, NAND $mode $rounds$([[ $aged == 0 ]] || echo ", aged")$([[ $passes == 1 ]] || echo ", $passes passes")${mutant:+, mutant $mutant}"
[[ -z $faults_line ]] || say "simulator faults: $faults_line"

passed=0 failed=0 cuts=0 returned_total=0 failed_saves=0 download_count=0
declare -A coverage_passed coverage_failed coverage_kind downloads
faults=()
started=$SECONDS
printf '%-7s %-6s %-5s %-10s %-9s %-7s %s\n' mode index tear phase saves result fault
on_line() {
    local line=$1 kind index tear returned failed_count phase verdict
    case $line in
    "$FAULT "*) faults+=("${line#"$FAULT "}") ;;
    "$WORKLOAD_FAILED"*) faults+=("save program: ${line#"$WORKLOAD_FAILED "}") ;;
    "bit flips made by the simulator"*) bit_flips=$line ;;
    "$DOWNLOAD "*)
        read -r outcome _ <<<"${line#"$DOWNLOAD "}"
        downloads[$outcome]=$((${downloads[$outcome]:-0} + 1))
        download_count=$((download_count + 1))
        ;;
    "$CUT "*)
        read -r kind index tear returned failed_count phase verdict <<<"${line#"$CUT "}"
        if [[ -z $verdict ]]; then
            # The save program printed nothing: the fields moved left.
            verdict=$returned phase=none returned=0 failed_count=0
        fi
        returned_total=$((returned_total + returned))
        failed_saves=$((failed_saves + failed_count))
        [[ $phase == none ]] || cuts=$((cuts + 1))
        # With the power on, a save has no reason to fail.
        if [[ $phase == none && $failed_count != 0 && $mode != faults ]]; then
            faults+=("a save failed without a cut")
        fi
        # How the cut came: at an operation, untorn or torn, or between two.
        local how=untorn
        [[ $kind == phase ]] && how=between
        [[ $kind == sweep && $tear == 1 ]] && how=torn
        coverage_kind[$phase|$how]=$((${coverage_kind[$phase|$how]:-0} + 1))
        if [[ $verdict == pass && ${#faults[@]} -eq 0 ]]; then
            passed=$((passed + 1))
            coverage_passed[$phase]=$((${coverage_passed[$phase]:-0} + 1))
        else
            failed=$((failed + 1))
            coverage_failed[$phase]=$((${coverage_failed[$phase]:-0} + 1))
            printf '%-7s %-6s %-5s %-10s %-9s %-7s %s\n' "$kind" "$index" "$tear" "$phase" \
                "$returned/$failed_count" failed "${faults[0]:-}"
            for fault in "${faults[@]:1}"; do printf '%49s %s\n' "" "$fault"; done
        fi
        faults=()
        ;;
    esac
    return 0
}

status=0
exec {vm}< <(PPC_VM_KERNEL_ARGS="$parameters" PPC_VM_TIMEOUT=${POWERCUT_NAND_TIMEOUT:-14400} \
    scripts/ppc-vm script tests/powercut/nand-guest.sh -- \
    -drive "file=$journal,format=raw,if=virtio,cache=writeback" 2>&1)
vm_pid=$!
while IFS= read -r line <&"$vm"; do
    printf '%s\n' "$line" >>"$console"
    on_line "$line"
done
exec {vm}<&-
wait "$vm_pid" || status=$?
minutes=$(((SECONDS - started + 59) / 60))

# No cut checked: the guest's set-up failed (its faults are pending).
((passed + failed > 0)) || die "no cut was checked: ${faults[*]:-} (console: $console)"
((status == 0)) || { say "the guest script ended with status $status (console: $console)"; failed=$((failed + 1)); }

if [[ $mode == sweep ]]; then
    printf '%-10s %7s %7s %7s %7s %7s %7s\n' phase cuts untorn torn between passed failed
    for phase in begun written fsynced renamed dirsynced returned; do
        good=${coverage_passed[$phase]:-0} bad=${coverage_failed[$phase]:-0}
        printf '%-10s %7s %7s %7s %7s %7s %7s\n' "$phase" $((good + bad)) \
            "${coverage_kind[$phase|untorn]:-0}" "${coverage_kind[$phase|torn]:-0}" \
            "${coverage_kind[$phase|between]:-0}" "$good" "$bad"
        if ((good + bad == 0)); then
            say "the phase $phase was never cut"
            failed=$((failed + 1))
        fi
    done
    printf '%-10s %7s %7s %7s %7s %7s %7s\n' "(no cut)" \
        $((${coverage_passed[none]:-0} + ${coverage_failed[none]:-0})) - - - \
        "${coverage_passed[none]:-0}" "${coverage_failed[none]:-0}"
    echo "(untorn, torn: the cut at a program or erase; between: at the phase, between two;"
    echo " no cut: the saves that ended without one, and the download of the export that lost a page)"
fi
if [[ $mode == faults ]] && ((failed_saves == 0)); then
    say "no save met an error: the faults exercised nothing"
    failed=$((failed + 1))
fi
[[ -z ${bit_flips:-} ]] || echo "$bit_flips"
if ((download_count > 0)); then
    echo "downloads: ${downloads[whole]:-0} whole, ${downloads[short]:-0} short of their stated length, ${downloads[none]:-0} with nothing sent, ${downloads[unpublished]:-0} not published (the export's write failed)"
fi
# The sweep ends with a download of an export that lost a page: it must have
# fallen short (the download program checks that it did).
if [[ $mode == sweep ]] && ((${downloads[short]:-0} == 0)); then
    say "no download met a lost page: the read error was never exercised"
    failed=$((failed + 1))
fi
echo "cuts: $cuts in $((SECONDS - started)) s ($((cuts / minutes)) a minute, boot included)"
echo "saves that returned 1: $returned_total, that returned -1: $failed_saves"
echo "$passed passed, $failed failed"
((failed == 0))
