/*
 * Reports elapsed time as fractional seconds by subtracting a start point captured at
 * construction.
 */
#include "platform/desktop/device/steady_clock.h"

namespace sheetlens {

SteadyClock::SteadyClock() : m_origin(std::chrono::steady_clock::now()) {}

double SteadyClock::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_origin).count();
}

}  // namespace sheetlens
