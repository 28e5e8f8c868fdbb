#pragma once

namespace fnd {

// One registered implementation of an interface T, reached by code that must not link the
// implementation (an earlier subsystem reaching a later one). Main thread only.
template <typename T>
class Registered {
public:
    static T* registered() { return slot(); }
    static void setRegistered(T* entry) { slot() = entry; }

private:
    static T*& slot()
    {
        static T* entry = nullptr;
        return entry;
    }
};

} // namespace fnd
