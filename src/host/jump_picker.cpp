/*
 * Filters the saved hosts down to those that can still be added to a jump chain. Each change of
 * the chain or the query rebuilds the matches and puts the selection back on the first row,
 * because the selection is an index into the matches and means nothing for another list.
 */
#include "host/jump_picker.h"

#include "host/search_text.h"

#include <algorithm>
#include <utility>

namespace quorvex::host {

std::string jump_host_detail(std::string_view address, std::uint16_t port)
{
    return std::string(address) + ":" + std::to_string(port);
}

std::string jump_candidate_label(const JumpCandidate& candidate)
{
    return candidate.name + "（" + candidate.detail + "）";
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
    const std::string needle = fold_case(query);
    m_matches.clear();
    for (const auto& candidate : m_candidates) {
        // Empty entries (deleted jump hosts) exclude nobody.
        const bool in_chain =
            std::find(m_chain.begin(), m_chain.end(), std::optional(candidate.host_id)) != m_chain.end();
        if (in_chain)
            continue;
        // The whole label is searched, so part of the name, the address or the port matches, and
        // so does "22）".
        if (fold_case(jump_candidate_label(candidate)).find(needle) != std::string::npos)
            m_matches.push_back(candidate);
    }
    m_selected = m_matches.empty() ? std::nullopt : std::optional<std::size_t>(0);
}

bool JumpPicker::confirm(HostId host_id)
{
    // A host already in the chain leaves chain, matches and selection untouched.
    if (std::find(m_chain.begin(), m_chain.end(), std::optional(host_id)) != m_chain.end())
        return false;
    m_chain.emplace_back(host_id);
    refresh();
    return true;
}

void JumpPicker::select(std::optional<std::size_t> row)
{
    // With three matches, row 3 is ignored and the old selection stays; an empty row clears it.
    if (row && *row >= m_matches.size())
        return;
    m_selected = row;
}

} // namespace quorvex::host
