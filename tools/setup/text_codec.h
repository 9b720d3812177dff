// Texts between record bytes (code page 437) and the TOML configuration
// (UTF-8): bytes 128-255 become their code page 437 characters, control
// bytes are written as \u escapes, so every byte value comes back as it was.
#pragma once

#include <string>
#include <string_view>

namespace kv::setup {

// The record bytes of a UTF-8 text; false with *error set when a character
// has no code page 437 form or the text holds a NUL.
bool Utf8ToRecordText(std::string_view utf8, std::string* bytes, std::string* error);

// A TOML string holding the record bytes: a literal string ('C:\BBS') when
// the text allows one, else a basic string with escapes.
std::string TomlQuote(std::string_view bytes);

// Lower-case hexadecimal of bytes, and back (false on odd length or a
// character that is not a hex digit).
std::string ToHex(std::string_view bytes);
bool FromHex(std::string_view hex, std::string* bytes);

}  // namespace kv::setup
