// What people bring from gzip, unzip, zip and git, and what must never be
// lost: each row a case run through the built binary.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/cli/cli_test.h"

namespace vond::test {
namespace {

using HabitsTest = CliTest;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Nothing that the tool may lose: an input it can't make a good output of is
// refused before writing and kept; one that reports no size or grows is
// read whole or told.
TEST_F(HabitsTest, NothingIsLostSilently) {
    {
        const int fd = open(at("huge.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // 2200 MiB is 2306867200 bytes, above the limit of 2147483648 (2 GiB). The file has a size
        // but no blocks, so it costs hardly any disk space.
        ASSERT_EQ(ftruncate(fd, int64_t{2200} << 20), 0);      // sparse
        close(fd);
    }
    // Refused before anything is written: not even a temporary file is made.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch records each name created in the directory, even one that is gone again by the end
    // of the run, which a listing afterwards would miss.
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    // Called directly and not through run(), which takes no environment. A temporary file without
    // a name would raise no create event, so the watch can tell something only about named ones.
    Ran r = vond(dir.path(), {"compress", "--rm", "huge.bin"}, "", {"VOND_NAMED_TEMPORARIES=1"});
    char events[4096];
    // The descriptor doesn't block, so with no event waiting read returns -1 at once. A blocking
    // one would hang here in just the case that should pass.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a file was made";
    close(watch);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(has(r.err, "huge.bin: larger than a compressed file can hold (2 GiB)")) << r.err;
    EXPECT_TRUE(exists(at("huge.bin"))) << "never removed";
    EXPECT_FALSE(exists(at("huge.bin.vz")));
    r = run({"add", "l.vnd", "huge.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "huge.bin: larger than a member can be (2 GiB)")) << r.err;
    EXPECT_FALSE(exists(at("l.vnd"))) << "a failed command makes no library";
    // Removed now because a later add takes "*" and expects status 0, and this file would make it
    // fail.
    std::filesystem::remove(at("huge.bin"));

    // A file that reports a size of 0 (as those of /proc do) is read whole.
    const std::string version = read_text("/proc/version");
    // With an empty text the comparisons below would also hold for a tool that trusted the
    // reported size of 0 and read nothing.
    ASSERT_FALSE(version.empty());
    r = run({"compress", "-c", "/proc/version"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(run({"expand"}, r.out).out, version);
    ASSERT_EQ(run({"add", "l.vnd", "/proc/version"}).code, 0);
    EXPECT_EQ(run({"extract", "-p", "l.vnd"}).out, version);

    // A file that grows while it is compressed: told, and --rm keeps it.
    put("growing", noise_of(8 << 20));
    std::atomic<bool> stop{false};
    // The file is opened by name for each byte, so the appends go on after put() writes it anew
    // further down. There is no O_CREAT: if --rm wrongly removed the file, the writer would not
    // bring it back and hide that from the check. Until the join the checks are EXPECT, since an
    // ASSERT would return with the thread still joinable, and its destructor would end the
    // program.
    std::thread writer([&] {
        while (!stop) {
            const int fd = open(at("growing").c_str(), O_WRONLY | O_APPEND);
            if (fd >= 0) {
                (void)!write(fd, "x", 1);
                close(fd);
            }
            // Half a millisecond between appends, against an input of 8 MiB, lets several of them
            // fall within one reading.
            usleep(500);
        }
    });
    r = run({"compress", "--rm", "growing"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(has(r.err, "growing: file changed as we read it")) << r.err;
    EXPECT_TRUE(exists(at("growing")));
    // So is one that an add reads, stored or compressed, by the update itself
    // or by a worker ahead of it (small files before it keep the update busy).
    std::vector<std::string> small;
    // The loop stops before 'y', which gives the 24 names a.txt to x.txt.
    for (char c = 'a'; c < 'y'; ++c) small.push_back(std::string(1, c) + ".txt");
    for (const std::string& name : small) put(name, text_of(900));
    for (const bool compressible : {false, true}) {
        for (const char* workers : {"1", "4"}) {
            SCOPED_TRACE(compressible ? "compressed" : "stored");
            SCOPED_TRACE(workers);
            // Each round starts without the library, so each member is added and none replaced.
            std::filesystem::remove(at("grown.vnd"));
            // This also takes the file back to 8 MiB, dropping what the writer appended in the
            // round before. Noise should end up stored and text compressed, so that both ways of
            // reading the file are tried.
            put("growing", compressible ? text_of(8 << 20) : noise_of(8 << 20));
            // Files are added last named first: the small ones go ahead.
            std::vector<std::string> args = {"-j", workers, "add", "grown.vnd", "growing"};
            // The growing file is named first and so comes last, after the 24 small ones.
            args.insert(args.end(), small.begin(), small.end());
            r = run(args);
            EXPECT_EQ(r.code, 4) << r.err;
            EXPECT_TRUE(has(r.err, "growing: file changed as we read it")) << r.err;
        }
    }
    stop = true;
    writer.join();

    // The library is never a member of itself.
    put("a.txt", "a");
    // a.txt was rewritten above, so the library begins with one member of a single byte.
    ASSERT_EQ(run({"add", "self.vnd", "a.txt"}).code, 0);
    // The pattern matches the library too. Status 0 means that it is passed over without even a
    // warning, and that each other file left by the steps above has a name a member can have.
    r = run({"add", "self.vnd", "*"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(has(run({"list", "-1", "self.vnd"}).out, "self.vnd"));
    // A library that came to hold a member of its own name keeps that
    // member as it was when an add meets it, with workers too (their adds
    // wait while the pass goes on past the member).
    put("self.vnd", "the old self");
    put("b.txt", text_of(5000));
    put("c.txt", text_of(7000));
    // Added last named first, the members are b.txt, a.txt, self.vnd and c.txt. So the member with
    // the library's own name has others before it and one after it.
    ASSERT_EQ(run({"add", "old.vnd", "c.txt", "self.vnd", "a.txt", "b.txt"}).code, 0);   // c.txt last
    // With the file gone, "*" can't replace c.txt, and its member has to be carried over from the
    // old library.
    ASSERT_EQ(unlink(at("c.txt").c_str()), 0);      // a member no file replaces follows
    for (const std::string workers : {"1", "4"}) {
        SCOPED_TRACE(workers);
        // A fresh copy for each number of workers, since the add changes the library. Under this
        // name the copy holds a member called like itself.
        put("self.vnd", get("old.vnd"));
        // In the second round "*" also meets the directory kept1 made by the first. The status
        // must still be 0, although a directory named outright gives a warning.
        r = run({"-j", workers, "add", "self.vnd", "*"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(run({"test", "self.vnd"}).code, 0);
        // The first self.vnd is the library and the second the member wanted from it. It goes to a
        // directory of its own, so it can't overwrite the library being read.
        ASSERT_EQ(run({"extract", "-d", "kept" + workers, "self.vnd", "self.vnd"}).code, 0);
        EXPECT_EQ(get("kept" + workers + "/self.vnd"), "the old self");
        ASSERT_EQ(run({"extract", "-d", "kept" + workers, "self.vnd", "c.txt"}).code, 0);
        // The text can only come from the old member, as the file was deleted before the update.
        EXPECT_EQ(get("kept" + workers + "/c.txt"), text_of(7000));
    }
}

TEST_F(HabitsTest, MessagesSayWhatFailedAndWhy) {
    put("a.txt", text_of(3000));
    // The base name has 13 characters where an 8.3 name allows 8.
    put("much_too_long.txt", "x");
    ASSERT_EQ(mkdir(at("dir").c_str(), 0700), 0);
    // The missing file is on the second line, which is the 2 in the expected "names.lst:2:".
    put("names.lst", "a.txt\nmissing.txt\n");
    ASSERT_EQ(run({"add", "lib.vnd", "a.txt"}).code, 0);
    put("a.vz", compressed_of("a"));
    put("plain.txt", "plain text");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> says;      // each a line of standard error, in part
        // Text that must not appear. The row of the skipped name uses it: a file passed over with
        // a reason must not also be reported as matching nothing.
        std::vector<std::string> never = {};
    };
    // Status 4 goes with a warning while the rest of the command is carried out; 1 and 3 are
    // errors that end it without a library. The dry runs name lib.vnd, which has to stay as it is
    // for the check after the loop.
    const Case cases[] = {
        {"a name that is no 8.3 name", {"add", "n.vnd", "much_too_long.txt", "a.txt"}, 4,
         {"warning: much_too_long.txt: not an 8.3 name, skipped"}, {"matches no file"}},
        {"a directory", {"add", "n.vnd", "dir", "a.txt"}, 4,
         {"warning: dir: is a directory (members have no folders; add 'dir/*')"}},
        {"a list that is not there", {"add", "n.vnd", "@nolist.txt"}, 1, {"error: nolist.txt: No such file"}},
        {"a list naming a file that is not there", {"add", "n.vnd", "@names.lst"}, 1,
         {"error: names.lst:2: missing.txt: No such file or directory"}},
        {"a pattern matching nothing", {"add", "n.vnd", "a.txt", "*.none"}, 4, {"warning: *.none: matches no file"}},
        {"a compressed file as a library", {"extract", "a.vz"}, 3, {"error: a.vz: is a compressed file: use expand"}},
        {"a text file as a library", {"list", "plain.txt"}, 3, {"error: plain.txt: is not a library"}},
        {"a library as a compressed file", {"expand", "-c", "lib.vnd"}, 3,
         {"error: lib.vnd: is a library: use list or extract"}},
        {"a dry run that would work", {"add", "-n", "lib.vnd", "a.txt"}, 0, {}},
        {"a dry run that would fail", {"add", "-n", "lib.vnd", "@names.lst"}, 1,
         {"error: lib.vnd: the update would fail; nothing was written"}},
        {"a member name no member has", {"extract", "-p", "lib.vnd", "zz.txt"}, 4,
         {"warning: zz.txt: matches no member"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        for (const std::string& line : c.says) EXPECT_TRUE(has(r.err, "vond: " + line)) << r.err;
        for (const std::string& not_this : c.never) EXPECT_FALSE(has(r.err, not_this)) << r.err;
        // A command that failed made no library.
        if (c.code != 0 && c.code != 4) {
            EXPECT_FALSE(exists(at("n.vnd")));
        }
        // Rows with status 4 do make the library, and the next row must not find it. Removing a
        // name that isn't there is no error.
        std::filesystem::remove(at("n.vnd"));
    }
    // The one member is still a.txt, so the dry run counts one replacement and no addition.
    EXPECT_EQ(run({"add", "-n", "lib.vnd", "a.txt"}).out,
              "would replace a.txt (a.txt)\nwould add 0 members and replace 1 member; nothing was written\n");
}

// The table of habits: the command, and what must hold after it.
TEST_F(HabitsTest, TheHabitsPeopleBring) {
    put("x", text_of(5000));
    ASSERT_EQ(chmod(at("x").c_str(), 0600), 0);
    // The first entry is the access time and the second the modification time, which is why the
    // checks use exact[1]. DOS time has no nanoseconds, so finding 123456789 on an output shows
    // that the time came from the file itself.
    const timespec exact[2] = {{1234567890, 123456789}, {1234567890, 123456789}};
    // The time is set after put(), which would otherwise have left kStamp there.
    ASSERT_EQ(utimensat(AT_FDCWD, at("x").c_str(), exact, 0), 0);
    put("Y.VZ", compressed_of("capital"));
    // "garbage" is 7 bytes long, the number that the messages and the JSON below must give.
    put("tail.vz", compressed_of("body") + "garbage");
    ASSERT_EQ(run({"add", "lib.vnd", "x"}).code, 0);
    struct Case {
        const char* habit;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::function<void(const Ran&)> check;
    };
    // The rows run in order in one directory and some build on others: "back" is expanded from the
    // x.vz of the row before it. Inputs such as get("lib.vnd") are read while the table is built,
    // before the first row runs. The checks refer to the test's locals, so the table must not
    // outlive them.
    const std::vector<Case> cases = {
        {"-d DIR that does not exist is made", {"-v", "extract", "-d", "new/sub", "lib.vnd"}, "", 0,
         [&](const Ran& r) {
             EXPECT_EQ(get("new/sub/x"), text_of(5000));
             EXPECT_TRUE(has(r.err, "created new/sub")) << r.err;
         }},
        {"-k is taken", {"compress", "-k", "-f", "x"}, "", 0, [&](const Ran&) { EXPECT_TRUE(exists(at("x"))); }},
        {"the suffix in any case", {"expand", "Y.VZ"}, "", 0, [&](const Ran&) { EXPECT_EQ(get("Y"), "capital"); }},
        {"an input with the suffix is refused", {"compress", "Y.VZ"}, "", 4,
         [&](const Ran& r) {
             EXPECT_TRUE(has(r.err, "already has the .vz suffix")) << r.err;
             EXPECT_FALSE(exists(at("Y.VZ.vz")));
         }},
        {"-o - is standard output", {"expand", "-o", "-", "Y.VZ"}, "", 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "capital"); }},
        {"-j 0 is all cores", {"-j", "0", "test", "lib.vnd"}, "", 0, [](const Ran&) {}},
        {"level flags are refused", {"compress", "-9", "x"}, "", 2,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "-9: no such option: the format has one compression level")); }},
        {"a typo gets a suggestion", {"compres", "x"}, "", 2,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "unknown command 'compres'; did you mean 'compress'?")); }},
        {"the input's mode and exact time", {"compress", "-f", "x"}, "", 0,
         [&](const Ran&) {
             struct stat st {};
             // An ASSERT inside a check returns from the lambda alone, so the rows after it still
             // run.
             ASSERT_EQ(stat(at("x.vz").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0600u);
             EXPECT_EQ(st.st_mtim.tv_sec, exact[1].tv_sec);
             EXPECT_EQ(st.st_mtim.tv_nsec, exact[1].tv_nsec);
         }},
        {"the expanded file takes the .vz file's", {"expand", "-f", "-o", "back", "x.vz"}, "", 0,
         [&](const Ran&) {
             struct stat st {};
             ASSERT_EQ(stat(at("back").c_str(), &st), 0);
             // Mode 0600 and the exact time were set on x, went to x.vz in the row before and now
             // reach this file, so they have to survive both steps.
             EXPECT_EQ(st.st_mode & 0777, 0600u);
             EXPECT_EQ(st.st_mtim.tv_nsec, exact[1].tv_nsec);
             EXPECT_EQ(get("back"), text_of(5000));
         }},
        {"data after the end code, expanding", {"expand", "-c", "tail.vz"}, "", 4,
         [&](const Ran& r) {
             // The data before the surplus is written in full; the surplus only turns the status
             // into 4.
             EXPECT_EQ(r.out, "body");
             EXPECT_TRUE(has(r.err, "tail.vz: 7 bytes after the end of the compressed data")) << r.err;
         }},
        {"data after the end code, testing", {"test", "tail.vz"}, "", 4,
         [&](const Ran& r) { EXPECT_TRUE(has(r.err, "tail.vz: 7 bytes after")) << r.err; }},
        {"a library from a pipe, listed", {"list", "-1", "-"}, get("lib.vnd"), 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "x\n"); }},
        {"a library from a pipe, tested", {"test", "-"}, get("lib.vnd"), 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, "0 compressed files and 1 member tested: all OK\n"); }},
        {"a library from a pipe, extracted", {"extract", "-d", "piped", "-"}, get("lib.vnd"), 0,
         [&](const Ran&) { EXPECT_EQ(get("piped/x"), text_of(5000)); }},
        {"names to extract from a pipe", {"extract", "-p", "lib.vnd", "@-"}, "x\n", 0,
         [&](const Ran& r) { EXPECT_EQ(r.out, text_of(5000)); }},
        {"a library's damage in JSON", {"test", "--json", "-"}, get("lib.vnd") + "cut", 3,
         [&](const Ran& r) { EXPECT_TRUE(has(r.out, "\"damage\":\"bytes after the last member")) << r.out; }},
        {"a failed item carries its cause", {"test", "--json", "tail.vz", "nosuch"}, "", 1,
         [&](const Ran& r) {
             // Of the two items, tail.vz alone would give 4 and the missing file gives 1, which
             // wins. The report still has to hold both.
             EXPECT_TRUE(has(r.out, "\"trailing\":7")) << r.out;
             EXPECT_TRUE(has(r.out, "\"kind\":\"unreadable\"")) << r.out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.habit);
        const Ran r = run(c.args, c.input);
        EXPECT_EQ(r.code, c.code) << r.err;
        c.check(r);
    }
    EXPECT_EQ(vond(dir.path(), {"--help"}, "", {}).code, 0);
    // Writing to /dev/full fails with "no space left". The argument after the script becomes $0,
    // here the binary, and exec puts it in the shell's place, so the status is the tool's own.
    const Ran full = run_process([&] {
        Spawn s = vond_spawn(dir.path(), {});
        s.argv = {"sh", "-c", "exec \"$0\" --help > /dev/full", vond_binary()};
        return s;
    }());
    EXPECT_EQ(full.code, 2) << "a help that can't be written is a failure";
}

// Names of code page 437 on disk and on screen as UTF-8, one mapping both ways.
TEST_F(HabitsTest, NamesWithHighBytesMapBothWays) {
    put("caf\xC3\xA9.txt", "coffee");                   // café.txt
    put("\xE2\x82\xAC.txt", "euro");                     // €.txt: not in the code page
    // Status 4 comes from the one name that is skipped; the other file is added all the same.
    Ran r = run({"add", "lib.vnd", "*.txt"});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_TRUE(has(r.err, "\xE2\x82\xAC.txt: has characters code page 437 cannot hold, skipped")) << r.err;
    const std::string lib = get("lib.vnd");
    // In code page 437 é is the single byte 0x82, so the name takes 8 bytes. The zero appended to
    // them checks that the stored name ends there. The length is given because the character is
    // not plain ASCII text to be counted by eye.
    EXPECT_TRUE(has(lib, std::string("caf\x82.txt", 8) + '\0')) << "stored in code page 437";
    r = run({"list", "-1", "lib.vnd"});
    EXPECT_EQ(r.out, "caf\xC3\xA9.txt\n");
    // What the listing prints is a name again.
    ASSERT_EQ(mkdir(at("out").c_str(), 0700), 0);
    r = run({"extract", "-d", "out", "lib.vnd", "caf\xC3\xA9.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("out/caf\xC3\xA9.txt"), "coffee");
    // The output is compared as a whole, so the skipped file must not show up as a member here.
    r = run({"-v", "test", "lib.vnd"});
    EXPECT_EQ(r.out, "lib.vnd: caf\xC3\xA9.txt: OK\n");
    r = run({"recover", "-d", "rescued", "lib.vnd"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(get("rescued/caf\xC3\xA9.txt"), "coffee");
}

TEST_F(HabitsTest, TheCompletionScriptComesFromTheTable) {
    const Ran r = run({"completion", "bash"});
    ASSERT_EQ(r.code, 0) << r.err;
    put("vond.bash", r.out);
    // The script is tried without an interactive shell: COMP_WORDS and COMP_CWORD are set by hand
    // as bash would set them, _vond is called, and COMPREPLY holds the offers. COMP_CWORD counts
    // from 0, so 1 is the half-typed "ext" and 2 the "--" after extract.
    const Ran offered = run_process([&] {
        Spawn s;
        s.argv = {"bash", "-c",
                  "source vond.bash && COMP_WORDS=(vond ext) COMP_CWORD=1 && _vond && echo ${COMPREPLY[@]} && "
                  "COMP_WORDS=(vond extract --) COMP_CWORD=2 && _vond && echo ${COMPREPLY[@]}"};
        s.cwd = dir.path();
        return s;
    }());
    EXPECT_EQ(offered.code, 0) << offered.err;
    // The line break directly after the word means that extract is the last offer for "ext".
    EXPECT_TRUE(has(offered.out, "extract\n")) << offered.out;
    for (const char* option : {"--directory", "--overwrite", "--pipe", "--dry-run", "--jobs"})
        EXPECT_TRUE(has(offered.out, option)) << option << ": " << offered.out;
    // A shell without a script is a usage error.
    EXPECT_EQ(run({"completion", "tcsh"}).code, 2);
}

// Each shell's script offers the members of the library on the line after
// it (extract by its alias, past an option's value), and files before it.
TEST_F(HabitsTest, EveryShellCompletesMemberNames) {
    put("caf\xC3\xA9.txt", "coffee");
    put("notes.txt", "notes");
    ASSERT_EQ(run({"add", "lib.vnd", "caf\xC3\xA9.txt", "notes.txt"}).code, 0);
    for (const char* shell : {"bash", "zsh", "fish"}) {
        const Ran script = run({"completion", shell});
        ASSERT_EQ(script.code, 0) << script.err;
        put(std::string("vond.") + shell, script.out);
    }
    // This directory goes first in PATH below, so that a script calling vond by name gets the
    // binary under test and not an installed one.
    const std::string bin_dir = std::filesystem::path(vond_binary()).parent_path();
    // What each shell offers for "vond x -d out lib.vnd <here>", then for
    // "vond x <here>", a line each.
    const std::vector<std::pair<std::string, std::vector<std::string>>> shells = {
        {"bash",
         {"bash", "-c",
          "source vond.bash; COMP_WORDS=(vond x -d out lib.vnd '') COMP_CWORD=5; _vond; echo ${COMPREPLY[@]}; "
          "COMP_WORDS=(vond x '') COMP_CWORD=2; _vond; echo ${COMPREPLY[@]}"}},
        {"zsh",
         {"zsh", "-fc",
          "compadd() { [[ $1 == -- ]] && shift; print -rn -- \"$* \"; }; _files() { print -rn -- '(files) '; }; "
          "compdef() { :; }; source ./vond.zsh; "
          "words=(vond x -d out lib.vnd ''); CURRENT=6; PREFIX=''; _vond; print; "
          "words=(vond x ''); CURRENT=3; _vond; print"}},
        {"fish",
         {"fish", "-c",
          "source vond.fish; echo (complete -C 'vond x -d out lib.vnd '); echo (complete -C 'vond x ')"}},
    };
    // The word to complete is the same in each shell, but bash counts it as 5 from 0 and zsh as 6
    // from 1. The zsh script runs outside its completion system, where compadd can't be called, so
    // compadd, _files and compdef are replaced by functions that print or do nothing. In fish,
    // complete -C gives the offers itself, and echo joins them on one line.
    for (const auto& [name, argv] : shells) {
        SCOPED_TRACE(name);
        const Ran got = run_process([&] {
            Spawn s;
            s.argv = argv;
            s.cwd = dir.path();
            s.set_env = {"PATH=" + bin_dir + ":" + std::getenv("PATH")};
            return s;
        }());
        // A shell that isn't installed fails the test instead of skipping it.
        ASSERT_EQ(got.code, 0) << got.err << " (is " << name << " installed? scripts/deps.sh installs it)";
        // The first line holds the offers after the library and the rest those before it.
        const std::size_t eol = got.out.find('\n');
        const std::string members = got.out.substr(0, eol), before = got.out.substr(eol + 1);
        EXPECT_TRUE(has(members, "caf\xC3\xA9.txt")) << got.out;
        EXPECT_TRUE(has(members, "notes.txt")) << got.out;
        // The library is already on the line, so its name may appear here only if files were
        // offered where members belong.
        EXPECT_FALSE(has(members, "lib.vnd")) << "files offered among the members: " << got.out;
        // bash and fish list the files themselves, while zsh shows the "(files)" printed by the
        // replaced _files.
        EXPECT_TRUE(has(before, "lib.vnd") || has(before, "(files)")) << "no files before the library: " << got.out;
    }
}

}  // namespace
}  // namespace vond::test
