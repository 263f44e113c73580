// Runs one command and reports what it cost: wall time, user and system CPU
// time and peak resident memory of that process alone (wait4 gives the
// child's own rusage, so the measuring shell is not counted).
//
// Usage: rrd-bench-measure OUTPUT COMMAND [ARGS...]
//   The command's standard output and error go to OUTPUT. One line on
//   standard output: wall_s=... user_s=... sys_s=... maxrss_kb=... exit=...
//   The exit status is the command's (128 + signal when it was killed).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rrd-bench-measure OUTPUT COMMAND [ARGS...]\n");
    return 2;
  }
  const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "rrd-bench-measure: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "rrd-bench-measure: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "rrd-bench-measure: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  close(out);
  int status = 0;
  rusage usage{};
  pid_t done;
  do {
    done = wait4(pid, &status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  const double wall = Now() - start;
  if (done < 0) {
    std::fprintf(stderr, "rrd-bench-measure: wait4: %s\n", std::strerror(errno));
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("wall_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kb=%ld exit=%d\n", wall,
              Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, code);
  return code;
}
