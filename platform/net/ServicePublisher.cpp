/*
 * Publishes a set of DNS-SD services through an Avahi client driven by its own threaded poll. The
 * first publish creates the poll and client and starts the poll thread; the client callback then
 * adds every requested type to one entry group and commits it once the daemon is running. Later
 * calls to publish, setTxt, unpublish and publishedName take the poll's lock before touching the
 * shared Impl state, because the callbacks run on the poll thread. A name collision, whether
 * reported while adding or after commit, picks an alternative name and adds every type again.
 */
#include "platform/net/ServicePublisher.h"

#include "platform/foundation/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <mutex>

namespace net {

namespace {
// Shared by all publishers in the process, so the missing-daemon message appears once, whichever
// instance hits it first.
std::atomic_bool g_loggedNoDaemon{false};

void logNoDaemonOnce(const QString& why)
{
    // exchange sets the flag and returns its old value in one step, so only the first caller sees
    // false and logs.
    if (!g_loggedNoDaemon.exchange(true))
        fnd::log(QStringLiteral("Service publication unavailable (%1); the server is not announced").arg(why));
}
} // namespace

// Everything below runs on Avahi's own poll thread, or under its lock.
struct ServicePublisher::Impl {
    // The poll owns the thread that delivers onClient and onGroup; it stays null until a publish
    // manages to create a client.
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // One group holds all the types; clearGroup frees it and addServices creates it again on
    // demand.
    AvahiEntryGroup* group = nullptr;
    QString name;
    QStringList types;
    QString domain;
    quint16 port = 0;
    QMap<QString, QString> txt;
    // Set only when the group reaches ESTABLISHED, so it stays empty while a registration is
    // pending or has failed.
    QString published;
    bool established = false;

    AvahiStringList* txtList() const
    {
        // A fresh list on each call, because each add or update below frees the list it was given;
        // an empty map leaves the list null.
        AvahiStringList* l = nullptr;
        for (auto it = txt.begin(); it != txt.end(); ++it)
            l = avahi_string_list_add_pair(l, it.key().toUtf8().constData(), it.value().toUtf8().constData());
        return l;
    }

    static QByteArray bareType(const QString& type)
    {
        // Strips every trailing dot, so "_http._tcp." and "_http._tcp.." both become "_http._tcp".
        QString t = type;
        while (t.endsWith('.'))
            t.chop(1);
        return t.toUtf8();
    }

    void addServices()
    {
        // Needs a client and at least one type; otherwise it does nothing and waits for onClient
        // or publish to call it again.
        if (!client || types.isEmpty())
            return;
        if (!group)
            group = avahi_entry_group_new(client, &Impl::onGroup, this);
        if (!group)
            return;
        // The host name is taken once; afterwards the name field keeps it, and renames build on
        // it.
        if (name.isEmpty())
            name = QString::fromUtf8(avahi_client_get_host_name(client));
        // "local." and empty both mean the default domain, which is passed to Avahi as null.
        const QByteArray dom = (domain.isEmpty() || domain == "local.") ? QByteArray() : domain.toUtf8();
        for (const QString& type : types) {
            AvahiStringList* l = txtList();
            // All types share one name; a collision on any of them abandons the partly filled
            // group, and rename resets it and adds every type again under the new name.
            int r = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         AvahiPublishFlags(0), name.toUtf8().constData(),
                                                         bareType(type).constData(),
                                                         dom.isEmpty() ? nullptr : dom.constData(), nullptr, port, l);
            avahi_string_list_free(l);
            if (r == AVAHI_ERR_COLLISION) {
                rename();
                return;
            }
            // Any other error leaves the group uncommitted, so nothing is announced and published
            // stays empty.
            if (r < 0) {
                fnd::log(QStringLiteral("Failed to Publish Service: type(%1) name(%2) - %3")
                             .arg(type, name, QString::fromUtf8(avahi_strerror(r))));
                return;
            }
        }
        // The outcome of the commit arrives later through onGroup.
        avahi_entry_group_commit(group);
    }

    void rename()
    {
        // Derives a new name, e.g. "Box" becomes "Box #2"; the returned string must be released
        // with avahi_free.
        char* alt = avahi_alternative_service_name(name.toUtf8().constData());
        name = QString::fromUtf8(alt);
        avahi_free(alt);
        // Reset drops the entries already added so addServices can add them again under the new
        // name.
        if (group)
            avahi_entry_group_reset(group);
        addServices();
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // Stored here because this callback can fire inside avahi_entry_group_new, before that
        // call has returned the pointer.
        self->group = g;
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            self->published = self->name;
            self->established = true;
            fnd::log(QStringLiteral("Service published: name(%1)").arg(self->name));
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // A collision after commit renames and re-registers; published changes to the new name
            // only at the next ESTABLISHED.
            self->rename();
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            fnd::log(QStringLiteral("Failed to Publish Service: name(%1) - %2")
                         .arg(self->name, QString::fromUtf8(avahi_strerror(
                                               avahi_client_errno(avahi_entry_group_get_client(g))))));
        }
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // Same reason: the callback can run inside avahi_client_new, before client has been
        // assigned.
        self->client = c;
        if (state == AVAHI_CLIENT_S_RUNNING) {
            // Adds only when the group is missing or empty, so a group that was reset by a
            // host-name collision or re-registration is filled again without duplicating live
            // entries.
            if (!self->group || avahi_entry_group_is_empty(self->group))
                self->addServices();
        } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // Emptying the group lets the next RUNNING state add the services again.
            if (self->group)
                avahi_entry_group_reset(self->group);
        }
    }

    void clearGroup()
    {
        // published and established are cleared at once instead of waiting for a group callback.
        if (group) {
            avahi_entry_group_free(group);
            group = nullptr;
        }
        published.clear();
        established = false;
    }
};

ServicePublisher::ServicePublisher() : d_(std::make_unique<Impl>()) {}

ServicePublisher::~ServicePublisher()
{
    // The poll thread stops first so no callback runs while the client is freed; the poll is freed
    // last because the client uses it.
    if (d_->poll)
        avahi_threaded_poll_stop(d_->poll);
    if (d_->client)
        avahi_client_free(d_->client);   // frees its groups too
    if (d_->poll)
        avahi_threaded_poll_free(d_->poll);
}

bool ServicePublisher::publish(const QString& name, const QStringList& types, const QString& domain, quint16 port,
                               const QMap<QString, QString>& txt)
{
    if (!d_->poll) {
        d_->poll = avahi_threaded_poll_new();
        if (!d_->poll) {
            logNoDaemonOnce("no poll");
            return false;
        }
        int error = 0;
        // The request is stored before the client is created, because onClient may add services as
        // soon as the client reports RUNNING.
        d_->name = name;
        d_->types = types;
        d_->domain = domain;
        d_->port = port;
        d_->txt = txt;
        // Without a daemon this fails at once; with AVAHI_CLIENT_NO_FAIL it would wait
        // for one, which a desktop without Avahi never starts.
        d_->client = avahi_client_new(avahi_threaded_poll_get(d_->poll), AvahiClientFlags(0), &Impl::onClient,
                                      d_.get(), &error);
        if (!d_->client) {
            logNoDaemonOnce(QString::fromUtf8(avahi_strerror(error)));
            // The poll is freed and reset so a later publish tries the daemon again from scratch.
            avahi_threaded_poll_free(d_->poll);
            d_->poll = nullptr;
            return false;
        }
        avahi_threaded_poll_start(d_->poll);
        return true;
    }
    // Later calls replace the whole group under the lock; services are added at once only when the
    // client is running, otherwise onClient adds them when it reaches RUNNING.
    avahi_threaded_poll_lock(d_->poll);
    d_->clearGroup();
    d_->name = name;
    d_->types = types;
    d_->domain = domain;
    d_->port = port;
    d_->txt = txt;
    if (d_->client && avahi_client_get_state(d_->client) == AVAHI_CLIENT_S_RUNNING)
        d_->addServices();
    avahi_threaded_poll_unlock(d_->poll);
    return true;
}

void ServicePublisher::setTxt(const QMap<QString, QString>& txt)
{
    if (!d_->poll) {
        d_->txt = txt;
        return;
    }
    avahi_threaded_poll_lock(d_->poll);
    d_->txt = txt;
    // Only a group that already has entries is updated; otherwise the new map is used by the next
    // addServices.
    if (d_->group && !avahi_entry_group_is_empty(d_->group)) {
        // Name, type and domain are built as in addServices, since the update must name the same
        // service.
        const QByteArray dom = (d_->domain.isEmpty() || d_->domain == "local.") ? QByteArray() : d_->domain.toUtf8();
        for (const QString& type : d_->types) {
            AvahiStringList* l = d_->txtList();
            avahi_entry_group_update_service_txt_strlst(d_->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                        AvahiPublishFlags(0), d_->name.toUtf8().constData(),
                                                        Impl::bareType(type).constData(),
                                                        dom.isEmpty() ? nullptr : dom.constData(), l);
            avahi_string_list_free(l);
        }
    }
    avahi_threaded_poll_unlock(d_->poll);
}

void ServicePublisher::unpublish()
{
    if (!d_->poll)
        return;
    avahi_threaded_poll_lock(d_->poll);
    d_->clearGroup();
    // With no types addServices does nothing, so a later RUNNING state does not publish again.
    d_->types.clear();
    avahi_threaded_poll_unlock(d_->poll);
}

QString ServicePublisher::publishedName() const
{
    if (!d_->poll)
        return {};
    avahi_threaded_poll_lock(d_->poll);
    // Copied under the lock because onGroup writes it on the poll thread.
    QString n = d_->published;
    avahi_threaded_poll_unlock(d_->poll);
    return n;
}

bool ServicePublisher::isPublished() const
{
    // True only after the daemon confirmed the group; false while pending, after a failure or
    // after unpublish.
    return !publishedName().isEmpty();
}

} // namespace net
