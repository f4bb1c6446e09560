#pragma once

#include "platform/docstore/value.h"

namespace orv::platform::docs {

// Merges `given` into `target` as SetMode::Merge describes. Shared by the backends, which each
// read the stored fields, merge and write the result inside one transaction.
void merge_fields(Map& target, const Map& given);

} // namespace orv::platform::docs
