#!/usr/bin/env bash
# Builds the Debian package from this build tree's programs with cpack,
# unpacks it into a scratch root and checks it there: its files and
# dependencies, the installed programs run, the configuration file is a
# conffile that every program reads as it is, the service, doors and monitor
# started as the package's setup runs them find each other through it, every
# manual page renders without a warning and the door's page describes every
# option of its usage text, the units pass systemd-analyze verify (where it is
# installed), and lintian finds no error (its warnings are printed).
#
#   package_test.sh <build dir> <source dir> <cpack> [<setup test program>]
#
# Exit 77 (skipped) when a tool the test needs is missing.
set -uo pipefail
build=$1
source=$2
cpack=$3
setup_test=${4:-}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing (scripts/install-deps installs dpkg-dev)"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps is missing (scripts/install-deps installs dpkg-dev)"
[ -x "$cpack" ] || skip "cpack is missing"
[ -f "$build/CPackConfig.cmake" ] || skip "$build has no CPackConfig.cmake"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
missing_tools=()

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

# ---- the package -------------------------------------------------------------
# Staging and output go to the scratch directory, so configurations and runs
# never share a directory.
if ! (cd "$build" && timeout 120 "$cpack" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: cpack made ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ "$(field Package)" = gabblenet ] || fail "Package: $(field Package)"
[ -n "$version" ] && [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"

timeout 60 dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

# ---- files -------------------------------------------------------------------
bin=$root/usr/bin
# Every program the build makes is in the package, each alias a link to its
# program.
for built in "$build"/bin/*; do
  name=$(basename "$built")
  if [ -L "$built" ]; then
    [ "$(readlink "$bin/$name")" = "$(readlink "$built")" ] || fail "/usr/bin/$name is not a link to $(readlink "$built")"
  else
    [ -f "$bin/$name" ] && [ -x "$bin/$name" ] || fail "/usr/bin/$name missing"
  fi
done
for name in 'GBNET!' gbnet 'GBNT!QST' gbnt-qst 'GBNT!ACT' gbnt-act nodeweaver; do
  [ -x "$bin/$name" ] || fail "/usr/bin/$name missing"
done
# Every program has its manual page, by each of its names.
man_pages=()
for program in "$bin"/*; do
  name=$(basename "$program")
  page=$(ls "$root"/usr/share/man/man[18]/"$name".[18].gz 2>/dev/null | head -n 1)
  [ -n "$page" ] || { fail "no manual page for /usr/bin/$name"; continue; }
  gzip -t "$page" 2>/dev/null || fail "$page is not gzip-compressed"
  man_pages+=("$page")
done
[ -f "$root/usr/share/man/man8/nodeweaver.8.gz" ] || fail "nodeweaver(8) missing"
conf_page=$root/usr/share/man/man5/gabblenet.conf.5.gz
[ -f "$conf_page" ] && man_pages+=("$conf_page") || fail "gabblenet.conf(5) missing"
diff -r "$source/samples" "$root/usr/share/gabblenet" >/dev/null || fail "/usr/share/gabblenet differs from samples/"
for doc in copyright changelog.gz; do
  [ -f "$root/usr/share/doc/gabblenet/$doc" ] || fail "/usr/share/doc/gabblenet/$doc missing"
done
units=()
for kind in user system; do
  unit=$root/usr/lib/systemd/$kind/nodeweaver.service
  [ -f "$unit" ] || { fail "$kind unit missing"; continue; }
  grep -qx 'ExecStart=/usr/bin/nodeweaver -I102' "$unit" || fail "$kind unit does not start /usr/bin/nodeweaver"
  units+=("$kind")
done
grep -qx 'RuntimeDirectory=gabblenet' "$root/usr/lib/systemd/system/nodeweaver.service" ||
  fail "system unit does not make its socket directory"

# ---- dependencies --------------------------------------------------------------
# Depends names the packages of the libraries the programs load, adduser for
# the service user, and nothing else.
declare -A wanted=([adduser]=1)
for program in "$bin"/*; do
  [ -L "$program" ] && continue
  while read -r library; do
    owner=$(dpkg -S "$library" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] && wanted[$owner]=1 || fail "no package owns $library"
  done < <(ldd "$program" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p')
done
declare -A depends=()
IFS=',' read -ra entries <<<"$(field Depends)"
for entry in "${entries[@]}"; do
  name=$(echo "$entry" | sed 's/^ *//; s/[ (].*//')
  depends[$name]=1
  [ -n "${wanted[$name]:-}" ] || fail "Depends names $name, which the programs do not need"
done
for name in "${!wanted[@]}"; do
  [ -n "${depends[$name]:-}" ] || fail "Depends lacks $name"
done
echo "Depends: $(field Depends)"

# ---- the installed programs ----------------------------------------------------
# A clean environment: the door's and the tools' variables come from the BBS,
# not from whoever runs the tests.
run_env=(env -i PATH=/usr/bin:/bin "ASAN_OPTIONS=${ASAN_OPTIONS:-}" "UBSAN_OPTIONS=${UBSAN_OPTIONS:-}")
work=$tmp/work
mkdir -p "$work/door" "$work/tables"

# Without arguments the door shows its usage on its local screen, which a
# door without a terminal copies to GBNT!LCL.<node> in the node directory (here
# the current directory), and ends with 2.
(cd "$work/door" && timeout 30 "${run_env[@]}" "$bin/gbnet" </dev/null >"$work/door.out" 2>&1)
status=$?
[ $status -eq 2 ] || fail "gbnet without arguments ended with $status, not 2: $(cat "$work/door.out")"
screen=$work/door/GBNT!LCL.1
for line in 'Usage : GBNET! <options>' \
  '  Y                    use DOOR.SYS (replaces A, N, and P options)' \
  '  &<first_last>        use in non-bbs mode'; do
  grep -qxF -- "$line" "$screen" 2>/dev/null || fail "gbnet without arguments did not show \"$line\""
done

# The tools compile the installed samples.
cp "$root"/usr/share/gabblenet/* "$work/tables/"
(cd "$work/tables" && timeout 30 "${run_env[@]}" "$bin/gbnt-qst" </dev/null >"$work/qst.out" 2>&1)
status=$?
[ $status -eq 0 ] && grep -qx 'Compiling Complete.' "$work/qst.out" && [ -s "$work/tables/GBNT!QST.DAT" ] ||
  fail "gbnt-qst on the samples: status $status, $(cat "$work/qst.out")"
(cd "$work/tables" && timeout 30 "${run_env[@]}" "$bin/gbnt-act" </dev/null >"$work/act.out" 2>&1)
status=$?
[ $status -eq 0 ] && grep -qx 'Creation Complete.' "$work/act.out" &&
  [ "$(stat -c %s "$work/tables/GBNT!ACT.DAT" 2>/dev/null)" = 5428 ] ||
  fail "gbnt-act on the samples: status $status, $(cat "$work/act.out")"
timeout 30 "${run_env[@]}" "$bin/nodeweaver" -h >"$work/nodeweaver.out" 2>&1 &&
  grep -q '^usage: nodeweaver' "$work/nodeweaver.out" || fail "nodeweaver -h: $(cat "$work/nodeweaver.out")"

# ---- the configuration file ------------------------------------------------------
# A conffile, the one the system unit's socket directory and group are in, and
# read by every installed program as it is (each prints it, from that file).
conf=$root/etc/gabblenet/gabblenet.conf
[ -f "$conf" ] || fail "/etc/gabblenet/gabblenet.conf missing"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null | grep -qx /etc/gabblenet/gabblenet.conf ||
  fail "/etc/gabblenet/gabblenet.conf is not a conffile"
grep -qx 'socket_dir = /run/gabblenet' "$conf" || fail "the configuration's socket_dir is not /run/gabblenet"
grep -qx 'socket_group = gabblenet' "$conf" || fail "the configuration's socket_group is not gabblenet"
grep -qx 'RuntimeDirectory=gabblenet' "$root/usr/lib/systemd/system/nodeweaver.service" ||
  fail "the system unit serves another socket directory than the configuration's"
for program in gbnet nodeweaver gbnet-monitor gbnt-qst gbnt-act; do
  out=$(cd "$work" && timeout 30 "${run_env[@]}" GBNET_CONFIG="$conf" "$bin/$program" --show-config 2>&1)
  status=$?
  [ $status -eq 0 ] && grep -qxF "socket_dir = /run/gabblenet  # $conf line $(grep -n '^socket_dir' "$conf" | cut -d: -f1)" <<<"$out" ||
    fail "$program --show-config with the package's file: status $status, $out"
done
# Doors, gbnet-monitor and nodeweaver as the package's setup runs them.
if [ -n "$setup_test" ]; then
  if [ -x "$setup_test" ]; then
    env -u NODEWEAVER_DIR -u XDG_RUNTIME_DIR GBNET_PACKAGE_ROOT="$root" timeout 120 "$setup_test" >"$tmp/setup.out" 2>&1 ||
      { cat "$tmp/setup.out"; fail "the packaged setup"; }
    grep -q '^\[  PASSED  \] 1 test' "$tmp/setup.out" || { cat "$tmp/setup.out"; fail "the packaged setup did not run"; }
  else
    fail "$setup_test is missing"
  fi
fi

# ---- manual pages --------------------------------------------------------------
if command -v man >/dev/null; then
  for page in "${man_pages[@]}"; do
    name=$(basename "$page" .gz)
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout 30 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $name: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat timeout 30 man -l "$page" 2>&1)
    for heading in NAME SYNOPSIS DESCRIPTION 'SEE ALSO'; do
      grep -qx "$heading" <<<"$text" || fail "man $name shows no $heading"
    done
    # The door's page describes every option its usage text lists.
    if [ "$name" = gbnet.1 ]; then
      options=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")
      while read -r letter; do
        awk -v tag="       $letter" 'index($0, tag) == 1 { found = 1 } END { exit !found }' <<<"$options" ||
          fail "man gbnet describes no option $letter"
      done < <(sed -n 's/^  \([^ ]\).*/\1/p' "$screen")
    fi
    # The version it names is the package's.
    grep -q "^Gabblenet $version " <<<"$(tail -n 1 <<<"$text")" || fail "man $name does not name version $version"
  done
  echo "manual pages: ${#man_pages[@]} rendered"
else
  missing_tools+=(man)
fi

# ---- units ---------------------------------------------------------------------
# Checked as installed at the scratch root: the binary they start is the
# unpacked one and man: finds the unpacked pages.
if command -v systemd-analyze >/dev/null; then
  # The runtime directory holds the user manager's sockets, whose paths may not pass 107 bytes:
  # it is made in /tmp whatever TMPDIR is.
  runtime=$(mktemp -d -p /tmp gbnet-run.XXXXXX)
  trap 'rm -rf "$tmp" "$runtime"' EXIT
  mkdir -p "$tmp/units"
  chmod 700 "$runtime"
  for kind in "${units[@]}"; do
    mkdir -p "$tmp/units/$kind"
    copy=$tmp/units/$kind/nodeweaver.service
    sed "s|=/usr/bin/|=$root/usr/bin/|" "$root/usr/lib/systemd/$kind/nodeweaver.service" >"$copy"
    mode=()
    [ "$kind" = user ] && mode=(--user)
    out=$(XDG_RUNTIME_DIR=$runtime MANPATH=$root/usr/share/man timeout 60 systemd-analyze "${mode[@]}" verify "$copy" 2>&1)
    status=$?
    [ $status -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify of the $kind unit: status $status, $out"
  done
  echo "units: ${units[*]} verified"
else
  echo "systemd-analyze is missing: units not verified"
fi

# ---- lintian -------------------------------------------------------------------
if command -v lintian >/dev/null; then
  # Ends with 1 when it reports an error, with another code when it fails.
  timeout 180 lintian --fail-on error --display-info --tag-display-limit 0 "$deb" >"$tmp/lintian.out" 2>&1
  status=$?
  grep -v '^running with root privileges' "$tmp/lintian.out" | sed 's/^/lintian: /'
  [ $status -eq 0 ] || fail "lintian ended with $status"
  ! grep -q '^E: ' "$tmp/lintian.out" || fail "lintian reports errors"
else
  missing_tools+=(lintian)
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
((${#missing_tools[@]})) && skip "all else passed; missing: ${missing_tools[*]} (scripts/install-deps installs them)"
echo "package checks passed"
exit 0
