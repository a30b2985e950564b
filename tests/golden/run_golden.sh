#!/usr/bin/env bash
# Runs the headless command line over the cases of cases.txt and compares what it prints with
# the expected outputs. A mismatch prints a diff and fails. Each case runs with an empty home,
# the stored configuration of storage.json (none for cases named fresh_*), and no kubeconfig; the stored configuration must be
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
    # fresh_ cases run as a fresh install: nothing stored.
    if [[ "$name" != fresh_* ]]; then cp "$here/storage.json" "$home/data/trelvik/storage.json"; fi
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
    if [[ "$name" == fresh_* ]]; then
        [[ ! -e "$home/data/trelvik/storage.json" ]] || problems+=("a configuration was stored")
    else
        cmp -s "$here/storage.json" "$home/data/trelvik/storage.json" ||
            problems+=("the stored configuration was changed")
    fi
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

# Standard input: a pipe with no file named, and "-" beside a file; each must print what
# expected/<name>.out holds.
for name in stdin_pipe stdin_dash; do
    count=$((count + 1))
    home="$work/$name"
    mkdir -p "$home"
    case $name in
        stdin_pipe) args=(--headless --prefix --search timeout) ;;
        stdin_dash) args=(--headless --prefix - other.log) ;;
    esac
    (cd "$here/inputs" && cat app.log | TZ=UTC HOME="$home" XDG_DATA_HOME="$home/data" \
        KUBECONFIG="$home/none" "$program" "${args[@]}" >"$home/out" 2>"$home/err")
    got=$?
    [[ "$update" == "--update" ]] && cp "$home/out" "$here/expected/$name.out"
    if [[ "$got" != 0 ]] || ! diff -u "$here/expected/$name.out" "$home/out"; then
        failed=$((failed + 1))
        echo "FAIL $name: exit status $got"
        sed 's/^/  stderr: /' "$home/err"
    fi
done

echo "$((count - failed)) of $count golden cases passed"
((failed == 0))
