#!/usr/bin/env bash
# Installs the Debian packages of tools/packages.txt that are missing; silent when all are there.
# One dpkg query answers for every package, so the check costs a fraction of a second.
#
# apt's own output goes to a log (INSTALL_LOG, else a temporary file named on failure); on a
# terminal a one-line counter shows how far the installation is.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^[[:space:]]*\(#\|$\)' "$here/packages.txt")
declare -A installed=()
# A package dpkg has never seen is reported on standard error and missing from the list.
while read -r state pkg; do
  [ "$state" = installed ] && installed["${pkg%%:*}"]=1
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-packages: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
log="${INSTALL_LOG:-$(mktemp -t install-packages.XXXXXX.log)}"
echo "Installing ${#missing[@]} packages and what they need: ${missing[*]}"
failed() { echo "install-packages: apt-get failed; its output is in $log" >&2; exit 1; }
$sudo apt-get update >>"$log" 2>&1 || failed
# apt says how many packages it will install before it unpacks the first; each one it finishes
# prints "Setting up".
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" 2>&1 |
  tee -a "$log" |
  awk -v tty="$([ -t 1 ] && echo 1 || echo 0)" '
    / newly installed/ { total = $3 + 0 }
    /^Setting up / { done++; if (tty) printf "\r  %d of %d packages set up", done, total }
    END { if (tty && done) printf "\n"; else if (done) printf "  %d packages set up\n", done }' ||
  failed
