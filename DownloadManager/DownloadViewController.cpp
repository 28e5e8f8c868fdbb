#include "DownloadManager/DownloadViewController.h"

DownloadViewController* DownloadViewController::initWithTitle(const QString& title)
{
    auto* vc = new DownloadViewController;
    vc->setTitle(title);
    return vc;
}
