"""A small GIF89a writer: palette frames, per-frame delays, looping forever.

Used at build time for the sticker archive and by the tests for their fixtures; the
program reads GIFs with Qt's reader, which shares nothing with this.
"""
import struct


def _lzw(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    nbits = 0
    code_size = min_code_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {}
    next_code = end + 1
    emit(clear)
    prefix = None
    for k in indices:
        if prefix is None:
            prefix = k
            continue
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {}
            next_code = end + 1
            code_size = min_code_size + 1
        prefix = k
    if prefix is not None:
        emit(prefix)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, width, height, palette, frames, delays_cs, transparent=None):
    """palette: list of up to 256 (r, g, b); frames: list of bytes/lists of palette
    indices (width * height each); delays_cs: delay of each frame in hundredths."""
    size = 2
    while (1 << size) < max(2, len(palette)):
        size += 1
    pal = list(palette) + [(0, 0, 0)] * ((1 << size) - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0x80 | ((size - 1) << 4) | (size - 1), 0, 0)
    for r, g, b in pal:
        data += bytes((r, g, b))
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame, delay in zip(frames, delays_cs):
        flags = 0x08 if transparent is not None else 0x04  # restore to background / keep
        if transparent is not None:
            flags |= 0x01
        data += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, flags, int(delay), transparent or 0, 0)
        data += struct.pack("<BHHHHB", 0x2C, 0, 0, width, height, 0)
        min_code = max(2, size)
        data.append(min_code)
        stream = _lzw(frame, min_code)
        for i in range(0, len(stream), 255):
            chunk = stream[i:i + 255]
            data.append(len(chunk))
            data += chunk
        data.append(0)
    data.append(0x3B)
    with open(path, "wb") as f:
        f.write(data)


def solid_frames_gif(path, width, height, colors, delays_cs):
    """One frame per colour, each filled with it: frame k is recognised by its colour."""
    palette = list(colors)
    frames = [bytes([k]) * (width * height) for k in range(len(colors))]
    write_gif(path, width, height, palette, frames, delays_cs)


if __name__ == "__main__":
    import sys
    import json
    # gifenc.py OUT W H '[[r,g,b],...]' '[delay_cs,...]'
    out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    colors = [tuple(c) for c in json.loads(sys.argv[4])]
    delays = json.loads(sys.argv[5])
    solid_frames_gif(out, w, h, colors, delays)
