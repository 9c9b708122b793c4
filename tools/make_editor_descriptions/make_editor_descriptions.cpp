// Writes the editors' descriptions of the frei0r plug-ins into one folder laid out as the
// editors' own folders are, so the install script copies it as it is:
//
//   kdenlive/effects/frei0r_vireloom_rain_filter.xml    the filter, in Kdenlive's effect list
//   kdenlive/generators/frei0r_vireloom_rain.xml        the source, in Project > Generators
//   shotcut/filters/vireloom_rain/meta.qml, ui.qml      the filter, in Shotcut's filter list
//
// Usage: make_editor_descriptions OUT_DIR SHOTCUT_UI_TEMPLATE   (run by the build)
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "descriptions.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Written whole under a temporary name, so an editor never reads half a file.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string description_number(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", x);
  return buf;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_editor_descriptions OUT_DIR SHOTCUT_UI_TEMPLATE\n");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    const std::vector<EditorParam> source = editor_params(false);
    const std::vector<EditorParam> filter = editor_params(true);
    write_file(out / "kdenlive/effects/frei0r_vireloom_rain_filter.xml", kdenlive_xml(filter, false));
    write_file(out / "kdenlive/generators/frei0r_vireloom_rain.xml", kdenlive_xml(source, true));
    write_file(out / "shotcut/filters/vireloom_rain/meta.qml", shotcut_meta_qml(filter));
    write_file(out / "shotcut/filters/vireloom_rain/ui.qml", shotcut_ui_qml(filter, read_file(argv[2])));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_editor_descriptions: %s\n", e.what());
    return 1;
  }
}
