#pragma once

#include <deque>

#include "platform/gestures.h"

namespace sheetlens {

// Gestures as a queue of per-frame changes: each Poll takes the next scripted one, and a frame without
// one is a frame without a gesture.
class SimGestures final : public Gestures {
  public:
    void Script(GestureDelta delta) { m_script.push_back(delta); }
    void Pinch(float ratio) { Script({ratio, 0.0F}); }
    void Twist(float degrees) { Script({1.0F, degrees}); }

    GestureDelta Poll() override {
        if (m_script.empty()) {
            return {};
        }
        GestureDelta next = m_script.front();
        m_script.pop_front();
        return next;
    }

    bool Drained() const { return m_script.empty(); }

  private:
    std::deque<GestureDelta> m_script;
};

}  // namespace sheetlens
