#!/bin/sh
# The store's library at a base commit beside the one of the working tree, in one run:
#   speed      the same benchmark binary (BUILD_DIR's bench/store_bench) over each libsramapp.so,
#              swapped through LD_LIBRARY_PATH, the two alternated round by round so that the
#              machine's load falls on both alike: operations and device transfers per second
#   syscalls   strace -c -f over 2000 sector reads (SramApp_Read) on the simulator, with each
#              library: its fcntl calls and all its system calls
#   instructions  scripts/bench-instructions.sh with each library: instructions per operation
#   verifier   each commit's own sramctl verify (and once each verify --long), alternated: cut
#              points per second
# The base commit's library and sramctl are built (Release) in a temporary worktree and build
# folder outside the source tree, both removed at the end. The exported functions are the same in
# both libraries, so that one binary runs over either; the script compares their exported symbols
# and checks with LD_DEBUG=libs that each run loads the library it was given.
# BASE is by default the commit before the owner marks came in: the parent of the commit that
# added platform/io/store_owners_posix.cpp.
# usage: bench-owner-cost.sh BUILD_DIR [BASE]
#   BUILD_DIR  a Release build of the working tree with the benchmarks (the bench preset)
#   ROUNDS     rounds of store_bench per library (7); MIN_TIME seconds per benchmark (0.5)
#   VERIFY_ROUNDS  rounds of sramctl verify per library (3); VERIFY_LONG=0 leaves out --long
#   JOBS       parallel jobs of the base build (6)
set -eu
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-7}
min_time=${MIN_TIME:-0.5}
verify_rounds=${VERIFY_ROUNDS:-3}
verify_long=${VERIFY_LONG:-1}
jobs=${JOBS:-6}
reads=2000

if [ $# -ge 2 ]; then
    base=$(git -C "$source_dir" rev-parse --verify "$2^{commit}")
else
    marks=$(git -C "$source_dir" log --diff-filter=A --format=%H -- \
        platform/io/store_owners_posix.cpp | tail -n 1)
    if [ -z "$marks" ]; then
        echo "bench-owner-cost: no commit adds platform/io/store_owners_posix.cpp; give BASE" >&2
        exit 2
    fi
    base=$(git -C "$source_dir" rev-parse --verify "$marks^")
fi
for program in bench/store_bench bench/instruction_counts tools/sramctl libsramapp.so.1; do
    if [ ! -e "$build/$program" ]; then
        echo "bench-owner-cost: $build/$program is missing; build the bench preset first" >&2
        exit 2
    fi
done

work=$(mktemp -d)
cleanup() {
    git -C "$source_dir" worktree remove --force "$work/src" 2>/dev/null || true
    rm -rf "$work"
    git -C "$source_dir" worktree prune
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "base:    $(git -C "$source_dir" log -1 --format='%h %s' "$base" | cut -c1-90)"
echo "current: the working tree of $(git -C "$source_dir" log -1 --format='%h' HEAD)" \
    "$(git -C "$source_dir" diff --quiet HEAD -- 2>/dev/null || echo '(with changes)')"
echo "building the base commit's library and sramctl (Release) in a temporary folder..."
git -C "$source_dir" worktree add --quiet --detach "$work/src" "$base"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSRAMAPP_BUILD_TESTS=OFF -DSRAMAPP_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --parallel "$jobs" --target sramapp sramctl >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; exit 1; }

# One folder per library, each holding nothing but libsramapp.so.1, so that the runs differ in
# that alone: the simulator, the file-level library and the benchmark code are BUILD_DIR's.
mkdir -p "$work/lib/base" "$work/lib/current"
cp "$work/build/libsramapp.so.1" "$work/lib/base/"
cp "$build/libsramapp.so.1" "$work/lib/current/"

nm -D --defined-only "$work/lib/base/libsramapp.so.1" | awk '{print $NF}' | sort >"$work/abi.base"
nm -D --defined-only "$work/lib/current/libsramapp.so.1" | awk '{print $NF}' | sort \
    >"$work/abi.current"
if ! cmp -s "$work/abi.base" "$work/abi.current"; then
    echo "bench-owner-cost: the two libraries export different symbols:" >&2
    diff "$work/abi.base" "$work/abi.current" | sed -n 's/^[<>]/  &/p' >&2
    echo "  (< base only, > current only); a run that needs one that is missing will fail" >&2
fi

# An old-style run path (DT_RPATH) is searched before LD_LIBRARY_PATH; with one the library is
# preloaded as well, which comes before any run path.
preload=""
if readelf -d "$build/bench/store_bench" | grep -q '(RPATH)'; then
    preload=yes
fi
# Runs a program with the library of $1 (base or current).
with() {
    lib=$1
    shift
    if [ -n "$preload" ]; then
        LD_LIBRARY_PATH="$work/lib/$lib" LD_PRELOAD="$work/lib/$lib/libsramapp.so.1" "$@"
    else
        LD_LIBRARY_PATH="$work/lib/$lib" "$@"
    fi
}
for lib in base current; do
    for program in store_bench instruction_counts; do
        loaded=$(with "$lib" env LD_DEBUG=libs "$build/bench/$program" 2>&1 >/dev/null |
            sed -n 's/.*calling init: \(.*libsramapp\.so.*\)$/\1/p' | sort -u)
        if [ "$loaded" != "$work/lib/$lib/libsramapp.so.1" ]; then
            echo "bench-owner-cost: $program with the $lib library loaded: ${loaded:-nothing}" >&2
            exit 1
        fi
    done
done
echo "store_bench and instruction_counts load the library they are given (LD_DEBUG=libs)"

# --- speed -------------------------------------------------------------------------------------
echo
echo "store_bench, $rounds rounds per library, alternated, ${min_time} s per benchmark..."
round=1
while [ "$round" -le "$rounds" ]; do
    if [ $((round % 2)) -eq 1 ]; then order="base current"; else order="current base"; fi
    for lib in $order; do
        with "$lib" "$build/bench/store_bench" --benchmark_format=csv \
            --benchmark_min_time="$min_time" 2>/dev/null >"$work/bench.$lib.$round.csv"
    done
    round=$((round + 1))
done
# The median processor time of each workload over the rounds, and its transfers per operation.
summarise() {
    awk -F, '
    FNR == 1 {
        for (i = 1; i <= NF; ++i) {
            h = $i
            gsub(/"/, "", h)
            column[h] = i
        }
        next
    }
    $1 !~ /^"?name"?$/ {
        name = $1
        gsub(/"/, "", name)
        if (!(name in seen)) { seen[name] = 1; order[++n] = name }
        times[name] = times[name] " " $column["cpu_time"]
        transfers[name] = $column["transfers"]
    }
    END {
        for (k = 1; k <= n; ++k) {
            name = order[k]
            m = split(substr(times[name], 2), t, " ")
            for (i = 1; i <= m; ++i)
                for (j = i + 1; j <= m; ++j)
                    if (t[j] + 0 < t[i] + 0) { x = t[i]; t[i] = t[j]; t[j] = x }
            median = (m % 2) ? t[(m + 1) / 2] : (t[m / 2] + t[m / 2 + 1]) / 2
            printf "%s %s %s\n", name, median, transfers[name]
        }
    }' "$@"
}
summarise "$work"/bench.base.*.csv >"$work/speed.base"
summarise "$work"/bench.current.*.csv >"$work/speed.current"
printf '%-36s %9s %9s %11s %11s %11s %7s\n' "workload (median of rounds)" "base ns" "cur. ns" \
    "base ops/s" "cur. ops/s" "cur. xfer/s" "cur/base"
awk 'NR == FNR { base[$1] = $2; next }
    ($1 in base) {
        b = base[$1]; c = $2
        printf "%-36s %9.0f %9.0f %11.0f %11.0f %11.0f %7.2f\n", $1, b, c, 1e9 / b, 1e9 / c,
            $3 * 1e9 / c, b / c
    }' "$work/speed.base" "$work/speed.current"
echo "(ops/s and transfers/s from the median processor time per operation; cur/base: the"
echo " current library's operations per second over the base's; transfers per operation are"
echo " the same for both)"
awk 'NR == FNR { t[$1] = $3; next } ($1 in t) && t[$1] != $3 {
        printf "note: %s makes %s transfers/op with the base library, %s with the current\n",
            $1, t[$1], $3 }' "$work/speed.base" "$work/speed.current"

# --- system calls ------------------------------------------------------------------------------
echo
echo "strace -c -f over instruction_counts read_sector: $reads sector reads (SramApp_Read) after"
echo "its setup (16 files of 24 KiB written and committed) and 16 reads of warm-up:"
# Calls of one system call (or "total") in an strace -c summary.
calls() {
    awk -v call="$2" '$NF == call { print $4; found = 1 } END { if (!found) print 0 }' "$1"
}
printf '%-8s %18s %18s %16s %20s\n' "library" "fcntl, $reads reads" "fcntl, setup only" \
    "all calls" "all calls per read"
for lib in base current; do
    with "$lib" strace -c -f -o "$work/strace.$lib.reads" \
        "$build/bench/instruction_counts" read_sector "$reads" >/dev/null
    with "$lib" strace -c -f -o "$work/strace.$lib.setup" \
        "$build/bench/instruction_counts" read_sector 0 >/dev/null
    reads_fcntl=$(calls "$work/strace.$lib.reads" fcntl)
    setup_fcntl=$(calls "$work/strace.$lib.setup" fcntl)
    all_reads=$(calls "$work/strace.$lib.reads" total)
    all_setup=$(calls "$work/strace.$lib.setup" total)
    printf '%-8s %18d %18d %16d %20s\n' "$lib" "$reads_fcntl" "$setup_fcntl" "$all_reads" \
        "$(awk -v a="$all_reads" -v b="$all_setup" -v n="$reads" 'BEGIN { printf "%.3f", (a - b) / n }')"
done
echo "(setup only: the same program with no measured reads, its setup and warm-up alone)"

# --- instructions ------------------------------------------------------------------------------
echo
echo "instructions per operation (callgrind, scripts/bench-instructions.sh), each library:"
for lib in base current; do
    status=0
    with "$lib" "$source_dir/scripts/bench-instructions.sh" "$build" >"$work/instructions.$lib" ||
        status=$?
    if [ "$status" -gt 1 ]; then
        cat "$work/instructions.$lib" >&2
        exit 1
    fi
done
printf '%-36s %10s %10s %10s %10s %10s\n' "workload" "base" "current" "base store" "cur. store" \
    "cur-base"
awk 'NR == FNR { if ($2 ~ /^[0-9]+$/) { total[$1] = $2; store[$1] = $3 } next }
    ($1 in total) && $2 ~ /^[0-9]+$/ {
        printf "%-36s %10d %10d %10d %10d %+10d\n", $1, total[$1], $2, store[$1], $3,
            $2 - total[$1]
    }' "$work/instructions.base" "$work/instructions.current"
echo "base: $(tail -n 1 "$work/instructions.base"); current: $(tail -n 1 "$work/instructions.current")"

# --- the power-cut verifier --------------------------------------------------------------------
# Each commit's own sramctl over its own libraries and simulator, found through its run path.
echo
for lib in base current; do
    if [ "$lib" = base ]; then sramctl="$work/build/tools/sramctl"; else sramctl="$build/tools/sramctl"; fi
    found=$(env -u LD_LIBRARY_PATH ldd "$sramctl" | awk '$1 == "libsramapp.so.1" { print $3 }')
    echo "$lib sramctl: $sramctl, over $found"
done
now() { date +%s%N; }
# Runs sramctl verify ARGS... and prints "cut_points elapsed_ns".
timed_verify() {
    program=$1
    shift
    start=$(now)
    env -u LD_LIBRARY_PATH "$program" verify "$@" >"$work/verify.out"
    end=$(now)
    points=$(sed -n 's/.*cut points \([0-9]*\).*/\1/p' "$work/verify.out" | tail -n 1)
    losses=$(sed -n 's/.*losses \([0-9]*\).*/\1/p' "$work/verify.out" | tail -n 1)
    echo "$points $((end - start)) $losses"
}
verify_runs() {
    label=$1
    shift
    round=1
    while [ "$round" -le "$verify_rounds" ]; do
        if [ $((round % 2)) -eq 1 ]; then order="base current"; else order="current base"; fi
        for lib in $order; do
            if [ "$lib" = base ]; then sramctl="$work/build/tools/sramctl"; else sramctl="$build/tools/sramctl"; fi
            echo "$lib $(timed_verify "$sramctl" "$@")" >>"$work/verify.$label"
        done
        round=$((round + 1))
    done
    printf '%-24s %-8s %12s %10s %14s %7s\n' "sramctl verify $*" "library" "cut points" \
        "seconds" "cut points/s" "losses"
    for lib in base current; do
        awk -v lib="$lib" '$1 == lib { n++; points = $2; ns[n] = $3; losses += $4 }
        END {
            for (i = 1; i <= n; ++i)
                for (j = i + 1; j <= n; ++j)
                    if (ns[j] < ns[i]) { x = ns[i]; ns[i] = ns[j]; ns[j] = x }
            median = (n % 2) ? ns[(n + 1) / 2] : (ns[n / 2] + ns[n / 2 + 1]) / 2
            printf "%-24s %-8s %12d %10.2f %14.0f %7d\n", "(median of " n ")", lib, points,
                median / 1e9, points / (median / 1e9), losses
        }' "$work/verify.$label"
    done
}
echo "sramctl verify, $verify_rounds rounds per library, alternated:"
verify_runs default
if [ "$verify_long" != 0 ]; then
    echo
    verify_rounds=1
    echo "sramctl verify --long, once per library:"
    verify_runs long --long
fi
