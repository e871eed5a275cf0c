"""Reads a log of `strace -f -ttt -o FILE` into the file-system events that decide what a power
cut can leave on disk: names bound and unbound in directories, data written to files, and syncs.

Descriptors are mapped to what they refer to by following the results of open/openat and of every
call that makes, copies or drops a descriptor, per process (a child gets a copy of its parent's
table, or shares it when cloned with CLONE_FILES; exec drops close-on-exec descriptors).

Objects are named by strings: "dir:<path>" for a directory, "new:<path>#<n>" for a file created in
the trace, "old:<path>" for a file that was there before it, "other" for pipes, sockets and the
like. A path's value in the name space is one of these, or None when nothing is there.
"""

import os
import re
from dataclasses import dataclass, field

UNKNOWN = object()

LINE = re.compile(r"^(\d+)\s+(?:\d+\.\d+\s+)?(.*)$")
RESUMED = re.compile(r"^<\.\.\. ([\w?]+) resumed>\s?(.*)$")
UNFINISHED = "<unfinished ...>"
RESULT = re.compile(r"^\s*=\s*(\S+)(?:\s+(E[A-Z0-9]+))?")

OPENS = {"open", "openat", "openat2", "creat"}
STATS = {"stat", "lstat", "newfstatat", "fstatat64", "statx", "access", "faccessat",
         "faccessat2", "readlink", "readlinkat"}
DATA_WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate"}
COPIES_TO_SECOND_FD = {"sendfile"}
COPIES_TO_THIRD_FD = {"copy_file_range", "splice"}
SYNCS = {"fsync", "fdatasync"}
NEW_FD_CALLS = {"socket", "accept", "accept4", "eventfd", "eventfd2", "epoll_create",
                "epoll_create1", "signalfd", "signalfd4", "timerfd_create", "inotify_init",
                "inotify_init1", "memfd_create", "fanotify_init", "pidfd_open", "userfaultfd",
                "perf_event_open", "open_tree", "fsopen", "fsmount", "pidfd_getfd"}
FD_PAIR_CALLS = {"pipe", "pipe2", "socketpair"}
CLONES = {"clone", "clone3", "fork", "vfork"}


@dataclass
class Call:
    line: int  # where the call completed in the log
    pid: int
    name: str
    args: list
    result: str
    error: str = ""

    @property
    def ok(self):
        return self.result not in ("-1", "?")


@dataclass
class Event:
    line: int
    pid: int
    call: str
    kind: str  # open, write, sync, sync-all, entry, exit
    path: str = None  # the name a call used, resolved
    target: str = None  # the object opened, written or synced
    changes: tuple = ()  # for entry: ((path, new value), ...), applied in order
    flags: frozenset = field(default_factory=frozenset)

    def __str__(self):
        if self.kind == "exit":
            return f"line {self.line}: process {self.pid} exited"
        what = self.path or self.target or ""
        return f"line {self.line}: {self.call} {what}".rstrip()


class TraceError(Exception):
    """The log is not an strace log this reader understands."""


def split_args(text):
    """Top-level arguments of `text`, the part after the opening parenthesis; the rest after the
    closing one."""
    args, depth, current, quoted, escaped = [], 0, "", False, False
    for position, char in enumerate(text):
        if quoted:
            current += char
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                quoted = False
            continue
        if char == '"':
            quoted = True
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            if depth == 0:
                args.append(current.strip())
                return [a for a in args if a != ""], text[position + 1:]
            depth -= 1
        elif char == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += char
    raise TraceError(f"unbalanced call: {text[:80]}")


def parse_call(line, pid, text):
    name, _, rest = text.partition("(")
    if not name or not re.fullmatch(r"\w+", name):
        return None
    args, after = split_args(rest)
    result = RESULT.match(after)
    if not result:
        return None
    return Call(line, pid, name, args, result.group(1), result.group(2) or "")


def read_calls(lines):
    """Completed calls in the order they completed; a process's end is a call named "+++"."""
    pending = {}
    calls = []
    for number, raw in enumerate(lines, 1):
        match = LINE.match(raw.rstrip("\n"))
        if not match:
            continue
        pid, text = int(match.group(1)), match.group(2)
        if text.endswith(UNFINISHED):
            pending[pid] = text[: -len(UNFINISHED)].rstrip()
            continue
        resumed = RESUMED.match(text)
        if resumed:
            start = pending.pop(pid, None)
            if start is None:
                continue
            text = start + ("" if start.endswith("(") else " ") + resumed.group(2)
        if text.startswith("+++"):
            calls.append(Call(number, pid, "+++", [text], "0"))
            continue
        if text.startswith("---"):
            continue
        call = parse_call(number, pid, text)
        if call:
            calls.append(call)
    if not calls:
        raise TraceError("no system call in the log")
    return calls


def decode_path(arg):
    if not arg.startswith('"'):
        return None
    body = arg[1: arg.rindex('"')]
    return body.encode("latin-1", "backslashreplace").decode("unicode_escape")


def flag_set(arg):
    return frozenset(part.strip() for part in arg.split("|"))


def parent_of(path):
    return os.path.dirname(path) or "/"


def chain_of(path):
    """The path and each directory above it, up to but without the root."""
    chain = []
    while path not in ("/", ""):
        chain.append(path)
        path = parent_of(path)
    return chain


class Descriptors:
    """One process's descriptor table: number -> [object, path, close-on-exec]."""

    def __init__(self, entries=None):
        self.entries = dict(entries or {})

    def copy(self):
        return Descriptors({fd: list(entry) for fd, entry in self.entries.items()})


class Replay:
    """Replays the calls of a log, keeping the name space the run saw, and lists the events."""

    def __init__(self, calls, cwd="/"):
        self.calls = calls
        self.main_pid = calls[0].pid
        self.children = self._clone_results(calls)
        self.tables = {self.main_pid: Descriptors()}
        self.cwds = {self.main_pid: cwd}
        self.names = {}  # path -> object or None, as far as the log tells
        self.initial = {}  # path -> what was there before the first change
        self.fresh_dirs = set()  # made in the trace, so empty when made
        self.serial = 0
        self.events = []
        self.unmodelled = []
        for call in calls:
            self._process(call)

    @staticmethod
    def _clone_results(calls):
        children = {}
        for call in calls:
            if call.name in CLONES and call.ok and call.result.isdigit():
                shares = call.name in ("clone", "clone3") and "CLONE_FILES" in " ".join(call.args)
                children[int(call.result)] = (call.pid, shares)
        return children

    def _table(self, pid):
        if pid not in self.tables:
            parent, shares = self.children.get(pid, (None, False))
            if parent is not None and parent in self.tables:
                table = self.tables[parent]
                self.tables[pid] = table if shares else table.copy()
                self.cwds[pid] = self.cwds.get(parent, "/")
            else:
                self.tables[pid] = Descriptors()
                self.cwds[pid] = "/"
        return self.tables[pid]

    # Name space ---------------------------------------------------------------------------

    def value(self, path):
        if path in self.names:
            return self.names[path]
        if parent_of(path) in self.fresh_dirs:
            return None
        return UNKNOWN

    def learn(self, path, value):
        if path not in self.names and self.value(path) is UNKNOWN:
            self.names[path] = value
            self.initial[path] = value

    def change(self, call, changes, path=None):
        for changed, new in changes:
            if changed not in self.initial:
                before = self.value(changed)
                self.initial[changed] = f"old:{changed}" if before is UNKNOWN else before
            self.names[changed] = new
        self.emit(call, "entry", path=path, changes=tuple(changes))

    def new_file(self, path):
        self.serial += 1
        return f"new:{path}#{self.serial}"

    def existing(self, path):
        current = self.value(path)
        if current is UNKNOWN or current is None:
            return f"old:{path}"
        return current

    # Resolution ---------------------------------------------------------------------------

    def resolve(self, pid, dirfd, arg):
        path = decode_path(arg)
        if path is None:
            return None
        if path.startswith("/"):
            return os.path.normpath(path)
        if dirfd in (None, "AT_FDCWD"):
            base = self.cwds.get(pid, "/")
        else:
            entry = self._table(pid).entries.get(int(dirfd))
            if entry is None or entry[1] is None:
                return None
            base = entry[1]
        return os.path.normpath(os.path.join(base, path)) if path else base

    def object_of(self, pid, fd_arg):
        try:
            entry = self._table(pid).entries.get(int(fd_arg))
        except ValueError:
            return None
        return None if entry is None else entry[0]

    def emit(self, call, kind, **fields):
        self.events.append(Event(call.line, call.pid, call.name, kind, **fields))

    # Calls --------------------------------------------------------------------------------

    def _process(self, call):
        table = self._table(call.pid)
        handler = getattr(self, "_on_" + call.name, None)
        if call.name == "+++":
            self.emit(call, "exit")
        elif call.name in OPENS:
            self._open(call, table)
        elif call.name in STATS:
            self._stat(call)
        elif call.name in DATA_WRITES and call.ok:
            self._write(call, call.args[0])
        elif call.name in COPIES_TO_SECOND_FD and call.ok:
            self._write(call, call.args[0])
        elif call.name in COPIES_TO_THIRD_FD and call.ok and len(call.args) > 2:
            self._write(call, call.args[2])
        elif call.name in SYNCS and call.ok:
            target = self.object_of(call.pid, call.args[0])
            if target:
                self.emit(call, "sync", target=target)
        elif call.name in ("sync", "syncfs") and call.ok:
            self.emit(call, "sync-all")
        elif call.name in NEW_FD_CALLS and call.ok:
            self._set(table, call.result, "other", None, False)
        elif call.name in FD_PAIR_CALLS and call.ok:
            pair = next((a for a in call.args if a.startswith("[")), "[]")
            for fd in re.findall(r"\d+", pair):
                self._set(table, fd, "other", None, False)
        elif handler and (call.ok or call.name == "close"):
            handler(call, table)
        elif call.name in ("unlink", "unlinkat", "rmdir", "mkdir", "mkdirat") and not call.ok:
            self._failed_name_call(call)

    def _set(self, table, fd, target, path, cloexec):
        table.entries[int(fd)] = [target, path, cloexec]

    def _open(self, call, table):
        if call.name == "creat":
            path, flags = self.resolve(call.pid, None, call.args[0]), {"O_CREAT", "O_TRUNC"}
        elif call.name == "open":
            path, flags = self.resolve(call.pid, None, call.args[0]), flag_set(call.args[1])
        else:
            path = self.resolve(call.pid, call.args[0], call.args[1])
            flags = flag_set(call.args[2])
            if call.name == "openat2":
                flags = flag_set(re.search(r"flags=([\w|]+)", call.args[2]).group(1))
        if path is None:
            return
        if not call.ok:
            if call.error == "ENOENT" and "O_CREAT" not in flags:
                self.learn(path, None)
            return
        if "O_DIRECTORY" in flags or str(self.value(path)).startswith("dir:"):
            self.learn(path, f"dir:{path}")
            target = f"dir:{path}"
        elif "O_CREAT" in flags and (self.value(path) is None or "O_EXCL" in flags):
            target = self.new_file(path)
            self.change(call, [(path, target)], path=path)
        else:
            self.learn(path, f"old:{path}")
            target = self.existing(path)
        if "O_TRUNC" in flags and not target.startswith("dir:"):
            self.emit(call, "write", path=path, target=target)
        self._set(table, call.result, target, path, "O_CLOEXEC" in flags)
        self.emit(call, "open", path=path, target=target, flags=frozenset(flags))
        if "O_SYNC" in flags or "O_DSYNC" in flags:
            self.unmodelled.append(f"line {call.line}: synchronous writes to {path}")

    def _stat(self, call):
        at = call.name in ("newfstatat", "fstatat64", "statx", "faccessat", "faccessat2",
                           "readlinkat")
        path = self.resolve(call.pid, call.args[0] if at else None, call.args[1 if at else 0])
        if path is None or decode_path(call.args[1 if at else 0]) == "":
            return
        if call.error == "ENOENT":
            self.learn(path, None)
        elif call.ok:
            is_dir = any("S_IFDIR" in a for a in call.args)
            self.learn(path, f"dir:{path}" if is_dir else f"old:{path}")

    def _write(self, call, fd_arg):
        target = self.object_of(call.pid, fd_arg)
        if target and target != "other":
            self.emit(call, "write", target=target)

    def _failed_name_call(self, call):
        at = call.name.endswith("at")
        path = self.resolve(call.pid, call.args[0] if at else None, call.args[1 if at else 0])
        if path is None:
            return
        if call.error == "ENOENT" and call.name.startswith(("unlink", "rmdir")):
            self.learn(path, None)
        elif call.error == "EEXIST":
            self.learn(path, f"dir:{path}" if "mkdir" in call.name else f"old:{path}")

    def _on_close(self, call, table):
        table.entries.pop(int(call.args[0]), None)

    def _on_close_range(self, call, table):
        first = int(call.args[0])
        last = int(call.args[1]) if call.args[1].isdigit() else float("inf")
        for fd, entry in list(table.entries.items()):
            if first <= fd <= last:
                if "CLOSE_RANGE_CLOEXEC" in call.args[2]:
                    entry[2] = True
                else:
                    del table.entries[fd]

    def _duplicate(self, table, old, new, cloexec):
        entry = table.entries.get(int(old))
        if entry is None:
            table.entries.pop(int(new), None)
        else:
            table.entries[int(new)] = [entry[0], entry[1], cloexec]

    def _on_dup(self, call, table):
        self._duplicate(table, call.args[0], call.result, False)

    def _on_dup2(self, call, table):
        self._duplicate(table, call.args[0], call.result, False)

    def _on_dup3(self, call, table):
        self._duplicate(table, call.args[0], call.result, "O_CLOEXEC" in call.args[2])

    def _on_fcntl(self, call, table):
        command = call.args[1]
        if command in ("F_DUPFD", "F_DUPFD_CLOEXEC"):
            self._duplicate(table, call.args[0], call.result, command == "F_DUPFD_CLOEXEC")
        elif command == "F_SETFD" and int(call.args[0]) in table.entries:
            table.entries[int(call.args[0])][2] = "FD_CLOEXEC" in call.args[2]

    def _on_execve(self, call, table):
        self.tables[call.pid] = Descriptors(
            {fd: entry for fd, entry in table.entries.items() if not entry[2]})

    _on_execveat = _on_execve

    def _on_chdir(self, call, table):
        self.cwds[call.pid] = self.resolve(call.pid, None, call.args[0])

    def _on_fchdir(self, call, table):
        entry = table.entries.get(int(call.args[0]))
        if entry and entry[1]:
            self.cwds[call.pid] = entry[1]

    def _on_mkdir(self, call, table):
        self._make_dir(call, self.resolve(call.pid, None, call.args[0]))

    def _on_mkdirat(self, call, table):
        self._make_dir(call, self.resolve(call.pid, call.args[0], call.args[1]))

    def _make_dir(self, call, path):
        if path:
            self.change(call, [(path, f"dir:{path}")], path=path)
            self.fresh_dirs.add(path)

    def _on_mknod(self, call, table):
        path = self.resolve(call.pid, None, call.args[0])
        self.change(call, [(path, self.new_file(path))], path=path)

    def _on_mknodat(self, call, table):
        path = self.resolve(call.pid, call.args[0], call.args[1])
        self.change(call, [(path, self.new_file(path))], path=path)

    def _on_unlink(self, call, table):
        path = self.resolve(call.pid, None, call.args[0])
        self.change(call, [(path, None)], path=path)

    _on_rmdir = _on_unlink

    def _on_unlinkat(self, call, table):
        path = self.resolve(call.pid, call.args[0], call.args[1])
        self.change(call, [(path, None)], path=path)

    def _on_truncate(self, call, table):
        path = self.resolve(call.pid, None, call.args[0])
        self.emit(call, "write", path=path, target=self.existing(path))

    def _on_rename(self, call, table):
        self._move(call, self.resolve(call.pid, None, call.args[0]),
                   self.resolve(call.pid, None, call.args[1]), frozenset())

    def _on_renameat(self, call, table):
        self._move(call, self.resolve(call.pid, call.args[0], call.args[1]),
                   self.resolve(call.pid, call.args[2], call.args[3]), frozenset())

    def _on_renameat2(self, call, table):
        self._move(call, self.resolve(call.pid, call.args[0], call.args[1]),
                   self.resolve(call.pid, call.args[2], call.args[3]), flag_set(call.args[4]))

    def _move(self, call, source, destination, flags):
        moved = self.existing(source)
        if moved.startswith("dir:"):
            self.unmodelled.append(f"line {call.line}: directory {source} renamed")
        if "RENAME_EXCHANGE" in flags:
            changes = [(source, self.existing(destination)), (destination, moved)]
        else:
            changes = [(source, None), (destination, moved)]
        self.change(call, changes, path=destination)
        self.events[-1].flags = flags

    def _on_link(self, call, table):
        source = self.resolve(call.pid, None, call.args[0])
        path = self.resolve(call.pid, None, call.args[1])
        self.change(call, [(path, self.existing(source))], path=path)

    def _on_linkat(self, call, table):
        source = self.resolve(call.pid, call.args[0], call.args[1])
        path = self.resolve(call.pid, call.args[2], call.args[3])
        self.change(call, [(path, self.existing(source))], path=path)

    def _on_symlink(self, call, table):
        path = self.resolve(call.pid, None, call.args[1])
        self.change(call, [(path, f"link:{path}")], path=path)

    def _on_symlinkat(self, call, table):
        path = self.resolve(call.pid, call.args[1], call.args[2])
        self.change(call, [(path, f"link:{path}")], path=path)

    def _on_mmap(self, call, table):
        target = self.object_of(call.pid, call.args[4]) if len(call.args) > 4 else None
        shared_write = "MAP_SHARED" in call.args[3] and "PROT_WRITE" in call.args[2]
        if target and target != "other" and not target.startswith("dir:") and shared_write:
            self.unmodelled.append(f"line {call.line}: {target} written through a mapping")


def read_trace(file, cwd="/"):
    with open(file, encoding="latin-1") as log:
        return Replay(read_calls(log), cwd)
