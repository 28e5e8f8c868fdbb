#pragma once
#include <QUrl>

class QObject;

// The owner of a bookmark or history list (the browser).
class DropBoxViewBookmarkDelegate {
public:
    virtual ~DropBoxViewBookmarkDelegate() = default;
    virtual void openThisURL(const QUrl& url) = 0;
    // Optional: close the list; false when not answered.
    virtual bool dismissViewBookmMarkViewController(QObject* list)
    {
        (void)list;
        return false;
    }
};
