/*
 * Finds a Chromium binary and loads a page in it headless, returning the serialised DOM, the
 * standard error log and the console lines picked from that log. Each load runs with its own
 * temporary profile directory, made with mkdtemp and removed once the browser process has
 * returned, whether or not it succeeded.
 */
#include "support/chromium.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/run_program.hpp"

namespace vantorel::testing {

std::string find_chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    // Only these two fixed paths are checked, in order, and the first executable one is returned.
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

BrowserPage load_in_browser(const std::string& chromium, const std::string& url,
                            const BrowserOptions& options) {
  namespace fs = std::filesystem;
  std::string profile_template = (fs::temp_directory_path() / "vantorel-chromium-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed; on
  // failure a default page with ok false is returned.
  if (mkdtemp(profile_template.data()) == nullptr) return {};
  const fs::path profile = profile_template;

  std::vector<std::string> args = {
      chromium,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--password-store=basic",
      "--user-data-dir=" + profile.string(),
      "--enable-logging=stderr",
      "--v=0",
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--dump-dom",
  };
  if (options.dark) args.push_back("--force-dark-mode");
  if (!options.screenshot_path.empty()) args.push_back("--screenshot=" + options.screenshot_path);
  args.push_back(url);

  ProgramOptions run_options;
  run_options.timeout_sec = options.timeout_sec;
  const ProgramRun run = run_program(args, run_options);
  std::error_code ignored;
  // Removal errors go into an ignored error code, so cleanup never throws.
  fs::remove_all(profile, ignored);

  BrowserPage page;
  page.ok = run.exit_code == 0;
  page.dom = run.out;
  page.log = run.err;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // Lines containing ":CONSOLE" are copied into console, while the whole log stays in page.log.
    if (line.find(":CONSOLE") != std::string::npos) page.console.push_back(line);
  }
  return page;
}

}  // namespace vantorel::testing
