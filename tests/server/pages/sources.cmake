set(VANTOREL_PAGES_TEST_SOURCES
  server/pages/html_test.cpp
  server/pages/charts_test.cpp
  server/pages/pages_test.cpp
  server/pages/server_pages_test.cpp
)
