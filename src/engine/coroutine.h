#pragma once

// <coroutine>, or on a standard library that has only the Coroutines TS header (Emscripten 3.1.6's
// libc++) its names brought into std; the compiler there looks the traits up in std::experimental.

#if __has_include(<coroutine>)
#include <coroutine>
#else
#include <experimental/coroutine>

namespace std {
using std::experimental::coroutine_handle;
using std::experimental::coroutine_traits;
using std::experimental::noop_coroutine;
using std::experimental::noop_coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace std
#endif
