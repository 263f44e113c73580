# Installs, non-interactively, the Debian packages a command needs when any is missing,
# as root or through sudo.
# Usage: . scripts/lib/deps.sh; rrd_install_deps [extra packages...]
#   A package may name its architecture (wine32:i386); the architecture is
#   added to dpkg's when it is not there yet.
#   rrd_as_root COMMAND [ARG...] runs COMMAND as root, through sudo when not root.

RRD_BASE_PACKAGES=(cmake g++ make libgtest-dev libgmock-dev googletest libxml2-dev libexpat1-dev
  firebird3.0-server firebird3.0-server-core firebird3.0-utils firebird-dev libfbclient2)

rrd_as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

rrd_install_deps() {
  local missing=() p
  for p in "${RRD_BASE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' ||
      missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "installing ${missing[*]}" >&2
  local arch
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p#*:}
    [[ $arch == "$(dpkg --print-architecture)" ]] && continue
    dpkg --print-foreign-architectures | grep -qx -- "$arch" || rrd_as_root dpkg --add-architecture "$arch"
  done
  local apt=(rrd_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  # The packaged instance asks for its SYSDBA password; it is never used here.
  local password
  password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  printf 'firebird3.0-server shared/firebird/sysdba_password/first_install password %s\n' \
    "$password" | rrd_as_root debconf-set-selections
  # Keep package scripts from starting the packaged instance.
  local policy=/usr/sbin/policy-rc.d made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | rrd_as_root tee "$policy" >/dev/null
    rrd_as_root chmod 755 "$policy"
    made_policy=1
  fi
  local rc=0
  "${apt[@]}" update -q && "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}" ||
    rc=$?
  ((made_policy)) && rrd_as_root rm -f "$policy"
  return "$rc"
}
