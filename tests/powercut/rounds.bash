#!/usr/bin/env bash
# The power-cut rounds (scripts/powercut without --replay): cuts the power of
# the device VM in the middle of its busy life, ROUNDS times, and checks
# after each cut that the device's files survived.
#
#   tests/powercut/rounds.bash [--fs ext4|ubifs] [--mount OPTIONS] [--mutant PATCH]
#                              [--seed N] ROUNDS
#
# /home of the VM (scripts/ppc-vm) is ext4 on a disk or UBIFS on raw flash.
#
# ext4: a virtio disk served by nbdkit with its cache filter in writeback
# mode and qemu's drive cache in writeback mode: whatever the guest wrote
# since its last flush exists only in nbdkit's cache, and killing nbdkit and
# qemu loses it, as a power cut loses a disk's volatile write cache.
# --mount gives ext4's mount options (e.g. noauto_da_alloc, data=journal).
#
# ubifs: UBI on flash that is a host file mapped into the guest's memory
# (qemu's ivshmem-plain behind a PCI memory window, share=on), an MTD device
# through phram, with the erase block and write buffer of NOR flash. A flash
# write is done when it returns and writes land in the order made, as on real
# flash; a cut in the middle of one leaves it torn. Killing qemu keeps
# exactly what the guest had written.
#
# Before the rounds the script shows that its model is in force: on ext4 a
# write the guest flushed survives a cut and a write it did not flush is
# gone; on UBIFS a flash write survives a cut that follows it at once.
#
# Each round boots the VM on the same disk or flash with the static guest
# script tests/powercut/guest.sh (its parameters on the kernel command
# line), checks what the previous cut left (powercut-check), then starts the
# workload (powercut-workload: export-publish, export.cgi downloads and
# resets, device-flag, XmlOperator edits of a second file, debug log lines
# past the 51200-byte rule) and cuts the power (kill -9 of qemu, and of
# nbdkit for the disk): in turn at a random moment, or where the editor's
# save stops at one of its phases (begun, written, fsynced, renamed,
# dirsynced, returned). A last boot checks the last cut; for ext4 the host's
# e2fsck then checks the cleanly unmounted file system.
#
# A round fails when the check finds a fault, an activity of the workload
# failed, the workload made no progress (no publication or settings change
# begun), or the kernel logged a panic, an oops, a file system, flash or I/O
# error; the first boot's faults count as a failed round too.
#
# --mutant PATCH builds the workload from a scratch copy of the checkout with
# PATCH applied (tests/powercut/mutants/): the rounds must then fail.
# --seed N repeats a run's random choices (the seed is printed); the cut's
# exact moment still depends on the machine's timing.
#
# Prints one table row per round, a coverage table (the editor's phase at
# the cut) and ends with "N passed, N failed"; exits 0 only when every round
# passed, 1 when rounds failed, 3 when the harness could not run.
set -euo pipefail
repository=$(cd "$(dirname "$0")/../.." && pwd -P)
cd "$repository"

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

fs=ext4
mount_options=
mutant=
seed=$(($(date +%s) % 1000000))
rounds=
while (($#)); do
    case $1 in
    --fs) fs=${2:-}; shift 2 ;;
    --mount) mount_options=${2:-}; shift 2 ;;
    --mutant) mutant=${2:-}; shift 2 ;;
    --seed) seed=${2:-}; shift 2 ;;
    -h | --help) usage ;;
    *) [[ -z $rounds ]] || usage; rounds=$1; shift ;;
    esac
done
[[ $fs == ext4 || $fs == ubifs ]] || usage
[[ -z $mount_options || $fs == ext4 ]] || usage
[[ $rounds =~ ^[1-9][0-9]*$ && $seed =~ ^[0-9]+$ ]] || usage

say() { printf 'powercut: %s\n' "$*" >&2; }
die() { say "$*"; exit 3; }



# The device programs, statically linked for the VM.
programs=$(tests/powercut/programs.bash ${mutant:+"$mutant"}) || die "the programs do not build"
workload=$(sed -n 's/^workload=//p' <<<"$programs")
checker=$(sed -n 's/^check=//p' <<<"$programs")
probe_program=$(sed -n 's/^probe=//p' <<<"$programs")
scripts/ppc-vm images >/dev/null
# The console lines, as tests/powercut/ConsoleMessages.h spells them.
eval "$(python3 tests/powercut/messages.py)"

# Inside the checkout: the guest sees it at the same path.
suffix=""
[[ -n $mount_options ]] && suffix+=-${mount_options//[^a-z0-9_]/_}
[[ -n $mutant ]] && suffix+=-$(basename "$mutant" .patch)
work=$repository/build/powercut/$fs$suffix
rm -rf "$work"
mkdir -p "$work"
disk=$work/disk.img
flash=$work/flash.img
journal=$work/journal.img
socket=$work/nbd.sock
disk_mib=64
erase_kib=128

nbdkit_pid=
qemu_pid_file=$work/qemu.pid
cleanup() {
    [[ -n $nbdkit_pid ]] && kill -9 "$nbdkit_pid" 2>/dev/null || true
    [[ -f $qemu_pid_file ]] && kill -9 "$(cat "$qemu_pid_file")" 2>/dev/null || true
}
trap cleanup EXIT

start_disk_server() {
    local image=$1
    rm -f "$socket"
    # cache=writeback: writes reach the image only on the client's flush.
    # Below the cache, flushes go no further than the host's page cache
    # (fuamode=discard): the host's own power is not cut.
    nbdkit -f -U "$socket" --filter=cache --filter=fua file "$image" cache=writeback \
        fuamode=discard &
    nbdkit_pid=$!
    for _ in $(seq 100); do [[ -S $socket ]] && return; sleep 0.05; done
    die "nbdkit did not start"
}

cut_power() {
    [[ -f $qemu_pid_file ]] && kill -9 "$(cat "$qemu_pid_file")" 2>/dev/null || true
    if [[ -n $nbdkit_pid ]]; then
        kill -9 "$nbdkit_pid" 2>/dev/null || true
        wait "$nbdkit_pid" 2>/dev/null || true
    fi
    nbdkit_pid=
}

# qemu's storage for a MEDIUM (disk or flash) in the file IMAGE. The disk
# through nbdkit, with qemu's own cache in writeback mode (writethrough would
# make every write FUA and lose nothing). The flash: the file shared with the
# guest's memory. The journal disk straight from a file, whose writes a
# killed qemu does not lose (they are in the host's page cache): /dev/vdb
# beside the disk, /dev/vda beside the flash.
storage_arguments() {
    local medium=$1 image=$2
    if [[ $medium == disk ]]; then
        printf '%s\n' -drive "file=nbd+unix:///?socket=$socket,format=raw,if=virtio,cache=writeback"
    fi
    printf '%s\n' -drive "file=$journal,format=raw,if=virtio,cache=writeback" -pidfile "$qemu_pid_file"
    if [[ $medium == flash ]]; then
        printf '%s\n' -object "memory-backend-file,id=flash,size=$(stat -c %s "$image"),mem-path=$image,share=on" \
            -device ivshmem-plain,memdev=flash
    fi
}

# Boots the VM with the guest script tests/powercut/guest.sh, its parameters
# (PARAMETERS: powercut.NAME=VALUE words for the kernel command line) and
# the drives; hands each console line to the function on_line; the function
# may cut the power. Console kept in LOG. MEDIUM and IMAGE as for
# storage_arguments.
boot() {
    local parameters=$1 log=$2 medium=$3 image=$4 line
    local -a storage
    mapfile -t storage < <(storage_arguments "$medium" "$image")
    rm -f "$qemu_pid_file"
    exec {console}< <(PPC_VM_KERNEL_ARGS="exportcgi.powercut $parameters" \
        PPC_VM_TIMEOUT=${POWERCUT_BOOT_TIMEOUT:-300} \
        scripts/ppc-vm script tests/powercut/guest.sh -- "${storage[@]}" 2>&1)
    local vm_pid=$!
    while IFS= read -r line <&"$console"; do
        printf '%s\n' "$line" >>"$log"
        on_line "$line"
    done
    exec {console}<&-
    wait "$vm_pid" 2>/dev/null || true
}

# The guest script's parameters for the medium: the file system and the
# journal (a disk of its own, checked by its size).
medium_parameters() {
    local journal_disk=vdb
    if [[ $fs == ubifs ]]; then
        journal_disk=vda
        printf 'powercut.flash=%s,%s ' "$(stat -c %s "$flash")" $((erase_kib * 1024))
    fi
    printf 'powercut.fs=%s powercut.journal=/dev/%s powercut.journal_sectors=%s' \
        "$fs" "$journal_disk" $(($(stat -c %s "$journal") / 512))
    [[ -z $mount_options ]] || printf ' powercut.mount=%s' "$mount_options"
}

# --- the disk or flash -------------------------------------------------------
make_medium() {
    if [[ $fs == ext4 ]]; then
        truncate -s ${disk_mib}M "$disk"
        mkfs.ext4 -q -F -L home -E lazy_itable_init=0,lazy_journal_init=0 "$disk"
    else
        # Erased flash, and a UBI image with one empty volume that fills the
        # device; UBIFS formats an empty volume when it is first mounted.
        head -c ${disk_mib}M /dev/zero | tr '\0' '\377' >"$flash"
        printf '[home]\nmode=ubi\nvol_id=0\nvol_type=dynamic\nvol_name=home\nvol_size=8MiB\nvol_flags=autoresize\n' \
            >"$work/ubinize.cfg"
        ubinize -o "$work/ubi.img" -p ${erase_kib}KiB -m 1 "$work/ubinize.cfg"
        dd if="$work/ubi.img" of="$flash" conv=notrunc status=none
    fi
    truncate -s 1M "$journal"
}

# --- the model ---------------------------------------------------------------
# Disk: the guest writes one block and flushes it, then another without a
# flush, both past its page cache (powercut-probe); the power is cut.
# nbdkit's log shows that both writes reached the disk server and that no
# flush followed the second; the image must hold the first and not the
# second.
prove_disk_model() {
    local probe=$work/probe.img log=$work/probe-nbdkit.log
    truncate -s 1M "$probe"
    rm -f "$socket"
    nbdkit -f -U "$socket" --filter=log --filter=cache --filter=fua file "$probe" \
        cache=writeback fuamode=discard logfile="$log" &
    nbdkit_pid=$!
    for _ in $(seq 100); do [[ -S $socket ]] && break; sleep 0.05; done
    on_line() { [[ $1 == "$PROBE_WRITTEN" ]] && cut_power; return 0; }
    boot "powercut.probe=$probe_program" "$work/probe.console" disk "$probe"
    grep -qxF "$PROBE_WRITTEN" "$work/probe.console" ||
        die "the probe did not run (console: $work/probe.console)"
    local unflushed_write
    unflushed_write=$(grep -n 'Write id=[0-9]* offset=0x10000 ' "$log" | tail -n1 | cut -d: -f1)
    [[ -n $unflushed_write ]] || die "the unflushed write never reached nbdkit (log: $log)"
    ! tail -n +"$unflushed_write" "$log" | grep -q ' Flush ' ||
        die "a flush followed the unflushed write (log: $log)"
    [[ -z $(head -c 4096 "$probe" | tr -d F) ]] ||
        die "the model is not in force: a block the guest flushed is not on the disk after the cut"
    [[ -z $(tail -c +$((16 * 4096 + 1)) "$probe" | head -c 4096 | tr -d '\0') ]] ||
        die "the model is not in force: a block the guest did not flush survived the cut"
    say "model in force: a write the guest flushed survived the cut, one it did not flush was lost"
}

# Flash: the guest writes a page of erased flash through the MTD device and
# the power is cut as soon as the write returned; the page must be on the
# flash. A model that held flash writes in a cache (as block2mtd over a disk
# does, in the page cache) would lose it.
prove_flash_model() {
    local probe=$work/probe-flash.img
    local page="POWERCUT_FLASH_PROBE_$RANDOM$RANDOM"
    head -c 1M /dev/zero | tr '\0' '\377' >"$probe"
    on_line() { [[ $1 == "$PROBE_WRITTEN" ]] && cut_power; return 0; }
    boot "powercut.flash=$(stat -c %s "$probe"),$((erase_kib * 1024)) powercut.flash_probe=$page" \
        "$work/probe.console" flash "$probe"
    grep -qxF "$PROBE_WRITTEN" "$work/probe.console" ||
        die "the probe did not run (console: $work/probe.console)"
    [[ $(tail -c +$((64 * 1024 + 1)) "$probe" | head -c ${#page}) == "$page" ]] ||
        die "the model is not in force: a flash write that returned is not on the flash after the cut"
    say "model in force: a flash write survived a cut at the moment it returned"
}

# --- the rounds --------------------------------------------------------------
journal_field() { # WRITER(0 publisher, 1 editor)
    dd if="$journal" bs=512 skip="$1" count=1 status=none | tr -d '\0' | head -n1
}

# Where a round's cut falls: at a random moment, or where the editor's save
# stops at a phase.
cut_targets=(moment begun written fsynced renamed dirsynced returned)
kernel_faults=$(python3 -c 'import sys; sys.path.insert(0, "tests/powercut"); import messages; print(messages.KERNEL_FAULTS.pattern)')

verdict=
faults=()
cut_ms=
on_round_line() {
    local line=$1
    case $line in
    "$FAULT "*) faults+=("${line#"$FAULT "}") ;;
    "$CHECK_PASS") verdict=passed ;;
    "$CHECK_FAIL") verdict=failed ;;
    "$WORKLOAD_FAILED"*) faults+=("workload: ${line#"$WORKLOAD_FAILED "}") ;;
    "$PHASE_REACHED"*) cut_power ;;
    "$WORKLOAD_RUNNING")
        { sleep "$(printf '%d.%03d' $((cut_ms / 1000)) $((cut_ms % 1000)))"; cut_power; } &
        cutter_pid=$!
        ;;
    esac
    # The console prints only the kernel's errors (quiet): a file system or
    # flash that reports damage after a cut, a panic or an oops is a fault
    # even if /home mounts.
    [[ ! $line =~ $kernel_faults ]] || faults+=("kernel: $line")
    return 0
}

make_medium
if [[ $fs == ext4 ]]; then
    medium=disk
    image=$disk
    prove_disk_model
else
    medium=flash
    image=$flash
    prove_flash_model
fi
say "seed $seed, $rounds rounds on $fs${mount_options:+ ($mount_options)}${mutant:+, mutant $mutant}"
RANDOM=$seed
passed=0
failed=0
inside=0
declare -A coverage_passed coverage_failed
printf '%-6s %-8s %-9s %-8s %-14s %-14s %-10s %-7s %s\n' round seed target cut-ms publications \
    settings phase result fault
previous=""
cut_phase=
pending_faults=()
for ((round = 0; round <= rounds; round++)); do
    round_seed=$((seed * 1000 + round))
    # A cut between 0.1 and 2.5 s into the workload: the workload saves all
    # the time, so most cuts fall inside a save.
    cut_ms=$((100 + (RANDOM * 32768 + RANDOM) % 2400))
    target=${cut_targets[round % ${#cut_targets[@]}]}
    # A phase that never comes (a mutant's save without it) falls back to a
    # cut 10 s into the workload.
    [[ $target == moment ]] || cut_ms=10000
    parameters=$(medium_parameters)
    ((round > 0)) && parameters+=" powercut.check=$checker"
    if ((round < rounds)); then
        parameters+=" powercut.workload=$workload powercut.seed=$round_seed powercut.seconds=120"
        [[ $target == moment ]] || parameters+=" powercut.phase=$target"
    fi
    verdict=
    # The last workload's own faults belong to this round's row.
    faults=("${pending_faults[@]}")
    pending_faults=()
    cutter_pid=
    [[ $medium == disk ]] && start_disk_server "$disk"
    on_line() { on_round_line "$1"; }
    boot "$parameters" "$work/round-$round.console" "$medium" "$image"
    [[ -z $cutter_pid ]] || { kill "$cutter_pid" 2>/dev/null; wait "$cutter_pid" 2>/dev/null; } || true
    if ((round == rounds)) && [[ $medium == disk ]]; then
        # The last boot unmounted /home; the disk server is stopped as a
        # clean power-off would leave it.
        kill "$nbdkit_pid" 2>/dev/null || true
        wait "$nbdkit_pid" 2>/dev/null || true
        nbdkit_pid=
        if ! e2fsck -fn "$disk" >"$work/e2fsck.log" 2>&1; then
            faults+=("e2fsck finds errors after the last check (log: $work/e2fsck.log)")
            verdict=failed
        fi
    fi
    if ((round == 0)); then
        # The first boot checks nothing, but its faults fail a round.
        [[ $verdict != failed ]] || faults+=("the first boot failed")
        if ((${#faults[@]})); then
            failed=$((failed + 1))
            printf '%-6s %-8s %-9s %-8s %-14s %-14s %-10s %-7s %s\n' 0 "$round_seed" - - - - - failed "${faults[0]}"
            for fault in "${faults[@]:1}"; do printf '%83s %s\n' "" "$fault"; done
            faults=()
        fi
    else
        [[ -n $verdict ]] || { verdict=failed; faults+=("no verdict from the guest (console: $work/round-$round.console)"); }
        # The kernel's errors, a failing workload or one that made no
        # progress fail the round too.
        ((${#faults[@]} == 0)) || verdict=failed
        [[ $verdict == passed ]] && passed=$((passed + 1)) || failed=$((failed + 1))
        key="$fs${mount_options:+ ($mount_options)}|$cut_phase"
        if [[ $verdict == passed ]]; then
            coverage_passed[$key]=$((${coverage_passed[$key]:-0} + 1))
        else
            coverage_failed[$key]=$((${coverage_failed[$key]:-0} + 1))
        fi
        printf '%s %-7s %s\n' "$previous" "$verdict" "${faults[0]:-}"
        for fault in "${faults[@]:1}"; do printf '%83s %s\n' "" "$fault"; done
    fi
    if ((round < rounds)); then
        grep -qxF "$WORKLOAD_RUNNING" "$work/round-$round.console" ||
            die "round $round: the workload did not start (console: $work/round-$round.console)"
        read -r pub_begun pub_finished _ < <(journal_field 0)
        read -r set_begun set_finished cut_phase _ < <(journal_field 1)
        # begun > finished: that writer was inside a change when the power went.
        if ((${pub_begun:-0} > ${pub_finished:-0} || ${set_begun:-0} > ${set_finished:-0})); then
            inside=$((inside + 1))
        fi
        # A cut before any publication or settings change began tested nothing.
        if ((${pub_begun:-0} == 0 || ${set_begun:-0} == 0)); then
            pending_faults=("the workload made no progress before the cut")
        fi
        previous=$(printf '%-6s %-8s %-9s %-8s %-14s %-14s %-10s' "$((round + 1))" "$round_seed" \
            "$target" "$([[ $target == moment ]] && echo "$cut_ms" || echo -)" \
            "${pub_finished:-0}/${pub_begun:-0}" "${set_finished:-0}/${set_begun:-0}" "${cut_phase:-none}")
    fi
done
echo "(publications and settings: changes finished/begun when the power was cut; phase: the editor's)"
echo "cuts inside a publication or a settings change: $inside of $rounds"
printf '%-28s %-10s %7s %7s %7s\n' "file system" phase rounds passed failed
for phase in begun written fsynced renamed dirsynced returned; do
    key="$fs${mount_options:+ ($mount_options)}|$phase"
    good=${coverage_passed[$key]:-0} bad=${coverage_failed[$key]:-0}
    printf '%-28s %-10s %7s %7s %7s\n' "${key%|*}" "$phase" $((good + bad)) "$good" "$bad"
done
echo "$passed passed, $failed failed"
((failed == 0))
