#pragma once
#include <QString>

// What the archive screens tell the screen that opened them.
class ArchiveViewControllerDelegate {
public:
    virtual ~ArchiveViewControllerDelegate() = default;
    // Optional: extraction into `folder` ended. Called only when answered.
    virtual void didFinishExtractArchiveFile(const QString& folder) { (void)folder; }
    virtual bool answersDidFinishExtractArchiveFile() const { return false; }
};
