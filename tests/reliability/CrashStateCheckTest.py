#!/usr/bin/env python3
"""The two log checkers (DurabilityOrder.py, CrashStates.py) on a log shaped like a real run's and
on edited copies of it, each edit a fault a store could have: each fault must be named, and the
harmless edits (another process's calls splitting a line, a directory already there, a duplicated
descriptor, sync instead of fsync) must pass."""

import contextlib
import io
import os
import sys
import tempfile
import unittest
from dataclasses import dataclass

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import CrashStates  # noqa: E402
import DurabilityOrder  # noqa: E402

# A run at two modules, cut down to its file-system calls, with one logger started through
# vfork so that descriptors of two processes are in play.
RUN = """\
49 execve("/dev/shm/real/pre-update", ["/dev/shm/real/pre-update"], 0x7ffe /* 42 vars */) = 0
49 pipe2([3, 4], O_CLOEXEC) = 0
49 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x7f, stack_size=0x9000}, 88 <unfinished ...>
50 dup2(3, 0) = 0
50 execve("/bin/sh", ["sh", "-c", "logger -t pre-update -p daemon.i"...], 0x7ffc /* 42 vars */) = 0
49 <... clone3 resumed>) = 50
49 close(3) = 0
49 newfstatat(AT_FDCWD, "/var/meas", 0x7ffc, AT_SYMLINK_NOFOLLOW) = -1 ENOENT (No such file or directory)
49 mkdir("/var/meas", 0777) = 0
49 openat(AT_FDCWD, "/var", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 7
49 fsync(7) = 0
49 close(7) = 0
49 openat(AT_FDCWD, "/var/meas", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 7
49 flock(7, LOCK_EX|LOCK_NB) = 0
49 newfstatat(7, "energy.db", 0x7ffc, AT_SYMLINK_NOFOLLOW) = -1 ENOENT (No such file or directory)
49 openat(7, ".", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 8
49 getdents64(8, 0x55a1 /* 2 entries */, 32768) = 48
49 getdents64(8, 0x55a1 /* 0 entries */, 32768) = 0
49 close(8) = 0
49 openat(7, ".energy.db.new.49.891c993f9e0c0991", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 8
49 openat(AT_FDCWD, "/var/meas/.energy.db.new.49.891c993f9e0c0991", O_RDWR|O_CREAT|O_NOFOLLOW|O_CLOEXEC, 0644) = 9
49 pwrite64(9, "SQLite format 3\\0\\20\\0\\1\\1\\0@  \\0\\0\\0\\1"..., 4096, 0) = 4096
49 pwrite64(9, "\\r\\0\\0\\0\\0\\20\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0"..., 4096, 4096) = 4096
50 write(4, "INFO: DB Energy('/var/meas/energ"..., 65) = 65
49 pwrite64(9, "\\n\\0\\0\\0\\235\\6\\25\\0\\17\\360\\17\\340"..., 4096, 8192) = 4096
49 close(9) = 0
49 newfstatat(8, "", {st_mode=S_IFREG|0644, st_size=12288, ...}, AT_EMPTY_PATH) = 0
49 newfstatat(7, ".energy.db.new.49.891c993f9e0c0991", {st_mode=S_IFREG|0644, st_size=12288, ...}, AT_SYMLINK_NOFOLLOW) = 0
49 fsync(8) = 0
49 renameat2(7, ".energy.db.new.49.891c993f9e0c0991", 7, "energy.db", RENAME_NOREPLACE) = 0
49 close(8) = 0
49 fsync(7) = 0
49 write(4, "INFO: Saved 315 energy counters "..., 38) = 38
49 close(7) = 0
49 exit_group(0) = ?
49 +++ exited with 0 +++
50 +++ exited with 0 +++
"""

STAT_MEAS = ('49 newfstatat(AT_FDCWD, "/var/meas", 0x7ffc, AT_SYMLINK_NOFOLLOW) = '
             "-1 ENOENT (No such file or directory)")
STAT_TARGET = ('49 newfstatat(7, "energy.db", 0x7ffc, AT_SYMLINK_NOFOLLOW) = '
               "-1 ENOENT (No such file or directory)")
FILE_SYNC = "49 fsync(8) = 0"
STAGING = ".energy.db.new.49.891c993f9e0c0991"
RENAME = f'49 renameat2(7, "{STAGING}", 7, "energy.db", RENAME_NOREPLACE) = 0'
DIRECTORY_SYNC = "49 fsync(7) = 0"  # the second one; the first syncs /var
CREATE = (f'49 openat(7, "{STAGING}", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 8')
LAST_WRITE = '49 pwrite64(9, "\\n\\0\\0\\0\\235\\6\\25\\0\\17\\360\\17\\340"..., 4096, 8192) = 4096'


def replace(old, new, occurrence=1):
    def edit(lines):
        hits = [i for i, line in enumerate(lines) if line == old]
        index = hits[occurrence - 1]
        return lines[:index] + new + lines[index + 1:]
    return edit


def swap(first, second):
    def edit(lines):
        a, b = lines.index(first), lines.index(second)
        lines = list(lines)
        lines[a], lines[b] = lines[b], lines[a]
        return lines
    return edit


def move_before(line, occurrence, anchor):
    def edit(lines):
        index = [i for i, text in enumerate(lines) if text == line][occurrence - 1]
        lines = lines[:index] + lines[index + 1:]
        at = lines.index(anchor)
        return lines[:at] + [line] + lines[at:]
    return edit


def drop_from(start, count):
    def edit(lines):
        index = lines.index(start)
        return lines[:index] + lines[index + count:]
    return edit


def found(stat_line, kind):
    """The stat call finds a file of that kind instead of nothing."""
    return replace(stat_line, [stat_line.replace("0x7ffc", f"{{st_mode={kind}|0755, ...}}")
                               .replace("-1 ENOENT (No such file or directory)", "0")])


def directory_there(lines):
    return drop_from('49 mkdir("/var/meas", 0777) = 0', 4)(found(STAT_MEAS, "S_IFDIR")(lines))


plain_rename = replace(RENAME, [f'49 renameat(7, "{STAGING}", 7, "energy.db") = 0'])


@dataclass
class Case:
    name: str
    edit: object = None
    order_fault: str = None  # text DurabilityOrder.py must report; None: it must pass
    crash_fault: str = None  # same for CrashStates.py
    unusable: bool = False  # both must refuse the log


CASES = [
    Case("as recorded"),
    Case("lines split by another process",
         edit=replace(FILE_SYNC, ["49 fsync(8 <unfinished ...>",
                                  '50 write(4, "x", 1) = 1',
                                  "49 <... fsync resumed>) = 0"])),
    Case("directory there before the run", edit=directory_there),
    Case("directory synced through a duplicate descriptor",
         edit=replace(DIRECTORY_SYNC, ["49 dup(7) = 9", "49 fsync(9) = 0"], occurrence=2)),
    Case("sync instead of the file's fsync", edit=replace(FILE_SYNC, ["49 sync() = 0"])),
    Case("rename before the file sync", edit=swap(FILE_SYNC, RENAME),
         order_fault="no fsync of new:/var/meas/.energy.db.new",
         crash_fault="exists but an unsynced write lost"),
    Case("no file sync", edit=replace(FILE_SYNC, []),
         order_fault="no fsync of new:/var/meas/.energy.db.new",
         crash_fault="exists but an unsynced write lost"),
    Case("file sync on a descriptor of another file",
         edit=replace(CREATE, ['49 openat(AT_FDCWD, "/var/log/other", O_RDONLY) = 8']),
         order_fault="no fsync of new:/var/meas/.energy.db.new",
         crash_fault="exists but an unsynced write lost"),
    Case("write after the file sync",
         edit=replace(FILE_SYNC, [FILE_SYNC, LAST_WRITE.replace("(9", "(8")
                                  .replace("8192", "12288")]),
         order_fault="no fsync of new:/var/meas/.energy.db.new",
         crash_fault="exists but an unsynced write lost"),
    Case("no directory sync after the rename",
         edit=replace(DIRECTORY_SYNC, [], occurrence=2),
         order_fault="no fsync of /var/meas between",
         crash_fault="missing after the run exited"),
    Case("directory synced before the rename only",
         edit=move_before(DIRECTORY_SYNC, 2, RENAME),
         order_fault="no fsync of /var/meas between",
         crash_fault="missing after the run exited"),
    Case("made directory not synced into /var",
         edit=replace(DIRECTORY_SYNC, [], occurrence=1),
         order_fault="no fsync of /var between",
         crash_fault="missing after the run exited"),
    Case("opened again under the final name",
         edit=replace("49 close(7) = 0", [
             '49 openat(AT_FDCWD, "/var/meas/energy.db", O_RDWR|O_NOFOLLOW|O_CLOEXEC) = 9',
             '49 pwrite64(9, "\\r\\0\\0\\0"..., 4096, 12288) = 4096',
             "49 close(9) = 0", "49 close(7) = 0"], occurrence=2),
         order_fault="openat /var/meas/energy.db uses the name",
         crash_fault="exists but"),
    Case("journal under the final name",
         edit=replace(FILE_SYNC, [
             '49 openat(AT_FDCWD, "/var/meas/energy.db-journal", '
             "O_RDWR|O_CREAT|O_NOFOLLOW|O_CLOEXEC, 0644) = 9",
             "49 close(9) = 0", FILE_SYNC]),
         order_fault="/var/meas/energy.db-journal uses the name"),
    Case("another file renamed onto the target",
         edit=replace(RENAME, ['49 renameat2(7, ".energy.db.new", 7, "energy.db", '
                               "RENAME_NOREPLACE) = 0"]),
         order_fault="not a staging file", crash_fault="is old:/var/meas/.energy.db.new, not"),
    Case("rename that may replace", edit=plain_rename,
         order_fault="is not a renameat2 with RENAME_NOREPLACE"),
    Case("rename over a file that was there",
         edit=lambda lines: plain_rename(found(STAT_TARGET, "S_IFREG")(directory_there(lines))),
         order_fault="is not a renameat2 with RENAME_NOREPLACE",
         crash_fault="is old:/var/meas/energy.db, not the published file"),
    Case("log ends before the process exits", edit=lambda lines: lines[:-3], unusable=True),
]


def run_checker(module, log_lines, directory):
    path = os.path.join(directory, "strace.txt")
    with open(path, "w", encoding="latin-1") as log:
        for number, line in enumerate(log_lines):
            pid, _, rest = line.partition(" ")
            log.write(f"{pid} 1797483374.{number:06d} {rest}\n")
    output = io.StringIO()
    with contextlib.redirect_stdout(output):
        status = module.main([path])
    return status, output.getvalue()


class CheckersOnEditedLogs(unittest.TestCase):
    def check(self, module, lines, fault, unusable):
        with tempfile.TemporaryDirectory() as directory:
            status, output = run_checker(module, lines, directory)
        if unusable:
            self.assertEqual(status, 2, output)
        elif fault is None:
            self.assertEqual(status, 0, output)
        else:
            self.assertEqual(status, 1, output)
            self.assertIn(fault, output)

    def test_each_fault_is_named_and_harmless_edits_pass(self):
        base = RUN.splitlines()
        for case in CASES:
            lines = case.edit(base) if case.edit else base
            if case.edit:
                self.assertNotEqual(lines, base, f"{case.name}: the edit changed nothing")
            with self.subTest(case.name, checker="order"):
                self.check(DurabilityOrder, lines, case.order_fault, case.unusable)
            with self.subTest(case.name, checker="crash states"):
                self.check(CrashStates, lines, case.crash_fault, case.unusable)


if __name__ == "__main__":
    unittest.main()
