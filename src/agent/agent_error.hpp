/*
 * Pairs a failure category with a finished message, both set together by one static factory per
 * category, so callers can branch on the kind without parsing the text. The constructor is
 * private, so other code creates an error only through a factory.
 */
#pragma once
// The error of every agent operation. Its text is what reaches the reply
// envelope's "error" key.
#include <string>
#include <utility>

namespace tv::agent {

class AgentError {
public:
    enum class Kind {
        UnsupportedCiphersuite,
        SignerNotFound,
        Keystore,
        Mls,
        GroupNotFound,
        NoMatchingWelcome,
        LeafKeyMismatch,
        MalformedMessage,
        MediaIo,
        MediaCrypto,
    };

    static AgentError unsupported_ciphersuite(unsigned long long requested) {
        return {Kind::UnsupportedCiphersuite, "unsupported ciphersuite: " + std::to_string(requested)};
    }
    static AgentError signer_not_found() {
        return {Kind::SignerNotFound, "signing key for this device is not in the keystore"};
    }
    // The detail is copied into the new string, so the caller's buffer need not outlive the call.
    static AgentError keystore(std::string_view detail) {
        return {Kind::Keystore, "keystore (de)serialization failed: " + std::string(detail)};
    }
    static AgentError mls(std::string_view detail) { return {Kind::Mls, "mls operation failed: " + std::string(detail)}; }
    static AgentError group_not_found() { return {Kind::GroupNotFound, "mls group not found in keystore"}; }
    static AgentError no_matching_welcome() {
        return {Kind::NoMatchingWelcome, "no welcome entry matches this device's current identity"};
    }
    static AgentError leaf_key_mismatch() {
        return {Kind::LeafKeyMismatch, "this device's identity key does not match its leaf in this group"};
    }
    static AgentError malformed_message() { return {Kind::MalformedMessage, "malformed mls message"}; }
    // `system_description`: the system's description of the I/O failure.
    static AgentError media_io(std::string_view system_description) {
        return {Kind::MediaIo, "media io: " + std::string(system_description)};
    }
    // The decrypt fuzzer aborts when a failure's text does not begin with exactly "media crypto:
    // ", so change the prefix in both places.
    static AgentError media_crypto(std::string_view detail) {
        return {Kind::MediaCrypto, "media crypto: " + std::string(detail)};
    }

    Kind kind() const { return kind_; }
    // Refers into this object, so copy the text if it must outlive the error.
    const std::string& text() const { return text_; }

private:
    // Not explicit, because the factories return braced lists, which an explicit constructor would
    // reject.
    AgentError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace tv::agent
