#!/usr/bin/env python3
"""Makes the benchmark data once (kept between runs):
  docs       Documents tree: 50 folders x 2,000 files
  small      20,000 small text files in 40 folders
  media      three 200 MB movies (made with ffmpeg)
  *.rar      stored RAR 4 archives of small/ and media/
"""
import os, random, struct, subprocess, sys, zlib

root = sys.argv[1]
what = sys.argv[2:]
random.seed(7)
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore "
         "et dolore magna aliqua media clip frame audio track folder archive").split()


def text(n):
    return (" ".join(random.choice(WORDS) for _ in range(n // 6)) + "\n").encode()


def done(name):
    return os.path.exists(os.path.join(root, name + ".done"))


def mark(name):
    open(os.path.join(root, name + ".done"), "w").close()


def docs():
    for f in range(50):
        d = os.path.join(root, "docs", "folder%02d" % f)
        os.makedirs(d, exist_ok=True)
        for i in range(2000):
            with open(os.path.join(d, "file%04d.txt" % i), "wb") as fh:
                fh.write(text(random.randint(50, 3000)))


def small():
    for f in range(40):
        d = os.path.join(root, "small", "dir%02d" % f)
        os.makedirs(d, exist_ok=True)
        for i in range(500):
            with open(os.path.join(d, "note%03d.txt" % i), "wb") as fh:
                fh.write(text(random.randint(500, 8000)))


def media():
    d = os.path.join(root, "media")
    os.makedirs(d, exist_ok=True)
    for i in range(3):
        out = os.path.join(d, "movie%d.mp4" % i)
        subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=30,noise=alls=40:allf=t+u",
                        "-f", "lavfi", "-i", "sine=frequency=%d" % (300 + 100 * i),
                        "-c:v", "libx264", "-preset", "ultrafast", "-crf", "14", "-c:a", "aac",
                        "-t", "900", "-fs", str(200 * 1024 * 1024), out], check=True)


def rar(src, out):
    """A stored (uncompressed) RAR 4 archive of every file below src, names relative to src's parent."""
    def block(body):
        return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body
    base = os.path.dirname(src)
    with open(out, "wb") as o:
        o.write(b"Rar!\x1a\x07\x00")
        o.write(block(struct.pack("<BHHHI", 0x73, 0, 13, 0, 0)))
        for dirpath, dirnames, filenames in os.walk(src):
            dirnames.sort()
            for fn in sorted(filenames):
                p = os.path.join(dirpath, fn)
                name = os.path.relpath(p, base).encode()
                size = os.path.getsize(p)
                crc = 0
                with open(p, "rb") as fh:
                    while True:
                        b = fh.read(1 << 20)
                        if not b:
                            break
                        crc = zlib.crc32(b, crc)
                flags = 0x8000
                high = b""
                if size >= 1 << 32:
                    flags |= 0x100
                    high = struct.pack("<II", size >> 32, size >> 32)
                hsize = 32 + len(high) + len(name)
                body = struct.pack("<BHHIIBIIBBHI", 0x74, flags, hsize, size & 0xFFFFFFFF, size & 0xFFFFFFFF, 3, crc,
                                   0x50210000, 20, 0x30, len(name), 0o100644) + high + name
                o.write(block(body))
                with open(p, "rb") as fh:
                    while True:
                        b = fh.read(1 << 20)
                        if not b:
                            break
                        o.write(b)
        o.write(block(struct.pack("<BHH", 0x7B, 0x4000, 7)))


os.makedirs(root, exist_ok=True)
for w in what:
    if done(w):
        continue
    if w == "docs":
        docs()
    elif w == "small":
        small()
    elif w == "media":
        media()
    elif w == "small.rar":
        rar(os.path.join(root, "small"), os.path.join(root, "small.rar"))
    elif w == "media.rar":
        rar(os.path.join(root, "media"), os.path.join(root, "media.rar"))
    mark(w)
