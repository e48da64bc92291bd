#!/bin/sh
# Instructions per operation of each workload, store and in-memory simulator together, counted
# by callgrind: the same figures on any machine for the same build, however busy it is.
# usage: bench-instructions.sh BUILD_DIR [STEPS]
set -eu
build=$1
steps=${2:-2000}
driver="$build/bench/instruction_counts"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-30s %14s\n' "workload" "instructions/op"
for workload in $("$driver" 2>&1 | sed -n 's/^workloads: *//p'); do
    valgrind --tool=callgrind --callgrind-out-file="$out/$workload" \
        --collect-atstart=no --toggle-collect=measured_steps \
        "$driver" "$workload" "$steps" >/dev/null 2>&1
    total=$(sed -n 's/^summary: *//p' "$out/$workload")
    printf '%-30s %14d\n' "$workload" $((total / steps))
done
