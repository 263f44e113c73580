# Debian chroots of other releases (a newer Firebird, an older glibc), made
# once per machine with debootstrap and cached.
#
#   . scripts/lib/deps.sh; . scripts/lib/chroot.sh
#   dir=$(rrd_chroot SUITE [PACKAGE...])   the chroot of SUITE holding PACKAGEs
#   rrd_chroot_run DIR [--bind PATH]... -- COMMAND [ARG...]
#       runs COMMAND inside DIR with /proc, /dev and each PATH (a directory of
#       this machine, seen at the same path inside) mounted; the mounts live
#       in a namespace of their own and vanish with the command.
#
# The cache is RRD_CHROOT_CACHE (default /var/cache/rediReraDivu). A chroot is
# made under a temporary name and renamed when complete, so an interrupted
# build is never taken for a cached one. Its package list is recorded; a call
# asking for other packages makes it anew.

RRD_CHROOT_CACHE=${RRD_CHROOT_CACHE:-/var/cache/rediReraDivu}

# The Debian archive this machine's apt uses; never written into the project.
rrd_archive_uri() {
  local uri
  uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' |
    grep -v -- '-security' | head -n 1)
  if [[ -z $uri ]]; then
    uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      awk '{for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' |
      grep -v -- '-security' | head -n 1)
  fi
  [[ -n $uri ]] || { echo "chroot: no Debian archive in this machine's apt sources" >&2; return 1; }
  printf '%s\n' "$uri"
}

rrd_chroot() {
  local suite=$1
  shift
  local dir=$RRD_CHROOT_CACHE/chroot-$suite
  local want
  want=$(printf '%s\n' "$@" | sort -u | tr '\n' ' ')
  if [[ -f $dir/.rrd-packages && $(cat "$dir/.rrd-packages") == "$want" ]]; then
    printf '%s\n' "$dir"
    return 0
  fi
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" mkdir -p "$RRD_CHROOT_CACHE"
  (
    set -euo pipefail
    # Two test runs asking at once: the second waits and takes the first's.
    exec 9>"$RRD_CHROOT_CACHE/.lock-$suite"
    flock 9
    if [[ -f $dir/.rrd-packages && $(cat "$dir/.rrd-packages") == "$want" ]]; then
      exit 0
    fi
    rrd_install_deps debootstrap >&2
    local uri tmp=$dir.new
    uri=$(rrd_archive_uri)
    "${sudo[@]}" rm -rf "$tmp"
    echo "chroot: making $suite in $dir (once per machine)" >&2
    "${sudo[@]}" debootstrap --variant=minbase "$suite" "$tmp" "$uri" >"$tmp.log" 2>&1 || {
      tail -n 20 "$tmp.log" >&2
      exit 1
    }
    # No package may start a service in there.
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$tmp/usr/sbin/policy-rc.d" >/dev/null
    "${sudo[@]}" chmod 755 "$tmp/usr/sbin/policy-rc.d"
    if (($# > 0)); then
      # The packaged instances ask for a SYSDBA password they never use here.
      local password p
      password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
      for p in firebird3.0-server firebird4.0-server; do
        printf '%s shared/firebird/sysdba_password/first_install password %s\n' "$p" "$password"
      done | "${sudo[@]}" chroot "$tmp" debconf-set-selections
      rrd_chroot_run "$tmp" -- env DEBIAN_FRONTEND=noninteractive \
        apt-get -q -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$@" \
        >>"$tmp.log" 2>&1 || {
        tail -n 20 "$tmp.log" >&2
        exit 1
      }
      "${sudo[@]}" chroot "$tmp" apt-get clean
    fi
    printf '%s' "$want" | "${sudo[@]}" tee "$tmp/.rrd-packages" >/dev/null
    "${sudo[@]}" rm -rf "$dir" "$tmp.log"
    "${sudo[@]}" mv "$tmp" "$dir"
  ) || return 1
  printf '%s\n' "$dir"
}

rrd_chroot_run() {
  local dir=$1
  shift
  local binds=()
  while (($# > 0)) && [[ $1 != -- ]]; do
    [[ $1 == --bind ]] || { echo "chroot: rrd_chroot_run DIR [--bind PATH]... -- COMMAND" >&2; return 2; }
    binds+=("$(cd "$2" && pwd)")
    shift 2
  done
  shift
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  # The mounts are made in a private mount namespace: nothing to undo after.
  "${sudo[@]}" unshare --mount --propagation private -- /bin/bash -c '
    set -e
    dir=$1; n=$2; shift 2
    mount -t proc proc "$dir/proc"
    mount --rbind /dev "$dir/dev"
    for ((i = 0; i < n; i++)); do
      mkdir -p "$dir$1"
      mount --bind "$1" "$dir$1"
      shift
    done
    exec chroot "$dir" "$@"
  ' rrd-chroot "$dir" "${#binds[@]}" "${binds[@]}" "$@"
}
