// The harness's mode for whole commands: times ours and its peers as whole
// processes, in rotating order in every round, and prints one table row per
// peer: median times, the median of the per-round ratios peer / ours (above
// 1: ours is faster) and our rate in MiB/s.  bench/cli_bench.sh drives it.
//
//   time_commands --header
//   time_commands --rounds N --dir DIR --bytes B --op OP --input NAME --jobs J
//                 CONTENDER...              (the first is ours, the others its peers)
//
// CONTENDER:  --run NAME [--cwd SUB] [--out FILE] [--prepare SHELL-COMMAND] PROGRAM ARG... ';'
//
// Each PROGRAM runs without a shell, in DIR (or DIR/SUB), its standard output
// into FILE (relative to DIR; default /dev/null), its standard error to
// /dev/null; a PROGRAM without a slash is looked up on PATH.  The prepare
// command (`sh -c`, in DIR) runs before each run, outside the timing.  B is
// the bytes of file data the commands handle, for the rate.  Exit status 1
// when a command fails or the arguments are wrong.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace {

using vond::bench::Command;

const vond::bench::Table kTable({{"op", 9, true}, {"input", 12, true}, {"jobs", 4, true}, {"ours ms", 9},
                                 {"peer", 13, true}, {"peer ms", 9}, {"ratio", 7}, {"MiB/s", 8}});

struct Plan {
    int rounds = 5;
    std::string dir = ".", op, input, jobs = "-";
    double bytes = 0;
    struct Entry {
        std::string name, prepare;
        Command command;
    };
    std::vector<Entry> entries;
};

bool parse(int argc, char** argv, Plan& plan) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--rounds") plan.rounds = std::atoi(value().c_str());
        else if (a == "--dir") plan.dir = value();
        else if (a == "--bytes") plan.bytes = std::atof(value().c_str());
        else if (a == "--op") plan.op = value();
        else if (a == "--input") plan.input = value();
        else if (a == "--jobs") plan.jobs = value();
        else if (a == "--run") {
            Plan::Entry e;
            e.name = value();
            e.command.cwd = plan.dir;
            e.command.quiet = true;
            // i stays on the last argument taken.
            while (i + 1 < argc) {
                const std::string o = argv[i + 1];
                if (o == "--cwd") e.command.cwd = plan.dir + "/" + (++i, value());
                else if (o == "--out") e.command.out = plan.dir + "/" + (++i, value());
                else if (o == "--prepare") e.prepare = (++i, value());
                else break;
            }
            for (++i; i < argc && std::string(argv[i]) != ";"; ++i) e.command.argv.push_back(argv[i]);
            if (i >= argc || e.command.argv.empty())
                throw std::runtime_error("--run " + e.name + ": no command or no ';'");
            std::string& prog = e.command.argv[0];
            if (prog.find('/') == std::string::npos) {
                const std::string found = vond::bench::find_program(prog);
                if (found.empty()) throw std::runtime_error(prog + " not found on PATH");
                prog = found;
            }
            plan.entries.push_back(e);
        } else {
            throw std::runtime_error("unknown argument " + a);
        }
    }
    return plan.entries.size() >= 2 && plan.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--header") {
        kTable.print_header();
        return 0;
    }
    return vond::bench::guarded([argc, argv] {
        Plan plan;
        if (!parse(argc, argv, plan)) {
            std::fprintf(stderr, "time_commands: needs ours and a peer, and at least one round\n");
            return 1;
        }
        vond::bench::Group group;
        for (const Plan::Entry& e : plan.entries) {
            vond::bench::Contender c{e.name, [&e] { return vond::bench::run_command(e.command); }};
            if (!e.prepare.empty())
                c.prepare = [&e, &plan] {
                    return vond::bench::run_command({{"/bin/sh", "-c", e.prepare}, plan.dir});
                };
            group.push_back(c);
        }
        bool ok = true;
        const vond::bench::Timing t = vond::bench::run_rounds(group, plan.rounds, ok);
        if (!ok) {
            std::fprintf(stderr, "time_commands: %s %s: a command failed\n", plan.op.c_str(), plan.input.c_str());
            return 1;
        }
        using vond::bench::fixed;
        for (std::size_t peer = 1; peer < group.size(); ++peer) {
            kTable.print_row({plan.op, plan.input, plan.jobs, fixed(1e3 * t.median(0), 1), group[peer].name,
                              fixed(1e3 * t.median(peer), 1), fixed(t.median_ratio(peer, 0), 2),
                              fixed(vond::bench::mib_per_s(plan.bytes, t.median(0)), 1)});
        }
        return 0;
    });
}
