/*
 * Turns raw bytes and text gathered elsewhere into short findings: a manifest's fields, the facts
 * in a DLL header, the last run in a log. Manifest bytes go through parseJson into a JsonValue
 * tree, from which parseManifest copies the strings it needs; checkPe and summarizeLog scan their
 * bytes directly. The functions keep no state between calls, so they can be called in any order.
 * Malformed input is reported through a false or empty result with a message, or through fields of
 * the returned struct, and the byte readers check the remaining length before they load.
 */
#include "doctor_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace doctor {

namespace {

// ---------------------------------------------------------------------------
// A small JSON reader: enough of a tree for a manifest, nesting and size
// bounded, never reading past `end`.

struct JsonValue {
    // Decides which of the fields below are filled: names and values for an Object, items for an
    // Array, text for the scalars.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    // The unescaped content of a String, a Number exactly as written, or "true" and "false" for a
    // Bool. It stays empty for Null, Object and Array.
    std::string text;
    // An object's members: names[i] holds values[i]. Two vectors, as a
    // vector of pairs would need JsonValue complete here.
    std::vector<std::string> names;
    std::vector<JsonValue> values;
    std::vector<JsonValue> items;

    // Linear search in file order, so the first of two members with the same name wins. A value
    // that is not an object has no names and gives null. The pointer leads into `values`, so it
    // lasts only while this object stays alive and unchanged.
    const JsonValue* member(std::string_view key) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key)
                return &values[i];
        return nullptr;
    }
};

// Bounds the recursion of JsonReader::value, and with it the stack that a hostile or broken file
// can use. The root is at depth 0, so 33 nested arrays are accepted and a value inside the 33rd is
// refused.
constexpr int kMaxJsonDepth = 32;

// A recursive-descent parser over the bytes from `begin` up to but not including `end`. `at` is
// the next unread byte, and each parsing method leaves it just past what it accepted. `begin`
// serves only to compute the offset in error messages.
struct JsonReader {
    const char* begin;
    const char* at;
    const char* end;
    std::string error;

    // Keeps the first message, since that one is nearest the cause. It returns false so that a
    // caller can report and leave in one `return fail(...)`.
    bool fail(const char* what) {
        if (error.empty())
            error = std::string(what) + " at byte " + std::to_string(at - begin);
        return false;
    }
    void skipSpace() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
            ++at;
    }
    // The length is compared first because memcmp would otherwise read beyond `end` when the text
    // stops in the middle of the word.
    bool literal(std::string_view word) {
        if (std::size_t(end - at) < word.size() || std::memcmp(at, word.data(), word.size()) != 0)
            return fail("unexpected text");
        at += word.size();
        return true;
    }
    // Encodes one code point in one to four bytes: the lead byte carries the length and the top
    // bits, each following byte six more bits. 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
    // Surrogates must be joined or refused by the caller, as this function would encode them as
    // they are.
    static void appendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }
    // Reads exactly four hex digits, with `at` just after the 'u'. On a bad digit `at` stays on
    // it, so the reported offset names that byte.
    bool hex4(std::uint32_t& code) {
        if (end - at < 4)
            return fail("cut-off \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i, ++at) {
            const char c = *at;
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= std::uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= std::uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= std::uint32_t(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    // Expects `at` on the opening quote. Characters are appended to `out` without clearing it
    // first, so callers pass an empty string.
    bool string(std::string& out) {
        ++at;  // the opening quote
        while (true) {
            if (at >= end)
                return fail("unterminated string");
            // Unsigned on purpose: where char is signed, bytes of 0x80 and above would be negative
            // and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(*at);
            if (c == '"') {
                ++at;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            // Bytes above ASCII are copied as they stand; whether they form valid UTF-8 is not
            // examined here.
            if (c != '\\') {
                out.push_back(char(c));
                ++at;
                continue;
            }
            // Steps over the backslash, and catches input that ends right after it before the
            // escape letter is read.
            if (++at >= end)
                return fail("unterminated string");
            const char escaped = *at++;
            switch (escaped) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    std::uint32_t code = 0;
                    if (!hex4(code))
                        return false;
                    // Characters beyond 0xFFFF are written as two escapes, a high surrogate
                    // followed by a low one. Neither half is a character alone, so a missing or
                    // misplaced partner is an error.
                    if (code >= 0xD800 && code < 0xDC00) {
                        std::uint32_t low = 0;
                        if (end - at < 2 || at[0] != '\\' || at[1] != 'u')
                            return fail("lone surrogate");
                        at += 2;
                        if (!hex4(low))
                            return false;
                        if (low < 0xDC00 || low >= 0xE000)
                            return fail("lone surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        return fail("lone surrogate");
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    return fail("bad escape");
            }
        }
    }
    // Checks the JSON number grammar and keeps the text without converting it, so no precision is
    // lost and nothing can overflow.
    bool number(std::string& out) {
        const char* start = at;
        // Consumes a run of digits and tells whether there was at least one, which rejects "-",
        // "1." and "1e".
        auto digits = [&] {
            const char* first = at;
            while (at < end && *at >= '0' && *at <= '9')
                ++at;
            return at > first;
        };
        if (at < end && *at == '-')
            ++at;
        // A leading zero stands alone. In "012" the number ends after the 0, and the caller then
        // fails on the 1 as unexpected text.
        if (at < end && *at == '0')
            ++at;
        else if (!digits())
            return fail("bad number");
        if (at < end && *at == '.') {
            ++at;
            if (!digits())
                return fail("bad number");
        }
        if (at < end && (*at == 'e' || *at == 'E')) {
            ++at;
            if (at < end && (*at == '+' || *at == '-'))
                ++at;
            if (!digits())
                return fail("bad number");
        }
        out.assign(start, at);
        return true;
    }
    // Parses one value of whichever kind its first byte announces, calling itself for members and
    // items. `out` must be freshly made, because the containers and text are added to, and it may
    // be half filled when the result is false.
    bool value(JsonValue& out, int depth) {
        if (depth > kMaxJsonDepth)
            return fail("nesting too deep");
        skipSpace();
        if (at >= end)
            return fail("unexpected end");
        switch (*at) {
            case '{': {
                out.kind = JsonValue::Kind::Object;
                ++at;
                skipSpace();
                // The empty object is settled before the loop, since the loop insists on a member
                // name. A trailing comma therefore fails too: after the comma in {"a":1,} the loop
                // meets '}' where a name is due.
                if (at < end && *at == '}') {
                    ++at;
                    return true;
                }
                while (true) {
                    skipSpace();
                    if (at >= end || *at != '"')
                        return fail("expected a member name");
                    std::string name;
                    if (!string(name))
                        return false;
                    skipSpace();
                    if (at >= end || *at != ':')
                        return fail("expected ':'");
                    ++at;
                    JsonValue member;
                    if (!value(member, depth + 1))
                        return false;
                    // Both vectors grow together, and only after the value parsed, which keeps
                    // names[i] matched with values[i].
                    out.names.push_back(std::move(name));
                    out.values.push_back(std::move(member));
                    skipSpace();
                    if (at < end && *at == ',') {
                        ++at;
                        continue;
                    }
                    if (at < end && *at == '}') {
                        ++at;
                        return true;
                    }
                    return fail("expected ',' or '}'");
                }
            }
            case '[': {
                out.kind = JsonValue::Kind::Array;
                ++at;
                skipSpace();
                // Same reason as for the empty object. In [1,] the ']' after the comma is taken as
                // the start of a value and ends in "bad number".
                if (at < end && *at == ']') {
                    ++at;
                    return true;
                }
                while (true) {
                    JsonValue item;
                    if (!value(item, depth + 1))
                        return false;
                    out.items.push_back(std::move(item));
                    skipSpace();
                    if (at < end && *at == ',') {
                        ++at;
                        continue;
                    }
                    if (at < end && *at == ']') {
                        ++at;
                        return true;
                    }
                    return fail("expected ',' or ']'");
                }
            }
            case '"':
                out.kind = JsonValue::Kind::String;
                return string(out.text);
            case 't':
                out.kind = JsonValue::Kind::Bool;
                out.text = "true";
                return literal("true");
            case 'f':
                out.kind = JsonValue::Kind::Bool;
                out.text = "false";
                return literal("false");
            case 'n':
                out.kind = JsonValue::Kind::Null;
                return literal("null");
            default:
                // Whatever starts no other kind is tried as a number, so a stray letter is
                // reported as "bad number".
                out.kind = JsonValue::Kind::Number;
                return number(out.text);
        }
    }
};

// Accepts exactly one JSON value with optional white space around it. `error` is written only on
// failure. The byte offset in the message counts from the start of the data, a byte order mark
// included.
bool parseJson(const std::uint8_t* data, std::size_t size, JsonValue& root, std::string& error) {
    const char* text = reinterpret_cast<const char*>(data);
    JsonReader reader{text, text, text + size, {}};
    // A UTF-8 byte order mark is tolerated, as editors on Windows write one.
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        reader.at += 3;
    if (!reader.value(root, 0)) {
        error = "not valid JSON (" + reader.error + ")";
        return false;
    }
    reader.skipSpace();
    // value() stops after the first complete value, so leftovers such as a second object have to
    // be caught here.
    if (reader.at != reader.end) {
        reader.fail("text after the end");
        error = "not valid JSON (" + reader.error + ")";
        return false;
    }
    return true;
}

// Copies a string member into `out`. An absent optional member counts as success and leaves `out`
// as it was, but a member that is present with another type fails even when optional.
bool stringMember(const JsonValue& object, std::string_view key, std::string& out, std::string& error, bool required) {
    const JsonValue* value = object.member(key);
    if (value == nullptr) {
        if (required)
            error = std::string("no \"").append(key) + "\"";
        return !required;
    }
    if (value->kind != JsonValue::Kind::String) {
        error = std::string(key).insert(0, 1, '"') + "\" is not a string";
        return false;
    }
    out = value->text;
    return true;
}

// ---------------------------------------------------------------------------
// Little-endian reads that never pass the end of the bytes.

bool read16(const std::uint8_t* data, std::size_t size, std::uint64_t offset, std::uint16_t& out) {
    // Testing the offset first keeps `size - offset` from wrapping below zero. Adding to the
    // offset instead could overflow for a huge value taken from the file.
    if (offset > size || size - offset < 2)
        return false;
    out = std::uint16_t(data[offset] | (data[offset + 1] << 8));
    return true;
}
bool read32(const std::uint8_t* data, std::size_t size, std::uint64_t offset, std::uint32_t& out) {
    if (offset > size || size - offset < 4)
        return false;
    // Each byte is widened to unsigned before the shift. As a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    out = std::uint32_t(data[offset]) | (std::uint32_t(data[offset + 1]) << 8) |
          (std::uint32_t(data[offset + 2]) << 16) | (std::uint32_t(data[offset + 3]) << 24);
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Keeps the order of first appearance. The search is linear, which suits short lists.
void addDistinct(std::vector<std::string>& list, const std::string& line) {
    if (std::find(list.begin(), list.end(), line) == list.end())
        list.push_back(line);
}

}  // namespace

// Types 0 and 5 are given as plain numbers because the header defines no constants for them. An
// unknown type still yields a readable text, such as "type 42".
std::string registryTypeName(std::uint32_t type) {
    switch (type) {
        case 0:
            return "REG_NONE";
        case kRegSz:
            return "REG_SZ";
        case kRegExpandSz:
            return "REG_EXPAND_SZ";
        case kRegBinary:
            return "REG_BINARY";
        case kRegDword:
            return "REG_DWORD";
        case 5:
            return "REG_DWORD_BIG_ENDIAN";
        case kRegMultiSz:
            return "REG_MULTI_SZ";
        case kRegQword:
            return "REG_QWORD";
        default:
            return "type " + std::to_string(type);
    }
}

// Parses, then checks in order: the root object, the format version, the section for `kind`, its
// strings, and last the rules on their content. The first failure sets `error` and ends the work,
// so a manifest is returned only when all checks passed.
std::optional<Manifest> parseManifest(const std::uint8_t* data, std::size_t size, ManifestKind kind,
                                      std::string& error) {
    JsonValue root;
    if (!parseJson(data, size, root, error))
        return std::nullopt;
    if (root.kind != JsonValue::Kind::Object) {
        error = "not a JSON object";
        return std::nullopt;
    }
    Manifest manifest;
    if (!stringMember(root, "file_format_version", manifest.fileFormatVersion, error, true))
        return std::nullopt;
    const char* section = kind == ManifestKind::ApiLayer ? "api_layer" : "runtime";
    const JsonValue* body = root.member(section);
    if (body == nullptr || body->kind != JsonValue::Kind::Object) {
        error = std::string("no \"") + section + "\" object";
        return std::nullopt;
    }
    // An API layer must give its name, API version and implementation version; for a runtime these
    // are optional and stay empty when absent. The library path is required of both.
    const bool layer = kind == ManifestKind::ApiLayer;
    // The chain stops at the first member that fails, so `error` describes that one and is not
    // overwritten by a later one.
    if (!stringMember(*body, "name", manifest.name, error, layer) ||
        !stringMember(*body, "library_path", manifest.libraryPath, error, true) ||
        !stringMember(*body, "api_version", manifest.apiVersion, error, layer) ||
        !stringMember(*body, "implementation_version", manifest.implementationVersion, error, layer) ||
        !stringMember(*body, "disable_environment", manifest.disableEnvironment, error, false) ||
        !stringMember(*body, "enable_environment", manifest.enableEnvironment, error, false))
        return std::nullopt;
    // stringMember accepts an empty string as present, hence this separate test.
    if (manifest.libraryPath.empty()) {
        error = "empty \"library_path\"";
        return std::nullopt;
    }
    // The loader reads it as a decimal number and skips a layer whose value
    // is anything else ("1.0.0" included).
    if (layer && (manifest.implementationVersion.empty() ||
                  manifest.implementationVersion.find_first_not_of("0123456789") != std::string::npos)) {
        error = "\"implementation_version\" is not a whole number, so the loader skips the layer";
        return std::nullopt;
    }
    return manifest;
}

// Splits the number by hundreds from the right: "123456" gives 12, 34 and 56, shown as "12.34.56".
std::string overlayVersionText(const std::string& implementationVersion) {
    // Nine digits at most, so the value fits even a 32-bit unsigned long and stoul cannot throw
    // for range. The digits-only test rules out its other exception and any sign or suffix.
    if (implementationVersion.empty() || implementationVersion.size() > 9 ||
        implementationVersion.find_first_not_of("0123456789") != std::string::npos)
        return implementationVersion;
    const unsigned long number = std::stoul(implementationVersion);
    return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." +
           std::to_string(number % 100);
}

// With the manifest C:\A\m.json, "./bin/x.dll" becomes C:\A\bin\x.dll, and "x.dll" gives an empty
// result. The work is purely on text: no file is looked up and ".." parts are kept.
std::string resolveLibraryPath(const std::string& manifestPath, const std::string& libraryPath) {
    const bool hasFolder = libraryPath.find_first_of("\\/") != std::string::npos;
    // A drive letter or a leading slash of either kind counts as absolute. This is tested before
    // the folder test, so "C:x.dll" is returned unchanged although it has no slash.
    const bool absolute = (libraryPath.size() >= 2 && libraryPath[1] == ':') ||
                          (!libraryPath.empty() && (libraryPath[0] == '\\' || libraryPath[0] == '/'));
    if (absolute)
        return libraryPath;
    if (!hasFolder)
        return {};
    const std::size_t slash = manifestPath.find_last_of("\\/");
    // The slash is kept, so the two parts can simply be joined. A manifest path without a folder
    // leaves the result relative.
    const std::string folder = slash == std::string::npos ? std::string() : manifestPath.substr(0, slash + 1);
    std::string relative = libraryPath;
    // Runs after the folder test on purpose: ".\x.dll" names the manifest's folder, and stripping
    // the prefix earlier would make it look like a bare file name. The loop also handles a
    // repeated prefix.
    while (startsWith(relative, "./") || startsWith(relative, ".\\"))
        relative.erase(0, 2);
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return folder + relative;
}

// Follows the header chain: MZ header, PE signature, COFF header, optional header, security
// directory. Each step relies on offsets found by the one before, so the first failure returns
// with `problem` set and `valid` false. Fields read by then, such as `machine`, may already be
// filled.
PeCheck checkPe(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize) {
    PeCheck pe;
    std::uint16_t mz = 0;
    std::uint32_t peOffset = 0;
    // The bytes 'M' 'Z' read as a little-endian number, hence 0x5A4D.
    if (!read16(data, size, 0, mz) || mz != 0x5A4D) {
        pe.problem = "not a Windows program file (no MZ header)";
        return pe;
    }
    std::uint32_t signature = 0;
    // The field at 0x3C holds the offset of the PE header. It comes from the file and can be any
    // 32-bit value; read32 refuses one that lies outside the bytes at hand.
    if (!read32(data, size, 0x3C, peOffset) || !read32(data, size, peOffset, signature) || signature != 0x00004550) {
        pe.problem = "not a Windows program file (no PE header)";
        return pe;
    }
    // Widened to 64 bits so that adding to an offset near 4 GiB cannot wrap to a small one. With a
    // PE header at 0x80, the COFF header starts at 0x84 and the optional header at 0x98.
    const std::uint64_t coff = std::uint64_t(peOffset) + 4;
    std::uint16_t characteristics = 0, optionalSize = 0, magic = 0;
    if (!read16(data, size, coff, pe.machine) || !read16(data, size, coff + 16, optionalSize) ||
        !read16(data, size, coff + 18, characteristics)) {
        pe.problem = "cut-off PE header";
        return pe;
    }
    const std::uint64_t optional = coff + 20;
    if (optionalSize < 2 || !read16(data, size, optional, magic) || (magic != 0x10B && magic != 0x20B)) {
        pe.problem = "no valid optional header";
        return pe;
    }
    // The data directories follow the fixed part of the optional header,
    // which is longer in PE32+; the security directory is the fifth.
    const std::uint64_t countOffset = magic == 0x20B ? 108 : 92;
    // The directory table begins right after its own four-byte entry count: at 112 in PE32+, at 96
    // in PE32.
    const std::uint64_t directories = countOffset + 4;
    std::uint32_t count = 0;
    // Two separate limits: the optional header's declared size must reach the table, and the count
    // itself must lie in the bytes supplied.
    if (optionalSize < directories || !read32(data, size, optional + countOffset, count)) {
        pe.problem = "cut-off optional header";
        return pe;
    }
    pe.valid = true;
    pe.isDll = (characteristics & 0x2000) != 0;
    // Both must agree. An ARM64 image also has a PE32+ header but is not 64-bit in the sense meant
    // here.
    pe.is64 = magic == 0x20B && pe.machine == 0x8664;
    // Skips four entries of eight bytes each, which gives 144 in PE32+ and 128 in PE32.
    const std::uint64_t security = directories + 4 * 8;
    std::uint32_t securityOffset = 0, securitySize = 0;
    // The count must exceed 4 for the fifth entry to exist. An entry that is absent, cut off or
    // zero means no signature, and the image stays valid.
    if (count > 4 && optionalSize >= security + 8 && read32(data, size, optional + security, securityOffset) &&
        read32(data, size, optional + security + 4, securitySize) && securityOffset != 0 && securitySize != 0) {
        pe.signaturePresent = true;
        // This directory holds a file offset rather than a memory address, so it is compared with
        // the whole file's size; `size` covers just the part that was read. The sum is made in 64
        // bits to avoid wrapping. Without a signature the field keeps its default of true.
        pe.signatureInsideFile = std::uint64_t(securityOffset) + securitySize <= fileSize;
    }
    return pe;
}

std::string machineName(std::uint16_t machine) {
    switch (machine) {
        case 0x8664:
            return "x64";
        case 0x14C:
            return "x86";
        case 0xAA64:
            return "ARM64";
        default: {
            // Room to spare: the longest text, such as "machine 0xFFFF", takes 14 characters and
            // the closing zero.
            char text[24];
            std::snprintf(text, sizeof text, "machine 0x%04X", unsigned(machine));
            return text;
        }
    }
}

// Walks the lines of the last run once, filling the summary as known line starts turn up, then
// derives the setup result if no line stated it. Without a banner the summary keeps its defaults,
// with `runFound` false.
LogSummary summarizeLog(const char* data, std::size_t size) {
    LogSummary summary;
    const std::string_view log(data, size);
    constexpr std::string_view kBanner = "=== Tamsell_Overlay.dll CARGADA";
    // Searching from the back skips earlier runs, so their errors do not mix with the latest one.
    std::size_t banner = log.rfind(kBanner);
    if (banner == std::string_view::npos)
        return summary;
    summary.runFound = true;
    // The banner text sits behind a time stamp, so the scan has to back up to the start of that
    // line. On the log's first line there is no line break before it and the scan starts at 0.
    std::size_t lineStart = log.rfind('\n', banner);
    lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;

    bool sessionStarted = false;
    bool ready = false;
    std::string firstSetupError;
    std::size_t at = lineStart;
    bool first = true;
    while (at < log.size()) {
        // A last line without a line break ends at the end of the log; `at` then passes the size
        // and the loop stops.
        std::size_t next = log.find('\n', at);
        if (next == std::string_view::npos)
            next = log.size();
        std::string_view line = log.substr(at, next - at);
        at = next + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // "[hh:mm:ss.mmm] message"
        std::string_view time;
        // For "[12:00:00.000] Version: 2" the time is the text between the brackets and the line
        // becomes "Version: 2". A line without "] " is left whole.
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find("] ");
            if (close != std::string_view::npos) {
                time = line.substr(1, close - 1);
                line.remove_prefix(close + 2);
            }
        }
        // The banner line supplies the start time and nothing else.
        if (first) {
            summary.startTime = std::string(time);
            first = false;
            continue;
        }
        const std::string message(line);
        // The text after a line's known start, when it has that start.
        std::string rest;
        // On a match it also leaves the remainder in `rest`, so each branch below can use it at
        // once. If a line start occurs more than once in the run, the later line replaces the
        // earlier value.
        auto after = [&](std::string_view prefix) {
            if (!startsWith(line, prefix))
                return false;
            rest.assign(line.substr(prefix.size()));
            return true;
        };
        if (after("Version: ")) {
            summary.version = rest;
        } else if (after("Proceso: ")) {
            summary.process = rest;
        } else if (after("Runtime: ")) {
            summary.runtime = rest;
        } else if (after("FORMATO elegido: ")) {
            summary.format = rest;
        } else if (after("FORMATO: lista del runtime no disponible; uso ")) {
            if (!rest.empty() && rest.back() == '.')
                rest.pop_back();
            summary.format = rest + ", the runtime gave no list";
        } else if (after("xrCreateSession OK")) {
            sessionStarted = true;
        } else if (after("Overlay LISTO.")) {
            ready = true;
            // Drops the blanks before the details, and leaves out the brackets when there are
            // none.
            const std::size_t text = rest.find_first_not_of(' ');
            summary.setup = text == std::string::npos ? "ready" : "ready (" + rest.substr(text) + ")";
        } else if (after("Proceso no-iRacing")) {
            summary.setup = "off: the process is not iRacing";
        } else if (after("=== Tamsell_Overlay.dll DESCARGANDOSE")) {
            summary.unloaded = true;
        }
        // Stands apart from the chain above, as errors and warnings are collected whatever else
        // was noted. The message no longer has its time stamp, so the same error repeated at
        // different times is listed once.
        if (startsWith(line, "ERROR:")) {
            addDistinct(summary.errors, message);
            // Only an error between the start of the session and the ready line can explain a
            // failed setup. Others still appear in `errors`.
            if (sessionStarted && !ready && firstSetupError.empty())
                firstSetupError = message;
        } else if (startsWith(line, "AVISO:")) {
            addDistinct(summary.warnings, message);
        }
    }
    // Empty means the run neither became ready nor switched itself off. An error during setup
    // explains it best; a started session without one counts as unfinished and failed; no session
    // at all is not a failure.
    if (summary.setup.empty()) {
        if (!firstSetupError.empty()) {
            summary.setup = "failed: " + firstSetupError;
            summary.setupFailed = true;
        } else if (sessionStarted) {
            summary.setup = "not finished";
            summary.setupFailed = true;
        } else {
            summary.setup = "no VR session started";
        }
    }
    return summary;
}

// The result can be shorter than the input: the two bytes C3 A9 become one '?'. Tabs and line
// breaks are replaced as well.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inSequence = false;
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // One '?' for a whole UTF-8 sequence.
        const bool continuation = byte >= 0x80 && byte < 0xC0;
        // A continuation byte is dropped when a '?' already stands for its sequence; a stray one
        // gets its own.
        if (!(continuation && inSequence))
            out.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
        // A lead byte opens a sequence, a continuation byte keeps the current state, and an ASCII
        // byte closes it.
        inSequence = byte >= 0x80 && (continuation ? inSequence : byte >= 0xC0);
    }
    return out;
}

// Counted afresh from `problems` at each call, so it cannot fall out of step with the list.
int Report::seriousCount() const {
    return int(std::count_if(problems.begin(), problems.end(), [](const Problem& p) { return p.serious; }));
}

}  // namespace doctor
