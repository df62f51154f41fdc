// The installed programs and the Debian package, as a user and a Debian
// maintainer get them.
//
// PackageBuild.* stages a copy of the source tree and, in a mount namespace
// in which GoogleTest cannot be found (its headers and CMake files hidden
// under empty directories), runs the make targets that need only what the
// programs need: install, deb, programs, and TESTING=OFF after a configure
// that failed for want of the tests' packages. Package.* then checks what
// that left: lintian on the package, hardening-check on the installed
// programs, the package's files and fields. PackageBuild also builds the
// simulator with the environment's flags, and statically. CTest runs the staging first
// (a fixture), and the checks only when it passed.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = JUPITER_SOURCE_DIR;
const fs::path kStage = JUPITER_PACKAGE_STAGE;
const fs::path kTree = kStage / "src";               // the staged copy of the source tree
const fs::path kRoot = kStage / "root";              // make install DESTDIR=root PREFIX=/usr
const fs::path kEnvTree = kTree / "build-env";       // configured with dpkg-buildflags' flags
const std::string kPackage = "jupiter-tools_" JUPITER_VERSION "_amd64.deb";
const fs::path kDeb = kTree / "build" / "package" / kPackage;
const std::string kOtherMaintainer = "Test Maintainer <test-maintainer@example.net>";

std::vector<std::string> programs() {
  std::vector<std::string> out;
  std::istringstream in(JUPITER_PROGRAMS);
  for (std::string p; std::getline(in, p, ',');) out.push_back(p);
  return out;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int status;          // the exit status, or -1 when the command did not exit
  std::string output;  // standard output and standard error
};

// Runs `command` in bash (pipelines fail when any part fails).
Result run(const std::string& command) {
  FILE* p = ::popen(("bash -o pipefail -c " + quote(command) + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- Staging ----------------------------------------------------------------

// The source tree's files as a fresh clone has them (tracked and not
// ignored, as they stand in the working tree), copied to `to`.
void copy_source(const fs::path& to) {
  fs::remove_all(kStage);
  fs::create_directories(to);
  const Result r = run("cd " + quote(kSource.string()) +
                    " && git ls-files -z --cached --others --exclude-standard"
                    " | while IFS= read -r -d '' f; do [ -e \"$f\" ] && printf '%s\\0' \"$f\"; done"
                    " | tar --null -T - -cf - | tar -C " + quote(to.string()) + " -xf -");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(fs::exists(to / "Makefile"));
}

// A script that hides GoogleTest under empty directories, then runs `steps`
// in the staged tree, in a mount namespace of its own.
Result without_gtest(const std::string& steps) {
  fs::create_directories(kStage / "empty");
  const std::string script =
      "set -x; for d in /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest /usr/local/include/gtest"
      " /usr/local/lib/cmake/GTest; do [ -d \"$d\" ] && mount --bind " + quote((kStage / "empty").string()) +
      " \"$d\"; done; cd " + quote(kTree.string()) + " && " + steps;
  return run("unshare -m bash -c " + quote(script));
}

TEST(PackageBuild, InstallDebAndProgramsNeedOnlyWhatTheProgramsNeed) {
  if (run("unshare -m true").status != 0) GTEST_SKIP() << "no mount namespace here (needs root)";
  copy_source(kTree);
  if (HasFatalFailure()) return;
  const std::string make = "env -u MAKEFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u MAINTAINER"
                           " -u DEBEMAIL -u DEBFULLNAME make JOBS=2 ";

  // From the fresh copy: install, a package with another maintainer, then
  // the package as it is by default, and the programs.
  Result r = without_gtest(make + "install DESTDIR=" + quote(kRoot.string()) + " PREFIX=/usr && " + make + "deb MAINTAINER=" +
                        quote(kOtherMaintainer) + " && dpkg-deb -f build/package/" + kPackage +
                        " Maintainer > ../other-maintainer && " + make + "deb && " + make + "programs");
  ASSERT_EQ(r.status, 0) << r.output;

  // The tests' packages are hidden indeed: `make` with the tests fails to
  // configure; `make install TESTING=OFF` after it succeeds, and so does
  // `make TESTING=OFF`.
  r = without_gtest(make);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_TRUE(contains(r.output, "Could NOT find GTest")) << r.output;
  r = without_gtest(make + "install TESTING=OFF DESTDIR=" + quote((kStage / "root-after-failure").string()) +
                    " PREFIX=/usr && " + make + "TESTING=OFF");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(kStage / "root-after-failure/usr/bin/hexread"));
  EXPECT_FALSE(fs::exists(kTree / "build/bin/test_console")) << "TESTING=OFF built the tests";
}

// A tree configured with the tests is configured without them by `make
// TESTING=OFF`, and the other way round.
TEST(PackageBuild, TestingTakesEffectOnAConfiguredTree) {
  if (!fs::exists(kTree / "Makefile")) GTEST_SKIP() << "the staged tree is not there";
  const std::string make = "cd " + quote(kTree.string()) + " && env -u MAKEFLAGS make JOBS=2 BUILD=build-switch ";
  const fs::path cache = kTree / "build-switch/CMakeCache.txt";
  ASSERT_EQ(run(make + "configure").status, 0);
  EXPECT_TRUE(contains(read_file(cache), "\nBUILD_TESTING:BOOL=ON\n"));
  ASSERT_EQ(run(make + "configure TESTING=OFF").status, 0);
  EXPECT_TRUE(contains(read_file(cache), "\nBUILD_TESTING:BOOL=OFF\n"));
  EXPECT_FALSE(contains(read_file(kTree / "build-switch/Makefile"), "test_console"));
  ASSERT_EQ(run(make + "configure TESTING=ON").status, 0);
  EXPECT_TRUE(contains(read_file(kTree / "build-switch/Makefile"), "test_console"));
}

// The flags dpkg-buildflags sets (every hardening feature on), with a marker
// in each of CXXFLAGS, CPPFLAGS and LDFLAGS, reach every compile line after
// the build's own hardening flags (so that they win where they differ), and
// the linker: the built simulator carries the ORIGIN flag that the marker in
// LDFLAGS asks for.
TEST(PackageBuild, FlagsFromTheEnvironmentReachTheCompilerAndTheLinker) {
  if (!fs::exists(kTree / "Makefile")) GTEST_SKIP() << "the staged tree is not there";
  const std::string dpkg = "DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags";
  const std::string flags = "eval \"$(" + dpkg + " --export=sh)\" && "
                            "export CXXFLAGS=\"$CXXFLAGS -fno-common\" CPPFLAGS=\"$CPPFLAGS -DJUPITER_CPPFLAGS_SEEN\" "
                            "LDFLAGS=\"$LDFLAGS -Wl,-z,origin\" && ";
  Result r = run("cd " + quote(kTree.string()) + " && " + flags +
                 "env -u MAKEFLAGS make JOBS=2 BUILD=build-env TESTING=OFF configure && "
                 "cmake --build build-env -j 2 --target jupiter-sim");
  ASSERT_EQ(r.status, 0) << r.output;

  const Result wanted = run("cd " + quote(kTree.string()) + " && " + dpkg + " --get CXXFLAGS && " + dpkg + " --get CPPFLAGS");
  ASSERT_EQ(wanted.status, 0) << wanted.output;
  std::vector<std::string> words;
  std::istringstream in(wanted.output + " -fno-common -DJUPITER_CPPFLAGS_SEEN");
  for (std::string w; in >> w;) words.push_back(w);
  ASSERT_GT(words.size(), 5u) << wanted.output;
  const std::string commands = read_file(kEnvTree / "compile_commands.json");
  const std::regex command_line(R"re("command": "([^"]*)")re");
  int lines = 0;
  for (std::sregex_iterator it(commands.begin(), commands.end(), command_line), end; it != end; ++it, ++lines) {
    const std::string line = (*it)[1].str() + " ";
    for (const std::string& w : words) EXPECT_TRUE(contains(line, " " + w + " ")) << w << " is not in " << line;
    EXPECT_LT(line.find(" -fstack-protector-strong "), line.find(" -fno-common ")) << line;
  }
  EXPECT_GT(lines, 0);
  r = run("readelf -d " + quote((kEnvTree / "bin/jupiter-sim").string()));
  EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(\(FLAGS\)\s+ORIGIN BIND_NOW)"))) << r.output;
}

// Static linking, the opt-in for a machine without the shared libraries,
// gives a static-pie program, still loaded at a random address.
TEST(PackageBuild, StaticOptInGivesAStaticPie) {
  if (!fs::exists(kTree / "Makefile")) GTEST_SKIP() << "the staged tree is not there";
  const Result r = run("cd " + quote(kTree.string()) +
                       " && cmake -S . -B build-static -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUPITER_STATIC=ON"
                       " -DBUILD_TESTING=OFF && cmake --build build-static -j 2 --target jupiter-sim");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string sim = (kTree / "build-static/bin/jupiter-sim").string();
  const Result f = run("file -b " + quote(sim));
  EXPECT_TRUE(contains(f.output, "pie executable") && contains(f.output, "static-pie linked")) << f.output;
  EXPECT_EQ(run("readelf -d " + quote(sim) + " | grep -c NEEDED").output, "0\n");
  EXPECT_EQ(run(quote(sim) + " --version").output, "jupiter-sim " JUPITER_VERSION "\n");
}

// --- The installed programs and the package ---------------------------------

class Package : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDeb)) GTEST_SKIP() << "no staged package (PackageBuild did not run)";
  }
};

TEST_F(Package, LintianReportsNothing) {
  const Result r = run("lintian " + quote(kDeb.string()));
  EXPECT_EQ(r.status, 0) << r.output;
  // lintian warns that it runs as root; everything else it prints is a tag.
  std::string tags;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    if (line != "running with root privileges is not recommended!") tags += line + "\n";
  }
  EXPECT_EQ(tags, "");
}

// Every program is a dynamically linked position-independent executable,
// and hardening-check finds the stack protector, fortified C library calls,
// read-only relocations and immediate binding in it.
TEST_F(Package, InstalledProgramsAreHardenedDynamicPIE) {
  for (const std::string& p : programs()) {
    const std::string path = (kRoot / "usr/bin" / p).string();
    ASSERT_TRUE(fs::exists(path)) << path;
    const Result f = run("file -b " + quote(path));
    EXPECT_TRUE(contains(f.output, "pie executable") && contains(f.output, "dynamically linked")) << p << ": " << f.output;
    const Result h = run("hardening-check " + quote(path));
    for (const char* feature : {"Position Independent Executable", "Stack protected", "Fortify Source functions",
                                "Read-only relocations", "Immediate binding"}) {
      EXPECT_TRUE(std::regex_search(h.output, std::regex(std::string(" ") + feature + ": yes"))) << p << ": " << feature << "\n"
                                                                                             << h.output;
    }
  }
}

// Control-flow protection: hardening-check looks for it in the ELF notes,
// which Debian 12's C start files leave out of every program (tio's and
// picocom's too), so it is looked for in the code: main, which the C
// library calls through a pointer, begins with endbr64, the landing pad
// that -fcf-protection puts where an indirect call may land (a program
// built without the flag begins main with its first real instruction).
TEST_F(Package, ProgramsMainBeginsWithTheLandingPad) {
  for (const std::string& p : programs()) {
    const Result d = run("objdump -d --no-show-raw-insn " + quote((kTree / "build/bin" / p).string()) +
                         " | grep -A1 '^[0-9a-f]* <main>:$'");
    ASSERT_EQ(d.status, 0) << p << ": no main in the disassembly";
    EXPECT_TRUE(std::regex_search(d.output, std::regex(R"(\n\s+[0-9a-f]+:\s+endbr64\b)"))) << p << ":\n" << d.output;
  }
}

// The package holds every program and its compressed man page, the
// copyright file and the changelog, and nothing else.
TEST_F(Package, HoldsTheProgramsTheirManPagesTheCopyrightAndTheChangelog) {
  const Result r = run("dpkg-deb --fsys-tarfile " + quote(kDeb.string()) + " | tar -t");
  ASSERT_EQ(r.status, 0) << r.output;
  std::set<std::string> files;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    if (!line.ends_with("/")) files.insert(line);
  }
  std::set<std::string> wanted = {"./usr/share/doc/jupiter-tools/copyright", "./usr/share/doc/jupiter-tools/changelog.gz"};
  for (const std::string& p : programs()) {
    wanted.insert("./usr/bin/" + p);
    wanted.insert("./usr/share/man/man1/" + p + ".1.gz");
  }
  EXPECT_EQ(files, wanted);
  // The compressed pages are the pages of the build tree.
  for (const std::string& p : programs()) {
    const Result page = run("dpkg-deb --fsys-tarfile " + quote(kDeb.string()) + " | tar -xO ./usr/share/man/man1/" + p + ".1.gz | gzip -dc");
    EXPECT_EQ(page.output, read_file(kTree / "build/man/man1" / (p + ".1"))) << p;
  }
}

// The package's dependencies cover every shared library that any of its
// programs needs.
TEST_F(Package, DependsOnThePackagesOfEveryLibraryEveryProgramNeeds) {
  const Result depends = run("dpkg-deb -f " + quote(kDeb.string()) + " Depends");
  ASSERT_EQ(depends.status, 0) << depends.output;
  std::set<std::string> named;
  const std::regex name(R"(([a-z0-9][a-z0-9.+-]+)( \([^)]*\))?)");
  for (std::sregex_iterator it(depends.output.begin(), depends.output.end(), name), end;
       it != end; ++it) {
    named.insert((*it)[1].str());
  }
  for (const std::string& p : programs()) {
    const Result needed = run("readelf -d " + quote((kRoot / "usr/bin" / p).string()) + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
    ASSERT_EQ(needed.status, 0) << needed.output;
    std::istringstream libs(needed.output);
    int n = 0;
    for (std::string lib; std::getline(libs, lib); ++n) {
      const Result owner = run("dpkg -S \"*/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/" + lib + "\" | head -1 | cut -d: -f1");
      ASSERT_FALSE(owner.output.empty()) << lib;
      const std::string package = owner.output.substr(0, owner.output.find_first_of("\n"));
      EXPECT_TRUE(named.contains(package)) << p << " needs " << lib << " of " << package << "; Depends: " << depends.output;
    }
    EXPECT_GT(n, 0) << p << " needs no shared library: is it static?";
  }
}

// The copyright file is in the machine-readable format, under the license
// of LICENSE, with its text.
TEST_F(Package, CopyrightFileHoldsTheLicenseOfTheSourceTree) {
  const Result r = run("dpkg-deb --fsys-tarfile " + quote(kDeb.string()) + " | tar -xO ./usr/share/doc/jupiter-tools/copyright");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.output.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "\nFiles: *\nCopyright: 2026 The jupiter-tools authors\nLicense: Expat\n")) << r.output;
  // The license text, as LICENSE has it after its copyright line.
  const std::string license = read_file(kSource / "LICENSE");
  const std::string text = license.substr(license.find("\n\nPermission") + 2);
  std::string unfolded;
  std::istringstream in(r.output.substr(r.output.find("\nLicense: Expat\n") + 16));
  for (std::string line; std::getline(in, line);) unfolded += (line == " ." ? "" : line.substr(1)) + "\n";
  EXPECT_EQ(unfolded, text);
}

// The changelog's latest entry is this version, and the Maintainer field
// is the default one unless MAINTAINER says otherwise.
TEST_F(Package, ChangelogAndMaintainer) {
  const Result version = run("dpkg-deb --fsys-tarfile " + quote(kDeb.string()) +
                          " | tar -xO ./usr/share/doc/jupiter-tools/changelog.gz | gzip -dc | dpkg-parsechangelog -l - -S Version");
  EXPECT_EQ(version.output, JUPITER_VERSION "\n");
  EXPECT_EQ(run("dpkg-deb -f " + quote(kDeb.string()) + " Maintainer").output,
            "Jupiter tools maintainers <jupiter-tools@example.org>\n");
  EXPECT_EQ(read_file(kStage / "other-maintainer"), kOtherMaintainer + "\n");
}

}  // namespace
