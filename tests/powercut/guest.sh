# The power-cut harness's side in the device VM (run by vm/init as its
# ppcvm.script). Its parameters come on the kernel command line, as vm/init
# takes its own:
#   powercut.fs=ext4|ubifs     what /home is: ext4 on /dev/vda, or UBIFS on
#                              UBI on the flash (phram over an ivshmem window)
#   powercut.mount=OPTIONS     ext4's mount options (default: none)
#   powercut.flash=BYTES,ERASE the flash's size and erase block (ubifs)
#   powercut.journal=DEVICE[@OFFSET]  the round journal (RoundJournal.h)
#   powercut.journal_sectors=N the journal disk's size, checked (optional)
#   powercut.check=PROGRAM     the checker, run first (optional)
#   powercut.workload=PROGRAM  the workload, run next (optional)
#   powercut.seed=N powercut.seconds=N powercut.phase=PHASE  the workload's
#                              (phase: where its editor stops for the cut)
#   powercut.probe=PROGRAM     the disk model's probe, run on /dev/vda instead
#   powercut.flash_probe=TEXT  the flash model's probe: TEXT written to the
#                              flash (powercut.flash gives it), instead
# Console lines: those of ConsoleMessages.h.
fs=ext4 mount_options= flash= journal= journal_sectors= check= workload= seed=0 seconds=120 phase= probe= flash_probe=
for word in $(cat /proc/cmdline); do
    case $word in
    powercut.fs=*) fs=${word#*=} ;;
    powercut.mount=*) mount_options=${word#*=} ;;
    powercut.flash=*) flash=${word#*=} ;;
    powercut.journal=*) journal=${word#*=} ;;
    powercut.journal_sectors=*) journal_sectors=${word#*=} ;;
    powercut.check=*) check=${word#*=} ;;
    powercut.workload=*) workload=${word#*=} ;;
    powercut.seed=*) seed=${word#*=} ;;
    powercut.seconds=*) seconds=${word#*=} ;;
    powercut.phase=*) phase=${word#*=} ;;
    powercut.probe=*) probe=${word#*=} ;;
    powercut.flash_probe=*) flash_probe=${word#*=} ;;
    esac
done

# The console lines, as ConsoleMessages.h spells them (the checkout is
# mounted at its own path).
message() { sed -n "s/.*k$1Message\[\] = \"\(.*\)\";/\1/p" "$(dirname "$0")/ConsoleMessages.h"; }
fail() { echo "$(message Fault) $*"; echo "$(message CheckFail)"; exit 1; }

# BAR 2 of the ivshmem device (1af4:1110) as an MTD device named "flash"
# through phram; sets flash_mtd to its number (the NAND simulator, built
# in, is mtd0).
map_flash() { # SIZE ERASE
    for device in /sys/bus/pci/devices/*; do
        [ "$(cat $device/vendor):$(cat $device/device)" = 0x1af4:0x1110 ] || continue
        set -- $(sed -n 3p $device/resource) $1 $2
        echo "flash,$(($1)),$4,$5" >/sys/module/phram/parameters/phram
        for mtd in /sys/class/mtd/mtd*; do
            case $mtd in *ro) continue ;; esac
            [ -f $mtd/name ] && [ "$(cat $mtd/name)" = flash ] || continue
            flash_mtd=${mtd##*/mtd}
            return
        done
    done
    return 1
}

# The probes of the model (rounds.bash): a disk write flushed and one not,
# or a flash write, then the cut.
if [ -n "$probe" ]; then
    exec "$probe" /dev/vda
fi
if [ -n "$flash_probe" ]; then
    map_flash ${flash%,*} ${flash#*,} || fail "the flash is not there"
    printf '%s' "$flash_probe" | dd of=/dev/mtd$flash_mtd bs=64k seek=1 conv=notrunc 2>/dev/null &&
        message ProbeWritten
    exec sleep 600
fi

if [ -n "$journal_sectors" ]; then
    disk=${journal#/dev/}
    [ "$(cat /sys/block/${disk%@*}/size)" = "$journal_sectors" ] || fail "the journal disk is not $journal"
fi
if [ "$fs" = ext4 ]; then
    mount -t ext4 ${mount_options:+-o "$mount_options"} /dev/vda /home ||
        fail "/home (ext4 on /dev/vda, options ${mount_options:-none}) does not mount"
else
    map_flash ${flash%,*} ${flash#*,} || fail "the flash is not there"
    ubiattach -m $flash_mtd /dev/ubi_ctrl >/dev/null || fail "UBI does not attach to the flash"
    mount -t ubifs ubi0:home /home || fail "/home (UBIFS on ubi0:home) does not mount"
fi
message Mounted
[ -z "$check" ] || "$check" "$journal"
[ -z "$workload" ] || "$workload" "$journal" "$seed" "$seconds" $phase
# A device program that the workload's end cut short of its activity's wait
# may still hold /home for a moment.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    umount /home 2>/dev/null && exit 0
    sleep 0.5
done
fail "/home stays busy after the workload"
