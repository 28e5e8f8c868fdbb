/*
 * Maps each cloud service to its store, built on the given root with only-folders mode off and the
 * shared authorizer; a service value the switch does not name falls through to the null return.
 */
#include "cloud/CloudStores.h"

#include "cloud/DropboxDataSource.h"
#include "cloud/GoogleFileDataSource.h"
#include "cloud/SkyDriveDataSource.h"

std::unique_ptr<AbstractFileDataSource> makeCloudStore(cloud::Service service, const QString& root,
                                                       cloud::Authorizer* authorizer)
{
    switch (service) {
    case cloud::Service::Dropbox: return DropboxDataSource::initWithRoot_withOnlyDir(root, false, authorizer);
    case cloud::Service::GoogleDrive: return GoogleFileDataSource::initWithRoot_withOnlyDir(root, false, authorizer);
    case cloud::Service::OneDrive: return SkyDriveDataSource::initWithRoot_withOnlyDir(root, false, authorizer);
    }
    return nullptr;
}
