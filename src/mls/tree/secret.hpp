#pragma once
// Secret bytes that are wiped when replaced or destroyed, so that a secret
// held in a struct or a local cannot outlive its use on an error path.
#include <utility>

#include "common/bytes.hpp"

namespace tv::mls {

class Secret {
public:
    Secret() = default;
    explicit Secret(Bytes b) : b_(std::move(b)) {}
    explicit Secret(ByteView v) : b_(v.begin(), v.end()) {}
    Secret(Secret&& o) noexcept : b_(std::move(o.b_)) { o.b_.clear(); }
    Secret& operator=(Secret&& o) noexcept {
        if (this != &o) {
            clear();
            b_ = std::move(o.b_);
            o.b_.clear();
        }
        return *this;
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { clear(); }

    ByteView view() const { return b_; }
    operator ByteView() const { return b_; }  // NOLINT(implicit): passes straight to crypto calls
    bool empty() const { return b_.empty(); }
    std::size_t size() const { return b_.size(); }
    void clear() {
        secure_wipe(b_);
        b_.clear();
    }

private:
    Bytes b_;
};

}  // namespace tv::mls
