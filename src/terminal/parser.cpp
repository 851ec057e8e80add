/*
 * Turns a stream of output bytes into calls on a Terminal. advance() is the driver: in Ground it
 * passes on runs of ASCII and decoded characters, and in the other states it feeds one byte at a
 * time to the code for that state. The handlers gather intermediates, parameters and string text
 * in members until a final byte or terminator dispatches them. Those members outlive a call, so
 * begin_sequence() has to clear the sequence ones whenever a new sequence opens.
 */
#include "terminal/parser.h"

#include "core/utf8.h"
#include "terminal/terminal.h"

#include <algorithm>
#include <span>

namespace quorvex::terminal {

namespace {

// The clamp after each digit keeps the product in range: 99999 * 10 + 9 is 999999, far below the
// 32-bit limit, so a long run of digits cannot overflow.
constexpr std::uint32_t kMaxParamValue = 99999;

bool is_printable_ascii(std::uint8_t b)
{
    return b >= 0x20 && b < 0x7F;
}

} // namespace

void Parser::advance(Terminal& terminal, std::string_view bytes)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (m_state == State::Ground) {
            // Held bytes go first even when the next byte is ASCII: the decoder must settle the
            // unfinished character before that byte is handled.
            if (m_utf8_held > 0 || *p >= 0x80) {
                p = advance_utf8(terminal, p, end);
                continue;
            }
            // Fast path: a run of printable ASCII.
            const auto* run = p;
            while (p < end && is_printable_ascii(*p))
                ++p;
            if (p > run) {
                terminal.handle_ascii(reinterpret_cast<const char*>(run), std::size_t(p - run));
                continue;
            }
        }
        const std::uint8_t b = *p++;
        switch (m_state) {
        case State::Ground:
            if (b == 0x1B) {
                m_state = State::Escape;
                begin_sequence();
            } else if (b < 0x20)
                execute(terminal, b);
            // 0x7F (DEL) is ignored
            break;
        case State::Escape:
        case State::EscapeIntermediate:
            advance_escape(terminal, b);
            break;
        case State::CsiEntry:
        case State::CsiParam:
        case State::CsiIntermediate:
        case State::CsiIgnore:
            advance_csi(terminal, b);
            break;
        case State::OscString:
            if (b == 0x07) {
                dispatch_osc(terminal, "\a");
                m_state = State::Ground;
            } else if (b == 0x1B) {
                m_state = State::OscEscape;
            } else if (b == 0x18 || b == 0x1A) {
                // CAN and SUB abandon the string undispatched; the next OSC clears what was
                // gathered.
                m_state = State::Ground;
            } else if (m_osc.size() < kMaxOsc) {
                m_osc.push_back(char(b));
            } else {
                // The rest of an overlong string is still consumed, so it does not spill onto the
                // screen; dispatch_osc() then drops the string as a whole.
                m_osc_overflow = true;
            }
            break;
        case State::OscEscape:
            // ESC \ ends the string; ESC followed by anything else ends it too
            // and starts a new escape sequence with that byte.
            dispatch_osc(terminal, "\x1b\\");
            if (b == '\\') {
                m_state = State::Ground;
                break;
            }
            // The state is set before the byte is handed on because advance_escape() lets '[' or
            // ']' open a sequence only in State::Escape.
            m_state = State::Escape;
            begin_sequence();
            advance_escape(terminal, b);
            break;
        case State::IgnoreString:
            // BEL does not end these strings; ESC, CAN and SUB are what leaves the state.
            if (b == 0x1B)
                m_state = State::IgnoreEscape;
            else if (b == 0x18 || b == 0x1A)
                m_state = State::Ground;
            break;
        case State::IgnoreEscape:
            if (b == '\\') {
                m_state = State::Ground;
                break;
            }
            m_state = State::Escape;
            begin_sequence();
            advance_escape(terminal, b);
            break;
        }
    }
}

void Parser::begin_sequence()
{
    m_intermediates.clear();
    m_param_count = 0;
    m_current = 0;
    m_has_current = false;
    m_next_is_colon = false;
}

void Parser::execute(Terminal& terminal, std::uint8_t byte)
{
    terminal.handle_control(byte);
}

// The result counts from p, so bytes held from the last chunk are subtracted: with E4 BD held and
// A0 arriving, the character is three bytes long and the call returns p + 1.
const std::uint8_t* Parser::advance_utf8(Terminal& terminal, const std::uint8_t* p, const std::uint8_t* end)
{
    const auto available = std::size_t(end - p);
    std::string_view bytes(reinterpret_cast<const char*>(p), available);
    const std::size_t held = m_utf8_held;
    std::array<char, 4> joined;
    if (held > 0) {
        // The held bytes are a valid start: what follows completes it or
        // breaks it, and the decoder reads no further than that.
        const std::size_t taken = std::min(joined.size() - held, available);
        std::copy_n(m_utf8_start.begin(), held, joined.begin());
        std::copy_n(bytes.begin(), taken, joined.begin() + held);
        bytes = std::string_view(joined.data(), held + taken);
    }
    const Utf8Char c = decode_utf8(bytes, 0);
    if (c.incomplete) {
        // The chunk ends inside the character: hold it for the next one.
        std::copy_n(bytes.begin(), bytes.size(), m_utf8_start.begin());
        // An unfinished character has at most three bytes, so it fits m_utf8_start. If some were
        // held already, the view is the joined one and contains them too.
        m_utf8_held = std::uint8_t(bytes.size());
        return end;
    }
    m_utf8_held = 0;
    // C1 controls in UTF-8 form are ignored.
    if (c.code_point < 0x80 || c.code_point >= 0xA0)
        terminal.handle_print(c.code_point);
    // A broken sequence may end with the held bytes: then nothing of this chunk is taken.
    return p + (c.length - held);
}

// CAN and SUB abort a sequence, ESC starts a new one, and other C0 controls
// run in the middle of a sequence without ending it.
bool Parser::handle_control_inside_sequence(Terminal& terminal, std::uint8_t b)
{
    if (b == 0x18 || b == 0x1A) {
        m_state = State::Ground;
        return true;
    }
    if (b == 0x1B) {
        begin_sequence();
        m_state = State::Escape;
        return true;
    }
    if (b < 0x20) {
        execute(terminal, b);
        return true;
    }
    return false;
}

void Parser::advance_escape(Terminal& terminal, std::uint8_t b)
{
    if (handle_control_inside_sequence(terminal, b))
        return;
    if (b >= 0x20 && b <= 0x2F) {
        m_intermediates.push_back(char(b));
        m_state = State::EscapeIntermediate;
        return;
    }
    // After an intermediate these bytes are plain final bytes: ESC ( [ goes to handle_esc() and
    // opens no CSI.
    if (m_state == State::Escape) {
        switch (b) {
        case '[':
            begin_sequence();
            m_state = State::CsiEntry;
            return;
        case ']':
            m_osc.clear();
            m_osc_overflow = false;
            m_state = State::OscString;
            return;
        case 'P':
        case 'X':
        case '^':
        case '_':
            m_state = State::IgnoreString;
            return;
        default:
            break;
        }
    }
    if (b >= 0x30 && b <= 0x7E)
        terminal.handle_esc(m_intermediates, char(b));
    m_state = State::Ground;
}

void Parser::finish_param()
{
    // Parameters past kMaxParams are dropped while the sequence itself still runs with the first
    // 32. For 38:5:9 the stored colon flags are false, true, true: each tells which separator came
    // before its value.
    if (m_param_count < kMaxParams) {
        m_params[m_param_count] = m_current;
        m_colon_before[m_param_count] = m_next_is_colon;
        ++m_param_count;
    }
    m_current = 0;
    m_has_current = false;
}

void Parser::advance_csi(Terminal& terminal, std::uint8_t b)
{
    if (handle_control_inside_sequence(terminal, b))
        return;
    if (b == 0x7F)
        return;
    // A malformed sequence is consumed up to its final byte so that its remains are not printed.
    if (m_state == State::CsiIgnore) {
        if (b >= 0x40 && b <= 0x7E)
            m_state = State::Ground;
        return;
    }
    if (b >= '0' && b <= '9') {
        if (m_state == State::CsiIntermediate) {
            m_state = State::CsiIgnore;
            return;
        }
        m_current = std::min<std::uint32_t>(m_current * 10 + (b - '0'), kMaxParamValue);
        m_has_current = true;
        m_state = State::CsiParam;
        return;
    }
    if (b == ';' || b == ':') {
        if (m_state == State::CsiIntermediate) {
            m_state = State::CsiIgnore;
            return;
        }
        // An empty position counts as zero: 1;;5 stores 1, 0, 5.
        finish_param();
        m_next_is_colon = (b == ':');
        m_state = State::CsiParam;
        return;
    }
    if (b >= '<' && b <= '?') {
        // A private marker is only valid first.
        if (m_state != State::CsiEntry) {
            m_state = State::CsiIgnore;
            return;
        }
        // The marker shares m_intermediates with the true intermediates, so ESC [ ? 25 h reaches
        // the terminal with the string "?".
        m_intermediates.push_back(char(b));
        m_state = State::CsiParam;
        return;
    }
    if (b >= 0x20 && b <= 0x2F) {
        m_intermediates.push_back(char(b));
        m_state = State::CsiIntermediate;
        return;
    }
    if (b >= 0x40 && b <= 0x7E) {
        dispatch_csi(terminal, char(b));
        m_state = State::Ground;
    }
}

void Parser::dispatch_csi(Terminal& terminal, char final_byte)
{
    // The last value has no separator after it and is stored here. ESC [ m passes no parameters,
    // while ESC [ 5 ; m passes 5 and 0.
    if (m_has_current || m_param_count > 0 || m_next_is_colon)
        finish_param();
    terminal.handle_csi(std::span<const std::uint32_t>(m_params.data(), m_param_count),
                        std::span<const bool>(m_colon_before.data(), m_param_count), m_intermediates, final_byte);
}

void Parser::dispatch_osc(Terminal& terminal, std::string_view terminator)
{
    if (!m_osc_overflow)
        terminal.handle_osc(m_osc, terminator);
    m_osc.clear();
    m_osc_overflow = false;
}

} // namespace quorvex::terminal
