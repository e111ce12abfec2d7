#!/usr/bin/env python3
"""Draws Zorvi's artwork and writes it into resources/: the application icon in every size the program
ships, the PNG that windows, the tray and notifications show, and the unread mark.

    scripts/draw-icons.py            rewrites resources/assets/app-icon.png, resources/assets/red_dot.ico
                                     and resources/icons/zorvi.ico

The pictures are made of a few shapes measured on a unit square and sampled 4 x 4 times per pixel, so
every size is drawn for itself rather than scaled from another. Only the standard library is used.
"""
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ICON_SIZES = (256, 128, 64, 48, 40, 32, 24, 20, 16)
DOT_SIZES = (32, 16)
SAMPLES = 4

# A deep teal tile, lighter at the top, carrying a white letter Z whose diagonal is a pulse line.
TILE_TOP = (22, 128, 140)
TILE_BOTTOM = (10, 78, 96)
LETTER = (255, 255, 255)
PULSE = (255, 196, 61)
LETTER_OUTLINE = [(0.27, 0.25), (0.73, 0.25), (0.73, 0.36), (0.44, 0.64), (0.73, 0.64), (0.73, 0.75),
                  (0.27, 0.75), (0.27, 0.64), (0.56, 0.36), (0.27, 0.36)]
DOT_FILL = (224, 36, 36)
DOT_RIM = (150, 12, 12)


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def inside_rounded_square(x, y, margin, radius):
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius and margin <= x <= 1 - margin and margin <= y <= 1 - margin


def near_segment(x, y, a, b, width):
    (ax, ay), (bx, by) = a, b
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    px, py = ax + t * vx - x, ay + t * vy - y
    return px * px + py * py <= width * width


# The pulse crosses the letter's diagonal: a flat run, one spike up, one down, a flat run.
PULSE_POINTS = [(0.18, 0.50), (0.40, 0.50), (0.46, 0.38), (0.54, 0.62), (0.60, 0.50), (0.82, 0.50)]


def app_icon_sample(x, y, size):
    """Colour and alpha at one point of the unit square."""
    # Small sizes get a thicker pulse, or it would vanish between the pixels.
    pulse_width = 0.035 if size >= 48 else 0.06
    if any(near_segment(x, y, a, b, pulse_width) for a, b in zip(PULSE_POINTS, PULSE_POINTS[1:])):
        if size >= 24:
            return PULSE + (255,)
    if inside_polygon(x, y, LETTER_OUTLINE):
        return LETTER + (255,)
    if inside_rounded_square(x, y, 0.04, 0.2):
        shade = (y - 0.04) / 0.92
        return tuple(round(t + (b - t) * shade) for t, b in zip(TILE_TOP, TILE_BOTTOM)) + (255,)
    return (0, 0, 0, 0)


def dot_sample(x, y, size):
    d = ((x - 0.5) ** 2 + (y - 0.5) ** 2) ** 0.5
    if d <= 0.34:
        return DOT_FILL + (255,)
    if d <= 0.46:
        return DOT_RIM + (255,)
    return (0, 0, 0, 0)


def render(sample, size):
    """Rows of RGBA bytes, top row first, each pixel the average of its samples (alpha-weighted)."""
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    cr, cg, cb, ca = sample((px * SAMPLES + sx + 0.5) * step, (py * SAMPLES + sy + 0.5) * step,
                                            size)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a / SAMPLES ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(rows, size):
    """An icon entry as a device-independent bitmap: 32-bit BGRA bottom-up, then an empty AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(row[i + k] for i in range(0, len(row), 4) for k in (2, 1, 0, 3)) for row in reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def ico(images):
    """An icon file from (size, entry bytes) pairs; a 256-pixel entry is stored as PNG."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_suffix(path.suffix + ".tmp")
    temporary.write_bytes(data)
    temporary.replace(path)


def main():
    icons = {size: render(app_icon_sample, size) for size in ICON_SIZES}
    entries = [(size, png(icons[size], size) if size == 256 else bitmap(icons[size], size)) for size in ICON_SIZES]
    write(ROOT / "resources" / "icons" / "zorvi.ico", ico(entries))
    write(ROOT / "resources" / "assets" / "app-icon.png", png(icons[256], 256))
    dots = [(size, bitmap(render(dot_sample, size), size)) for size in DOT_SIZES]
    write(ROOT / "resources" / "assets" / "red_dot.ico", ico(dots))


if __name__ == "__main__":
    main()
