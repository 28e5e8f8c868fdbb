#!/usr/bin/env python3
"""Makes the video maker's generated resources into OUTDIR:
  GIFs.zip       the sticker archive: animated GIFs drawn here, inside a folder "GIFs"
  btnRotate.png  the sticker's corner handle
  btnExport.png  the sticker screen's export button
  demoVideo.mp4  the sticker screen's demo clip (frames drawn here, encoded with ffmpeg)
Usage: make_sticker_resources.py OUTDIR"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gifenc import write_gif  # noqa: E402

SIDE = 80
FRAMES = 10

PALETTE = [
    (0, 0, 0),        # 0 transparent
    (255, 255, 255),  # 1 white
    (20, 20, 20),     # 2 ink
    (241, 196, 15),   # 3 yellow
    (231, 76, 60),    # 4 red
    (46, 204, 113),   # 5 green
    (52, 152, 219),   # 6 blue
    (155, 89, 182),   # 7 purple
    (230, 126, 34),   # 8 orange
    (26, 188, 156),   # 9 teal
    (236, 240, 241),  # 10 light
    (255, 105, 180),  # 11 pink
]
RAINBOW = [4, 8, 3, 5, 6, 7]


def polar(x, y):
    dx, dy = x - SIDE / 2 + 0.5, y - SIDE / 2 + 0.5
    return math.hypot(dx, dy), math.atan2(dy, dx), dx, dy


def star(x, y, t):
    r, a, _, _ = polar(x, y)
    a += t * 2 * math.pi / 5 / FRAMES
    k = (math.cos(5 * a) + 1) / 2
    edge = 16 + 18 * k
    return 3 if r < edge else (2 if r < edge + 2 else 0)


def ball(x, y, t):
    cy = 22 + 34 * abs(math.sin(math.pi * t / FRAMES))
    r = math.hypot(x - 40, y - cy)
    if r < 13:
        return 1 if math.hypot(x - 36, y - cy + 4) < 4 else 4
    return 2 if 74 <= y <= 76 and 10 < x < 70 else 0


def heart(x, y, t):
    s = 1 + 0.18 * math.sin(2 * math.pi * t / FRAMES)
    u, v = (x - 40) / (26 * s), -(y - 42) / (26 * s)
    f = (u * u + v * v - 1) ** 3 - u * u * v ** 3
    return 11 if f < 0 else 0


def pinwheel(x, y, t):
    r, a, _, _ = polar(x, y)
    if r > 36:
        return 0
    if r < 4:
        return 1
    seg = int(((a + t * 2 * math.pi / FRAMES / 3) % (2 * math.pi)) / (2 * math.pi) * 6)
    return RAINBOW[seg % 6]


def smiley(x, y, t):
    r, _, dx, dy = polar(x, y)
    if r > 34:
        return 0
    if r > 32:
        return 2
    blink = t in (4, 5)
    for ex in (-11, 11):
        if blink:
            if abs(dy + 9) < 1.5 and abs(dx - ex) < 5:
                return 2
        elif math.hypot(dx - ex, dy + 9) < 4.5:
            return 2
    if 12 < math.hypot(dx, dy + 2) < 16 and dy > 4:
        return 2
    return 3


def rings(x, y, t):
    r, _, _, _ = polar(x, y)
    for k in range(3):
        rr = ((t / FRAMES) + k / 3) * 36
        if abs(r - rr) < 2.5:
            return [6, 9, 5][k]
    return 0


def orbit(x, y, t):
    for k in range(5):
        a = 2 * math.pi * (k / 5 + t / FRAMES / 5)
        if math.hypot(x - 40 - 26 * math.cos(a), y - 40 - 26 * math.sin(a)) < 6:
            return RAINBOW[k]
    return 7 if polar(x, y)[0] < 8 else 0


def wobble(x, y, t):
    a = 0.4 * math.sin(2 * math.pi * t / FRAMES)
    dx, dy = x - 40, y - 40
    u = dx * math.cos(a) + dy * math.sin(a)
    v = -dx * math.sin(a) + dy * math.cos(a)
    if abs(u) < 22 and abs(v) < 22:
        return 9 if abs(u) < 19 and abs(v) < 19 else 2
    return 0


def sun(x, y, t):
    r, a, _, _ = polar(x, y)
    if r < 16:
        return 3
    a += t * 2 * math.pi / 8 / FRAMES
    if r < 36 and math.cos(8 * a) > 0.6:
        return 8
    return 0


def arrow(x, y, t):
    off = (t * 8) % 80 - 20
    u = x - off
    if 0 <= u < 24 and abs(y - 40) < 6:
        return 5
    if 24 <= u < 40 and abs(y - 40) < 18 - (u - 24) * 18 / 16:
        return 5
    return 0


def sparkle(x, y, t):
    for k, (cx, cy) in enumerate([(20, 22), (56, 30), (34, 58)]):
        s = 4 + 10 * abs(math.sin(math.pi * (t / FRAMES + k / 3)))
        dx, dy = abs(x - cx), abs(y - cy)
        if (dx < 1.6 and dy < s) or (dy < 1.6 and dx < s) or dx + dy < s / 3:
            return [3, 1, 11][k]
    return 0


def bars(x, y, t):
    if not 8 <= x < 72:
        return 0
    k = (x - 8) // 13
    if (x - 8) % 13 > 10:
        return 0
    h = 10 + 50 * abs(math.sin(0.9 * k + 2 * math.pi * t / FRAMES))
    return RAINBOW[k % 6] if y > 72 - h and y < 72 else 0


def moon(x, y, t):
    r, _, dx, dy = polar(x, y)
    if r > 30:
        return 0
    shift = -60 + 120 * t / (FRAMES - 1)
    return 10 if math.hypot(dx - shift, dy) > 30 else 6


STICKERS = [star, ball, heart, pinwheel, smiley, rings, orbit, wobble, sun, arrow, sparkle, bars, moon]


def png(path, w, h, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def rotate_handle(path):
    n = 72  # drawn at twice the 36-point size
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            dx, dy = x - n / 2 + 0.5, y - n / 2 + 0.5
            r = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            if r < 30:
                col = (52, 152, 219, 255)
                if 14 < r < 19 and not (-0.9 < a < 0.2):
                    col = (255, 255, 255, 255)
                # arrow head at the arc's end
                hx, hy = dx - 16 * math.cos(0.2), dy - 16 * math.sin(0.2)
                if abs(hx) + abs(hy + 2) < 7 and hy < 3:
                    col = (255, 255, 255, 255)
            elif r < 32:
                col = (255, 255, 255, 255)
            else:
                col = (0, 0, 0, 0)
            row.extend(col)
        rows.append(row)
    png(path, n, n, rows)


def export_button(path):
    n = 70  # drawn at twice the 35-point size
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            ink = False
            # A tray open at the top.
            if 40 <= y <= 58 and (14 <= x <= 18 or 52 <= x <= 56):
                ink = True
            if 54 <= y <= 58 and 14 <= x <= 56:
                ink = True
            # An arrow leaving it upwards.
            if 22 <= y <= 46 and 33 <= x <= 37:
                ink = True
            if 8 <= y <= 24 and abs(x - 35) <= (y - 8) * 0.9 and abs(x - 35) > (y - 8) * 0.9 - 5:
                ink = True
            row.extend((20, 20, 20, 255) if ink else (0, 0, 0, 0))
        rows.append(row)
    png(path, n, n, rows)


def demo_video(path, tmp):
    w = h = 480
    fps = 25
    seconds = 6
    colors = [(231, 76, 60), (230, 126, 34), (241, 196, 15), (46, 204, 113), (52, 152, 219), (155, 89, 182)]
    raw = os.path.join(tmp, "demo.rgb")
    with open(raw, "wb") as f:
        for i in range(fps * seconds):
            # Sliding colour bands, a dark strip and a square that crosses the picture.
            shift = (i * 4) % w
            band = w // len(colors)
            line = bytearray()
            for x in range(w):
                line += bytes(colors[((x + shift) // band) % len(colors)])
            line = bytes(line)
            sq = int((w - 80) * (i / (fps * seconds - 1)))
            for y in range(h):
                if 200 <= y < 280:
                    row = bytearray(bytes((30, 30, 30)) * w)
                    row[sq * 3:(sq + 80) * 3] = bytes((255, 255, 255)) * 80
                    f.write(row)
                else:
                    f.write(line)
    wav = os.path.join(tmp, "demo.wav")
    rate = 44100
    n = rate * seconds
    pcm = bytearray()
    for k in range(n):
        f0 = 330 if (k // (rate // 2)) % 2 == 0 else 440
        v = int(8000 * math.sin(2 * math.pi * f0 * k / rate))
        pcm += struct.pack("<hh", v, v)
    with open(wav, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(pcm)) + pcm)
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", f"{w}x{h}", "-r", str(fps), "-i", raw, "-i", wav, "-c:v", "libx264", "-preset", "medium",
                    "-crf", "26", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-shortest",
                    "-movflags", "+faststart", path], check=True)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for k, fn in enumerate(STICKERS, 1):
            frames = [bytes(fn(x, y, t) for y in range(SIDE) for x in range(SIDE)) for t in range(FRAMES)]
            name = f"{k}.gif"
            write_gif(os.path.join(tmp, name), SIDE, SIDE, PALETTE, frames, [10] * FRAMES, transparent=0)
            names.append(name)
        zpath = os.path.join(out, "GIFs.zip")
        # Entries dated alike in every build: the same archive, so the resource source made
        # from it is the same and its object comes from the compiler cache.
        stamp = (2015, 1, 1, 0, 0, 0)
        with zipfile.ZipFile(zpath + ".part", "w", zipfile.ZIP_DEFLATED) as z:
            folder = zipfile.ZipInfo("GIFs/", stamp)
            folder.external_attr = (0o40775 << 16) | 0x10
            z.writestr(folder, b"")
            for name in names:
                entry = zipfile.ZipInfo.from_file(os.path.join(tmp, name), "GIFs/" + name)
                entry.date_time = stamp
                entry.compress_type = zipfile.ZIP_DEFLATED
                with open(os.path.join(tmp, name), "rb") as f:
                    z.writestr(entry, f.read())
        os.replace(zpath + ".part", zpath)
        rotate_handle(os.path.join(out, "btnRotate.png"))
        export_button(os.path.join(out, "btnExport.png"))
        demo = os.path.join(out, "demoVideo.mp4")
        demo_video(demo + ".part.mp4", tmp)
        os.replace(demo + ".part.mp4", demo)


if __name__ == "__main__":
    main()
