#include "cloud/CloudStores.h"

#include "files/AbstractFileDataSource.h"

// The stores of the three services are joined here when they are built.
std::unique_ptr<AbstractFileDataSource> makeCloudStore(cloud::Service, const QString&, cloud::Authorizer*)
{
    return nullptr;
}
