#!/usr/bin/python3
"""Writes classic resource forks in the three carriers found on Linux, straight from the published
layouts (Inside Macintosh resource-fork format; AppleDouble version 2), independent of the C++ writer.

usage: make_fork_fixtures.py OUTDIR
Prints one line per carrier: "xattr ok" or "xattr refused" (folders that refuse user attributes)."""
import os
import struct
import sys


def data_item(kind, type_code, payload=b"", members=()):
    """A Data item: kind 0 scalar, 1 list, 2 record (members as (key, item) for records)."""
    check = sum(type_code) % 64
    if kind == 0:
        return bytes([check]) + len(payload).to_bytes(3, "big") + type_code + payload
    flag = 0x80 if kind == 2 else 0x40
    head = bytes([flag | check]) + len(members).to_bytes(3, "big") + type_code
    if kind == 2:
        members = sorted(members, key=lambda m: struct.unpack(">i", m[0])[0])
        return head + b"".join(k for k, _ in members) + b"".join(v for _, v in members)
    return head + b"".join(members)


def resource_fork(resources):
    """resources: list of (type, id, name or None, data, attributes)."""
    data = b""
    offsets = []
    for _, _, _, payload, _ in resources:
        offsets.append(len(data))
        data += struct.pack(">I", len(payload)) + payload
    types = []
    for r in resources:
        if r[0] not in types:
            types.append(r[0])
    names = b""
    type_list = struct.pack(">H", (len(types) - 1) & 0xFFFF)
    refs = b""
    ref_base = 2 + 8 * len(types)
    for t in types:
        group = [i for i, r in enumerate(resources) if r[0] == t]
        type_list += t + struct.pack(">HH", len(group) - 1, ref_base + len(refs))
        for i in group:
            _, rid, name, _, attrs = resources[i]
            name_off = 0xFFFF
            if name is not None:
                name_off = len(names)
                names += bytes([len(name)]) + name
            refs += struct.pack(">hHB", rid, name_off, attrs) + offsets[i].to_bytes(3, "big") + b"\0\0\0\0"
    map_body = type_list + refs
    map_len = 28 + len(map_body) + len(names)
    data_off = 256
    map_off = data_off + len(data)
    header = struct.pack(">IIII", data_off, map_off, len(data), map_len)
    map_bytes = header + b"\0" * 4 + b"\0\0" + b"\0\0" + struct.pack(">HH", 28, 28 + len(map_body)) + map_body + names
    return header + b"\0" * (data_off - 16) + data + map_bytes


def finder_info(type_code, creator, flags):
    return type_code + creator + struct.pack(">H", flags) + b"\0" * 22


def apple_double(entries):
    """entries: list of (id, bytes), written in that order."""
    header = struct.pack(">II", 0x00051607, 0x00020000) + b"Mac OS X        " + struct.pack(">H", len(entries))
    offset = len(header) + 12 * len(entries)
    table = b""
    body = b""
    for eid, payload in entries:
        table += struct.pack(">III", eid, offset + len(body), len(payload))
        body += payload
    return header + table + body


def str_list(strings):
    return struct.pack(">H", len(strings)) + b"".join(bytes([len(s)]) + s for s in strings)


def rtxt(entries):
    return struct.pack(">H", len(entries)) + b"".join(bytes([len(e)]) + e + b"\0" for e in entries)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1]
    pref = data_item(2, b"reco", members=[(b"port", data_item(0, b"long", struct.pack("<i", 143))),
                                           (b"name", data_item(0, b"TEXT", b"Caf\x8e"))])
    standard = [
        (b"STR#", 128, b"Names", str_list([b"one", b"two", b"\x80\x8a"]), 0),
        (b"PREF", 128, b"Application Settings", pref, 0),
        (b"RTXT", 128, b"Module", rtxt([b"Alpha", b"PATH:Beta"]), 0),
        (b"PREF", 129, None, data_item(1, b"list", members=[data_item(0, b"shor", b"\x02\x00")]), 0),
    ]
    fork = resource_fork(standard)
    info = finder_info(b"TEXT", b"ttxt", 0x4000)

    # AppleDouble beside the file, the fork after an entry we do not use (kept when rewritten).
    write(os.path.join(out, "double", "note.txt"), b"data fork\n")
    write(os.path.join(out, "double", "._note.txt"),
          apple_double([(9, info), (15, b"kept entry"), (2, fork)]))

    # The __MACOSX tree of an unpacked zip archive.
    write(os.path.join(out, "zip", "sub", "mail.txt"), b"zipped\n")
    write(os.path.join(out, "zip", "__MACOSX", "sub", "._mail.txt"), apple_double([(9, info), (2, fork)]))

    # A .rsrc sidecar.
    write(os.path.join(out, "sidecar", "prefs"), b"")
    write(os.path.join(out, "sidecar", "prefs.rsrc"), fork)

    # Damaged forks: a map offset past the end, a name offset past the map, a data length past the data.
    write(os.path.join(out, "damaged", "past-end"), b"")
    write(os.path.join(out, "damaged", "past-end.rsrc"), struct.pack(">IIII", 256, 90000, 0, 40) + b"\0" * 300)
    bad_name = bytearray(fork)
    map_off = struct.unpack(">I", fork[4:8])[0]
    ref_at = map_off + 28 + 2 + 8 * 3  # first reference of the first type
    bad_name[ref_at + 2:ref_at + 4] = b"\x7f\xff"
    write(os.path.join(out, "damaged", "bad-name"), b"")
    write(os.path.join(out, "damaged", "bad-name.rsrc"), bytes(bad_name))
    bad_len = bytearray(fork)
    bad_len[256:260] = struct.pack(">I", 0x7FFFFFFF)
    write(os.path.join(out, "damaged", "bad-length"), b"")
    write(os.path.join(out, "damaged", "bad-length.rsrc"), bytes(bad_len))

    # Two references onto one run of data (memory multiplied by every reference).
    shared = bytearray(resource_fork([(b"DATA", 1, None, b"x" * 64, 0), (b"DATA", 2, None, b"", 0)]))
    map_off = struct.unpack(">I", bytes(shared[4:8]))[0]
    second_ref = map_off + 28 + 2 + 8 + 12
    shared[second_ref + 5:second_ref + 8] = b"\0\0\0"
    write(os.path.join(out, "damaged", "shared-data"), b"")
    write(os.path.join(out, "damaged", "shared-data.rsrc"), bytes(shared))

    # Extended attributes, where the folder allows them.
    path = os.path.join(out, "attr", "letter.txt")
    write(path, b"attributes\n")
    try:
        os.setxattr(path, "user.com.apple.ResourceFork", fork)
        os.setxattr(path, "user.com.apple.FinderInfo", info)
        print("xattr ok")
    except OSError:
        print("xattr refused")


if __name__ == "__main__":
    main()
