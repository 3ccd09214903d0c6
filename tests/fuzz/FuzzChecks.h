#pragma once
// What must hold for any input of each reader the fuzzers drive. Each returns an empty
// string when all is well, else what went wrong; the libFuzzer targets abort on it, the
// bounded random test in the regular run reports it. Exceptions other than the reader's
// own documented ones are left to escape: they are faults too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The speech engine's notation reader: what it accepts is kana phrases only, what it
// refuses leaves nothing behind.
std::string CheckNotation(std::string_view bytes);

// The date and time text readers and the number conversions: results within their ranges,
// failures only the documented errors, the fixed formats read back as written.
std::string CheckDateTimeText(std::string_view bytes);

// The settings-file reader, on the bytes as a file's contents: lists and values within the
// buffer, terminated, and taken from the file; the typed reads do not fail.
std::string CheckProfile(std::string_view bytes);

inline std::string_view AsBytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
