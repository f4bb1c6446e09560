#pragma once

#include "platform/docstore/path.h"
#include "platform/docstore/value.h"

#include <string>
#include <vector>

namespace orv::platform::docs {

// One document as read at one moment. A document that does not exist has `exists` false and no
// fields; `id` and `path` are filled either way. `from_cache` marks an answer taken from the
// device's replica of a server store instead of the server itself; it is not part of the
// comparison, which is about the document.
struct DocumentSnapshot {
    std::string id;
    DocumentPath path;
    bool exists = false;
    Map fields;
    bool from_cache = false;

    friend bool operator==(const DocumentSnapshot& a, const DocumentSnapshot& b)
    {
        return a.path == b.path && a.exists == b.exists && a.fields == b.fields;
    }
};

// The documents a query matched, in the query's order. `from_cache` as for a document (its
// documents carry the same mark), and left out of the comparison likewise.
struct QuerySnapshot {
    std::vector<DocumentSnapshot> documents;
    bool from_cache = false;

    bool empty() const { return documents.empty(); }
    std::size_t size() const { return documents.size(); }
    friend bool operator==(const QuerySnapshot& a, const QuerySnapshot& b) { return a.documents == b.documents; }
};

} // namespace orv::platform::docs
