/*
 * Builds the JSON object that the page receives for an update check, with notes_url spelled
 * "notesUrl".
 */
#include "host/features/update/update_info.hpp"

namespace tv::host::update {

nlohmann::json to_json(const UpdateInfo& info) {
    return {{"configured", info.configured},
            {"available", info.available},
            {"version", info.version},
            {"current", info.current},
            {"notesUrl", info.notes_url}};
}

}  // namespace tv::host::update
