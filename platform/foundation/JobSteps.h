#pragma once
#include "platform/foundation/Job.h"

#include <QObject>
#include <QString>

#include <memory>
#include <utility>

// A step of a screen's work that must not run on the GUI thread (it opens, probes or copies
// files): `make` runs as a job on the pool and its value reaches `then` on the main queue,
// unless `context` is gone by then. Returns the started job, so the caller may cancel it
// (make sees the token through the context it gets).
template <typename T, typename Make, typename Then>
std::shared_ptr<fnd::Job> runOffMain(QObject* context, Make make, Then then, const QString& unit = QStringLiteral("files"))
{
    auto result = std::make_shared<T>();
    auto job = fnd::Job::create(unit, [make = std::move(make), result](fnd::JobContext& ctx) -> fnd::ErrorRef {
        *result = make(ctx);
        return nullptr;
    });
    job->onEnd(context, [then = std::move(then), result](const fnd::Job&) { then(std::move(*result)); });
    job->start();
    return job;
}
