/*
 * Turns the text printed by two probing commands into one small number for the operating system at
 * the far end. A caller runs probe_command(0), passes the output to classify_probe_output together
 * with its attempt counter and, on kProbeTryNext, repeats with the command for attempt 1. The
 * counter belongs to the caller; no state is kept here between calls. The first output is judged
 * by its kernel name, and its os-release lines count only after that name was Linux. The second is
 * merely searched for one word.
 */
#include "ssh/probe.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace quorvex::ssh {

namespace {

// These carry on from os_release_id_kind, which uses 0 to 13, and stay below kProbeTryNext (20),
// so a single byte can hold either a system or a verdict.
constexpr std::uint8_t kLinux = 14;
constexpr std::uint8_t kMacos = 15;
constexpr std::uint8_t kWindows = 16;
constexpr std::uint8_t kFreebsd = 17;
constexpr std::uint8_t kOpenbsd = 18;
constexpr std::uint8_t kNetbsd = 19;

// Blank lines stay in the list as empty strings, so classify_uname has to skip them itself.
std::vector<QString> trimmed_lines(const QString& text)
{
    std::vector<QString> lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString l = line;
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        l = l.trimmed();
        lines.push_back(l);
    }
    return lines;
}

// A known ID returns at once, while ID_LIKE is only remembered until the end, so ID wins whichever
// comes first. With ID=linuxmint, which the table lacks, and ID_LIKE="ubuntu debian", the result
// is 0 from the first known word. With neither known it is kLinux.
std::uint8_t scan_os_release(const std::vector<QString>& lines)
{
    std::optional<std::uint8_t> remembered;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("ID="))) {
            const std::string value = unquote_os_release_value(line.mid(3).toStdString());
            if (auto kind = os_release_id_kind(value))
                return *kind;
            continue;
        }
        if (line.startsWith(QLatin1String("ID_LIKE=")) && !remembered) {
            const QString value = QString::fromStdString(unquote_os_release_value(line.mid(8).toStdString()));
            for (const QString& word : value.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
                if (auto kind = os_release_id_kind(word.toStdString())) {
                    remembered = kind;
                    break;
                }
            }
        }
    }
    return remembered.value_or(kLinux);
}

std::optional<std::uint8_t> classify_uname(const std::vector<QString>& lines)
{
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        // The whole list is passed on because the os-release text follows the kernel name in the
        // same output.
        if (line == QLatin1String("Linux"))
            return scan_os_release(lines);
        if (line == QLatin1String("Darwin"))
            return kMacos;
        if (line == QLatin1String("FreeBSD"))
            return kFreebsd;
        if (line == QLatin1String("OpenBSD"))
            return kOpenbsd;
        if (line == QLatin1String("NetBSD"))
            return kNetbsd;
        return std::nullopt; // only the first non-empty line decides
    }
    return std::nullopt;
}

} // namespace

std::string_view probe_command(std::uint8_t attempt)
{
    if (attempt == 0)
        return "uname -s; cat /etc/os-release 2>/dev/null";
    if (attempt == 1)
        return "cmd /c ver";
    return {};
}

// Matches whole words only; related words share a number, so "sles" and "opensuse-leap" both give
// 9.
std::optional<std::uint8_t> os_release_id_kind(std::string_view word)
{
    struct Id {
        std::string_view word;
        std::uint8_t kind;
    };
    static constexpr std::array<Id, 19> kIds{{{"ubuntu", 0},
                                              {"debian", 1},
                                              {"fedora", 2},
                                              {"rhel", 3},
                                              {"redhat", 3},
                                              {"centos", 4},
                                              {"rocky", 5},
                                              {"almalinux", 6},
                                              {"arch", 7},
                                              {"alpine", 8},
                                              {"suse", 9},
                                              {"sles", 9},
                                              {"sled", 9},
                                              {"opensuse", 9},
                                              {"opensuse-leap", 9},
                                              {"opensuse-tumbleweed", 9},
                                              {"gentoo", 10},
                                              {"kali", 11},
                                              {"manjaro", 12}}};
    if (word == "raspbian")
        return 13;
    for (const Id& id : kIds) {
        if (id.word == word)
            return id.kind;
    }
    return std::nullopt;
}

std::string unquote_os_release_value(std::string_view text)
{
    QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    auto is_quote = [](QChar c) { return c == QLatin1Char('\'') || c == QLatin1Char('"'); };
    // Quotes are stripped from each end separately and need not pair up, and a value made of
    // quotes alone ends up empty.
    while (!value.isEmpty() && is_quote(value.front()))
        value.remove(0, 1);
    while (!value.isEmpty() && is_quote(value.back()))
        value.chop(1);
    return value.toStdString();
}

// A first output of "Darwin" gives 15 and sets attempt to 2. An unknown first line gives
// kProbeTryNext and attempt 1, after which a text containing "Windows" gives 16 and attempt 2. Any
// later call gives up and leaves attempt as it is.
std::uint8_t classify_probe_output(std::string& output, std::uint8_t& attempt)
{
    const QString text = QString::fromUtf8(output.data(), static_cast<qsizetype>(output.size()));
    // The decoded copy in text is what gets classified, so the buffer can already be emptied for
    // the next command.
    output.clear();
    if (attempt == 0) {
        auto kind = classify_uname(trimmed_lines(text));
        attempt = kind ? 2 : 1;
        return kind.value_or(kProbeTryNext);
    }
    if (attempt == 1) {
        attempt = 2;
        return text.contains(QLatin1String("Windows")) ? kWindows : kProbeGiveUp;
    }
    return kProbeGiveUp;
}

} // namespace quorvex::ssh
