/*
 * Counts work in flight in a State shared by the InFlight and every ticket's Hold, so tickets may
 * outlive their InFlight. enter() raises the count under the mutex, the Hold's destructor lowers
 * it, and reaching zero wakes wait().
 */
#include "platform/foundation/InFlight.h"

namespace fnd {

struct InFlight::Ticket::Hold {
    explicit Hold(std::shared_ptr<State> s) : state(std::move(s)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    std::shared_ptr<State> state;
    ~Hold()
    {
        std::lock_guard lk(state->m);
        if (--state->count == 0)
            state->none.notify_all();
    }
};

InFlight::InFlight() : state_(std::make_shared<State>()) {}

InFlight::Ticket InFlight::enter()
{
    {
        std::lock_guard lk(state_->m);
        ++state_->count;
    }
    // One Hold per enter(): Ticket copies share it, so the count drops once, when the last copy
    // lets go.
    return Ticket(std::make_shared<Ticket::Hold>(state_));
}

void InFlight::wait() const
{
    std::unique_lock lk(state_->m);
    state_->none.wait(lk, [&] { return state_->count == 0; });
}

size_t InFlight::count() const
{
    std::lock_guard lk(state_->m);
    return state_->count;
}

} // namespace fnd
