#pragma once
#include <string>
#include <string_view>

namespace vantorel {

// Escapes a text for use between double quotes in JSON. Bytes of 0x80 and above pass
// unchanged; every control byte is escaped, so the document stays valid.
std::string json_escape(std::string_view text);

}  // namespace vantorel
