/*
 * Turns JSON text into a Manifest, stopping at the first error and returning it as a message. The
 * text is parsed once; a first pass over the root members looks only for `schema`, and a second
 * converts the known keys one by one. Both passes share a Reader, which builds messages with
 * positions in that text, while SeenKeys tracks repeated and missing keys per object. The schema
 * pass has to come first, because its result decides whether the other fields are looked at.
 */
#include "update/manifest.h"

#include "cli/json_reader.h"

#include <cstdlib>
#include <limits>

namespace quorvex::update {

namespace json = cli::json;

namespace {

using Failure = std::unexpected<std::string>;

// Builds the messages of one reading over one text.
class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // The offset must belong to the text this Reader was built over, since the position suffix is
    // computed from that text.
    Failure at(std::string message, std::size_t offset) const
    {
        return Failure(std::move(message) + json::position_suffix(m_text, offset));
    }
    // The position given is the end of the offending value, not its start.
    Failure wrong_type(const json::Value& value, std::string_view expected) const
    {
        return at("invalid type: " + json::describe(value) + ", expected " + std::string(expected), value.end);
    }
    // An absent key has no place of its own, so the end of the object that lacks it is reported.
    Failure missing(std::string_view key, const json::Value& object) const
    {
        return at("missing field `" + std::string(key) + "`", object.end);
    }
    Failure duplicate(const json::Member& member) const
    {
        return at("duplicate field `" + member.key + "`", member.key_end);
    }

    // Both ends of the range are accepted. With a max of 4294967295, the value 4294967296 gives
    // "invalid value ... expected u32", because it is an integer that does not fit; a string or a
    // Float gives "invalid type" instead.
    std::expected<std::uint64_t, std::string> unsigned_in(const json::Value& value, std::uint64_t max,
                                                          std::string_view name) const
    {
        if (value.type == json::Value::Type::Unsigned && value.unsigned_value <= max)
            return value.unsigned_value;
        // A Signed value is refused here whatever its amount, so a negative number is a range
        // error and not a type error.
        if (value.type == json::Value::Type::Unsigned || value.type == json::Value::Type::Signed)
            return at("invalid value: " + json::describe(value) + ", expected " + std::string(name), value.end);
        return wrong_type(value, name);
    }
    std::expected<std::string, std::string> string(const json::Value& value) const
    {
        if (value.type != json::Value::Type::String)
            return wrong_type(value, "a string");
        return value.text;
    }
    std::expected<SemVer, std::string> version(const json::Value& value) const
    {
        if (value.type != json::Value::Type::String)
            return wrong_type(value, "a semver version as a string");
        Result<SemVer> parsed = SemVer::parse(value.text);
        // The parser's message knows nothing of the JSON around it, so the end of the string value
        // is added as the position.
        if (!parsed)
            return at(parsed.error().message, value.end);
        return std::move(*parsed);
    }

    std::string_view text() const { return m_text; }

private:
    // A view, not a copy: the text must outlive the Reader.
    std::string_view m_text;
};

// Refuses a second occurrence of a key in one object.
class SeenKeys
{
public:
    // Records the key and returns true the first time; a repeat returns false and leaves the list
    // as it was. The search is linear, which suits the short lists here, as callers drop unknown
    // keys beforehand.
    bool first(std::string_view key)
    {
        for (const std::string& seen : m_keys) {
            if (seen == key)
                return false;
        }
        m_keys.emplace_back(key);
        return true;
    }
    bool has(std::string_view key) const
    {
        for (const std::string& seen : m_keys) {
            if (seen == key)
                return true;
        }
        return false;
    }

private:
    // Copies of the keys, so the list does not depend on how long the caller's views stay valid.
    std::vector<std::string> m_keys;
};

// Checks in a fixed order: syntax, then the root's type, then what follows the root. A text that
// has a non-object root and trailing characters therefore reports the type. The struct name is
// used only in that message.
std::expected<json::Document, std::string> read_object(std::string_view text, std::string_view struct_name)
{
    Result<json::Document> document = json::parse(text);
    if (!document)
        return Failure(document.error().message);
    if (document->root.type != json::Value::Type::Object)
        return Failure("invalid type: " + json::describe(document->root) + ", expected struct " +
                       std::string(struct_name) + json::position_suffix(text, document->root.end));
    if (Result<void> trailing = json::check_trailing(text, *document); !trailing)
        return Failure(trailing.error().message);
    return std::move(*document);
}

// Looks at no value but that of `schema`, so the other keys may have any shape. The loop goes on
// after a match so that a second `schema` is still found and refused.
std::expected<std::uint32_t, std::string> read_schema(const Reader& reader, const json::Value& root)
{
    std::optional<std::uint32_t> schema;
    for (const json::Member& member : root.members) {
        if (member.key != "schema")
            continue;
        if (schema)
            return reader.duplicate(member);
        auto value = reader.unsigned_in(member.value, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!value)
            return Failure(value.error());
        // The cast loses nothing, because unsigned_in has already held the value to 32 bits.
        schema = static_cast<std::uint32_t>(*value);
    }
    if (!schema)
        return reader.missing("schema", root);
    return *schema;
}

// Reads the three fields in whatever order they appear, then checks that each was present. The
// first failing member ends the reading, so a wrong type is reported before a missing field.
std::expected<Asset, std::string> read_asset(const Reader& reader, const json::Value& value)
{
    if (value.type != json::Value::Type::Object)
        return reader.wrong_type(value, "struct Asset");
    Asset asset;
    SeenKeys seen;
    for (const json::Member& member : value.members) {
        const json::Value& v = member.value;
        // Unknown keys are skipped before the repeat check, so they may occur more than once
        // without an error.
        if (member.key != "urls" && member.key != "size" && member.key != "sha256")
            continue;
        if (!seen.first(member.key))
            return reader.duplicate(member);
        if (member.key == "urls") {
            if (v.type != json::Value::Type::Array)
                return reader.wrong_type(v, "a sequence");
            for (const json::Value& item : v.items) {
                auto url = reader.string(item);
                if (!url)
                    return Failure(url.error());
                asset.urls.push_back(std::move(*url));
            }
        } else if (member.key == "size") {
            auto size = reader.unsigned_in(v, std::numeric_limits<std::uint64_t>::max(), "u64");
            if (!size)
                return Failure(size.error());
            asset.size = *size;
        } else {
            auto digest = reader.string(v);
            if (!digest)
                return Failure(digest.error());
            asset.sha256 = std::move(*digest);
        }
    }
    // The order of this list decides which field is named when several are missing: `urls` first,
    // `sha256` last.
    for (std::string_view key : {"urls", "size", "sha256"}) {
        if (!seen.has(key))
            return reader.missing(key, value);
    }
    return asset;
}

// Accepts integers as well as floats, so a rollout written as 1 reads as 1.0. Integers beyond 2^53
// may lose low digits in the conversion.
std::expected<double, std::string> read_number(const Reader& reader, const json::Value& value)
{
    switch (value.type) {
    case json::Value::Type::Unsigned:
        return static_cast<double>(value.unsigned_value);
    case json::Value::Type::Signed:
        return static_cast<double>(value.signed_value);
    case json::Value::Type::Float:
        return quorvex::core::json::number_to_double(value.text);
    default:
        return reader.wrong_type(value, "f64");
    }
}

// Reads one field of the manifest; the caller has refused repeats.
std::expected<void, std::string> read_field(const Reader& reader, const json::Member& member, Manifest& m)
{
    const json::Value& v = member.value;
    // Only published_at, notes_url and minimum_version accept null, which leaves them unset. For
    // other keys null is a type error, so `"notes": null` is refused while an absent `notes` is
    // fine.
    const bool is_null = v.type == json::Value::Type::Null;
    const std::string& key = member.key;
    if (key == "schema") {
        auto schema = reader.unsigned_in(v, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!schema)
            return Failure(schema.error());
        m.schema = static_cast<std::uint32_t>(*schema);
    } else if (key == "channel") {
        if (v.type != json::Value::Type::String)
            return reader.wrong_type(v, "variant identifier");
        // The match is exact, so "Stable" is an unknown variant.
        std::optional<UpdateChannel> channel = channel_from_name(v.text);
        if (!channel)
            return reader.at("unknown variant `" + v.text + "`, expected `stable` or `beta`", v.end);
        m.channel = *channel;
    } else if (key == "version") {
        auto version = reader.version(v);
        if (!version)
            return Failure(version.error());
        m.version = std::move(*version);
    } else if (key == "published_at" || key == "notes_url") {
        // Both keys follow the same rules; the reference only selects which field receives the
        // text.
        std::optional<std::string>& field = key == "published_at" ? m.published_at : m.notes_url;
        if (is_null)
            return {};
        auto text = reader.string(v);
        if (!text)
            return Failure(text.error());
        field = std::move(*text);
    } else if (key == "minimum_version") {
        if (is_null)
            return {};
        auto version = reader.version(v);
        if (!version)
            return Failure(version.error());
        m.minimum_version = std::move(*version);
    } else if (key == "rollout") {
        auto rollout = read_number(reader, v);
        if (!rollout)
            return Failure(rollout.error());
        m.rollout = *rollout;
    } else if (key == "notes") {
        auto notes = reader.string(v);
        if (!notes)
            return Failure(notes.error());
        m.notes = std::move(*notes);
    } else if (key == "assets") {
        if (v.type != json::Value::Type::Object)
            return reader.wrong_type(v, "a map");
        for (const json::Member& entry : v.members) {
            auto asset = read_asset(reader, entry.value);
            if (!asset)
                return Failure(asset.error());
            m.assets[entry.key] = std::move(*asset);  // a repeated platform keeps the later asset
        }
    } else if (key == "installers") {
        if (v.type != json::Value::Type::Object)
            return reader.wrong_type(v, "a map");
        for (const json::Member& entry : v.members) {
            auto address = reader.string(entry.value);
            if (!address)
                return Failure(address.error());
            // Assignment through the index replaces an earlier entry, so a repeated key keeps the
            // later address.
            m.installers[entry.key] = std::move(*address);
        }
    }
    // A key without a branch above also ends here as a success. A name added to kManifestKeys
    // therefore needs its own branch, or its value is ignored silently.
    return {};
}

// Must list each key that read_field handles: parse_manifest skips a name that is not here before
// read_field sees it.
constexpr std::string_view kManifestKeys[] = {"schema", "channel", "version", "published_at", "minimum_version",
                                              "rollout", "notes", "notes_url", "assets", "installers"};

bool is_manifest_key(std::string_view key)
{
    for (std::string_view known : kManifestKeys) {
        if (known == key)
            return true;
    }
    return false;
}

}  // namespace

std::expected<std::optional<Manifest>, std::string> parse_manifest(std::string_view text)
{
    // The struct name shows up only in the message for a root that is not an object.
    auto document = read_object(text, "SchemaOnly");
    if (!document)
        return Failure(document.error());
    const Reader reader(text);
    // Refers into the document, which has to stay alive until the second pass is done.
    const json::Value& root = document->root;
    auto schema = read_schema(reader, root);
    if (!schema)
        return Failure(schema.error());
    // A newer schema is a success without a manifest, not an error. With kManifestSchema at 1,
    // schema 2 returns here before its other fields are examined, while 0 and 1 go on.
    if (*schema > kManifestSchema)
        return std::optional<Manifest>();

    // Optional keys that are absent keep the defaults of the struct, such as a rollout of 1.0 and
    // empty notes.
    Manifest manifest;
    SeenKeys seen;
    for (const json::Member& member : root.members) {
        if (!is_manifest_key(member.key))
            continue;
        // The key is recorded before its value is read, so a null value still counts as an
        // occurrence and a second one is refused.
        if (!seen.first(member.key))
            return reader.duplicate(member);
        if (auto read = read_field(reader, member, manifest); !read)
            return Failure(read.error());
    }
    // Runs after all members were read, so a bad value is reported before a missing key.
    // read_schema has already proved `schema` present, which leaves `channel` and `version` as the
    // ones that can fail here.
    for (std::string_view key : {"schema", "channel", "version"}) {
        if (!seen.has(key))
            return reader.missing(key, root);
    }
    return std::optional<Manifest>(std::move(manifest));
}

}  // namespace quorvex::update
