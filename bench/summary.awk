# The benchmark's summary, from its runs CSV (scripts/bench writes it): the
# medians per variant, the ratios to the fetch limits (legacy and object
# interface), the table, the summary CSV and the growth with N.
#
#   awk -F, -v csv=SUMMARY.csv -v base_rows=1000 -f bench/stats.awk -f bench/summary.awk RUNS.csv
#
# The runs CSV: variant,rows,program,run,wall_s,user_s,sys_s,maxrss_kb,xml_bytes;
# program is limit, limit-object or export; run 0 is the warm-up. base_rows
# is the size of the run that measures the fixed cost (start, attach, prepare).

function verdict(percent) { return (percent <= 10 && percent >= -10) ? "met" : "MISSED" }

NR == 1 { next }
$4 == 0 { next }   # warm-up
{
  variant = $1 SUBSEP $2
  if (!(variant in seen)) { seen[variant] = 1; order[++variant_count] = variant }
  add_value(variant SUBSEP $3 SUBSEP "wall", $5)
  add_value(variant SUBSEP $3 SUBSEP "cpu", $6 + $7)
  add_value(variant SUBSEP $3 SUBSEP "rss", $8)
  if ($3 == "export") add_value(variant SUBSEP "xml", $9)
  run_count[variant] = count[variant SUBSEP $3 SUBSEP "wall"]
}

END {
  print "variant,rows,runs,limit_wall_s,limit_cpu_s,limit_rows_per_s,limit_peak_rss_mb," \
        "export_wall_s,export_cpu_s,export_rows_per_s,export_peak_rss_mb,xml_mb," \
        "time_ratio,cpu_ratio,rss_over_xml,rss_minus_xml_mb,export_us_per_row,export_extra_rss_bytes_per_row," \
        "object_limit_wall_s,object_limit_cpu_s,object_limit_peak_rss_mb,time_ratio_object" > csv
  printf "\n%-9s %9s %4s | %8s %8s %10s %8s | %8s %8s | %8s %8s %10s %8s | %8s | %6s %6s %6s %7s %9s\n",
    "variant", "rows", "runs", "lim wall", "lim cpu", "lim rows/s", "lim RSS", "obj wall", "obj cpu",
    "exp wall", "exp cpu", "exp rows/s", "exp RSS", "XML", "t/lim", "t/obj", "cpu/l", "RSS/XML", "RSS-XML"
  printf "%-9s %9s %4s | %8s %8s %10s %8s | %8s %8s | %8s %8s %10s %8s | %8s | %6s %6s %6s %7s %9s\n",
    "", "", "", "s", "s", "", "MB", "s", "s", "s", "s", "", "MB", "MB", "", "", "", "", "MB"
  for (k = 1; k <= variant_count; k++) {
    variant = order[k]; split(variant, parts, SUBSEP); name = parts[1]; rows = parts[2]
    limit_wall = median(variant SUBSEP "limit" SUBSEP "wall")
    limit_cpu = median(variant SUBSEP "limit" SUBSEP "cpu")
    limit_rss_mb = median(variant SUBSEP "limit" SUBSEP "rss") / 1024
    export_wall = median(variant SUBSEP "export" SUBSEP "wall")
    export_cpu = median(variant SUBSEP "export" SUBSEP "cpu")
    export_rss_mb = median(variant SUBSEP "export" SUBSEP "rss") / 1024
    xml_mb = median(variant SUBSEP "xml") / 1048576
    object_wall = median(variant SUBSEP "limit-object" SUBSEP "wall")
    object_cpu = median(variant SUBSEP "limit-object" SUBSEP "cpu")
    object_rss_mb = median(variant SUBSEP "limit-object" SUBSEP "rss") / 1024
    time_ratio = export_wall / limit_wall; cpu_ratio = export_cpu / limit_cpu
    object_ratio = export_wall / object_wall
    rss_over_xml = (xml_mb > 0 ? export_rss_mb / xml_mb : 0)
    us_per_row = export_wall / rows * 1e6
    extra_bytes_per_row = (export_rss_mb - limit_rss_mb) * 1048576 / rows
    printf "%-9s %9d %4d | %8.3f %8.3f %10.0f %8.1f | %8.3f %8.3f | %8.3f %8.3f %10.0f %8.1f | %8.1f | %6.3f %6.3f %6.3f %7.3f %9.1f\n",
      name, rows, run_count[variant], limit_wall, limit_cpu, rows / limit_wall, limit_rss_mb,
      object_wall, object_cpu,
      export_wall, export_cpu, rows / export_wall, export_rss_mb, xml_mb,
      time_ratio, object_ratio, cpu_ratio, rss_over_xml, export_rss_mb - xml_mb
    printf "%s,%d,%d,%.4f,%.4f,%.0f,%.1f,%.4f,%.4f,%.0f,%.1f,%.2f,%.4f,%.4f,%.4f,%.1f,%.4f,%.1f,%.4f,%.4f,%.1f,%.4f\n",
      name, rows, run_count[variant], limit_wall, limit_cpu, rows / limit_wall, limit_rss_mb,
      export_wall, export_cpu, rows / export_wall, export_rss_mb, xml_mb,
      time_ratio, cpu_ratio, rss_over_xml, export_rss_mb - xml_mb, us_per_row,
      extra_bytes_per_row, object_wall, object_cpu, object_rss_mb, object_ratio >> csv
    if (name == "embedded") {
      sizes++; size_rows[sizes] = rows
      size_export_wall[sizes] = export_wall; size_limit_wall[sizes] = limit_wall
      size_export_rss[sizes] = export_rss_mb; size_limit_rss[sizes] = limit_rss_mb
      size_xml_mb[sizes] = xml_mb
    }
    if (name == "embedded" && rows >= 1000000) {
      time_targets = time_targets sprintf("target at %d rows, embedded: time %.3f x the limit (<= 1.20: %s)\n",
        rows, time_ratio, time_ratio <= 1.20 ? "met" : "MISSED")
      time_targets = time_targets sprintf("target at %d rows, embedded: time %.3f x the legacy limit (<= 1.00: %s), %.3f x the object-interface limit (<= 1.15: %s)\n",
        rows, time_ratio, time_ratio <= 1.00 ? "met" : "MISSED", object_ratio,
        object_ratio <= 1.15 ? "met" : "MISSED")
    }
    if (name == "embedded" && rows > base_rows) {
      memory_targets = memory_targets sprintf("target at %d rows, embedded: peak RSS %.1f MB = the limit's %.1f MB + %.1f MB (<= +64 MB: %s)\n",
        rows, export_rss_mb, limit_rss_mb, export_rss_mb - limit_rss_mb,
        export_rss_mb - limit_rss_mb <= 64 ? "met" : "MISSED")
    }
  }
  # Growth. Time per row beyond the fixed cost (start, attach, prepare) of
  # the 1,000-row run; memory per row beyond what the fetch alone holds (the
  # peak RSS of the limit at the same size: the page cache of the engine fills up to
  # its size over the first million rows, in both processes alike).
  if (sizes > 2 && size_rows[1] == base_rows) {
    printf "\ngrowth with N, embedded (time less the %d-row run; memory less the limit's peak RSS)\n", base_rows
    printf "%9s | %10s %10s | %10s %10s %9s | %10s %9s %10s\n", "rows", "limit", "export",
      "limit net", "export net", "", "export", "", "XML"
    printf "%9s | %10s %10s | %10s %10s %9s | %10s %9s %10s\n", "", "us/row", "us/row",
      "us/row", "us/row", "vs first", "B/row", "vs first", "B/row"
    for (k = 2; k <= sizes; k++) {
      added_rows = size_rows[k] - size_rows[1]
      net_export_us[k] = (size_export_wall[k] - size_export_wall[1]) / added_rows * 1e6
      net_limit_us = (size_limit_wall[k] - size_limit_wall[1]) / added_rows * 1e6
      held_bytes[k] = (size_export_rss[k] - size_limit_rss[k]) * 1048576 / size_rows[k]
      printf "%9d | %10.3f %10.3f | %10.3f %10.3f %+8.1f%% | %10.1f %+8.1f%% %10.1f\n", size_rows[k],
        size_limit_wall[k] / size_rows[k] * 1e6, size_export_wall[k] / size_rows[k] * 1e6,
        net_limit_us, net_export_us[k], (net_export_us[k] / net_export_us[2] - 1) * 100,
        held_bytes[k], (held_bytes[k] / held_bytes[2] - 1) * 100,
        size_xml_mb[k] * 1048576 / size_rows[k]
    }
    time_growth = (net_export_us[sizes] / net_export_us[2] - 1) * 100
    printf "linearity %d -> %d rows: time per row %+.1f%% (%s; target +-10%%)\n",
      size_rows[2], size_rows[sizes], time_growth, verdict(time_growth)
    # Flat memory: what the export holds beyond the limit does not grow with N.
    least_extra = most_extra = size_export_rss[2] - size_limit_rss[2]
    for (k = 3; k <= sizes; k++) {
      extra = size_export_rss[k] - size_limit_rss[k]
      if (extra < least_extra) least_extra = extra
      if (extra > most_extra) most_extra = extra
    }
    printf "memory beyond the limit's, %d -> %d rows: %.1f to %.1f MB (flat within 16 MB: %s)\n",
      size_rows[2], size_rows[sizes], least_extra, most_extra, most_extra - least_extra <= 16 ? "met" : "MISSED"
  }
  if (time_targets memory_targets != "") printf "\n%s%s", time_targets, memory_targets
}
