#pragma once
#include "cloud/CloudAuth.h"

#include <QString>
#include <functional>
#include <memory>

class AbstractFileDataSource;

// Makes the store of one service on a root (only-folders mode off), sending its requests
// through `authorizer`. Null when the service has no store in this build.
std::unique_ptr<AbstractFileDataSource> makeCloudStore(cloud::Service service, const QString& root,
                                                       cloud::Authorizer* authorizer);

// The same, as a value the Upload tab holds (tests put a fake in its place).
using CloudStoreFactory =
    std::function<std::unique_ptr<AbstractFileDataSource>(cloud::Service, const QString&, cloud::Authorizer*)>;
