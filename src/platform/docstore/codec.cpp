/*
 * Writes a document's fields as a compact byte string and reads them back. A value is a tag byte
 * followed by whatever payload its type needs, with lengths, counts and integers as varints;
 * arrays and maps nest by recursion. The body itself is a bare map without a tag, starting with
 * its field count. Reader moves forward through the bytes and answers false at the first damage,
 * which decode() turns into one error.
 */
#include "platform/docstore/codec.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace orv::platform::docs::codec {

namespace {

// These numbers are part of the encoded form: changing one makes bodies written earlier decode
// wrongly or fail. Each boolean has its own tag and so needs no payload.
enum Tag : unsigned char {
    tag_null = 0,
    tag_false = 1,
    tag_true = 2,
    tag_integer = 3,
    tag_double = 4,
    tag_text = 5,
    tag_timestamp = 6,
    tag_array = 7,
    tag_map = 8,
};

// Decoding recurses once per level; this bounds the stack against a damaged body whatever the
// store's own nesting limit is.
constexpr int max_decode_depth = 100;

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte. 300
// becomes 0xAC 0x02: its low seven bits are 0x2C, plus 0x80, and 300 >> 7 is 2.
void put_varint(std::string& out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Moves the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. Written directly, -1 would take ten varint bytes.
std::uint64_t zigzag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
// For 3, the shift gives 1 and the low bit gives -1, and 1 ^ -1 is -2.
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

void put_text(std::string& out, const std::string& s)
{
    // The length counts bytes and comes first, so the text needs no terminator and may contain
    // zero bytes.
    put_varint(out, s.size());
    out += s;
}

// Declared ahead because put_map() and put_value() call each other.
void put_value(std::string& out, const Value& value);

void put_map(std::string& out, const Map& fields)
{
    put_varint(out, fields.size());
    for (const auto& [name, item] : fields) {
        put_text(out, name);
        put_value(out, item);
    }
}

void put_value(std::string& out, const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null:
        out.push_back(static_cast<char>(tag_null));
        return;
    case Value::Type::Boolean:
        out.push_back(static_cast<char>(value.boolean() ? tag_true : tag_false));
        return;
    case Value::Type::Integer:
        out.push_back(static_cast<char>(tag_integer));
        put_varint(out, zigzag(value.integer()));
        return;
    case Value::Type::Double: {
        out.push_back(static_cast<char>(tag_double));
        // The shifts fix the order to lowest byte first whatever the machine's own order is, and
        // the reader puts the bits together the same way.
        const auto bits = std::bit_cast<std::uint64_t>(value.real());
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        return;
    }
    case Value::Type::Text:
        out.push_back(static_cast<char>(tag_text));
        put_text(out, value.text());
        return;
    case Value::Type::Timestamp:
        out.push_back(static_cast<char>(tag_timestamp));
        put_varint(out, zigzag(value.timestamp().seconds));
        // Written without zigzag, so nanos must not be negative; the reader refuses values above
        // 999999999.
        put_varint(out, static_cast<std::uint64_t>(value.timestamp().nanos));
        return;
    case Value::Type::Array:
        out.push_back(static_cast<char>(tag_array));
        put_varint(out, value.array().size());
        for (const auto& item : value.array())
            put_value(out, item);
        return;
    case Value::Type::Map:
        out.push_back(static_cast<char>(tag_map));
        put_map(out, value.map());
        return;
    }
}

// Reads from bytes it does not own, so they must outlive it. After a false the position has moved
// and the output may be half filled, so the whole result has to be dropped.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool at_end() const { return m_pos == m_bytes.size(); }

    bool varint(std::uint64_t& out)
    {
        out = 0;
        // The shift runs from 0 to 63, which allows ten bytes, enough for 64 bits. 0xAC 0x02 gives
        // 0x2C | (2 << 7), which is 300. Input that ends early or goes on past the tenth byte is
        // refused.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size())
                return false;
            const auto byte = static_cast<unsigned char>(m_bytes[m_pos++]);
            out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool text_view(std::string_view& out)
    {
        std::uint64_t size = 0;
        // The size is compared with the bytes left and not added to m_pos, where a huge damaged
        // size could overflow. m_pos never passes the end, so the subtraction cannot wrap.
        if (!varint(size) || size > m_bytes.size() - m_pos)
            return false;
        out = m_bytes.substr(m_pos, size);
        m_pos += size;
        return true;
    }

    bool count(std::uint64_t& out)
    {
        // Every element takes at least one byte, so a count above the bytes left is damage and
        // must not drive a huge reservation.
        return varint(out) && out <= m_bytes.size() - m_pos;
    }

    bool map(Map& out, int depth)
    {
        std::uint64_t n = 0;
        if (depth > max_decode_depth || !count(n))
            return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string_view name;
            if (!text_view(name))
                return false;
            // Names were written in order, so each goes at the end; the value is decoded in its
            // node, which saves moving every field of every document a query returns.
            auto it = out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(name),
                                       std::forward_as_tuple());
            if (!value(it->second, depth + 1))
                return false;
        }
        return true;
    }

    bool value(Value& out, int depth)
    {
        if (depth > max_decode_depth || m_pos >= m_bytes.size())
            return false;
        const auto tag = static_cast<unsigned char>(m_bytes[m_pos++]);
        switch (tag) {
        case tag_null:
            out = Value();
            return true;
        case tag_false:
        case tag_true:
            out = Value(tag == tag_true);
            return true;
        case tag_integer: {
            std::uint64_t v = 0;
            if (!varint(v))
                return false;
            out = Value(unzigzag(v));
            return true;
        }
        case tag_double: {
            if (m_bytes.size() - m_pos < 8)
                return false;
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(m_bytes[m_pos + i])) << (8 * i);
            m_pos += 8;
            out = Value(std::bit_cast<double>(bits));
            return true;
        }
        case tag_text: {
            std::string_view s;
            if (!text_view(s))
                return false;
            out = Value(s);
            return true;
        }
        case tag_timestamp: {
            std::uint64_t s = 0, n = 0;
            if (!varint(s) || !varint(n) || n > 999'999'999)
                return false;
            out = Value(Timestamp{unzigzag(s), static_cast<std::int32_t>(n)});
            return true;
        }
        case tag_array: {
            std::uint64_t n = 0;
            if (!count(n))
                return false;
            Array items;
            // count() has already limited n to the bytes left, so the body's own size bounds this
            // reservation.
            items.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                Value item;
                if (!value(item, depth + 1))
                    return false;
                items.push_back(std::move(item));
            }
            out = Value(std::move(items));
            return true;
        }
        case tag_map: {
            Map fields;
            // The depth is passed on as it is because map() adds one for its fields, just as the
            // array case adds one for its items; a level of either kind costs the same.
            if (!map(fields, depth))
                return false;
            out = Value(std::move(fields));
            return true;
        }
        // The length of an unknown value cannot be told, so there is no skipping it and decoding
        // stops.
        default:
            return false;
        }
    }

private:
    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

} // namespace

std::string encode(const Map& fields)
{
    std::string out;
    put_map(out, fields);
    return out;
}

Result<Map> decode(std::string_view bytes)
{
    Reader reader(bytes);
    Map fields;
    // Bytes left after the last field count as damage too. Empty input also fails, since even a
    // map without fields takes one byte, its count of 0.
    if (!reader.map(fields, 0) || !reader.at_end())
        return make_error("corrupt document body");
    return fields;
}

} // namespace orv::platform::docs::codec
