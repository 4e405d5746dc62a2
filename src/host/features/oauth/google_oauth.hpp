#pragma once
// One OAuth 2.0 authorization-code flow for a native app (RFC 8252) with
// PKCE (RFC 7636, S256): the user signs in in their own browser, which is
// sent back to a loopback listener; the code is then exchanged for an access
// token. Nothing is kept: no refresh token is asked for or stored.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"

namespace tv::host::oauth {

using namespace std::chrono_literals;

struct Settings {
    std::string authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token_endpoint = "https://oauth2.googleapis.com/token";
    std::chrono::milliseconds flow_timeout = 300s;     // waiting for the browser
    std::chrono::milliseconds exchange_timeout = 20s;  // the token request
    std::chrono::milliseconds shutdown_grace = 2s;     // the listener's shut-down
};

struct Token {
    std::string access_token;
    std::string scope;  // as the server granted it
};

using OpenUrl = std::function<void(const std::string& url)>;

// The flow's context: the caller's cancellation plus the flow's deadline.
struct FlowContext {
    CancelView cancel;
    std::chrono::steady_clock::time_point deadline;

    bool cancelled() const { return cancel.cancelled(); }
    bool ended() const { return cancelled() || std::chrono::steady_clock::now() >= deadline; }
};

// Runs one flow and blocks until it ends: the browser comes back, `cancel`
// ends, or the flow times out. `open_browser` is handed the authorization
// URL. The listener is closed before this returns.
Result<Token> start(const CancelView& cancel, const std::string& client_id, const std::string& client_secret,
                    const std::vector<std::string>& scopes, const OpenUrl& open_browser, const Settings& settings = {});

// The code for a token at the token endpoint (form sorted by name, the
// secret only when not empty).
Result<Token> exchange_code(const FlowContext& flow, const std::string& client_id, const std::string& client_secret,
                            const std::string& code, const std::string& verifier, const std::string& redirect_uri,
                            const Settings& settings);

// The user-facing error of a flow that ended by cancellation or deadline.
Error flow_error(const FlowContext& flow);

inline constexpr const char* kTimedOut = "Timed out waiting for the browser sign-in. Please try again";
inline constexpr const char* kCanceled = "YouTube sign-in was canceled";
inline constexpr const char* kDenied = "YouTube sign-in was denied. Please try again";

}  // namespace tv::host::oauth
