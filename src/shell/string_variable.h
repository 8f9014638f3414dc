#pragma once

// A designer-set text shared between objects: the asset holds it, readers on objects point at it.

#include <memory>
#include <string>
#include <utility>

#include "engine/engine.h"

namespace sheetlens {

// A data asset, not a component; shared by whoever refers to it.
class StringVariable {
  public:
    std::string value;

    const std::string& Value() const { return value; }
    void SetValue(std::string text) { value = std::move(text); }
};

class VariableReader final : public ComponentOf<VariableReader> {
  public:
    // ---- Designer settings ----
    std::shared_ptr<StringVariable> variable;

    // The variable's text; empty while none is set.
    std::string value() const { return variable != nullptr ? variable->Value() : std::string(); }
};

}  // namespace sheetlens
