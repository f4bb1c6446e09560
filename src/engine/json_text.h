#pragma once

#include "engine/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace orv::engine {

// Parses JSON text without throwing. A failure names the kind of mistake and the byte offset
// where the parser stopped ("malformed JSON at byte 12", "number out of range at byte 7": a
// number too large for a double), and never quotes the text itself, which may hold a secret.
Result<nlohmann::json> parse_json_text(std::string_view text);

} // namespace orv::engine
