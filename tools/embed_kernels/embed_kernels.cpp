// Build-time embedder of the GPU kernels. Turns the OpenCL entry file into one program text
// by inlining its quoted includes (an OpenCL runtime compiles a single string and cannot
// open our headers), and writes that text and the PTX as zero-terminated C strings into a
// generated C++ source.
//
//   embed_kernels --opencl KelvaneRender.cl --ptx KelvaneRender.ptx --out kernel_sources.cpp
//                 [-I dir]... [--opencl-out KelvaneRender.inlined.cl]
//
// --opencl-out also writes the inlined text to a file, so that a build log's line numbers
// can be looked up. Exit code 0 on success, 1 on an input or output error, 2 on bad usage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A file whose first directives are `#ifndef G` / `#define G`, or that says `#pragma once`,
// expands to nothing the second time; such a file is inlined once. Files without a guard
// (the X-macro field list) are inlined at every include, as the preprocessor would.
bool has_include_guard(const std::vector<std::string>& lines) {
  static const std::regex directive(R"(^\s*#\s*(\w+)\s*(\w*))");
  std::string guard;
  for (const std::string& line : lines) {
    std::smatch m;
    if (!std::regex_search(line, m, directive)) continue;
    if (m[1] == "pragma" && m[2] == "once") return true;
    if (guard.empty()) {
      if (m[1] != "ifndef") return false;
      guard = m[2];
      continue;
    }
    return m[1] == "define" && m[2] == guard;
  }
  return false;
}

class Inliner {
 public:
  explicit Inliner(std::vector<fs::path> include_dirs) : include_dirs_(std::move(include_dirs)) {}

  std::string run(const fs::path& entry) {
    std::string out;
    inline_file(fs::absolute(entry).lexically_normal(), out, 0);
    return out;
  }

 private:
  // Quoted includes resolve as the compilers resolve them: the including file's folder first,
  // then the -I folders.
  fs::path resolve(const std::string& name, const fs::path& includer) const {
    fs::path p = includer.parent_path() / name;
    if (fs::exists(p)) return p.lexically_normal();
    for (const fs::path& dir : include_dirs_) {
      p = dir / name;
      if (fs::exists(p)) return fs::absolute(p).lexically_normal();
    }
    throw std::runtime_error(includer.string() + ": cannot find included file \"" + name + "\"");
  }

  void inline_file(const fs::path& path, std::string& out, int depth) {
    if (depth > 64) throw std::runtime_error(path.string() + ": includes nest too deeply (a cycle?)");
    const std::vector<std::string> lines = split_lines(read_text(path));
    if (has_include_guard(lines)) {
      if (!seen_.insert(path.string()).second) return;
    }
    static const std::regex quoted_include(R"(^\s*#\s*include\s*"([^"]+)\")");
    // #line keeps the runtime's build log pointing at the original file and line.
    const std::string name = path.filename().string();
    out += "#line 1 \"" + name + "\"\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (std::regex_search(lines[i], m, quoted_include)) {
        inline_file(resolve(m[1], path), out, depth + 1);
        out += "#line " + std::to_string(i + 2) + " \"" + name + "\"\n";
      } else {
        // <...> includes stay: they sit only in the CPU branch, which OpenCL C skips.
        out += lines[i];
        out += '\n';
      }
    }
  }

  std::vector<fs::path> include_dirs_;
  std::set<std::string> seen_;
};

// One C string literal per source line keeps the generated file readable; octal escapes are
// always three digits so a following digit cannot extend them, and `?` is escaped so no
// trigraph can form under older compilers.
std::string c_string_literals(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool open = false;
  for (char ch : text) {
    if (!open) {
      out += "  \"";
      open = true;
    }
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n\"\n"; open = false; continue;
      case '\t': out += "\\t"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '?': out += "\\?"; continue;
      default: break;
    }
    if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  if (open) out += "\"\n";
  if (text.empty()) out += "  \"\"\n";
  return out;
}

std::string generated_source(const std::string& opencl, const std::string& ptx) {
  std::string out =
      "// Generated by embed_kernels from src/kernel; do not edit.\n"
      "#include \"kernel_sources.h\"\n\n";
  out += "const char kelvane_opencl_source[] =\n" + c_string_literals(opencl) + "  ;\n";
  out += "const std::size_t kelvane_opencl_source_size = sizeof kelvane_opencl_source - 1;\n\n";
  out += "const char kelvane_ptx[] =\n" + c_string_literals(ptx) + "  ;\n";
  out += "const std::size_t kelvane_ptx_size = sizeof kelvane_ptx - 1;\n";
  return out;
}

int usage(const char* msg) {
  std::cerr << "embed_kernels: " << msg << "\n"
            << "usage: embed_kernels --opencl FILE.cl --ptx FILE.ptx --out FILE.cpp [-I DIR]... "
               "[--opencl-out FILE.cl]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path opencl_in, ptx_in, out_cpp, opencl_out;
  std::vector<fs::path> include_dirs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](fs::path& dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--opencl") ok = value(opencl_in);
    else if (a == "--ptx") ok = value(ptx_in);
    else if (a == "--out") ok = value(out_cpp);
    else if (a == "--opencl-out") ok = value(opencl_out);
    else if (a == "-I") ok = value(include_dirs.emplace_back());
    else if (a.rfind("-I", 0) == 0) include_dirs.emplace_back(a.substr(2));
    else return usage(("unknown argument " + a).c_str());
    if (!ok) return usage((a + " needs a value").c_str());
  }
  if (opencl_in.empty() || ptx_in.empty() || out_cpp.empty()) return usage("--opencl, --ptx and --out are required");

  try {
    const std::string opencl = Inliner(include_dirs).run(opencl_in);
    const std::string ptx = read_text(ptx_in);
    if (ptx.find('\0') != std::string::npos) throw std::runtime_error(ptx_in.string() + ": PTX text holds a NUL byte");
    if (!opencl_out.empty()) write_text(opencl_out, opencl);
    write_text(out_cpp, generated_source(opencl, ptx));
  } catch (const std::exception& e) {
    std::cerr << "embed_kernels: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
