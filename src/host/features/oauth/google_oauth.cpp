/*
 * Runs a sign-in from opening the browser to holding the access token. start opens the loopback
 * listener, sends the browser to a URL that carries only the verifier's hash, and waits for a
 * callback, a cancellation or the deadline. exchange_code then posts the code with the plain
 * verifier. One FlowContext bounds both phases, so time spent in the browser is no longer there
 * for the exchange.
 */
#include "host/features/oauth/google_oauth.hpp"

#include "common/http/client.hpp"
#include "common/http/form.hpp"
#include "common/http/url.hpp"
#include "common/strict_json.hpp"
#include "host/features/oauth/loopback_redirect.hpp"
#include "host/features/oauth/pkce.hpp"

namespace tv::host::oauth {

namespace {

using Clock = std::chrono::steady_clock;

// The token endpoint's answer; members of another type than text make it
// unreadable, unknown ones are ignored.
struct TokenResponse {
    std::string access_token, scope, error, error_description;
};

// Absent and null members leave their field empty, so the caller tests for empty text, not for
// presence. One known member of another type, such as {"scope": 5}, fails the whole answer.
Result<TokenResponse> read_token_response(std::string_view body) {
    TV_TRY(doc, json::read_strict(body));
    if (!doc->is_object()) return fail("expected a JSON object, got " + std::string(json::kind_name(*doc)));
    TokenResponse out;
    for (auto [name, field] : {std::pair{"access_token", &out.access_token}, std::pair{"scope", &out.scope},
                               std::pair{"error", &out.error}, std::pair{"error_description", &out.error_description}}) {
        auto it = doc->find(name);
        if (it == doc->end() || it->is_null()) continue;
        if (!it->is_string()) {
            return fail(std::string(name) + ": expected a string, got " + std::string(json::kind_name(*it)));
        }
        *field = it->get<std::string>();
    }
    return out;
}

}  // namespace

// Cancellation is tested first, so a flow that is both cancelled and past its deadline reports the
// cancellation. Everything else reads as a time-out, so the flow must have ended.
Error flow_error(const FlowContext& flow) {
    if (flow.cancelled()) return Error(kCanceled);
    return Error(kTimedOut);
}

Result<Token> exchange_code(const FlowContext& flow, const std::string& client_id, const std::string& client_secret,
                            const std::string& code, const std::string& verifier, const std::string& redirect_uri,
                            const Settings& settings) {
    http::FormFields form = {{"client_id", client_id},
                             {"code", code},
                             {"code_verifier", verifier},
                             {"grant_type", "authorization_code"},
                             {"redirect_uri", redirect_uri}};
    if (!client_secret.empty()) form.emplace_back("client_secret", client_secret);
    // The parsed URL is not used; parsing only gives a malformed endpoint its own error before a
    // request is built.
    if (auto url = http::parse_url(settings.token_endpoint); !url) {
        return fail(Error::prefixed("googleoauth: build token request: ", url.error()));
    }
    http::Request req;
    req.method = "POST";
    req.url = settings.token_endpoint;
    req.headers.add("Content-Type", "application/x-www-form-urlencoded");
    req.body = http::form_encode(std::move(form));
    http::Options opts;
    // The earlier limit wins: with 5 s of the flow left and an exchange timeout of 20 s, the
    // request gets 5 s.
    opts.deadline = std::min(flow.deadline, Clock::now() + settings.exchange_timeout);
    opts.cancel = flow.cancel;
    opts.max_body = http::kJsonReplyCap;
    auto res = http::send(req, opts);
    if (!res) {
        // When the flow itself has ended, the user-facing text replaces the transport error;
        // running into the exchange timeout alone keeps the transport error.
        if (flow.ended()) return fail(flow_error(flow));
        return fail(Error::prefixed("googleoauth: token exchange: ", res.error()));
    }
    // Checked before parsing, so an over-long answer is named as such and not as broken JSON.
    if (res->cut) return fail("googleoauth: token response: " + http::too_large_text(http::kJsonReplyCap));
    auto token = read_token_response(res->body);
    if (!token) return fail(Error::prefixed("googleoauth: token response: ", token.error()));
    // Both conditions count: a 200 without a token falls through to the failure, whose text is the
    // first available of description, error code and status.
    if (res->head.status == 200 && !token->access_token.empty()) return Token{token->access_token, token->scope};
    const std::string why = !token->error_description.empty() ? token->error_description
                            : !token->error.empty()           ? token->error
                                                              : res->head.status_text();
    return fail("googleoauth: token exchange failed: " + why);
}

Result<Token> start(const CancelView& cancel, const std::string& client_id, const std::string& client_secret,
                    const std::vector<std::string>& scopes, const OpenUrl& open_browser, const Settings& settings) {
    TV_TRY(verifier, random_token(32));
    TV_TRY(state, random_token(16));
    // The listener has to be open before the URL is built, because its system-chosen port is part
    // of the redirect URI.
    TV_TRY(listener, LoopbackRedirect::open(*state, settings.shutdown_grace));
    const std::string redirect_uri = (*listener)->redirect_uri();
    const FlowContext flow{cancel, Clock::now() + settings.flow_timeout};

    std::string scope;
    for (const auto& s : scopes) scope += (scope.empty() ? "" : " ") + s;
    const std::string url = settings.authorization_endpoint + "?" +
                            http::form_encode({{"client_id", client_id},
                                               {"code_challenge", code_challenge(*verifier)},
                                               {"code_challenge_method", "S256"},
                                               {"redirect_uri", redirect_uri},
                                               {"response_type", "code"},
                                               {"scope", scope},
                                               {"state", *state}});
    if (open_browser) open_browser(url);

    const WaitEnd end = wait_readable((*listener)->ready_fd(), flow.cancel, flow.deadline);
    if (end != WaitEnd::Ready) return fail(flow_error(flow));
    const auto cb = (*listener)->take();
    if (!cb) return fail(flow_error(flow));
    // The error is looked at before the code, so a redirect carrying both counts as failed.
    if (cb->error_code == "access_denied") return fail(kDenied);
    if (!cb->error_code.empty()) return fail("googleoauth: authorization failed: " + cb->error_code);
    if (cb->code.empty()) return fail("googleoauth: redirect carried no code");
    return exchange_code(flow, client_id, client_secret, cb->code, *verifier, redirect_uri, settings);
}

}  // namespace tv::host::oauth
