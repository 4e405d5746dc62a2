#pragma once
// The bench's modes; each returns the process exit status.
#include <string>
#include <vector>

namespace tv::bench {

int bench_kv(int pairs);
// `key_counts`: the sizes of the starting state, in signature keys held.
int bench_mls(const std::string& agent, int runs, const std::vector<int>& key_counts);
// `messages` waiting for one account, processed in a row, `rounds` times.
int bench_catchup(const std::string& agent, int messages, int rounds, int extra_groups);

}  // namespace tv::bench
