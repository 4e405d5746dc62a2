/*
 * Declares one converter per record form; each returns a new JSON value and leaves its record
 * unchanged. The two file forms also take the base that their URLs start with, since the stored
 * record holds just the id.
 */
#pragma once
// The JSON forms of the records, as API.md describes them.
#include <nlohmann/json.hpp>

#include "instance/storage/records.hpp"

namespace tv::instance {

nlohmann::json user_json(const User& u);
nlohmann::json device_json(const Device& d);
nlohmann::json count_json(const KeyPackageCount& c);
nlohmann::json request_json(const Request& r);
nlohmann::json conversation_json(const Conversation& c);
nlohmann::json lease_json(const Lease& l);
nlohmann::json entry_json(const Entry& e);
nlohmann::json media_upload_json(const StoredFile& f, const std::string& base, std::int64_t expires,
                                 const std::string& signature);
nlohmann::json vault_file_json(const StoredFile& f, const std::string& base);

}  // namespace tv::instance
