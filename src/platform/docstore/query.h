#pragma once

#include "platform/docstore/path.h"
#include "platform/docstore/value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform::docs {

enum class Direction { Ascending, Descending };

// "field > value". It matches documents whose top-level field holds a value of the same kind as
// `value` (numbers match numbers, whether integer or double; timestamps match timestamps, …)
// that compares greater; a document without the field, or with a value of another kind, never
// matches. This is how document databases keep a range filter on one type.
struct GreaterThan {
    std::string field;
    Value value;
};

struct OrderBy {
    std::string field;
    Direction direction = Direction::Ascending;
};

// A query over the documents of one collection (not its sub-collections). Field names are
// top-level field names taken literally ("a.b" names a field called "a.b").
//
// Result order: by the order field in the given direction (see compare() in value.h), ties by
// document id in the same direction; a document without the order field is left out. Without an
// order but with a filter the filter's field orders ascending; with neither, document ids
// ascending. The limit, when set, keeps the first `limit` documents of that order.
struct Query {
    explicit Query(CollectionPath in) : collection(std::move(in)) {}

    Query where_greater_than(std::string field, Value value) const;
    Query order_by(std::string field, Direction direction = Direction::Ascending) const;
    Query limit_to(std::size_t count) const;

    // The order actually applied, after the defaults above; empty when ordered by id only.
    std::optional<OrderBy> effective_order() const;

    CollectionPath collection;
    std::optional<GreaterThan> filter;
    std::optional<OrderBy> order;
    std::optional<std::size_t> limit;
};

struct DocumentSnapshot;

// Whether a document's fields satisfy the query's filter and carry its order field.
bool matches(const Query& query, const Map& fields);

// Keeps the documents the query matches and puts them in its order, then applies the limit.
// Every backend's answer must equal this one's for the same documents; it is also the answer
// for query shapes a backend cannot serve from its indexes.
void apply(const Query& query, std::vector<DocumentSnapshot>& documents);

} // namespace orv::platform::docs
