/*
 * Overwrites target fields with the given ones, descending only where both sides are maps:
 * {a:{x:1}} given {a:{y:2}} keeps x.
 */
#include "platform/docstore/merge.h"

namespace orv::platform::docs {

void merge_fields(Map& target, const Map& given)
{
    for (const auto& [name, value] : given) {
        auto it = target.find(name);
        if (it != target.end() && it->second.as_map() && value.as_map())
            merge_fields(*it->second.as_map(), value.map());
        else
            target.insert_or_assign(name, value);
    }
}

} // namespace orv::platform::docs
