#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR (never into the system), checks what lands
# where (the autostart entry where desktops look for it, the hardened units, the example
# settings, man pages, completions), then uninstalls it again.
# Usage: packaging_check.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check_prefix() {
  local prefix=$1 autostart=$2 dest=$scratch/root-${1//\//_}
  DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >/dev/null
  for f in "$prefix/bin/krna5rwsync" "$prefix/bin/krna5admin" "$autostart/krna5rwsync.desktop" \
           "$prefix/lib/systemd/user/krna5rwsync-headless.service" \
           "$prefix/lib/systemd/system/krna5rwsync-headless@.service" \
           "$prefix/share/doc/krna5rwsync/headless.env.example" \
           "$prefix/share/man/man1/krna5rwsync.1" "$prefix/share/man/man1/krna5admin.1" \
           "$prefix/share/bash-completion/completions/krna5rwsync" \
           "$prefix/share/bash-completion/completions/krna5admin"; do
    [ -f "$dest$f" ] || fail "$f was not installed (prefix $prefix)"
  done
  grep -q "^Exec=$prefix/bin/krna5rwsync\$" "$dest$autostart/krna5rwsync.desktop" || fail "autostart Exec"
  grep -q "^ExecStart=$prefix/bin/krna5rwsync --headless" "$dest$prefix/lib/systemd/user/krna5rwsync-headless.service" \
    || fail "unit ExecStart"
  for c in krna5rwsync krna5admin; do bash -n "$dest$prefix/share/bash-completion/completions/$c" || fail "$c completion"; done
  # The completions load and offer the commands.
  out=$(bash -c "source '$dest$prefix/share/bash-completion/completions/krna5admin'; COMP_WORDS=(krna5admin sett); COMP_CWORD=1; _krna5admin; echo \${COMPREPLY[*]}")
  [ "$out" = settings ] || fail "krna5admin completion offers '$out'"
  if command -v systemd-analyze >/dev/null; then
    for u in "$prefix/lib/systemd/user/krna5rwsync-headless.service" "$prefix/lib/systemd/system/krna5rwsync-headless@.service"; do
      unit=$scratch/$(basename "$u"); cp "$dest$u" "$unit"
      [[ $unit == *@.service ]] && { cp "$unit" "${unit/@.service/@tester.service}"; unit=${unit/@.service/@tester.service}; }
      systemd-analyze security --offline=yes --threshold=50 "$unit" >/dev/null 2>&1 \
        || fail "$(basename "$u"): exposure above 5.0: $(systemd-analyze security --offline=yes "$unit" 2>&1 | tail -1)"
    done
  fi
  if command -v man >/dev/null; then
    for m in krna5rwsync krna5admin; do
      MANWIDTH=80 man -l "$dest$prefix/share/man/man1/$m.1" 2>/dev/null | grep -q "EXIT STATUS" || fail "man page $m"
    done
  fi
  DESTDIR=$dest cmake --build "$build" --target uninstall >/dev/null
  left=$(find "$dest" -type f | wc -l)
  [ "$left" = 0 ] || fail "uninstall left $left files: $(find "$dest" -type f)"
}

check_prefix /usr /etc/xdg/autostart
check_prefix /usr/local /etc/xdg/autostart
check_prefix /opt/krna /opt/krna/etc/xdg/autostart
echo "packaging checks passed"
