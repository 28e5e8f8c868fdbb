#include "FilesTestUtil.h"

#include <QDirIterator>

namespace filestest {

QStringList treeOf(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString p = it.next();
        QFileInfo fi(p);
        out << p.mid(dir.size() + 1) + (fi.isDir() && !fi.isSymLink() ? "/" : "");
    }
    out.sort();
    return out;
}

} // namespace filestest
