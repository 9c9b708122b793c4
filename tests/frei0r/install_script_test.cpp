// scripts/install-frei0r.sh run as a user runs it, into scratch folders standing for the home
// folder, a prefix and Shotcut's own folder: what it installs lands where each application
// looks, and --uninstall leaves the folders exactly as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "run_command.h"

namespace fs = std::filesystem;

namespace {

// Collects the relative path of everything below root, folders as well as files, so an empty
// folder left behind or removed shows up in a comparison. A set makes the order of the directory
// walk irrelevant. Only names are held, not contents.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// Drops XDG_DATA_HOME and FREI0R_DIR from the tester's own environment, which could otherwise
// steer the run away from the scratch folders. The two folder paths are quoted here, but args goes
// into the shell command as it stands, so callers quote any path inside it.
CommandResult run_script(const fs::path& home, const fs::path& shotcut_qml, const std::string& args) {
  return run_command("env -u XDG_DATA_HOME -u FREI0R_DIR HOME='" + home.string() + "' SHOTCUT_QML_DIR='" +
                     shotcut_qml.string() + "' BUILD_DIR='" + VL_BUILD_DIR + "' '" + VL_INSTALL_SCRIPT +
                     "' --no-build " + args);
}

struct InstallCase {
  const char* name;
  // Chooses between --prefix and a plain user install, and with it the folder that files is
  // relative to.
  bool prefix;
  std::vector<std::string> files;  // relative to the home folder or the prefix
};

class InstallScript : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallScript, InstallsWhereTheApplicationsLookAndUninstallsExactly) {
  const InstallCase& c = GetParam();
  const fs::path dir = scratch_dir(std::string("install_") + c.name);
  const fs::path home = dir / "home", qml = dir / "shotcut-qml", prefix = dir / "prefix";
  // Someone's own effect and folders already there stay untouched.
  fs::create_directories(home / ".local/share/kdenlive/effects");
  std::ofstream(home / ".local/share/kdenlive/effects/mine.xml") << "<effect/>";
  fs::create_directories(qml / "filters/blur");
  fs::create_directories(prefix);
  // Taken after the foreign files and empty folders are in place, so the final comparison fails
  // both when uninstall leaves something and when it removes one of these.
  const std::set<std::string> before = tree(dir);

  const std::string args = c.prefix ? "--prefix '" + prefix.string() + "'" : "";
  CommandResult r = run_script(home, qml, args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const fs::path base = c.prefix ? prefix : home;
  for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(base / f)) << f << "\n" << r.out;
  // Only the user install writes to Shotcut's own folder; with --prefix the QML goes below
  // share/shotcut in the prefix and this folder must stay as it was.
  EXPECT_EQ(fs::exists(qml / "filters/vireloom_rain/ui.qml"), !c.prefix);
  // The descriptions go in as the build wrote them.
  std::ifstream built(std::string(VL_BUILD_DIR) + "/editors/kdenlive/effects/frei0r_vireloom_rain_filter.xml");
  std::ifstream copy(base / (c.prefix ? "share" : ".local/share") / "kdenlive/effects/frei0r_vireloom_rain_filter.xml");
  // A file that cannot be opened reads as an empty string here. The loop above has already checked
  // that the copy exists, as both cases list it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(built), {}), std::string(std::istreambuf_iterator<char>(copy), {}));

  // Installing twice is the same install.
  r = run_script(home, qml, args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // One uninstall has to undo both installs, and it gets the same --prefix so that it works on the
  // same folders.
  r = run_script(home, qml, args + " --uninstall");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(tree(dir), before);
}

// The lambda puts the case name into the test name, giving endings such as /user and /prefix
// instead of numbers.
INSTANTIATE_TEST_SUITE_P(
    Frei0r, InstallScript,
    ::testing::Values(InstallCase{"user", false,
                                  {".frei0r-1/lib/vireloom_rain.so", ".frei0r-1/lib/vireloom_rain_filter.so",
                                   ".local/share/kdenlive/effects/frei0r_vireloom_rain_filter.xml",
                                   ".local/share/kdenlive/generators/frei0r_vireloom_rain.xml"}},
                      InstallCase{"prefix", true,
                                  {"lib/frei0r-1/vireloom_rain.so", "lib/frei0r-1/vireloom_rain_filter.so",
                                   "share/kdenlive/effects/frei0r_vireloom_rain_filter.xml",
                                   "share/kdenlive/generators/frei0r_vireloom_rain.xml",
                                   "share/shotcut/qml/filters/vireloom_rain/meta.qml",
                                   "share/shotcut/qml/filters/vireloom_rain/ui.qml"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallScript, UninstallRemovesNoFileItDidNotInstall) {
  const fs::path dir = scratch_dir("install_foreign");
  const fs::path home = dir / "home", qml = dir / "shotcut-qml";
  fs::create_directories(qml / "filters");
  // Nothing has created the home folder explicitly at this point; the test makes only the QML
  // folder before the install.
  ASSERT_EQ(run_script(home, qml, "").code, 0);
  // A list edited to name other files: those stay.
  const fs::path precious = home / "notes.txt", other_ui = qml / "filters/blur/ui.qml";
  fs::create_directories(other_ui.parent_path());
  std::ofstream(precious) << "keep";
  std::ofstream(other_ui) << "keep";
  // Appending keeps the script's own entries, so the uninstall still has real files to remove,
  // which the last two checks confirm. The added ui.qml shares its file name with an installed
  // one, so a match on the name alone would delete it.
  std::ofstream(home / ".local/share/vireloom/frei0r-install.list", std::ios::app)
      << precious.string() << "\n" << other_ui.string() << "\n";
  const CommandResult r = run_script(home, qml, "--uninstall");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(precious));
  EXPECT_TRUE(fs::exists(other_ui));
  EXPECT_FALSE(fs::exists(home / ".frei0r-1/lib/vireloom_rain.so"));
  EXPECT_FALSE(fs::exists(qml / "filters/vireloom_rain"));
}

}  // namespace
