/*
 * Checks which notice a settings store gives rise to after opening its file, and renders the alert
 * for both kinds of notice. The first test opens stores over a missing file, a damaged one and a
 * symbolic link, passes each to SettingsFileAlert::noticeOf, and compares kind, path and dialog
 * configuration. The render test builds its notices by hand, so it needs neither a store nor a
 * file.
 */
#include "design/dialogs/ProductAlertWindow.h"
#include "foundation/concurrency/Scheduler.h"
#include "foundation/settings/JsonFileSettingsStore.h"
#include "shell/SettingsFileAlert.h"
#include "support/RenderSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The user learns where an unreadable settings file was kept, and that a link not followed keeps
// every change from being saved; a store that read its file, or had none, tells nothing.
TEST(SettingsFileAlert, NamesTheFileKeptAsideOrTheLinkNotFollowed) {
    test::TemporaryDirectory dir;
    ManualScheduler scheduler;
    {
        JsonFileSettingsStore fresh(dir / "fresh.json", scheduler);
        EXPECT_EQ(SettingsFileAlert::noticeOf(fresh), std::nullopt);
    }

    // The JSON breaks off after the colon, so it cannot be parsed and the store has to put the
    // file aside.
    test::writeText(dir / "damaged.json", "{\"volume\": ");
    JsonFileSettingsStore damaged(dir / "damaged.json", scheduler);
    ASSERT_TRUE(damaged.setAsideFile());
    const auto setAside = SettingsFileAlert::noticeOf(damaged);
    ASSERT_TRUE(setAside);
    EXPECT_EQ(setAside->kind, SettingsFileAlert::Notice::Kind::setAside);
    EXPECT_EQ(setAside->path, damaged.setAsideFile()->string());
    EXPECT_NE(SettingsFileAlert::configuration(*setAside).message.find(setAside->path), std::string::npos);

    fs::create_directories(dir / "elsewhere");
    test::writeText(dir / "elsewhere" / "settings.json", "{}");
    fs::permissions(dir / "elsewhere" / "settings.json", fs::perms::owner_read);
    // Others may enter and list this folder but not write to it, and the owner gives up writing as
    // well until the end of the test.
    fs::permissions(dir / "elsewhere", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    // Execute permission alone lets the other user reach settings.json by its name without listing
    // the folder.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::create_symlink(dir / "elsewhere" / "settings.json", dir / "settings.json");
    std::unique_ptr<JsonFileSettingsStore> linked;
    // Just the construction runs inside asAnotherUser; the pointer declared outside keeps the
    // store for the checks that follow.
    test::asAnotherUser([&] { linked = std::make_unique<JsonFileSettingsStore>(dir / "settings.json", scheduler); });
    const auto refused = SettingsFileAlert::noticeOf(*linked);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (SettingsFileAlert::Notice{SettingsFileAlert::Notice::Kind::refusedLink, (dir / "settings.json").string()}));
    EXPECT_NE(SettingsFileAlert::configuration(*refused).id, SettingsFileAlert::configuration(*setAside).id);
    // Removing a file needs write permission on its folder, so the folder must be writable again
    // before the temporary directory can be cleared.
    fs::permissions(dir / "elsewhere", fs::perms::owner_all);
}

TEST(ShellRenders, SettingsFileAlert) {
    using Kind = SettingsFileAlert::Notice::Kind;
    for (const auto& [stem, kind] : {std::pair{"settings-file-set-aside", Kind::setAside}, std::pair{"settings-file-refused-link", Kind::refusedLink}}) {
        const std::string file = "/home/someone/.config/tessaly/settings.json";
        const SettingsFileAlert::Notice notice{kind, kind == Kind::setAside ? file + ".corrupt-1765987200" : file};
        QSize size;
        {
            // The renderer wants the size in advance, so a first window is made to read it and is
            // destroyed before rendering begins.
            std::unique_ptr<ProductAlertWindow> probe(SettingsFileAlert::make(notice));
            size = probe->size();
        }
        test::renderBothSchemes(stem, size, [notice] {
            ProductAlertWindow* alert = SettingsFileAlert::make(notice);
            // With this attribute on, Qt would delete the alert when it closes, while the renderer
            // still holds the pointer.
            alert->setAttribute(Qt::WA_DeleteOnClose, false);
            return alert;
        });
    }
}

}  // namespace
}  // namespace tessaly
