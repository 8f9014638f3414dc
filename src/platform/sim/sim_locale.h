#pragma once

#include <utility>

#include "platform/locale.h"

namespace sheetlens {

// A fixed number format, culture-neutral unless a test sets another.
class SimLocale final : public Locale {
  public:
    explicit SimLocale(NumberFormat format = {}) : m_format(std::move(format)) {}

    NumberFormat CurrentNumberFormat() const override { return m_format; }
    void Set(NumberFormat format) { m_format = std::move(format); }

  private:
    NumberFormat m_format;
};

}  // namespace sheetlens
