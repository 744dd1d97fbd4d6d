#!/usr/bin/env bash
# Puts the C++ files of the tree (*.cpp, *.h) in the house style: clang-format with the
# repository's .clang-format, after writing every u"..."_s literal as QStringLiteral("...")
# (the one form of a QString literal here; README, Development).
#   scripts/format.sh [FILE...]           rewrites the files that differ (default: every
#                                         C++ file git knows of, untracked ones included)
#   scripts/format.sh --check [FILE...]   changes nothing; lists the files that differ and
#                                         exits 1 when there is one, 0 when there is none
# A file that cannot be read or formatted is named on stderr and makes the exit status 2.
# clang-format 14 (Debian 12's) is the reference: another version may format a few
# constructs differently, so the script says so when it runs with one. CLANG_FORMAT names
# another binary.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
start=$PWD
cd "$here"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
elif [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
  exit 0
fi

clang_format=${CLANG_FORMAT:-}
if [ -z "$clang_format" ]; then
  for c in clang-format-14 clang-format; do
    if command -v "$c" >/dev/null 2>&1; then clang_format=$c; break; fi
  done
fi
if [ -z "$clang_format" ] || ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "error: clang-format not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
version=$("$clang_format" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != "14" ]; then
  echo "note: $("$clang_format" --version) is not the reference clang-format 14; results may differ" >&2
fi

if [ $# -gt 0 ]; then
  files=()
  for f in "$@"; do
    # Named from where the script was started; the list is read from the tree's top.
    case "$f" in
      /*) files+=("$f") ;;
      *) files+=("$start/$f") ;;
    esac
  done
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
else
  mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
fi

# Writes a file's text with every u"..."_s literal as QStringLiteral("...") (adjacent
# literals joined by the suffix go into one QStringLiteral). It reads the text as C++
# tokens (comments, character and raw string literals, numbers with digit separators),
# so that a quote inside any of them is not taken for the start of a string.
literals() {
  perl -0777 -ne '
    my $out = "";
    my @run;  # adjacent string literals (with the space and comments between), not yet written
    sub flush { $out .= join("", map { $_->[1] } @run); @run = (); }
    sub string {
      my ($lit, $suffix) = @_;
      if (!defined $suffix) { push @run, ["string", $lit]; return; }
      push @run, ["string", $lit];
      my ($text, $wide) = ("", 0);
      for my $piece (@run) {
        my ($kind, $t) = @$piece;
        if ($kind eq "string") {
          if ($t =~ s/^u(?=R?")//) { $wide = 1; }
          elsif ($t !~ /^R?"/) { die "a prefix other than u before a _s suffix: $t\n"; }
        }
        $text .= $t;
      }
      # Without the u prefix, "..."_s is a QByteArray: left to a hand.
      die "a _s literal without the u prefix (a QByteArray): $text\n" unless $wide;
      @run = ();
      $out .= "QStringLiteral($text)";
    }
    while (1) {
      if (m{\G(\s+|//[^\n]*|/\*.*?\*/)}gcs) {
        if (@run) { push @run, ["space", $1]; } else { $out .= $1; }
        next;
      }
      if (m{\G((?:u8|u|U|L)?R"([^()\\\s]{0,16})\(.*?\)\2")(_s\b)?}gcs) { string($1, $3); next; }
      if (m{\G((?:u8|u|U|L)?"(?:[^"\\\n]|\\.)*")(_s\b)?}gc) { string($1, $2); next; }
      flush();
      if (m{\G((?:u8|u|U|L)?\x27(?:[^\x27\\\n]|\\.)*\x27)}gc) { $out .= $1; next; }
      if (m{\G(\.?\d(?:[eEpP][+-]|[\w.\x27])*)}gc) { $out .= $1; next; }
      if (m{\G([A-Za-z_]\w*)}gc) { $out .= $1; next; }
      if (m{\G(.)}gcs) { $out .= $1; next; }
      last;
    }
    flush();
    # The literal operators are used no more where no literal needs them.
    if ($out !~ /"_(?:s|L1|ba)\b/) {
      $out =~ s/^[ \t]*using namespace Qt::(?:Literals::)?StringLiterals;[ \t]*\n//mg;
    }
    print $out;
  '
}

# The house form of one file on stdout.
formatted() {
  literals < "$1" | "$clang_format" --style=file --assume-filename="$1"
}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
differ=()
failed=0
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "error: no file '$f'" >&2; failed=2; continue; }
  if ! formatted "$f" > "$tmp"; then
    echo "error: '$f' cannot be formatted" >&2
    failed=2
    continue
  fi
  if ! cmp -s "$tmp" "$f"; then
    differ+=("$f")
    [ $check -eq 1 ] || cat "$tmp" > "$f"
  fi
done

if [ $check -eq 1 ]; then
  if [ ${#differ[@]} -gt 0 ]; then
    printf '%s\n' "${differ[@]}"
    echo "${#differ[@]} file(s) differ from the house style: run scripts/format.sh" >&2
    exit 1
  fi
  exit $failed
fi
[ ${#differ[@]} -eq 0 ] || echo "formatted ${#differ[@]} file(s)" >&2
exit $failed
