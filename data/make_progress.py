#!/usr/bin/env python3
"""Expands the condensed segmentation progress table into data/embed/progress.json.

One line per progress key (stage and step joined by a colon), one column per
profile: "segmentation-unlimited-aliased", "segmentation-unlimited-antialiased",
"segmentation-fixed-aliased", "segmentation-fixed-antialiased". A single number
a stands for [a, a, 0, 0]; "a to b by p" stands for [a, b, 0, p]; "-" means the
profile has no such key. Every fraction is the single-precision value of the
decimal written, widened to double. "sourceSha256" records the SHA-256 digest of
the condensed table below, the source the document is made from.

Output: two-space indentation, CR LF line ends, the last line ended too.
Run from anywhere: python3 data/make_progress.py
"""

import hashlib
import json
import os
import struct
import sys

PROFILES = [
    "segmentation-unlimited-aliased",
    "segmentation-unlimited-antialiased",
    "segmentation-fixed-aliased",
    "segmentation-fixed-antialiased",
]

TABLE = """
| "2:-1" | 0.059102 | 0.028489 | 0.18584 | 0.008159 |
| "2:0" | 0.98434 | 0.211287 | 0.359279 | 0.265513 |
| "2:1" | 0.059102 | 0.028489 | 0.470147 | 0.008159 |
| "2:2" | 0.059435 to 0.071468 by 49 | 0.02863 to 0.033652 by 48 | 0.625665 | 0.008499 to 0.018967 by 47 |
| "2:3" | 0.104646 to 0.931274 by 49 | 0.050692 to 0.202253 by 49 | 0.686925 | 0.046692 to 0.249628 by 49 |
| "2:4" | 0.967715 | 0.208348 | 0.687255 | 0.259646 |
| "3:0" | 0.059435 to 0.071468 by 49 | 0.02863 to 0.033652 by 48 | - | 0.008499 to 0.018967 by 47 |
| "3:1" | 0.104646 to 0.931274 by 49 | 0.050692 to 0.202253 by 49 | - | 0.046692 to 0.249628 by 49 |
| "3:2" | 0.967715 | 0.208348 | - | 0.259646 |
| "3:3" | 0.984247 | 0.211287 | - | 0.265513 |
| "3:4" | 0.984276 to 0.98434 by 50 | 0.999961 | - | 0.999962 |
| "4:-2" | - | 0.999961 | - | 0.999962 |
| "4:-1" | - | 0.211302 | - | 0.265546 |
| "4:0" | - | 0.211796 to 0.214297 by 3 | - | 0.268019 to 0.273634 by 3 |
| "4:1" | - | 0.214307 to 0.290937 by 49 | - | 0.273643 to 0.391428 by 48 |
| "4:2" | - | 0.29238 to 0.298967 by 2 | - | 0.392925 to 0.40496 by 2 |
| "4:3" | - | 0.298978 to 0.304531 by 48 | - | 0.404973 to 0.428252 by 35 |
| "4:4" | - | 0.304897 to 0.325012 by 3 | - | 0.429063 to 0.450361 by 3 |
| "4:5" | - | 0.325025 to 0.408284 by 49 | - | 0.450373 to 0.548616 by 48 |
| "4:6" | - | 0.408635 to 0.415029 by 2 | - | 0.550539 to 0.561532 by 2 |
| "4:7" | - | 0.415042 to 0.422807 by 48 | - | 0.561558 to 0.585885 by 45 |
| "4:8" | - | 0.423045 to 0.436153 by 3 | - | 0.586389 to 0.635276 by 1 |
| "4:9" | - | 0.436153 | - | 0.635276 |
| "4:10" | - | 0.436153 | - | 0.635276 |
| "4:11" | - | 0.436153 | - | 0.635276 |
| "4:12" | - | 0.436153 | - | 0.635276 |
| "4:13" | - | 0.436153 | - | 0.635276 |
| "4:14" | - | 0.436153 | - | 0.635276 |
| "4:15" | - | 0.436153 | - | 0.635276 |
| "4:16" | - | 0.46503 to 0.465121 by 50 | - | 0.656551 to 0.656692 by 50 |
| "4:17" | - | 0.466325 | - | 0.65839 |
| "4:18" | - | 0.466333 to 0.471057 by 3 | - | 0.658397 to 0.666168 by 3 |
| "4:19" | - | 0.471065 to 0.528708 by 49 | - | 0.666178 to 0.709106 by 48 |
| "4:20" | - | 0.531182 to 0.535339 by 2 | - | 0.710666 to 0.715026 by 2 |
| "4:21" | - | 0.53535 | - | 0.715044 |
| "4:22" | - | 0.535416 to 0.551774 by 3 | - | 0.715159 to 0.728366 by 3 |
| "4:23" | - | 0.551786 to 0.626646 by 49 | - | 0.728381 to 0.767935 by 48 |
| "4:24" | - | 0.628898 to 0.63289 by 2 | - | 0.770336 to 0.774714 by 2 |
| "4:25" | - | 0.632901 | - | 0.774725 |
| "4:26" | - | 0.632926 to 0.639271 by 50 | - | 0.774725 |
| "4:27" | - | 0.642659 to 0.65762 by 3 | - | 0.780664 to 0.792525 by 3 |
| "4:28" | - | 0.657632 to 0.717049 by 49 | - | 0.792536 to 0.824268 by 48 |
| "4:29" | - | 0.719302 to 0.723316 by 2 | - | 0.825525 to 0.82996 by 2 |
| "4:30" | - | 0.723327 to 0.754955 by 4 | - | 0.829973 to 0.873901 by 4 |
| "4:31" | - | 0.754976 to 0.754983 by 1 | - | 0.873914 to 0.87392 by 1 |
| "4:32" | - | 0.75499 to 0.762544 by 3 | - | 0.873925 to 0.875905 by 3 |
| "4:33" | - | 0.762548 to 0.813685 by 49 | - | 0.875906 to 0.908656 by 10 |
| "4:34" | - | 0.813854 to 0.820557 by 2 | - | 0.914708 to 0.917717 by 2 |
| "4:35" | - | 0.820563 to 0.8223 by 4 | - | 0.917718 to 0.92008 by 4 |
| "4:36" | - | 0.83893 to 0.839659 by 3 | - | 0.929879 to 0.930546 by 3 |
| "4:37" | - | 0.83966 to 0.856941 by 49 | - | 0.930547 to 0.936482 by 10 |
| "4:38" | - | 0.85707 to 0.859171 by 2 | - | 0.936772 to 0.937828 by 2 |
| "4:39" | - | 0.859177 to 0.864171 by 3 | - | 0.937828 to 0.939509 by 3 |
| "4:40" | - | 0.864175 to 0.928436 by 49 | - | 0.939509 to 0.953146 by 10 |
| "4:41" | - | 0.928607 to 0.935006 by 2 | - | 0.955299 to 0.957901 by 2 |
| "4:42" | - | 0.93501 to 0.935455 by 2 | - | 0.957901 to 0.958271 by 2 |
| "4:43" | - | 0.948383 to 0.949094 by 3 | - | 0.962428 to 0.963223 by 3 |
| "4:44" | - | 0.949096 to 0.972819 by 49 | - | 0.963223 to 0.969134 by 10 |
| "4:45" | - | 0.972928 to 0.97494 by 2 | - | 0.969421 to 0.970449 by 2 |
| "4:46" | - | 0.975578 to 0.978317 by 49 | - | 0.971322 to 0.972932 by 48 |
| "6:-2" | 0.999985 | 0.999996 | 0.999689 | 0.999995 |
| "6:-1" | 0.990143 | 0.999975 | 0.822446 | 0.999976 |
"""


def single(text):
    """The single-precision value of a decimal, widened to double."""
    return struct.unpack("<f", struct.pack("<f", float(text)))[0]


def entry(cell):
    if " to " in cell:
        start, rest = cell.split(" to ")
        end, percent = rest.split(" by ")
        return [single(start), single(end), 0, int(percent)]
    a = single(cell)
    return [a, a, 0, 0]


def document():
    profiles = {name: {} for name in PROFILES}
    for line in TABLE.splitlines():
        if not line.strip():
            continue
        cells = [c.strip() for c in line.strip()[1:-1].split("|")]
        if len(cells) != len(PROFILES) + 1:
            raise ValueError("malformed progress line: " + line)
        key = json.loads(cells[0])
        for name, cell in zip(PROFILES, cells[1:]):
            if cell != "-":
                profiles[name][key] = entry(cell)
    digest = hashlib.sha256(TABLE.encode("ascii")).hexdigest()
    return {"sourceSha256": digest, "profiles": profiles}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "embed", "progress.json")
    text = (json.dumps(document(), indent=2) + "\n").replace("\n", "\r\n")
    with open(out, "wb") as f:
        f.write(text.encode("ascii"))
    print("%s: %d bytes" % (out, len(text)), file=sys.stderr)


if __name__ == "__main__":
    main()
