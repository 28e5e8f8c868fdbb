#pragma once
#include <QString>

// The zip form's result: the file name the new archive got.
class CreateArchiveViewControllerDelegate {
public:
    virtual ~CreateArchiveViewControllerDelegate() = default;
    virtual void createArchiveSuccess(const QString& fileName) = 0;
};
