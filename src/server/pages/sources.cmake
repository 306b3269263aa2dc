# The results pages: builders from view records to HTML, their routes, and the style sheet,
# which is compiled in from style.css (stylesheet.cpp.in).
set(VANTOREL_PAGES_SOURCES
  src/server/pages/html.cpp
  src/server/pages/charts.cpp
  src/server/pages/pages.cpp
  src/server/pages/page_routes.cpp
)
