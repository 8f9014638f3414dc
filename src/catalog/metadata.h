#pragma once

// The copy of its marker row that every generated image target carries: the row's fields without its
// category. Written once when the target is generated, read by content dispatch.

#include "catalog/records.h"
#include "engine/component.h"

namespace sheetlens {

class Metadata final : public ComponentOf<Metadata>, public MarkerRowContent {
  public:
    void AssignFrom(const SpreadsheetContentMetadata& row) { static_cast<MarkerRowContent&>(*this) = row; }
    const MarkerRowContent& fields() const { return *this; }
};

}  // namespace sheetlens
