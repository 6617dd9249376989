#!/usr/bin/env bash
# Seeds the fuzzing corpus with the links of the test tables, one file each.
# Usage: make-seed-corpus.sh <corpus folder>
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
corpus=$1
mkdir -p "$corpus"
python3 - "$ROOT/tests/data" "$corpus" <<'PY'
import base64, hashlib, json, pathlib, sys

data, corpus = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])

def assemble(parts):
    if isinstance(parts, str):
        return parts
    text = ""
    for part in parts:
        if isinstance(part, str):
            text += part
        else:
            source = part["base64"]
            if not isinstance(source, str):
                source = json.dumps(source, separators=(",", ":"), ensure_ascii=False)
            text += base64.b64encode(source.encode()).decode()
    return text

links = []
for table in data.glob("*.json"):
    try:
        rows = json.loads(table.read_text())
    except ValueError:
        continue
    for row in rows if isinstance(rows, list) else []:
        if isinstance(row, dict) and "link" in row:
            try:
                links.append(assemble(row["link"]))
            except (KeyError, TypeError):
                pass
for table in data.glob("*links*.txt"):
    links += [line for line in table.read_text().splitlines() if line and not line.startswith("#")]

for link in links:
    raw = link.encode("utf-8", "surrogateescape")
    (corpus / hashlib.sha1(raw).hexdigest()).write_bytes(raw)
print(f"seed corpus: {len(links)} links")
PY
