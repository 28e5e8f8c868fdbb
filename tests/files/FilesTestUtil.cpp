/*
 * Test helpers that list a folder tree, read every file's bytes through a Python script, and reset
 * or read the process's memory figures from /proc.
 */
#include "tests/files/FilesTestUtil.h"

#include <QDirIterator>
#include <QFile>

namespace filestest {

QStringList treeOf(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString p = it.next();
        QFileInfo fi(p);
        // Strips the folder and its separator, so dir "/t" and path "/t/a/b" give "a/b"; real
        // folders get a trailing "/", symlinked folders do not.
        out << p.mid(dir.size() + 1) + (fi.isDir() && !fi.isSymLink() ? "/" : "");
    }
    out.sort();
    return out;
}

QStringList filesWithBytes(const QString& dir)
{
    const auto r = testsupport::python(R"PY(
import os, sys
top = sys.argv[1]
for root, dirs, files in os.walk(top):
    for f in files:
        p = os.path.join(root, f)
        print(os.path.relpath(p, top) + '=' + open(p, 'rb').read().decode())
)PY",
                                       {dir});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    QStringList out = QString::fromUtf8(r.out).trimmed().split('\n', Qt::SkipEmptyParts);
    out.sort();
    return out;
}

bool resetPeakMemory()
{
    QFile f("/proc/self/clear_refs");
    // Succeeds only when the single byte "5" is written and flushed.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1 && f.flush();
}

qint64 memoryStatus(const char* key)
{
    for (const QByteArray& line : testsupport::readFile("/proc/self/status").split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    // A missing key yields 0.
    return 0;
}

} // namespace filestest
