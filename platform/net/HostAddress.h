#pragma once
#include <QString>

namespace net {

// The IPv4 address, in dotted form, of the interface that carries the default route (the
// one another computer on the local network reaches this one by). Without a default route
// the first non-loopback interface with IPv4 answers; empty when there is none.
QString defaultRouteAddress();
// The name of the interface that carries the default route, or empty.
QString defaultRouteInterface();

} // namespace net
