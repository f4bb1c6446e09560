#pragma once

#include "platform/docstore/path.h"
#include "platform/docstore/value.h"

#include <string>
#include <vector>

namespace orv::platform::docs {

// One document as read at one moment. A document that does not exist has `exists` false and no
// fields; `id` and `path` are filled either way.
struct DocumentSnapshot {
    std::string id;
    DocumentPath path;
    bool exists = false;
    Map fields;

    friend bool operator==(const DocumentSnapshot& a, const DocumentSnapshot& b)
    {
        return a.path == b.path && a.exists == b.exists && a.fields == b.fields;
    }
};

// The documents a query matched, in the query's order.
struct QuerySnapshot {
    std::vector<DocumentSnapshot> documents;

    bool empty() const { return documents.empty(); }
    std::size_t size() const { return documents.size(); }
    friend bool operator==(const QuerySnapshot&, const QuerySnapshot&) = default;
};

} // namespace orv::platform::docs
