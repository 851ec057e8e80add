#pragma once

// The escape-sequence processor: a DEC/ANSI state machine with UTF-8
// decoding that drives a Terminal. Its state persists between calls, so a
// sequence or a character split across two output chunks is handled as if
// it had arrived in one piece. Broken UTF-8 shows as core's decoder
// replaces it (core/utf8.h). Runs of printable ASCII go to the terminal
// in one call (the fast path of plain output).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::terminal {

class Terminal;

class Parser
{
public:
    void advance(Terminal& terminal, std::string_view bytes);

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        OscString,
        OscEscape,    // ESC seen inside an OSC string
        IgnoreString, // DCS, SOS, PM, APC: consumed until ST
        IgnoreEscape,
    };

    void advance_escape(Terminal& terminal, std::uint8_t byte);
    void advance_csi(Terminal& terminal, std::uint8_t byte);
    // Decodes the character at `p` (after the bytes held back, if any),
    // shows it, and returns the byte after it.
    const std::uint8_t* advance_utf8(Terminal& terminal, const std::uint8_t* p, const std::uint8_t* end);
    void execute(Terminal& terminal, std::uint8_t byte);
    void begin_sequence();
    bool handle_control_inside_sequence(Terminal& terminal, std::uint8_t b);
    void finish_param();
    void dispatch_csi(Terminal& terminal, char final_byte);
    void dispatch_osc(Terminal& terminal, std::string_view terminator);

    static constexpr std::size_t kMaxParams = 32;
    static constexpr std::size_t kMaxOsc = 1 << 20;

    State m_state = State::Ground;
    std::string m_intermediates;
    std::array<std::uint32_t, kMaxParams> m_params{};
    std::array<bool, kMaxParams> m_colon_before{};
    std::size_t m_param_count = 0;
    std::uint32_t m_current = 0;
    bool m_has_current = false;
    bool m_next_is_colon = false;
    std::string m_osc;
    bool m_osc_overflow = false;
    // The valid start of a character that the last chunk cut short.
    std::array<char, 3> m_utf8_start{};
    std::uint8_t m_utf8_held = 0;
};

} // namespace quorvex::terminal
