# The NAND power cuts' side in the device VM (run by vm/init as its
# ppcvm.script; tests/powercut/nand.bash boots it once per run). /home is
# UBIFS on UBI on the kernel's NAND simulator (mtd0, its geometry on the
# kernel command line); its contents live in the guest's memory, so every
# cut is followed by recovery in the same boot: unmount, detach, power back,
# attach, mount, check. Parameters on the kernel command line:
#   powercut.mode=sweep|random|faults
#       sweep:  the simulator's countdown (kernel-patches/nandsim-powercut.patch)
#               cuts the N-th program or erase from the start of a save, for
#               N = 1, 2, ... until a save ends without a cut, each without
#               and with a tear; then a cut at each phase of the save; at the
#               end an export loses a page on the chip and is downloaded
#       random: UBIFS's tst_recovery and UBI's tst_emulate_power_cut in turn,
#               while the editor saves one change after the other
#       faults: UBI's tst_emulate_io_failures and tst_emulate_bitflips on
#               (the simulator's own faults come on the command line); the
#               an export is published and downloaded, then the editor
#               saves; nothing is cut
#   powercut.rounds=N          random and faults: rounds
#   powercut.seed=N            random: the cuts' places
#   powercut.aged=1            fill and fragment the volume first
#   powercut.passes=P          sweep: P sweeps, one after the other
#   powercut.journal=DEVICE    the round journal (RoundJournal.h)
#   powercut.mount=OPTIONS     /home's mount options (default chk_data_crc: by
#                              default UBIFS hands back a data node whose page
#                              failed its ECC without checking its CRC)
#   powercut.save=PROGRAM powercut.download=PROGRAM powercut.check=PROGRAM
#                              powercut-flash-save, powercut-flash-download
#                              and powercut-check
# Console lines: those of ConsoleMessages.h; for each cut the check's lines,
# then "POWERCUT CUT MODE INDEX TEAR PHASE RETURNED FAILED VERDICT".
mode=sweep rounds=0 seed=0 aged=0 passes=1 journal= save= download= check=
mount_options=chk_data_crc
for word in $(cat /proc/cmdline); do
    case $word in
    powercut.mode=*) mode=${word#*=} ;;
    powercut.rounds=*) rounds=${word#*=} ;;
    powercut.seed=*) seed=${word#*=} ;;
    powercut.aged=*) aged=${word#*=} ;;
    powercut.passes=*) passes=${word#*=} ;;
    powercut.journal=*) journal=${word#*=} ;;
    powercut.save=*) save=${word#*=} ;;
    powercut.download=*) download=${word#*=} ;;
    powercut.check=*) check=${word#*=} ;;
    powercut.mount=*) mount_options=${word#*=} ;;
    esac
done

message() { sed -n "s/.*k$1Message\[\] = \"\(.*\)\";/\1/p" "$(dirname "$0")/ConsoleMessages.h"; }
FAULT=$(message Fault) SAVE=$(message Save) CUT=$(message Cut) DOWNLOAD=$(message Download)
fail() { echo "$FAULT $*"; echo "$(message CheckFail)"; exit 1; }

# The programs start once or twice a cut: from the guest's memory, not
# through the 9p share, they start several times faster.
cp "$save" /tmp/powercut-flash-save && cp "$download" /tmp/powercut-flash-download &&
    cp "$check" /tmp/powercut-check || fail "the programs cannot be copied into the guest's memory"
save=/tmp/powercut-flash-save download=/tmp/powercut-flash-download check=/tmp/powercut-check
debug=/sys/kernel/debug
nand=$debug/nandsim
mount -t debugfs debugfs $debug || fail "debugfs does not mount"
# The kernel's messages are read here, per cut, from its ring buffer: the
# console gets emergencies only.
dmesg -n 1
case $(cat /sys/class/mtd/mtd0/name) in "NAND simulator"*) ;; *) fail "mtd0 is not the NAND simulator" ;; esac
[ "$(cat /sys/class/mtd/mtd0/writesize):$(cat /sys/class/mtd/mtd0/erasesize)" = 2048:131072 ] ||
    fail "the simulated NAND has not 2 KiB pages in 128 KiB erase blocks"

# UBIFS's own checks, for every mount; UBI's are per attach.
for knob in chk_general chk_index chk_orphans chk_lprops chk_fs; do
    echo 1 >$debug/ubifs/$knob || fail "UBIFS has no $knob"
done
# UBI's emulated I/O failures from the first recovery on: the set-up (the
# volume, UBIFS's format, the first states) stands for a device as shipped.
attach() { # [faults]
    ubiattach -m 0 /dev/ubi_ctrl >/dev/null || return 1
    echo 1 >$debug/ubi/ubi0/chk_gen && echo 1 >$debug/ubi/ubi0/chk_io || return 1
    if [ "$mode" = faults ] && [ "$1" = faults ]; then
        echo 1 >$debug/ubi/ubi0/tst_emulate_io_failures && echo 1 >$debug/ubi/ubi0/tst_emulate_bitflips
    fi
}

# The kernel's messages since the last call that no cut explains: UBI's and
# UBIFS's errors and warnings after the power came back, and anything that
# shows a kernel bug at any time. While the power is off, UBI and UBIFS
# report the failing writes and turn read-only with a stack dump: expected.
# With faults on, UBI's errors are the faults' own: only a kernel bug counts.
kernel_faults() { # off|on
    dmesg -c >/tmp/kernel.log
    grep -c 'read_page: flipping bit' /tmp/kernel.log >>/tmp/bit-flips
    if [ "$1" = off ] || [ "$mode" = faults ]; then
        grep -E 'Oops|Kernel panic|BUG: |Unable to handle kernel|WARNING: CPU' /tmp/kernel.log
    else
        grep -E 'UBIFS error|UBIFS warning|ubi[0-9]+ error|ubi[0-9]+ warning|I/O error|Oops|Kernel panic|BUG: |Unable to handle kernel|WARNING: CPU' /tmp/kernel.log |
            grep -vE "$expected_after_cut${torn:+|$expected_after_tear}"
    fi
}
# Recovery from a cut reports what it finds and mends; these are its
# messages (fs/ubifs/recovery.c, drivers/mtd/ubi/attach.c), not faults;
# a torn page also fails its ECC when it is read (-74, EBADMSG; UBI then
# dumps the stack: not a fault by itself, the message before it tells).
expected_after_cut='recovery needed|recovery completed|corrupt empty space|corrupted PEB|bad EC header|bad VID header|PEB [0-9]+ contains corrupted|corruption|empty space starts'
expected_after_tear='ECC error|uncorrectable|error -74'
torn=

ubiattach -m 0 /dev/ubi_ctrl >/dev/null || fail "UBI does not attach to the NAND simulator"
ubimkvol -N home -m /dev/ubi0 >/dev/null || fail "no UBI volume on the NAND simulator"
ubidetach -d 0 /dev/ubi_ctrl >/dev/null
attach || fail "UBI does not attach again"
mount -t ubifs -o "$mount_options" ubi0:home /home || fail "/home (UBIFS on ubi0:home) does not mount"
"$save" --prepare || fail "the files' first states cannot be written"

# Aged: most erase blocks used and half of what they hold obsolete, so that
# saves need garbage collection, commits and new erase blocks.
if [ "$aged" = 1 ]; then
    mkdir /home/aged
    i=0
    while dd if=/dev/urandom of=/home/aged/$i bs=16k count=4 2>/dev/null; do
        i=$((i + 1))
        [ $((i * 64)) -lt 26000 ] || break
    done
    i=0
    for file in /home/aged/*; do
        [ $((i % 2)) = 0 ] && rm -f "$file"
        i=$((i + 1))
    done
    sync
    echo "aged: $(df -k /home | tail -n 1)"
fi

# After a cut (or none): unmount, detach, power back, attach, mount, check;
# prints the check's lines and the cut's verdict line.
# RESULT: the save program's "RETURNED FAILED PHASE"; PHASE none where it
# saw no cut of the simulator's power: a cut of UBI's or UBIFS's own knob
# shows in the kernel's log.
recover_and_check() { # MODE INDEX TEAR RESULT
    verdict=pass result=$4 torn= read_only=
    [ "$3" = 1 ] && torn=1
    umount /home 2>/dev/null || { sleep 1; umount /home; } || { echo "$FAULT /home does not unmount after the cut"; verdict=fail; }
    ubidetach -d 0 /dev/ubi_ctrl >/dev/null || { echo "$FAULT UBI does not detach after the cut"; verdict=fail; }
    faults=$(kernel_faults off)
    if [ "${result##* }" = none ] &&
        grep -qE 'Power cut emulated|emulating a power cut' /tmp/kernel.log; then
        result="${result% *} unknown"
    fi
    [ -e $nand/powercut_cut ] && echo 0 >$nand/powercut_cut
    if ! attach faults; then
        echo "$FAULT UBI does not attach after the cut"
        verdict=fail
    elif ! mount -t ubifs -o "$mount_options" ubi0:home /home; then
        echo "$FAULT /home does not mount after the cut"
        verdict=fail
    else
        # Out of spare blocks, UBI and with it /home are read-only: the
        # faults' last resort; after a cut, a fault.
        read_only=
        if grep -q '^ubi0:home /home ubifs ro' /proc/mounts; then
            if [ "$mode" = faults ]; then
                read_only=--read-only
            else
                echo "$FAULT /home is read-only after the cut"
                verdict=fail
            fi
        fi
        checked=$("$check" "$journal" $read_only) || {
            # Faults: the check's own save may meet the last failure the
            # flash can take; then /home is read-only and is checked as such.
            if [ "$mode" = faults ] && [ -z "$read_only" ] &&
                grep -q '^ubi0:home /home ubifs ro' /proc/mounts; then
                read_only=--read-only
                checked=$("$check" "$journal" $read_only) || verdict=fail
            else
                verdict=fail
            fi
        }
        echo "$checked"
    fi
    sync
    faults="$faults
$(kernel_faults on)"
    echo "$faults" | while IFS= read -r line; do
        [ -z "$line" ] || echo "$FAULT kernel: $line"
    done
    [ -z "$(echo "$faults" | tr -d '\n')" ] || verdict=fail
    [ -n "$result" ] || { echo "$FAULT the save program printed no result"; verdict=fail; }
    echo "$CUT $1 $2 $3 $result $verdict"
}

# The save program's result line: "RETURNED FAILED PHASE".
run_save() { # SWITCH SAVES [PHASE]
    "$save" "$journal" "$@" | sed -n "s/^$SAVE //p"
}

case $mode in
sweep)
    pass=1
    while [ $pass -le "$passes" ]; do
        for tear in 0 1; do
            n=1
            while [ $n -le 500 ]; do
                echo $tear >$nand/powercut_tear
                echo $n >$nand/powercut_countdown
                saved=$(run_save $nand/powercut_cut 1)
                cut=$(cat $nand/powercut_cut)
                echo 0 >$nand/powercut_countdown
                recover_and_check sweep $n $tear "$saved"
                # The save and the line after it ended before the countdown:
                # the window is done.
                [ "$cut" = 1 ] || break
                n=$((n + 1))
            done
        done
        for phase in begun written fsynced renamed dirsynced returned; do
            saved=$(run_save $nand/powercut_cut 1 $phase)
            recover_and_check phase 0 0 "$saved"
        done
        pass=$((pass + 1))
    done
    # A page of a published export loses its data, then a browser downloads
    # it; on this otherwise sound flash the page is the only fault.
    "$download" "$journal" "$seed" --lose-page
    recover_and_check download 0 0 "0 0 none"
    ;;
random)
    # seed: a small generator of our own (busybox's $RANDOM cannot be seeded).
    next() { seed=$(((seed * 1103515245 + 12345) % 2147483648)); echo $((seed / 65536)); }
    round=1
    while [ $round -le "$rounds" ]; do
        if [ $((round % 2)) = 1 ]; then
            # UBIFS: after a random delay the write in progress is torn and
            # every later write fails.
            echo 1 >$debug/ubifs/ubi0_0/tst_recovery
            kind=ubifs
        else
            # UBI: the power goes at its k-th header write.
            k=$(($(next) % 8 + 1))
            echo $k >$debug/ubi/ubi0/tst_emulate_power_cut_min
            echo $k >$debug/ubi/ubi0/tst_emulate_power_cut_max
            echo 3 >$debug/ubi/ubi0/tst_emulate_power_cut
            kind=ubi
        fi
        # tst_recovery cuts within a minute or within 10,000 writes
        # (fs/ubifs/debug.c): enough saves for either.
        saved=$(run_save - 3000)
        echo 0 >$debug/ubifs/ubi0_0/tst_recovery 2>/dev/null
        recover_and_check $kind $round 0 "$saved"
        round=$((round + 1))
    done
    ;;
faults)
    round=1
    while [ $round -le "$rounds" ]; do
        # The download first: a save that fails has turned /home read-only.
        "$download" "$journal" "$((seed + round))"
        saved=$(run_save - 100)
        recover_and_check faults $round 0 "$saved"
        # Worn out: nothing can be saved any more, and the files stay as the
        # last round left them (each round starts from their first state).
        [ -z "$read_only" ] || { echo "the flash is read-only after round $round"; break; }
        round=$((round + 1))
    done
    # The ring buffer may have dropped some: at least that many.
    echo "bit flips made by the simulator (4 bits at most, which BCH corrects): $(awk '{ n += $1 } END { print n + 0 }' /tmp/bit-flips) at least"
    ;;
esac
umount /home
ubidetach -d 0 /dev/ubi_ctrl >/dev/null
exit 0
