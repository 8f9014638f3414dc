/*
 * Sorts SDL events by type and passes those that matter for gestures to the recogniser, which
 * keeps the state between events until it is polled. Mouse events that SDL makes up from touches
 * are dropped, since the same fingers already arrive as finger events and would count twice.
 */
#include "platform/desktop/gestures/sdl_gestures.h"

namespace sheetlens {

void SdlGestures::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_FINGERDOWN:
            // SDL gives finger positions as fractions of the window, 0 to 1, not as pixels.
            m_recognizer.FingerDown(event.tfinger.fingerId, {event.tfinger.x, event.tfinger.y});
            break;
        case SDL_FINGERUP:
            m_recognizer.FingerUp(event.tfinger.fingerId);
            break;
        case SDL_FINGERMOTION:
            m_recognizer.FingerMoved(event.tfinger.fingerId, {event.tfinger.x, event.tfinger.y});
            break;
        case SDL_MOUSEWHEEL:
            // Touchpads send wheel events for their own fingers too; those are touch, not mouse.
            if (event.wheel.which != SDL_TOUCH_MOUSEID) {
                // A flipped wheel reports the opposite sign, so negating it gives both settings
                // one direction: a flipped -1 becomes 1.
                m_recognizer.Wheel(event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.preciseY
                                                                                   : event.wheel.preciseY);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_RIGHT && event.button.which != SDL_TOUCH_MOUSEID) {
                m_recognizer.RightButton(event.type == SDL_MOUSEBUTTONDOWN);
            }
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which != SDL_TOUCH_MOUSEID) {
                // The relative motion is passed, not the position, so the recogniser receives
                // distances in x.
                m_recognizer.MouseMoved(static_cast<float>(event.motion.xrel));
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.key.keysym.sym == SDLK_LSHIFT || event.key.keysym.sym == SDLK_RSHIFT) {
                m_recognizer.ShiftHeld(event.type == SDL_KEYDOWN);
            }
            break;
        case SDL_WINDOWEVENT:
            // Other window events, such as a resize, are ignored.
            if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                m_recognizer.FocusLost();
            }
            break;
        default:
            break;
    }
}

}  // namespace sheetlens
