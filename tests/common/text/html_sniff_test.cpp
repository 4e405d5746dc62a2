// The HTML encoding sniffer: the order of its sources, and the prescan's
// steps where real pages trip simpler scanners.
#include <gtest/gtest.h>

#include "common/text/html_sniff.hpp"

namespace tv::text {
namespace {

using std::string_literals::operator""s;

// The cases fix which declaration wins when several are present and what must not count as one. In
// "<!-->" the closing dashes are also the opening ones, so a search for the end that starts after
// "<!--" would miss it and hide the meta. A declared UTF-16 turns into UTF-8 because a tag
// readable as ASCII cannot stand in UTF-16 text.
TEST(HtmlPrescan, DeclarationsItFinds) {
    struct Case {
        const char* what;
        // A std::string, since the UTF-16 cases hold zero bytes at which a plain C string would
        // end.
        std::string html;
        // Empty means the prescan found nothing usable, which is different from finding the
        // default encoding.
        std::optional<Encoding> expected;
    } cases[] = {
        {"plain charset", "<meta charset=shift_jis>", Encoding::Shift_JIS},
        {"upper-case tag, name and label", "<META CHARSET=\"WINDOWS-1251\">", Encoding::windows_1251},
        {"single quotes and spaces", "<meta  charset = 'koi8-r' >", Encoding::KOI8_R},
        {"slash before the attribute", "<meta/charset=big5>", Encoding::Big5},
        {"http-equiv with content", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\">",
         Encoding::ISO_8859_2},
        {"content before http-equiv", "<meta content='text/html;charset=euc-kr' http-equiv=content-type>",
         Encoding::EUC_KR},
        {"content without http-equiv is no declaration", "<meta content=\"text/html; charset=iso-8859-2\">",
         std::nullopt},
        {"http-equiv naming something else", "<meta http-equiv=refresh content=\"0;charset=big5\">", std::nullopt},
        {"attribute without a value before charset", "<meta itemprop charset=gbk>", Encoding::GBK},
        {"charset without a value, then a real one", "<meta charset><meta charset=euc-jp>", Encoding::EUC_JP},
        {"unknown label, then a real one", "<meta charset=klingon><meta charset=euc-jp>", Encoding::EUC_JP},
        {"a failed charset keeps content from counting",
         "<meta charset=klingon content=\"text/html;charset=big5\" http-equiv=content-type><p>", std::nullopt},
        {"the first of a repeated attribute counts", "<meta charset=koi8-r charset=utf-8>", Encoding::KOI8_R},
        {"UTF-16 declared means UTF-8", "<meta charset=utf-16le>", Encoding::UTF_8},
        {"UTF-16 in content means UTF-8", "<meta http-equiv=content-type content='text/html; charset=utf-16'>",
         Encoding::UTF_8},
        {"x-user-defined means windows-1252", "<meta charset=x-user-defined>", Encoding::windows_1252},
        {"comment hides a meta", "<!-- <meta charset=shift_jis> --><meta charset=euc-kr>", Encoding::EUC_KR},
        {"the shortest comment", "<!--><meta charset=big5>", Encoding::Big5},
        {"comment ending with more dashes", "<!-- x ---><meta charset=big5>", Encoding::Big5},
        {"attribute values of other tags are skipped", "<a title=\"<meta charset=big5>\"><meta charset=gbk>",
         Encoding::GBK},
        {"end tags are skipped", "</meta charset=big5><meta charset=gbk>", Encoding::GBK},
        {"doctype and processing instructions are skipped", "<!DOCTYPE html><?php x ?><meta charset=euc-jp>",
         Encoding::EUC_JP},
        {"metadata is not meta", "<metadata charset=big5><meta charset=gbk>", Encoding::GBK},
        {"cut off inside the meta", "<meta charset=\"big5", std::nullopt},
        {"cut off inside a comment", "<!-- <meta charset=big5>", std::nullopt},
        {"nothing at all", "<html><head><title>x</title></head>", std::nullopt},
        {"XML declaration when nothing else", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><html>",
         Encoding::windows_1251},
        {"XML declaration naming UTF-16", "<?xml version='1.0' encoding='utf-16'?>", Encoding::UTF_8},
        {"XML declaration with a blank in the label", "<?xml encoding=\"utf 8\"?>", std::nullopt},
        {"a meta beats the XML declaration", "<?xml encoding=\"windows-1251\"?><meta charset=koi8-u>",
         Encoding::KOI8_U},
        {"UTF-16LE '<?x'", "<\0?\0x\0m\0l\0"s, Encoding::UTF_16LE},
        {"UTF-16BE '<?x'", "\0<\0?\0x\0m\0l"s, Encoding::UTF_16BE},
    };
    for (const auto& c : cases) EXPECT_EQ(prescan(c.html), c.expected) << c.what;
}

// Tests the content attribute's value by itself, without a tag around it. The search must go on
// after a "charset" that no equals sign follows: in "charsetx; charset=koi8-r" the first hit is
// passed over and the second gives KOI8-R. An unquoted label ends at a semicolon or a blank, while
// a quote that is never closed gives no encoding at all.
TEST(HtmlPrescan, CharsetInMetaContent) {
    struct Case {
        const char* content;
        std::optional<Encoding> expected;
    } cases[] = {
        {"text/html; charset=utf-8", Encoding::UTF_8},
        {"text/html;CHARSET = 'big5'", Encoding::Big5},
        {"text/html; charset=\"gbk\"; x=y", Encoding::GBK},
        {"charsetx; charset=koi8-r", Encoding::KOI8_R},
        {"charset=koi8-r;foo", Encoding::KOI8_R},
        {"charset=koi8-r foo", Encoding::KOI8_R},
        {"charset=\"gbk", std::nullopt},
        {"charset=", std::nullopt},
        {"charset", std::nullopt},
        {"text/html", std::nullopt},
        {"charset=klingon", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_from_meta_content(c.content), c.expected) << c.content;
}

// The order is byte order mark, transport label, prescan, valid non-ASCII UTF-8, then
// windows-1252. Most cases offer a lower source as well, so swapping two steps changes a result.
// The last three pin the window of 1024 bytes: after 1022 letters only E2 82 of the euro sign
// fits, and that cut character must still count as valid UTF-8, whereas anything starting at
// offset 1024 has no effect.
TEST(HtmlSniff, SourcesInOrder) {
    const std::string meta_koi8 = "<meta charset=koi8-r>";
    // Has no declaration, so alone it can only be recognised by its content; behind meta_koi8 it
    // shows that a declaration is stronger than that guess.
    const std::string utf8_text = "<p>caf\xC3\xA9</p>";
    struct Case {
        const char* what;
        std::string bytes;
        // Empty stands for no transport label; a label that is not known is treated the same way
        // and the next source decides.
        std::string transport;
        Encoding expected;
        // Checked besides the encoding because different sources can give the same one: the
        // transport label iso-8859-1 means windows-1252, which is also the default, and only the
        // source tells them apart.
        SniffSource source;
    } cases[] = {
        {"BOM beats everything", "\xEF\xBB\xBF" + meta_koi8, "big5", Encoding::UTF_8, SniffSource::ByteOrderMark},
        {"UTF-16BE BOM", "\xFE\xFF\x00<", "", Encoding::UTF_16BE, SniffSource::ByteOrderMark},
        {"transport beats meta", meta_koi8, "iso-8859-1", Encoding::windows_1252, SniffSource::Transport},
        {"transport label trimmed, any case", meta_koi8, " Shift_JIS ", Encoding::Shift_JIS, SniffSource::Transport},
        {"unknown transport label is passed over", meta_koi8, "klingon", Encoding::KOI8_R, SniffSource::Prescan},
        {"UTF-16 from transport stays UTF-16", "<\0p\0"s, "utf-16", Encoding::UTF_16LE, SniffSource::Transport},
        {"meta beats the UTF-8 guess", meta_koi8 + utf8_text, "", Encoding::KOI8_R, SniffSource::Prescan},
        {"valid non-ASCII UTF-8", utf8_text, "", Encoding::UTF_8, SniffSource::Utf8Content},
        {"invalid UTF-8", "<p>caf\xE9</p>", "", Encoding::windows_1252, SniffSource::Default},
        {"ASCII only", "<p>cafe</p>", "", Encoding::windows_1252, SniffSource::Default},
        {"empty", "", "", Encoding::windows_1252, SniffSource::Default},
        {"UTF-8 cut by the window's end", std::string(1022, 'a') + "\xE2\x82\xAC", "", Encoding::UTF_8,
         SniffSource::Utf8Content},
        {"non-ASCII only after the window", std::string(1024, 'a') + "\xC3\xA9", "", Encoding::windows_1252,
         SniffSource::Default},
        {"a meta after the window is not seen", std::string(1024, ' ') + meta_koi8, "", Encoding::windows_1252,
         SniffSource::Default},
    };
    // Both fields are checked with EXPECT, so one wrong case still lets the rest of the table run.
    for (const auto& c : cases) {
        const Sniffed s = sniff_html_encoding(c.bytes, c.transport);
        EXPECT_EQ(s.encoding, c.expected) << c.what;
        EXPECT_EQ(s.source, c.source) << c.what;
    }
}

}  // namespace
}  // namespace tv::text
