#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sheetlens {

// Where a double notes a call it was not scripted for, so that a test cannot pass while its subject
// asks for something nobody scripted. Tests either check Calls() or set a hook that fails the test at
// the call (the hook runs on the thread that made the call). Safe from any thread.
class UnexpectedCallLog {
  public:
    using Hook = std::function<void(const std::string& call)>;

    void SetHook(Hook hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }

    void Record(std::string call) {
        Hook hook;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(call);
            hook = m_hook;
        }
        if (hook) {
            hook(call);
        }
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    Hook m_hook;
};

}  // namespace sheetlens
