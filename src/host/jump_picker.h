#pragma once

// The host dialog's jump-host picker, without widgets: which saved hosts it
// offers for the chain being edited, the search over them, the selected row,
// and adding a chosen host to the chain. Main thread; the dialog draws it.

#include "host/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::host {

struct JumpCandidate {
    std::string name;
    std::string detail; // the endpoint, jump_host_detail()
    HostId host_id = 0;

    bool operator==(const JumpCandidate&) const = default;
};

// "10.0.0.5:22": the address, a colon and the port, so that two hosts on one
// machine are told apart in the list.
std::string jump_host_detail(std::string_view address, std::uint16_t port);
// "web（10.0.0.5:22）": the name and the detail in full-width parentheses;
// what the picker shows and searches.
std::string jump_candidate_label(const JumpCandidate& candidate);

class JumpPicker
{
public:
    JumpPicker(std::vector<JumpCandidate> candidates, std::vector<std::optional<HostId>> chain);

    const std::vector<std::optional<HostId>>& chain() const { return m_chain; }
    // After the dialog edits the chain itself (remove, reorder): offers again and searches.
    void set_chain(std::vector<std::optional<HostId>> chain);

    // Keeps the offered candidates whose label contains the query (taken as
    // typed, not trimmed), both lower-cased by the full Unicode mapping (a
    // final capital sigma becomes ς); an empty query keeps all. Selects the
    // first match.
    void search(std::string_view query);
    const std::string& query() const { return m_query; }

    // Appends the host to the chain unless an entry already names it; false then.
    bool confirm(HostId host_id);

    const std::vector<JumpCandidate>& matches() const { return m_matches; }
    std::optional<std::size_t> selected() const { return m_selected; }
    void select(std::optional<std::size_t> row);

private:
    void refresh();

    std::vector<JumpCandidate> m_candidates;
    std::vector<std::optional<HostId>> m_chain;
    std::string m_query;
    std::vector<JumpCandidate> m_matches;
    std::optional<std::size_t> m_selected;
};

} // namespace quorvex::host
