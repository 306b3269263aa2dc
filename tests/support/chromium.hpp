#pragma once
#include <string>
#include <vector>

namespace vantorel::testing {

// Path of a headless-capable Chromium, or empty when none is installed.
std::string find_chromium();

struct BrowserOptions {
  int width = 1440;
  int height = 1000;
  bool dark = false;            // prefers-color-scheme: dark
  std::string screenshot_path;  // empty: no screenshot
  double timeout_sec = 150.0;  // a start takes seconds, far more on a crowded machine
};

struct BrowserPage {
  bool ok = false;                   // the browser exited normally
  std::string dom;                   // the document after parsing, as serialised by the browser
  std::vector<std::string> console;  // console messages, CSP violations included
  std::string log;                   // the browser's whole standard error, for failures
};

// Loads `url` in a fresh headless Chromium with a new empty profile (removed afterwards),
// no network beyond the URL and no background services.
BrowserPage load_in_browser(const std::string& chromium, const std::string& url,
                            const BrowserOptions& options = {});

}  // namespace vantorel::testing
