#pragma once
#include "files/ArchiveDataSource.h"

class HUDTableViewController;

// Long archive work shows how far it is: the worker's byte counts become the screen's
// indicator bar, one update per percent (delivered on the main queue; nothing once the
// screen is gone).
void showArchiveProgress(ArchiveDataSource& job, HUDTableViewController* screen);
