// The README's textfile recipe, run as written: its cron line, taken from the README, as the
// user it names, into a collector directory with the owner, group and mode of its
// dpkg-statoverride line. Only the recipe's two paths become the test's own. node_exporter must
// read the file, and a run that fails must leave no temporary file behind.
//
// A user the recipe names and the system lacks is added only inside the run's own mount
// namespace, over copies of /etc/passwd and /etc/group, so the system keeps no trace of it.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "consumers.hpp"
#include "e2e_support.h"

namespace pelorin::consumers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the README's recipe says, read from the README itself.
struct Recipe {
    std::string user;     // the cron line's user field
    std::string command;  // the rest of the cron line, as cron hands it to /bin/sh
    std::string owner;    // of the collector's directory, as dpkg-statoverride sets it
    std::string group;
    unsigned mode = 0;
    std::string collector_dir;  // the path that dpkg-statoverride names
    std::string install_dir;    // cmake --install's prefix
};

// The first line beginning with `start` (leading blanks ignored); throws when there is none.
std::string line_after(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0) {
            return line.substr(first + start.size());
        }
    }
    throw std::runtime_error("README.md has no line beginning with \"" + start + "\"");
}

// The README's section on Prometheus text, where the recipe stands.
std::string recipe_section(const std::string& readme) {
    const std::string heading = "\n### Prometheus text\n";
    const std::size_t begin = readme.find(heading);
    if (begin == std::string::npos) {
        throw std::runtime_error("README.md has no section" + heading);
    }
    return readme.substr(begin, readme.find("\n### ", begin + 1) - begin);
}

Recipe read_recipe(const std::string& readme) {
    Recipe recipe;
    // The line under the file name comment: five time fields, the user, the command.
    const std::string comment = "# /etc/cron.d/pelorin-boiler\n";
    const std::size_t at = readme.find(comment);
    if (at == std::string::npos) {
        throw std::runtime_error("README.md has no " + comment);
    }
    const std::size_t begin = at + comment.size();
    std::istringstream cron(readme.substr(begin, readme.find('\n', begin) - begin));
    std::string field;
    for (int i = 0; i < 5; ++i) {
        cron >> field;
    }
    cron >> recipe.user >> std::ws;
    std::getline(cron, recipe.command);

    std::istringstream statoverride(line_after(readme, "dpkg-statoverride --update --add "));
    std::string mode;
    statoverride >> recipe.owner >> recipe.group >> mode >> recipe.collector_dir;
    recipe.mode = static_cast<unsigned>(std::stoul(mode, nullptr, 8));

    std::istringstream install(line_after(readme, "cmake --build build && cmake --install build"));
    while (install >> field && field != "--prefix") {
    }
    install >> recipe.install_dir;
    if (recipe.user.empty() || recipe.command.empty() || recipe.collector_dir.empty() ||
        recipe.install_dir.empty()) {
        throw std::runtime_error("README.md: the recipe lacks a part");
    }
    return recipe;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The file label of the README's staleness alert.
std::string alerted_file(const std::string& readme) {
    const std::string selector = "node_textfile_mtime_seconds{file=\"";
    const std::size_t at = readme.find(selector);
    if (at == std::string::npos) {
        throw std::runtime_error("README.md has no alert on " + selector);
    }
    const std::size_t begin = at + selector.size();
    return readme.substr(begin, readme.find('"', begin) - begin);
}

// The recipe's user as cron would find it. When the system has no such user, a system user
// and group of that name with a free ID are written into copies of /etc/passwd and /etc/group,
// which the run puts in place of the originals inside its own mount namespace.
class RecipeUser {
  public:
    RecipeUser(const std::string& name, const support::TempDir& files) : name_(name) {
        if (const passwd* known = ::getpwnam(name.c_str())) {
            uid_ = known->pw_uid;
            gid_ = known->pw_gid;
            home_ = known->pw_dir;
            return;
        }
        // adduser --system's range.
        unsigned id = 100;
        while (id < 1000 && (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr)) {
            ++id;
        }
        if (id == 1000) {
            throw std::runtime_error("no free system ID for " + name);
        }
        uid_ = gid_ = id;
        home_ = "/nonexistent";
        const std::string ids = std::to_string(id);
        const auto ended = [](std::string text) {
            return text.empty() || text.back() == '\n' ? text : text + "\n";
        };
        passwd_ =
            files.write("passwd", ended(support::read_file("/etc/passwd")) + name + ":x:" + ids +
                                      ":" + ids + "::" + home_ + ":/usr/sbin/nologin\n");
        group_ = files.write("group",
                             ended(support::read_file("/etc/group")) + name + ":x:" + ids + ":\n");
        for (const std::string& file : {passwd_, group_}) {
            fs::permissions(file, fs::perms(0644));
        }
    }

    bool added() const { return !passwd_.empty(); }
    uid_t uid() const { return uid_; }
    // The ID of a group named in the recipe: this user's own, or one the system has.
    gid_t group_id(const std::string& group) const {
        if (added() && group == name_) {
            return gid_;
        }
        const struct group* known = ::getgrnam(group.c_str());
        if (known == nullptr) {
            throw std::runtime_error("no group " + group);
        }
        return known->gr_gid;
    }

    // Runs `command` with /bin/sh as cron runs a job of this user: its IDs and groups, cron's
    // environment and umask, in / (a system user's home does not exist).
    support::RunResult run(const std::string& command) const {
        const char* script =
            "set -e\n"
            "if [ -n \"$1\" ]; then mount --bind \"$1\" /etc/passwd; mount --bind \"$2\" "
            "/etc/group; fi\n"
            "cd /\n"
            "umask 022\n"
            "exec env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=\"$4\" LOGNAME=\"$3\" "
            "setpriv --reuid=\"$3\" --regid=\"$5\" --init-groups /bin/sh -c \"$6\"\n";
        support::Command run;
        run.argv = {"unshare",
                    "--mount",
                    "--propagation",
                    "private",
                    "/bin/sh",
                    "-c",
                    script,
                    "sh",
                    passwd_,
                    group_,
                    name_,
                    home_,
                    std::to_string(gid_),
                    command};
        return support::run(run, 120s);
    }

  private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string home_;
    std::string passwd_;  // empty: the system's own
    std::string group_;
};

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TextfileRecipeTest, RunsAsWrittenAndLeavesNoTemporaryFile) {
    const std::string readme = recipe_section(support::read_file(PELORIN_README));
    const Recipe recipe = read_recipe(readme);
    const bool user_known = ::getpwnam(recipe.user.c_str()) != nullptr;

    // The installation as the recipe's cmake --install lays it out, for the simulator.
    e2e::Simulator plc(R"({"merkers": {"size": 32, "values": [
        {"at": 10, "int": 1200}, {"at": 12, "int": 3}, {"at": 20, "real": 72.5}]}})");
    e2e::Installation site("prometheus");
    site.profile("Boiler.prf", e2e::at_address(e2e::fixture_lines("Boiler.prf"), plc.address()));
    for (const std::string& file : {e2e::program_path(), e2e::library_path()}) {
        fs::copy_file(file, site.dir() + "/" + fs::path(file).filename().string());
    }
    fs::permissions(site.dir(), fs::perms(0755));

    NodeExporter exporter;
    const std::string textfiles = exporter.textfile_dir();
    fs::permissions(fs::path(textfiles).parent_path(), fs::perms(0711));

    support::TempDir accounts;
    const RecipeUser user(recipe.user, accounts);
    const passwd* owner = ::getpwnam(recipe.owner.c_str());
    ASSERT_NE(owner, nullptr) << recipe.owner;
    ASSERT_EQ(::chown(textfiles.c_str(), owner->pw_uid, user.group_id(recipe.group)), 0);
    ASSERT_EQ(::chmod(textfiles.c_str(), recipe.mode), 0);

    std::string command = replaced(recipe.command, recipe.collector_dir, textfiles);
    command = replaced(command, recipe.install_dir, site.dir());
    ASSERT_EQ(command.find(recipe.collector_dir), std::string::npos) << command;
    ASSERT_EQ(command.find(recipe.install_dir), std::string::npos) << command;
    ASSERT_NE(command.find(textfiles), std::string::npos) << command;
    ASSERT_NE(command.find(site.dir()), std::string::npos) << command;

    const support::RunResult run = user.run(command);
    ASSERT_EQ(run.status, 0) << support::describe_status(run.status) << "\n" << run.err;
    ASSERT_EQ(names_in(textfiles), std::vector<std::string>{"boiler.prom"});
    const std::string file = textfiles + "/boiler.prom";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user.uid());
    // Debian's node_exporter reads it as `prometheus`, neither its owner nor of its group.
    EXPECT_NE(status.st_mode & S_IROTH, 0u);

    const std::string written = support::read_file(file);
    const std::string scraped = exporter.scrape();
    EXPECT_EQ(textfile_scrape_error(scraped), 0.0) << written;
    const std::vector<Sample> samples = parse_samples(scraped);
    const std::vector<Sample> up = find_samples(samples, "pelorin_up", {{"profile", "Boiler"}});
    ASSERT_EQ(up.size(), 1u) << scraped;
    EXPECT_EQ(up[0].value, "1");
    const std::vector<Sample> tank =
        find_samples(samples, "pelorin_value", {{"profile", "Boiler"}, {"address", "MW10"}});
    ASSERT_EQ(tank.size(), 1u) << scraped;
    EXPECT_EQ(tank[0].value, "1200");
    // The file the README's staleness alert watches.
    const std::string alerted = replaced(alerted_file(readme), recipe.collector_dir, textfiles);
    EXPECT_EQ(find_samples(samples, "node_textfile_mtime_seconds", {{"file", alerted}}).size(), 1u)
        << scraped;

    // A program that cannot run, or that dies after writing part of its output: the last file
    // stays as it was, and no temporary file is left. Each run says why it failed.
    const std::string program =
        site.dir() + "/" + fs::path(e2e::program_path()).filename().string();
    const struct {
        const char* fault;
        const char* stand_in;  // the file put in the program's place; null: none at all
        std::string said;      // on standard error
    } failures[] = {
        {"missing", nullptr, "not found"},
        {"not executable", "", "Permission denied"},
        // It names the file its output goes to: the temporary one, in the collector's directory.
        {"killed after writing",
         "#!/bin/sh\n"
         "out=$(readlink /proc/$$/fd/1)\n"
         "echo \"$out\" >&2\n"
         "echo 'pelorin_up{profile=\"Boiler\"} 0'\n"
         "kill -9 $$\n",
         textfiles + "/boiler.prom."},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.fault);
        fs::remove(program);
        if (failure.stand_in != nullptr) {
            std::ofstream(program) << failure.stand_in;
            fs::permissions(program, fs::perms(*failure.stand_in == '\0' ? 0644 : 0755));
        }
        const support::RunResult failed = user.run(command);
        EXPECT_NE(failed.err.find(failure.said), std::string::npos) << failed.err;
        EXPECT_EQ(names_in(textfiles), std::vector<std::string>{"boiler.prom"});
        EXPECT_EQ(support::read_file(file), written);
    }

    EXPECT_EQ(::getpwnam(recipe.user.c_str()) != nullptr, user_known)
        << "the system's users changed";
}

}  // namespace
}  // namespace pelorin::consumers
