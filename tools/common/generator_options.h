// The options of the offline generators: where the tree is and where the fonts are.
#pragma once

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

struct GeneratorOptions {
  std::string root = ".";
  std::string fonts = "/usr/share/fonts";
};

// Parses the command line of generator `name`; -1 when it is to run, else the exit code (0 for
// --help, 2 for bad usage, with CLI11's message and the usage line on stderr).
inline int parse_generator_options(const char* name, const char* what, int argc, char** argv, GeneratorOptions& o) {
  CLI::App app(what, name);
  app.add_option("--root", o.root, "the source tree whose data/ and src/ are written (default .)")->type_name("DIR");
  app.add_option("--fonts", o.fonts, "where the fonts are (default /usr/share/fonts)")->type_name("DIR");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s\nusage: %s [--root DIR] [--fonts DIR]\n", name, e.what(), name);
    return 2;
  }
  return -1;
}
