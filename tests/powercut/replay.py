#!/usr/bin/env python3
"""Crash states of the device's disk, replayed from a record of its writes.

    tests/powercut/replay.py [--fs ext4] [--mount OPTIONS] [--states N]
                             [--seed S] [--mutant PATCH] [--seconds S]

The device VM runs the power-cut workload on ext4 while qemu's blklogwrites
driver records every write and flush that reaches its disk (a log in
dm-log-writes' format). The workload's round journal lives on the same disk,
past the end of the file system, so the log also says, at every write, which
changes had begun and returned and in which phase the editor's save was.

From the log and the disk as it was before the boot, the replayer builds the
states a power cut may leave on a disk with a volatile write cache: the disk
at a flush (everything written before it, nothing after), and the disk at a
flush plus a random subset of the writes made after it and before the
moment of the cut (a cache may have written out any of them), the last of
them possibly torn (only its first blocks written). The writes are kept in
the order they were made: a cache holds the newest data of a sector, and the
order of writes to different sectors does not change the state. The moments
are chosen per phase: at each flush, and just after the editor's save enters
each of its phases (begun, written, fsynced, renamed, dirsynced, returned).

Each state is checked without booting: its journal replayed on a copy
(e2fsck -p, which stops on damage that needs more than the journal and the
orphan list), e2fsck -fn clean, the files of /home read out with debugfs and
checked by powercut-state-check (the checker of the rounds, built for the
build machine) against the round journal as of the cut's moment.

Prints a coverage table (phase x file system: states, passed, failed), the
states per minute, and as last line "N passed, N failed"; exits 0 when every
state passed, 1 when some failed, 3 when the harness could not run.
"""

import argparse
import bisect
import concurrent.futures
import mmap
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

import messages

REPOSITORY = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
GUEST_SCRIPT = os.path.join(REPOSITORY, "tests", "powercut", "guest.sh")
PHASES = ["begun", "written", "fsynced", "renamed", "dirsynced", "returned"]
FS_MIB = 32
JOURNAL_OFFSET = FS_MIB << 20
JOURNAL_SLOTS = 4  # publisher, editor, two browsers (RoundJournal.h)
SLOT = 512
# A write is torn at a file system block's boundary: the device writes a
# 4 KiB block whole. (Torn inside one, ext4's own superblock, 1 KiB across
# two sectors, can lose its checksum: no fault of the save.)
TEAR_UNIT = 4096
HOME_FILES = ["curr_sys_info.xml", "device_settings.xml", "debugLog.txt"]

LOG_MAGIC = 0x6A736677736872
FLAG_FLUSH, FLAG_FUA, FLAG_DISCARD, FLAG_MARK = 1, 2, 4, 8


class HarnessError(Exception):
    pass


def say(text):
    print(f"powercut: {text}", file=sys.stderr, flush=True)


# --- the write log ----------------------------------------------------------


class Entry:
    __slots__ = ("offset", "length", "flags", "data_at")

    def __init__(self, offset, length, flags, data_at):
        self.offset, self.length, self.flags, self.data_at = offset, length, flags, data_at

    @property
    def flush(self):
        return bool(self.flags & FLAG_FLUSH)


def read_log(path):
    """The log's entries in order, and the mapped log their data lies in."""
    with open(path, "rb") as file:
        log = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    magic, version, count, sector = struct.unpack_from("<QQQI", log, 0)
    if magic != LOG_MAGIC or version != 1:
        raise HarnessError(f"{path} is no write log (magic {magic:#x}, version {version})")
    entries = []
    at = sector
    for _ in range(count):
        disk_sector, sectors, flags, _data_length = struct.unpack_from("<QQQQ", log, at)
        at += sector
        data_at = at
        if flags & (FLAG_DISCARD | FLAG_MARK) == 0:
            at += sectors * sector
        entries.append(Entry(disk_sector * sector, sectors * sector, flags, data_at))
    return log, entries, sector


# --- what the journal said when -------------------------------------------


def slot_text(log, entry, slot):
    start = entry.data_at + slot * SLOT + JOURNAL_OFFSET - entry.offset
    return bytes(log[start:start + SLOT])


def journal_timeline(log, entries):
    """For each entry index, the journal's slots as of just after it (a list
    shared between indices until a journal write changes it), and the
    indices at which the editor's save entered a phase."""
    slots = [bytes(SLOT)] * JOURNAL_SLOTS
    timeline = []
    phase_marks = []
    for index, entry in enumerate(entries):
        if not entry.flush and entry.offset >= JOURNAL_OFFSET and entry.length:
            slots = list(slots)
            for slot in range(JOURNAL_SLOTS):
                at = JOURNAL_OFFSET + slot * SLOT
                if entry.offset <= at < entry.offset + entry.length:
                    slots[slot] = slot_text(log, entry, slot)
                    if slot == 1:
                        words = slots[1].split(b"\0")[0].split()
                        if len(words) >= 3 and words[0] != b"0":
                            phase_marks.append((index, words[2].decode()))
        timeline.append(slots)
    return timeline, phase_marks


# --- states -----------------------------------------------------------------


class State:
    """The disk after entries[0..prefix) (prefix just after a flush), plus
    the writes at the indices in kept, the last of them cut to torn bytes
    when torn is set; the journal as of just after entry moment."""

    __slots__ = ("prefix", "kept", "torn", "moment", "phase", "kind")

    def __init__(self, prefix, kept, torn, moment, phase, kind):
        self.prefix, self.kept, self.torn = prefix, kept, torn
        self.moment, self.phase, self.kind = moment, phase, kind


def choose_states(entries, phase_marks, count, rng):
    """count states: a quarter at flushes, the rest at the save's phases,
    as evenly as the recording allows, each as the disk at the last flush,
    a random subset of the writes since, or such a subset with its last
    write torn."""
    # Before its journal's first record the workload was writing the files'
    # first states: no state of a round yet.
    start = next((i for i, e in enumerate(entries)
                  if not e.flush and e.length and e.offset >= JOURNAL_OFFSET), None)
    if start is None:
        raise HarnessError("the write log holds no record of the round journal")
    flushes = [i for i, e in enumerate(entries) if e.flush]
    if not any(i > start for i in flushes):
        raise HarnessError("the write log holds no flush after the workload started")
    disk_writes = [i for i, e in enumerate(entries)
                   if not e.flush and e.length and e.offset < JOURNAL_OFFSET]

    def last_flush_before(index):
        at = bisect.bisect_left(flushes, index)
        return flushes[at - 1] + 1 if at else 0

    def variant(moment, phase, kind_hint):
        prefix = last_flush_before(moment + 1)
        since = disk_writes[bisect.bisect_left(disk_writes, prefix):
                            bisect.bisect_right(disk_writes, moment)]
        kind = kind_hint
        if kind != "flush" and not since:
            kind = "flush"
        if kind == "flush":
            return State(prefix, [], 0, moment, phase, "flush")
        kept = sorted(rng.sample(since, rng.randint(1, len(since))))
        if kind == "torn" and entries[kept[-1]].length > TEAR_UNIT:
            units = entries[kept[-1]].length // TEAR_UNIT
            return State(prefix, kept, TEAR_UNIT * rng.randint(1, units - 1), moment, phase, "torn")
        return State(prefix, kept, 0, moment, phase, "subset")

    editor_phase = {}
    phase = "none"
    marks = dict(phase_marks)
    for index in range(len(entries)):
        phase = marks.get(index, phase)
        editor_phase[index] = phase
    states = []
    # The disk at every flush, while the budget allows; the cut's moment is
    # just before the next flush.
    picks = [i for i in flushes if i > start]
    at_flushes = max(1, count // 4)
    if len(picks) > at_flushes:
        picks = sorted(rng.sample(picks, at_flushes))
    for flush in picks:
        after = bisect.bisect_right(flushes, flush)
        moment = flushes[after] - 1 if after < len(flushes) else len(entries) - 1
        states.append(State(flush + 1, [], 0, moment, editor_phase[moment], "flush"))
    by_phase = {p: [i for i, name in phase_marks if name == p and i >= start] for p in PHASES}
    present = [p for p in PHASES if by_phase[p]]
    if not present:
        raise HarnessError("the recording shows no phase of a save (did the workload run?)")
    remaining = count - len(states)
    for n in range(remaining):
        name = present[n % len(present)]
        moment = rng.choice(by_phase[name])
        states.append(variant(moment, name, rng.choice(["flush", "subset", "subset", "torn"])))
    return states


def apply(image, log, entry, length=None):
    length = entry.length if length is None else length
    image.seek(entry.offset)
    image.write(log[entry.data_at:entry.data_at + length])


def journal_bytes(log, entries, timeline, moment):
    return b"".join(timeline[moment])


# --- checking one state -----------------------------------------------------


class Checker:
    """One powercut-state-check process per worker thread."""

    def __init__(self, program, scratch):
        # In the sandbox: a damaged file it loads is logged to the device's
        # /home/debugLog.txt, which must not be the build machine's.
        sandbox = os.path.join(REPOSITORY, "scripts", "sandbox")
        self.process = subprocess.Popen([sandbox, program, scratch], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def check(self, journal, root):
        self.process.stdin.write(f"{journal} {root}\n")
        self.process.stdin.flush()
        faults, progress = [], ""
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise HarnessError("powercut-state-check ended")
            line = line.rstrip("\n")
            if line.startswith(messages.JOURNAL + " "):
                progress = line[len(messages.JOURNAL) + 1:]
            elif line.startswith(messages.FAULT + " "):
                faults.append(line[len(messages.FAULT) + 1:])
            elif line in (messages.CHECK_PASS, messages.CHECK_FAIL):
                return faults, progress

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", **options)


def check_state(image, journal, folder, checker):
    """The faults of the state in image: the file system's and the files'."""
    fsck = run(["e2fsck", "-p", image])
    if fsck.returncode not in (0, 1):
        return [f"e2fsck -p (journal replay) finds damage: {fsck.stdout.strip()[-300:]}"], ""
    clean = run(["e2fsck", "-fn", image])
    if clean.returncode != 0:
        return [f"e2fsck -fn finds errors after the journal replay: "
                f"{clean.stdout.strip()[-300:]}"], ""
    commands = folder + ".debugfs"
    with open(commands, "w") as file:
        file.writelines(f"dump /{name} {folder}/{name}\n" for name in HOME_FILES)
    run(["debugfs", "-f", commands, image])
    os.unlink(commands)
    return checker.check(journal, folder)


# --- recording ---------------------------------------------------------------


def record(work, programs, mount, seed, seconds):
    """Boots the VM on a fresh ext4 disk with the write log on; returns the
    disk before the boot and the log."""
    disk = os.path.join(work, "disk.img")
    base = os.path.join(work, "base.img")
    log = os.path.join(work, "writes.log")
    with open(disk, "wb") as file:
        file.truncate(JOURNAL_OFFSET + JOURNAL_SLOTS * SLOT + (1 << 20))
    made = run(["mkfs.ext4", "-q", "-F", "-b", "4096", "-L", "home",
                "-E", "lazy_itable_init=0,lazy_journal_init=0", disk, f"{FS_MIB * 256}"])
    if made.returncode != 0:
        raise HarnessError(f"mkfs.ext4: {made.stdout}")
    shutil.copyfile(disk, base)
    open(log, "wb").close()
    arguments = [
        "-blockdev", f"driver=file,node-name=homefile,filename={disk},"
                     "cache.direct=off,cache.no-flush=off",
        "-blockdev", f"driver=file,node-name=logfile,filename={log}",
        "-blockdev", "driver=blklogwrites,node-name=home,file=homefile,log=logfile,"
                     "log-super-update-interval=1",
        "-device", "virtio-blk-pci,drive=home,write-cache=on",
    ]
    kernel = (f"exportcgi.powercut powercut.fs=ext4 powercut.journal=/dev/vda@{JOURNAL_OFFSET} "
              f"powercut.workload={programs['workload']} powercut.seed={seed} "
              f"powercut.seconds={seconds}")
    if mount:
        kernel += f" powercut.mount={mount}"
    environment = dict(os.environ, PPC_VM_KERNEL_ARGS=kernel, PPC_VM_TIMEOUT="300")
    console = run([os.path.join(REPOSITORY, "scripts", "ppc-vm"), "script", GUEST_SCRIPT, "--"]
                  + arguments, env=environment)
    with open(os.path.join(work, "record.console"), "w") as file:
        file.write(console.stdout)
    faults = [line for line in console.stdout.splitlines()
              if line.startswith(messages.WORKLOAD_FAILED) or line.startswith(messages.FAULT)
              or messages.kernel_fault(line)]
    if messages.WORKLOAD_RUNNING not in console.stdout:
        faults.append("the workload did not start")
    if console.returncode != 0 and not faults:
        faults.append(f"the guest script ended with status {console.returncode}")
    if faults:
        raise HarnessError(f"the recorded workload did not run cleanly ({faults[0]}; "
                           f"console: {work}/record.console)")
    # Every entry applied to the base must give the disk as qemu left it.
    mapped, entries, _ = read_log(log)
    replayed = os.path.join(work, "replayed.img")
    shutil.copyfile(base, replayed)
    with open(replayed, "r+b") as image:
        for entry in entries:
            if not entry.flush and entry.length:
                apply(image, mapped, entry)
    if run(["cmp", "-s", replayed, disk]).returncode != 0:
        raise HarnessError("the write log replayed on the first disk does not give the last one")
    os.unlink(replayed)
    return base, log


# --- the run -----------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fs", default="ext4")
    parser.add_argument("--mount", default="")
    parser.add_argument("--states", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 1000000)
    parser.add_argument("--mutant", default="")
    parser.add_argument("--seconds", type=int, default=8,
                        help="workload seconds per recording")
    parser.add_argument("--states-per-recording", type=int, default=5000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--work", default="",
                        help="folder for the recordings (default: one per run kind in build/powercut)")
    options = parser.parse_args()
    if options.fs != "ext4":
        say(f"replay is for ext4 (its write log is a block device's); {options.fs}: use the rounds")
        return 3
    if options.states < 1:
        parser.error("--states must be at least 1")
    try:
        return replay(options)
    except HarnessError as error:
        say(str(error))
        return 3


def build_programs(mutant):
    result = run([os.path.join(REPOSITORY, "tests", "powercut", "programs.bash")]
                 + ([mutant] if mutant else []))
    if result.returncode != 0:
        raise HarnessError(f"the programs do not build: {result.stdout.strip()[-2000:]}")
    return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)


def replay(options):
    programs = build_programs(options.mutant)
    name = "ext4" + (f"({options.mount})" if options.mount else "")
    suffix = (f"-{options.mount.replace('=', '_').replace(',', '_')}" if options.mount else "") + (
        f"-{os.path.basename(options.mutant)[:-6]}" if options.mutant else "")
    work = options.work or os.path.join(REPOSITORY, "build", "powercut", f"replay-ext4{suffix}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    say(f"seed {options.seed}, {options.states} states on {name}"
        + (f", mutant {options.mutant}" if options.mutant else ""))
    rng = random.Random(options.seed)
    scratch = tempfile.mkdtemp(prefix="powercut-replay-", dir="/dev/shm")
    coverage = {}
    failures = []
    checked = 0
    started = time.monotonic()
    checkers = {}
    lock = threading.Lock()

    def checker():
        thread = threading.get_ident()
        with lock:
            if thread not in checkers:
                folder = tempfile.mkdtemp(dir=scratch)
                checkers[thread] = (Checker(programs["state_check"], folder), folder)
            return checkers[thread]

    def check(job):
        state, image, journal = job
        own, folder = checker()
        home = tempfile.mkdtemp(dir=folder)
        try:
            faults, progress = check_state(image, journal, home, own)
        finally:
            shutil.rmtree(home, ignore_errors=True)
            os.unlink(image)
            os.unlink(journal)
        return state, faults, progress

    try:
        recordings = -(-options.states // options.states_per_recording)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            for recording in range(recordings):
                count = min(options.states_per_recording, options.states - checked)
                folder = os.path.join(work, f"recording-{recording}")
                os.makedirs(folder)
                recording_seed = options.seed * 1000 + recording
                clock = time.monotonic()
                base, log_path = record(folder, programs, options.mount, recording_seed,
                                        options.seconds)
                log, entries, _ = read_log(log_path)
                timeline, phase_marks = journal_timeline(log, entries)
                states = choose_states(entries, phase_marks, count, rng)
                say(f"recording {recording} (seed {recording_seed}): {len(entries)} writes "
                    f"and flushes, {len(phase_marks)} phase marks, "
                    f"{time.monotonic() - clock:.0f} s; checking {len(states)} states")
                states.sort(key=lambda s: s.prefix)
                prefix_image = os.path.join(scratch, "prefix.img")
                shutil.copyfile(base, prefix_image)
                applied = 0
                pending = []
                with open(prefix_image, "r+b") as prefix:
                    for number, state in enumerate(states):
                        while applied < state.prefix:
                            entry = entries[applied]
                            if not entry.flush and entry.length and entry.offset < JOURNAL_OFFSET:
                                apply(prefix, log, entry)
                            applied += 1
                        prefix.flush()
                        image = os.path.join(scratch, f"state-{number}.img")
                        shutil.copyfile(prefix_image, image)
                        with open(image, "r+b") as copy:
                            for index in state.kept:
                                torn = state.torn if index == state.kept[-1] and state.torn else None
                                apply(copy, log, entries[index], torn)
                            copy.truncate(JOURNAL_OFFSET)
                        journal = os.path.join(scratch, f"state-{number}.journal")
                        with open(journal, "wb") as file:
                            file.write(journal_bytes(log, entries, timeline, state.moment))
                        pending.append(pool.submit(check, (state, image, journal)))
                        # Few states on disk at once.
                        while len(pending) > 2 * options.jobs:
                            checked += settle(pending.pop(0), name, coverage, failures, work)
                    while pending:
                        checked += settle(pending.pop(0), name, coverage, failures, work)
                os.unlink(prefix_image)
                elapsed = time.monotonic() - started
                say(f"{checked} states checked ({len(failures)} failed) in {elapsed:.0f} s: "
                    f"{checked * 60 / max(elapsed, 1e-9):.0f} states per minute")
    finally:
        for own, _ in checkers.values():
            own.close()
        shutil.rmtree(scratch, ignore_errors=True)

    elapsed = time.monotonic() - started
    print_coverage(coverage)
    for state, faults, progress in failures[:20]:
        print(f"failed: {state.kind} at entry {state.moment}, editor phase {state.phase} "
              f"({progress}): {'; '.join(faults)}")
    if len(failures) > 20:
        print(f"... and {len(failures) - 20} more failed states")
    print(f"{checked * 60 / max(elapsed, 1e-9):.0f} states per minute "
          f"({checked} states in {elapsed:.0f} s, recordings included, {options.jobs} jobs)")
    passed = checked - len(failures)
    print(f"{passed} passed, {len(failures)} failed")
    return 0 if not failures else 1


def settle(future, name, coverage, failures, work):
    state, faults, progress = future.result()
    row = coverage.setdefault((name, state.phase, state.kind), [0, 0])
    row[0 if not faults else 1] += 1
    if faults:
        failures.append((state, faults, progress))
    return 1


def print_coverage(coverage):
    print(f"{'file system':<28} {'phase':<10} {'state':<9} {'states':>7} {'passed':>7} {'failed':>7}")
    order = {p: n for n, p in enumerate(["none"] + PHASES)}
    for (name, phase, kind), (good, bad) in sorted(
            coverage.items(), key=lambda item: (item[0][0], order.get(item[0][1], 99), item[0][2])):
        print(f"{name:<28} {phase:<10} {kind:<9} {good + bad:>7} {good:>7} {bad:>7}")


if __name__ == "__main__":
    sys.exit(main())
