#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace fnd {

// Work begun and not yet ended, for an owner that must not go (or answer) before it has:
// each piece holds a ticket while it runs, and wait() returns once none is held. A ticket
// is held until release() or until its last copy is gone (a pool task may capture it);
// it may outlive the InFlight that gave it.
class InFlight {
    struct State;

public:
    class Ticket {
    public:
        Ticket() = default;
        // Ends the piece, for this copy: once every copy is released or gone.
        void release() { hold_.reset(); }

    private:
        friend class InFlight;
        struct Hold;
        explicit Ticket(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
        std::shared_ptr<Hold> hold_;
    };

    InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    Ticket enter();
    // Returns once no ticket is held. Never from a piece that holds one.
    void wait() const;
    // Pieces running now.
    size_t count() const;

private:
    struct State {
        mutable std::mutex m;
        std::condition_variable none;
        size_t count = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace fnd
