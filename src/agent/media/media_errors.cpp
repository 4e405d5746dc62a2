/*
 * Builds the media errors by putting a prefix before a sentinel or free text; errno values go
 * through media_io, so they carry the same prefix as its other messages.
 */
#include "agent/media/media_errors.hpp"

namespace tv::agent::media {

Error media_crypto(const Sentinel& what) { return Error::prefixed(kMediaCryptoPrefix, Error(what)); }
Error media_crypto(std::string what) { return Error::prefixed(kMediaCryptoPrefix, Error(std::move(what))); }
Error media_io(std::string what) { return Error::prefixed(kMediaIoPrefix, Error(std::move(what))); }
Error media_io_errno(int err) { return media_io(errno_text(err)); }

}  // namespace tv::agent::media
