// The page reader: web pages read on the page's behalf.
#include "host/app/bind.hpp"
#include "host/app/bound/features.hpp"
#include "host/features/reader/page_fetch.hpp"

namespace tv::host::features {

std::vector<BoundMethod> reader_methods() {
    return {
        bound("FetchPage", &App::page_reader, &reader::PageReader::fetch),
    };
}

}  // namespace tv::host::features
