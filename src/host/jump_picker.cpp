#include "host/jump_picker.h"

#include <QString>

#include <algorithm>
#include <utility>

namespace quorvex::host {

namespace {

// Unicode lower-case mapping, so that "É" finds "é" as well as "A" finds "a".
QString lowered(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

} // namespace

std::string jump_candidate_label(const JumpCandidate& candidate)
{
    return candidate.name + "（" + candidate.address + "）";
}

JumpPicker::JumpPicker(std::vector<JumpCandidate> candidates, std::vector<std::optional<HostId>> chain)
    : m_candidates(std::move(candidates)), m_chain(std::move(chain))
{
    refresh();
}

void JumpPicker::set_chain(std::vector<std::optional<HostId>> chain)
{
    m_chain = std::move(chain);
    refresh();
}

void JumpPicker::refresh()
{
    search(m_query);
}

void JumpPicker::search(std::string_view query)
{
    m_query = std::string(query);
    const QString needle = lowered(query);
    m_matches.clear();
    for (const auto& candidate : m_candidates) {
        // Empty entries (deleted jump hosts) exclude nobody.
        const bool in_chain =
            std::find(m_chain.begin(), m_chain.end(), std::optional(candidate.host_id)) != m_chain.end();
        if (in_chain)
            continue;
        if (needle.isEmpty() || lowered(jump_candidate_label(candidate)).contains(needle))
            m_matches.push_back(candidate);
    }
    m_selected = m_matches.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

bool JumpPicker::confirm(HostId host_id)
{
    if (std::find(m_chain.begin(), m_chain.end(), std::optional(host_id)) != m_chain.end())
        return false;
    m_chain.emplace_back(host_id);
    refresh();
    return true;
}

void JumpPicker::select(std::optional<std::size_t> row)
{
    if (row && *row >= m_matches.size())
        return;
    m_selected = row;
}

} // namespace quorvex::host
