#!/usr/bin/env python3
# Prints the runs of Unicode's simple lower-case mapping for core/base/text_case.cpp:
# {first, last, delta, stride}: every stride-th code point from first to last maps to
# itself plus delta. Python's own table is used; a mapping whose full form is longer than
# one code point keeps its simple form (U+0130 → U+0069).
import unicodedata

mapping = {}
for cp in range(0x110000):
    if 0xD800 <= cp < 0xE000:
        continue
    lower = chr(cp).lower()
    if len(lower) == 1 and lower != chr(cp):
        mapping[cp] = ord(lower)
mapping[0x130] = 0x69

points = sorted(mapping)
runs = []
i = 0
while i < len(points):
    first = points[i]
    delta = mapping[first] - first
    stride = 1
    if i + 1 < len(points) and mapping[points[i + 1]] - points[i + 1] == delta:
        stride = points[i + 1] - first if points[i + 1] - first <= 2 else 1
    j = i
    while (j + 1 < len(points) and points[j + 1] == points[j] + stride
           and mapping[points[j + 1]] - points[j + 1] == delta):
        j += 1
    runs.append((first, points[j], delta, stride))
    i = j + 1

print(f"// Unicode {unicodedata.unidata_version}, {len(mapping)} code points in {len(runs)} runs.")
for first, last, delta, stride in runs:
    print(f"    {{0x{first:04X}, 0x{last:04X}, {delta}, {stride}}},")
