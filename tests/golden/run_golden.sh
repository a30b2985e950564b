#!/usr/bin/env bash
# Runs the headless command line over the cases of cases.txt and compares what it prints with
# the expected outputs. A mismatch prints a diff and fails. Each case runs with an empty home,
# the stored configuration of storage.json, and no kubeconfig; the stored configuration must be
# unchanged afterwards.
#
#     run_golden.sh TRELVIK [--update]
set -u
program=$(realpath "$1")
update=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
count=0
while IFS=$'\t' read -r name status args; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    count=$((count + 1))
    home="$work/$name"
    mkdir -p "$home/data/trelvik"
    cp "$here/storage.json" "$home/data/trelvik/storage.json"
    eval "set -- $args"
    (cd "$here/inputs" && HOME="$home" XDG_DATA_HOME="$home/data" KUBECONFIG="$home/none" TZ=UTC \
        TRELVIK_LOG=info "$program" "$@" >"$home/out" 2>"$home/err" </dev/null)
    got=$?
    if [[ "$update" == "--update" ]]; then
        cp "$home/out" "$here/expected/$name.out"
        if [[ "$status" != 0 ]]; then cp "$home/err" "$here/expected/$name.err"; fi
    fi
    problems=()
    [[ "$got" == "$status" ]] || problems+=("exit status $got, expected $status")
    if ! diff -u --label "expected/$name.out" --label "output" "$here/expected/$name.out" \
        "$home/out" >"$home/diff"; then
        problems+=("standard output differs:"$'\n'"$(cat "$home/diff")")
    fi
    if [[ -f "$here/expected/$name.err" ]] && ! diff -u --label "expected/$name.err" \
        --label "error output" "$here/expected/$name.err" "$home/err" >"$home/diff"; then
        problems+=("standard error differs:"$'\n'"$(cat "$home/diff")")
    fi
    cmp -s "$here/storage.json" "$home/data/trelvik/storage.json" ||
        problems+=("the stored configuration was changed")
    if ((${#problems[@]})); then
        failed=$((failed + 1))
        echo "FAIL $name: trelvik $args"
        printf '  %s\n' "${problems[@]}"
        [[ -s "$home/err" ]] && sed 's/^/  stderr: /' "$home/err"
    fi
done <"$here/cases.txt"

# A reader that goes away (`| head`) ends the run quietly, with success.
count=$((count + 1))
home="$work/closed_pipe"
mkdir -p "$home"
for i in $(seq 1 200000); do echo "2024-05-01T10:00:00.000000000Z line $i of a long log"; done >"$home/big.log"
HOME="$home" XDG_DATA_HOME="$home/data" "$program" --headless "$home/big.log" 2>"$home/err" |
    head -n 2 >"$home/out"
got=${PIPESTATUS[0]}
if [[ "$got" != 0 || -s "$home/err" || "$(wc -l <"$home/out")" != 2 ]]; then
    failed=$((failed + 1))
    echo "FAIL closed_pipe: exit status $got, $(wc -l <"$home/out") lines"
    sed 's/^/  stderr: /' "$home/err"
fi

echo "$((count - failed)) of $count golden cases passed"
((failed == 0))
