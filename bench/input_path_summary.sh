#!/usr/bin/env bash
# Prints the input path's figures from bench_input_path's JSON output as one
# table, the program beside its floor.
# Usage: bench/input_path_summary.sh input_path.json
set -euo pipefail
jq -r '
  def c(n): (.[n] // 0);
  def f(x; d): (x * pow(10; d) | round) / pow(10; d);
  [.benchmarks[] | {k: (.name | split("/")[1]), p: (.name | split("/")[2]), v: .}] as $all
  | (($all[] | select(.k == "flood")) as $r
  | if $r.p == "floor" then empty else
      ($all[] | select(.k == "flood" and .p == "floor")) as $f
      | "flood: program \(f($r.v | c("msgs_per_s") / 1e6; 3)) M msgs/s, floor \(f($f.v | c("msgs_per_s") / 1e6; 3)) M msgs/s, program/floor \(f(($r.v | c("msgs_per_s")) / ($f.v | c("msgs_per_s")); 3)) (targets: >= 1 M/s, >= 0.333); lost \($r.v | c("lost")), wrong \($r.v | c("wrong")), allocations/msg \(f($r.v | c("allocs_per_msg"); 4)), resident set \($r.v | c("rss_kB")) kB growing \($r.v | c("rss_growth_kB")) kB over \(f($r.v.real_time / 1000; 1)) s"
    end),
  (($all[] | select(.k == "handler")) as $r
  | "handler \($r.p): \(f($r.v.cpu_time; 1)) ns of UI thread per message, allocations/msg \($r.v | c("allocs_per_msg"))"),
  ($all[] | select(.k != "flood" and .k != "handler")) as $r
  | "\($r.k) \($r.p): latency p50 \(f($r.v | c("lat_p50_us"); 1)) us, p99 \(f($r.v | c("lat_p99_us"); 1)) us, max \(f($r.v | c("lat_max_us"); 1)) us; \($r.v | c("msgs")) msgs, lost \($r.v | c("lost")), wrong \($r.v | c("wrong")), allocations/msg \(f($r.v | c("allocs_per_msg"); 4))"
' "$1"
