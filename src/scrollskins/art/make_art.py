#!/usr/bin/env python3
"""Writes the scroller theme images (uncompressed RGBA TIFF) into OUTDIR.

Vertical artwork: "Top" images are the start end of a part, "Bottom" images its end. Knob and track
middles are one pixel high and stretched when drawn. With --override, writes instead one replacement
knob middle of a plain colour, as an application would ship it.
"""
import os
import struct
import sys

WIDTH = 9      # thickness of the artwork: the scroller is 11 wide and draws it from x = 1
KNOB_CAP = 5   # height of a knob end cap
TRACK_CAP = 11 # height of a track end cap (stretched over an arrow box)


def write_tiff(path, width, height, pixels):
    """pixels: rows of (r, g, b, a), unassociated alpha."""
    data = bytearray()
    for row in pixels:
        for r, g, b, a in row:
            data += bytes((r, g, b, a))
    entries = []  # (tag, type, count, value or bytes)
    bits = struct.pack('<4H', 8, 8, 8, 8)
    header = 8
    ifd_count = 11
    ifd_size = 2 + ifd_count * 12 + 4
    bits_offset = header + ifd_size
    data_offset = bits_offset + len(bits)
    SHORT, LONG = 3, 4
    entries = [
        (256, LONG, 1, width),
        (257, LONG, 1, height),
        (258, SHORT, 4, bits_offset),
        (259, SHORT, 1, 1),           # no compression
        (262, SHORT, 1, 2),           # RGB
        (273, LONG, 1, data_offset),  # strip offset
        (277, SHORT, 1, 4),           # samples per pixel
        (278, LONG, 1, height),       # rows per strip
        (279, LONG, 1, len(data)),    # strip byte count
        (284, SHORT, 1, 1),           # contiguous samples
        (338, SHORT, 1, 2),           # the fourth sample is unassociated alpha
    ]
    assert len(entries) == ifd_count
    out = bytearray(b'II*\x00' + struct.pack('<I', header))
    out += struct.pack('<H', ifd_count)
    for tag, typ, count, value in entries:
        if typ == SHORT and count == 1:
            out += struct.pack('<HHIHH', tag, typ, count, value, 0)
        else:
            out += struct.pack('<HHII', tag, typ, count, value)
    out += struct.pack('<I', 0)
    out += bits + data
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(out)
    os.replace(tmp, path)


def column_shade(base, edge, x):
    """A body colour with darker/lighter edge columns, so the parts read as rounded."""
    return edge if x in (0, WIDTH - 1) else base


def middle(base, edge, alpha):
    return [[column_shade(base, edge, x) + (alpha,) for x in range(WIDTH)]]


def cap(base, edge, alpha, height, rounded_at_top):
    """An end cap: the corners are cut away at the rounded end."""
    rows = []
    for y in range(height):
        d = y if rounded_at_top else height - 1 - y  # distance from the rounded edge
        inset = 2 if d == 0 else (1 if d == 1 else 0)
        row = []
        for x in range(WIDTH):
            if x < inset or x >= WIDTH - inset:
                row.append((0, 0, 0, 0))
            else:
                c = edge if (x in (inset, WIDTH - 1 - inset) or d == 0) else base
                row.append(c + (alpha,))
        rows.append(row)
    return rows


THEMES = {
    # prefix, knob body, knob edge, track body, track edge, track alpha, names
    'black': dict(knob=(120, 120, 120), knob_edge=(40, 40, 40), track=(16, 16, 16),
                  track_edge=(60, 60, 60), track_alpha=200,
                  names=dict(thumb_top='b_ScrollThumb_Top.tiff', thumb_mid='b_ScrollThumb_Middle.tiff',
                             thumb_bottom='b_ScrollThumb_Bottom.tiff',
                             track_top='b_scroll_track_top.tiff', track_mid='b_scroll_track_middle.tiff',
                             track_bottom='b_scroll_track_bottom.tiff')),
    'white': dict(knob=(236, 236, 236), knob_edge=(150, 150, 150), track=(255, 255, 255),
                  track_edge=(200, 200, 200), track_alpha=200,
                  names=dict(thumb_top='w_ScrollThumb_Top.tiff', thumb_mid='w_ScrollThumb_Middle.tiff',
                             thumb_bottom='w_ScrollThumb_Bottom.tiff',
                             track_top='w_ScrollTrack_Top.tiff', track_mid='w_ScrollTrack_Middle.tiff',
                             track_bottom='w_ScrollTrack_Bottom.tiff')),
}


def main(argv):
    if len(argv) == 3 and argv[1] == '--override':
        outdir = argv[2]
        os.makedirs(outdir, exist_ok=True)
        write_tiff(os.path.join(outdir, 'b_ScrollThumb_Middle.tiff'), WIDTH, 1,
                   [[(255, 0, 255, 255)] * WIDTH])
        return 0
    if len(argv) != 2:
        sys.stderr.write('usage: make_art.py OUTDIR | --override OUTDIR\n')
        return 2
    outdir = argv[1]
    os.makedirs(outdir, exist_ok=True)
    for t in THEMES.values():
        n = t['names']
        images = {
            'thumb_top': cap(t['knob'], t['knob_edge'], 255, KNOB_CAP, True),
            'thumb_mid': middle(t['knob'], t['knob_edge'], 255),
            'thumb_bottom': cap(t['knob'], t['knob_edge'], 255, KNOB_CAP, False),
            'track_top': cap(t['track'], t['track_edge'], t['track_alpha'], TRACK_CAP, True),
            'track_mid': middle(t['track'], t['track_edge'], t['track_alpha']),
            'track_bottom': cap(t['track'], t['track_edge'], t['track_alpha'], TRACK_CAP, False),
        }
        for key, rows in images.items():
            write_tiff(os.path.join(outdir, n[key]), WIDTH, len(rows), rows)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
