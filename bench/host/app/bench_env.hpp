#pragma once
// What the bench needs to know about where it runs.
#include <string>

namespace tv::bench {

// The bench writes files in the user's config folder and creates the
// keystore's sealing key in the Secret Service, so it runs only inside the
// throw-away session of tests/rig/session (which marks itself in the
// environment). False, with a message on stderr, elsewhere.
bool inside_test_session();

// Name of the file system that holds `path` ("ext4", "tmpfs", …), so a
// reader knows whether a flush reaches a disk.
std::string file_system_name(const std::string& path);

}  // namespace tv::bench
