// The real program under Xvfb: the home menu's "File" row opens the file manager over
// a prepared Documents. A pointer click reaches the row through the XTEST extension and
// the window's pixels are read back from the X server (libX11 and libXtst through
// Python's ctypes). With REELBOX_SCREENSHOT_DIR set the picture is saved there as
// file-manager.png.
#include "tests/files/FilesTestUtil.h"

#include "platform/foundation/Container.h"
#include "tests/support/Python.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSet>
#include <QtEndian>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The Python driver script, given to python3 on standard input ("-") under xvfb-run, with the
// program, the home directory, the output path and the screen width and height as arguments. It
// polls the root window every 0.2 s, up to 100 times (about 20 s), until the non-black box is at
// least 300 by 500. It then clicks the "File" row at that box's offset, waits two seconds, and
// writes an 8-byte header followed by the box's pixel rows. The program is always terminated, and
// killed if it has not exited after 10 s.
const char* kDriver = R"PY(
import ctypes, os, struct, subprocess, sys, time

binary, home, out = sys.argv[1:4]
W, H = int(sys.argv[4]), int(sys.argv[5])
ROW_X, ROW_Y = 187, 119   # the home menu's "File" row, in window points

x11 = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit('no X display')
root = x11.XDefaultRootWindow(display)


def grab():
    img = x11.XGetImage(display, root, 0, 0, W, H, 0xFFFFFFFF, 2).contents
    if img.bits_per_pixel != 32:
        sys.exit('unexpected pixel size %d' % img.bits_per_pixel)
    return ctypes.string_at(img.data, img.bytes_per_line * H), img.bytes_per_line


def window_box(buf, bpl):
    # The window on the black root: the bounding box of every pixel that is not black.
    top = bottom = left = right = None
    for y in range(H):
        row = bytearray(buf[y * bpl:y * bpl + W * 4])
        row[3::4] = bytes(W)   # ignore the padding byte
        stripped = row.lstrip(b'\0')
        if not stripped:
            continue
        l = (len(row) - len(stripped)) // 4
        r = (len(row.rstrip(b'\0')) - 1) // 4
        top = y if top is None else top
        bottom = y
        left = l if left is None else min(left, l)
        right = r if right is None else max(right, r)
    if top is None:
        return None
    return left, top, right - left + 1, bottom - top + 1


env = dict(os.environ, REELBOX_HOME=home, QT_QPA_PLATFORM='xcb')
app = subprocess.Popen([binary], env=env)
try:
    box = None
    for _ in range(100):
        time.sleep(0.2)
        box = window_box(*grab())
        if box and box[2] >= 300 and box[3] >= 500:
            break
    else:
        sys.exit('the window did not show')
    time.sleep(1.0)
    x, y, w, h = box
    xtst.XTestFakeMotionEvent(display, -1, x + ROW_X, y + ROW_Y, 0)
    x11.XFlush(display)
    time.sleep(0.2)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    x11.XFlush(display)
    time.sleep(0.1)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)
    time.sleep(2.0)
    buf, bpl = grab()
    with open(out, 'wb') as f:
        f.write(struct.pack('<II', w, h))
        for row in range(y, y + h):
            f.write(buf[row * bpl + x * 4:row * bpl + (x + w) * 4])
finally:
    app.terminate()
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
)PY";

} // namespace

TEST(FileManagerEndToEnd, FileRowOpensTheListOverDocuments)
{
    // The program is looked for one directory above the test executable's own directory. If it is
    // missing the test fails, because the build is expected to provide it, while a missing
    // xvfb-run only skips the test.
    const QString binary = QCoreApplication::applicationDirPath() + "/../reelbox";
    if (!QFileInfo(binary).isExecutable())
        FAIL() << "the program is not built: " << binary.toStdString();
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty())
        GTEST_SKIP() << "xvfb-run is missing";

    // Documents is filled before launch with a folder holding a large file, a text file, a zip and
    // a PDF, so the file list has several kinds of rows to draw. The driver starts the program
    // with home() as REELBOX_HOME.
    const QString d = fnd::documentsPath();
    writeFile(d + "/Holiday/beach.mp4", QByteArray(300000, 'v'));
    writeFile(d + "/notes.txt", "Remember the tickets.\n");
    filestest::makeZip(d + "/photos.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('a.txt', 'top')\n");
    {
        // The painter and writer live in their own block so the PDF is finished when they go out
        // of scope, before the program is started.
        QPdfWriter w(d + "/manual.pdf");
        QPainter p(&w);
        p.drawText(200, 200, "Manual");
    }

    const QString dir = makeTempDir("shot");
    const QString raw = dir + "/window.raw";
    const QStringList driver{testsupport::python3Program(), "-", binary, home(), raw, "1024", "768"};
    // xvfb-run gives a 1024x768 screen at depth 24, and the driver script is sent as the process's
    // input. 120 is the time limit passed to run. On failure the driver's error output is shown.
    const ProcessResult r = run("xvfb-run", testsupport::xvfbRunArgs("1024x768x24") + driver, QByteArray(kDriver), 120);
    ASSERT_TRUE(r.ok()) << r.err.constData();

    // The driver wrote the window's size and its pixels (B, G, R, pad per pixel).
    const QByteArray bytes = readFile(raw);
    ASSERT_GE(bytes.size(), 8);
    // The header's two little-endian 32-bit words are the width and then the height, as packed by
    // the driver's struct.pack('<II'). For a 375 by 667 window the file must be 8 + 375*667*4 =
    // 1000508 bytes.
    const quint32 w = qFromLittleEndian<quint32>(bytes.constData());
    const quint32 h = qFromLittleEndian<quint32>(bytes.constData() + 4);
    ASSERT_EQ(qsizetype(bytes.size()), qsizetype(8 + w * h * 4));
    EXPECT_EQ(QSize(int(w), int(h)), QSize(375, 667));
    // Format_RGB32 reads each 4-byte pixel in the driver's B, G, R, pad order on a little-endian
    // host, with a stride of w*4. copy() gives the image its own pixels, because the constructor
    // only wraps the QByteArray's buffer.
    QImage shot = QImage(reinterpret_cast<const uchar*>(bytes.constData() + 8), int(w), int(h), int(w * 4),
                         QImage::Format_RGB32)
                      .copy();
    const QString out = dir + "/file-manager.png";
    ASSERT_TRUE(shot.save(out));
    // Every other pixel in each direction is sampled. More than 30 distinct colours and over 200
    // samples with grey below 80 show that a real screen was drawn, not a blank or single-colour
    // window.
    QSet<QRgb> colours;
    int dark = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            colours.insert(shot.pixel(x, y));
            if (qGray(shot.pixel(x, y)) < 80)
                ++dark;
        }
    EXPECT_GT(colours.size(), 30);
    EXPECT_GT(dark, 200);
    // The file list's header (its sort segments) sits right under the navigation bar,
    // where the home menu shows a grey gap: a blue segment border crosses y 52..80.
    int blue = 0;
    // This box (y 48 to 83, x 70 to 354) encloses the header's segment border. A pixel counts as
    // blue when its blue is above 180 and its red below 120. The home menu's grey gap there would
    // give few or none.
    for (int y = 48; y < 84; ++y)
        for (int x = 70; x < 355; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > 180 && c.red() < 120)
                ++blue;
        }
    EXPECT_GT(blue, 100);

    // The PNG is copied out only when the variable is set and non-empty. An older file of that
    // name is removed first, since QFile::copy does not overwrite an existing target.
    const QByteArray keep = qgetenv("REELBOX_SCREENSHOT_DIR");
    if (!keep.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(keep));
        const QString target = QString::fromLocal8Bit(keep) + "/file-manager.png";
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(out, target));
    }
}
