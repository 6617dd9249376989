#!/usr/bin/env bash
# Runs every share link of a table through confgen and has the real V2Ray core
# check each generated latency-test configuration with `v2ray -test`.
#
# Usage: v2ray_accepts_generated_configs.sh CONFGEN LINKS_FILE
# Table: one link per line; blank lines and lines starting with "#" are
# skipped. A line "#refused: TEXT" says that the next link's configuration is
# one this V2Ray refuses, with an error that contains TEXT: the test then
# checks that refusal instead (a limitation of the core, not of the generator).
# V2RAY may name the V2Ray executable (default: v2ray on PATH).
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 CONFGEN LINKS_FILE" >&2
    exit 2
fi
confgen=$1
links_file=$2
v2ray=${V2RAY:-v2ray}

for tool in "$v2ray" python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: '$tool' not found on PATH" >&2
        exit 1
    fi
done
[[ -x $confgen ]] || { echo "FAIL: confgen '$confgen' is not an executable" >&2; exit 1; }
[[ -r $links_file ]] || { echo "FAIL: cannot read '$links_file'" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/v2ray-compat-table.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Read the table: links in order, each with its expected refusal (or empty).
links=()
refusals=()
pending_refusal=""
while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line == "#refused:"* ]]; then
        pending_refusal=${line#"#refused:"}
        pending_refusal=${pending_refusal# }
        continue
    fi
    [[ -z $line || $line == "#"* ]] && continue
    links+=("$line")
    refusals+=("$pending_refusal")
    pending_refusal=""
done <"$links_file"

if [[ ${#links[@]} -eq 0 ]]; then
    echo "FAIL: no link in $links_file" >&2
    exit 1
fi
if [[ -n $pending_refusal ]]; then
    echo "FAIL: '#refused: $pending_refusal' at the end of $links_file has no link after it" >&2
    exit 1
fi

printf '%s\n' "${links[@]}" >"$work/links.txt"
if ! "$confgen" <"$work/links.txt" >"$work/confgen.jsonl" 2>"$work/confgen.err"; then
    echo "FAIL: confgen exited with an error:" >&2
    cat "$work/confgen.err" >&2
    exit 1
fi

# Split confgen's answer into one configuration file per link (1.json, ...);
# every link must parse and give a V2Ray configuration.
if ! python3 - "$work/links.txt" "$work/confgen.jsonl" "$work" <<'PY'; then
import json, sys

links_path, answer_path, folder = sys.argv[1:4]
with open(links_path, encoding="utf-8") as f:
    links = f.read().split("\n")[:-1]
with open(answer_path, encoding="utf-8") as f:
    answers = [json.loads(line) for line in f.read().split("\n") if line]
if len(answers) != len(links):
    print(f"FAIL: {len(links)} links but confgen wrote {len(answers)} lines", file=sys.stderr)
    sys.exit(1)
failed = False
for number, (link, answer) in enumerate(zip(links, answers), start=1):
    problem = None
    if answer.get("link") != link:
        problem = f"confgen echoed {answer.get('link')!r}"
    elif answer.get("node") is None:
        problem = "the link did not parse (node is null)"
    elif not isinstance(answer.get("v2ray"), str):
        problem = "no V2Ray configuration was generated (v2ray is null)"
    if problem:
        print(f"FAIL: link {number}: {problem}\n  link: {link}", file=sys.stderr)
        failed = True
        continue
    with open(f"{folder}/{number}.json", "w", encoding="utf-8") as f:
        f.write(answer["v2ray"])
sys.exit(1 if failed else 0)
PY
    echo "--- confgen standard error:" >&2
    cat "$work/confgen.err" >&2
    exit 1
fi

failures=0
for i in "${!links[@]}"; do
    number=$((i + 1))
    config="$work/$number.json"
    expected_refusal=${refusals[$i]}
    status=0
    output=$("$v2ray" -test -config "$config" 2>&1) || status=$?
    if [[ -z $expected_refusal ]]; then
        if [[ $status -eq 0 ]] && grep -qx 'Configuration OK\.' <<<"$output"; then
            echo "ok    $number: accepted"
            continue
        fi
        echo "FAIL  $number: V2Ray refused the configuration (exit $status)"
    else
        if [[ $status -ne 0 ]] && grep -qF -- "$expected_refusal" <<<"$output"; then
            echo "ok    $number: refused as expected ($expected_refusal)"
            continue
        fi
        echo "FAIL  $number: expected V2Ray to refuse with '$expected_refusal' (exit $status)"
    fi
    failures=$((failures + 1))
    echo "  link: ${links[$i]}"
    echo "  v2ray said:"
    sed 's/^/    /' <<<"$output"
    echo "  configuration:"
    sed 's/^/    /' "$config"
done

echo "${#links[@]} links, $failures failed"
[[ $failures -eq 0 ]]
