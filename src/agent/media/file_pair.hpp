#pragma once
// The two files of a media operation: the input opened for reading, then
// the output created. Both paths are checked before anything is opened, and
// the input before the output exists, so a refused input leaves no file.
#include <string>
#include <utility>

#include "agent/media/buffered_reader.hpp"
#include "agent/media/buffered_writer.hpp"
#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace tv::agent::media {

// Refuses a path holding a NUL byte, which the system would cut short and
// so open another file than the one named.
Status check_path(const std::string& path);

// Opens a regular file for reading; a folder, FIFO or device is refused.
Result<UniqueFd> open_input(const std::string& path);

// Creates (or truncates) the output, mode 0600 whether new or existing.
// Refuses when it names the same file as `input`: truncating it would
// destroy the data before it is read.
Result<UniqueFd> create_output(const std::string& path, const UniqueFd& input);

// Closes a written file and reports what only close may tell (a written
// file's last error can surface there).
Status close_output(UniqueFd& output);

struct FilePair {
    UniqueFd input;
    UniqueFd output;
};

// check_path on both, open_input, then create_output.
Result<FilePair> open_file_pair(const std::string& input_path, const std::string& output_path);

// Opens the pair, runs `body(reader, writer)` between its files, then
// flushes and closes the output; gives what the body gave.
template <class Body>
auto stream_file_pair(const std::string& input_path, const std::string& output_path, Body&& body)
    -> decltype(body(std::declval<BufferedReader&>(), std::declval<BufferedWriter&>())) {
    TV_TRY(files, open_file_pair(input_path, output_path));
    decltype(body(std::declval<BufferedReader&>(), std::declval<BufferedWriter&>())) result;
    {
        BufferedReader reader(files->input.get());
        BufferedWriter writer(files->output.get());
        result = body(reader, writer);
        if (!result) return result;
        TV_TRY_STATUS(writer.flush());
    }
    TV_TRY_STATUS(close_output(files->output));
    return result;
}

}  // namespace tv::agent::media
