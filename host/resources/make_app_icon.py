#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file.

Usage: make_app_icon.py OUTPUT.ico

The file holds one image per size the shell and the tray ask for (16 to 256
pixels), each a 32-bit BGRA DIB with a real alpha channel plus the 1-bit AND
mask that older consumers read. The artwork is a round blue-green badge with
a white "M", described by distance functions and anti-aliased by sampling
each edge pixel on a sub-pixel grid. Only the standard library is used and
the output is the same bytes on every run.
"""

import math
import struct
import sys

# Sizes in the order they are stored in the icon directory.
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 128, 256)

# Badge colours at the top-left and bottom-right ends of the gradient (RGB).
GRADIENT_START = (0x1F, 0xC8, 0xA9)
GRADIENT_END = (0x1D, 0x5F, 0xD6)
MARK_COLOUR = (0xFF, 0xFF, 0xFF)

# Geometry in unit coordinates (0..1, y downwards).
BADGE_CENTRE = (0.5, 0.5)
BADGE_RADIUS = 0.48
# The "M" as one stroked polyline: left leg up, down to the middle, up, right leg down.
MARK_POINTS = ((0.285, 0.70), (0.285, 0.32), (0.5, 0.56), (0.715, 0.32), (0.715, 0.70))


def mark_half_width(size):
    """Half the stroke width of the "M"; a little bolder at small sizes so it stays legible."""
    return 0.062 + 0.18 / size


def segment_distance(px, py, ax, ay, bx, by):
    """Distance from a point to the segment from a to b."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    ex, ey = px - (ax + t * dx), py - (ay + t * dy)
    return math.sqrt(ex * ex + ey * ey)


def badge_distance(x, y):
    """Signed distance to the badge's edge (negative inside)."""
    return math.hypot(x - BADGE_CENTRE[0], y - BADGE_CENTRE[1]) - BADGE_RADIUS


def mark_distance(x, y, half_width):
    """Signed distance to the stroked "M" (negative inside), with round joins and caps."""
    nearest = min(
        segment_distance(x, y, *MARK_POINTS[i], *MARK_POINTS[i + 1])
        for i in range(len(MARK_POINTS) - 1)
    )
    return nearest - half_width


def gradient_colour(x, y):
    """Badge colour at a point: a diagonal blend from GRADIENT_START to GRADIENT_END."""
    t = min(1.0, max(0.0, (x + y) / 2.0))
    return tuple(s + (e - s) * t for s, e in zip(GRADIENT_START, GRADIENT_END))


def supersampling_factor(size):
    """Sub-samples per pixel side: fine grids for small images, where edges matter most."""
    return max(2, min(8, 256 // size))


def pixel_coverage(size, column, row, half_width):
    """Fractions of a pixel covered by the badge and by the "M".

    A pixel whose centre lies farther than half its diagonal from both edges
    is wholly inside or outside; only pixels crossed by an edge are sampled.
    """
    pixel = 1.0 / size
    cx, cy = (column + 0.5) * pixel, (row + 0.5) * pixel
    reach = pixel * 0.7072
    badge = badge_distance(cx, cy)
    mark = mark_distance(cx, cy, half_width)
    if abs(badge) > reach and abs(mark) > reach:
        return (1.0 if badge < 0 else 0.0), (1.0 if mark < 0 else 0.0)

    grid = supersampling_factor(size)
    step = pixel / grid
    badge_hits = mark_hits = 0
    for sub_row in range(grid):
        y = row * pixel + (sub_row + 0.5) * step
        for sub_column in range(grid):
            x = column * pixel + (sub_column + 0.5) * step
            if badge_distance(x, y) < 0:
                badge_hits += 1
                if mark_distance(x, y, half_width) < 0:
                    mark_hits += 1
    samples = grid * grid
    return badge_hits / samples, mark_hits / samples


def to_byte(value):
    """A channel value in 0..255 to the nearest byte."""
    return max(0, min(255, int(math.floor(value + 0.5))))


def render(size):
    """The image as rows of (r, g, b, a) tuples, top row first, straight (not premultiplied) alpha."""
    half_width = mark_half_width(size)
    rows = []
    for row in range(size):
        pixels = []
        for column in range(size):
            badge, mark = pixel_coverage(size, column, row, half_width)
            if badge <= 0.0:
                pixels.append((0, 0, 0, 0))
                continue
            # The mark lies inside the badge, so its share of the badge's coverage tints the colour.
            share = min(1.0, mark / badge)
            base = gradient_colour((column + 0.5) / size, (row + 0.5) / size)
            colour = [b + (m - b) * share for b, m in zip(base, MARK_COLOUR)]
            pixels.append((to_byte(colour[0]), to_byte(colour[1]), to_byte(colour[2]), to_byte(badge * 255)))
        rows.append(pixels)
    return rows


def dib_image(size, rows):
    """An icon image entry: BITMAPINFOHEADER (height doubled), BGRA rows bottom-up, then the AND mask."""
    mask_stride = ((size + 31) // 32) * 4
    colour_bytes = bytearray()
    mask_bytes = bytearray()
    for pixels in reversed(rows):
        mask_row = bytearray(mask_stride)
        for column, (r, g, b, a) in enumerate(pixels):
            colour_bytes += bytes((b, g, r, a))
            if a == 0:
                # A set bit leaves the screen untouched where the image is fully transparent.
                mask_row[column // 8] |= 0x80 >> (column % 8)
        mask_bytes += mask_row
    header = struct.pack(
        "<IiiHHIIiiII",
        40,                 # biSize
        size,               # biWidth
        size * 2,           # biHeight: colour image plus mask
        1,                  # biPlanes
        32,                 # biBitCount
        0,                  # biCompression: BI_RGB
        len(colour_bytes) + len(mask_bytes),
        0, 0, 0, 0,
    )
    return header + bytes(colour_bytes) + bytes(mask_bytes)


def icon_file(images):
    """ICONDIR, one ICONDIRENTRY per (size, image), then the images."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = bytearray()
    for size, image in images:
        # Sizes of 256 are written as 0 in the one-byte width and height.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + bytes(entries) + b"".join(image for _, image in images)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_app_icon.py OUTPUT.ico\n")
        return 2
    images = [(size, dib_image(size, render(size))) for size in ICON_SIZES]
    with open(argv[1], "wb") as output:
        output.write(icon_file(images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
