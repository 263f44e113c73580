# The summary of a --threads run of the benchmark, from its runs CSV
# (scripts/bench writes it): per variant and program the median wall time of
# one thread's calls and of N threads' calls at once, and the throughput at N
# against one thread (N x the one thread's time / the N threads' time).
#
#   awk -F, -v csv=SUMMARY.csv -v threads=N -f bench/stats.awk -f bench/threads-summary.awk RUNS.csv
#
# The runs CSV: variant,program,threads,run,wall_s,user_s,sys_s,maxrss_kb;
# run 0 is the warm-up.

NR == 1 { next }
$4 == 0 { next }   # warm-up
{
  pair = $1 SUBSEP $2
  if (!(pair in seen)) { seen[pair] = 1; order[++pairs] = pair }
  which = ($3 == 1) ? "one" : "many"
  add_value(pair SUBSEP which SUBSEP "wall", $5)
  add_value(pair SUBSEP which SUBSEP "cpu", $6 + $7)
  add_value(pair SUBSEP which SUBSEP "rss", $8)
  runs[pair] = count[pair SUBSEP which SUBSEP "wall"]
}

END {
  print "variant,program,threads,runs,one_wall_s,one_cpu_s,one_peak_rss_mb," \
        "many_wall_s,many_cpu_s,many_peak_rss_mb,throughput_ratio" > csv
  printf "\n%-9s %-12s %4s | %9s %9s %8s | %9s %9s %8s | %10s\n", "variant", "program", "runs",
    "1 wall", "1 cpu", "1 RSS", threads " wall", threads " cpu", threads " RSS", "throughput"
  printf "%-9s %-12s %4s | %9s %9s %8s | %9s %9s %8s | %10s\n", "", "", "",
    "s", "s", "MB", "s", "s", "MB", threads " vs 1"
  for (k = 1; k <= pairs; k++) {
    pair = order[k]; split(pair, parts, SUBSEP); variant = parts[1]; program = parts[2]
    one = median(pair SUBSEP "one" SUBSEP "wall")
    many = median(pair SUBSEP "many" SUBSEP "wall")
    one_cpu = median(pair SUBSEP "one" SUBSEP "cpu")
    many_cpu = median(pair SUBSEP "many" SUBSEP "cpu")
    one_rss = median(pair SUBSEP "one" SUBSEP "rss") / 1024
    many_rss = median(pair SUBSEP "many" SUBSEP "rss") / 1024
    ratio = threads * one / many
    printf "%-9s %-12s %4d | %9.3f %9.3f %8.1f | %9.3f %9.3f %8.1f | %9.2fx\n", variant, program,
      runs[pair], one, one_cpu, one_rss, many, many_cpu, many_rss, ratio
    printf "%s,%s,%d,%d,%.4f,%.4f,%.1f,%.4f,%.4f,%.1f,%.3f\n", variant, program, threads, runs[pair],
      one, one_cpu, one_rss, many, many_cpu, many_rss, ratio >> csv
    if (program == "export" && threads == 8) {
      want = (variant == "tcp") ? 1.5 : 3.5
      targets = targets sprintf("target, %s: %d calls at once give %.2f x one call's throughput (>= %.1f: %s)\n",
        variant, threads, ratio, want, ratio >= want ? "met" : "MISSED")
    }
  }
  if (targets != "") printf "\n%s", targets
}
