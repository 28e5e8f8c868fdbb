/*
 * Finds the IPv4 address other machines would reach this one by. The default route's interface is
 * read from the kernel's routing table as text, then matched by name against the interface address
 * list. The first up, non-loopback IPv4 address serves as a fallback.
 */
#include "platform/net/HostAddress.h"

#include <QFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace net {

QString defaultRouteInterface()
{
    // Columns: Iface Destination Gateway Flags ...; the default route has destination 0
    // and a mask of 0; the lowest metric wins when there are several.
    QFile f("/proc/net/route");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString best;
    long bestMetric = -1;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Starts at 1 to skip the header row. simplified() collapses tabs and runs of spaces, so the
    // fields split on single spaces.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
        if (cols.size() < 8)
            continue;
        bool ok1 = false, ok2 = false, ok3 = false;
        unsigned long dest = cols[1].toULong(&ok1, 16);
        unsigned long flags = cols[3].toULong(&ok2, 16);
        long metric = cols[6].toLong(&ok3);
        unsigned long mask = cols[7].toULong(nullptr, 16);
        if (!ok1 || !ok2 || dest != 0 || mask != 0 || !(flags & 0x1 /* RTF_UP */))
            continue;
        // The first default route found is taken even when its metric does not parse, and it then
        // counts as 0. With metrics 600 and then 100, the second wins.
        if (bestMetric < 0 || (ok3 && metric < bestMetric)) {
            best = QString::fromLatin1(cols[0]);
            bestMetric = ok3 ? metric : 0;
        }
    }
    return best;
}

QString defaultRouteAddress()
{
    const QString iface = defaultRouteInterface();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString chosen, fallback;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
            !(a->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        // Only the first IPv4 address listed for the route's interface is kept.
        if (!iface.isEmpty() && iface == QString::fromLatin1(a->ifa_name) && chosen.isEmpty())
            chosen = QString::fromLatin1(text);
        if (fallback.isEmpty())
            fallback = QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    // When the route's interface has no IPv4 address in the list, or no default route exists, the
    // fallback answers.
    return chosen.isEmpty() ? fallback : chosen;
}

} // namespace net
