// The manual pages and the programs' --help name the same options and control commands, so
// that neither falls behind when an option is added.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "fixtures/child_process.h"
#include "fixtures/sandbox.h"

using namespace zandrel;

namespace {

std::string unescaped(std::string word) {
    for (auto at = word.find("\\-"); at != std::string::npos; at = word.find("\\-", at))
        word.erase(at, 1);
    return word;
}

// The names of the tagged paragraphs (the line after each .TP) of these sections: the options
// in a tag, else its first word.
std::set<std::string> manual_names(const std::string& page, const std::set<std::string>& sections) {
    std::set<std::string> names;
    std::istringstream lines(page);
    std::string line;
    bool inside = false, tag_next = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = sections.count(line.substr(4)) > 0;
            continue;
        }
        if (!inside) continue;
        if (line == ".TP") {
            tag_next = true;
            continue;
        }
        if (!tag_next) continue;
        tag_next = false;
        std::istringstream words(line);
        std::string word, first;
        words >> word;  // the macro
        bool any_option = false;
        while (words >> word) {
            word = unescaped(word);
            if (first.empty()) first = word;
            if (word.front() == '-') {
                names.insert(word);
                any_option = true;
            }
        }
        if (!any_option) names.insert(first);
    }
    return names;
}

// The names that begin the entries of a --help text: "  -h, --help   ..." gives -h and --help,
// "  status   ..." gives status.
std::set<std::string> help_names(const std::string& help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 3 || line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
        std::string entry = line.substr(2, line.find("  ", 2) - 2);
        std::istringstream parts(entry);
        std::string part;
        // "-h, --help": after a comma only another option, not a description that runs on.
        for (bool first = true; std::getline(parts, part, ','); first = false) {
            std::istringstream words(part);
            std::string name;
            words >> name;
            if (!name.empty() && (first || name.front() == '-')) names.insert(name);
        }
    }
    return names;
}

}  // namespace

TEST(ManualPages, NameWhatTheHelpNames) {
    struct Case {
        std::string program, page;
        std::set<std::string> sections;
    };
    const std::vector<Case> cases{
        {ZANDREL_CLIENT_PATH, "zandrel.1", {"OPTIONS", "CONTROL COMMANDS"}},
        {ZANDREL_HUB_PATH, "zandrel-hub.1", {"OPTIONS"}}};
    for (const auto& c : cases) {
        test::Sandbox box;
        test::ProcessOptions o;
        o.args = {c.program, "--help"};
        o.working_dir = box.str();
        const auto help = test::run_process(o);
        ASSERT_EQ(help.exit_status, 0) << c.program << help.err;
        const auto page = test::read_file(std::string(ZANDREL_SOURCE_DIR) + "/data/man/" + c.page);
        const auto in_help = help_names(help.out);
        EXPECT_GE(in_help.size(), 7u) << help.out;
        EXPECT_EQ(manual_names(page, c.sections), in_help) << c.page;
    }
}
