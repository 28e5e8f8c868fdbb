#include "cloud/DropboxSession.h"

// No sign-in is wired up yet: no redirect is recognised and no account is linked.
bool DropboxSession::handleOpenURL(const QUrl&) { return false; }

bool DropboxSession::isLinked() const { return false; }

void DropboxSession::unlinkAll() {}
