// Login items as autostart entries: written whole, found by name, quoted.
#include "platform/LoginItems.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(LoginItems, AddReplaceAndRemoveByName) {
  testsupport::ScopedTempDir Temp;
  // The test points XDG_CONFIG_HOME at its own folder, so the real autostart entries stay
  // untouched. The value is copied first because setenv may invalidate the pointer from getenv;
  // afterwards Old only tells whether the variable was set.
  const char* Old = ::getenv("XDG_CONFIG_HOME");
  const std::string Saved = Old ? Old : "";
  ::setenv("XDG_CONFIG_HOME", Temp.Path().c_str(), 1);
  const std::string Folder = Temp.Path() + "/autostart";
  EXPECT_EQ(AutostartFolder(), Folder);

  EXPECT_TRUE(SetLoginItem("/opt/my apps/Vespertask", "Vespertask", false));  // nothing to remove
  EXPECT_TRUE(SetLoginItem("/opt/my apps/Vespertask", "Vespertask", true));
  EXPECT_EQ(testsupport::ReadFile(Folder + "/Vespertask.desktop"),
            "[Desktop Entry]\nType=Application\nName=Vespertask\nExec=\"/opt/my apps/Vespertask\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  testsupport::WriteFile(Folder + "/copy.desktop", "[Desktop Entry]\nName=Vespertask\n");
  // This name merely begins with the removed one, so the entry must survive.
  testsupport::WriteFile(Folder + "/other.desktop", "[Desktop Entry]\nName=Vespertask2\n");
  // Removal goes by the Name line: copy.desktop goes too, and the program path "/x" need not match
  // any entry.
  EXPECT_TRUE(SetLoginItem("/x", "Vespertask", false));
  EXPECT_NE(::access((Folder + "/Vespertask.desktop").c_str(), F_OK), 0);
  EXPECT_NE(::access((Folder + "/copy.desktop").c_str(), F_OK), 0);
  EXPECT_EQ(::access((Folder + "/other.desktop").c_str(), F_OK), 0);

  EXPECT_TRUE(SetLoginItem("/opt/v", "Vespertask", true, {"/STARTUP", "a b"}));
  EXPECT_NE(testsupport::ReadFile(Folder + "/Vespertask.desktop").find("\nExec=\"/opt/v\" \"/STARTUP\" \"a b\"\n"),
            std::string::npos);
  // Quote, backtick, dollar and backslash each get a backslash; the percent sign is doubled, since
  // a single one starts a field code in Exec lines.
  EXPECT_EQ(QuoteDesktopExec("/a/$b\"c`d\\e%f"), "\"/a/\\$b\\\"c\\`d\\\\e%%f\"");
  if (Old) ::setenv("XDG_CONFIG_HOME", Saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
