#!/usr/bin/env python3
"""Writes the RFC 6330 tables (Table 2, V0..V3, the degree distribution) as C++ constants.

Run by the build: gen_tables.py <rfc6330-tables.json> <output header>.
"""
import json
import sys


def main() -> None:
    src, out = sys.argv[1], sys.argv[2]
    with open(src, encoding="utf-8") as f:
        t = json.load(f)
    lines = [
        "// Generated from rfc6330-tables.json by gen_tables.py; do not edit.",
        "#pragma once",
        "#include <array>",
        "#include <cstdint>",
        '#include "raptorq/tables.hpp"',
        "namespace quillmere::raptorq::tables {",
        f"inline constexpr std::array<SystematicRow, {len(t['table2'])}> kTable2{{{{",
    ]
    for r in t["table2"]:
        lines.append(f"  {{{r['kprime']}, {r['j']}, {r['s']}, {r['h']}, {r['w']}}},")
    lines.append("}};")
    for name in ("v0", "v1", "v2", "v3"):
        vals = t[name]
        assert len(vals) == 256
        lines.append(f"inline constexpr std::array<std::uint32_t, 256> k{name.upper()}{{{{")
        for i in range(0, 256, 8):
            lines.append("  " + " ".join(f"{v}u," for v in vals[i:i + 8]))
        lines.append("}};")
    deg = t["degree_distribution"]
    lines.append(f"inline constexpr std::array<std::uint32_t, {len(deg)}> kDegree{{{{")
    lines.append("  " + " ".join(f"{v}u," for v in deg))
    lines.append("}};")
    lines.append("}  // namespace quillmere::raptorq::tables")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
