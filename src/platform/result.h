#pragma once

// Results of platform calls. Platform code reports failure through these; it never throws across the
// main loop.

#include <string>
#include <utility>
#include <variant>

namespace sheetlens {

struct Error {
    std::string message;
};

// A value or an error. Kept to the small part of std::expected that the codebase needs (GCC 12 in
// C++20 mode has no std::expected).
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : m_state(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : m_state(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_state).message; }

  private:
    std::variant<T, Error> m_state;
};

// Success or an error with its message.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : m_error(std::move(error.message)), m_failed(true) {}  // NOLINT

    static Status Ok() { return {}; }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }

  private:
    std::string m_error;
    bool m_failed = false;
};

}  // namespace sheetlens
