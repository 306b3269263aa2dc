set(VANTOREL_APP_TEST_SOURCES
  app/config_test.cpp
  app/main_test.cpp
  app/progress_line_test.cpp
  app/sequences_test.cpp
  app/sizing_test.cpp
  app/terminal_test.cpp
)
