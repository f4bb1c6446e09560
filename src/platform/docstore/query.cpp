/*
 * Builds queries by copying and evaluates them against documents held in memory. The matching and
 * sorting steps both take their order from effective_order(), so its defaults bind them alike.
 * apply() filters through matches() first, then sorts, then cuts to the limit.
 */
#include "platform/docstore/query.h"

#include "platform/docstore/snapshot.h"

#include <algorithm>

namespace orv::platform::docs {

Query Query::where_greater_than(std::string field, Value value) const
{
    Query q = *this;
    // Replaces an earlier filter, so a query holds at most one.
    q.filter = GreaterThan{std::move(field), std::move(value)};
    return q;
}

Query Query::order_by(std::string field, Direction direction) const
{
    Query q = *this;
    q.order = OrderBy{std::move(field), direction};
    return q;
}

Query Query::limit_to(std::size_t count) const
{
    Query q = *this;
    q.limit = count;
    return q;
}

std::optional<OrderBy> Query::effective_order() const
{
    if (order)
        return order;
    if (filter)
        return OrderBy{filter->field, Direction::Ascending};
    return std::nullopt;
}

bool matches(const Query& query, const Map& fields)
{
    if (query.filter) {
        auto it = fields.find(query.filter->field);
        // Rank is tested before value: with a filter of > 5, a text fails on rank, 5 fails as
        // equal, and 5.5 passes.
        if (it == fields.end() || type_rank(it->second) != type_rank(query.filter->value) ||
            compare(it->second, query.filter->value) <= 0)
            return false;
    }
    if (auto order = query.effective_order(); order && !fields.contains(order->field))
        return false;
    return true;
}

void apply(const Query& query, std::vector<DocumentSnapshot>& documents)
{
    // Must precede the sort, whose at() throws if the order field is absent.
    std::erase_if(documents, [&](const DocumentSnapshot& d) { return !d.exists || !matches(query, d.fields); });
    const auto order = query.effective_order();
    const bool descending = order && order->direction == Direction::Descending;
    std::sort(documents.begin(), documents.end(), [&](const DocumentSnapshot& a, const DocumentSnapshot& b) {
        std::weak_ordering c = std::weak_ordering::equivalent;
        if (order)
            c = compare(a.fields.at(order->field), b.fields.at(order->field));
        if (c == 0)
            c = a.id.compare(b.id) <=> 0;
        // Reversing after the id tie-break also reverses ties: equal values with ids a, b come out
        // b, a.
        return descending ? c > 0 : c < 0;
    });
    // Without the size test, resize() would pad a short result with empty snapshots.
    if (query.limit && documents.size() > *query.limit)
        documents.resize(*query.limit);
}

} // namespace orv::platform::docs
