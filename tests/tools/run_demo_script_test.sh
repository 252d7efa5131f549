#!/usr/bin/env bash
# tools/run-demo.sh on a stand-in checkout: the script itself, copied into a folder of its own
# beside stand-ins for what it runs (tools/install-packages.sh, a configured build/demo with a
# `krv`, and `ninja` first on PATH), each of which notes on a shared list that it ran.
#
# --help and -h (also after --classic-dialogs) print the usage with status 0 and run nothing. A
# build's step counter, read through a pipe, arrives line by line while the build runs: the
# stand-in ninja prints the first half of its steps and then waits until the test has read the
# counter's line for them (or gives up after a minute and says so), so a filter that holds its
# lines until the end fails here, whatever the machine's load.
set -euo pipefail
source_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
script_pid=""
cleanup() {
  if [ -n "$script_pid" ]; then
    kill "$script_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

root="$work/checkout"
build="$root/build/demo"
mkdir -p "$root/tools" "$build/demo-game/graph-dialogs" "$work/bin"
cp "$source_root/tools/run-demo.sh" "$root/tools/"
touch "$build/build.ninja"
export RAN="$work/ran.txt" SEEN="$work/seen"
: >"$RAN"
cat >"$root/tools/install-packages.sh" <<'EOF'
#!/usr/bin/env bash
echo "install-packages" >>"$RAN"
EOF
cat >"$build/krv" <<'EOF'
#!/usr/bin/env bash
echo "krv $*" >>"$RAN"
EOF
# Four steps a build; the engine's build waits after its second until the test has seen it.
cat >"$work/bin/ninja" <<'EOF'
#!/usr/bin/env bash
echo "ninja ${*: -1}" >>"$RAN"
for n in 1 2 3 4; do
  echo "[$n/4] step $n"
  if [ "$n" = 2 ] && [ "${*: -1}" = krv ]; then
    for _ in $(seq 600); do
      [ -e "$SEEN" ] && break
      sleep 0.1
    done
    [ -e "$SEEN" ] || echo "ninja gave up waiting" >>"$RAN"
  fi
done
EOF
chmod +x "$root/tools/install-packages.sh" "$build/krv" "$work/bin/ninja"

# --help and -h: the usage on standard output, status 0, nothing run (a script that builds
# anyway finds its stand-in ninja not waiting).
touch "$SEEN"
for arguments in "--help" "-h" "--classic-dialogs --help"; do
  status=0
  # shellcheck disable=SC2086 # the words are the arguments
  output="$(PATH="$work/bin:$PATH" bash "$root/tools/run-demo.sh" $arguments 2>&1)" || status=$?
  [ "$status" = 0 ] || fail "run-demo.sh $arguments: status $status"
  case "$output" in
    "Usage: bash tools/run-demo.sh [--classic-dialogs] [ENGINE ARGUMENT...]"*) ;;
    *) fail "run-demo.sh $arguments printed no usage: $output" ;;
  esac
  [ ! -s "$RAN" ] || fail "run-demo.sh $arguments ran: $(tr '\n' ' ' <"$RAN")"
  [ ! -e "$root/build/demo-logs" ] || fail "run-demo.sh $arguments made build/demo-logs"
done

# A build through a pipe: the counter's line for step 2 arrives while ninja waits after it.
rm -f "$SEEN"
: >"$RAN"
exec 3< <(PATH="$work/bin:$PATH" bash "$root/tools/run-demo.sh" "an argument" 2>&1)
script_pid=$!
lines=()
while IFS= read -r -t 120 line <&3; do
  lines+=("$line")
  if [ "$line" = "  building the engine: 2 of 4 steps" ]; then
    touch "$SEEN"
  fi
done
exec 3<&-
wait "$script_pid" || fail "run-demo.sh ended with status $?"
script_pid=""
[ -e "$SEEN" ] || fail "no counter line for step 2 of the engine's build"
if grep -q "gave up" "$RAN"; then
  fail "the counter's line for step 2 arrived only after the build ended"
fi
printf '%s\n' "${lines[@]}" | grep -q "^  packing the demo game: 4 of 4 steps$" || fail "no counter line for the pack"
printf '%s\n' "${lines[@]}" | grep -q "^build      done in" || fail "no line for the build step"
grep -qx "krv an argument" "$RAN" || fail "the engine did not start with the argument: $(tr '\n' ' ' <"$RAN")"

if [ "$failures" -ne 0 ]; then
  printf "the script printed:\n" >&2
  printf "%s\n" "${lines[@]}" >&2
  exit 1
fi
echo "run-demo.sh: usage without a start, and the step counter line by line"
