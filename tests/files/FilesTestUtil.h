#pragma once
#include "files/ArchiveDataSource.h"
#include "files/FileRecord.h"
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

inline Listing listArchive(const QString& archive, const QString& at = QString())
{
    Listing l;
    auto src = ArchiveDataSource::initWithRoot_atLocal(archive, at);
    src->doNavigateToPath_complete(at, [&](const QVariantList& r, fnd::ErrorRef e) {
        l.records = r;
        l.error = e;
        ++l.calls;
    });
    EXPECT_EQ(l.calls, 1);
    return l;
}

inline fnd::ErrorRef extract(const QString& archive, const QStringList& selection = {})
{
    fnd::ErrorRef err;
    int calls = 0;
    ArchiveDataSource::initWithRoot_atLocal(archive, QString())->doExtractFiles_complete(selection, [&](fnd::ErrorRef e) {
        err = e;
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    return err;
}

// Every file below a folder, as relative paths, sorted.
QStringList treeOf(const QString& dir);

// Resets the process's peak resident size (VmHWM); false where the kernel refuses.
bool resetPeakMemory();
// A field of /proc/self/status in kB ("VmHWM:", "VmRSS:").
qint64 memoryStatus(const char* key);

} // namespace filestest
