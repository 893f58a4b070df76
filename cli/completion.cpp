// completion: a bash completion script made from the command table, so that
// it offers exactly the commands and options the parser takes.
#include <set>
#include <string>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/command_table.h"

namespace vond::cli {

namespace {

// Every name of the options, blank-separated.
std::string names_of(std::span<const Option> options) {
    std::string out;
    for (const Option& o : options)
        for_each_name(o.flags, [&](std::string_view name, bool) {
            if (!out.empty()) out += ' ';
            out += name;
        });
    return out;
}

// The case arms for options that take a value: choices are offered, a
// directory or a file where the option names one, nothing for a number.
std::string value_arms(std::span<const Option> options, std::set<std::string>& seen) {
    std::string out;
    for (const Option& o : options) {
        if (!takes_value(o.bind)) continue;
        std::string words;
        for_each_name(o.flags, [&](std::string_view name, bool) {
            if (!words.empty()) words += '|';
            words += name;
        });
        std::string offer = "compgen -f -- \"$cur\"";
        if (const auto* c = std::get_if<bind::Choice>(&o.bind)) {
            std::string values;
            for (std::string_view v : c->values) values += fmt::format("{}{}", values.empty() ? "" : " ", v);
            offer = fmt::format("compgen -W \"{}\" -- \"$cur\"", values);
        } else if (std::holds_alternative<bind::Number>(o.bind)) {
            offer = "true";
        } else if (std::string_view(o.value) == "DIR") {
            offer = "compgen -d -- \"$cur\"";
        }
        const std::string arm = fmt::format("        {}) COMPREPLY=($({})); return ;;\n", words, offer);
        if (seen.insert(arm).second) out += arm;
    }
    return out;
}

std::string bash_script() {
    std::set<std::string> seen;         // an option two commands share is one arm
    std::string command_names, per_command, value_options = value_arms(global_options(), seen);
    for (const Command& c : commands()) {
        if (!command_names.empty()) command_names += ' ';
        command_names += c.name;
        per_command += fmt::format("        {}) opts=\"{}\" ;;\n", c.name, names_of(c.options));
        value_options += value_arms(c.options, seen);
    }
    return fmt::format(R"(# bash completion for vond, made by 'vond completion bash' from its command table.
_vond() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
    local commands="{0}" global="{1}" cmd="" opts="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case " $commands " in *" ${{COMP_WORDS[i]}} "*) cmd=${{COMP_WORDS[i]}}; break ;; esac
    done
    case "$prev" in
{2}    esac
    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
        return
    fi
    case "$cmd" in
{3}    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts $global" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}}
complete -o filenames -F _vond vond
)",
                       command_names, names_of(global_options()), value_options, per_command);
}

}  // namespace

void cmd_completion(Run& run) {
    if (run.args.operands.size() != 1 || run.args.operands[0] != "bash") {
        run.console.error(Exit::Usage, "", "completion takes one SHELL: bash");
        return;
    }
    fmt::print("{}", bash_script());
}

}  // namespace vond::cli
