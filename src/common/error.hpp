#pragma once
// Errors as values. An Error carries its full message text and, optionally, the
// error it wraps. Fixed error values (Sentinel) keep their identity through any
// amount of wrapping, so callers can test for them with is().
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tv {

// A fixed error value, compared by address. Define one per condition as a
// namespace-scope constant: `inline constexpr Sentinel kNotFound{"x: not found"};`
struct Sentinel {
    std::string_view text;
};

class Error {
public:
    explicit Error(std::string text) : text_(std::move(text)) {}
    Error(const Sentinel& s) : text_(s.text), sentinel_(&s) {}  // NOLINT(implicit)

    // An error whose text is `text` and whose cause is `cause`; the caller
    // composes the text (usually a prefix followed by cause.text()).
    static Error wrapped(std::string text, Error cause);
    // The common case: "prefix" + cause's text, cause kept in the chain.
    static Error prefixed(std::string_view prefix, Error cause);

    const std::string& text() const { return text_; }
    const Error* cause() const { return cause_.get(); }
    // True when this error or any error in its cause chain is `s`.
    bool is(const Sentinel& s) const;

private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
    const Sentinel* sentinel_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail(const Sentinel& s) { return std::unexpected(Error(s)); }

// errno as the system describes it (strerror text).
std::string errno_text(int err);

}  // namespace tv

// Propagation without compiler extensions. TV_TRY evaluates a Result, returns
// its error from the enclosing function, and otherwise leaves the Result in
// `var` (use *var). TV_TRY_STATUS does the same for a Status or a Result
// whose value is not needed.
#define TV_TRY(var, expr) \
    auto var = (expr);    \
    if (!var) return std::unexpected(std::move(var.error()))
#define TV_TRY_STATUS(expr)                                       \
    do {                                                          \
        if (auto tv_try_status_ = (expr); !tv_try_status_)        \
            return std::unexpected(std::move(tv_try_status_.error())); \
    } while (0)
