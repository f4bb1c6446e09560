#include "engine/json_text.h"

#include <optional>
#include <string>

namespace orv::engine {

namespace {

// Keeps the first failure of a parse instead of throwing it. The library reports a number too
// large for a double as an out-of-range error, not a syntax error, and an exception thrown for it
// would carry no position; its SAX interface hands every kind of failure here with the position.
class FailureRecorder final : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) override
    {
        constexpr int number_overflow = 406;
        m_text = std::string(e.id == number_overflow ? "number out of range" : "malformed JSON") + " at byte " +
                 std::to_string(position);
        return false;
    }

    std::string text() const { return m_text.empty() ? "malformed JSON" : m_text; }

private:
    std::string m_text;
};

} // namespace

Result<nlohmann::json> parse_json_text(std::string_view text)
{
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_discarded())
        return json;
    // Only a failed text is read a second time, to learn why and where.
    FailureRecorder recorder;
    (void)nlohmann::json::sax_parse(text, &recorder);
    return make_error(recorder.text());
}

} // namespace orv::engine
