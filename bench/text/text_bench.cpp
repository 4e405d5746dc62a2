// Decoding speed of our WHATWG decoders on 3 MiB pages.
//
//   text_bench make <windows-1252|shift_jis|gb18030> <out file> [MiB]
//       writes a page: HTML markup around runs of text, Latin text with
//       accented letters for windows-1252, two-byte characters for the
//       others (a few four-byte ones for gb18030);
//   text_bench decode <label> <file>
//       decodes it repeatedly and prints MB/s by CPU time (best of five
//       rounds of at least 0.3 s each; on a shared machine wall time
//       mostly measures the scheduler) and an FNV-1a hash of the UTF-8
//       output, so the baseline's output can be checked to be the same.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "common/text/decode.hpp"
#include "common/text/encoding.hpp"

namespace {

using tv::text::Encoding;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Whether the two bytes decode to one character (no U+FFFD).
bool decodes(Encoding e, const std::string& bytes) {
    const std::string out = tv::text::decode_without_bom(e, bytes);
    return out.find("\xEF\xBF\xBD") == std::string::npos && !out.empty();
}

std::string make_page(const std::string& label, std::size_t size) {
    const auto e = tv::text::encoding_for_label(label);
    if (!e) return {};
    std::mt19937 rng(42);
    std::vector<std::string> chars;  // the text's alphabet
    if (*e == Encoding::windows_1252) {
        for (char c = 'a'; c <= 'z'; ++c) chars.emplace_back(1, c);
        for (int rep = 0; rep < 3; ++rep) chars.emplace_back(" ");
        for (int b : {0xE0, 0xE9, 0xE8, 0xEA, 0xFC, 0xF6, 0xE4, 0xDF, 0xE7}) chars.emplace_back(1, static_cast<char>(b));
    } else {
        const bool sjis = *e == Encoding::Shift_JIS;
        for (int lead = sjis ? 0x88 : 0xB0; lead <= (sjis ? 0x9F : 0xF7); ++lead) {
            for (int trail = sjis ? 0x40 : 0xA1; trail <= 0xFC; ++trail) {
                std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
                if (decodes(*e, pair)) chars.push_back(pair);
            }
        }
        if (*e == Encoding::gb18030) {
            for (int k = 0; k < 40; ++k) chars.push_back("\x95\x32\x82\x36");  // four bytes, U+2070E
        }
    }
    std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
    std::string page = "<!doctype html><html><head><title>bench</title></head><body>\n";
    while (page.size() < size) {
        page += "<p class=\"text\"><a href=\"/item/" + std::to_string(page.size()) + "\">";
        for (int i = 0; i < 60; ++i) page += chars[pick(rng)];
        page += "</a></p>\n";
    }
    page.resize(size);
    return page;
}

std::uint32_t fnv1a(const std::string& s) {
    std::uint32_t h = 0x811c9dc5u;
    for (unsigned char c : s) h = (h ^ c) * 0x01000193u;
    return h;
}

int decode_bench(const std::string& label, const std::string& bytes) {
    const auto e = tv::text::encoding_for_label(label);
    if (!e) {
        std::cerr << "unknown label " << label << "\n";
        return 2;
    }
    auto cpu_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int iterations = 0;
        const double start = cpu_seconds();
        double now = start;
        do {
            const std::string out = tv::text::decode_without_bom(*e, bytes);
            if (out.empty()) return 1;  // keeps the work from being optimised away
            ++iterations;
            now = cpu_seconds();
        } while (now - start < 0.3);
        best = std::min(best, (now - start) / iterations);
    }
    const std::uint32_t hash = fnv1a(tv::text::decode_without_bom(*e, bytes));
    std::printf("%.1f MB/s fnv %08x\n", static_cast<double>(bytes.size()) / best / 1e6, hash);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc >= 4) {
        const std::size_t mib = argc > 4 ? std::stoul(argv[4]) : 3;
        const std::string page = make_page(argv[2], mib << 20);
        if (page.empty()) return 2;
        std::ofstream(argv[3], std::ios::binary) << page;
        return 0;
    }
    if (mode == "decode" && argc == 4) return decode_bench(argv[2], read_file(argv[3]));
    std::cerr << "usage: text_bench make <label> <out> [MiB] | text_bench decode <label> <file>\n";
    return 2;
}
