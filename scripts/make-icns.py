#!/usr/bin/python3
"""Writes a macOS icon file (.icns) from one square PNG: a PNG image for every size Finder, the
Dock and Launchpad ask for, 16 to 1024 pixels, under the element types iconutil writes (the
double-resolution ones too). Smaller sizes are scaled down with a Lanczos filter; sizes above
the source's are scaled up, which is blurred: give a source of 1024 pixels for a sharp 1024.

  make-icns.py SOURCE.png OUTPUT.icns

Needs Debian's python3-pil. The output depends only on the source and the library version.
"""
import io
import struct
import sys

from PIL import Image

# (element type, pixels), in iconutil's order.
ELEMENTS = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512),
            (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512)]


def png_bytes(image, size):
    scaled = image if image.size == (size, size) else image.resize((size, size), Image.LANCZOS)
    out = io.BytesIO()
    # No time stamp or other text chunk, so that the same source gives the same bytes.
    scaled.save(out, format="PNG", optimize=True)
    return out.getvalue()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source = Image.open(sys.argv[1]).convert("RGBA")
    if source.size[0] != source.size[1]:
        sys.exit(f"{sys.argv[1]} is not square: {source.size[0]}x{source.size[1]}")
    images = {}
    body = b""
    for kind, size in ELEMENTS:
        if size not in images:
            images[size] = png_bytes(source, size)
        body += kind + struct.pack(">I", len(images[size]) + 8) + images[size]
    with open(sys.argv[2], "wb") as file:
        file.write(b"icns" + struct.pack(">I", len(body) + 8) + body)


if __name__ == "__main__":
    main()
