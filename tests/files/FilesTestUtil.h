#pragma once
#include "files/ArchiveDataSource.h"
#include "files/FileRecord.h"
#include "platform/foundation/Queues.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QVariantList>

#include <gtest/gtest.h>

namespace filestest {

// Python's zipfile makes the fixtures; `body` sees `zipfile`, `path` (sys.argv[1]) and
// `raw(zf, name_bytes, data)`, which stores an entry under exact name bytes without the
// UTF-8 flag (the name is patched in after writing).
inline QString makeZip(const QString& path, const QString& body)
{
    const QString script = QStringLiteral(R"PY(
import sys, zipfile
path = sys.argv[1]
_patches = []
def raw(zf, name, data, **kw):
    ph = ('%04d' % len(_patches)).encode() + b'Q' * (len(name) - 4)
    assert len(name) >= 4
    zf.writestr(ph.decode(), data, **kw)
    _patches.append((ph, name))
)PY") + body + QStringLiteral(R"PY(
if _patches:
    b = open(path, 'rb').read()
    for ph, name in _patches:
        b = b.replace(ph, name)
    open(path, 'wb').write(b)
)PY");
    auto r = testsupport::python(script, {path});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return path;
}

// Names in a zip as Python reads them (also proves the archive opens there).
inline QStringList zipNames(const QString& path)
{
    auto r = testsupport::python(
        "import sys, zipfile, json\nprint(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))", {path});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    QStringList out;
    for (const auto& v : QJsonDocument::fromJson(r.out).array())
        out << v.toString();
    return out;
}

// Python's full check of every entry's CRC; empty when all are sound.
inline QString zipTest(const QString& path)
{
    auto r = testsupport::python(
        "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nbad = z.testzip()\nprint(bad or '')", {path});
    if (!r.ok())
        return QString::fromUtf8(r.err);
    return QString::fromUtf8(r.out).trimmed();
}

inline QByteArray zipRead(const QString& path, const QString& name, int index = -1)
{
    auto r = testsupport::python(
        "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\ni = int(sys.argv[3])\n"
        "info = z.infolist()[i] if i >= 0 else z.getinfo(sys.argv[2])\nsys.stdout.buffer.write(z.read(info))",
        {path, name, QString::number(index)});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return r.out;
}

struct Listing {
    QVariantList records;
    fnd::ErrorRef error;
    int calls = 0;
    // "name/" for folders, "name" for files, in order.
    QStringList names() const
    {
        QStringList out;
        for (const auto& v : records) {
            auto m = v.toMap();
            out << m[FileRecord::name].toString() + (m[FileRecord::isdir].toBool() ? "/" : "");
        }
        return out;
    }
    qint64 sizeOf(const QString& name) const
    {
        for (const auto& v : records)
            if (v.toMap()[FileRecord::name].toString() == name)
                return v.toMap()[FileRecord::size].toLongLong();
        return -1;
    }
};

// Lists through the data source and waits (running the event loop) for its completion
// on the main queue.
inline Listing listArchive(const QString& archive, const QString& at = QString())
{
    auto l = std::make_shared<Listing>();
    bool onMain = false;
    auto src = ArchiveDataSource::initWithRoot_atLocal(archive, at);
    src->doNavigateToPath_complete(at, [l, &onMain](const QVariantList& r, fnd::ErrorRef e) {
        l->records = r;
        l->error = e;
        ++l->calls;
        onMain = fnd::isMainThread();
    });
    EXPECT_TRUE(testsupport::runUntil([&] { return l->calls > 0; }, std::chrono::seconds(120)));
    testsupport::settle();
    EXPECT_EQ(l->calls, 1);
    EXPECT_TRUE(onMain);
    return *l;
}

struct Extracted {
    fnd::ErrorRef error;
    QString folder;
    int calls = 0;
};

// Extracts through the data source and waits for its completion on the main queue.
inline Extracted extractFull(const QString& archive, const QStringList& selection = {})
{
    auto x = std::make_shared<Extracted>();
    ArchiveDataSource::initWithRoot_atLocal(archive, QString())->extractFiles(selection, [x](const QString& folder, fnd::ErrorRef e) {
        EXPECT_TRUE(fnd::isMainThread());
        x->error = e;
        x->folder = folder;
        ++x->calls;
    });
    EXPECT_TRUE(testsupport::runUntil([&] { return x->calls > 0; }, std::chrono::seconds(300)));
    testsupport::settle();
    EXPECT_EQ(x->calls, 1);
    return *x;
}

inline fnd::ErrorRef extract(const QString& archive, const QStringList& selection = {})
{
    return extractFull(archive, selection).error;
}

// Every file below a folder, as relative paths, sorted.
QStringList treeOf(const QString& dir);
// Every file below `dir` with its bytes as Python reads the disk (no code of ours):
// "path=bytes" each, sorted.
QStringList filesWithBytes(const QString& dir);

// Resets the process's peak resident size (VmHWM); false where the kernel refuses.
bool resetPeakMemory();
// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:").
qint64 memoryStatus(const char* key);

} // namespace filestest
