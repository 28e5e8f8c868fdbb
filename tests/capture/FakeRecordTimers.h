#pragma once
#include "capture/RecordButton.h"

#include <functional>
#include <memory>
#include <vector>

// Timers a test fires by hand (the one-hour timeout and the 0.1 s hold never wait). The
// button owns and frees its timers as it disarms them; the records kept here outlive them,
// so a test can still fire a timer the button has already let go, and never reads a freed one.
struct FakeRecordTimers {
    struct Record {
        int ms = 0;
        std::function<void()> fire;
        bool valid = true;
        bool owned = true;   // the button still holds the timer
    };
    struct Timer : RecordButtonTimer {
        std::shared_ptr<Record> r;
        ~Timer() override { r->owned = false; }
        void invalidate() override { r->valid = false; }
        bool isValid() const override { return r->valid; }
    };
    std::vector<std::shared_ptr<Record>> all;

    RecordButtonTimerFactory factory()
    {
        return [this](int ms, std::function<void()> fire) {
            auto t = std::make_unique<Timer>();
            t->r = std::make_shared<Record>();
            t->r->ms = ms;
            t->r->fire = std::move(fire);
            all.push_back(t->r);
            return std::unique_ptr<RecordButtonTimer>(std::move(t));
        };
    }
    std::vector<std::shared_ptr<Record>> ofLength(int ms) const
    {
        std::vector<std::shared_ptr<Record>> out;
        for (const auto& r : all)
            if (r->ms == ms)
                out.push_back(r);
        return out;
    }
    // Fires the newest valid timer of that length; false when none is armed.
    bool fire(int ms)
    {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->ms == ms && (*it)->valid) {
                (*it)->valid = false;
                auto f = (*it)->fire;
                f();
                return true;
            }
        return false;
    }
};
