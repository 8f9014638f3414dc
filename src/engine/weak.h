#pragma once

#include <memory>

namespace sheetlens {

// Shared by an object and the handles that point at it; the object drops it when destroyed.
using LifeToken = std::shared_ptr<const void>;

inline LifeToken MakeLifeToken() {
    return std::make_shared<int>(0);
}

// A handle to a scene object or component that may be destroyed while the handle is kept. Reads as
// none (nullptr) once the target is gone.
template <class T>
class Weak {
  public:
    Weak() = default;
    Weak(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    template <class U>
    Weak(U* target)  // NOLINT(google-explicit-constructor)
        : m_target(target), m_life(target != nullptr ? target->lifeToken() : LifeToken{}) {}

    T* get() const { return m_life.expired() ? nullptr : m_target; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Weak& other) const { return get() == other.get(); }
    bool operator==(const T* other) const { return get() == other; }

  private:
    T* m_target = nullptr;
    std::weak_ptr<const void> m_life;
};

}  // namespace sheetlens
