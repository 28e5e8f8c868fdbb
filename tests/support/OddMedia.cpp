#include "tests/support/OddMedia.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace testsupport {

QString chainedOpus(const QString& path)
{
    const QString dir = makeTempDir("links");
    QByteArray joined;
    for (const char* f : {"440", "880"}) {
        const QString link = dir + "/" + f + ".opus";
        const auto r = ffmpeg({"-f", "lavfi", "-i", QString("sine=frequency=%1:duration=2").arg(f), "-c:a", "libopus", link});
        EXPECT_TRUE(r.ok()) << r.err.toStdString();
        joined += readFile(link);
    }
    return writeFile(path, joined);
}

double ffmpegDecodedSeconds(const QString& path)
{
    // Every sample decoded, counted as mono 48 kHz 16-bit PCM.
    const auto r = run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
                                  "-f", "s16le", "-"});
    return r.ok() ? double(r.out.size()) / 2 / 48000 : -1;
}

QString mp4WithEmptyVideoTrack(const QString& path, double seconds)
{
    const QString source = makeTempDir("whole") + "/whole.mp4";
    const QString d = QString::number(seconds);
    auto r = ffmpeg({"-f", "lavfi", "-i", "sine=duration=" + d, "-f", "lavfi", "-i", "color=s=64x48:d=" + d, "-c:a",
                     "aac", "-c:v", "libx264", "-preset", "ultrafast", "-shortest", source});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // The video track's sample tables keep their boxes but list nothing.
    r = python(R"(
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def walk(lo, hi, handler=None):
    while lo + 8 <= hi:
        size, kind = struct.unpack('>I4s', data[lo:lo + 8])
        if kind == b'trak':
            at = data.find(b'hdlr', lo, lo + size)
            handler = bytes(data[at + 12:at + 16])
        if kind in (b'moov', b'trak', b'mdia', b'minf', b'stbl'):
            walk(lo + 8, lo + size, handler)
        elif handler == b'vide' and kind in (b'stts', b'stsc', b'stco', b'co64', b'stss', b'ctts', b'sdtp'):
            data[lo + 12:lo + 16] = bytes(4)
        elif handler == b'vide' and kind == b'stsz':
            data[lo + 12:lo + 20] = bytes(8)
        lo += size
walk(0, len(data))
open(sys.argv[2], 'wb').write(data)
)",
               {source, path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

QString mp4WithVideoEditPastItsEnd(const QString& path, double seconds)
{
    QDir().mkpath(QFileInfo(path).path());
    const QString source = makeTempDir("edit") + "/whole.mp4";
    const QString d = QString::number(seconds);
    auto r = ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=" + d, "-f", "lavfi", "-i", "sine=duration=" + d,
                     "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", source});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    // The video track's one edit starts at 10 s of its media (in its own timescale).
    r = python(R"(
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
def walk(lo, hi, track):
    while lo + 8 <= hi:
        size, kind = struct.unpack('>I4s', data[lo:lo + 8])
        if kind == b'trak':
            at = data.find(b'hdlr', lo, lo + size)
            mdhd = data.find(b'mdhd', lo, lo + size)
            track = {'handler': bytes(data[at + 12:at + 16]), 'scale': struct.unpack('>I', data[mdhd + 16:mdhd + 20])[0]}
        if kind in (b'moov', b'trak', b'edts'):
            walk(lo + 8, lo + size, track)
        elif kind == b'elst' and track['handler'] == b'vide':
            assert data[lo + 8] == 0 and struct.unpack('>I', data[lo + 12:lo + 16])[0] == 1
            struct.pack_into('>i', data, lo + 20, 10 * track['scale'])
            patched.append(lo)
        lo += size
patched = []
walk(0, len(data), None)
assert len(patched) == 1
open(sys.argv[2], 'wb').write(data)
)",
               {source, path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

QString wavWithNoChannels(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    const auto r = python(R"(
import struct, sys
rate, data = 44100, bytes(44100 * 2)
fmt = struct.pack('<HHIIHH', 1, 0, rate, rate * 2, 2, 16)
body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data
open(sys.argv[1], 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)",
                          {path});
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return path;
}

} // namespace testsupport
