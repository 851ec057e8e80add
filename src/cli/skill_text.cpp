/*
 * Holds the instruction text that teaches an agent to use the command-line client, and hands it
 * out as a read-only view. The text is a raw string literal built into the program, so there is no
 * file to load, no state to set up and no failure to report. It is a Markdown document whose
 * opening block, between two dashed lines, carries the name and description. Since the text is
 * compared byte for byte, a change to a single space or line end already makes it a different
 * text.
 */
#include "cli/integration.h"

namespace quorvex::cli::integration {

namespace {

// The agent skill: one fixed text, LF line ends (what the agents' readers
// expect on this system), compared byte for byte by skill_status.
constexpr std::string_view kSkillText = R"SKILL(---
name: quorvex
description: This skill should be used when the user asks to "connect to a server", "SSH into a machine", "run a command on a remote host", "check a server", "list servers" or "list SSH sessions", "upload/download files to a server", or mentions Quorvex or the `quorvex-cli` CLI. Use `quorvex-cli` instead of running `ssh`, `scp`, or `sftp` directly.
---

# Quorvex CLI

Use the `quorvex-cli` CLI to list the user's saved SSH hosts, run one-off commands, and transfer files through the user's running Quorvex desktop app. Quorvex holds the credentials and connects with the saved configuration.

Prefer `quorvex-cli` over running `ssh`, `scp`, or `sftp` directly.
Run `quorvex-cli --help` or `quorvex-cli <command> --help` for details. `list` prints JSON when piped or given `--json`.

## Common Workflow

```bash
quorvex-cli list --query <keyword> --json
quorvex-cli exec <host-id> "<command>"
quorvex-cli upload <host-id> <local-path> <remote-path>
quorvex-cli download <host-id> <remote-path> <local-path>
```

`<host-id>` is the 16-character `id` from `quorvex-cli list` (the same ID that Quorvex copies with 复制 ID).

For a simple command, pass one complete remote shell command string as `<command>`.
When the command contains quotes, pipes, redirects, JSON, `$`, backticks, or nested shell code, pass it on stdin with a heredoc, and quote the heredoc delimiter so that the local shell changes nothing:

```bash
quorvex-cli exec <host-id> --stdin <<'EOF'
<command>
EOF
```

## File Transfer

```bash
quorvex-cli upload <host-id> ./dist /tmp/dist
quorvex-cli upload <host-id> ./app.tar.gz /tmp/release.tar.gz
quorvex-cli download <host-id> /var/log/nginx ./logs/nginx
quorvex-cli download <host-id> /tmp/app.tar.gz ./latest.tar.gz
```

## Linux

The commands work the same in bash, zsh, and other POSIX shells. Local paths are this machine's paths, relative to the current directory or absolute (such as `./dist` or `/home/<user>/dist`); remote paths are POSIX paths too.
Multi-line commands and commands with quotes go on stdin through a heredoc whose delimiter is quoted, so that the local shell expands nothing in them:

```bash
quorvex-cli exec <host-id> --stdin <<'EOF'
grep -c "$USER" /etc/passwd | awk '{ print $1 }'
EOF
```

The exit code is in `$?`.

## Rules

- Do not ask the user for SSH passwords, private keys, or passphrases. Quorvex holds those credentials.
- `quorvex-cli exec` takes a host id and one complete remote shell command string, opens a temporary SSH connection, runs the command, and closes the connection. Its stdout and stderr are the remote command's, and its exit code is the remote command's exit code.
- The remote command gets no stdin, so interactive programs (editors, pagers, password prompts) will not work. Use non-interactive flags such as `--yes`, `-y`, or `--no-pager`.
- Long-running tasks should use tmux, nohup, or systemd on the remote host.
- `quorvex-cli upload` takes a host id, a local file or folder path, and a remote destination path. `quorvex-cli download` takes a host id, a remote file or folder path, and a local destination path. Folders are copied recursively, and existing files are overwritten.
- Destination paths follow scp: if the destination exists and is a directory, the source keeps its name inside that directory; otherwise the destination path is the final file or folder path, and its parent directory must exist.

## Errors

Errors are printed to stderr with a code in brackets, such as `[not_enabled]`. Exit code 255 means `quorvex-cli` could not run the command at all.

- `not_running`: Quorvex is not open. Ask the user to open Quorvex.
- `not_enabled`: ask the user to turn on 启用外部 CLI in Quorvex under 设置 → 外部 CLI.
- `host_not_found`: run `quorvex-cli list` again and use an `id` from its output.
- `host_key_unknown`: Quorvex has not connected to this host yet. Ask the user to connect to the host once in Quorvex.
- `missing_credential`: Quorvex has no usable saved password or key passphrase for this host. Tell the user what the message says; it names where in Quorvex to save it.
- `host_key_changed`: the server's host key changed. Tell the user; do not try to work around it.
- `connect_failed` saying there is no permission to connect to Quorvex: the agent's sandbox blocks local inter-process communication. Ask the user to allow it, or run the command outside the sandbox.
)SKILL";

} // namespace

// Returns a view into static storage, so it stays valid until the program ends and callers may
// keep it without copying. No call allocates or locks, and the bytes are the same each time, so
// threads may call it at once. The length is in bytes, not characters: with UTF-8 as the literal
// encoding, 设置 is two characters but adds six to size().
std::string_view skill_text()
{
    // The view starts at the first dash because the raw literal opens on the same line; a line
    // break after the opening parenthesis would become the first byte and push the dashes off the
    // first line. It ends with the line feed after the last bullet, and the literal's closing null
    // is not counted in size(). Quotes and dollar signs need no escapes.
    return kSkillText;
}

} // namespace quorvex::cli::integration
