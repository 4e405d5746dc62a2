/*
 * Builds errors that wrap others and searches them. The cause sits behind a shared pointer, so
 * copies of an error share one chain, and is() walks it comparing sentinel addresses, not texts.
 */
#include "common/error.hpp"

#include <cstring>

namespace tv {

Error Error::wrapped(std::string text, Error cause) {
    Error e(std::move(text));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::prefixed(std::string_view prefix, Error cause) {
    std::string text;
    text.reserve(prefix.size() + cause.text().size());
    text.append(prefix).append(cause.text());
    // The text had to be composed first, because cause is moved away here.
    return wrapped(std::move(text), std::move(cause));
}

bool Error::is(const Sentinel& s) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
        if (e->sentinel_ == &s) return true;
    }
    return false;
}

std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return msg != nullptr ? std::string(msg) : std::string("unknown error");
}

}  // namespace tv
