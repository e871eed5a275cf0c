#!/usr/bin/env python3
"""Turns the raw figures of scripts/bench into docs/benchmarks.md and its plot.

    report.py RESULTS_DIR OUT_MD OUT_PNG

RESULTS_DIR holds machine.tsv, runs.tsv, phases.tsv, instructions.tsv and micro.json as
scripts/bench writes them. Fails (non-zero) when a table would come out empty.
"""

import csv
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

PHASES = ["connect", "lookup", "read", "assemble", "create-db", "write", "close-db",
          "release-client"]
# Phases whose work does not depend on the number of counters.
FIXED_COST = {"connect", "create-db", "close-db", "release-client"}
PHASE_NAMES = {
    "connect": "connect",
    "lookup": "lookup (Call, node index)",
    "lookup.map": "node index over the Lookup answer (part of lookup)",
    "read": "the one Read",
    "assemble": "key derivation, records in key order",
    "create-db": "database creation",
    "write": "batch write (one transaction)",
    "close-db": "database close",
    "release-client": "client release",
}
DB_KINDS = ["tmpfs", "disk"]
# The targets the checks hold the figures to, all against the same-work floor, medians.
WALL_LIMIT = 1.05  # tool's wall time over the same-work floor's
CPU_LIMIT = 1.10  # tool's CPU time (children included) over the same-work floor's
WHOLE_RUN_SIZES = [2, 32, 256, 1000]
RSS_MARGIN_MIB = 2.0  # tool's peak RSS over the same-work floor's, at every size
GROWTH_LIMIT = 1.3  # per-counter cost of a phase, largest size over the small one
GROWTH_SIZES = (32, 1000)
EXIT_LIMIT_MS = 5.0  # "Finished in" to the process exit
EXIT_SIZE = 1000
CHECK_LIMIT = 1.10  # post-update-check's wall time over the tool's own run, same device
CHECK_SIZES = [2, 1000]
# The tool over SignAndEncrypt (tool-secure) against its None run, wall time, same device size.
SECURE_LIMITS = {2: 1.10, 1000: 1.25}

# What the figures led to, measured before and after each change on the machine above (whole
# runs in the sandbox at real-time priority, median of 5; instructions from callgrind).
HISTORY = """- Changed because of the figures (before and after, as measured at the time):
  - Releasing the OPC UA client took 100 ms at every size for 0.1 ms of CPU: the library's
    synchronous disconnect runs its event loop in 100 ms steps and waits out a whole step after
    the channel has closed. `OpcuaClient` now drives the same close (CloseSession, its answer,
    CloseSecureChannel, socket close; the same bytes on the wire) in short steps, also after a
    failed connection. Whole run at 2 modules: 109 ms → 9 ms; at 1000 modules 546 ms → 486 ms;
    "Finished in" → exit 100 ms → under 1 ms (2 modules) and 111 ms → 13 ms (1000 modules).
  - `OpcuaClient::getValues` inserted each value into its map with a full search although the
    nodes arrive in map order; it now inserts at the end with a hint (same result for any order).
    The Read phase at 1000 modules: 2,734 → 1,882 instructions per counter (−31%).
  - Tried and reverted: building the node map from the Lookup answer in node order (sort, then
    append at the end) was slower at 1000 modules (690 instead of 560 ns per counter of CPU
    time), because sorting `NodeId`s follows the same pointers to their string and GUID storage.
  - The Lookup answer is kept and indexed in place (`types::NodePaths`: a sorted vector of
    pointers to each entry's node and path) instead of being copied into a node→path map; the
    Read borrows the answer's nodes and its values are matched by position. At 1000 modules:
    the index 141 M → 46 M instructions, the whole run 1,378 M → 1,241 M, peak RSS 42.6 → 34.5 MiB
    (median of 5).
  - The store: SQLite opened without its mutexes, rows bound and stepped through SQLite's own
    calls instead of the wrapper's, records sorted by value before the store instead of through
    pointers, the catalogue a table built at compile time (no static initialiser).
  - The C++ runtime linked into the tool (`-static-libstdc++ -static-libgcc`): at 2 modules,
    the same objects linked both ways, 11 interleaved sandbox runs, medians: peak RSS 6.7 →
    5.8 MiB, wall time 9.7 → 8.8 ms.
"""


# The connect before and after its library messages were held back; measured by hand.
CONNECT = """## Connect

What `OpcuaClient::connect` sends at 2 modules, before and after the client was made to hold
back the library's messages of a connect that succeeds (figures taken by hand, not by
`scripts/bench`): the messages from the library's debug log, the service requests as the
simulator counts them, the TCP connections from `strace -e trace=connect` of the deployed tool,
the time from `bench-phases` (90 connects each, before and after interleaved, median with
min–max).

| | before | after |
|---|---|---|
| TCP connections | 1, to loopback port 4840 | 1, to loopback port 4840 |
| messages | HEL, OpenSecureChannel, FindServers, GetEndpoints, CreateSession, ActivateSession | the same |
| service requests (simulator's count) | 4 | 4 |
| connect phase, wall ms | 1.40 (1.27–2.50) | 1.36 (1.20–2.43) |
| connect phase, CPU ms | 0.37 | 0.36 |
| records at daemon.err of a run that succeeds | 2 | 0 |

- open62541 1.4.11 opens its TCP connection to the host of the URL it was given, whatever host
  name the device advertises. With the device's name resolving to loopback, to nothing, and to an
  address of an interface in the sandbox's own network namespace, the tool made one TCP
  connection, to loopback, every time, and its whole run took the same time (sandbox wall time,
  7 runs each, median: 48.9, 51.6 and 51.6 ms; before the change 48.8, 48.9 and 50.9 ms).
- No request could be dropped. The library sends FindServers whenever its internal discovery URL
  is empty, which it is for every new client, and offers no way to set it; it skips GetEndpoints
  only for a fully configured endpoint, whose anonymous token policy id would then be a guess.
  The simulator answers FindServers with the URL it was asked for, so the channel is never
  reopened; a device that answers with its host-name URL alone makes the library open a second
  channel, again to loopback."""


# The durable store against the one before it; measured by scripts/bench-durability.
DURABILITY = """## Durable store

What building the database under a staging name, syncing it, renaming it into place and syncing
the directory (and `/var` after creating `/var/meas`) costs a whole run, against the store before
it (commit 0dee716), which built the file in place with SQLite's rollback journal and synced only
through it. `scripts/bench-durability BEFORE AFTER --modules "2 1000" --repetitions 9`: whole runs
in the sandbox with `/var` bind-mounted from the disk under `build/` (virtio disk, ext4), the two
builds interleaved, median wall time of the sandboxed tool, 17 Dec 2026, other work on the machine
(load about 4).

| modules | before | after | difference |
|---|---|---|---|
| 2 | 223.1 ms | 137.7 ms | -85.4 ms |
| 1000 | 1675.7 ms | 1672.6 ms | -3.2 ms |

The new store is not slower: the staging file needs no journal on disk (it is never read after a
crash; an unpublished one is removed), so the run makes two syncs of the file and of its directory
(three when it creates `/var/meas`) where SQLite made four or more for its journal and database."""


# Where the secure run's extra time goes; measured by hand.
SECURE_NOTE = """Where the SignAndEncrypt run's extra time goes, measured by hand on the same
machine on 5 Jan 2027 (`strace -f -tt` and callgrind of single sandboxed runs; builds compared
in 7 interleaved sandbox runs each, database on tmpfs, medians):

- A wait of about 100 ms at every size is gone. `OpcuaClient::discover` (`opcua/OpcuaClient.cpp`)
  used to give `UA_Client_getEndpoints` a client whose channel was not open; the library opened
  it, asked, and closed it with its synchronous disconnect, which waited out a whole 100 ms step
  of its event loop (`epoll_wait(..., 99) = 0 <0.099>` right after the discovery connection's
  close). Now the channel is opened first (`UA_Client_connectSecureChannel`), the endpoints are
  asked on it and `ClientDeleter` closes it in short steps: in the first measurement of these
  runs, before that change, SignAndEncrypt took 128.1 ms at 2 modules and 372.6 ms at 1000
  (19.6x and 1.72x the None run), against the figures above now.
- The rest is cryptography, the tool's and the device's, one after the other. The tool's own
  instructions (callgrind): at 2 modules 165 M instead of 7 M, of which 147 M are four RSA-2048
  private-key operations (the RSASSA-PSS signatures of OpenSecureChannel and ActivateSession,
  the two RSA-OAEP blocks of the OpenSecureChannel answer); the device makes its own in between.
  At 1000 modules 2,136 M instead of 1,209 M: 670 M for HMAC-SHA256 over the 10.9 MB that the
  channel signs or checks (the Lookup and Read answers, the Read request), 146 M for the same
  RSA operations, 95 M for AES-256-CBC (with AES-NI). mbedtls' HMAC-SHA256 ran at about 440 MB/s
  on this machine (64 KiB messages), so about 25 ms of the tool's and as much of the device's
  time; OpenSSL's SHA-256 (`openssl speed -evp sha256`, SHA extensions) ran at 1,950 MB/s.
- The goals therefore: at 2 modules 1.10x leaves about 0.6 ms, less than one RSA-2048
  private-key operation, so no session on an RSA policy can meet it; at 1000 modules the
  symmetric cryptography of mbedtls alone, on both sides, is about as large as the whole 1.25x
  budget (about 50 ms), so it stays just above it without the wait; a library built on a faster
  cryptography backend would be needed, which the distribution's open62541 package is not."""

# The tool against the same-work floor; measured by hand.
FLOOR_NOTE = """At 1000 modules the tool and the same-work floor do the same amount of work:
callgrind counted 1,209 M instructions for the whole process of each (5 Jan 2027, the same
sandbox and simulator, database on tmpfs; the floor at 1,252 M before it, too, opened SQLite
without the connection's mutex, as the tool does). The floor spends 70 M more on sorting (its
two `qsort`s with comparison callbacks: `nodeOrder` 70 M, glibc's merge sort 59 M, `byKey` 11 M,
against 37 M and 33 M for the tool's two `std::stable_sort`s); the tool about 40 M more on
freeing the Lookup answer and its lists (`_int_free`, `malloc_consolidate`, `free`, the
library's `UA_clear`), which the floor leaves to the process exit; filing the counters costs
both about the same (the tool's `EnergiesMap::find`, `CounterAddress::fromBrowsePath`,
`assembleRecords` and `AddressHolders::claim` 51 M, the floor's `memmem`, `floorCatalogued` and
`floorFileUnder` 48 M); the rest is spread thinly. Both make the same system calls (`strace -f
-c`: 1,167 `pwrite64`, 80 `recvfrom`, 38 `sendto` each), but for the tool's reading of
`/etc/default/pre-update` (one `openat`, `fstat`, `read` and `close` more). Both still take 0.75
M uncontended SQLite mutexes (its global memory and page-cache mutexes, which
`SQLITE_OPEN_NOMUTEX` leaves on): `sqlite3_config(SQLITE_CONFIG_SINGLETHREAD)` before the first
SQLite call cut the tool's run from 1,209 M to 1,155 M instructions (−4.5%), a wall-time change
within the noise of 9 interleaved runs (198.2 and 200.6 ms).

At 0 and 2 modules the tool takes 0.4 to 0.7 ms longer than the floor (the wall-time check at 2
modules misses its 1.05x by a few hundredths), most of it before "Found". There callgrind
counts only 0.35 M more instructions for the tool (7.07 M against 6.71 M at 2 modules: its own
code 0.26 M, the dynamic linker 0.06 M, the library 0.06 M), `perf stat` (software counters, 15
sandboxed runs each, loggers included) 0.4 ms more task clock (8.45 against 8.02 ms) and 18 more
page faults (675 against 657); where the rest of that time goes was not located further."""


def read_tsv(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle, delimiter="\t"))


def spread(values, scale=1.0, digits=1):
    """median (min-max) of values, divided by scale."""
    if not values:
        return "n/a"
    values = [v / scale for v in values]
    fmt = "{:." + str(digits) + "f}"
    return "{} ({}–{})".format(fmt.format(statistics.median(values)), fmt.format(min(values)),
                               fmt.format(max(values)))


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def sizes_of(rows):
    return sorted({(int(r["modules"]), int(r["counters"])) for r in rows})


def program_runs(runs, program):
    """The rows of one program; rows written before any floor ran are the tool's, those of the
    one floor there was before the same-work floor the bare floor's."""
    renamed = {"floor": "bare"}
    return [r for r in runs if renamed.get(r.get("program", "tool"), r.get("program", "tool"))
            == program]


def runs_at(runs, modules, db):
    return [r for r in runs if int(r["modules"]) == modules and r["db"] == db]


def median_or_none(values):
    return statistics.median(values) if values else None


def wall_ms(rows):
    return median_or_none([int(r["wall_us"]) / 1000 for r in rows])


def cpu_ms(rows):
    return median_or_none([(int(r["user_us"]) + int(r["sys_us"])) / 1000 for r in rows])


def rss_mib(rows):
    return median_or_none([int(r["maxrss_kb"]) / 1024 for r in rows])


def exit_ms(rows):
    return median_or_none([(int(r["end_ns"]) - int(r["finished_ns"])) / 1e6 for r in rows])


def whole_runs(runs):
    out = []
    for db in DB_KINDS:
        rows = []
        for modules, counters in sizes_of(runs):
            mine = runs_at(runs, modules, db)
            wall = [int(r["wall_us"]) for r in mine]
            cpu = [int(r["user_us"]) + int(r["sys_us"]) for r in mine]
            rss = [int(r["maxrss_kb"]) for r in mine]
            rows.append([modules, counters, len(mine), spread(wall, 1000), spread(cpu, 1000),
                         spread(rss, 1024)])
        out.append("Database on {}:\n\n".format(db) + table(
            ["modules", "counters", "runs", "wall ms", "CPU ms (user+sys, children included)",
             "peak RSS MiB"],
            rows))
    return "\n\n".join(out)


def floor_table(tool, floor, short):
    """The tool against one floor at every size and database; short names the floor's columns."""
    rows = []
    for modules, counters in sizes_of(tool):
        for db in DB_KINDS:
            ours, least = runs_at(tool, modules, db), runs_at(floor, modules, db)
            if not ours or not least:
                continue
            rows.append([modules, counters, db, spread([int(r["wall_us"]) for r in ours], 1000),
                         spread([int(r["wall_us"]) for r in least], 1000),
                         "{:.2f}".format(wall_ms(ours) / wall_ms(least)),
                         "{:.1f}".format(cpu_ms(ours)), "{:.1f}".format(cpu_ms(least)),
                         "{:.2f}".format(cpu_ms(ours) / cpu_ms(least)),
                         "{:.1f}".format(rss_mib(ours)), "{:.1f}".format(rss_mib(least)),
                         "{:+.1f}".format(rss_mib(ours) - rss_mib(least))])
    return table(["modules", "counters", "database", "tool wall ms", short + " wall ms",
                  "wall tool / " + short, "tool CPU ms", short + " CPU ms", "CPU tool / " + short,
                  "tool peak RSS MiB", short + " peak RSS MiB", "RSS difference MiB"], rows)


def peer_section(tool, peer, version):
    text = """Against a peer on node-opcua (no target): `bench/peer_client.js` on {}, the client
package of node-opcua (installed by `scripts/bench` into the build directory), makes the tool's
requests (connect, TranslateBrowsePaths, Browse, the Lookup call, one Read with source
timestamps, CloseSession) and checks that it read every counter. It stores nothing and does not
log, so it runs with the database on tmpfs only. Its figures include the start of node and the
loading of the library; its certificate was made by a first run that is not counted.""".format(
        version)
    if not peer:
        return ("Against a peer on node-opcua: not measured (`scripts/bench --no-peer`, or npm "
                "could not install it).")
    return text + "\n\n" + floor_table(tool, peer, "peer")


def check_section(tool, check):
    if not check:
        return "Not measured (no size of 2 or 1000 modules among those measured)."
    rows = []
    for modules, counters in sizes_of(check):
        for db in DB_KINDS:
            ours, theirs = runs_at(tool, modules, db), runs_at(check, modules, db)
            if not ours or not theirs:
                continue
            rows.append([modules, counters, db, spread([int(r["wall_us"]) for r in ours], 1000),
                         spread([int(r["wall_us"]) for r in theirs], 1000),
                         "{:.2f}".format(wall_ms(theirs) / wall_ms(ours)),
                         "{:.1f}".format(cpu_ms(ours)), "{:.1f}".format(cpu_ms(theirs)),
                         "{:.1f}".format(rss_mib(ours)), "{:.1f}".format(rss_mib(theirs))])
    return table(["modules", "counters", "database", "tool wall ms", "check wall ms",
                  "wall check / tool", "tool CPU ms", "check CPU ms", "tool peak RSS MiB",
                  "check peak RSS MiB"], rows)


def check_check(tool, check, modules):
    name = "post-update-check's wall time at {} modules within {}x the tool's".format(
        modules, CHECK_LIMIT)
    ratios = per_db(check, tool, modules, lambda theirs, ours: wall_ms(theirs) / wall_ms(ours))
    if ratios is None:
        return [name, "–", NOT_MEASURED]
    shown = ", ".join("{} {:.2f}x".format(db, ratio) for db, ratio in ratios.items())
    return [name, shown, outcome(all(r <= CHECK_LIMIT for r in ratios.values()))]


def secure_section(tool, secure):
    """The SignAndEncrypt runs beside the None runs of the same size and database."""
    if not secure:
        return "Not measured (no size of 2 or 1000 modules among those measured)."
    rows = []
    for modules, counters in sizes_of(secure):
        for db in DB_KINDS:
            plain, sealed = runs_at(tool, modules, db), runs_at(secure, modules, db)
            if not plain or not sealed:
                continue
            ratio = wall_ms(sealed) / wall_ms(plain)
            limit = SECURE_LIMITS.get(modules)
            rows.append([modules, counters, db, spread([int(r["wall_us"]) for r in plain], 1000),
                         spread([int(r["wall_us"]) for r in sealed], 1000),
                         "{:+.1f}".format(wall_ms(sealed) - wall_ms(plain)),
                         "{:.2f}".format(ratio),
                         "at most {:.2f}x".format(limit) if limit else "–",
                         ("met" if ratio <= limit else "**not met**") if limit else "–",
                         "{:.1f}".format(cpu_ms(plain)), "{:.1f}".format(cpu_ms(sealed)),
                         "{:.1f}".format(rss_mib(plain)), "{:.1f}".format(rss_mib(sealed))])
    return table(["modules", "counters", "database", "None wall ms", "SignAndEncrypt wall ms",
                  "difference ms", "wall SignAndEncrypt / None", "goal", "goal met",
                  "None CPU ms", "SignAndEncrypt CPU ms", "None peak RSS MiB",
                  "SignAndEncrypt peak RSS MiB"], rows)


def secure_check(tool, secure, modules):
    limit = SECURE_LIMITS[modules]
    name = "SignAndEncrypt wall time at {} modules within {:.2f}x the None run's".format(modules,
                                                                                     limit)
    ratios = per_db(secure, tool, modules, lambda sealed, plain: wall_ms(sealed) / wall_ms(plain))
    if ratios is None:
        return [name, "–", NOT_MEASURED]
    shown = ", ".join("{} {:.2f}x".format(db, ratio) for db, ratio in ratios.items())
    return [name, shown, outcome(all(r <= limit for r in ratios.values()))]


def certificate_section(results):
    """post-update-check --certificate generating the pair and finding it made."""
    path = os.path.join(results, "certificate.tsv")
    rows = read_tsv(path) if os.path.exists(path) else []
    if not rows:
        return "Not measured."
    kinds = [("fresh", "fresh sandbox: the pair generated and written"),
             ("present", "the pair already there: loaded")]
    out = []
    medians = {}
    for kind, label in kinds:
        mine = [r for r in rows if r["kind"] == kind]
        if not mine:
            continue
        medians[kind] = wall_ms(mine)
        out.append([label, len(mine), spread([int(r["wall_us"]) for r in mine], 1000),
                    spread([int(r["user_us"]) + int(r["sys_us"]) for r in mine], 1000),
                    spread([int(r["maxrss_kb"]) for r in mine], 1024)])
    text = table(["post-update-check --certificate", "runs", "wall ms", "CPU ms", "peak RSS MiB"],
                 out)
    if len(medians) == 2:
        text += ("\n\nThe first secure run on a device pays the generation once: {:.1f} ms more "
                 "than a run that finds the pair (medians), most of it the search for the key's "
                 "two primes, whose time varies from run to run.").format(
                     medians["fresh"] - medians["present"])
    return text


def segment_comparison(first, second):
    """Two programs' runs split where the log lines both write arrive: the medians of each
    segment, first / second (difference), in ms."""
    rows = []
    for modules, counters in sizes_of(first):
        for db in DB_KINDS:
            ours, least = runs_at(first, modules, db), runs_at(second, modules, db)
            if not ours or not least:
                continue
            cells = [modules, db]
            for _, start, end in SEGMENTS:
                a = statistics.median((int(r[end]) - int(r[start])) / 1e6 for r in ours)
                b = statistics.median((int(r[end]) - int(r[start])) / 1e6 for r in least)
                cells.append("{:.2f} / {:.2f} ({:+.2f})".format(a, b, a - b))
            cells.append("{:.1f} / {:.1f} ({:+.1f})".format(wall_ms(ours), wall_ms(least),
                                                            wall_ms(ours) - wall_ms(least)))
            rows.append(cells)
    return table(["modules", "database"] + [name for name, _, _ in SEGMENTS] + ["whole run"],
                 rows)


def outcome(passed):
    return "pass" if passed else "**fail**"


NOT_MEASURED = "not measured"


def per_db(tool, floor, modules, figure):
    """figure(tool rows, floor rows) for each database kind at modules; None when absent."""
    values = {}
    for db in DB_KINDS:
        ours, least = runs_at(tool, modules, db), runs_at(floor, modules, db)
        if not ours or not least:
            return None
        values[db] = figure(ours, least)
    return values


def ratio_check(tool, floor, modules, what, figure, limit):
    name = "{} at {} modules within {}x the same-work floor's".format(what, modules, limit)
    ratios = per_db(tool, floor, modules, lambda ours, least: figure(ours) / figure(least))
    if ratios is None:
        return [name, "–", NOT_MEASURED]
    shown = ", ".join("{} {:.2f}x".format(db, ratio) for db, ratio in ratios.items())
    return [name, shown, outcome(all(r <= limit for r in ratios.values()))]


def wall_check(tool, floor, modules):
    return ratio_check(tool, floor, modules, "wall time", wall_ms, WALL_LIMIT)


def cpu_check(tool, floor, modules):
    return ratio_check(tool, floor, modules, "CPU time (children included)", cpu_ms, CPU_LIMIT)


def growth_check(measure, per, phases, sizes):
    small, large = GROWTH_SIZES
    name = "no phase's per-counter cost grows more than {}x from {} to {} modules, by {}".format(
        GROWTH_LIMIT, small, large, measure)
    modules = {m for m, _ in sizes}
    if small not in modules or large not in modules:
        return [name, "–", NOT_MEASURED]
    ratios = growth_ratios(per, phases, small, large)
    worst = max(ratios, key=lambda item: item[1], default=None)
    shown = "largest: {} {:.2f}x".format(PHASE_NAMES[worst[0]], worst[1]) if worst else "–"
    return [name, shown, outcome(all(ratio <= GROWTH_LIMIT for _, ratio in ratios))]


def rss_check(tool, floor):
    """Peak RSS at most the margin above the same-work floor's at every size measured; below it
    is within it too."""
    name = "peak RSS at most {:g} MiB above the same-work floor's at every size".format(
        RSS_MARGIN_MIB)
    differences = {}
    for modules, _ in sizes_of(tool):
        for db, difference in (per_db(tool, floor, modules,
                                      lambda ours, least: rss_mib(ours) - rss_mib(least))
                               or {}).items():
            differences[(modules, db)] = difference
    if not differences:
        return [name, "–", NOT_MEASURED]
    (modules, db), worst = max(differences.items(), key=lambda item: item[1])
    shown = "largest: {:+.1f} MiB ({} modules, {})".format(worst, modules, db)
    return [name, shown, outcome(worst <= RSS_MARGIN_MIB)]


def exit_check(tool):
    name = "\"Finished in\" → exit at {} modules below {:g} ms".format(EXIT_SIZE, EXIT_LIMIT_MS)
    times = {db: exit_ms(runs_at(tool, EXIT_SIZE, db)) for db in DB_KINDS}
    if any(t is None for t in times.values()):
        return [name, "–", NOT_MEASURED]
    shown = ", ".join("{} {:.2f} ms".format(db, t) for db, t in times.items())
    return [name, shown, outcome(all(t < EXIT_LIMIT_MS for t in times.values()))]


SEGMENTS = [("start → \"Found\"", "start_ns", "found_ns"),
            ("\"Found\" → \"Saved\"", "found_ns", "saved_ns"),
            ("\"Saved\" → \"Finished in\"", "saved_ns", "finished_ns"),
            ("\"Finished in\" → exit", "finished_ns", "end_ns")]


def dominant_segment(runs, modules, db):
    mine = [r for r in runs if int(r["modules"]) == modules and r["db"] == db]
    medians = {name: statistics.median(int(r[end]) - int(r[start]) for r in mine)
               for name, start, end in SEGMENTS}
    name = max(medians, key=medians.get)
    return name, medians[name] / statistics.median(int(r["end_ns"]) - int(r["start_ns"])
                                                   for r in mine)


def run_segments(runs):
    rows = []
    for modules, counters in sizes_of(runs):
        for db in DB_KINDS:
            mine = [r for r in runs if int(r["modules"]) == modules and r["db"] == db]
            if not mine:
                continue

            def segment(start, end):
                return [int(r[end]) - int(r[start]) for r in mine]

            to_found = segment("start_ns", "found_ns")
            to_saved = segment("found_ns", "saved_ns")
            to_finished = segment("saved_ns", "finished_ns")
            to_exit = segment("finished_ns", "end_ns")
            rows.append([modules, db, spread(to_found, 1e6), spread(to_saved, 1e6),
                         spread(to_finished, 1e6, 2), spread(to_exit, 1e6, 2),
                         spread([int(r["wall_us"]) for r in mine], 1000)])
    return table(["modules", "database", "start → \"Found\"", "\"Found\" → \"Saved\"",
                  "\"Saved\" → \"Finished in\"", "\"Finished in\" → exit", "whole run"], rows)


def median_of(rows, **match):
    values = [int(r["wall_ns"]) for r in rows
              if all(str(r[key]) == str(value) for key, value in match.items())]
    return statistics.median(values) if values else None


def phase_table(phases, db, names, total=False):
    sizes = sizes_of(phases)
    rows = []
    for phase in names:
        cells = [PHASE_NAMES[phase]]
        for modules, _ in sizes:
            value = median_of(phases, modules=modules, db=db, phase=phase)
            cells.append("n/a" if value is None else "{:.2f}".format(value / 1e6))
        rows.append(cells)
    if total:
        cells = ["all phases (sum of medians)"]
        for modules, _ in sizes:
            values = [median_of(phases, modules=modules, db=db, phase=p) for p in PHASES]
            cells.append("{:.2f}".format(sum(v for v in values if v is not None) / 1e6))
        rows.append(cells)
    header = ["phase, median wall ms"] + ["{} ({})".format(m, c) for m, c in sizes]
    return table(header, rows)


def dominant(phases, db, modules):
    medians = {p: median_of(phases, modules=modules, db=db, phase=p) for p in PHASES}
    medians = {p: v for p, v in medians.items() if v is not None}
    total = sum(medians.values())
    phase = max(medians, key=medians.get)
    return phase, medians[phase] / total if total else 0.0


def dominant_table(phases):
    rows = []
    for modules, counters in sizes_of(phases):
        cells = [modules, counters]
        for db in DB_KINDS:
            phase, share = dominant(phases, db, modules)
            cells.append("{} ({:.0%})".format(PHASE_NAMES[phase], share))
        rows.append(cells)
    return table(["modules", "counters", "dominant phase, tmpfs", "dominant phase, disk"], rows)


def compare_sizes(sizes):
    """The two sizes the per-counter costs are compared at: 32 and the largest modules."""
    small = 32 if any(m == 32 for m, _ in sizes) else sizes[0][0]
    return small, sizes[-1][0]


def growth(per, phase, small, large):
    a, b = per.get((phase, small)), per.get((phase, large))
    return b / a if a and b is not None else None


def growth_ratios(per, phases, small, large):
    """(phase, ratio large / small) of every phase whose cost may grow with the device."""
    ratios = [(p, growth(per, p, small, large)) for p in phases if p not in FIXED_COST]
    return [(p, r) for p, r in ratios if r is not None]


def ratio_table(title, per, sizes, phases, digits, with_ratio=True):
    """Rows of per-counter figures with the ratio largest / 32 modules; returns the table and
    the (phase, ratio) of every phase whose cost may grow with the device."""
    small, large = compare_sizes(sizes)
    rows = []
    for phase in phases:
        cells = [PHASE_NAMES[phase]]
        for modules, _ in sizes:
            value = per.get((phase, modules))
            cells.append("n/a" if value is None else "{:,.{}f}".format(value, digits))
        ratio = growth(per, phase, small, large)
        if with_ratio:
            cells.append("n/a" if ratio is None else "{:.2f}".format(ratio))
        rows.append(cells)
    ratios = growth_ratios(per, phases, small, large)
    header = [title] + ["{} ({})".format(m, c) for m, c in sizes]
    if with_ratio:
        header.append("{} / {} modules".format(large, small))
    return table(header, rows), ratios


def per_counter(rows, column):
    return {(r["phase"], int(r["modules"])): float(r[column]) / int(r["counters"]) for r in rows}


def wall_per_counter(phases, db):
    per = {}
    for modules, counters in sizes_of(phases):
        for phase in PHASES + ["lookup.map"]:
            value = median_of(phases, modules=modules, db=db, phase=phase)
            if value is not None:
                per[(phase, modules)] = value / counters
    return per


def verdict(measure, ratios):
    over = ["{} ({:.2f}x)".format(PHASE_NAMES[p], r) for p, r in ratios if r > GROWTH_LIMIT]
    if not over:
        return "By {}, every phase stays within {}x.".format(measure, GROWTH_LIMIT)
    return "By {}, over {}x: {}.".format(measure, GROWTH_LIMIT, ", ".join(over))


def growth_note(instruction_ratios, wall_ratios, misses, small, large):
    """What the per-counter figures say, computed from them."""
    if not instruction_ratios or not wall_ratios or small == large:
        return "- Per-counter growth: the figures stop at {} modules, nothing to compare.".format(
            large)
    phase_i, top_i = max(instruction_ratios, key=lambda item: item[1])
    phase_w, top_w = max(wall_ratios, key=lambda item: item[1])
    text = ("- Per-counter growth from {} to {} modules: instructions by at most {:.2f}x ({}), "
            "wall time by at most {:.2f}x ({}).").format(small, large, top_i, PHASE_NAMES[phase_i],
                                                         top_w, PHASE_NAMES[phase_w])
    by_work = dict(instruction_ratios)
    faster = [p for p, r in wall_ratios if r > GROWTH_LIMIT and by_work.get(p, r) <= GROWTH_LIMIT]
    if faster:
        parts = ["{} {:.2f} → {:.2f}".format(PHASE_NAMES[p], misses.get((p, small), 0.0),
                                             misses.get((p, large), 0.0)) for p in faster]
        text += (" Where the time per counter grows past {}x and the instructions per counter "
                 "do not, the work has not grown; the last-level read misses per counter of "
                 "those phases went: {}.").format(GROWTH_LIMIT, "; ".join(parts))
    return text


def release_note(tool, modules):
    rows = runs_at(tool, modules, "tmpfs")
    if not rows:
        return ""
    before = statistics.median((int(r["finished_ns"]) - int(r["saved_ns"])) / 1e6 for r in rows)
    return ("- At {} modules (database on tmpfs, medians) a run spends {:.1f} ms between \"Saved\" "
            "and \"Finished in\" (freeing the run's maps and lists) and {:.1f} ms from \"Finished "
            "in\" to its exit (closing the database, releasing the client, process exit)."
            ).format(modules, before, exit_ms(rows))


def secure_line(tool, secure):
    parts = []
    for modules in sorted(SECURE_LIMITS):
        plain, sealed = runs_at(tool, modules, "tmpfs"), runs_at(secure, modules, "tmpfs")
        if plain and sealed:
            ratio = wall_ms(sealed) / wall_ms(plain)
            parts.append("{:.2f}x at {} modules (goal {:.2f}x: {})".format(
                ratio, modules, SECURE_LIMITS[modules],
                "met" if ratio <= SECURE_LIMITS[modules] else "not met"))
    if not parts:
        return "- SignAndEncrypt against None: not measured."
    where = []
    for modules in sorted(SECURE_LIMITS):
        plain, sealed = runs_at(tool, modules, "tmpfs"), runs_at(secure, modules, "tmpfs")
        if plain and sealed:
            def more(start, end):
                return (statistics.median(int(r[end]) - int(r[start]) for r in sealed) -
                        statistics.median(int(r[end]) - int(r[start]) for r in plain)) / 1e6
            where.append("{:+.1f} ms up to \"Found\" (the session, the Lookup) and {:+.1f} ms from "
                         "\"Found\" to \"Saved\" (the Read, the store) at {} modules".format(
                             more("start_ns", "found_ns"), more("found_ns", "saved_ns"), modules))
    return ("- SignAndEncrypt against None (wall time, database on tmpfs, medians): {}; {}."
            ).format("; ".join(parts), "; ".join(where))


def floor_note(tool, floor, modules, name):
    ours, least = runs_at(tool, modules, "tmpfs"), runs_at(floor, modules, "tmpfs")
    if not ours or not least:
        return "- Against {}: n/a.".format(name)
    return ("- Against {} at {} modules (database on tmpfs, medians): wall time {:.2f}x, CPU "
            "time {:.2f}x, peak RSS {:+.1f} MiB.").format(
                name, modules, wall_ms(ours) / wall_ms(least), cpu_ms(ours) / cpu_ms(least),
                rss_mib(ours) - rss_mib(least))


def n_log_n(sizes, small, large):
    """What work growing as n log n would show from small to large modules, as a clause."""
    counters = dict(sizes)
    a, b = counters[small], counters[large]
    if small == large or a < 2:
        return ""
    return " (work growing as n log n would show {:.2f})".format(math.log(b) / math.log(a))


def micro(path):
    with open(path) as handle:
        data = json.load(handle)
    rows = []
    for bench in data["benchmarks"]:
        if bench.get("run_type") == "aggregate" and bench.get("aggregate_name") != "median":
            continue
        name = bench.get("run_name", bench["name"])
        rows.append([name, "{:.1f}".format(bench["cpu_time"]), bench["time_unit"],
                     bench.get("repetitions", 1)])
    return table(["benchmark", "CPU time (median)", "unit", "repetitions"], rows)


def plot(runs, same, bare, secure, png):
    sizes = sizes_of(runs)
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "runs.dat")
        with open(data, "w") as handle:
            for modules, counters in sizes:
                cells = [str(counters)]
                for db in DB_KINDS:
                    mine = runs_at(runs, modules, db)
                    cells += [str(wall_ms(mine)), str(cpu_ms(mine)), str(rss_mib(mine))]
                for floor in (same, bare):
                    least = runs_at(floor, modules, "tmpfs")
                    cells += [str(wall_ms(least)), str(rss_mib(least))] if least else ["?", "?"]
                sealed = runs_at(secure, modules, "tmpfs")
                cells.append(str(wall_ms(sealed)) if sealed else "?")
                handle.write(" ".join(cells) + "\n")
        script = """
set terminal pngcairo size 1200,480 noenhanced font ",10"
set output '{png}'
set multiplot layout 1,2 title "pre-update, whole runs against the simulator (medians)"
set logscale x
set logscale y
set grid
set key bottom right
set xlabel "energy counters"
set ylabel "ms"
set title "time"
plot '{data}' using 1:2 with linespoints title "tool wall, database on tmpfs", \\
     '' using 1:5 with linespoints title "tool wall, database on disk", \\
     '' using 1:3 with linespoints title "tool CPU, database on tmpfs", \\
     '' using 1:6 with linespoints title "tool CPU, database on disk", \\
     '' using 1:8 with linespoints dashtype 2 title "same-work floor wall, database on tmpfs", \\
     '' using 1:10 with linespoints dashtype 3 title "bare floor wall, database on tmpfs", \\
     '' using 1:12 with points pointtype 7 title "tool over SignAndEncrypt wall, database on tmpfs"
unset logscale y
set yrange [0:*]
set key top left
set ylabel "MiB"
set title "peak RSS of the process"
plot '{data}' using 1:4 with linespoints title "tool, database on tmpfs", \\
     '' using 1:7 with linespoints title "tool, database on disk", \\
     '' using 1:9 with linespoints dashtype 2 title "same-work floor, database on tmpfs", \\
     '' using 1:11 with linespoints dashtype 3 title "bare floor, database on tmpfs"
unset multiplot
""".format(png=png, data=data)
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    results, out_md, out_png = sys.argv[1:4]
    machine = dict(row for row in csv.reader(open(os.path.join(results, "machine.tsv")),
                                             delimiter="\t"))
    all_runs = read_tsv(os.path.join(results, "runs.tsv"))
    runs = program_runs(all_runs, "tool")
    same, bare = program_runs(all_runs, "same-work"), program_runs(all_runs, "bare")
    check = program_runs(all_runs, "check")
    secure = program_runs(all_runs, "tool-secure")
    phases = read_tsv(os.path.join(results, "phases.tsv"))
    instructions = read_tsv(os.path.join(results, "instructions.tsv"))
    if not runs or not same or not bare or not phases or not instructions:
        sys.exit("report: missing figures in " + results)
    plot(runs, same, bare, secure, out_png)

    sizes = sizes_of(phases)
    smallest_real = 2 if any(m == 2 for m, _ in sizes) else sizes[0][0]
    largest = sizes[-1][0]
    small, large = compare_sizes(sizes)
    measured = PHASES[:2] + ["lookup.map"] + PHASES[2:]
    instructions_per = per_counter(instructions, "instructions")
    misses_per = per_counter(instructions, "ll_read_misses")
    wall_per = wall_per_counter(phases, "tmpfs")
    instructions_table, instructions_ratios = ratio_table(
        "phase, instructions per counter", instructions_per, sizes_of(instructions), measured, 0)
    misses_table, _ = ratio_table("phase, last-level read misses per counter", misses_per,
                                  sizes_of(instructions), measured, 2, with_ratio=False)
    wall_table, wall_ratios = ratio_table("phase, median wall ns per counter (tmpfs)", wall_per,
                                          sizes, measured, 0)
    reps = max(int(r["rep"]) for r in runs)
    checks = [wall_check(runs, same, m) for m in WHOLE_RUN_SIZES] + [
        cpu_check(runs, same, m) for m in WHOLE_RUN_SIZES] + [
        rss_check(runs, same),
        growth_check("wall time", wall_per, measured, sizes),
        growth_check("instructions", instructions_per, measured, sizes_of(instructions)),
        exit_check(runs)] + [check_check(runs, check, m) for m in CHECK_SIZES] + [
        secure_check(runs, secure, m) for m in sorted(SECURE_LIMITS)]
    tally = {word: sum(1 for c in checks if c[2] == word)
             for word in (outcome(True), outcome(False), NOT_MEASURED)}
    checks_line = "- Checks: {} pass, {} fail, {} not measured.".format(*tally.values())

    def dominant_line(modules):
        parts = []
        for db in DB_KINDS:
            phase, share = dominant(phases, db, modules)
            parts.append("{} with the database on {} ({:.0%})".format(PHASE_NAMES[phase], db,
                                                                       share))
        segment, share = dominant_segment(runs, modules, "tmpfs")
        return ("at {} modules: in one process {}. Of a whole run (database on tmpfs) the largest "
                "part is {} ({:.0%} of its wall time).".format(modules, "; ".join(parts),
                                                               segment, share))

    text = """# Benchmarks

Written by `scripts/bench` ({reps} repetitions per figure, medians with min–max). Speed is
measured here only; the tests never assert timings.

- Date: {date}; commit {commit}
- Machine: {cpu}; {memory}; kernel {kernel}
- Disk for the "disk" column: {disk}; the "tmpfs" column uses a RAM file system
- Libraries: {libraries}; build type RelWithDebInfo
- Load average (1, 5, 15 min) before: {load_before}; after: {load_after}, other jobs included.
  The timed runs (sandbox with simulator, tool and loggers; `bench-phases`) ran at real-time
  priority (`chrt --fifo 1`) so that other jobs did not stretch their wall times; the
  per-counter scaling check also counts instructions, which no load changes.

![time and peak memory against the number of counters](benchmarks.png)

## Whole runs

The deployed binary in the end-to-end sandbox (`scripts/lib/sandbox.sh`: private network, /var
and /dev, the simulator on port 4840), measured from its start to its exit by `bench-rusage`.
CPU time is that of the tool's process and of every process it started: the two `logger`
children (and what they run) included. The tool never waits for them; `bench-rusage` is a child
subreaper (`prctl(PR_SET_CHILD_SUBREAPER)`), so they become its children when the tool exits, and
it waits for them before it reads `RUSAGE_CHILDREN`. Wall time ends at the tool's exit. Peak RSS
is the tool's own process (its `ru_maxrss`, not the loggers'). The simulator is not included.
Each sandbox reads its own `/etc/default/pre-update`, the packaged one (every setting commented
out: a None session), on a tmpfs over `/etc/default` in its own mount namespace. Every run exited
with 0 and stored one row per listed counter.

{whole}

## Against the two floors

Two plain C programs over open62541 and SQLite, run in the same sandbox and under the same
`bench-rusage`, interleaved with the tool (which program goes first rotates from one
repetition to the next). Every one of their databases held the same schema, version and rows as
the tool's of the same size (a digest of the content, compared run by run). Both file the
counters through a table generated from the catalogue at build time and leave their memory to
the process exit.

- The **same-work floor** (`bench-same-work-client`) does the tool's required work and nothing
  more; it is the yardstick of the checks. It starts the same two `logger` children the same way
  (popen of the same commands, non-blocking pipes, SIGPIPE ignored) and writes them the same
  lines ("Found N Energy nodes", the two database lines, "Saved N energy counters to DB",
  "Finished in", and the per-counter error lines of the same kinds, a few each and then summed
  up). It makes the same round trips in the same order with the same parameters: connect with the
  tool's client settings (the device's types, the message and chunk limits, the session timeout),
  one TranslateBrowsePaths for Objects/Device, one Browse of Device for its Lookup method, the
  Lookup call, one Read of every listed node in node order with source timestamps, and at the end
  of the run CloseSession and the channel's close, driven in short steps. It inserts the rows in
  the tool's order (by root, ep, idx, stable) and makes the same durable store, call for call
  (`strace -f`): parent directories created and synced, the directory resolved, opened and
  locked, the target and leftovers checked, the staging file created exclusively under a name
  with the process id and a random number and opened as the tool opens it (no SQLite connection
  mutex), the schema and the version row, one transaction of rows, fsync of the file, a rename
  that replaces nothing, fsync of the directory.
- The **bare floor** (`bench-floor-client`) is the least a C client needs for the same rows:
  the same client settings, Device and its Lookup in one two-element path translation, the
  Lookup call, one Read (no timestamps), the session closed, the rows sorted by key with a radix
  sort over catalogue ranks generated at build time and stored as durably (staging name, fsync,
  no-replace rename, fsync of the directory) in one transaction with the tool's schema and
  statements. It does not log, lock the directory or free its client. The sort is there because
  it is cheaper: at 1000 modules (callgrind, whole client) the radix-sorted client executed
  1,056 M instructions, the one inserting in the device's order 1,123 M, and one sorting with
  qsort 1,149 M; its CPU time (median of 3, sandbox) was 184 ms against 212 ms unsorted, for
  1.9 MiB more peak RSS (the second row array). Its ratios have no target: they show what
  the tool's duties (logging, the locked and checked store, the tool's order of work) cost over
  the least.

Against the same-work floor (the checks' yardstick):

{same_work}

Where the tool and the same-work floor differ, split where the log lines both write arrive (as in
"Where a run's wall time goes" below): tool / same-work floor (difference), medians in ms.

{floor_segments}

{floor_hand_note}

Against the bare floor (no target):

{bare}

{peer}

## After the update: post-update-check beside the tool

`post-update-check` against the same simulator right after the tool's run in the same sandbox,
with the tool's snapshot as its reference (opened read-only): the same connect, Lookup and Read,
then every stored counter compared with the value read. Measured like the tool, from its start to
its exit; every run found all counters kept.

{check_runs}

Checks, computed from the figures above and below (medians):

{checks}

## A secure session: SignAndEncrypt beside None

`pre-update` over a SignAndEncrypt session (`tool-secure` in `runs.tsv`): the same binary in the
same sandbox, interleaved with the runs above in the same rounds, measured the same way and
checked the same way (exit status 0, every counter stored, the same rows as the None runs of that
size). The device is `device-sim --security sign-encrypt` (its three policies offered; the tool
takes the strongest, Aes256_Sha256_RsaPss) with a certificate the simulator made once, which the
settings pin: `PRE_UPDATE_SECURITY=sign-encrypt` and `PRE_UPDATE_DEVICE_CERTIFICATE` in the
run's own `/etc/default/pre-update` (a tmpfs over `/etc/default` in the sandbox's mount
namespace). The programs' own pair was made once beforehand, by the first run of the next table,
and copied into each run's private `/var/lib/pre-update`, so a measured run only loads it. The
None runs are the tool's rows above, whose settings file is the packaged one (every setting
commented out). Goals: SignAndEncrypt at most 1.10x the None run's wall time at 2 modules and
1.25x at 1000 modules.

{secure_runs}

Split where the log lines arrive (as in "Where a run's wall time goes" below): SignAndEncrypt /
None (difference), medians in ms. The session is opened before "Found", the Read made before
"Saved".

{secure_segments}

{secure_note}

### The programs' certificate on the first secure run

`post-update-check --certificate` in a fresh sandbox, which generates the programs' pair (RSA
2048, self-signed, written durably to `/var/lib/pre-update`, on tmpfs here) and prints its path
and thumbprint, against the same command finding the pair already there; timed like the runs
above. Each run was checked: exit status 0, the certificate and key root's alone (directory mode
700, key mode 600), the path and the SHA-1 thumbprint of the certificate printed, and a found pair
left as it was.

{certificate}

## Where a run's wall time goes

From the process's start to its exit, split where its log lines arrive at the stand-in logger
(`bench-stamp-logger`, real-time priority, monotonic clock), in ms. Start → "Found": process
start, log routing, connect and lookup. "Found" → "Saved": the Read, the records, database
creation and the write. "Saved" → "Finished in": freeing the run's maps and lists. "Finished
in" → exit: closing the database, releasing the client, process exit.

{segments}

## Phases in one process

`bench-phases` runs the phases with the tool's own classes (`Ostrel`, `CollectionRun::
assembleRecords`, `EnergyDb`) against an in-process `DeviceSimulator`, one after another as a
run does. Every run was checked: all counters delivered, one Read request (the simulator's
count) and one transaction for the write (an SQLite commit hook).

Database on tmpfs, median wall ms:

{phases_tmpfs}

Database phases with the database on disk, median wall ms:

{phases_disk}

Dominant phase (largest median wall time):

{dominant}

{connect}

{durability}

## Per-counter cost of each phase

The last column of the first two tables is the per-counter figure at {large} modules over that
at {small} modules. A phase whose work per counter does not grow with the device keeps it near
1; the verdicts allow {limit}{nlogn}. Connect, database creation and close and the client release
do not depend on the number of counters, so their per-counter figures fall and they are left out
of the verdicts.

Instructions executed by the tool's side only (callgrind, `bench-phases` against the simulator
as a separate process in the sandbox, database on tmpfs), divided by the number of counters.
They measure the work done and do not depend on the load of the machine:

{instructions_table}

{instructions_verdict}

Wall time, from the in-process runs above:

{wall_table}

{wall_verdict}

Reads that miss the last-level cache, per counter (callgrind's cache simulation, {cache}).
They show where the time per counter goes when the work per counter does not grow: the maps
and arrays of a large device no longer fit in the cache, and a step through them may have to
wait for memory:

{misses_table}

## Micro-benchmarks

Google Benchmark, `bench-micro`: the per-counter hot paths.

{micro}

## Closing note

- Dominant phase {dominant_small}
- Dominant phase {dominant_large}
{floor_note}
{secure_line}
{checks_line}
{growth_note}
{release_note}
- Nothing is done per counter that could be done once: the insert statement is prepared once
  per write and the SQL texts are built once at start-up.
{history}""".format(
        reps=reps,
        date=machine.get("date", "?"), commit=machine.get("commit", "?"),
        cpu=machine.get("cpu", "?"), memory=machine.get("memory", "?"),
        kernel=machine.get("kernel", "?"), disk=machine.get("disk", "?"),
        libraries=machine.get("libraries", "?"), load_before=machine.get("load_before", "?"),
        load_after=machine.get("load_after", "?"),
        whole=whole_runs(runs), segments=run_segments(runs),
        same_work=floor_table(runs, same, "same-work"), bare=floor_table(runs, bare, "bare"),
        peer=peer_section(runs, program_runs(all_runs, "peer"), machine.get("peer", "?")),
        checks=table(["check", "measured", "result"], checks), checks_line=checks_line,
        check_runs=check_section(runs, check),
        floor_segments=segment_comparison(runs, same), floor_hand_note=FLOOR_NOTE,
        secure_line=secure_line(runs, secure),
        secure_runs=secure_section(runs, secure), secure_note=SECURE_NOTE,
        secure_segments=segment_comparison(secure, runs) if secure else "Not measured.",
        certificate=certificate_section(results),
        floor_note="\n".join([floor_note(runs, same, largest, "the same-work floor"),
                               floor_note(runs, bare, largest, "the bare floor")]),
        growth_note=growth_note(instructions_ratios, wall_ratios, misses_per, small, large),
        release_note=release_note(runs, largest) or "- Release: n/a.",
        limit=GROWTH_LIMIT, nlogn=n_log_n(sizes, small, large),
        phases_tmpfs=phase_table(phases, "tmpfs", PHASES[:2] + ["lookup.map"] + PHASES[2:]),
        phases_disk=phase_table(phases, "disk", ["create-db", "write", "close-db"]),
        dominant=dominant_table(phases), small=small, large=large,
        instructions_table=instructions_table, wall_table=wall_table, misses_table=misses_table,
        cache=machine.get("cache", "?"),
        instructions_verdict=verdict("instructions", instructions_ratios),
        wall_verdict=verdict("wall time", wall_ratios),
        history=HISTORY, connect=CONNECT, durability=DURABILITY,
        micro=micro(os.path.join(results, "micro.json")),
        dominant_small=dominant_line(smallest_real), dominant_large=dominant_line(largest))
    with open(out_md, "w") as handle:
        handle.write(text)


if __name__ == "__main__":
    main()
