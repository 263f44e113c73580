# Installs, non-interactively, the Debian packages a command needs when any is missing.
# Usage: rrd_install_deps [extra packages...]

RRD_BASE_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest
  firebird3.0-server firebird3.0-server-core firebird3.0-utils firebird-dev libfbclient2)

rrd_install_deps() {
  local wanted=("${RRD_BASE_PACKAGES[@]}" "$@") missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  # The packaged Firebird instance is never started or configured by us: answer
  # its one question with a random password and keep init scripts from starting it.
  echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')" \
    | $sudo debconf-set-selections 2>/dev/null || true
  local policy=/usr/sbin/policy-rc.d created=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod +x "$policy" && created=1
  fi
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  local rc=$?
  [ -n "$created" ] && $sudo rm -f "$policy"
  return $rc
}
