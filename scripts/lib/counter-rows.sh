# shellcheck shell=bash
# Sourced by scripts/demo and scripts/package-check: how a database written by pre-update is read
# next to the simulator's counter dump.

# counter_rows_sql DUMP DB: SQL for `sqlite3 :memory:` that loads DUMP (node, browse path, value;
# tab-separated, as device-sim --dump writes it) as the table dump, attaches DB as energy and
# defines two views:
#   listed   the dumped counters with the root the store files them under (0: the device)
#   matched  each stored row next to every dumped counter of its root with the same value
# It leaves sqlite3 in .mode tabs.
counter_rows_sql() {
  cat <<SQL
CREATE TABLE dump(node TEXT, path TEXT, value REAL);
.mode tabs
.import '$1' dump
ATTACH '$2' AS energy;
CREATE TEMP VIEW listed AS
  SELECT path, value,
         CASE WHEN path LIKE 'Device/Modules/Module%'
              THEN CAST(substr(path, 22) AS INTEGER) ELSE 0 END AS root
  FROM dump;
CREATE TEMP VIEW matched AS
  SELECT l.path, d.root, d.ep, d.idx, d.data
  FROM energy.LatestHistorizingData d
  JOIN listed l ON l.root = d.root AND abs(l.value - d.data) <= 1e-12 * max(1.0, abs(d.data));
SQL
}
