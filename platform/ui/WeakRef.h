#pragma once
#include <QObject>
#include <QPointer>

namespace ui {

// A weak reference to an interface: when the object behind it is a QObject, the
// reference reads as null once that object is gone (delegates are held weakly).
template <class T>
class WeakRef {
public:
    WeakRef() = default;
    WeakRef(T* p) { *this = p; }
    WeakRef& operator=(T* p)
    {
        ptr_ = p;
        guard_ = p ? dynamic_cast<QObject*>(p) : nullptr;
        guarded_ = guard_ != nullptr;
        return *this;
    }
    T* get() const { return (guarded_ && !guard_) ? nullptr : ptr_; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    T* ptr_ = nullptr;
    QPointer<QObject> guard_;
    bool guarded_ = false;
};

} // namespace ui
