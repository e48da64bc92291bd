#!/bin/sh
# Instructions per operation of each workload, counted by callgrind: the same figures on any
# machine for the same build, however busy it is. Each figure is given whole and in two parts:
#   QuorApi  the simulated board library: all that runs under its four entry points, the copies
#            of the bytes in and out of XRAM included
#   store    the rest: the store and its device layer, the Qt and C library code they call, and
#            the workload's own few instructions around the call
# A target holds for the whole figure, store and simulator together; the exit status is 1 when a
# target is missed.
# usage: bench-instructions.sh BUILD_DIR [STEPS]
set -eu
build=$1
steps=${2:-2000}
driver="$build/bench/instruction_counts"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The target of a workload, in instructions per operation, or nothing.
target() {
    case $1 in
    mount_16_files_of_24KiB) echo 10000 ;;
    rewrite_sector_and_commit | append_sector_and_commit) echo 2500 ;;
    read_sector) echo 700 ;;
    read_24KiB_file) echo 20000 ;;
    esac
}

# The instructions counted under the calls of QuorApi's entry points, from a callgrind output
# file: the inclusive cost that follows each "calls=" line of a call to one of them. Function
# names may be compressed to "(id) name" at their first use and "(id)" after it.
quorapi_instructions() {
    awk '
    /^c?fn=/ {
        text = $0
        sub(/^c?fn=/, "", text)
        if (match(text, /^\([0-9]+\)/)) {
            id = substr(text, 1, RLENGTH)
            rest = substr(text, RLENGTH + 2)
            if (rest != "")
                names[id] = rest
            text = names[id]
        }
        if ($0 ~ /^cfn=/)
            callee = text
        next
    }
    /^calls=/ { cost_follows = 1; next }
    cost_follows {
        cost_follows = 0
        if (callee ~ /^Quor(Init|Read|Write|Uninit)XRAM$/)
            sum += $NF
    }
    END { printf "%d\n", sum }' "$1"
}

# Instructions per operation, rounded.
per_op() {
    echo $((($1 + steps / 2) / steps))
}

printf '%-36s %10s %10s %10s %8s\n' "workload" "total/op" "store/op" "QuorApi/op" "target"
missed=""
for workload in $("$driver" 2>&1 | sed -n 's/^workloads: *//p'); do
    valgrind --tool=callgrind --callgrind-out-file="$out/$workload" \
        --collect-atstart=no --toggle-collect=measured_steps \
        "$driver" "$workload" "$steps" >/dev/null 2>&1
    total=$(sed -n 's/^summary: *//p' "$out/$workload")
    quorapi=$(quorapi_instructions "$out/$workload")
    if [ "$quorapi" -eq 0 ]; then
        echo "bench-instructions: $workload: no call of QuorApi's entry points was counted" >&2
        exit 2
    fi
    total_op=$(per_op "$total")
    quorapi_op=$(per_op "$quorapi")
    goal=$(target "$workload")
    verdict=""
    if [ -n "$goal" ] && [ "$total_op" -gt "$goal" ]; then
        verdict=" missed"
        missed="$missed $workload"
    fi
    printf '%-36s %10d %10d %10d %8s%s\n' "$workload" "$total_op" $((total_op - quorapi_op)) \
        "$quorapi_op" "$goal" "$verdict"
done
if [ -n "$missed" ]; then
    echo "targets missed:$missed"
    exit 1
fi
echo "every target met"
