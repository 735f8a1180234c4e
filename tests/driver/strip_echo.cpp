// Taking Readline's prompts and line echoes out of what the shell wrote on a pipe.
//
// With standard input not a terminal, Readline writes the prompt, then shows the line as it
// reads it, then a newline once the line is complete; at end of input it has written a
// prompt and nothing more. Nothing else reaches standard output while Readline reads, so an
// echo runs from a prompt to the next newline. How the line shows depends on the terminal
// description: a byte above 0x7f appears as a backslash and three octal digits when the
// locale is not a UTF-8 one, and with TERM=dumb (80 columns) a prompt and line that need
// 79 columns or more are drawn by horizontal scrolling: what was drawn of the line so far,
// a carriage return, "<" and the visible tail of prompt and line.
#include <string_view>

#include "driver.h"

namespace driver {

namespace {

// The line as Readline displays it in the C locale.
std::string meta_shown(std::string_view line) {
    std::string shown;
    for (char c : line) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            shown += c;
            continue;
        }
        shown += '\\';
        shown += static_cast<char>('0' + (b >> 6));
        shown += static_cast<char>('0' + ((b >> 3) & 7));
        shown += static_cast<char>('0' + (b & 7));
    }
    return shown;
}

// The scrolled display: what was drawn of the line before the first redraw, then, after the
// last carriage return, the visible end of prompt and line (possibly part of the prompt).
bool scrolled_echo(std::string_view echo, std::string_view prompt, std::string_view shown) {
    size_t first_cr = echo.find('\r');
    if (first_cr == std::string_view::npos || !shown.starts_with(echo.substr(0, first_cr)))
        return false;
    std::string_view tail = echo.substr(echo.rfind('\r') + 1);
    if (tail.starts_with('<'))
        tail.remove_prefix(1);
    std::string whole = std::string(prompt) + std::string(shown);
    return !tail.empty() && std::string_view(whole).ends_with(tail);
}

bool is_echo_of(std::string_view echo, std::string_view line, std::string_view prompt) {
    if (echo == line)
        return true;
    std::string shown = meta_shown(line);
    if (echo == shown)
        return true;
    return prompt.size() + shown.size() >= 79 && scrolled_echo(echo, prompt, shown);
}

} // namespace

std::string strip_echo(const std::string &out, const std::string &input,
                       const std::string &prompt) {
    std::vector<std::string_view> lines;
    std::string_view rest = input;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    // Lines that the shell read itself (here-document bodies) or never read (after exit)
    // have no echo: each echo is matched with the first input line from the last match on.
    std::string kept;
    size_t pos = 0;
    size_t next_line = 0;
    while (pos < out.size()) {
        size_t at = prompt.empty() ? std::string::npos : out.find(prompt, pos);
        if (at == std::string::npos)
            break;
        size_t after = at + prompt.size();
        if (after == out.size()) { // the prompt that met the end of input
            kept.append(out, pos, at - pos);
            return kept;
        }
        size_t nl = out.find('\n', after);
        size_t match = lines.size();
        if (nl != std::string::npos) {
            std::string_view echo(out.data() + after, nl - after);
            for (size_t i = next_line; i < lines.size() && match == lines.size(); ++i) {
                if (is_echo_of(echo, lines[i], prompt))
                    match = i;
            }
        }
        if (match == lines.size()) { // the prompt's text inside some program's output
            kept.append(out, pos, after - pos);
            pos = after;
            continue;
        }
        kept.append(out, pos, at - pos);
        pos = nl + 1;
        next_line = match + 1;
    }
    kept.append(out, pos);
    return kept;
}

} // namespace driver
