/*
 * Checks how global_excludes_file picks git's global excludes file from a home directory and an
 * optional XDG config directory. Each table case builds a fresh temporary tree and writes
 * whichever config files the case gives. It then compares the returned path with one inside the
 * tree. The cases cover key syntax, which file wins, and the fallback paths.
 */
#include "platform/gitconfig.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_tree.hpp"

namespace olvex::gitconfig {
namespace {

using olvex::testing::TempTree;

TEST(GitConfig, FindsTheGlobalExcludesFile) {
    struct Case {
        const char* gitconfig;   // nullptr: no ~/.gitconfig
        const char* xdg_config;  // nullptr: no XDG git config
        // True points xdg_config_home at tree/xdg; false leaves it unset, and the XDG git config
        // is then read under home/.config instead.
        bool xdg_set;
        const char* expected;  // relative to the tree; "" for an absolute value
    };
    const Case cases[] = {
        {"[core]\n\texcludesFile = ~/a\n", nullptr, false, "home/a"},
        {"[Core]\nExcludesFile=\"~/b c\" ; comment\n", nullptr, false, "home/b c"},
        {"[core] excludesfile = ~/same-line\n", nullptr, false, "home/same-line"},
        {"[core]\nexcludesfile = ~/first\nexcludesfile = ~/second\n", nullptr, false, "home/second"},
        {"[core]\nexcludesfile = ~/x\\\ny\n", nullptr, false, "home/xy"},
        {"[core \"sub\"]\nexcludesfile = ~/no\n", nullptr, false, "home/.config/git/ignore"},
        {"[user]\nexcludesfile = ~/no\n", nullptr, false, "home/.config/git/ignore"},
        {"[core]\nexcludesfile = \"~/unterminated\n", nullptr, false, "home/.config/git/ignore"},
        {"[core]\nexcludesfile = ~/home-wins\n", "[core]\nexcludesfile = ~/xdg\n", true, "home/home-wins"},
        {nullptr, "[core]\nexcludesfile = ~/xdg\n", true, "home/xdg"},
        {nullptr, "[core]\nexcludesfile = ~/xdg-default\n", false, "home/xdg-default"},
        {nullptr, nullptr, true, "xdg/git/ignore"},
        {nullptr, nullptr, false, "home/.config/git/ignore"},
    };
    for (const auto& c : cases) {
        // The cases have no names, so each failure is labelled by both config texts, with '-'
        // marking an absent file.
        SCOPED_TRACE(std::string(c.gitconfig ? c.gitconfig : "-") + " / " + (c.xdg_config ? c.xdg_config : "-"));
        TempTree t;
        t.mkdir("home");
        Environment env{t.path("home"), std::nullopt};
        if (c.xdg_set) env.xdg_config_home = t.path("xdg");
        std::string xdg_base = c.xdg_set ? "xdg" : "home/.config";
        if (c.gitconfig) t.write("home/.gitconfig", c.gitconfig);
        if (c.xdg_config) t.write(xdg_base + "/git/config", c.xdg_config);
        auto found = global_excludes_file(env);
        // A missing result ends the whole test, not only this case, because ASSERT returns from
        // the test body.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->native(), t.path(c.expected).native());
    }
    // With a default-constructed Environment no path is found at all, while every table case above
    // yields one.
    EXPECT_FALSE(global_excludes_file(Environment{}));
}

}  // namespace
}  // namespace olvex::gitconfig
