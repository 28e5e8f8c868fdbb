#pragma once
#include <QStringList>

// The file picker's answer: the full paths of the marked entries, in row order.
class SelectFileViewControllerDelegate {
public:
    virtual ~SelectFileViewControllerDelegate() = default;
    virtual void selectFileDidSelected(const QStringList& paths) = 0;
};
