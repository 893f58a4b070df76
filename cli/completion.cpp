// completion: bash, zsh and fish completion scripts made from the command
// table, so that they offer exactly the commands, aliases and options the
// parser takes; after the library of extract, delete and list they offer
// the library's member names, as `vond list -1` prints them.
#include <set>
#include <string>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/command_table.h"

namespace vond::cli {

namespace {

// The commands whose operands after the library are member names.
constexpr std::string_view kMemberCommands[] = {"extract", "delete", "list"};

// Compares the full name from the table, so an entry reached by its alias is recognised as well. A
// command renamed in the table must be renamed in kMemberCommands too; otherwise it quietly loses
// its member names.
bool takes_members(const Command& c) {
    for (std::string_view name : kMemberCommands)
        if (name == c.name) return true;
    return false;
}

// Every name of the options, blank-separated; `valued`: only those that
// take a value.
std::string names_of(std::span<const Option> options, bool valued = false) {
    // Keeps table order and puts the short and long names of an option side by side: the options
    // of list give "-1 --json".
    std::string out;
    for (const Option& o : options) {
        if (valued && !takes_value(o.bind)) continue;
        for_each_name(o.flags, [&](std::string_view name, bool) {
            if (!out.empty()) out += ' ';
            out += name;
        });
    }
    return out;
}

// What a shell offers as an option's value.
enum class ValueKind { kFile, kDirectory, kNothing, kChoice };

// Choice and Number are known by their binding, and a Text by its placeholder alone: DIR means
// directories, NAME nothing, and any other word, such as OUT or NEW, files. A new placeholder
// therefore falls to files unless it is added here.
ValueKind value_kind(const Option& o) {
    if (std::holds_alternative<bind::Choice>(o.bind)) return ValueKind::kChoice;
    if (std::holds_alternative<bind::Number>(o.bind)) return ValueKind::kNothing;
    // Call this for options that take a value, as the callers here make sure with takes_value: a
    // Flag has a null placeholder, and building a string_view from null is undefined.
    const std::string_view value = o.value;
    if (value == "DIR") return ValueKind::kDirectory;
    if (value == "NAME") return ValueKind::kNothing;
    return ValueKind::kFile;
}

// Gives "auto always never" for --color, and an empty string for a binding that is not a Choice.
std::string choices_of(const Option& o) {
    std::string out;
    if (const auto* c = std::get_if<bind::Choice>(&o.bind))
        for (std::string_view v : c->values) out += fmt::format("{}{}", out.empty() ? "" : " ", v);
    return out;
}

// "name|alias" for a shell's case pattern.
std::string name_and_alias(const Command& c) {
    return c.alias ? fmt::format("{}|{}", c.name, c.alias) : std::string(c.name);
}

// The options of every command and the global ones, each option once.
template <class Each>
void for_each_option(Each each) {
    std::set<std::string> seen;
    auto visit = [&](const Option& o) {
        // The key joins names and placeholder, so -d DIR of extract and of recover is visited
        // once, while -o OUT and -o NEW count as two options. The newline keeps the two parts
        // apart.
        if (seen.insert(fmt::format("{}\n{}", o.flags, o.value ? o.value : "")).second) each(o);
    };
    for (const Option& o : global_options()) visit(o);
    for (const Command& c : commands())
        for (const Option& o : c.options) visit(o);
}

// What a shell's case arm does for an option's value, by its kind; the
// choices take the option's values at "{}".
struct ValueOffers {
    const char* choice;
    const char* directory;
    const char* file;
};

// Each option that takes a value as a case arm of the shell's.
std::string value_arms(const ValueOffers& offers) {
    std::string out;
    for_each_option([&](const Option& o) {
        if (!takes_value(o.bind)) return;
        std::string words;
        for_each_name(o.flags, [&](std::string_view name, bool) {
            if (!words.empty()) words += '|';
            words += name;
        });
        // The default serves kNothing: -j becomes "-j|--jobs) return ;;", so the shell function
        // ends there without offering commands or files where a number belongs.
        std::string body = "return";
        switch (value_kind(o)) {
            // Only the choice text passes through fmt, so a literal brace in it must be doubled;
            // the directory and file texts are copied as they stand. fmt::runtime is needed
            // because the pattern is a pointer not known at compile time, so a malformed one shows
            // up when the script is made and not in the build.
            case ValueKind::kChoice: body = fmt::format(fmt::runtime(offers.choice), choices_of(o)); break;
            case ValueKind::kDirectory: body = offers.directory; break;
            case ValueKind::kFile: body = offers.file; break;
            case ValueKind::kNothing: break;
        }
        // The arm ends its own line, so the scripts can put the closing "esac" right after the
        // placeholder. Options with the same names but different placeholders give two arms, and
        // the shell takes the first.
        out += fmt::format("        {}) {} ;;\n", words, body);
    });
    return out;
}

// Every option that takes a value, for skipping values when the library is
// looked for on the line.
std::string valued_names() {
    // Global names come first, so the list starts "-j --jobs --color". -o and --output appear
    // twice, once for OUT and once for NEW, which does no harm as the scripts only ask whether a
    // word is in the list.
    std::string out;
    for_each_option([&](const Option& o) {
        if (!takes_value(o.bind)) return;
        for_each_name(o.flags, [&](std::string_view name, bool) {
            if (!out.empty()) out += ' ';
            out += name;
        });
    });
    return out;
}

std::string command_words() {
    std::string out;
    for (const Command& c : commands()) {
        out += fmt::format("{}{}", out.empty() ? "" : " ", c.name);
        if (c.alias) out += fmt::format(" {}", c.alias);
    }
    return out;
}

std::string bash_script() {
    std::string per_command, member_commands;
    for (const Command& c : commands()) {
        // The arm matches name or alias but sets cmd to the full name, so "x" becomes "extract".
        // The later case on member commands relies on that, as member_commands holds full names
        // only; this arm must run before it.
        per_command += fmt::format("        {}) cmd={}; opts=\"{}\" ;;\n", name_and_alias(c), c.name,
                                   names_of(c.options));
        if (takes_members(c)) member_commands += fmt::format("{}{}", member_commands.empty() ? "" : "|", c.name);
    }
    const std::string arms = value_arms({"COMPREPLY=($(compgen -W \"{}\" -- \"$cur\")); return",
                                         "COMPREPLY=($(compgen -d -- \"$cur\")); return",
                                         "COMPREPLY=($(compgen -f -- \"$cur\")); return"});
    // The text is a format string: the shell's own braces are doubled, and {0} to {5} number the
    // arguments after it. The script first scans the words before the cursor: in "vond extract -d
    // out lib" it takes extract as cmd, skips out as the value of -d, and takes lib as the
    // library. The arms for the previous word come next and return, so an option's value is
    // completed even before a command is given.
    return fmt::format(R"SH(# bash completion for vond, made by 'vond completion bash' from its command table.
_vond() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    local commands="{0}" global="{1}" valued="{2}" cmd="" opts="" lib="" i skip=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        local w=${{COMP_WORDS[i]}}
        if [[ -n $skip ]]; then skip=""; continue; fi
        case " $valued " in *" $w "*) skip=1; continue ;; esac
        [[ $w == -* ]] && continue
        if [[ -z $cmd ]]; then
            case " $commands " in *" $w "*) cmd=$w ;; esac
        elif [[ -z $lib ]]; then
            lib=$w
        fi
    done
    case "$prev" in
{3}    esac
    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
        return
    fi
    case "$cmd" in
{4}    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts $global" -- "$cur"))
        return
    fi
    case "$cmd" in
        {5})
            if [[ -n $lib ]]; then
                local IFS=$'\n'
                COMPREPLY=($(compgen -W "$(vond list -1 "$lib" 2>/dev/null)" -- "$cur"))
                return
            fi ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}}
complete -o filenames -F _vond vond
)SH",
                       command_words(), names_of(global_options()), valued_names(), arms, per_command,
                       member_commands);
}

// Text inside single quotes of a shell.
std::string single_quoted(std::string_view text) {
    // A single quote cannot be escaped within single quotes, so each one closes the string, adds
    // an escaped quote and opens it again: "members' bytes" turns into 'members'\'' bytes'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string zsh_script() {
    std::string described, per_command, member_commands;
    for (const Command& c : commands()) {
        // _describe splits an entry at its first colon, so colons inside a summary stay part of
        // the description; a command name must not contain one. The alias gets an entry of its own
        // with the same summary.
        described += fmt::format("        {}\n", single_quoted(fmt::format("{}:{}", c.name, c.summary)));
        if (c.alias) described += fmt::format("        {}\n", single_quoted(fmt::format("{}:{}", c.alias, c.summary)));
        // opts is an array here, not one string as in bash, hence the parentheses. As there, cmd
        // is turned into the full name for the case on member commands.
        per_command += fmt::format("        {}) cmd={}; opts=({}) ;;\n", name_and_alias(c), c.name, names_of(c.options));
        if (takes_members(c)) member_commands += fmt::format("{}{}", member_commands.empty() ? "" : "|", c.name);
    }
    const std::string arms = value_arms({"compadd -- {}; return", "_files -/; return", "_files; return"});
    // zsh counts words from 1 and the first is the program, so the scan starts at 2. The (Ie)
    // subscript gives the index of an exact match or 0, which serves as the truth value. The last
    // line covers two ways of loading: autoloaded, the file is itself the completion function and
    // must call _vond at once; sourced, it registers _vond with compdef.
    return fmt::format(R"SH(#compdef vond
# zsh completion for vond, made by 'vond completion zsh' from its command table.
_vond() {{
    local -a described=(
{0}    )
    local -a commands=({1}) global=({2}) valued=({3}) opts
    local cmd="" lib="" w skip=0 i
    for ((i = 2; i < CURRENT; i++)); do
        w=${{words[i]}}
        if (( skip )); then skip=0; continue; fi
        if (( ${{valued[(Ie)$w]}} )); then skip=1; continue; fi
        [[ $w == -* ]] && continue
        if [[ -z $cmd ]]; then
            (( ${{commands[(Ie)$w]}} )) && cmd=$w
        elif [[ -z $lib ]]; then
            lib=$w
        fi
    done
    case ${{words[CURRENT-1]}} in
{4}    esac
    if [[ -z $cmd ]]; then
        if [[ $PREFIX == -* ]]; then compadd -- $global; else _describe command described; fi
        return
    fi
    case $cmd in
{5}    esac
    if [[ $PREFIX == -* ]]; then
        compadd -- $opts $global
        return
    fi
    case $cmd in
        {6})
            if [[ -n $lib ]]; then
                compadd -- ${{(f)"$(vond list -1 "$lib" 2>/dev/null)"}}
                return
            fi ;;
    esac
    _files
}}
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then _vond "$@"; else compdef _vond vond; fi
)SH",
                       described, command_words(), names_of(global_options()), valued_names(), arms, per_command,
                       member_commands);
}

// Joined with + and not formatted, so braces are not doubled here. __vond_command prints the first
// operand and, if there is one, the second, each on its own line, and fails when it finds none;
// the "not __vond_command" conditions rest on that status.
std::string fish_script() {
    std::string out = R"SH(# fish completion for vond, made by 'vond completion fish' from its command table.
function __vond_command
    set -l valued )SH" + valued_names() + R"SH(
    set -l skip 0
    set -l found ''
    for w in (commandline -opc)[2..-1]
        if test $skip = 1
            set skip 0
            continue
        end
        if contains -- $w $valued
            set skip 1
            continue
        end
        string match -q -- '-*' $w; and continue
        if test -z "$found"
            set found $w
        else
            echo $found
            echo $w
            return
        end
    end
    test -n "$found"; and echo $found
end
function __vond_members
    set -l line (__vond_command)
    test (count $line) -ge 2; or return
    vond list -1 $line[2] 2>/dev/null; or return 1
end
function __vond_on
    set -l line (__vond_command)
    test (count $line) -ge 1; and contains -- $line[1] $argv
end
complete -c vond -n 'not __vond_command' -f
)SH";
    // The condition is pasted in right after "vond", so it must bring its own leading space, or be
    // empty for options that hold everywhere.
    auto option_lines = [](std::span<const Option> options, const std::string& condition) {
        std::string lines;
        for (const Option& o : options) {
            std::string words;
            for_each_name(o.flags, [&](std::string_view name, bool) {
                // fish wants names without dashes: "-j,--jobs" becomes " -s j -l jobs", and both
                // names of the Toggle end up on the same line.
                words += name.starts_with("--") ? fmt::format(" -l {}", name.substr(2))
                                               : fmt::format(" -s {}", name.substr(1));
            });
            if (takes_value(o.bind)) {
                // -x demands a value and shuts out file names, so what follows -a is all that is
                // offered. -r -F demands one too but keeps files on offer even where another line
                // has turned them off.
                switch (value_kind(o)) {
                    case ValueKind::kChoice: words += fmt::format(" -x -a {}", single_quoted(choices_of(o))); break;
                    case ValueKind::kDirectory: words += " -x -a '(__fish_complete_directories)'"; break;
                    case ValueKind::kNothing: words += " -x"; break;
                    case ValueKind::kFile: words += " -r -F"; break;
                }
            }
            lines += fmt::format("complete -c vond{}{} -d {}\n", condition, words, single_quoted(o.help));
        }
        return lines;
    };
    for (const Command& c : commands()) {
        out += fmt::format("complete -c vond -n 'not __vond_command' -a {} -d {}\n", c.name, single_quoted(c.summary));
        if (c.alias)
            out += fmt::format("complete -c vond -n 'not __vond_command' -a {} -d {}\n", c.alias,
                               single_quoted(c.summary));
        // Lists the alias as well, since __vond_command echoes the word as it was typed and
        // nothing maps it to the full name: for extract this is " -n '__vond_on extract x'".
        const std::string on = fmt::format(" -n '__vond_on {}{}'", c.name, c.alias ? fmt::format(" {}", c.alias) : "");
        out += option_lines(c.options, on);
        // The -f that turns files off applies only once __vond_members succeeds. With no library
        // on the line yet it fails, so file names stay on offer for choosing one.
        if (takes_members(c))
            out += fmt::format("complete -c vond -n '__vond_on {}{}; and __vond_members >/dev/null' -f -a '(__vond_members)'\n",
                               c.name, c.alias ? fmt::format(" {}", c.alias) : "");
    }
    // No condition, so the global options are offered before and after the command.
    out += option_lines(global_options(), "");
    return out;
}

}  // namespace

void cmd_completion(Run& run) {
    // With no operand, or with two as in "bash zsh", no shell is chosen and the call ends in the
    // usage error below.
    const std::string shell = run.args.operands.size() == 1 ? run.args.operands[0] : "";
    // The script is passed as an argument and not as the format string, because its braces would
    // otherwise be read as replacement fields.
    if (shell == "bash") fmt::print("{}", bash_script());
    else if (shell == "zsh") fmt::print("{}", zsh_script());
    else if (shell == "fish") fmt::print("{}", fish_script());
    else run.console.error(Exit::Usage, "", "completion takes one SHELL: bash, zsh or fish");
}

}  // namespace vond::cli
