# Medians of the benchmark's runs, for bench/summary.awk and
# bench/threads-summary.awk: add_value(key, v) collects, median(key) gives.

function median(key,   n, i, j, held, sorted) {
  n = count[key]
  for (i = 1; i <= n; i++) sorted[i] = values[key, i]
  for (i = 2; i <= n; i++) {
    held = sorted[i]
    for (j = i - 1; j >= 1 && sorted[j] > held; j--) sorted[j + 1] = sorted[j]
    sorted[j + 1] = held
  }
  return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
}

function add_value(key, value) { count[key]++; values[key, count[key]] = value }
