#pragma once

// The cell of the terminal grid, packed into 12 bytes so that a full
// scrollback (10,000 lines of 200 columns) stays near 24 MB.
//
// Layout: the codepoint takes the low 21 bits of the first word and the
// low 11 attribute flags its top bits; the foreground word holds a
// 26-bit colour and the top 5 flags; the background word a 26-bit colour
// and, in its top bit, the mark of the last blank a horizontal tab advanced over.

#include <array>
#include <cstdint>
#include <optional>

namespace quorvex::terminal {

// Attribute flags of a cell (16 bits, as the snapshot reports them).
namespace CellFlag {
inline constexpr std::uint16_t Bold = 1 << 0;
inline constexpr std::uint16_t Dim = 1 << 1;
inline constexpr std::uint16_t Italic = 1 << 2;
inline constexpr std::uint16_t Underline = 1 << 3;
inline constexpr std::uint16_t DoubleUnderline = 1 << 4;
inline constexpr std::uint16_t Undercurl = 1 << 5;
inline constexpr std::uint16_t DottedUnderline = 1 << 6;
inline constexpr std::uint16_t DashedUnderline = 1 << 7;
inline constexpr std::uint16_t Inverse = 1 << 8;
inline constexpr std::uint16_t Hidden = 1 << 9;
inline constexpr std::uint16_t Strikeout = 1 << 10;
inline constexpr std::uint16_t WideChar = 1 << 11;
inline constexpr std::uint16_t WideCharSpacer = 1 << 12;
// Put in the last column when a wide character did not fit and wrapped.
inline constexpr std::uint16_t LeadingWideCharSpacer = 1 << 13;
// On the last cell of a line that continues on the next one (soft wrap).
inline constexpr std::uint16_t WrapLine = 1 << 14;
// The cell carries zero-width characters (kept beside the row).
inline constexpr std::uint16_t ZeroWidth = 1 << 15;

inline constexpr std::uint16_t AllUnderlines =
    Underline | DoubleUnderline | Undercurl | DottedUnderline | DashedUnderline;
} // namespace CellFlag

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// Indexes of the colour table beyond the 256-entry palette.
namespace NamedColor {
inline constexpr std::uint16_t Foreground = 256;
inline constexpr std::uint16_t Background = 257;
inline constexpr std::uint16_t Cursor = 258;
inline constexpr std::uint16_t DimBlack = 259; // 259..266: dim variants of the eight base colours
inline constexpr std::uint16_t BrightForeground = 267;
inline constexpr std::uint16_t DimForeground = 268;
} // namespace NamedColor

inline constexpr std::size_t kColorCount = 269;
using ColorTable = std::array<std::optional<Rgb>, kColorCount>;

// A colour as the emulator stores it: a named colour (0..268), a palette
// index (0..255) or a direct RGB triple, packed into 26 bits.
class Color
{
public:
    enum class Kind : std::uint8_t { Named = 0, Indexed = 1, Rgb = 2 };

    static constexpr Color named(std::uint16_t index) { return Color(index & 0x1FF); }
    static constexpr Color indexed(std::uint8_t index) { return Color((1u << 24) | index); }
    static constexpr Color rgb(Rgb c)
    {
        return Color((2u << 24) | (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b);
    }
    static constexpr Color from_bits(std::uint32_t bits) { return Color(bits & kMask); }

    constexpr Kind kind() const { return Kind((m_bits >> 24) & 3); }
    // The named index or the palette index.
    constexpr std::uint16_t index() const { return std::uint16_t(m_bits & 0x1FF); }
    constexpr Rgb rgb_value() const
    {
        return {std::uint8_t(m_bits >> 16), std::uint8_t(m_bits >> 8), std::uint8_t(m_bits)};
    }
    constexpr std::uint32_t bits() const { return m_bits; }
    bool operator==(const Color&) const = default;

    static constexpr std::uint32_t kMask = (1u << 26) - 1;

private:
    constexpr explicit Color(std::uint32_t bits) : m_bits(bits) {}
    std::uint32_t m_bits = 0;
};

inline constexpr Color kDefaultForeground = Color::named(NamedColor::Foreground);
inline constexpr Color kDefaultBackground = Color::named(NamedColor::Background);

class Cell
{
public:
    constexpr Cell() = default;
    constexpr Cell(char32_t ch, Color fg, Color bg, std::uint16_t flags)
        : m_ch((std::uint32_t(ch) & kCodeMask) | (std::uint32_t(flags & 0x7FF) << 21)),
          m_fg(fg.bits() | (std::uint32_t(flags >> 11) << 26)), m_bg(bg.bits())
    {
    }

    constexpr char32_t ch() const { return char32_t(m_ch & kCodeMask); }
    constexpr std::uint16_t flags() const { return std::uint16_t((m_ch >> 21) | ((m_fg >> 26) << 11)); }
    constexpr Color fg() const { return Color::from_bits(m_fg); }
    constexpr Color bg() const { return Color::from_bits(m_bg); }
    constexpr bool has(std::uint16_t flag) const { return (flags() & flag) != 0; }

    void set_ch(char32_t ch) { m_ch = (m_ch & ~kCodeMask) | (std::uint32_t(ch) & kCodeMask); }
    void set_flags(std::uint16_t flags)
    {
        m_ch = (m_ch & kCodeMask) | (std::uint32_t(flags & 0x7FF) << 21);
        m_fg = (m_fg & Color::kMask) | (std::uint32_t(flags >> 11) << 26);
    }
    void add_flags(std::uint16_t f) { set_flags(flags() | f); }
    void remove_flags(std::uint16_t f) { set_flags(flags() & ~f); }

    // A horizontal tab over blanks leaves '\t' in the cell it started from
    // and marks the last cell it advanced over, so that a copy gives one tab
    // for the run, also where a rewrap has carried it onto the next row.
    // Writing or erasing the cell drops the mark.
    constexpr bool ends_tab() const { return (m_bg & kTabEndBit) != 0; }
    void mark_tab_end() { m_bg |= kTabEndBit; }
    // The cell as it shows: a tab and the blanks it advanced over are plain blanks.
    constexpr Cell shown() const
    {
        Cell c = *this;
        c.m_bg &= ~kTabEndBit;
        if (c.ch() == U'\t')
            c.m_ch = (c.m_ch & ~kCodeMask) | U' ';
        return c;
    }

    bool operator==(const Cell&) const = default;

    // The packed words, for the printing fast path.
    static constexpr Cell from_words(std::uint32_t ch, std::uint32_t fg, std::uint32_t bg)
    {
        Cell c;
        c.m_ch = ch;
        c.m_fg = fg;
        c.m_bg = bg;
        return c;
    }
    constexpr std::uint32_t ch_word() const { return m_ch; }
    constexpr std::uint32_t fg_word() const { return m_fg; }
    constexpr std::uint32_t bg_word() const { return m_bg; }

    static constexpr std::uint32_t kCodeMask = (1u << 21) - 1;

private:
    static constexpr std::uint32_t kTabEndBit = 1u << 31;

    std::uint32_t m_ch = ' ';
    std::uint32_t m_fg = kDefaultForeground.bits();
    std::uint32_t m_bg = kDefaultBackground.bits();
};

static_assert(sizeof(Cell) == 12);

} // namespace quorvex::terminal
