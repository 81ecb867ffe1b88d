#!/usr/bin/env python3
"""Writes one seed file per case of urltestdata.json: the input alone, or base NUL input."""
import hashlib
import json
import pathlib
import sys

data = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
out = pathlib.Path(sys.argv[2])
out.mkdir(parents=True, exist_ok=True)
for case in data:
    if not isinstance(case, dict):
        continue
    seed = case["input"].encode("utf-8")
    if case.get("base"):
        seed = case["base"].encode("utf-8") + b"\0" + seed
    (out / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
