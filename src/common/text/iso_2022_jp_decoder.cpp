// The ISO-2022-JP decoder: a state machine switched by escape sequences
// (ASCII, Roman, katakana, and JIS X 0208 as leading and trailing bytes).
// Two escape sequences in a row with nothing between them are an error, so
// that escapes cannot hide text.
#include "common/text/decoders.hpp"
#include "common/text/tables.hpp"

namespace tv::text::detail {

namespace {
// The first four are the states text is decoded in, and only they are ever stored in output_state.
// EscapeStart means 0x1B has been read; Escape means the byte after it has been read too.
enum class State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
}

// Takes one byte per turn, with b set to 0 at the end of input, so the cases test `end` as well.
// Input that stops inside a character or an escape reports an error and falls back to a text
// state, which returns on a later turn.
void iso_2022_jp(const std::uint8_t* in, std::size_t n, Out& out) {
    State state = State::Ascii;
    State output_state = State::Ascii;
    std::uint8_t lead = 0;
    // True from a completed escape until the next byte is handled as text. The 0x1B branches leave
    // it alone, so it survives until the following escape is checked.
    bool output = false;
    std::size_t i = 0;
    for (;;) {
        const bool end = i == n;
        const std::uint8_t b = end ? 0 : in[i++];
        switch (state) {
            case State::Ascii:
            case State::Roman:
                if (end) return;
                if (b == 0x1B) {
                    state = State::EscapeStart;
                    continue;
                }
                output = false;
                if (b > 0x7F || b == 0x0E || b == 0x0F) {
                    out.error();
                } else if (state == State::Roman && b == 0x5C) {
                    out.code_point(0x00A5);
                } else if (state == State::Roman && b == 0x7E) {
                    out.code_point(0x203E);
                } else {
                    out.byte(b);
                }
                continue;
            case State::Katakana:
                if (end) return;
                if (b == 0x1B) {
                    state = State::EscapeStart;
                    continue;
                }
                output = false;
                if (b >= 0x21 && b <= 0x5F) {
                    // Maps 0x21 to U+FF61 and 0x5F to U+FF9F.
                    out.code_point(0xFF61 - 0x21 + b);
                } else {
                    out.error();
                }
                continue;
            case State::LeadByte:
                if (end) return;
                if (b == 0x1B) {
                    state = State::EscapeStart;
                    continue;
                }
                output = false;
                if (b >= 0x21 && b <= 0x7E) {
                    lead = b;
                    state = State::TrailByte;
                } else {
                    out.error();
                }
                continue;
            case State::TrailByte: {
                // The waiting lead byte is given up with one error, yet the escape itself is still
                // followed.
                if (!end && b == 0x1B) {
                    state = State::EscapeStart;
                    out.error();
                    continue;
                }
                // Set before the checks because good and bad pairs alike go on to a new lead byte.
                // A bad trail byte is consumed, not read again.
                state = State::LeadByte;
                if (end || b < 0x21 || b > 0x7E) {
                    out.error();
                    continue;
                }
                // Rows hold 94 cells: lead 0x30 with trail 0x21 gives 15 * 94 + 0 = 1410.
                const std::uint32_t pointer = (static_cast<std::uint32_t>(lead) - 0x21) * 94 + b - 0x21;
                const std::uint32_t cp = index_code_point(tables::kJis0208, tables::kJis0208Size, pointer);
                if (cp == 0) {
                    out.error();
                } else {
                    out.code_point(cp);
                }
                continue;
            }
            case State::EscapeStart:
                if (!end && (b == 0x24 || b == 0x28)) {
                    // No character is pending here, so lead is free to carry the first escape byte
                    // into the Escape state.
                    lead = b;
                    state = State::Escape;
                    continue;
                }
                // Only 0x1B is lost; the byte after it is decoded again in the last selected set.
                if (!end) --i;  // restore
                output = false;
                state = output_state;
                out.error();
                continue;
            case State::Escape: {
                const std::uint8_t leading = lead;
                lead = 0;
                bool found = true;
                State next = State::Ascii;
                if (!end && leading == 0x28 && b == 0x42) {
                    next = State::Ascii;
                } else if (!end && leading == 0x28 && b == 0x4A) {
                    next = State::Roman;
                } else if (!end && leading == 0x28 && b == 0x49) {
                    next = State::Katakana;
                } else if (!end && leading == 0x24 && (b == 0x40 || b == 0x42)) {
                    next = State::LeadByte;
                } else {
                    found = false;
                }
                if (found) {
                    state = output_state = next;
                    const bool was_output = output;
                    output = true;
                    // The switch has already been made, so 1B 28 42 1B 28 4A reports one error and
                    // still ends in Roman.
                    if (was_output) out.error();
                    continue;
                }
                // At the end only the leading byte was read after 0x1B, otherwise two were. In
                // ASCII, 1B 28 58 gives one error, then "(X" as text.
                i -= end ? 1 : 2;  // restore the leading byte (and this one)
                output = false;
                state = output_state;
                out.error();
                continue;
            }
        }
    }
}

}  // namespace tv::text::detail
