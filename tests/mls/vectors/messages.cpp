// "messages": every structure decodes and re-encodes to the same bytes, and
// the MLSMessage fields carry the wire format (and content type) they are
// named for.
#include "mls/messages/commit.hpp"
#include "mls/messages/mls_message.hpp"
#include "mls/messages/ratchet_tree.hpp"
#include "registry.hpp"

namespace tv::mls::vectors {
namespace {

// Reads a hex field of the case, decodes it into T, encodes the value again and compares the
// result with the bytes it came from, so a codec that drops or reorders anything is caught. Bare
// structures pass through check_plain, which only needs this to succeed, while enveloped ones pass
// through check_message, which also inspects the value returned here. check chains these calls and
// stops at the first failure.
template <class T>
Result<T> round_trip(const nlohmann::json& c, const char* field) {
    TV_TRY(bytes, hex_field(c, field));
    auto value = decode_from_bytes<T>(*bytes);
    // One template serves many fields, so the decoder's error is prefixed with the field name to
    // show which one failed.
    if (!value) return fail(Error::prefixed(std::string(field) + ": ", value.error()));
    TV_TRY(again, encode_to_bytes(*value));
    // The comparison is on bytes, not on decoded values: two different encodings of an equal value
    // must still fail.
    TV_TRY_STATUS(expect_equal(std::string(field) + " re-encoded", *again, *bytes));
    return value;
}

template <class T>
Status check_plain(const nlohmann::json& c, const char* field) {
    TV_TRY(v, round_trip<T>(c, field));
    return {};
}

// With type left at nullopt only the wire format is tested. Passing a type also demands a
// PublicMessage, since that is the one alternative searched for it.
Status check_message(const nlohmann::json& c, const char* field, WireFormat format,
                     std::optional<ContentType> type = std::nullopt) {
    TV_TRY(m, round_trip<MLSMessage>(c, field));
    if (m->wire_format() != format) return fail(std::string(field) + ": wrong wire format");
    if (type) {
        const auto* pub = std::get_if<PublicMessage>(&m->message);
        // get_if gives null for another alternative, so the null test has to come first for the
        // dereference to be valid.
        if (pub == nullptr || pub->content.content_type() != *type) return fail(std::string(field) + ": wrong content type");
    }
    return {};
}

Status check(const nlohmann::json& c) {
    TV_TRY_STATUS(check_message(c, "mls_welcome", WireFormat::welcome));
    TV_TRY_STATUS(check_message(c, "mls_group_info", WireFormat::group_info));
    TV_TRY_STATUS(check_message(c, "mls_key_package", WireFormat::key_package));
    // These fields hold the structure itself with no MLSMessage around it, so the template
    // argument alone selects the decoder.
    TV_TRY_STATUS(check_plain<RatchetTree>(c, "ratchet_tree"));
    TV_TRY_STATUS(check_plain<GroupSecrets>(c, "group_secrets"));
    TV_TRY_STATUS(check_plain<Add>(c, "add_proposal"));
    TV_TRY_STATUS(check_plain<Update>(c, "update_proposal"));
    TV_TRY_STATUS(check_plain<Remove>(c, "remove_proposal"));
    TV_TRY_STATUS(check_plain<PreSharedKey>(c, "pre_shared_key_proposal"));
    TV_TRY_STATUS(check_plain<ReInit>(c, "re_init_proposal"));
    TV_TRY_STATUS(check_plain<ExternalInit>(c, "external_init_proposal"));
    TV_TRY_STATUS(check_plain<GroupContextExtensions>(c, "group_context_extensions_proposal"));
    TV_TRY_STATUS(check_plain<Commit>(c, "commit"));
    TV_TRY_STATUS(check_message(c, "public_message_application", WireFormat::public_message, ContentType::application));
    TV_TRY_STATUS(check_message(c, "public_message_proposal", WireFormat::public_message, ContentType::proposal));
    TV_TRY_STATUS(check_message(c, "public_message_commit", WireFormat::public_message, ContentType::commit));
    // No content type is passed: check_message would look for a PublicMessage and reject this one.
    TV_TRY_STATUS(check_message(c, "private_message", WireFormat::private_message));
    return {};
}

const bool registered = register_kind("messages", check);

}  // namespace
}  // namespace tv::mls::vectors
