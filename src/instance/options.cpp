/*
 * Turns the command line into a checked Options value, or into an error that main prints with the
 * usage text. parse_options walks the arguments once, and small helpers fetch and range-check the
 * value that follows a name. Rules that involve several options, such as TLS for a remote address,
 * wait until the loop is done, so the order of arguments does not matter for them. The data folder
 * is worked out from the environment only when none was given.
 */
#include "instance/options.hpp"

#include <charconv>
#include <cstdlib>

namespace tv::instance {
namespace {

// The whole text must be a decimal number: from_chars skips no spaces and takes no plus sign, and
// the end check refuses "12x". In that case out already holds 12, so callers must go by the result
// and not by out.
bool parse_int(std::string_view s, std::int64_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Bytes with an optional binary suffix: 100M, 2G, 512K.
bool parse_size(std::string s, std::int64_t& out) {
    std::int64_t mult = 1;
    // back() on an empty string is undefined, so empty input skips the suffix and is refused by
    // parse_int below.
    if (!s.empty()) {
        switch (s.back()) {
            case 'K': case 'k': mult = 1LL << 10; break;
            case 'M': case 'm': mult = 1LL << 20; break;
            case 'G': case 'g': mult = 1LL << 30; break;
            default: break;
        }
        // Only one suffix is taken off: "100M" becomes 100 with mult 1048576, while "10KM" becomes
        // "10K" and fails as a number.
        if (mult != 1) s.pop_back();
    }
    std::int64_t n = 0;
    // Dividing the limit instead of multiplying n finds the overflow before it happens: with G the
    // largest n is 8589934591. Zero and negative sizes are refused too, and out is written only on
    // success.
    if (!parse_int(s, n) || n <= 0 || n > (INT64_MAX / mult)) return false;
    out = n * mult;
    return true;
}

}  // namespace

// Goes to stdout for --help and to stderr after a bad argument. The defaults and the option names
// are plain text here, so a change in parse_options or in the defaults needs the same change in
// this text.
const char* usage_text() {
    return "usage: tessivane-instance [invite] [options]\n"
           "  --listen HOST:PORT        address to serve on (default 127.0.0.1:52780; port 0 picks a free one)\n"
           "  --data DIR                data folder (default $XDG_DATA_HOME/tessivane-instance)\n"
           "  --allow-origin ORIGIN     another web origin allowed by CORS (repeatable)\n"
           "  --max-upload SIZE         largest media or file upload (default 100M)\n"
           "  --retention-days N        keep inbox entries and logs N days (default 30)\n"
           "  --signed-url-seconds N    validity of signed media URLs (default 3600)\n"
           "  --invite-only             registration needs an invite code\n"
           "  --public-url URL          base URL clients reach this instance at (for returned URLs)\n"
           "  --allow-remote            allow a listen address other than loopback (needs TLS)\n"
           "  --tls-cert FILE --tls-key FILE   serve HTTPS with this certificate and key (PEM)\n"
           "  --password-cost N         scrypt cost as log2 N (default 15)\n"
           "  --max-connections N       open connections at most (default 1024; fewer under a low descriptor limit)\n"
           "  --header-timeout SECONDS  time for a whole request head, an idle keep-alive wait included (default 20)\n"
           "  --body-timeout SECONDS    time for a request body sent without a valid token (default 30)\n"
           "  --idle-timeout SECONDS    longest wait for one read or write to make progress (default 60)\n"
           "  --hash-threads N          threads hashing passwords (default 2)\n"
           "  --hash-queue N            sign-ins waiting for a hashing thread before 503 (default 32)\n"
           "  --sign-in-rate N          sign-in and registration attempts per minute from one address (default 30)\n"
           "  --sign-in-name-rate N     sign-in attempts per minute for one user name (default 10)\n"
           "  --trusted-proxy ADDRESS   a reverse proxy whose X-Forwarded-For names the client (repeatable)\n"
           "  --inbox-page-bytes SIZE   bytes of entries in one inbox page (default 8M; a page holds at least one)\n"
           "  --socket-batch-bytes SIZE bytes of entries sent to a socket before waiting for them to be written (default 1M)\n"
           "  --max-message-bytes SIZE largest application message (default 1M; commits and welcomes: the body limit)\n"
           "  --max-devices N           devices one account may register (default 20)\n"
           "  --max-sessions N          sessions one account may hold at once (default 50)\n"
           "  --max-stored-bytes SIZE   media and vault files one account may store (default 10G)\n"
           "  --session-lifetime SECONDS  a session ends this long after its last use (default 2592000: 30 days)\n"
           "  --lease-max-hold SECONDS  longest one device holds a commit lease through renewals and commits (default 120)\n"
           "  --claim-rate N            key-package claims per minute by one account (default 60)\n"
           "  --claim-target-rate N     normal key packages handed out per hour from one device; beyond, its last-resort one (default 30)\n"
           "  --stats-route             serve GET /api/debug/stats (connections, queued socket bytes), for tests\n"
           "  invite                    print a new one-use invite code and exit\n";
}

// Decides whether parse_options asks for --allow-remote and TLS. The host is compared as text,
// with no name lookup, so a longer spelling such as 0:0:0:0:0:0:0:1 counts as remote.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

Result<std::filesystem::path> default_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, since the folder would otherwise
    // depend on where the program was started.
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "tessivane-instance";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return fail("instance: no data folder: HOME is not set");
    // With HOME=/home/u this gives /home/u/.local/share/tessivane-instance.
    return std::filesystem::path(home) / ".local" / "share" / "tessivane-instance";
}

Result<Options> parse_options(const std::vector<std::string>& args) {
    Options o;
    // Remembers an explicit --data, so that HOME is not needed when the folder is named.
    bool data_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Bound before value moves i on, so a keeps naming the option and not its value.
        const std::string& a = args[i];
        // Advances i to the value, and the loop's own ++i then steps past it. The next argument is
        // taken whatever it looks like, even if it starts with "--".
        auto value = [&](const char* name) -> Result<std::string> {
            if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
            return args[++i];
        };
        // Both bounds are inclusive. A number outside them may already be in out when this fails,
        // but the caller returns the error and the half-filled Options is dropped.
        auto number = [&](const char* name, std::int64_t lo, std::int64_t hi, std::int64_t& out) -> Status {
            TV_TRY(v, value(name));
            if (!parse_int(*v, out) || out < lo || out > hi) return fail(std::string(name) + ": bad number " + *v);
            return {};
        };
        // A command only as the first argument; in a later place the word is reported as an
        // unknown argument.
        if (a == "invite" && i == 0) {
            o.command = "invite";
        } else if (a == "--help" || a == "-h") {
            // Parsing goes on after this, so a bad argument further along still ends in an error
            // instead of the help text.
            o.show_help = true;
        } else if (a == "--version") {
            o.show_version = true;
        } else if (a == "--listen") {
            TV_TRY(v, value("--listen"));
            // The last colon separates the port, because an IPv6 host has colons of its own:
            // "[::1]:8080" splits into "[::1]" and 8080.
            const auto colon = v->rfind(':');
            std::int64_t port = 0;
            // Port 0 is allowed and lets the system choose a free one; main prints the address
            // actually in use.
            if (colon == std::string::npos || !parse_int(v->substr(colon + 1), port) || port < 0 || port > 65535) {
                return fail("--listen: expected HOST:PORT, got " + *v);
            }
            o.host = v->substr(0, colon);
            // The brackets only serve to set the port apart, so "[::1]" is kept as "::1".
            if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
            if (o.host.empty()) return fail("--listen: expected HOST:PORT, got " + *v);
            // Cannot cut anything off, as the range check above leaves 0 to 65535.
            o.port = static_cast<std::uint16_t>(port);
        } else if (a == "--data") {
            TV_TRY(v, value("--data"));
            o.data_dir = *v;
            data_given = true;
        } else if (a == "--allow-origin") {
            TV_TRY(v, value("--allow-origin"));
            // Repeating the option adds an origin, whereas for options with a single value the
            // last one given wins.
            o.allowed_origins.push_back(*v);
        } else if (a == "--max-upload") {
            TV_TRY(v, value("--max-upload"));
            if (!parse_size(*v, o.max_upload)) return fail("--max-upload: bad size " + *v);
        } else if (a == "--retention-days") {
            TV_TRY_STATUS(number("--retention-days", 1, 3650, o.retention_days));
        } else if (a == "--signed-url-seconds") {
            TV_TRY_STATUS(number("--signed-url-seconds", 1, 365LL * 24 * 3600, o.signed_url_seconds));
        } else if (a == "--invite-only") {
            o.invite_only = true;
        } else if (a == "--allow-remote") {
            o.allow_remote = true;
        } else if (a == "--tls-cert") {
            TV_TRY(v, value("--tls-cert"));
            o.tls_cert = *v;
        } else if (a == "--tls-key") {
            TV_TRY(v, value("--tls-key"));
            o.tls_key = *v;
        } else if (a == "--public-url") {
            TV_TRY(v, value("--public-url"));
            std::string url = *v;
            while (!url.empty() && url.back() == '/') url.pop_back();
            if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
                return fail("--public-url must start with http:// or https://");
            }
            o.public_url = url;
        } else if (a == "--password-cost") {
            // Read as 64-bit because number writes that type, then narrowed; 10 to 20 fits easily.
            std::int64_t cost = 0;
            // The value is an exponent: 15 means 32768 and 20 means 1048576. Each step up doubles
            // both the time and the memory of one hash.
            TV_TRY_STATUS(number("--password-cost", 10, 20, cost));
            o.password_cost = static_cast<unsigned>(cost);
        } else if (a == "--max-connections") {
            TV_TRY_STATUS(number("--max-connections", 8, 1000000, o.max_connections));
        } else if (a == "--header-timeout") {
            TV_TRY_STATUS(number("--header-timeout", 1, 3600, o.header_timeout_s));
        } else if (a == "--body-timeout") {
            TV_TRY_STATUS(number("--body-timeout", 1, 3600, o.body_timeout_s));
        } else if (a == "--idle-timeout") {
            TV_TRY_STATUS(number("--idle-timeout", 1, 3600, o.idle_timeout_s));
        } else if (a == "--hash-threads") {
            TV_TRY_STATUS(number("--hash-threads", 1, 64, o.hash_threads));
        } else if (a == "--hash-queue") {
            // Zero is valid here, unlike for the thread count: no sign-in may then wait for a
            // thread.
            TV_TRY_STATUS(number("--hash-queue", 0, 100000, o.hash_queue));
        } else if (a == "--sign-in-rate") {
            TV_TRY_STATUS(number("--sign-in-rate", 1, 1000000, o.sign_in_per_address));
        } else if (a == "--sign-in-name-rate") {
            TV_TRY_STATUS(number("--sign-in-name-rate", 1, 1000000, o.sign_in_per_name));
        } else if (a == "--trusted-proxy") {
            TV_TRY(v, value("--trusted-proxy"));
            o.trusted_proxies.push_back(*v);
        } else if (a == "--inbox-page-bytes") {
            TV_TRY(v, value("--inbox-page-bytes"));
            if (!parse_size(*v, o.inbox_page_bytes)) return fail("--inbox-page-bytes: bad size " + *v);
        } else if (a == "--socket-batch-bytes") {
            TV_TRY(v, value("--socket-batch-bytes"));
            if (!parse_size(*v, o.socket_batch_bytes)) return fail("--socket-batch-bytes: bad size " + *v);
        } else if (a == "--max-message-bytes") {
            TV_TRY(v, value("--max-message-bytes"));
            if (!parse_size(*v, o.max_message_bytes)) return fail("--max-message-bytes: bad size " + *v);
        } else if (a == "--max-devices") {
            TV_TRY_STATUS(number("--max-devices", 1, 1000000, o.max_devices));
        } else if (a == "--max-sessions") {
            TV_TRY_STATUS(number("--max-sessions", 1, 1000000, o.max_sessions));
        } else if (a == "--max-stored-bytes") {
            TV_TRY(v, value("--max-stored-bytes"));
            if (!parse_size(*v, o.max_stored_bytes)) return fail("--max-stored-bytes: bad size " + *v);
        } else if (a == "--session-lifetime") {
            // The upper bound is ten years, 315360000 seconds, which still fits easily once
            // session_ms turns it into milliseconds.
            TV_TRY_STATUS(number("--session-lifetime", 1, 3650LL * 24 * 3600, o.session_lifetime_s));
        } else if (a == "--lease-max-hold") {
            // At most one day. This caps the total over renewals; a single grant runs for
            // kLeaseMs.
            TV_TRY_STATUS(number("--lease-max-hold", 1, 24 * 3600, o.lease_max_hold_s));
        } else if (a == "--claim-rate") {
            TV_TRY_STATUS(number("--claim-rate", 1, 1000000, o.claim_rate));
        } else if (a == "--claim-target-rate") {
            TV_TRY_STATUS(number("--claim-target-rate", 1, 1000000, o.claim_target_rate));
        } else if (a == "--stats-route") {
            o.stats_route = true;
        } else {
            return fail("unknown argument " + a);
        }
    }
    if (!data_given) {
        TV_TRY(dir, default_data_dir());
        o.data_dir = *dir;
    }
    // Compares only whether each is present, so both or neither pass.
    if (o.tls_cert.has_value() != o.tls_key.has_value()) return fail("--tls-cert and --tls-key go together");
    if (!is_loopback(o.host)) {
        if (!o.allow_remote) {
            return fail("refusing to listen on " + o.host + ": only loopback unless --allow-remote is given");
        }
        // Testing the certificate is enough, since the check above has made sure the key comes
        // with it.
        if (!o.tls_cert) return fail("refusing to listen on " + o.host + " without --tls-cert and --tls-key");
    }
    return o;
}

}  // namespace tv::instance
