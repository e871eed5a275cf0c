#!/usr/bin/env python3
"""The order in which one run made its database durable, from an strace log (DurabilityTrace.py):
- the staging file (a name of the run's own: .<name>.new.<pid>.<hex> beside the target) is
  fsynced after its last write, and the no-replace renameat2 onto the target follows that fsync;
- the target's directory is fsynced after the rename and before the traced process exits;
- each directory on the way that the run made is fsynced into its parent before the rename;
- nothing opens or otherwise names the target, or SQLite's side files under the target's name,
  but that rename.

usage: DurabilityOrder.py [--target PATH] [--staging REGEX] [--cwd DIR] TRACE
exit status: 0 in order, 1 a step missing or out of order (listed), 2 the log cannot be used
"""

import argparse
import os
import re
import sys

from DurabilityTrace import TraceError, chain_of, parent_of, read_trace


def first(events, wanted, after, before):
    return next((i for i in range(after + 1, min(before, len(events))) if wanted(events[i])), None)


def syncs(obj):
    return lambda e: e.kind == "sync-all" or (e.kind == "sync" and e.target == obj)


class OrderCheck:
    def __init__(self, replay, target, staging):
        self.events = replay.events
        self.main_pid = replay.main_pid
        self.target = target
        self.staging = staging
        self.passed = []
        self.faults = []

    def line(self, index):
        return "the end of the log" if index is None else str(self.events[index])

    def expect(self, condition, good, bad):
        (self.passed if condition else self.faults).append(good if condition else bad)
        return condition

    def run(self):
        end = next((i for i, e in enumerate(self.events)
                    if e.kind == "exit" and e.pid == self.main_pid), None)
        if end is None:
            raise TraceError("the log does not show the traced process exit")
        renames = [i for i, e in enumerate(self.events)
                   if e.kind == "entry" and e.call.startswith("rename") and e.path == self.target]
        self.named_only_by(renames)
        if not self.expect(len(renames) == 1, "one rename onto the target",
                           f"{len(renames)} renames onto {self.target}, not one"):
            return
        rename = renames[0]
        self.rename_kind(rename)
        self.file_synced_before(rename)
        self.directory_synced_between(rename, end)
        self.made_directories_synced_before(rename)

    def rename_kind(self, rename):
        event = self.events[rename]
        source = next((p for p, v in event.changes if v is None), None)
        self.expect(event.call == "renameat2" and "RENAME_NOREPLACE" in event.flags,
                    f"no-replace rename at {event}",
                    f"{event} is not a renameat2 with RENAME_NOREPLACE")
        self.expect(re.fullmatch(self.staging, source or "") is not None, f"renamed from {source}",
                    f"{event} renames {source}, not a staging file ({self.staging})")

    def file_synced_before(self, rename):
        published = dict(self.events[rename].changes)[self.target]
        writes = [i for i, e in enumerate(self.events)
                  if e.kind == "write" and e.target == published]
        if not self.expect(bool(writes), f"{len(writes)} writes to {published}",
                           f"no write to the published {published}"):
            return
        last = writes[-1]
        if not self.expect(last < rename, f"last write at {self.line(last)}",
                           f"{self.line(last)} writes the file after {self.line(rename)}"):
            return
        sync = first(self.events, syncs(published), last, rename)
        self.expect(sync is not None,
                    f"file synced at {self.line(sync)}, after its last write, before the rename",
                    f"no fsync of {published} between its last write at {self.line(last)} "
                    f"and {self.line(rename)}")

    def directory_synced_between(self, rename, end):
        directory = parent_of(self.target)
        sync = first(self.events, syncs(f"dir:{directory}"), rename, end)
        self.expect(sync is not None,
                    f"{directory} synced at {self.line(sync)}, before {self.line(end)}",
                    f"no fsync of {directory} between {self.line(rename)} and {self.line(end)}")

    def made_directories_synced_before(self, rename):
        for directory in chain_of(parent_of(self.target)):
            for made, event in enumerate(self.events):
                if event.kind == "entry" and (directory, f"dir:{directory}") in event.changes:
                    parent = parent_of(directory)
                    sync = first(self.events, syncs(f"dir:{parent}"), made, rename)
                    self.expect(sync is not None,
                                f"{parent} synced at {self.line(sync)} after {event}",
                                f"no fsync of {parent} between {event} and {self.line(rename)}")

    def named_only_by(self, renames):
        names = {self.target + suffix for suffix in ("", "-journal", "-wal", "-shm")}
        users = {}
        for i, e in enumerate(self.events):
            if i not in renames and (e.path in names or any(p in names for p, _ in e.changes)):
                users.setdefault(e.line, i)
        self.expect(not users, "the target and its side files named only by the rename",
                    "; ".join(f"{self.line(i)} uses the name" for i in list(users.values())[:5]))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", default="/var/meas/energy.db")
    parser.add_argument("--staging", help="the staging file's path as a regular expression; "
                        "default: .<name>.new.<pid>.<hex> next to the target")
    parser.add_argument("--cwd", default="/")
    parser.add_argument("trace")
    options = parser.parse_args(argv)
    staging = options.staging or re.escape(os.path.join(
        parent_of(options.target), "." + os.path.basename(options.target) + ".new.")) + \
        r"[0-9]+\.[0-9a-f]+"
    try:
        check = OrderCheck(read_trace(options.trace, options.cwd), options.target, staging)
        check.run()
    except (TraceError, OSError) as error:
        print(f"unusable log: {error}")
        return 2
    for good in check.passed:
        print("ok:", good)
    for fault in check.faults:
        print("FAULT:", fault)
    return 1 if check.faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
