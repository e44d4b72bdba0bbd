#!/bin/sh
# Checks that every #include of every .cpp and .h keeps to layers.txt: the
# code of a folder includes its own files and those of the folders its line
# there reaches, nothing else. Needs only sh, find, sort and awk.
#
#   sh scripts/check-layers.sh              check this tree
#   sh scripts/check-layers.sh --root DIR   check the tree in DIR
#   sh scripts/check-layers.sh --self-test  check this tree, then copies of
#                                           it with one fault each: every one
#                                           must be found and named
#
# A fault is reported as "file:line: #include ...: why (layers.txt:line ...)"
# and makes the script end with status 1.
set -eu

usage() {
    echo "usage: $0 [--root DIR | --self-test]" >&2
    exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd)
root=$here
self_test=0
while [ $# -gt 0 ]; do
    case $1 in
        --root) [ $# -ge 2 ] || usage; root=$2; shift 2 ;;
        --self-test) self_test=1; shift ;;
        *) usage ;;
    esac
done

# The sources of the tree in $1, relative to it: every .cpp and .h outside
# .git and the build folders (build*/ at the top, or a folder at the top
# holding a CMakeCache.txt).
list_sources() {
    (
        cd "$1"
        set -- -name .git
        for d in */; do
            d=${d%/}
            if [ -f "$d/CMakeCache.txt" ]; then
                set -- "$@" -o -path "./$d"
            else
                case $d in build*) set -- "$@" -o -path "./$d" ;; esac
            fi
        done
        find . \( "$@" \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print
    ) | sed 's#^\./##' | LC_ALL=C sort
}

# Checks the tree in $1; says nothing when it keeps to its table.
check_tree() {
    if [ ! -r "$1/layers.txt" ]; then
        echo "check-layers: $1/layers.txt cannot be read" >&2
        return 1
    fi
    list_sources "$1" | awk -v root="$1" -v table="$1/layers.txt" -v tname=layers.txt '
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
function dir_of(p) { if (p !~ /\//) return ""; sub(/\/[^\/]*$/, "", p); return p }
function base_of(p) { sub(/^.*\//, "", p); return p }
# The folder of the table a directory belongs to: the longest one it starts with.
function folder_of(d) {
    while (d != "") {
        if (d in uses) return d
        if (d !~ /\//) return ""
        sub(/\/[^\/]*$/, "", d)
    }
    return ""
}
# Marks in reach[start, f] every folder that f leads to through uses[].
function follow(start, f,   n, i, parts) {
    n = split(uses[f], parts, " ")
    for (i = 1; i <= n; i++) {
        if ((start SUBSEP parts[i]) in reach) continue
        reach[start, parts[i]] = 1
        if (parts[i] in uses) follow(start, parts[i])
    }
}
BEGIN {
    bad = 0; lines = 0; nf = 0
    while ((getline line < table) > 0) {
        lines++
        sub(/#.*/, "", line); line = trim(line)
        if (line == "") continue
        if (line !~ /^[^: \t]+[ \t]*:/) {
            printf "%s:%d: not \"folder: folders it uses\": %s\n", tname, lines, line; bad = 1; continue
        }
        f = line; sub(/[ \t]*:.*/, "", f); sub(/\/+$/, "", f)
        rest = line; sub(/^[^:]*:/, "", rest)
        if (f in uses) {
            printf "%s:%d: %s has a line already (%s:%d)\n", tname, lines, f, tname, ruleline[f]; bad = 1; continue
        }
        uses[f] = trim(rest); ruleline[f] = lines; order[++nf] = f
    }
    close(table)
    if (nf == 0) { printf "%s: no folders in it\n", table; bad = 1 }
    for (i = 1; i <= nf; i++) {
        n = split(uses[order[i]], parts, " ")
        for (j = 1; j <= n; j++)
            if (!(parts[j] in uses)) {
                printf "%s:%d: %s uses %s, which has no line of its own\n", tname, ruleline[order[i]], order[i], parts[j]; bad = 1
            }
    }
    for (i = 1; i <= nf; i++) {
        f = order[i]
        follow(f, f)
        if ((f SUBSEP f) in reach) {
            printf "%s:%d: %s leads back to itself through what it uses\n", tname, ruleline[f], f; bad = 1
        }
        s = ""
        for (j = 1; j <= nf; j++)
            if (order[j] != f && (f SUBSEP order[j]) in reach) s = s " " order[j]
        allowed[f] = (s == "") ? " its own files only" : s
    }
}
{
    files[++nfiles] = $0; exists[$0] = 1
    b = base_of($0); o = (b in owners) ? owners[b] " " $0 : $0; owners[b] = o
    if ($0 ~ /\//) { t = $0; sub(/\/.*/, "", t); topdirs[t] = 1 }
}
END {
    for (k = 1; k <= nfiles; k++) {
        p = files[k]; d = dir_of(p); from = folder_of(d)
        if (from == "") {
            if (!(d in told)) printf "%s: its folder %s/ has no line in %s\n", p, (d == "" ? "." : d), tname
            told[d] = 1; bad = 1; continue
        }
        path = root "/" p; n = 0
        while ((getline line < path) > 0) {
            n++
            if (line !~ /^[ \t]*#[ \t]*include[ \t]*["<]/) continue
            quoted = (line ~ /^[ \t]*#[ \t]*include[ \t]*"/)
            inc = line
            sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", inc)
            sub(/[">].*$/, "", inc)
            where = p ":" n ": #include " (quoted ? "\"" inc "\"" : "<" inc ">")
            if (inc ~ /(^|\/)\.\.(\/|$)/) {
                printf "%s: climbs out of %s/ with \"..\"; name the file from the top (%s:%d)\n", where, from, tname, ruleline[from]
                bad = 1; continue
            }
            if (inc !~ /\//) {
                # A bare name is a file beside this one, or none of ours.
                if (!quoted || ((d == "" ? "" : d "/") inc) in exists) continue
                if (inc in owners) {
                    printf "%s: names %s by its bare name; include it with its folder\n", where, owners[inc]
                    bad = 1
                }
                continue
            }
            to = folder_of(dir_of(inc))
            if (to == "") {
                top = inc; sub(/\/.*/, "", top)
                if (top in topdirs) {
                    printf "%s: %s/ has no line in %s\n", where, top, tname; bad = 1
                }
                continue
            }
            if (to == from || (from SUBSEP to) in reach) continue
            printf "%s: %s/ may not use %s/ (%s:%d: %s may include%s)\n", where, from, to, tname, ruleline[from], from, allowed[from]
            bad = 1
        }
        close(path)
    }
    exit bad
}' >&2
}

if [ "$self_test" -eq 0 ]; then
    if check_tree "$root"; then
        echo "check-layers: every include keeps to $root/layers.txt"
        exit 0
    fi
    echo "check-layers: the layers are broken (see above)" >&2
    exit 1
fi

# The self-test: a copy of this tree's sources and table must pass; each case
# below adds one fault to the copy, which the check must find and name.
work=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/tree
mkdir -p "$copy"
list_sources "$here" | (cd "$here" && tar -cf - -T -) | (cd "$copy" && tar -xf -)
cp "$here/layers.txt" "$copy/layers.txt"

failed=0
if ! check_tree "$copy" 2>"$work/out"; then
    cat "$work/out" >&2
    echo "check-layers self-test: the tree itself breaks its layers" >&2
    failed=1
fi

# file|line appended to it|text the report must hold
cases='base/LayersProbe.h|#include "shell/Unit1.h"|base/LayersProbe.h:1: #include "shell/Unit1.h": base/ may not use shell/ (layers.txt:
base/DateTime.h|#include <widgets/Chart.h>|#include <widgets/Chart.h>: base/ may not use widgets/
logfile/LogFile.cpp|#include "settings/SettingsFile.h"|: logfile/ may not use settings/
tools/logger-sim/main.cpp|#include "shell/Unit1.h"|: tools/logger-sim/ may not use shell/
link/LayersProbe.cpp|#include "../shell/Unit1.h"|link/LayersProbe.cpp:1: #include "../shell/Unit1.h": climbs out of link/
tests/tst_layers_probe.cpp|#include "Unit1.h"|tests/tst_layers_probe.cpp:1: #include "Unit1.h": names shell/Unit1.h by its bare name
unlisted/Probe.h|#include "base/DateTime.h"|unlisted/Probe.h: its folder unlisted/ has no line in layers.txt
base/LayersProbe.h|#include "unlisted/Probe.h"|#include "unlisted/Probe.h": unlisted/ has no line in layers.txt
layers.txt|link: base serial|link has a line already
layers.txt|ringa: ringb|ringa leads back to itself
layers.txt|settings2: nowhere|settings2 uses nowhere, which has no line of its own'
count=0
while IFS='|' read -r file line want; do
    count=$((count + 1))
    target=$copy/$file
    if [ -f "$target" ]; then cp "$target" "$work/saved"; else rm -f "$work/saved"; fi
    mkdir -p "$(dirname "$target")"
    printf '%s\n' "$line" >>"$target"
    case $line in
        # A loop needs its other half.
        "ringa: ringb") echo "ringb: ringa" >>"$target" ;;
        # A file of the unlisted folder for the include to name.
        *'"unlisted/'*) mkdir -p "$copy/unlisted"; : >"$copy/unlisted/Probe.h" ;;
    esac
    if check_tree "$copy" 2>"$work/out"; then
        echo "check-layers self-test: \"$line\" in $file passed the check" >&2
        failed=1
    elif ! grep -qF -- "$want" "$work/out"; then
        echo "check-layers self-test: \"$line\" in $file was reported without \"$want\":" >&2
        cat "$work/out" >&2
        failed=1
    fi
    if [ -f "$work/saved" ]; then cp "$work/saved" "$target"; else rm -f "$target"; fi
    rm -rf "$copy/unlisted"
done <<EOF
$cases
EOF

if [ "$failed" -ne 0 ]; then
    echo "check-layers self-test: FAILED" >&2
    exit 1
fi
echo "check-layers self-test: the tree passes and all $count faults were found"
