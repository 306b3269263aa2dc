# The results pages: pure builders from view records to HTML, plus the style sheet, which
# is compiled in from style.css.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/src/server/pages/style.css VANTOREL_STYLESHEET)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/server/pages/stylesheet.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/stylesheet.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/src/server/pages/style.css)

set(VANTOREL_PAGES_SOURCES
  src/server/pages/html.cpp
  src/server/pages/charts.cpp
  src/server/pages/pages.cpp
  src/server/pages/page_routes.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/stylesheet.cpp
)
