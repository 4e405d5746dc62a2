/*
 * Checks the mapping between store keys and file names in both directions. One test pins the names
 * of chosen keys, the next expects a key or nothing from given names, and the last sends keys
 * through both functions. No file is touched.
 */
#include <gtest/gtest.h>

#include "host/features/storage/kv/file_name.hpp"

namespace {

using tv::host::kv::file_name;
using tv::host::kv::key_for_file;

TEST(KvFileName, KeysMapToHexNamesAndLongKeysToDigests) {
    struct Case {
        std::string key;
        std::string name;
    };
    // 90 bytes is the longest key here with a hex name: 180 digits plus .val make 184 characters.
    // One byte more and the name is h_ and a digest.
    const std::string key90(90, 'k');
    std::string hex90;
    for (int i = 0; i < 90; ++i) hex90 += "6b";
    const Case cases[] = {
        {"theme", "7468656d65.val"},
        {"", ".val"},
        {std::string("\x00\xff\x10", 3), "00ff10.val"},
        {"ü", "c3bc.val"},
        {key90, hex90 + ".val"},
        {std::string(91, 'a'), "h_9b9fe7f0a48c2b9aeb70fa0828c10780a1597e18f671eb284e0fb2e11c9a7ba8.val"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_name(c.key), c.name) << "key of " << c.key.size() << " bytes";
    }
    EXPECT_EQ(file_name(key90).size(), 184u);
}

TEST(KvFileName, OnlyDecodableHexNamesYieldKeys) {
    struct Case {
        const char* name;
        // nullopt means no key at all, unlike "", the key that .val stands for.
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"7468656d65.val", "theme"},
        {"7468656D65.val", "theme"},  // upper-case digits decode too
        {".val", ""},
        {"00ff.val", std::string("\x00\xff", 2)},
        {"746.val", std::nullopt},      // odd length
        {"zz.val", std::nullopt},       // not hex
        {"h_00.val", std::nullopt},     // hashed name
        {"h_.val", std::nullopt},
        {"7468.txt", std::nullopt},     // wrong suffix
        {"7468.val.part", std::nullopt},
        {".tmp-1234567", std::nullopt}, // leftover temporary file
        {"7468.VAL", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_for_file(c.name), c.key) << c.name;
    }
}

TEST(KvFileName, EveryShortKeyRoundTrips) {
    std::string all_bytes;
    // Steps of three from -40 to 227 wrap to 90 distinct byte values, both low and high.
    for (int b = 0; b < 90; ++b) all_bytes.push_back(static_cast<char>(b * 3 - 40));
    for (const std::string& key : {std::string(), std::string("a"), all_bytes, std::string(90, '\xff')}) {
        EXPECT_EQ(key_for_file(file_name(key)), key);
    }
}

}  // namespace
