/*
 * Splits a multipart/form-data body into parts while it arrives in chunks of any size, handing
 * each part to a sink. multipart_boundary takes the boundary from the Content-Type value, and a
 * MultipartReader is built with it; then feed is called per chunk and finish once at the end.
 * Bytes wait in pending_ until the state machine in step can decide on them, so a delimiter or
 * header may be cut anywhere between chunks. For each part the sink sees begin_part, then
 * part_data zero or more times, then end_part. The first error, the sink's own included, stops the
 * reader for good.
 */
#include "instance/wire/multipart.hpp"

#include <algorithm>
#include <cctype>

namespace tv::instance {
namespace {

constexpr std::size_t kMaxHeaderBlock = 16 * 1024;
// Most spaces and tabs allowed between a boundary and its line end.
constexpr std::size_t kMaxBoundaryPadding = 64;

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parameters of a header value after its first ";": key=token or
// key="quoted string". Returns false on a malformed list.
template <class F>
bool each_parameter(std::string_view rest, F&& on_param) {
    // Each round starts at a semicolon or at the end; anything else there, such as text after a
    // closing quote, makes the list malformed. Parameters are reported as they are read, so a
    // caller must drop what it collected when the result is false.
    while (true) {
        rest = trim(rest);
        if (rest.empty()) return true;
        if (rest.front() != ';') return false;
        rest.remove_prefix(1);
        rest = trim(rest);
        // A trailing semicolon is accepted.
        if (rest.empty()) return true;
        const auto eq = rest.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string key = lower(trim(rest.substr(0, eq)));
        rest = trim(rest.substr(eq + 1));
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                // A backslash makes the next character literal, so "a\"b" yields a"b and the inner
                // quote does not end the value.
                if (rest[i] == '\\' && i + 1 < rest.size()) {
                    value.push_back(rest[++i]);
                } else if (rest[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value.push_back(rest[i]);
                }
            }
            if (!closed) return false;
            // i stands on the closing quote, so i + 1 removes the quote as well.
            rest.remove_prefix(i + 1);
        } else {
            const auto end = rest.find(';');
            value = std::string(trim(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        if (key.empty()) return false;
        on_param(key, std::move(value));
    }
}

}  // namespace

Result<std::string> multipart_boundary(std::string_view content_type) {
    const auto semi = content_type.find(';');
    if (lower(trim(content_type.substr(0, semi))) != "multipart/form-data") {
        return fail("content type is not multipart/form-data");
    }
    std::optional<std::string> boundary;
    // With no parameters at all the list counts as well formed, and the missing boundary is
    // reported below. If boundary is given twice, the last one wins.
    const bool ok = semi == std::string_view::npos ||
                    each_parameter(content_type.substr(semi), [&](const std::string& key, std::string value) {
                        if (key == "boundary") boundary = std::move(value);
                    });
    if (!ok) return fail("malformed multipart/form-data parameters");
    if (!boundary) return fail("multipart/form-data without a boundary");
    // RFC 2046: 1 to 70 characters from a small set, not ending in a space.
    if (boundary->empty() || boundary->size() > 70 || boundary->back() == ' ') {
        return fail("multipart boundary must be 1 to 70 characters");
    }
    for (unsigned char c : *boundary) {
        if (!(std::isalnum(c) || std::string_view("'()+_,-./:=? ").find(static_cast<char>(c)) != std::string_view::npos)) {
            return fail("multipart boundary has a character it may not have");
        }
    }
    return *boundary;
}

// The delimiter includes the line break before the dashes. Starting pending_ with a line break
// lets a body that opens directly with its first boundary match the same delimiter as later ones.
MultipartReader::MultipartReader(std::string boundary, MultipartSink& sink)
    : delimiter_("\r\n--" + boundary), sink_(sink), pending_("\r\n") {}

// Keeps the error, so that later calls to feed and finish repeat it instead of parsing on from a
// broken state.
Status MultipartReader::failure(std::string text) {
    state_ = State::failed;
    error_ = Error(std::move(text));
    return fail(*error_);
}

Status MultipartReader::feed(ByteView chunk) {
    if (state_ == State::failed) return fail(*error_);
    // Whatever follows the closing boundary is ignored.
    if (state_ == State::epilogue) return {};
    pending_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return step();
}

Status MultipartReader::finish() {
    if (state_ == State::failed) return fail(*error_);
    if (state_ != State::epilogue) return failure("multipart body cut off before its closing boundary");
    return {};
}

// Runs until the buffered bytes are used up or too few to decide on. A break leaves only the
// switch, so the loop goes on in the new state; returning success means more input is needed or
// the closing boundary was reached.
Status MultipartReader::step() {
    while (true) {
        switch (state_) {
            case State::delimiter: {
                const auto pos = pending_.find(delimiter_);
                if (pos == std::string::npos) {
                    // Preamble: keep only what could start a delimiter.
                    if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - (delimiter_.size() - 1));
                    return {};
                }
                pending_.erase(0, pos + delimiter_.size());
                state_ = State::after_delimiter;
                break;
            }
            case State::after_delimiter: {
                // Two bytes are needed to tell the closing "--" from the end of an ordinary
                // boundary line.
                if (pending_.size() < 2) return {};
                if (pending_.compare(0, 2, "--") == 0) {
                    pending_.clear();
                    state_ = State::epilogue;
                    return {};
                }
                std::size_t i = 0;
                while (i < pending_.size() && (pending_[i] == ' ' || pending_[i] == '\t')) ++i;
                // Checked before waiting for more input, so endless padding cannot grow the
                // buffer.
                if (i > kMaxBoundaryPadding) return failure("malformed multipart boundary line");
                if (pending_.size() < i + 2) return {};
                if (pending_.compare(i, 2, "\r\n") != 0) return failure("malformed multipart boundary line");
                pending_.erase(0, i + 2);
                header_bytes_ = 0;
                state_ = State::headers;
                break;
            }
            case State::headers: {
                std::size_t block_end = std::string::npos;
                std::size_t skip = 0;
                // The boundary line's own line break is already gone, so a line break right here
                // means an empty header block. The search for a double line break below would miss
                // it and run on into the content.
                if (pending_.size() >= 2 && pending_.compare(0, 2, "\r\n") == 0) {
                    block_end = 0;
                    skip = 2;
                } else {
                    const auto pos = pending_.find("\r\n\r\n");
                    if (pos != std::string::npos) {
                        block_end = pos;
                        skip = 4;
                    }
                }
                if (block_end == std::string::npos) {
                    // Bounds the buffer while the end of the headers has not arrived; the same
                    // check below covers a block that arrives complete in one chunk.
                    if (pending_.size() > kMaxHeaderBlock) return failure("multipart part headers too long");
                    return {};
                }
                if (block_end > kMaxHeaderBlock) return failure("multipart part headers too long");
                // Copied because the erase below shifts the bytes in pending_.
                const std::string block = pending_.substr(0, block_end);
                pending_.erase(0, block_end + skip);
                TV_TRY_STATUS(parse_headers(block));
                state_ = State::content;
                break;
            }
            case State::content: {
                const auto pos = pending_.find(delimiter_);
                if (pos == std::string::npos) {
                    if (pending_.size() >= delimiter_.size()) {
                        // The last bytes may be the start of a delimiter, so one byte less than
                        // its length is held back. With boundary abc the delimiter has 7 bytes: of
                        // 10 pending bytes, 4 go to the sink and 6 stay.
                        const std::size_t safe = pending_.size() - (delimiter_.size() - 1);
                        // The sink gets a view into pending_ that the erase below invalidates, so
                        // it must use or copy the bytes during the call.
                        if (auto s = sink_.part_data(as_bytes(std::string_view(pending_).substr(0, safe))); !s) {
                            return failure(s.error().text());
                        }
                        pending_.erase(0, safe);
                    }
                    return {};
                }
                // An empty part gets no part_data call, only begin_part and end_part.
                if (pos > 0) {
                    if (auto s = sink_.part_data(as_bytes(std::string_view(pending_).substr(0, pos))); !s) {
                        return failure(s.error().text());
                    }
                }
                // The line break before the boundary goes with the delimiter and is not part of
                // the content.
                pending_.erase(0, pos + delimiter_.size());
                if (auto s = sink_.end_part(); !s) return failure(s.error().text());
                state_ = State::after_delimiter;
                break;
            }
            case State::epilogue:
                pending_.clear();
                return {};
            case State::failed:
                return fail(*error_);
        }
    }
}

// The last line has no line break of its own, since the block was cut before the blank line.
// Headers other than the two read here are skipped, but must still have a name and a colon.
Status MultipartReader::parse_headers(std::string_view block) {
    PartHeaders headers;
    bool have_disposition = false;
    while (!block.empty()) {
        const auto eol = block.find("\r\n");
        const std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
        // A line starting with a space or tab would continue the previous header; such folding is
        // refused.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') {
            return failure("malformed multipart part header");
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return failure("malformed multipart part header");
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            const auto semi = value.find(';');
            if (lower(trim(value.substr(0, semi))) != "form-data") {
                return failure("multipart part is not form-data");
            }
            std::optional<std::string> field;
            const bool ok = semi == std::string_view::npos ||
                            each_parameter(value.substr(semi), [&](const std::string& key, std::string v) {
                                if (key == "name") field = std::move(v);
                                if (key == "filename") headers.filename = std::move(v);
                            });
            if (!ok) return failure("malformed multipart Content-Disposition");
            // Only a missing name is refused here; name="" passes on as an empty field name.
            if (!field) return failure("multipart part without a field name");
            headers.name = std::move(*field);
            have_disposition = true;
        } else if (name == "content-type") {
            headers.content_type = std::string(value);
        }
    }
    if (!have_disposition) return failure("multipart part without Content-Disposition");
    // The sink hears of the part only after the whole block has parsed, so it never starts one
    // with malformed headers.
    if (auto s = sink_.begin_part(headers); !s) return failure(s.error().text());
    return {};
}

}  // namespace tv::instance
