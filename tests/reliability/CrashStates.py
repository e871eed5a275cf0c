#!/usr/bin/env python3
"""Every state a power cut could leave, from an strace log of one run (see DurabilityTrace.py),
modelled the way crash-consistency checkers such as ALICE model a file system: the cut may come
after any prefix of the calls; of what that prefix did, a change to a directory entry is surely on
disk only once that directory was fsynced after it, a file's data only once that file was (or
after sync), and every other change may each be lost or kept.

Checked: in no such state does the target name exist with anything but the complete, final
content of the file the run published there; and once the run's process has exited, the target is
there with that content in every state.

Three reductions keep the enumeration exhaustive and small:
- A cut between two calls that touch neither the target's chain, nor a file ever published there,
  nor a sync, leaves what the cut after the earlier of them leaves: only cuts after relevant calls
  are taken.
- Only changes to names on the target's chain (the target and the directories above it) are
  enumerated; a change to any other name cannot alter what the target resolves to. A kept change
  binds the name to the object the run bound it to even if the change that gave the object its
  earlier name was lost: a superset of the states a real file system can reach.
- A file's data writes are grouped per file: its content is final only if every write of the run
  is in the prefix and kept, so "all kept" and "one or more lost" are the outcomes that differ.

usage: CrashStates.py [--target PATH] [--cwd DIR] [--list] TRACE
exit status: 0 no bad state, 1 bad states (listed), 2 the log cannot be used
"""

import argparse
import itertools
import sys
from dataclasses import dataclass, field

from DurabilityTrace import UNKNOWN, TraceError, chain_of, parent_of, read_trace

NEVER = float("inf")
ENUMERATION_LIMIT = 16  # free entry changes at one cut; 2**16 subsets


@dataclass
class Op:
    event: object
    kind: str  # entry, write, sync, sync-all, exit
    target: str = None
    changes: tuple = ()
    durable_at: float = NEVER  # index of the op after which it is surely on disk


class Model:
    def __init__(self, replay, target):
        self.target = target
        self.chain = chain_of(target)
        self.final = replay.names.get(target, UNKNOWN)
        self.ops = self._relevant_ops(replay)
        self._mark_durability()
        self.initial = {path: self._initial(replay, path) for path in self.chain}
        self.exit_index = next(
            (i for i, op in enumerate(self.ops) if op.kind == "exit"), None)

    def _relevant_ops(self, replay):
        bound_objects = {value for e in replay.events if e.kind == "entry"
                         for path, value in e.changes if path == self.target and value}
        ops = []
        for event in replay.events:
            if event.kind == "entry":
                changes = tuple((p, v) for p, v in event.changes if p in self.chain)
                if changes:
                    ops.append(Op(event, "entry", changes=changes))
            elif event.kind == "write" and event.target in bound_objects:
                ops.append(Op(event, "write", target=event.target))
            elif event.kind == "sync":
                ops.append(Op(event, "sync", target=event.target))
            elif event.kind == "sync-all":
                ops.append(Op(event, "sync-all"))
            elif event.kind == "exit" and event.pid == replay.main_pid:
                ops.append(Op(event, "exit"))
        return ops

    def _first_sync_after(self, index, synced):
        for later in range(index + 1, len(self.ops)):
            op = self.ops[later]
            if op.kind == "sync-all" or (op.kind == "sync" and op.target == synced):
                return later
        return NEVER

    def _mark_durability(self):
        for index, op in enumerate(self.ops):
            if op.kind == "entry":
                op.durable_at = max(self._first_sync_after(index, f"dir:{parent_of(p)}")
                                    for p, _ in op.changes)
            elif op.kind == "write":
                op.durable_at = self._first_sync_after(index, op.target)

    @staticmethod
    def _initial(replay, path):
        if path in replay.initial:
            return replay.initial[path]
        known = replay.names.get(path, UNKNOWN)
        return f"old:{path}" if known is UNKNOWN else known

    def resolve(self, names):
        """What the target is after a crash, or None; the directories above must be there."""
        if any(names[directory] is None for directory in self.chain[1:]):
            return None
        return names[self.target]

    def data_outcomes(self, obj, cut):
        """(description, final) for each way the object's content can be after a cut."""
        writes = [i for i, op in enumerate(self.ops) if op.kind == "write" and op.target == obj]
        if any(i >= cut for i in writes):
            return [("writes still to come", False)]
        outcomes = [("all writes kept", True)]
        if any(self.ops[i].durable_at >= cut for i in writes):
            outcomes.append(("an unsynced write lost", False))
        return outcomes


@dataclass
class Verdicts:
    listing: bool = False  # print each state as it is judged
    states: int = 0
    absent: int = 0
    complete: int = 0
    bad: list = field(default_factory=list)


def describe(model, cut, kept, lost):
    last = model.ops[cut - 1].event if cut else None
    where = f"cut after {last}" if last else "cut before the first call"
    parts = [where]
    if kept:
        parts.append("kept " + ", ".join(f"line {model.ops[i].event.line}" for i in kept))
    if lost:
        parts.append("lost " + ", ".join(f"line {model.ops[i].event.line}" for i in lost))
    return "; ".join(parts)


def judge(model, cut, obj, verdicts, context):
    if verdicts.listing:
        print(f"state: {context}: {model.target} -> {obj}")
    exited = model.exit_index is not None and cut > model.exit_index
    published = isinstance(model.final, str) and model.final.startswith("new:")
    if obj is None:
        verdicts.states += 1
        verdicts.absent += 1
        if exited and published:
            verdicts.bad.append((f"{model.target} missing after the run exited", context))
        return
    if obj != model.final or not published:
        verdicts.states += 1
        verdicts.bad.append((f"{model.target} is {obj}, not the published file", context))
        return
    for outcome, final in model.data_outcomes(obj, cut):
        verdicts.states += 1
        if final:
            verdicts.complete += 1
        else:
            verdicts.bad.append((f"{model.target} exists but {outcome}", context))


def enumerate_states(model, listing=False):
    verdicts = Verdicts(listing=listing)
    entries = [i for i, op in enumerate(model.ops) if op.kind == "entry"]
    for cut in range(len(model.ops) + 1):
        done = [i for i in entries if i < cut]
        free = [i for i in done if model.ops[i].durable_at >= cut]
        if len(free) > ENUMERATION_LIMIT:
            raise TraceError(f"{len(free)} unsynced entry changes at one cut; too many to list")
        for choice in itertools.product((True, False), repeat=len(free)):
            lost = [i for i, keep in zip(free, choice) if not keep]
            kept = [i for i in done if i not in lost]
            names = dict(model.initial)
            for i in kept:
                names.update(model.ops[i].changes)
            judge(model, cut, model.resolve(names), verdicts, describe(model, cut, kept, lost))
    return verdicts


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", default="/var/meas/energy.db")
    parser.add_argument("--cwd", default="/")
    parser.add_argument("--list", action="store_true", help="print every state")
    parser.add_argument("trace")
    options = parser.parse_args(argv)
    try:
        replay = read_trace(options.trace, options.cwd)
        model = Model(replay, options.target)
        if model.exit_index is None:
            raise TraceError("the log does not show the traced process exit")
        verdicts = enumerate_states(model, options.list)
    except (TraceError, OSError) as error:
        print(f"unusable log: {error}")
        return 2
    entries = sum(op.kind == "entry" for op in model.ops)
    writes = sum(op.kind == "write" for op in model.ops)
    print(f"{options.trace}: {len(model.ops)} relevant calls ({entries} changes to "
          f"{', '.join(reversed(model.chain))}; {writes} data writes to the published file), "
          f"{len(model.ops) + 1} cuts, {verdicts.states} crash states: "
          f"target absent in {verdicts.absent}, complete in {verdicts.complete}, "
          f"bad in {len(verdicts.bad)}")
    for note in replay.unmodelled:
        print("BAD: not modelled:", note)
    kinds = {}
    for reason, context in verdicts.bad:
        kinds.setdefault(reason, []).append(context)
    for reason, contexts in kinds.items():
        print(f"BAD: {reason}, in {len(contexts)} states, the first: {contexts[0]}")
    return 1 if replay.unmodelled or verdicts.bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
