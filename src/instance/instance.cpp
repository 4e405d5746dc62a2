/*
 * Ties request routing to the store, the URL signer, the blob folder and the rate limits. A
 * request enters through handle, which finds its route among those registered in the constructor
 * and runs the handler. Sign-in checks turn a bearer token into a Caller by looking up the token's
 * hash, and finish_upload takes such a Caller to turn a finished temporary file into a stored one.
 * Deletions run the other way: the store fills an Effects, and apply removes the files it names
 * before it tells the listener.
 */
#include "instance/instance.hpp"

#include "common/log.hpp"
#include "instance/routes/json_out.hpp"

namespace tv::instance {
namespace {

constexpr std::int64_t kHourMs = 3600LL * 1000;

}  // namespace

// Wall-clock time, not a monotonic clock, because the values are stored: an invite's expiry is
// written by one process and must still mean the same in another.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The limits read options_, not the parameter, which has already been moved from. That works only
// because options_ is declared before the throttles in the class.
Instance::Instance(Options options, std::unique_ptr<Store> store, UrlSigner signer, std::unique_ptr<BlobStore> blobs)
    : options_(std::move(options)),
      store_(std::move(store)),
      signer_(std::move(signer)),
      blobs_(std::move(blobs)),
      by_address_(options_.sign_in_per_address),
      by_name_(options_.sign_in_per_name),
      claims_by_caller_(options_.claim_rate),
      claims_by_target_(options_.claim_target_rate, kHourMs) {
    // The groups receive a reference to this object, so they are added in the body, once all
    // members are built.
    add_misc_routes(router_, *this);
    add_account_routes(router_, *this);
    add_session_routes(router_, *this);
    add_device_routes(router_, *this);
    add_conversation_routes(router_, *this);
    add_inbox_routes(router_, *this);
    add_media_routes(router_, *this);
}

RouteResult Instance::handle(HttpRequest& request, std::string& pattern) {
    // match also fills request.params, so it has to run before the handler. The pattern is passed
    // on even when no handler is found.
    const auto match = router_.match(request.method, request.path, request.params);
    pattern = match.pattern;
    if (match.handler == nullptr) {
        // A known path with the wrong method gets 405; an unknown path gets 404.
        if (match.path_known) return HttpReply::json(405, {{"error", "method not allowed"}});
        return HttpReply::json(404, {{"error", "no such route"}});
    }
    return (*match.handler)(request);
}

Outcome<Caller> Instance::authenticate_token(const std::string& token) {
    // new_token makes 64 hex digits, so any other length is refused without hashing it or asking
    // the store.
    if (token.size() != 64) return refuse(Refusal::unauthorized, "invalid token");
    auto caller = store_->session_for(token_hash(token), now_ms(), session_ms());
    // Two layers: an error means the lookup itself failed, while an empty result means no live
    // session has this token. Only the second is answered as unauthorized.
    if (!caller) return std::unexpected(caller.error());
    if (!*caller) return refuse(Refusal::unauthorized, "invalid or expired token");
    return std::move(**caller);
}

Outcome<Caller> Instance::authenticate(const std::optional<std::string>& authorization) {
    if (!authorization) return refuse(Refusal::unauthorized, "sign in first: no Authorization header");
    constexpr std::string_view kBearer = "Bearer ";
    // The prefix is matched with its exact case and its space. At 7 characters or fewer there is
    // no token after it, so "Bearer " alone stops here.
    if (authorization->size() <= kBearer.size() || authorization->compare(0, kBearer.size(), kBearer) != 0) {
        return refuse(Refusal::unauthorized, "Authorization must be a Bearer token");
    }
    return authenticate_token(authorization->substr(kBearer.size()));
}

Done Instance::admit_sign_in(const std::string& client, const std::string* name) {
    const std::int64_t now = now_ms();
    // A name is only counted for wrong passwords; its turn is checked first
    // so a refused attempt does not use up the address's allowance.
    if (name != nullptr) {
        // wait only asks, where take also counts. Being refused here therefore adds nothing to
        // either allowance.
        if (const auto wait = by_name_.wait(*name, now); wait > 0) {
            Fault f{Refusal::too_many, "too many failed sign-ins for this user name, try again later"};
            f.retry_after_ms = wait;
            return std::unexpected(f);
        }
    }
    if (const auto wait = by_address_.take(client, now); wait > 0) {
        Fault f{Refusal::too_many, "too many sign-in attempts from this address, try again later"};
        f.retry_after_ms = wait;
        return std::unexpected(f);
    }
    return {};
}

// The result is dropped because this attempt has already failed; the count matters to the next
// admit_sign_in for the same name.
void Instance::sign_in_failed(const std::string& name) { (void)by_name_.take(name, now_ms()); }

Done Instance::admit_claim(std::int64_t user_id) {
    if (const auto wait = claims_by_caller_.take(std::to_string(user_id), now_ms()); wait > 0) {
        Fault f{Refusal::too_many, "too many key-package claims from this account, try again later"};
        f.retry_after_ms = wait;
        return std::unexpected(f);
    }
    return {};
}

// take returns the time still to wait, so 0 means the package was counted and may go out.
bool Instance::take_normal_key_package(const std::string& device_id) {
    return claims_by_target_.take(device_id, now_ms()) == 0;
}

std::string Instance::base_url(const HttpRequest& request) const {
    return options_.public_url ? *options_.public_url : request.base_url;
}

HttpReply Instance::finish_upload(const Caller& caller, const std::string& folder, BlobUpload& upload,
                                  const UploadMeta& meta, const std::string& base_url) {
    // The upload took a while: the session (or the whole account) may have
    // ended meanwhile, and nothing is stored for a caller that is gone.
    auto session = store_->session_alive(caller.session_id);
    if (!session) return fault_reply(session.error());
    if (!*session) return fault_reply(Fault{Refusal::unauthorized, "signed out during the upload"});
    auto used = store_->usage(Store::Usage::stored_bytes, caller.user_id);
    if (!used) return fault_reply(used.error());
    // Filling the allowance exactly is accepted; only going over it is refused. The temporary file
    // stays uncommitted on this path, so the upload's destructor deletes it.
    if (*used + upload.size() > options_.max_stored_bytes) {
        return fault_reply(Fault{Refusal::too_large, "this account's storage is full (" +
                                                         std::to_string(options_.max_stored_bytes) + " bytes)"});
    }
    auto id = random_hex(16);
    if (!id) return fault_reply(Fault{Refusal::internal, id.error().text()});
    // The file is put in place before its row is added, so a row never points at a file still to
    // come.
    if (auto s = upload.commit(folder, *id); !s) return fault_reply(Fault{Refusal::internal, s.error().text()});
    StoredFile file{*id, caller.user_id, meta.filename, upload.size(), meta.content_type, now_ms()};
    if (auto s = store_->add_blob(folder, file); !s) {
        // After commit the upload no longer cleans up after itself, so the file must be removed
        // here or it would stay without a row.
        blobs_->remove(folder, *id);
        return fault_reply(s.error());
    }
    if (folder == kMediaTable) {
        // created_at is in milliseconds and the expiry in seconds: 1700000000123 / 1000 + 3600
        // gives 1700003600. The same value is signed and sent, since verify needs the exact
        // expiry.
        const std::int64_t expires = file.created_at / 1000 + options_.signed_url_seconds;
        return HttpReply::json(201, media_upload_json(file, base_url, expires, signer_.sign(file.id, expires)));
    }
    return HttpReply::json(201, vault_file_json(file, base_url));
}

void Instance::apply(const Effects& effects) {
    for (const auto& id : effects.media_to_delete) blobs_->remove(kMediaTable, id);
    for (const auto& id : effects.files_to_delete) blobs_->remove(kFilesTable, id);
    // An empty listener_ is skipped, so apply also works before on_effects has been called.
    if (listener_) listener_(effects);
}

void Instance::sweep() {
    Effects effects;
    // retention_days is 64-bit, which the product needs: 30 days is already 2592000000 ms.
    const std::int64_t retention_ms = options_.retention_days * 24 * 3600 * 1000;
    // A failed store sweep is logged and does not stop the rest: old temporary files are still
    // cleared and whatever effects holds is still applied.
    if (auto s = store_->sweep(now_ms(), retention_ms, session_ms(), effects); !s) {
        log_line("instance: sweep: " + s.error().message);
    }
    blobs_->sweep_temp(3600);
    apply(effects);
}

}  // namespace tv::instance
